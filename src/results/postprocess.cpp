#include "results/postprocess.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <unordered_map>

#include "model/dense_id_table.hpp"
#include "model/dof_map.hpp"
#include "assembly/body_loads.hpp"
#include "assembly/rigid_bodies.hpp"
#include "elements/linear/solid_recovery.hpp"
#include "elements/plane/plane_finite_states.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/section_lookup.hpp"
#include "results/gauss_to_nodes.hpp"
#include "results/invariants.hpp"
#include "results/recovery_element_services.hpp"
#include "structural/composite_laminate.hpp"
#include "results/section_point_results.hpp"
#include "structural/beam_releases.hpp"
#include "structural/structural_elements.hpp"
#include "structural/structural_recovery.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;

using K = ElementKind;

// Fills a map with entries given in ascending key order. Entries already
// there (a spare frame's) keep their nodes where their keys come again and
// take the new values; the others go. Into an empty map each entry is placed
// at the end, as a plain ordered insertion would.
template <class Map>
class OrderedFill {
public:
    explicit OrderedFill(Map& map) : map_(map), at_(map.begin()) {}
    OrderedFill(const OrderedFill&) = delete;
    OrderedFill& operator=(const OrderedFill&) = delete;

    template <class Value>
    void put(const typename Map::key_type& key, const Value& value) {
        while (at_ != map_.end() && at_->first < key) at_ = map_.erase(at_);
        if (at_ != map_.end() && at_->first == key) {
            at_->second = value;
            ++at_;
        } else {
            map_.emplace_hint(at_, key, value);
        }
    }
    // Drops the entries after the last one given.
    void finish() { map_.erase(at_, map_.end()); }

private:
    Map& map_;
    typename Map::iterator at_;
};

bool skipped_type(const ElementTraits& r) { return r.has(kNoNodalValues); }

bool is_c3d8i(const ElementTraits& r) {
    return r.family == ElementFamily::continuum && r.integration == ElementIntegration::incompatible;
}

bool is_plastic(const Material* m) { return m && m->inelastic && !m->plastic_points.empty(); }

bool simple_elastic(const Material& m) {
    return !m.inelastic && !m.anisotropic && !m.lamina && m.youngs_modulus_table.size() <= 1 &&
           m.poisson_ratio_table.size() <= 1;
}

bool all_zero(const std::vector<double>& v) {
    for (double d : v) {
        if (d != 0.0) return false;
    }
    return true;
}

bool section_is_circular(const Model& model, std::int32_t eid) {
    const auto it = model.beam_shapes.find(elset_of_element(model, eid));
    return it != model.beam_shapes.end() && it->second == "CIRC";
}

// Whether the element's values come from its committed integration-point states.
bool takes_states(const Model& model, std::int32_t eid, const Element& e, const Material* mat,
                  const ElementState* es) {
    if (!es || es->point_states.empty()) return false;
    const ElementTraits& t = traits_of(e);
    bool enhanced = false;
    // The state flag marks a committed finite-strain (enhanced) history.
    for (const GaussPointState& s : es->point_states) enhanced = enhanced || s.has_enhanced_history;
    if (is_c3d8i(t)) {
        if (!mat) return enhanced;
        return is_plastic(mat) || mat->hyperfoam || enhanced;
    }
    if (model.nlgeom) {
        if (t.is(K::CPE4I)) return is_plastic(mat);
        return true;
    }
    if (t.is(K::C3D8)) {
        if (!mat) return true;
        return is_plastic(mat) || mat->hyperfoam || mat->hyperelastic || mat->creep ||
               mat->viscoelastic || mat->hill || model.initial_stresses.count(eid) > 0;
    }
    if (t.is_one_of(K::C3D4, K::C3D6, K::CPE4I, K::DC3D4, K::DC3D6)) {
        return is_plastic(mat);
    }
    if (t.is_one_of(K::CPE4, K::CPE3, K::CPE4R) || t.family == ElementFamily::plane_stress) {
        return !mat || is_plastic(mat);
    }
    return true;
}

// Structural elements recovered from the displacements although they carry states.
bool displacement_evaluated(const ResultsSwitches& switches, const Model& model, std::int32_t eid, const Element& e,
                            const Material* mat, std::size_t state_count,
                            const std::vector<double>& dT) {
    if (!mat) return false;
    const ElementTraits& t = traits_of(e);
    if (t.family == ElementFamily::beam && e.nodes.size() == 2 && mat->plastic_points.empty()) {
        // Such a B31 keeps its states; its circular-section points replace them later.
        const bool circular_b31 = t.is(K::B31) && !model.nlgeom && simple_elastic(*mat) &&
                                  model.initial_stresses.count(eid) == 0 &&
                                  section_is_circular(model, eid) && all_zero(dT);
        return !circular_b31;
    }
    if (t.is(K::S3) && mat->plastic_points.empty()) {
        const bool from_states =
            switches.s3_from_states || (switches.s3_dkt_from_states && state_count >= 15);
        return !from_states;
    }
    return false;
}

struct NodeAccumulator {
    Vec6 strain{}, stress{}, plastic_strain{};
    double peeq = 0.0, mises = 0.0, eprin = 0.0;
    int count = 0;
};

