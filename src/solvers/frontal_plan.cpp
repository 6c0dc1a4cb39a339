/*
 * Turns the column pattern of a square matrix into the plan of a multifrontal LU or Cholesky: the
 * order, the fronts and their tree, and where each matrix entry lands. analyse_fronts first runs
 * order_fronts, which lets CHOLMOD order the symmetrised pattern and derives the tree and the
 * rows' places in the parent fronts. place_entries then reads those to place the entries and to
 * size pools, groups and blocks. If either step fails, analyse_fronts returns null. split comes
 * last, once the thread count is known, because it needs the subtree_storage that place_entries
 * fills.
 */
#include "solvers/frontal_plan.hpp"

#include <cholmod.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <queue>
#include <utility>

namespace quellarion {

namespace {

// From this many equations the analysis tries a nested-dissection order.
constexpr int kNestedDissectionFrom = 5000;

// From this many matrix entries their places in the fronts are found on the
// team (the linear block at N = 20, 7.9 M entries: 0.15 s on one thread).
constexpr std::int64_t kSharedPlacementFrom = std::int64_t{1} << 20;

}  // namespace

// Work to eliminate k columns of a front of m rows: the diagonal block, the panels, and the update
// of the r x r rest. For k = 2 and m = 5 the Cholesky takes 8/3 + 12 + 18, about 32.7, and the LU
// twice that.
double front_flops(FrontLayout layout, double k, double m) {
    const double r = m - k;
    if (layout == FrontLayout::llt) return k * k * k / 3.0 + r * k * k + k * r * r;
    return 2.0 * k * k * k / 3.0 + 2.0 * r * k * k + 2.0 * k * r * r;
}

bool FrontalPlan::fits(int n_, const int* outer_, const int* inner_) const {
    if (n != n_) return false;
    const std::vector<int>& starts = pattern->starts;
    const std::vector<int>& rows = pattern->rows;
    // The entry count is tested before the rows, so std::equal reads no more of inner_ than that
    // pattern holds.
    return std::equal(starts.begin(), starts.end(), outer_) &&
           static_cast<std::int64_t>(rows.size()) == outer_[n] && std::equal(rows.begin(), rows.end(), inner_);
}

bool FrontalPlan::serves(const std::shared_ptr<const ColumnPattern>& other) {
    if (other == pattern) return true;
    const int other_n = static_cast<int>(other->starts.size()) - 1;
    if (!fits(other_n, other->starts.data(), other->rows.data())) return false;
    // An equal pattern in another object replaces the own copy: later calls with it end at the
    // pointer test, and the old copy is freed once nobody else holds it.
    pattern = other;
    return true;
}

std::unique_ptr<FrontalPlan> analyse_fronts(int n, const int* outer, const int* inner, FrontLayout layout) {
    if (n <= 0) return nullptr;
    auto copy = std::make_shared<ColumnPattern>();
    copy->starts.assign(outer, outer + n + 1);
    copy->rows.assign(inner, inner + outer[n]);
    return analyse_fronts(std::move(copy), layout);
}

// Cuts the tree into leaves, disjoint subtrees listed from the largest down, and top, the
// supernodes above them in ascending order, so children come before parents. The result is kept
// until another thread count is asked for.
void FrontalPlan::split(int threads) {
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
    // With two threads and a total of 800 the share is 100. A root of 800 goes to top and its
    // children of 500 and 60 are queued; the 500 is split in turn, the 60 stays a leaf. A
    // childless supernode above the share also ends in top, as it has nothing to split into.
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

// With symmetric set, the pattern must equal its own transpose and have ascending rows, since only
// the part from the diagonal on is read. Null means an index out of range, a failed CHOLMOD
// analysis, a front too large for int offsets, or a structure the later steps could not use. The
// plan has no entry places until place_entries runs.
std::unique_ptr<FrontalPlan> order_fronts(std::shared_ptr<const ColumnPattern> pattern, FrontLayout layout,
                                         bool symmetric) {
    const int n = static_cast<int>(pattern->starts.size()) - 1;
    if (n <= 0) return nullptr;
    const int* outer = pattern->starts.data();
    const int* inner = pattern->rows.data();
    auto plan = std::make_unique<FrontalPlan>();
    FrontalPlan& p = *plan;
    p.layout = layout;
    p.n = n;
    // The plan now shares the pattern, which keeps outer and inner valid for the rest of the
    // function.
    p.pattern = std::move(pattern);

    // The lower triangle of the pattern of A + A^T, with the whole diagonal.
    std::vector<int> colp(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> rowi;
    int packed = 0;
    if (symmetric) {
        // The rows from the diagonal on, which come last in each column.
        rowi.reserve(static_cast<std::size_t>((outer[n] + n) / 2 + n));
        for (int j = 0; j < n; ++j) {
            colp[j] = static_cast<int>(rowi.size());
            const int* from = std::lower_bound(inner + outer[j], inner + outer[j + 1], j);
            // A missing diagonal is put in first, so every column starts with its own index:
            // column 2 with rows 0 and 3 becomes 2, 3.
            if (from == inner + outer[j + 1] || *from != j) rowi.push_back(j);
            for (const int* at = from; at != inner + outer[j + 1]; ++at) {
                if (*at >= n) return nullptr;
                rowi.push_back(*at);
            }
        }
        packed = static_cast<int>(rowi.size());
    } else {
        for (int j = 0; j < n; ++j) {
            ++colp[j + 1];
            for (int q = outer[j]; q < outer[j + 1]; ++q) {
                const int i = inner[q];
                if (i < 0 || i >= n) return nullptr;
                // An entry counts for the earlier of its row and column. Row 1, column 4 and its
                // mirror at row 4, column 1 both count for column 1 and are later stored there as
                // row 4; the duplicate goes when the column is packed.
                if (i != j) ++colp[std::min(i, j) + 1];
            }
        }
        for (int j = 0; j < n; ++j) colp[j + 1] += colp[j];
        std::vector<int> fill(colp.begin(), colp.end() - 1);
        rowi.resize(static_cast<std::size_t>(colp[n]));
        for (int j = 0; j < n; ++j) {
            rowi[fill[j]++] = j;
            for (int q = outer[j]; q < outer[j + 1]; ++q) {
                const int i = inner[q];
                if (i != j) rowi[fill[std::min(i, j)]++] = std::max(i, j);
            }
        }
        // Sorted and unique per column, packed in place.
        for (int j = 0; j < n; ++j) {
            // Both bounds are read before colp[j] takes its packed start; colp[j + 1] still holds
            // the old one. packed never passes q, so rowi[q - 1] is still intact when compared: 2,
            // 4, 4, 7 becomes 2, 4, 7.
            const int b = colp[j], e = colp[j + 1];
            std::sort(rowi.begin() + b, rowi.begin() + e);
            const int start = packed;
            for (int q = b; q < e; ++q) {
                if (q > b && rowi[q] == rowi[q - 1]) continue;
                rowi[packed++] = rowi[q];
            }
            colp[j] = start;
        }
    }
    colp[n] = packed;

    cholmod_common c;
    cholmod_start(&c);
    c.print = 0;
    // The fronts are read from the supernodes of the factor, so a simplicial analysis would give
    // nothing to build on.
    c.supernodal = CHOLMOD_SUPERNODAL;
    // A small matrix takes CHOLMOD's own choice (the minimum-degree order,
    // and a nested-dissection order where that fills much). A large one
    // takes the better of the minimum-degree order and CHOLMOD's nested
    // dissection: on a 3-D mesh that fills less than METIS's own order and
    // factors faster.
    if (n >= kNestedDissectionFrom) {
        c.nmethods = 2;
        c.method[0].ordering = CHOLMOD_AMD;
        c.method[1].ordering = CHOLMOD_NESDIS;
    } else {
        c.nmethods = 0;
    }
    // The postorder numbers a subtree without gaps and its root last. p.first and the groups in
    // place_entries depend on this.
    c.postorder = 1;
    // B only borrows colp and rowi, so they must live until cholmod_analyze returns. stype -1 says
    // that only the lower triangle is stored, and the pattern type that there are no values.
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
    // CHOLMOD's warnings are positive and pass; its errors are negative. The super, pi and s
    // arrays read below belong to a supernodal factor.
    const bool usable = L != nullptr && c.status >= CHOLMOD_OK && L->is_super && L->nsuper > 0;
    if (usable) {
        const int* perm = static_cast<const int*>(L->Perm);
        const int* super = static_cast<const int*>(L->super);
        const int* pi = static_cast<const int*>(L->pi);
        const int* s = static_cast<const int*>(L->s);
        const std::size_t ns = L->nsuper;
        // Copied, because L's arrays go with cholmod_free_factor.
        p.perm.assign(perm, perm + n);
        p.super.assign(super, super + ns + 1);
        p.row_start.assign(pi, pi + ns + 1);
        p.rows.assign(s, s + pi[ns]);
    }
    if (L != nullptr) cholmod_free_factor(&L, &c);
    cholmod_finish(&c);
    // Swapping with an empty vector gives the memory back at once, where clear would keep the
    // capacity.
    std::vector<int>().swap(rowi);
    std::vector<int>().swap(colp);
    if (!usable) return nullptr;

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
        if (k <= 0 || m < k) return nullptr;
        // Later steps take the first k rows of a front to be its own columns in order, so any
        // other structure is refused.
        for (int j = 0; j < k; ++j) {
            if (p.rows[p.row_start[s] + j] != p.super[s] + j) return nullptr;
        }
        // The LU keeps an m x k panel and a k x (m - k) block of U, the Cholesky the panel alone:
        // 16 against 10 numbers for k = 2 and m = 5. The int limit below matters because
        // entry_place counts within a front in int.
        const std::int64_t storage = layout == FrontLayout::lu ? m * k + k * (m - k) : m * k;
        if (m > std::numeric_limits<int>::max() / 2 || storage > std::numeric_limits<int>::max()) return nullptr;
        p.offset[s + 1] = p.offset[s] + storage;
        largest_contribution = std::max(largest_contribution, (m - k) * (m - k));
        if (m > k) {
            // The first row below the pivots is the earliest column this front updates, and its
            // supernode is the parent. A front of columns 4 and 5 with rows 4, 5, 9, 12 hangs
            // under the owner of column 9. A parent must come later, as the single passes over the
            // tree rely on it.
            const int up = snode_of[p.rows[p.row_start[s] + k]];
            if (up <= s) return nullptr;
            p.parent[s] = up;
        }
        const double flops = front_flops(layout, static_cast<double>(k), static_cast<double>(m));
        p.flops += flops;
        p.subtree_flops[s] += flops;
        // Children have lower numbers, so the sum for s is complete when it is passed up.
        if (p.parent[s] >= 0) p.subtree_flops[p.parent[s]] += p.subtree_flops[s];
    }
    // largest_contribution is a square; adding a half before the cast keeps a root just under a
    // whole number from losing one row.
    p.most_update_rows = static_cast<int>(std::sqrt(static_cast<double>(largest_contribution)) + 0.5);
    // Eight bytes a number, for the factor and two blocks of the largest contribution size.
    p.bytes = 8.0 * (static_cast<double>(p.offset[ns]) + 2.0 * static_cast<double>(largest_contribution));

    p.child_start.assign(static_cast<std::size_t>(ns) + 1, 0);
    for (int s = 0; s < ns; ++s) {
        if (p.parent[s] >= 0) ++p.child_start[p.parent[s] + 1];
    }
    for (int s = 0; s < ns; ++s) p.child_start[s + 1] += p.child_start[s];
    p.children.assign(static_cast<std::size_t>(p.child_start[ns]), 0);
    {
        // Filling in ascending s makes each child list ascend, so its first child leads to the
        // lowest number of the subtree.
        std::vector<int> at(p.child_start.begin(), p.child_start.end() - 1);
        for (int s = 0; s < ns; ++s) {
            if (p.parent[s] >= 0) p.children[at[p.parent[s]]++] = s;
        }
    }
    // The subtree of s is the range first[s] to s; a supernode without children is its own first.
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
                // Each row a child passes up must exist in the parent's front, or its contribution
                // would have no place. With parent rows 9, 12, 15, child rows 9 and 15 get 0 and
                // 2. The child's own pivot rows keep -1.
                if (at < 0 || p.rows[p.row_start[s] + at] != p.rows[t]) return nullptr;
                p.relative[t] = at;
            }
        }
        // Only the rows of this front are reset, so the array serves the next front without
        // clearing all n places.
        for (std::int64_t t = p.row_start[s]; t < p.row_start[s + 1]; ++t) position[p.rows[t]] = -1;
    }
    // A run is a stretch of contribution rows that are also consecutive in the parent. It breaks
    // where the parent's pivots end, so no run crosses that border, and run_summed counts the runs
    // before it. Places 0, 1, 3, 4, 5 under a parent with 4 pivots give runs starting at 0, 2 and
    // 3, and run_summed 2.
    p.run_start.assign(static_cast<std::size_t>(ns) + 1, 0);
    p.run_summed.assign(static_cast<std::size_t>(ns), 0);
    for (int s = 0; s < ns; ++s) {
        const int kc = p.columns(s);
        const int nc = p.front_rows(s) - kc;
        const int* rel = p.relative.data() + p.row_start[s] + kc;
        const int up_k = p.parent[s] >= 0 ? p.columns(p.parent[s]) : 0;
        bool summed_found = false;
        for (int a = 0; a < nc; ++a) {
            // This test comes before the push, so the count leaves out the run that starts at the
            // border.
            if (!summed_found && rel[a] >= up_k) {
                p.run_summed[s] = static_cast<int>(p.runs.size() - p.run_start[s]);
                summed_found = true;
            }
            if (a == 0 || rel[a] != rel[a - 1] + 1 || rel[a] == up_k) p.runs.push_back(a);
        }
        // Every row fell among the parent's pivots, or there are no rows: all the runs count.
        if (!summed_found) p.run_summed[s] = static_cast<int>(p.runs.size() - p.run_start[s]);
        p.run_start[s + 1] = static_cast<std::int64_t>(p.runs.size());
    }
    return plan;
}

