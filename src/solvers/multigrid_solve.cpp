/*
 * Solves a sparse linear system with prescribed unknowns and returns a solution only after
 * measuring its residual. The two public functions differ in how they take the matrix: one filters
 * triplets and converts them to CSR, the other rewrites a CSR matrix in place. Both turn
 * prescribed rows and columns into unit equations, then move the matrix, right-hand side, mask and
 * values into solve_amgcl_prepared. That function optionally scales, has run_amgcl_block call the
 * module's entry function, undoes the scaling and checks the result against the unscaled system.
 * Diagnostics are filled in along this path and reach the caller at the very end.
 */
#include "solvers/multigrid_solve.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/solution_error.hpp"
#include "solvers/csr_from_trips.hpp"
#include "solvers/multigrid_module.hpp"

// The multigrid method itself (PETSc's CG with smoothed-aggregation GAMG) lives
// in the multigrid module; here the system is prepared and the solution checked.

namespace quellarion {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Scientific notation keeps small residuals readable in error messages: 1e-8 becomes
// "1.000000e-08", where six fixed decimals would show 0.000000.
std::string sci6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6e", v);
    return buf;
}

// What the solver reports about itself. The estimate is its own figure, so solve_amgcl_prepared
// uses it for the convergence test and still measures the residual afterwards.
struct BlockRun {
    std::uint64_t iterations = 0;
    double estimate = 0.0;
};

// Builds the hierarchy of the scaled matrix and runs CG from x = 0.
BlockRun run_amgcl_block(const CsrMatrix& A, const std::vector<double>& scale,
                         const std::vector<double>& rhs, std::vector<double>& x, double tol,
                         std::int64_t maxiter, bool verbose, bool damped_jacobi, int block,
                         SparseSolveDiagnostics& d, const NearNullspace* ns, MultigridRunEntry entry) {
    const auto t0 = Clock::now();
    const int n = A.rows;
    std::vector<double> modes;
    // The configured block size holds only without ns; a given ns replaces it with its own
    // dofs_per_node.
    int matrix_block = block;
    int mode_count = 0;
    if (ns != nullptr) {
        // These checks throw std::invalid_argument, but the caller's catch turns it into
        // SINGULAR_OR_MECHANISM with the text kept. The grouping must divide the system evenly: 9
        // unknowns with 6 per node leave 3 over and are refused.
        if (ns->cols == 0 && !ns->vectors.empty()) throw std::invalid_argument("零候选列的粗化描述不能包含向量");
        if ((ns->dofs_per_node != 3 && ns->dofs_per_node != 6) || rhs.size() % static_cast<std::size_t>(ns->dofs_per_node) != 0) {
            throw std::invalid_argument("标量粗化节点分组维度非法");
        }
        matrix_block = ns->dofs_per_node;
        // With zero columns the node grouping above still applies, while modes stays empty and
        // mode_count stays 0.
        if (ns->cols != 0) {
            modes = prepare_near_nullspace(*ns, n, scale);
            mode_count = ns->cols;
        }
        d.amgcl_nullspace_cols = ns->cols;
        d.amgcl_nullspace_bytes = ns->vectors.size() * sizeof(double);
    }
    // The input record holds plain pointers to the matrix, vectors and the local modes, all of
    // which outlive the entry call below.
    MultigridRunInput in;
    in.matrix = &A;
    in.scale = &scale;
    in.rhs = &rhs;
    in.modes = &modes;
    in.mode_count = mode_count;
    in.matrix_block = matrix_block;
    in.tol = tol;
    in.maxiter = maxiter;
    in.verbose = verbose;
    in.damped_jacobi = damped_jacobi;
    MultigridRunOutput o;
    const double prepare_seconds = seconds_since(t0);
    entry(&in, &o);
    // The entry reports failure through a text, not an exception, so it is rethrown here before
    // any output is taken over.
    if (!o.error.empty()) throw std::runtime_error(o.error);
    x = std::move(o.x);
    // Added, not assigned: the caller has already stored the time of the diagonal scaling in this
    // field.
    d.amgcl_setup_seconds += prepare_seconds + o.setup_seconds;
    d.amgcl_iteration_seconds = o.iteration_seconds;
    d.amgcl_solver_bytes = o.solver_bytes;
    d.solver_report = std::move(o.solver_report);
    BlockRun r;
    r.iterations = o.iterations;
    r.estimate = o.estimate;
    return r;
}

