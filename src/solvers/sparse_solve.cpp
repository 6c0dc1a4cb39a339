#include "solvers/sparse_solve.hpp"

#include <Eigen/CholmodSupport>
#include <Eigen/Sparse>
#include <Eigen/UmfPackSupport>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/heap_release.hpp"
#include "base/number_format.hpp"
#include "base/solution_error.hpp"
#include "solvers/frontal_plan.hpp"
#include "solvers/supernodal_llt.hpp"
#include "solvers/supernodal_lu.hpp"
#include "solvers/triplet_columns.hpp"

namespace quellarion {

namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// Assigning an empty matrix keeps the storage of the old one: only a swap
// gives it back.
void release_matrix(SpMat& matrix) { SpMat().swap(matrix); }

// Supernodal Cholesky with METIS ordering; the raw factor gives the pivots.
class CholmodLlt : public Eigen::CholmodSupernodalLLT<SpMat, Eigen::Lower> {
public:
    CholmodLlt() {
        cholmod_common& c = cholmod();
        c.print = 0;
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_METIS;
        c.postorder = 1;
    }
    const cholmod_factor* raw() const { return m_cholmodFactor; }

    // analyzePattern for a matrix whose final order (ordering and postorder, as
    // the factor of an earlier analysis of the same pattern holds it) is known:
    // the etree, column counts and supernodes of the matrix in that order are
    // derived as then, without ordering it again.
    void analyze_in_order(const SpMat& matrix, std::vector<int>& order) {
        if (m_cholmodFactor) {
            cholmod_free_factor(&m_cholmodFactor, &cholmod());
            m_cholmodFactor = nullptr;
        }
        cholmod_sparse A = Eigen::viewAsCholmod(matrix.template selfadjointView<Eigen::Lower>());
        cholmod_common& c = cholmod();
        const int ordering = c.method[0].ordering;
        const int postorder = c.postorder;
        c.method[0].ordering = CHOLMOD_GIVEN;
        c.postorder = 0;
        m_cholmodFactor = cholmod_analyze_p(&A, order.data(), nullptr, 0, &c);
        c.method[0].ordering = ordering;
        c.postorder = postorder;
        m_isInitialized = true;
        m_info = Eigen::Success;
        m_analysisIsOk = true;
        m_factorizationIsOk = false;
    }
};

// OpenBLAS, when present, is asked for its thread count directly; without it
// the BLAS in use runs as it is.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

// The factorisation's threads are all BLAS threads. OpenBLAS built on OpenMP
// sizes each parallel call by the problem and by the OpenMP maximum, so teams
// of changing size follow each other; the runtime then ends and starts threads
// again and again. One fixed count for OpenMP and OpenBLAS for the whole
// factorisation (restored afterwards) keeps a single steady team.
//
// On one thread no parallel region may start a team: CHOLMOD's supernodal
// factor runs its own loops on a fixed team of 4 whatever the thread count,
// and on a small matrix thousands of them cost more than the factor.
class FactorThreadScope {
public:
    explicit FactorThreadScope(int threads)
        : previous_(omp_get_max_threads()), dynamic_(omp_get_dynamic()), levels_(omp_get_max_active_levels()) {
        omp_set_dynamic(0);
        omp_set_num_threads(threads);
        if (threads <= 1) omp_set_max_active_levels(0);
        else if (levels_ == 0) omp_set_max_active_levels(1);  // a team inside a scope of one
        if (openblas_set_num_threads) openblas_set_num_threads(threads);
    }
    ~FactorThreadScope() {
        omp_set_max_active_levels(levels_);
        omp_set_num_threads(previous_);
        if (openblas_set_num_threads) openblas_set_num_threads(previous_);
        omp_set_dynamic(dynamic_);
    }
    FactorThreadScope(const FactorThreadScope&) = delete;
    FactorThreadScope& operator=(const FactorThreadScope&) = delete;

private:
    int previous_;
    int dynamic_;
    int levels_;
};

// Below this many equations a factorisation is too small to share: waking a
// team of BLAS threads costs more than its work (docs/performance.md).
constexpr int kSharedFactorFrom = 4000;

// From this many operations a multifrontal factor takes every thread asked
// for, not the factorisation's steady team: its tasks are taken as threads
// come free and its bits do not depend on the team. Below, the wider team's
// contributions held at once (and its threads' heaps) cost memory for no
// time: the plastic NLGEOM block at N = 8 (1e9 operations a factor) kept its
// time and rose from 167 to 213 MB at 15 threads (docs/performance.md).
constexpr double kWideFrontalFlopsFrom = 1e10;

// From this many matrix entries the row sums are shared by the whole team.
constexpr std::int64_t kSharedRowSumsFrom = std::int64_t{1} << 20;

// From this many equations the LU's analysis may take a nested-dissection order.
constexpr int kNestedOrderFrom = 5000;

// Below this many floating-point operations (the analysis's estimate for one
// numeric LU) the LU runs on one thread: its fronts are too small for the
// BLAS team, whose threads then spend their time waiting for each other and
// a team of 4 is slower than one thread, twice as slow on a busy machine
// (docs/performance.md).
constexpr double kSharedLuFlopsFrom = 2e10;

// Below this many floating-point operations (the analysis's count for one
// factor) the multifrontal LU runs on one thread: its subtrees are too small
// to share.
constexpr double kSharedFrontalFlopsFrom = 1e8;

// A multifrontal solve whose refined relative residual stays above this is
// done again by the general LU (the solve's own limit is 1e-8).
constexpr double kFrontalResidualLimit = 1e-11;

// From this size of a numeric factor (bytes, the analysis's estimate) the
// freed heap (the triplets just converted) goes back to the system before the
// factor is made: faulting those pages in again costs far less than such a
// factorisation, and the peak is then what is live. Once the factor is
// released nothing is given back: the next assembly takes the freed pieces.
constexpr double kReleaseHeapFrom = 128.0 * 1024 * 1024;

[[noreturn]] void refuse(SolutionErrorCode code, const std::string& text) {
    throw SolutionValidationError(code, text);
}

const char* const kIndexLimitText =
    "直接法（CHOLMOD 超节点 Cholesky / UMFPACK LU，32位索引）存储容量超限：矩阵或分解因子的非零元超过 "
    "2147483647；请减小模型规模";

std::string sci12(double v) { return format_scientific(v, 12); }

// The refusal of a matrix no LU factors; after_llt when the Cholesky
// factorisation was refused first.
std::string lu_failure_text(bool after_llt, int n) {
    return (after_llt ? "稀疏 LDLT/LU 分解均失败 ndof=" : "稀疏 LU 分解失败 ndof=") + std::to_string(n);
}

// UMFPACK LU whose symbolic analysis (column order and pattern) is kept apart
// from the numeric factor, so that it serves every later matrix of the same
// pattern; the calls and controls are those of Eigen's UmfPackLU.
class KeptAnalysisLu {
public:
    KeptAnalysisLu() { umfpack_di_defaults(control_); }
    ~KeptAnalysisLu() {
        release_numeric();
        release_symbolic();
    }
    KeptAnalysisLu(const KeptAnalysisLu&) = delete;
    KeptAnalysisLu& operator=(const KeptAnalysisLu&) = delete;