// The model's nodes in ascending id with what an element's recovery reads of
// each, gathered once instead of searched for at every element node.
class NodeTable {
public:
    NodeTable(const Model& model, const DofMap& dof_map, const std::map<std::int32_t, double>& nodal_dT) {
        const std::size_t n = model.nodes.size();
        ids_.reserve(n);
        coords_.reserve(n);
        for (const auto& [nid, x] : model.nodes) {
            ids_.push_back(nid);
            coords_.push_back(x);
        }
        dof_base_.assign(n, -1);
        dT_.assign(n, 0.0);
        current_.assign(n, Temperature{});
        initial_.assign(n, Temperature{});
        // Each map is walked once beside the ascending ids, instead of searched
        // for every node.
        auto walk = [&](const auto& map, auto take) {
            auto it = map.begin();
            for (std::size_t k = 0; k < n && it != map.end(); ++k) {
                while (it != map.end() && it->first < ids_[k]) ++it;
                if (it != map.end() && it->first == ids_[k]) take(k, it->second);
            }
        };
        const auto dpn = static_cast<std::int64_t>(dof_map.dofs_per_node);
        walk(dof_map.node_index, [&](std::size_t k, std::int32_t index) { dof_base_[k] = static_cast<std::int64_t>(index) * dpn; });
        walk(model.initial_temperatures, [&](std::size_t k, double t) { initial_[k] = {t, true}; });
        current_ = initial_;
        walk(model.temperatures, [&](std::size_t k, double t) { current_[k] = {t, true}; });
        // As node_dT: the given change, else the current temperature (the
        // initial one where none is given) less the initial one (0 where none).
        for (std::size_t k = 0; k < n; ++k) dT_[k] = current_[k].value - initial_[k].value;
        walk(nodal_dT, [&](std::size_t k, double d) { dT_[k] = d; });
        // Positions by id in a table when the ids are compact (one load instead
        // of a search).
        if (n > 0 && dense_.reset(ids_.front(), ids_.back(), n, -1)) {
            for (std::size_t i = 0; i < n; ++i) dense_.set(ids_[i], static_cast<std::int32_t>(i));
        }
    }
    std::size_t size() const { return ids_.size(); }
    std::int32_t id(std::size_t i) const { return ids_[i]; }
    // The position of a model node; any other id throws as the model's
    // node map would.
    std::int64_t find(std::int32_t nid) const {
        if (dense_.built()) return dense_.get(nid);
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), nid);
        return it == ids_.end() || *it != nid ? -1 : static_cast<std::int64_t>(it - ids_.begin());
    }
    std::size_t position(std::int32_t nid) const {
        if (dense_.built()) {
            const std::int32_t i = dense_.get(nid);
            if (i < 0) throw std::out_of_range("map::at");
            return static_cast<std::size_t>(i);
        }
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), nid);
        if (it == ids_.end() || *it != nid) throw std::out_of_range("map::at");
        return static_cast<std::size_t>(it - ids_.begin());
    }
    const V3& coords(std::size_t i) const { return coords_[i]; }
    // The first DOF of the node in u; a node outside the DOF map throws as
    // the DOF map would.
    std::size_t dof_base(std::size_t i) const {
        if (dof_base_[i] < 0) throw std::out_of_range("map::at");
        return static_cast<std::size_t>(dof_base_[i]);
    }
    double dT(std::size_t i) const { return dT_[i]; }
    // The element's mean current (or initial) temperature as
    // element_mean_temperature takes it: of each node its current temperature,
    // else its initial one, else nothing. False when a node is not a model node.
    bool mean_temperature(const Element& e, bool initial, double& mean) const {
        double sum = 0.0;
        for (const std::int32_t nid : e.nodes) {
            const std::int64_t i = find(nid);
            if (i < 0) return false;
            const Temperature& t = (initial ? initial_ : current_)[static_cast<std::size_t>(i)];
            if (t.given) sum += t.value;
        }
        mean = e.nodes.empty() ? 0.0 : sum / static_cast<double>(e.nodes.size());
        return true;
    }

private:
    std::vector<std::int32_t> ids_;
    std::vector<V3> coords_;
    std::vector<std::int64_t> dof_base_;
    std::vector<double> dT_;
    struct Temperature {
        double value = 0.0;
        bool given = false;
    };
    std::vector<Temperature> current_, initial_;
    DenseIdTable<std::int32_t> dense_;
};

void zero_face_components(std::vector<Vec6>& v) {
    for (Vec6& x : v) x[2] = x[4] = x[5] = 0.0;
}

// The thickness strain of plane stress at each node, from sigma_33 = 0 with the
// element's D: e33 = a T - (D31 (e11 - a T) + D32 (e22 - a T) + D34 g12) / D33
// (isotropic: -nu/(1-nu) (e11 + e22) + (1+nu)/(1-nu) a T). The temperature is
// the one the in-plane values were recovered at: the element mean for the
// one-point and constant-strain types, the node's own otherwise.
void plane_stress_thickness_strain(const ElementTraits& type, const Mat6& D, double a,
                                   const std::vector<double>& dT, std::vector<Vec6>& strain) {
    if (!(std::abs(D[14]) > 0.0)) return;
    double mean = 0.0;
    for (double t : dT) mean += t;
    if (!dT.empty()) mean /= static_cast<double>(dT.size());
    const bool centre = type.is_one_of(K::CPS4R, K::CPS3);
    for (std::size_t k = 0; k < strain.size(); ++k) {
        const double t = centre ? mean : (k < dT.size() ? dT[k] : 0.0);
        Vec6& e = strain[k];
        const double th = a * t;
        e[2] = th - (D[12] * (e[0] - th) + D[13] * (e[1] - th) + D[15] * e[3]) / D[14];
    }
}

// Layered shell: top layer gives the element-nodal values, all three the face maps.
void layered_shell(const KernelContext& ctx, const Model& model, std::int32_t eid, const Element& e, const NodeCoords& X,
                   const std::vector<GaussPointState>& states, FieldResult& fr,
                   ElementNodalValues& vals) {
    const std::size_t n = e.nodes.size();
    ElementNodalValues top, mid, bottom;
    shell_layer_values(4, n, states, top);
    shell_layer_values(2, n, states, mid);
    shell_layer_values(0, n, states, bottom);
    vals = top;
    std::vector<Vec6> top_strain = top.strain, bottom_strain = bottom.strain;
    zero_face_components(top_strain);
    zero_face_components(bottom_strain);
    std::vector<Vec6> top_stress = top.stress, bottom_stress = bottom.stress;
    const std::string set = elset_of_element(model, eid);
    if (model.composite_sets.count(set)) {
        const double t = section_value_or(model.section_thicknesses, set, 1.0);
        for (std::size_t k = 0; k < n; ++k) {
            top_stress[k] = composite_plane_stress_from_strain(*ctx.structural, model, set, X,
                                                                               top_strain[k], 0.5 * t);
            bottom_stress[k] = composite_plane_stress_from_strain(
                *ctx.structural, model, set, X, bottom_strain[k], -0.5 * t);
        }
        vals.stress = top_stress;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const ElementNodeKey key{eid, e.nodes[k]};
        fr.section_tensors_1[key] = top_stress[k];
        fr.section_tensors_2[key] = mid.stress[k];
        fr.section_tensors_3[key] = bottom_stress[k];
        fr.section_tensors_4[key] = top_strain[k];
        fr.section_tensors_5[key] = bottom_strain[k];
        fr.section_values_1[key] = top.peeq[k];
        fr.section_values_2[key] = mid.peeq[k];
        fr.section_values_3[key] = bottom.peeq[k];
    }
}

void shell_faces_from_displacements(const KernelContext& ctx, const Model& model, std::int32_t eid, const Element& e,
                                    const std::vector<double>& ue, FieldResult& fr,
                                    ElementNodalValues& vals) {
    const std::size_t n = e.nodes.size();
    std::vector<Vec6> bottom_e, bottom_s, top_e, top_s;
    structural_nodal_strain_stress(ctx, model, eid, e, ue, bottom_e, bottom_s, -0.5);
    structural_nodal_strain_stress(ctx, model, eid, e, ue, top_e, top_s, 0.5);
    bottom_e.resize(n);
    bottom_s.resize(n);
    top_e.resize(n);
    top_s.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const ElementNodeKey key{eid, e.nodes[k]};
        fr.section_tensors_3[key] = bottom_s[k];
        fr.section_tensors_1[key] = top_s[k];
        fr.section_tensors_5[key] = bottom_e[k];
        fr.section_tensors_4[key] = top_e[k];
    }
    // An element in pure bending shows nothing at its mid surface; report the top face.
    const bool mid_empty = vals.strain.empty() || von_mises(vals.stress[0]) < 1e-12;
    if (mid_empty && n > 0 && von_mises(top_s[0]) > 0.0) {
        vals.strain = top_e;
        vals.stress = top_s;
    }
}