// Two arrays indexed by DOF, both n long. An entry of g has meaning only where mask is 1;
// elsewhere it is 0.
struct Masked {
    std::vector<unsigned char> mask;
    std::vector<double> g;
};

// Turns the prescribed list into arrays with constant-time lookup. DOFs outside 0..n-1 are skipped
// before their value is looked up, so they need none. For a DOF listed twice the last value wins,
// and surplus values are ignored.
Masked build_mask(int n, const std::vector<int>& prescribed, const std::vector<double>& values) {
    Masked m;
    m.mask.assign(static_cast<std::size_t>(n), 0);
    m.g.assign(static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < prescribed.size(); ++i) {
        const int dof = prescribed[i];
        if (dof < 0 || dof >= n) continue;
        // A fixed DOF solved as free would give a wrong answer: refuse it.
        if (i >= values.size()) throw MissingPrescribedValue(dof);
        m.mask[static_cast<std::size_t>(dof)] = 1;
        m.g[static_cast<std::size_t>(dof)] = values[i];
    }
    return m;
}

// Contiguous block of rows [lo, hi) of thread t of T.
std::pair<std::int64_t, std::int64_t> row_block(std::int64_t n, int t, int T) {
    const std::int64_t base = n / T, extra = n % T;
    const std::int64_t lo = t * base + std::min<std::int64_t>(t, extra);
    return {lo, lo + base + (t < extra ? 1 : 0)};
}

// Expects a system whose prescribed rows are already unit equations. A and b stay unscaled
// throughout, since the residual is measured on them; scaling lives in s and y alone.
std::vector<double> solve_amgcl_prepared(CsrMatrix A, std::vector<double> b, std::vector<unsigned char> mask,
                                         std::vector<double> g, SparseSolveDiagnostics d,
                                         SparseSolveDiagnostics* out, const NearNullspace* ns,
                                         const MultigridSwitches& sw) {
    const int n = A.rows;
    d.matrix_nonzeros = A.values.size();
    const int block = sw.block_size.value() == "6" ? 6 : 3;
    // The public functions only guarantee a multiple of 3, so block size 6 needs its own test: n =
    // 9 passes there and is refused here.
    if (n % block != 0) throw std::invalid_argument("AMGCL块大小与方程维度不匹配");
    d.amgcl_block_size = block;
    const bool scaling = sw.scaling.value() == "diagonal";
    d.amgcl_diagonal_scaling = scaling;
    // PETSc indexes rows and entries with 32-bit integers.
    if (A.values.size() > static_cast<std::size_t>(std::numeric_limits<MultigridIndex>::max())) {
        throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                      "AMGCL 系统超出32位索引范围 ndof=" + std::to_string(n) +
                                          " nonzeros=" + std::to_string(A.values.size()));
    }

    const auto t0 = Clock::now();
    std::vector<double> s;
    std::vector<double> y;
    // Symmetric scaling by s = 1/sqrt(diagonal) brings the diagonal to 1 and keeps the matrix
    // symmetric, as CG requires. A diagonal of 4 gives s = 0.5, so a right-hand side of 6 becomes
    // 3.
    if (scaling) {
        s.resize(static_cast<std::size_t>(n));
        y.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Starting from 0 means a row without a stored diagonal fails the positivity test
            // below, just like a zero or negative one.
            double aii = 0.0;
            for (auto k = A.row_offsets[static_cast<std::size_t>(i)]; k < A.row_offsets[static_cast<std::size_t>(i) + 1]; ++k) {
                if (A.columns[static_cast<std::size_t>(k)] == i) aii = A.values[static_cast<std::size_t>(k)];
            }
            if (!std::isfinite(aii) || !(aii > 0.0)) {
                throw SolutionValidationError(SolutionErrorCode::SINGULAR_OR_MECHANISM,
                                              "对称对角缩放要求正且有限的对角项 dof=" + std::to_string(i));
            }
            s[static_cast<std::size_t>(i)] = 1.0 / std::sqrt(aii);
            y[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
        }
    }
    d.amgcl_setup_seconds = seconds_since(t0);

    const double tol = sw.tolerance;
    // Twice the system size, held between 1000 and 10000: n = 300 gives 1000, n = 3000 gives 6000
    // and n = 9000 gives 10000. The product is formed in 64 bits so a large n cannot overflow.
    const std::int64_t fallback_cap = std::min<std::int64_t>(std::max<std::int64_t>(2 * static_cast<std::int64_t>(n), 1000), 10000);
    const std::int64_t maxiter = std::min<std::int64_t>(sw.max_iterations > 0 ? sw.max_iterations : fallback_cap,
                                                        std::numeric_limits<MultigridIndex>::max());
    const bool verbose = sw.verbose;
    const bool damped_jacobi = sw.damped_jacobi;

    // A missing module is no failure of the solve: it is refused as such.
    const MultigridRunEntry entry = multigrid_module_entry();
    std::vector<double> x;
    BlockRun run;
    // Any standard exception of the run, including one from the ns checks, leaves as
    // SINGULAR_OR_MECHANISM with its original text appended.
    try {
        run = run_amgcl_block(A, s, scaling ? y : b, x, tol, maxiter, verbose, damped_jacobi, block, d, ns, entry);
    } catch (const std::exception& e) {
        throw SolutionValidationError(SolutionErrorCode::SINGULAR_OR_MECHANISM,
                                      std::string("AMGCL 建立或求解失败: ") + e.what());
    }
    // The solver worked on the scaled unknowns; multiplying by s returns to the original ones.
    // This must precede the residual check, which uses the unscaled A and b.
    if (scaling) {
        for (std::size_t i = 0; i < x.size(); ++i) x[i] *= s[i];
    }
    d.amgcl_iterations = run.iterations;
    d.amgcl_estimated_residual = run.estimate;
    // Reaching the cap is not a failure in itself: a run that ends on its last permitted iteration
    // with an estimate within tol passes. A run that stops earlier with a larger estimate also
    // passes here and is left to the measured residual.
    if (!std::isfinite(run.estimate) ||
        (run.iterations >= static_cast<std::uint64_t>(maxiter) && run.estimate > tol)) {
        throw SolutionValidationError(SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
                                      "AMGCL 未在迭代上限内收敛 iterations=" + std::to_string(run.iterations) +
                                          " estimated_residual=" + sci6(run.estimate) + " limit=" + sci6(tol));
    }
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (!std::isfinite(x[j])) {
            throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                          "AMGCL 解向量含非有限值 dof=" + std::to_string(j));
        }
    }

    const auto t2 = Clock::now();
    std::vector<double> Ax(static_cast<std::size_t>(n), 0.0);
    double ainf = 0.0, binf = 0.0, rinf = 0.0, xinf = 0.0;
