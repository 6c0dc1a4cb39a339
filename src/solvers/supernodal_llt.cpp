#include "solvers/supernodal_llt.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "solvers/frontal_plan.hpp"
#include "solvers/frontal_tasks.hpp"
#include "solvers/lapack_calls.hpp"

namespace quellarion {

namespace {

// Columns of a front whose Cholesky is plain loops: below this the calls
// into LAPACK and BLAS cost more than their work.
constexpr int kLeafColumns = 16;

// The contribution of a whole front (r x r from k columns) with r * r * k at
// most this is made by the kernel below.
constexpr std::int64_t kLoopContributionUpTo = 1000000000;

// A whole front of at most this many columns makes its contribution by the
// kernel below whatever its rows: OpenBLAS's products of so few columns
// cost their packing.
constexpr int kOwnContributionColumns = 32;

// Columns of a block of a whole front's contribution.
constexpr int kContributionBlock = 64;

// A child's column col (of nc rows, its run t starting at row run[t]) from
// row a0 on, run q holding a0, added into a column of the front whose row i
// lies at into[i - shift], rel giving the child's rows in the front. AVX2
// where the processor has it: the same bits.
__attribute__((target_clones("avx2", "default"))) void add_runs_from(double* into, const double* col, const int* rel,
                                                                     const int* run, int q, int a0, int runs, int nc,
                                                                     int shift) {
    for (int t = q; t < runs; ++t) {
        const int a1 = t + 1 < runs ? run[t + 1] : nc;
        double* target = into + (rel[a0] - shift);
        const double* source = col + a0;
        for (int i = 0; i < a1 - a0; ++i) target[i] += source[i];
        a0 = a1;
    }
}

// Cholesky of the first cols columns of the rows x cols block a (leading
// dimension ld) in place, in loops: L of its cols x cols block and the rows
// below it. False at a pivot that is not positive and finite.
__attribute__((target_clones("avx2", "default"))) bool loop_cholesky(double* a, int ld, int rows, int cols) {
    for (int j = 0; j < cols; ++j) {
        double* x = a + static_cast<std::int64_t>(j) * ld;
        const double d = x[j];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double l = std::sqrt(d);
        x[j] = l;
        const double inverse = 1.0 / l;
        for (int i = j + 1; i < rows; ++i) x[i] *= inverse;
        for (int c = j + 1; c < cols; ++c) {
            double* y = a + static_cast<std::int64_t>(c) * ld;
            const double v = x[c];
            if (v == 0.0) continue;
            for (int i = c; i < rows; ++i) y[i] -= x[i] * v;
        }
    }
    return true;
}

// C(i, j) for j < cols and j <= i < rows, C the block c (leading dimension
// ldc), less (or with assign, set to minus) the sum of A(i, t) A(j, t) over
// t < kk, A the block a (leading dimension lda): each entry's products
// summed in order, then taken off, so that any vector width W gives the same
// bits. Four columns at once, 2W rows of them in registers.
template <int W, bool assign>
[[gnu::always_inline]] inline void lower_update(const double* a, int lda, int rows, int cols, int kk, double* c,
                                                int ldc) {
    typedef double V __attribute__((vector_size(8 * W)));
    constexpr int kRows = 2 * W;
    auto entry = [&](int i, int col) __attribute__((always_inline)) {
        double t = a[i] * a[col];
        for (int j = 1; j < kk; ++j)
            t += a[static_cast<std::int64_t>(j) * lda + i] * a[static_cast<std::int64_t>(j) * lda + col];
        double& to = c[static_cast<std::int64_t>(col) * ldc + i];
        to = assign ? -t : to - t;
    };
    for (int c0 = 0; c0 < cols; c0 += 4) {
        if (c0 + 4 > cols || rows - c0 < kRows) {
            for (int col = c0; col < std::min(cols, c0 + 4); ++col)
                for (int i = col; i < rows; ++i) entry(i, col);
            continue;
        }
        // Blocks of kRows rows, the last one moved up to end at rows: of the
        // rows it shares with the one before only those after are written.
        for (int i0 = c0; i0 < rows; i0 += kRows) {
            const int from = i0 + kRows > rows ? i0 : c0;
            if (i0 + kRows > rows) i0 = rows - kRows;
            const int skip = from - i0;
            V acc[2][4];
            {
                V x0, x1;
                __builtin_memcpy(&x0, a + i0, sizeof x0);
                __builtin_memcpy(&x1, a + i0 + W, sizeof x1);
                for (int t = 0; t < 4; ++t) {
                    acc[0][t] = x0 * a[c0 + t];
                    acc[1][t] = x1 * a[c0 + t];
                }
            }
            for (int j = 1; j < kk; ++j) {
                const double* col = a + static_cast<std::int64_t>(j) * lda;
                V x0, x1;
                __builtin_memcpy(&x0, col + i0, sizeof x0);
                __builtin_memcpy(&x1, col + i0 + W, sizeof x1);
                for (int t = 0; t < 4; ++t) {
                    acc[0][t] += x0 * col[c0 + t];
                    acc[1][t] += x1 * col[c0 + t];
                }
            }
            for (int t = 0; t < 4; ++t) {
                double* to = c + static_cast<std::int64_t>(c0 + t) * ldc + i0;
                V y0, y1;
                if (assign) {
                    y0 = -acc[0][t];
                    y1 = -acc[1][t];
                } else {
                    __builtin_memcpy(&y0, to, sizeof y0);
                    __builtin_memcpy(&y1, to + W, sizeof y1);
                    y0 -= acc[0][t];
                    y1 -= acc[1][t];
                }
                if (skip <= 0) {
                    __builtin_memcpy(to, &y0, sizeof y0);
                    __builtin_memcpy(to + W, &y1, sizeof y1);
                } else {
                    double y[kRows];
                    __builtin_memcpy(y, &y0, sizeof y0);
                    __builtin_memcpy(y + W, &y1, sizeof y1);
                    for (int q = skip; q < kRows; ++q) to[q] = y[q];
                }
            }
        }
    }
}

// Columns of the blocks of a whole front's Cholesky.
constexpr int kFrontBlock = 16;

// Cholesky of the rows x cols panel a (leading dimension ld, rows >= cols):
// L of its cols x cols block and the rows below, in column blocks of
// kFrontBlock (loops), each bringing the later columns up to date. A front
// below kTiledFrom rows is too small for LAPACK's Cholesky and OpenBLAS's
// triangular solve, whose calls cost more than this. False at a pivot that
// is not positive and finite.
template <int W>
[[gnu::always_inline]] inline bool blocked_cholesky(double* a, int ld, int rows, int cols) {
    for (int j0 = 0; j0 < cols; j0 += kFrontBlock) {
        const int jb = std::min(kFrontBlock, cols - j0);
        double* block = a + static_cast<std::int64_t>(j0) * ld + j0;
        if (!loop_cholesky(block, ld, rows - j0, jb)) return false;
        const int j1 = j0 + jb;
        if (j1 < cols)
            lower_update<W, false>(block + jb, ld, rows - j1, cols - j1, jb,
                                   a + static_cast<std::int64_t>(j1) * ld + j1, ld);
    }
    return true;
}

// The same bits at both widths: no fused multiply-add.
__attribute__((target("avx2"))) void lower_product_avx2(const double* a, int lda, int r, int k, double* c, int ldc) {
    lower_update<4, true>(a, lda, r, r, k, c, ldc);
}

void lower_product_sse2(const double* a, int lda, int r, int k, double* c, int ldc) {
    lower_update<2, true>(a, lda, r, r, k, c, ldc);
}

__attribute__((target("avx2"))) bool blocked_cholesky_avx2(double* a, int ld, int rows, int cols) {
    return blocked_cholesky<4>(a, ld, rows, cols);
}

bool blocked_cholesky_sse2(double* a, int ld, int rows, int cols) { return blocked_cholesky<2>(a, ld, rows, cols); }

const bool kAvx2 = __builtin_cpu_supports("avx2");

// The lower triangle of -L21 L21^T into the r x r block own, L21 the r x k
// block l21 (leading dimension m).
void loop_contribution(const double* l21, int m, int r, int k, double* own) {
    (kAvx2 ? lower_product_avx2 : lower_product_sse2)(l21, m, r, k, own, r);
}

// The m x k panel of a whole front.
bool front_cholesky(double* panel, int m, int k) {
    return (kAvx2 ? blocked_cholesky_avx2 : blocked_cholesky_sse2)(panel, m, m, k);
}

// Columns [from, to) of a panel of m rows (leading dimension m) cleared from
// their diagonal down: nothing reads or writes above it.
void clear_lower(double* panel, int m, int from, int to) {
    for (int c = from; c < to; ++c)
        std::fill(panel + static_cast<std::int64_t>(c) * m + c, panel + static_cast<std::int64_t>(c + 1) * m, 0.0);
}

// Whether the n diagonal entries of the n x n block a (leading dimension ld)
// are finite (LAPACK refuses those not positive, not those infinite).
bool diagonal_finite(const double* a, int ld, int n) {
    bool finite = true;
    for (int j = 0; j < n; ++j) finite &= std::isfinite(a[static_cast<std::int64_t>(j) * ld + j]);
    return finite;
}

// The rows x w block b (leading dimension ld) times L^-T for the w x w lower
// triangle l (leading dimension ld, w at most kTile): by the inverse of L
// (into scratch, w x w), which OpenBLAS multiplies at twice the speed of
// its triangular solve; L is that of a pivot of the matrix, as well
// conditioned as the matrix's square root.
void times_inverse_transpose(const double* l, int ld, int w, double* b, int rows, double* scratch) {
    for (int col = 0; col < w; ++col) {
        const double* from = l + static_cast<std::int64_t>(col) * ld;
        double* to = scratch + static_cast<std::int64_t>(col) * w;
        for (int i = 0; i < col; ++i) to[i] = 0.0;
        for (int i = col; i < w; ++i) to[i] = from[i];
    }
    int info = 0;
    dtrtri_("L", "N", &w, scratch, &w, &info, 1, 1);
    const double one = 1.0;
    dtrmm_("R", "L", "T", "N", &rows, &w, &one, scratch, &w, b, &ld, 1, 1, 1, 1);
}

}  // namespace

// The numeric Cholesky of one matrix: the kernels of a front.
//
// A front of m rows and k fully summed columns lies in the factor as its
// m x k panel of L; the lower triangle of its (m - k) x (m - k) contribution
// to the parent is kept apart until the parent has added it. A front below
// kTiledFrom rows is one task (or part of a subtree's task): LAPACK's
// Cholesky of its k x k block, then its rows of L below it and its
// contribution by BLAS-3. A larger front is a right-looking Cholesky over
// column tiles of kTile: a task adds the entries and contributions of one
// tile's columns; a panel task factors the diagonal block of a tile of fully
// summed columns and solves its rows below; an update task brings one later
// tile up to date with one panel.
class SupernodalLlt::Numeric : public FrontalNumeric {
public:
    Numeric(const FrontalPlan& p, const double* values, double* storage, bool storage_zero)
        : FrontalNumeric(p, values, storage, storage_zero, false) {}

private:
    // The children's contributions to columns [from, to) of front s (lower
    // triangles): to its panel, or to its own contribution (which its first
    // update has written, so that no contribution is ever cleared).
    void extend_add(int s, int from, int to, bool to_contribution);
    bool whole(int s, double* scratch) override;
    void assemble(int s, int c) override;
    bool panel(int s, int j) override;
    void update(int s, int j, int c) override;
};

void SupernodalLlt::Numeric::extend_add(int s, int from, int to, bool to_contribution) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    double* const base = to_contribution ? contribution_[s] : storage_ + p_.offset[s];
    const std::int64_t ld = to_contribution ? r : m;
    const int shift = to_contribution ? k : 0;
    for (int ci = p_.child_start[s]; ci < p_.child_start[s + 1]; ++ci) {
        const auto [add, rel, run, nc, runs, summed_run, summed, lo, hi] = child_rows(p_.children[ci], from, to);
        // Columns of the child's panel part go to the front's panel, the
        // others to its contribution.
        const int b0 = to_contribution ? std::max(lo, summed) : lo;
        const int b1 = to_contribution ? hi : std::min(hi, summed);
        if (b0 >= b1) continue;
        int q = static_cast<int>(std::upper_bound(run, run + runs, b0) - run) - 1;
        for (int b = b0; b < b1; ++b) {
            while (q + 1 < runs && run[q + 1] <= b) ++q;
            const double* col = add + static_cast<std::size_t>(b) * nc;
            double* into = base + static_cast<std::int64_t>(rel[b] - shift) * ld;
            // Rows b and below, from the run that holds b.
            add_runs_from(into, col, rel, run, q, b, runs, nc, shift);
        }
    }
}

