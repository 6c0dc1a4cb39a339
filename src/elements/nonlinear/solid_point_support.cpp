/*
 * Supplies the nonlinear solid paths with temperatures at a point, thermal strain, committed point
 * states and the restrained expansion force of the linear paths. Missing or short input mostly
 * gives zeros or an empty vector instead of an error. The thermal force builds on the other
 * helpers: it averages the nodal temperatures, forms a secant strain and passes it to the element
 * library.
 */
#include "elements/nonlinear/solid_point_support.hpp"

#include <cmath>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_thermal_force.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

double interpolate_nodal(const std::vector<double>& v, const double* N, std::size_t n) {
    if (v.size() < n) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += N[i] * v[i];
    return s;
}

double mean_nodal(const std::vector<double>& v, std::size_t n) {
    if (n == 0 || v.size() < n) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += v[i];
    return s / static_cast<double>(n);
}

void subtract_thermal_strain(const Material& m, double T, double dT, Vec6& strain) {
    // The negated comparison also returns for a NaN dT, leaving the strain unchanged.
    if (!(std::abs(dT) > 1e-20)) return;
    if (m.orthotropic_expansion) {
        for (int k = 0; k < 3; ++k) strain[k] -= thermal_strain_increment_ortho(m, k, T, T - dT);
    } else {
        const double e = thermal_strain_increment(m, T, T - dT);
        for (int k = 0; k < 3; ++k) strain[k] -= e;
    }
}

const GaussPointState& old_point(const ElementState& state, std::size_t i) {
    // One shared constant object, so the returned reference stays valid after the call. An empty
    // state therefore reads as zeroed points, as at the first increment.
    static const GaussPointState zero{};
    return i < state.point_states.size() ? state.point_states[i] : zero;
}

bool material_has_thermal_expansion(const Material& m) {
    return m.orthotropic_expansion || m.expansion_coefficient != 0.0 || m.expansion_table.size() >= 2;
}

std::vector<double> linear_path_thermal_force(const SolidKernelArgs& a, const Mat6& D) {
    const std::size_t n = a.coords.size();
    // The change from the initial temperatures is preferred; the increment's change stands in only
    // when that vector is empty.
    const std::vector<double>& change = a.dT_total.empty() ? a.dT : a.dT_total;
    if (change.empty() || !material_has_thermal_expansion(a.material)) return {};
    bool any = false;
    for (std::size_t i = 0; i < n && i < change.size(); ++i) any = any || change[i] != 0.0;
    if (!any) return {};
    std::vector<double> start(n, 0.0), now(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        now[i] = i < a.T.size() ? a.T[i] : 0.0;
        // Start temperatures are recovered by subtraction: 120 now with a change of 100 gives 20.
        start[i] = now[i] - (i < change.size() ? change[i] : 0.0);
    }
    // Secant expansion per unit change, turned to the material axes when given.
    const Vec6 alpha = secant_thermal_strain(a.material, mean_nodal(start, n), mean_nodal(now, n),
                                             a.orientation, 1.0);
    bool expands = false;
    for (double v : alpha) expands = expands || v != 0.0;
    // An expansion that is zero over this temperature range needs no element integration.
    if (!expands) return {};
    return solid_element_thermal_force(a.ctx, a.type, a.coords, D, alpha, nodal_values(change, n), a.hybrid);
}

}  // namespace quellarion
