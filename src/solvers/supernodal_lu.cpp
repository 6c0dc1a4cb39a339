#include "solvers/supernodal_lu.hpp"

#include <cholmod.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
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

double node_flops(double k, double m) {
    const double r = m - k;
    return 2.0 * k * k * k / 3.0 + 2.0 * r * k * k + 2.0 * k * r * r;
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
    // The subtrees one thread factors whole, largest first, and the supernodes
    // above them, for the thread count split_threads.
    int split_threads = 0;
    std::vector<int> leaves;
    std::vector<unsigned char> top;

    int supernodes() const { return static_cast<int>(super.size()) - 1; }

    void split(int threads) {
        if (split_threads == threads) return;
        split_threads = threads;
        const int ns = supernodes();
        top.assign(static_cast<std::size_t>(ns), 0);
        leaves.clear();
        auto smaller = [&](int a, int b) { return subtree_flops[a] < subtree_flops[b]; };
        std::priority_queue<int, std::vector<int>, decltype(smaller)> open(smaller);
        double total = 0.0;
        for (int s = 0; s < ns; ++s) {
            if (parent[s] < 0) {
                open.push(s);
                total += subtree_flops[s];
            }
        }
        // Split the largest subtree until each is a small share of the work,
        // so that the subtrees balance over the threads.
        const double share = total / (4.0 * threads);
        while (!open.empty() && subtree_flops[open.top()] > share) {
            const int r = open.top();
            open.pop();
            top[r] = 1;
            for (int c = child_start[r]; c < child_start[r + 1]; ++c) open.push(children[c]);
        }
        while (!open.empty()) {
            leaves.push_back(open.top());
            open.pop();
        }
    }
};

SupernodalLu::SupernodalLu() = default;
SupernodalLu::~SupernodalLu() = default;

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
    plan_ = std::move(plan);
    return true;
}

