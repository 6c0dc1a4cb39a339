/*
 * Integrates stiffness and thermal load, and evaluates nodal strain and stress, for six- and
 * eight-node plane-stress elements with one set of routines that branch on the node count n. The
 * public functions only pick n, the rule and the node table. At each point, eval selects the shape
 * functions, map_plane turns natural derivatives into x-y gradients, and the resulting 6 x 3n B
 * matrix feeds the sums. Stiffness takes D as already condensed, while thermal and recover
 * condense the full D themselves, so callers must not pass the same matrix to both kinds.
 */
#include "elements/plane/plane_quadratic.hpp"

#include <cmath>

#include "elements/shapes/hex8.hpp"

namespace quellarion {
namespace {

constexpr double kTriPts[3][2] = {{1.0 / 6.0, 1.0 / 6.0}, {2.0 / 3.0, 1.0 / 6.0},
                                  {1.0 / 6.0, 2.0 / 3.0}};
// The three weights add up to 1/2, the area of the reference triangle, so no further factor is
// needed beside det J.
constexpr double kTriW = 1.0 / 6.0;
constexpr double kG3[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
constexpr double kW3[3] = {0.5555555555555556, 0.8888888888888888, 0.5555555555555556};
constexpr double kCps6Nodes[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
// Corners come first, then the midsides of edges 1-2, 2-3, 3-4 and 4-1. The first four rows also
// serve as the corner signs in cps8_dNdx, so the order must match its shape functions.
constexpr double kCps8Nodes[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1},
                                     {0, -1},  {1, 0},  {0, 1}, {-1, 0}};

// Gradients from natural derivatives; zero gradients for a degenerate map.
double map_plane(const NodeCoords& c, int n, const double* dr, const double* ds, GradList& grad) {
    double J11 = 0, J12 = 0, J21 = 0, J22 = 0;
    for (int i = 0; i < n; ++i) {
        J11 += dr[i] * c[i][0];
        J12 += dr[i] * c[i][1];
        J21 += ds[i] * c[i][0];
        J22 += ds[i] * c[i][1];
    }
    const double det = J11 * J22 - J12 * J21;
    grad.assign(static_cast<std::size_t>(n), {0.0, 0.0, 0.0});
    // The negated comparison also catches a NaN determinant, which a plain "less than" test would
    // let through to the divisions below. The gradients have been zeroed by then, so the early
    // return leaves a usable list.
    if (!(std::abs(det) >= 1e-30)) return 0.0;
    for (int i = 0; i < n; ++i)
        grad[i] = {(J22 * dr[i] - J12 * ds[i]) / det, (-J21 * dr[i] + J11 * ds[i]) / det, 0.0};
    return det;
}

// The rule points (natural coordinates and weight) of each element.
std::vector<std::array<double, 3>> rule(int n, bool reduced) {
    std::vector<std::array<double, 3>> pts;
    if (n == 6) {
        for (const auto& p : kTriPts) pts.push_back({p[0], p[1], kTriW});
    } else if (reduced) {
        // The weights are 1 here and products of kW3 below; both sets add up to 4, the area of the
        // reference square.
        for (double xi : GAUSS_1D)
            for (double eta : GAUSS_1D) pts.push_back({xi, eta, 1.0});
    } else {
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) pts.push_back({kG3[j], kG3[k], kW3[j] * kW3[k]});
    }
    return pts;
}

double eval(const NodeCoords& c, int n, double a, double b, GradList& g, double* N) {
    return n == 6 ? cps6_dNdx(c, a, b, g, N) : cps8_dNdx(c, a, b, g, N);
}

// K is a dense row-major 3n x 3n matrix. The buffers are sized for eight nodes (B is 6 x 24 =
// 144), and with six nodes only the first 6 x 18 entries are needed.
std::vector<double> stiffness(const NodeCoords& c, const Mat6& D, int n, bool reduced) {
    const int m = 3 * n;
    std::vector<double> K(static_cast<std::size_t>(m * m), 0.0);
    GradList g;
    double N[8], B[144];
    for (const auto& p : rule(n, reduced)) {
        const double det = eval(c, n, p[0], p[1], g, N);
        if (!(std::abs(det) >= 1e-30)) continue;
        B_from_grad(g, B, n);
        // The gradients were divided by the signed determinant, so they hold for either node
        // direction; only the area weight needs the absolute value.
        add_BTDB(B, D, p[2] * std::abs(det), K.data(), m);
    }
    return K;
}

std::vector<double> thermal(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                            const std::vector<double>& dT, int n, bool reduced) {
    // Condensing D before forming the stress keeps the load consistent with a stiffness built from
    // the plane-stress matrix.
    const Mat6 Dps = plane_stress_D(D);
    const std::vector<double> T = nodal_values(dT, static_cast<std::size_t>(n));
    const int m = 3 * n;
    std::vector<double> f(static_cast<std::size_t>(m), 0.0);
    GradList g;
    double N[8], B[144];
    for (const auto& p : rule(n, reduced)) {
        const double det = eval(c, n, p[0], p[1], g, N);
        if (!(std::abs(det) >= 1e-30)) continue;
        B_from_grad(g, B, n);
        double t = 0.0;
        // Temperature is interpolated with the same quadratic shape functions as the
        // displacements, so N must come from the eval call at this very point.
        for (int i = 0; i < n; ++i) t += N[i] * T[static_cast<std::size_t>(i)];
        add_BT_sigma(B, thermal_stress(Dps, alpha, t), p[2] * std::abs(det), f.data(), m);
    }
    return f;
}

// Evaluates B directly at the natural coordinates of each node instead of extrapolating from rule
// points, so the results do not depend on the full or reduced rule.
void recover(const NodeCoords& c, const std::vector<double>& u, const Mat6& D, const Vec6& alpha,
             const std::vector<double>& dT, int n, const double (*nodes)[2],
             std::vector<Vec6>& strain, std::vector<Vec6>& stress) {
    const Mat6 Dps = plane_stress_D(D);
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::vector<double> T = nodal_values(dT, nn);
    strain.assign(nn, Vec6{});
    stress.assign(nn, Vec6{});
    GradList g;
    double N[8], B[144];
    for (int i = 0; i < n; ++i) {
        // The returned determinant is not needed: at a degenerate node the gradients are zero, so
        // the strain there comes out as zero and the loop carries on.
        eval(c, n, nodes[i][0], nodes[i][1], g, N);
        B_from_grad(g, B, n);
        Vec6 e = B_times(B, u, 3 * n);
        Vec6 s = stress_of(Dps, e, alpha, T[static_cast<std::size_t>(i)]);
        // Clearing comes after stress_of, so the stress is computed from the strain exactly as B
        // delivered it.
        for (int k : {2, 4, 5}) e[k] = s[k] = 0.0;
        strain[static_cast<std::size_t>(i)] = e;
        stress[static_cast<std::size_t>(i)] = s;
    }
}

}  // namespace

double cps6_dNdx(const NodeCoords& c, double r, double s, GradList& grad, double N[6]) {
    const double L = 1.0 - r - s;
    N[0] = L * (2 * L - 1);
    N[1] = r * (2 * r - 1);
    N[2] = s * (2 * s - 1);
    N[3] = 4 * L * r;
    N[4] = 4 * r * s;
    N[5] = 4 * L * s;
    // L falls by one per unit of r or s, which gives the minus signs. At the centroid each corner
    // N is 1/3 * (2/3 - 1) = -1/9 and each midside N is 4/9, so the six still add up to 1.
    const double dr[6] = {-(4 * L - 1), 4 * r - 1, 0.0, 4 * (L - r), 4 * s, -4 * s};
    const double ds[6] = {-(4 * L - 1), 0.0, 4 * s - 1, -4 * r, 4 * r, 4 * (L - s)};
    return map_plane(c, 6, dr, ds, grad);
}

double cps8_dNdx(const NodeCoords& c, double xi, double eta, GradList& grad, double N[8]) {
    double dxi[8], deta[8];
    for (int i = 0; i < 4; ++i) {
        const double a = kCps8Nodes[i][0], b = kCps8Nodes[i][1];
        const double fx = 1 + a * xi, fy = 1 + b * eta, q = a * xi + b * eta - 1;
        N[i] = 0.25 * fx * fy * q;
        // Product rule on fx * q, where both factors have slope a in xi; deta does the same with
        // b. At the centre the corner values are -0.25 and the midside values 0.5, adding up to 1.
        dxi[i] = 0.25 * a * fy * (q + fx);
        deta[i] = 0.25 * b * fx * (q + fy);
    }
    N[4] = 0.5 * (1 - xi * xi) * (1 - eta);
    dxi[4] = -xi * (1 - eta);
    deta[4] = -0.5 * (1 - xi * xi);
    N[5] = 0.5 * (1 + xi) * (1 - eta * eta);
    dxi[5] = 0.5 * (1 - eta * eta);
    deta[5] = -eta * (1 + xi);
    N[6] = 0.5 * (1 - xi * xi) * (1 + eta);
    dxi[6] = -xi * (1 + eta);
    deta[6] = 0.5 * (1 - xi * xi);
    N[7] = 0.5 * (1 - xi) * (1 - eta * eta);
    dxi[7] = -0.5 * (1 - eta * eta);
    deta[7] = -eta * (1 - xi);
    return map_plane(c, 8, dxi, deta, grad);
}

// The reduced flag has no effect for six nodes, since rule tests n first and always returns the
// three-point triangle rule.
std::vector<double> stiff_cps6(const NodeCoords& c, const Mat6& D) {
    return stiffness(c, D, 6, false);
}

std::vector<double> stiff_cps8(const NodeCoords& c, const Mat6& D, bool reduced) {
    return stiffness(c, D, 8, reduced);
}

std::vector<double> thermal_cps6(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    return thermal(c, D, alpha, dT, 6, false);
}

std::vector<double> thermal_cps8(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT, bool reduced) {
    return thermal(c, D, alpha, dT, 8, reduced);
}

void recover_cps6(const NodeCoords& c, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    recover(c, u, D, alpha, dT, 6, kCps6Nodes, strain, stress);
}

void recover_cps8(const NodeCoords& c, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    recover(c, u, D, alpha, dT, 8, kCps8Nodes, strain, stress);
}

}  // namespace quellarion