#pragma omp parallel
    {
        // Each thread writes only the entries of Ax in its own rows, so no locking is needed.
        const auto [lo, hi] = row_block(n, omp_get_thread_num(), omp_get_num_threads());
        for (std::int64_t i = lo; i < hi; ++i) {
            double sum = 0.0;
            for (auto k = A.row_offsets[static_cast<std::size_t>(i)]; k < A.row_offsets[static_cast<std::size_t>(i) + 1]; ++k) {
                sum += A.values[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(A.columns[static_cast<std::size_t>(k)])];
            }
            Ax[static_cast<std::size_t>(i)] = sum;
        }
    }
#pragma omp parallel
    {
        const auto [lo, hi] = row_block(n, omp_get_thread_num(), omp_get_num_threads());
        // Maxima are gathered per thread and merged once under the named critical section, which
        // keeps locking out of the row loop.
        double a = 0.0, bb = 0.0, r = 0.0, xx = 0.0;
        for (std::int64_t i = lo; i < hi; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            double rowsum = 0.0;
            for (auto k = A.row_offsets[ui]; k < A.row_offsets[ui + 1]; ++k) rowsum += std::abs(A.values[static_cast<std::size_t>(k)]);
            a = std::max(a, rowsum);
            bb = std::max(bb, std::abs(b[ui]));
            r = std::max(r, std::abs(Ax[ui] - b[ui]));
            xx = std::max(xx, std::abs(x[ui]));
        }
#pragma omp critical(qlr_amgcl_residual)
        {
            ainf = std::max(ainf, a);
            binf = std::max(binf, bb);
            rinf = std::max(rinf, r);
            xinf = std::max(xinf, xx);
        }
    }
    // The residual is measured against the larger of the matrix norm times the solution norm, the
    // right-hand side norm, and 1. The floor of 1 avoids dividing by zero for a zero load, and
    // makes the test absolute when the other terms are smaller. With ainf = 2e11, xinf = 1e-3 and
    // binf = 1e3 the denominator is 2e8, so rinf = 0.5 gives 2.5e-9 and passes.
    const double denominator = std::max(ainf * xinf, std::max(binf, 1.0));
    const double rel = rinf / denominator;
    d.relative_residual = rel;
    d.amgcl_residual_check_seconds = seconds_since(t2);
    // This limit is fixed and does not follow sw.tolerance, so a looser tolerance can satisfy the
    // solver and still be refused here. The negated form also rejects a NaN.
    if (!(std::isfinite(rel) && rel <= 1e-8)) {
        throw SolutionValidationError(SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
                                      "AMGCL 实际残差超限 relative_residual=" + sci6(rel) +
                                          " limit=1e-8 iterations=" + std::to_string(run.iterations));
    }
    // CG meets the unit equations only approximately; copying g makes the prescribed DOFs exact in
    // the returned vector.
    for (std::size_t p = 0; p < x.size(); ++p) {
        if (mask[p]) x[p] = g[p];
    }
    if (out != nullptr) *out = std::move(d);
    return x;
}

}  // namespace

