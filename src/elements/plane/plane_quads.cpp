/*
 * Computes stiffness, thermal force, nodal strain and stress, and initial-stress force for
 * four-node plane elements. The kernels share one pattern: quad_point fills a scratch QuadPoint
 * with gradients, shape values, determinant and B, and the result is weighted by the absolute
 * determinant. The CPE4 routines first compute an element-mean volumetric matrix and then correct
 * B with it at every point, in stiffness, load and recovery alike, so the three stay consistent.
 * One-point variants evaluate only the centre with weight 4. Condensation to plane stress happens
 * inside thermal_cps4 and recover_cps4, whereas the stiffness and one-point routines use D as
 * given.
 */
#include "elements/plane/plane_quads.hpp"

#include <cmath>
#include <stdexcept>

#include "elements/shapes/hex8.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

// Scratch data of one integration point, reused across a loop. B is 6 x 12 in row-major order and
// is overwritten by quad_point, so any bbar correction has to be applied again after each call.
struct QuadPoint {
    GradList grad = GradList(4);
    double N[4] = {};
    double det = 0.0;
    double B[72] = {};
};

void quad_point(const NodeCoords& coords, double xi, double eta, QuadPoint& q) {
    q.det = cpe4_dNdx(coords, xi, eta, q.grad, q.N);
    B_from_grad(q.grad, q.B, 4);
}

double interpolate(const double N[4], const std::vector<double>& T) {
    double t = 0.0;
    for (int i = 0; i < 4; ++i) t += N[i] * T[static_cast<std::size_t>(i)];
    return t;
}

// B-bar of CPE4: the in-plane dilatation takes its element mean.
void bbar(QuadPoint& q, const double Bm[72]) {
    double Bv[72];
    cpe4_Bvol(q.grad, Bv);
    // Only rows 11 and 22 change, so shear is untouched. With normal strains 0.03 and 0.01 at the
    // point and a mean dilatation of 0.02, both rows shift by (0.02 - 0.04) / 2 = -0.01 to 0.02
    // and 0.00: the sum becomes the mean and the difference is kept.
    for (int i = 0; i < 72; ++i) q.B[i] += Bm[i] - Bv[i];
}

void zero(Vec6& v, std::initializer_list<int> comps) {
    for (int c : comps) v[static_cast<std::size_t>(c)] = 0.0;
}

}  // namespace

double cpe4_dNdx(const NodeCoords& c, double xi, double eta, GradList& grad, double N[4]) {
    if (c.size() != 4) throw std::runtime_error("CPE4 需要 4 节点");
    double dxi[4], deta[4];
    quad4_shape(xi, eta, N, dxi, deta);
    const Quad4Jacobian J = quad4_jacobian(c, dxi, deta);
    // A collapsed point stops the calculation here, unlike the quadratic elements, which skip it.
    // Writing the test as a negation makes a NaN determinant throw as well.
    if (!(std::abs(J.det) >= 1e-30)) throw std::runtime_error("CPE4 Jacobian 过小");
    double dx[4], dy[4];
    quad4_gradients(J, dxi, deta, dx, dy);
    grad.resize(4);
    for (int i = 0; i < 4; ++i) grad[i] = {dx[i], dy[i], 0.0};
    return J.det;
}

void cpe4_Bvol(const GradList& g, double Bv[72]) {
    for (int i = 0; i < 72; ++i) Bv[i] = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < 2; ++r) {
            // The index is row r times 12 columns plus DOF 3i (x) or 3i + 1 (y); the out-of-plane
            // column stays zero. Adding the two rows gives the full in-plane dilatation.
            Bv[12 * r + 3 * i] = 0.5 * g[i][0];
            Bv[12 * r + 3 * i + 1] = 0.5 * g[i][1];
        }
}

