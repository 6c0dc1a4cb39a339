#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "assembly/row_sums.hpp"

namespace quellarion {
namespace {

class ThreadCount {
public:
    explicit ThreadCount(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(previous_); }

private:
    int previous_;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Row 0 opens with 1.0 and then gets 1e-16 many times, spread over the whole
// list: added in order each small term is lost (the sum stays 1.0), while any
// regrouping of the small terms first gives more than 1.0. Rows 1 .. 9 are met
// near one place of the list only; some entries fall outside the rows.
TripletList order_sensitive_list() {
    TripletList list;
    const int n = 3 << 20;  // long enough for 8 segments of the parallel scan
    list.reserve(static_cast<std::size_t>(n));
    list.push_back({0, 0, 1.0});
    for (int i = 1; i < n; ++i) {
        if (i % 1000 == 0) {
            list.push_back({0, 0, 1e-16});
        } else if (i % 1000 == 1) {
            list.push_back({0, 3, -1e-16});
        } else if (i % 777 == 0) {
            list.push_back({-1, 0, 5.0});
        } else if (i % 555 == 0) {
            list.push_back({12, 12, 5.0});  // row 12 is outside ndof = 10
        } else {
            const int row = 1 + (i * 9) / n;
            list.push_back({row, (i % 3 == 0) ? row : 0, 0.1 * ((i % 7) - 3)});
        }
    }
    return list;
}

TEST(RowSums, EveryRowIsSummedInListOrderWhateverTheThreadCount) {
    const TripletList list = order_sensitive_list();
    const int ndof = 10;
    std::vector<double> abs(ndof, 0.0), diag(ndof, 0.0);
    for (const Triplet& t : list) {
        if (t.row < 0 || t.row >= ndof) continue;
        abs[static_cast<std::size_t>(t.row)] += std::abs(t.value);
        if (t.row == t.col) diag[static_cast<std::size_t>(t.row)] += t.value;
    }
    ASSERT_EQ(diag[0], 1.0);
    ASSERT_EQ(abs[0], 1.0);
    for (int threads : {1, 2, 3, 8}) {
        ThreadCount scope(threads);
        const RowSums sums = row_sums_in_list_order(list, ndof);
        ASSERT_EQ(sums.abs.size(), 10u);
        ASSERT_EQ(sums.diag.size(), 10u);
        for (int r = 0; r < ndof; ++r) {
            const auto k = static_cast<std::size_t>(r);
            EXPECT_TRUE(same_bits(sums.abs[k], abs[k])) << threads << " threads, row " << r;
            EXPECT_TRUE(same_bits(sums.diag[k], diag[k])) << threads << " threads, row " << r;
        }
    }
}

TEST(RowSums, EmptyListAndNoRows) {
    const RowSums none = row_sums_in_list_order(TripletList{}, 3);
    EXPECT_EQ(none.abs, std::vector<double>(3, 0.0));
    EXPECT_EQ(none.diag, std::vector<double>(3, 0.0));
    const RowSums rowless = row_sums_in_list_order(TripletList{{0, 0, 1.0}}, 0);
    EXPECT_TRUE(rowless.abs.empty());
    EXPECT_TRUE(rowless.diag.empty());
}

}  // namespace
}  // namespace quellarion
