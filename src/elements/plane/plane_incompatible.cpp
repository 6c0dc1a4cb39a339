/*
 * Builds stiffness, load vectors and nodal results of a bilinear plane quadrilateral enriched with
 * four or five internal strain modes. cpe4i_core integrates the displacement, coupling and mode
 * blocks on the 2 x 2 rule and inverts the mode block; the public functions then eliminate the
 * modes, so that callers see 12 displacements and no extra unknowns. recover_cpe4i runs the same
 * integration again to get the mode amplitudes back from the displacements. It must therefore be
 * given the D, temperatures, initial stress and mode count used for the solve, or the amplitudes
 * will not belong to that solution.
 */
#include "elements/plane/plane_incompatible.hpp"

#include <cmath>
#include <stdexcept>

#include "elements/shapes/hex8.hpp"
#include "elements/plane/plane_quads.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

// Gauss-Jordan with partial pivoting on [K | I]; the first largest pivot wins.
void invert_modes(const std::array<double, 25>& K, int m, std::array<double, 25>& inv) {
    // Room for at most five modes: the left m columns hold K, the right m start as the identity
    // and end as the inverse.
    double a[5][10] = {};
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) a[i][j] = K[5 * i + j];
        a[i][m + i] = 1.0;
    }
    for (int c = 0; c < m; ++c) {
        int p = c;
        for (int r = c + 1; r < m; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
        // The negated test also stops on a NaN pivot.
        if (!(std::abs(a[p][c]) >= 1e-300)) throw std::runtime_error("CPE4I 内部刚度不可逆");
        // Whole rows are swapped, right half included, so the inverse comes out in the original
        // mode order.
        if (p != c)
            for (int j = 0; j < 2 * m; ++j) std::swap(a[p][j], a[c][j]);
        const double piv = a[c][c];
        for (int j = 0; j < 2 * m; ++j) a[c][j] /= piv;
        for (int r = 0; r < m; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            if (f == 0.0) continue;
            for (int j = 0; j < 2 * m; ++j) a[r][j] -= f * a[c][j];
        }
    }
    // The stride stays 5 for four modes too, so the last row and column are left at zero.
    inv.fill(0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) inv[5 * i + j] = a[i][m + j];
}

// Kaa^-1 fa (m values).
std::array<double, 5> solve_modes(const Cpe4iCondensation& c, const std::array<double, 5>& r) {
    std::array<double, 5> x{};
    for (int i = 0; i < c.modes; ++i)
        for (int j = 0; j < c.modes; ++j) x[i] += c.Kaa_inv[5 * i + j] * r[j];
    return x;
}

// fu - Kua Kaa^-1 fa.
std::vector<double> condensed_load(const Cpe4iCondensation& c) {
    // The mode equation Kua^T u + Kaa x = fa gives x = Kaa^-1 (fa - Kua^T u); put into Kuu u + Kua
    // x = fu, its constant part moves to the load side.
    const std::array<double, 5> x = solve_modes(c, c.fa);
    std::vector<double> f(c.fu.begin(), c.fu.end());
    for (int a = 0; a < 12; ++a)
        for (int j = 0; j < c.modes; ++j) f[a] -= c.Kua[5 * a + j] * x[j];
    return f;
}

}  // namespace

void cpe4i_center_invJ(const NodeCoords& c, double A[2][2], double& J0) {
    double dxi[4], deta[4];
    quad4_shape_derivatives(0.0, 0.0, dxi, deta);
    const Quad4Jacobian J = quad4_jacobian(c, dxi, deta);
    J0 = J.det;
    // The absolute value lets clockwise node order through, with J0 negative; a NaN is rejected.
    if (!(std::abs(J0) >= 1e-30)) throw std::runtime_error("CPE4I 中心雅可比过小");
    // A is the transposed inverse.
    const std::array<double, 4> inv = J.inverse();
    A[0][0] = inv[0];
    A[0][1] = inv[2];
    A[1][0] = inv[1];
    A[1][1] = inv[3];
}

