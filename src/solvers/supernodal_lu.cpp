#include "solvers/supernodal_lu.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "solvers/frontal_plan.hpp"
#include "solvers/frontal_tasks.hpp"
#include "solvers/lapack_calls.hpp"

namespace quellarion {

namespace {

// A multiplier of a front's pivot column may not exceed this in magnitude:
// the pivot is then at least 1/1000 of its column, the diagonal threshold of
// the general LU's symmetric strategy.
constexpr double kMaxMultiplier = 1e3;

// Refinement steps of a solve at most, as the general LU takes them.
constexpr int kRefinementSteps = 2;

// A solve is refined only while its componentwise backward error is above
// this (some 50 units of round-off): below it a step reads the whole factor
// twice to halve an error already at the level of the matrix's own rounding.
constexpr double kRefineAbove = 1e-14;


// Columns of one panel of a front's triangular solves; the threads share
// the fronts above the subtrees panel by panel.
constexpr int kSolvePanel = 128;

// A front of at least this much storage is solved in kSolveGroups fixed
// groups of each panel's columns, each summing into its own vector (the
// vectors then added in order): a thread streams whole columns, twice as
// fast as a share of every column's rows.
constexpr std::int64_t kGroupedSolveFrom = std::int64_t{1} << 18;
constexpr int kSolveGroups = 4;
constexpr int kGroupColumns = kSolvePanel / kSolveGroups;

// Columns of a front whose LU is plain loops: below this the calls into
// LAPACK and BLAS cost more than their work.
constexpr int kLeafColumns = 16;

// LU of the rows x cols block a (leading dimension ld) with row pivoting
// among its first `cand` rows (cand >= cols), which LAPACK cannot restrict:
// the columns split in halves, the right half brought up to date by the
// left one with a triangular solve and a product. piv receives the rows
// swapped in (1-based, relative to a). False at a zero pivot. Its loops take
// AVX2 where the processor has it: without fused multiply-adds, the same bits.
__attribute__((target_clones("avx2", "default"))) bool restricted_lu(double* a, int ld, int rows, int cols, int cand,
                                                                     int* piv) {
    if (cols <= kLeafColumns) {
        for (int j = 0; j < cols; ++j) {
            double* x = a + static_cast<std::int64_t>(j) * ld;
            int best = j;
            double largest = std::abs(x[j]);
            for (int i = j + 1; i < cand; ++i) {
                if (std::abs(x[i]) > largest) {
                    largest = std::abs(x[i]);
                    best = i;
                }
            }
            piv[j] = best + 1;
            if (!(largest > 0.0)) return false;
            if (best != j) {
                for (int c = 0; c < cols; ++c) {
                    double* y = a + static_cast<std::int64_t>(c) * ld;
                    std::swap(y[j], y[best]);
                }
            }
            const double inverse = 1.0 / x[j];
            for (int i = j + 1; i < rows; ++i) x[i] *= inverse;
            for (int c = j + 1; c < cols; ++c) {
                double* y = a + static_cast<std::int64_t>(c) * ld;
                const double v = y[j];
                if (v == 0.0) continue;
                for (int i = j + 1; i < rows; ++i) y[i] -= x[i] * v;
            }
        }
        return true;
    }
    const int n1 = cols / 2, n2 = cols - n1;
    if (!restricted_lu(a, ld, rows, n1, cand, piv)) return false;
    double* right = a + static_cast<std::int64_t>(n1) * ld;
    for (int c = 0; c < n2; ++c) {
        double* y = right + static_cast<std::int64_t>(c) * ld;
        for (int j = 0; j < n1; ++j) {
            if (piv[j] - 1 != j) std::swap(y[j], y[piv[j] - 1]);
        }
    }
    const double one = 1.0, minus_one = -1.0;
    const int below = rows - n1;
    dtrsm_("L", "L", "N", "U", &n1, &n2, &one, a, &ld, right, &ld, 1, 1, 1, 1);
    dgemm_("N", "N", &below, &n2, &n1, &minus_one, a + n1, &ld, right, &ld, &one, right + n1, &ld, 1, 1);
    if (!restricted_lu(right + n1, ld, below, n2, cand - n1, piv + n1)) return false;
    for (int j = n1; j < cols; ++j) piv[j] += n1;
    for (int c = 0; c < n1; ++c) {
        double* y = a + static_cast<std::int64_t>(c) * ld;
        for (int j = n1; j < cols; ++j) {
            if (piv[j] - 1 != j) std::swap(y[j], y[piv[j] - 1]);
        }
    }
    return true;
}

// Whether the rows x cols block a (leading dimension ld) of multipliers is
// within kMaxMultiplier (false for a non-finite one).
bool multipliers_within(const double* a, int ld, int rows, int cols) {
    bool within = true;
    for (int c = 0; c < cols; ++c) {
        const double* x = a + static_cast<std::int64_t>(c) * ld;
        for (int i = 0; i < rows; ++i) within &= std::abs(x[i]) <= kMaxMultiplier;
    }
    return within;
}

// Four doubles, loaded and stored at any alignment. Its products and
// differences are those of each lane alone: no sum is reordered, and with
// no fused multiply-add in either copy of a kernel the bits are the scalar
// loops'.
typedef double Lanes4 __attribute__((vector_size(32), aligned(8)));

// The k x r rows of U of a front of m rows, k columns, by substitution through
// L's unit triangle in its panel (a small front: k <= kLeafColumns). Four
// columns of U at a time, entry i of the four one vector, so that each entry
// of L is loaded once for them: every entry takes its products in the order
// of the plain substitution. AVX2 where the processor has it, the same bits.
__attribute__((target_clones("avx2", "default"))) void rows_of_u_in_loops(double* u12, const double* panel, int m,
                                                                          int k, int r) {
    int c = 0;
    for (; c + 4 <= r; c += 4) {
        double* y = u12 + static_cast<std::int64_t>(c) * k;
        Lanes4 t[kLeafColumns];
        for (int i = 0; i < k; ++i) t[i] = Lanes4{y[i], y[k + i], y[2 * k + i], y[3 * k + i]};
        for (int j = 0; j < k; ++j) {
            const Lanes4 v = t[j];
            const double* l = panel + static_cast<std::int64_t>(j) * m;
            for (int i = j + 1; i < k; ++i) t[i] -= l[i] * v;
        }
        for (int i = 0; i < k; ++i) {
            y[i] = t[i][0];
            y[k + i] = t[i][1];
            y[2 * k + i] = t[i][2];
            y[3 * k + i] = t[i][3];
        }
    }
    for (; c < r; ++c) {
        double* y = u12 + static_cast<std::int64_t>(c) * k;
        for (int j = 0; j < k; ++j) {
            const double v = y[j];
            const double* l = panel + static_cast<std::int64_t>(j) * m;
            for (int i = j + 1; i < k; ++i) y[i] -= l[i] * v;
        }
    }
}

// The r x r contribution -L21 U12 of a small front into own. Blocks of 8 rows
// by 4 columns stay in registers over all k columns of L, each entry taking
// its products in the order of the plain loops (which wrote each column k
// times). AVX2 where the processor has it, the same bits.
__attribute__((target_clones("avx2", "default"))) void contribution_in_loops(double* own, const double* u12,
                                                                             const double* panel, int m, int k,
                                                                             int r) {
    const double* l21 = panel + k;
    int c = 0;
    for (; c + 4 <= r; c += 4) {
        const double* u0 = u12 + static_cast<std::int64_t>(c) * k;
        const double* u1 = u0 + k;
        const double* u2 = u1 + k;
        const double* u3 = u2 + k;
        double* y = own + static_cast<std::int64_t>(c) * r;
        int i0 = 0;
        for (; i0 + 8 <= r; i0 += 8) {
            Lanes4 la, lb;
            __builtin_memcpy(&la, l21 + i0, sizeof la);
            __builtin_memcpy(&lb, l21 + i0 + 4, sizeof lb);
            Lanes4 a0 = -(la * u0[0]), b0 = -(lb * u0[0]);
            Lanes4 a1 = -(la * u1[0]), b1 = -(lb * u1[0]);
            Lanes4 a2 = -(la * u2[0]), b2 = -(lb * u2[0]);
            Lanes4 a3 = -(la * u3[0]), b3 = -(lb * u3[0]);
            for (int j = 1; j < k; ++j) {
                const double* l = l21 + static_cast<std::int64_t>(j) * m + i0;
                __builtin_memcpy(&la, l, sizeof la);
                __builtin_memcpy(&lb, l + 4, sizeof lb);
                a0 -= la * u0[j];
                b0 -= lb * u0[j];
                a1 -= la * u1[j];
                b1 -= lb * u1[j];
                a2 -= la * u2[j];
                b2 -= lb * u2[j];
                a3 -= la * u3[j];
                b3 -= lb * u3[j];
            }
            __builtin_memcpy(y + i0, &a0, sizeof a0);
            __builtin_memcpy(y + i0 + 4, &b0, sizeof b0);
            __builtin_memcpy(y + r + i0, &a1, sizeof a1);
            __builtin_memcpy(y + r + i0 + 4, &b1, sizeof b1);
            __builtin_memcpy(y + 2 * r + i0, &a2, sizeof a2);
            __builtin_memcpy(y + 2 * r + i0 + 4, &b2, sizeof b2);
            __builtin_memcpy(y + 3 * r + i0, &a3, sizeof a3);
            __builtin_memcpy(y + 3 * r + i0 + 4, &b3, sizeof b3);
        }
        for (int i = i0; i < r; ++i) {
            double a = -(l21[i] * u0[0]), b = -(l21[i] * u1[0]), e = -(l21[i] * u2[0]), f = -(l21[i] * u3[0]);
            for (int j = 1; j < k; ++j) {
                const double x = l21[static_cast<std::int64_t>(j) * m + i];
                a -= x * u0[j];
                b -= x * u1[j];
                e -= x * u2[j];
                f -= x * u3[j];
            }
            y[i] = a;
            y[r + i] = b;
            y[2 * r + i] = e;
            y[3 * r + i] = f;
        }
    }
    for (; c < r; ++c) {
        double* y = own + static_cast<std::int64_t>(c) * r;
        const double* u = u12 + static_cast<std::int64_t>(c) * k;
        for (int i = 0; i < r; ++i) y[i] = -(l21[i] * u[0]);
        for (int j = 1; j < k; ++j) {
            const double v = u[j];
            const double* l = l21 + static_cast<std::int64_t>(j) * m;
            for (int i = 0; i < r; ++i) y[i] -= l[i] * v;
        }
    }
}

// Runs [r0, r1) of a child's column col (of nc rows, its run q starting at
// row run[q]) added into a column of the front whose row i lies at
// into[i - shift], rel giving the child's rows in the front. AVX2 where the
// processor has it, the same bits.
__attribute__((target_clones("avx2", "default"))) void add_column_runs(double* into, const double* col,
                                                                       const int* rel, const int* run, int r0,
                                                                       int r1, int runs, int nc, int shift) {
    for (int q = r0; q < r1; ++q) {
        const int a0 = run[q], a1 = q + 1 < runs ? run[q + 1] : nc;
        double* target = into + (rel[a0] - shift);
        const double* source = col + a0;
        for (int i = 0; i < a1 - a0; ++i) target[i] += source[i];
    }
}

// The inverse of the unit lower triangle of the n x n block a (leading
// dimension ld), as a whole n x n matrix with leading dimension n.
void unit_lower_inverse(const double* a, int ld, int n, double* inverse) {
    for (int col = 0; col < n; ++col) {
        const double* from = a + static_cast<std::int64_t>(col) * ld;
        double* to = inverse + static_cast<std::int64_t>(col) * n;
        for (int i = 0; i < col; ++i) to[i] = 0.0;
        to[col] = 1.0;
        for (int i = col + 1; i < n; ++i) to[i] = from[i];
    }
    int info = 0;
    dtrtri_("L", "U", &n, inverse, &n, &info, 1, 1);
}

}  // namespace

// The numeric LU of one matrix: the kernels of a front.
//
// A front of m rows and k fully summed columns lies in the factor as its
// m x k panel (L and U of its columns) and the k x (m - k) block of U; its
// (m - k) x (m - k) contribution to the parent is kept apart until the parent
// has added it. A front below kTiledFrom rows is one task (or part of a
// subtree's task): LAPACK's LU of its k x k block, then its columns of L,
// rows of U and contribution by BLAS-3. A larger front is a right-looking LU
// over column tiles of kTile: a task adds the entries and contributions of
// one tile's columns; a panel task factors a tile of fully summed columns
// (LU of its fully summed rows, then its rows of L below them); an update
// task brings one later tile up to date with one panel (its row swaps, its
// rows of U, the product); a swap task finally brings an earlier tile of L
// into the panels' last row order.
class SupernodalLu::Numeric : public FrontalNumeric {
public:
    Numeric(const FrontalPlan& p, const double* values, double* storage, bool storage_zero, int* pivots)
        : FrontalNumeric(p, values, storage, storage_zero, true), pivots_(pivots),
          inverse_(static_cast<std::size_t>(p.supernodes())) {}

private:
    // The children's contributions to columns [from, to) of front s: to its
    // panel and rows of U, or to its own contribution (which its first
    // update has written, so that no contribution is ever cleared).
    void extend_add(int s, int from, int to, bool to_contribution);
    bool whole(int s, double* scratch) override;
    // Per panel of a tiled front, the inverse of its unit lower triangle.
    void begin_tiled(int s) override {
        inverse_[s].resize(static_cast<std::size_t>(tiles_of(p_.columns(s))) * kTile * kTile);
    }
    void end_tiled(int s) override { std::vector<double>().swap(inverse_[s]); }
    double* inverse_of(int s, int j) { return inverse_[s].data() + static_cast<std::size_t>(j) * kTile * kTile; }
    void assemble(int s, int c) override;
    bool panel(int s, int j) override;
    void update(int s, int j, int c) override;
    void swap_rows(int s, int c) override;

