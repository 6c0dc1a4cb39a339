// The mechanism scan of a large system, walked on one thread and on several:
// the same parts, idle DOFs and loose axes, and the refusal names the same
// DOF.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/mechanism_check.hpp"
#include "base/solution_error.hpp"
#include "model/dof_map.hpp"

namespace quellarion {
namespace {

// Two chains of bars along x (3 DOFs a node, each bar's 6 x 6 block coupling
// every component, as an element's block does), the first held at its first
// node, the second held by nothing; one node between them has no stiffness.
// Over a million entries, so that the scan is shared.
struct Chains {
    TripletList trips;
    DofMap map;
    std::vector<int> prescribed;
    int idle_node = 0;
    int second_first_node = 0;
};

Chains two_chains(int bars_each) {
    Chains c;
    const int nodes = 2 * (bars_each + 1) + 1;
    c.idle_node = bars_each + 1;
    c.second_first_node = bars_each + 2;
    for (int i = 0; i < nodes; ++i) c.map.node_ids.push_back(i + 1);
    c.map.ndof = 3 * nodes;
    c.map.dofs_per_node = 3;
    auto bar = [&](int a, int b, double k) {
        const int dofs[6] = {3 * a, 3 * a + 1, 3 * a + 2, 3 * b, 3 * b + 1, 3 * b + 2};
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                const double sign = (i < 3) == (j < 3) ? 1.0 : -1.0;
                const double coupling = i % 3 == j % 3 ? 1.0 : 0.25;
                c.trips.push_back(Triplet{dofs[i], dofs[j], sign * coupling * k});
            }
        }
    };
    for (int e = 0; e < bars_each; ++e) bar(e, e + 1, 1.0e6 + e);
    for (int e = 0; e < bars_each; ++e) bar(c.second_first_node + e, c.second_first_node + e + 1, 2.0e6 + e);
    c.prescribed = {0, 1, 2};
    return c;
}

MechanismScan scan_on(const Chains& c, int threads) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    MechanismScan s = scan_mechanisms(c.trips, c.prescribed, AffineConstraints{}, c.map);
    omp_set_num_threads(before);
    return s;
}

TEST(MechanismScan, ASharedScanFindsWhatOneThreadFinds) {
    const Chains c = two_chains(15000);
    ASSERT_GE(c.trips.size(), std::size_t{1} << 20);
    const MechanismScan one = scan_on(c, 1);

    // What the system holds: the second chain is one part rooted at its least
    // DOF that moves freely along every axis, the first is held, the idle
    // node's DOFs are idle and in no part.
    const int second = 3 * c.second_first_node;
    EXPECT_EQ(one.part[static_cast<std::size_t>(second)], second);
    EXPECT_EQ(one.part.back(), second);
    EXPECT_EQ(one.part_size[static_cast<std::size_t>(second)], 3 * 15001);
    EXPECT_EQ(one.loose_axes[static_cast<std::size_t>(second)], 7);
    EXPECT_EQ(one.part[3], 3);
    EXPECT_EQ(one.loose_axes[3], 0);
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(one.idle[static_cast<std::size_t>(3 * c.idle_node + d)], 1);
        EXPECT_EQ(one.part[static_cast<std::size_t>(3 * c.idle_node + d)], -1);
    }

    for (int threads : {2, 3, 7}) {
        const MechanismScan shared = scan_on(c, threads);
        EXPECT_EQ(shared.idle, one.idle) << threads;
        EXPECT_EQ(shared.part, one.part) << threads;
        EXPECT_EQ(shared.part_size, one.part_size) << threads;
        EXPECT_EQ(shared.loose_axes, one.loose_axes) << threads;
    }

    // A load on the free chain is refused at its first loaded DOF.
    std::vector<double> load(static_cast<std::size_t>(c.map.ndof), 0.0);
    load[static_cast<std::size_t>(second + 4)] = 10.0;
    try {
        refuse_loaded_mechanisms(scan_on(c, 4), load, c.map);
        FAIL() << "the loaded free chain was not refused";
    } catch (const SolutionValidationError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("node=" + std::to_string(c.second_first_node + 2) + " dof=2"), std::string::npos)
            << text;
    }
}

}  // namespace
}  // namespace quellarion