double spring_dof_value(const DofMap& dm, const std::vector<double>& u, std::int32_t nid, int dof) {
    const auto it = dm.node_index.find(nid);
    if (it == dm.node_index.end() || dof < 1 || dof > dm.dofs_per_node) return 0.0;
    return u.at(static_cast<std::size_t>(it->second) * static_cast<std::size_t>(dm.dofs_per_node) +
                static_cast<std::size_t>(dof - 1));
}

void spring_forces(const Model& model, const DofMap& dm, const std::vector<double>& u,
                   FieldResult& fr) {
    for (const SpringDef& s : model.springs) {
        if (s.element == 0) continue;
        const auto el = model.elements.find(s.element);
        if (el == model.elements.end()) continue;
        double elongation = 0.0;
        if (s.dof1 == 0 && s.dof2 == 0) {
            const V3& x1 = model.nodes.at(s.node1);
            const V3& x2 = model.nodes.at(s.node2);
            const V3 d{x2[0] - x1[0], x2[1] - x1[1], x2[2] - x1[2]};
            const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (L >= 1e-15) {
                for (int i = 0; i < 3; ++i) {
                    elongation += (spring_dof_value(dm, u, s.node2, i + 1) -
                                   spring_dof_value(dm, u, s.node1, i + 1)) *
                                  d[i] / L;
                }
            }
        } else if (!s.grounded && s.node2 != 0) {
            elongation = spring_dof_value(dm, u, s.node2, s.dof2) - spring_dof_value(dm, u, s.node1, s.dof1);
        } else {
            elongation = spring_dof_value(dm, u, s.node1, s.dof1);
        }
        const double force = s.stiffness * elongation;
        for (std::int32_t nid : el->second.nodes) {
            fr.elnodal_s[{s.element, nid}] = Vec6{force, 0, 0, 0, 0, 0};
        }
    }
}

// What one element gives the frame: its element-nodal values and, per node,
// the von Mises stress and the largest principal strain that the nodal means
// take, with the node's position in the node table.
struct RecoveredElement {
    ElementNodalValues vals;
    std::vector<double> mises;
    std::vector<double> eprin;
    std::vector<std::uint32_t> positions;
    // The element's node listings in the order their entries go into the
    // maps: ascending node id; of a node listed twice, its last listing, which
    // an assignment would leave.
    std::vector<std::uint32_t> order;
    // The element's coordinates, displacements and temperature changes,
    // kept with the slot so that its buffers serve element after element.
    NodeCoords coords;
    std::vector<double> ue;
    std::vector<double> dT;
    bool eprin_deferred = false;  // eprin not computed: DeferredNodalPrincipals takes it
};

void entry_order(const Element& e, std::vector<std::uint32_t>& order) {
    const std::size_t n = e.nodes.size();
    order.clear();
    // A stable insertion sort: an element lists a few nodes.
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t x = static_cast<std::uint32_t>(j);
        std::size_t at = order.size();
        order.push_back(x);
        for (; at > 0 && e.nodes[x] < e.nodes[order[at - 1]]; --at) order[at] = order[at - 1];
        order[at] = x;
    }
    std::size_t w = 0;
    for (std::size_t r = 0; r < order.size(); ++r) {
        if (r + 1 < order.size() && e.nodes[order[r]] == e.nodes[order[r + 1]]) continue;
        order[w++] = order[r];
    }
    order.resize(w);
}

struct RecoveryInputs {
    // The largest principal strains are left to DeferredNodalPrincipals
    // (other than those of circular beam sections).
    bool defer_principals;
    const KernelContext& ctx;
    const Model& model;
    const DofMap& dof_map;
    const std::vector<double>& u;
    const NodeTable& nodes;
    const PlasticState* plastic_state;
    bool c3d8r_extrapolated;
    // Uniform body accelerations of the C3D8I elements that carry one,
    // gathered before the parallel loop (the lookup caches as it goes).
    const std::unordered_map<std::int32_t, std::array<double, 3>>& c3d8i_accel;
};

// Continuum elements write nothing into the frame but their own values, so they
// can be recovered on any thread; shells and beams also fill the frame's
// section maps and stay on the calling thread.
bool recovered_in_parallel(const ElementTraits& type) { return !type.has(kStructural); }

