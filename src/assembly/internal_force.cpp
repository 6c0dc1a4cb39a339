#include "assembly/internal_force.hpp"

#include <omp.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_boundary.hpp"
#include "assembly/element_dofs.hpp"
#include "assembly/element_tables.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/node_transforms.hpp"
#include "assembly/triplet_assembly.hpp"
#include "elements/nonlinear/solid_internal_force.hpp"
#include "elements/plane/plane_continuation_inputs.hpp"
#include "materials/material_eval.hpp"
#include "materials/plastic_state_init.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/state_records.hpp"
#include "model/step_kernel_state.hpp"
#include "model/step_node_temperatures.hpp"
#include "assembly/connector_equations.hpp"
#include "structural/beam_kernel.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/springs.hpp"
#include "structural/structural_elements.hpp"

namespace quellarion {

namespace {

bool has_plastic_definition(const Material& m) {
    return m.inelastic && !m.plastic_points.empty();
}

// Under NLGEOM an elastic shell's or beam's tangent is the central
// differences of its force: its kernel gives the force and the new state
// alone, the same whether a tangent is wanted or not.
bool differenced_tangent(const Model& model, const std::string& type, const Material& material) {
    return model.nlgeom && is_structural_skip_solid(type) && (is_shell(type) || is_beam(type)) &&
           !has_plastic_definition(material);
}

// Marks the element in the continuation state and clears the mark however
// the kernel call ends.
class ElementMarker {
public:
    ElementMarker(SpringContinuationState& state, std::int32_t element_id) : state_(state) {
        state_.element = element_id;
    }
    ~ElementMarker() { state_.element = -1; }
    ElementMarker(const ElementMarker&) = delete;
    ElementMarker& operator=(const ElementMarker&) = delete;

private:
    SpringContinuationState& state_;
};

// What the spring continuation asks of the finite-strain plane kernel for one
// element: the HW blend's reference where the element takes part (elements 3
// and 4, tuned to one model, unless the global plastic path is on), the split
// tangent while the springs are coupled, the path parameter's reference.
PlaneContinuationInputs plane_continuation_inputs(const KernelContext& ctx, std::int32_t eid) {
    PlaneContinuationInputs in;
    const SpringContinuationState& st = spring_continuation_of(ctx);
    const SpringContinuationSwitches& sw = *ctx.springs;
    in.committed_points = sw.path.rm_consistent && st.path_gamma_active;
    in.force_blend = spring_plastic_path_gp_force_blend(st, sw.joint, eid);
    const bool tuned = std::find(kHwContEids.begin(), kHwContEids.end(), eid) != kHwContEids.end();
    if (st.hw_active && (sw.joint.plastic_path_global || tuned)) {
        const auto it = st.hw_reference.elements.find(eid);
        if (it != st.hw_reference.elements.end()) {
            in.hw_reference = &it->second;
            in.hw_eta = st.hw_eta;
        }
    }
    in.hw_tangent = sw.table.extrapolate && !st.force_cap_only &&
                    !(sw.table.force_homotopy && st.plastic_coupling_beta <= 0.999999999999);
    if (sw.path.cps4_tangent) {
        const auto it = st.path_gamma_reference.elements.find(eid);
        if (it != st.path_gamma_reference.elements.end()) {
            in.path_reference = &it->second;
            in.path_gamma = st.path_gamma;
        }
    }
    return in;
}

void element_displacements(const DofMap& dof_map, const Element& e, int d,
                           const std::vector<double>& u, std::vector<double>& ue) {
    ue.assign(static_cast<std::size_t>(d) * e.nodes.size(), 0.0);
    const std::size_t dpn = static_cast<std::size_t>(dof_map.dofs_per_node);
    for (std::size_t j = 0; j < e.nodes.size(); ++j) {
        const auto it = dof_map.node_index.find(e.nodes[j]);
        if (it == dof_map.node_index.end()) continue;
        for (std::size_t c = 0; c < static_cast<std::size_t>(d); ++c) {
            const std::size_t g = static_cast<std::size_t>(it->second) * dpn + c;
            if (g < u.size()) ue[j * static_cast<std::size_t>(d) + c] = u[g];
        }
    }
}

double mean_of(const std::vector<double>& v) {
    if (v.empty()) return 0.0;
    double s = 0.0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

// The set's plane thickness for the types whose kernels work per unit
// thickness; 1 for every other type.
double plane_thickness_factor(const Model& model, std::int32_t eid, const Element& e) {
    if (!scaled_by_plane_thickness(e.type)) return 1.0;
    const auto it = model.section_thicknesses.find(elset_of_element(model, eid));
    return it == model.section_thicknesses.end() ? 1.0 : it->second;
}

// Without a slave DOF the folding leaves every entry as it is: the entries
// of ke whose row and column have DOFs and whose magnitude is not below
// 1e-30, row by row, written from out on (m * m places at most). Each entry
// is written, then kept or not, without a branch. Returns how many are kept.
std::size_t scatter_unconstrained(const std::vector<int>& edofs, const std::vector<double>& ke, std::size_t m,
                                  Triplet* const out) {
    Triplet* at = out;
    for (std::size_t p = 0; p < m; ++p) {
        const int r = edofs[p];
        if (r < 0) continue;
        const double* row = ke.data() + p * m;
        for (std::size_t q = 0; q < m; ++q) {
            const int c = edofs[q];
            const double v = row[q];
            *at = {r, c, v};
            at += (c >= 0) & !(std::abs(v) < 1e-30);
        }
    }
    return static_cast<std::size_t>(at - out);
}

void scatter_tangent(const AffineConstraints& constraints, const std::vector<int>& edofs,
                     const std::vector<double>& ke, std::size_t m, TripletList& K) {
    bool touches_slave = false;
    if (!constraints.empty()) {
        for (int g : edofs) touches_slave = touches_slave || constraints.is_constrained(g);
    }
    if (!touches_slave) {
        // The list grows by resize without writing, and shrinks back to what
        // was kept.
        const std::size_t at = K.size();
        K.resize(at + m * m);
        K.resize(at + scatter_unconstrained(edofs, ke, m, K.data() + at));
        return;
    }
    for (std::size_t p = 0; p < m; ++p) {
        for (std::size_t q = 0; q < m; ++q) {
            constraints.add_to_triplets(K, edofs[p], edofs[q], ke[p * m + q]);
        }
    }
}

// Replaces ke by central differences of the structural kernel's force, one
// column per element DOF; length is typical_length(model). Each perturbed
// evaluation asks for the force alone.
void structural_difference_tangent(const KernelContext& ctx, const Model& model, std::int32_t eid, const Element& e, int d,
                                   const std::vector<double>& ue_start,
                                   const std::vector<double>& ue, const ElementState& old_state,
                                   const std::vector<double>& X, const std::vector<double>& Y, double length,
                                   std::vector<double>& ke) {
    const std::size_t m = ue.size();
    ke.assign(m * m, 0.0);
    std::vector<double> up = ue, fp, fm;
    MeanRotationTurn turn;
    // An elastic two-node beam's force is the mean-rotation routine's: its
    // section and material are looked up once, not once per evaluation.
    BeamElasticData beam;
    const bool mean_rotation = m == 12 && is_beam(e.type) && mean_rotation_beam(model, eid, e, beam);
    std::optional<StructuralForceAt> kernel_force;
    if (!mean_rotation) kernel_force.emplace(ctx, model, eid, e, ue_start, old_state, X, Y);
    const auto force_at = [&](std::vector<double>& f) {
        if (mean_rotation) {
            mean_rotation_beam_force(beam, up, f, turn);
            return;
        }
        (*kernel_force)(up, f);
    };
    for (std::size_t k = 0; k < m; ++k) {
        const double s = (length > 1.0 && static_cast<int>(k) % d < 3) ? length : 1.0;
        const double h = 1.4901161193847656e-8 * std::max({std::abs(ue[k]), s, 1e-12});
        up[k] = ue[k] + h;
        force_at(fp);
        up[k] = ue[k] - h;
        force_at(fm);
        up[k] = ue[k];
        for (std::size_t r = 0; r < m && r < fp.size() && r < fm.size(); ++r) {
            ke[r * m + k] = (fp[r] - fm[r]) / (2.0 * h);
        }
    }
}

// The unit of work of the element loop: what one element gives for one trial
// displacement, in the nodes' axes, the constraints not yet folded in.
struct ElementWork {
    std::vector<int> edofs;
    std::vector<double> ue_start, ue, X, Y, Z, fe, ke, path;
    NodeCoords coords;
    std::size_t m = 0;
    bool path_given = false;
};

struct ElementLoop {
    const KernelContext& ctx;
    const Model& model;
    const DofMap& dof_map;
    const NodeTransforms& transforms;
    const std::vector<double>& u_start;
    const std::vector<double>& u;
    // Per position in the element list: the lookups and the committed state.
    const ElementTables& tables;
    const std::vector<const ElementState*>& committed;
    double lambda;
    double d_lambda;
    bool with_tangent;
    bool gamma_wanted;
    double typical_length;  // typical_length(model), once per assembly
    // The tangent alone (every element's a difference quotient): no force,
    // no state.
    bool tangent_only = false;
};

// X, Y and Z (see element_iteration_temperatures) of n nodes whose step
// temperatures at(j) gives; none: the model has no temperatures.
template <class NodeTemperatures>
void iteration_temperatures(std::size_t n, bool none, const NodeTemperatures& at, double lambda, double d_lambda,
                            std::vector<double>& X, std::vector<double>& Y, std::vector<double>& Z) {
    X.resize(n);
    Y.resize(n);
    Z.resize(n);
    // A model without temperatures is the common case: three map lookups per
    // node per element per iteration would give zeros.
    if (none) {
        std::fill(X.begin(), X.end(), 0.0);
        std::fill(Y.begin(), Y.end(), 0.0);
        std::fill(Z.begin(), Z.end(), 0.0);
        return;
    }
    const double step = std::max(d_lambda, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const StepNodeTemperatures t = at(j);
        const double change = t.end - t.start;
        X[j] = t.start + lambda * change;
        Y[j] = step * change;
        Z[j] = X[j] - t.initial;
    }
}

// One element's force, tangent and new state through its kernel. mark sets
// the continuation's element marker (one per run, so only on one thread).
// k: the element's position in the loop's list. An element whose nodes the
// tables do not know is looked up as before, and refused there.
void evaluate_element(const ElementLoop& L, std::size_t k, std::int32_t eid, const Element& e, bool mark,
                      ElementWork& w, ElementState& new_state) {
    const Model& model = L.model;
    const DofMap& dof_map = L.dof_map;
    const NodeTransforms& transforms = L.transforms;
    const ElementTables& tables = L.tables;
    const bool with_tangent = L.with_tangent;
    // An element without a material is a fault of the model, never left out.
    const Material* const tabled_material = tables.material(k);
    const Material& material = tabled_material != nullptr ? *tabled_material : material_of_element(model, eid);
    const bool tabled = tables.tabled(k);
    const std::string& type = e.type;
    const bool structural = is_structural_skip_solid(type);
    const int d = (is_beam(type) || is_shell(type)) ? 6 : 3;
    if (tabled) tables.dofs(k, d, w.edofs);
    else fill_edofs(dof_map, e, d, w.edofs);
    const std::size_t m = static_cast<std::size_t>(d) * e.nodes.size();
    w.m = m;

    // The kernels work in global components; the unknowns of transformed
    // nodes are in the nodes' own axes.
    if (tabled) {
        tables.displacements(k, d, L.u_start, w.ue_start);
        tables.displacements(k, d, L.u, w.ue);
    } else {
        element_displacements(dof_map, e, d, L.u_start, w.ue_start);
        element_displacements(dof_map, e, d, L.u, w.ue);
    }
    untransform_element_vector(model, e, transforms, d, w.ue_start);
    untransform_element_vector(model, e, transforms, d, w.ue);

    const ElementState& old_state = *L.committed[k];
    if (tabled) {
        iteration_temperatures(
            e.nodes.size(), tables.without_temperatures(),
            [&](std::size_t j) -> const StepNodeTemperatures& { return tables.node_temperatures(k, j); }, L.lambda,
            L.d_lambda, w.X, w.Y, w.Z);
    } else {
        element_iteration_temperatures(model, e, L.lambda, L.d_lambda, w.X, w.Y, w.Z);
    }
    w.fe.clear();
    w.ke.clear();
    w.path.clear();
    w.path_given = false;

    if (!structural) {
        Mat6 D = tabled ? tables.constitutive_matrix(k, material)
                        : get_element_constitutive_matrix(model, eid, e, material);
        Mat3 basis{};
        const OrientDef* orientation = tables.orientation(k);
        const bool oriented = orientation != nullptr && orientation_material_basis(*orientation, basis);
        if (!e.nodes.empty() && (material.youngs_modulus_table.size() > 1 ||
                                 material.poisson_ratio_table.size() > 1 || material.anisotropic)) {
            D = eval_elasticity_matrix(material, mean_of(w.X));
            if (oriented) D = rotate_constitutive_matrix(D, basis);
        }
        if (tabled) tables.coords(k, w.coords);
        else fill_coords(model, e, w.coords);
        if (L.gamma_wanted && L.ctx.springs->path.cps4_tangent &&
            spring_continuation_of(L.ctx).path_gamma_active &&
            spring_plastic_path_gp_force_blend(spring_continuation_of(L.ctx), L.ctx.springs->joint, eid)) {
            w.path.assign(m, 0.0);
            w.path_given = true;
        }
        const double hg = c3d8r_hourglass_initial_modulus_factor(L.ctx, model, e, material) * e.hourglass_scale;
        std::optional<PlaneContinuationInputs> plane_inputs;
        if (model.nlgeom && L.ctx.spring_continuation != nullptr &&
            traits_of(e).is_one_of(ElementKind::CPE4, ElementKind::CPS4, ElementKind::CPE4I))
            plane_inputs = plane_continuation_inputs(L.ctx, eid);
        try {
            std::optional<ElementMarker> marker;
            if (mark && L.ctx.spring_continuation != nullptr) marker.emplace(*L.ctx.spring_continuation, eid);
            solid_element_internal_force_and_tangent(
                L.ctx, type, w.coords, D, material, w.ue_start, w.ue, old_state, new_state, w.fe,
                with_tangent ? &w.ke : nullptr, w.X, w.Y, model.nlgeom, w.Z,
                c3d8r_effective_enhanced(L.ctx, e, material), hg, oriented ? &basis : nullptr,
                w.path_given ? &w.path : nullptr, eid, e.hybrid, plane_inputs ? &*plane_inputs : nullptr);
        } catch (const std::domain_error& ex) {
            if (!L.ctx.springs->nonlinear.name_element_in_kernel_errors) throw;
            throw std::domain_error(std::string(ex.what()) + " eid=" + std::to_string(eid) +
                                    " etype=" + type);
        }
        // Once for every type whose kernel works per unit thickness, with or
        // without NLGEOM.
        const double t = plane_thickness_factor(model, eid, e);
        if (t != 1.0) {
            for (double& v : w.fe) v *= t;
            for (double& v : w.ke) v *= t;
        }
        if (!transforms.empty()) {
            if (with_tangent) transform_element_stiffness(model, e, transforms, 3, w.ke);
            transform_element_vector(model, e, transforms, 3, w.fe);
        }
    } else {
        // Such a tangent is replaced by the force's differences: the kernel's
        // own is not asked for.
        const bool differenced = with_tangent && differenced_tangent(model, type, material);
        // The differences need neither the force at the iterate nor its state.
        if (!L.tangent_only)
            structural_element_internal_force_and_tangent(L.ctx, model, eid, e, w.ue_start, w.ue, old_state,
                                                          new_state, w.fe, w.ke, w.X, w.Y,
                                                          with_tangent && !differenced);
        if (differenced) {
            structural_difference_tangent(L.ctx, model, eid, e, d, w.ue_start, w.ue, old_state, w.X, w.Y,
                                          L.typical_length, w.ke);
        }
        if (!transforms.empty()) {
            if (with_tangent) transform_element_stiffness(model, e, transforms, d, w.ke);
            if (!L.tangent_only) transform_element_vector(model, e, transforms, d, w.fe);
        }
    }
}

void add_element_force(const std::vector<int>& edofs, const double* fe, std::size_t m,
                       std::vector<double>& f) {
    for (std::size_t j = 0; j < m; ++j) {
        if (edofs[j] >= 0) f[static_cast<std::size_t>(edofs[j])] += fe[j];
    }
}

void add_element(const ElementWork& w, const AffineConstraints& constraints, bool with_tangent,
                 std::vector<double>& f_int, std::vector<double>* gamma, TripletList& K) {
    const std::size_t m = w.m;
    if (w.fe.size() == m) add_element_force(w.edofs, w.fe.data(), m, f_int);
    if (gamma != nullptr && w.path_given && w.path.size() == m) add_element_force(w.edofs, w.path.data(), m, *gamma);
    if (with_tangent && m > 0 && w.ke.size() >= m * m) scatter_tangent(constraints, w.edofs, w.ke, m, K);
}

// What a run of elements keeps for the ordered merge.
struct ElementRun {
    std::vector<std::size_t> element;     // positions in the element list
    std::vector<std::size_t> entries;     // triplets each element gave
    std::vector<std::size_t> force_at;    // offsets into dofs and forces
    std::vector<int> dofs;
    std::vector<double> forces;
    TripletList K;
    std::size_t written = 0;              // triplets written straight into the whole list
    std::exception_ptr failure;
    std::size_t failed_at = 0;            // position of the element that threw
};

// The DOFs of one element's matrix, as evaluate_element gives it.
std::size_t element_matrix_size(const Element& e) {
    const int d = (is_beam(e.type) || is_shell(e.type)) ? 6 : 3;
    return static_cast<std::size_t>(d) * e.nodes.size();
}

// A 3-D solid under NLGEOM: its finite-strain kernel (the F-bar gradient, the
// return mapping and the tangent of each point) costs some 6 us a hexahedron
// against 0.7 us for the linear stiffness the unit stands for.
constexpr std::size_t kFiniteStrainWeight = 8;
// One with incompatible modes solves its 13 modes by a local Newton at every
// call: tens of times a plain element's work.
constexpr std::size_t kLocalModesWeight = 16;

// Under NLGEOM a shell's or a beam's tangent is a difference quotient, two
// force evaluations per DOF: the run split must see that cost, or one run
// takes most of the structural elements' time. So is a hyperelastic or
// hyperfoam solid's.
std::size_t element_weight(const Element& e, const Material* material, bool in_runs, bool nlgeom,
                           bool with_tangent) {
    const bool structural = is_structural_skip_solid(e.type);
    if (structural && !in_runs) return 0;
    const std::size_t m = element_matrix_size(e);
    const std::size_t once = m * m + 1;
    if (!nlgeom) return once;
    if (structural) return with_tangent && (is_beam(e.type) || is_shell(e.type)) ? once * (2 * m + 1) : once;
    const ElementTraits& traits = traits_of(e);
    if (traits.family != ElementFamily::continuum) return once;
    if (with_tangent && material != nullptr && (material->hyperfoam || material->hyperelastic))
        return once * (2 * m + 1);
    if (traits.integration == ElementIntegration::incompatible) return once * kLocalModesWeight;
    return once * kFiniteStrainWeight;
}

// Below this much weight (about a third of a millisecond of element work) an
// assembly runs on the calling thread: waking a team costs more than it
// shares, above all on a busy machine. The runs give the serial loop's bits,
// so the choice changes no result.
constexpr std::size_t kThreadedAssemblyWeight = std::size_t{1} << 18;

bool worth_a_team(const std::vector<const ElementEntry*>& elements, const ElementTables& tables, bool nlgeom,
                  bool with_tangent) {
    std::size_t weight = 0;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        weight += element_weight(elements[k]->second, tables.material(k), true, nlgeom, with_tangent);
        if (weight >= kThreadedAssemblyWeight) return true;
    }
    return false;
}

// Runs per thread: elements of one weight can cost very different times
// (a yielding point's return mapping and tangent), so equal shares of weight
// leave threads waiting; more, smaller runs taken as threads come free
// balance them.
constexpr std::size_t kRunsPerThread = 8;

// The elements in contiguous runs, taken by the threads as they come free
// (the structural elements on this thread when their kernels print
// diagnostics, whose lines come in element order). Everything is then added
// in element order, so force, triplets and states are bit for bit those of
// the serial loop, for any thread count, and the first element (in order)
// that throws decides the error.
// states[k] receives element k's new state; evaluated counts the elements,
// from the first, whose states are final (all of them unless one throws).
void assemble_elements_in_runs(const ElementLoop& loop, const AffineConstraints& constraints,
                               const std::vector<const ElementEntry*>& elements, int slots,
                               std::vector<ElementState>& states, std::size_t& evaluated,
                               std::vector<double>& f_int, TripletList& K) {
    const std::size_t count = elements.size();
    const bool structural_in_runs = !loop.ctx.structural->composite_debug;
    const bool nlgeom = loop.model.nlgeom;
    const bool with_tangent = loop.with_tangent;
    const auto in_runs = [&](const Element& e) { return structural_in_runs || !is_structural_skip_solid(e.type); };
    std::vector<std::size_t> weight_before(count + 1, 0), entries_before(count + 1, 0);
    bool all_in_runs = true;
    for (std::size_t k = 0; k < count; ++k) {
        const Element& e = elements[k]->second;
        const std::size_t m = element_matrix_size(e);
        weight_before[k + 1] =
            weight_before[k] + element_weight(e, loop.tables.material(k), structural_in_runs, nlgeom, with_tangent);
        entries_before[k + 1] = entries_before[k] + (in_runs(e) ? m * m : 0);
        all_in_runs = all_in_runs && in_runs(e);
    }
    // Without constraints an element gives at most m * m entries: each run
    // writes its triplets straight into K from the place its elements' bound
    // gives it, and the runs' lists are then moved down where one is shorter.
    const bool direct = with_tangent && all_in_runs && constraints.empty();
    const std::size_t base = K.size();
    if (direct) K.resize(base + entries_before[count]);
    const auto runs = std::max<std::size_t>(1, std::min(count, static_cast<std::size_t>(slots) * kRunsPerThread));
    std::vector<std::size_t> run_start(runs + 1, count);
    run_start[0] = 0;
    for (std::size_t t = 1; t < runs; ++t) {
        const std::size_t goal = weight_before.back() / runs * t;
        run_start[t] = std::min<std::size_t>(
            static_cast<std::size_t>(std::lower_bound(weight_before.begin(), weight_before.end(), goal) -
                                     weight_before.begin()),
            count);
    }
    std::vector<ElementRun> out(runs);
#pragma omp parallel for schedule(dynamic, 1)
    for (long long r = 0; r < static_cast<long long>(runs); ++r) {
        ElementRun& run = out[static_cast<std::size_t>(r)];
        ElementWork w;
        std::size_t k = run_start[static_cast<std::size_t>(r)];
        // The run's entries without slave DOFs: one allocation, not a doubling series.
        const std::size_t end = run_start[static_cast<std::size_t>(r) + 1];
        Triplet* const block = direct ? K.data() + base + entries_before[k] : nullptr;
        if (with_tangent && !direct) run.K.reserve(entries_before[end] - entries_before[k] + (end - k));
        try {
            for (; k < end; ++k) {
                const auto& [eid, e] = *elements[k];
                if (!in_runs(e)) continue;
                // No marker: it is one per run, and only the main thread's
                // serial loop sets it.
                evaluate_element(loop, k, eid, e, false, w, states[k]);
                const bool tangent = with_tangent && w.m > 0 && w.ke.size() >= w.m * w.m;
                std::size_t entries = 0;
                if (direct) {
                    if (tangent) entries = scatter_unconstrained(w.edofs, w.ke, w.m, block + run.written);
                    run.written += entries;
                } else {
                    const std::size_t before = run.K.size();
                    if (tangent) scatter_tangent(constraints, w.edofs, w.ke, w.m, run.K);
                    entries = run.K.size() - before;
                }
                run.element.push_back(k);
                run.entries.push_back(entries);
                run.force_at.push_back(run.dofs.size());
                if (w.fe.size() == w.m) {
                    run.dofs.insert(run.dofs.end(), w.edofs.begin(), w.edofs.begin() + static_cast<std::ptrdiff_t>(w.m));
                    run.forces.insert(run.forces.end(), w.fe.begin(), w.fe.end());
                }
            }
        } catch (...) {
            run.failure = std::current_exception();
            run.failed_at = k;
        }
    }

    // The merge, in element order; an element kept out of the runs is
    // evaluated here.
    std::size_t first_failure = count;
    std::exception_ptr failure;
    for (const ElementRun& run : out) {
        if (run.failure && run.failed_at < first_failure) {
            first_failure = run.failed_at;
            failure = run.failure;
        }
    }
    if (direct) {
        // The lists of the runs before the first failure, one after the
        // other; a list moves only down, and never onto one not yet moved.
        std::size_t at = base;
        for (std::size_t r = 0; r < runs && run_start[r] < first_failure; ++r) {
            const std::size_t from = base + entries_before[run_start[r]];
            if (at != from && out[r].written > 0)
                std::memmove(K.data() + at, K.data() + from, out[r].written * sizeof(Triplet));
            at += out[r].written;
        }
        K.resize(at);
    }
    // Every element in a run and none failed: the triplets are the runs'
    // lists one after the other, copied in parallel; the rest follows in
    // element order below.
    const bool copied = !direct && all_in_runs && first_failure == count;
    if (copied) {
        std::vector<std::size_t> place(runs + 1, K.size());
        for (std::size_t r = 0; r < runs; ++r) place[r + 1] = place[r] + out[r].K.size();
        K.resize(place[runs]);
#pragma omp parallel for schedule(dynamic, 1)
        for (long long r = 0; r < static_cast<long long>(runs); ++r) {
            const TripletList& from = out[static_cast<std::size_t>(r)].K;
            std::copy(from.begin(), from.end(), K.begin() + static_cast<std::ptrdiff_t>(place[static_cast<std::size_t>(r)]));
        }
    }
    ElementWork w;
    std::size_t run_index = 0, in_run = 0, entry_at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        while (run_index < runs && k >= run_start[run_index + 1]) {
            ++run_index;
            in_run = 0;
            entry_at = 0;
        }
        if (k == first_failure) std::rethrow_exception(failure);
        const auto& [eid, e] = *elements[k];
        if (!in_runs(e)) {
            evaluate_element(loop, k, eid, e, true, w, states[k]);
            evaluated = k + 1;
            add_element(w, constraints, with_tangent, f_int, nullptr, K);
            continue;
        }
        evaluated = k + 1;
        const ElementRun& run = out[run_index];
        const std::size_t at = run.force_at[in_run];
        const std::size_t end = in_run + 1 < run.force_at.size() ? run.force_at[in_run + 1] : run.dofs.size();
        if (end > at) {
            for (std::size_t j = at; j < end; ++j) {
                if (run.dofs[j] >= 0) f_int[static_cast<std::size_t>(run.dofs[j])] += run.forces[j];
            }
        }
        if (!direct && !copied) {
            K.insert(K.end(), run.K.begin() + static_cast<std::ptrdiff_t>(entry_at),
                     run.K.begin() + static_cast<std::ptrdiff_t>(entry_at + run.entries[in_run]));
        }
        entry_at += run.entries[in_run];
        ++in_run;
    }
}

// Hands each element's entry in trial (the last assembly's state, usually)
// to states, emptied, so that the kernel fills buffers already allocated
// rather than allocating new ones: the state a kernel is given holds
// nothing either way. Whatever trial held is replaced by install_states.
void lend_buffers(PlasticState& trial, const std::vector<const ElementEntry*>& elements,
                  std::vector<ElementState>& states) {
    auto t = trial.elements.begin();
    for (std::size_t k = 0; k < elements.size(); ++k) {
        while (t != trial.elements.end() && t->first < elements[k]->first) ++t;
        if (t == trial.elements.end()) return;
        if (t->first != elements[k]->first) continue;
        ElementState& lent = states[k];
        lent = std::move(t->second);
        lent.point_states.clear();
        lent.extra_values.clear();
        lent.enhanced_modes.clear();
        lent.hybrid_pressure = 0.0;
    }
}

// trial becomes the committed state with the first evaluated elements'
// states (moved from states) in place of theirs. trial may be committed.
// A trial that holds the very elements it will hold (the last assembly's,
// usually) is assigned in place, its nodes and their buffers kept.
void install_states(const PlasticState& committed, const std::vector<const ElementEntry*>& elements,
                    std::size_t evaluated, std::vector<ElementState>& states, PlasticState& trial) {
    if (&trial == &committed) {
        for (std::size_t k = 0; k < evaluated; ++k) trial.elements[elements[k]->first] = std::move(states[k]);
        return;
    }
    trial.element_scalars = committed.element_scalars;
    // Visits the ids of committed and of the evaluated elements in ascending
    // order (both ascend), with the state each id takes (new or committed).
    const auto walk = [&](auto&& visit) {
        auto c = committed.elements.begin();
        const auto c_end = committed.elements.end();
        std::size_t k = 0;
        while (c != c_end || k < evaluated) {
            const bool fresh = k < evaluated && (c == c_end || elements[k]->first <= c->first);
            const std::int32_t id = fresh ? elements[k]->first : c->first;
            if (!visit(id, fresh ? &states[k] : nullptr, fresh ? nullptr : &c->second)) return false;
            if (fresh) ++k;
            if (c != c_end && c->first == id) ++c;
        }
        return true;
    };
    auto t = trial.elements.begin();
    const bool same_ids = walk([&](std::int32_t id, ElementState*, const ElementState*) {
        if (t == trial.elements.end() || t->first != id) return false;
        ++t;
        return true;
    }) && t == trial.elements.end();
    if (same_ids) {
        t = trial.elements.begin();
        walk([&](std::int32_t, ElementState* fresh, const ElementState* kept) {
            if (fresh != nullptr) t->second = std::move(*fresh);
            else t->second = *kept;
            ++t;
            return true;
        });
        return;
    }
    std::map<std::int32_t, ElementState> built;
    walk([&](std::int32_t id, ElementState* fresh, const ElementState* kept) {
        if (fresh != nullptr) built.emplace_hint(built.end(), id, std::move(*fresh));
        else built.emplace_hint(built.end(), id, *kept);
        return true;
    });
    trial.elements.swap(built);
}

}  // namespace

