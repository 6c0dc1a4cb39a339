/*
 * Computes the element matrices of a four-node shell: membrane strain operators at the 2 x 2 Gauss
 * points and a 24 x 24 transverse shear stiffness, with a small matrix inverse beside them. The
 * membrane operator damps the variation of strain about its mean by a factor taken from the corner
 * angles. The shear stiffness samples strain at the edge midpoints, and its isotropic form only
 * prepares constants for the general one. No state is kept between calls. Degenerate geometry
 * throws, while the inverse reports a vanishing pivot by its return value.
 */
#include "structural/shell_s4_operators.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/vec3.hpp"
#include "elements/shapes/quad4.hpp"

namespace quellarion {

namespace {

constexpr double kG = 0.5773502691896258;

using vec3::cross;
using vec3::dot;
using vec3::norm;

}  // namespace

// Inverse Jacobian at the element centre. The negated comparison also rejects a NaN determinant,
// and Jinv is written only after the check passes, although det is already set.
void eas4_center_jacobian(const std::vector<Pt2>& P, double Jinv[4], double& det) {
    double dxi[4], deta[4];
    quad4_shape_derivatives(0.0, 0.0, dxi, deta);
    const Quad4Jacobian J = quad4_jacobian(P, dxi, deta);
    det = J.det;
    if (!(det > 1e-30)) throw std::runtime_error("S4 EAS 中心 Jacobian 非正或退化");
    const std::array<double, 4> inv = J.inverse();
    std::copy(inv.begin(), inv.end(), Jinv);
}

// Factor from the largest absolute corner cosine H: 2 - H - sqrt(1 - H^2). A rectangle has H = 0
// and gets 1; a parallelogram with a 60 degree corner has H = 0.5 and gets about 0.634.
double s4_geometric_membrane_factor(const std::vector<Pt2>& P) {
    double cmax = 0.0;
    for (int k = 1; k <= 4; ++k) {
        const int c = k % 4, prev = (c + 3) % 4, next = (c + 1) % 4;
        const double ix = P[c][0] - P[prev][0], iy = P[c][1] - P[prev][1];
        const double ox = P[next][0] - P[c][0], oy = P[next][1] - P[c][1];
        const double l = std::hypot(ix, iy) * std::hypot(ox, oy);
        if (!(l > 1e-28)) throw std::runtime_error("S4 geometric membrane edge is degenerate");
        cmax = std::max(cmax, std::abs(ix * ox + iy * oy) / l);
    }
    // The expression has its minimum, about 0.586, at this cosine and would rise again beyond it,
    // so the cap keeps the factor from growing for sharper corners.
    const double H = std::min(cmax, 0.7071067811865475);
    const double S = std::sqrt(1.0 - H * H);
    return 2.0 - H - S;
}

// P fixes the material-independent directions and the factor, while Q supplies the Jacobians and
// gradients; both need the same node order. Each Gauss point gets three rows of eight: 11, 22 and
// engineering 12 against u and v of the four nodes.
void s4_geometric_membrane_B(const std::vector<Pt2>& P, const std::vector<Pt2>& Q, double nu,
                             MembraneBSet& out, const double* orthotropic_A) {
    if (P.size() != 4 || Q.size() != 4)
        throw std::runtime_error("S4 geometric membrane requires four nodes");
    const double d1x = P[2][0] - P[0][0], d1y = P[2][1] - P[0][1];
    const double d2x = P[3][0] - P[1][0], d2y = P[3][1] - P[1][1];
    const double l1 = std::hypot(d1x, d1y), l2 = std::hypot(d2x, d2y);
    if (!(l1 > 1e-14) || !(l2 > 1e-14))
        throw std::runtime_error("S4 geometric membrane diagonal is degenerate");
    // The difference of the unit diagonals bisects them. For a 2 by 1 rectangle the diagonals are
    // (2, 1) and (-2, 1), and the direction comes out as (1, 0).
    const double vx = d1x / l1 - d2x / l2, vy = d1y / l1 - d2y / l2;
    const double lv = std::hypot(vx, vy);
    if (!(lv > 1e-14)) throw std::runtime_error("S4 geometric membrane diagonal is degenerate");
    const double ax = vx / lv, ay = vy / lv;
    const double f = s4_geometric_membrane_factor(P);
    // Products of direction cosines for rotating strains; P2 and Q2 are unrelated to the node
    // lists P and Q.
    const double P2 = ax * ax, O2 = ay * ay, N = ax * ay, Q2 = -2.0 * ax * ay, D2 = ax * ax - ay * ay;
    std::array<std::array<double, 24>, 4> L{};
    std::array<double, 24> M{};
    double det_sum = 0.0;
    const double gx[4] = {-kG, kG, kG, -kG}, gy[4] = {-kG, -kG, kG, kG};
    for (int g = 0; g < 4; ++g) {
        double dxi[4], deta[4], gdx[4], gdy[4];
        quad4_shape_derivatives(gx[g], gy[g], dxi, deta);
        const Quad4Jacobian J = quad4_jacobian(Q, dxi, deta);
        const double det = J.det;
        if (!(det > 1e-28)) throw std::runtime_error("S4 geometric membrane Jacobian is non-positive");
        quad4_gradients(J, dxi, deta, gdx, gdy);
        for (int i = 0; i < 4; ++i) {
            const double dx = gdx[i];
            const double dy = gdy[i];
            double* Lg = L[g].data();
            Lg[0 * 8 + 2 * i] = P2 * dx + N * dy;
            Lg[1 * 8 + 2 * i] = O2 * dx - N * dy;
            Lg[2 * 8 + 2 * i] = Q2 * dx + D2 * dy;
            Lg[0 * 8 + 2 * i + 1] = O2 * dy + N * dx;
            Lg[1 * 8 + 2 * i + 1] = P2 * dy - N * dx;
            Lg[2 * 8 + 2 * i + 1] = -Q2 * dy + D2 * dx;
        }
        // Weighting by det makes M the area average of the strain operator once divided by the
        // sum.
        for (int k = 0; k < 24; ++k) M[k] += det * L[g][k];
        det_sum += det;
    }
    for (double& m : M) m /= det_sum;
    double r1 = nu, r2 = nu;
    if (orthotropic_A != nullptr) {
        // Rotates the membrane stiffness to the bisector axes as T A T^T and takes its coupling
        // ratios. With 10 and 5 on the diagonal and 2 off it, r1 = 0.2 and r2 = 0.4. Non-positive
        // diagonal terms leave both at nu.
        const double T[9] = {P2, O2, 2 * N, O2, P2, -2 * N, -N, N, D2};
        const double* A = orthotropic_A;
        double TA[9] = {}, Al[9] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) TA[3 * i + j] += T[3 * i + k] * A[3 * k + j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) Al[3 * i + j] += TA[3 * i + k] * T[3 * j + k];
        if (Al[0] > 0.0 && Al[4] > 0.0) {
            r1 = Al[1] / Al[0];
            r2 = Al[1] / Al[4];
        }
    }
    MembraneBSet res{};
    for (int g = 0; g < 4; ++g) {
        for (int c = 0; c < 8; ++c) {
            // dd1 and dd2 are deviations from the mean and vanish for constant strain, which
            // therefore passes through unchanged. Subtracting r1 and r2 times the other deviation
            // cancels the Poisson coupling, so the varying stress in one direction depends only on
            // that direction's deviation. Shear keeps just its mean.
            const double dd1 = L[g][c] - M[c], dd2 = L[g][8 + c] - M[8 + c];
            const double e11 = M[c] + f * (dd1 - r1 * dd2);
            const double e22 = M[8 + c] + f * (dd2 - r2 * dd1);
            const double g12 = M[16 + c];
            // Rotates the strains back from the bisector axes to the element's own axes.
            res[g][c] = P2 * e11 + O2 * e22 - N * g12;
            res[g][8 + c] = O2 * e11 + P2 * e22 + N * g12;
            res[g][16 + c] = 2 * N * e11 - 2 * N * e22 + D2 * g12;
        }
    }
    // Assigned last, so an exception above leaves the caller's operator as it was.
    out = res;
}

