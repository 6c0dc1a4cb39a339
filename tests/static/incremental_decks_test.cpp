// Decks through the increment loop: the elastic bar against its linear step,
// step-to-step ramps, frames and their publication, substeps, the refusals of
// the incremental path, and the plastic, creeping and NLGEOM bars once their
// kernels can be read and assembled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../results/program_test_support.hpp"
#include "base/input_diagnostics.hpp"
#include "base/solution_error.hpp"
#include "driver/developer_switches.hpp"
#include "driver/live_results.hpp"
#include "input/deck/inp_parser.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "static/run/increment_loop.hpp"
#include "static/continuation/path_gamma_continuation.hpp"
#include "static/continuation/path_gamma_state.hpp"
#include "static/continuation/spring_arclength_advance.hpp"
#include "static/run/static_analysis.hpp"
#include "static/continuation/static_arclength.hpp"
#include "static/state/time_increment_control.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "incremental";

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

struct Outcome {
    SolveSummary summary;
    std::string log;
    std::map<int, std::array<double, 3>> u;
    std::vector<LiveResults::Frame> published;
};

// Runs a parsed deck in-process; through_loop drives linear steps through the
// increment loop as well.
class IncrementalDecks : public ::testing::Test {
protected:
    Outcome run(const Model& model, bool through_loop, const std::function<void(SolverOptions&)>& tune = {},
                bool with_publisher = false) {
        scratch_.push_back(std::make_unique<qlr_test::ScratchDir>("qlr_incd_"));
        const std::string dir = scratch_.back()->path().string();
        hooks.force_incremental = through_loop;
        SolverOptions o;
        o.input = dir + "/deck.inp";
        o.result_dir = dir + "/Result";
        o.verbosity = 2;
        o.echo_to_console = false;
        // One thread: the tiny models would only wait on the thread team.
        o.threads = 1;
        if (tune) tune(o);
        std::unique_ptr<LiveResults> live;
        if (with_publisher) live = std::make_unique<LiveResults>(o.result_dir, o.input, nullptr);
        Outcome r;
        const std::string log_path = dir + "/Result/deck.log";
        try {
            r.summary = run_static_analysis_with_model(o, nullptr, live.get(), &model, &hooks);
        } catch (...) {
            last_log = qlr_test::slurp(log_path);
            throw;
        }
        r.log = qlr_test::slurp(log_path);
        r.u = qlr_test::read_u_csv(dir + "/Result/deck_U.csv");
        if (live) r.published = live->frames;
        return r;
    }

    // Through the loop under the developer switches sw; a run that throws
    // fails the test with its log.
    Outcome run_switched(const Model& model, const DeveloperSwitches& sw) {
        try {
            return run(model, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; });
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << last_log;
            throw;
        }
    }

    static Model deck(const std::string& name) { return parse_inp((kDecks / name).string()); }

    IncrementTestHooks hooks;
    std::string last_log;

private:
    std::vector<std::unique_ptr<qlr_test::ScratchDir>> scratch_;
};

double max_abs(const std::map<int, std::array<double, 3>>& u) {
    double m = 0.0;
    for (const auto& [n, v] : u)
        for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

void expect_same_field(const std::map<int, std::array<double, 3>>& a, const std::map<int, std::array<double, 3>>& b,
                       double tol, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto& [node, v] : b)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.at(node)[c], v[c], tol) << what << " node " << node << " dof " << c + 1;
}

// The "max|U|=" values of the increments, in order.
std::vector<double> increment_max_u(const std::string& log) {
    std::vector<double> out;
    const std::string key = "  max|U|=";
    for (std::size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1)) {
        // The increment lines carry the stress too; the step's own line does not.
        const std::size_t end = log.find('\n', p);
        if (log.substr(p, end - p).find(" mises=") != std::string::npos) out.push_back(std::stod(log.substr(p + key.size())));
    }
    return out;
}

}  // namespace

TEST_F(IncrementalDecks, ElasticBarThroughTheLoopEqualsTheLinearStep) {
    // In SI units the displacements stay below the 1e-5 absolute correction
    // bound, so the first corrected iterate converges: two iterations.
    const Model base = deck("elastic_bar_si.inp");
    const Outcome linear = run(base, false);
    const double umax = max_abs(linear.u);
    ASSERT_NEAR(umax, 1000.0 * 10.0 / 2.1e11, 0.05 * umax);
    for (bool sparse : {false, true}) {
        for (int incs : {1, 4, 10}) {
            Model m = base;
            m.steps[0].initial_increment = 1.0 / incs;
            m.steps[0].max_increment = 1.0 / incs;
            const Outcome r = run(m, true, [&](SolverOptions& o) {
                o.live_output_every = 1;
                if (sparse) o.max_sparse_triplets = 1u << 30;
            }, true);
            const std::string what = (sparse ? "sparse " : "dense ") + std::to_string(incs);
            expect_same_field(r.u, linear.u, 1e-10, what);
            expect_same_field(r.u, linear.u, 1e-5 * umax, what + " (relative)");
            EXPECT_EQ(count_of(r.log, "[求解] 步 1/1 STEP-1 | 增量 "), incs) << what << ": one attempt each";
            EXPECT_EQ(count_of(r.log, " | 迭代 2 | "), incs) << what;
            EXPECT_EQ(r.summary.n_inc, incs) << what;
            ASSERT_EQ(r.published.size(), static_cast<std::size_t>(incs)) << what << ": one frame per increment";
            for (int k = 0; k < incs; ++k) {
                EXPECT_EQ(r.published[k].increment, k + 1);
                EXPECT_NEAR(r.published[k].step_time, (k + 1.0) / incs, 1e-12);
            }
        }
    }
}

TEST_F(IncrementalDecks, LiveOutputEveryThreeOverSevenIncrementsPublishesThreeSixSeven) {
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].initial_increment = 1.0 / 7.0;
    m.steps[0].max_increment = 1.0 / 7.0;
    const Outcome r = run(m, true, [](SolverOptions& o) { o.live_output_every = 3; }, true);
    ASSERT_EQ(r.summary.n_inc, 7);
    ASSERT_EQ(r.published.size(), 3u);
    EXPECT_EQ(r.published[0].increment, 3);
    EXPECT_EQ(r.published[1].increment, 6);
    EXPECT_EQ(r.published[2].increment, 7);
}

TEST_F(IncrementalDecks, ReleasedSupportReactionDecaysWithOneMinusLambda) {
    // Step 1 holds the tip at 0.1; step 2 lets it go: the reaction of the
    // released support is carried as a load that falls with (1 - lambda), so
    // the elastic bar is half way back after the first half of the step.
    const Outcome r = run(deck("released_tip.inp"), true);
    const std::vector<double> mu = increment_max_u(r.log);
    ASSERT_EQ(mu.size(), 4u) << r.log;
    EXPECT_NEAR(mu[0], 0.5 * mu[1], 2e-6) << "step 1 ramps its prescribed value";
    EXPECT_NEAR(mu[2], 0.5 * mu[1], 2e-6) << "step 2 starts from step 1's end";
    EXPECT_NEAR(mu[3], 0.0, 1e-6);
    EXPECT_NEAR(max_abs(r.u), 0.0, 1e-9);
}

