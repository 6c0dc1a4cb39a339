/*
 * Builds stiffness, thermal load and nodal recovery for r-z elements as sums of B-transpose
 * products over a full revolution. The four-point element needs two passes over the same Gauss
 * points: cax4_mean_dilatation first gathers the weighted mean, then cax4_fill_Bbar puts that mean
 * into each point's B. The one-point elements share a single operator from one_point. Stiffness,
 * load and recovery use the same B, radius and temperature interpolation, so a change to one of
 * these must reach all three. Nothing is kept between calls.
 */
#include "elements/plane/axisymmetric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "elements/shapes/hex8.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/plane/plane_triangles.hpp"

namespace quellarion {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double radius(const double* N, const NodeCoords& c, int n) {
    double r = 0.0;
    for (int i = 0; i < n; ++i) r += N[i] * c[i][0];
    return r;
}

// T is read without a size check, so callers first pass their temperatures through nodal_values.
double interpolate(const double* N, const std::vector<double>& T, int n) {
    double t = 0.0;
    for (int i = 0; i < n; ++i) t += N[i] * T[static_cast<std::size_t>(i)];
    return t;
}

// One-point CAX4R or CAX3 operator: B, revolution weight and centre temperature.
struct OnePoint {
    // Sized for four nodes (6 x 12). With three nodes cax_B packs 6 x 9 = 54 entries at stride 9,
    // so readers must use 3n as the row length, not 12.
    double B[72] = {};
    double w = 0.0;
    double N[4] = {};
    int n = 0;
};

OnePoint one_point(const NodeCoords& c, int n) {
    OnePoint p;
    p.n = n;
    GradList g;
    double area = 0.0;
    if (n == 3) {
        // The absolute value lets either node numbering direction give a positive area.
        area = std::abs(cpe3_area_and_dNdx(c, g));
        p.N[0] = p.N[1] = p.N[2] = 1.0 / 3.0;
    } else {
        // A one-point rule on the [-1, 1] square has weight 2 x 2 = 4. A unit square has
        // determinant 0.25 at its centre, giving area 1.
        area = 4.0 * std::abs(cpe4_dNdx(c, 0.0, 0.0, g, p.N));
    }
    const double r = radius(p.N, c, n);
    cax_B(g, p.N, n, r, p.B);
    // Circumference at the sampling radius times area. For a triangle with node radii 1, 2 and 3
    // the radius is 2, and 2 pi * 2 * area is its exact volume of revolution. A centre at negative
    // radius gets zero weight.
    p.w = kTwoPi * std::max(r, 0.0) * area;
    return p;
}

// B has no entries in these two rows, so the shear strains vanish, but a D that couples them to
// the other components could still produce stresses.
void zero_out_of_plane_shear(Vec6& s) { s[4] = s[5] = 0.0; }

}  // namespace

void cax_B(const GradList& g, const double* N, int n, double r, double* B) {
    // B is row-major with 3n columns although only r and z move. The third column of each node
    // stays zero, and so do the matching rows and columns of the stiffness.
    const int m = 3 * n;
    for (int i = 0; i < 6 * m; ++i) B[i] = 0.0;
    for (int i = 0; i < n; ++i) {
        const int c = 3 * i;
        B[0 * m + c] = g[i][0];
        B[1 * m + c + 1] = g[i][1];
        // Hoop strain is u_r / r: a shape value of 0.25 at r = 2 gives 0.125. On the axis the
        // quotient tends to du_r/dr, which also avoids a division by zero.
        B[2 * m + c] = r <= 1e-14 ? g[i][0] : N[i] / r;
        // Both shear terms enter in full, so this row yields the engineering shear, twice the
        // tensor component.
        B[3 * m + c] = g[i][1];
        B[3 * m + c + 1] = g[i][0];
    }
}

void cax4_mean_dilatation(const NodeCoords& c, double mean[12]) {
    for (int i = 0; i < 12; ++i) mean[i] = 0.0;
    GradList g;
    double N[4], B[72], sum = 0.0;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            const double det = cpe4_dNdx(c, xi, eta, g, N);
            const double r = radius(N, c, 4);
            // The factor 2 pi is left out because it would cancel when the sum is divided by the
            // total weight.
            const double w = std::max(r, 0.0) * std::abs(det);
            cax_B(g, N, 4, r, B);
            // Offsets 0, 12 and 24 are the rr, zz and hoop rows of column a, whose sum is the
            // dilatation caused by that freedom.
            for (int a = 0; a < 12; ++a) mean[a] += w * (B[a] + B[12 + a] + B[24 + a]);
            sum += w;
        }
    // Written as a negated comparison so that a NaN volume is rejected too.
    if (!(sum > 1e-30)) throw std::runtime_error("CAX4 体积非正");
    for (int a = 0; a < 12; ++a) mean[a] /= sum;
}

// Only the dilatation takes its element mean: averaging the hoop strain and the
// in-plane dilatation each on its own would leave the element a free motion
// (an in-plane turn with a radial shift whose hoop strain has zero mean).
void cax4_fill_Bbar(const NodeCoords& c, double xi, double eta, const double mean[12],
                    double Bbar[72], double N[4], double& r, double& adet) {
    GradList g;
    adet = std::abs(cpe4_dNdx(c, xi, eta, g, N));
    r = radius(N, c, 4);
    cax_B(g, N, 4, r, Bbar);
    for (int a = 0; a < 12; ++a) {
        // A third of the gap goes to each normal row, which moves their sum to the mean and leaves
        // their differences alone. Rows 0.3, 0 and 0.3 with a mean of 0.9 get 0.1 each and become
        // 0.4, 0.1 and 0.4.
        const double d = (mean[a] - (Bbar[a] + Bbar[12 + a] + Bbar[24 + a])) / 3.0;
        for (int row = 0; row < 3; ++row) Bbar[12 * row + a] += d;
    }
}