bool SupernodalLlt::Numeric::whole(int s, double* /*scratch*/) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    double* panel = storage_ + p_.offset[s];
    if (clear_) clear_lower(panel, m, 0, k);
    for (std::int64_t e = p_.entry_start[s]; e < p_.entry_start[s + 1]; ++e)
        panel[p_.entry_place[e]] = values_[p_.entry_source[e]];
    double* own = nullptr;
    if (r > 0) own = allocate(s);
    extend_add(s, 0, m, false);
    if (!(k <= kLeafColumns ? loop_cholesky(panel, m, m, k) : front_cholesky(panel, m, k))) return false;
    if (r == 0) {
        release_children(s);
        return true;
    }
    // The lower triangle of -L21 L21^T.
    const double* l21 = panel + k;
    if (k <= kOwnContributionColumns || static_cast<std::int64_t>(r) * r * k <= kLoopContributionUpTo) {
        loop_contribution(l21, m, r, k, own);
    } else {
        // In column blocks: the diagonal block's triangle, then the product
        // below it (OpenBLAS's own triangle runs at half a product's speed).
        const double minus_one = -1.0, zero = 0.0;
        for (int c0 = 0; c0 < r; c0 += kContributionBlock) {
            const int w = std::min(kContributionBlock, r - c0);
            const int below = r - c0 - w;
            double* t = own + static_cast<std::int64_t>(c0) * r + c0;
            dsyrk_("L", "N", &w, &k, &minus_one, l21 + c0, &m, &zero, t, &r, 1, 1);
            if (below > 0)
                dgemm_("N", "T", &below, &w, &k, &minus_one, l21 + c0 + w, &m, l21 + c0, &m, &zero, t + w, &r, 1, 1);
        }
    }
    extend_add(s, 0, m, true);
    release_children(s);
    return true;
}