TEST_F(IncrementalDecks, BodyForcesAndFacePressuresFollowTheLoadFraction) {
    const Model m = deck("body_and_pressure.inp");
    const Outcome linear = run(m, false);
    ASSERT_GT(max_abs(linear.u), 1e-6);
    const Outcome r = run(m, true);
    EXPECT_EQ(r.summary.n_inc, 4);
    expect_same_field(r.u, linear.u, 1e-10 + 1e-8 * max_abs(linear.u), "gravity and pressure");
    const std::vector<double> mu = increment_max_u(r.log);
    ASSERT_EQ(mu.size(), 4u);
    EXPECT_NEAR(mu[1], 0.5 * mu[3], 1e-6) << "half the loads at half the step";
}

// The spring-extrapolation switches of a run as the environment would give them.
DeveloperSwitches switches_of(const std::map<std::string, std::string>& env) {
    return read_developer_switches([&env](const char* name) -> SwitchValue {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

const std::map<std::string, std::string> kAugmented = {{"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"},
                                                       {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG", "1"}};

TEST_F(IncrementalDecks, AugmentedAdvanceWithoutSpringsTakesLoadFixedSubsteps) {
    // No spring at its table's end: every sub-step holds its load fraction and
    // advances it by 0.04 / sqrt(5), so 0 to 1 takes 55 full sub-steps and the rest.
    Model m = deck("elastic_bar_si.inp");
    const Outcome linear = run(m, false);
    const DeveloperSwitches sw = switches_of(kAugmented);
    const Outcome r = run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; });
    EXPECT_EQ(count_of(r.log, "  extrap arclength-aug sub "), 56) << r.log;
    EXPECT_EQ(count_of(r.log, " λ-fixed\n"), 56);
    EXPECT_EQ(count_of(r.log, " coupled\n"), 0);
    EXPECT_NE(r.log.find("  extrap arclength-aug sub 2 λ0=0.017889 ds=0.040000 λ=0.035777 λ-fixed"),
              std::string::npos) << r.log;
    EXPECT_NE(r.log.find("  extrap arclength-aug sub 56 λ0=0.983870 ds=0.036068 λ=1.000000 λ-fixed"),
              std::string::npos) << r.log;
    expect_same_field(r.u, linear.u, 1e-10, "augmented");
}

TEST_F(IncrementalDecks, AugmentedAdvanceOfAnEmptyRangeTakesNoSubstep) {
    // Loads at once in a *VISCO step: the increments after the first go from
    // full load to full load.
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].visco = true;
    m.steps[0].step_amplitude_is_step = true;
    m.steps[0].max_increment = 0.25;
    m.steps[0].initial_increment = 0.25;
    const DeveloperSwitches sw = switches_of(kAugmented);
    const Outcome plain = run(m, true);
    const Outcome r = run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; });
    ASSERT_EQ(r.summary.n_inc, 4) << r.log;
    EXPECT_EQ(count_of(r.log, "  extrap arclength-aug sub "), 56) << "the first increment only";
    expect_same_field(r.u, plain.u, 1e-10, "augmented");
}

TEST_F(IncrementalDecks, AugmentedAdvanceOfAPlasticBarEndsWhereTheOrdinaryRouteEnds) {
    Model m = deck("plastic_bar_slow.inp");
    const Outcome plain = run(m, true);
    const DeveloperSwitches sw = switches_of(kAugmented);
    const Outcome r = run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; });
    EXPECT_GT(count_of(r.log, "  extrap arclength-aug sub "), 0);
    EXPECT_GT(max_abs(plain.u), 1e-3);
    // The sub-steps stop at 0.5 % of the reference force, as the Newton iteration does not.
    expect_same_field(r.u, plain.u, 1e-4 * max_abs(plain.u), "augmented");
}

TEST_F(IncrementalDecks, AugmentedAdvanceSolvesTheCoupledSubstepsPastTheTable) {
    // A spring pulled past its table's end (the extrapolation is the NLGEOM
    // law of the spring; the reader does not take such steps yet): the coupled
    // sub-steps solve the unsymmetric bordered system.
    Model m = deck("springa_past_table.inp");
    m.nlgeom = true;
    m.steps[0].nlgeom = true;
    std::map<std::string, std::string> env = kAugmented;
    const DeveloperSwitches sw = switches_of(env);
    const Outcome r = run_switched(m, sw);
    EXPECT_GT(count_of(r.log, " coupled\n"), 0) << r.log;
    EXPECT_GT(count_of(r.log, "  extrap arclength-aug accepted λ="), 0) << r.log;
    EXPECT_EQ(count_of(r.log, "[回退]"), 0) << r.log;
    EXPECT_NEAR(r.u.at(2)[0], 0.03, 1e-6) << r.log;
}

TEST_F(IncrementalDecks, JointContinuationPredictsFromTheIncrementAfterItsSwitchOnLevel) {
    // Increments of 0.1: the third ends at the switch-on level 0.3, the
    // predictor acts from the fourth on, once per increment. Without springs
    // and plastic-path switches it moves nothing, so the bar ends where the
    // ordinary route (with the master switch) ends.
    Model m = deck("plastic_bar_slow.inp");
    const DeveloperSwitches master = switches_of({{"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"}});
    const Outcome plain = run(m, true, [&master](SolverOptions& o) { o.developer_switches = &master; });
    const DeveloperSwitches sw = switches_of({{"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"},
                                              {"QUELLARION_SPRINGA_EXTRAP_RIKS_HW", "1"},
                                              {"QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON", "0.3"}});
    const Outcome r = run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; });
    ASSERT_EQ(r.summary.n_inc, 10) << r.log;
    EXPECT_EQ(count_of(r.log, "  Riks+HW eta_path="), 7) << r.log;
    EXPECT_EQ(count_of(r.log, "  Riks+HW branch sign="), 1) << r.log;
    const std::size_t first = r.log.find("  Riks+HW branch sign=1 lam=0.400000\n");
    ASSERT_NE(first, std::string::npos) << r.log;
    EXPECT_LT(r.log.find("[完成] 步 1/1 LOAD | 增量 3 |"), first);
    EXPECT_GT(r.log.find("[完成] 步 1/1 LOAD | 增量 4 |"), first);
    // eta = (0.4 - 0.3) / 0.7 in the first, 1 at the end.
    EXPECT_NE(r.log.find("  Riks+HW eta_path=0.142857 lam=0.400000"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("  Riks+HW eta_path=1.000000 lam=1.000000"), std::string::npos) << r.log;
    EXPECT_GT(max_abs(plain.u), 1e-3);
    expect_same_field(r.u, plain.u, 1e-12 * max_abs(plain.u), "joint continuation");
}

