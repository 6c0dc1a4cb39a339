#pragma once
// Direct sparse solver of the static run: factor one matrix once (given as
// triplets with a list of prescribed DOFs), then solve it for any number of
// right-hand sides. Every returned solution has passed a finiteness test and a
// relative residual test against the factored matrix.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct ColumnPattern;

// Counters of one sparse solve; the static run copies them into its summary.
struct SparseSolveDiagnostics {
    double min_sparse_relative_pivot = 0.0;  // 0 when the LU factorisation is in use
    double relative_residual = 0.0;
    std::uint64_t triplets = 0;
    std::uint64_t matrix_nonzeros = 0;
    std::uint64_t factor_nonzeros = 0;  // entries of L (diagonal included); 0 for LU
    bool analysis_reused = false;  // the Cholesky order was kept from an earlier factor
    bool analysis_foreseen = false;  // the Cholesky analysis was found beforehand, of a foreseen pattern
    // The last numeric LU: its floating-point operations and the entries of L
    // and U (the diagonal once); 0 without an LU.
    double lu_flops = 0.0;
    std::uint64_t lu_nonzeros = 0;
    std::int32_t factor_threads = 0;  // threads of the last numeric factorisation
    std::uint64_t amgcl_iterations = 0;
    double amgcl_estimated_residual = 0.0;
    double csr_conversion_seconds = 0.0;
    double amgcl_setup_seconds = 0.0;
    double amgcl_iteration_seconds = 0.0;
    double amgcl_residual_check_seconds = 0.0;
    std::uint64_t csr_offset_bytes = 0;
    std::uint64_t amgcl_solver_bytes = 0;
    std::int32_t amgcl_block_size = 0;
    bool amgcl_diagonal_scaling = false;
    std::int32_t amgcl_nullspace_cols = 0;
    std::uint64_t amgcl_nullspace_bytes = 0;
    std::string solver_report;
};

class SparseFactor {
public:
    struct Impl;

    SparseFactor();
    ~SparseFactor();
    SparseFactor(SparseFactor&& other) noexcept;
    SparseFactor& operator=(SparseFactor&& other) noexcept;
    SparseFactor(const SparseFactor&) = delete;
    SparseFactor& operator=(const SparseFactor&) = delete;

    // Builds the reduced matrix (prescribed rows and columns replaced by a unit
    // diagonal) and factors it: Cholesky unless general, LU when general or when
    // the Cholesky factorisation is refused. Returns true; every failure throws
    // SolutionValidationError and leaves the handle without a factorisation.
    bool factor(int ndof, TripletList triplets, const std::vector<int>& prescribed,
                bool general);
    // rhs has ndof entries; prescribed_values pair with the prescribed list by
    // position. Throws std::runtime_error "稀疏分解无效" without a factorisation.
    std::vector<double> solve(const std::vector<double>& rhs,
                              const std::vector<double>& prescribed_values) const;

    // Threads of the numeric factorisation: a count above 0 is used as given
    // by a large multifrontal factor and capped by factor_thread_count
    // otherwise; 0 (the default) stands for the OpenMP maximum.
    void set_threads(int threads);

    SparseSolveDiagnostics diagnostics() const;
    // Frees the matrix copy and the factorisation (a kept order stays); no
    // solve is possible until the next factor.
    void release_diagnostics_matrix();
    // With keep set, the fill-reducing order of a Cholesky analysis is kept and
    // serves the next factor while the reduced matrix keeps the same pattern:
    // it depends on the pattern alone, so the factor is the same as after a
    // new analysis, without the ordering's time. It costs a copy of the
    // pattern, so it pays for a sequence of factorisations (Newton iterations).
    // The LU factorisation keeps its symbolic analysis the same way (the
    // numeric factor is still made anew for every matrix).
    void set_keep_analysis(bool keep);
    // Starts the Cholesky's analysis of a foreseen pattern on a thread of its
    // own (make fills the pattern there, which must be its own transpose;
    // false gives it up) while the caller builds the matrix on the rest of
    // its team. The next factor of a symmetric matrix takes that analysis
    // when the matrix has exactly that pattern (the same analysis, so the
    // same factor), else analyses its own.
    void foresee_analysis(std::function<bool(ColumnPattern&)> make);
    // Waits for a foreseen analysis and drops it.
    void drop_foresight();
    // Symbolic analyses (Cholesky or LU) this factor has made.
    std::uint64_t analyses() const;
    bool valid() const;
    bool uses_general_solver() const;

private:
    std::unique_ptr<Impl> impl_;
    int threads_ = 0;
};

// The supernodal factorisation's own loops always ask for a team of 4, and a
// BLAS team of another size makes the runtime end and restart threads without
// pause: the factorisation and its BLAS share one steady team of at most this
// many (docs/performance.md).
inline constexpr int kDefaultFactorThreads = 4;

// The smaller of kDefaultFactorThreads and requested when above 0, else of
// kDefaultFactorThreads and the OpenMP maximum: the team of CHOLMOD and
// UMFPACK.
int factor_thread_count(int requested);

// The team of a large multifrontal factor: requested when above 0, else the
// OpenMP maximum. Its tasks are taken as threads come free and its bits do
// not depend on the team, so it needs no cap (docs/performance.md).
int frontal_thread_count(int requested);

// Threads of a numeric LU given the factorisation's team and the analysis's
// flop estimate: small LUs run on one thread, where a team only waits on
// itself.
int lu_thread_count(int threads, double flops_estimate);

// A prescribed DOF was given no value; the caller says which deck input it was.
class MissingPrescribedValue : public std::invalid_argument {
public:
    explicit MissingPrescribedValue(int dof_)
        : std::invalid_argument("prescribed dof without value: " + std::to_string(dof_)), dof(dof_) {}
    int dof;
};

// Factor once, solve once.
std::vector<double> solve_sparse_cg(int ndof, const TripletList& triplets,
                                    const std::vector<double>& rhs,
                                    const std::vector<int>& prescribed,
                                    const std::vector<double>& prescribed_values);

}  // namespace quellarion
