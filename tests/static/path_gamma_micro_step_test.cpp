// The micro step of the path-parameter continuation. Its decisions free of
// the solves: the flags and budgets at a held level, the rollback and retry
// sequence, the unfreeze test and the points of the cap scan. Then whole
// micro steps on a C3D8 bar at one load level of its step, whose elastic
// solution is known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/path_increment_harness.hpp"
#include "input/deck/inp_parser.hpp"
#include "static/continuation/path_gamma_micro_step.hpp"

namespace quellarion {
namespace {

// The whole wall chain on, so that a flag is off only for its own reason.
SpringContinuationSwitches wall_chain() {
    SpringContinuationSwitches sw;
    sw.table.extrapolate = sw.path.on = true;
    sw.path.high_gamma_lam_micro = sw.path.wall_eps_gamma = true;
    sw.path.wall_edge_micro = sw.path.wall_burst_branch_align = true;
    sw.path.wall_burst_outside = sw.path.wall_burst_carry_balance = true;
    sw.path.wall_burst_carry_high_equil = sw.path.wall_burst_carry_preok_skip_micro = true;
    return sw;
}

TEST(PathMicroStepFlags, OutsideEveryWindowTheStepHasThePlainBudgets) {
    SpringContinuationSwitches sw = wall_chain();
    const PathMicroStep m = path_micro_step_flags(sw.path, PathMicroWindows{}, 0.1, 0.3, 0.25);
    EXPECT_FALSE(m.eps_lam || m.burst_carry || m.eps_zone || m.edge || m.carry_balance || m.preok_carry);
    EXPECT_DOUBLE_EQ(m.rf, 1.0);
    EXPECT_EQ(m.m, 18);
    EXPECT_EQ(m.main_limit, 45);
    // The gamma and stage steps scale with the step scale.
    EXPECT_DOUBLE_EQ(m.dgamma, 0.012 * 0.25);
    EXPECT_DOUBLE_EQ(m.dstage, 0.014 * 0.25);
    EXPECT_DOUBLE_EQ(m.s_prev, 0.3);
    EXPECT_DOUBLE_EQ(m.lam, 0.1);
}

TEST(PathMicroStepFlags, WindowsSetTheZoneAndTheEdgeBudgets) {
    struct Case {
        const char* name;
        PathMicroWindows w;
        double lam;
        double stage;
        bool edge_switch;
        bool eps_lam, burst_carry, eps_zone, edge, carry_balance, preok_carry;
        bool edge_budgets;
    };
    PathMicroWindows eps{};
    eps.eps_lam_window = true;
    PathMicroWindows carry{};
    carry.burst_carry_window = true;
    PathMicroWindows both = eps;
    both.burst_carry_window = true;
    PathMicroWindows closure{};
    closure.closure = true;
    PathMicroWindows burst{};
    burst.burst = burst.window = true;
    PathMicroWindows graduate{};
    graduate.graduate = graduate.window = true;
    PathMicroWindows closure_graduate = closure;
    closure_graduate.graduate = true;
    const std::vector<Case> cases = {
        // The eps and carry windows count only with the stage complete.
        {"eps window, stage complete", eps, 0.2303, 0.998, true, true, false, true, true, false, false, true},
        {"eps window, stage short", eps, 0.2303, 0.99, true, false, false, false, false, false, false, false},
        {"carry window", carry, 0.231, 1.0, false, false, true, true, false, true, false, true},
        // The eps flag excludes the burst-carry flag.
        {"both windows", both, 0.2303, 1.0, false, true, false, true, false, false, false, false},
        // Closure below carry_hi - 2e-4 (0.23255): the carry pre-converged path.
        {"closure low", closure, 0.2308, 0.5, false, false, false, true, false, false, true, false},
        {"closure high", closure, 0.2326, 0.5, false, false, false, true, false, false, false, false},
        {"closure, edge switch", closure, 0.2308, 0.5, true, false, false, true, true, false, true, true},
        {"burst window", burst, 0.233, 1.0, false, false, false, true, false, false, false, true},
        {"graduate zone", graduate, 0.2335, 1.0, false, false, false, true, false, false, false, true},
        {"closure in the graduate zone", closure_graduate, 0.2308, 1.0, false, false, false, true, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpringContinuationSwitches sw = wall_chain();
        sw.path.wall_edge_micro = c.edge_switch;
        const PathMicroStep m = path_micro_step_flags(sw.path, c.w, c.lam, c.stage, 1.0);
        EXPECT_EQ(m.eps_lam, c.eps_lam);
        EXPECT_EQ(m.burst_carry, c.burst_carry);
        EXPECT_EQ(m.eps_zone, c.eps_zone);
        EXPECT_EQ(m.edge, c.edge);
        EXPECT_EQ(m.carry_balance, c.carry_balance);
        EXPECT_EQ(m.preok_carry, c.preok_carry);
        EXPECT_DOUBLE_EQ(m.rf, c.edge_budgets ? 0.35 : 1.0);
        EXPECT_EQ(m.m, c.edge_budgets ? 28 : 18);
        EXPECT_EQ(m.main_limit, c.edge_budgets ? 64 : 45);
    }
}

TEST(PathMicroStepFlags, TheBurstCarryFlagNeedsTheBurstOutsideSwitch) {
    SpringContinuationSwitches sw = wall_chain();
    sw.path.wall_burst_outside = false;
    PathMicroWindows carry{};
    carry.burst_carry_window = true;
    const PathMicroStep m = path_micro_step_flags(sw.path, carry, 0.231, 1.0, 1.0);
    EXPECT_FALSE(m.burst_carry);
    EXPECT_FALSE(m.eps_zone);
    EXPECT_DOUBLE_EQ(m.rf, 1.0);
}

TEST(PathMicroRollbackTest, ScaleHalvesToItsFloorAndTheSeventhFailureGivesUp) {
    double scale = 1.0;
    int retries = 0;
    const std::vector<double> scales = {1.0, 0.5, 0.25, 0.125, 0.125, 0.125, 0.125};
    for (int failure = 1; failure <= 7; ++failure) {
        SCOPED_TRACE(failure);
        EXPECT_DOUBLE_EQ(scale, scales[static_cast<std::size_t>(failure - 1)]);  // the failing step's scale
        const PathMicroRollback r = path_micro_rollback(scale, retries, true, false, false);
        EXPECT_DOUBLE_EQ(r.step_scale, std::max(0.5 * scale, 0.125));
        EXPECT_EQ(r.give_up, failure == 7);
        EXPECT_EQ(r.retry_count, failure == 7 ? 6 : failure);
        scale = r.step_scale;
        retries = r.retry_count;
    }
}

TEST(PathMicroRollbackTest, WithoutRetryOrInAWindowTheFirstFailureGivesUp) {
    struct Case {
        bool wall_retry, window, preok_carry, give_up;
    };
    const std::vector<Case> cases = {
        {true, false, false, false}, {false, false, false, true}, {true, true, false, true},
        {true, true, true, false},   {false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wall_retry) + std::to_string(c.window) + std::to_string(c.preok_carry));
        const PathMicroRollback r = path_micro_rollback(1.0, 0, c.wall_retry, c.window, c.preok_carry);
        EXPECT_EQ(r.give_up, c.give_up);
        EXPECT_EQ(r.retry_count, c.give_up ? 0 : 1);
        EXPECT_DOUBLE_EQ(r.step_scale, 0.5);
    }
}

TEST(PathMicroUnfreeze, GammaUnfreezesOnlyWithTheWallGammaIndependentSwitch) {
    struct Case {
        bool indep;
        double gamma_carry, stage;
        bool unfreezes;
    };
    const std::vector<Case> cases = {
        {false, 0.5, 0.5, false},  {true, 0.5, 0.5, true},     {true, 0.38, 0.0, true},
        {true, 0.3799, 0.0, false}, {false, 0.0, 0.92, true},  {false, 0.0, 0.9199, false},
        {true, 0.0, 0.92, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.indep) + " " + std::to_string(c.gamma_carry) + " " + std::to_string(c.stage));
        SpringContinuationSwitches sw = wall_chain();
        sw.path.wall_gamma_indep = c.indep;
        EXPECT_EQ(path_micro_unfreezes(sw.path, c.gamma_carry, c.stage), c.unfreezes);
    }
}

TEST(PathMicroUnfreeze, ThresholdsFollowTheirTuningValues) {
    SpringContinuationSwitches sw = wall_chain();
    sw.path.stage_unfreeze = 0.5;
    sw.path.gamma_unfreeze = 0.2;
    sw.path.wall_gamma_indep = true;
    EXPECT_TRUE(path_micro_unfreezes(sw.path, 0.0, 0.5));
    EXPECT_TRUE(path_micro_unfreezes(sw.path, 0.2, 0.0));
    EXPECT_FALSE(path_micro_unfreezes(sw.path, 0.19, 0.49));
}

TEST(PathCapScan, SixteenPointsWithBothEnds) {
    const PathCapScanRange r = path_cap_scan_range(false, 0.1, 0.112, 0.012, 0.0, 0.4, 1.0);
    ASSERT_FALSE(r.skip);
    EXPECT_DOUBLE_EQ(r.lo, 0.0);
    EXPECT_DOUBLE_EQ(r.hi, 0.112);
    EXPECT_EQ(kPathCapScanPoints, 16);
    EXPECT_DOUBLE_EQ(path_cap_scan_point(r, 0), r.lo);
    EXPECT_DOUBLE_EQ(path_cap_scan_point(r, kPathCapScanPoints - 1), r.hi);
    // Evenly spaced: fifteen gaps.
    for (int k = 1; k < kPathCapScanPoints; ++k) {
        EXPECT_NEAR(path_cap_scan_point(r, k) - path_cap_scan_point(r, k - 1), 0.112 / 15.0, 1e-15);
    }
}

TEST(PathCapScan, Ranges) {
    struct Case {
        const char* name;
        bool high;
        double gamma, gamma_t, dgamma, gamma_s, gamma_high, gamma_scale;
        bool skip;
        double lo, hi;
    };
    const std::vector<Case> cases = {
        {"small gamma reaches 0.05", false, 0.01, 0.022, 0.012, 0.0, 0.4, 1.0, false, 0.0, 0.05},
        {"capped by the gamma scale", false, 0.495, 0.5, 0.012, 0.0, 0.4, 0.5, false, 0.0, 0.5},
        {"high gamma near its sync", true, 0.45, 0.6, 0.012, 0.599, 0.4, 1.0, true, 0.0, 0.0},
        {"high gamma", true, 0.45, 0.46, 0.012, 0.7, 0.4, 1.0, false, 0.435, 0.715},
        {"high gamma, low bound from gamma_high", true, 0.37, 0.4, 0.012, 0.7, 0.4, 1.0, false, 0.368, 0.715},
        {"high gamma, high end capped", true, 0.45, 0.46, 0.012, 0.99, 0.4, 1.0, false, 0.435, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PathCapScanRange r =
            path_cap_scan_range(c.high, c.gamma, c.gamma_t, c.dgamma, c.gamma_s, c.gamma_high, c.gamma_scale);
        EXPECT_EQ(r.skip, c.skip);
        if (!c.skip) {
            EXPECT_NEAR(r.lo, c.lo, 1e-15);
            EXPECT_NEAR(r.hi, c.hi, 1e-15);
        }
    }
}

TEST(PathMicroConverged, TheFirstResidualNeverConverges) {
    EXPECT_FALSE(path_micro_converged(0, 0.0, 1.0));
    EXPECT_TRUE(path_micro_converged(1, 0.0, 1.0));
    EXPECT_TRUE(path_micro_converged(1, 0.005, 0.2));   // the reference counts as at least 1
    EXPECT_FALSE(path_micro_converged(1, 0.0051, 0.2));
    EXPECT_TRUE(path_micro_converged(2, 0.5, 100.0));
    EXPECT_FALSE(path_micro_converged(2, 0.51, 100.0));
    EXPECT_TRUE(path_micro_converged(3, 1e-6, 0.0));
}

// ---- whole micro steps -------------------------------------------------------

const char* const kPath = "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA";
const char* const kPrefix = "QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_";

// The bar of plastic_bar_slow.inp (E 200000, yield 250, 300 at the tip over
// a unit section, 10 long) set up as the increment loop sets up its first
// step, with the continuation's increment at the level lam from u = 0. Its
// reference state is the start state, so gamma blends toward the same state.
struct BarAtLevel : test::PathIncrementHarness {
    BarAtLevel(const std::map<std::string, std::string>& flags, double lam) {
        std::map<std::string, std::string> env = {{"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"}, {kPath, "1"}};
        for (const auto& [name, value] : flags) env[kPrefix + name] = value;
        set_up(env, parse_inp((std::filesystem::path(QLR_TEST_DECKS) / "incremental" / "plastic_bar_slow.inp").string()));
        st.reference_ready = st.reference_armed = true;
        st.reference_u = u;
        st.lam_on = 0.0;
        start(lam, 1.0);
        inc->ref_force = 75.0;
        inc->lam = lam;
        inc->pass = 1;
        load_update_at(*inc, lam, 0.0);
    }

    // The tip's axial displacement (node 5, DOF 1).
    double tip() const { return u[static_cast<std::size_t>(run.dof_map.dofs_per_node * run.dof_map.node_index.at(5))]; }
    std::string text() const { return log.str(); }
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(PathMicroStepRun, AnElasticLevelIsSolvedByTheMainMicroIteration) {
    // At half load the bar is elastic: 150 over the unit section stretches
    // its 10 by 150 * 10 / 200000 (to the residual test: the tangent's small
    // diagonal springs leave about 1e-8 after one update).
    BarAtLevel b({}, 0.5);
    EXPECT_EQ(path_gamma_wall_micro_step(*b.inc), PathStepResult::accepted) << b.text();
    EXPECT_NEAR(b.tip(), 0.0075, 1e-7) << b.text();
    EXPECT_NE(b.text().find("  path-γ wall micro 1 λ=0.500000 γ=0.012000 stage=0.000000 fsm=0\n"), std::string::npos)
        << b.text();
    EXPECT_EQ(count_of(b.text(), "rollback"), 0u);
    // The accepted gamma is the step's target, one gamma step on.
    EXPECT_DOUBLE_EQ(b.inc->gamma, 0.012);
    EXPECT_DOUBLE_EQ(b.st.last_gamma, 0.012);
    EXPECT_DOUBLE_EQ(b.st.gamma_carry, 0.012);
    EXPECT_EQ(b.st.fsm, 0);
    EXPECT_EQ(b.st.retry_count, 0);
    EXPECT_DOUBLE_EQ(b.st.step_scale, 1.0);
}

TEST(PathMicroStepRun, AStepAlreadyInBalanceStillTakesOneUpdate) {
    // From the balanced state the first residual passes, but the iteration
    // tests only after an update: that update takes the tip closer still.
    BarAtLevel b({}, 0.5);
    ASSERT_EQ(path_gamma_wall_micro_step(*b.inc), PathStepResult::accepted);
    const double first = b.tip();
    ASSERT_GT(std::abs(first - 0.0075), 1e-9);
    EXPECT_EQ(path_gamma_wall_micro_step(*b.inc), PathStepResult::accepted) << b.text();
    EXPECT_LT(std::abs(b.tip() - 0.0075), 0.1 * std::abs(first - 0.0075));
    EXPECT_DOUBLE_EQ(b.inc->gamma, 0.024);
    EXPECT_EQ(count_of(b.text(), "  path-γ wall micro 1 λ="), 2u);
}

TEST(PathMicroStepRun, FailedStepsRollBackAndTheSeventhGivesUp) {
    // At full load the bar yields: one Newton update from the unloaded bar
    // cannot pass the residual test, so every micro step fails. With the
    // staged homotopy the stage rises in the predictor and goes back.
    BarAtLevel b({{"WALL_RETRY", "1"}, {"STAGED_HOMOTOPY", "1"}}, 1.0);
    const std::vector<std::string> backoff = {"0.500000", "0.250000", "0.125000", "0.125000",
                                              "0.125000", "0.125000", "0.125000"};
    b.st.stage = 0.3;
    b.st.last_gamma = 0.05;
    const std::vector<double> u0 = b.u;
    for (int failure = 1; failure <= 7; ++failure) {
        SCOPED_TRACE(failure);
        const PathStepResult r = path_gamma_wall_micro_step(*b.inc);
        EXPECT_EQ(r, failure == 7 ? PathStepResult::gave_up : PathStepResult::pass_ended) << b.text();
        EXPECT_DOUBLE_EQ(b.st.stage, 0.3);
        EXPECT_NE(b.text().find("  path-γ wall micro rollback γ=0.000000 stage=0.300000 backoff=" +
                                backoff[static_cast<std::size_t>(failure - 1)] + "\n"),
                  std::string::npos)
            << b.text();
        if (failure < 7) {
            EXPECT_NE(b.text().find("  path-γ wall micro retry #" + std::to_string(failure) + "\n"), std::string::npos);
            // The retry goes on from the last accepted gamma.
            EXPECT_DOUBLE_EQ(b.inc->gamma, 0.05);
            b.inc->gamma = 0.0;
        }
    }
    EXPECT_EQ(count_of(b.text(), "  path-γ wall micro retry #"), 6u);
    EXPECT_EQ(b.u, u0) << "a rolled-back step leaves the working state";
}

TEST(PathMicroStepRun, WithoutTheWallRetryTheFirstFailureGivesUp) {
    BarAtLevel b({}, 1.0);
    EXPECT_EQ(path_gamma_wall_micro_step(*b.inc), PathStepResult::gave_up) << b.text();
    EXPECT_EQ(count_of(b.text(), "  path-γ wall micro rollback γ="), 1u);
    EXPECT_EQ(count_of(b.text(), "retry #"), 0u);
}

TEST(PathMicroStepRun, TheStageThresholdUnfreezesThePhase) {
    // The staged predictor carries the stage from 0.91 past 0.92 in two steps.
    BarAtLevel b({{"STAGED_HOMOTOPY", "1"}}, 0.5);
    b.st.stage = 0.91;
    b.st.step_scale = 0.5;
    b.st.retry_count = 3;
    EXPECT_EQ(path_gamma_wall_micro_step(*b.inc), PathStepResult::accepted) << b.text();
    EXPECT_NEAR(b.st.stage, 0.917, 1e-12) << "half a stage step at step scale 0.5";
    EXPECT_EQ(b.st.fsm, 0);
    EXPECT_EQ(b.st.retry_count, 0) << "an accepted step resets the retries";
    EXPECT_DOUBLE_EQ(b.st.step_scale, 1.0);
    ASSERT_EQ(path_gamma_wall_micro_step(*b.inc), PathStepResult::pass_ended) << b.text();
    EXPECT_NEAR(b.st.stage, 0.931, 1e-12);
    EXPECT_EQ(b.st.fsm, 1);
    EXPECT_NE(b.text().find("  path-γ stage→λ unfreeze fsm=1 stage=0.931000 γ_carry="), std::string::npos) << b.text();
}

TEST(PathMicroStepRun, TheCapScanFindsABalancedPointAndSkipsTheMainIteration) {
    // The first point of the scan (gamma 0) is already in balance after one
    // update: the scan stops there and the step is accepted at once.
    BarAtLevel b({{"WALL_CAP_SCAN", "1"}}, 0.5);
    EXPECT_EQ(path_gamma_wall_micro_step(*b.inc), PathStepResult::accepted) << b.text();
    EXPECT_NE(b.text().find("  path-γ wall cap scan γ=0.000000 rf="), std::string::npos) << b.text();
    EXPECT_EQ(count_of(b.text(), " preok\n"), 1u) << b.text();
    EXPECT_EQ(count_of(b.text(), "  path-γ wall micro 1 "), 0u) << b.text();
    EXPECT_NEAR(b.tip(), 0.0075, 1e-7);
}

}  // namespace
}  // namespace quellarion
