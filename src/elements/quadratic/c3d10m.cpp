/*
 * Builds the modified tetrahedron from four sub-hexahedra spanning 15 points, of which the ten
 * nodes and the centre carry freedoms. assemble33 forms the 33 x 33 system, spreading face-point
 * terms onto face nodes and adding the centre penalty; condense then eliminates the centre,
 * leaving 30 freedoms for stiffness and thermal force. Recovery assembles the uncondensed system
 * again, solves for the centre displacement, rebuilds the face points and evaluates strains from
 * all 15. Placement, assembly and recovery must therefore use the same settings and the same point
 * numbering.
 */
#include "elements/quadratic/c3d10m.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/vec3.hpp"
#include "elements/quadratic/c3d10.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/shapes/continuum_ops.hpp"

namespace quellarion {
namespace {

using Vec3 = std::array<double, 3>;

// Row f describes face point 11 + f, and the mid-side row must name the edges of the same face.
// Mid-sides 4 to 9 lie on edges 0-1, 1-2, 2-0, 0-3, 1-3 and 2-3.
constexpr int kFaceCorners[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
constexpr int kFaceMidsides[4][3] = {{4, 5, 6}, {4, 7, 8}, {5, 8, 9}, {6, 7, 9}};
// Sub-hexahedron h: corner node h, its three mid-sides, its three face points and
// the centre point 10, in the corner order of the 8-node hexahedron.
constexpr int kSubHex[4][8] = {{0, 4, 11, 6, 7, 12, 10, 14},
                               {1, 5, 11, 4, 8, 13, 10, 12},
                               {2, 6, 11, 5, 9, 14, 10, 13},
                               {3, 8, 12, 7, 9, 13, 10, 14}};
constexpr double kCentreCorner = -0.006803281;
constexpr double kCentreMidside = 0.162131146;
// Equals 4 * kCentreCorner + 6 * kCentreMidside. The two Norm constants are the weights already
// divided by it, so they sum to 1; all five must change together or the penalty will pull the
// centre away from where it is placed.
constexpr double kCentreSum = 0.945573752;
constexpr double kCentreCornerNorm = -0.007194870823783188;
constexpr double kCentreMidsideNorm = 0.17146324721585546;

// Three freedoms for each of the ten nodes and the centre, which owns 30 to 32. Face points have
// none of their own.
constexpr int kDofs = 33;

using vec3::sub;
using vec3::cross;
using vec3::dot;
using vec3::norm;

// Six times the signed volume; the sign follows the node order.
double tet_volume6(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    return dot(sub(p1, p0), cross(sub(p2, p0), sub(p3, p0)));
}

// Volume-averaged trilinear gradients of one sub-hexahedron.
bool hex_uniform(const std::vector<Vec3>& x, const C3D10MSettings& s, std::vector<Vec3>& grads,
                 double& V) {
    grads.assign(8, Vec3{});
    V = 0.0;
    std::vector<Vec3> dN(8), g;
    auto natural = [&dN](double xi, double eta, double zeta) {
        const Hex8Grad d = shape_derivatives_natural(xi, eta, zeta);
        for (int i = 0; i < 8; ++i) dN[static_cast<std::size_t>(i)] = d[static_cast<std::size_t>(i)];
    };
    // One evaluation at the middle stands for the whole natural cube, whose volume is 8. V keeps
    // its sign here, so the caller can detect a mirrored shape.
    if (s.one_point) {
        natural(0.0, 0.0, 0.0);
        double detJ = 0.0;
        if (!map_jacobian(x, dN, 8, detJ, g)) return false;
        V = 8.0 * detJ;
        grads = g;
        return std::abs(V) > 1e-30;
    }
    // Accumulates detJ * gradient and divides by the summed detJ afterwards, so larger parts of
    // the hexahedron count for more. A point whose mapping fails adds to neither sum. On a false
    // return the gradients are not normalised and must not be used.
    for (const auto& p : gauss_points()) {
        natural(p[0], p[1], p[2]);
        double detJ = 0.0;
        if (!map_jacobian(x, dN, 8, detJ, g)) continue;
        V += detJ;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k) grads[static_cast<std::size_t>(i)][k] += detJ * g[static_cast<std::size_t>(i)][k];
    }
    if (!(std::abs(V) >= 1e-30)) return false;
    for (auto& gi : grads)
        for (double& v : gi) v /= V;
    return true;
}

// (point, coefficient) pairs through which a local point reaches the freedoms.
struct DofPair {
    int point;
    double coef;
};
// Nodes and the centre map to themselves with coefficient 1, while a face point expands to six
// pairs, so out needs room for six. Point 12 gives f = 1: corners 0, 1, 3 and mid-sides 4, 7, 8.
// The weights are those that place the point in c3d10m_place15, which keeps displacement and
// geometry consistent.
int dof_pairs(int p, const C3D10MSettings& s, DofPair out[6]) {
    if (p <= 10) {
        out[0] = {p, 1.0};
        return 1;
    }
    const int f = p - 11;
    for (int i = 0; i < 3; ++i) {
        out[i] = {kFaceCorners[f][i], s.corner_weight};
        out[3 + i] = {kFaceMidsides[f][i], s.midside_weight};
    }
    return 6;
}

// Temperature of one of the 15 points from the nodal values.
double point_temperature(int p, const std::vector<double>& T, const C3D10MSettings& s) {
    if (p <= 9) return T[static_cast<std::size_t>(p)];
    // This is the mean of the four face temperatures written out on the nodes. Each corner lies on
    // three faces, giving 3/4 of the corner weight, and each mid-side on two, giving 2/4 of the
    // mid-side weight.
    if (p == 10) {
        double v = 0.0;
        for (int i = 0; i < 4; ++i) v += 0.75 * s.corner_weight * T[static_cast<std::size_t>(i)];
        for (int i = 4; i < 10; ++i) v += 0.5 * s.midside_weight * T[static_cast<std::size_t>(i)];
        return v;
    }
    const int f = p - 11;
    double v = 0.0;
    // The recursion goes one level deep, since the face tables hold node numbers up to 9 only.
    for (int i = 0; i < 3; ++i)
        v += s.corner_weight * point_temperature(kFaceCorners[f][i], T, s) +
             s.midside_weight * point_temperature(kFaceMidsides[f][i], T, s);
    return v;
}

Vec6 thermal_strain(const Vec6& alpha, double T) {
    Vec6 e{};
    for (int k = 0; k < 6; ++k) e[k] = alpha[k] * T;
    return e;
}

double mean_of_ten(const std::vector<double>& T) {
    double s = 0.0;
    for (int i = 0; i < 10; ++i) s += T[static_cast<std::size_t>(i)];
    return 0.1 * s;
}

// Ten nodal temperature changes, missing trailing values as 0.
std::vector<double> ten_values(const std::vector<double>& dT) {
    std::vector<double> T(10, 0.0);
    for (std::size_t i = 0; i < 10 && i < dT.size(); ++i) T[i] = dT[i];
    return T;
}

struct SubHexOutput {
    std::array<Vec6, 4> strain{};
    std::array<Vec6, 4> stress{};
};

// Fills the uncondensed K and F from scratch on each call, so earlier contents are lost. F stays
// zero unless thermal is set, and strains and stresses are produced only when both u45 and out are
// given. Callers check for ten coordinates first; T must hold ten values. A sub-hexahedron without
// usable volume contributes nothing and leaves zeros in out.
void assemble33(const NodeCoords& coords, const Mat6& D, const C3D10MSettings& s,
                std::vector<double>& K, std::vector<double>& F, const Vec6& alpha,
                const std::vector<double>& T, bool thermal, const std::vector<double>* u45,
                SubHexOutput* out) {
    K.assign(kDofs * kDofs, 0.0);
    F.assign(kDofs, 0.0);
    if (out) *out = SubHexOutput{};
    const std::vector<Vec3> pts = c3d10m_place15(coords, s);
    std::vector<Vec3> x(8), grads;
    std::vector<double> B(144), Kh(576);
    for (int h = 0; h < 4; ++h) {
        // A local copy, because the mirrored case reorders it. Later steps use idx rather than
        // kSubHex so that rows of B keep matching their points.
        int idx[8];
        std::copy(std::begin(kSubHex[h]), std::end(kSubHex[h]), idx);
        auto gather = [&] {
            for (int k = 0; k < 8; ++k) x[static_cast<std::size_t>(k)] = pts[static_cast<std::size_t>(idx[k])];
        };
        gather();
        double V = 0.0;
        if (!hex_uniform(x, s, grads, V)) continue;
        // Swapping local nodes 1 with 3 and 5 with 7 reflects the hexahedron across a diagonal,
        // which reverses the sign of its volume without moving a point. The gradients must be
        // computed again because they follow the local order.
        if (V < 0.0) {
            // A mirrored element: the same sub-hexahedron with its faces turned.
            std::swap(idx[1], idx[3]);
            std::swap(idx[5], idx[7]);
            gather();
            if (!hex_uniform(x, s, grads, V) || V < 0.0) continue;
        }
        B_from_grad(grads, B.data(), 8);
        // add_BTDB accumulates, so the previous sub-hexahedron must be cleared out.
        std::fill(Kh.begin(), Kh.end(), 0.0);
        add_BTDB(B.data(), D, V, Kh.data(), 24);
        DofPair pk[6], pl[6];
        for (int k = 0; k < 8; ++k) {
            const int nk = dof_pairs(idx[k], s, pk);
            for (int l = 0; l < 8; ++l) {
                const int nl = dof_pairs(idx[l], s, pl);
                // Applies the face-point constraint on both sides, like P^T Kh P, without forming
                // P. A term between two face points spreads over 6 x 6 node pairs; one between two
                // nodes goes to a single entry.
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) {
                        const double v = Kh[static_cast<std::size_t>((3 * k + r) * 24 + 3 * l + c)];
                        if (v == 0.0) continue;
                        for (int a = 0; a < nk; ++a)
                            for (int b = 0; b < nl; ++b)
                                K[static_cast<std::size_t>((3 * pk[a].point + r) * kDofs + 3 * pl[b].point + c)] +=
                                    pk[a].coef * v * pl[b].coef;
                    }
            }
        }
        if (thermal) {
            double sumT = 0.0, sumN = 0.0;
            for (const auto& g : gauss_points()) {
                const auto N = shape_functions(g[0], g[1], g[2]);
                for (int k = 0; k < 8; ++k) {
                    sumT += N[static_cast<std::size_t>(k)] * point_temperature(idx[k], T, s);
                    sumN += N[static_cast<std::size_t>(k)];
                }
            }
            // Averages the interpolated temperature over the Gauss points without weighting by
            // detJ. Dividing by the sum of the shape functions makes it a true mean, so equal
            // corner temperatures of 10 give 10.
            const double Tm = sumN > 1e-14 ? sumT / sumN : 0.0;
            const Vec6 sig = mul_D(D, thermal_strain(alpha, Tm));
            for (int k = 0; k < 8; ++k) {
                const int nk = dof_pairs(idx[k], s, pk);
                for (int r = 0; r < 3; ++r) {
                    // This is V * B^T * sig for one local freedom, spread with the same
                    // coefficients as the stiffness. Different coefficients would let uniform
                    // heating produce stress.
                    double fh = 0.0;
                    for (int q = 0; q < 6; ++q) fh += B[static_cast<std::size_t>(q * 24 + 3 * k + r)] * sig[q];
                    fh *= V;
                    for (int a = 0; a < nk; ++a) F[static_cast<std::size_t>(3 * pk[a].point + r)] += pk[a].coef * fh;
                }
            }
        }
        // u45 already holds face-point displacements, so B is applied to the points directly,
        // without dof_pairs.
        if (out && u45) {
            Vec6 e{};
            for (int q = 0; q < 6; ++q)
                for (int k = 0; k < 8; ++k)
                    for (int d = 0; d < 3; ++d)
                        e[q] += B[static_cast<std::size_t>(q * 24 + 3 * k + d)] *
                                (*u45)[static_cast<std::size_t>(3 * idx[k] + d)];
            // Stress subtracts the expansion at the plain mean of the ten nodal temperatures, one
            // value for all four sub-hexahedra. The stored strain remains the total one.
            const Vec6 th = thermal_strain(alpha, mean_of_ten(T));
            Vec6 mech{};
            for (int q = 0; q < 6; ++q) mech[q] = e[q] - th[q];
            out->strain[static_cast<std::size_t>(h)] = e;
            out->stress[static_cast<std::size_t>(h)] = mul_D(D, mech);
        }
    }

