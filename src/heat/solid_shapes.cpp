/*
 * Evaluates linear shape functions and their natural derivatives for tetrahedra, wedges and
 * hexahedra; map_jacobian turns the derivatives into spatial gradients. Output vectors are
 * overwritten, whatever size they arrive with. Values, derivatives and the coordinates passed in
 * share one node order, so they must change together.
 */
#include "heat/solid_shapes.hpp"

#include <cmath>
#include <stdexcept>

#include "materials/linalg.hpp"

namespace quellarion::heat {

void tet4_shape(double r, double s, double t, std::vector<double>& N, std::vector<Vec3>& dN) {
    N = {1.0 - r - s - t, r, s, t};
    dN = {Vec3{-1, -1, -1}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
}

Tet4Grads tet4_volume_and_grads(const std::vector<Vec3>& x) {
    Mat3 E{};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) E[k][c] = x[k + 1][c] - x[0][c];
    Tet4Grads out;
    // The rows of E are the edges from node 0, and their determinant is six times the volume: unit
    // edges along the axes give 1/6. The negated test below also stops NaN, while a negative
    // volume passes with its sign.
    out.volume = det3(E) / 6.0;
    if (!(std::abs(out.volume) >= 1e-30)) throw std::runtime_error("C3D4 体积过小");
    std::vector<double> N;
    std::vector<Vec3> dN, g;
    // The derivatives are constant over the element, so the point chosen does not matter.
    tet4_shape(0, 0, 0, N, dN);
    double det = 0.0;
    if (!map_jacobian(x, dN, 4, det, g)) throw std::runtime_error("C3D4 Jacobian 不可逆");
    for (int a = 0; a < 4; ++a) out.grads[a] = g[a];
    return out;
}

void wedge6_shape(double r, double s, double zeta, std::vector<double>& N, std::vector<Vec3>& dN) {
    const double L[3] = {1.0 - r - s, r, s};
    const double dLr[3] = {-1, 1, 0}, dLs[3] = {-1, 0, 1};
    N.assign(6, 0.0);
    dN.assign(6, Vec3{});
    for (int a = 0; a < 3; ++a) {
        const double lo = 0.5 * (1.0 - zeta), hi = 0.5 * (1.0 + zeta);
        N[a] = L[a] * lo;
        N[a + 3] = L[a] * hi;
        dN[a] = {dLr[a] * lo, dLs[a] * lo, -0.5 * L[a]};
        dN[a + 3] = {dLr[a] * hi, dLs[a] * hi, 0.5 * L[a]};
    }
}

void wedge6_rule(std::vector<RulePoint>& out) {
    // The weights sum to 1, the volume of the reference wedge: triangle area 1/2 times height 2.
    out = {RulePoint{1.0 / 3.0, 1.0 / 3.0, -0.5773502691896258, 0.5},
           RulePoint{1.0 / 3.0, 1.0 / 3.0, 0.5773502691896258, 0.5}};
}

bool wedge6_jac(const std::vector<Vec3>& x, const Vec3& nat, std::vector<Vec3>& grads, double& detJ) {
    std::vector<double> N;
    std::vector<Vec3> dN;
    wedge6_shape(nat[0], nat[1], nat[2], N, dN);
    return map_jacobian(x, dN, 6, detJ, grads);
}

void hex8_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN) {
    N.assign(8, 0.0);
    dN.assign(8, Vec3{});
    for (int a = 0; a < 8; ++a) {
        const double xa = HEX20_NAT[a][0], ya = HEX20_NAT[a][1], za = HEX20_NAT[a][2];
        // At the node's own corner each factor is 2, and 2 * 2 * 2 / 8 = 1; at another corner at
        // least one factor is 0.
        const double fx = 1 + xi * xa, fy = 1 + eta * ya, fz = 1 + zeta * za;
        N[a] = fx * fy * fz / 8.0;
        dN[a] = {xa * fy * fz / 8.0, ya * fx * fz / 8.0, za * fx * fy / 8.0};
    }
}

}  // namespace quellarion::heat