std::vector<double> stiff_cax4(const NodeCoords& c, const Mat6& D) {
    double mean[12], B[72], N[4], r = 0.0, adet = 0.0;
    cax4_mean_dilatation(c, mean);
    std::vector<double> K(144, 0.0);
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            cax4_fill_Bbar(c, xi, eta, mean, B, N, r, adet);
            // Each of the 2 x 2 points has parametric weight one, so the determinant and the
            // circumference make up the whole weight.
            add_BTDB(B, D, kTwoPi * std::max(r, 0.0) * adet, K.data(), 12);
        }
    return K;
}

std::vector<double> stiff_cax4r(const NodeCoords& c, const Mat6& D) {
    const OnePoint p = one_point(c, 4);
    std::vector<double> K(144, 0.0);
    // Only four rows of B are filled, so this matrix has rank at most four for eight in-plane
    // freedoms; axial translation is one of the motions without stiffness.
    add_BTDB(p.B, D, p.w, K.data(), 12);
    return K;
}

std::vector<double> stiff_cax3(const NodeCoords& c, const Mat6& D) {
    const OnePoint p = one_point(c, 3);
    std::vector<double> K(81, 0.0);
    add_BTDB(p.B, D, p.w, K.data(), 9);
    return K;
}

std::vector<double> thermal_cax4(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    const std::vector<double> T = nodal_values(dT, 4);
    double mean[12], B[72], N[4], r = 0.0, adet = 0.0;
    cax4_mean_dilatation(c, mean);
    std::vector<double> f(12, 0.0);
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            cax4_fill_Bbar(c, xi, eta, mean, B, N, r, adet);
            // Uses the stiffness's B-bar and weights, so the load is consistent with it.
            add_BT_sigma(B, thermal_stress(D, alpha, interpolate(N, T, 4)),
                         kTwoPi * std::max(r, 0.0) * adet, f.data(), 12);
        }
    return f;
}

namespace {

std::vector<double> thermal_one_point(const NodeCoords& c, int n, const Mat6& D,
                                      const Vec6& alpha, const std::vector<double>& dT) {
    const OnePoint p = one_point(c, n);
    const std::vector<double> T = nodal_values(dT, static_cast<std::size_t>(n));
    std::vector<double> f(static_cast<std::size_t>(3 * n), 0.0);
    // At the centre the shape values are equal, so the temperature is the plain nodal mean: 10,
    // 20, 30 and 40 give 25.
    add_BT_sigma(p.B, thermal_stress(D, alpha, interpolate(p.N, T, n)), p.w, f.data(), 3 * n);
    return f;
}

}  // namespace

std::vector<double> thermal_cax4r(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& dT) {
    return thermal_one_point(c, 4, D, alpha, dT);
}

std::vector<double> thermal_cax3(const NodeCoords& c, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT) {
    return thermal_one_point(c, 3, D, alpha, dT);
}

void recover_cax4(const NodeCoords& c, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    const std::vector<double> T = nodal_values(dT, 4);
    double mean[12], B[72], N[4], r = 0.0, adet = 0.0;
    cax4_mean_dilatation(c, mean);
    std::array<Vec6, 4> e{}, s{};
    int p = 0;
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D) {
            // Strains come from the B-bar used in the stiffness, so recovered stresses match the
            // element's own forces.
            cax4_fill_Bbar(c, xi, eta, mean, B, N, r, adet);
            e[p] = B_times(B, u, 12);
            s[p] = stress_of(D, e[p], alpha, interpolate(N, T, 4));
            zero_out_of_plane_shear(s[p]);
            ++p;
        }
    // The points were stored with eta running fastest; bilinear_extrapolate receives them in that
    // order.
    bilinear_extrapolate(e, strain);
    bilinear_extrapolate(s, stress);
}

namespace {

void recover_one_point(const NodeCoords& c, int n, const std::vector<double>& u, const Mat6& D,
                       const Vec6& alpha, const std::vector<double>& dT,
                       std::vector<Vec6>& strain, std::vector<Vec6>& stress) {
    const OnePoint p = one_point(c, n);
    const std::vector<double> T = nodal_values(dT, static_cast<std::size_t>(n));
    const Vec6 e = B_times(p.B, u, 3 * n);
    Vec6 s = stress_of(D, e, alpha, interpolate(p.N, T, n));
    zero_out_of_plane_shear(s);
    // One point carries one constant state, so each node gets the same values and earlier contents
    // of the vectors are replaced.
    strain.assign(static_cast<std::size_t>(n), e);
    stress.assign(static_cast<std::size_t>(n), s);
}

}  // namespace

void recover_cax4r(const NodeCoords& c, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                   std::vector<Vec6>& stress) {
    recover_one_point(c, 4, u, D, alpha, dT, strain, stress);
}

void recover_cax3(const NodeCoords& c, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress) {
    recover_one_point(c, 3, u, D, alpha, dT, strain, stress);
}

}  // namespace quellarion