    int* pivots_;
    std::vector<std::vector<double>> inverse_;
};

// Adds the contributions of the children to columns [from, to) of front s.
void SupernodalLu::Numeric::extend_add(int s, int from, int to, bool to_contribution) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    double* panel = storage_ + p_.offset[s];
    double* u12 = panel + static_cast<std::int64_t>(m) * k;
    double* own = contribution_[s];
    for (int ci = p_.child_start[s]; ci < p_.child_start[s + 1]; ++ci) {
        const auto [add, rel, run, nc, runs, summed_run, summed, lo, hi] = child_rows(p_.children[ci], from, to);
        auto add_runs = [&](double* into, const double* col, int r0, int r1, int shift) {
            add_column_runs(into, col, rel, run, r0, r1, runs, nc, shift);
        };
        if (to_contribution) {
            for (int b = std::max(lo, summed); b < hi; ++b)
                add_runs(own + static_cast<std::int64_t>(rel[b] - k) * r, add + static_cast<std::size_t>(b) * nc,
                         summed_run, runs, k);
            continue;
        }
        for (int b = lo; b < hi; ++b) {
            const int pc = rel[b];
            const double* col = add + static_cast<std::size_t>(b) * nc;
            if (pc < k) add_runs(panel + static_cast<std::int64_t>(pc) * m, col, 0, runs, 0);
            else add_runs(u12 + static_cast<std::int64_t>(pc - k) * k, col, 0, summed_run, 0);
        }
    }
}

