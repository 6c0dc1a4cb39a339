#include "structural/s3_dkt_curvature.hpp"

#include <cmath>

namespace quellarion {

namespace {

// Edge coefficients of the DKT rotation field for the edge from corner i to
// corner j: (a, b, c, d, e) of Batoz et al. with x_ij = x_i - x_j.
struct EdgeTerms {
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0, e = 0.0;
};

EdgeTerms edge_terms(const std::array<double, 2>& pi, const std::array<double, 2>& pj) {
    const double x = pi[0] - pj[0], y = pi[1] - pj[1];
    const double l2 = x * x + y * y;
    EdgeTerms t;
    if (!(l2 > 1e-30)) return t;
    t.a = -x / l2;
    t.b = 0.75 * x * y / l2;
    t.c = (0.25 * x * x - 0.5 * y * y) / l2;
    t.d = -y / l2;
    t.e = (0.25 * y * y - 0.5 * x * x) / l2;
    return t;
}

}  // namespace

std::array<double, 3> s3_dkt_curvature_centroid(const std::array<std::array<double, 2>, 3>& xy,
                                                const std::array<double, 9>& dofs) {
    const auto& p = xy;
    const double two_a = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
    if (!(std::abs(two_a) >= 1e-30)) return {0.0, 0.0, 0.0};
    // Gradients of the area coordinates.
    const double bx[3] = {(p[1][1] - p[2][1]) / two_a, (p[2][1] - p[0][1]) / two_a, (p[0][1] - p[1][1]) / two_a};
    const double by[3] = {(p[2][0] - p[1][0]) / two_a, (p[0][0] - p[2][0]) / two_a, (p[1][0] - p[0][0]) / two_a};
    // Gradients of the six quadratic shape functions at L1 = L2 = L3 = 1/3:
    // corners L(2L - 1) -> (4L - 1) grad L = grad L / 3; mid-sides 4 Li Lj
    // -> 4 / 3 (grad Li + grad Lj). Mid-side 4 lies on edge 2-3, 5 on 3-1, 6 on 1-2.
    double nx[6], ny[6];
    for (int k = 0; k < 3; ++k) {
        nx[k] = bx[k] / 3.0;
        ny[k] = by[k] / 3.0;
    }
    const int ends[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int m = 0; m < 3; ++m) {
        nx[3 + m] = 4.0 / 3.0 * (bx[ends[m][0]] + bx[ends[m][1]]);
        ny[3 + m] = 4.0 / 3.0 * (by[ends[m][0]] + by[ends[m][1]]);
    }
    const EdgeTerms e4 = edge_terms(p[1], p[2]), e5 = edge_terms(p[2], p[0]), e6 = edge_terms(p[0], p[1]);
    const EdgeTerms* edge[3] = {&e4, &e5, &e6};  // by mid-side 4, 5, 6
    // Corner i meets the edges "after" and "before" it: corner 1 edges 6 and 5,
    // corner 2 edges 4 and 6, corner 3 edges 5 and 4 (mid-side indices).
    const int after[3] = {2, 0, 1}, before[3] = {1, 2, 0};
    // d(beta_x), d(beta_y) along x (g = nx) or y (g = ny).
    const auto betas = [&](const double* g, double& beta_x, double& beta_y) {
        beta_x = beta_y = 0.0;
        for (int i = 0; i < 3; ++i) {
            const EdgeTerms& A = *edge[after[i]];
            const EdgeTerms& B = *edge[before[i]];
            const double gA = g[3 + after[i]], gB = g[3 + before[i]];
            const double w = dofs[3 * i], tx = dofs[3 * i + 1], ty = dofs[3 * i + 2];
            const double hx1 = 1.5 * (A.a * gA - B.a * gB);
            const double hx2 = B.b * gB + A.b * gA;
            const double hx3 = g[i] - B.c * gB - A.c * gA;
            const double hy1 = 1.5 * (A.d * gA - B.d * gB);
            const double hy2 = -g[i] + B.e * gB + A.e * gA;
            const double hy3 = -hx2;
            beta_x += hx1 * w + hx2 * tx + hx3 * ty;
            beta_y += hy1 * w + hy2 * tx + hy3 * ty;
        }
    };
    double bxx = 0.0, byx = 0.0, bxy = 0.0, byy = 0.0;
    betas(nx, bxx, byx);
    betas(ny, bxy, byy);
    return {bxx, byy, bxy + byx};
}

}  // namespace quellarion