    bool analysed_for(const SpMat& A) const {
        return symbolic_ != nullptr && outer_.size() == static_cast<std::size_t>(A.outerSize()) + 1 &&
               std::equal(outer_.begin(), outer_.end(), A.outerIndexPtr()) &&
               inner_.size() == static_cast<std::size_t>(A.nonZeros()) &&
               std::equal(inner_.begin(), inner_.end(), A.innerIndexPtr());
    }
    bool analyse(const SpMat& A) {
        release_numeric();
        release_symbolic();
        // A large matrix of a 3D mesh fills far less in a nested-dissection
        // order; small ones keep the minimum-degree order.
        control_[UMFPACK_ORDERING] = A.rows() >= kNestedOrderFrom ? UMFPACK_ORDERING_METIS : UMFPACK_ORDERING_AMD;
        const int status = umfpack_di_symbolic(static_cast<int>(A.rows()), static_cast<int>(A.cols()),
                                               A.outerIndexPtr(), A.innerIndexPtr(), A.valuePtr(),
                                               &symbolic_, control_, info_);
        if (status != UMFPACK_OK) {
            release_symbolic();
            return false;
        }
        flops_estimate_ = info_[UMFPACK_FLOPS_ESTIMATE];
        numeric_bytes_estimate_ = info_[UMFPACK_NUMERIC_SIZE_ESTIMATE] * info_[UMFPACK_SIZE_OF_UNIT];
        outer_.assign(A.outerIndexPtr(), A.outerIndexPtr() + A.outerSize() + 1);
        inner_.assign(A.innerIndexPtr(), A.innerIndexPtr() + A.nonZeros());
        return true;
    }
    // The matrix must stay alive and unchanged until the last solve.
    bool factor(const SpMat& A) {
        release_numeric();
        // The triplets and buckets just freed lie in pieces that the factor's
        // growing workspace cannot use: given back, they add nothing to its peak.
        if (large()) release_free_heap();
        const int status = umfpack_di_numeric(A.outerIndexPtr(), A.innerIndexPtr(), A.valuePtr(), symbolic_,
                                              &numeric_, control_, info_);
        if (status != UMFPACK_OK) {
            release_numeric();
            return false;
        }
        return true;
    }
    bool solve(const SpMat& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
        x.resize(b.size());
        return umfpack_di_solve(UMFPACK_A, A.outerIndexPtr(), A.innerIndexPtr(), A.valuePtr(), x.data(), b.data(),
                                numeric_, control_, info_) == UMFPACK_OK;
    }
    bool factored() const { return numeric_ != nullptr; }
    // Whether the analysis foresees a numeric factor whose workspace is worth
    // giving the freed heap back for.
    bool large() const {
        return symbolic_ != nullptr && numeric_bytes_estimate_ >= kReleaseHeapFrom;
    }
    // What the analysis foresees for one numeric factor (0 before an analysis).
    double flops_estimate() const { return symbolic_ != nullptr ? flops_estimate_ : 0.0; }
    // What the last numeric factor took; entries of L and U count the diagonal once.
    double flops() const { return numeric_ != nullptr ? info_[UMFPACK_FLOPS] : 0.0; }
    std::uint64_t nonzeros() const {
        if (numeric_ == nullptr) return 0;
        return static_cast<std::uint64_t>(
            std::max(0.0, info_[UMFPACK_LNZ] + info_[UMFPACK_UNZ] - static_cast<double>(outer_.size() - 1)));
    }
    void release_numeric() {
        if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
        numeric_ = nullptr;
    }
    void release_symbolic() {
        if (symbolic_ != nullptr) umfpack_di_free_symbolic(&symbolic_);
        symbolic_ = nullptr;
        std::vector<int>().swap(outer_);
        std::vector<int>().swap(inner_);
    }

private:
    void* symbolic_ = nullptr;
    void* numeric_ = nullptr;
    double control_[UMFPACK_CONTROL];
    double info_[UMFPACK_INFO];
    double flops_estimate_ = 0.0;
    double numeric_bytes_estimate_ = 0.0;
    std::vector<int> outer_, inner_;  // the pattern the analysis was made for
};

// The largest row sum of |A|. Each thread sums the rows of its own range,
// every row over the columns in order (the rows ascend in each column): the
// bits of one thread.
double largest_row_sum(const SpMat& A, int threads) {
    const int n = static_cast<int>(A.rows());
    const int* outer = A.outerIndexPtr();
    const int* inner = A.innerIndexPtr();
    const double* values = A.valuePtr();
    std::vector<double> row_abs(static_cast<std::size_t>(n), 0.0);
    const int row_ranges = A.nonZeros() >= kSharedRowSumsFrom ? frontal_thread_count(threads) : 1;
#pragma omp parallel for num_threads(row_ranges) schedule(static, 1) if (row_ranges > 1)
    for (int q = 0; q < row_ranges; ++q) {
        const int r0 = static_cast<int>(static_cast<std::int64_t>(n) * q / row_ranges);
        const int r1 = static_cast<int>(static_cast<std::int64_t>(n) * (q + 1) / row_ranges);
        for (int j = 0; j < n; ++j) {
            const int* end = inner + outer[j + 1];
            const int* at = q == 0 ? inner + outer[j] : std::lower_bound(inner + outer[j], end, r0);
            for (; at != end && *at < r1; ++at)
                row_abs[static_cast<std::size_t>(*at)] += std::abs(values[at - inner]);
        }
    }
    double largest = 0.0;
    for (double v : row_abs) largest = std::max(largest, v);
    return largest;
}

}  // namespace

