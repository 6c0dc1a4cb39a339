/*
 * Selects the stiffness kernel for a continuum element and supplies the matrix helpers that
 * kernels use. The selection tries the linear table first, then the plain eight-node hexahedron,
 * then the quadratic solids, and throws if none accepts the type. The helpers form B from
 * gradients, accumulate w B^T D B and condense D to plane stress. They share one layout, row-major
 * with three columns per node, so B from one can go straight into the next.
 */
#include "elements/linear/solid_dispatch.hpp"

#include <stdexcept>

#include "elements/quadratic/c3d10.hpp"
#include "elements/quadratic/c3d10m.hpp"
#include "elements/quadratic/c3d15.hpp"
#include "elements/quadratic/c3d20.hpp"
#include "elements/linear/c3d8.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/linear/linear_dispatch.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

void need_nodes(const NodeCoords& coords, std::size_t n, const char* message) {
    if (coords.size() != n) throw std::runtime_error(message);
}

// Reads eight coordinates unconditionally, so the caller tests the count first.
void hex8_stiffness(const NodeCoords& coords, const Mat6& D, std::vector<double>& out) {
    Hex8Coords X{};
    for (int i = 0; i < 8; ++i) X[i] = coords[static_cast<std::size_t>(i)];
    const Hex8K K = element_stiffness(X, D);
    out.assign(K.begin(), K.end());
}

// The quadratic solids; false for any other type.
bool quadratic_stiffness_branch(const std::string& type, const NodeCoords& coords, const Mat6& D,
                                bool hybrid, const C3D10MSettings& c3d10m, std::vector<double>& out) {
    if (element_traits(type).is_one_of(ElementKind::C3D10, ElementKind::DC3D10)) {
        out = stiff_tet10(coords, D, hybrid);
    } else if (element_traits(type).is(ElementKind::C3D10M)) {
        out = stiff_c3d10m(coords, D, c3d10m);
    } else if (element_traits(type).is_one_of(ElementKind::C3D15, ElementKind::DC3D15)) {
        out = stiff_wedge15(coords, D, hybrid);
    } else if (element_traits(type).is_one_of(ElementKind::C3D20, ElementKind::DC3D20, ElementKind::C3D20R)) {
        // C3D20R shares the kernel with C3D20 and DC3D20; the flag is true for it alone.
        out = stiff_hex20(coords, D, element_traits(type).is(ElementKind::C3D20R), hybrid);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void B_from_grad(const std::vector<std::array<double, 3>>& grad, double* B, int n) {
    if (n < 1) return;
    if (grad.size() < static_cast<std::size_t>(n))
        throw std::runtime_error("B_from_grad: 梯度数少于节点数");
    const int m = 3 * n;
    // Each node sets only 9 of its 18 entries below, so the rest must be cleared first.
    for (int i = 0; i < 6 * m; ++i) B[i] = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto& g = grad[static_cast<std::size_t>(i)];
        const int c = 3 * i;
        B[0 * m + c] = g[0];
        B[1 * m + c + 1] = g[1];
        B[2 * m + c + 2] = g[2];
        // Shear rows hold the engineering strain, the sum of both cross derivatives. For n = 8 and
        // node 1, m is 24 and c is 3, so dN/dy goes to B[75] and dN/dx to B[76].
        B[3 * m + c] = g[1];
        B[3 * m + c + 1] = g[0];
        B[4 * m + c] = g[2];
        B[4 * m + c + 2] = g[0];
        B[5 * m + c + 1] = g[2];
        B[5 * m + c + 2] = g[1];
    }
}

void add_BTDB(const double* B, const Mat6& D, double w, double* K, int m) {
    if (m < 1) return;
    // DB lives on the stack with room for 60 columns, the three displacements of 20 nodes; more
    // would overrun it.
    if (m > 60) throw std::runtime_error("add_BTDB: 列数超过 60");
    double DB[6 * 60];
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < m; ++c) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += D[6 * r + k] * B[k * m + c];
            DB[r * m + c] = s;
        }
    // The whole square is filled, not one triangle, so D need not be symmetric.
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += B[k * m + a] * DB[k * m + b];
            K[a * m + b] += w * s;
        }
}

Mat6 plane_stress_D(const Mat6& D) {
    // P holds the in-plane components 11, 22 and 12, and Q holds 33, 13 and 23, whose stresses are
    // set to zero.
    static constexpr int P[3] = {0, 1, 3};
    static constexpr int Q[3] = {2, 4, 5};
    Mat3 dqq{}, inv{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) dqq[a][b] = D[6 * Q[a] + Q[b]];
    if (!inv3(dqq, inv)) throw std::runtime_error("平面应力 D_QQ 不可逆");
    Mat6 r{};
    for (int a : P)
        for (int b : P) {
            // Computes D_PP - D_PQ D_QQ^-1 D_QP. With E = 1 and nu = 0.25, D11 is 1.2 and D12 is
            // 0.4, so the result is 1.2 - 0.16 / 1.2 = 1.0667, which equals E / (1 - nu^2). Rows
            // and columns of Q stay zero.
            double s = D[6 * a + b];
            for (int m = 0; m < 3; ++m)
                for (int l = 0; l < 3; ++l) s -= D[6 * a + Q[m]] * inv[m][l] * D[6 * Q[l] + b];
            r[6 * a + b] = s;
        }
    return r;
}

void pack8(const NodeCoords& coords, double out[8][3]) {
    // Extra coordinates are accepted and ignored.
    if (coords.size() < 8) throw std::runtime_error("C3D8 需要 8 节点");
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) out[i][k] = coords[static_cast<std::size_t>(i)][k];
}

std::vector<double> solid_element_stiffness(const KernelContext& ctx, const std::string& type,
                                            const NodeCoords& coords, const Mat6& D, bool c3d8r_enhanced,
                                            double c3d8r_hg_factor, bool hybrid) {
    std::vector<double> K;
    solid_element_stiffness(ctx, type, coords, D, c3d8r_enhanced, c3d8r_hg_factor, hybrid, K);
    return K;
}

void solid_element_stiffness(const KernelContext& ctx, const std::string& type, const NodeCoords& coords,
                             const Mat6& D, bool c3d8r_enhanced, double c3d8r_hg_factor, bool hybrid,
                             std::vector<double>& out) {
    if (linear_element_stiffness(type, coords, D, c3d8r_enhanced, c3d8r_hg_factor, out)) return;
    if (element_traits(type).is(ElementKind::C3D8)) {
        need_nodes(coords, 8, "C3D8 需要 8 节点");
        hex8_stiffness(coords, D, out);
        return;
    }
    // The settings are bound before the type is examined, so ctx.elements must be set for any type
    // that gets this far.
    if (quadratic_stiffness_branch(type, coords, D, hybrid, ctx.elements->c3d10m, out)) return;
    throw std::runtime_error("不支持的单元类型: " + type);
}

}  // namespace quellarion
