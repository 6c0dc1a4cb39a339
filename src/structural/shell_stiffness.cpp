/*
 * Computes the linear shell stiffness in global axes for 3, 4, 6 and 8 nodes. Node coordinates
 * give a local frame, the material or a laminate gives the section matrices, and a triangle or
 * quad kernel fills a local matrix that is then rotated to global axes; six- and eight-node
 * elements leave earlier through their own routine. Four-node quads take their frame and corner
 * heights from the mean plane, and those heights must be applied before the rotation. The add
 * helpers accumulate into a LocalK without clearing it.
 */
#include "structural/shell_stiffness.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/vec3.hpp"
#include "structural/composite_laminate.hpp"
#include "structural/shell_kernels.hpp"
#include "structural/shell_linear_detail.hpp"
#include "structural/shell_s4_operators.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::sub;
using vec3::dot;
using vec3::cross;
using vec3::norm;

// A vector too short to normalise comes back as zero, which lets shell_stiffness detect a missing
// normal by its length.
V3 unit(const V3& a) {
    const double l = norm(a);
    if (l < 1e-30) return {0.0, 0.0, 0.0};
    return {a[0] / l, a[1] / l, a[2] / l};
}

// Largest corner distance from the plane through the centroid whose normal is the cross product of
// the diagonals. A unit square with corners alternately 0.1 up and 0.1 down gives 0.1. The
// division by 4 and the indices need four points.
double warp_of(const std::vector<V3>& x) {
    V3 c{};
    for (const V3& p : x)
        for (int j = 0; j < 3; ++j) c[j] += p[j] / 4.0;
    const V3 n = cross(sub(x[2], x[0]), sub(x[3], x[1]));
    const double l = norm(n);
    // Written as a negated test so that a NaN length also returns zero.
    if (!(l > 1e-30)) return 0.0;
    double w = 0.0;
    for (const V3& p : x) w = std::max(w, std::abs(dot(sub(p, c), n) / l));
    return w;
}

}  // namespace

namespace shell_detail {

// Adds w B1^T D B2, with d1 and d2 mapping the columns of each B to rows and columns of K. With B1
// different from B2 this is one coupling block; its transpose needs a second call.
void add_btdb(LocalK& K, const double* B1, const std::size_t* d1, const double* D, const double* B2,
              const std::size_t* d2, int rows, int cols, double w) {
    std::vector<double> DB(static_cast<std::size_t>(rows * cols), 0.0);
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < rows; ++k) {
            const double dik = D[i * rows + k];
            if (dik == 0.0) continue;
            for (int c = 0; c < cols; ++c) DB[i * cols + c] += dik * B2[k * cols + c];
        }
    for (int r = 0; r < cols; ++r)
        for (int c = 0; c < cols; ++c) {
            double s = 0.0;
            for (int i = 0; i < rows; ++i) s += B1[i * cols + r] * DB[i * cols + c];
            if (s != 0.0) K(d1[r], d2[c]) += w * s;
        }
}

// Adds the rank-one term w v v^T; v must hold at least K.n entries.
void add_outer(LocalK& K, const std::vector<double>& v, double w) {
    for (std::size_t r = 0; r < K.n; ++r) {
        if (v[r] == 0.0) continue;
        for (std::size_t c = 0; c < K.n; ++c) K(r, c) += w * v[r] * v[c];
    }
}

}  // namespace shell_detail

// The normal comes from the diagonals, so it depends on all four corners, and e1 is the first edge
// with its normal part removed. Heights are signed distances from the plane through the centroid.
void s4_mean_frame(const std::vector<V3>& x, V3& e1, V3& e3, std::vector<double>& h) {
    const V3 n = cross(sub(x[2], x[0]), sub(x[3], x[1]));
    const double ln = norm(n);
    if (ln < 1e-14) return;
    e3 = {n[0] / ln, n[1] / ln, n[2] / ln};
    V3 a = sub(x[1], x[0]);
    const double an = dot(a, e3);
    for (int j = 0; j < 3; ++j) a[j] -= an * e3[j];
    const double la = norm(a);
    if (la < 1e-14) return;
    e1 = {a[0] / la, a[1] / la, a[2] / la};
    V3 c{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) c[j] += x[i][j] / 4.0;
    h.assign(4, 0.0);
    for (int i = 0; i < 4; ++i) h[i] = dot(sub(x[i], c), e3);
}

