// The decisions of the path-parameter arc substep: how long a substep is, how
// it splits into a load and a path-parameter increment, which stage step it
// hands the staged predictor, and what follows a substep that did not converge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/path_increment_harness.hpp"
#include "static/continuation/path_gamma_arc_substep.hpp"
#include "static/state/run_log.hpp"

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

// ---- One substep on a one-element elastic C3D8 bar --------------------------
//
// The bar (length 10, unit section, E 200000) is held on x = 0 and pulled by
// 1000 at x = 10; its tip moves 0.05 lambda. The path parameter does not act on
// an elastic model, so every substep must end on that line.

namespace quellarion {
namespace {

constexpr double kTipPerLam = 1000.0 * 10.0 / 200000.0;

int bar_node(int i, int j, int k) { return 1 + 4 * i + 2 * j + k; }

Model elastic_bar() {
    Model m;
    for (int i = 0; i <= 1; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) m.nodes[bar_node(i, j, k)] = {i * 10.0, double(j), double(k)};
    Element e;
    e.type = "C3D8";
    e.nodes = {bar_node(0, 0, 0), bar_node(1, 0, 0), bar_node(1, 1, 0), bar_node(0, 1, 0),
               bar_node(0, 0, 1), bar_node(1, 0, 1), bar_node(1, 1, 1), bar_node(0, 1, 1)};
    m.elements[1] = e;
    m.elsets["BAR"].push_back(1);
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = 200000.0;
    steel.poisson_ratio = 0.3;
    m.materials["STEEL"] = steel;
    m.section_materials["BAR"] = "STEEL";
    StepDef s;
    s.name = "S1";
    s.initial_increment = 1.0;
    s.max_increment = 1.0;
    const auto fix = [&](int node, int dof) {
        s.boundaries[{node, dof}] = BoundaryDef{};
        s.boundary_values[{node, dof}] = 0.0;
    };
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) fix(bar_node(0, j, k), 1);
    fix(bar_node(0, 0, 0), 2);
    fix(bar_node(0, 0, 0), 3);
    fix(bar_node(0, 0, 1), 2);
    fix(bar_node(0, 1, 0), 3);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
            s.cloads[{bar_node(1, j, k), 1}] = CloadDef{250.0, ""};
            s.cload_values[{bar_node(1, j, k), 1}] = 250.0;
        }
    m.steps.push_back(s);
    return m;
}

// A run set up to the bar's step, and one continuation increment over it
// from lam_start toward 1 with the path switch on.
class BarIncrement {
public:
    explicit BarIncrement(const std::function<void(SpringContinuationSwitches&)>& set, double lam_start = 0.0) {
        h_.run.options.echo_to_console = false;
        h_.run.switches.springs.path.on = true;
        set(h_.run.switches.springs);
        h_.set_up(elastic_bar());
        load_update_at(h_.start(lam_start, 1.0), lam_start, 0.0);
    }

    PathGammaIncrement& inc() { return *h_.inc; }
    PathGammaState& step() { return h_.st; }
    std::string log() const { return h_.log.str(); }
    // x-displacement of the pulled end's four nodes, each.
    std::vector<double> tip() const {
        std::vector<double> out;
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                const int node = h_.run.dof_map.node_index.at(bar_node(1, j, k));
                out.push_back(h_.u[static_cast<std::size_t>(node * h_.run.dof_map.dofs_per_node)]);
            }
        return out;
    }

private:
    test::PathIncrementHarness h_;
};

TEST(PathGammaArcSubstep, ElasticBarEndsOnItsLoadLine) {
    BarIncrement bar([](SpringContinuationSwitches&) {});
    PathGammaIncrement& inc = bar.inc();
    ASSERT_EQ(path_gamma_arc_substep(inc), PathStepResult::accepted);
    const double lam = 0.04 / std::sqrt(5.0);
    EXPECT_NEAR(inc.lam, lam, 1e-12);
    EXPECT_NEAR(inc.gamma, lam, 1e-12);
    EXPECT_NEAR(bar.step().last_gamma, lam, 1e-12);
    // Within what the force test (0.005 against a stiffness of 20000) lets through.
    for (double x : bar.tip()) EXPECT_NEAR(x, kTipPerLam * lam, 1e-5 * kTipPerLam * lam);
    EXPECT_EQ(inc.iterations, 2);  // one correction, then the converged test
    EXPECT_NE(bar.log().find("  path-γ arc sub 0 λ0=0.000000 γ0=0.000000 ds=0.040000 λ=0.017889 γ=0.017889\n"),
              std::string::npos)
        << bar.log();
}

