/*
 * Checks the initial, start and end temperature that a node gets from the model's sparse
 * temperature maps. A walk that moves forward through the maps is compared with a separate search
 * per node on random models, and a small table of cases spells out the fallback rule. The walk has
 * to be asked in ascending node order, as both loops do.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "model/model.hpp"
#include "model/step_node_temperatures.hpp"

namespace quellarion {
namespace {

// The walk along the maps gives what the search per node gives, for maps
// that each hold another scattered part of the nodes (some none, some ids
// that are not nodes), asked for every node in ascending order.
TEST(StepNodeTemperatures, AscendingWalkAgreesWithTheSearchPerNode) {
    std::mt19937 random(29);
    for (int trial = 0; trial < 40; ++trial) {
        Model m;
        std::uniform_int_distribution<int> share(0, 4), gap(1, 3);
        std::int32_t id = -5;
        for (int k = 0; k < 200; ++k) m.nodes[id += gap(random)] = {0.0, 0.0, 0.0};
        // Each number is a threshold from 0 to 4 against a draw from the same range: 0 leaves the
        // map empty, 4 fills about four fifths of it.
        const int initial = share(random), start = share(random), end = share(random);
        for (std::int32_t n = -10; n <= id + 10; ++n) {
            const double v = 0.25 * n;
            if (share(random) < initial) m.initial_temperatures[n] = v + 1.0;
            if (share(random) < start) m.previous_temperatures[n] = v + 2.0;
            if (share(random) < end) m.temperatures[n] = v + 3.0;
        }
        AscendingStepNodeTemperatures walk(m);
        for (const auto& [n, xyz] : m.nodes) {
            const StepNodeTemperatures a = walk.at(n);
            const StepNodeTemperatures b = step_node_temperatures(m, n);
            EXPECT_EQ(a.initial, b.initial) << "trial " << trial << " node " << n;
            EXPECT_EQ(a.start, b.start) << "trial " << trial << " node " << n;
            EXPECT_EQ(a.end, b.end) << "trial " << trial << " node " << n;
        }
    }
}

TEST(StepNodeTemperatures, EachFallsBackToTheOneBefore) {
    Model m;
    m.initial_temperatures[2] = 10.0;
    m.previous_temperatures[3] = 20.0;
    m.temperatures[4] = 30.0;
    m.initial_temperatures[5] = 1.0;
    m.temperatures[5] = 3.0;
    AscendingStepNodeTemperatures walk(m);
    const struct {
        // Node 5 has no start entry, so its start falls back to the initial 1 while its end keeps
        // its own 3. Node 3 has only a start entry: initial is 0 and end repeats 20.
        std::int32_t node;
        double initial, start, end;
    } cases[] = {{1, 0, 0, 0}, {2, 10, 10, 10}, {3, 0, 20, 20}, {4, 0, 0, 30}, {5, 1, 1, 3}, {6, 0, 0, 0}};
    for (const auto& c : cases) {
        const StepNodeTemperatures t = walk.at(c.node);
        EXPECT_EQ(t.initial, c.initial) << c.node;
        EXPECT_EQ(t.start, c.start) << c.node;
        EXPECT_EQ(t.end, c.end) << c.node;
    }
}

}  // namespace
}  // namespace quellarion