TEST_F(IncrementalDecks, JointAugmentedAdvancePredictsAtEverySubstepPastTheSwitchOnLevel) {
    // Sub-steps of 0.04 / sqrt(5): the 13th (to 0.232551) crosses 0.23 and
    // is the first of 44 the predictor acts in.
    Model m = deck("elastic_bar_si.inp");
    const Outcome linear = run(m, false);
    std::map<std::string, std::string> env = kAugmented;
    env["QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS"] = "1";
    const DeveloperSwitches sw = switches_of(env);
    const Outcome r = run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; });
    EXPECT_EQ(count_of(r.log, "  extrap arclength-aug sub "), 56) << r.log;
    EXPECT_EQ(count_of(r.log, "  Riks+HW eta_path="), 44) << r.log;
    const std::size_t sub13 = r.log.find("  extrap arclength-aug sub 13 ");
    const std::size_t first = r.log.find("  Riks+HW branch sign=1 lam=0.232551\n");
    ASSERT_NE(first, std::string::npos) << r.log;
    EXPECT_LT(r.log.find("  extrap arclength-aug sub 12 "), first);
    EXPECT_LT(first, sub13) << "the predictor runs before the sub-step's line";
    expect_same_field(r.u, linear.u, 1e-10, "joint augmented");
}

TEST_F(IncrementalDecks, AugmentedAdvanceGivesUpAfterItsSubstepBound) {
    // Steps of 1e-7 would take millions of sub-steps: the bound ends each
    // attempt and cuts it back until the increment is below its minimum.
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].min_increment = 0.2;
    std::map<std::string, std::string> env = kAugmented;
    env["QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS"] = "1e-7";
    const DeveloperSwitches sw = switches_of(env);
    EXPECT_THROW(run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; }), std::runtime_error);
    const int bounded = count_of(last_log, "  aug arclength: " + std::to_string(kMaxArcSubsteps) + " sub-steps reached");
    EXPECT_GE(bounded, 2) << last_log;
    // Each bounded attempt is cut back; the cut below the minimum ends the run.
    EXPECT_EQ(count_of(last_log, "[回退] 步 1/1 STEP-1 | 原因=newton_nonconverged | 增量 1 |"), bounded - 1);
    EXPECT_EQ(count_of(last_log, "  extrap arclength-aug sub "), bounded * kMaxArcSubsteps);
}

const std::map<std::string, std::string> kPathParameter = {
    {"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"}, {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA", "1"}};

TEST_F(IncrementalDecks, PathContinuationOfAPlasticBarEndsWhereTheOrdinaryRouteEnds) {
    // Increments of 0.1: the third crosses the switch-on level 0.23 and is the
    // first the continuation carries, from 0.23; each then hands its reached
    // state to the Newton iteration at its target.
    Model m = deck("plastic_bar_slow.inp");
    const DeveloperSwitches master = switches_of({{"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"}});
    const Outcome plain = run(m, true, [&master](SolverOptions& o) { o.developer_switches = &master; });
    const DeveloperSwitches sw = switches_of(kPathParameter);
    const Outcome r = run_switched(m, sw);
    // Without springs the probe finds no direction of theirs: the plus branch, once.
    EXPECT_EQ(count_of(r.log, "  path-γ branch sign="), 1) << r.log;
    const std::size_t sign = r.log.find("  path-γ branch sign=1\n");
    ASSERT_NE(sign, std::string::npos) << r.log;
    EXPECT_LT(r.log.find("[完成] 步 1/1 LOAD | 增量 2 |"), sign);
    EXPECT_GT(r.log.find("[完成] 步 1/1 LOAD | 增量 3 |"), sign);
    EXPECT_NE(r.log.find("  path-γ arc sub 1 λ0=0.230000 γ0=0.000000"), std::string::npos) << r.log;
    EXPECT_LT(r.log.find("  path-γ arc sub "), r.log.find("[求解] 步 1/1 LOAD | 增量 4 |")) << r.log;
    EXPECT_GT(max_abs(plain.u), 1e-3);
    // Both end at the Newton iteration's tolerance, from different starts.
    expect_same_field(r.u, plain.u, 1e-5 * max_abs(plain.u), "path continuation");
}

TEST_F(IncrementalDecks, PathContinuationActivatedAtAnIncrementsTargetStartsInTheNext) {
    // The switch-on level is the third increment's target: it is set there,
    // and the continuation first carries the fourth, from its start, with the
    // start values of a first increment.
    Model m = deck("plastic_bar_slow.inp");
    std::map<std::string, std::string> env = kPathParameter;
    env["QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON"] = "0.3";
    const DeveloperSwitches sw = switches_of(env);
    const Outcome r = run_switched(m, sw);
    const std::size_t first = r.log.find("  path-γ");
    ASSERT_NE(first, std::string::npos) << r.log;
    EXPECT_GT(first, r.log.find("[求解] 步 1/1 LOAD | 增量 4 |")) << r.log;
    EXPECT_EQ(r.log.find("  path-γ branch sign=1\n"), first) << r.log;
    EXPECT_NE(r.log.find("  path-γ arc sub 1 λ0=0.300000 γ0=0.000000"), std::string::npos) << r.log;
}

TEST_F(IncrementalDecks, PathContinuationSwitchOnLevelOutsideItsRangeIsTheDefault) {
    Model m = deck("plastic_bar_slow.inp");
    for (const char* value : {"1", "0", "-0.2", "early"}) {
        std::map<std::string, std::string> env = kPathParameter;
        env["QUELLARION_SPRING_EXTRAP_RIKS_LAM_ON"] = value;
        const DeveloperSwitches sw = switches_of(env);
        std::string log;
        try {
            log = run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; }).log;
        } catch (const std::exception& e) {
            ADD_FAILURE() << value << ": " << e.what();
            log = last_log;
        }
        EXPECT_NE(log.find("  path-γ arc sub 1 λ0=0.230000 γ0=0.000000"), std::string::npos) << value << "\n" << log;
    }
}

TEST_F(IncrementalDecks, PathContinuationBranchScoresOfEqualWeightTakeThePlusBranch) {
    // With the bifurcation branch the sign comes from the two branch scores;
    // without springs both are 0, and a tie is the plus branch.
    Model m = deck("plastic_bar_slow.inp");
    std::map<std::string, std::string> env = kPathParameter;
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_BIFUR_BRANCH"] = "1";
    const DeveloperSwitches sw = switches_of(env);
    std::string log;
    try {
        log = run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; }).log;
    } catch (const std::exception&) {
        log = last_log;
    }
    EXPECT_EQ(count_of(log, "  path-γ bifur branch sign="), 1) << log;
    EXPECT_NE(log.find("  path-γ bifur branch sign=1 score+=0.000000 -=0.000000\n"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "  path-γ branch sign="), 0) << log;
}