    // Centre penalty: w . u is the gap between the centre and its interpolation.
    double w[11];
    // The ten weights must match how c3d10m_place15 locates the centre. When they sum to 1, the -1
    // for the centre cancels them under a translation, which then costs no energy.
    for (int i = 0; i < 4; ++i) w[i] = s.mb_centre ? kCentreCornerNorm : 0.75 * s.corner_weight;
    for (int i = 4; i < 10; ++i) w[i] = s.mb_centre ? kCentreMidsideNorm : 0.5 * s.midside_weight;
    w[10] = -1.0;
    // Reads D as isotropic: entry 21 is row 3, column 3 of the row-major 6 x 6 matrix, a shear
    // term. With D[0] = 3 and D[21] = 1, lambda is 1 and E is 1 * (3 + 2) / 2 = 2.5. The test on
    // D[0] - G guards the divisor lambda + G.
    const double G = D[21];
    const double lambda = D[0] - 2.0 * G;
    const double E = std::abs(D[0] - G) >= 1e-30 ? G * (3.0 * lambda + 2.0 * G) / (lambda + G)
                                                 : std::max(1.0, G);
    const Vec3 &p0 = coords[0], &p1 = coords[1], &p2 = coords[2], &p3 = coords[3];
    const Vec3 e1 = sub(p1, p0), e2 = sub(p2, p0), e3 = sub(p3, p0);
    const double triple2 = 2.0 * std::abs(dot(e1, cross(e2, e3)));
    // R becomes the circumscribed radius of the corner tetrahedron. The edge length remains as a
    // fallback when the corners are nearly coplanar, where the formula would divide by almost
    // zero.
    double R = norm(e1);
    if (triple2 >= 1e-30) {
        Vec3 num{};
        const Vec3 c23 = cross(e2, e3), c31 = cross(e3, e1), c12 = cross(e1, e2);
        for (int k = 0; k < 3; ++k)
            num[k] = dot(e1, e1) * c23[k] + dot(e2, e2) * c31[k] + dot(e3, e3) * c12[k];
        R = norm(num) / triple2;
    }
    const double Vt = std::abs(tet_volume6(p0, p1, p2, p3)) / 6.0;
    const double S = 0.5 * (norm(cross(sub(p2, p1), sub(p3, p1))) + norm(cross(e2, e3)) +
                            norm(cross(e1, e2)) + norm(cross(e1, e3)));
    double A = 0.0;
    if (S >= 1e-30) {
        // Inscribed radius from volume and surface. For unit edges along the axes, Vt = 1/6 and S
        // = 2.366, so r_in = 0.211 and A = 0.140.
        const double r_in = 3.0 * Vt / S;
        A = 3.141592653589793 * r_in * r_in;
    }
    // For the same unit tetrahedron, R is 0.866, so the second form gives 0.162 * E * c0 and the
    // volume form 0.303 * E * c0. The floors on Vt and R keep flat shapes finite.
    const double kpen = s.hg_volume ? E * s.c0 * std::pow(std::max(Vt, 1e-30), 0.6666666666666666)
                                    : E * s.c0 * A / std::max(R, 1e-12);
    // Adds kpen * w w^T to each direction separately, with no coupling between x, y and z. As
    // w[10] is -1, the centre diagonal gains exactly kpen, which stiffens the block that
    // condensation inverts.
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 11; ++j)
            for (int d = 0; d < 3; ++d)
                K[static_cast<std::size_t>((3 * i + d) * kDofs + 3 * j + d)] += kpen * w[i] * w[j];
}

