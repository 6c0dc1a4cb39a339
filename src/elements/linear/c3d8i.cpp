/*
 * Adds 13 internal strain modes to the displacement strain of an 8-node hexahedron, so the strain
 * at a point is B u + G a, and eliminates the amplitudes a inside the element. condense_c3d8i
 * integrates the coupled blocks and inverts the mode block; the stiffness, the loads and the
 * strain recovery are each put together from its result. Nothing is kept between calls: recovery
 * rebuilds the blocks, so it needs the same coordinates and D as the stiffness that gave u, or the
 * amplitudes will not match.
 */
#include "elements/linear/c3d8i.hpp"

#include <cmath>
#include <stdexcept>

#include "elements/shapes/hex8.hpp"

namespace quellarion {
namespace {

// Nine enhanced modes plus four volumetric ones. The G and DG buffers are sized with the literal
// 78 = 6 * 13, so they have to change together with this.
constexpr int kModes = 13;

struct PointGeometry {
    GradList grad = GradList(8);
    std::array<double, 8> N{};
    double detJ = 0.0;
};

void need8(const NodeCoords& c) {
    if (c.size() != 8) throw std::runtime_error("C3D8I 需要 8 节点");
}

// J[k][a] is dx_k/dxi_a, so its inverse holds dxi_a/dx_k and the last loop is the chain rule.
// Every field of p is overwritten, which lets callers reuse one object for successive points. A
// negative detJ gets through here; the integrating loops reject it with positive().
void hex8_dNdx(const NodeCoords& X, double xi, double eta, double zeta, PointGeometry& p) {
    const Hex8Grad dn = shape_derivatives_natural(xi, eta, zeta);
    p.N = shape_functions(xi, eta, zeta);
    Mat3 J{};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) J[k][a] += X[i][k] * dn[i][a];
    p.detJ = det3(J);
    Mat3 Ji{};
    if (!inv3(J, Ji)) throw std::runtime_error("C3D8I Jacobian 不可逆");
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            p.grad[i][k] = dn[i][0] * Ji[0][k] + dn[i][1] * Ji[1][k] + dn[i][2] * Ji[2][k];
}

// Written as a negated comparison so that a NaN determinant is rejected too.
void positive(const PointGeometry& p) {
    if (!(p.detJ > 0.0)) throw std::runtime_error("C3D8I 体积非正");
}

struct Centre {
    Mat3 P{};  // dxi_a/dx_k
    double detJ0 = 0.0;
};

// Geometry at the element centre. It depends on X alone, so one evaluation serves all points of an
// element.
Centre hex8_J0(const NodeCoords& X) {
    const Hex8Grad dn = shape_derivatives_natural(0.0, 0.0, 0.0);
    Mat3 J{};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) J[k][a] += X[i][k] * dn[i][a];
    Centre c;
    c.detJ0 = det3(J);
    if (!inv3(J, c.P)) throw std::runtime_error("C3D8I 中心 Jacobian 不可逆");
    return c;
}

