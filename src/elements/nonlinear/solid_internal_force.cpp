/*
 * Evaluates one continuum element's internal force, new point state and optional tangent. The two
 * public entries check the displacement size and pack their arguments into a SolidKernelArgs
 * record of references. compute classifies the material, asks route_solid_element for a path and
 * calls that path's kernel; types without a nonlinear kernel end in a linear stiffness product.
 * Some kernels write ke themselves, others fill a per-thread matrix that is copied at the end. The
 * difference quotient calls compute again at shifted displacements, and a flag in the record keeps
 * the C3D8 driver from re-entering itself.
 */
#include "elements/nonlinear/solid_internal_force.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "elements/nonlinear/c3d8i_eas_inelastic.hpp"
#include "elements/linear/hex8_hybrid.hpp"
#include "elements/hyper/hyper_solids.hpp"
#include "elements/nonlinear/inelastic_hex8.hpp"
#include "elements/nonlinear/inelastic_tet_wedge.hpp"
#include "elements/plane/plane_finite_strain.hpp"
#include "elements/plane/plane_paths.hpp"
#include "elements/nonlinear/solid_point_support.hpp"
#include "elements/nonlinear/solid_routing.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

std::string where(const std::string& type, std::int32_t element_id) {
    return type + ", element " + std::to_string(element_id);
}

// One flag is enough. Hyperelastic, hyperfoam and Mullins materials count as well, because a
// constant stiffness cannot reproduce their response either.
bool carries_history(const Material& m) {
    return m.inelastic || m.creep || m.viscoelastic || m.hyperelastic || m.hyperfoam || m.mullins;
}

// f = K u with the linear kernel's stiffness, less the restrained expansion.
void linear_fallback(const SolidKernelArgs& a, std::vector<double>& fe, std::vector<double>* ke,
                     ElementState& new_state) {
    // A history the linear element cannot carry would be solved as elasticity.
    if (carries_history(a.material)) {
        throw std::runtime_error("not implemented: nonlinear solid kernel for material " +
                                 a.material.name + " (" + where(a.type, a.element_id) + ")");
    }
    // m is the number of displacement components, three per node: 4 nodes give m = 12 and a
    // stiffness of 144 entries.
    const std::size_t n = a.coords.size();
    const std::size_t m = 3 * n;
    if (a.u.size() != m) {
        throw std::runtime_error("单元位移维度不匹配 (" + where(a.type, a.element_id) + ")");
    }
    // One buffer per thread keeps its capacity between calls, so repeated elements need no new
    // allocation. Both branches below replace its contents.
    thread_local std::vector<double> K;
    // The mean is 0 when a.T holds fewer than n values, so E and nu are then evaluated at
    // temperature 0.
    const double T = mean_nodal(a.T, n);
    if (c3d8_hybrid_up_applies(a.type, a.material, T)) {
        // This branch builds the stiffness from E and nu at the mean temperature, whereas the
        // other one works from the matrix a.D.
        double E = 0.0, nu = 0.0;
        eval_elastic(a.material, T, E, nu);
        K = c3d8_up_hybrid_stiffness(a.coords, E, nu);
    } else {
        solid_element_stiffness(a.ctx, a.type, a.coords, a.D, false, 1.0, a.hybrid, K);
    }
    // The product below walks K through raw row pointers, so a matrix of another size would be
    // read out of bounds.
    if (K.size() != m * m) {
        throw std::runtime_error("单元刚度维度不匹配 (" + where(a.type, a.element_id) + ")");
    }
    fe.assign(m, 0.0);
    for (std::size_t p = 0; p < m; ++p) {
        const double* row = K.data() + p * m;
        double s = 0.0;
        for (std::size_t q = 0; q < m; ++q) s += row[q] * a.u[q];
        fe[p] = s;
    }
    // The vector is empty when nothing expands. The second loop bound then skips the subtraction
    // and leaves fe = K u.
    const std::vector<double> fth = linear_path_thermal_force(a, a.D);
    for (std::size_t i = 0; i < m && i < fth.size(); ++i) fe[i] -= fth[i];
    // A linear element has no history, so the state is reset to an empty one. Reading it later
    // through old_point gives the zeroed point state.
    new_state = ElementState{};
    if (ke != nullptr) *ke = K;
}

// Declared ahead because the calls are mutual: compute reaches the difference quotient through the
// C3D8 driver, and the quotient evaluates its forces with compute.
void compute(const SolidKernelArgs& a, ElementState& new_state, std::vector<double>& fe,
             std::vector<double>* ke);