// A front in one piece.
bool SupernodalLu::Numeric::whole(int s, double* scratch) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    double* panel = storage_ + p_.offset[s];
    double* u12 = panel + static_cast<std::int64_t>(m) * k;
    if (clear_) std::fill(panel, panel + (p_.offset[s + 1] - p_.offset[s]), 0.0);
    for (std::int64_t e = p_.entry_start[s]; e < p_.entry_start[s + 1]; ++e)
        panel[p_.entry_place[e]] = values_[p_.entry_source[e]];
    double* own = nullptr;
    if (r > 0) own = allocate(s);
    extend_add(s, 0, m, false);
    int* piv = pivots_ + p_.super[s];
    if (!restricted_lu(panel, m, m, k, k, piv)) return false;
    for (int j = 0; j < k; ++j) {
        if (!std::isfinite(panel[static_cast<std::int64_t>(j) * m + j])) return false;
    }
    if (r == 0) {
        release_children(s);
        return true;
    }
    if (!multipliers_within(panel + k, m, r, k)) return false;
    int first = 0;
    while (first < k && piv[first] - 1 == first) ++first;
    if (first < k) {
        for (int c = 0; c < r; ++c) {
            double* y = u12 + static_cast<std::int64_t>(c) * k;
            for (int j = first; j < k; ++j) std::swap(y[j], y[piv[j] - 1]);
        }
    }
    const double one = 1.0, minus_one = -1.0, zero = 0.0;
    // The rows of U: a substitution in loops for a few columns, the inverse
    // of L's unit triangle times them up to kTile (see panel), else LAPACK's.
    if (k <= kLeafColumns) {
        rows_of_u_in_loops(u12, panel, m, k, r);
    } else if (k <= kTile) {
        unit_lower_inverse(panel, m, k, scratch);
        dtrmm_("L", "L", "N", "U", &k, &r, &one, scratch, &k, u12, &k, 1, 1, 1, 1);
    } else {
        dtrsm_("L", "L", "N", "U", &k, &r, &one, panel, &m, u12, &k, 1, 1, 1, 1);
    }
    if (static_cast<std::int64_t>(r) * r * k <= 32768) {
        contribution_in_loops(own, u12, panel, m, k, r);
    } else {
        dgemm_("N", "N", &r, &r, &k, &minus_one, panel + k, &m, u12, &k, &zero, own, &r, 1, 1);
    }
    extend_add(s, 0, m, true);
    release_children(s);
    return true;
}