// G (6 x 13) at a point.
void fill_Beas(double xi, double eta, double zeta, const Centre& c, double detJ, double G[78]) {
    const Mat3& P = c.P;
    // The factor cancels the detJ of the integration weight: with detJ0 = 2 and detJ = 4, s is 0.5
    // and the weighted mode is 4 * 0.5 = 2 = detJ0 times its natural value. As the natural modes
    // sum to zero over the 2x2x2 points, a constant stress does no work on them even in a
    // distorted element, and constant strain states stay exact.
    const double s = c.detJ0 / detJ;
    double T[6][6];
    // T turns natural strains into global ones with the centre inverse Jacobian. Columns 3 to 5
    // are engineering shears, which already hold both symmetric terms, so the normal rows carry no
    // factor 2.
    for (int k = 0; k < 3; ++k) {
        T[k][0] = P[0][k] * P[0][k];
        T[k][1] = P[1][k] * P[1][k];
        T[k][2] = P[2][k] * P[2][k];
        T[k][3] = P[0][k] * P[1][k];
        T[k][4] = P[0][k] * P[2][k];
        T[k][5] = P[1][k] * P[2][k];
    }
    // Shear rows in the order 01, 02, 12, the same as the columns. Global shears are engineering
    // shears as well, hence the 2 on the normal columns. With P = diag(2, 1, 1), T[0][0] is 4 and
    // T[3][3] is 2 * 1 + 0 = 2.
    static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int r = 0; r < 3; ++r) {
        const int k = pairs[r][0], l = pairs[r][1];
        double* t = T[3 + r];
        t[0] = 2 * P[0][k] * P[0][l];
        t[1] = 2 * P[1][k] * P[1][l];
        t[2] = 2 * P[2][k] * P[2][l];
        t[3] = P[0][k] * P[1][l] + P[0][l] * P[1][k];
        t[4] = P[0][k] * P[2][l] + P[0][l] * P[2][k];
        t[5] = P[1][k] * P[2][l] + P[1][l] * P[2][k];
    }
    // Natural modes: a normal strain varies along its own axis, a shear along the two axes it
    // couples. Columns 9 to 12 stay zero here, so the product loop below also clears them in G,
    // whose buffer may arrive uninitialised.
    double M[6][kModes] = {};
    M[0][0] = xi;
    M[1][1] = eta;
    M[2][2] = zeta;
    M[3][3] = xi;
    M[3][4] = eta;
    M[4][5] = xi;
    M[4][6] = zeta;
    M[5][7] = eta;
    M[5][8] = zeta;
    for (int r = 0; r < 6; ++r)
        for (int m = 0; m < kModes; ++m) {
            double v = 0.0;
            for (int q = 0; q < 6; ++q) v += T[r][q] * M[q][m];
            G[r * kModes + m] = s * v;
        }
    // The volumetric modes put equal values in the three normal rows. Such a strain has no
    // direction, so T is not applied. This must follow the loop above, which would otherwise
    // overwrite these entries with zeros.
    const double vol[4] = {xi * eta, xi * zeta, eta * zeta, xi * eta * zeta};
    for (int r = 0; r < 3; ++r)
        for (int m = 0; m < 4; ++m) G[r * kModes + 9 + m] = s * vol[m];
}

// Gauss-Jordan with partial pivoting; false on a pivot below 1e-30.
bool invert_n(const std::vector<double>& a_in, std::vector<double>& inv, int n) {
    std::vector<double> a = a_in;
    inv.assign(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) inv[i * n + i] = 1.0;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[r * n + c]) > std::abs(a[p * n + c])) p = r;
        // The negated form also stops on a NaN pivot.
        if (!(std::abs(a[p * n + c]) >= 1e-30)) return false;
        if (p != c)
            for (int j = 0; j < n; ++j) {
                std::swap(a[p * n + j], a[c * n + j]);
                std::swap(inv[p * n + j], inv[c * n + j]);
            }
        // Copied first, because the loop turns the pivot entry itself into 1 on the way; f below
        // is saved for the same reason.
        const double piv = a[c * n + c];
        for (int j = 0; j < n; ++j) {
            a[c * n + j] /= piv;
            inv[c * n + j] /= piv;
        }
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed and inv is complete after the last column.
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r * n + c];
            if (f == 0.0) continue;
            for (int j = 0; j < n; ++j) {
                a[r * n + j] -= f * a[c * n + j];
                inv[r * n + j] -= f * inv[c * n + j];
            }
        }
    }
    return true;
}

struct Condensed {
    std::vector<double> Kuu, Kua, Kaa_inv;  // 24x24 (when asked), 24x13, 13x13
    std::vector<double> fu, fa;               // thermal parts (when asked)
};