struct SparseFactor::Impl {
    std::int32_t ndof = 0;
    bool factored = false;
    bool general = false;
    SparseSolveDiagnostics diag;
    // The matrix's largest row sum of |A|, found when a solve's residual
    // test first needs it (a Newton sequence's multifrontal LU tests its
    // own); below 0 until then.
    double k_inf = -1.0;
    std::vector<unsigned char> prescribed_mask;
    std::vector<int> prescribed;
    TripletList prescribed_column_entries;
    // The conversion of the triplets; with keep_analysis its map serves the
    // next list of the same rows and columns.
    TripletColumns columns;
    std::unique_ptr<CholmodLlt> llt;
    // With keep_analysis, the multifrontal Cholesky on its kept analysis
    // (solvers/supernodal_llt.hpp) takes a symmetric matrix first.
    std::unique_ptr<SupernodalLlt> frontal_llt;
    bool frontal_llt_in_use = false;
    // Kept across factors (with keep_analysis) for its symbolic analysis.
    std::unique_ptr<KeptAnalysisLu> lu;
    // The multifrontal LU, kept like lu; declined is set when a front
    // refused its pivots (or its solve was not accurate) and stays so while
    // the pattern does.
    std::unique_ptr<SupernodalLu> frontal;
    bool frontal_in_use = false;
    bool frontal_declined = false;

    int lu_threads = 1;  // the threads the last LU was given
    bool llt_refused = false;  // the last LU follows a refused Cholesky
    SpMat matrix;

