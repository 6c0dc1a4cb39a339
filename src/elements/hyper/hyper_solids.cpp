/*
 * Runs the element kernel that a route value selects and supplies tangents for kernels that only
 * deliver a force. A runner fills a setup record, evaluates the force at u into the caller's
 * state, and stops there if no tangent is wanted. Otherwise it sizes K and passes a force callback
 * to a shared central-difference loop, which works on its own scratch state. The committed old
 * state is only read, so repeated evaluations start from the same history.
 */
#include "elements/hyper/hyper_solids.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "elements/hyper/hyper_c3d8.hpp"
#include "elements/hyper/hyper_c3d8i.hpp"
#include "elements/hyper/hyper_c3d8r_foam.hpp"
#include "elements/hyper/hyper_foam_thermal.hpp"
#include "elements/hyper/hyper_marlow_c3d8rh.hpp"
#include "elements/hyper/hyper_tet_wedge.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

// Square root of the double precision epsilon 2^-52, used as a relative step.
constexpr double kFoamStep = 1.4901161193847656e-08;  // 2^-26

void require_full_temperatures(bool thermal, std::size_t n, const std::vector<double>& T,
                               const std::vector<double>& dT_total) {
    // Without thermal expansion the vectors may have any length, empty included. With it, both
    // need one value per node.
    if (thermal && (T.size() != n || dT_total.size() != n))
        throw std::domain_error("热泡沫需要完整节点温度与温度差");
}

// The negated comparison turns away NaN as well as zero and negative lengths, so the difference
// step built from L is positive.
double foam_reference_length(const NodeCoords& coords) {
    const double L = c3d8r_foam_element_length(coords);
    if (!std::isfinite(L) || !(L > 0.0)) throw std::domain_error("泡沫切线参考长度无效");
    return L;
}

// Column i of K (n x n, accumulated) from forces at u +- h_i e_i; the evaluation
// writes a force into its output and takes a scratch state.
template <class Eval>
void difference_columns(const std::vector<double>& u, double L, bool fixed_step,
                        const char* not_finite, Eval&& eval, std::vector<double>& K) {
    const std::size_t n = u.size();
    std::vector<double> up(u), fp(n), fm(n);
    ElementState scratch;
    for (std::size_t i = 0; i < n; ++i) {
        // L has two meanings here. With fixed_step it is the step itself; otherwise it is a length
        // that keeps the step from vanishing at small displacements. For L = 2 and u = 0.5 the
        // relative step is 2^-26 * 2, about 3e-8.
        const double h = fixed_step ? L : kFoamStep * std::max({std::abs(u[i]), L, 1e-12});
        up[i] = u[i] + h;
        // fp and fm are reused without clearing, so the evaluation has to set all entries of its
        // output rather than add to them.
        eval(up, scratch, fp);
        up[i] = u[i] - h;
        eval(up, scratch, fm);
        up[i] = u[i];
        for (std::size_t r = 0; r < n; ++r) {
            // The quotient is added to what K already holds. The caller must therefore size K to n
            // * n first and fill it with zeros or with a known stiffness part.
            const double v = K[r * n + i] + (fp[r] - fm[r]) / (2.0 * h);
            if (!std::isfinite(v)) throw std::domain_error(not_finite);
            K[r * n + i] = v;
        }
    }
}

void run_c3d8_foam(const ElementSwitches& sw, const NodeCoords& coords, const Material& m,
                   const std::vector<double>& u, const ElementState& old_state, ElementState& state,
                   std::vector<double>& f, std::vector<double>* K, bool thermal, const std::vector<double>& T,
                   const std::vector<double>& Z, const Mat3* basis, bool hybrid) {
    C3D8HyperSetup s;
    c3d8_hyperfoam_setup(coords, m, u.size(), thermal, T, Z, basis, hybrid, s);
    // The setup keeps a pointer to the old state, not a copy, so old_state has to outlive the
    // evaluations, including those made through the callback below.
    s.mullins_old = &old_state;
    s.hybrid_deviatoric_mode = sw.hybrid_deviatoric_mode;
    s.hybrid_output_bits = sw.hybrid_output_bits;
    f.assign(24, 0.0);
    c3d8_hyperfoam_evaluate(s, u.data(), state, f.data());
    if (!K) return;
    const double L = foam_reference_length(coords);
    K->assign(576, 0.0);
    difference_columns(
        u, L, false, "泡沫切线非有限",
        [&s](const std::vector<double>& v, ElementState& st, std::vector<double>& out) {
            c3d8_hyperfoam_evaluate(s, v.data(), st, out.data());
        },
        *K);
}

