#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/csr_matrix.hpp"

namespace quellarion {
namespace {

TEST(CsrMatrix, DropNearZeroEntriesKeepsTheRestInOrder) {
    CsrMatrix A;
    A.rows = 3;
    // Row 0: a tiny entry between two kept ones; row 1: all dropped (an empty
    // row stays); row 2: the threshold itself is kept, a negative tiny is not.
    A.row_offsets = {0, 3, 5, 8};
    A.columns = {0, 1, 2, 0, 1, 0, 1, 2};
    A.values = {4.0, 1e-31, -2.0, 0.0, -9e-31, 1e-30, -1e-31, 5.0};
    drop_near_zero_entries(A);
    EXPECT_EQ(A.row_offsets, (std::vector<std::int64_t>{0, 2, 2, 4}));
    EXPECT_EQ(A.columns, (std::vector<std::int32_t>{0, 2, 0, 2}));
    EXPECT_EQ(A.values, (std::vector<double>{4.0, -2.0, 1e-30, 5.0}));
}

}  // namespace
}  // namespace quellarion