    // The final order of the last Cholesky analysis and the pattern (column
    // starts, row indices) it was made for; empty unless keep_analysis.
    std::vector<int> analysed_order;
    std::vector<int> analysed_outer;
    std::vector<int> analysed_inner;
    bool keep_analysis = false;
    std::uint64_t analyses = 0;  // symbolic analyses made by this factor
    // The order and fronts of a foreseen pattern, found on a thread of its
    // own while the caller builds the matrix.
    std::future<std::unique_ptr<FrontalPlan>> foreseen;

    // The foreseen analysis once found; null when none was asked for or it
    // failed. Waits for it.
    std::unique_ptr<FrontalPlan> take_foreseen() {
        if (!foreseen.valid()) return nullptr;
        try {
            return foreseen.get();
        } catch (...) {
            return nullptr;
        }
    }

    void forget_analysis() {
        frontal_llt.reset();
        std::vector<int>().swap(analysed_order);
        std::vector<int>().swap(analysed_outer);
        std::vector<int>().swap(analysed_inner);
    }

    void release_kept_storage() {
        if (frontal_llt) frontal_llt->release_storage();
        if (frontal) frontal->release_storage();
    }

    void clear_factorisations() {
        llt.reset();
        frontal_llt_in_use = false;
        if (keep_analysis && frontal_llt) frontal_llt->release_numeric();
        else frontal_llt.reset();
        if (keep_analysis && lu) lu->release_numeric();
        else lu.reset();
        frontal_in_use = false;
        if (keep_analysis && frontal) frontal->release_numeric();
        else frontal.reset();
    }

    // Whether the kept order was found for the pattern of the stored matrix.
    bool order_fits_matrix() const {
        const std::size_t columns = static_cast<std::size_t>(matrix.outerSize());
        if (!keep_analysis || analysed_order.size() != columns || analysed_outer.size() != columns + 1)
            return false;
        if (!std::equal(analysed_outer.begin(), analysed_outer.end(), matrix.outerIndexPtr())) return false;
        return analysed_inner.size() == static_cast<std::size_t>(matrix.nonZeros()) &&
               std::equal(analysed_inner.begin(), analysed_inner.end(), matrix.innerIndexPtr());
    }

    // A Newton sequence keeps the factor's pages (and its contributions')
    // from one factor to the next, where they cost little memory: kept
    // through the next assembly they would raise a large factor's peak
    // (the plastic NLGEOM block at N = 16 by 150 to 200 MB), while the
    // faults and clearing of fresh pages cost some 5 % of a small one's
    // factorisation (docs/performance.md). Only once the analysis has served
    // again: a pattern that moves (contact's) would hold them through an
    // assembly larger than the factor for a factor they do not fit.
    bool keep_storage(const FrontalFactor& f) const {
        return keep_analysis && diag.analysis_reused && f.bytes_estimate() < kReleaseHeapFrom;
    }

    // LU on the stored matrix with at most threads; false when neither the
    // multifrontal nor the general LU (UMFPACK) can factor it.
    bool try_lu(int threads, int wide) {
        lu_threads = threads;
        if (try_frontal(threads, wide)) return true;
        return try_general_lu(threads);
    }

    // The team of a multifrontal factor of these operations: one thread for
    // a small one, the wide team (frontal_thread_count) for a large one, else
    // the steady team.
    static int frontal_team(double flops, int steady, int wide) {
        if (flops < kSharedFrontalFlopsFrom) return 1;
        return flops >= kWideFrontalFlopsFrom ? wide : steady;
    }

    // An LU is first tried as a multifrontal factor on the symmetrised
    // pattern (solvers/supernodal_lu.hpp), faster than the general LU and its
    // independent subtrees shared by the threads; false when it does not
    // serve, for a matrix whose pivots it cannot take within a front
    // (then the general LU is tried).
    bool try_frontal(int threads, int wide) {
        frontal_in_use = false;
        const int n = static_cast<int>(matrix.rows());
        if (!frontal) frontal = std::make_unique<SupernodalLu>();
        const std::shared_ptr<const ColumnPattern>& pattern = columns.pattern();
        const bool reused = keep_analysis && (pattern ? frontal->serves(pattern)
                                                      : frontal->analysed_for(n, matrix.outerIndexPtr(),
                                                                              matrix.innerIndexPtr()));
        if (!reused) {
            frontal_declined = false;
            ++analyses;
            if (!(pattern ? frontal->analyse(pattern)
                          : frontal->analyse(n, matrix.outerIndexPtr(), matrix.innerIndexPtr()))) {
                frontal_declined = true;
                return false;
            }
        }
        if (frontal_declined) return false;
        diag.analysis_reused = reused;
        frontal->set_keep_storage(keep_storage(*frontal));
        if (frontal->bytes_estimate() >= kReleaseHeapFrom) release_free_heap();
        diag.factor_threads = frontal_team(frontal->flops_estimate(), threads, wide);
        const FactorThreadScope scope(diag.factor_threads);
        if (!frontal->factor(matrix.valuePtr(), diag.factor_threads)) {
            frontal_declined = true;
            return false;
        }
        diag.lu_flops = frontal->flops_estimate();
        diag.lu_nonzeros = frontal->nonzeros();
        frontal_in_use = true;
        return true;
    }