bool SupernodalLu::factor(const double* values, int threads) {
    factored_ = false;
    if (!plan_) return false;
    Plan& p = *plan_;
    const int ns = p.supernodes();
    // Not value-initialised: every front clears its own place.
    const std::size_t storage = static_cast<std::size_t>(p.offset[ns]);
    if (factor_size_ != storage) {
        factor_.reset();
        factor_.reset(new double[storage]);
        factor_size_ = storage;
    }
    pivots_.resize(static_cast<std::size_t>(p.n));
    std::vector<std::unique_ptr<double[]>> contribution(static_cast<std::size_t>(ns));
    std::atomic<bool> failed{false};
    std::atomic<bool> out_of_memory{false};

    // One front: assemble its entries and its children's contributions,
    // factor its fully summed block, then its rows and columns of L and U
    // and its own contribution to the parent.
    auto front = [&](int s) -> bool {
        const int c0 = p.super[s];
        const int k = p.super[s + 1] - c0;
        const int m = static_cast<int>(p.row_start[s + 1] - p.row_start[s]);
        const int r = m - k;
        double* panel = factor_.get() + p.offset[s];
        double* u12 = panel + static_cast<std::int64_t>(m) * k;
        std::fill(panel, panel + (p.offset[s + 1] - p.offset[s]), 0.0);
        for (std::int64_t e = p.entry_start[s]; e < p.entry_start[s + 1]; ++e)
            panel[p.entry_place[e]] = values[p.entry_source[e]];
        std::unique_ptr<double[]> own;
        if (r > 0) {
            own.reset(new double[static_cast<std::size_t>(r) * r]);
            std::fill(own.get(), own.get() + static_cast<std::size_t>(r) * r, 0.0);
        }
        for (int ci = p.child_start[s]; ci < p.child_start[s + 1]; ++ci) {
            const int child = p.children[ci];
            const int kc = p.super[child + 1] - p.super[child];
            const int nc = static_cast<int>(p.row_start[child + 1] - p.row_start[child]) - kc;
            const int* rel = p.relative.data() + p.row_start[child] + kc;
            const double* from = contribution[child].get();
            const int summed = static_cast<int>(std::lower_bound(rel, rel + nc, k) - rel);
            for (int b = 0; b < nc; ++b) {
                const int pc = rel[b];
                const double* col = from + static_cast<std::size_t>(b) * nc;
                if (pc < k) {
                    double* to = panel + static_cast<std::int64_t>(pc) * m;
                    for (int a = 0; a < nc; ++a) to[rel[a]] += col[a];
                } else {
                    double* to_u = u12 + static_cast<std::int64_t>(pc - k) * k;
                    double* to_c = own.get() + static_cast<std::int64_t>(pc - k) * r;
                    for (int a = 0; a < summed; ++a) to_u[rel[a]] += col[a];
                    for (int a = summed; a < nc; ++a) to_c[rel[a] - k] += col[a];
                }
            }
            contribution[child].reset();
        }
        int* piv = pivots_.data() + c0;
        int info = 0;
        dgetrf_(&k, &k, panel, &m, piv, &info);
        if (info != 0) return false;
        for (int j = 0; j < k; ++j) {
            if (!std::isfinite(panel[static_cast<std::int64_t>(j) * m + j])) return false;
        }
        if (r > 0) {
            const double one = 1.0, minus_one = -1.0;
            const int inc = 1;
            dtrsm_("R", "U", "N", "N", &r, &k, &one, panel, &m, panel + k, &m, 1, 1, 1, 1);
            for (int j = 0; j < k; ++j) {
                const double* l = panel + static_cast<std::int64_t>(j) * m + k;
                for (int i = 0; i < r; ++i) {
                    if (!(std::abs(l[i]) <= kMaxMultiplier)) return false;
                }
            }
            dlaswp_(&r, u12, &k, &inc, &k, piv, &inc);
            dtrsm_("L", "L", "N", "U", &k, &r, &one, panel, &m, u12, &k, 1, 1, 1, 1);
            dgemm_("N", "N", &r, &r, &k, &minus_one, panel + k, &m, u12, &k, &one, own.get(), &r, 1, 1);
            contribution[s] = std::move(own);
        }
        return true;
    };
    auto guarded = [&](int s) {
        if (failed.load(std::memory_order_relaxed)) return;
        try {
            if (!front(s)) failed = true;
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            failed = true;
        }
    };

    if (threads <= 1) {
        for (int s = 0; s < ns && !failed; ++s) guarded(s);
    } else {
        p.split(threads);
        const int count = static_cast<int>(p.leaves.size());
        // One thread per subtree, its BLAS calls on that thread alone.
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int i = 0; i < count; ++i) {
            const int root = p.leaves[i];
            for (int s = p.first[root]; s <= root; ++s) guarded(s);
        }
        // The fronts above the subtrees, each with the whole team's BLAS.
        for (int s = 0; s < ns && !failed; ++s) {
            if (p.top[s]) guarded(s);
        }
    }
    if (out_of_memory) {
        release_numeric();
        throw std::bad_alloc();
    }
    if (failed) {
        release_numeric();
        return false;
    }
    factored_ = true;
    return true;
}