void recover_element(const RecoveryInputs& in, std::int32_t eid, const Element& e, FieldResult& fr,
                     RecoveredElement& out) {
    const Model& model = in.model;
    const DofMap& dof_map = in.dof_map;
    const std::vector<double>& u = in.u;
    const PlasticState* plastic_state = in.plastic_state;
    const bool c3d8r_extrapolated = in.c3d8r_extrapolated;
    const std::size_t dpn = static_cast<std::size_t>(dof_map.dofs_per_node);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string& type = e.type;
    const ElementTraits& traits = traits_of(e);

    const Material* mat = nullptr;
    Mat6 D{};
    Vec6 alpha{};
    if (try_material_of_element(model, eid, mat)) {
        double T = 0.0, T0 = 0.0;
        if (model.section_orientations.empty() && in.nodes.mean_temperature(e, false, T) &&
            in.nodes.mean_temperature(e, true, T0)) {
            // What get_element_constitutive_matrix and get_element_thermal_strain
            // give without an orientation, the temperatures read from the node
            // table instead of searched for at every element node.
            D = eval_elasticity_matrix(*mat, T);
            if (!(std::abs(T - T0) <= 1e-30)) alpha = secant_thermal_strain(*mat, T0, T, nullptr, 1.0);
        } else {
            D = get_element_constitutive_matrix(model, eid, e, *mat);
            alpha = get_element_thermal_strain(model, eid, e, *mat, 1.0);
        }
    } else {
        mat = nullptr;
    }

    const std::size_t n = e.nodes.size();
    const std::size_t edpn = (is_beam(type) || is_shell(type)) ? 6 : 3;
    NodeCoords& X = out.coords;
    X.resize(n);
    std::vector<double>& ue = out.ue;
    ue.assign(n * edpn, 0.0);
    std::vector<double>& dT = out.dT;
    dT.assign(n, 0.0);
    out.positions.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = in.nodes.position(e.nodes[k]);
        X[k] = in.nodes.coords(i);
        const std::size_t b = in.nodes.dof_base(i);
        for (std::size_t d = 0; d < edpn && d < dpn; ++d) ue[k * edpn + d] = u.at(b + d);
        dT[k] = in.nodes.dT(i);
        out.positions[k] = static_cast<std::uint32_t>(i);
    }
    const auto ref = model.element_values.find(eid);
    if (ref != model.element_values.end() && !ref->second.empty() && ref->second.size() == ue.size()) {
        for (std::size_t i = 0; i < ue.size(); ++i) ue[i] -= ref->second[i];
    }
    if (e.end_releases[0] != 0 || e.end_releases[1] != 0) {
        // The operator condenses the stiffness of the unreleased beam.
        Element plain = e;
        plain.end_releases = {0, 0};
        const std::vector<double> ke = structural_element_stiffness(in.ctx, model, eid, plain);
        beam_release_operator(model, eid, e, ke, ue);
    }

    const ElementState* es = nullptr;
    if (plastic_state) {
        const auto it = plastic_state->elements.find(eid);
        if (it != plastic_state->elements.end()) es = &it->second;
    }
    // NLGEOM plane quadrilaterals without committed points take elastic
    // finite-strain states rebuilt from the displacements.
    const bool finite_plane = model.nlgeom && mat && traits.is_one_of(K::CPE4, K::CPS4, K::CPE4I) && n == 4;
    const bool no_states = es == nullptr || es->point_states.empty();
    const bool from_states = takes_states(model, eid, e, mat, es) || (finite_plane && no_states);
    const auto s0_it = model.initial_stresses.find(eid);
    const Vec6* s0 = s0_it == model.initial_stresses.end() ? nullptr : &s0_it->second;

    // The slot's own buffers, reused from element to element.
    ElementNodalValues& vals = out.vals;
    vals.reset(n);
    bool gauss_rule = false;
    bool layered = false;
    if (!from_states) {
        if (!is_structural_skip_solid(type)) {
            double accel[3] = {0.0, 0.0, 0.0};
            double* accel_ptr = nullptr;
            if (is_c3d8i(traits)) {
                const auto a = in.c3d8i_accel.find(eid);
                if (a != in.c3d8i_accel.end()) {
                    for (std::size_t k = 0; k < 3; ++k) accel[k] = a->second[k];
                    accel_ptr = accel;
                }
            }
            solid_nodal_strain_stress(in.ctx, type, X, ue, D, alpha, dT, vals.strain, vals.stress,
                                      accel_ptr, e.hybrid, s0);
        } else {
            structural_nodal_strain_stress(in.ctx, model, eid, e, ue, vals.strain,
                                                           vals.stress, nan);
        }
    } else {
        std::vector<GaussPointState> refreshed;
        const std::vector<GaussPointState>* states = no_states ? &refreshed : &es->point_states;
        if (finite_plane && (no_states || states->size() == 4)) {
            if (!no_states) refreshed = *states;
            bool strained = false;
            for (const GaussPointState& s : refreshed) {
                strained = strained ||
                           std::abs(s.strain[0]) + std::abs(s.strain[1]) + std::abs(s.strain[3]) > 1e-10;
            }
            if (!strained) {
                cpe4_nlgeom_refresh_gp_states(type, X, ue, D, mat->expansion_coefficient, dT, refreshed);
            }
            states = &refreshed;
        }
        const std::size_t m = states->size();
        const bool composite = model.composite_sets.count(elset_of_element(model, eid)) > 0;
        if (displacement_evaluated(*in.ctx.results, model, eid, e, mat, m, dT)) {
            structural_nodal_strain_stress(in.ctx, model, eid, e, ue, vals.strain,
                                                           vals.stress, nan);
        } else if (is_shell(type) && (n == 4 || (n == 3 && !composite)) && m > 4 && m % 5 == 0) {
            layered_shell(in.ctx, model, eid, e, X, *states, fr, vals);
            layered = true;
            if (traits.is(K::S4)) {
                for (Vec6& s : vals.strain) s[2] = 0.0;
            }
        } else {
            gauss_points_to_nodes(type, n, X, *states, c3d8r_extrapolated, vals);
            gauss_rule = true;
        }
        // States hold mechanical strains; the thermal part is added back here.
        const bool hyper = mat && (mat->hyperfoam || mat->hyperelastic);
        bool heated = false;
        for (double d : dT) heated = heated || std::abs(d) > 1e-30;
        if (gauss_rule && !is_structural_skip_solid(type) && !hyper && heated) {
            const bool use_mean = m == 1 || (is_c3d8r(type) && m == 8 && n == 8 && !c3d8r_extrapolated);
            double mean = 0.0;
            for (double d : dT) mean += d;
            mean /= static_cast<double>(n);
            for (std::size_t k = 0; k < n; ++k) {
                const double t = use_mean ? mean : dT[k];
                for (int c = 0; c < 6; ++c) vals.strain[k][c] += alpha[c] * t;
            }
        }
    }
    vals.strain.resize(n);
    vals.stress.resize(n);

    const bool face_shell = (is_shell(type) && (n == 3 || n == 4)) ||
                            (n == 8 && traits.is_one_of(K::S8R, K::S8R5, K::S9R5));
    if (face_shell && !layered && fr.section_tensors_1.count({eid, e.nodes[0]}) == 0) {
        shell_faces_from_displacements(in.ctx, model, eid, e, ue, fr, vals);
    }

    if (s0) {
        if (is_beam(type) && n == 2) {
            const V3 d{X[1][0] - X[0][0], X[1][1] - X[0][1], X[1][2] - X[0][2]};
            const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (L > 0.0) {
                const V3 t{d[0] / L, d[1] / L, d[2] / L};
                const Vec6 tt{t[0] * t[0], t[1] * t[1], t[2] * t[2],
                              t[0] * t[1], t[0] * t[2], t[1] * t[2]};
                for (Vec6& s : vals.stress) {
                    for (int c = 0; c < 6; ++c) s[c] += (*s0)[0] * tt[c];
                }
            }
        } else if (!(from_states && traits.is_one_of(K::C3D8, K::CPE4))) {
            for (Vec6& s : vals.stress) {
                for (int c = 0; c < 6; ++c) s[c] += (*s0)[c];
            }
        }
    }

    if (is_plane_stress(type)) {
        // The incremental states carry their own thickness strain.
        std::vector<Vec6> kept;
        if (from_states) kept = vals.strain;
        zero_face_components(vals.strain);
        zero_face_components(vals.stress);
        if (from_states) {
            for (std::size_t k = 0; k < n && k < kept.size(); ++k) vals.strain[k][2] = kept[k][2];
        } else if (mat) {
            plane_stress_thickness_strain(traits, D, alpha[0], dT, vals.strain);
        }
    }

    bool circular = false;
    double circular_eprin = 0.0;
    if (traits.is_one_of(K::B31, K::B33, K::B21, K::B23) && n == 2 &&
        !model.nlgeom) {
        circular = circular_beam_section_points(model, eid, e, mat, X, ue, dT, fr, vals,
                                                circular_eprin);
    }

    out.mises.resize(n);
    out.eprin.resize(n);
    out.eprin_deferred = in.defer_principals && !circular;
    for (std::size_t k = 0; k < n; ++k) {
        out.mises[k] = von_mises(vals.stress[k]);
        if (!out.eprin_deferred) out.eprin[k] = circular ? circular_eprin : principal_values(vals.strain[k], true)[0];
    }
}

