#include "elements/quadratic/c3d20.hpp"

#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/quadratic/quadratic_solid.hpp"

namespace quellarion {
namespace {

// Quadratic Lagrange polynomial i on the abscissae of the 3-point rule.
double lagrange3(int i, double x) {
    static const double g[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
    double num = 1.0, den = 1.0;
    for (int m = 0; m < 3; ++m) {
        if (m == i) continue;
        num *= x - g[m];
        den *= g[i] - g[m];
    }
    return num / den;
}

}  // namespace

std::vector<double> stiff_hex20(const NodeCoords& coords, const Mat6& D, bool reduced,
                                bool hybrid) {
    return quadratic_stiffness(hex20_solid(reduced), coords, D, hybrid);
}

std::vector<double> thermal_hex20(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& nodal_dT, bool reduced, bool hybrid) {
    return quadratic_thermal_force(hex20_solid(reduced), coords, D, alpha, nodal_dT, hybrid);
}

void hex20_extrapolate(const std::vector<Vec6>& points, std::vector<Vec6>& nodes) {
    nodes.assign(20, Vec6{});
    for (std::size_t n = 0; n < 20; ++n) {
        const auto& X = HEX20_NAT[n];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    const double w = lagrange3(i, X[0]) * lagrange3(j, X[1]) * lagrange3(k, X[2]);
                    const Vec6& v = points[static_cast<std::size_t>(9 * i + 3 * j + k)];
                    for (int c = 0; c < 6; ++c) nodes[n][c] += w * v[c];
                }
    }
}

void hex20_extrapolate_ri(const std::vector<Vec6>& points, std::vector<Vec6>& nodes) {
    const double r3 = 1.7320508075688772;
    nodes.assign(20, Vec6{});
    for (std::size_t n = 0; n < 20; ++n) {
        const auto& X = HEX20_NAT[n];
        for (std::size_t p = 0; p < 8; ++p) {
            const auto& c = HEX20_NAT[p];
            const double w = 0.125 * (1.0 + r3 * X[0] * c[0]) * (1.0 + r3 * X[1] * c[1]) *
                             (1.0 + r3 * X[2] * c[2]);
            for (int k = 0; k < 6; ++k) nodes[n][k] += w * points[p][k];
        }
    }
}

void recover_hex20(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& nodal_dT,
                   std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool reduced,
                   bool hybrid) {
    const PointStrainStress pts =
        quadratic_point_strain_stress(hex20_solid(reduced), coords, u, D, alpha, nodal_dT, hybrid);
    if (reduced) {
        hex20_extrapolate_ri(pts.strain, strain);
        hex20_extrapolate_ri(pts.stress, stress);
    } else {
        hex20_extrapolate(pts.strain, strain);
        hex20_extrapolate(pts.stress, stress);
    }
}

}  // namespace quellarion