    bool try_general_lu(int threads) {
        if (!lu) lu = std::make_unique<KeptAnalysisLu>();
        diag.analysis_reused = keep_analysis && lu->analysed_for(matrix);
        if (!diag.analysis_reused) {
            ++analyses;
            if (!lu->analyse(matrix)) {
                lu.reset();
                return false;
            }
        }
        diag.factor_threads = lu_thread_count(threads, lu->flops_estimate());
        const FactorThreadScope scope(diag.factor_threads);
        if (!lu->factor(matrix)) {
            lu.reset();
            return false;
        }
        diag.lu_flops = lu->flops();
        diag.lu_nonzeros = lu->nonzeros();
        return true;
    }

    enum class Outcome { factored, refused, unusable };

    // The multifrontal Cholesky with the pivot-ratio rule, on a team of
    // frontal_team threads; unusable
    // when its analysis cannot serve (CHOLMOD's is then tried).
    Outcome try_frontal_llt(int steady, int wide, double& ratio, std::uint64_t& l_entries) {
        const int n = static_cast<int>(matrix.rows());
        if (!frontal_llt) frontal_llt = std::make_unique<SupernodalLlt>();
        const std::shared_ptr<const ColumnPattern>& pattern = columns.pattern();
        diag.analysis_reused = pattern ? frontal_llt->serves(pattern)
                                       : frontal_llt->analysed_for(n, matrix.outerIndexPtr(), matrix.innerIndexPtr());
        if (!diag.analysis_reused) {
            ++analyses;
            // A foreseen pattern serves once found equal to the matrix's: the
            // same pattern, the same analysis.
            std::unique_ptr<FrontalPlan> plan = take_foreseen();
            // The places on the factor's whole team: the caller's share is done.
            const auto placed = [&] {
                const int team = omp_get_max_threads();
                omp_set_num_threads(std::max(team, wide));
                const bool ok = place_entries(*plan);
                omp_set_num_threads(team);
                return ok;
            };
            const bool foreseen_serves =
                plan &&
                (pattern ? plan->serves(pattern) : plan->fits(n, matrix.outerIndexPtr(), matrix.innerIndexPtr())) &&
                placed();
            diag.analysis_foreseen = foreseen_serves && frontal_llt->adopt(plan);
            if (!diag.analysis_foreseen) {
                plan.reset();
                if (!(pattern ? frontal_llt->analyse(pattern)
                              : frontal_llt->analyse(n, matrix.outerIndexPtr(), matrix.innerIndexPtr()))) {
                    frontal_llt.reset();
                    return Outcome::unusable;
                }
            }
        }
        frontal_llt->set_keep_storage(keep_storage(*frontal_llt));
        if (frontal_llt->bytes_estimate() >= kReleaseHeapFrom) release_free_heap();
        diag.factor_threads =
            frontal_team(frontal_llt->flops_estimate(), steady, wide);
        const FactorThreadScope scope(diag.factor_threads);
        if (!frontal_llt->factor(matrix.valuePtr(), diag.factor_threads)) return Outcome::refused;
        const double dmax = frontal_llt->largest_pivot();
        const double r = frontal_llt->smallest_pivot() / dmax;
        if (!(dmax > 0.0) || !std::isfinite(r) || !(r > 1e-14)) {
            frontal_llt->release_storage();
            return Outcome::refused;
        }
        ratio = r;
        l_entries = frontal_llt->nonzeros();
        frontal_llt_in_use = true;
        return Outcome::factored;
    }