std::vector<double> solve_sparse_amgcl(int n, TripletList triplets, const std::vector<double>& rhs,
                                       const std::vector<int>& prescribed,
                                       const std::vector<double>& values,
                                       SparseSolveDiagnostics* out, const NearNullspace* ns,
                                       const MultigridSwitches& switches) {
    if (n <= 0 || rhs.size() != static_cast<std::size_t>(n)) throw std::invalid_argument("AMGCL 线性方程维度不一致");
    if (n % 3 != 0) {
        throw std::invalid_argument("AMGCL 当前仅支持每节点 3 个平移自由度的块系统 ndof=" + std::to_string(n));
    }
    SparseSolveDiagnostics d;
    // Counted before filtering, so it includes entries that are dropped below.
    d.triplets = triplets.size();
    Masked m = build_mask(n, prescribed, values);
    std::vector<double> b = rhs;
    std::size_t kept = 0;
    // Compacts the list in place: kept never passes the read position, so no unread triplet is
    // overwritten. The finiteness test comes before the mask tests, so a bad value in a prescribed
    // row is refused as well.
    for (const Triplet& t : triplets) {
        if (t.row < 0 || t.col < 0 || t.row >= n || t.col >= n) continue;
        if (!std::isfinite(t.value)) {
            throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                          "AMGCL 稀疏刚度矩阵含非有限项 row=" + std::to_string(t.row) +
                                              " col=" + std::to_string(t.col));
        }
        const bool row_fixed = m.mask[static_cast<std::size_t>(t.row)] != 0;
        const bool col_fixed = m.mask[static_cast<std::size_t>(t.col)] != 0;
        // Tested before the column, so an entry with both ends prescribed vanishes without
        // touching b.
        if (row_fixed) continue;
        if (col_fixed) {
            // The known term moves to the right-hand side: a value of 2 in a column prescribed as
            // 3 lowers b by 6. Repeated triplets each subtract their share, which matches their
            // sum. Dropping the column along with the row keeps the matrix symmetric.
            b[static_cast<std::size_t>(t.row)] -= t.value * m.g[static_cast<std::size_t>(t.col)];
            continue;
        }
        triplets[kept++] = t;
    }
    triplets.resize(kept);
    // Gives each prescribed DOF the equation x = g. It has to follow the filter, which would
    // discard these diagonals as entries of prescribed rows.
    for (int p = 0; p < n; ++p) {
        if (!m.mask[static_cast<std::size_t>(p)]) continue;
        triplets.push_back({p, p, 1.0});
        b[static_cast<std::size_t>(p)] = m.g[static_cast<std::size_t>(p)];
    }
    CsrMatrix A;
    A.rows = n;
    const auto t0 = Clock::now();
    detail::csr_from_trips(n, std::move(triplets), A.row_offsets, A.columns, A.values);
    d.csr_conversion_seconds = seconds_since(t0);
    d.csr_offset_bytes = 8;
    return solve_amgcl_prepared(std::move(A), std::move(b), std::move(m.mask), std::move(m.g), std::move(d), out, ns, switches);
}

