/*
 * Evaluates the quadratic shape functions of the ten-node tetrahedron, fifteen-node wedge and
 * twenty-node hexahedron, and fills their integration rules. The shape functions overwrite N and
 * dN with one entry per node, in the order of the node tables in the header. The derivatives are
 * natural ones, so map_jacobian must still convert them to spatial gradients. The rules replace
 * the output list with natural coordinates and a weight.
 */
#include "elements/shapes/quadratic_shapes.hpp"

#include <cmath>

#include "materials/linalg.hpp"

namespace quellarion {

using Vec3 = std::array<double, 3>;

void tet10_rule(std::vector<RulePoint>& out) {
    // 3a + b = 1, so the first point has 1 - r - s - t = b and the four points are symmetric over
    // the corners.
    const double a = 0.1381966011250105, b = 0.5854101966249685, w = 1.0 / 24.0;
    out = {RulePoint{a, a, a, w}, RulePoint{b, a, a, w}, RulePoint{a, b, a, w},
           RulePoint{a, a, b, w}};
}

void tet10_shape(double r, double s, double t, std::vector<double>& N, std::vector<Vec3>& dN) {
    const double L[4] = {1.0 - r - s - t, r, s, t};
    const Vec3 dL[4] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    N.assign(10, 0.0);
    dN.assign(10, Vec3{});
    for (int a = 0; a < 4; ++a) {
        // L(2L - 1) is 1 at its own corner and 0 where L is 0.5 or 0. At the centroid, L = 1/4,
        // corners give -1/8 and edges 1/4, so the sum is 4(-1/8) + 6(1/4) = 1.
        N[a] = L[a] * (2 * L[a] - 1);
        for (int k = 0; k < 3; ++k) dN[a][k] = (4 * L[a] - 1) * dL[a][k];
    }
    for (int e = 0; e < 6; ++e) {
        const int i = edges[e][0], j = edges[e][1];
        N[4 + e] = 4 * L[i] * L[j];
        for (int k = 0; k < 3; ++k) dN[4 + e][k] = 4 * (dL[i][k] * L[j] + L[i] * dL[j][k]);
    }
}

void wedge15_shape(double r, double s, double zeta, std::vector<double>& N, std::vector<Vec3>& dN) {
    const double L[3] = {1.0 - r - s, r, s};
    const double dLr[3] = {-1, 1, 0}, dLs[3] = {-1, 0, 1};
    // The mid-height bubble: 1 at zeta = 0 and 0 on both end faces.
    const double q = 1.0 - zeta * zeta;
    N.assign(15, 0.0);
    dN.assign(15, Vec3{});
    for (int a = 0; a < 3; ++a) {
        const double l = L[a];
        // Bottom (zeta = -1) and top (zeta = +1) corners.
        for (int side = 0; side < 2; ++side) {
            const double sg = side == 0 ? -1.0 : 1.0;
            const double f = 1.0 + sg * zeta;
            const int idx = a + 3 * side;
            // The q term makes the corner function vanish at the mid-height node. At l = 1, zeta =
            // 0 the two terms are 0.5 and 0.5 and cancel.
            N[idx] = 0.5 * l * (2 * l - 1) * f - 0.5 * l * q;
            const double dl = 0.5 * (4 * l - 1) * f - 0.5 * q;
            dN[idx] = {dl * dLr[a], dl * dLs[a], 0.5 * sg * l * (2 * l - 1) + l * zeta};
        }
        // Mid-height node above corner a.
        N[12 + a] = l * q;
        dN[12 + a] = {dLr[a] * q, dLs[a] * q, -2.0 * l * zeta};
    }
    static const int tri_edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int e = 0; e < 3; ++e) {
        const int i = tri_edges[e][0], j = tri_edges[e][1];
        // On the middle of an edge p = 1/4, so 2p(1 - zeta) reaches 1 at zeta = -1 and 0 at zeta =
        // +1.
        const double p = L[i] * L[j];
        const double pr = dLr[i] * L[j] + L[i] * dLr[j];
        const double ps = dLs[i] * L[j] + L[i] * dLs[j];
        N[6 + e] = 2 * p * (1 - zeta);
        dN[6 + e] = {2 * pr * (1 - zeta), 2 * ps * (1 - zeta), -2 * p};
        N[9 + e] = 2 * p * (1 + zeta);
        dN[9 + e] = {2 * pr * (1 + zeta), 2 * ps * (1 + zeta), 2 * p};
    }
}

void wedge15_rule(std::vector<RulePoint>& out) {
    out.clear();
    // The 1/6 is the triangle weight, t[2] in TRI3_RULE. The nine weights sum to 3 * (1/6) * 2 =
    // 1, the reference volume.
    for (const auto& t : TRI3_RULE)
        for (std::size_t b = 0; b < 3; ++b) out.push_back({t[0], t[1], GAUSS3_1D[b], GAUSS3_W[b] * (1.0 / 6.0)});
}

void hex20_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN) {
    N.assign(20, 0.0);
    dN.assign(20, Vec3{});
    const double p[3] = {xi, eta, zeta};
    for (int a = 0; a < 20; ++a) {
        const auto& c = HEX20_NAT[a];
        if (a < 8) {
            // At its own corner the product is 8 and sum - 2 is 1, giving 1. At the middle of an
            // adjoining edge sum is 2, so the value is 0.
            const double fx = 1 + xi * c[0], fy = 1 + eta * c[1], fz = 1 + zeta * c[2];
            const double sum = xi * c[0] + eta * c[1] + zeta * c[2];
            N[a] = fx * fy * fz * (sum - 2) / 8.0;
            dN[a] = {c[0] * fy * fz * (2 * xi * c[0] + eta * c[1] + zeta * c[2] - 1) / 8.0,
                     c[1] * fx * fz * (xi * c[0] + 2 * eta * c[1] + zeta * c[2] - 1) / 8.0,
                     c[2] * fx * fy * (xi * c[0] + eta * c[1] + 2 * zeta * c[2] - 1) / 8.0};
            continue;
        }
        int zero = 0;
        // Nodes 8 to 19 have exactly one zero coordinate, which is the direction of their edge.
        // That direction takes the quadratic factor 1 - p^2, the other two stay linear.
        for (int k = 0; k < 3; ++k)
            if (c[k] == 0.0) zero = k;
        double f[3], df[3];
        for (int k = 0; k < 3; ++k) {
            if (k == zero) {
                f[k] = 1 - p[k] * p[k];
                df[k] = -2 * p[k];
            } else {
                f[k] = 1 + p[k] * c[k];
                df[k] = c[k];
            }
        }
        // The two linear factors are 2 each at the node itself, hence the division by 4.
        N[a] = f[0] * f[1] * f[2] / 4.0;
        dN[a] = {df[0] * f[1] * f[2] / 4.0, f[0] * df[1] * f[2] / 4.0, f[0] * f[1] * df[2] / 4.0};
    }
}

void hex20_gauss(std::vector<RulePoint>& out, bool reduced) {
    out.clear();
    if (reduced) {
        const double g = 0.5773502691896258;
        for (int a = 0; a < 8; ++a)
            out.push_back({HEX20_NAT[a][0] * g, HEX20_NAT[a][1] * g, HEX20_NAT[a][2] * g, 1.0});
        return;
    }
    const auto& x = GAUSS3_1D;
    const auto& w = GAUSS3_W;
    // The products of the one-dimensional weights sum to 2^3 = 8, the volume of the natural cube.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k) out.push_back({x[i], x[j], x[k], w[i] * w[j] * w[k]});
}

}  // namespace quellarion