// Lists for each front its matrix entries and their places in the front's storage, in two passes
// that count and then write. Returns false, with the plan partly filled, when an entry's row is
// not in its front.
bool place_entries(FrontalPlan& p) {
    const int n = p.n;
    const int ns = p.supernodes();
    const int* outer = p.outer();
    const int* inner = p.inner();
    const FrontLayout layout = p.layout;
    std::vector<int> snode_of(static_cast<std::size_t>(n));
    for (int s = 0; s < ns; ++s) {
        for (int j = p.super[s]; j < p.super[s + 1]; ++j) snode_of[j] = s;
    }

    // Each matrix entry goes to the front of the earlier of its row and
    // column. The Cholesky takes the lower triangle as given (a matrix that
    // is not quite symmetric is factored as that triangle's symmetric one).
    std::vector<int> place_of(static_cast<std::size_t>(n));
    // perm gives the matrix column at each place of the order; the entries come in matrix numbers
    // and need the inverse.
    for (int k = 0; k < n; ++k) place_of[p.perm[k]] = k;
    const std::int64_t nnz = outer[n];
    const bool lower_only = layout == FrontLayout::llt;
    // The columns in ranges of about equal entries, one walk each on the team:
    // a range's entries of a front follow those of the ranges before it, so
    // each front lists its entries in column order for any team.
    const int ranges = nnz >= kSharedPlacementFrom ? std::max(1, std::min(omp_get_max_threads(), 64)) : 1;
    std::vector<int> range_first(static_cast<std::size_t>(ranges) + 1, n);
    range_first[0] = 0;
    // j only moves forward. A very full column can leave ranges empty: column starts 0, 90, 100 in
    // four ranges give the firsts 0, 1, 1, 1, 2.
    for (int r = 1, j = 0; r < ranges; ++r) {
        const std::int64_t wanted = nnz * r / ranges;
        while (j < n && outer[j] < wanted) ++j;
        range_first[r] = j;
    }
    const std::size_t fronts = static_cast<std::size_t>(ns);
    std::vector<std::int64_t> at(static_cast<std::size_t>(ranges) * fronts, 0);
#pragma omp parallel for schedule(static, 1) num_threads(ranges) if (ranges > 1)
    for (int r = 0; r < ranges; ++r) {
        std::int64_t* count = at.data() + static_cast<std::size_t>(r) * fronts;
        for (int j = range_first[r]; j < range_first[r + 1]; ++j) {
            for (int q = outer[j]; q < outer[j + 1]; ++q) {
                // This filter and the choice of front must match those of the second pass, whose
                // write positions come from these counts.
                if (lower_only && inner[q] < j) continue;
                ++count[snode_of[std::min(place_of[inner[q]], place_of[j])]];
            }
        }
    }
    p.entry_start.assign(fronts + 1, 0);
    // Counts become write positions, front by front and by range within a front. If front 0 has 3
    // entries from the first range and 2 from the second, these start at 0 and 3, and front 1
    // starts at 5. The ranges then write to separate slots without a lock.
    for (std::size_t f = 0; f < fronts; ++f) {
        std::int64_t next = p.entry_start[f];
        for (int r = 0; r < ranges; ++r) {
            const std::int64_t c = at[static_cast<std::size_t>(r) * fronts + f];
            at[static_cast<std::size_t>(r) * fronts + f] = next;
            next += c;
        }
        p.entry_start[f + 1] = next;
    }
    p.entry_source.assign(static_cast<std::size_t>(p.entry_start[ns]), 0);
    p.entry_place.assign(static_cast<std::size_t>(p.entry_start[ns]), 0);
    // The reduction gives each thread its own flag, so a missing row ends the work of that thread
    // while the others finish; the flags are joined after the loop.
    bool misplaced = false;
#pragma omp parallel for schedule(static, 1) num_threads(ranges) if (ranges > 1) reduction(|| : misplaced)
    for (int r = 0; r < ranges; ++r) {
        std::int64_t* next = at.data() + static_cast<std::size_t>(r) * fronts;
        for (int j = range_first[r]; j < range_first[r + 1] && !misplaced; ++j) {
            const int pj = place_of[j];
            for (int q = outer[j]; q < outer[j + 1]; ++q) {
                if (lower_only && inner[q] < j) continue;
                const int pr = place_of[inner[q]];
                const int s = snode_of[std::min(pr, pj)];
                const int c0 = p.super[s];
                const int k = p.super[s + 1] - c0;
                const int m = static_cast<int>(p.row_start[s + 1] - p.row_start[s]);
                const int* rows = p.rows.data() + p.row_start[s];
                const int hi = std::max(pr, pj);
                const int* found = std::lower_bound(rows, rows + m, hi);
                if (found == rows + m || *found != hi) {
                    misplaced = true;
                    break;
                }
                const int where = static_cast<int>(found - rows);
                int place = 0;
                if (lower_only) {
                    // The order may have moved a lower entry above the diagonal; the smaller place
                    // as column and the larger as row mirror it back.
                    place = (std::min(pr, pj) - c0) * m + where;
                } else if (pj <= pr) {
                    place = (pj - c0) * m + where;  // column pj of the panel
                } else if (where < k) {
                    place = where * m + (pr - c0);  // above the diagonal, in the panel
                } else {
                    // The U block follows the panel, in columns of k numbers. With k = 2, m = 5
                    // and c0 = 0, row 1 and column place 3 in the front give 10 + 2 + 1 = 13,
                    // while row 3 of column 1 lies in the panel at 5 + 3 = 8.
                    place = m * k + (where - k) * k + (pr - c0);  // the block of U
                }
                const std::int64_t e = next[s]++;
                p.entry_source[e] = q;
                p.entry_place[e] = place;
            }
        }
    }
    if (misplaced) return false;
    std::vector<std::int64_t>().swap(at);

    // Tiled fronts: their entries ordered by column, and each tile's first,
    // each front on one thread of the team.
    p.tile_entries_at.assign(static_cast<std::size_t>(ns), -1);
    std::vector<int> tiled_fronts;
    for (int s = 0; s < ns; ++s) {
        const int m = p.front_rows(s);
        if (m < kTiledFrom) continue;
        p.tile_entries_at[s] = static_cast<std::int64_t>(p.tile_entries.size());
        const int tiles = tiles_of(p.columns(s)) + tiles_of(m - p.columns(s));
        // All growth happens here, on one thread, so the pointers the team takes into tile_entries
        // stay valid.
        p.tile_entries.resize(p.tile_entries.size() + static_cast<std::size_t>(tiles) + 1);
        tiled_fronts.push_back(s);
    }
    const int tiled_count = static_cast<int>(tiled_fronts.size());
#pragma omp parallel num_threads(ranges) if (ranges > 1 && tiled_count > 1)
    {
        std::vector<std::pair<int, std::int64_t>> by_column;
        std::vector<int> source, place;
#pragma omp for schedule(dynamic, 1)
        for (int f = 0; f < tiled_count; ++f) {
            const int s = tiled_fronts[static_cast<std::size_t>(f)];
            const int k = p.columns(s);
            const int m = p.front_rows(s);
            const std::int64_t e0 = p.entry_start[s], e1 = p.entry_start[s + 1];
            by_column.clear();
            for (std::int64_t e = e0; e < e1; ++e) {
                const int at = p.entry_place[e];
                // Undoes the place formula: for k = 2 and m = 5, place 8 is column 8 / 5 = 1 and
                // place 13 is column 2 + 3 / 2 = 3.
                const int column = at < m * k ? at / m : k + (at - m * k) / k;
                by_column.emplace_back(column, e);
            }
            // Equal columns are ordered by e, so their entries keep their earlier order for any
            // team.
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
            std::int64_t* first = p.tile_entries.data() + p.tile_entries_at[s];
            std::size_t at = 0;
            for (int c = 0; c < nt; ++c) {
                const int begin = tile_begin(k, nk, c);
                while (at < by_column.size() && by_column[at].first < begin) ++at;
                // A tile without entries starts where the next one does, so first[c] to first[c +
                // 1] is its range in every case.
                first[c] = e0 + static_cast<std::int64_t>(at);
            }
            first[nt] = e1;
        }
    }

    p.grouped.assign(static_cast<std::size_t>(ns), 0);
    for (int s = 0; s < ns; ++s) {
        // A group is a whole subtree with work below kGroupBelow whose parent's subtree reaches
        // that limit, so groups are as large as allowed and never overlap.
        if (p.subtree_flops[s] >= kGroupBelow) continue;
        if (p.parent[s] >= 0 && p.subtree_flops[p.parent[s]] < kGroupBelow) continue;
        p.groups.push_back(s);
        for (int x = p.first[s]; x <= s; ++x) p.grouped[x] = 1;
    }
    p.rank.assign(static_cast<std::size_t>(ns), 0.0);
    // Parents have higher numbers, so going down finds theirs done. The rank is the supernode's
    // own work plus that of all its ancestors: a root of 50 with a child of 20 gives 50 and 70.
    for (int s = ns - 1; s >= 0; --s) {
        p.rank[s] = p.node_flops(s) + (p.parent[s] >= 0 ? p.rank[p.parent[s]] : 0.0);
    }
    {
        auto pooled = [&](int s) {
            const std::size_t r = static_cast<std::size_t>(p.front_rows(s) - p.columns(s));
            const std::size_t bytes = r * r * sizeof(double);
            // Contributions outside these two limits count as nothing for the pool.
            if (bytes < kMappedContributionFrom || bytes >= kPooledBelow) return std::size_t{0};
            return (bytes + kPoolGrain - 1) / kPoolGrain * kPoolGrain;
        };
        std::size_t held = 0, most = 0;
        for (int s = 0; s < ns; ++s) {
            // A front's contribution is added before those of its children are taken off, since
            // they are held together while it is assembled. Children of 4 and 6 under a front of 5
            // peak at 15 and leave 5.
            held += pooled(s);
            most = std::max(most, held);
            for (int c = p.child_start[s]; c < p.child_start[s + 1]; ++c) held -= pooled(p.children[c]);
        }
        const std::size_t huge = std::size_t{1} << 21;
        // Twice the peak of this one walk, rounded up to 2 MiB: a peak of 2.5 MiB gives 6 MiB.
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
    const int blocks = layout != FrontLayout::lu ? 0 : p.offset[ns] >= kSharedSolveFrom ? kResidualBlocks : 1;
    // A Cholesky plan has no blocks, and block_column is then a single 0.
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
            // Rows 3, 7 and 5 give the range 3 to 8, the end being one past the last. A block
            // without entries keeps hi at -1 and gets 0 to 0.
            p.block_row_first[b] = hi < 0 ? 0 : lo;
            p.block_row_end[b] = hi + 1;
        }
    }
    return true;
}

std::unique_ptr<FrontalPlan> analyse_fronts(std::shared_ptr<const ColumnPattern> pattern, FrontLayout layout) {
    std::unique_ptr<FrontalPlan> plan = order_fronts(std::move(pattern), layout);
    // place_entries can fail with some lists already filled, so the plan is dropped whole.
    if (plan && !place_entries(*plan)) plan.reset();
    return plan;
}

}  // namespace quellarion