// The corrector with each border form and each path-parameter tangent: on an
// elastic model every one ends at the predicted level on the load line.
TEST(PathGammaArcSubstep, EveryBorderFormAndTangentEndsOnTheLoadLine) {
    using Set = std::function<void(SpringContinuationSwitches&)>;
    const std::vector<std::pair<std::string, Set>> cases = {
        {"Riks row", [](SpringContinuationSwitches& s) { s.path.riks_cont = true; }},
        {"independent gamma", [](SpringContinuationSwitches& s) { s.path.indep_cont = true; }},
        {"algorithmic tangent", [](SpringContinuationSwitches& s) { s.path.alg_tangent = true; }},
        {"material tangent", [](SpringContinuationSwitches& s) { s.path.mat_tangent = true; }},
        {"element tangent", [](SpringContinuationSwitches& s) { s.path.cps4_tangent = true; }},
        {"consistent return mapping",
         [](SpringContinuationSwitches& s) {
             s.path.rm_consistent = true;
             s.path.cap_history = true;
         }},
    };
    for (const auto& [name, set] : cases) {
        SCOPED_TRACE(name);
        BarIncrement bar(set);
        PathGammaIncrement& inc = bar.inc();
        const PathArcPredictor p = path_gamma_arc_predict(path_gamma_arc_predictor_input(inc));
        ASSERT_GT(p.dlam, 0.0);
        ASSERT_EQ(path_gamma_arc_substep(inc), PathStepResult::accepted);
        EXPECT_NEAR(inc.lam, p.lam_trial, 1e-12);
        EXPECT_NEAR(inc.gamma, p.gamma_trial, 1e-12);
        EXPECT_EQ(inc.iterations, 2);
        for (double x : bar.tip()) EXPECT_NEAR(x, kTipPerLam * inc.lam, 1e-5 * kTipPerLam * inc.lam);
    }
}

// Already in balance at a held level: the first iterate passes every test but
// one correction is made all the same, and lambda does not move.
TEST(PathGammaArcSubstep, BalancedStartStillMakesOneCorrection) {
    BarIncrement bar([](SpringContinuationSwitches& s) { s.path.lam_fixed_wall = true; });
    PathGammaIncrement& inc = bar.inc();
    ASSERT_EQ(path_gamma_arc_substep(inc), PathStepResult::accepted);
    const double lam = inc.lam;
    inc.past_on = true;  // past activation at low gamma: the gate holds lambda
    ASSERT_EQ(path_gamma_arc_substep(inc), PathStepResult::accepted);
    EXPECT_EQ(inc.lam, lam);
    EXPECT_EQ(inc.iterations, 2);
    EXPECT_NEAR(inc.gamma, lam + 0.02, 1e-12);
    for (double x : bar.tip()) EXPECT_NEAR(x, kTipPerLam * lam, 1e-5 * kTipPerLam * lam);
    const std::string log = bar.log();
    EXPECT_NE(log.find(" γ=" + format_fixed6(lam + 0.02) + " λ-fixed\n"), std::string::npos) << log;
}

// With the displacement term in the arc the first correction leaves the
// constraint unmet by |du|^2 (about 3e-6 here, against 1e-8), and a line-search
// trial is taken only when it passes every test: these substeps fail.
void failing_arc(SpringContinuationSwitches& s) { s.path.arc_3d = true; }

TEST(PathGammaArcSubstep, FailureWithoutHopOrRetryGivesUp) {
    BarIncrement bar(failing_arc);
    EXPECT_EQ(path_gamma_arc_substep(bar.inc()), PathStepResult::gave_up);
    EXPECT_EQ(bar.step().retry_count, 0);
    EXPECT_EQ(bar.inc().lam, 0.0);
}

// At high gamma a failed substep hops back to the pass's level with the
// last trial state; the eleventh failure gives up though the wall retry is on.
TEST(PathGammaArcSubstep, TenRecoverHopsThenGiveUp) {
    BarIncrement bar([](SpringContinuationSwitches& s) {
        failing_arc(s);
        s.path.arc_high_gamma = true;
        s.path.wall_retry = true;
    });
    PathGammaIncrement& inc = bar.inc();
    bar.step().fsm = 1;
    inc.lam_p = 0.0;
    std::vector<PathStepResult> results;
    for (int i = 0; i < 11; ++i) {
        inc.gamma = 0.2;
        results.push_back(path_gamma_arc_substep(inc));
        EXPECT_EQ(inc.lam, 0.0);
    }
    const std::vector<PathStepResult> expected(10, PathStepResult::pass_ended);
    EXPECT_EQ(std::vector<PathStepResult>(results.begin(), results.begin() + 10), expected);
    EXPECT_EQ(results.back(), PathStepResult::gave_up);
    EXPECT_EQ(bar.step().retry_count, 10);
    EXPECT_DOUBLE_EQ(bar.step().gamma_carry, 0.2);
    const std::string log = bar.log();
    EXPECT_NE(log.find("  path-γ arc high-γ recover hop #10 γ→0.200000 λ hold=0.000000\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("recover hop #11"), std::string::npos);
    EXPECT_EQ(log.find("wall retry"), std::string::npos);
}

// A wall retry moves on by 12 % of the range left and solves the level there:
// the working state is the bar's equilibrium at the new level.
TEST(PathGammaArcSubstep, WallRetrySolvesTheNextLevel) {
    BarIncrement bar([](SpringContinuationSwitches& s) {
        failing_arc(s);
        s.path.wall_retry = true;
    });
    PathGammaIncrement& inc = bar.inc();
    ASSERT_EQ(path_gamma_arc_substep(inc), PathStepResult::pass_ended);
    EXPECT_DOUBLE_EQ(inc.lam, 0.12);
    const double gamma = 0.04 / std::sqrt(5.0) + 0.05;  // the failed trial's gamma + 0.05
    EXPECT_NEAR(inc.gamma, gamma, 1e-12);
    EXPECT_NEAR(bar.step().indep_gamma, gamma, 1e-12);
    EXPECT_EQ(bar.step().retry_count, 1);
    for (double x : bar.tip()) EXPECT_NEAR(x, kTipPerLam * 0.12, 1e-5 * kTipPerLam * 0.12);
    const std::string log = bar.log();
    EXPECT_NE(log.find("  path-γ wall retry #1 λ→0.120000 γ→" + format_fixed6(gamma) + "\n"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace quellarion