void cpe4i_Binc(double xi, double eta, const double A[2][2], double J0, double det, int m,
                double G[30]) {
    for (int i = 0; i < 30; ++i) G[i] = 0.0;
    // The factor J0 / det cancels the point's own det in the integration weight. Every mode then
    // sums to zero over the symmetric 2 x 2 points as long as det keeps one sign, so a constant
    // stress does no work on the modes and constant strain states stay exact on distorted shapes.
    const double s = J0 / det;
    // natural strain tensors of modes 1-4
    const double E[4][2][2] = {{{xi, 0}, {0, 0}},
                               {{0, 0}, {0, eta}},
                               {{0, xi / 2}, {xi / 2, 0}},
                               {{0, eta / 2}, {eta / 2, 0}}};
    for (int k = 0; k < 4; ++k) {
        double P[2][2] = {};  // A^T E A
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 2; ++b) P[i][j] += A[a][i] * E[k][a][b] * A[b][j];
        G[0 * 5 + k] = s * P[0][0];
        G[1 * 5 + k] = s * P[1][1];
        // Row 3 holds the engineering shear, hence the 2 on the tensor component.
        G[3 * 5 + k] = 2.0 * s * P[0][1];
    }
    // The fifth mode adds equal 11 and 22 strains that vary as xi times eta, a pure in-plane area
    // change. With four modes its column stays zero.
    if (m == 5) {
        G[0 * 5 + 4] = s * xi * eta;
        G[1 * 5 + 4] = s * xi * eta;
    }
}

Cpe4iCondensation cpe4i_core(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                             const std::vector<double>* dT, const Vec6* s0, int m) {
    if (coords.size() != 4) throw std::runtime_error("CPE4I 需要 4 节点");
    Cpe4iCondensation c;
    c.modes = m;
    double A[2][2], J0 = 0.0;
    cpe4i_center_invJ(coords, A, J0);
    // A list shorter than four values counts as no thermal load.
    const bool thermal = dT != nullptr && dT->size() >= 4;
    GradList grad(4);
    double N[4], B[72], G[30];
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            const double det = cpe4_dNdx(coords, xi, eta, grad, N);
            // Both Gauss weights of the two-point rule are 1, so the factor is |det| alone, per
            // unit thickness. For clockwise nodes J0 and det are both negative and their ratio
            // stays positive.
            const double w = std::abs(det);
            B_from_grad(grad, B, 4);
            cpe4i_Binc(xi, eta, A, J0, det, m, G);
            // D B and D G are formed once per point and shared by the three stiffness blocks.
            double DB[72], DG[30];
            for (int r = 0; r < 6; ++r) {
                for (int a = 0; a < 12; ++a) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += D[6 * r + k] * B[12 * k + a];
                    DB[12 * r + a] = v;
                }
                for (int j = 0; j < m; ++j) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += D[6 * r + k] * G[5 * k + j];
                    DG[5 * r + j] = v;
                }
            }
            for (int a = 0; a < 12; ++a) {
                for (int b = 0; b < 12; ++b) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += B[12 * k + a] * DB[12 * k + b];
                    c.Kuu[12 * a + b] += w * v;
                }
                for (int j = 0; j < m; ++j) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += B[12 * k + a] * DG[5 * k + j];
                    c.Kua[5 * a + j] += w * v;
                }
            }
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < m; ++j) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += G[5 * k + i] * DG[5 * k + j];
                    c.Kaa[5 * i + j] += w * v;
                }
            // One stress loads both the nodes and the modes; leaving out the mode part would make
            // the condensed load inconsistent with the condensed stiffness. For a stress equal at
            // all points fa sums to zero apart from rounding.
            auto add_load = [&](const Vec6& s, double sign) {
                for (int a = 0; a < 12; ++a) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += B[12 * k + a] * s[k];
                    c.fu[a] += sign * w * v;
                }
                for (int j = 0; j < m; ++j) {
                    double v = 0.0;
                    for (int k = 0; k < 6; ++k) v += G[5 * k + j] * s[k];
                    c.fa[j] += sign * w * v;
                }
            };
            if (thermal) {
                double T = 0.0;
                for (int i = 0; i < 4; ++i) T += N[i] * (*dT)[static_cast<std::size_t>(i)];
                add_load(thermal_stress(D, alpha, T), 1.0);
            }
            if (s0 != nullptr) add_load(*s0, -1.0);
        }
    // Only possible after the last point, since the mode block is not complete before.
    invert_modes(c.Kaa, m, c.Kaa_inv);
    return c;
}

