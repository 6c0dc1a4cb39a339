/*
 * Builds meshes and models in code and examines or solves the stiffness matrices that a caller's
 * kernel returns for them. A mesh holds positions and 0-based connectivity; the solver collects
 * the node positions of each element, calls the kernel, and adds its row-major matrix into a
 * global system with six DOFs per node. Fixed DOFs are held at zero. The matrix checks work on the
 * same flat row-major layout, so they take a single element matrix as well as an assembled one.
 */
#pragma once
// Test-only helpers for the shell kernels: zero-energy mode counts, a small
// sparse assembler over element matrices, and models built in code.
#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/model.hpp"

namespace quellarion::shell_test {

using P3 = std::array<double, 3>;

// The size comes from the entry count, 576 entries giving n = 24, so the input must be square.
// Rounding keeps a root just under a whole number from losing a row.
inline Eigen::MatrixXd dense(const std::vector<double>& k) {
    const auto n = static_cast<Eigen::Index>(std::llround(std::sqrt(static_cast<double>(k.size()))));
    Eigen::MatrixXd K(n, n);
    for (Eigen::Index r = 0; r < n; ++r)
        for (Eigen::Index c = 0; c < n; ++c) K(r, c) = k[static_cast<std::size_t>(r * n + c)];
    return K;
}

// Eigenvalues below 1e-9 of the largest, of the symmetric part.
inline int zero_modes(const std::vector<double>& k) {
    const Eigen::MatrixXd K = dense(k);
    // The solver reads one triangle of its input, so without averaging an unsymmetric matrix would
    // be judged by half its entries.
    const Eigen::MatrixXd S = 0.5 * (K + K.transpose());
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(S);
    // Magnitudes are used here and in the count, so a clearly negative eigenvalue is not taken for
    // a zero mode. For an all-zero matrix top is 0, the strict comparison fails, and the result is
    // 0.
    const double top = es.eigenvalues().cwiseAbs().maxCoeff();
    int z = 0;
    for (Eigen::Index i = 0; i < es.eigenvalues().size(); ++i)
        if (std::abs(es.eigenvalues()(i)) < 1e-9 * top) ++z;
    return z;
}

// Largest difference from the transpose relative to the largest entry, so the result has no units.
// An all-zero matrix divides 0 by 0 and gives NaN, which fails a less-than check.
inline double asymmetry(const std::vector<double>& k) {
    const Eigen::MatrixXd K = dense(k);
    return (K - K.transpose()).cwiseAbs().maxCoeff() / K.cwiseAbs().maxCoeff();
}

// Rigid motion of a node at x: translation a, rotation b (small).
inline std::array<double, 6> rigid_dofs(const P3& x, const P3& a, const P3& b) {
    // The translation is a + b x x. With a = (0.1, -0.2, 0.3), b = (0.01, 0.02, -0.03) and x = (1,
    // 0, 0) it is (0.1, -0.23, 0.28).
    return {a[0] + b[1] * x[2] - b[2] * x[1], a[1] + b[2] * x[0] - b[0] * x[2],
            a[2] + b[0] * x[1] - b[1] * x[0], b[0], b[1], b[2]};
}

// A node's position in the list fixes its DOFs: node i owns 6 * i to 6 * i + 5.
struct Mesh {
    std::vector<P3> nodes;
    std::vector<std::vector<int>> elements;  // 0-based node indices
};

// Structured nx x ny mesh of 4-node quads over the map f(s, t), s, t in [0, 1].
inline Mesh quad_mesh(int nx, int ny, const std::function<P3(double, double)>& f) {
    Mesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) m.nodes.push_back(f(double(i) / nx, double(j) / ny));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Nodes are stored row by row, nx + 1 to a row, and a is the cell's corner of smallest
            // s and t. For nx = 2 the cell i = 1, j = 0 gives {1, 2, 5, 4}, counterclockwise in
            // (s, t).
            const int a = j * (nx + 1) + i;
            m.elements.push_back({a, a + 1, a + nx + 2, a + nx + 1});
        }
    return m;
}