// A model element in the recovery's order, and whether it is recovered
// (skipped elements keep zero strains and stresses).
struct Listed {
    const std::pair<const std::int32_t, Element>* entry;
    bool recovered;
};

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = 32;
// Below this many elements a frame is recovered on the calling thread alone.
constexpr std::size_t kSharedRecoveryFrom = 4 * kChunk;
constexpr std::size_t kSets = 8;

// The slots of one block of elements in flight.
struct BlockSlots {
    std::vector<RecoveredElement> slots;
    std::vector<std::exception_ptr> failures;
    std::vector<unsigned char> parallel;
    // Both only grow: the chunks recovered and the sinks passed, over
    // every block these slots held.
    std::atomic<std::size_t> chunks_done{0};
    std::atomic<std::size_t> sinks_done{0};
};

// The maps that recovered blocks go into, block after block in element order:
// sinks 0 to 3 the element-nodal maps, sink 4 the nodal sums; each sink takes
// its blocks in order on one thread at a time, so that different sinks may run
// side by side. Block b is in sets[b % sets.size()].
class FrameFill {
public:
    static constexpr std::size_t kSinks = 5;

    FrameFill(FieldResult& fr, const std::vector<Listed>& elements, std::vector<BlockSlots>& sets,
              std::vector<NodeAccumulator>& acc)
        : fr_(fr), elements_(elements), sets_(sets), acc_(acc), e_(fr.elnodal_e), s_(fr.elnodal_s),
          pe_(fr.elnodal_pe), peeq_(fr.elnodal_peeq) {}

    // A map filled anew stays with the calling thread, whose heap has the room
    // that the assembly and the solve gave back; a spare frame's map takes its
    // values in place on any thread.
    bool calling_only(std::size_t sink) const {
        switch (sink) {
            case 0: return fr_.elnodal_e.empty();
            case 1: return fr_.elnodal_s.empty();
            case 2: return fr_.elnodal_pe.empty();
            case 3: return fr_.elnodal_peeq.empty();
            default: return false;
        }
    }
    std::size_t block_size(std::size_t b) const { return std::min(kBlock, elements_.size() - b * kBlock); }

    void run(std::size_t sink, std::size_t b) {
        switch (sink) {
            case 0:
                each_entry(b, false, [&](const ElementNodeKey& key, const ElementNodalValues* v, std::uint32_t j) {
                    e_.put(key, v ? v->strain[j] : Vec6{});
                });
                break;
            case 1:
                each_entry(b, false, [&](const ElementNodeKey& key, const ElementNodalValues* v, std::uint32_t j) {
                    s_.put(key, v ? v->stress[j] : Vec6{});
                });
                break;
            case 2:
                each_entry(b, true, [&](const ElementNodeKey& key, const ElementNodalValues* v, std::uint32_t j) {
                    pe_.put(key, v->plastic_strain[j]);
                });
                break;
            case 3:
                each_entry(b, true, [&](const ElementNodeKey& key, const ElementNodalValues* v, std::uint32_t j) {
                    peeq_.put(key, v->peeq[j]);
                });
                break;
            default:
                accumulate(b);
        }
    }
    void finish_element_maps() {
        e_.finish();
        s_.finish();
        pe_.finish();
        peeq_.finish();
    }

private:
    void each_entry(std::size_t b, bool recovered_only, const auto& put) const {
        const BlockSlots& set = sets_[b % sets_.size()];
        const std::size_t first = b * kBlock, count = block_size(b);
        for (std::size_t k = 0; k < count; ++k) {
            const Listed& l = elements_[first + k];
            if (recovered_only && !l.recovered) continue;
            const auto& [eid, e] = *l.entry;
            const RecoveredElement& r = set.slots[k];
            for (const std::uint32_t j : r.order) put(ElementNodeKey{eid, e.nodes[j]}, l.recovered ? &r.vals : nullptr, j);
        }
    }
    // The nodal sums, in element order.
    void accumulate(std::size_t b) {
        const BlockSlots& set = sets_[b % sets_.size()];
        const std::size_t first = b * kBlock, count = block_size(b);
        for (std::size_t k = 0; k < count; ++k) {
            const Listed& l = elements_[first + k];
            if (!l.recovered) continue;
            const RecoveredElement& r = set.slots[k];
            const ElementNodalValues& vals = r.vals;
            for (std::size_t j = 0; j < l.entry->second.nodes.size(); ++j) {
                NodeAccumulator& a = acc_[r.positions[j]];
                for (int c = 0; c < 6; ++c) {
                    a.strain[c] += vals.strain[j][c];
                    a.stress[c] += vals.stress[j][c];
                    a.plastic_strain[c] += vals.plastic_strain[j][c];
                }
                a.peeq += vals.peeq[j];
                a.mises += r.mises[j];
                a.eprin += r.eprin[j];
                a.count += 1;
            }
        }
    }

    FieldResult& fr_;
    const std::vector<Listed>& elements_;
    std::vector<BlockSlots>& sets_;
    std::vector<NodeAccumulator>& acc_;
    OrderedFill<std::map<ElementNodeKey, Vec6>> e_, s_, pe_;
    OrderedFill<std::map<ElementNodeKey, double>> peeq_;
};

}  // namespace

// The recovered elements of a frame whose maps wait, and those maps.
struct DeferredNodalPrincipals::Held {
    FieldResult maps;
    std::vector<Listed> elements;
    std::vector<BlockSlots> sets;  // one per block
    std::vector<std::int32_t> node_ids;
    bool completed = false;  // the frame is complete; the slots wait for reuse
};

