/*
 * Evaluates trilinear shape functions of an eight-node brick, maps their gradients to global axes
 * and builds strain-displacement matrices from them. Gradients come either one point at a time or
 * for all eight Gauss points together from a table built on first use. B-bar likewise has two
 * routes: full matrices combined by B_bar, or a single mean row that B_bar_from_mean_row spreads
 * over the normal strains. Either way, the mean over the element must be formed before any point's
 * B-bar. A separate step carries Gauss point values out to the corners.
 */
#include "elements/shapes/hex8.hpp"

#include <cmath>
#include <stdexcept>

#include "materials/linalg.hpp"

namespace quellarion {

// Each factor is 2 at the node's own side and 0 at the opposite one, so N[i] is 1 at corner i
// (0.125 * 2 * 2 * 2) and 0 at the other corners.
std::array<double, 8> shape_functions(double xi, double eta, double zeta) {
    std::array<double, 8> N{};
    for (int i = 0; i < 8; ++i)
        N[i] = 0.125 * (1.0 + xi * NODE_XI[i][0]) * (1.0 + eta * NODE_XI[i][1]) *
               (1.0 + zeta * NODE_XI[i][2]);
    return N;
}

// Differentiating a factor (1 + xi * a) leaves just the corner sign a, so each derivative keeps
// the other two factors. At the centre every entry is +0.125 or -0.125.
Hex8Grad shape_derivatives_natural(double xi, double eta, double zeta) {
    Hex8Grad d{};
    for (int i = 0; i < 8; ++i) {
        const double a = NODE_XI[i][0], b = NODE_XI[i][1], c = NODE_XI[i][2];
        d[i][0] = 0.125 * a * (1.0 + eta * b) * (1.0 + zeta * c);
        d[i][1] = 0.125 * b * (1.0 + xi * a) * (1.0 + zeta * c);
        d[i][2] = 0.125 * c * (1.0 + xi * a) * (1.0 + eta * b);
    }
    return d;
}

std::vector<std::array<double, 3>> gauss_points() {
    std::vector<std::array<double, 3>> pts;
    pts.reserve(8);
    // The nesting fixes the point numbering that the tabulated gradients and the bitwise passes of
    // extrapolate_gauss_to_nodes depend on.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) pts.push_back({GAUSS_1D[i], GAUSS_1D[j], GAUSS_1D[k]});
    return pts;
}

void jacobian_and_dNdx(const Hex8Coords& X, double xi, double eta, double zeta, Hex8Grad& dNdx,
                       double& detJ) {
    const Hex8Grad dn = shape_derivatives_natural(xi, eta, zeta);
    Mat3 J{};
    // J[k][a] is the derivative of global coordinate k with respect to natural coordinate a, hence
    // the chain rule below reads Jinv as [natural][global].
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) J[k][a] += X[i][k] * dn[i][a];
    detJ = det3(J);
    if (detJ <= 0.0) throw std::domain_error("Jacobian 非正，请检查单元连通性");
    Mat3 Jinv{};
    if (!inv3(J, Jinv)) throw std::domain_error("Jacobian 不可逆");
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            dNdx[i][k] = dn[i][0] * Jinv[0][k] + dn[i][1] * Jinv[1][k] + dn[i][2] * Jinv[2][k];
}

namespace {

// The point index comes last in dn_by_point so that the innermost loops of gauss_point_gradients
// run over contiguous values.
struct GaussTables {
    double dn_by_point[8][3][8];  // shape_derivatives_natural at point p: [i][a] at [i][a][p]
    std::array<double, 8> N[8];
    GaussTables() {
        const auto pts = gauss_points();
        for (int p = 0; p < 8; ++p) {
            const Hex8Grad dn = shape_derivatives_natural(pts[p][0], pts[p][1], pts[p][2]);
            N[p] = shape_functions(pts[p][0], pts[p][1], pts[p][2]);
            for (int i = 0; i < 8; ++i)
                for (int a = 0; a < 3; ++a) dn_by_point[i][a][p] = dn[i][a];
        }
    }
};

// A function-local static is built once, on the first call, even when several threads arrive
// together; afterwards it is only read.
const GaussTables& gauss_tables() {
    static const GaussTables t;
    return t;
}

}  // namespace

const std::array<double, 8>& gauss_point_shape_functions(int p) { return gauss_tables().N[p]; }