// Structured mesh of 8-node quads (no nodes at the element centres).
inline Mesh quad8_mesh(int nx, int ny, const std::function<P3(double, double)>& f) {
    Mesh m;
    // Skipping the centres makes the rows unequal in length, so indices are looked up by grid
    // position instead of computed.
    std::map<std::pair<int, int>, int> id;
    for (int j = 0; j <= 2 * ny; ++j)
        for (int i = 0; i <= 2 * nx; ++i) {
            // Both indices are odd just at an element centre.
            if (i % 2 == 1 && j % 2 == 1) continue;
            id[{i, j}] = static_cast<int>(m.nodes.size());
            m.nodes.push_back(f(i / (2.0 * nx), j / (2.0 * ny)));
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = 2 * i, c = 2 * j;
            // Corners come first, then the mid-side nodes, starting between the first two corners.
            // No key here has two odd indices; a missing key would be inserted silently as node 0.
            m.elements.push_back({id[{a, c}], id[{a + 2, c}], id[{a + 2, c + 2}], id[{a, c + 2}], id[{a + 1, c}],
                                  id[{a + 2, c + 1}], id[{a + 1, c + 2}], id[{a, c + 1}]});
        }
    return m;
}

struct Solution {
    // Stays empty when the factorisation fails, so ok has to be checked before reading it.
    Eigen::VectorXd u;
    bool ok = false;
};

// Assembles sum of element matrices (6 DOFs per node), fixes DOFs, solves K u = f.
inline Solution solve(const Mesh& mesh,
                      const std::function<std::vector<double>(const std::vector<P3>&)>& kernel,
                      const std::vector<int>& fixed, const std::map<int, double>& loads) {
    const int N = 6 * static_cast<int>(mesh.nodes.size());
    // Entries at the same position stay separate here; setFromTriplets sums them, which does the
    // assembly.
    std::vector<Eigen::Triplet<double>> trip;
    for (const auto& e : mesh.elements) {
        std::vector<P3> x;
        for (int id : e) x.push_back(mesh.nodes[static_cast<std::size_t>(id)]);
        const std::vector<double> k = kernel(x);
        const int n = 6 * static_cast<int>(e.size());
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const double v = k[static_cast<std::size_t>(r * n + c)];
                if (v != 0.0) trip.emplace_back(6 * e[r / 6] + r % 6, 6 * e[c / 6] + c % 6, v);
            }
    }
    std::vector<char> is_fixed(static_cast<std::size_t>(N), 0);
    for (int d : fixed) is_fixed[static_cast<std::size_t>(d)] = 1;
    // Largest diagonal entry of a single element. Used on the fixed rows below, it keeps their
    // pivots on the scale of the stiffness.
    double diag = 0.0;
    for (const auto& t : trip)
        if (t.row() == t.col()) diag = std::max(diag, std::abs(t.value()));
    std::vector<Eigen::Triplet<double>> kept;
    // Dropping both the row and the column keeps a symmetric matrix symmetric. It suits supports
    // at zero, since no prescribed value is moved to the right side.
    for (const auto& t : trip)
        if (!is_fixed[static_cast<std::size_t>(t.row())] && !is_fixed[static_cast<std::size_t>(t.col())]) kept.push_back(t);
    for (int d = 0; d < N; ++d)
        if (is_fixed[static_cast<std::size_t>(d)]) kept.emplace_back(d, d, diag);
    Eigen::SparseMatrix<double> K(N, N);
    K.setFromTriplets(kept.begin(), kept.end());
    Eigen::VectorXd f = Eigen::VectorXd::Zero(N);
    // A load on a fixed DOF is ignored, so its row reads diag * u = 0.
    for (const auto& [d, v] : loads)
        if (!is_fixed[static_cast<std::size_t>(d)]) f(d) += v;
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu;
    lu.compute(K);
    Solution s;
    if (lu.info() != Eigen::Success) return s;
    s.u = lu.solve(f);
    s.ok = lu.info() == Eigen::Success;
    return s;
}

// A model with one material and one section set "SHELL" over all elements.
inline Model shell_model(const std::vector<P3>& nodes, const std::vector<std::vector<int>>& elements,
                         const std::string& type, double E, double nu, double t) {
    Model m;
    // Model ids start at 1: list index 0 becomes node 1, and the connectivity below is shifted by
    // the same amount.
    for (std::size_t i = 0; i < nodes.size(); ++i) m.nodes[static_cast<std::int32_t>(i + 1)] = nodes[i];
    std::vector<std::int32_t> ids;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        Element e;
        e.type = type;
        for (int n : elements[k]) e.nodes.push_back(n + 1);
        m.elements[static_cast<std::int32_t>(k + 1)] = e;
        ids.push_back(static_cast<std::int32_t>(k + 1));
    }
    // The element set, the section material and the thickness share the key "SHELL"; change it in
    // all three places together.
    m.elsets["SHELL"] = ids;
    Material mat;
    mat.name = "STEEL";
    mat.youngs_modulus = E;
    mat.poisson_ratio = nu;
    m.materials["STEEL"] = mat;
    m.section_materials["SHELL"] = "STEEL";
    m.section_thicknesses["SHELL"] = t;
    return m;
}

}  // namespace quellarion::shell_test
