// The table extrapolation of the axial springs under its switches and the
// continuation's cap-only flag, given to the kernel in its context. The
// switches' reading rules are tested with the reader (tests/driver).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/env_switches.hpp"
#include "model/dof_map.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/springs.hpp"

namespace quellarion {
namespace {

TEST(SpringSwitches, PrefixNumberHelpers) {
    setenv("QLR_TEST_PREFIX_NUMBER", "12.5kg", 1);
    EXPECT_EQ(env_real_prefix("QLR_TEST_PREFIX_NUMBER").value_or(-1), 12.5);
    EXPECT_EQ(env_whole_prefix("QLR_TEST_PREFIX_NUMBER").value_or(-1), 12);
    setenv("QLR_TEST_PREFIX_NUMBER", "kg", 1);
    EXPECT_FALSE(env_real_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
    EXPECT_FALSE(env_whole_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
    setenv("QLR_TEST_PREFIX_NUMBER", "-inf", 1);
    EXPECT_FALSE(env_real_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
    unsetenv("QLR_TEST_PREFIX_NUMBER");
    EXPECT_FALSE(env_real_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
}

// Table of a SPRINGA: last segment from (1, 10) to (2, 15), slope 5.
SpringDef extrapolated_spring() {
    SpringDef s;
    s.node1 = 1;
    s.node2 = 2;
    s.stiffness = 10.0;
    s.table = {{0.0, 0.0}, {1.0, 10.0}, {2.0, 15.0}};
    return s;
}

struct Extrapolation {
    bool master = false, cap_tangent = false, homotopy = false;
};

// F and K at elongation 3 (one past the last point) under the given switches.
void expect_extrapolated(const Extrapolation& on, double blend, bool cap_only, double F, double K,
                         const std::string& what) {
    SpringContinuationSwitches sw;
    sw.table.extrapolate = on.master;
    sw.table.cap_tangent = on.cap_tangent;
    sw.table.force_homotopy = on.homotopy;
    SpringContinuationState state;
    state.force_cap_only = cap_only;
    KernelContext ctx;
    ctx.springs = &sw;
    ctx.spring_continuation = &state;
    double f = 0.0, k = 0.0;
    springa_nlgeom_axial(ctx, extrapolated_spring(), 4.0, 1.0, &f, &k, blend);
    EXPECT_NEAR(f, F, 1e-12) << what;
    EXPECT_NEAR(k, K, 1e-12) << what;
}

TEST(SpringaExtrapolation, FollowsTheLastSegmentBehindItsSwitches) {
    struct Case {
        Extrapolation on;
        double blend;
        bool cap_only;
        double F, K;
    };
    const Case cases[] = {
        {{}, 1.0, false, 15.0, 0.0},                                     // flat without the master
        {{true}, 1.0, false, 20.0, 5.0},                                 // the line of the last segment
        {{true}, 1.0, true, 15.0, 0.0},                                  // capped assembly
        {{true, true}, 1.0, false, 20.0, 0.0},                           // the line, no tangent
        {{true, false, true}, 0.25, false, 0.75 * 15.0 + 0.25 * 20.0, 0.25 * 5.0},
        {{true, false, true}, -2.0, false, 15.0, 0.0},                   // a negative factor counts as 0
        {{true, false, true}, 1.0, false, 20.0, 5.0},
        {{true}, 0.25, false, 20.0, 5.0},                                // no blend without its switch
    };
    int i = 0;
    for (const Case& c : cases) expect_extrapolated(c.on, c.blend, c.cap_only, c.F, c.K, "case " + std::to_string(i++));
}

TEST(SpringaExtrapolation, TheForceSumExtrapolatesWhateverTheCapOnlyFlagSays) {
    Model m;
    m.nodes[1] = {0.0, 0.0, 0.0};
    m.nodes[2] = {1.0, 0.0, 0.0};
    m.springs = {extrapolated_spring()};
    DofMap dm;
    dm.node_ids = {1, 2};
    dm.node_index = {{1, 0}, {2, 1}};
    dm.ndof = 6;
    std::vector<double> u(6, 0.0);
    u[3] = 3.0;
    SpringContinuationSwitches sw;
    sw.table.extrapolate = true;
    SpringContinuationState state;
    state.force_cap_only = true;
    KernelContext ctx;
    ctx.springs = &sw;
    ctx.spring_continuation = &state;
    EXPECT_EQ(total_extrap_spring_axial_force_sum(ctx, m, dm, u), 20.0);
    EXPECT_TRUE(state.force_cap_only);
    EXPECT_EQ(total_extrap_spring_axial_force_sum(KernelContext{}, m, dm, u), 0.0) << "without the switch";
}

// Two runs in one process, each with its own switches and continuation: the
// kernel answers each from its own context.
TEST(SpringaExtrapolation, TwoContextsInOneProcessGiveTheirOwnAnswers) {
    SpringContinuationSwitches extrapolating;
    extrapolating.table.extrapolate = true;
    SpringContinuationState free_state, capped_state;
    capped_state.force_cap_only = true;
    KernelContext a, b;
    a.springs = &extrapolating;
    a.spring_continuation = &free_state;
    b.springs = &extrapolating;
    b.spring_continuation = &capped_state;
    const SpringDef s = extrapolated_spring();
    double fa = 0.0, ka = 0.0, fb = 0.0, kb = 0.0, fc = 0.0, kc = 0.0;
    springa_nlgeom_axial(a, s, 4.0, 1.0, &fa, &ka, 1.0);
    springa_nlgeom_axial(b, s, 4.0, 1.0, &fb, &kb, 1.0);
    springa_nlgeom_axial(KernelContext{}, s, 4.0, 1.0, &fc, &kc, 1.0);
    EXPECT_EQ(fa, 20.0);
    EXPECT_EQ(ka, 5.0);
    EXPECT_EQ(fb, 15.0);
    EXPECT_EQ(kb, 0.0);
    EXPECT_EQ(fc, 15.0);
    EXPECT_EQ(kc, 0.0);
}

}  // namespace
}  // namespace quellarion