void run_c3d8r_foam(const ElementSwitches& sw, const NodeCoords& coords, const Material& m,
                    const std::vector<double>& u, const ElementState& old_state, ElementState& state,
                    std::vector<double>& f, std::vector<double>* K, bool enhanced, double hg_factor,
                    bool thermal, const std::vector<double>& T, const std::vector<double>& Z,
                    const Mat3* basis) {
    C3D8RFoamSetup s;
    c3d8r_hyperfoam_setup(coords, m, u.size(), enhanced, hg_factor, thermal, T, Z, basis, s);
    s.mullins_old = &old_state;
    s.hourglass_mode = sw.foam_hourglass_mode;
    f.assign(24, 0.0);
    c3d8r_hyperfoam_evaluate(s, u.data(), state, f.data(), false);
    if (!K) return;
    const double L = foam_reference_length(coords);
    K->assign(576, 0.0);
    // With enhanced control or thermal expansion the linear hourglass stiffness is put into K
    // directly and the differences are added on top. The same flag goes to the shifted
    // evaluations, while the force at u above is evaluated with false. Both uses of the flag have
    // to change together, or K no longer matches that force.
    const bool linear_hg = enhanced || thermal;
    if (linear_hg) {
        Hex8K Kh{};
        c3d8r_hyperfoam_linear_hourglass(s, Kh);
        std::copy(Kh.begin(), Kh.end(), K->begin());
    }
    difference_columns(
        u, L, false, "泡沫切线非有限",
        [&s, linear_hg](const std::vector<double>& v, ElementState& st, std::vector<double>& out) {
            c3d8r_hyperfoam_evaluate(s, v.data(), st, out.data(), linear_hg);
        },
        *K);
}

void run_incompatible(bool foam, const NodeCoords& coords, const Material& m,
                      const std::vector<double>& u_start, const std::vector<double>& u,
                      const ElementState& old_state, ElementState& state,
                      std::vector<double>& f, std::vector<double>* K, bool thermal,
                      const std::vector<double>& T, const std::vector<double>& Z,
                      const Mat3* basis, bool strain_without_volumetric_modes, bool differences = false) {
    IncompatibleModeElement e;
    if (foam) {
        if (coords.size() != 8 || u_start.size() != 24 || u.size() != 24)
            throw std::domain_error("不兼容泡沫节点布局无效");
        e.setup_foam(coords, m, u_start, old_state, thermal, T, Z, basis);
    } else {
        e.setup_elastic(coords, m, u_start, old_state, strain_without_volumetric_modes);
    }
    if (!K) {
        e.force(u, state, f);
        return;
    }
    // The elastic kernel's derivative with the modes condensed equals the
    // difference quotient below; it costs one force instead of 49.
    if (!differences && e.force_and_tangent(u, state, f, *K)) return;
    // With differences set, the force at u is evaluated here. Without it, control arrives only
    // after force_and_tangent has returned false, and f and state keep what that call left in
    // them. Either way the element has been evaluated at u before the shifted calls to
    // force_near_last begin; keep that order.
    if (differences) e.force(u, state, f);
    double h = 0.0;
    if (foam) {
        h = foam_reference_length(coords);
    } else {
        const double L = c3d8r_foam_element_length(coords);
        if (coords.empty() || !std::isfinite(L) || !(L > 0.0))
            throw std::domain_error("不兼容常弹性切线参考长度无效");
        // Passed on as a fixed step, unlike the foam length above: L = 5 gives 5e-8 and L = 0.2
        // gives 1e-8.
        h = 1e-8 * std::max(1.0, L);
    }
    K->assign(576, 0.0);
    difference_columns(
        u, h, !foam, foam ? "泡沫切线非有限" : "不兼容常弹性切线非有限",
        [&e](const std::vector<double>& v, ElementState& st, std::vector<double>& out) {
            e.force_near_last(v, st, out);
        },
        *K);
}

