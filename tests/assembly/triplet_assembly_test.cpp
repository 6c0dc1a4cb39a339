#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "fixtures/block_model.hpp"
#include "assembly/triplet_assembly.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

class ThreadCount {
public:
    explicit ThreadCount(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(previous_); }

private:
    int previous_;
};

TripletList assemble_with(const Model& m, int threads) {
    ThreadCount scope(threads);
    const DofMap dm = build_dof_map(m);
    const AffineConstraints none;
    TripletList out;
    assemble_sparse_trips(KernelContext{}, m, dm, none, out);
    return out;
}

std::string assembly_failure(const Model& m, int threads) {
    try {
        assemble_with(m, threads);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// The list, entry for entry and bit for bit, does not depend on the thread
// count, so the summed matrix and every result file do not either.
TEST(TripletAssembly, SameListForAnyThreadCount) {
    const Model m = test::make_block(9, 5, 4, 3.0, 1.0, 1.0);
    const TripletList one = assemble_with(m, 1);
    ASSERT_EQ(one.size(), 180u * 576u);
    for (int threads : {2, 3, 8}) {
        const TripletList other = assemble_with(m, threads);
        ASSERT_EQ(other.size(), one.size()) << threads;
        bool same = true;
        for (std::size_t k = 0; k < one.size() && same; ++k) {
            same = one[k].row == other[k].row && one[k].col == other[k].col &&
                   std::memcmp(&one[k].value, &other[k].value, sizeof(double)) == 0;
        }
        EXPECT_TRUE(same) << threads << " threads";
    }
}

// Large enough that every run of 8 threads and the parallel row sums of the
// stabilisation have work. The first 50 elements are so soft that they give no
// entry at all, so every later run's stretch of the list moves to close the
// gap; a free node and the nodes of soft elements only get the tiny spring.
TEST(TripletAssembly, SameListForAnyThreadCountWhenRunsGiveLessThanTheirBound) {
    Model m = test::make_block(21, 15, 14, 3.0, 2.0, 2.0);
    auto& all = m.elsets["ALL"];
    std::vector<std::int32_t> soft(all.begin(), all.begin() + 50);
    all.erase(all.begin(), all.begin() + 50);
    m.elsets["SOFT"] = soft;
    Material weak;
    weak.name = "WEAK";
    weak.youngs_modulus = 1e-40;
    weak.poisson_ratio = 0.3;
    m.materials["WEAK"] = weak;
    m.section_materials["SOFT"] = "WEAK";
    m.nodes[999999] = {10.0, 10.0, 10.0};
    const std::size_t elements = 21u * 15u * 14u;
    const TripletList one = assemble_with(m, 1);
    ASSERT_GE(one.size(), (elements - 50u) * 576u + 6u);
    for (std::size_t k = (elements - 50u) * 576u; k < one.size(); ++k) {
        EXPECT_EQ(one[k].row, one[k].col);
        EXPECT_GT(one[k].value, 0.0);
    }
    // The springs are those a plain pass over the element entries asks for:
    // 1e-10 of the largest diagonal on every row whose absolute sum is below
    // 2^-46 of it.
    const std::size_t element_entries = (elements - 50u) * 576u;
    const int ndof = build_dof_map(m).ndof;
    std::vector<double> row_abs(static_cast<std::size_t>(ndof), 0.0), diag(static_cast<std::size_t>(ndof), 0.0);
    for (std::size_t k = 0; k < element_entries; ++k) {
        row_abs[static_cast<std::size_t>(one[k].row)] += std::abs(one[k].value);
        if (one[k].row == one[k].col) diag[static_cast<std::size_t>(one[k].row)] += one[k].value;
    }
    double largest = 1.0;
    for (double d : diag) largest = std::max(largest, std::abs(d));
    std::vector<int> expected_rows, spring_rows;
    for (int i = 0; i < ndof; ++i)
        if (row_abs[static_cast<std::size_t>(i)] < largest * std::ldexp(1.0, -46)) expected_rows.push_back(i);
    for (std::size_t k = element_entries; k < one.size(); ++k) {
        spring_rows.push_back(one[k].row);
        EXPECT_EQ(one[k].value, 1e-10 * largest) << one[k].row;
    }
    EXPECT_EQ(spring_rows, expected_rows);
    for (int threads : {2, 3, 8}) {
        const TripletList other = assemble_with(m, threads);
        ASSERT_EQ(other.size(), one.size()) << threads;
        bool same = true;
        for (std::size_t k = 0; k < one.size() && same; ++k) {
            same = one[k].row == other[k].row && one[k].col == other[k].col &&
                   std::memcmp(&one[k].value, &other[k].value, sizeof(double)) == 0;
        }
        EXPECT_TRUE(same) << threads << " threads";
    }
}

// Two elements lose their material; the one at the lower position is named
// whatever the thread count, although with 8 threads the other one sits at the
// start of a later run and fails first.
TEST(TripletAssembly, LowestFailingElementIsNamedWithAnyThreadCount) {
    Model m = test::make_block(12, 4, 4, 3.0, 1.0, 1.0);
    auto& all = m.elsets["ALL"];
    for (std::int32_t id : {145, 48}) all.erase(std::find(all.begin(), all.end(), id));
    for (int threads : {1, 2, 8}) {
        EXPECT_EQ(assembly_failure(m, threads), "单元未找到材料截面: 48") << threads << " threads";
    }
}

}  // namespace
}  // namespace quellarion
