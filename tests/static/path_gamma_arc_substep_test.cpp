// The decisions of the path-parameter arc substep: how long a substep is, how
// it splits into a load and a path-parameter increment, which stage step it
// hands the staged predictor, and what follows a substep that did not converge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "static/path_gamma_arc_substep.hpp"

namespace quellarion {
namespace {

const double kS = std::sqrt(5.0);  // sqrt(w^2 + 1) at the default weight 2

struct PredictCase {
    std::string name;
    std::function<void(PathArcPredictorInput&)> set;
    double ds, dlam, gamma_step;
    bool lam_fixed, high_gamma_arc;
    double stage_step;
};

// From lam 0.2, gamma 0 toward 1 with the default weights; each case changes
// what it names.
PathArcPredictorInput base_input() {
    PathArcPredictorInput in;
    in.lam0 = 0.2;
    in.gamma0 = 0.0;
    in.lam_target = 1.0;
    in.gamma_scale = 1.0;
    in.w = 2.0;
    in.ds_max = 0.04;
    return in;
}

void high_arc(PathArcPredictorInput& in) {
    in.fsm = 1;
    in.arc_high_gamma = true;
}

void wall(PathArcPredictorInput& in) {
    in.wall_substep = true;
    in.past_on = true;
}

TEST(PathGammaArcPredict, ModesAndIncrementsFollowTheSwitches) {
    const double wall_ds = 0.35 * 0.04;
    const double high_ds = 0.04 * 0.22;
    const double high_wall_ds = wall_ds * 0.22;
    const std::vector<PredictCase> cases = {
        // On the arc: dlam = ds / s, and the rest of ds goes to gamma, divided by w.
        {"plain arc", [](PathArcPredictorInput&) {}, 0.04, 0.04 / kS, 0.04 / kS, false, false, 0.055},
        // ds_max below 1e-14 is no step at all: the whole range is taken.
        {"vanishing ds_max", [](PathArcPredictorInput& in) { in.ds_max = 1e-15; }, kS * 0.8, 0.8, 0.8, false, false,
         0.055},
        {"gamma room limits the step", [](PathArcPredictorInput& in) { in.gamma0 = 0.99; }, 0.04, 0.04 / kS, 0.01,
         false, false, 0.055},
        {"independent gamma", [](PathArcPredictorInput& in) { in.indep_gamma = true; }, 0.04, 0.04 / kS, 0.02, false,
         false, 0.055},
        // Past activation at the lambda-fixed wall the gamma gate decides.
        {"gate open: lambda held",
         [](PathArcPredictorInput& in) {
             in.past_on = true;
             in.lam_fixed_wall = true;
             in.gamma0 = 0.1;
         },
         0.04, 0.0, 0.02, true, false, 0.055},
        {"gate closed: lambda moves",
         [](PathArcPredictorInput& in) {
             in.past_on = true;
             in.lam_fixed_wall = true;
             in.gamma0 = 0.5;
         },
         0.04, 0.04 / kS, 0.04 / kS, false, false, 0.055},
        {"staged gate open below stage 0.94",
         [](PathArcPredictorInput& in) {
             in.past_on = true;
             in.lam_fixed_wall = true;
             in.staged = true;
             in.gamma0 = 0.5;
             in.stage = 0.9;
         },
         0.04, 0.0, 0.02, true, false, 0.055},
        {"stage then lambda in the high phase skips the gate",
         [](PathArcPredictorInput& in) {
             in.past_on = true;
             in.lam_fixed_wall = true;
             in.fsm = 1;
             in.stage_then_lam = true;
             in.gamma0 = 0.1;
         },
         0.04, 0.04 / kS, 0.04 / kS, false, false, 0.055},
        // The high-gamma arc shortens ds at and above its threshold only.
        {"high arc above threshold",
         [](PathArcPredictorInput& in) {
             high_arc(in);
             in.gamma0 = 0.2;
         },
         high_ds, high_ds / kS, high_ds / kS, false, true, 0.055},
        {"high arc at threshold within 1e-12",
         [](PathArcPredictorInput& in) {
             high_arc(in);
             in.gamma0 = 0.18 - 5e-13;
         },
         high_ds, high_ds / kS, high_ds / kS, false, true, 0.055},
        {"high arc below threshold",
         [](PathArcPredictorInput& in) {
             high_arc(in);
             in.gamma0 = 0.1;
         },
         0.04, 0.04 / kS, 0.04 / kS, false, true, 0.055},
        {"high arc at the lambda-fixed wall",
         [](PathArcPredictorInput& in) {
             high_arc(in);
             in.past_on = true;
             in.lam_fixed_wall = true;
             in.gamma0 = 0.2;
         },
         high_ds, 0.0, high_ds / 2.0, true, true, 0.055},
        // The wall substeps: ds at most 0.35 ds_max.
        {"wall: high arc, lambda-fixed wall",
         [](PathArcPredictorInput& in) {
             wall(in);
             high_arc(in);
             in.lam_fixed_wall = true;
             in.gamma0 = 0.2;
         },
         high_wall_ds, 0.0, high_wall_ds / 2.0, true, true, 0.035},
        {"wall: high arc, lambda-fixed wall, stage then lambda",
         [](PathArcPredictorInput& in) {
             wall(in);
             high_arc(in);
             in.lam_fixed_wall = true;
             in.stage_then_lam = true;
             in.gamma0 = 0.2;
         },
         high_wall_ds, high_wall_ds / kS, high_wall_ds / kS, false, true, 0.025},
        {"wall: high arc without the lambda-fixed wall",
         [](PathArcPredictorInput& in) {
             wall(in);
             high_arc(in);
             in.gamma0 = 0.1;
         },
         wall_ds, wall_ds / kS, wall_ds / kS, false, false, 0.025},
        {"wall: low phase without the lambda-fixed wall", wall, wall_ds, wall_ds / kS, wall_ds / kS, false, false,
         0.025},
        {"wall: staged below stage 0.94",
         [](PathArcPredictorInput& in) {
             wall(in);
             in.lam_fixed_wall = true;
             in.staged = true;
             in.stage = 0.5;
         },
         wall_ds, 0.0, wall_ds / 2.0, true, false, 0.035},
        {"wall: staged at stage 0.95",
         [](PathArcPredictorInput& in) {
             wall(in);
             in.lam_fixed_wall = true;
             in.staged = true;
             in.stage = 0.95;
         },
         wall_ds, wall_ds / kS, wall_ds / kS, false, false, 0.025},
        // Unstaged at low gamma the load holds without the lambda-fixed mark.
        {"wall: unstaged low gamma",
         [](PathArcPredictorInput& in) {
             wall(in);
             in.lam_fixed_wall = true;
             in.gamma0 = 0.1;
         },
         wall_ds, 0.0, wall_ds / 2.0, false, false, 0.035},
        {"wall: unstaged high gamma",
         [](PathArcPredictorInput& in) {
             wall(in);
             in.lam_fixed_wall = true;
             in.gamma0 = 0.5;
         },
         wall_ds, wall_ds / kS, wall_ds / kS, false, false, 0.025},
        {"wall switch without activation is the plain arc",
         [](PathArcPredictorInput& in) { in.wall_substep = true; }, 0.04, 0.04 / kS, 0.04 / kS, false, false, 0.055},
        // A gamma weight at or below 1e-14: s = 1 and the gamma share is not divided.
        {"tiny weight, lambda held",
         [](PathArcPredictorInput& in) {
             in.w = 1e-15;
             in.past_on = true;
             in.lam_fixed_wall = true;
             in.gamma0 = 0.1;
         },
         0.04, 0.0, 0.04, true, false, 0.055},
        {"tiny weight, independent gamma takes the whole room",
         [](PathArcPredictorInput& in) {
             in.w = 1e-15;
             in.indep_gamma = true;
             in.gamma0 = 0.3;
         },
         0.04, 0.04, 0.7, false, false, 0.055},
        {"Riks form held: all of ds on gamma",
         [](PathArcPredictorInput& in) {
             in.riks = true;
             in.past_on = true;
             in.lam_fixed_wall = true;
             in.gamma0 = 0.1;
         },
         0.04, 0.0, 0.02, true, false, 0.055},
    };
    for (const PredictCase& c : cases) {
        SCOPED_TRACE(c.name);
        PathArcPredictorInput in = base_input();
        c.set(in);
        const PathArcPredictor p = path_gamma_arc_predict(in);
        EXPECT_NEAR(p.ds, c.ds, 1e-12 * c.ds);
        EXPECT_NEAR(p.dlam, c.dlam, 1e-12);
        EXPECT_NEAR(p.gamma_step, c.gamma_step, 1e-12);
        EXPECT_EQ(p.lam_fixed, c.lam_fixed);
        EXPECT_EQ(p.high_gamma_arc, c.high_gamma_arc);
        EXPECT_DOUBLE_EQ(p.stage_step, c.stage_step);
        EXPECT_NEAR(p.lam_trial, in.lam0 + c.dlam, 1e-12);
        EXPECT_NEAR(p.gamma_trial, std::min(in.gamma0 + c.gamma_step, in.gamma_scale), 1e-12);
        if (c.lam_fixed) {
            EXPECT_EQ(p.lam_trial, in.lam0);
        }
    }
}

TEST(PathGammaArcPredict, TinyRemainingRangeIsTakenWhole) {
    PathArcPredictorInput in = base_input();
    in.lam_target = 1.0;
    in.lam0 = 1.0 - 1e-15;
    const double rem = in.lam_target - in.lam0;
    const PathArcPredictor p = path_gamma_arc_predict(in);
    EXPECT_DOUBLE_EQ(p.ds, kS * rem);
    EXPECT_DOUBLE_EQ(p.lam_trial, in.lam_target);
    EXPECT_LE(p.gamma_step, 2.0 * rem);
}

// The Riks direction points at (lam_target, gamma_scale) and the weighted
// step has length ds.
TEST(PathGammaArcPredict, RiksDirectionPointsAtTheFarCorner) {
    struct Case {
        double lam0, gamma0, gamma_scale;
    };
    for (const Case& c : {Case{0.2, 0.0, 1.0}, Case{0.5, 0.3, 1.0}, Case{0.9, 0.1, 0.5}}) {
        PathArcPredictorInput in = base_input();
        in.riks = true;
        in.lam0 = c.lam0;
        in.gamma0 = c.gamma0;
        in.gamma_scale = c.gamma_scale;
        const PathArcPredictor p = path_gamma_arc_predict(in);
        const double rem = in.lam_target - c.lam0, room = c.gamma_scale - c.gamma0;
        EXPECT_NEAR(std::hypot(p.dlam, in.w * p.gamma_step), 0.04, 1e-14);
        EXPECT_NEAR(p.dlam * room, p.gamma_step * rem, 1e-14);
        EXPECT_NEAR(std::hypot(p.t_lam, p.t_gamma), 1.0, 1e-14);
        EXPECT_FALSE(p.lam_fixed);
    }
    // Already at the corner: the unscaled direction is zero and so is the step.
    PathArcPredictorInput in = base_input();
    in.riks = true;
    in.lam0 = 1.0;
    in.gamma0 = 1.0;
    const PathArcPredictor p = path_gamma_arc_predict(in);
    EXPECT_EQ(p.dlam, 0.0);
    EXPECT_EQ(p.gamma_step, 0.0);
}

TEST(PathGammaArcFailure, ActionByPhaseBudgetAndLevel) {
    struct Case {
        std::string name;
        bool high_gamma_arc;
        double gamma0;
        int retry_count;
        bool wall_retry;
        double lam_p, lam_on;
        PathArcFailure expected;
    };
    const std::vector<Case> cases = {
        {"high arc hops", true, 0.2, 0, false, 0.3, 0.25, PathArcFailure::recover_hop},
        {"high arc below threshold retries at the wall", true, 0.1, 0, true, 0.3, 0.25, PathArcFailure::wall_retry},
        {"wall retry from the activation level", false, 0.5, 3, true, 0.25 - 5e-13, 0.25, PathArcFailure::wall_retry},
        {"wall retry budget of 4", false, 0.5, 4, true, 0.3, 0.25, PathArcFailure::give_up},
        {"no wall retry before activation", false, 0.5, 0, true, 0.2, 0.25, PathArcFailure::give_up},
        {"no wall retry without its switch", false, 0.5, 0, false, 0.3, 0.25, PathArcFailure::give_up},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_gamma_arc_failure_action(c.high_gamma_arc, c.gamma0, 0.18, c.retry_count, c.wall_retry,
                                                c.lam_p, c.lam_on),
                  c.expected);
    }
}

// Failing again and again at high gamma: ten hops, then the continuation
// gives up, though the wall retry is on and the level would allow it.
TEST(PathGammaArcFailure, TenRecoverHopsThenGiveUp) {
    int retry_count = 0, hops = 0;
    for (;;) {
        const PathArcFailure a = path_gamma_arc_failure_action(true, 0.3, 0.18, retry_count, true, 0.3, 0.25);
        if (a != PathArcFailure::recover_hop) {
            EXPECT_EQ(a, PathArcFailure::give_up);
            break;
        }
        ++hops;
        ++retry_count;
        ASSERT_LE(hops, 10);
    }
    EXPECT_EQ(hops, 10);
}

}  // namespace
}  // namespace quellarion