// Tile c of a tiled front: cleared, its entries placed and the children's
// contributions to its panel columns or rows of U added (those to its own
// contribution follow its first update).
void SupernodalLu::Numeric::assemble(int s, int c) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int nk = tiles_of(k);
    const int from = tile_begin(k, nk, c), to = tile_end(k, m, nk, c);
    double* panel = storage_ + p_.offset[s];
    if (from < k) {
        if (clear_)
            std::fill(panel + static_cast<std::int64_t>(from) * m, panel + static_cast<std::int64_t>(to) * m, 0.0);
    } else {
        double* u12 = panel + static_cast<std::int64_t>(m) * k;
        if (clear_)
            std::fill(u12 + static_cast<std::int64_t>(from - k) * k, u12 + static_cast<std::int64_t>(to - k) * k, 0.0);
    }
    const std::int64_t* range = p_.tile_entries.data() + p_.tile_entries_at[s] + c;
    for (std::int64_t e = range[0]; e < range[1]; ++e) panel[p_.entry_place[e]] = values_[p_.entry_source[e]];
    extend_add(s, from, to, false);
}

// The pivot panel of fully summed tile j, brought up to date by the panels
// before it: the LU of its fully summed rows (the pivots stay among them),
// then its rows of L below them. The inverse of its unit lower triangle
// (kTile x kTile) makes its rows of U in the later tiles products: OpenBLAS
// solves a triangle of this size at a quarter of a product's speed, and
// with pivots of at least the column's other entries the inverse is as
// well conditioned as the triangle.
bool SupernodalLu::Numeric::panel(int s, int j) {
    double* inverse = inverse_of(s, j);
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    const int j0 = j * kTile;
    const int w = std::min(kTile, k - j0);
    double* panel = storage_ + p_.offset[s];
    double* diagonal = panel + static_cast<std::int64_t>(j0) * m + j0;
    int* piv = pivots_ + p_.super[s] + j0;
    const int rows = k - j0;
    int info = 0;
    dgetrf_(&rows, &w, diagonal, &m, piv, &info);
    if (info != 0) return false;
    for (int i = 0; i < w; ++i) {
        piv[i] += j0;
        if (!std::isfinite(diagonal[static_cast<std::int64_t>(i) * m + i])) return false;
    }
    if (j0 + w < p_.front_rows(s)) unit_lower_inverse(diagonal, m, w, inverse);
    if (r > 0) {
        const double one = 1.0;
        double* below = panel + static_cast<std::int64_t>(j0) * m + k;
        dtrsm_("R", "U", "N", "N", &r, &w, &one, diagonal, &m, below, &m, 1, 1, 1, 1);
        if (!multipliers_within(below, m, r, w)) return false;
    }
    return true;
}