AssemblyPlan::AssemblyPlan(const Model& m, const DofMap& map)
    : model(&m), dof_map(&map), generation(m.generation.value()) {
    elements.reserve(m.elements.size());
    for (const auto& entry : m.elements) {
        if (is_stiffness_bearing(m, entry.first, entry.second)) elements.push_back(&entry);
        const std::size_t dofs = 3 * entry.second.nodes.size();
        tangent_bound += dofs * dofs;
    }
    tables = std::make_unique<ElementTables>(m, map, elements, current_element_property_index(m));
    force_apart_from_tangent = !elements.empty();
    for (std::size_t k = 0; k < elements.size() && force_apart_from_tangent; ++k) {
        const Material* material = tables->material(k);
        force_apart_from_tangent = material != nullptr && differenced_tangent(m, elements[k]->second.type, *material);
    }
}

AssemblyPlan::~AssemblyPlan() = default;

bool AssemblyPlan::serves(const Model& m, const DofMap& map) const {
    return model == &m && dof_map == &map && generation == m.generation.value();
}

void element_iteration_temperatures(const Model& model, const Element& element, double lambda,
                                    double d_lambda, std::vector<double>& X,
                                    std::vector<double>& Y, std::vector<double>& Z) {
    const bool none =
        model.initial_temperatures.empty() && model.previous_temperatures.empty() && model.temperatures.empty();
    iteration_temperatures(
        element.nodes.size(), none, [&](std::size_t j) { return step_node_temperatures(model, element.nodes[j]); },
        lambda, d_lambda, X, Y, Z);
}