void SupernodalLlt::Numeric::assemble(int s, int c) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int nk = tiles_of(k);
    const int from = tile_begin(k, nk, c), to = tile_end(k, m, nk, c);
    // A tile of the contribution has neither entries nor panel columns.
    if (from >= k) return;
    double* panel = storage_ + p_.offset[s];
    if (clear_) clear_lower(panel, m, from, to);
    const std::int64_t* range = p_.tile_entries.data() + p_.tile_entries_at[s] + c;
    for (std::int64_t e = range[0]; e < range[1]; ++e) panel[p_.entry_place[e]] = values_[p_.entry_source[e]];
    extend_add(s, from, to, false);
}

// The pivot panel of fully summed tile j, brought up to date by the panels
// before it: the Cholesky of its diagonal block, then its rows below.
bool SupernodalLlt::Numeric::panel(int s, int j) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int j0 = j * kTile;
    const int w = std::min(kTile, k - j0);
    double* diagonal = storage_ + p_.offset[s] + static_cast<std::int64_t>(j0) * m + j0;
    int info = 0;
    dpotrf_("L", &w, diagonal, &m, &info, 1);
    if (info != 0 || !diagonal_finite(diagonal, m, w)) return false;
    const int below = m - j0 - w;
    if (below > 0) {
        std::vector<double> scratch(static_cast<std::size_t>(w) * w);
        times_inverse_transpose(diagonal, m, w, diagonal + w, below, scratch.data());
    }
    return true;
}