void cpe4_mean_Bvol(const NodeCoords& coords, double Bm[72]) {
    for (int i = 0; i < 72; ++i) Bm[i] = 0.0;
    double sum = 0.0;
    QuadPoint q;
    double Bv[72];
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            quad_point(coords, xi, eta, q);
            // The 2x2 rule has unit weights, so the determinant alone is the area share of the
            // point and sum ends up as the element area.
            const double w = std::abs(q.det);
            cpe4_Bvol(q.grad, Bv);
            for (int i = 0; i < 72; ++i) Bm[i] += w * Bv[i];
            sum += w;
        }
    if (!(sum > 1e-30)) throw std::runtime_error("CPE4 面积非正");
    for (int i = 0; i < 72; ++i) Bm[i] /= sum;
}

std::vector<double> stiff_cpe4(const NodeCoords& coords, const Mat6& D) {
    double Bm[72];
    // The mean needs a complete pass over the points, so it must be finished before the stiffness
    // loop can correct the first B.
    cpe4_mean_Bvol(coords, Bm);
    std::vector<double> K(144, 0.0);
    QuadPoint q;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            quad_point(coords, xi, eta, q);
            bbar(q, Bm);
            add_BTDB(q.B, D, std::abs(q.det), K.data(), 12);
        }
    return K;
}

std::vector<double> stiff_cps4(const NodeCoords& coords, const Mat6& D) {
    std::vector<double> K(144, 0.0);
    QuadPoint q;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            quad_point(coords, xi, eta, q);
            add_BTDB(q.B, D, std::abs(q.det), K.data(), 12);
        }
    return K;
}

std::vector<double> stiff_cps4r(const NodeCoords& coords, const Mat6& D) {
    std::vector<double> K(144, 0.0);
    QuadPoint q;
    quad_point(coords, 0.0, 0.0, q);
    // The reference square has area 4, and the single centre point carries all of it.
    const double A = 4.0 * std::abs(q.det);
    add_BTDB(q.B, D, A, K.data(), 12);
    // Hourglass stiffness only for a material isotropic in the plane.
    const double G = D[21];
    // D[0], D[7] and D[1] are the 11, 22 and 11-22 entries. In-plane isotropy means D11 = D22 and
    // D11 - D12 = 2G, which holds for full and condensed matrices: with E = 200 and nu = 0.25, G
    // is 80 and the difference is 240 - 80 or 213.33 - 53.33, 160 both times. If the test fails,
    // the one-point matrix is returned and the hourglass patterns keep no stiffness.
    if (!(G > 0.0) || !(std::abs(D[0] - D[7]) <= 1e-10 * G) ||
        !(std::abs(D[0] - D[1] - 2.0 * G) <= 1e-10 * G))
        return K;
    // Alternating nodal pattern that produces no strain at the centre of a parallelogram, so the
    // one-point stiffness cannot resist it.
    static constexpr double h[4] = {1.0, -1.0, 1.0, -1.0};
    double hx = 0.0, hy = 0.0, S = 0.0;
    for (int i = 0; i < 4; ++i) {
        hx += h[i] * coords[i][0];
        hy += h[i] * coords[i][1];
        S += q.grad[i][0] * q.grad[i][0] + q.grad[i][1] * q.grad[i][1];
    }
    double gamma[4];
    // Removes the linear part of the pattern, leaving gamma orthogonal to constant and linear
    // displacement fields. Rigid motion and uniform strain therefore get no hourglass force, even
    // on a distorted quadrilateral. For a parallelogram hx and hy are zero and gamma equals h.
    for (int i = 0; i < 4; ++i) gamma[i] = h[i] - hx * q.grad[i][0] - hy * q.grad[i][1];
    // A * S is dimensionless, so the stiffness does not depend on element size. A unit square has
    // A = 1 and S = 4 * (0.25 + 0.25) = 2, which gives c = 0.000625 G.
    const double c = G * 0.005 * A * S * 0.0625;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The x and y patterns are stiffened separately with the same factor, without
            // coupling; out-of-plane DOFs receive nothing.
            K[12 * (3 * i) + 3 * j] += c * gamma[i] * gamma[j];
            K[12 * (3 * i + 1) + 3 * j + 1] += c * gamma[i] * gamma[j];
        }
    return K;
}