// The centre block with its diagonal nudged, as the condensation inverts it.
bool centre_inverse(const std::vector<double>& K, Mat3& inv) {
    Mat3 Kcc{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) Kcc[a][b] = K[static_cast<std::size_t>((30 + a) * kDofs + 30 + b)];
    // The added 1 keeps the nudge at 1e-12 even when a diagonal is zero. Recovery uses this same
    // inverse, or the same nudge in its diagonal variant.
    for (int d = 0; d < 3; ++d) Kcc[d][d] += (std::abs(Kcc[d][d]) + 1.0) * 1e-12;
    return inv3(Kcc, inv);
}

// Static condensation: K becomes Knn - Knc Kcc^-1 Kcn and, on request, F becomes Fn - Knc Kcc^-1
// Fc. Only the leading 30 rows and columns are updated; the centre's entries keep their old values
// and callers drop them. If the centre block cannot be inverted, K and F are left as they were.
void condense(std::vector<double>& K, std::vector<double>& F, bool with_force) {
    Mat3 inv{};
    if (!centre_inverse(K, inv)) return;
    const std::vector<double> K0 = K;
    const std::vector<double> F0 = F;
    for (int i = 0; i < 30; ++i) {
        double t[3] = {};  // K_ic Kcc^-1
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a) t[b] += K0[static_cast<std::size_t>(i * kDofs + 30 + a)] * inv[a][b];
        for (int j = 0; j < 30; ++j) {
            double v = 0.0;
            for (int b = 0; b < 3; ++b) v += t[b] * K0[static_cast<std::size_t>((30 + b) * kDofs + j)];
            K[static_cast<std::size_t>(i * kDofs + j)] -= v;
        }
        if (with_force) {
            double v = 0.0;
            for (int b = 0; b < 3; ++b) v += t[b] * F0[static_cast<std::size_t>(30 + b)];
            F[static_cast<std::size_t>(i)] -= v;
        }
    }
}

