#include "elements/quadratic/c3d15.hpp"

#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/quadratic/quadratic_solid.hpp"

namespace quellarion {
namespace {

// Point 3a + b of the rule: triangle point a at zeta level b.
void extrapolate_wedge15(const std::vector<RulePoint>& rule, const std::vector<Vec6>& points,
                         std::vector<Vec6>& nodes) {
    const double g = 0.7745966692414834;
    // One inverse per level: the triangle points are the same on every level.
    Mat3 inv[3]{};
    bool invertible[3]{};
    for (int b = 0; b < 3; ++b) {
        Mat3 A{};
        for (int a = 0; a < 3; ++a) {
            const RulePoint& p = rule[static_cast<std::size_t>(3 * a + b)];
            A[a] = {1.0, p[0], p[1]};
        }
        invertible[b] = inv3(A, inv[b]);
    }
    nodes.assign(15, Vec6{});
    for (std::size_t n = 0; n < 15; ++n) {
        const double r = WEDGE15_NAT[n][0], s = WEDGE15_NAT[n][1], z = WEDGE15_NAT[n][2];
        const double lz[3] = {z * (z - g) / 1.2000000000000002,
                              (z - g) * (z + g) / -0.6000000000000001,
                              z * (z + g) / 1.2000000000000002};
        for (int c = 0; c < 6; ++c) {
            double value = 0.0;
            for (int b = 0; b < 3; ++b) {
                double v[3];
                for (int a = 0; a < 3; ++a) v[a] = points[static_cast<std::size_t>(3 * a + b)][c];
                double level = v[0];
                if (invertible[b]) {
                    double k[3] = {};
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) k[i] += inv[b][i][j] * v[j];
                    level = k[0] + k[1] * r + k[2] * s;
                }
                value += lz[b] * level;
            }
            nodes[n][c] = value;
        }
    }
}

}  // namespace

std::vector<double> stiff_wedge15(const NodeCoords& coords, const Mat6& D, bool hybrid) {
    return quadratic_stiffness(wedge15_solid(), coords, D, hybrid);
}

std::vector<double> thermal_wedge15(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                    const std::vector<double>& nodal_dT, bool hybrid) {
    return quadratic_thermal_force(wedge15_solid(), coords, D, alpha, nodal_dT, hybrid);
}

void recover_wedge15(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                     const Vec6& alpha, const std::vector<double>& nodal_dT,
                     std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool hybrid) {
    const QuadraticSolid solid = wedge15_solid();
    const PointStrainStress pts =
        quadratic_point_strain_stress(solid, coords, u, D, alpha, nodal_dT, hybrid);
    extrapolate_wedge15(solid.rule, pts.strain, strain);
    extrapolate_wedge15(solid.rule, pts.stress, stress);
}

}  // namespace quellarion