// Tile c brought up to date with panel j: its row swaps, its rows of U and
// the product of the panel's L with them.
void SupernodalLu::Numeric::update(int s, int j, int c) {
    const double* inverse = inverse_of(s, j);
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    const int nk = tiles_of(k);
    const int j0 = j * kTile;
    const int j1 = std::min(k, j0 + kTile);
    const int w = j1 - j0;
    const int from = tile_begin(k, nk, c), to = tile_end(k, m, nk, c);
    const int width = to - from;
    double* panel = storage_ + p_.offset[s];
    const double* l = panel + static_cast<std::int64_t>(j0) * m;
    const int* piv = pivots_ + p_.super[s];
    const double one = 1.0, minus_one = -1.0, zero = 0.0;
    const int k1 = j0 + 1, k2 = j1, inc = 1;
    bool swapped = false;
    for (int i = j0; i < j1 && !swapped; ++i) swapped = piv[i] - 1 != i;
    // The tile's rows of U: inverse times its rows of the panel's columns.
    auto rows_of_u = [&](double* t, int ld) {
        if (swapped) dlaswp_(&width, t, &ld, &k1, &k2, piv, &inc);
        dtrmm_("L", "L", "N", "U", &w, &width, &one, inverse, &w, t + j0, &ld, 1, 1, 1, 1);
    };
    if (from < k) {
        double* t = panel + static_cast<std::int64_t>(from) * m;
        rows_of_u(t, m);
        const int rows = m - j1;
        if (rows > 0) dgemm_("N", "N", &rows, &width, &w, &minus_one, l + j1, &m, t + j0, &m, &one, t + j1, &m, 1, 1);
    } else {
        double* t = panel + static_cast<std::int64_t>(m) * k + static_cast<std::int64_t>(from - k) * k;
        rows_of_u(t, k);
        const int rows = k - j1;
        if (rows > 0) dgemm_("N", "N", &rows, &width, &w, &minus_one, l + j1, &m, t + j0, &k, &one, t + j1, &k, 1, 1);
        double* own = contribution_[s] + static_cast<std::int64_t>(from - k) * r;
        dgemm_("N", "N", &r, &width, &w, &minus_one, l + k, &m, t + j0, &k, j == 0 ? &zero : &one, own, &r, 1, 1);
        if (j == 0) extend_add(s, from, to, true);
    }
}

// The row swaps of the panels after fully summed tile c applied to its
// columns of L, which then hold the rows in the front's final order.
void SupernodalLu::Numeric::swap_rows(int s, int c) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int nk = tiles_of(k);
    const int from = tile_begin(k, nk, c), to = tile_end(k, m, nk, c);
    const int* piv = pivots_ + p_.super[s];
    double* panel = storage_ + p_.offset[s];
    int first = -1;
    for (int i = to; i < k && first < 0; ++i) {
        if (piv[i] - 1 != i) first = i;
    }
    if (first < 0) return;
    for (int col = from; col < to; ++col) {
        double* x = panel + static_cast<std::int64_t>(col) * m;
        for (int i = first; i < k; ++i) std::swap(x[i], x[piv[i] - 1]);
    }
}


SupernodalLu::SupernodalLu() : FrontalFactor(FrontLayout::lu) {}
SupernodalLu::~SupernodalLu() = default;