double SupernodalLu::solve(const double* values, const double* b, double* x) const {
    const Plan& p = *plan_;
    const int n = p.n;
    const int ns = p.supernodes();
    std::vector<double> y(static_cast<std::size_t>(n));
    std::vector<double> gather(static_cast<std::size_t>(std::max(1, p.most_update_rows)));
    // The triangular solves run on the calling thread alone: they are bound
    // by reading the factor, and a BLAS team only waits for memory.
    auto apply = [&](const double* rhs, double* out) {
        for (int k = 0; k < n; ++k) y[k] = rhs[p.perm[k]];
        for (int s = 0; s < ns; ++s) {
            const int c0 = p.super[s];
            const int k = p.super[s + 1] - c0;
            const std::int64_t m = p.row_start[s + 1] - p.row_start[s];
            const int r = static_cast<int>(m) - k;
            const double* panel = factor_.get() + p.offset[s];
            double* ys = y.data() + c0;
            for (int j = 0; j < k; ++j) {
                const int swap = pivots_[c0 + j] - 1;
                if (swap != j) std::swap(ys[j], ys[swap]);
            }
            std::fill(gather.begin(), gather.begin() + r, 0.0);
            for (int j = 0; j < k; ++j) {
                const double v = ys[j];
                const double* col = panel + j * m;
                for (int i = j + 1; i < k; ++i) ys[i] -= col[i] * v;
                const double* below = col + k;
                for (int i = 0; i < r; ++i) gather[i] += below[i] * v;
            }
            const int* rows = p.rows.data() + p.row_start[s] + k;
            for (int i = 0; i < r; ++i) y[rows[i]] -= gather[i];
        }
        for (int s = ns - 1; s >= 0; --s) {
            const int c0 = p.super[s];
            const int k = p.super[s + 1] - c0;
            const std::int64_t m = p.row_start[s + 1] - p.row_start[s];
            const int r = static_cast<int>(m) - k;
            const double* panel = factor_.get() + p.offset[s];
            const double* u12 = panel + m * k;
            double* ys = y.data() + c0;
            const int* rows = p.rows.data() + p.row_start[s] + k;
            for (int c = 0; c < r; ++c) {
                const double v = y[rows[c]];
                const double* col = u12 + static_cast<std::int64_t>(c) * k;
                for (int i = 0; i < k; ++i) ys[i] -= col[i] * v;
            }
            for (int j = k - 1; j >= 0; --j) {
                const double* col = panel + j * m;
                ys[j] /= col[j];
                const double v = ys[j];
                for (int i = 0; i < j; ++i) ys[i] -= col[i] * v;
            }
        }
        for (int k = 0; k < n; ++k) out[p.perm[k]] = y[k];
    };

    // Residual r = b - A x, with the componentwise backward error and the
    // norms of the relative residual.
    std::vector<double> res(static_cast<std::size_t>(n)), scale(static_cast<std::size_t>(n));
    double a_inf = 0.0;
    {
        std::vector<double> row_abs(static_cast<std::size_t>(n), 0.0);
        for (int j = 0; j < n; ++j) {
            for (int q = p.outer[j]; q < p.outer[j + 1]; ++q) row_abs[p.inner[q]] += std::abs(values[q]);
        }
        for (double v : row_abs) a_inf = std::max(a_inf, v);
    }
    auto residual = [&](const double* xs, double& relative) {
        for (int i = 0; i < n; ++i) {
            res[i] = b[i];
            scale[i] = std::abs(b[i]);
        }
        double x_inf = 0.0, b_inf = 0.0;
        for (int j = 0; j < n; ++j) {
            const double xj = xs[j];
            x_inf = std::max(x_inf, std::abs(xj));
            for (int q = p.outer[j]; q < p.outer[j + 1]; ++q) {
                const int i = p.inner[q];
                res[i] -= values[q] * xj;
                scale[i] += std::abs(values[q] * xj);
            }
        }
        double omega = 0.0, r_inf = 0.0;
        for (int i = 0; i < n; ++i) {
            b_inf = std::max(b_inf, std::abs(b[i]));
            r_inf = std::max(r_inf, std::abs(res[i]));
            if (scale[i] > 0.0) omega = std::max(omega, std::abs(res[i]) / scale[i]);
            else if (res[i] != 0.0) omega = std::numeric_limits<double>::infinity();
        }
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

void SupernodalLu::release_numeric() {
    factored_ = false;
    factor_.reset();
    factor_size_ = 0;
    std::vector<int>().swap(pivots_);
}

double SupernodalLu::flops_estimate() const { return plan_ ? plan_->flops : 0.0; }

double SupernodalLu::bytes_estimate() const { return plan_ ? plan_->bytes : 0.0; }

std::uint64_t SupernodalLu::nonzeros() const {
    return factored_ ? static_cast<std::uint64_t>(plan_->offset.back()) : 0;
}

}  // namespace quellarion