void s4_apply_warp_offset(std::vector<double>& K, const std::vector<double>& h) {
    if (std::none_of(h.begin(), h.end(), [](double v) { return v != 0.0; })) return;
    // W = I with W[6i][6i+4] = -h_i and W[6i+1][6i+3] = +h_i; K <- W^T K W.
    const auto apply_cols = [&](std::vector<double>& M) {
        for (int r = 0; r < 24; ++r)
            for (int i = 0; i < 4; ++i) {
                M[24 * r + 6 * i + 4] += -h[i] * M[24 * r + 6 * i];
                M[24 * r + 6 * i + 3] += h[i] * M[24 * r + 6 * i + 1];
            }
    };
    // Columns first, then rows. Each pass reads entries 6i and 6i+1 and writes 6i+3 and 6i+4, so
    // updating in place does not feed a changed value back into the same pass.
    apply_cols(K);
    for (int c = 0; c < 24; ++c)
        for (int i = 0; i < 4; ++i) {
            K[24 * (6 * i + 4) + c] += -h[i] * K[24 * (6 * i) + c];
            K[24 * (6 * i + 3) + c] += h[i] * K[24 * (6 * i + 1) + c];
        }
}

std::vector<double> shell_stiffness(const KernelContext& ctx, const std::vector<V3>& x, double E, double nu, double t,
                                    bool triangle, bool reduced, const Model* model,
                                    const std::string* elset) {
    using namespace shell_detail;
    const std::size_t n = x.size();
    if (n != 3 && n != 4 && n != 6 && n != 8)
        throw std::runtime_error("shell element has " + std::to_string(n) + " nodes");
    const bool tri = triangle || n == 3;
    V3 e1 = unit(sub(x[1], x[0]));
    const std::size_t k = (n == 6 || tri) ? 2 : 3;
    V3 e3 = unit(cross(sub(x[1], x[0]), sub(x[k], x[0])));
    std::vector<double> heights(n, 0.0);
    const bool quad4 = n == 4 && !tri;
    if (quad4) s4_mean_frame(x, e1, e3, heights);
    // A collapsed element has no stiffness of its own and would leave its
    // nodes unsupported without a word; it is refused instead.
    if (norm(e3) < 1e-14) throw std::runtime_error("shell element is degenerate (no normal)");
    const V3 e2 = cross(e3, e1);
    std::vector<std::array<double, 2>> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = {dot(sub(x[i], x[0]), e1), dot(sub(x[i], x[0]), e2)};

    Section s;
    s.switches = ctx.shells;
    s.E = E;
    s.nu = nu;
    s.t = t;
    s.T = t;
    s.G = E / (2.0 * (1.0 + nu));
    const double C = E / (1.0 - nu * nu);
    const std::array<double, 9> Q{C, nu * C, 0, nu * C, C, 0, 0, 0, s.G};
    for (int i = 0; i < 9; ++i) {
        s.Dm[i] = t * Q[i];
        s.Db[i] = t * t * t / 12.0 * Q[i];
    }
    // Eight-node elements start from the full G t, the others from the 5/6 shear factor.
    const double ks = n == 8 ? s.G * t : 5.0 / 6.0 * s.G * t;
    s.Ds = {ks, 0.0, 0.0, ks};
    s.Gd = s.G;
    // For three and four nodes, passing both pointers means the section must yield a laminate;
    // without them the isotropic matrices above stay in force.
    if ((n == 3 || n == 4) && model != nullptr && elset != nullptr) {
        ShellLaminate lam;
        // A composite section whose laminate cannot be built is refused rather
        // than replaced by the isotropic section of the element's material.
        if (!composite_laminate(*ctx.structural, *model, *elset, e1, e2, e3, lam))
            throw std::runtime_error("composite shell section of element set " + *elset +
                                     " has no usable laminate");
        s.Dm = lam.A;
        s.Db = lam.D;
        s.Bc = lam.B;
        s.Ds = lam.H;
        s.T = lam.T;
        s.Gd = lam.A[8] / std::max(lam.T, 1e-30);
        s.composite = true;
        // B scales as A times a length, so the threshold is relative to A11 T and tiny rounding
        // residue does not switch coupling on.
        for (double b : lam.B)
            if (std::abs(b) > 1e-12 * std::abs(lam.A[0]) * lam.T) s.coupling = true;
    }

    if (n == 8 || n == 6) return quadratic_shell_global(x, s);
    LocalK K(6 * n);
    bool warped = false;
    if (tri) {
        s3_local(K, p, s);
    } else {
        const double L = std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]);
        // The tolerance grows with the first edge but does not drop below 1e-4: an edge of 2
        // allows 2e-4, an edge of 0.5 still 1e-4.
        warped = warp_of(x) > 1e-4 * std::max(1.0, L);
        std::vector<double> z(4, 0.0);
        if (warped) {
            // These heights use the normal at the first corner, unlike the mean-plane heights used
            // for the warp offset below.
            const V3 nn = unit(cross(sub(x[1], x[0]), sub(x[3], x[0])));
            V3 c{};
            for (const V3& q : x)
                for (int j = 0; j < 3; ++j) c[j] += q[j] / 4.0;
            for (int i = 0; i < 4; ++i) z[i] = dot(sub(x[i], c), nn);
        }
        double nu_geom = nu;
        // Geometric mean of the two laminate ratios: A12 = 15, A11 = 100 and A22 = 25 give 15 / 50
        // = 0.3.
        if (s.composite && ctx.shells->laminate_poisson_ratio && s.Dm[0] > 0 && s.Dm[4] > 0)
            nu_geom = s.Dm[1] / std::sqrt(s.Dm[0] * s.Dm[4]);
        // Membrane choice: reduced elements the standard one; flat isotropic
        // elements the incompatible modes; composites the geometric one unless
        // switched; warped elements the geometric one (a composite may keep its
        // flat choice on request, with the warped shear and drilling).
        bool geom = false;
        if (!reduced) {
            const bool flat_choice = s.composite && !ctx.shells->composite_flat_enhanced;
            if (!warped)
                geom = flat_choice;
            else
                geom = (s.composite && ctx.shells->composite_warped_keeps_flat) ? flat_choice : true;
        }
        s4_local(K, p, s, reduced, warped, z, nu_geom, geom);
        s4_apply_warp_offset(K.a, heights);
    }

    // T K T^T with R = [e1 e2 e3] on every 3x3 block.
    const double R[3][3] = {{e1[0], e2[0], e3[0]}, {e1[1], e2[1], e3[1]}, {e1[2], e2[2], e3[2]}};
    const std::size_t N = 6 * n;
    std::vector<double> tmp(N * N, 0.0), out(N * N, 0.0);
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t bc = 0; bc < N; bc += 3)
            for (int i = 0; i < 3; ++i) {
                double v = 0.0;
                for (int j = 0; j < 3; ++j) v += K.a[r * N + bc + j] * R[i][j];
                tmp[r * N + bc + i] = v;
            }
    for (std::size_t br = 0; br < N; br += 3)
        for (int i = 0; i < 3; ++i)
            for (std::size_t c = 0; c < N; ++c) {
                double v = 0.0;
                for (int j = 0; j < 3; ++j) v += R[i][j] * tmp[(br + j) * N + c];
                out[(br + i) * N + c] = v;
            }
    // Added after the rotation because this term is built from the global coordinates x and goes
    // straight into the global matrix.
    if (quad4 && !reduced && warped) {
        const std::vector<double> Kd =
            s.composite
                ? s4_director_shear_stiffness_aniso(x, s.Ds.data(), e1, e2, false, *ctx.shells)
                : s4_director_shear_stiffness(x, E, nu, t);
        for (std::size_t i = 0; i < 576; ++i) out[i] += Kd[i];
    }
    return out;
}

}  // namespace quellarion