bool SupernodalLu::factor(const double* values, int threads) {
    factored_ = false;
    if (!plan_) return false;
    FrontalPlan& p = *plan_;
    // Not value-initialised: every front clears its own place.
    factor_->reserve(static_cast<std::size_t>(p.offset[p.supernodes()]));
    pivots_.resize(static_cast<std::size_t>(p.n));
    bool ok = false;
    try {
        Numeric numeric(p, values, factor_->data(), factor_->take_zero(), pivots_.data());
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
    threads_ = std::max(1, threads);
    factored_ = true;
    return true;
}

namespace {

// The triangular solves of one front, in panels of kSolvePanel columns: a
// panel's diagonal block in one piece, then its columns over the other rows
// in pieces of rows, or in a large front (kGroupedSolveFrom) in its groups
// of columns. Every entry receives the columns in an order fixed by the
// front alone, so the bits do not depend on the team.
struct FrontSolve {
    const double* panel;  // m x k, then the k x r block of U
    const int* rows;      // the update rows (places)
    int k, m;
    double* ys;  // the front's own unknowns
    double* u;   // its update vector (forward)
    bool grouped;
    double* sums;  // kSolveGroups vectors of m (grouped)
};


// The groups' sums of row i, in order.
inline double group_sum(const double* sums, int m, int i) {
    double t = sums[i];
    for (int g = 1; g < kSolveGroups; ++g) t += sums[static_cast<std::int64_t>(g) * m + i];
    return t;
}

// ys = L^-1 ys over the diagonal block [j0, j1) of L's unit triangle.
void unit_lower_block(const FrontSolve& f, int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
        const double v = f.ys[j];
        const double* col = f.panel + static_cast<std::int64_t>(j) * f.m;
        for (int i = j + 1; i < j1; ++i) f.ys[i] -= col[i] * v;
    }
}

// ys = U^-1 ys over the diagonal block [j0, j1) of U's triangle, whose
// diagonal the panel holds.
void upper_block(const FrontSolve& f, int j0, int j1) {
    for (int j = j1 - 1; j >= j0; --j) {
        const double* col = f.panel + static_cast<std::int64_t>(j) * f.m;
        f.ys[j] /= col[j];
        const double v = f.ys[j];
        for (int i = j0; i < j; ++i) f.ys[i] -= col[i] * v;
    }
}

void forward_grouped(const FrontSolve& f, TeamWork& team) {
    const int k = f.k, m = f.m;
    team.pieces(kSolveGroups, [&](int g) {
        std::fill(f.sums + static_cast<std::int64_t>(g) * m, f.sums + static_cast<std::int64_t>(g + 1) * m, 0.0);
    });
    for (int j0 = 0; j0 < k; j0 += kSolvePanel) {
        const int j1 = std::min(k, j0 + kSolvePanel);
        team.one([&] {
            for (int i = j0; i < j1; ++i) f.ys[i] -= group_sum(f.sums, m, i);
            unit_lower_block(f, j0, j1);
        });
        team.pieces(kSolveGroups, [&](int g) {
            double* sum = f.sums + static_cast<std::int64_t>(g) * m;
            for (int j = j0 + g * kGroupColumns; j < std::min(j1, j0 + (g + 1) * kGroupColumns); ++j) {
                const double v = f.ys[j];
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                for (int i = j1; i < m; ++i) sum[i] += col[i] * v;
            }
        });
    }
    const int count = team.row_pieces(k, m);
    team.pieces(count, [&](int q) {
        int lo = 0, hi = 0;
        piece_rows(k, m, q, count, lo, hi);
        for (int i = lo; i < hi; ++i) f.u[i - k] += group_sum(f.sums, m, i);
    });
}

void backward_grouped(const FrontSolve& f, const double* y, TeamWork& team) {
    const int k = f.k, m = f.m;
    const int r = m - k;
    const double* u12 = f.panel + static_cast<std::int64_t>(m) * k;
    team.pieces(kSolveGroups, [&](int g) {
        double* sum = f.sums + static_cast<std::int64_t>(g) * m;
        std::fill(sum, sum + k, 0.0);
        const int c0 = static_cast<int>(static_cast<std::int64_t>(r) * g / kSolveGroups);
        const int c1 = static_cast<int>(static_cast<std::int64_t>(r) * (g + 1) / kSolveGroups);
        for (int c = c0; c < c1; ++c) {
            const double v = y[f.rows[c]];
            const double* col = u12 + static_cast<std::int64_t>(c) * k;
            for (int i = 0; i < k; ++i) sum[i] += col[i] * v;
        }
    });
    for (int j0 = (k - 1) / kSolvePanel * kSolvePanel; j0 >= 0; j0 -= kSolvePanel) {
        const int j1 = std::min(k, j0 + kSolvePanel);
        team.one([&] {
            for (int i = j0; i < j1; ++i) f.ys[i] -= group_sum(f.sums, m, i);
            upper_block(f, j0, j1);
        });
        if (j0 == 0) break;
        team.pieces(kSolveGroups, [&](int g) {
            double* sum = f.sums + static_cast<std::int64_t>(g) * m;
            for (int j = std::min(j1, j0 + (g + 1) * kGroupColumns) - 1; j >= j0 + g * kGroupColumns; --j) {
                const double v = f.ys[j];
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                for (int i = 0; i < j0; ++i) sum[i] += col[i] * v;
            }
        });
    }
}

// Forward: ys = L11^-1 ys, u += L21 ys (the children's updates and the row
// swaps already in ys and u).
void forward_front(const FrontSolve& f, TeamWork& team) {
    if (f.grouped) {
        forward_grouped(f, team);
        return;
    }
    const int k = f.k, m = f.m;
    if (team.alone()) {
        // Column by column: each entry receives the columns in the order of
        // the panels.
        for (int j = 0; j < k; ++j) {
            const double v = f.ys[j];
            const double* col = f.panel + static_cast<std::int64_t>(j) * m;
            for (int i = j + 1; i < k; ++i) f.ys[i] -= col[i] * v;
            for (int i = k; i < m; ++i) f.u[i - k] += col[i] * v;
        }
        return;
    }
    for (int j0 = 0; j0 < k; j0 += kSolvePanel) {
        const int j1 = std::min(k, j0 + kSolvePanel);
        team.one([&] {
            unit_lower_block(f, j0, j1);
        });
        if (j1 == m) break;
        const int count = team.row_pieces(j1, m);
        team.pieces(count, [&](int q) {
            int lo = 0, hi = 0;
            piece_rows(j1, m, q, count, lo, hi);
            const int own_end = std::min(hi, k);
            const int update_begin = std::max(lo, k);
            for (int j = j0; j < j1; ++j) {
                const double v = f.ys[j];
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                for (int i = lo; i < own_end; ++i) f.ys[i] -= col[i] * v;
                for (int i = update_begin; i < hi; ++i) f.u[i - k] += col[i] * v;
            }
        });
    }
}

// Backward: ys = U11^-1 (ys - U12 y[rows]).
void backward_front(const FrontSolve& f, const double* y, TeamWork& team) {
    if (f.grouped) {
        backward_grouped(f, y, team);
        return;
    }
    const int k = f.k, m = f.m;
    const int r = m - k;
    const double* u12 = f.panel + static_cast<std::int64_t>(m) * k;
    if (team.alone()) {
        for (int c = 0; c < r; ++c) {
            const double v = y[f.rows[c]];
            const double* col = u12 + static_cast<std::int64_t>(c) * k;
            for (int i = 0; i < k; ++i) f.ys[i] -= col[i] * v;
        }
        upper_block(f, 0, k);
        return;
    }
    if (r > 0) {
        const int count = team.row_pieces(0, k);
        team.pieces(count, [&](int q) {
            int lo = 0, hi = 0;
            piece_rows(0, k, q, count, lo, hi);
            for (int c = 0; c < r; ++c) {
                const double v = y[f.rows[c]];
                const double* col = u12 + static_cast<std::int64_t>(c) * k;
                for (int i = lo; i < hi; ++i) f.ys[i] -= col[i] * v;
            }
        });
    }
    for (int j0 = (k - 1) / kSolvePanel * kSolvePanel; j0 >= 0; j0 -= kSolvePanel) {
        const int j1 = std::min(k, j0 + kSolvePanel);
        team.one([&] {
            upper_block(f, j0, j1);
        });
        if (j0 == 0) break;
        const int count = team.row_pieces(0, j0);
        team.pieces(count, [&](int q) {
            int lo = 0, hi = 0;
            piece_rows(0, j0, q, count, lo, hi);
            for (int j = j1 - 1; j >= j0; --j) {
                const double v = f.ys[j];
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                for (int i = lo; i < hi; ++i) f.ys[i] -= col[i] * v;
            }
        });
    }
}

}  // namespace