TEST_F(IncrementalDecks, PathContinuationCapTransitionStartsLaterIncrementsFromTheCappedState) {
    // Every window switch off: each increment after the first of the
    // continuation starts from the capped equilibrium at its start level,
    // which without springs is the state it starts from.
    Model m = deck("plastic_bar_slow.inp");
    const DeveloperSwitches master = switches_of({{"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"}});
    const Outcome plain = run(m, true, [&master](SolverOptions& o) { o.developer_switches = &master; });
    std::map<std::string, std::string> env = kPathParameter;
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_CAP_TRANSITION"] = "1";
    const DeveloperSwitches sw = switches_of(env);
    const Outcome r = run_switched(m, sw);
    const std::size_t fourth = r.log.find("[求解] 步 1/1 LOAD | 增量 4 |");
    const std::size_t first = r.log.find("  path-γ cap-only transition equil λ=");
    ASSERT_NE(first, std::string::npos) << r.log;
    EXPECT_GT(first, fourth) << "not in the first increment of the continuation";
    EXPECT_EQ(r.log.find("  path-γ cap-only transition equil λ=0.300000\n"), first) << r.log;
    // One per attempt from the fourth increment on.
    EXPECT_EQ(count_of(r.log, "  path-γ cap-only transition equil λ="),
              count_of(r.log.substr(fourth), "[求解] 步 1/1 LOAD | 增量 ")) << r.log;
    for (const char* other : {"  path-γ carry", "  path-γ burst"}) EXPECT_EQ(count_of(r.log, other), 0) << other;
    expect_same_field(r.u, plain.u, 1e-5 * max_abs(plain.u), "cap transition");
}

TEST_F(IncrementalDecks, PathContinuationOfAnEmptyRangeMakesNoPass) {
    // Loads at once in a *VISCO step: the first increment is carried from 0.23
    // to full load, the later ones go from full load to full load and go
    // straight to the Newton iteration.
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].visco = true;
    m.steps[0].step_amplitude_is_step = true;
    m.steps[0].max_increment = 0.25;
    m.steps[0].initial_increment = 0.25;
    const Outcome plain = run(m, true);
    const DeveloperSwitches sw = switches_of(kPathParameter);
    const Outcome r = run_switched(m, sw);
    ASSERT_EQ(r.summary.n_inc, 4) << r.log;
    const std::size_t second = r.log.find("[求解] 步 1/1 STEP-1 | 增量 2 |");
    ASSERT_NE(second, std::string::npos) << r.log;
    EXPECT_GT(count_of(r.log.substr(0, second), "  path-γ arc sub "), 0) << r.log;
    EXPECT_EQ(r.log.find("  path-γ arc sub ", second), std::string::npos) << r.log;
    expect_same_field(r.u, plain.u, 1e-10, "path continuation");
}

TEST_F(IncrementalDecks, StuckPathContinuationEndsByItsSameLevelBoundAndCutsBack) {
    // Stage then load without the staged homotopy: the stage never rises, so
    // every pass is a micro step at the switch-on level. Without the
    // high-gamma phase the guard still ends each attempt after its bound;
    // the cutbacks reach the minimum increment 0.2, whose ordinary first
    // increment (0 to 0.2) is accepted, and the next one ends the run.
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].min_increment = 0.2;
    std::map<std::string, std::string> env = kPathParameter;
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM"] = "1";
    const DeveloperSwitches sw = switches_of(env);
    ASSERT_FALSE(sw.springs.path.high_gamma_lam_micro);
    EXPECT_THROW(run(m, true, [&sw](SolverOptions& o) { o.developer_switches = &sw; }), std::runtime_error);
    EXPECT_EQ(count_of(last_log, "  path-γ high-γ micro same-λ guard\n"), 3) << last_log;
    // The first pass records the level; the bound counts the passes after it.
    EXPECT_EQ(count_of(last_log, "  path-γ wall micro "), 3 * (kPathGammaSameLamPasses + 1)) << last_log;
    EXPECT_EQ(count_of(last_log, "  path-γ wall micro 1 λ=0.230000 γ=0.012000 stage=0.000000 fsm=0\n"), 3);
    EXPECT_EQ(count_of(last_log, "[回退] 步 1/1 STEP-1 | 原因=newton_nonconverged | 增量 1 | 迭代 0 |"), 2) << last_log;
    EXPECT_NE(last_log.find("[完成] 步 1/1 STEP-1 | 增量 1 | 步时刻 0.200000 |"), std::string::npos) << last_log;
    EXPECT_EQ(count_of(last_log, "  path-γ wall micro rollback"), 0) << "every micro step was accepted";
}

TEST_F(IncrementalDecks, PathContinuationRaisesGammaByWallMicroStepsAtTheSwitchOnLevel) {
    // With the wall micro steps the continuation first holds the switch-on
    // level and raises gamma by 0.012 a step until 0.45 (38 steps), then
    // carries the load by arc substeps; the bar ends where the ordinary route ends.
    Model m = deck("plastic_bar_slow.inp");
    const DeveloperSwitches master = switches_of({{"QUELLARION_SPRINGA_TABLE_EXTRAP", "1"}});
    const Outcome plain = run(m, true, [&master](SolverOptions& o) { o.developer_switches = &master; });
    std::map<std::string, std::string> env = kPathParameter;
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_MICRO"] = "1";
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_WALL_RETRY"] = "1";
    const DeveloperSwitches sw = switches_of(env);
    const Outcome r = run_switched(m, sw);
    EXPECT_NE(r.log.find("  path-γ wall micro 1 λ=0.230000 γ=0.012000 stage=0.000000 fsm=0\n"), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("  path-γ wall micro 38 λ=0.230000 γ=0.456000 stage=0.000000 fsm=0\n"), std::string::npos)
        << r.log;
    EXPECT_EQ(count_of(r.log, "  path-γ wall micro 39 "), 0) << r.log;
    EXPECT_EQ(count_of(r.log, "  path-γ wall micro rollback"), 0) << r.log;
    EXPECT_LT(r.log.find("  path-γ wall micro 38 "), r.log.find("  path-γ arc sub ")) << r.log;
    EXPECT_GT(max_abs(plain.u), 1e-3);
    expect_same_field(r.u, plain.u, 1e-5 * max_abs(plain.u), "wall micro steps");
}

// Staged micro steps hold 0.23 until the stage passes 0.06 (five steps of
// 0.014); gamma (0.06) is then past the high-gamma mark 0.055, so every later
// micro step is followed by the load advance.
std::map<std::string, std::string> high_gamma_advance_env() {
    std::map<std::string, std::string> env = kPathParameter;
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGE_THEN_LAM"] = "1";
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_STAGED_HOMOTOPY"] = "1";
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_MICRO"] = "1";
    env["QUELLARION_SPRING_EXTRAP_STAGE_UNFREEZE"] = "0.06";
    env["QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_MICRO"] = "0.055";
    return env;
}