    // Cholesky with the pivot-ratio rule; false when it is refused.
    bool try_llt(double& ratio, std::uint64_t& l_entries) {
        llt = std::make_unique<CholmodLlt>();
        diag.analysis_reused = order_fits_matrix();
        if (diag.analysis_reused) {
            llt->analyze_in_order(matrix, analysed_order);
        } else {
            ++analyses;
            llt->analyzePattern(matrix);
        }
        const cholmod_factor* L = llt->raw();
        const int status = llt->cholmod().status;
        if (!L) {
            llt.reset();
            if (status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
            if (status == CHOLMOD_TOO_LARGE) refuse(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED, kIndexLimitText);
            return false;
        }
        if (keep_analysis && !diag.analysis_reused) {
            const int* order = static_cast<const int*>(L->Perm);
            analysed_order.assign(order, order + L->n);
            const int* outer = matrix.outerIndexPtr();
            analysed_outer.assign(outer, outer + matrix.outerSize() + 1);
            analysed_inner.assign(matrix.innerIndexPtr(), matrix.innerIndexPtr() + matrix.nonZeros());
        }
        llt->factorize(matrix);
        L = llt->raw();
        const int fstatus = llt->cholmod().status;
        if (fstatus == CHOLMOD_OUT_OF_MEMORY) {
            llt.reset();
            throw std::bad_alloc();
        }
        if (fstatus == CHOLMOD_TOO_LARGE) {
            llt.reset();
            refuse(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED, kIndexLimitText);
        }
        if (llt->info() != Eigen::Success || !L || L->n == 0 || L->minor != L->n) {
            llt.reset();
            return false;
        }
        // Pivots of the equivalent LDL^T are the squared diagonal of L.
        double dmin = std::numeric_limits<double>::infinity();
        double dmax = 0.0;
        std::uint64_t entries = 0;
        const double* x = static_cast<const double*>(L->x);
        if (L->is_super) {
            const int* super = static_cast<const int*>(L->super);
            const int* pi = static_cast<const int*>(L->pi);
            const int* px = static_cast<const int*>(L->px);
            for (std::size_t k = 0; k < L->nsuper; ++k) {
                const std::int64_t ncols = super[k + 1] - super[k];
                const std::int64_t nrows = pi[k + 1] - pi[k];
                entries += static_cast<std::uint64_t>(ncols * nrows - ncols * (ncols - 1) / 2);
                for (std::int64_t j = 0; j < ncols; ++j) {
                    const double l = x[px[k] + j * (nrows + 1)];
                    const double d = l * l;
                    dmin = std::min(dmin, d);
                    dmax = std::max(dmax, d);
                }
            }
        } else {
            const int* p = static_cast<const int*>(L->p);
            const int* nz = static_cast<const int*>(L->nz);
            for (std::size_t k = 0; k < L->n; ++k) {
                const double l = x[p[k]];
                const double d = L->is_ll ? l * l : std::abs(l);
                dmin = std::min(dmin, d);
                dmax = std::max(dmax, d);
                entries += nz ? static_cast<std::uint64_t>(nz[k]) : 0;
            }
        }
        const double r = dmin / dmax;
        if (!(dmax > 0.0) || !std::isfinite(r) || !(r > 1e-14)) {
            llt.reset();
            return false;
        }
        ratio = r;
        l_entries = entries;
        return true;
    }
};

SparseFactor::SparseFactor() : impl_(std::make_unique<Impl>()) {}
SparseFactor::~SparseFactor() = default;
SparseFactor::SparseFactor(SparseFactor&& other) noexcept = default;
SparseFactor& SparseFactor::operator=(SparseFactor&& other) noexcept = default;

bool SparseFactor::factor(int ndof, TripletList triplets, const std::vector<int>& prescribed,
                          bool general) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& s = *impl_;
    s.factored = false;
    s.general = false;
    s.clear_factorisations();
    if (general || !s.keep_analysis) s.forget_analysis();
    // A foreseen analysis is the Cholesky's.
    if (general) s.take_foreseen();
    release_matrix(s.matrix);
    s.ndof = ndof < 0 ? 0 : ndof;
    const int n = s.ndof;
    s.prescribed_mask.assign(static_cast<std::size_t>(n), 0);
    s.prescribed = prescribed;
    s.prescribed_column_entries.clear();
    s.diag = SparseSolveDiagnostics{};
    s.k_inf = -1.0;
    s.diag.triplets = triplets.size();

    for (int p : prescribed) {
        if (p >= 0 && p < n) s.prescribed_mask[static_cast<std::size_t>(p)] = 1;
    }
    // Pages kept from the last factor serve a factor of its pattern only:
    // where no kept map can serve these triplets, they would stand beside
    // the conversion and the new factor for nothing.
    if (!s.columns.may_serve(n, triplets.size(), s.prescribed_mask)) s.release_kept_storage();

    // Both triangles are kept although the symmetric factorisation reads the
    // lower one: the residual test of every solve multiplies with the whole
    // matrix, so a matrix that is not symmetric is refused there.
    s.columns.set_keep(s.keep_analysis);
    const TripletColumns::Result built =
        s.columns.build(n, triplets, s.prescribed_mask, s.prescribed_column_entries, [&](std::int64_t entries) {
            s.matrix.resize(n, n);
            s.matrix.resizeNonZeros(static_cast<Eigen::Index>(entries));
            return ColumnStorage{s.matrix.outerIndexPtr(), s.matrix.innerIndexPtr(), s.matrix.valuePtr()};
        });
    if (built.outcome == TripletColumns::Outcome::nonfinite) {
        release_matrix(s.matrix);
        refuse(SolutionErrorCode::NONFINITE_RESULT, "稀疏刚度矩阵含非有限项 row=" + std::to_string(built.nonfinite_row) +
                                                        " col=" + std::to_string(built.nonfinite_col));
    }
    if (built.outcome == TripletColumns::Outcome::too_many) {
        release_matrix(s.matrix);
        refuse(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED, kIndexLimitText);
    }
    s.diag.matrix_nonzeros = static_cast<std::uint64_t>(built.entries);