// Tile c brought up to date with panel j: the lower triangle of its diagonal
// block, then the rows below it.
void SupernodalLlt::Numeric::update(int s, int j, int c) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    const int nk = tiles_of(k);
    const int j0 = j * kTile;
    const int w = std::min(k, j0 + kTile) - j0;
    const int from = tile_begin(k, nk, c), to = tile_end(k, m, nk, c);
    const int width = to - from;
    const int below = m - to;
    const double* l = storage_ + p_.offset[s] + static_cast<std::int64_t>(j0) * m;
    const double minus_one = -1.0, one = 1.0, zero = 0.0;
    double* t = nullptr;
    int ld = 0;
    const double* beta = &one;
    if (from < k) {
        t = storage_ + p_.offset[s] + static_cast<std::int64_t>(from) * m + from;
        ld = m;
    } else {
        t = contribution_[s] + static_cast<std::int64_t>(from - k) * r + (from - k);
        ld = r;
        if (j == 0) beta = &zero;
    }
    dsyrk_("L", "N", &width, &w, &minus_one, l + from, &m, beta, t, &ld, 1, 1);
    if (below > 0) dgemm_("N", "T", &below, &width, &w, &minus_one, l + to, &m, l + from, &m, beta, t + width, &ld, 1, 1);
    if (from >= k && j == 0) extend_add(s, from, to, true);
}

