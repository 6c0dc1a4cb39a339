// The sizing of the high-gamma load advance and the levels its balances try,
// as pure decisions over small records; the window steps that move no
// equilibrium (the gamma caps, the eps gamma, the skip lines, the closure's
// early outs) on an increment record without a model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/path_increment_harness.hpp"
#include "static/continuation/path_gamma_window_steps.hpp"

namespace quellarion {
namespace {

// A phase-1 advance at lam = 0.1 toward 0.2 with gamma past the high-gamma
// threshold, outside every window and every switch off.
PathLamAdvanceInput outside() {
    // Baseline for the plan cases: each one changes only the fields it is about. The rest to the
    // target is 0.1, far above the small step of 2.5e-5, so the step size and not the target
    // decides the advance here.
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
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(PathLamAdvanceInput&);
    PathLamAdvanceKind kind;
    double d_lam;
    const char* line;  // nullptr: not checked
};

// The expected advance is the chosen step limited by the rest to the target. Plain plans print the
// level they arrive at; burst and hand-off plans print the level they start from, since their
// advance is still to be tried by the balances.
const PlanCase kPlans[] = {
    {"plain phase-1 step", [](PathLamAdvanceInput&) {}, PathLamAdvanceKind::plain, 2.5e-5,
     "  path-γ high-γ micro λ-advance → 0.100025 γ-ok"},
    {"stage 1 outside the burst zone keeps the small step", [](PathLamAdvanceInput& in) { in.stage = 0.996; },
     PathLamAdvanceKind::plain, 2.5e-5, "  path-γ high-γ micro λ-advance → 0.100025 plateau"},
    {"stage 1 in the burst zone", [](PathLamAdvanceInput& in) {
         // Both conditions are needed for the larger step of 8e-4: the previous case has the same
         // stage without the zone and stays at 2.5e-5.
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
         // The fraction asks for 0.05 x 0.01 = 5e-4, which is less than the stage-1 step, so the
         // advance is raised to 8e-4; it still fits in the rest of 0.01.
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
         in.burst_frac = 0.05;
         in.lam_target = 0.1 + 0.01;
     },
     PathLamAdvanceKind::burst, 8e-4, nullptr},
    {"burst held above the carry low bound", [](PathLamAdvanceInput& in) {
         // At 0.231, above the carry low bound of 0.2307, the whole rest of 0.25 - 0.231 = 0.019
         // is kept as the advance, but the kind turns to plain and the line shows the new level.
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
         in.carry_high_equil = true;
         in.lam = 0.231;
         in.lam_target = 0.25;
     },
     PathLamAdvanceKind::plain, 0.019, "  path-γ high-γ micro λ-advance → 0.250000 (stage1 wall) plateau"},
    {"burst inside a window without the hand-off cap", [](PathLamAdvanceInput& in) {
         // A window alone also turns the burst to plain. The size is still the whole rest of 0.1,
         // because the hand-off cap is off.
         in.stage = 1.0;
         in.wide_zone = true;
         in.burst = true;
         in.any_window = true;
     },
     PathLamAdvanceKind::plain, 0.1, nullptr},
    {"rest below the step", [](PathLamAdvanceInput& in) { in.lam_target = 0.10001; }, PathLamAdvanceKind::plain,
     1e-5, nullptr},
    {"window cap of the eps hand-off", [](PathLamAdvanceInput& in) {
         // The level is already past the carry bound of 0.23275, yet the step remains 2e-5: the
         // smaller graduated step needs its own switch, as the next case shows.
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
         // Counterpart of the case above: the switch is on but 0.2320 lies below 0.23275, so the
         // step is 2e-5 and not 1.5e-5.
         in.carry_eps_handoff = true;
         in.graduate = true;
         in.any_window = true;
         in.lam = 0.2320;
         in.lam_target = 0.24;
     },
     PathLamAdvanceKind::handoff, 2e-5, nullptr},
    {"closure window crossing the carry bound is capped", [](PathLamAdvanceInput& in) {
         // The uncapped stage-1 step would end at 0.2327 + 8e-4 = 0.2335, beyond the carry bound
         // of 0.23275, and so the hand-off step replaces it.
         in.carry_eps_handoff = true;
         in.closure_window = true;
         in.stage = 1.0;
         in.wide_zone = true;
         in.lam = 0.2327;
         in.lam_target = 0.24;
     },
     PathLamAdvanceKind::handoff, 2e-5, nullptr},
    {"closure window within the carry bound is not", [](PathLamAdvanceInput& in) {
         // The small step ends at 0.231025, well below 0.23275, so the closure window leaves it
         // alone.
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
         // The stage and the burst switch are as in the merged burst further down; only the
         // missing zone makes the plan stop.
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
         // The burst takes the whole rest from the current level, 0.2 - 0.15 = 0.05, not the 0.1
         // of the baseline.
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
        // Each case starts from a new baseline, so its changes do not carry over to the next.
        PathLamAdvanceInput in = outside();
        c.set(in);
        const PathLamAdvancePlan plan = path_gamma_lam_advance_plan(in);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_NEAR(plan.d_lam, c.d_lam, 1e-15);
        // A null line skips the check, while an empty string is a real expectation: a stopped plan
        // must leave the line empty.
        if (c.line != nullptr) {
            EXPECT_EQ(plan.line, c.line);
        }
    }
}

TEST(PathLamAdvancePlan, PlainStepsFromOutsideReachTheTarget) {
    // 2.5e-5 per pass: 40 passes cover 1e-3, the last one no further than it.
    PathLamAdvanceInput in = outside();
    // 39 steps of 2.5e-5 cover 9.75e-4 and leave 2.49e-5 for the fortieth. Taking off 1e-7 keeps
    // the count from depending on the rounding error summed over the passes.
    in.lam_target = in.lam + 1e-3 - 1e-7;
    int passes = 0;
    while (true) {
        const PathLamAdvancePlan plan = path_gamma_lam_advance_plan(in);
        // The stop plan is the loop's normal exit, and it is tested before the advance is added to
        // the level.
        if (plan.kind == PathLamAdvanceKind::stop) break;
        ASSERT_EQ(plan.kind, PathLamAdvanceKind::plain);
        in.lam += plan.d_lam;
        ASSERT_LE(in.lam, in.lam_target + 1e-15);
        ++passes;
        // Ends the test with a failure if the plan never stops, instead of looping for ever.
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
    // The plan's advance is the input of the tries: the budget of 12 allows the full advance and
    // eleven halvings, and the last argument lets a try snap to the target.
    const std::vector<PathBalanceTry> tries = path_gamma_balance_tries(in.lam, plan.d_lam, in.lam_target, 12, true);
    ASSERT_EQ(tries.size(), 12u);
    EXPECT_EQ(tries[0].lam, 0.3);  // the target itself, not 0.2 + 0.1 rounded
    EXPECT_NEAR(tries[0].d_lam, 0.1, 1e-15);
    for (std::size_t h = 1; h < tries.size(); ++h) {
        EXPECT_DOUBLE_EQ(tries[h].d_lam, tries[h - 1].d_lam / 2);
        // The levels are measured from the start of the advance, not from the previous try, so
        // each failed balance would be followed by a level closer to 0.2.
        EXPECT_DOUBLE_EQ(tries[h].lam, 0.2 + tries[h].d_lam);
    }
    // Eleven halvings divide by 2^11 = 2048.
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
    // The floor applies to the advance: 3e-16 and its half are tried, a quarter of it (7.5e-17) is
    // not. With snapping, a try 5e-15 short of the target gets the target's level and a recomputed
    // advance; without it, a level beyond the target is only cut back and its advance stays 0.1 +
    // 1e-9.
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
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The comparison allows 4 units in the last place, about 2e-16 near 0.3, so it still
            // tells a snapped level from one 5e-15 below the target.
            EXPECT_DOUBLE_EQ(got[i].lam, c.want[i].lam);
            EXPECT_DOUBLE_EQ(got[i].d_lam, c.want[i].d_lam);
        }
    }
}

TEST(PathHandoffBalanced, LooserThanTheMicroTolerance) {
    struct Case {
        double r, rf, q;
        bool balanced;
    };
    const Case cases[] = {
        {0.007, 1.0, 1.0, true},     // above 0.005 yet balanced
        {0.008, 1.0, 1.0, true},
        {0.0081, 1.0, 1.0, false},
        {0.0027, 0.35, 1.0, true},   // 0.008 x 0.35 = 0.0028
        {0.0029, 0.35, 1.0, false},
        {0.7, 1.0, 100.0, true},     // scaled by the reference force
        {0.007, 1.0, 0.01, true},    // a reference below 1 counts as 1
        {0.009, 1.0, 0.01, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_gamma_handoff_balanced(c.r, c.rf, c.q), c.balanced) << c.r << " " << c.rf << " " << c.q;
    }
}

// An increment record over an empty model: enough for the steps that only
// read the windows and write the step record, the flags and the log.
struct Window : test::PathIncrementHarness {
    // Both arguments are optional: without a function only the two basic switches are on, and the
    // load target is 0.3.
    explicit Window(const std::function<void(SpringContinuationSwitches&)>& set = {}, double lam_target = 0.3) {
        SpringContinuationSwitches& sw = run.switches.springs;
        sw.table.extrapolate = true;
        sw.path.on = true;
        // An empty std::function must not be called, it would throw. The call comes after the
        // basic switches so that a case can also override them.
        if (set) set(sw);
        ctx.constraints = &run.constraints;
        u = {1.0, 2.0};
        st.lam_on = 0.23;
        // Comes after the switches and the state are filled in; the tests then change the level
        // and gamma through the increment record.
        start(0.2, lam_target);
    }
};

void eps_window(SpringContinuationSwitches& sw) {
    sw.path.high_gamma_lam_micro = true;
    sw.path.wall_eps_gamma = true;
    sw.path.wall_burst_branch_align = true;
}

// Builds on the burst-carry window's switches, so a case that uses it differs from the eps_window
// cases by the hand-off switch alone.
void handoff_window(SpringContinuationSwitches& sw) {
    eps_window(sw);
    sw.path.wall_burst_carry_eps_handoff = true;
}

TEST(PathPassGammaCap, WindowsAndPhasesCapOrRaiseGamma) {
    struct Case {
        const char* name;
        std::function<void(SpringContinuationSwitches&)> set;
        int fsm;
        double lam, stage;
        int branch;
        double gamma, carry, last;  // after the cap, from 0.6, 0.5, 0.55
    };
    // A cap lowers gamma from 0.6 to 0.406 and takes the carry with it; the burst window lowers
    // the last gamma too, the burst-carry window does not. Synchronising writes the larger of
    // gamma and the stage's value to the three of them: stage 0.7 gives 0.7, stage 0.3 keeps 0.6
    // and raises the other two to it. On the negative branch a full stage counts as 0.5 only, so
    // 0.6 stays.
    const std::vector<Case> cases = {
        {"no switch", {}, 1, 0.2303, 0.5, 0, 0.6, 0.5, 0.55},
        {"phase 1 in the burst-carry window", eps_window, 1, 0.2303, 0.5, 0, 0.406, 0.406, 0.55},
        {"phase 0 in the burst-carry window", eps_window, 0, 0.2303, 0.5, 0, 0.6, 0.5, 0.55},
        {"phase 1 in the burst window", handoff_window, 1, 0.233, 1.0, 0, 0.406, 0.406, 0.406},
        {"phase 0 in the burst window without the outside switch", handoff_window, 0, 0.233, 1.0, 0, 0.6, 0.5,
         0.55},
        {"phase 0 in the burst window with the outside switch",
         [](SpringContinuationSwitches& sw) {
             // The same level, stage and phase as the case before; this one switch is what lets
             // the cap act in phase 0.
             handoff_window(sw);
             sw.path.wall_burst_outside = true;
         },
         0, 0.233, 1.0, 0, 0.406, 0.406, 0.406},
        {"burst window closed below the full stage", handoff_window, 1, 0.233, 0.9, 0, 0.6, 0.5, 0.55},
        {"phase 1 synchronised to the stage",
         [](SpringContinuationSwitches& sw) { sw.path.post_unfreeze_gamma_sync = true; }, 1, 0.2, 0.7, 0,
         0.7, 0.7, 0.7},
        {"synchronised gamma never lowers gamma",
         [](SpringContinuationSwitches& sw) { sw.path.post_unfreeze_gamma_sync = true; }, 1, 0.2, 0.3, 0,
         0.6, 0.6, 0.6},
        {"synchronised on the negative branch",
         [](SpringContinuationSwitches& sw) { sw.path.post_unfreeze_gamma_sync = true; }, 1, 0.2, 1.0, -1,
         0.6, 0.6, 0.6},
        {"no synchronising in phase 0",
         [](SpringContinuationSwitches& sw) { sw.path.post_unfreeze_gamma_sync = true; }, 0, 0.2, 0.7, 0,
         0.6, 0.5, 0.55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.set);
        w.st.fsm = c.fsm;
        w.st.stage = c.stage;
        w.st.branch_sign = c.branch;
        // Three different starting values (0.5, 0.55 and 0.6) show which of the fields were
        // written and from which value.
        w.st.gamma_carry = 0.5;
        w.st.last_gamma = 0.55;
        w.inc->lam = c.lam;
        w.inc->gamma = 0.6;
        path_gamma_pass_gamma_cap(*w.inc);
        EXPECT_DOUBLE_EQ(w.inc->gamma, c.gamma);
        EXPECT_DOUBLE_EQ(w.st.gamma_carry, c.carry);
        EXPECT_DOUBLE_EQ(w.st.last_gamma, c.last);
    }
}

TEST(PathMicroEpsGamma, CarriesTheSynchronisedGammaWithItsLabel) {
    struct Case {
        const char* name;
        std::function<void(PathMicroStep&)> set;
        double stage;
        int branch;
        double gamma_t;     // after the step, from 0.1
        const char* line;   // "" for none
    };
    const std::vector<Case> cases = {
        {"outside the eps zone", [](PathMicroStep& m) { m.eps_zone = false; }, 0.5, 0, 0.1, ""},
        {"burst-carry label first",
         [](PathMicroStep& m) {
             // With the three flags set together only the burst-carry label may appear; the next
             // case drops that flag to show the order of the other two.
             m.burst_carry = true;
             m.graduate = true;
             m.burst = true;
         },
         0.5, 0, 0.5, "  path-γ wall eps γ_carry=0.500000 λ=0.220000 burst-carry\n"},
        {"graduate label before the burst's",
         [](PathMicroStep& m) {
             m.graduate = true;
             m.burst = true;
         },
         0.5, 0, 0.5, "  path-γ wall eps γ_carry=0.500000 λ=0.220000 handoff-grad\n"},
        {"burst label", [](PathMicroStep& m) { m.burst = true; }, 0.5, 0, 0.5,
         "  path-γ wall eps γ_carry=0.500000 λ=0.220000 eps-handoff\n"},
        {"no label", [](PathMicroStep&) {}, 0.5, 0, 0.5, "  path-γ wall eps γ_carry=0.500000 λ=0.220000\n"},
        // Half way through the graduate window half of the way from gamma_eps
        // to the stage's 0.5 is released.
        {"window clamp in the graduate zone",
         [](PathMicroStep& m) {
             // The midpoint is 0.234375. With gamma_eps at 0.406 the released value is 0.406 + 0.5
             // x (0.5 - 0.406) = 0.453.
             m.window = true;
             m.graduate = true;
             m.lam = (0.23275 + 0.236) / 2;
         },
         0.5, 0, 0.453, "  path-γ wall eps γ_carry=0.453000 λ=0.234375 handoff-grad\n"},
        {"limited by the gamma scale", [](PathMicroStep&) {}, 1.0, -1, 0.5,
         "  path-γ wall eps γ_carry=0.500000 λ=0.220000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The graduate switch is on in each case, but the clamp shows only where the step also has
        // its window flag: the earlier graduate case carries the full 0.5.
        Window w([](SpringContinuationSwitches& sw) { sw.path.wall_burst_carry_eps_handoff_graduate = true; });
        w.st.stage = c.stage;
        w.st.branch_sign = c.branch;
        w.st.gamma_carry = 0.1;
        PathMicroStep m;
        m.lam = 0.22;
        // Set before the case's own changes, so that the first case can switch the zone off again.
        m.eps_zone = true;
        m.gamma_t = 0.1;
        c.set(m);
        path_gamma_micro_eps_gamma(*w.inc, m);
        EXPECT_DOUBLE_EQ(m.gamma_t, c.gamma_t);
        // The carry starts at the same 0.1 as the step's gamma, so one expected value serves for
        // both, also where nothing is written.
        EXPECT_DOUBLE_EQ(w.st.gamma_carry, c.gamma_t);
        EXPECT_EQ(w.log.str(), c.line);
    }
}

TEST(PathMicroEpsGamma, NothingOncePastTheGraduateGuard) {
    Window w([](SpringContinuationSwitches& sw) { sw.path.wall_burst_carry_eps_handoff_graduate = true; });
    w.st.stage = 0.5;
    PathMicroStep m;
    // Just above the graduate bound of 0.236. The zone flag and the stage of 0.5 would otherwise
    // raise gamma to 0.5 and write a line, as in the cases above.
    m.lam = 0.2365;
    m.eps_zone = true;
    m.gamma_t = 0.1;
    path_gamma_micro_eps_gamma(*w.inc, m);
    EXPECT_EQ(m.gamma_t, 0.1);
    EXPECT_EQ(w.log.str(), "");
}

TEST(PathSkipLines, PreconvergedCarryOrHandoff) {
    struct Case {
        const char* name;
        bool skip_switch, preconverged, preok_carry, window;
        const char* line;
    };
    // The carry line needs the switch, the pre-converged flag and the carry flag together. The
    // second and third cases each lack one of them and fall back to the hand-off line, as their
    // window flag is set.
    const Case cases[] = {
        {"carry pre-converged", true, true, true, true, "  path-γ carry high-λ preok skip main micro λ=0.231000\n"},
        {"carry flag without the switch", false, true, true, true, "  path-γ handoff skip main micro λ=0.231000\n"},
        {"hand-off equilibrium", true, false, true, true, "  path-γ handoff skip main micro λ=0.231000\n"},
        {"no window", true, false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda holds a reference to the case, which is enough because the constructor calls
        // it at once and does not keep it.
        Window w([&c](SpringContinuationSwitches& sw) { sw.path.wall_burst_carry_preok_skip_micro = c.skip_switch; });
        PathMicroStep m;
        m.lam = 0.231;
        m.preconverged = c.preconverged;
        m.preok_carry = c.preok_carry;
        m.window = c.window;
        path_gamma_skip_lines(*w.inc, m);
        EXPECT_EQ(w.log.str(), c.line);
    }
}

TEST(PathLamTargetClosure, OnlyClearsTheFlagWhereItCannotClose) {
    struct Case {
        const char* name;
        bool closure_switch;
        double lam, lam_target;
    };
    // Each case breaks one condition: the switch is on, the target lies beyond the level, the
    // level is below the carry bound of 0.23275, and the target reaches the closure window. In the
    // last case 0.2305 ends short of it.
    const Case cases[] = {
        {"closure switch off", false, 0.2310, 0.3},
        {"level at the target", true, 0.2310, 0.2310},
        {"level at the carry bound", true, 0.23275, 0.3},
        {"target below the closure window", true, 0.2300, 0.2305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w([&c](SpringContinuationSwitches& sw) {
            // The load target is a constructor argument because the increment is started there;
            // the level is set afterwards.
            sw.path.wall_burst_carry_lam_target_closure = c.closure_switch;
        }, c.lam_target);
        // A flag left from an earlier step: it must be cleared even though the function returns
        // false and changes nothing else checked here.
        w.st.closure_flag = 1;
        // A value other than 1, so that an unwanted reset of the step scale would show.
        w.st.step_scale = 0.25;
        w.inc->lam = c.lam;
        PathMicroStep m;
        m.lam = c.lam;
        EXPECT_FALSE(path_gamma_lam_target_closure(*w.inc, m));
        EXPECT_EQ(w.st.closure_flag, 0);
        EXPECT_EQ(w.inc->lam, c.lam);
        EXPECT_EQ(w.inc->lam_target, c.lam_target);
        EXPECT_EQ(w.st.step_scale, 0.25);
        EXPECT_TRUE(w.inc->handoff_ok);
        EXPECT_EQ(w.log.str(), "");
    }
}

TEST(PathCarryCapEquilibrium, ArmsTheClosureFromTheCarryLowBound) {
    struct Case {
        bool closure_switch;
        double lam;
        int branch;
        int flag;
        double gamma_t;  // from 0.8
    };
    // The low bound of 0.2307 is included, and 0.2306 is not enough. The negative branch limits
    // gamma to 0.5 without affecting the flag.
    const Case cases[] = {
        {true, 0.2307, 0, 1, 0.8},
        {true, 0.2306, 0, 0, 0.8},
        {false, 0.2310, 0, 0, 0.8},
        {true, 0.2310, -1, 1, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lam));
        Window w([&c](SpringContinuationSwitches& sw) {
            sw.path.wall_burst_carry_lam_target_closure = c.closure_switch;
        });
        w.st.branch_sign = c.branch;
        // Wrong in both length and value against the two entries of the working state, so the
        // check below passes only if the whole vector is replaced.
        w.inc->u_trial = {9.0};
        PathMicroStep m;
        m.lam = c.lam;
        m.gamma_t = 0.8;
        path_gamma_carry_cap_equilibrium(*w.inc, m);
        EXPECT_EQ(w.st.closure_flag, c.flag);
        EXPECT_DOUBLE_EQ(m.gamma_t, c.gamma_t);
        EXPECT_EQ(w.inc->u_trial, w.u) << "the trial starts from the working state";
        // The line is expected in each case, also where the closure flag stays at 0: its text does
        // not tell whether the closure was armed.
        EXPECT_EQ(w.log.str(), "  path-γ carry cap equil armed preok λ=" + format_fixed6(c.lam) + "\n");
    }
}

}  // namespace
}  // namespace quellarion
