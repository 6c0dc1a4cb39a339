#include "assembly/dense_solve.hpp"

#include <cstddef>
#include <stdexcept>
#include <utility>

namespace quellarion {

std::vector<double> solve_linear(const Matrix& K, const std::vector<double>& f,
                                 const std::vector<int>& prescribed_dofs,
                                 const std::vector<double>& prescribed_values) {
    return solve_linear(Matrix(K), f, prescribed_dofs, prescribed_values);
}

std::vector<double> solve_linear(Matrix&& K, const std::vector<double>& f,
                                 const std::vector<int>& prescribed_dofs,
                                 const std::vector<double>& prescribed_values) {
    // A caller's bookkeeping slip must not read or write outside the system.
    if (K.rows < 0 || K.cols != K.rows ||
        K.data.size() != static_cast<std::size_t>(K.rows) * static_cast<std::size_t>(K.cols) ||
        f.size() != static_cast<std::size_t>(K.rows))
        throw std::invalid_argument("solve_linear: 维度不一致");
    const std::size_t n = static_cast<std::size_t>(K.rows);
    std::vector<double> u(n, 0.0);
    std::vector<char> fixed(n, 0);
    if (prescribed_values.size() < prescribed_dofs.size())
        throw std::runtime_error("solve_linear: 维度不一致");
    // A DOF listed twice takes its later value, as on the sparse road.
    for (std::size_t i = 0; i < prescribed_dofs.size(); ++i) {
        if (prescribed_dofs[i] < 0 || static_cast<std::size_t>(prescribed_dofs[i]) >= n)
            throw std::runtime_error("solve_linear: 维度不一致");
        const auto p = static_cast<std::size_t>(prescribed_dofs[i]);
        fixed[p] = 1;
        u[p] = prescribed_values[i];
    }
    std::vector<std::size_t> free_dofs, fixed_dofs;
    free_dofs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) (fixed[i] ? fixed_dofs : free_dofs).push_back(i);
    const std::size_t m = free_dofs.size();
    if (m == 0) return u;

    // The free block is gathered into K's own storage, row by row from the
    // front: every entry moves to an index no larger than its own, so no entry
    // is overwritten before it is read, and no second n x n matrix is made.
    std::vector<double> b(m, 0.0);
    double* data = K.data.data();
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t r = free_dofs[j];
        const double* row = data + r * n;
        double bj = f[r];
        // Each prescribed column once, however often the list names it.
        for (std::size_t p : fixed_dofs) bj -= row[p] * u[p];
        b[j] = bj;
        double* arow = data + j * m;
        for (std::size_t c = 0; c < m; ++c) arow[c] = row[free_dofs[c]];
    }
    K.rows = static_cast<int>(m);
    K.cols = static_cast<int>(m);
    K.data.resize(m * m);
    const std::vector<double> x = solve_dense(std::move(K), std::move(b));
    for (std::size_t j = 0; j < m; ++j) u[free_dofs[j]] = x[j];
    return u;
}

}  // namespace quellarion
