// Quadratic shells S8R, S8R5 (eight nodes) and STRI65 (six nodes) on their
// curved mid-surface; the flat-plane shape routines serve the recovery.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/vec3.hpp"
#include "structural/shell_linear_detail.hpp"

namespace quellarion::shell_detail {

namespace {

// Builds the 2x2 Jacobian from natural derivatives and node positions, with rows d(x, y)/dxi and
// d(x, y)/deta, and applies its inverse to get dN/dx and dN/dy. The returned determinant keeps its
// sign, so clockwise nodes give a negative value. Below 1e-30 in magnitude the gradients are
// zeroed and 0 is returned, which a caller has to test before dividing by it.
double finish_gradients(const std::vector<std::array<double, 2>>& p, int n, const double* dxi,
                        const double* deta, double dN[][2]) {
    double J11 = 0, J12 = 0, J21 = 0, J22 = 0;
    for (int i = 0; i < n; ++i) {
        J11 += dxi[i] * p[i][0];
        J12 += dxi[i] * p[i][1];
        J21 += deta[i] * p[i][0];
        J22 += deta[i] * p[i][1];
    }
    const double det = J11 * J22 - J12 * J21;
    if (std::abs(det) < 1e-30) {
        for (int i = 0; i < n; ++i) dN[i][0] = dN[i][1] = 0.0;
        return 0.0;
    }
    for (int i = 0; i < n; ++i) {
        dN[i][0] = (J22 * dxi[i] - J12 * deta[i]) / det;
        dN[i][1] = (J11 * deta[i] - J21 * dxi[i]) / det;
    }
    return det;
}

}  // namespace

// Corners 0 to 3 run counterclockwise from (-1, -1), and nodes 4 to 7 sit at the middles of sides
// 0-1, 1-2, 2-3 and 3-0. N is filled whatever the geometry, while the gradients depend on
// finish_gradients finding a usable Jacobian.
double cps8_dNdx(const std::vector<std::array<double, 2>>& p, double xi, double eta, double dN[8][2],
                 double N[8]) {
    const double xc[4] = {-1, 1, 1, -1}, ec[4] = {-1, -1, 1, 1};
    double dxi[8], deta[8];
    for (int i = 0; i < 4; ++i) {
        // a and b measure the position towards the node's own corner, so one formula serves the
        // four corners. At that corner a = b = 1 and N = 2 * 2 * 1 / 4 = 1; at the opposite one 1
        // + a = 0 and N = 0. The derivatives pick up xc[i] or ec[i] through the chain rule.
        const double a = xi * xc[i], b = eta * ec[i];
        N[i] = (1 + a) * (1 + b) * (a + b - 1) / 4.0;
        dxi[i] = xc[i] * (1 + b) * (2 * a + b) / 4.0;
        deta[i] = ec[i] * (1 + a) * (a + 2 * b) / 4.0;
    }
    N[4] = (1 - xi * xi) * (1 - eta) / 2;
    dxi[4] = -xi * (1 - eta);
    deta[4] = -(1 - xi * xi) / 2;
    N[5] = (1 + xi) * (1 - eta * eta) / 2;
    dxi[5] = (1 - eta * eta) / 2;
    deta[5] = -eta * (1 + xi);
    N[6] = (1 - xi * xi) * (1 + eta) / 2;
    dxi[6] = -xi * (1 + eta);
    deta[6] = (1 - xi * xi) / 2;
    N[7] = (1 - xi) * (1 - eta * eta) / 2;
    dxi[7] = -(1 - eta * eta) / 2;
    deta[7] = -eta * (1 - xi);
    return finish_gradients(p, 8, dxi, deta, dN);
}

// Uses area coordinates in which L belongs to node 0; nodes 3, 4 and 5 are the middles of sides
// 0-1, 1-2 and 2-0. At r = 0.5, s = 0, L is 0.5, so N[3] = 4 * 0.5 * 0.5 = 1 and the other five
// values are zero.
double cps6_dNdx(const std::vector<std::array<double, 2>>& p, double r, double s, double dN[6][2],
                 double N[6]) {
    const double L = 1 - r - s;
    N[0] = (2 * L - 1) * L;
    N[1] = (2 * r - 1) * r;
    N[2] = (2 * s - 1) * s;
    N[3] = 4 * r * L;
    N[4] = 4 * r * s;
    N[5] = 4 * s * L;
    // L drops by one per unit step in r or in s, which gives the negative first entries and the
    // differences L - r and L - s.
    const double dr[6] = {-(4 * L - 1), 4 * r - 1, 0, 4 * (L - r), 4 * s, -4 * s};
    const double ds[6] = {-(4 * L - 1), 0, 4 * s - 1, -4 * r, 4 * r, 4 * (L - s)};
    return finish_gradients(p, 6, dr, ds, dN);
}

}  // namespace quellarion::shell_detail