// Blocks of the coupled system, summed over 2x2x2 points. Without with_kuu, Kuu stays empty; with
// a null alpha, fu and fa stay zero. T is read whenever alpha is given and must then hold eight
// values.
Condensed condense_c3d8i(const NodeCoords& X, const Mat6& D, bool with_kuu, const Vec6* alpha,
                         const std::vector<double>* T) {
    const Centre c = hex8_J0(X);
    Condensed r;
    if (with_kuu) r.Kuu.assign(576, 0.0);
    r.Kua.assign(24 * kModes, 0.0);
    std::vector<double> Kaa(kModes * kModes, 0.0);
    r.fu.assign(24, 0.0);
    r.fa.assign(kModes, 0.0);
    PointGeometry p;
    double B[144], G[78], DB[144], DG[78];
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D)
            for (double zeta : GAUSS_1D) {
                hex8_dNdx(X, xi, eta, zeta, p);
                positive(p);
                const double w = p.detJ;
                B_from_grad(p.grad, B, 8);
                fill_Beas(xi, eta, zeta, c, p.detJ, G);
                for (int q = 0; q < 6; ++q) {
                    for (int a = 0; a < 24; ++a) {
                        double v = 0.0;
                        for (int k = 0; k < 6; ++k) v += D[6 * q + k] * B[24 * k + a];
                        DB[24 * q + a] = v;
                    }
                    for (int m = 0; m < kModes; ++m) {
                        double v = 0.0;
                        for (int k = 0; k < 6; ++k) v += D[6 * q + k] * G[kModes * k + m];
                        DG[kModes * q + m] = v;
                    }
                }
                for (int a = 0; a < 24; ++a) {
                    if (with_kuu)
                        for (int b = 0; b < 24; ++b) {
                            double v = 0.0;
                            for (int k = 0; k < 6; ++k) v += B[24 * k + a] * DB[24 * k + b];
                            r.Kuu[24 * a + b] += w * v;
                        }
                    for (int m = 0; m < kModes; ++m) {
                        double v = 0.0;
                        for (int k = 0; k < 6; ++k) v += B[24 * k + a] * DG[kModes * k + m];
                        r.Kua[kModes * a + m] += w * v;
                    }
                }
                for (int i = 0; i < kModes; ++i)
                    for (int j = 0; j < kModes; ++j) {
                        double v = 0.0;
                        for (int k = 0; k < 6; ++k) v += G[kModes * k + i] * DG[kModes * k + j];
                        Kaa[kModes * i + j] += w * v;
                    }
                if (alpha != nullptr) {
                    double t = 0.0;
                    for (int i = 0; i < 8; ++i) t += p.N[i] * (*T)[static_cast<std::size_t>(i)];
                    // Heating loads the modes as well as the nodes. At a uniform temperature s is
                    // the same at each point and its work on the modes sums to zero, so fa matters
                    // when the temperature varies over the element.
                    const Vec6 s = thermal_stress(D, *alpha, t);
                    add_BT_sigma(B, s, w, r.fu.data(), 24);
                    add_BT_sigma(G, s, w, r.fa.data(), kModes);
                }
            }
    if (!invert_n(Kaa, r.Kaa_inv, kModes)) throw std::runtime_error("C3D8I 内部刚度不可逆");
    return r;
}

// The mode equation K_au u + K_aa a = f_a gives a = K_aa^-1 (f_a - K_au u). Recovery passes that
// whole bracket as rhs; the loads pass f_a alone, since the u part already sits in the condensed
// stiffness.
std::vector<double> modes_of(const Condensed& c, const std::vector<double>& rhs) {
    std::vector<double> x(kModes, 0.0);
    for (int i = 0; i < kModes; ++i)
        for (int j = 0; j < kModes; ++j) x[i] += c.Kaa_inv[kModes * i + j] * rhs[j];
    return x;
}