void gauss_point_gradients(const Hex8Coords& X, Hex8Grad (&dNdx)[8], double (&detJ)[8], bool xi_slowest) {
    const GaussTables& t = gauss_tables();
    // The loops of jacobian_and_dNdx with det3 and inv3 written out, the point
    // innermost: every point's values are the same bits.
    double J[3][3][8] = {};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                for (int p = 0; p < 8; ++p) J[k][a][p] += X[i][k] * t.dn_by_point[i][a][p];
    double d[8];
    for (int p = 0; p < 8; ++p)
        d[p] = J[0][0][p] * (J[1][1][p] * J[2][2][p] - J[1][2][p] * J[2][1][p]) -
               J[0][1][p] * (J[1][0][p] * J[2][2][p] - J[1][2][p] * J[2][0][p]) +
               J[0][2][p] * (J[1][0][p] * J[2][1][p] - J[1][1][p] * J[2][0][p]);
    // Maps loop position to point index p = i + 2j + 4k. With zeta running fastest, the second
    // point visited has i = 0, j = 0, k = 1, which is p = 4.
    static constexpr int in_order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    static constexpr int in_xi_slowest[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // All determinants are checked before any division by them. On a throw, detJ is filled only up
    // to the failing point in this order and dNdx is untouched.
    for (int p : xi_slowest ? in_xi_slowest : in_order) {
        detJ[p] = d[p];
        if (d[p] <= 0.0) throw std::domain_error("Jacobian 非正，请检查单元连通性");
        if (std::abs(d[p]) < 1e-30) throw std::domain_error("Jacobian 不可逆");
    }
    // The inverse is the transposed cofactor matrix over the determinant, which is why entry (0,1)
    // uses a(0,2) and a(2,1) from the other columns.
    double Ji[3][3][8];
    for (int p = 0; p < 8; ++p) {
        const auto a = [&](int r, int c) { return J[r][c][p]; };
        Ji[0][0][p] = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) / d[p];
        Ji[0][1][p] = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / d[p];
        Ji[0][2][p] = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / d[p];
        Ji[1][0][p] = (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) / d[p];
        Ji[1][1][p] = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / d[p];
        Ji[1][2][p] = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / d[p];
        Ji[2][0][p] = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) / d[p];
        Ji[2][1][p] = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / d[p];
        Ji[2][2][p] = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / d[p];
    }
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < 8; ++p)
                dNdx[p][i][k] = t.dn_by_point[i][0][p] * Ji[0][k][p] + t.dn_by_point[i][1][p] * Ji[1][k][p] +
                                t.dn_by_point[i][2][p] * Ji[2][k][p];
}

// Rows are xx, yy, zz, xy, xz, yz. Shear rows hold both cross derivatives undivided, giving
// engineering shear strains, so a paired material matrix must use the same order and convention.
void B_matrix(const Hex8Grad& g, Hex8B& B) {
    B.fill(0.0);
    for (int i = 0; i < 8; ++i) {
        const int c = 3 * i;
        const double bx = g[i][0], by = g[i][1], bz = g[i][2];
        B[0 * 24 + c] = bx;
        B[1 * 24 + c + 1] = by;
        B[2 * 24 + c + 2] = bz;
        B[3 * 24 + c] = by;
        B[3 * 24 + c + 1] = bx;
        B[4 * 24 + c] = bz;
        B[4 * 24 + c + 2] = bx;
        B[5 * 24 + c + 1] = bz;
        B[5 * 24 + c + 2] = by;
    }
}

// Each normal row receives a third of the divergence, so the three rows are identical and the
// shear rows stay zero.
void B_volumetric(const Hex8Grad& g, Hex8B& Bv) {
    Bv.fill(0.0);
    for (int i = 0; i < 8; ++i)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) Bv[r * 24 + 3 * i + k] = g[i][k] / 3.0;
}

void B_bar(const Hex8B& B, const Hex8B& Bv, const Hex8B& Bm, Hex8B& Bbar) {
    for (int i = 0; i < 144; ++i) Bbar[i] = B[i] - Bv[i] + Bm[i];
}