namespace {

double diagonal_shift(const Model& model) {
    return 1e-8 * typical_modulus(model) * std::max(1e-6, typical_length(model));
}

// The assembly; trial null: the tangent alone of a plan that gives it apart
// from the force (f_int then holds what the springs and couplings add, which
// the caller drops).
void assemble_model(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                    const AffineConstraints& constraints, const std::vector<double>& u_start,
                    const std::vector<double>& u, const PlasticState& committed, PlasticState* trial,
                    std::vector<double>& f_int, TripletList& K, double lambda, double d_lambda, bool with_tangent,
                    bool nlgeom, std::vector<double>* gamma, const AssemblyPlan* plan) {
    const std::size_t ndof = static_cast<std::size_t>(std::max(dof_map.ndof, 0));
    f_int.assign(ndof, 0.0);
    if (gamma != nullptr) gamma->assign(ndof, 0.0);
    K.clear();

    ElementPropertyScope scope(model, use_element_property_index(ctx, model));
    const NodeTransforms transforms = build_node_transforms(model);
    std::optional<AssemblyPlan> own_plan;
    if (plan == nullptr || !plan->serves(model, dof_map)) plan = &own_plan.emplace(model, dof_map);
    if (with_tangent && constraints.empty()) K.reserve(tangent_slack(dof_map.ndof) + plan->tangent_bound);
    const std::vector<const ElementEntry*>& elements = plan->elements;
    const ElementTables& tables = *plan->tables;
    // The committed states in one walk: both lists ascend by element id.
    static const ElementState empty_state;
    std::vector<const ElementState*> committed_of(elements.size(), &empty_state);
    auto state_at = committed.elements.begin();
    for (std::size_t k = 0; k < elements.size(); ++k) {
        while (state_at != committed.elements.end() && state_at->first < elements[k]->first) ++state_at;
        if (state_at != committed.elements.end() && state_at->first == elements[k]->first)
            committed_of[k] = &state_at->second;
    }
    const bool tangent_only = trial == nullptr;
    if (tangent_only && (!with_tangent || gamma != nullptr || !plan->force_apart_from_tangent))
        throw std::logic_error("a tangent apart from its force for a plan that does not give one");
    const ElementLoop loop{ctx,    model,      dof_map,        transforms,   u_start,
                           u,      tables,     committed_of,   lambda,       d_lambda,
                           with_tangent, gamma != nullptr, typical_length(model), tangent_only};
    // The continuation's element marker and path vectors are one per run:
    // with them the loop stays on this thread.
    const int slots = std::max(1, omp_get_max_threads());
    std::vector<ElementState> states(elements.size());
    if (!tangent_only && trial != &committed) lend_buffers(*trial, elements, states);
    std::size_t evaluated = 0;
    try {
        if (slots > 1 && gamma == nullptr && !ctx.springs->table.extrapolate &&
            worth_a_team(elements, tables, model.nlgeom, with_tangent)) {
            assemble_elements_in_runs(loop, constraints, elements, slots, states, evaluated, f_int, K);
        } else {
            ElementWork w;
            for (std::size_t k = 0; k < elements.size(); ++k) {
                evaluate_element(loop, k, elements[k]->first, elements[k]->second, true, w, states[k]);
                evaluated = k + 1;
                add_element(w, constraints, with_tangent, f_int, gamma, K);
            }
        }
    } catch (...) {
        // The trial state is the committed one with the states found so far.
        if (!tangent_only) install_states(committed, elements, evaluated, states, *trial);
        throw;
    }
    if (!tangent_only) install_states(committed, elements, evaluated, states, *trial);

    // Small strain too: a tangent with the springs and a residual without them
    // would never settle (or settle without the springs).
    add_spring_internal_force(ctx, f_int, model, dof_map, u, nlgeom);
    add_connector_nonlinear_force_and_triplets(ctx, f_int, with_tangent ? &K : nullptr, model, dof_map,
                                               constraints, u);
    add_coupling_boundary_internal_force(ctx, f_int, model, dof_map, constraints, u);
    if (!with_tangent) return;
    add_spring_triplets(ctx, K, model, dof_map, constraints, &u, nlgeom);
    add_connector_triplets(K, model, dof_map, constraints, step_kernel_state_of(ctx).connector_inv_dt);
    add_coupling_boundary_triplets(K, model, dof_map, constraints);
    // The diagonal shift keeps DOFs without stiffness solvable. On the DOFs
    // of beams it stays below 1e-12 of the DOF's own stiffness: a slender
    // section's bending stiffness lies orders below E L, and a shift of
    // 1e-8 E L there is a tangent error that leaves Newton converging
    // linearly, or not at all.
    const double e = diagonal_shift(model);
    std::vector<char> beam_dof;
    std::vector<int> edofs;
    for (const ElementEntry* entry : elements) {
        if (!is_beam(entry->second.type)) continue;
        beam_dof.resize(ndof, 0);
        fill_edofs(dof_map, entry->second, 6, edofs);
        for (int d : edofs) {
            if (d >= 0 && static_cast<std::size_t>(d) < ndof) beam_dof[static_cast<std::size_t>(d)] = 1;
        }
    }
    std::vector<double> diagonal;
    if (!beam_dof.empty()) {
        diagonal.assign(ndof, 0.0);
        for (const Triplet& t : K) {
            if (t.row == t.col && t.row >= 0 && static_cast<std::size_t>(t.row) < ndof)
                diagonal[static_cast<std::size_t>(t.row)] += t.value;
        }
    }
    for (std::size_t j = 0; j < ndof; ++j) {
        double shift = e;
        if (!beam_dof.empty() && beam_dof[j] && diagonal[j] != 0.0) shift = std::min(e, 1e-12 * std::abs(diagonal[j]));
        K.push_back({static_cast<std::int32_t>(j), static_cast<std::int32_t>(j), shift});
    }
    for (const auto& [slave, line] : constraints.lines) {
        if (slave >= 0 && static_cast<std::size_t>(slave) < ndof) K.push_back({slave, slave, 1.0});
    }
}

}  // namespace