void s4_geometric_membrane_effective_B(const std::vector<Pt2>& P, double nu, MembraneBSet& B,
                                       const double* orthotropic_A) {
    s4_geometric_membrane_B(P, P, nu, B, orthotropic_A);
}

// Returns a row-major 24 x 24 matrix with three translations and three rotations per node. D is a
// 2 x 2 shear stiffness on the axes m1 and m2; with `isotropic` set it is used unrotated and the
// axes and switches are not read.
std::vector<double> s4_director_shear_stiffness_aniso(const std::vector<Pt3>& X, const double D[4],
                                                      const Pt3& m1, const Pt3& m2, bool isotropic,
                                                      const ShellSwitches& switches, const Pt3* corner_normals) {
    if (X.size() != 4) throw std::runtime_error("S4 director shear requires four nodes");
    Pt3 n[4];
    for (int k = 0; k < 4; ++k) {
        const Quad4SurfacePoint corner = quad4_surface_point(X, QUAD4_XI[k][0], QUAD4_XI[k][1]);
        const Pt3 c = cross(corner.t1, corner.t2);
        const double l = norm(c);
        if (!(l > 1e-30)) throw std::runtime_error("S4 director shear corner is degenerate");
        n[k] = {c[0] / l, c[1] / l, c[2] / l};
    }
    // Supplied normals replace the computed ones without being normalised here, so they should
    // have unit length. The corner checks above still apply.
    if (corner_normals != nullptr)
        for (int k = 0; k < 4; ++k) n[k] = corner_normals[k];
    // Shear strain at the midpoint of edge a to b: half the relative displacement along the mean
    // normal, plus the averaged rotation acting on the half edge. In a small rigid rotation the
    // two parts cancel, which fixes the sign of r.
    const auto tying = [&](int a, int b) {
        std::array<double, 24> row{};
        Pt3 s{n[a][0] + n[b][0], n[a][1] + n[b][1], n[a][2] + n[b][2]};
        const double l = norm(s);
        if (!(l > 1e-30)) throw std::runtime_error("S4 director shear edge normal is degenerate");
        const Pt3 nb{s[0] / l, s[1] / l, s[2] / l};
        const Pt3 c{(X[b][0] - X[a][0]) / 2, (X[b][1] - X[a][1]) / 2, (X[b][2] - X[a][2]) / 2};
        const Pt3 r = cross(nb, c);
        for (int j = 0; j < 3; ++j) {
            row[6 * a + j] = -nb[j] / 2;
            row[6 * b + j] = nb[j] / 2;
            row[6 * a + 3 + j] += r[j] / 2;
            row[6 * b + 3 + j] += r[j] / 2;
        }
        return row;
    };
    // Each edge runs towards increasing xi or eta, so opposite edges carry the same sign and can
    // be averaged.
    const auto S14 = tying(0, 3), S12 = tying(0, 1), S23 = tying(1, 2), S43 = tying(3, 2);
    const Quad4SurfacePoint centre = quad4_surface_point(X, 0.0, 0.0);
    const Pt3 gxi = centre.t1, geta = centre.t2;
    const Pt3 nc = cross(gxi, geta);
    const double w = norm(nc), lx = norm(gxi);
    if (!(w > 1e-30) || !(lx > 1e-30)) throw std::runtime_error("S4 director shear center is degenerate");
    const Pt3 e1{gxi[0] / lx, gxi[1] / lx, gxi[2] / lx};
    const Pt3 e2 = cross(Pt3{nc[0] / w, nc[1] / w, nc[2] / w}, e1);
    const Quad4Jacobian J = quad4_jacobian_of(dot(e1, gxi), dot(e2, gxi), dot(e1, geta), dot(e2, geta));
    if (!(J.det > 1e-30)) throw std::runtime_error("S4 director shear Jacobian is non-positive");
    const std::array<double, 4> inv = J.inverse();
    const double Ji[2][2] = {{inv[0], inv[1]}, {inv[2], inv[3]}};
    double Dp[2][2] = {{D[0], D[1]}, {D[2], D[3]}};
    if (!isotropic) {
        // Turns D from the material axes to the centre axes, as R D R^T.
        const double R[2][2] = {{dot(e1, m1), dot(e1, m2)}, {dot(e2, m1), dot(e2, m2)}};
        double t[2][2] = {};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int p = 0; p < 2; ++p)
                    for (int q = 0; q < 2; ++q) t[i][j] += R[i][p] * D[2 * p + q] * R[j][q];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) Dp[i][j] = t[i][j];
    }
    // Folds the inverse Jacobian into the stiffness, so the natural strain rows from the edges can
    // be used directly below.
    double Dm[2][2] = {};
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k)
            for (int p = 0; p < 2; ++p)
                for (int q = 0; q < 2; ++q) Dm[j][k] += Ji[p][j] * Dp[p][q] * Ji[q][k];
    const double O = (Dm[0][0] + Dm[1][1]) / 2.0;
    std::array<double, 24> Gx{}, Ge{}, H{}, Q{};
    for (int r = 0; r < 24; ++r) {
        // Gx and Ge are the mean shears. H and Q hold the differences between opposite edges,
        // combined with different signs.
        Gx[r] = (S12[r] + S43[r]) / 2.0;
        Ge[r] = (S14[r] + S23[r]) / 2.0;
        H[r] = (S43[r] - S12[r]) / 2.0 + (S23[r] - S14[r]) / 2.0;
        Q[r] = (S12[r] - S43[r]) + (S23[r] - S14[r]);
    }
    if (!isotropic) {
        if (switches.directional_butterfly) {
            const double a = std::sqrt(std::max(Dm[0][0], 0.0)), b = std::sqrt(std::max(Dm[1][1], 0.0));
            const double s = std::sqrt(std::max(O, 1e-300));
            // Weights each direction by the root of its own stiffness. With 4 and 1 on the
            // diagonal, O is 2.5 and the weights are about 1.26 and 0.63; equal stiffnesses leave
            // H unchanged.
            for (int r = 0; r < 24; ++r) H[r] = (a * (S43[r] - S12[r]) / 2.0 + b * (S23[r] - S14[r]) / 2.0) / s;
        }
        // A negative multiplier has no square root: the higher-order term is off.
        const double m = std::sqrt(std::max(switches.butterfly_multiplier, 0.0));
        for (double& h : H) h *= m;
    }
    std::vector<double> K(576, 0.0);
    // The factor 4 w is the natural area times the centre area scale. H enters as a product with
    // itself, which is why the multiplier above is applied as a square root. Q gets only a
    // thousandth of that weight.
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            K[24 * r + c] = 4.0 * w *
                            (Gx[r] * (Dm[0][0] * Gx[c] + Dm[0][1] * Ge[c]) +
                             Ge[r] * (Dm[1][0] * Gx[c] + Dm[1][1] * Ge[c]) +
                             (O / 12.0) * (H[r] * H[c] + 0.001 * Q[r] * Q[c]));
    return K;
}