// fe and the new state at u, and K column by column as the central difference
// quotient of the force with the step 1e-7 max(|u_i|, L), L the element's
// largest node distance.
void central_difference_tangent(const SolidKernelArgs& a, ElementState& new_state,
                                std::vector<double>& fe, std::vector<double>& ke) {
    // This call comes first because it yields the results the caller keeps, fe and new_state at
    // the unshifted u. It passes no tangent pointer, so only the force and state are asked for.
    compute(a, new_state, fe, nullptr);
    // L gives the step a length scale where a displacement is zero. With L = 2, a component u_i =
    // 0 is shifted by 2e-7 and one of 5 by 5e-7.
    double L = 0.0;
    for (std::size_t i = 0; i < a.coords.size(); ++i)
        for (std::size_t j = i + 1; j < a.coords.size(); ++j) {
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k) d2 += std::pow(a.coords[i][k] - a.coords[j][k], 2);
            L = std::max(L, std::sqrt(d2));
        }
    const std::size_t m = a.u.size();
    ke.assign(m * m, 0.0);
    // The records below hold references to up and um, not copies. Changing one entry in the loop
    // is therefore enough to shift the element, and both vectors must outlive the records.
    std::vector<double> up = a.u, um = a.u, fp, fm;
    ElementState scratch;
    // The initialisers follow the member order of SolidKernelArgs, so a new member there must be
    // added here too. path_gamma is null because that vector is added to: the shifted evaluations
    // would otherwise pile 2m extra contributions onto the caller's.
    const SolidKernelArgs plus{a.type, a.coords, a.D, a.material, a.u_prev, up, a.old_state, a.T,
                               a.dT, a.dT_total, a.nlgeom, a.enhanced, a.hourglass_scale,
                               a.orientation, a.element_id, a.hybrid, a.ctx, a.in_difference_driver,
                               nullptr, a.plane_continuation};
    const SolidKernelArgs minus{a.type, a.coords, a.D, a.material, a.u_prev, um, a.old_state, a.T,
                                a.dT, a.dT_total, a.nlgeom, a.enhanced, a.hourglass_scale,
                                a.orientation, a.element_id, a.hybrid, a.ctx, a.in_difference_driver,
                                nullptr, a.plane_continuation};
    for (std::size_t i = 0; i < m; ++i) {
        const double h = 1e-7 * std::max(std::abs(a.u[i]), L);
        up[i] = a.u[i] + h;
        um[i] = a.u[i] - h;
        // Shifted evaluations write their state into a fresh copy, so new_state keeps the result
        // at u and nothing passes from one evaluation to the next.
        scratch = new_state;
        compute(plus, scratch, fp, nullptr);
        scratch = new_state;
        compute(minus, scratch, fm, nullptr);
        // Shifting component i fills column i: entry (r, i) of the row-major matrix is the change
        // of force r divided by the full distance 2h between the two evaluations.
        for (std::size_t r = 0; r < m; ++r) ke[r * m + i] = (fp[r] - fm[r]) / (2.0 * h);
        // Both vectors return to the exact original value, so the next column again differs from u
        // in one component only.
        up[i] = um[i] = a.u[i];
    }
}

// C3D8 under NLGEOM: the F-bar element and its tangent by central differences
// of its own force.
void c3d8_difference_driver(const SolidKernelArgs& a, ElementState& new_state,
                            std::vector<double>& fe, std::vector<double>* ke) {
    // The eighteenth member, in_difference_driver, is true here. compute hands it to the routing
    // as k28_guard, which sends a C3D8 to hex8_finite; with false the route would lead straight
    // back to this function without end.
    const SolidKernelArgs base{a.type,  a.coords, a.D,  a.material,       a.u_prev,
                               a.u,     a.old_state, a.T, a.dT,           a.dT_total,
                               true,    a.enhanced, a.hourglass_scale, nullptr,
                               -1,      false, a.ctx, true, nullptr, nullptr};
    // Without a tangent request a single force evaluation is enough. The quotient would cost two
    // more for every displacement component, 48 for eight nodes.
    if (ke == nullptr) {
        compute(base, new_state, fe, nullptr);
        return;
    }
    central_difference_tangent(base, new_state, fe, *ke);
}

