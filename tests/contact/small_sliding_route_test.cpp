#include <gtest/gtest.h>

#include <cmath>

#include "contact/assembly/penalty_assembly.hpp"
#include "model/dof_map.hpp"
#include "contact/anchor_fixtures.hpp"

namespace quellarion {
namespace {

using namespace contact_test;

// A unit block resting on a wider one through a small-sliding pair of
// penalty 1e6: quadrant anchors of total area 1, initial gaps 0.
Model resting(const std::string& type) {
    Model m;
    add_box(m, 1, 0, {-1, 2}, {-1, 2}, {0, 1});
    add_box(m, 2, 10, {0, 1}, {0, 1}, {1, 2});
    add_surface(m, "MASTER", {{1, 2}});
    add_surface(m, "SLAVE", {{2, 1}});
    SurfaceInteractionDef in;
    in.name = "INT";
    in.pressure_overclosure = "HARD";
    in.penalty_stiffness = 1e6;
    m.interactions["INT"] = in;
    m.contact_pairs.push_back(anchor_pair(type));
    return m;
}

struct Result {
    double fx = 0.0, fz = 0.0;
    std::vector<ActiveContactPoint> points;
};

Result press(const Model& m, std::array<double, 3> by) {
    const DofMap map = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (int n = 11; n <= 18; ++n)
        for (int c = 0; c < 3; ++c) u[static_cast<std::size_t>(map.node_index.at(n) * 3 + c)] = by[c];
    std::vector<double> residual(static_cast<std::size_t>(map.ndof), 0.0);
    TripletList trips;
    Result r;
    ContactTrackingState committed, next;
    committed.displacement.assign(u.size(), 0.0);
    const PenaltyContactCall call{m, map, u, ContactStepTime{}, 50.0, 1.0, ContactSwitches{}};
    assemble_penalty_contact_tracked(call, r.points, residual, trips, committed, next);
    for (int n = 11; n <= 14; ++n) {
        r.fx += residual[static_cast<std::size_t>(map.node_index.at(n) * 3)];
        r.fz += residual[static_cast<std::size_t>(map.node_index.at(n) * 3 + 2)];
    }
    return r;
}

// The gap of an anchor is its initial gap plus the normal part of the relative
// motion of its fixed slave and master points: pressed, the block carries the
// penalty pressure over its area; a slide does not change the gap; lifted, nothing.
TEST(SmallSlidingRoute, GapFollowsTheFixedAnchorPoints) {
    for (const std::string type : {"SURFACE TO SURFACE", "NODE TO SURFACE"}) {
        SCOPED_TRACE(type);
        const Model m = resting(type);
        const Result pressed = press(m, {0, 0, -1e-3});
        EXPECT_NEAR(pressed.fz, 1e6 * 1e-3, 1e-6);
        EXPECT_EQ(pressed.points.size(), 4u);
        const Result slid = press(m, {0.3, 0, -1e-3});
        EXPECT_NEAR(slid.fz, 1e6 * 1e-3, 1e-6);
        EXPECT_TRUE(press(m, {0, 0, 1e-3}).points.empty());
    }
}

// A SHIFT DIRECTION measures the gap along its direction instead of the
// anchor normal; the force still acts along the normal.
TEST(SmallSlidingRoute, ShiftDirectionMeasuresTheGapAlongItself) {
    Model m = resting("SURFACE TO SURFACE");
    ContactPairDef& pair = m.contact_pairs.front();
    pair.interference_given = true;
    pair.interference_value = 0.5;  // removed by the end of the step, where the call stands
    pair.interference_shift_given = true;
    pair.interference_shift_direction = {0.6, 0.0, 0.8};
    const Result r = press(m, {-0.01, 0, 0});
    EXPECT_NEAR(r.fz, 1e6 * 0.006, 1e-6);
    EXPECT_NEAR(r.fx, 0.0, 1e-9);
    EXPECT_TRUE(press(m, {0.01, 0, 0}).points.empty());
}

}  // namespace
}  // namespace quellarion
