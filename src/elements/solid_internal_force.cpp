/*
 * Computes the internal force of a small-strain elastic solid as stiffness times displacement,
 * less the force of restrained thermal expansion, and returns the same stiffness as the tangent.
 * Materials with history or a strain-energy function, and finite strain, are refused before an
 * output is written. The stiffness comes from the mixed hexahedron kernel or the general one, at
 * the mean of the current nodal temperatures.
 */
#include "elements/solid_internal_force.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "elements/elements_hybrid.hpp"
#include "elements/solid_thermal_force.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {

namespace {

// Anything with a history or a strain-energy function needs the nonlinear kernels.
bool needs_inelastic_kernel(const Material& m) {
    return m.inelastic || m.creep || m.viscoelastic || m.hyperelastic || m.hyperfoam ||
           m.mullins;
}

// Entries past the end of v count as zero but stay in the divisor: {300, 300} with n = 4 gives
// 150.
double mean(const std::vector<double>& v, std::size_t n) {
    if (n == 0) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += i < v.size() ? v[i] : 0.0;
    return s / static_cast<double>(n);
}

std::string where(const std::string& type, std::int32_t element_id) {
    return type + ", element " + std::to_string(element_id);
}

}  // namespace

void solid_element_internal_force_and_tangent(
    const std::string& type, const NodeCoords& coords, const Mat6& D, const Material& material,
    const std::vector<double>&, const std::vector<double>& ue, const ElementState&,
    ElementState& new_state, std::vector<double>& fe, std::vector<double>* ke,
    const std::vector<double>& X, const std::vector<double>&, bool nlgeom,
    const std::vector<double>& Z, bool enhanced, double hg_factor, const Mat3* basis,
    std::vector<double>*, std::int32_t element_id, bool hybrid) {
    if (needs_inelastic_kernel(material)) {
        throw std::runtime_error("not implemented: nonlinear solid kernel for material " +
                                 material.name + " (" + where(type, element_id) + ")");
    }
    if (nlgeom) {
        throw std::runtime_error("not implemented: finite-strain solid kernel (" +
                                 where(type, element_id) + ")");
    }
    const std::size_t n = coords.size();
    const std::size_t m = 3 * n;
    if (ue.size() != m) {
        throw std::runtime_error("单元位移维度不匹配 (" + where(type, element_id) + ")");
    }

    // The linear kernel's stiffness at the element's current temperature.
    thread_local std::vector<double> K;
    const double T = mean(X, n);
    if (c3d8_hybrid_up_applies(type, material, T)) {
        double E = 0.0, nu = 0.0;
        eval_elastic(material, T, E, nu);
        K = c3d8_up_hybrid_stiffness(coords, E, nu);
    } else {
        solid_element_stiffness(type, coords, D, enhanced, hg_factor, hybrid, K);
    }
    // Must precede the product below, which steps through K as m rows of m values by raw pointer.
    if (K.size() != m * m) {
        throw std::runtime_error("单元刚度维度不匹配 (" + where(type, element_id) + ")");
    }

    fe.assign(m, 0.0);
    for (std::size_t p = 0; p < m; ++p) {
        const double* row = K.data() + p * m;
        double s = 0.0;
        for (std::size_t q = 0; q < m; ++q) s += row[q] * ue[q];
        fe[p] = s;
    }

    // Restrained expansion from the initial temperatures to the current ones,
    // the same secant strain as the linear thermal load.
    bool any_change = false;
    // Z holds the nodal temperature changes. If they are all zero the thermal part is skipped.
    for (std::size_t i = 0; i < n && i < Z.size(); ++i) any_change = any_change || Z[i] != 0.0;
    if (any_change) {
        std::vector<double> start(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            // Current minus change gives the starting temperature: 120 with a change of 100 means
            // 20.
            start[i] = (i < X.size() ? X[i] : 0.0) - (i < Z.size() ? Z[i] : 0.0);
        }
        const Vec6 alpha = secant_thermal_strain(material, mean(start, n), T, basis, 1.0);
        // Skipping a zero expansion is more than a saving: solid_element_thermal_force throws for
        // types such as C3D4, which must still work with a material that does not expand.
        bool expands = false;
        for (double a : alpha) expands = expands || a != 0.0;
        if (expands) {
            const std::vector<double> fth =
                solid_element_thermal_force(type, coords, D, alpha, Z, hybrid);
            // Subtracted so that an element displaced exactly by its free expansion carries no net
            // force, while a held one pushes outward.
            for (std::size_t i = 0; i < m && i < fth.size(); ++i) fe[i] -= fth[i];
        }
    }

    // An elastic element carries no history.
    new_state = ElementState{};
    // fe is linear in ue with this matrix, so K is its exact derivative. Callers that need forces
    // alone pass null.
    if (ke != nullptr) *ke = K;
}

}  // namespace quellarion