namespace {

// The nodal means of the sums, each map in ascending node order; maps of a
// spare frame take their values in place on the team, new ones are made on
// the calling thread.
void fill_nodal_maps(FieldResult& fr, const std::vector<std::int32_t>& ids, const std::vector<NodeAccumulator>& acc) {
    auto mean6 = [](const Vec6& sum, double c) {
        Vec6 m{};
        for (int i = 0; i < 6; ++i) m[i] = sum[i] / c;
        return m;
    };
    auto nodal = [&](auto& map, auto value_of) {
        OrderedFill<std::remove_reference_t<decltype(map)>> fill(map);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const NodeAccumulator& a = acc[i];
            const double c = static_cast<double>(std::max(a.count, 1));
            fill.put(ids[i], value_of(a, c));
        }
        fill.finish();
    };
    auto fill_one = [&](int k) {
        switch (k) {
            case 0: nodal(fr.nodal_e, [&](const NodeAccumulator& a, double c) { return mean6(a.strain, c); }); break;
            case 1: nodal(fr.nodal_s, [&](const NodeAccumulator& a, double c) { return mean6(a.stress, c); }); break;
            case 2:
                nodal(fr.nodal_plastic_strain, [&](const NodeAccumulator& a, double c) { return mean6(a.plastic_strain, c); });
                break;
            case 3: nodal(fr.nodal_peeq, [](const NodeAccumulator& a, double c) { return a.peeq / c; }); break;
            case 4: nodal(fr.nodal_mises, [](const NodeAccumulator& a, double c) { return a.mises / c; }); break;
            default: nodal(fr.nodal_eprin1, [](const NodeAccumulator& a, double c) { return a.eprin / c; });
        }
    };
    const bool reused = !fr.nodal_e.empty() && !fr.nodal_s.empty() && !fr.nodal_plastic_strain.empty() &&
                        !fr.nodal_peeq.empty() && !fr.nodal_mises.empty() && !fr.nodal_eprin1.empty();
#pragma omp parallel for schedule(dynamic, 1) if (reused && ids.size() >= 4096)
    for (int k = 0; k < 6; ++k) fill_one(k);
}

}  // namespace

FieldResult zero_field(const Model& model, double time, std::int32_t increment) {
    FieldResult fr;
    fr.time = time;
    fr.increment = increment;
    for (const auto& [nid, x] : model.nodes) {
        fr.nodal_u[nid] = {0.0, 0.0, 0.0};
        fr.nodal_e[nid] = Vec6{};
        fr.nodal_s[nid] = Vec6{};
        fr.nodal_mises[nid] = 0.0;
        fr.nodal_eprin1[nid] = 0.0;
    }
    for (const auto& [eid, e] : model.elements) {
        if (is_rigid_body_element(model, eid)) continue;
        for (std::int32_t nid : e.nodes) {
            fr.elnodal_e[{eid, nid}] = Vec6{};
            fr.elnodal_s[{eid, nid}] = Vec6{};
        }
    }
    return fr;
}

FieldResult compute_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& u,
                           const std::map<std::int32_t, double>& nodal_dT, double time,
                           std::int32_t increment, const PlasticState* plastic_state) {
    return compute_fields(ctx, model, dof_map, u, nodal_dT, time, increment, plastic_state, FieldResult{}, nullptr);
}