TEST_F(IncrementalDecks, PathContinuationAdvancesTheLoadAfterEveryHighGammaMicroStep) {
    // Outside every window each advance is the plain step (0.009 here): 86 of
    // them from 0.23 to 1, the last one the rest.
    Model m = deck("elastic_bar_si.inp");
    const Outcome linear = run(m, false);
    std::map<std::string, std::string> env = high_gamma_advance_env();
    env["QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_STEP"] = "0.009";
    const DeveloperSwitches sw = switches_of(env);
    const Outcome r = run_switched(m, sw);
    EXPECT_EQ(count_of(r.log, "  path-γ high-γ micro λ-advance → "), 86) << r.log;
    const std::size_t unfreeze = r.log.find("  path-γ stage→λ unfreeze fsm=1 stage=0.070000 γ_carry=0.060000\n");
    const std::size_t first = r.log.find("  path-γ wall micro 6 λ=0.230000 γ=0.072000 stage=0.084000 fsm=1\n"
                                         "  path-γ high-γ micro λ-advance → 0.239000 γ-ok\n");
    ASSERT_NE(unfreeze, std::string::npos) << r.log;
    ASSERT_NE(first, std::string::npos) << r.log;
    EXPECT_LT(unfreeze, first);
    EXPECT_GT(r.log.find("  path-γ high-γ micro λ-advance → "), unfreeze) << "none in the first phase";
    // In stage 1 gamma is on its plateau.
    EXPECT_NE(r.log.find("  path-γ high-γ micro λ-advance → 1.000000 plateau\n"), std::string::npos) << r.log;
    EXPECT_EQ(count_of(r.log, "balance"), 0);
    expect_same_field(r.u, linear.u, 1e-5 * max_abs(linear.u), "high-gamma load advance");
}

TEST_F(IncrementalDecks, PathContinuationBurstsToTheTargetInStageOne) {
    // Steps of 2.5e-5 until the stage reaches 0.995 inside the burst zone
    // (0.006 above 0.23); then a burst tries the whole rest at once, and the
    // balance at 1 holds.
    Model m = deck("elastic_bar_si.inp");
    const Outcome linear = run(m, false);
    std::map<std::string, std::string> env = high_gamma_advance_env();
    env["QUELLARION_SPRINGA_EXTRAP_PATH_GAMMA_HIGH_GAMMA_LAM_BURST"] = "1";
    const DeveloperSwitches sw = switches_of(env);
    const Outcome r = run_switched(m, sw);
    // Stage 0.084 at the first advance, 0.014 more per pass: 0.994 at the
    // 66th, so the 67th (stage 1) is the burst.
    EXPECT_EQ(count_of(r.log, " γ-ok\n"), 66) << r.log;
    EXPECT_NE(r.log.find("  path-γ high-γ micro λ-advance → 0.230025 γ-ok\n"), std::string::npos) << r.log;
    const std::size_t burst = r.log.find("  path-γ high-γ micro λ-advance → 0.231650 (stage1 wall burst) plateau\n"
                                         "  path-γ high-γ burst λ-balance ok rf=");
    ASSERT_NE(burst, std::string::npos) << r.log;
    EXPECT_NE(r.log.find(" λ=1.000000\n", burst), std::string::npos);
    EXPECT_EQ(count_of(r.log, "  path-γ high-γ micro λ-advance → "), 67);
    EXPECT_EQ(count_of(r.log, "substep ok"), 0) << "the first try holds";
    expect_same_field(r.u, linear.u, 1e-5 * max_abs(linear.u), "burst");
}

TEST_F(IncrementalDecks, EtaSubstepFailureRetriesTheWholeIncrementFromItsStart) {
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].max_increment = 0.25;
    const Outcome linear = run(m, false);
    hooks.eta_substeps = 8;
    hooks.fail_substep = [](int inc, int attempt, int k) { return inc == 1 && attempt == 1 && k == 5; };
    const Outcome r = run(m, true);
    expect_same_field(r.u, linear.u, 1e-10, "after the retry");
    const std::size_t cut = r.log.find("[回退] 步 1/1 STEP-1 | 原因=newton_nonconverged | 增量 1 | 迭代 0 | dt 1.000000 -> 0.250000");
    ASSERT_NE(cut, std::string::npos) << r.log;
    EXPECT_LT(r.log.find("  extrap arclength-η substep 4/8 λ=0.500000"), cut);
    EXPECT_LT(r.log.find("  extrap arclength-η substep 5/8 λ=0.625000"), cut) << "substep 5 was entered";
    // The retry runs eight substeps over the quarter increment from 0.
    EXPECT_NE(r.log.find("  extrap arclength-η substep 1/8 λ=0.031250", cut), std::string::npos);
    EXPECT_NE(r.log.find("  extrap arclength-η substep 8/8 λ=0.250000", cut), std::string::npos);
    EXPECT_EQ(count_of(r.log, "  extrap arclength-η substep "), 5 + 8 * r.summary.n_inc);
}

TEST_F(IncrementalDecks, ViscoStepWithLoadsAtOnceAdvancesTimeIncrementByIncrement) {
    Model m = deck("elastic_bar_si.inp");
    const Outcome linear = run(m, false);
    m.steps[0].visco = true;
    m.steps[0].step_amplitude_is_step = true;
    m.steps[0].time_period = 2.0;
    m.steps[0].initial_increment = 0.5;
    m.steps[0].max_increment = 0.5;
    const Outcome r = run(m, true);
    EXPECT_EQ(r.summary.n_inc, 4) << "time goes on to T after the loads are in";
    for (const char* t : {" | 步时刻 0.500000 |", " | 步时刻 1.000000 |", " | 步时刻 1.500000 |", " | 步时刻 2.000000 |"})
        EXPECT_EQ(count_of(r.log, t), 1) << t;
    expect_same_field(r.u, linear.u, 1e-10, "loads at once");
}

TEST_F(IncrementalDecks, CancelRequestIsHonouredAtTheNextAttempt) {
    std::atomic<bool> cancel{false};
    hooks.fail_attempt = [&](int inc, int) {
        if (inc == 2) cancel = true;
        return false;
    };
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].initial_increment = 0.25;
    m.steps[0].max_increment = 0.25;
    try {
        run(m, true, [&](SolverOptions& o) { o.cancel_flag = &cancel; });
        FAIL() << "the run went on";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
        EXPECT_STREQ(e.what(), "[RESOURCE_LIMIT_EXCEEDED] phase=increment；用户取消求解");
    }
    EXPECT_EQ(count_of(last_log, "[完成] 步 1/1 STEP-1 | 增量 "), 2);
}

TEST_F(IncrementalDecks, WallTimeLimitIsTestedAtEveryAttempt) {
    hooks.fail_attempt = [](int inc, int) {
        if (inc == 2) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        return false;
    };
    Model m = deck("elastic_bar_si.inp");
    m.steps[0].initial_increment = 0.25;
    m.steps[0].max_increment = 0.25;
    try {
        // Set after the pre-processing phases so only an attempt can trip it.
        run(m, true, [&](SolverOptions& o) { o.max_solve_seconds = 0.5; });
        FAIL() << "the run went on";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
        EXPECT_EQ(std::string(e.what()).rfind("[RESOURCE_LIMIT_EXCEEDED] phase=increment elapsed_seconds=", 0), 0u) << e.what();
    }
}

