/*
 * Evaluates the linear tetrahedron and wedge shape functions and turns their natural derivatives
 * into spatial gradients. Both elements go through map_jacobian, which sums the Jacobian over the
 * nodes, inverts it and applies the chain rule. Degenerate geometry makes the tetrahedron path
 * throw, while wedge6_jac hands the false result back to its caller.
 */
#include "elements/shapes/linear_shapes.hpp"

#include <cmath>
#include <stdexcept>

#include "materials/linalg.hpp"

namespace quellarion {

bool map_jacobian(const std::vector<ShapeVec3>& x, const std::vector<ShapeVec3>& dN, int n,
                  double& detJ, std::vector<ShapeVec3>& grads) {
    Mat3 J{};
    for (int a = 0; a < n; ++a)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) J[c][k] += x[a][c] * dN[a][k];
    detJ = det3(J);
    // Written as a negated >= so that a NaN determinant is rejected too. A negative determinant of
    // ordinary size passes.
    if (!(std::abs(detJ) >= 1e-30)) return false;
    Mat3 inv{};
    if (!inv3(J, inv)) return false;
    grads.assign(n, ShapeVec3{});
    for (int a = 0; a < n; ++a)
        for (int c = 0; c < 3; ++c) {
            double g = 0.0;
            for (int k = 0; k < 3; ++k) g += dN[a][k] * inv[k][c];
            grads[a][c] = g;
        }
    return true;
}

void tet4_shape(double r, double s, double t, std::vector<double>& N,
                std::vector<ShapeVec3>& dN) {
    N = {1.0 - r - s - t, r, s, t};
    dN = {ShapeVec3{-1, -1, -1}, ShapeVec3{1, 0, 0}, ShapeVec3{0, 1, 0}, ShapeVec3{0, 0, 1}};
}

Tet4Grads tet4_volume_and_grads(const std::vector<ShapeVec3>& x) {
    Mat3 E{};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) E[k][c] = x[k + 1][c] - x[0][c];
    Tet4Grads out;
    // The edge determinant is six times the signed volume: unit edges along the axes give 1 / 6,
    // and swapping two nodes flips the sign.
    out.volume = det3(E) / 6.0;
    if (!(std::abs(out.volume) >= 1e-30)) throw std::runtime_error("C3D4 体积过小");
    std::vector<double> N;
    std::vector<ShapeVec3> dN, g;
    // The derivatives are constant over the element, so any natural point gives the same
    // gradients.
    tet4_shape(0, 0, 0, N, dN);
    double det = 0.0;
    if (!map_jacobian(x, dN, 4, det, g)) throw std::runtime_error("C3D4 Jacobian 不可逆");
    for (int a = 0; a < 4; ++a) out.grads[a] = g[a];
    return out;
}

void wedge6_shape(double r, double s, double zeta, std::vector<double>& N,
                  std::vector<ShapeVec3>& dN) {
    const double L[3] = {1.0 - r - s, r, s};
    const double dLr[3] = {-1, 1, 0}, dLs[3] = {-1, 0, 1};
    N.assign(6, 0.0);
    dN.assign(6, ShapeVec3{});
    for (int a = 0; a < 3; ++a) {
        const double lo = 0.5 * (1.0 - zeta), hi = 0.5 * (1.0 + zeta);
        N[a] = L[a] * lo;
        N[a + 3] = L[a] * hi;
        dN[a] = {dLr[a] * lo, dLs[a] * lo, -0.5 * L[a]};
        dN[a + 3] = {dLr[a] * hi, dLs[a] * hi, 0.5 * L[a]};
    }
}

void wedge6_rule(std::vector<RulePoint>& out) {
    // The weights sum to 1, the reference triangle's area 1/2 times the height 2.
    out = {RulePoint{1.0 / 3.0, 1.0 / 3.0, -0.5773502691896258, 0.5},
           RulePoint{1.0 / 3.0, 1.0 / 3.0, 0.5773502691896258, 0.5}};
}

bool wedge6_jac(const std::vector<ShapeVec3>& x, const ShapeVec3& nat,
                std::vector<ShapeVec3>& grads, double& detJ) {
    std::vector<double> N;
    std::vector<ShapeVec3> dN;
    wedge6_shape(nat[0], nat[1], nat[2], N, dN);
    return map_jacobian(x, dN, 6, detJ, grads);
}

}  // namespace quellarion