// f_u - K_ua K_aa^-1 f_a.
std::vector<double> condensed_load(const Condensed& c, std::vector<double> fu,
                                   const std::vector<double>& fa) {
    const std::vector<double> x = modes_of(c, fa);
    for (int a = 0; a < 24; ++a)
        for (int m = 0; m < kModes; ++m) fu[a] -= c.Kua[kModes * a + m] * x[m];
    return fu;
}

}  // namespace

std::vector<double> c3d8i_stiffness(const NodeCoords& X, const Mat6& D) {
    need8(X);
    const Condensed c = condense_c3d8i(X, D, true, nullptr, nullptr);
    // K_au is read as the transpose of K_ua, which holds for a symmetric D. The result is K_uu -
    // K_ua K_aa^-1 K_au.
    std::vector<double> Y(kModes * 24, 0.0);  // K_aa^-1 K_au
    for (int i = 0; i < kModes; ++i)
        for (int b = 0; b < 24; ++b) {
            double v = 0.0;
            for (int j = 0; j < kModes; ++j) v += c.Kaa_inv[kModes * i + j] * c.Kua[kModes * b + j];
            Y[24 * i + b] = v;
        }
    std::vector<double> K = c.Kuu;
    for (int a = 0; a < 24; ++a)
        for (int b = 0; b < 24; ++b) {
            double v = 0.0;
            for (int i = 0; i < kModes; ++i) v += c.Kua[kModes * a + i] * Y[24 * i + b];
            K[24 * a + b] -= v;
        }
    return K;
}

std::vector<double> c3d8i_thermal_force(const NodeCoords& X, const Mat6& D, const Vec6& alpha,
                                        const std::vector<double>& dT) {
    need8(X);
    const std::vector<double> T = nodal_values(dT, 8);
    const Condensed c = condense_c3d8i(X, D, false, &alpha, &T);
    return condensed_load(c, c.fu, c.fa);
}

std::vector<double> c3d8i_thermal_force(const NodeCoords& X, const Mat6& D, double a,
                                        const std::vector<double>& dT) {
    return c3d8i_thermal_force(X, D, Vec6{a, a, a, 0.0, 0.0, 0.0}, dT);
}

std::vector<double> c3d8i_eas_body_force(const NodeCoords& X, const Mat6& D,
                                         const std::array<double, 3>& g, bool use_four_point) {
    need8(X);
    // The condensation blocks use the 2x2x2 points whichever rule is chosen for the load itself.
    const Condensed c = condense_c3d8i(X, D, false, nullptr, nullptr);
    const Centre centre = hex8_J0(X);
    std::vector<std::array<double, 4>> pts;
    if (use_four_point) {
        // Four points of weight 2 add up to 8, the natural volume, just as the eight unit weights
        // do, so both rules give a parallelepiped the same total force.
        pts = {{0, -1, -1, 2}, {0, 1, -1, 2}, {0, -1, 1, 2}, {0, 1, 1, 2}};
    } else {
        for (double xi : GAUSS_1D)
            for (double eta : GAUSS_1D)
                for (double zeta : GAUSS_1D) pts.push_back({xi, eta, zeta, 1.0});
    }
    std::vector<double> fu(24, 0.0), fa(kModes, 0.0);
    PointGeometry p;
    double G[78];
    for (const auto& q : pts) {
        hex8_dNdx(X, q[0], q[1], q[2], p);
        positive(p);
        const double w = q[3] * p.detJ;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k) fu[3 * i + k] += w * p.N[i] * g[k];
        fill_Beas(q[0], q[1], q[2], centre, p.detJ, G);
        // The three normal rows of G are paired with the three components of g; the shear rows
        // take no part.
        for (int m = 0; m < kModes; ++m)
            fa[m] += w * (G[m] * g[0] + G[kModes + m] * g[1] + G[2 * kModes + m] * g[2]);
    }
    return condensed_load(c, fu, fa);
}