void check_count(const NodeCoords& coords) {
    if (coords.size() != 10) throw std::runtime_error("C3D10M 需要 10 节点");
}

}  // namespace

std::vector<Vec3> c3d10m_place15(const NodeCoords& coords, const C3D10MSettings& s) {
    std::vector<Vec3> p(15, Vec3{});
    for (std::size_t i = 0; i < 10; ++i) p[i] = coords[i];
    // Face points come before the centre because the default centre is their mean.
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                p[static_cast<std::size_t>(11 + f)][k] +=
                    s.corner_weight * coords[static_cast<std::size_t>(kFaceCorners[f][i])][k] +
                    s.midside_weight * coords[static_cast<std::size_t>(kFaceMidsides[f][i])][k];
    if (s.mb_centre) {
        for (int k = 0; k < 3; ++k) {
            double v = 0.0;
            for (int i = 0; i < 4; ++i) v += kCentreCorner * coords[static_cast<std::size_t>(i)][k];
            for (int i = 4; i < 10; ++i) v += kCentreMidside * coords[static_cast<std::size_t>(i)][k];
            // Dividing by the weight sum makes the centre move with the element under a
            // translation.
            p[10][k] = v / kCentreSum;
        }
    } else {
        for (int k = 0; k < 3; ++k)
            p[10][k] = 0.25 * (p[11][k] + p[12][k] + p[13][k] + p[14][k]);
    }
    return p;
}

