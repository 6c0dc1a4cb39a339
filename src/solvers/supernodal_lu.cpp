#include "solvers/supernodal_lu.hpp"

#include <cholmod.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <queue>
#include <utility>

// The BLAS and LAPACK of the system (the string lengths are those a Fortran
// build expects after the arguments).
extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dlaswp_(const int* n, double* a, const int* lda, const int* k1, const int* k2, const int* ipiv,
             const int* incx);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info, std::size_t,
             std::size_t);
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t, std::size_t);
}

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

// A front of at least this many rows is factored in column tiles of kTile
// columns (a right-looking LU: a tile's pivot panel, then each later tile's
// update by it), the tiles of one step shared by the threads. The tiles are
// the same for every thread count, and so are the bits (docs/performance.md).
constexpr int kTiledFrom = 384;
constexpr int kTile = 128;

// A subtree of fewer operations than this is factored whole by one thread,
// one task for all its fronts.
constexpr double kGroupBelow = 4e6;

// A factor of at least this many bytes is mapped on pages of its own (huge
// pages where the system grants them), given back when it is released: the
// caller gives the freed heap back before such a factor anyway, and fresh
// pages need no clearing.
constexpr std::size_t kMappedFrom = std::size_t{64} << 20;

// A contribution of at least this many bytes lies in pages the factor maps
// (see Numeric::allocate): below kPooledBelow in one pool, in pieces of
// kPoolGrain, a larger one on pages of its own.
constexpr std::size_t kMappedContributionFrom = std::size_t{1} << 20;
constexpr std::size_t kPooledBelow = std::size_t{8} << 20;
constexpr std::size_t kPoolGrain = std::size_t{1} << 16;

// A solve is shared by the factor's threads from a factor of this many
// entries: on a smaller one, waking the team costs about what the threads
// save, and on a busy machine much more.
constexpr std::int64_t kSharedSolveFrom = std::int64_t{1} << 22;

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

// The residual of a shared solve is summed over this many fixed column
// blocks, their sums added in order: the same bits for every thread count.
constexpr int kResidualBlocks = 8;

double node_flops(double k, double m) {
    const double r = m - k;
    return 2.0 * k * k * k / 3.0 + 2.0 * r * k * k + 2.0 * k * r * r;
}

int tiles_of(int columns) { return (columns + kTile - 1) / kTile; }