TEST_F(IncrementalDecks, FrameOfARemovalStepUsesTheStepsOwnConstraints) {
    // Node 5 (x = L, only in element 4) is tied to node 4 (x = 3L/4) by an
    // equation; step 2 removes element 4, which drops the equation and fixes
    // node 5. The frame must not rebuild node 5 from node 4's displacement.
    Model m = deck("elastic_bar_si.inp");
    EquationDef eq;
    eq.terms = {EquationTerm{5, 2, 1.0}, EquationTerm{4, 2, -1.0}};
    m.equations.push_back(eq);
    m.elsets["LAST"] = {4};
    StepDef s2 = m.steps[0];
    s2.name = "STEP-2";
    s2.boundaries.clear();
    s2.boundary_values.clear();
    s2.cloads.clear();
    s2.cload_values.clear();
    s2.cloads[{4, 2}] = CloadDef{100.0, ""};
    s2.cload_values[{4, 2}] = 100.0;
    s2.removed_elsets = {"LAST"};
    m.steps.push_back(s2);
    const Outcome r = run(m, true);
    ASSERT_GT(std::abs(r.u.at(4)[1]), 1e-9) << "the master moves";
    EXPECT_EQ(r.u.at(5)[1], 0.0) << "the orphan slave keeps its own value";
}

TEST_F(IncrementalDecks, PlaneStressAndInitialStressRefusalsSkippedWithoutMechanicalLoads) {
    const Model square = deck("plane_stress_square.inp");
    try {
        run(square, true);
        FAIL();
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(e.diagnostic.keyword, "*ELEMENT");
        EXPECT_EQ(e.diagnostic.parameter, "PLANE STRESS");
        EXPECT_EQ(e.diagnostic.line, 0);
        EXPECT_EQ(e.diagnostic.detail,
                  "CPS4R 在增量（塑性材料/接触/稳定化/非线性连接器）路径按平面应变积分、未计厚度，"
                  "暂不支持（见 docs/feature_benchmarks/known_gaps.md KG-069）");
    }
    EXPECT_NO_THROW(run(square, true, [](SolverOptions& o) { o.skip_mechanical = true; }));

    Model stressed = deck("elastic_bar_si.inp");
    // Initial stresses pass the incremental path only on CPE4 and C3D8.
    stressed.initial_stresses[1] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    stressed.elements.at(1).type = "C3D8R";
    try {
        run(stressed, true);
        FAIL();
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(e.diagnostic.keyword, "*INITIAL CONDITIONS");
        EXPECT_EQ(e.diagnostic.parameter, "TYPE=STRESS");
        EXPECT_EQ(e.diagnostic.detail,
                  "初始应力目前只在线性静力步计入；本步走增量（塑性材料/NLGEOM/接触/稳定化/非线性连接器）路径，"
                  "初始应力会被忽略，暂不支持（见 docs/feature_benchmarks/known_gaps.md KG-068）");
    }
    EXPECT_NO_THROW(run(stressed, true, [](SolverOptions& o) { o.skip_mechanical = true; }));
}

TEST(AttemptMode, RoutesNeedTheMasterSwitch) {
    const std::map<std::string, std::string> routes = {
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG", "1"},  {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON", "1"},
        {"QUELLARION_SPRINGA_EXTRAP_RIKS_HW", "1"},        {"QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS", "1"},
        {"QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA", "1"}};
    struct Case {
        std::vector<std::string> on;  // of the routes above, with the master
        bool master;
        bool augmented, eta, joint, path;
    };
    const Case cases[] = {
        {{"AUG", "NEWTON", "RIKS_HW", "JOINT", "PATH"}, false, false, false, false, false},
        {{"AUG"}, true, true, false, false, false},
        {{"AUG", "RIKS_HW"}, true, false, false, true, false},          // needs the joint switch
        {{"AUG", "RIKS_HW", "JOINT"}, true, true, false, true, false},
        {{"AUG", "JOINT"}, true, true, false, true, false},
        {{"NEWTON"}, true, false, true, false, false},
        {{"AUG", "RIKS_HW", "PATH"}, true, false, false, false, true},
    };
    const std::map<std::string, std::string> names = {
        {"AUG", "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_AUG"},  {"NEWTON", "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_NEWTON"},
        {"RIKS_HW", "QUELLARION_SPRINGA_EXTRAP_RIKS_HW"},    {"JOINT", "QUELLARION_SPRINGA_EXTRAP_JOINT_AUG_RIKS"},
        {"PATH", "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA"}};
    for (const Case& c : cases) {
        std::map<std::string, std::string> env;
        for (const std::string& k : c.on) env[names.at(k)] = routes.at(names.at(k));
        if (c.master) env["QUELLARION_SPRINGA_TABLE_EXTRAP"] = "1";
        std::string name = c.master ? "master" : "no master";
        for (const std::string& k : c.on) name += " " + k;
        const AttemptMode m = select_attempt_mode(attempt_switches_of(switches_of(env).springs));
        EXPECT_EQ(m.augmented, c.augmented) << name;
        EXPECT_EQ(m.eta_substeps, c.eta) << name;
        EXPECT_EQ(m.joint_continuation, c.joint) << name;
        EXPECT_EQ(m.path_parameter, c.path) << name;
    }
}

TEST(PathGammaState, StartsInactiveAndHalvesTheScaleOnTheNegativeBranch) {
    PathGammaState s;
    EXPECT_FALSE(s.reference_ready || s.reference_armed || s.burst_valid);
    EXPECT_EQ(s.branch_sign, 0);
    EXPECT_EQ(s.step_scale, 1.0);
    EXPECT_EQ(s.lam_on, -1.0);
    EXPECT_EQ(s.force_homotopy_lam, -1.0);
    EXPECT_EQ(s.peeq_ref, -1.0);
    EXPECT_EQ(s.burst_lam, -1.0);
    EXPECT_EQ(s.gamma_scale(), 1.0);
    s.branch_sign = 1;
    EXPECT_EQ(s.gamma_scale(), 1.0);
    s.branch_sign = -1;
    EXPECT_EQ(s.gamma_scale(), 0.5);
}

TEST(AttemptMode, ChoiceByTheSwitches) {
    struct Case {
        AttemptSwitches s;
        bool augmented, eta, joint, path;
        int substeps;
    };
    AttemptSwitches none;
    AttemptSwitches eta = none;
    eta.table_extrap = eta.arclength_newton = true;
    AttemptSwitches eta1 = eta;
    eta1.eta_subdivisions = 1;
    AttemptSwitches aug_riks = eta;
    aug_riks.augmented = aug_riks.riks_hw = true;
    AttemptSwitches aug = none;
    aug.augmented = true;
    AttemptSwitches path = aug_riks;
    path.path_gamma = true;
    const Case cases[] = {
        {none, false, false, false, false, 1},  {eta, false, true, false, false, 8},
        {eta1, false, true, false, false, 1},   {aug_riks, false, true, true, false, 8},
        {aug, true, false, false, false, 1},    {path, false, true, false, true, 8},
    };
    for (const Case& c : cases) {
        const AttemptMode m = select_attempt_mode(c.s);
        EXPECT_EQ(m.augmented, c.augmented);
        EXPECT_EQ(m.eta_substeps, c.eta);
        EXPECT_EQ(m.joint_continuation, c.joint);
        EXPECT_EQ(m.path_parameter, c.path);
        EXPECT_EQ(m.substeps, c.substeps);
    }
}

