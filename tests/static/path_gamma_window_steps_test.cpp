// The sizing of the high-gamma load advance and the levels its balances try,
// as pure decisions over small records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "static/path_gamma_window_steps.hpp"

namespace quellarion {
namespace {

// A phase-1 advance at lam = 0.1 toward 0.2 with gamma past the high-gamma
// threshold, outside every window and every switch off.
PathLamAdvanceInput outside() {
    PathLamAdvanceInput in;
    in.lam = 0.1;
    in.lam_target = 0.2;
    in.gamma = 0.45;
    in.gamma_target = 0.9;  // far: no plateau unless in stage 1
    in.gamma_high = 0.4;
    in.stage = 0.5;
    return in;
}

struct PlanCase {
    const char* name;
    void (*set)(PathLamAdvanceInput&);
    PathLamAdvanceKind kind;
    double d_lam;
    const char* line;  // nullptr: not checked
};

const PlanCase kPlans[] = {
    {"plain phase-1 step", [](PathLamAdvanceInput&) {}, PathLamAdvanceKind::plain, 2.5e-5,
     "  path-γ high-γ micro λ-advance → 0.100025 γ-ok"},
    {"stage 1 outside the burst zone keeps the small step", [](PathLamAdvanceInput& in) { in.stage = 0.996; },
     PathLamAdvanceKind::plain, 2.5e-5, "  path-γ high-γ micro λ-advance → 0.100025 plateau"},
    {"stage 1 in the burst zone", [](PathLamAdvanceInput& in) {
         in.stage = 0.996;
         in.wide_zone = true;
     },
     PathLamAdvanceKind::plain, 8e-4, "  path-γ high-γ micro λ-advance → 0.100800 (stage1 wall) plateau"},
    {"gamma plateau below the stage-1 mark", [](PathLamAdvanceInput& in) { in.gamma_target = 0.45005; },
     PathLamAdvanceKind::plain, 2.5e-5, "  path-γ high-γ micro λ-advance → 0.100025 plateau"},
    {"burst takes the whole rest and holds the level", [](PathLamAdvanceInput& in) {
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
     },
     PathLamAdvanceKind::burst, 0.1, "  path-γ high-γ micro λ-advance → 0.100000 (stage1 wall burst) plateau"},
    {"burst fraction below the stage-1 step", [](PathLamAdvanceInput& in) {
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
         in.burst_frac = 0.05;
         in.lam_target = 0.1 + 0.01;
     },
     PathLamAdvanceKind::burst, 8e-4, nullptr},
    {"burst held above the carry low bound", [](PathLamAdvanceInput& in) {
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
         in.carry_high_equil = true;
         in.lam = 0.231;
         in.lam_target = 0.25;
     },
     PathLamAdvanceKind::plain, 0.019, "  path-γ high-γ micro λ-advance → 0.250000 (stage1 wall) plateau"},
    {"burst inside a window without the hand-off cap", [](PathLamAdvanceInput& in) {
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
         in.any_window = true;
     },
     PathLamAdvanceKind::plain, 0.1, nullptr},
    {"rest below the step", [](PathLamAdvanceInput& in) { in.lam_target = 0.10001; }, PathLamAdvanceKind::plain,
     1e-5, nullptr},
    {"window cap of the eps hand-off", [](PathLamAdvanceInput& in) {
         in.carry_eps_handoff = true;
         in.any_window = true;
         in.lam = 0.233;
         in.lam_target = 0.24;
     },
     PathLamAdvanceKind::handoff, 2e-5, "  path-γ high-γ micro λ-advance → 0.233000 (eps-handoff λ-bal) γ-ok"},
    {"graduated cap past the carry bound", [](PathLamAdvanceInput& in) {
         in.carry_eps_handoff = true;
         in.graduate = true;
         in.any_window = true;
         in.lam = 0.2335;
         in.lam_target = 0.24;
     },
     PathLamAdvanceKind::handoff, 1.5e-5, nullptr},
    {"graduate switch below the carry bound keeps the hand-off step", [](PathLamAdvanceInput& in) {
         in.carry_eps_handoff = true;
         in.graduate = true;
         in.any_window = true;
         in.lam = 0.2320;
         in.lam_target = 0.24;
     },
     PathLamAdvanceKind::handoff, 2e-5, nullptr},
    {"closure window crossing the carry bound is capped", [](PathLamAdvanceInput& in) {
         in.carry_eps_handoff = true;
         in.closure_window = true;
         in.stage = 1.0;
         in.wide_zone = true;
         in.lam = 0.2327;
         in.lam_target = 0.24;
     },
     PathLamAdvanceKind::handoff, 2e-5, nullptr},
    {"closure window within the carry bound is not", [](PathLamAdvanceInput& in) {
         in.carry_eps_handoff = true;
         in.closure_window = true;
         in.lam = 0.2310;
         in.lam_target = 0.24;
     },
     PathLamAdvanceKind::plain, 2.5e-5, nullptr},
    {"level at its target", [](PathLamAdvanceInput& in) { in.lam = 0.2 - 1e-15; }, PathLamAdvanceKind::stop, 0.0,
     ""},
    {"gamma neither on its plateau nor high", [](PathLamAdvanceInput& in) { in.gamma = 0.3; },
     PathLamAdvanceKind::stop, 0.0, ""},
    {"merge without the burst zone stops", [](PathLamAdvanceInput& in) {
         in.k = 1;
         in.stage = 1.0;
         in.burst = true;
     },
     PathLamAdvanceKind::stop, 0.0, ""},
    {"merge without the burst switch stops", [](PathLamAdvanceInput& in) {
         in.k = 1;
         in.stage = 1.0;
         in.wide_zone = true;
     },
     PathLamAdvanceKind::stop, 0.0, ""},
    {"merged burst", [](PathLamAdvanceInput& in) {
         in.k = 3;
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
         in.lam = 0.15;
     },
     PathLamAdvanceKind::burst, 0.05, "  path-γ high-γ micro λ-advance → 0.150000 merge=3 (stage1 wall burst) plateau"},
};

TEST(PathLamAdvancePlan, SizesKindsAndLines) {
    for (const PlanCase& c : kPlans) {
        SCOPED_TRACE(c.name);
        PathLamAdvanceInput in = outside();
        c.set(in);
        const PathLamAdvancePlan plan = path_gamma_lam_advance_plan(in);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_NEAR(plan.d_lam, c.d_lam, 1e-15);
        if (c.line != nullptr) {
            EXPECT_EQ(plan.line, c.line);
        }
    }
}

TEST(PathLamAdvancePlan, PlainStepsFromOutsideReachTheTarget) {
    // 2.5e-5 per pass: 40 passes cover 1e-3, the last one no further than it.
    PathLamAdvanceInput in = outside();
    in.lam_target = in.lam + 1e-3 - 1e-7;
    int passes = 0;
    while (true) {
        const PathLamAdvancePlan plan = path_gamma_lam_advance_plan(in);
        if (plan.kind == PathLamAdvanceKind::stop) break;
        ASSERT_EQ(plan.kind, PathLamAdvanceKind::plain);
        in.lam += plan.d_lam;
        ASSERT_LE(in.lam, in.lam_target + 1e-15);
        ++passes;
        ASSERT_LT(passes, 100);
    }
    EXPECT_EQ(passes, 40);
    EXPECT_NEAR(in.lam, in.lam_target, 1e-14);
}

TEST(PathBalanceTries, BurstOfTheWholeRestHalvesElevenTimes) {
    PathLamAdvanceInput in = outside();
    in.stage = 1.0;
    in.wide_zone = true;
    in.burst = true;
    in.lam = 0.2;
    in.lam_target = 0.3;
    const PathLamAdvancePlan plan = path_gamma_lam_advance_plan(in);
    ASSERT_EQ(plan.kind, PathLamAdvanceKind::burst);
    const std::vector<PathBalanceTry> tries = path_gamma_balance_tries(in.lam, plan.d_lam, in.lam_target, 12, true);
    ASSERT_EQ(tries.size(), 12u);
    EXPECT_EQ(tries[0].lam, 0.3);  // the target itself, not 0.2 + 0.1 rounded
    EXPECT_NEAR(tries[0].d_lam, 0.1, 1e-15);
    for (std::size_t h = 1; h < tries.size(); ++h) {
        EXPECT_DOUBLE_EQ(tries[h].d_lam, tries[h - 1].d_lam / 2);
        EXPECT_DOUBLE_EQ(tries[h].lam, 0.2 + tries[h].d_lam);
    }
    EXPECT_DOUBLE_EQ(tries.back().d_lam, 0.1 / 2048);
}

TEST(PathBalanceTries, BudgetFloorAndTargetRules) {
    struct Case {
        const char* name;
        double lam, d_lam, target;
        int budget;
        bool snap;
        std::vector<PathBalanceTry> want;
    };
    const Case cases[] = {
        {"one try without substeps", 0.2, 0.01, 0.3, 1, true, {{0.21, 0.01}}},
        {"no try below the floor", 0.2, 5e-17, 0.3, 12, true, {}},
        {"halving ends at the floor", 0.2, 3e-16, 0.3, 12, true, {{0.2 + 3e-16, 3e-16}, {0.2 + 1.5e-16, 1.5e-16}}},
        {"a try near the target snaps to it", 0.2, 0.1 - 5e-15, 0.3, 1, true, {{0.3, 0.3 - 0.2}}},
        {"hand-off tries never pass the target", 0.2, 0.1 + 1e-9, 0.3, 2, false,
         {{0.3, 0.1 + 1e-9}, {0.2 + (0.1 + 1e-9) / 2, (0.1 + 1e-9) / 2}}},
        {"the hand-off rule does not snap from below", 0.2, 0.1 - 5e-15, 0.3, 1, false, {{0.2 + 0.1 - 5e-15, 0.1 - 5e-15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PathBalanceTry> got = path_gamma_balance_tries(c.lam, c.d_lam, c.target, c.budget, c.snap);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].lam, c.want[i].lam);
            EXPECT_DOUBLE_EQ(got[i].d_lam, c.want[i].d_lam);
        }
    }
}

}  // namespace
}  // namespace quellarion
