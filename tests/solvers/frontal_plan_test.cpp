#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "solvers/frontal_plan.hpp"
#include "csc_fixtures.hpp"

using namespace quellarion;
using namespace quellarion::testing_csc;

namespace {

// The pattern of a hexahedral mesh of nx x ny x nz cells with three unknowns
// per node, every node coupled to the nodes of the cells it shares: the
// pattern of a solid's stiffness.
Csc hex_mesh(int nx, int ny, int nz) {
    const int px = nx + 1, py = ny + 1, pz = nz + 1;
    auto node = [&](int i, int j, int k) { return (k * py + j) * px + i; };
    std::map<std::pair<int, int>, double> e;
    for (int k = 0; k < pz; ++k)
        for (int j = 0; j < py; ++j)
            for (int i = 0; i < px; ++i)
                for (int dk = -1; dk <= 1; ++dk)
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -1; di <= 1; ++di) {
                            const int a = i + di, b = j + dj, c = k + dk;
                            if (a < 0 || b < 0 || c < 0 || a >= px || b >= py || c >= pz) continue;
                            for (int d = 0; d < 3; ++d)
                                for (int f = 0; f < 3; ++f)
                                    e[{node(i, j, k) * 3 + d, node(a, b, c) * 3 + f}] = 1.0;
                        }
    return to_csc(px * py * pz * 3, e);
}

// An arrow with a hub the last unknown, and a chain: two trees of opposite shape.
Csc arrow_and_chain(int n) {
    std::map<std::pair<int, int>, double> e;
    for (int i = 0; i < n; ++i) {
        e[{i, i}] = 1.0;
        if (i + 1 < n / 2) {
            e[{i, i + 1}] = 1.0;
            e[{i + 1, i}] = 1.0;
        }
        if (i >= n / 2 && i + 1 < n) {
            e[{i, n - 1}] = 1.0;
            e[{n - 1, i}] = 1.0;
        }
    }
    return to_csc(n, e);
}

// The structural facts every plan must hold, whatever ordering it took.
void expect_sound_plan(const FrontalPlan& p, const Csc& a) {
    const int n = a.n;
    const int ns = p.supernodes();
    ASSERT_GT(ns, 0);

    // The order is a permutation.
    std::vector<int> place_of(static_cast<std::size_t>(n), -1);
    ASSERT_EQ(static_cast<int>(p.perm.size()), n);
    for (int k = 0; k < n; ++k) {
        ASSERT_GE(p.perm[k], 0);
        ASSERT_LT(p.perm[k], n);
        ASSERT_EQ(place_of[p.perm[k]], -1) << "equation " << p.perm[k] << " placed twice";
        place_of[p.perm[k]] = k;
    }

    // Each column (place) lies in exactly one supernode.
    ASSERT_EQ(p.super.front(), 0);
    ASSERT_EQ(p.super.back(), n);
    for (int s = 0; s < ns; ++s) ASSERT_LT(p.super[s], p.super[s + 1]);
    std::vector<int> snode_of(static_cast<std::size_t>(n));
    for (int s = 0; s < ns; ++s)
        for (int c = p.super[s]; c < p.super[s + 1]; ++c) snode_of[c] = s;

    // A front's rows: its own columns first, then its update rows, ascending
    // and below its columns.
    for (int s = 0; s < ns; ++s) {
        const int k = p.columns(s);
        const int m = p.front_rows(s);
        ASSERT_GE(m, k);
        const int* rows = p.rows.data() + p.row_start[s];
        for (int t = 0; t < k; ++t) ASSERT_EQ(rows[t], p.super[s] + t);
        for (int t = k; t < m; ++t) {
            ASSERT_GE(rows[t], p.super[s + 1]);
            if (t > k) {
                ASSERT_GT(rows[t], rows[t - 1]);
            }
        }
    }

    // The tree is in postorder: a parent after its children, each subtree a
    // contiguous run ending at its root; the parent is the supernode of the
    // first update row, and the child lists agree with the parents.
    for (int s = 0; s < ns; ++s) {
        const int m = p.front_rows(s), k = p.columns(s);
        if (m == k) {
            EXPECT_EQ(p.parent[s], -1) << "a front with no update rows is a root";
        } else {
            ASSERT_GT(p.parent[s], s);
            EXPECT_EQ(p.parent[s], snode_of[p.rows[p.row_start[s] + k]]);
        }
        ASSERT_LE(p.first[s], s);
        for (int c = p.child_start[s]; c < p.child_start[s + 1]; ++c) {
            const int child = p.children[c];
            EXPECT_EQ(p.parent[child], s);
            EXPECT_GE(p.first[child], p.first[s]);
        }
        for (int d = p.first[s]; d < s; ++d) {
            int up = d;
            while (up >= 0 && up < s) up = p.parent[up];
            EXPECT_EQ(up, s) << "supernode " << d << " lies in the run of " << s << " but not below it";
        }
    }
    int children = 0;
    for (int s = 0; s < ns; ++s) children += p.parent[s] >= 0;
    EXPECT_EQ(children, p.child_start[ns]);

    // Every contribution row lies inside the parent's front, where relative says.
    for (int s = 0; s < ns; ++s) {
        if (p.parent[s] < 0) continue;
        const int up = p.parent[s];
        for (std::int64_t t = p.row_start[s] + p.columns(s); t < p.row_start[s + 1]; ++t) {
            const int at = p.relative[t];
            ASSERT_GE(at, 0);
            ASSERT_LT(at, p.front_rows(up));
            EXPECT_EQ(p.rows[p.row_start[up] + at], p.rows[t]);
        }
    }

    // Every entry of the lower triangle (in places) lies in its column's front.
    for (int j = 0; j < n; ++j)
        for (int q = a.outer[j]; q < a.outer[j + 1]; ++q) {
            const int lo = std::min(place_of[a.inner[q]], place_of[j]);
            const int hi = std::max(place_of[a.inner[q]], place_of[j]);
            const int s = snode_of[lo];
            const int* rows = p.rows.data() + p.row_start[s];
            EXPECT_TRUE(std::binary_search(rows, rows + p.front_rows(s), hi))
                << "entry (" << hi << ", " << lo << ") has no place in front " << s;
        }
}