std::vector<double> stiff_cpe4i(const NodeCoords& coords, const Mat6& D, int m) {
    // Loads play no part here, so zero expansion and null pointers are passed.
    const Cpe4iCondensation c = cpe4i_core(coords, D, Vec6{}, nullptr, nullptr, m);
    // X = Kaa^-1 Kua^T (m x 12)
    double X[5][12] = {};
    for (int i = 0; i < m; ++i)
        for (int b = 0; b < 12; ++b)
            for (int j = 0; j < m; ++j) X[i][b] += c.Kaa_inv[5 * i + j] * c.Kua[5 * b + j];
    // Static condensation Kuu - Kua Kaa^-1 Kua^T. With single numbers 10, 4 and 8 it gives 10 - 4
    // x 4 / 8 = 8: the modes can only soften the element. Using Kua^T for the second coupling
    // block requires a symmetric D.
    std::vector<double> K(c.Kuu.begin(), c.Kuu.end());
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 12; ++b)
            for (int i = 0; i < m; ++i) K[12 * a + b] -= c.Kua[5 * a + i] * X[i][b];
    return K;
}

std::vector<double> thermal_cpe4i(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& dT, int m) {
    const std::vector<double> T = nodal_values(dT, 4);
    return condensed_load(cpe4i_core(coords, D, alpha, &T, nullptr, m));
}

std::vector<double> initial_force_cpe4i(const std::string& type, const NodeCoords& coords,
                                        const Mat6& D, const Vec6& s0) {
    const bool ps = element_traits(type).is(ElementKind::CPS4I);
    // The plane-stress reduction is done here, so the caller passes the 3-D D. The stiffness,
    // thermal and recovery functions do not reduce it and need the final matrix.
    const Mat6 De = ps ? plane_stress_D(D) : D;
    return condensed_load(cpe4i_core(coords, De, Vec6{}, nullptr, &s0, ps ? 4 : 5));
}

void recover_cpe4i(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                   std::vector<Vec6>& stress, int m, const Vec6* s0) {
    const std::vector<double> T = nodal_values(dT, 4);
    const Cpe4iCondensation c = cpe4i_core(coords, D, alpha, &T, s0, m);
    std::array<double, 5> r = c.fa;
    // What is left of the mode load once the displacements have taken their share; solving with it
    // gives the amplitudes.
    for (int j = 0; j < m; ++j)
        for (int a = 0; a < 12; ++a) r[j] -= c.Kua[5 * a + j] * u[static_cast<std::size_t>(a)];
    const std::array<double, 5> amp = solve_modes(c, r);
    double A[2][2], J0 = 0.0;
    cpe4i_center_invJ(coords, A, J0);
    std::array<Vec6, 4> e{}, s{};
    GradList grad(4);
    double N[4], B[72], G[30];
    int p = 0;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            const double det = cpe4_dNdx(coords, xi, eta, grad, N);
            B_from_grad(grad, B, 4);
            cpe4i_Binc(xi, eta, A, J0, det, m, G);
            // The total strain is the displacement part plus the mode part; without the second the
            // stress would not match the condensed stiffness.
            e[p] = B_times(B, u, 12);
            for (int k = 0; k < 6; ++k)
                for (int j = 0; j < m; ++j) e[p][k] += G[5 * k + j] * amp[j];
            double t = 0.0;
            for (int i = 0; i < 4; ++i) t += N[i] * T[static_cast<std::size_t>(i)];
            // The initial stress acts only through the amplitudes; it is not added to the stress
            // here.
            s[p] = stress_of(D, e[p], alpha, t);
            for (int k : {4, 5}) e[p][k] = s[p][k] = 0.0;
            ++p;
        }
    // Both lists run with xi outer and eta inner, the order in which p counted the points.
    bilinear_extrapolate(e, strain);
    bilinear_extrapolate(s, stress);
}

}  // namespace quellarion