// Weights each point by detJ alone because the Gauss weights are 1. The non-positive determinant
// check in jacobian_and_dNdx keeps V above zero for the final division.
void mean_dilatation_Bvol(const Hex8Coords& X, Hex8B& Bm) {
    Bm.fill(0.0);
    double V = 0.0;
    Hex8Grad g{};
    Hex8B Bv{};
    for (double xi : GAUSS_1D)
        for (double eta : GAUSS_1D)
            for (double zeta : GAUSS_1D) {
                double detJ = 0.0;
                jacobian_and_dNdx(X, xi, eta, zeta, g, detJ);
                B_volumetric(g, Bv);
                for (int i = 0; i < 144; ++i) Bm[i] += Bv[i] * detJ;
                V += detJ;
            }
    for (double& v : Bm) v /= V;
}

void mean_dilatation_row(const Hex8Grad (&g)[8], const double (&detJ)[8],
                         std::array<double, 24>& bm) {
    bm.fill(0.0);
    double V = 0.0;
    for (int p = 0; p < 8; ++p) {
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k) bm[3 * i + k] += g[p][i][k] / 3.0 * detJ[p];
        V += detJ[p];
    }
    for (double& v : bm) v /= V;
}

// Gives what B_bar yields from full matrices without forming them. For a node with b[0] = 3 and
// bm[c] = 1.2, the xx entry is 3 - 1 + 1.2 = 3.2 and the yy and zz entries are 0.2.
void B_bar_from_mean_row(const Hex8Grad& g, const std::array<double, 24>& bm, Hex8B& Bbar) {
    Bbar.fill(0.0);
    for (int i = 0; i < 8; ++i) {
        const int c = 3 * i;
        const double b[3] = {g[i][0], g[i][1], g[i][2]};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                Bbar[24 * r + c + k] = (r == k ? b[k] : 0.0) - b[k] / 3.0 + bm[c + k];
        Bbar[3 * 24 + c] = b[1];
        Bbar[3 * 24 + c + 1] = b[0];
        Bbar[4 * 24 + c] = b[2];
        Bbar[4 * 24 + c + 2] = b[0];
        Bbar[5 * 24 + c + 1] = b[2];
        Bbar[5 * 24 + c + 2] = b[1];
    }
}

void extrapolate_gauss_to_nodes(const std::vector<double>& gp, int n, std::vector<double>& out) {
    if (n < 0 || n > 16) throw std::runtime_error("extrapolate_gauss_to_nodes: 分量数须在 1..16");
    // This clears out before gp is read, so the two must be different vectors. A short gp throws
    // with out already zeroed.
    out.assign(static_cast<std::size_t>(8 * n), 0.0);
    if (n == 0) return;
    if (gp.size() < static_cast<std::size_t>(8 * n))
        throw std::runtime_error("extrapolate_gauss_to_nodes: 积分点值不足");
    // A line through values at -g and +g, evaluated at +1, weights the near point by A (about
    // 1.366) and the far one by Bw (about -0.366). They sum to 1, so a constant field is
    // reproduced.
    const double g = GAUSS_1D[1];
    const double A = (g + 1.0) / (2.0 * g), Bw = (g - 1.0) / (2.0 * g);
    // v[p][c]: after each pass, index bit d of p means "side +1" instead of "point +g".
    double v[8][16];
    for (int p = 0; p < 8; ++p)
        for (int c = 0; c < n; ++c) v[p][c] = gp[static_cast<std::size_t>(p * n + c)];
    // Strides 1, 2 and 4 extrapolate along xi, eta and zeta in turn, each pass working on the
    // results of the one before.
    for (int stride : {1, 2, 4})
        for (int p = 0; p < 8; ++p) {
            if (p & stride) continue;
            for (int c = 0; c < n; ++c) {
                // Both values are copied first because the two assignments overwrite the entries
                // they are computed from.
                const double lo = v[p][c], hi = v[p + stride][c];
                v[p][c] = A * lo + Bw * hi;
                v[p + stride][c] = Bw * lo + A * hi;
            }
        }
    for (int node = 0; node < 8; ++node) {
        // Corners run around each face while v is indexed by side bits, so they need translating:
        // corner 2 at (+1, +1, -1) reads v[3], and corner 3 at (-1, +1, -1) reads v[2].
        const int p = (NODE_XI[node][0] > 0 ? 1 : 0) + (NODE_XI[node][1] > 0 ? 2 : 0) +
                      (NODE_XI[node][2] > 0 ? 4 : 0);
        for (int c = 0; c < n; ++c) out[static_cast<std::size_t>(node * n + c)] = v[p][c];
    }
}

}  // namespace quellarion