// Routes the element and runs its kernel. fe is always sized here, ke only when given. Cases that
// return have handed ke to their kernel or need none; cases that break leave their tangent in K
// for the copy at the end.
void compute(const SolidKernelArgs& a, ElementState& new_state, std::vector<double>& fe,
             std::vector<double>* ke) {
    const std::size_t n = a.coords.size();
    SolidRouteInputs in;
    in.nlgeom = a.nlgeom;
    in.enhanced = a.enhanced;
    // Both vectors must have exactly one value per node. The routing consults this only for
    // thermally expanding foam hexahedra.
    in.temperatures_complete = a.T.size() == n && a.dT_total.size() == n;
    in.k28_guard = a.in_difference_driver;
    const SolidMaterialClass mc = classify_solid_material(a.material);
    // Element switches are read from the context only for the material and strain setting they
    // belong to. Elsewhere the inputs keep their defaults and the routing cannot be swayed by
    // them.
    if (mc.hyperfoam_type && a.nlgeom) {
        in.foam_full_eas = a.ctx.elements->foam_full_eas;
    }
    if (element_traits(a.type).is_one_of(ElementKind::C3D8I, ElementKind::C3D8IH) && !a.nlgeom && mc.plastic)
        in.c3d8i_plastic_bbar = a.ctx.elements->c3d8i_plastic_bbar;
    // The plastic one-point variants hold without NLGEOM only.
    C3D8RPlasticSwitches c3d8r;
    if (element_traits(a.type).is_one_of(ElementKind::C3D8R, ElementKind::C3D8RH) && !a.nlgeom && mc.plastic) {
        // The whole switch set is kept, not just the three routing flags, because the
        // small-strain, gamma and mixed hourglass kernels below receive it as well.
        c3d8r = a.ctx.elements->c3d8r_plastic;
        in.c3d8r_plastic_finite = c3d8r.finite;
        in.c3d8r_plastic_gamma_hg = c3d8r.gamma_hg;
        in.c3d8r_plastic_mixed_hg = c3d8r.mixed_hg;
    }
    const SolidRoute route = route_solid_element(a.type, mc, in);

    fe.assign(3 * n, 0.0);
    if (ke != nullptr) ke->assign(9 * n * n, 0.0);
    // Nested calls on the same thread share this buffer. That works because the difference-driver
    // case, the one that calls compute again, returns without reading K.
    thread_local std::vector<double> K;
    switch (route.path) {
        case SolidPath::refused:
            throw std::domain_error(route.error);
        case SolidPath::hyper:
            hyper_solid_internal_force_and_tangent(a.ctx, route.hyper_route, a.type, a.coords, a.D,
                                                   a.material, a.u_prev, a.u, a.old_state,
                                                   new_state, fe, ke, a.T, a.dT, a.nlgeom,
                                                   a.dT_total, a.enhanced, a.hourglass_scale,
                                                   a.orientation, a.element_id, a.hybrid);
            return;
        case SolidPath::c3d8_difference_driver:
            // The derivative of the same force, where it holds; the difference
            // quotient otherwise.
            if (ke != nullptr &&
                hex8_finite_strain_force_tangent(a, fe, *ke, new_state, Hex8FiniteTangent::consistent))
                return;
            // Reached when no tangent is wanted or the consistent one reported false. The driver
            // evaluates force and state again, so it does not depend on what the attempt left in
            // fe and new_state.
            c3d8_difference_driver(a, new_state, fe, ke);
            return;
        case SolidPath::hex8_finite:
            // The incompatible-mode types take the derivative of their force:
            // their own parts leave out the F-bar coupling and cost iterations.
            if (ke != nullptr && element_traits(a.type).is_one_of(ElementKind::C3D8I, ElementKind::C3D8IH) &&
                hex8_finite_strain_force_tangent(a, fe, *ke, new_state, Hex8FiniteTangent::consistent))
                return;
            // This fills K, not ke. Without a tangent request the mode is none, which is also how
            // the difference quotient's force evaluations of a C3D8 arrive here.
            hex8_finite_strain_force_tangent(
                a, fe, K, new_state,
                ke != nullptr ? Hex8FiniteTangent::material_and_stress : Hex8FiniteTangent::none);
            break;
        case SolidPath::hex8_small:
            hex8_small_strain_force_tangent(a, fe, K, new_state);
            break;
        case SolidPath::c3d8i_eas_inelastic:
            c3d8i_small_strain_eas_inelastic(a, fe, K, new_state);
            break;
        case SolidPath::c3d8i_linear:
            c3d8i_linear_force_tangent(a, fe, K, new_state);
            break;
        case SolidPath::c3d8r_small:
            c3d8r_small_strain_force_tangent(a, c3d8r, fe, K, new_state);
            break;
        case SolidPath::c3d8r_finite:
            c3d8r_finite_strain_path(a, fe, ke, new_state);
            return;
        case SolidPath::c3d8r_gamma_hg:
            c3d8r_gamma_hourglass_path(a, c3d8r, fe, ke, new_state);
            return;
        case SolidPath::c3d8r_mixed_hg:
            c3d8r_mixed_hourglass_path(a, c3d8r, fe, ke, new_state);
            return;
        case SolidPath::plane_finite:
            plane_finite_strain_force_tangent(a, fe, ke, new_state);
            return;
        case SolidPath::tet4:
            tet4_inelastic_force_tangent(a, fe, ke, new_state);
            return;
        case SolidPath::wedge6:
            wedge6_inelastic_force_tangent(a, fe, ke, new_state);
            return;
        case SolidPath::tet10:
            tet10_inelastic_force_tangent(a, fe, ke, new_state);
            return;
        case SolidPath::plane:
            plane_element_force_tangent(a, fe, ke, new_state);
            return;
        case SolidPath::linear_fallback:
            linear_fallback(a, fe, ke, new_state);
            return;
    }
    // Only the cases that break arrive here, and their kernels have been given K. The copy
    // replaces the zeros assigned to ke above.
    if (ke != nullptr) *ke = K;
}

}  // namespace