std::vector<double> thermal_cpe4(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    const std::vector<double> T = nodal_values(dT, 4);
    double Bm[72];
    cpe4_mean_Bvol(coords, Bm);
    std::vector<double> f(12, 0.0);
    QuadPoint q;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            quad_point(coords, xi, eta, q);
            // The load needs the same corrected B as stiff_cpe4, otherwise free thermal expansion
            // would not balance against the stiffness.
            bbar(q, Bm);
            add_BT_sigma(q.B, thermal_stress(D, alpha, interpolate(q.N, T)), std::abs(q.det),
                         f.data(), 12);
        }
    return f;
}

std::vector<double> thermal_cps4(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    const Mat6 Dps = plane_stress_D(D);
    const std::vector<double> T = nodal_values(dT, 4);
    std::vector<double> f(12, 0.0);
    QuadPoint q;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            quad_point(coords, xi, eta, q);
            add_BT_sigma(q.B, thermal_stress(Dps, alpha, interpolate(q.N, T)), std::abs(q.det),
                         f.data(), 12);
        }
    return f;
}

// D is used without condensation, so for plane stress the caller has to pass the condensed matrix,
// unlike in thermal_cps4.
std::vector<double> thermal_cps4r(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& dT) {
    const std::vector<double> T = nodal_values(dT, 4);
    std::vector<double> f(12, 0.0);
    QuadPoint q;
    quad_point(coords, 0.0, 0.0, q);
    add_BT_sigma(q.B, thermal_stress(D, alpha, interpolate(q.N, T)), 4.0 * std::abs(q.det),
                 f.data(), 12);
    return f;
}

void bilinear_extrapolate(const std::array<Vec6, 4>& v, std::vector<Vec6>& out) {
    const double X = GAUSS_1D[1];
    // Linear extrapolation from the points at -X and +X to -1 and +1. With X = 0.57735, A is about
    // 1.366 and B about -0.366; they add up to 1, so a uniform field is reproduced. Along one
    // axis, point values 10 and 20 give 13.66 - 7.32 = 6.34 at the near end.
    const double A = (1.0 + X) / (2.0 * X), B = (X - 1.0) / (2.0 * X);
    out.assign(4, Vec6{});
    for (int n = 0; n < 4; ++n) {
        // weights on the points at (-X, +X) for this node's side of each axis
        const double wx[2] = {QUAD4_XI[n][0] < 0 ? A : B, QUAD4_XI[n][0] < 0 ? B : A};
        const double wy[2] = {QUAD4_XI[n][1] < 0 ? A : B, QUAD4_XI[n][1] < 0 ? B : A};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 6; ++k) out[n][k] += wx[i] * wy[j] * v[2 * i + j][k];
    }
}

void recover_cpe4(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    const std::vector<double> T = nodal_values(dT, 4);
    double Bm[72];
    cpe4_mean_Bvol(coords, Bm);
    std::array<Vec6, 4> e{}, s{};
    QuadPoint q;
    int p = 0;
    // xi must stay the outer loop, because bilinear_extrapolate reads the point values as 2 * i +
    // j with i along xi.
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            quad_point(coords, xi, eta, q);
            bbar(q, Bm);
            e[p] = B_times(q.B, u, 12);
            s[p] = stress_of(D, e[p], alpha, interpolate(q.N, T));
            // Component 33 is kept: under plane strain its stress is generally nonzero even though
            // the strain is not.
            zero(e[p], {4, 5});
            zero(s[p], {4, 5});
            ++p;
        }
    bilinear_extrapolate(e, strain);
    bilinear_extrapolate(s, stress);
}