    const int threads = n < kSharedFactorFrom ? 1 : factor_thread_count(threads_);
    // Each factor sets its own team: a large multifrontal factor then runs on
    // the team of the assembly before it, which no narrower team interrupts.
    const int wide = frontal_thread_count(threads_);
    if (general) {
        s.llt_refused = false;
        if (!s.try_lu(threads, wide)) {
            release_matrix(s.matrix);
            refuse(SolutionErrorCode::SINGULAR_OR_MECHANISM, lu_failure_text(false, n));
        }
    } else {
        double ratio = 0.0;
        std::uint64_t l_entries = 0;
        bool ok = false;
        try {
            // One-off factors too: CHOLMOD's BLAS team loses most of its speed
            // when other work shares the machine, the multifrontal's does not.
            const Impl::Outcome frontal = s.try_frontal_llt(threads, wide, ratio, l_entries);
            if (frontal == Impl::Outcome::unusable) {
                const FactorThreadScope cholmod_scope(threads);
                ok = s.try_llt(ratio, l_entries);
                if (ok) s.diag.factor_threads = threads;
            } else {
                ok = frontal == Impl::Outcome::factored;
            }
        } catch (...) {
            release_matrix(s.matrix);
            throw;
        }
        if (ok) {
            s.diag.min_sparse_relative_pivot = ratio;
            s.diag.factor_nonzeros = l_entries;
            s.factored = true;
            s.general = false;
            return true;
        }
        s.llt_refused = true;
        if (!s.try_lu(threads, wide)) {
            release_matrix(s.matrix);
            refuse(SolutionErrorCode::SINGULAR_OR_MECHANISM, lu_failure_text(true, n));
        }
    }
    s.diag.min_sparse_relative_pivot = 0.0;
    s.diag.factor_nonzeros = 0;
    s.factored = true;
    s.general = true;
    return true;
}