void c3d8i_nodal_strain_stress(const NodeCoords& X, const std::vector<double>& u, const Mat6& D,
                               const Vec6& alpha, const std::vector<double>& dT,
                               std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool hybrid,
                               bool at_corners, const double* unused3) {
    (void)unused3;
    need8(X);
    const std::vector<double> T = nodal_values(dT, 8);
    const Condensed c = condense_c3d8i(X, D, false, &alpha, &T);
    // Builds f_a - K_au u. Leaving out the thermal part would give amplitudes that disagree with
    // the condensed thermal load. u must hold 24 values.
    std::vector<double> rhs = c.fa;
    for (int m = 0; m < kModes; ++m)
        for (int a = 0; a < 24; ++a) rhs[m] -= c.Kua[kModes * a + m] * u[static_cast<std::size_t>(a)];
    const std::vector<double> amp = modes_of(c, rhs);
    const Centre centre = hex8_J0(X);
    std::vector<std::array<double, 3>> pts;
    if (at_corners)
        pts.assign(NODE_XI.begin(), NODE_XI.end());
    else
        pts = gauss_points();
    std::vector<double> pe(48), ps(48);
    PointGeometry p;
    double B[144], G[78];
    for (std::size_t k = 0; k < 8; ++k) {
        hex8_dNdx(X, pts[k][0], pts[k][1], pts[k][2], p);
        B_from_grad(p.grad, B, 8);
        fill_Beas(pts[k][0], pts[k][1], pts[k][2], centre, p.detJ, G);
        Vec6 e = B_times(B, u, 24);
        for (int r = 0; r < 6; ++r)
            for (int m = 0; m < kModes; ++m) e[r] += G[kModes * r + m] * amp[m];
        double t = 0.0;
        for (int i = 0; i < 8; ++i) t += p.N[i] * T[static_cast<std::size_t>(i)];
        // The stress is taken from the full strain, so this has to come before the hybrid step,
        // which removes modes 9 to 12 from the reported normal strains and leaves the stress as it
        // is.
        const Vec6 s = stress_of(D, e, alpha, t);
        if (hybrid)
            for (int r = 0; r < 3; ++r)
                for (int m = 9; m < kModes; ++m) e[r] -= G[kModes * r + m] * amp[m];
        for (int r = 0; r < 6; ++r) {
            pe[6 * k + r] = e[r];
            ps[6 * k + r] = s[r];
        }
    }
    strain.assign(8, Vec6{});
    stress.assign(8, Vec6{});
    // Values computed at the corners are already nodal and are used as they are; Gauss values are
    // replaced by their extrapolation.
    std::vector<double> ne = pe, ns = ps;
    if (!at_corners) {
        extrapolate_gauss_to_nodes(pe, 6, ne);
        extrapolate_gauss_to_nodes(ps, 6, ns);
    }
    for (std::size_t n = 0; n < 8; ++n)
        for (std::size_t r = 0; r < 6; ++r) {
            strain[n][r] = ne[6 * n + r];
            stress[n][r] = ns[6 * n + r];
        }
}

// Hands out the unintegrated operators. Point k takes 144 = 6 * 24 entries of Bs, 78 = 6 * 13 of
// Gs and one weight, and G already carries the detJ0 / detJ factor, so w must be applied exactly
// once.
void c3d8i_eas_gp_operators(const NodeCoords& X, std::vector<double>& Bs, std::vector<double>& Gs,
                            std::vector<double>& w) {
    need8(X);
    const Centre centre = hex8_J0(X);
    Bs.assign(8 * 144, 0.0);
    Gs.assign(8 * 78, 0.0);
    w.assign(8, 0.0);
    const auto pts = gauss_points();
    PointGeometry p;
    for (std::size_t k = 0; k < 8; ++k) {
        hex8_dNdx(X, pts[k][0], pts[k][1], pts[k][2], p);
        positive(p);
        B_from_grad(p.grad, &Bs[144 * k], 8);
        fill_Beas(pts[k][0], pts[k][1], pts[k][2], centre, p.detJ, &Gs[78 * k]);
        w[k] = p.detJ;
    }
}

}  // namespace quellarion