// The thread split: every front is either shared by the team or inside
// exactly one leaf subtree, and a shared front's children are shared or leaves.
void expect_sound_split(FrontalPlan& p, int threads) {
    p.split(threads);
    const int ns = p.supernodes();
    std::vector<int> owner(static_cast<std::size_t>(ns), 0);
    for (int leaf : p.leaves)
        for (int s = p.first[leaf]; s <= leaf; ++s) ++owner[s];
    for (int s : p.top) {
        EXPECT_EQ(owner[s], 0) << "shared front " << s << " also inside a leaf";
        owner[s] += 1;
        for (int c = p.child_start[s]; c < p.child_start[s + 1]; ++c) {
            const int child = p.children[c];
            const bool shared = std::find(p.top.begin(), p.top.end(), child) != p.top.end();
            const bool leaf = std::find(p.leaves.begin(), p.leaves.end(), child) != p.leaves.end();
            EXPECT_TRUE(shared || leaf);
        }
    }
    for (int s = 0; s < ns; ++s) EXPECT_EQ(owner[s], 1) << "front " << s << " at threads=" << threads;
}

}  // namespace

TEST(FrontalPlan, EveryColumnInOneSupernodeTheTreeInPostorderAndEachContributionInsideItsParent) {
    const Csc meshes[] = {hex_mesh(6, 5, 4), hex_mesh(12, 2, 1), arrow_and_chain(200)};
    for (const Csc& a : meshes) {
        for (FrontLayout layout : {FrontLayout::lu, FrontLayout::llt}) {
            auto plan = analyse_fronts(a.n, a.outer.data(), a.inner.data(), layout);
            ASSERT_TRUE(plan);
            SCOPED_TRACE("n=" + std::to_string(a.n) + (layout == FrontLayout::lu ? " lu" : " llt"));
            expect_sound_plan(*plan, a);
            for (int threads : {1, 2, 3, 8}) expect_sound_split(*plan, threads);
        }
    }
}

TEST(FrontalPlan, AnEntryGoesToTheFrontOfTheEarlierOfItsRowAndColumnOnce) {
    const Csc a = hex_mesh(4, 4, 3);
    for (FrontLayout layout : {FrontLayout::lu, FrontLayout::llt}) {
        auto plan = analyse_fronts(a.n, a.outer.data(), a.inner.data(), layout);
        ASSERT_TRUE(plan);
        const FrontalPlan& p = *plan;
        // Each source entry of the triangle the layout keeps is taken once, and
        // no two entries share a place in the factor's storage.
        std::vector<int> taken(a.inner.size(), 0);
        for (int s = 0; s < p.supernodes(); ++s) {
            std::vector<int> places;
            for (std::int64_t e = p.entry_start[s]; e < p.entry_start[s + 1]; ++e) {
                ++taken[p.entry_source[e]];
                places.push_back(p.entry_place[e]);
            }
            std::sort(places.begin(), places.end());
            EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end());
        }
        for (int j = 0; j < a.n; ++j)
            for (int q = a.outer[j]; q < a.outer[j + 1]; ++q) {
                const bool kept = layout == FrontLayout::lu || a.inner[q] >= j;
                EXPECT_EQ(taken[q], kept ? 1 : 0);
            }
    }
}

TEST(FrontalPlan, ServesOnlyItsOwnPattern) {
    const Csc a = hex_mesh(3, 3, 3);
    auto plan = analyse_fronts(a.n, a.outer.data(), a.inner.data(), FrontLayout::llt);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->fits(a.n, a.outer.data(), a.inner.data()));
    const Csc b = hex_mesh(3, 3, 2);
    EXPECT_FALSE(plan->fits(b.n, b.outer.data(), b.inner.data()));
    EXPECT_EQ(analyse_fronts(0, a.outer.data(), a.inner.data(), FrontLayout::lu), nullptr);
}