// Columns [tile_begin, tile_end) of tile c of a tiled front with nk tiles of
// fully summed columns: those first, then the tiles of the update columns.
int tile_begin(int k, int nk, int c) { return c < nk ? c * kTile : k + (c - nk) * kTile; }
int tile_end(int k, int m, int nk, int c) {
    return c < nk ? std::min(k, (c + 1) * kTile) : std::min(m, k + (c - nk + 1) * kTile);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Rows of one piece of the rows a panel updates in a team.
constexpr int kSolvePieceRows = 256;

// The solve's team goes through the same steps in the same order; a step's
// pieces are claimed by whichever thread comes, and a thread that comes
// late finds them done: no thread waits for one that the system has put
// aside, only for the pieces being worked on.
struct Step {
    std::atomic<int> claimed{0};
    std::atomic<int> done{0};
};

// Waits for count pieces of a step: a spin of some tens of microseconds
// (a piece takes about that), then sleep.
inline void wait_done(Step& step, int count) {
    for (int spins = 0; spins < 2000; ++spins) {
        if (step.done.load(std::memory_order_acquire) >= count) return;
        relax();
    }
    for (int seen = step.done.load(std::memory_order_acquire); seen < count;
         seen = step.done.load(std::memory_order_acquire))
        step.done.wait(seen, std::memory_order_acquire);
}

// One thread's way through the steps; without steps, the calling thread
// does every piece itself.
class TeamWork {
public:
    explicit TeamWork(Step* steps) : steps_(steps) {}
    template <class Piece>
    void pieces(int count, Piece piece) {
        if (steps_ == nullptr) {
            for (int q = 0; q < count; ++q) piece(q);
            return;
        }
        Step& step = steps_[next_++];
        for (int q = step.claimed.fetch_add(1, std::memory_order_relaxed); q < count;
             q = step.claimed.fetch_add(1, std::memory_order_relaxed)) {
            piece(q);
            if (step.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) step.done.notify_all();
        }
        wait_done(step, count);
    }
    template <class Work>
    void one(Work work) {
        pieces(1, [&](int) { work(); });
    }
    bool alone() const { return steps_ == nullptr; }
    // Pieces of rows [from, to): one for a thread alone, which then streams
    // whole columns.
    int row_pieces(int from, int to) const {
        return steps_ == nullptr ? 1 : std::max(1, (to - from + kSolvePieceRows - 1) / kSolvePieceRows);
    }

private:
    Step* steps_;
    int next_ = 0;
};

// Columns of a front whose LU is plain loops: below this the calls into
// LAPACK and BLAS cost more than their work.
constexpr int kLeafColumns = 16;

// LU of the rows x cols block a (leading dimension ld) with row pivoting
// among its first `cand` rows (cand >= cols), which LAPACK cannot restrict:
// the columns split in halves, the right half brought up to date by the
// left one with a triangular solve and a product. piv receives the rows
// swapped in (1-based, relative to a). False at a zero pivot.
bool restricted_lu(double* a, int ld, int rows, int cols, int cand, int* piv) {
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

struct SupernodalLu::Plan {
    int n = 0;
    std::vector<int> outer, inner;  // the analysed pattern
    std::vector<int> perm;          // perm[k]: the equation at place k
    std::vector<int> super;         // first column (place) of each supernode, and n
    std::vector<std::int64_t> row_start;
    std::vector<int> rows;      // each supernode's rows (places), its own columns first
    std::vector<int> relative;  // a contribution row's position in the parent's front
    // Each front's update rows in runs of consecutive places in the parent's
    // front (none across the parent's first update row): where the front's
    // runs begin in runs, each run's first update row, and the first run at
    // the parent's update rows.
    std::vector<std::int64_t> run_start;
    std::vector<int> runs, run_summed;
    std::vector<int> parent;    // -1 at a root
    std::vector<int> child_start, children;
    std::vector<int> first;  // first supernode of the subtree (supernodes are postordered)
    std::vector<std::int64_t> offset;  // each supernode's storage in the factor
    std::vector<std::int64_t> entry_start;
    std::vector<int> entry_source, entry_place;  // a matrix entry and its place in the storage
    std::vector<double> subtree_flops;
    double flops = 0.0;
    double bytes = 0.0;
    int most_update_rows = 0;  // the largest m - k of a front
    // Twice the pooled contributions held at once when the fronts are
    // factored in their order (the threads hold more): the factor's pool
    // for them.
    std::size_t pool_bytes = 0;

    // Tiled fronts: where the front's tiles begin in tile_entries, which holds
    // each tile's first entry (a tiled front's entries are ordered by column)
    // and then the front's end; -1 for a front factored whole.
    std::vector<std::int64_t> tile_entries_at;
    std::vector<std::int64_t> tile_entries;
    // The subtrees factored whole by one task, and the fronts inside them.
    std::vector<int> groups;
    std::vector<unsigned char> grouped;
    // Operations from a front to the root, its own included: the longest work
    // that waits for it, by which ready tasks are taken.
    std::vector<double> rank;
    // Where each front's update vector lies in a forward solve's workspace.
    std::vector<std::int64_t> update_start;
    // The residual's column blocks and the rows each of them reaches.
    std::vector<int> block_column, block_row_first, block_row_end;

    // The subtrees one thread solves whole, largest first, and the fronts
    // above them that the threads share, for the thread count split_threads.
    std::vector<double> subtree_storage;
    int split_threads = 0;
    std::vector<int> leaves;
    std::vector<int> top;

    int supernodes() const { return static_cast<int>(super.size()) - 1; }
    int columns(int s) const { return super[s + 1] - super[s]; }
    int front_rows(int s) const { return static_cast<int>(row_start[s + 1] - row_start[s]); }
    bool tiled(int s) const { return tile_entries_at[s] >= 0; }

    void split(int threads) {
        if (split_threads == threads) return;
        split_threads = threads;
        const int ns = supernodes();
        std::vector<unsigned char> above(static_cast<std::size_t>(ns), 0);
        leaves.clear();
        top.clear();
        auto smaller = [&](int a, int b) { return subtree_storage[a] < subtree_storage[b]; };
        std::priority_queue<int, std::vector<int>, decltype(smaller)> open(smaller);
        double total = 0.0;
        for (int s = 0; s < ns; ++s) {
            if (parent[s] < 0) {
                open.push(s);
                total += subtree_storage[s];
            }
        }
        // Split the largest subtree until each is a small share of the
        // factor, so that the subtrees balance over the threads.
        const double share = total / (4.0 * threads);
        while (!open.empty() && subtree_storage[open.top()] > share) {
            const int r = open.top();
            open.pop();
            above[r] = 1;
            for (int c = child_start[r]; c < child_start[r + 1]; ++c) open.push(children[c]);
        }
        while (!open.empty()) {
            leaves.push_back(open.top());
            open.pop();
        }
        for (int s = 0; s < ns; ++s) {
            if (above[s]) top.push_back(s);
        }
    }
};

SupernodalLu::SupernodalLu() = default;
SupernodalLu::~SupernodalLu() { free_factor(); }

bool SupernodalLu::analysed_for(int n, const int* outer, const int* inner) const {
    if (!plan_ || plan_->n != n) return false;
    const Plan& p = *plan_;
    return std::equal(p.outer.begin(), p.outer.end(), outer) &&
           static_cast<std::int64_t>(p.inner.size()) == outer[n] && std::equal(p.inner.begin(), p.inner.end(), inner);
}

bool SupernodalLu::analyse(int n, const int* outer, const int* inner) {
    release_numeric();
    plan_.reset();
    if (n <= 0) return false;
    auto plan = std::make_unique<Plan>();
    Plan& p = *plan;
    p.n = n;
    p.outer.assign(outer, outer + n + 1);
    p.inner.assign(inner, inner + outer[n]);

    // The lower triangle of the pattern of A + A^T, with the whole diagonal.
    std::vector<int> colp(static_cast<std::size_t>(n) + 1, 0);
    for (int j = 0; j < n; ++j) {
        ++colp[j + 1];
        for (int q = outer[j]; q < outer[j + 1]; ++q) {
            const int i = inner[q];
            if (i < 0 || i >= n) return false;
            if (i != j) ++colp[std::min(i, j) + 1];
        }
    }
    for (int j = 0; j < n; ++j) colp[j + 1] += colp[j];
    std::vector<int> fill(colp.begin(), colp.end() - 1);
    std::vector<int> rowi(static_cast<std::size_t>(colp[n]));
    for (int j = 0; j < n; ++j) {
        rowi[fill[j]++] = j;
        for (int q = outer[j]; q < outer[j + 1]; ++q) {
            const int i = inner[q];
            if (i != j) rowi[fill[std::min(i, j)]++] = std::max(i, j);
        }
    }
    // Sorted and unique per column, packed in place.
    int packed = 0;
    for (int j = 0; j < n; ++j) {
        const int b = colp[j], e = colp[j + 1];
        std::sort(rowi.begin() + b, rowi.begin() + e);
        const int start = packed;
        for (int q = b; q < e; ++q) {
            if (q > b && rowi[q] == rowi[q - 1]) continue;
            rowi[packed++] = rowi[q];
        }
        colp[j] = start;
    }
    colp[n] = packed;

    cholmod_common c;
    cholmod_start(&c);
    c.print = 0;
    c.supernodal = CHOLMOD_SUPERNODAL;
    // CHOLMOD's own choice: the minimum-degree order, and a nested-dissection
    // order where that fills much (a large 3-D mesh), whichever fills less.
    c.nmethods = 0;
    c.postorder = 1;
    cholmod_sparse B{};
    B.nrow = B.ncol = static_cast<std::size_t>(n);
    B.nzmax = static_cast<std::size_t>(packed);
    B.p = colp.data();
    B.i = rowi.data();
    B.stype = -1;
    B.itype = CHOLMOD_INT;
    B.xtype = CHOLMOD_PATTERN;
    B.dtype = CHOLMOD_DOUBLE;
    B.sorted = 1;
    B.packed = 1;
    cholmod_factor* L = cholmod_analyze(&B, &c);
    const bool usable = L != nullptr && c.status >= CHOLMOD_OK && L->is_super && L->nsuper > 0;
    if (usable) {
        const int* perm = static_cast<const int*>(L->Perm);
        const int* super = static_cast<const int*>(L->super);
        const int* pi = static_cast<const int*>(L->pi);
        const int* s = static_cast<const int*>(L->s);
        const std::size_t ns = L->nsuper;
        p.perm.assign(perm, perm + n);
        p.super.assign(super, super + ns + 1);
        p.row_start.assign(pi, pi + ns + 1);
        p.rows.assign(s, s + pi[ns]);
    }
    if (L != nullptr) cholmod_free_factor(&L, &c);
    cholmod_finish(&c);
    std::vector<int>().swap(rowi);
    std::vector<int>().swap(colp);
    if (!usable) return false;

    const int ns = p.supernodes();
    std::vector<int> snode_of(static_cast<std::size_t>(n));
    for (int s = 0; s < ns; ++s) {
        for (int j = p.super[s]; j < p.super[s + 1]; ++j) snode_of[j] = s;
    }
    p.parent.assign(static_cast<std::size_t>(ns), -1);
    p.offset.assign(static_cast<std::size_t>(ns) + 1, 0);
    p.subtree_flops.assign(static_cast<std::size_t>(ns), 0.0);
    std::int64_t largest_contribution = 0;
    for (int s = 0; s < ns; ++s) {
        const int k = p.super[s + 1] - p.super[s];
        const std::int64_t m = p.row_start[s + 1] - p.row_start[s];
        if (k <= 0 || m < k) return false;
        for (int j = 0; j < k; ++j) {
            if (p.rows[p.row_start[s] + j] != p.super[s] + j) return false;
        }
        const std::int64_t storage = m * k + k * (m - k);
        if (m > std::numeric_limits<int>::max() / 2 || storage > std::numeric_limits<int>::max()) return false;
        p.offset[s + 1] = p.offset[s] + storage;
        largest_contribution = std::max(largest_contribution, (m - k) * (m - k));
        if (m > k) {
            const int up = snode_of[p.rows[p.row_start[s] + k]];
            if (up <= s) return false;
            p.parent[s] = up;
        }
        p.flops += node_flops(static_cast<double>(k), static_cast<double>(m));
        p.subtree_flops[s] += node_flops(static_cast<double>(k), static_cast<double>(m));
        if (p.parent[s] >= 0) p.subtree_flops[p.parent[s]] += p.subtree_flops[s];
    }
    p.most_update_rows = static_cast<int>(std::sqrt(static_cast<double>(largest_contribution)) + 0.5);
    p.bytes = 8.0 * (static_cast<double>(p.offset[ns]) + 2.0 * static_cast<double>(largest_contribution));

    p.child_start.assign(static_cast<std::size_t>(ns) + 1, 0);
    for (int s = 0; s < ns; ++s) {
        if (p.parent[s] >= 0) ++p.child_start[p.parent[s] + 1];
    }
    for (int s = 0; s < ns; ++s) p.child_start[s + 1] += p.child_start[s];
    p.children.assign(static_cast<std::size_t>(p.child_start[ns]), 0);
    {
        std::vector<int> at(p.child_start.begin(), p.child_start.end() - 1);
        for (int s = 0; s < ns; ++s) {
            if (p.parent[s] >= 0) p.children[at[p.parent[s]]++] = s;
        }
    }
    p.first.assign(static_cast<std::size_t>(ns), 0);
    for (int s = 0; s < ns; ++s) {
        p.first[s] = p.child_start[s] < p.child_start[s + 1] ? p.first[p.children[p.child_start[s]]] : s;
    }

    // Where each contribution row lies in the parent's front.
    std::vector<int> position(static_cast<std::size_t>(n), -1);
    p.relative.assign(p.rows.size(), -1);
    for (int s = 0; s < ns; ++s) {
        for (std::int64_t t = p.row_start[s]; t < p.row_start[s + 1]; ++t)
            position[p.rows[t]] = static_cast<int>(t - p.row_start[s]);
        for (int c = p.child_start[s]; c < p.child_start[s + 1]; ++c) {
            const int child = p.children[c];
            const int kc = p.super[child + 1] - p.super[child];
            for (std::int64_t t = p.row_start[child] + kc; t < p.row_start[child + 1]; ++t) {
                const int at = position[p.rows[t]];
                if (at < 0 || p.rows[p.row_start[s] + at] != p.rows[t]) return false;
                p.relative[t] = at;
            }
        }
        for (std::int64_t t = p.row_start[s]; t < p.row_start[s + 1]; ++t) position[p.rows[t]] = -1;
    }
    p.run_start.assign(static_cast<std::size_t>(ns) + 1, 0);
    p.run_summed.assign(static_cast<std::size_t>(ns), 0);
    for (int s = 0; s < ns; ++s) {
        const int kc = p.columns(s);
        const int nc = p.front_rows(s) - kc;
        const int* rel = p.relative.data() + p.row_start[s] + kc;
        const int up_k = p.parent[s] >= 0 ? p.columns(p.parent[s]) : 0;
        bool summed_found = false;
        for (int a = 0; a < nc; ++a) {
            if (!summed_found && rel[a] >= up_k) {
                p.run_summed[s] = static_cast<int>(p.runs.size() - p.run_start[s]);
                summed_found = true;
            }
            if (a == 0 || rel[a] != rel[a - 1] + 1 || rel[a] == up_k) p.runs.push_back(a);
        }
        if (!summed_found) p.run_summed[s] = static_cast<int>(p.runs.size() - p.run_start[s]);
        p.run_start[s + 1] = static_cast<std::int64_t>(p.runs.size());
    }

    // Each matrix entry goes to the front of the earlier of its row and column.
    std::vector<int> place_of(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) place_of[p.perm[k]] = k;
    const std::int64_t nnz = outer[n];
    p.entry_start.assign(static_cast<std::size_t>(ns) + 1, 0);
    for (int j = 0; j < n; ++j) {
        for (int q = outer[j]; q < outer[j + 1]; ++q)
            ++p.entry_start[snode_of[std::min(place_of[inner[q]], place_of[j])] + 1];
    }
    for (int s = 0; s < ns; ++s) p.entry_start[s + 1] += p.entry_start[s];
    p.entry_source.assign(static_cast<std::size_t>(nnz), 0);
    p.entry_place.assign(static_cast<std::size_t>(nnz), 0);
    {
        std::vector<std::int64_t> at(p.entry_start.begin(), p.entry_start.end() - 1);
        for (int j = 0; j < n; ++j) {
            const int pj = place_of[j];
            for (int q = outer[j]; q < outer[j + 1]; ++q) {
                const int pr = place_of[inner[q]];
                const int s = snode_of[std::min(pr, pj)];
                const int c0 = p.super[s];
                const int k = p.super[s + 1] - c0;
                const int m = static_cast<int>(p.row_start[s + 1] - p.row_start[s]);
                const int* rows = p.rows.data() + p.row_start[s];
                const int hi = std::max(pr, pj);
                const int* found = std::lower_bound(rows, rows + m, hi);
                if (found == rows + m || *found != hi) return false;
                const int where = static_cast<int>(found - rows);
                int place = 0;
                if (pj <= pr) {
                    place = (pj - c0) * m + where;  // column pj of the panel
                } else if (where < k) {
                    place = where * m + (pr - c0);  // above the diagonal, in the panel
                } else {
                    place = m * k + (where - k) * k + (pr - c0);  // the block of U
                }
                const std::int64_t e = at[s]++;
                p.entry_source[e] = q;
                p.entry_place[e] = place;
            }
        }
    }

    // Tiled fronts: their entries ordered by column, and each tile's first.
    p.tile_entries_at.assign(static_cast<std::size_t>(ns), -1);
    {
        std::vector<std::pair<int, std::int64_t>> by_column;
        std::vector<int> source, place;
        for (int s = 0; s < ns; ++s) {
            const int k = p.columns(s);
            const int m = p.front_rows(s);
            if (m < kTiledFrom) continue;
            const std::int64_t e0 = p.entry_start[s], e1 = p.entry_start[s + 1];
            by_column.clear();
            for (std::int64_t e = e0; e < e1; ++e) {
                const int at = p.entry_place[e];
                const int column = at < m * k ? at / m : k + (at - m * k) / k;
                by_column.emplace_back(column, e);
            }
            std::sort(by_column.begin(), by_column.end());
            source.clear();
            place.clear();
            for (const auto& [column, e] : by_column) {
                source.push_back(p.entry_source[e]);
                place.push_back(p.entry_place[e]);
            }
            std::copy(source.begin(), source.end(), p.entry_source.begin() + e0);
            std::copy(place.begin(), place.end(), p.entry_place.begin() + e0);
            const int nk = tiles_of(k);
            const int nt = nk + tiles_of(m - k);
            p.tile_entries_at[s] = static_cast<std::int64_t>(p.tile_entries.size());
            std::size_t at = 0;
            for (int c = 0; c < nt; ++c) {
                const int begin = tile_begin(k, nk, c);
                while (at < by_column.size() && by_column[at].first < begin) ++at;
                p.tile_entries.push_back(e0 + static_cast<std::int64_t>(at));
            }
            p.tile_entries.push_back(e1);
        }
    }

    p.grouped.assign(static_cast<std::size_t>(ns), 0);
    for (int s = 0; s < ns; ++s) {
        if (p.subtree_flops[s] >= kGroupBelow) continue;
        if (p.parent[s] >= 0 && p.subtree_flops[p.parent[s]] < kGroupBelow) continue;
        p.groups.push_back(s);
        for (int x = p.first[s]; x <= s; ++x) p.grouped[x] = 1;
    }
    p.rank.assign(static_cast<std::size_t>(ns), 0.0);
    for (int s = ns - 1; s >= 0; --s) {
        p.rank[s] = node_flops(p.columns(s), p.front_rows(s)) + (p.parent[s] >= 0 ? p.rank[p.parent[s]] : 0.0);
    }
    {
        auto pooled = [&](int s) {
            const std::size_t r = static_cast<std::size_t>(p.front_rows(s) - p.columns(s));
            const std::size_t bytes = r * r * sizeof(double);
            if (bytes < kMappedContributionFrom || bytes >= kPooledBelow) return std::size_t{0};
            return (bytes + kPoolGrain - 1) / kPoolGrain * kPoolGrain;
        };
        std::size_t held = 0, most = 0;
        for (int s = 0; s < ns; ++s) {
            held += pooled(s);
            most = std::max(most, held);
            for (int c = p.child_start[s]; c < p.child_start[s + 1]; ++c) held -= pooled(p.children[c]);
        }
        const std::size_t huge = std::size_t{1} << 21;
        p.pool_bytes = most == 0 ? 0 : (2 * most + huge - 1) / huge * huge;
    }
    p.update_start.assign(static_cast<std::size_t>(ns) + 1, 0);
    p.subtree_storage.assign(static_cast<std::size_t>(ns), 0.0);
    for (int s = 0; s < ns; ++s) {
        p.update_start[s + 1] = p.update_start[s] + (p.front_rows(s) - p.columns(s));
        p.subtree_storage[s] += static_cast<double>(p.offset[s + 1] - p.offset[s]);
        if (p.parent[s] >= 0) p.subtree_storage[p.parent[s]] += p.subtree_storage[s];
    }

    // The residual's blocks: contiguous columns of about equal entries.
    const int blocks = p.offset[ns] >= kSharedSolveFrom ? kResidualBlocks : 1;
    p.block_column.assign(static_cast<std::size_t>(blocks) + 1, n);
    p.block_row_first.assign(static_cast<std::size_t>(blocks), 0);
    p.block_row_end.assign(static_cast<std::size_t>(blocks), 0);
    p.block_column[0] = 0;
    {
        int j = 0;
        for (int b = 1; b < blocks; ++b) {
            const std::int64_t wanted = nnz * b / blocks;
            while (j < n && outer[j] < wanted) ++j;
            p.block_column[b] = j;
        }
        for (int b = 0; b < blocks; ++b) {
            int lo = n, hi = -1;
            for (int q = outer[p.block_column[b]]; q < outer[p.block_column[b + 1]]; ++q) {
                lo = std::min(lo, inner[q]);
                hi = std::max(hi, inner[q]);
            }
            p.block_row_first[b] = hi < 0 ? 0 : lo;
            p.block_row_end[b] = hi + 1;
        }
    }
    plan_ = std::move(plan);
    return true;
}

// The numeric factorisation of one matrix: the kernels of a front, and the
// tasks the threads take.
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
// into the panels' last row order. Each tile receives its updates in panel
// order, whatever the threads, so the bits are those of one thread.
class SupernodalLu::Numeric {
public:
    Numeric(const Plan& p, const double* values, double* storage, bool storage_zero, int* pivots)
        : p_(p), values_(values), storage_(storage), clear_(!storage_zero), pivots_(pivots),
          contribution_(static_cast<std::size_t>(p.supernodes()), nullptr),
          pooled_(static_cast<std::size_t>(p.supernodes()), 0),
          state_(static_cast<std::size_t>(p.supernodes())),
          waiting_(static_cast<std::size_t>(p.supernodes()), 0) {}
    ~Numeric() {
        // The pool goes back whole.
        for (int s = 0; s < p_.supernodes(); ++s) {
            if (pooled_[s]) contribution_[s] = nullptr;
            release(s);
        }
        if (pool_ != nullptr) munmap(pool_, p_.pool_bytes);
    }
    Numeric(const Numeric&) = delete;
    Numeric& operator=(const Numeric&) = delete;

    // False when a pivot was refused; throws std::bad_alloc when memory ran out.
    bool run(int threads);

private:
    enum Kind { kGroup, kWhole, kAssemble, kPanel, kUpdate, kSwap };
    struct Task {
        Kind kind;
        int front;
        int step;
        int tile;
    };
    struct Ready {
        double rank;
        std::uint64_t order;
        Task task;
        bool operator<(const Ready& o) const { return rank != o.rank ? rank < o.rank : order > o.order; }
    };
    // The progress of a tiled front's tasks.
    struct Tiled {
        int nk = 0, nt = 0;
        int readers = 0;  // tasks still to read the children's contributions
        std::int64_t left = 0;          // its tasks not done
        std::int64_t before_parent = 0;  // those the parent waits for (all but the swaps)
        std::vector<int> version;        // steps a tile has received, -1 before its assembly
        std::vector<unsigned char> panel_done;
        std::vector<int> step_updates;   // updates of each step not done
        std::vector<double> inverse;     // per panel, the inverse of its unit lower triangle
    };

    // The contribution of front s (r x r), cleared by nothing. A large one
    // lies in the factor's pool (first fit; the largest, and any when the
    // pool is full, in pages of their own) and is given back when the parent
    // has added it: from the heap, the threads' arenas would each keep the
    // largest they had held, beside the factor, until the next factor; pages
    // of its own for every one would be cleared by the system again and
    // again, at a cost that the smaller fronts' products do not hide.
    static std::size_t contribution_bytes(const Plan& p, int s) {
        const std::size_t r = static_cast<std::size_t>(p.front_rows(s) - p.columns(s));
        return r * r * sizeof(double);
    }
    static std::size_t pool_piece(std::size_t bytes) { return (bytes + kPoolGrain - 1) / kPoolGrain * kPoolGrain; }
    double* allocate(int s) {
        const std::size_t bytes = contribution_bytes(p_, s);
        void* at = nullptr;
        if (bytes >= kMappedContributionFrom) {
            if (bytes < kPooledBelow) {
                std::lock_guard<std::mutex> lock(pool_mutex_);
                if (pool_ == nullptr && !pool_tried_ && p_.pool_bytes > 0) {
                    pool_tried_ = true;
                    void* region =
                        mmap(nullptr, p_.pool_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    if (region != MAP_FAILED) {
                        madvise(region, p_.pool_bytes, MADV_HUGEPAGE);
                        pool_ = static_cast<char*>(region);
                        pool_free_[0] = p_.pool_bytes;
                    }
                }
                const std::size_t piece = pool_piece(bytes);
                for (auto it = pool_free_.begin(); it != pool_free_.end(); ++it) {
                    if (it->second < piece) continue;
                    const std::size_t offset = it->first, left = it->second - piece;
                    pool_free_.erase(it);
                    if (left > 0) pool_free_[offset + piece] = left;
                    at = pool_ + offset;
                    pooled_[s] = 1;
                    break;
                }
            }
            if (at == nullptr) {
                at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (at == MAP_FAILED) throw std::bad_alloc();
                madvise(at, bytes, MADV_HUGEPAGE);
            }
        } else {
            at = std::malloc(std::max<std::size_t>(1, bytes));
            if (at == nullptr) throw std::bad_alloc();
        }
        contribution_[s] = static_cast<double*>(at);
        return contribution_[s];
    }
    void release(int s) {
        if (contribution_[s] == nullptr) return;
        const std::size_t bytes = contribution_bytes(p_, s);
        if (pooled_[s]) {
            std::lock_guard<std::mutex> lock(pool_mutex_);
            std::size_t offset = static_cast<std::size_t>(reinterpret_cast<char*>(contribution_[s]) - pool_);
            std::size_t length = pool_piece(bytes);
            auto next = pool_free_.lower_bound(offset);
            if (next != pool_free_.end() && next->first == offset + length) {
                length += next->second;
                next = pool_free_.erase(next);
            }
            if (next != pool_free_.begin()) {
                auto before = std::prev(next);
                if (before->first + before->second == offset) {
                    offset = before->first;
                    length += before->second;
                    pool_free_.erase(before);
                }
            }
            pool_free_[offset] = length;
            pooled_[s] = 0;
        } else if (bytes >= kMappedContributionFrom) {
            munmap(contribution_[s], bytes);
        } else {
            std::free(contribution_[s]);
        }
        contribution_[s] = nullptr;
    }
    double* inverse_of(int s, int j) {
        return state_[s]->inverse.data() + static_cast<std::size_t>(j) * kTile * kTile;
    }
    void release_children(int s) {
        for (int c = p_.child_start[s]; c < p_.child_start[s + 1]; ++c) release(p_.children[c]);
    }

    // The children's contributions to columns [from, to) of front s: to its
    // panel and rows of U, or to its own contribution (which its first
    // update has written, so that no contribution is ever cleared).
    void extend_add(int s, int from, int to, bool to_contribution);
    bool whole(int s, double* scratch);
    void assemble(int s, int c);
    bool panel(int s, int j, double* inverse);
    void update(int s, int j, int c, const double* inverse);
    void swap_rows(int s, int c);
    bool tiled_alone(int s);
    bool execute(const Task& t, double* scratch);

    void push(const Task& t, double rank);
    void start(int s);
    void front_ready_for_parent(int s);
    void front_finished(int fronts);
    void complete(const Task& t);
    void work();

    const Plan& p_;
    const double* values_;
    double* storage_;
    const bool clear_;  // the storage must be cleared before it is assembled
    int* pivots_;
    std::vector<double*> contribution_;
    std::vector<unsigned char> pooled_;  // the contribution lies in the pool
    std::mutex pool_mutex_;
    char* pool_ = nullptr;
    bool pool_tried_ = false;
    std::map<std::size_t, std::size_t> pool_free_;  // offset -> length
    std::vector<std::unique_ptr<Tiled>> state_;
    std::vector<int> waiting_;  // children not done

    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Ready> ready_;
    std::uint64_t pushed_ = 0;
    std::atomic<int> queued_{0};
    int sleeping_ = 0;
    int fronts_left_ = 0;
    bool failed_ = false;
    bool out_of_memory_ = false;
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
        const int child = p_.children[ci];
        const int kc = p_.columns(child);
        const int nc = p_.front_rows(child) - kc;
        const int* rel = p_.relative.data() + p_.row_start[child] + kc;
        const int* run = p_.runs.data() + p_.run_start[child];
        const int runs = static_cast<int>(p_.run_start[child + 1] - p_.run_start[child]);
        const int summed_run = p_.run_summed[child];
        const double* add = contribution_[child];
        const int summed = summed_run < runs ? run[summed_run] : nc;
        const int lo = static_cast<int>(std::lower_bound(rel, rel + nc, from) - rel);
        const int hi = static_cast<int>(std::lower_bound(rel + lo, rel + nc, to) - rel);
        // Runs [r0, r1) of a child column into a column of the front whose
        // row i lies at into[i - shift].
        auto add_runs = [&](double* into, const double* col, int r0, int r1, int shift) {
            for (int q = r0; q < r1; ++q) {
                const int a0 = run[q], a1 = q + 1 < runs ? run[q + 1] : nc;
                double* target = into + (rel[a0] - shift);
                const double* source = col + a0;
                for (int i = 0; i < a1 - a0; ++i) target[i] += source[i];
            }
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
        for (int c = 0; c < r; ++c) {
            double* y = u12 + static_cast<std::int64_t>(c) * k;
            for (int j = 0; j < k; ++j) {
                const double v = y[j];
                const double* l = panel + static_cast<std::int64_t>(j) * m;
                for (int i = j + 1; i < k; ++i) y[i] -= l[i] * v;
            }
        }
    } else if (k <= kTile) {
        unit_lower_inverse(panel, m, k, scratch);
        dtrmm_("L", "L", "N", "U", &k, &r, &one, scratch, &k, u12, &k, 1, 1, 1, 1);
    } else {
        dtrsm_("L", "L", "N", "U", &k, &r, &one, panel, &m, u12, &k, 1, 1, 1, 1);
    }
    if (static_cast<std::int64_t>(r) * r * k <= 32768) {
        for (int c = 0; c < r; ++c) {
            double* y = own + static_cast<std::int64_t>(c) * r;
            const double* u = u12 + static_cast<std::int64_t>(c) * k;
            const double* l = panel + k;
            for (int i = 0; i < r; ++i) y[i] = -(l[i] * u[0]);
            for (int j = 1; j < k; ++j) {
                const double v = u[j];
                l = panel + static_cast<std::int64_t>(j) * m + k;
                for (int i = 0; i < r; ++i) y[i] -= l[i] * v;
            }
        }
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
bool SupernodalLu::Numeric::panel(int s, int j, double* inverse) {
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
void SupernodalLu::Numeric::update(int s, int j, int c, const double* inverse) {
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

// A tiled front by the calling thread alone, its tasks in panel order.
bool SupernodalLu::Numeric::tiled_alone(int s) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    const int nk = tiles_of(k);
    const int nt = nk + tiles_of(r);
    if (r > 0) allocate(s);
    for (int c = 0; c < nt; ++c) assemble(s, c);
    std::vector<double> inverse(static_cast<std::size_t>(kTile) * kTile);
    for (int j = 0; j < nk; ++j) {
        if (!panel(s, j, inverse.data())) return false;
        for (int c = j + 1; c < nt; ++c) update(s, j, c, inverse.data());
    }
    release_children(s);
    for (int c = 0; c + 1 < nk; ++c) swap_rows(s, c);
    return true;
}

bool SupernodalLu::Numeric::execute(const Task& t, double* scratch) {
    switch (t.kind) {
    case kGroup:
        for (int s = p_.first[t.front]; s <= t.front; ++s) {
            if (!(p_.tiled(s) ? tiled_alone(s) : whole(s, scratch))) return false;
        }
        return true;
    case kWhole:
        return whole(t.front, scratch);
    case kAssemble:
        assemble(t.front, t.tile);
        return true;
    case kPanel:
        return panel(t.front, t.step, inverse_of(t.front, t.step));
    case kUpdate:
        update(t.front, t.step, t.tile, inverse_of(t.front, t.step));
        return true;
    case kSwap:
        swap_rows(t.front, t.tile);
        return true;
    }
    return true;
}

void SupernodalLu::Numeric::push(const Task& t, double rank) {
    ready_.push(Ready{rank, pushed_++, t});
    queued_.fetch_add(1, std::memory_order_release);
    if (sleeping_ > 0) wake_.notify_one();
}

// Front s has all its children: its tasks become ready.
void SupernodalLu::Numeric::start(int s) {
    if (!p_.tiled(s)) {
        push(Task{kWhole, s, 0, 0}, p_.rank[s]);
        return;
    }
    const int k = p_.columns(s);
    const int r = p_.front_rows(s) - k;
    auto st = std::make_unique<Tiled>();
    st->nk = tiles_of(k);
    st->nt = st->nk + tiles_of(r);
    st->version.assign(static_cast<std::size_t>(st->nt), -1);
    st->panel_done.assign(static_cast<std::size_t>(st->nk), 0);
    st->step_updates.resize(static_cast<std::size_t>(st->nk));
    std::int64_t updates = 0;
    for (int j = 0; j < st->nk; ++j) {
        st->step_updates[j] = st->nt - j - 1;
        updates += st->step_updates[j];
    }
    st->inverse.resize(static_cast<std::size_t>(st->nk) * kTile * kTile);
    st->readers = st->nt + (st->nt - st->nk);
    st->before_parent = st->nt + st->nk + updates;
    st->left = st->before_parent + (st->nk - 1);
    if (r > 0) allocate(s);
    const int nt = st->nt;
    state_[s] = std::move(st);
    // Before any other task of the front.
    const double rank = p_.rank[s] + 1.0;
    for (int c = 0; c < nt; ++c) push(Task{kAssemble, s, 0, c}, rank);
}

void SupernodalLu::Numeric::front_ready_for_parent(int s) {
    const int up = p_.parent[s];
    if (up >= 0 && --waiting_[up] == 0) start(up);
}

void SupernodalLu::Numeric::front_finished(int fronts) {
    fronts_left_ -= fronts;
    if (fronts_left_ == 0) wake_.notify_all();
}

// The bookkeeping after task t, under the lock: the tasks it makes ready.
void SupernodalLu::Numeric::complete(const Task& t) {
    const int s = t.front;
    if (t.kind == kGroup) {
        front_ready_for_parent(s);
        front_finished(s - p_.first[s] + 1);
        return;
    }
    if (t.kind == kWhole) {
        front_ready_for_parent(s);
        front_finished(1);
        return;
    }
    Tiled& st = *state_[s];
    // A task's rank: the operations of the front's later steps and of the
    // fronts above it; a panel and the update that leads to the next panel
    // come first.
    const double above = p_.rank[s] - node_flops(p_.columns(s), p_.front_rows(s));
    const double front = p_.rank[s] - above;
    auto rank = [&](int j, double lead) { return above + front * (st.nk - j + lead) / st.nk; };
    switch (t.kind) {
    case kAssemble:
        st.version[t.tile] = 0;
        if (--st.readers == 0) release_children(s);
        if (t.tile == 0) push(Task{kPanel, s, 0, 0}, rank(0, 1.5));
        else if (st.panel_done[0]) push(Task{kUpdate, s, 0, t.tile}, rank(0, t.tile == 1 ? 1.2 : 0.0));
        break;
    case kPanel:
        st.panel_done[t.step] = 1;
        for (int c = t.step + 1; c < st.nt; ++c) {
            if (st.version[c] == t.step) push(Task{kUpdate, s, t.step, c}, rank(t.step, c == t.step + 1 ? 1.2 : 0.0));
        }
        if (t.step == st.nk - 1) {
            for (int c = 0; c + 1 < st.nk; ++c) {
                if (st.step_updates[c] == 0) push(Task{kSwap, s, 0, c}, above);
            }
        }
        break;
    case kUpdate: {
        const int j = t.step + 1;
        st.version[t.tile] = j;
        if (t.step == 0 && t.tile >= st.nk && --st.readers == 0) release_children(s);
        if (j < st.nk) {
            if (t.tile == j) push(Task{kPanel, s, j, 0}, rank(j, 1.5));
            else if (st.panel_done[j]) push(Task{kUpdate, s, j, t.tile}, rank(j, t.tile == j + 1 ? 1.2 : 0.0));
        }
        if (--st.step_updates[t.step] == 0 && t.step + 1 < st.nk && st.panel_done[st.nk - 1])
            push(Task{kSwap, s, 0, t.step}, above);
        break;
    }
    default:
        break;
    }
    if (t.kind != kSwap && --st.before_parent == 0) front_ready_for_parent(s);
    if (--st.left == 0) {
        state_[s].reset();
        front_finished(1);
    }
}

void SupernodalLu::Numeric::work() {
    std::vector<double> scratch(static_cast<std::size_t>(kTile) * kTile);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (failed_ || fronts_left_ == 0) return;
        if (ready_.empty()) {
            // A task is often made ready within microseconds: spin a little
            // before sleeping.
            lock.unlock();
            for (int spins = 0; spins < 4000 && queued_.load(std::memory_order_acquire) == 0; ++spins) relax();
            lock.lock();
            if (ready_.empty() && !failed_ && fronts_left_ > 0) {
                ++sleeping_;
                wake_.wait(lock);
                --sleeping_;
            }
            continue;
        }
        const Task t = ready_.top().task;
        ready_.pop();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        bool ok = false;
        bool memory = false;
        try {
            ok = execute(t, scratch.data());
        } catch (const std::bad_alloc&) {
            memory = true;
        }
        lock.lock();
        if (ok) {
            try {
                complete(t);
            } catch (const std::bad_alloc&) {
                memory = true;
                ok = false;
            }
        }
        if (!ok) {
            failed_ = true;
            out_of_memory_ = out_of_memory_ || memory;
            wake_.notify_all();
            return;
        }
    }
}

bool SupernodalLu::Numeric::run(int threads) {
    const int ns = p_.supernodes();
    fronts_left_ = ns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int s = 0; s < ns; ++s) {
            if (!p_.grouped[s]) waiting_[s] = p_.child_start[s + 1] - p_.child_start[s];
        }
        for (int g : p_.groups) push(Task{kGroup, g, 0, 0}, p_.rank[g] - node_flops(p_.columns(g), p_.front_rows(g)) +
                                                            p_.subtree_flops[g]);
        try {
            for (int s = 0; s < ns; ++s) {
                if (!p_.grouped[s] && waiting_[s] == 0) start(s);
            }
        } catch (const std::bad_alloc&) {
            throw;
        }
    }
    // Every BLAS call runs on the thread that makes it: the tiles are the
    // threads' share of a front.
    if (threads <= 1) {
        const int previous = omp_get_max_threads();
        omp_set_num_threads(1);
        work();
        omp_set_num_threads(previous);
    } else {
#pragma omp parallel num_threads(threads)
        {
            omp_set_num_threads(1);
            work();
        }
    }
    if (out_of_memory_) throw std::bad_alloc();
    return !failed_;
}

bool SupernodalLu::factor(const double* values, int threads) {
    factored_ = false;
    if (!plan_) return false;
    Plan& p = *plan_;
    const int ns = p.supernodes();
    // Not value-initialised: every front clears its own place.
    const std::size_t storage = static_cast<std::size_t>(p.offset[ns]);
    if (factor_size_ != storage) {
        free_factor();
        const std::size_t bytes = std::max<std::size_t>(1, storage) * sizeof(double);
        if (bytes >= kMappedFrom) {
            void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at == MAP_FAILED) throw std::bad_alloc();
            madvise(at, bytes, MADV_HUGEPAGE);
            factor_ = static_cast<double*>(at);
            factor_mapped_ = true;
            factor_zero_ = true;
        } else {
            factor_ = new double[std::max<std::size_t>(1, storage)];
        }
        factor_size_ = storage;
    }
    pivots_.resize(static_cast<std::size_t>(p.n));
    bool ok = false;
    try {
        Numeric numeric(p, values, factor_, factor_zero_, pivots_.data());
        factor_zero_ = false;
        ok = numeric.run(std::max(1, threads));
    } catch (const std::bad_alloc&) {
        release_numeric();
        throw;
    }
    if (!ok) {
        release_numeric();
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


// Rows [lo, hi) of piece q of count pieces of [from, to).
inline void piece_rows(int from, int to, int q, int count, int& lo, int& hi) {
    const std::int64_t rows = to - from;
    lo = from + static_cast<int>(rows * q / count);
    hi = from + static_cast<int>(rows * (q + 1) / count);
}

// The groups' sums of row i, in order.
inline double group_sum(const double* sums, int m, int i) {
    double t = sums[i];
    for (int g = 1; g < kSolveGroups; ++g) t += sums[static_cast<std::int64_t>(g) * m + i];
    return t;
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
            for (int j = j0; j < j1; ++j) {
                const double v = f.ys[j];
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                for (int i = j + 1; i < j1; ++i) f.ys[i] -= col[i] * v;
            }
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
            for (int j = j1 - 1; j >= j0; --j) {
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                f.ys[j] /= col[j];
                const double v = f.ys[j];
                for (int i = j0; i < j; ++i) f.ys[i] -= col[i] * v;
            }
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
            for (int j = j0; j < j1; ++j) {
                const double v = f.ys[j];
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                for (int i = j + 1; i < j1; ++i) f.ys[i] -= col[i] * v;
            }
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
        for (int j = k - 1; j >= 0; --j) {
            const double* col = f.panel + static_cast<std::int64_t>(j) * m;
            f.ys[j] /= col[j];
            const double v = f.ys[j];
            for (int i = 0; i < j; ++i) f.ys[i] -= col[i] * v;
        }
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
            for (int j = j1 - 1; j >= j0; --j) {
                const double* col = f.panel + static_cast<std::int64_t>(j) * m;
                f.ys[j] /= col[j];
                const double v = f.ys[j];
                for (int i = j0; i < j; ++i) f.ys[i] -= col[i] * v;
            }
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
    Plan& p = *plan_;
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
        f.panel = factor_ + p.offset[s];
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
                    for (int e = p.outer[j]; e < p.outer[j + 1]; ++e) {
                        const int i = p.inner[e] - lo;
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

bool SupernodalLu::factored() const { return factored_; }

void SupernodalLu::free_factor() {
    if (factor_mapped_) munmap(factor_, std::max<std::size_t>(1, factor_size_) * sizeof(double));
    else delete[] factor_;
    factor_ = nullptr;
    factor_size_ = 0;
    factor_mapped_ = false;
    factor_zero_ = false;
}

void SupernodalLu::release_numeric() {
    factored_ = false;
    free_factor();
    std::vector<int>().swap(pivots_);
}

double SupernodalLu::flops_estimate() const { return plan_ ? plan_->flops : 0.0; }

double SupernodalLu::bytes_estimate() const { return plan_ ? plan_->bytes : 0.0; }

std::uint64_t SupernodalLu::nonzeros() const {
    return factored_ ? static_cast<std::uint64_t>(plan_->offset.back()) : 0;
}

}  // namespace quellarion