// Takes the quotient for any element type, whatever analytic tangent its kernel has. For a C3D8
// under NLGEOM the force calls may still pass through the difference driver, but without a tangent
// pointer, so they end after one inner evaluation.
void solid_element_difference_tangent(
    const KernelContext& ctx, const std::string& type, const NodeCoords& coords, const Mat6& D, const Material& material,
    const std::vector<double>& ue_start, const std::vector<double>& ue,
    const ElementState& old_state, ElementState& new_state, std::vector<double>& fe,
    std::vector<double>& ke, const std::vector<double>& X, const std::vector<double>& Y,
    bool nlgeom, const std::vector<double>& Z, bool enhanced, double hg_factor,
    const Mat3* basis, std::int32_t element_id, bool hybrid) {
    const std::size_t m = 3 * coords.size();
    // Here the start state must be complete as well; the general entry below replaces a missing
    // one by zeros.
    if (ue.size() != m || ue_start.size() != m) {
        throw std::runtime_error("单元位移维度不匹配 (" + where(type, element_id) + ")");
    }
    const SolidKernelArgs a{type, coords, D,     material, ue_start, ue,        old_state, X,
                            Y,    Z,      nlgeom, enhanced, hg_factor, basis,   element_id, hybrid, ctx,
                            false, nullptr, nullptr};
    central_difference_tangent(a, new_state, fe, ke);
}

void solid_element_internal_force_and_tangent(
    const KernelContext& ctx, const std::string& type, const NodeCoords& coords, const Mat6& D, const Material& material,
    const std::vector<double>& ue_start, const std::vector<double>& ue,
    const ElementState& old_state, ElementState& new_state, std::vector<double>& fe,
    std::vector<double>* ke, const std::vector<double>& X, const std::vector<double>& Y,
    bool nlgeom, const std::vector<double>& Z, bool enhanced, double hg_factor,
    const Mat3* basis, std::vector<double>* path_gamma, std::int32_t element_id, bool hybrid,
    const PlaneContinuationInputs* plane_continuation) {
    const std::size_t m = 3 * coords.size();
    if (ue.size() != m) {
        throw std::runtime_error("单元位移维度不匹配 (" + where(type, element_id) + ")");
    }
    // A missing start state is the reference configuration.
    const std::vector<double> zeros = ue_start.size() == m ? std::vector<double>{} : std::vector<double>(m, 0.0);
    // A start vector of any other length counts as missing: for 8 nodes, one that does not hold 24
    // values gives way to 24 zeros. The record keeps a reference, so zeros has to live until
    // compute returns.
    const std::vector<double>& start = ue_start.size() == m ? ue_start : zeros;
    const SolidKernelArgs a{type, coords, D,     material, start,    ue,        old_state, X,
                            Y,    Z,      nlgeom, enhanced, hg_factor, basis,   element_id, hybrid, ctx,
                            false, path_gamma, plane_continuation};
    compute(a, new_state, fe, ke);
}

}  // namespace quellarion