std::vector<double> solve_sparse_amgcl_csr(CsrMatrix A, const std::vector<double>& rhs,
                                           const std::vector<int>& prescribed,
                                           const std::vector<double>& values,
                                           SparseSolveDiagnostics* out, const NearNullspace* ns,
                                           const MultigridSwitches& switches) {
    const int n = A.rows;
    // The size test on row_offsets stands before front() and back(), so neither is called on an
    // empty vector.
    if (n < 1 || n % 3 != 0 || rhs.size() != static_cast<std::size_t>(n) ||
        A.row_offsets.size() != static_cast<std::size_t>(n) + 1 || A.row_offsets.front() != 0 ||
        A.columns.size() != A.values.size() ||
        A.row_offsets.back() != static_cast<std::int64_t>(A.values.size())) {
        throw std::invalid_argument("CSR维度或存储长度不一致");
    }
    const auto t0 = Clock::now();
    Masked m = build_mask(n, prescribed, values);
    std::vector<double> b = rhs;
    // All structure checks run in this serial pass, because an exception may not leave an OpenMP
    // region. The parallel pass below then indexes without further tests.
    for (int i = 0; i < n; ++i) {
        const std::int64_t lo = A.row_offsets[static_cast<std::size_t>(i)];
        const std::int64_t hi = A.row_offsets[static_cast<std::size_t>(i) + 1];
        if (lo < 0 || hi < lo || static_cast<std::int64_t>(A.values.size()) < hi) throw std::invalid_argument("CSR行偏移非法");
        bool has_diagonal = false;
        for (std::int64_t k = lo; k < hi; ++k) {
            const std::int32_t c = A.columns[static_cast<std::size_t>(k)];
            // Columns must rise strictly within a row, which also rules out duplicates: 0, 3, 3
            // fails at the second 3. The k > lo test keeps the first entry from being compared
            // with the previous row.
            if (c < 0 || c >= n || (k > lo && c <= A.columns[static_cast<std::size_t>(k) - 1])) {
                throw std::invalid_argument("CSR列编号或顺序非法");
            }
            if (!std::isfinite(A.values[static_cast<std::size_t>(k)])) {
                throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT, "CSR刚度包含非有限数值");
            }
            if (c == i) has_diagonal = true;
        }
        // Elimination overwrites stored entries and cannot insert one, so a prescribed row needs
        // an existing slot for its unit diagonal.
        if (m.mask[static_cast<std::size_t>(i)] && !has_diagonal) throw std::invalid_argument("CSR规定自由度缺少对角位置");
    }
#pragma omp parallel
    {
        const auto [lo, hi] = row_block(n, omp_get_thread_num(), omp_get_num_threads());
        for (std::int64_t i = lo; i < hi; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            const bool fixed = m.mask[ui] != 0;
            // A thread changes only values and b in its own rows and merely reads the mask and g,
            // so rows can be processed in any order.
            for (auto k = A.row_offsets[ui]; k < A.row_offsets[ui + 1]; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                const auto c = static_cast<std::size_t>(A.columns[uk]);
                if (fixed) {
                    A.values[uk] = c == ui ? 1.0 : 0.0;
                } else if (m.mask[c]) {
                    // The right-hand side must be corrected before the next line erases the
                    // coefficient it uses.
                    b[ui] -= m.g[c] * A.values[uk];
                    A.values[uk] = 0.0;
                }
            }
            if (fixed) b[ui] = m.g[ui];
        }
    }
    // Elimination has written zeros into existing slots without shrinking the pattern. The nonzero
    // count and the 32-bit limit in solve_amgcl_prepared apply to the matrix as this call leaves
    // it.
    drop_near_zero_entries(A);
    SparseSolveDiagnostics d;
    d.csr_conversion_seconds = seconds_since(t0);
    d.csr_offset_bytes = 8;
    return solve_amgcl_prepared(std::move(A), std::move(b), std::move(m.mask), std::move(m.g), std::move(d), out, ns, switches);
}

}  // namespace quellarion