FieldResult compute_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& u,
                           const std::map<std::int32_t, double>& nodal_dT, double time,
                           std::int32_t increment, const PlasticState* plastic_state, FieldResult&& spare,
                           DeferredNodalPrincipals* deferred) {
    // A record completed before lends its element slots, allocated already.
    std::unique_ptr<DeferredNodalPrincipals::Held> reused;
    if (deferred) {
        if (deferred->held_ && deferred->held_->completed) reused = std::move(deferred->held_);
        *deferred = DeferredNodalPrincipals{};
    }
    // Every element's section is looked up once: without the index each lookup
    // scans the sets, which list every element of a large model.
    ElementPropertyScope scope(model, ctx.model->element_lookup.value() != "scan");
    // The frame holds what zero_field would give it, overwritten as below; its
    // maps are filled in ascending key order (OrderedFill), the others start empty.
    FieldResult fr = std::move(spare);
    {
        FieldResult unordered;
        std::swap(unordered.element_peeq, fr.element_peeq);
        std::swap(unordered.element_pe, fr.element_pe);
        std::swap(unordered.section_tensors_1, fr.section_tensors_1);
        std::swap(unordered.section_tensors_2, fr.section_tensors_2);
        std::swap(unordered.section_tensors_3, fr.section_tensors_3);
        std::swap(unordered.section_tensors_4, fr.section_tensors_4);
        std::swap(unordered.section_tensors_5, fr.section_tensors_5);
        std::swap(unordered.section_values_1, fr.section_values_1);
        std::swap(unordered.section_values_2, fr.section_values_2);
        std::swap(unordered.section_values_3, fr.section_values_3);
        std::swap(unordered.contact_copen, fr.contact_copen);
        std::swap(unordered.contact_cpres, fr.contact_cpres);
        std::swap(unordered.contact_cshear1, fr.contact_cshear1);
        std::swap(unordered.contact_cshear2, fr.contact_cshear2);
        std::swap(unordered.contact_cnormf, fr.contact_cnormf);
        std::swap(unordered.contact_carea, fr.contact_carea);
        std::swap(unordered.contact_cslip1, fr.contact_cslip1);
        std::swap(unordered.contact_cslip2, fr.contact_cslip2);
        std::swap(unordered.contact_cstatus, fr.contact_cstatus);
        std::swap(unordered.beam_sections, fr.beam_sections);
    }
    fr.time = time;
    fr.increment = increment;
    OrderedFill<decltype(fr.nodal_u)> fill_u(fr.nodal_u);

    const std::size_t dpn = static_cast<std::size_t>(dof_map.dofs_per_node);
    if (dpn > 5 && ctx.results->debug_displacements) {
        for (const auto& [nid, idx] : dof_map.node_index) {
            const std::size_t b = static_cast<std::size_t>(idx) * dpn;
            std::cout << "[DBG_U] node " << nid << " U: " << u.at(b) << ", " << u.at(b + 1) << ", "
                      << u.at(b + 2) << " UR: " << u.at(b + 3) << ", " << u.at(b + 4) << ", "
                      << u.at(b + 5) << "\n";
        }
    }
    // Every model node, and every node of the DOF map with its translations.
    auto fill_displacements = [&] {
        auto node = model.nodes.begin();
        auto dof = dof_map.node_index.begin();
        while (node != model.nodes.end() || dof != dof_map.node_index.end()) {
            const bool take_dof = dof != dof_map.node_index.end() &&
                                  (node == model.nodes.end() || dof->first <= node->first);
            if (take_dof) {
                const std::size_t b = static_cast<std::size_t>(dof->second) * dpn;
                fill_u.put(dof->first, std::array<double, 3>{u.at(b), u.at(b + 1), u.at(b + 2)});
                if (node != model.nodes.end() && node->first == dof->first) ++node;
                ++dof;
            } else {
                fill_u.put(node->first, std::array<double, 3>{});
                ++node;
            }
        }
        fill_u.finish();
    };

    const NodeTable nodes(model, dof_map, nodal_dT);
    // Accumulators by position in the node table.
    std::vector<NodeAccumulator> acc(nodes.size());

    std::vector<Listed> elements;
    if (reused) elements.swap(reused->elements);
    elements.clear();
    elements.reserve(model.elements.size());
    for (const auto& entry : model.elements) {
        if (is_rigid_body_element(model, entry.first)) continue;
        elements.push_back({&entry, !skipped_type(traits_of(entry.second))});
    }
    // Gathered once: a scan of the body loads per element grows with both counts.
    std::unordered_map<std::int32_t, std::array<double, 3>> c3d8i_accel;
    if (!model.body_forces.empty()) {
        UniformBodyAccel body_accel(model);
        for (const Listed& l : elements) {
            double a[3];
            if (l.recovered && is_c3d8i(traits_of(l.entry->second)) && body_accel.of(l.entry->first, a))
                c3d8i_accel[l.entry->first] = {a[0], a[1], a[2]};
        }
    }
    // Springs overwrite entries of the element-nodal stresses once these are
    // filled: their frame is completed at once.
    const bool defer_fill = deferred != nullptr && model.springs.empty();
    const RecoveryInputs in{defer_fill, ctx, model, dof_map, u, nodes, plastic_state,
                            ctx.results->c3d8r_gauss_extrapolation, c3d8i_accel};
    // A block passes three stages in order: the team recovers its elements,
    // a chunk at a time; the calling thread recovers its other elements; then
    // the sinks take it, each element-nodal map and the nodal sums on a
    // thread of their own. The stages of different blocks overlap, with no
    // pause between blocks; a block's slots are taken again once every sink
    // has passed it. A frame whose filling is deferred keeps the slots of all
    // its blocks for DeferredNodalPrincipals, whose sinks run later.
    const std::size_t block_count = (elements.size() + kBlock - 1) / kBlock;
    const std::size_t set_count = defer_fill ? block_count : std::min(kSets, block_count);
    std::vector<BlockSlots> sets;
    if (defer_fill && reused && reused->sets.size() == set_count) sets.swap(reused->sets);
    else sets = std::vector<BlockSlots>(set_count);
    for (BlockSlots& set : sets) {
        set.chunks_done.store(0);
        set.sinks_done.store(0);
        set.slots.resize(std::min(kBlock, elements.size()));
        set.failures.resize(set.slots.size());
        set.parallel.resize(set.slots.size(), 0);
    }
    // The maps the deferred sinks fill wait with them, so that the frame shows
    // none of the spare's values.
    FieldResult held;
    if (defer_fill) {
        for (auto maps : {std::make_pair(&held.elnodal_e, &fr.elnodal_e), std::make_pair(&held.elnodal_s, &fr.elnodal_s),
                          std::make_pair(&held.elnodal_pe, &fr.elnodal_pe)})
            maps.first->swap(*maps.second);
        held.elnodal_peeq.swap(fr.elnodal_peeq);
        for (auto maps : {std::make_pair(&held.nodal_e, &fr.nodal_e), std::make_pair(&held.nodal_s, &fr.nodal_s),
                          std::make_pair(&held.nodal_plastic_strain, &fr.nodal_plastic_strain)})
            maps.first->swap(*maps.second);
        held.nodal_peeq.swap(fr.nodal_peeq);
        held.nodal_mises.swap(fr.nodal_mises);
        held.nodal_eprin1.swap(fr.nodal_eprin1);
    }
    FrameFill fill(fr, elements, sets, acc);
    auto block_size = [&](std::size_t b) { return std::min(kBlock, elements.size() - b * kBlock); };
    auto chunks_of = [&](std::size_t b) { return (block_size(b) + kChunk - 1) / kChunk; };
    const std::size_t chunk_count = block_count == 0 ? 0 : (block_count - 1) * (kBlock / kChunk) + chunks_of(block_count - 1);
    std::atomic<std::size_t> next_chunk{0};
    std::atomic<std::size_t> merged{0};  // blocks through the calling thread's stage
    std::atomic<std::size_t> freed{0};   // blocks every sink has passed; their slots are free
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;

    auto recover_chunk = [&](std::size_t c) {
        const std::size_t b = c / (kBlock / kChunk);
        BlockSlots& set = sets[b % set_count];
        const std::size_t first = (c % (kBlock / kChunk)) * kChunk;
        const std::size_t end = std::min(block_size(b), first + kChunk);
        for (std::size_t slot = first; slot < end; ++slot) {
            const Listed& l = elements[b * kBlock + slot];
            const auto& [eid, e] = *l.entry;
            set.failures[slot] = nullptr;
            entry_order(e, set.slots[slot].order);
            set.parallel[slot] = l.recovered && recovered_in_parallel(traits_of(e)) ? 1 : 0;
            if (!set.parallel[slot]) continue;
            try {
                recover_element(in, eid, e, fr, set.slots[slot]);
            } catch (...) {
                set.failures[slot] = std::current_exception();
            }
        }
        set.chunks_done.fetch_add(1);
    };
    // Whether every chunk of block b is done; its slots hold it once the
    // block set_count before it has been added up.
    auto block_recovered = [&](std::size_t b) {
        return b < freed.load() + set_count &&
               sets[b % set_count].chunks_done.load() == (b / set_count) * (kBlock / kChunk) + chunks_of(b);
    };
    // Takes the next chunk unless its block's slots are still in use; never
    // waits, so no thread holds a chunk while it waits for another stage.
    auto try_recover = [&] {
        std::size_t c = next_chunk.load();
        while (c < chunk_count) {
            if (c / (kBlock / kChunk) >= freed.load() + set_count) return false;
            if (next_chunk.compare_exchange_weak(c, c + 1)) {
                recover_chunk(c);
                return true;
            }
        }
        return false;
    };
    // On the calling thread only: the section maps of shells and beams are
    // filled here, and a failure is raised in element order.
    auto merge_block = [&](std::size_t b) {
        BlockSlots& set = sets[b % set_count];
        const std::size_t first = b * kBlock, count = block_size(b);
        for (std::size_t k = 0; k < count; ++k) {
            const Listed& l = elements[first + k];
            if (set.failures[k]) std::rethrow_exception(set.failures[k]);
            if (l.recovered && !set.parallel[k]) recover_element(in, l.entry->first, l.entry->second, fr, set.slots[k]);
        }
    };
    struct Sink {
        std::atomic<std::size_t> done{0};
        std::atomic<bool> busy{false};
        bool calling_only = false;
    };
    const std::size_t sink_count = defer_fill ? 0 : FrameFill::kSinks;
    Sink sinks[FrameFill::kSinks];
    for (std::size_t k = 0; k < FrameFill::kSinks; ++k) sinks[k].calling_only = fill.calling_only(k);
    // Block b has passed one more sink; the last one frees its slots.
    auto passed = [&](std::size_t b) {
        const std::size_t n = sets[b % set_count].sinks_done.fetch_add(1) + 1;
        if (n != sink_count * (b / set_count + 1)) return;
        std::size_t f = freed.load();
        while (f < b + 1 && !freed.compare_exchange_weak(f, b + 1)) {
        }
    };
    // Whoever stops a sink looks again, so a block merged meanwhile is not
    // left behind.
    auto try_sinks = [&](bool calling) {
        bool worked = false;
        for (std::size_t k = 0; k < sink_count; ++k) {
            Sink& sink = sinks[k];
            if (sink.calling_only && !calling) continue;
            while (sink.done.load() < merged.load()) {
                if (sink.busy.exchange(true)) break;
                while (sink.done.load() < merged.load()) {
                    const std::size_t b = sink.done.load();
                    fill.run(k, b);
                    sink.done.store(b + 1);
                    passed(b);
                    worked = true;
                }
                sink.busy.store(false);
            }
        }
        return worked;
    };
    auto fail = [&](std::exception_ptr e) {
        {
            const std::lock_guard<std::mutex> guard(failure_lock);
            if (!failure) failure = std::move(e);
        }
        failed.store(true);
    };
    if (block_count == 0) fill_displacements();
    if (block_count > 0) {
        // A few elements are recovered before a team would have woken up (and
        // its idle members' naps ended): a small model's arc-length run pays
        // this on every arc.
#pragma omp parallel if (elements.size() >= kSharedRecoveryFrom)
        {
            const bool calling = omp_get_thread_num() == 0;
            if (calling) {
                try {
                    fill_displacements();
                    for (std::size_t b = 0; b < block_count && !failed.load(); ++b) {
                        // Recovers or adds up while block b is not there.
                        while (!block_recovered(b) && !failed.load()) {
                            if (!try_recover() && !try_sinks(true)) std::this_thread::yield();
                        }
                        if (failed.load()) break;
                        merge_block(b);
                        merged.store(b + 1);
                        if (sink_count == 0) freed.store(b + 1);
                    }
                } catch (...) {
                    fail(std::current_exception());
                }
            }
            // All recover and fill until every sink has passed the last block;
            // waiting on the calling thread, they sleep a little.
            while (!failed.load() && freed.load() < block_count) {
                bool worked = false;
                try {
                    worked = (!calling && try_recover()) || try_sinks(calling);
                } catch (...) {
                    fail(std::current_exception());
                }
                if (!worked) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

    std::vector<std::int32_t> ids(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) ids[i] = nodes.id(i);
    if (defer_fill) {
        auto& d = *deferred;
        d.held_ = reused ? std::move(reused) : std::make_unique<DeferredNodalPrincipals::Held>();
        d.held_->completed = false;
        d.held_->maps = std::move(held);
        d.held_->elements = std::move(elements);
        d.held_->sets = std::move(sets);
        d.held_->node_ids = std::move(ids);
    } else {
        fill.finish_element_maps();
        fill_nodal_maps(fr, ids, acc);
    }
    spring_forces(model, dof_map, u, fr);
    return fr;
}

DeferredNodalPrincipals::DeferredNodalPrincipals() = default;
DeferredNodalPrincipals::DeferredNodalPrincipals(DeferredNodalPrincipals&&) noexcept = default;
DeferredNodalPrincipals& DeferredNodalPrincipals::operator=(DeferredNodalPrincipals&&) noexcept = default;
DeferredNodalPrincipals::~DeferredNodalPrincipals() = default;

bool DeferredNodalPrincipals::empty() const { return !held_ || held_->completed; }

void DeferredNodalPrincipals::complete(FieldResult& frame) {
    if (empty()) return;
    Held& h = *held_;
    std::vector<Listed>& elements = h.elements;
    std::vector<BlockSlots>& sets = h.sets;
    // The principal strains first: the nodal sums take them.
    const long long count = static_cast<long long>(elements.size());
#pragma omp parallel for schedule(dynamic, 64) if (count >= 1024)
    for (long long i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        RecoveredElement& r = sets[k / kBlock].slots[k % kBlock];
        if (!elements[k].recovered || !r.eprin_deferred) continue;
        for (std::size_t j = 0; j < r.eprin.size(); ++j) r.eprin[j] = principal_values(r.vals.strain[j], true)[0];
    }
    // The sinks of the recovery, each over every block, side by side; those of
    // new maps on the calling thread.
    std::vector<NodeAccumulator> acc(h.node_ids.size());
    {
        FrameFill fill(h.maps, elements, sets, acc);
        const std::size_t blocks = sets.size();
        // Decided before any sink runs: a map being filled is no longer empty.
        bool calling_only[FrameFill::kSinks];
        for (std::size_t k = 0; k < FrameFill::kSinks; ++k) calling_only[k] = fill.calling_only(k);
        std::atomic<std::size_t> next{0};
#pragma omp parallel if (blocks > 1)
        {
            const bool calling = omp_get_thread_num() == 0;
            if (calling) {
                for (std::size_t k = 0; k < FrameFill::kSinks; ++k) {
                    if (!calling_only[k]) continue;
                    for (std::size_t b = 0; b < blocks; ++b) fill.run(k, b);
                }
            }
            for (;;) {
                // The sinks any thread may take, in turn.
                std::size_t k = next.fetch_add(1);
                while (k < FrameFill::kSinks && calling_only[k]) k = next.fetch_add(1);
                if (k >= FrameFill::kSinks) break;
                for (std::size_t b = 0; b < blocks; ++b) fill.run(k, b);
            }
        }
        fill.finish_element_maps();
    }
    fill_nodal_maps(h.maps, h.node_ids, acc);
    for (auto maps : {std::make_pair(&h.maps.elnodal_e, &frame.elnodal_e), std::make_pair(&h.maps.elnodal_s, &frame.elnodal_s),
                      std::make_pair(&h.maps.elnodal_pe, &frame.elnodal_pe)})
        maps.first->swap(*maps.second);
    h.maps.elnodal_peeq.swap(frame.elnodal_peeq);
    for (auto maps : {std::make_pair(&h.maps.nodal_e, &frame.nodal_e), std::make_pair(&h.maps.nodal_s, &frame.nodal_s),
                      std::make_pair(&h.maps.nodal_plastic_strain, &frame.nodal_plastic_strain)})
        maps.first->swap(*maps.second);
    h.maps.nodal_peeq.swap(frame.nodal_peeq);
    h.maps.nodal_mises.swap(frame.nodal_mises);
    h.maps.nodal_eprin1.swap(frame.nodal_eprin1);
    // The slots stay for the next frame recovered with this record.
    h.completed = true;
}

}  // namespace quellarion
