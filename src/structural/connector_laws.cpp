/*
 * Scans a model for connectors and for behaviours that make them nonlinear, and evaluates a
 * piecewise linear force table together with its slope. Both scans stop at the first hit, and the
 * table law relies on points sorted by ascending motion.
 */
#include "structural/connector_laws.hpp"

#include <cstddef>

#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

bool model_has_connectors(const Model& model) {
    for (const auto& [id, e] : model.elements) {
        if (traits_of(e).is(ElementKind::CONN3D2)) return true;
    }
    return false;
}

void connector_nonlinear_force(const ConnectorElementData::Table& t, bool extrapolate, double x, double& F,
                               double& K) {
    K = 0.0;
    // F is left as the caller set it, with zero tangent.
    if (t.empty()) return;
    auto slope = [&](std::size_t i) {
        const double dx = t[i].second - t[i - 1].second;
        return dx == 0.0 ? 0.0 : (t[i].first - t[i - 1].first) / dx;
    };
    if (t.size() == 1) {
        F = t[0].first;
        return;
    }
    const std::size_t n = t.size() - 1;
    if (x <= t[0].second) {
        if (extrapolate) {
            K = slope(1);
            F = t[0].first + (x - t[0].second) * K;
        } else {
            F = t[0].first;
        }
        return;
    }
    // Beyond either end the outer segment is continued or the end force is held: with (force,
    // motion) points (0, 0) and (10, 2), x = 3 gives F = 15, K = 5 when extrapolating, else F =
    // 10, K = 0.
    if (x >= t[n].second) {
        if (extrapolate) {
            K = slope(n);
            F = t[n - 1].first + (x - t[n - 1].second) * K;
        } else {
            F = t[n].first;
        }
        return;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        if (x <= t[i].second) {
            K = slope(i);
            F = t[i - 1].first + (x - t[i - 1].second) * K;
            return;
        }
    }
}

bool model_has_nonlinear_connectors(const Model& model) {
    for (const auto& [name, b] : model.connector_behaviors) {
        for (std::size_t c = 0; c < 6; ++c)
            if (!b.tables[c].empty() || b.lower_given[c] || b.upper_given[c]) return true;
    }
    return false;
}

}  // namespace quellarion
