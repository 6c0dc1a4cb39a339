#include "contact/laws/tangent_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "model/triplet_merge.hpp"

using namespace quellarion;

namespace {

using V3 = std::array<double, 3>;

struct Block {
    std::vector<long long> first;
    std::vector<V3> q;
    int dims;
    double d;
};

// Points as a contact surface gives them: each over a window of a row of
// nodes that the next point's window overlaps, a node now and then twice in
// one point, directions with zero and vanishing components, some equations
// outside the matrix; single entries (a friction point's) between them.
struct Sequence {
    std::vector<Block> blocks;
    std::vector<std::vector<Triplet>> entries;  // entries[k]: after block k
    long long ndof = 0;
};

Sequence contact_like(int points, int nodes_a_point, int dims) {
    Sequence s;
    s.ndof = 3LL * (points + nodes_a_point) - 5;  // the last nodes' equations lie partly outside
    for (int p = 0; p < points; ++p) {
        Block b;
        b.dims = dims;
        b.d = 1000.0 + p;
        for (int a = 0; a < nodes_a_point; ++a) {
            const int node = a == nodes_a_point - 1 && p % 7 == 0 ? p : p + a;  // node p twice
            b.first.push_back(p % 97 == 5 && a == 0 ? -3 : 3LL * node);
            const double w = 0.01 * ((p * 31 + a * 17) % 23) - 0.1;
            b.q.push_back({p % 3 == 0 ? 0.0 : 1e-3 * w, (a % 5 == 2) ? 1e-40 : 0.5 * w, w});
        }
        s.blocks.push_back(std::move(b));
        std::vector<Triplet> single;
        if (p % 11 == 3) single = {{3 * p + 2, 3 * p + 2, 0.25}, {3 * p, 3 * (p + 1) + 1, -1e-35}, {3 * p + 1, 3 * p, 2.0}};
        s.entries.push_back(std::move(single));
    }
    return s;
}

// The entries one by one by the documented rule, each folded as it comes.
TripletList folded_one_by_one(const Sequence& s, const TripletList& before, double least) {
    TripletList list = before;
    TripletMerge merge(list);
    for (std::size_t k = 0; k < s.blocks.size(); ++k) {
        const Block& b = s.blocks[k];
        const std::size_t n = b.first.size();
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t c2 = 0; c2 < n; ++c2)
                for (int c = 0; c < b.dims; ++c)
                    for (int e = 0; e < b.dims; ++e) {
                        const double v = b.q[a][c] * b.d * b.q[c2][e];
                        const long long row = b.first[a] + c, col = b.first[c2] + e;
                        if (v == 0.0 || row < 0 || col < 0 || row >= s.ndof || col >= s.ndof || std::abs(v) < least)
                            continue;
                        list.push_back({static_cast<std::int32_t>(row), static_cast<std::int32_t>(col), v});
                        merge.fold();
                    }
        for (const Triplet& t : s.entries[k]) {
            list.push_back(t);
            merge.fold();
        }
    }
    return list;
}

TangentBlocks kept(const Sequence& s) {
    TangentBlocks blocks;
    for (std::size_t k = 0; k < s.blocks.size(); ++k) {
        const Block& b = s.blocks[k];
        blocks.add_block(b.first.data(), b.q.data(), b.first.size(), b.dims, b.d);
        for (const Triplet& t : s.entries[k]) blocks.add_entry(t.row, t.col, t.value);
    }
    return blocks;
}

std::map<std::pair<int, int>, std::uint64_t> bits_by_position(const TripletList& list, std::size_t from) {
    std::map<std::pair<int, int>, std::uint64_t> out;
    for (std::size_t k = from; k < list.size(); ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, &list[k].value, sizeof bits);
        EXPECT_TRUE(out.emplace(std::make_pair(list[k].row, list[k].col), bits).second)
            << "position " << list[k].row << "," << list[k].col << " twice";
    }
    return out;
}

bool same_list(const TripletList& a, const TripletList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Triplet& x, const Triplet& y) {
               return x.row == y.row && x.col == y.col && std::memcmp(&x.value, &y.value, sizeof(double)) == 0;
           });
}

}  // namespace

// Every position once, each sum the bits of the entries folded one by one in
// their order, for every thread count and with the list's room short of the
// threads' shares (they go on in lists of their own) or ample; the entries
// the list held before untouched; one thread gives the very list.
TEST(TangentBlocks, FoldOnTheTeamSumsAsOneByOne) {
    struct Case {
        const char* name;
        int points, nodes, dims;
        double least;
        std::size_t room;  // spare entries past the list's end
    };
    const Case cases[] = {
        {"large, room short", 900, 14, 3, 1e-30, 0},
        {"large, room ample", 900, 14, 3, 1e-30, 4000000},
        {"large, plane, nothing too small", 700, 12, 2, 0.0, 50000},
        {"small: one thread's fold", 20, 6, 3, 1e-30, 0},
    };
    const TripletList before{{0, 0, 1.0}, {4, 4, 2.0}, {0, 0, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sequence s = contact_like(c.points, c.nodes, c.dims);
        const TripletList reference = folded_one_by_one(s, before, c.least);
        const auto expected = bits_by_position(reference, before.size());
        const TangentBlocks blocks = kept(s);
        for (int threads : {1, 2, 3, 4, 8}) {
            SCOPED_TRACE(threads);
            TripletList list = before;
            list.reserve(before.size() + c.room);
            blocks.fold_into(list, s.ndof, c.least, threads, c.points);
            ASSERT_GE(list.size(), before.size());
            EXPECT_TRUE(same_list(TripletList(list.begin(), list.begin() + 3), before));
            EXPECT_EQ(bits_by_position(list, before.size()), expected);
            if (threads == 1) {
                EXPECT_TRUE(same_list(list, reference));
            }
            TripletList again = before;
            again.reserve(before.size() + c.room);
            blocks.fold_into(again, s.ndof, c.least, threads, 0);
            EXPECT_TRUE(same_list(again, list)) << "the order differs between two folds";
        }
    }
}

TEST(TangentBlocks, NothingKeptAddsNothing) {
    const TangentBlocks blocks;
    EXPECT_TRUE(blocks.empty());
    TripletList list{{1, 1, 1.0}};
    blocks.fold_into(list, 10, 0.0, 4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value, 1.0);
}