void SparseFactor::foresee_analysis(std::function<bool(ColumnPattern&)> make) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& s = *impl_;
    s.take_foreseen();
    try {
        s.foreseen = std::async(std::launch::async, [make = std::move(make)]() -> std::unique_ptr<FrontalPlan> {
            // One thread: the caller's team builds the matrix meanwhile.
            omp_set_num_threads(1);
            auto pattern = std::make_shared<ColumnPattern>();
            if (!make(*pattern)) return nullptr;
            // The entries' places are the team's work, once it has the matrix.
            return order_fronts(std::move(pattern), FrontLayout::llt, true);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the factor analyses its matrix as it comes.
    }
}

void SparseFactor::drop_foresight() {
    if (impl_) impl_->take_foreseen();
}

std::vector<double> SparseFactor::solve(const std::vector<double>& rhs,
                                        const std::vector<double>& prescribed_values) const {
    if (!impl_ || !impl_->factored) throw std::runtime_error("稀疏分解无效");
    Impl& s = *impl_;
    const int n = s.ndof;
    // A prescribed DOF without a value would silently be held at 0.
    for (std::size_t i = prescribed_values.size(); i < s.prescribed.size(); ++i) {
        const int d = s.prescribed[i];
        if (d >= 0 && d < n) throw MissingPrescribedValue(d);
    }
    std::vector<double> g(static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < s.prescribed.size() && i < prescribed_values.size(); ++i) {
        const int d = s.prescribed[i];
        if (d >= 0 && d < n) g[static_cast<std::size_t>(d)] = prescribed_values[i];
    }
    Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
    for (int j = 0; j < n; ++j) {
        const double v = static_cast<std::size_t>(j) < rhs.size() ? rhs[static_cast<std::size_t>(j)] : 0.0;
        if (!std::isfinite(v)) {
            refuse(SolutionErrorCode::NONFINITE_RESULT, "稀疏右端项含非有限值 dof=" + std::to_string(j));
        }
        b[j] = v;
    }
    for (const Triplet& e : s.prescribed_column_entries) {
        if (e.col >= 0 && e.col < n) b[e.row] -= g[static_cast<std::size_t>(e.col)] * e.value;
    }
    for (int p = 0; p < n; ++p) {
        if (s.prescribed_mask[static_cast<std::size_t>(p)]) b[p] = g[static_cast<std::size_t>(p)];
    }
    Eigen::VectorXd x;
    // The multifrontal LU's own residual test of this solution, when it passed.
    double frontal_relative = -1.0;
    if (s.general && s.frontal_in_use) {
        x.resize(n);
        const double relative = s.frontal->solve(s.matrix.valuePtr(), b.data(), x.data());
        if (relative <= kFrontalResidualLimit) {
            frontal_relative = relative;
        } else {
            // Not accurate enough after refinement: the general LU solves
            // this matrix, and the later ones of its pattern.
            s.frontal_in_use = false;
            s.frontal_declined = true;
            s.frontal->release_storage();
            const FactorThreadScope scope(s.lu_threads);
            if (!s.try_general_lu(s.lu_threads)) {
                s.factored = false;
                release_matrix(s.matrix);
                refuse(SolutionErrorCode::SINGULAR_OR_MECHANISM, lu_failure_text(s.llt_refused, n));
            }
        }
    }
    if (s.general && !s.frontal_in_use) {
        // On the factor's own team: a team grown back for the solve only to
        // shrink for the next factor costs more than the solve.
        std::optional<FactorThreadScope> team;
        if (s.diag.factor_threads == 1) team.emplace(1);
        if (!s.lu->solve(s.matrix, b, x)) x.resize(0);
    } else if (s.frontal_llt_in_use) {
        x.resize(n);
        s.frontal_llt->solve(b.data(), x.data());
    } else if (!s.general) {
        x = s.llt->solve(b);
    }
    if (x.size() != n) x = Eigen::VectorXd::Constant(n, std::numeric_limits<double>::quiet_NaN());
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            refuse(SolutionErrorCode::NONFINITE_RESULT, "稀疏解向量含非有限值 dof=" + std::to_string(i));
        }
    }
    // A Newton sequence's multifrontal LU has just tested the residual of
    // this solution against the same matrix, in the same measure, to a limit
    // far below this one: its figure stands (a one-off factor's, which the
    // run reports, is measured here as always).
    if (frontal_relative >= 0.0 && s.keep_analysis) {
        s.diag.relative_residual = frontal_relative;
    } else {
        const Eigen::VectorXd r = s.matrix * x - b;
        const double R = n > 0 ? r.lpNorm<Eigen::Infinity>() : 0.0;
        const double X = n > 0 ? x.lpNorm<Eigen::Infinity>() : 0.0;
        const double B = n > 0 ? b.lpNorm<Eigen::Infinity>() : 0.0;
        if (s.k_inf < 0.0) s.k_inf = largest_row_sum(s.matrix, threads_);
        const double denominator = std::max(s.k_inf * X, std::max(B, 1.0));
        const double rel = R / denominator;
        s.diag.relative_residual = rel;
        if (!std::isfinite(rel) || rel > 1e-8) {
            refuse(SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
                   "稀疏线性方程残差超限 relative_residual=" + sci12(rel) + " limit=1e-8 residual_inf=" +
                       sci12(R) + " denominator=" + sci12(denominator));
        }
    }
    std::vector<double> out(x.data(), x.data() + n);
    for (int p = 0; p < n; ++p) {
        if (s.prescribed_mask[static_cast<std::size_t>(p)]) out[static_cast<std::size_t>(p)] = g[static_cast<std::size_t>(p)];
    }
    return out;
}

int factor_thread_count(int requested) {
    const int wanted = requested > 0 ? requested : std::max(1, omp_get_max_threads());
    return std::min(wanted, kDefaultFactorThreads);
}

int frontal_thread_count(int requested) { return requested > 0 ? requested : std::max(1, omp_get_max_threads()); }

int lu_thread_count(int threads, double flops_estimate) {
    return flops_estimate < kSharedLuFlopsFrom ? 1 : std::max(1, threads);
}

void SparseFactor::set_threads(int threads) { threads_ = threads; }

std::uint64_t SparseFactor::analyses() const { return impl_ ? impl_->analyses : 0; }

SparseSolveDiagnostics SparseFactor::diagnostics() const {
    return impl_ ? impl_->diag : SparseSolveDiagnostics{};
}

void SparseFactor::release_diagnostics_matrix() {
    if (!impl_) return;
    release_matrix(impl_->matrix);
    TripletList().swap(impl_->prescribed_column_entries);
    impl_->clear_factorisations();
    impl_->factored = false;
}

void SparseFactor::set_keep_analysis(bool keep) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->keep_analysis = keep;
    impl_->columns.set_keep(keep);
    if (!keep) {
        impl_->forget_analysis();
        if (!impl_->factored) {
            impl_->lu.reset();
            impl_->frontal.reset();
        }
    }
}

bool SparseFactor::valid() const { return impl_ && impl_->factored; }

bool SparseFactor::uses_general_solver() const { return impl_ && impl_->general; }

std::vector<double> solve_sparse_cg(int ndof, const TripletList& triplets,
                                    const std::vector<double>& rhs,
                                    const std::vector<int>& prescribed,
                                    const std::vector<double>& prescribed_values) {
    SparseFactor f;
    f.factor(ndof, triplets, prescribed, false);
    return f.solve(rhs, prescribed_values);
}

}  // namespace quellarion
