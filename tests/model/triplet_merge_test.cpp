#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "model/triplet_merge.hpp"

using namespace quellarion;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

// Overlapping blocks as neighbouring contact points give them: every position
// once, in the order of its first entry, its sum taken in input order, the
// entries before the merge began left alone, and enough positions that the
// table grows several times on the way; folded after every entry, or in
// batches with the rest folded at the end.
class TripletMergeFolding : public ::testing::TestWithParam<bool> {};

TEST_P(TripletMergeFolding, SumsEachPositionInInputOrderAndKeepsFirstOrder) {
    const bool batched = GetParam();
    TripletList list{{0, 0, 1.0}, {0, 0, 2.0}, {5, 3, -1.0}};
    const TripletList before = list;
    TripletMerge merge(list);
    std::map<std::pair<int, int>, double> sum;
    std::vector<std::pair<int, int>> first_order;
    auto add = [&](int row, int col, double value) {
        list.push_back({row, col, value});
        if (batched)
            merge.fold_batch();
        else
            merge.fold();
        const auto [at, fresh] = sum.try_emplace({row, col}, value);
        if (fresh)
            first_order.push_back({row, col});
        else
            at->second += value;
    };
    for (int point = 0; point < 3000; ++point) {
        int dofs[6];
        for (int a = 0; a < 6; ++a) dofs[a] = 3 * (point + a / 3 * 7) + a % 3;
        for (int p = 0; p < 6; ++p)
            for (int q = 0; q < 6; ++q) add(dofs[p], dofs[q], 0.1 * (p - q) + 1e-17 * point + 1.0 / (1 + point % 7));
    }
    add(0, 0, 4.0);    // a position the list held before: merged with neither
    add(7, 9, -0.0);   // a signed zero alone stays itself
    add(-1, 2, 3.0);   // outside the matrix: merged too, the conversion leaves it out
    add(-1, 2, 1.0);
    merge.fold();
    ASSERT_EQ(list.size(), before.size() + first_order.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
        EXPECT_EQ(list[k].row, before[k].row);
        EXPECT_TRUE(same_bits(list[k].value, before[k].value));
    }
    for (std::size_t k = 0; k < first_order.size(); ++k) {
        const Triplet& t = list[before.size() + k];
        ASSERT_EQ(std::make_pair(t.row, t.col), first_order[k]) << k;
        EXPECT_TRUE(same_bits(t.value, sum.at(first_order[k]))) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEntryOrBatched, TripletMergeFolding, ::testing::Bool());