std::vector<double> stiff_c3d10m(const NodeCoords& coords, const Mat6& D, const C3D10MSettings& s) {
    check_count(coords);
    std::vector<double> K, F;
    assemble33(coords, D, s, K, F, Vec6{}, std::vector<double>(10, 0.0), false, nullptr, nullptr);
    condense(K, F, false);
    std::vector<double> out(900);
    // Copies the leading block while changing the row stride from 33 to 30.
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j)
            out[static_cast<std::size_t>(30 * i + j)] = K[static_cast<std::size_t>(i * kDofs + j)];
    return out;
}

std::vector<double> thermal_c3d10m(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                   const std::vector<double>& nodal_dT, const C3D10MSettings& s) {
    check_count(coords);
    std::vector<double> K, F;
    assemble33(coords, D, s, K, F, alpha, ten_values(nodal_dT), true, nullptr, nullptr);
    // The force on the centre must be condensed too; simply cutting F at 30 would lose its share
    // of the expansion load.
    condense(K, F, true);
    return std::vector<double>(F.begin(), F.begin() + 30);
}

// Mode 1 delegates to the ordinary tetrahedron. Otherwise the centre displacement is solved first,
// then mode 3 averages strains evaluated at the nodes, while the remaining modes extrapolate from
// the sub-hexahedra. Mode 6 differs from the default only in how it solves for the centre.
void recover_c3d10m(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                    const Vec6& alpha, const std::vector<double>& nodal_dT,
                    std::vector<Vec6>& strain, std::vector<Vec6>& stress, const C3D10MSettings& s) {
    check_count(coords);
    if (u.size() != 30) throw std::runtime_error("C3D10M 需要 10 节点");
    if (s.rec_mode == 1) {
        recover_tet10(coords, u, D, alpha, nodal_dT, strain, stress, false);
        return;
    }
    const std::vector<double> T = ten_values(nodal_dT);
    std::vector<double> K, F;
    // Condensation overwrites nothing here: the full system is needed for the centre rows. The
    // thermal force is included so the centre moves with free expansion.
    assemble33(coords, D, s, K, F, alpha, T, true, nullptr, nullptr);

    // Three values per point: nodes at 0 to 29, centre at 30 to 32, face points from 33. A centre
    // value that cannot be solved stays 0.
    std::vector<double> u45(45, 0.0);
    std::copy(u.begin(), u.end(), u45.begin());
    if (s.rec_mode == 6) {
        // Solves each direction alone, from the centre diagonal and the nodal terms of the same
        // direction, ignoring coupling to the other two.
        for (int d = 0; d < 3; ++d) {
            const double kd = K[static_cast<std::size_t>((30 + d) * kDofs + 30 + d)];
            const double k = kd + (std::abs(kd) + 1.0) * 1e-12;
            if (!(std::abs(k) >= 1e-30)) continue;
            double r = F[static_cast<std::size_t>(30 + d)];
            for (int i = 0; i < 10; ++i)
                r -= K[static_cast<std::size_t>((30 + d) * kDofs + 3 * i + d)] * u[static_cast<std::size_t>(3 * i + d)];
            u45[static_cast<std::size_t>(30 + d)] = r / k;
        }
    } else {
        // Solves Kcc uc = Fc - Kcn u, the equation condensation eliminated, with all three
        // directions coupled.
        Mat3 inv{};
        if (centre_inverse(K, inv)) {
            double r[3];
            for (int a = 0; a < 3; ++a) {
                r[a] = F[static_cast<std::size_t>(30 + a)];
                for (int j = 0; j < 30; ++j) r[a] -= K[static_cast<std::size_t>((30 + a) * kDofs + j)] * u[static_cast<std::size_t>(j)];
            }
            for (int a = 0; a < 3; ++a)
                u45[static_cast<std::size_t>(30 + a)] = inv[a][0] * r[0] + inv[a][1] * r[1] + inv[a][2] * r[2];
        }
    }
    // Face displacements follow from the nodes by the assembly weights and must be filled in
    // before any strain is taken from u45.
    for (int f = 0; f < 4; ++f)
        for (int d = 0; d < 3; ++d) {
            double v = 0.0;
            for (int i = 0; i < 3; ++i)
                v += s.corner_weight * u45[static_cast<std::size_t>(3 * kFaceCorners[f][i] + d)] +
                     s.midside_weight * u45[static_cast<std::size_t>(3 * kFaceMidsides[f][i] + d)];
            u45[static_cast<std::size_t>(33 + 3 * f + d)] = v;
        }

    strain.assign(10, Vec6{});
    stress.assign(10, Vec6{});
    if (s.rec_mode == 3) {
        const std::vector<Vec3> pts = c3d10m_place15(coords, s);
        const Vec6 th = thermal_strain(alpha, mean_of_ten(T));
        int count[10] = {};
        std::vector<Vec3> x(8), dN(8), g;
        std::vector<double> B(144);
        for (int h = 0; h < 4; ++h) {
            for (int k = 0; k < 8; ++k) x[static_cast<std::size_t>(k)] = pts[static_cast<std::size_t>(kSubHex[h][k])];
            for (int k = 0; k < 8; ++k) {
                const int p = kSubHex[h][k];
                // Centre and face points lie outside the ten-node output. A corner occurs in one
                // sub-hexahedron and a mid-side in two, so count normally reaches 1 or 2.
                if (p > 9) continue;
                const Hex8Grad d =
                    shape_derivatives_natural(NODE_XI[static_cast<std::size_t>(k)][0],
                                              NODE_XI[static_cast<std::size_t>(k)][1],
                                              NODE_XI[static_cast<std::size_t>(k)][2]);
                for (int i = 0; i < 8; ++i) dN[static_cast<std::size_t>(i)] = d[static_cast<std::size_t>(i)];
                double detJ = 0.0;
                if (!map_jacobian(x, dN, 8, detJ, g)) continue;
                B_from_grad(g, B.data(), 8);
                Vec6 e{};
                for (int q = 0; q < 6; ++q)
                    for (int l = 0; l < 8; ++l)
                        for (int c = 0; c < 3; ++c)
                            e[q] += B[static_cast<std::size_t>(q * 24 + 3 * l + c)] *
                                    u45[static_cast<std::size_t>(3 * kSubHex[h][l] + c)];
                Vec6 mech{};
                for (int q = 0; q < 6; ++q) mech[q] = e[q] - th[q];
                const Vec6 sig = mul_D(D, mech);
                for (int q = 0; q < 6; ++q) {
                    strain[static_cast<std::size_t>(p)][q] += e[q];
                    stress[static_cast<std::size_t>(p)][q] += sig[q];
                }
                count[p] += 1;
            }
        }
        for (int p = 0; p < 10; ++p)
            if (count[p] > 0)
                for (int q = 0; q < 6; ++q) {
                    strain[static_cast<std::size_t>(p)][q] /= count[p];
                    stress[static_cast<std::size_t>(p)][q] /= count[p];
                }
        return;
    }

    SubHexOutput sub{};
    // This second pass exists for the sub-hexahedron output; it rebuilds K and F as a side effect.
    // The thermal force is switched off, but T still enters the stresses.
    assemble33(coords, D, s, K, F, alpha, T, false, &u45, &sub);
    // own + 3 * other is 1, so a constant field is reproduced. Values 1, 0, 0, 0 give about 2.327
    // at corner 0 and -0.442 at the others, so nodal results can exceed the range of the
    // sub-hexahedron values.
    const double own = 2.326923076923077, other = -0.4423076923076923;
    for (int c = 0; c < 4; ++c)
        for (int q = 0; q < 6; ++q) {
            double e = own * sub.strain[static_cast<std::size_t>(c)][q];
            double sg = own * sub.stress[static_cast<std::size_t>(c)][q];
            for (int h = 0; h < 4; ++h) {
                if (h == c) continue;
                e += other * sub.strain[static_cast<std::size_t>(h)][q];
                sg += other * sub.stress[static_cast<std::size_t>(h)][q];
            }
            strain[static_cast<std::size_t>(c)][q] = e;
            stress[static_cast<std::size_t>(c)][q] = sg;
        }
    // Row m holds the end corners of mid-side 4 + m. Corners must be finished first; in the
    // example above, mid-side 4 gets (2.327 - 0.442) / 2 = 0.942.
    static const int mids[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (int m = 0; m < 6; ++m)
        for (int q = 0; q < 6; ++q) {
            strain[static_cast<std::size_t>(4 + m)][q] =
                0.5 * (strain[static_cast<std::size_t>(mids[m][0])][q] + strain[static_cast<std::size_t>(mids[m][1])][q]);
            stress[static_cast<std::size_t>(4 + m)][q] =
                0.5 * (stress[static_cast<std::size_t>(mids[m][0])][q] + stress[static_cast<std::size_t>(mids[m][1])][q]);
        }
}

}  // namespace quellarion