// The switches' rules (QUELLARION_NLGEOM_ARCLENGTH and the settings) are
// rows of tests/driver/developer_switches_test.cpp; here what they decide.
TEST(StaticArcLength, EligibleSteps) {
    const ArcLengthSwitches none;
    Model m;
    StepDef s;
    s.nlgeom = true;
    s.riks = true;
    EXPECT_TRUE(static_arclength_eligible(s, m, 800, none, false, false));
    EXPECT_FALSE(static_arclength_eligible(s, m, 801, none, false, false));
    EXPECT_FALSE(static_arclength_eligible(s, m, 800, none, true, false));
    EXPECT_FALSE(static_arclength_eligible(s, m, 800, none, false, true));
    Model with_contact;
    with_contact.contact_pairs.emplace_back();
    EXPECT_FALSE(static_arclength_eligible(s, with_contact, 10, none, false, false));
    StepDef linear = s;
    linear.nlgeom = false;
    EXPECT_FALSE(static_arclength_eligible(linear, m, 10, none, false, false)) << "RIKS without NLGEOM";
    StepDef heat = s;
    heat.procedure = "HEAT TRANSFER";
    EXPECT_FALSE(static_arclength_eligible(heat, m, 10, none, false, false));
    StepDef plain = s;
    plain.riks = false;
    EXPECT_FALSE(static_arclength_eligible(plain, m, 10, none, false, false));
    ArcLengthSwitches requested;
    requested.requested = true;
    EXPECT_TRUE(static_arclength_eligible(plain, m, 10, requested, false, false));
    EXPECT_FALSE(static_arclength_eligible(plain, m, 801, requested, false, false));
    ArcLengthSwitches fixed;
    fixed.lam_fixed_step = 0.1;
    EXPECT_TRUE(static_arclength_eligible(plain, m, 10, fixed, false, false));
    EXPECT_FALSE(static_arclength_eligible(plain, with_contact, 10, fixed, false, false));
}

TEST(NlgeomScreening, DisplacementBoxCutsBackAndCapsTheNextIncrements) {
    Model m;
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {0, 0, 1}}, {5, {1, 0, 1}}, {6, {0, 1, 1}}};
    Element wedge;
    wedge.type = "C3D6";
    wedge.nodes = {1, 2, 3, 4, 5, 6};
    m.elements[1] = wedge;
    DofMap map;
    map.dofs_per_node = 3;
    map.ndof = 18;
    const double L = std::sqrt(3.0);
    std::vector<double> u0(18, 0.0), u1(18, 0.0);
    u1[4] = 0.41 * L;  // node 2, y
    const std::vector<int> fixed{0, 1, 2};
    ScreeningInput in;
    in.attempt_model = &m;
    in.parsed_model = &m;
    in.dof_map = &map;
    in.u_trial = &u1;
    in.u_committed = &u0;
    in.prescribed = &fixed;
    const IncrementSwitches none;
    in.switches = &none;
    IncrementControl ctl;
    ctl.dt = 0.1;
    ctl.dt_min = 0.001;
    ctl.dt_max = 1.0;
    EXPECT_FALSE(screen_converged_increment(ctl, in, "L", 0, false));
    EXPECT_DOUBLE_EQ(ctl.dt, 0.025);
    EXPECT_DOUBLE_EQ(ctl.geometric_cap, 0.0125) << "0.125 of the increment that failed the check";
    apply_geometric_cap(ctl);
    EXPECT_DOUBLE_EQ(ctl.dt_max, 0.0125);
    u1[4] = 0.39 * L;
    IncrementControl ok;
    ok.dt = 0.1;
    ok.dt_min = 0.001;
    EXPECT_TRUE(screen_converged_increment(ok, in, "L", 0, false));
    Model empty_nodes = m;
    empty_nodes.nodes.clear();
    in.parsed_model = &empty_nodes;
    u1[4] = 100.0;
    EXPECT_TRUE(screen_converged_increment(ok, in, "L", 0, false)) << "no node box, no check";
}

TEST(CreepErrorControl, RejectsWithoutACutbackAndSuggestsTheNextIncrement) {
    PlasticState s;
    GaussPointState gp;
    gp.inelastic_err = 4e-5;
    s.elements[1].point_states.push_back(gp);
    IncrementControl ctl;
    ctl.dt = 1.0;
    ctl.dt_min = 0.01;
    ctl.dt_max = 10.0;
    ctl.cetol = 1e-5;
    ctl.cutbacks = 2;
    ctl.attempt = 3;
    EXPECT_FALSE(control_creep_error(ctl, s, true, false, "L", 0, 0.0, 1.0, 10.0, 2000));
    EXPECT_DOUBLE_EQ(ctl.dt, 0.4) << "max(0.8 sqrt(cetol / err), 0.1) dt";
    EXPECT_EQ(ctl.cutbacks, 2);
    EXPECT_EQ(ctl.attempt, 3);
    s.elements[1].point_states[0].inelastic_err = 1e-5 / 16.0;
    EXPECT_TRUE(control_creep_error(ctl, s, true, false, "L", 0, 0.0, 0.4, 10.0, 2000));
    EXPECT_DOUBLE_EQ(ctl.creep_suggestion, 2.0 * 0.4) << "capped at twice the increment";
    s.elements[1].point_states[0].inelastic_err = 0.0;
    EXPECT_TRUE(control_creep_error(ctl, s, true, false, "L", 0, 0.0, 0.4, 10.0, 2000));
    EXPECT_DOUBLE_EQ(ctl.creep_suggestion, 0.8);
    // At the minimum increment the error no longer rejects.
    IncrementControl at_min = ctl;
    at_min.dt = 0.01;
    s.elements[1].point_states[0].inelastic_err = 1.0;
    EXPECT_TRUE(control_creep_error(at_min, s, true, false, "L", 0, 0.0, 0.01, 10.0, 2000));
    EXPECT_LT(at_min.creep_suggestion, at_min.dt);
}

// ---- Decks run by the built program ------------------------------------------

namespace {

class IncrementalProgram : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun solve(const std::string& deck_text, const std::string& name,
                               const std::vector<std::string>& extra = {}) {
        const fs::path p = dir / (name + ".inp");
        std::ofstream(p, std::ios::binary) << deck_text;
        std::vector<std::string> args{"-inp", p.string(), "-out", rd().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return qlr_test::run_program(dir, args);
    }
    std::map<int, std::array<double, 3>> u(const std::string& name) {
        return qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
    }
};

std::string deck_text(const std::string& name) { return qlr_test::slurp(kDecks / name); }

// The reader still refuses the deck's material (or the kernel is not built):
// the test waits for the provider instead of failing.
bool still_refused(const qlr_test::ProgramRun& r, std::string& why) {
    if (r.code == 0) return false;
    const std::string text = r.out + r.err;
    for (const char* mark : {"*PLASTIC", "*CREEP", "not implemented"}) {
        if (text.find(mark) != std::string::npos) {
            const std::size_t at = text.find("[ERROR]");
            why = at == std::string::npos ? std::string(mark) : text.substr(at, text.find('\n', at) - at);
            return true;
        }
    }
    return false;
}

double tip_u1(const std::map<int, std::array<double, 3>>& u) {
    // Node 5 is the tip corner of the 4-element bar decks.
    return u.at(5)[0];
}

}  // namespace