void recover_cps4(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    const Mat6 Dps = plane_stress_D(D);
    const std::vector<double> T = nodal_values(dT, 4);
    std::array<Vec6, 4> e{}, s{};
    QuadPoint q;
    int p = 0;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            quad_point(coords, xi, eta, q);
            e[p] = B_times(q.B, u, 12);
            s[p] = stress_of(Dps, e[p], alpha, interpolate(q.N, T));
            zero(e[p], {2, 4, 5});
            zero(s[p], {2, 4, 5});
            ++p;
        }
    bilinear_extrapolate(e, strain);
    bilinear_extrapolate(s, stress);
}

void recover_cps4r(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& dT, bool plane_stress,
                   std::vector<Vec6>& strain, std::vector<Vec6>& stress) {
    const std::vector<double> T = nodal_values(dT, 4);
    QuadPoint q;
    quad_point(coords, 0.0, 0.0, q);
    Vec6 e = B_times(q.B, u, 12);
    Vec6 s = stress_of(D, e, alpha, interpolate(q.N, T));
    // The flag only controls which components are cleared; it does not condense D, which must
    // already match the element type.
    if (plane_stress) {
        zero(e, {2, 4, 5});
        zero(s, {2, 4, 5});
    }
    strain.assign(4, e);
    stress.assign(4, s);
}

std::array<double, 9> voigt_plane_stress_D33(const Mat6& D) {
    // Positions of 11, 22 and 12 in the six-component order. For example, r[5] (row 22, column 12)
    // is read from D[6 * 1 + 3] = D[9].
    static constexpr int idx[3] = {0, 1, 3};
    std::array<double, 9> r{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) r[3 * a + b] = D[6 * idx[a] + idx[b]];
    return r;
}

void tangent_plane_to_voigt6(const std::array<double, 9>& in, Mat6& out) {
    static constexpr int idx[3] = {0, 1, 3};
    // The whole matrix is cleared first, so whatever out held is lost and the rows and columns of
    // 33, 13 and 23 end up zero.
    out.fill(0.0);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) out[6 * idx[a] + idx[b]] = in[3 * a + b];
}

void add_plane_elastic_initial_stress_force(const std::string& type, const NodeCoords& coords,
                                            const Vec6& s0, std::vector<double>& force) {
    // A mismatch in size is ignored silently and leaves force unchanged, so the routine can be
    // called for element types it does not handle.
    if (coords.size() != 4 || force.size() < 12) return;
    bool all_zero = true;
    for (double v : s0) all_zero = all_zero && v == 0.0;
    if (all_zero) return;
    const double X = 0.5773502691896258;
    std::vector<std::array<double, 3>> pts;
    if (element_traits(type).is(ElementKind::CPS4R))
        pts = {{0.0, 0.0, 4.0}};
    else
        pts = {{-X, -X, 1.0}, {X, -X, 1.0}, {-X, X, 1.0}, {X, X, 1.0}};
    for (const auto& p : pts) {
        double N[4], dxi[4], deta[4];
        quad4_shape(p[0], p[1], N, dxi, deta);
        const Quad4Jacobian J = quad4_jacobian(coords, dxi, deta);
        // An exactly singular point is skipped here, whereas cpe4_dNdx would throw.
        if (J.det == 0.0) continue;
        const double w = std::abs(J.det) * p[2];
        double gx[4], gy[4];
        quad4_gradients(J, dxi, deta, gx, gy);
        for (int k = 0; k < 4; ++k) {
            const double bx = gx[k];
            const double by = gy[k];
            // Adds to what force already holds. On a unit square with one point, w is 4 * 0.25 =
            // 1, so a sigma0 of 100 in 11 puts -50 on each left node (bx = -0.5) and +50 on each
            // right node. The third DOF is not touched.
            force[3 * k] += w * (s0[0] * bx + s0[3] * by);
            force[3 * k + 1] += w * (s0[1] * by + s0[3] * bx);
        }
    }
}

}  // namespace quellarion
