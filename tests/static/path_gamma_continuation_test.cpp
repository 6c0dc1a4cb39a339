// The decisions of the path-parameter continuation at an attempt's head (the
// activation of the step's continuation, the target cap in the hand-off zone)
// and of its reference state (the branch sign, the burst-or-cap pick).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "static/continuation/path_gamma_continuation.hpp"
#include "static/continuation/path_gamma_reference.hpp"
#include "static/continuation/spring_branch_predictor.hpp"

namespace quellarion {
namespace {

// A level is taken over when lam_start lies strictly below it and lam_target reaches it to within
// 1e-12. The result is a separate question: true only if the target goes beyond the stored lam_on
// by more than that tolerance, so an increment ending at 0.3 stores 0.3 and still returns false.
TEST(PathGammaActivation, SwitchOnLevelInsideTheAttempt) {
    struct Case {
        const char* name;
        // A negative value means that the level has not yet been met in this step; once set, a
        // later crossing does not replace it (0.3 stays although 0.5 is crossed).
        double lam_on_before;  // of the step
        double level;          // the run's switch-on fraction
        double lam_start, lam_target;
        double lam_on;  // after
        bool active;
    };
    const Case cases[] = {
        {"below the level", -1.0, 0.23, 0.1, 0.2, -1.0, false},
        {"crossing it", -1.0, 0.23, 0.2, 0.3, 0.23, true},
        {"ending at it: set, runs from the next increment", -1.0, 0.3, 0.2, 0.3, 0.3, false},
        {"ending within 1e-12 below it", -1.0, 0.3 + 5e-13, 0.2, 0.3, 0.3 + 5e-13, false},
        {"ending 1e-11 below it", -1.0, 0.3 + 1e-11, 0.2, 0.3, -1.0, false},
        {"starting at it", -1.0, 0.2, 0.2, 0.3, -1.0, false},
        {"the increment after", 0.3, 0.3, 0.3, 0.4, 0.3, true},
        {"set once per step", 0.3, 0.5, 0.4, 0.6, 0.3, true},
        {"a cut-back retry at its level", 0.3, 0.3, 0.2, 0.3, 0.3, false},
        {"target within 1e-12 of it", 0.3, 0.3, 0.3, 0.3 + 5e-13, 0.3, false},
    };
    for (const Case& c : cases) {
        PathGammaState st;
        st.lam_on = c.lam_on_before;
        EXPECT_EQ(path_gamma_activate(st, c.level, c.lam_start, c.lam_target), c.active) << c.name;
        // Exact comparison: the stored value is the level itself, not the increment's end, even
        // when the two differ by 5e-13.
        EXPECT_EQ(st.lam_on, c.lam_on) << c.name;
    }
}

TEST(PathGammaActivation, ALevelBeyondTheStepsLastIncrementNeverActivates) {
    // Increments of 0.1 to the end of the step; the level lies past it.
    PathGammaState st;
    // One state goes through the ten increments, so a level set too early would show in the later
    // ones as well. The last target is 1.0, short of 1.001 by far more than the 1e-12 tolerance.
    for (int k = 0; k < 10; ++k) {
        EXPECT_FALSE(path_gamma_activate(st, 1.001, 0.1 * k, 0.1 * (k + 1))) << k;
        EXPECT_LT(st.lam_on, 0.0) << k;
    }
}

// Sets just the hand-off switch and leaves the bounds and steps at their defaults, on which the
// numbers in the tables below depend.
SpringContinuationSwitches handoff_switches() {
    SpringContinuationSwitches sw;
    sw.path.wall_burst_carry_eps_handoff = true;
    return sw;
}

TEST(PathGammaHandoffCap, TargetsCappedInsideTheZone) {
    // Defaults: carry bounds 0.2307 and 0.23125 + 0.0015, hand-off bound
    // 0.235, graduate bound 0.236; steps 2e-5 and 1.5e-5 (graduate).
    struct Case {
        const char* name;
        double lam_start, lam_target;
        bool past, capped;
        // The step can be non-zero without a cap: from 0.2325 to 0.23251 is 1e-5, less than the
        // zone's 2e-5, so the zone is reported but the target stays.
        double target, step;
        const char* zone;
    };
    const Case cases[] = {
        {"below the carry bound less 3e-4", 0.2324, 0.25, false, false, 0.25, 0.0, ""},
        {"from the carry bound less 3e-4", 0.23245, 0.25, false, true, 0.23247, 2e-5, " zone=eps-handoff"},
        {"just below the carry bound", 0.2327, 0.25, false, true, 0.23272, 2e-5, " zone=eps-handoff"},
        {"at the carry bound", 0.23275, 0.25, false, true, 0.232765, 1.5e-5, " zone=graduate"},
        {"past the carry bound", 0.2328, 0.25, false, true, 0.232815, 1.5e-5, " zone=graduate"},
        {"just below the hand-off bound", 0.2349, 0.25, false, true, 0.234915, 1.5e-5, " zone=graduate"},
        {"past the hand-off bound", 0.2351, 0.25, true, false, 0.25, 0.0, ""},
        {"a target inside the step", 0.2325, 0.23251, false, false, 0.23251, 2e-5, " zone=eps-handoff"},
        {"an empty attempt", 0.2325, 0.2325, false, false, 0.2325, 0.0, ""},
    };
    const SpringContinuationSwitches sw = handoff_switches();
    for (const Case& c : cases) {
        const PathHandoffCap cap = path_gamma_handoff_cap(sw.path, c.lam_start, c.lam_target);
        EXPECT_EQ(cap.past_handoff, c.past) << c.name;
        EXPECT_EQ(cap.capped, c.capped) << c.name;
        // The capped target is a rounded sum, for example 0.23245 + 2e-5 = 0.23247, hence the
        // tolerance; the step is compared exactly.
        EXPECT_NEAR(cap.lam_target, c.target, 1e-15) << c.name;
        EXPECT_EQ(cap.step, c.step) << c.name;
        EXPECT_EQ(cap.zone, c.zone) << c.name;
    }
}

TEST(PathGammaHandoffCap, NothingWithoutTheHandoffSwitchAndTheLineOfACap) {
    // 0.2325 would be capped with the switch on, and 0.3 below would count as past the hand-off
    // bound of 0.235; with default switches neither happens.
    const PathHandoffCap off = path_gamma_handoff_cap(PathGammaSwitches{}, 0.2325, 0.25);
    EXPECT_FALSE(off.capped || off.past_handoff);
    EXPECT_EQ(off.lam_target, 0.25);
    EXPECT_FALSE(path_gamma_handoff_cap(PathGammaSwitches{}, 0.3, 0.4).past_handoff);

    const PathHandoffCap cap = path_gamma_handoff_cap(handoff_switches().path, 0.2328, 0.25);
    // The second argument is the target before the cap, printed as dt_λ; the reduced one comes
    // from the cap record, 0.2328 + 1.5e-5 = 0.232815.
    EXPECT_EQ(path_gamma_handoff_cap_line(cap, 0.25),
              "  path-γ handoff inc λ-guard branch=dt_step_cap dt_λ=0.250000 capped_λ=0.232815 zone=graduate "
              "step=0.000015");

    // The bounds and steps are the switches' own.
    SpringContinuationSwitches sw = handoff_switches();
    sw.path.wall_burst_eps_handoff_lam_step = 1e-3;
    // Moves the carry bound to 0.2312 + 0.0015 = 0.2327. The start 0.2325 is still below it and
    // within 3e-4 of it, so the hand-off step applies and gives 0.2325 + 1e-3 = 0.2335.
    sw.path.wall_burst_carry_lam_hi = 0.2312;
    const PathHandoffCap moved = path_gamma_handoff_cap(sw.path, 0.2325, 0.25);
    EXPECT_TRUE(moved.capped);
    EXPECT_NEAR(moved.lam_target, 0.2335, 1e-15);
}

TEST(PathGammaBranchSign, TiesGoToThePlusBranchAndToTheBurst) {
    struct Case {
        double plus, minus;
        int sign;
    };
    // The larger score wins and the comparison has no tolerance: an excess of 1e-15 on the minus
    // side already gives -1.
    const Case signs[] = {{1.0, 1.0, 1}, {0.0, 0.0, 1}, {2.0, 1.0, 1}, {1.0, 1.0 + 1e-15, -1}, {-1.0, 0.5, -1}};
    for (const Case& c : signs) EXPECT_EQ(path_gamma_sign_by_scores(c.plus, c.minus), c.sign) << c.plus << " " << c.minus;

    struct Pick {
        double sb, sc;
        bool burst;
    };
    // Here the smaller score wins, and the burst keeps a margin of 1e-12 in its favour, the bound
    // included.
    const Pick picks[] = {{1.0, 1.0, true}, {1.0 + 1e-12, 1.0, true}, {1.0 + 2e-12, 1.0, false},
                          {0.5, 1.0, true},  {2.0, 1.0, false}};
    for (const Pick& p : picks) EXPECT_EQ(path_gamma_basin_picks_burst(p.sb, p.sc), p.burst) << p.sb << " " << p.sc;
}

TEST(PathGammaBranchSign, AStartEqualToTheCappedStateTakesThePlusBranch) {
    // No direction: the probe is not made, whatever the model.
    Model m;
    m.nodes[1] = {0.0, 0.0, 0.0};
    m.nodes[2] = {1.0, 0.0, 0.0};
    SpringDef s;
    s.node1 = 1;
    s.node2 = 2;
    s.stiffness = 10.0;
    m.springs = {s};
    const DofMap map = build_dof_map(m);
    SpringPathContext c;
    c.working = &m;
    c.dof_map = &map;
    // Guards near[0] below, which needs at least one degree of freedom.
    ASSERT_GT(map.ndof, 0);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.25);
    EXPECT_EQ(choose_branch_sign(c, u, u), 1);
    std::vector<double> near = u;
    // Doubles near 0.25 are about 5.6e-17 apart, so this addition really changes the entry. The
    // plus branch must therefore come from a tolerance on the difference, not from bitwise
    // equality.
    near[0] += 1e-16;
    EXPECT_EQ(choose_branch_sign(c, u, near), 1);
}

}  // namespace
}  // namespace quellarion