double SupernodalLu::solve(const double* values, const double* b, double* x) const {
    FrontalPlan& p = *plan_;
    const int n = p.n;
    const int ns = p.supernodes();
    const int threads = p.offset[ns] >= kSharedSolveFrom ? threads_ : 1;
    std::vector<double> y(static_cast<std::size_t>(n));
    std::vector<double> updates(static_cast<std::size_t>(std::max<std::int64_t>(1, p.update_start[ns])));
    if (threads > 1) p.split(threads);

    int most_rows = 1;
    for (int s = 0; s < ns; ++s) most_rows = std::max(most_rows, p.front_rows(s));
    // Group sums: one set for each thread's subtrees, one for the team.
    std::vector<double> sums(static_cast<std::size_t>(threads + 1) * kSolveGroups * most_rows);
    auto front_of = [&](int s, int set) {
        FrontSolve f;
        f.grouped = p.offset[s + 1] - p.offset[s] >= kGroupedSolveFrom;
        f.sums = sums.data() + static_cast<std::size_t>(set) * kSolveGroups * most_rows;
        const int c0 = p.super[s];
        f.k = p.columns(s);
        f.m = p.front_rows(s);
        f.panel = factor_->data() + p.offset[s];
        f.rows = p.rows.data() + p.row_start[s] + f.k;
        f.ys = y.data() + c0;
        f.u = updates.data() + p.update_start[s];
        return f;
    };
    // The children's update vectors into the front's unknowns and its
    // update vector, then its row swaps.
    auto gather = [&](int s, const FrontSolve& f) {
        std::fill(f.u, f.u + (f.m - f.k), 0.0);
        for (int ci = p.child_start[s]; ci < p.child_start[s + 1]; ++ci) {
            const int child = p.children[ci];
            const int kc = p.columns(child);
            const int nc = p.front_rows(child) - kc;
            const int* rel = p.relative.data() + p.row_start[child] + kc;
            const double* add = updates.data() + p.update_start[child];
            const int summed = static_cast<int>(std::lower_bound(rel, rel + nc, f.k) - rel);
            for (int a = 0; a < summed; ++a) f.ys[rel[a]] -= add[a];
            for (int a = summed; a < nc; ++a) f.u[rel[a] - f.k] += add[a];
        }
        const int* pivots = pivots_.data() + p.super[s];
        for (int j = 0; j < f.k; ++j) {
            const int swap = pivots[j] - 1;
            if (swap != j) std::swap(f.ys[j], f.ys[swap]);
        }
    };
    auto forward_alone = [&](int s, int set) {
        const FrontSolve f = front_of(s, set);
        gather(s, f);
        TeamWork alone(nullptr);
        forward_front(f, alone);
    };
    auto backward_alone = [&](int s, int set) {
        TeamWork alone(nullptr);
        backward_front(front_of(s, set), y.data(), alone);
    };

    auto apply = [&](const double* rhs, double* out) {
        for (int i = 0; i < n; ++i) y[i] = rhs[p.perm[i]];
        if (threads <= 1) {
            for (int s = 0; s < ns; ++s) forward_alone(s, 0);
            for (int s = ns - 1; s >= 0; --s) backward_alone(s, 0);
        } else {
            const int count = static_cast<int>(p.leaves.size());
            const int fronts = static_cast<int>(p.top.size());
            std::size_t step_count = 4;
            for (int s : p.top)
                step_count += 4 * static_cast<std::size_t>((p.columns(s) + kSolvePanel - 1) / kSolvePanel) + 10;
            std::vector<Step> steps(step_count);
#pragma omp parallel num_threads(threads)
            {
                const int me = omp_get_thread_num();
                TeamWork team(steps.data());
                // The subtrees, each by one thread.
                team.pieces(count, [&](int i) {
                    const int root = p.leaves[i];
                    for (int s = p.first[root]; s <= root; ++s) forward_alone(s, me + 1);
                });
                // The fronts above them, by the whole team.
                for (int t = 0; t < fronts; ++t) {
                    const int s = p.top[t];
                    const FrontSolve f = front_of(s, 0);
                    team.one([&] { gather(s, f); });
                    forward_front(f, team);
                }
                for (int t = fronts - 1; t >= 0; --t) backward_front(front_of(p.top[t], 0), y.data(), team);
                team.pieces(count, [&](int i) {
                    const int root = p.leaves[i];
                    for (int s = root; s >= p.first[root]; --s) backward_alone(s, me + 1);
                });
            }
        }
        for (int i = 0; i < n; ++i) out[p.perm[i]] = y[i];
    };

    // Residual r = b - A x, with the componentwise backward error and the
    // norms of the relative residual. Each column block sums its products
    // into its own rows, and the blocks are added in order.
    const int blocks = static_cast<int>(p.block_row_first.size());
    std::vector<std::int64_t> block_at(static_cast<std::size_t>(blocks) + 1, 0);
    for (int q = 0; q < blocks; ++q)
        block_at[q + 1] = block_at[q] + std::max(0, p.block_row_end[q] - p.block_row_first[q]);
    std::vector<double> part_res(static_cast<std::size_t>(block_at[blocks])), part_scale(part_res.size());
    std::vector<double> part_abs(part_res.size());
    std::vector<double> res(static_cast<std::size_t>(n)), scale(static_cast<std::size_t>(n));
    std::vector<double> row_abs(static_cast<std::size_t>(n));
    double a_inf = 0.0;
    bool first_residual = true;
    const int row_pieces = (n + 4095) / 4096;
    const int* outer = p.outer();
    const int* inner = p.inner();
    auto residual = [&](const double* xs, double& relative) {
        const bool with_abs = first_residual;
        first_residual = false;
        double x_inf = 0.0, b_inf = 0.0, omega = 0.0, r_inf = 0.0, abs_inf = 0.0;
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
#pragma omp for schedule(dynamic, 1)
            for (int q = 0; q < blocks; ++q) {
                const int lo = p.block_row_first[q];
                const int rows = std::max(0, p.block_row_end[q] - lo);
                double* pr = part_res.data() + block_at[q];
                double* ps = part_scale.data() + block_at[q];
                double* pa = part_abs.data() + block_at[q];
                std::fill(pr, pr + rows, 0.0);
                std::fill(ps, ps + rows, 0.0);
                if (with_abs) std::fill(pa, pa + rows, 0.0);
                for (int j = p.block_column[q]; j < p.block_column[q + 1]; ++j) {
                    const double xj = xs[j];
                    for (int e = outer[j]; e < outer[j + 1]; ++e) {
                        const int i = inner[e] - lo;
                        const double product = values[e] * xj;
                        pr[i] += product;
                        ps[i] += std::abs(product);
                        if (with_abs) pa[i] += std::abs(values[e]);
                    }
                }
            }
#pragma omp for schedule(static) reduction(max : x_inf, b_inf, omega, r_inf, abs_inf)
            for (int piece = 0; piece < row_pieces; ++piece) {
                const int i0 = piece * 4096, i1 = std::min(n, i0 + 4096);
                for (int i = i0; i < i1; ++i) {
                    double ri = b[i];
                    double si = std::abs(b[i]);
                    double ai = 0.0;
                    for (int q = 0; q < blocks; ++q) {
                        if (i < p.block_row_first[q] || i >= p.block_row_end[q]) continue;
                        const std::int64_t at = block_at[q] + (i - p.block_row_first[q]);
                        ri -= part_res[at];
                        si += part_scale[at];
                        if (with_abs) ai += part_abs[at];
                    }
                    res[i] = ri;
                    scale[i] = si;
                    if (with_abs) abs_inf = std::max(abs_inf, ai);
                    x_inf = std::max(x_inf, std::abs(xs[i]));
                    b_inf = std::max(b_inf, std::abs(b[i]));
                    r_inf = std::max(r_inf, std::abs(ri));
                    if (si > 0.0) omega = std::max(omega, std::abs(ri) / si);
                    else if (ri != 0.0) omega = std::numeric_limits<double>::infinity();
                }
            }
        }
        if (with_abs) a_inf = abs_inf;
        if (!std::isfinite(r_inf)) omega = std::numeric_limits<double>::infinity();
        relative = r_inf / std::max(a_inf * x_inf, std::max(b_inf, 1.0));
        return omega;
    };

    apply(b, x);
    std::vector<double> correction(static_cast<std::size_t>(n)), previous;
    double relative = 0.0;
    double omega = residual(x, relative);
    for (int step = 0; step < kRefinementSteps && omega > kRefineAbove; ++step) {
        previous.assign(x, x + n);
        const double previous_relative = relative;
        apply(res.data(), correction.data());
        for (int i = 0; i < n; ++i) x[i] += correction[i];
        const double last = omega;
        omega = residual(x, relative);
        // A step that does not halve the backward error is undone and ends
        // the refinement.
        if (!(omega <= 0.5 * last)) {
            if (!(omega <= last)) {
                std::copy(previous.begin(), previous.end(), x);
                relative = previous_relative;
            }
            break;
        }
    }
    return relative;
}

void SupernodalLu::release_numeric() {
    FrontalFactor::release_numeric();
    std::vector<int>().swap(pivots_);
}

std::uint64_t SupernodalLu::nonzeros() const {
    return factored_ ? static_cast<std::uint64_t>(plan_->offset.back()) : 0;
}

}  // namespace quellarion