TEST_F(IncrementalProgram, NlgeomContinuumAndRigidBodyDecksAreReadOtherTypesRefused) {
    std::string cube = deck_text("elastic_bar_si.inp");
    cube.replace(cube.find("*STEP\n"), 6, "*STEP, NLGEOM=YES\n");
    const qlr_test::ProgramRun ok = solve(cube, "cube", {"-check"});
    EXPECT_EQ(ok.code, 0) << ok.out << ok.err;

    std::string plane = deck_text("plane_stress_square.inp");
    plane.replace(plane.find("*STEP\n"), 6, "*STEP, NLGEOM=YES\n");
    const qlr_test::ProgramRun refused = solve(plane, "plane", {"-check"});
    EXPECT_EQ(refused.code, 1);
    const std::string summary = qlr_test::slurp(rd() / "plane.summary.json");
    EXPECT_NE((refused.out + refused.err + summary).find("NLGEOM"), std::string::npos) << refused.out << refused.err;
    EXPECT_NE((refused.out + refused.err + summary).find("CPS4R"), std::string::npos);

    std::string rigid = cube;
    rigid.replace(rigid.find("*STEP"), 0, "*RIGID BODY, REF NODE=RP, TIE NSET=TIP\n*NODE\n100, 11., 0.5, 0.5\n*NSET, NSET=RP\n100\n");
    const qlr_test::ProgramRun rb = solve(rigid, "rigid", {"-check"});
    EXPECT_EQ(rb.code, 0) << rb.out << rb.err;
}

TEST_F(IncrementalProgram, PlasticBarBelowYieldEqualsItsLinearAnswer) {
    const qlr_test::ProgramRun r = solve(deck_text("plastic_bar_below_yield.inp"), "below");
    std::string why;
    if (still_refused(r, why)) GTEST_SKIP() << "plastic solids not solvable yet: " << why;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NEAR(tip_u1(u("below")), 10.0 * 200.0 / 200000.0, 1e-9);
}

TEST_F(IncrementalProgram, PlasticBarFollowsTheBilinearLawAndKeepsItsPlasticElongation) {
    const qlr_test::ProgramRun r = solve(deck_text("plastic_bar_unload.inp"), "unload");
    std::string why;
    if (still_refused(r, why)) GTEST_SKIP() << "plastic solids not solvable yet: " << why;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Step 1 (ten increments) at stress 300: elastic 300 / E plus plastic
    // (300 - 250) / H; unloading is elastic and leaves the plastic part.
    const auto loaded = qlr_test::read_u_csv((rd() / "unload_Step-10_U.csv").string());
    ASSERT_FALSE(loaded.empty()) << "frame 10 ends the loading step";
    EXPECT_NEAR(tip_u1(loaded), 10.0 * (300.0 / 200000.0 + 0.05), 1e-6);
    EXPECT_NEAR(tip_u1(u("unload")), 10.0 * 0.05, 1e-6);
    std::istringstream peeq(qlr_test::slurp(rd() / "unload_PEEQ.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(peeq, line)) << "_PEEQ.csv written";
    EXPECT_EQ(line, "elem,node,peeq");
    int rows = 0;
    while (std::getline(peeq, line)) {
        ++rows;
        // Converged to the Newton tolerance, not to rounding.
        EXPECT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), 0.05, 1e-7) << line;
    }
    EXPECT_EQ(rows, 4 * 8);
}

TEST_F(IncrementalProgram, TimeLawCreepBarGrowsByAqnT) {
    const qlr_test::ProgramRun r = solve(deck_text("creep_bar.inp"), "creep");
    std::string why;
    if (still_refused(r, why)) GTEST_SKIP() << "creeping solids not solvable yet: " << why;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const double strain = 100.0 / 200000.0 + 1e-9 * 100.0 * 100.0 * 100.0;
    EXPECT_NEAR(tip_u1(u("creep")), 10.0 * strain, 1e-3 * 10.0 * strain);
}

namespace {

// A cantilever 10 x 1 x 1 of 40 x 2 x 2 C3D8, clamped at x = 0, with a total
// tip load P along -z (9 tip nodes).
std::string cantilever(double P, bool nlgeom) {
    qlr_test::BrickBar b;
    b.nx = 40;
    b.ny = 2;
    b.nz = 2;
    b.L = 10.0;
    std::ostringstream d;
    d << b.mesh("C3D8", "BEAM") << b.end_nset("ROOT", 0) << b.end_nset("TIP", b.nx);
    d << "*MATERIAL, NAME=M\n*ELASTIC\n100000., 0.\n*SOLID SECTION, ELSET=BEAM, MATERIAL=M\n";
    d << "*STEP" << (nlgeom ? ", NLGEOM=YES, INC=200" : "") << "\n*STATIC\n0.1, 1., 1e-5, 0.1\n";
    d << "*BOUNDARY\nROOT, 1, 3, 0.\n*CLOAD\nTIP, 3, " << -P / 9.0 << "\n*END STEP\n";
    return d.str();
}

double tip_w(const std::map<int, std::array<double, 3>>& u) {
    qlr_test::BrickBar b;
    b.nx = 40;
    b.ny = 2;
    b.nz = 2;
    return u.at(b.node(b.nx, 1, 1))[2];
}

}  // namespace

TEST_F(IncrementalProgram, NlgeomSmallLoadDeflectsAsTheLinearStep) {
    const double P = 1e-3;
    const qlr_test::ProgramRun r = solve(cantilever(P, true), "small");
    std::string why;
    if (still_refused(r, why)) GTEST_SKIP() << "finite-strain C3D8 not built yet: " << why;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(solve(cantilever(P, false), "small_lin").code, 0);
    const double w = tip_w(u("small")), w_lin = tip_w(u("small_lin"));
    EXPECT_NEAR(w, w_lin, 1e-4 * std::abs(w_lin));
}

TEST_F(IncrementalProgram, NlgeomCantileverFollowsTheElastica) {
    // P L^2 / (E I) = 1: the elastica's tip deflection is 0.905 of the linear one.
    const double EI = 100000.0 / 12.0;
    const double P = EI / 100.0;
    const qlr_test::ProgramRun r = solve(cantilever(P, true), "large");
    std::string why;
    if (still_refused(r, why)) GTEST_SKIP() << "finite-strain C3D8 not built yet: " << why;
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The linear solution it is compared with moves the tip by a third of the
    // length, beyond the default small-deformation limit.
    ASSERT_EQ(solve(cantilever(P, false), "large_lin", {"--small-deformation-limit", "10"}).code, 0);
    const double ratio = tip_w(u("large")) / tip_w(u("large_lin"));
    EXPECT_NEAR(ratio, 0.90, 0.02);
}