void assemble_internal_force_and_tangent_trips(
    const KernelContext& ctx, const Model& model, const DofMap& dof_map, const AffineConstraints& constraints,
    const std::vector<double>& u_start, const std::vector<double>& u,
    const PlasticState& committed, PlasticState& trial, std::vector<double>& f_int,
    TripletList& K, double lambda, double d_lambda, bool with_tangent, bool nlgeom,
    std::vector<double>* gamma, const AssemblyPlan* plan) {
    assemble_model(ctx, model, dof_map, constraints, u_start, u, committed, &trial, f_int, K, lambda, d_lambda,
                   with_tangent, nlgeom, gamma, plan);
}

bool tangent_touches_every_dof(const AssemblyPlan& plan, const Model& model) {
    if (!plan.force_apart_from_tangent) return false;
    for (const ElementEntry* entry : plan.elements) {
        if (is_beam(entry->second.type)) return false;
    }
    return diagonal_shift(model) > kTouchedAbove;
}

void assemble_differenced_tangent_trips(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                        const AffineConstraints& constraints, const std::vector<double>& u_start,
                                        const std::vector<double>& u, const PlasticState& committed,
                                        TripletList& K, double lambda, double d_lambda, bool nlgeom,
                                        const AssemblyPlan& plan) {
    if (!plan.serves(model, dof_map))
        throw std::logic_error("a tangent apart from its force with a plan made for another model");
    std::vector<double> unused;
    assemble_model(ctx, model, dof_map, constraints, u_start, u, committed, nullptr, unused, K, lambda, d_lambda,
                   true, nlgeom, nullptr, &plan);
}