SupernodalLlt::SupernodalLlt() : FrontalFactor(FrontLayout::llt) {}
SupernodalLlt::~SupernodalLlt() = default;

bool SupernodalLlt::factor(const double* values, int threads) {
    factored_ = false;
    if (!plan_) return false;
    const FrontalPlan& p = *plan_;
    // Not value-initialised: every front clears its own place.
    factor_->reserve(static_cast<std::size_t>(p.offset[p.supernodes()]));
    bool ok = false;
    try {
        Numeric numeric(p, values, factor_->data(), factor_->take_zero());
        // A kept factor keeps its contributions' pages as well.
        if (keep_storage_ && p.pool_bytes > 0) numeric.lend_pool(factor_->pool(p.pool_bytes));
        ok = numeric.run(std::max(1, threads));
    } catch (const std::bad_alloc&) {
        release_storage();
        throw;
    }
    if (!ok) {
        // The pattern's later matrices go to another factor as a rule.
        release_storage();
        return false;
    }
    double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
    const double* storage = factor_->data();
    for (int s = 0; s < p.supernodes(); ++s) {
        const int k = p.columns(s);
        const int m = p.front_rows(s);
        const double* panel = storage + p.offset[s];
        for (int j = 0; j < k; ++j) {
            const double l = panel[static_cast<std::int64_t>(j) * m + j];
            smallest = std::min(smallest, l * l);
            largest = std::max(largest, l * l);
        }
    }
    smallest_ = smallest;
    largest_ = largest;
    threads_ = std::max(1, threads);
    factored_ = true;
    return true;
}

void SupernodalLlt::solve(const double* b, double* x) const {
    const FrontalPlan& p = *plan_;
    const int n = p.n;
    const int ns = p.supernodes();
    const double* storage = factor_->data();
    std::vector<double> y(static_cast<std::size_t>(n));
    std::vector<double> update(static_cast<std::size_t>(std::max(1, p.most_update_rows)));
    for (int i = 0; i < n; ++i) y[i] = b[p.perm[i]];
    // Forward, L y = b: each front's update to the rows above it summed apart,
    // then taken off those rows.
    for (int s = 0; s < ns; ++s) {
        const int k = p.columns(s);
        const int m = p.front_rows(s);
        const int r = m - k;
        const double* panel = storage + p.offset[s];
        const int* rows = p.rows.data() + p.row_start[s] + k;
        double* ys = y.data() + p.super[s];
        std::fill(update.begin(), update.begin() + r, 0.0);
        for (int j = 0; j < k; ++j) {
            const double* col = panel + static_cast<std::int64_t>(j) * m;
            ys[j] /= col[j];
            const double v = ys[j];
            for (int i = j + 1; i < k; ++i) ys[i] -= col[i] * v;
            for (int i = k; i < m; ++i) update[i - k] += col[i] * v;
        }
        for (int i = 0; i < r; ++i) y[rows[i]] -= update[i];
    }
    // Backward, L^T x = y.
    for (int s = ns - 1; s >= 0; --s) {
        const int k = p.columns(s);
        const int m = p.front_rows(s);
        const int r = m - k;
        const double* panel = storage + p.offset[s];
        const int* rows = p.rows.data() + p.row_start[s] + k;
        double* ys = y.data() + p.super[s];
        for (int i = 0; i < r; ++i) update[i] = y[rows[i]];
        for (int j = k - 1; j >= 0; --j) {
            const double* col = panel + static_cast<std::int64_t>(j) * m;
            double t = ys[j];
            for (int i = j + 1; i < k; ++i) t -= col[i] * ys[i];
            for (int i = k; i < m; ++i) t -= col[i] * update[i - k];
            ys[j] = t / col[j];
        }
    }
    for (int i = 0; i < n; ++i) x[p.perm[i]] = y[i];
}

std::uint64_t SupernodalLlt::nonzeros() const {
    if (!factored_) return 0;
    std::uint64_t entries = 0;
    const FrontalPlan& p = *plan_;
    for (int s = 0; s < p.supernodes(); ++s) {
        const std::int64_t k = p.columns(s), m = p.front_rows(s);
        entries += static_cast<std::uint64_t>(k * m - k * (k - 1) / 2);
    }
    return entries;
}

double SupernodalLlt::smallest_pivot() const { return factored_ ? smallest_ : 0.0; }

double SupernodalLlt::largest_pivot() const { return factored_ ? largest_ : 0.0; }

}  // namespace quellarion