void run_tet_wedge(const ElementSwitches& sw, const std::string& type, const NodeCoords& coords, const Material& m,
                   const std::vector<double>& u, const ElementState& old_state, ElementState& state,
                   std::vector<double>& f, std::vector<double>* K, const std::vector<double>& T,
                   const std::vector<double>& Z, const Mat3* basis) {
    FoamTetWedgeSetup s;
    foam_tet_wedge_setup(type, coords, m, T, Z, basis, s);
    s.mullins_old = &old_state;
    s.mechanical_piola = sw.foam_tet_wedge_mechanical_piola;
    const std::size_t n = static_cast<std::size_t>(3 * s.nodes);
    // The expected length follows from the node count that the setup finds for the type, so this
    // check has to come after it: ten nodes need 30 displacements.
    if (u.size() != n) throw std::domain_error("泡沫/超弹四面体或楔形节点数无效");
    f.assign(n, 0.0);
    foam_tet_wedge_force(s, u.data(), &state.point_states, f.data());
    if (!K) return;
    // A shift h of one displacement changes a component of F by h times a shape gradient, so this
    // step limits the change to 1e-7. A largest gradient of 0.5 gives h = 2e-7. The floor avoids a
    // division by zero.
    const double h = 1e-7 / std::max(foam_tet_wedge_max_gradient(s), 1e-30);
    K->assign(n * n, 0.0);
    difference_columns(
        u, h, true, "泡沫四面体/楔形切线非有限",
        [&s](const std::vector<double>& v, ElementState&, std::vector<double>& out) {
            // The null state pointer skips the stress and strain output, which the difference
            // quotient does not use.
            foam_tet_wedge_force(s, v.data(), nullptr, out.data());
        },
        *K);
}

}  // namespace

void incompatible_elastic_difference_tangent(const NodeCoords& coords, const Material& material,
                                             const std::vector<double>& ue_start,
                                             const std::vector<double>& ue, const ElementState& old_state,
                                             ElementState& new_state, std::vector<double>& fe,
                                             std::vector<double>& ke, bool strain_without_volumetric_modes) {
    // The last argument bypasses the condensed tangent and forces the difference quotient.
    // Temperatures are empty because the elastic setup takes none.
    run_incompatible(false, coords, material, ue_start, ue, old_state, new_state, fe, &ke, false, {}, {},
                     nullptr, strain_without_volumetric_modes, true);
}

void hyper_solid_internal_force_and_tangent(
    const KernelContext& ctx, HyperSolidRoute route, const std::string& type, const NodeCoords& coords, const Mat6&,
    const Material& material, const std::vector<double>& ue_start, const std::vector<double>& ue,
    const ElementState& old_state, ElementState& new_state, std::vector<double>& fe,
    std::vector<double>* ke, const std::vector<double>& X, const std::vector<double>&, bool,
    const std::vector<double>& Z, bool enhanced, double hg_factor, const Mat3* basis,
    std::int32_t, bool hybrid) {
    // In the calls below X serves as the nodal temperatures and Z as their total differences. The
    // stiffness matrix argument is unnamed and unused, as the kernels work from the material.
    // Routes that dereference ctx.elements need it to be set; the Marlow and incompatible routes
    // do not touch it.
    const bool thermal = material_has_thermal_expansion(material);
    switch (route) {
        case HyperSolidRoute::c3d8_foam:
            require_full_temperatures(thermal, coords.size(), X, Z);
            run_c3d8_foam(*ctx.elements, coords, material, ue, old_state, new_state, fe, ke, thermal, X, Z, basis, hybrid);
            return;
        case HyperSolidRoute::marlow_c3d8rh_up:
            marlow_c3d8rh_up_schur_force_tangent(coords, material, ue, new_state, fe, ke);
            return;
        case HyperSolidRoute::incompatible_foam:
            require_full_temperatures(thermal, coords.size(), X, Z);
            run_incompatible(true, coords, material, ue_start, ue, old_state, new_state, fe, ke,
                             thermal, X, Z, basis, false);
            return;
        case HyperSolidRoute::c3d8r_foam:
            require_full_temperatures(thermal, coords.size(), X, Z);
            run_c3d8r_foam(*ctx.elements, coords, material, ue, old_state, new_state, fe, ke, enhanced,
                           hg_factor, thermal, X, Z, basis);
            return;
        case HyperSolidRoute::tet_wedge_foam:
            // No temperature check is made here because the tetrahedron and wedge setup makes the
            // same one itself.
            run_tet_wedge(*ctx.elements, type, coords, material, ue, old_state, new_state, fe, ke, X, Z, basis);
            return;
        case HyperSolidRoute::incompatible_elastic:
            run_incompatible(false, coords, material, ue_start, ue, old_state, new_state, fe, ke,
                             false, X, Z, basis, element_traits(type).is(ElementKind::C3D8IH));
            return;
    }
    // Reached only when route holds a value outside the enumerators, since each case returns.
    throw std::domain_error("不支持的单元类型: " + type);
}

}  // namespace quellarion
