#pragma once
// The analysis of a multifrontal factorisation: the supernodes of the
// symmetrised pattern in a fill-reducing order (CHOLMOD's supernodal
// analysis), the fronts' rows, the tree, where each matrix entry and each
// contribution row goes, the tiles of the large fronts and the tasks' ranks.
// It depends on the pattern alone and serves every matrix of that pattern.
// The LU keeps both triangles of a front, the Cholesky its lower one only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "solvers/triplet_columns.hpp"

namespace quellarion {

enum class FrontLayout {
    lu,   // per front the m x k panel (L and U of its columns), then the k x (m - k) block of U
    llt,  // per front the m x k panel of L (the lower triangle of its k x k block)
};

// A front of at least this many rows is factored in column tiles of kTile
// columns (a right-looking factor: a tile's pivot panel, then each later
// tile's update by it), the tiles of one step shared by the threads. The
// tiles are the same for every thread count, and so are the bits
// (docs/performance.md).
constexpr int kTiledFrom = 384;
constexpr int kTile = 128;

// A subtree of fewer operations than this is factored whole by one thread,
// one task for all its fronts.
constexpr double kGroupBelow = 4e6;

// A contribution of at least this many bytes lies in pages the factor maps
// (see FrontalNumeric::allocate): below kPooledBelow in one pool, in pieces
// of kPoolGrain, a larger one on pages of its own.
constexpr std::size_t kMappedContributionFrom = std::size_t{1} << 20;
constexpr std::size_t kPooledBelow = std::size_t{8} << 20;
constexpr std::size_t kPoolGrain = std::size_t{1} << 16;

// A solve is shared by the factor's threads from a factor of this many
// entries: it streams the factor, and one thread's share of the memory's
// speed is a fraction of the team's; on a smaller one, waking the team costs
// about what the threads save.
constexpr std::int64_t kSharedSolveFrom = std::int64_t{1} << 20;

// The residual of a shared solve is summed over this many fixed column
// blocks, their sums added in order: the same bits for every thread count.
constexpr int kResidualBlocks = 8;

// Floating-point operations of a front of k columns and m rows.
double front_flops(FrontLayout layout, double k, double m);

inline int tiles_of(int columns) { return (columns + kTile - 1) / kTile; }

// Columns [tile_begin, tile_end) of tile c of a tiled front with nk tiles of
// fully summed columns: those first, then the tiles of the update columns.
inline int tile_begin(int k, int nk, int c) { return c < nk ? c * kTile : k + (c - nk) * kTile; }
inline int tile_end(int k, int m, int nk, int c) {
    return c < nk ? std::min(k, (c + 1) * kTile) : std::min(m, k + (c - nk + 1) * kTile);
}

struct FrontalPlan {
    FrontLayout layout = FrontLayout::lu;
    int n = 0;
    std::shared_ptr<const ColumnPattern> pattern;  // the analysed one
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
    // The matrix entries each front takes (the Cholesky's: the lower
    // triangle's) and their places in its storage.
    std::vector<std::int64_t> entry_start;
    std::vector<int> entry_source, entry_place;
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
    // The residual's column blocks and the rows each of them reaches (LU).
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
    double node_flops(int s) const { return front_flops(layout, columns(s), front_rows(s)); }
    const int* outer() const { return pattern->starts.data(); }
    const int* inner() const { return pattern->rows.data(); }
    // Whether the plan was made for exactly this pattern.
    bool fits(int n, const int* outer, const int* inner) const;
    // The same for a shared pattern, which the plan then shares.
    bool serves(const std::shared_ptr<const ColumnPattern>& other);
    void split(int threads);
};

// The analysis of an n x n compressed-column pattern (rows ascending within
// a column), which the plan shares; null when it cannot serve (an index
// limit, a failed ordering).
std::unique_ptr<FrontalPlan> analyse_fronts(std::shared_ptr<const ColumnPattern> pattern, FrontLayout layout);
// The same for a pattern the plan copies.
std::unique_ptr<FrontalPlan> analyse_fronts(int n, const int* outer, const int* inner, FrontLayout layout);
// The analysis in its two parts: the order, the fronts and their tree
// (which the pattern alone decides, on one thread), then the places of the
// matrix entries in the fronts and the tasks' bookkeeping (on the team);
// false when an entry has no place. symmetric: the pattern is its own
// transpose, so its lower triangle is taken as it stands.
std::unique_ptr<FrontalPlan> order_fronts(std::shared_ptr<const ColumnPattern> pattern, FrontLayout layout,
                                         bool symmetric = false);
bool place_entries(FrontalPlan& plan);

}  // namespace quellarion