std::vector<double> s4_director_shear_stiffness(const std::vector<Pt3>& X, double E, double nu, double t,
                                                const Pt3* corner_normals) {
    // Shear modulus times thickness with the 5/6 shear correction: E = 260, nu = 0.3 and t = 0.12
    // give 10.
    const double k = 0.8333333333333334 * E * t / (2.0 * (1.0 + nu));
    const double D[4] = {k, 0.0, 0.0, k};
    return s4_director_shear_stiffness_aniso(X, D, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, true, kNoShellSwitches,
                                             corner_normals);
}

// Gauss-Jordan elimination on A beside the identity, with row pivoting. Ainv is filled only on
// success, and the pivot limit is absolute, so it depends on the scale of A.
bool invert4(const double A[16], double Ainv[16]) {
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? A[4 * r + c] : (c - 4 == r ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
        if (!(std::abs(a[p][c]) >= 1e-30)) return false;
        if (p != c)
            for (int k = 0; k < 8; ++k) std::swap(a[p][k], a[c][k]);
        // Pivot and row factor are copied first, because the loops overwrite the very entries they
        // come from.
        const double piv = a[c][c];
        for (int k = 0; k < 8; ++k) a[c][k] /= piv;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            if (f != 0.0)
                for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) Ainv[4 * r + c] = a[r][c + 4];
    return true;
}

}  // namespace quellarion