void assemble_internal_force_path_gamma_sensitivity(
    const KernelContext& ctx, const Model& model, const DofMap& dof_map, const AffineConstraints& constraints,
    const std::vector<double>& u_start, const std::vector<double>& u,
    const PlasticState& committed, std::vector<double>& out, double lambda, double d_lambda,
    bool nlgeom) {
    out.assign(static_cast<std::size_t>(std::max(dof_map.ndof, 0)), 0.0);
    const SpringContinuationSwitches& sw = *ctx.springs;
    if (sw.path.cps4_tangent || !sw.path.mat_tangent || ctx.spring_continuation == nullptr ||
        !ctx.spring_continuation->path_gamma_active) {
        return;
    }
    SpringContinuationState& state = *ctx.spring_continuation;
    const double gamma = state.path_gamma;
    // A copy: setting the parameter replaces the reference it points to.
    const PlasticState reference = state.path_gamma_reference;
    const double h = 1e-8 * std::max(std::abs(gamma), 1.0);
    // The parameter goes back to gamma however the differences end, also when
    // an assembly throws.
    struct GammaRestore {
        SpringContinuationState& state;
        const PlasticState& reference;
        const SpringContinuationSwitches& sw;
        double gamma;
        ~GammaRestore() { state.arm_path_gamma(gamma, reference, sw.path); }
    } restore{state, reference, sw, gamma};
    std::vector<double> f_plus, f_minus;
    TripletList none;
    PlasticState scratch_plus, scratch_minus;
    state.arm_path_gamma(gamma + h, reference, sw.path);
    assemble_internal_force_and_tangent_trips(ctx, model, dof_map, constraints, u_start, u, committed,
                                              scratch_plus, f_plus, none, lambda, d_lambda, false,
                                              nlgeom);
    state.arm_path_gamma(gamma - h, reference, sw.path);
    assemble_internal_force_and_tangent_trips(ctx, model, dof_map, constraints, u_start, u, committed,
                                              scratch_minus, f_minus, none, lambda, d_lambda, false,
                                              nlgeom);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (f_plus[i] - f_minus[i]) / (2.0 * h);
}