namespace quellarion::shell_detail {

namespace {

using P3 = std::array<double, 3>;

using vec3::cross;
using vec3::dot;
// A vector shorter than 1e-30 comes back as zero instead of being divided by its length, so a
// collapsed normal yields a zero director rather than NaN.
P3 unit3(const P3& a) {
    const double l = vec3::norm(a);
    return l < 1e-30 ? P3{0.0, 0.0, 0.0} : P3{a[0] / l, a[1] / l, a[2] / l};
}

// Shape values and natural derivatives of the eight-node quadrilateral or the
// six-node triangle.
void surface_shape(int n, double a, double b, double N[8], double dA[8], double dB[8]) {
    if (n == 8) {
        const double xc[4] = {-1, 1, 1, -1}, ec[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; ++i) {
            const double p = a * xc[i], q = b * ec[i];
            N[i] = (1 + p) * (1 + q) * (p + q - 1) / 4.0;
            dA[i] = xc[i] * (1 + q) * (2 * p + q) / 4.0;
            dB[i] = ec[i] * (1 + p) * (p + 2 * q) / 4.0;
        }
        N[4] = (1 - a * a) * (1 - b) / 2;
        dA[4] = -a * (1 - b);
        dB[4] = -(1 - a * a) / 2;
        N[5] = (1 + a) * (1 - b * b) / 2;
        dA[5] = (1 - b * b) / 2;
        dB[5] = -b * (1 + a);
        N[6] = (1 - a * a) * (1 + b) / 2;
        dA[6] = -a * (1 + b);
        dB[6] = (1 - a * a) / 2;
        N[7] = (1 - a) * (1 - b * b) / 2;
        dA[7] = -(1 - b * b) / 2;
        dB[7] = -b * (1 - a);
        return;
    }
    // Any n other than 8 lands here and is treated as six nodes. Entries 6 and 7 of the output
    // arrays stay unset, so callers must loop to n and not to 8.
    const double L = 1 - a - b;
    N[0] = (2 * L - 1) * L;
    N[1] = (2 * a - 1) * a;
    N[2] = (2 * b - 1) * b;
    N[3] = 4 * a * L;
    N[4] = 4 * a * b;
    N[5] = 4 * b * L;
    const double dr[6] = {-(4 * L - 1), 4 * a - 1, 0, 4 * (L - a), 4 * b, -4 * b};
    const double ds[6] = {-(4 * L - 1), 0, 4 * b - 1, -4 * a, 4 * a, 4 * (L - b)};
    for (int i = 0; i < 6; ++i) {
        dA[i] = dr[i];
        dB[i] = ds[i];
    }
}

// ta and tb are dX/da and dX/db of the mid-surface. They are neither unit length nor orthogonal in
// general; the length of their cross product is the area scale of the point.
void surface_tangents(const std::vector<P3>& x, int n, const double* dA, const double* dB, P3& ta,
                      P3& tb) {
    ta = tb = P3{0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            ta[c] += dA[i] * x[static_cast<std::size_t>(i)][c];
            tb[c] += dB[i] * x[static_cast<std::size_t>(i)][c];
        }
}

bool invert3(const double J[3][3], double inv[3][3], double& det) {
    det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
          J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
          J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    // Written as a negated comparison so that a NaN determinant is rejected too. On failure inv is
    // left untouched, although det has already been set.
    if (!(std::abs(det) >= 1e-30)) return false;
    inv[0][0] = (J[1][1] * J[2][2] - J[1][2] * J[2][1]) / det;
    inv[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
    inv[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
    inv[1][0] = (J[1][2] * J[2][0] - J[1][0] * J[2][2]) / det;
    inv[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
    inv[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
    inv[2][0] = (J[1][0] * J[2][1] - J[1][1] * J[2][0]) / det;
    inv[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / det;
    inv[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / det;
    return true;
}

// Directors: the element's unit normal at each node.
std::vector<P3> directors(const std::vector<P3>& x, int n) {
    // Natural coordinates of the nodes, in the same order as the shape functions in surface_shape.
    // Changing one order without the other would attach directors to the wrong nodes.
    const double nat8[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    const double nat6[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
    std::vector<P3> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double N[8], dA[8], dB[8];
        const double* at = n == 8 ? nat8[i] : nat6[i];
        surface_shape(n, at[0], at[1], N, dA, dB);
        P3 ta, tb;
        surface_tangents(x, n, dA, dB, ta, tb);
        // The direction follows the node numbering: nodes that run counterclockwise when seen from
        // above give a normal pointing up.
        v[static_cast<std::size_t>(i)] = unit3(cross(ta, tb));
    }
    return v;
}

// The surface rule: a, b, weight.
std::vector<std::array<double, 3>> surface_points(int n) {
    if (n == 8) {
        // Two-by-two Gauss points at 1/sqrt(3); the weights add up to 4, the area of the natural
        // square.
        const double g = 0.5773502691896258;
        return {{-g, -g, 1.0}, {-g, g, 1.0}, {g, -g, 1.0}, {g, g, 1.0}};
    }
    // Three interior points whose weights add up to 1/2, the area of the reference triangle, so no
    // further factor of one half is needed when integrating.
    return {{1.0 / 6, 1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6, 1.0 / 6}, {1.0 / 6, 2.0 / 3, 1.0 / 6}};
}

// Strain rows e11, e22, g12, g13, g23 on the tangent frame e of the point
// (a, b, zeta), 5 x 6n over the global DOFs; det of the point's Jacobian.
bool point_strain_rows(const std::vector<P3>& x, const std::vector<P3>& v, int n, double a, double b,
                       double zeta, double h, std::vector<double>& B, P3 e[3], double& det) {
    const int m = 6 * n;
    double N[8], dA[8], dB[8];
    surface_shape(n, a, b, N, dA, dB);
    // Jacobian rows: dX/da, dX/db, dX/dzeta.
    double J[3][3] = {};
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            // h is half the thickness, so zeta = -1 and 1 reach the two faces. The layer position
            // is used for the first two Jacobian rows, which brings the curvature of the shell
            // into the gradients.
            const double xc = x[static_cast<std::size_t>(i)][c] + zeta * h * v[static_cast<std::size_t>(i)][c];
            J[0][c] += dA[i] * xc;
            J[1][c] += dB[i] * xc;
            J[2][c] += N[i] * h * v[static_cast<std::size_t>(i)][c];
        }
    double Ji[3][3];
    if (!invert3(J, Ji, det)) return false;
    // These tangents belong to the layer at zeta, not to the mid-surface, so the frame can differ
    // slightly between the two thickness points of a curved element. e1 follows the natural a
    // direction.
    const P3 ta{J[0][0], J[0][1], J[0][2]}, tb{J[1][0], J[1][1], J[1][2]};
    const P3 e3 = unit3(cross(ta, tb)), e1 = unit3(ta), e2 = cross(e3, e1);
    e[0] = e1;
    e[1] = e2;
    e[2] = e3;
    B.assign(static_cast<std::size_t>(5 * m), 0.0);
    // Frame axes used by the five strain rows. The normal strain e33 has no row, in keeping with
    // the plane-stress law applied to these strains.
    const int pairs[5][2] = {{0, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}};
    for (int i = 0; i < n; ++i) {
        // Global gradients of N and of zeta h N.
        P3 g{}, q{};
        for (int c = 0; c < 3; ++c) {
            // The rows of J are derivatives of X, so column l of Ji holds the global gradient of
            // natural coordinate l. N does not depend on zeta and uses two columns; zeta h N needs
            // the third as well.
            g[c] = Ji[c][0] * dA[i] + Ji[c][1] * dB[i];
            q[c] = (Ji[c][0] * dA[i] + Ji[c][1] * dB[i]) * zeta * h + Ji[c][2] * N[i] * h;
        }
        const P3& vi = v[static_cast<std::size_t>(i)];
        for (int k = 0; k < 3; ++k) {
            P3 ek{0.0, 0.0, 0.0};
            ek[k] = 1.0;
            const P3 w = cross(ek, vi);  // displacement of the director per unit rotation
            for (int r = 0; r < 5; ++r) {
                const P3 &ea = e[pairs[r][0]], &eb = e[pairs[r][1]];
                // The factor 2 turns the tensor shear into engineering shear. For a direct strain
                // both products are equal, so 0.5 times their sum is the single term ea[k] *
                // dot(g, ea).
                const double f = r < 2 ? 1.0 : 2.0;
                const double du = 0.5 * f * (ea[k] * dot(g, eb) + eb[k] * dot(g, ea));
                const double dr = 0.5 * f * (dot(ea, w) * dot(q, eb) + dot(eb, w) * dot(q, ea));
                // Row-major storage: strain r starts at r * m, and each node takes three
                // translations followed by three rotations.
                B[static_cast<std::size_t>(r * m + 6 * i + k)] = du;
                B[static_cast<std::size_t>(r * m + 6 * i + 3 + k)] = dr;
            }
        }
    }
    return true;
}

// The in-plane rotation of the mid-surface at (a, b) minus the interpolated
// rotation about the normal there, as a row over the 6n global DOFs: zero for
// every rigid motion.
bool drilling_row(const std::vector<P3>& x, const std::vector<P3>& v, int n, double a, double b,
                  std::vector<double>& row, double& area_jac) {
    double N[8], dA[8], dB[8];
    surface_shape(n, a, b, N, dA, dB);
    P3 ta, tb;
    surface_tangents(x, n, dA, dB, ta, tb);
    const P3 nrm = cross(ta, tb);
    // Set before the early returns, so the caller receives a value here even when the row itself
    // is not built.
    area_jac = vec3::norm(nrm);
    if (area_jac < 1e-30) return false;
    const P3 e3 = unit3(nrm), e1 = unit3(ta), e2 = cross(e3, e1);
    // In-plane gradients of N on the tangent plane.
    const double a11 = dot(ta, e1), a12 = dot(ta, e2), a21 = dot(tb, e1), a22 = dot(tb, e2);
    const double det = a11 * a22 - a12 * a21;
    if (std::abs(det) < 1e-30) return false;
    row.assign(static_cast<std::size_t>(6 * n), 0.0);
    for (int i = 0; i < n; ++i) {
        // Inverse of the 2x2 matrix that holds ta and tb in the (e1, e2) axes, applied to the
        // natural derivatives.
        const double g1 = (a22 * dA[i] - a12 * dB[i]) / det;  // dN/ds1
        const double g2 = (-a21 * dA[i] + a11 * dB[i]) / det;  // dN/ds2
        // omega = 1/2 (du2/ds1 - du1/ds2), u_k = e_k . u
        for (int c = 0; c < 3; ++c) {
            // For a rigid spin phi about e3 the displacement part gives -phi and the rotation part
            // gives phi times the sum of N, which is 1, so the row cancels. Changing one sign
            // alone would make rigid motion cost energy.
            row[static_cast<std::size_t>(6 * i + c)] = -0.5 * (e2[c] * g1 - e1[c] * g2);
            row[static_cast<std::size_t>(6 * i + 3 + c)] = N[i] * e3[c];
        }
    }
    (void)v;
    return true;
}

}  // namespace

// The eight-node and six-node shells as curved shells: the mid-surface and the
// directors come from the element's own quadratic geometry, the strains are
// taken on the tangent plane of every integration point and the DOFs stay in
// global axes. A flat element built on the plane of three of its nodes drops
// the out-of-plane positions of the others, which on a warped or doubly curved
// surface leaves rigid motions with strain and couples neighbours through
// mismatched frames.
std::vector<double> quadratic_shell_global(const std::vector<std::array<double, 3>>& x,
                                           const Section& s) {
    const double s8r_nd = s.switches->s8r_nodal_drilling;
    const int n = static_cast<int>(x.size());
    const int m = 6 * n;
    const double nat8[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    const double nat6[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
    std::vector<double> K(static_cast<std::size_t>(m * m), 0.0);
    const double h = 0.5 * s.t;
    const std::vector<P3> v = directors(x, n);
    const std::vector<std::array<double, 3>> surface = surface_points(n);
    // Plane-stress modulus. The stiffness is built from E, nu, G and t of the section; Dm, Db, Ds
    // and Bc are not read by this routine.
    const double C = s.E / (1.0 - s.nu * s.nu);
    const double ks = n == 8 ? 1.0 : 5.0 / 6.0;
    const double gz = 0.5773502691896258;
    double area = 0.0;
    std::vector<double> B(static_cast<std::size_t>(5 * m));
    for (const auto& sp : surface) {
        for (double zeta : {-gz, gz}) {
            P3 e[3];
            double det = 0.0;
            // A singular point drops out for this thickness level, while the drilling term below
            // is still attempted for the same surface point.
            if (!point_strain_rows(x, v, n, sp[0], sp[1], zeta, h, B, e, det)) continue;
            // The third Jacobian row carries h, so det already contains the half thickness. The
            // two zeta points have weight 1 each, and on a flat element they add up to 2h = t
            // times the area. The absolute value makes the result independent of the node
            // direction.
            const double wJ = std::abs(det) * sp[2];
            const double Dl[5][5] = {{C, s.nu * C, 0, 0, 0},
                                     {s.nu * C, C, 0, 0, 0},
                                     {0, 0, s.G, 0, 0},
                                     {0, 0, 0, ks * s.G, 0},
                                     {0, 0, 0, 0, ks * s.G}};
            // The product D B is formed once per point and then multiplied by the transpose of B,
            // skipping zero entries of both factors.
            std::vector<double> DB(static_cast<std::size_t>(5 * m), 0.0);
            for (int r = 0; r < 5; ++r)
                for (int k = 0; k < 5; ++k) {
                    if (Dl[r][k] == 0.0) continue;
                    for (int c = 0; c < m; ++c)
                        DB[static_cast<std::size_t>(r * m + c)] += Dl[r][k] * B[static_cast<std::size_t>(k * m + c)];
                }
            for (int a = 0; a < m; ++a)
                for (int r = 0; r < 5; ++r) {
                    const double bra = B[static_cast<std::size_t>(r * m + a)] * wJ;
                    if (bra == 0.0) continue;
                    for (int c = 0; c < m; ++c)
                        K[static_cast<std::size_t>(a * m + c)] += bra * DB[static_cast<std::size_t>(r * m + c)];
                }
        }
        // Drilling: the rotation about the normal follows the in-plane rotation.
        std::vector<double> row;
        double aj = 0.0;
        if (!drilling_row(x, v, n, sp[0], sp[1], row, aj)) continue;
        area += aj * sp[2];
        // A penalty of 5 percent of G t, scaled by the area share of this point. It is added once
        // per surface point because the row describes the mid-surface and has no thickness
        // variation.
        const double w = 0.05 * s.G * s.t * aj * sp[2];
        for (int a = 0; a < m; ++a) {
            if (row[static_cast<std::size_t>(a)] == 0.0) continue;
            for (int c = 0; c < m; ++c)
                K[static_cast<std::size_t>(a * m + c)] += w * row[static_cast<std::size_t>(a)] * row[static_cast<std::size_t>(c)];
        }
    }
    // The same tie at every node, so that no drilling rotation is left free.
    const double nodal = s.G * s.t * area / static_cast<double>(n) * (1e-4 + (n == 8 ? std::max(0.0, s8r_nd) : 0.0));
    for (int i = 0; i < n; ++i) {
        std::vector<double> row;
        double aj = 0.0;
        const double* at = n == 8 ? nat8[i] : nat6[i];
        if (!drilling_row(x, v, n, at[0], at[1], row, aj)) continue;
        for (int a = 0; a < m; ++a) {
            if (row[static_cast<std::size_t>(a)] == 0.0) continue;
            for (int c = 0; c < m; ++c)
                K[static_cast<std::size_t>(a * m + c)] += nodal * row[static_cast<std::size_t>(a)] * row[static_cast<std::size_t>(c)];
        }
    }
    return K;
}

// Evaluates the same strain rows as the stiffness routine, so recovered strains agree with the
// element that produced the displacements. The shears are engineering values.
std::vector<CurvedShellPoint> quadratic_shell_point_strains(const std::vector<std::array<double, 3>>& x,
                                                           double t, double zeta, const std::vector<double>& ue) {
    const int n = static_cast<int>(x.size());
    const int m = 6 * n;
    const std::vector<P3> v = directors(x, n);
    std::vector<CurvedShellPoint> points;
    std::vector<double> B;
    for (const auto& sp : surface_points(n)) {
        CurvedShellPoint pt;
        pt.a = sp[0];
        pt.b = sp[1];
        P3 e[3];
        double det = 0.0;
        // An unusable Jacobian or a displacement vector shorter than 6n marks the point invalid.
        // It is still appended, with zero strain and its a and b, so that indices keep matching
        // the surface rule.
        pt.valid = point_strain_rows(x, v, n, sp[0], sp[1], zeta, 0.5 * t, B, e, det) &&
                   static_cast<int>(ue.size()) >= m;
        if (pt.valid) {
            pt.e1 = e[0];
            pt.e2 = e[1];
            pt.n = e[2];
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < m; ++c)
                    pt.strain[static_cast<std::size_t>(r)] +=
                        B[static_cast<std::size_t>(r * m + c)] * ue[static_cast<std::size_t>(c)];
        }
        points.push_back(pt);
    }
    return points;
}

}  // namespace quellarion::shell_detail
