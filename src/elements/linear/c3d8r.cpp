/*
 * Models the 8-node hexahedron with one constant strain state, taken from shape gradients averaged
 * over the element volume. c3d8r_uniform_gradient supplies those gradients and the volume to the
 * stiffness, thermal load and recovery alike. Since constant strain gives no resistance to
 * hourglass patterns, the stiffness adds a separate term for them; the enhanced option returns the
 * C3D8I stiffness instead.
 */
#include "elements/linear/c3d8r.hpp"

#include <algorithm>
#include <stdexcept>

#include "elements/linear/c3d8i.hpp"

namespace quellarion {
namespace {

// h_1 = xi eta, h_2 = xi zeta, h_3 = eta zeta, h_4 = xi eta zeta at the corners.
std::array<std::array<double, 8>, 4> hourglass_bases() {
    std::array<std::array<double, 8>, 4> h{};
    for (int i = 0; i < 8; ++i) {
        const double x = NODE_XI[i][0], y = NODE_XI[i][1], z = NODE_XI[i][2];
        h[0][i] = x * y;
        h[1][i] = x * z;
        h[2][i] = y * z;
        h[3][i] = x * y * z;
    }
    return h;
}

double mean8(const std::array<double, 8>& T) {
    double s = 0.0;
    for (double t : T) s += t;
    return s / 8.0;
}

}  // namespace

void c3d8r_uniform_gradient(const Hex8Coords& X, Hex8Grad& b, double& V) {
    // Both outputs are cleared because they are accumulated below. Weighting by detJ and dividing
    // by V at the end gives the volume average, not the gradient at the centre.
    for (auto& r : b) r.fill(0.0);
    V = 0.0;
    Hex8Grad g{};
    for (double zeta : GAUSS_1D)
        for (double eta : GAUSS_1D)
            for (double xi : GAUSS_1D) {
                double detJ = 0.0;
                jacobian_and_dNdx(X, xi, eta, zeta, g, detJ);
                for (int i = 0; i < 8; ++i)
                    for (int k = 0; k < 3; ++k) b[i][k] += detJ * g[i][k];
                V += detJ;
            }
    for (auto& r : b)
        for (double& v : r) v /= V;
}

void c3d8r_add_stiffness_hourglass(const Hex8Coords& X, const Mat6& D, double f, Hex8K& K) {
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(X, b, V);
    // Index 21 is 6 * 3 + 3, the first shear diagonal of D.
    const double G = D[21];
    const auto h = hourglass_bases();
    // Squared gradients summed per direction set the stiffness scale: a unit cube has entries of
    // +-0.25, so S is 8 * 0.0625 = 0.5 each way.
    double S[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) S[k] += b[i][k] * b[i][k];
    // A negative f counts as zero and switches the hourglass term off.
    const double c = std::max(G, 1e-30) * (std::max(f, 0.0) * 0.0011785113019775794) * V;
    for (int a = 0; a < 4; ++a) {
        double p[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 3; ++k) p[k] += h[a][j] * X[j][k];
        double gamma[8];
        // Takes the linear part out of the pattern. The sum of gamma[i] * X[i] is then zero, so
        // rigid motion and uniform strain meet no hourglass resistance.
        for (int i = 0; i < 8; ++i)
            gamma[i] = h[a][i] - (p[0] * b[i][0] + p[1] * b[i][1] + p[2] * b[i][2]);
        // Adds to what K already holds, coupling equal directions only.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 3; ++k)
                    K[24 * (3 * i + k) + 3 * j + k] += c * S[k] * gamma[i] * gamma[j];
    }
}

Hex8K c3d8r_stiffness(const Hex8Coords& X, const Mat6& D, bool enhanced, double hg_factor) {
    Hex8K K{};
    // Returns early: hg_factor is ignored and no hourglass term is added, as the incompatible-mode
    // stiffness is integrated over 2x2x2 points.
    if (enhanced) {
        const std::vector<double> Ke =
            c3d8r_enhanced_legacy_stiffness(NodeCoords(X.begin(), X.end()), D);
        std::copy(Ke.begin(), Ke.end(), K.begin());
        return K;
    }
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    // The operator is constant, so one evaluation weighted with the whole volume is the full
    // integral.
    add_BTDB(B.data(), D, V, K.data(), 24);
    c3d8r_add_stiffness_hourglass(X, D, hg_factor, K);
    return K;
}

std::vector<double> c3d8r_enhanced_legacy_stiffness(const NodeCoords& coords, const Mat6& D) {
    if (coords.size() != 8) throw std::runtime_error("C3D8R ENHANCED 需要 8 节点");
    return c3d8i_stiffness(coords, D);
}

Hex8Vec c3d8r_thermal_force(const Hex8Coords& X, const Mat6& D, const Vec6& alpha,
                            const std::array<double, 8>& dT) {
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    Hex8Vec f{};
    // Uses the plain mean of the nodal temperatures, as the recovery does, so load and stress see
    // the same thermal strain.
    add_BT_sigma(B.data(), thermal_stress(D, alpha, mean8(dT)), V, f.data(), 24);
    return f;
}

void c3d8r_nodal_strain_stress(const Hex8Coords& X, const Hex8Vec& u, const Mat6& D,
                               const Vec6& alpha, const std::array<double, 8>& dT,
                               std::vector<Vec6>& strain, std::vector<Vec6>& stress) {
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_uniform_gradient(X, b, V);
    Hex8B B{};
    B_matrix(b, B);
    const std::vector<double> uv(u.begin(), u.end());
    const Vec6 e = B_times(B.data(), uv, 24);
    // With one strain state per element, the eight nodes receive identical values and no
    // extrapolation is needed.
    strain.assign(8, e);
    stress.assign(8, stress_of(D, e, alpha, mean8(dT)));
}

}  // namespace quellarion