void refresh_structural_plastic_state_for_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                                 const AffineConstraints& constraints,
                                                 const std::vector<double>& u,
                                                 PlasticState& state, bool nlgeom) {
    init_plastic_state(model, state);
    // The assembly takes the unknowns in the nodes' own axes.
    std::vector<double> u_nodal = u;
    const NodeTransforms transforms = build_node_transforms(model);
    const std::size_t dpn = static_cast<std::size_t>(dof_map.dofs_per_node);
    for (const auto& [node, T] : transforms) {
        const auto it = dof_map.node_index.find(node);
        if (it == dof_map.node_index.end()) continue;
        for (std::size_t block = 0; block < (dpn >= 6 ? 2u : 1u); ++block) {
            const std::size_t o = static_cast<std::size_t>(it->second) * dpn + 3 * block;
            if (o + 2 >= u_nodal.size()) continue;
            const auto v = global_to_local_node_vector(transforms, node,
                                                       {u_nodal[o], u_nodal[o + 1], u_nodal[o + 2]});
            for (std::size_t r = 0; r < 3; ++r) u_nodal[o + r] = v[r];
        }
    }
    const std::vector<double> u_start(u.size(), 0.0);
    std::vector<double> f;
    TripletList none;
    assemble_internal_force_and_tangent_trips(ctx, model, dof_map, constraints, u_start, u_nodal, state,
                                              state, f, none, 1.0, 1.0, false, nlgeom);
    if (nlgeom) return;
    for (const auto& [eid, e] : model.elements) {
        if (traits_of(e).is_one_of(ElementKind::T3D2, ElementKind::T2D2)) state.elements.erase(eid);
    }
}

}  // namespace quellarion
