/*
 * Checks incremental static solving at two levels. For whole runs, a small bar model is built in
 * memory and passed with test hooks to the solver, and the log and displacement table are read
 * back from a scratch directory. The hooks can force the incremental path, make chosen attempts
 * fail and report the strategy of a step, so cutbacks can be provoked on a model that would
 * otherwise converge. The remaining tests call the rules for increment size, convergence,
 * divergence, line search and amplitude breakpoints directly with hand-set values. Many run checks
 * match log text literally, so rewording a log line breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../results/program_test_support.hpp"
#include "model/model.hpp"
#include "static/run/increment_loop.hpp"
#include "static/newton/newton_convergence.hpp"
#include "static/newton/newton_line_search.hpp"
#include "static/state/run_log.hpp"
#include "static/run/static_analysis.hpp"
#include "static/state/time_increment_control.hpp"

using namespace quellarion;

namespace {

using qlr_test::read_u_csv;
using qlr_test::slurp;

// With the unit cross-section these give an end displacement of F L / (E A) = 1000 x 10 / 200000 =
// 0.05.
constexpr double kE = 200000.0;
constexpr double kF = 1000.0;
constexpr double kL = 10.0;

// Each cross-section holds four nodes, so j and k must be 0 or 1 for the numbers to stay unique.
// Node (4, 1, 1) is 1 + 16 + 2 + 1 = 20.
int nid(int i, int j, int k) { return 1 + 4 * i + 2 * j + k; }

// A 1 x 1 C3D8 bar along x, held on x = 0, pulled at x = L; step 2 (when
// present) releases the pulled end's load and prescribes it instead.
Model bar(int nx, double dt0, int steps = 1, double step2_disp = 0.0) {
    Model m;
    const double h = kL / nx;
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) m.nodes[nid(i, j, k)] = {i * h, double(j), double(k)};
    for (int i = 0; i < nx; ++i) {
        Element e;
        e.type = "C3D8";
        // The four nodes of the z = 0 face come first, counter-clockwise seen from above, then
        // those over them at z = 1; another order would turn the brick inside out.
        e.nodes = {nid(i, 0, 0), nid(i + 1, 0, 0), nid(i + 1, 1, 0), nid(i, 1, 0),
                   nid(i, 0, 1), nid(i + 1, 0, 1), nid(i + 1, 1, 1), nid(i, 1, 1)};
        m.elements[i + 1] = e;
        m.elsets["BAR"].push_back(i + 1);
    }
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = kE;
    steel.poisson_ratio = 0.3;
    m.materials["STEEL"] = steel;
    m.section_materials["BAR"] = "STEEL";
    for (int st = 0; st < steps; ++st) {
        StepDef s;
        s.name = "S" + std::to_string(st + 1);
        s.initial_increment = dt0;
        // With the maximum equal to the initial size, increments cannot grow past dt0, so a step
        // of length 1 without cutbacks takes 1 / dt0 of them.
        s.max_increment = dt0;
        s.max_increments = 2000;
        // A support needs an entry in both maps under the same node and DOF, so they are written
        // together here.
        auto fix = [&](int node, int dof, double v) {
            s.boundaries[{node, dof}] = BoundaryDef{};
            s.boundary_values[{node, dof}] = v;
        };
        if (st == 0) {
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) fix(nid(0, j, k), 1, 0.0);
            // With x held over the whole face, these four supports stop sliding in y and z and
            // turning about x. They leave the cross-section free to contract, so the stress stays
            // uniaxial and the closed-form end displacement holds.
            fix(nid(0, 0, 0), 2, 0.0);
            fix(nid(0, 0, 0), 3, 0.0);
            fix(nid(0, 0, 1), 2, 0.0);
            fix(nid(0, 1, 0), 3, 0.0);
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) {
                    // Four equal corner loads add up to kF and pull the end face evenly.
                    s.cloads[{nid(nx, j, k), 1}] = CloadDef{kF / 4, ""};
                    s.cload_values[{nid(nx, j, k), 1}] = kF / 4;
                }
        } else {
            // The step lists no loads of its own, so this flag is what releases those of step 1.
            s.cload_op_new = true;
            fix(nid(nx, 0, 0), 1, step2_disp);
        }
        m.steps.push_back(s);
    }
    return m;
}

struct LoopRun {
    SolveSummary summary;
    std::string log;
    std::map<int, std::array<double, 3>> u;
};

class IncrementLoop : public ::testing::Test {
protected:
    void TearDown() override { scratch_.clear(); }
    // The fail callback receives the increment and attempt numbers and returns true to make that
    // attempt fail. Each run gets its own scratch directory, so repeated names within a test do
    // not mix their files.
    LoopRun run(const std::string& name, const Model& model, bool through_loop,
            const std::function<bool(int, int)>& fail = {}, bool sparse = false) {
        scratch_.push_back(std::make_unique<qlr_test::ScratchDir>("qlr_incr_" + name + "_"));
        const std::string dir = scratch_.back()->path().string();
        // The hooks belong to the fixture, so the fields that vary by run are assigned every time;
        // a failure callback from an earlier run would otherwise stay in force.
        hooks_.force_incremental = through_loop;
        hooks_.fail_attempt = fail;
        hooks_.eta_substeps = eta_substeps_;
        // Entries are appended and never cleared here, so a test that counts them must allow for
        // all its runs.
        hooks_.on_strategy = [this](const StepStrategy& s) { strategies_.push_back(s.strategy); };
        SolverOptions o;
        o.input = dir + "/" + name + ".inp";
        o.result_dir = dir + "/Result";
        o.verbosity = 2;
        o.echo_to_console = false;
        // One thread: the tiny models would only wait on the thread team.
        o.threads = 1;
        if (sparse) o.max_sparse_triplets = 1u << 30;
        LoopRun r;
        try {
            r.summary = run_static_analysis_with_model(o, nullptr, nullptr, &model, &hooks_);
        } catch (...) {
            // The exception takes r with it, so the log is also kept in last_log_ for tests that
            // inspect a run that ended in an error.
            r.log = slurp(dir + "/Result/" + name + ".log");
            last_log_ = r.log;
            throw;
        }
        r.log = slurp(dir + "/Result/" + name + ".log");
        if (std::getenv("QLR_TEST_DUMP_LOG")) std::fputs(r.log.c_str(), stderr);
        // The table is read only after a run that returned normally.
        r.u = read_u_csv(dir + "/Result/" + name + "_U.csv");
        return r;
    }
    std::string last_log_;
    int eta_substeps_ = 0;                       // the hook's forced substeps
    std::vector<IncrementStrategy> strategies_;  // each step's, as the loop chose it

private:
    IncrementTestHooks hooks_;
    std::vector<std::unique_ptr<qlr_test::ScratchDir>> scratch_;
};

// The search resumes one character after each hit, so overlapping matches count too.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(IncrementLoop, ElasticBarEqualsLinearStepDenseAndSparse) {
    // The reference does not force the loop, so the comparison sets the incremental path against
    // the plain linear step.
    const LoopRun linear = run("linear", bar(4, 1.0), false);
    for (bool sparse : {false, true}) {
        for (int incs : {1, 4, 10}) {
            const LoopRun r = run("loop" + std::to_string(incs), bar(4, 1.0 / incs), true, {}, sparse);
            // Equal sizes come first: the lookups below go through the linear run's nodes and
            // would not notice extra ones.
            ASSERT_EQ(r.u.size(), linear.u.size());
            for (const auto& [node, v] : linear.u) {
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.u.at(node)[c], v[c], 1e-10) << node;
            }
            // The tangent's small stabilising diagonal leaves a 1e-6 relative
            // residual after the first correction, so each attempt takes three
            // iterations; one frame per increment.
            EXPECT_EQ(count_of(r.log, "[完成] 步 1/1 S1 | 增量 "), incs);
            EXPECT_EQ(count_of(r.log, " | 迭代 3 | "), incs);
            EXPECT_EQ(count_of(r.log, "CONVERGED"), incs);
            EXPECT_EQ(r.summary.n_inc, incs);
        }
    }
}

TEST_F(IncrementLoop, SecondStepRampsReleasedLoadsToZero) {
    // Step 2 releases step 1's loads: they fall with (1 - lambda) from their
    // end values, so the bar is back at rest when the step ends.
    Model m = bar(4, 0.25, 2);
    // The builder has prescribed one end node in step 2. Without removing that support in both
    // maps, the step would test more than the release of the loads.
    m.steps[1].boundaries.clear();
    m.steps[1].boundary_values.clear();
    const LoopRun r = run("two", m, true);
    EXPECT_EQ(count_of(r.log, "[完成] 步 2/2 S2 | 增量 "), 4);
    EXPECT_NEAR(r.u.at(nid(4, 1, 1))[0], 0.0, 1e-10);
}

TEST_F(IncrementLoop, FailedAttemptsCutBackByAQuarterAndTheStepStillEnds) {
    // Attempts 1 and 2 of the first increment fail, so dt goes 1, 0.25, 0.0625 and the third
    // attempt is left to converge.
    const LoopRun r = run("cut", bar(4, 1.0), true, [](int inc, int attempt) { return inc == 1 && attempt <= 2; });
    EXPECT_NE(r.log.find("[回退] 步 1/1 S1 | 原因=newton_nonconverged | 增量 1 | 迭代 0 | dt 1.000000 -> 0.250000"),
              std::string::npos);
    EXPECT_NE(r.log.find("dt 0.250000 -> 0.062500"), std::string::npos);
    // The end state must not depend on how the step was divided: it is still 0.05.
    EXPECT_NEAR(r.u.at(nid(4, 1, 1))[0], kF * kL / kE, 1e-10);
}

TEST_F(IncrementLoop, TooManyCutbacksEndsTheRun) {
    Model m = bar(4, 1.0);
    // Twenty-six cuts by a quarter only bring dt to about 2e-16, so with this minimum the count of
    // cutbacks ends the run before the size does.
    m.steps[0].min_increment = 1e-30;
    try {
        run("many", m, true, [](int, int) { return true; });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many cutbacks in step (26). Analysis terminates.");
    }
}

TEST_F(IncrementLoop, BelowMinimumEndsTheRun) {
    Model m = bar(4, 0.4);
    // The first cut takes 0.4 to 0.1, which is just allowed. The second asks for 0.025, and that
    // is the size named in the message.
    m.steps[0].min_increment = 0.1;
    try {
        run("min", m, true, [](int, int) { return true; });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Time increment required (0.025000) is less than minimum specified (0.100000). Analysis terminates.");
    }
}

TEST_F(IncrementLoop, DirectFallbackLinePrintedOnce) {
    Model m = bar(4, 0.25);
    m.steps[0].direct = true;
    // Two increments fail once each, so a message tied to every failure would appear twice.
    const LoopRun r = run("direct", m, true, [](int inc, int attempt) { return inc <= 2 && attempt == 1; });
    EXPECT_EQ(count_of(r.log, "  DIRECT failed to converge; falling back to automatic incrementation"), 1);
}

TEST_F(IncrementLoop, IncrementLimit) {
    // A step of length 1 would need 10000 increments of this size, well over the 2000 that the
    // builder allows.
    Model m = bar(4, 1e-4);
    m.steps[0].min_increment = 1e-6;
    m.steps[0].max_increment = 1e-4;
    try {
        run("limit", m, true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Exceeded maximum number of increments (2000)");
    }
    EXPECT_EQ(count_of(last_log_, "| 增量 2001 |"), 0) << "raised before the header";
}

TEST_F(IncrementLoop, TheStrategyIsChosenOncePerStepWhateverItsAttempts) {
    // Both steps cut back: five attempts in step 1, more than one in step 2.
    Model m = bar(4, 0.5, 2, 0.01);
    // Must be set before the run, which copies it into the hooks.
    eta_substeps_ = 3;
    const LoopRun r = run("once", m, true, [](int inc, int attempt) { return inc == 1 && attempt <= 2; });
    EXPECT_GT(count_of(r.log, "[求解] 步 1/2 S1 "), 2);
    EXPECT_GT(count_of(r.log, "[求解] 步 2/2 S2 "), 1);
    // One entry per step, though the log shows several attempts in each: a retry must not choose
    // again.
    ASSERT_EQ(strategies_.size(), 2u);
    for (IncrementStrategy s : strategies_) EXPECT_EQ(s, IncrementStrategy::eta_substeps);
    // The forced split holds for every attempt, the retries too.
    EXPECT_EQ(count_of(r.log, "  extrap arclength-η substep 1/3 "), count_of(r.log, " | 尝试 "));
}

// The counter of easy increments delays growth. Under rule A five iterations leave 0.1 alone the
// first time and give 0.15 the second; six reset the counter, and ten shrink dt to 0.075. Rule D
// also clears the counter once it has grown.
TEST(TimeIncrementControl, GrowthRules) {
    struct Case {
        GrowthRule rule;
        int n;
        int easy_before;
        double dt_after;
        int easy_after;
    };
    // dt = 0.1, dt_max = 1, dt_min = 0.001
    const Case cases[] = {
        {GrowthRule::A, 5, 0, 0.1, 1},  {GrowthRule::A, 5, 1, 0.15, 1},  {GrowthRule::A, 6, 1, 0.1, 0},
        {GrowthRule::A, 10, 1, 0.075, 0}, {GrowthRule::D, 4, 0, 0.1, 1}, {GrowthRule::D, 4, 1, 0.15, 0},
        {GrowthRule::D, 5, 1, 0.1, 0},  {GrowthRule::B, 22, 3, 0.14, 0}, {GrowthRule::B, 23, 3, 0.1, 0},
    };
    for (const Case& c : cases) {
        GrowthTerms g;
        if (c.rule == GrowthRule::A) g.plastic_only = true;
        if (c.rule == GrowthRule::B) {
            g.nlgeom = true;
            g.temperature_ties = true;
        }
        // The terms only lead to a rule indirectly, so this makes sure that the row tests the rule
        // it names.
        ASSERT_EQ(choose_growth_rule(g, 0.1), c.rule);
        IncrementControl ctl;
        ctl.dt = 0.1;
        ctl.dt_max = 1.0;
        ctl.dt_min = 0.001;
        ctl.iterations = c.n;
        ctl.easy_count = c.easy_before;
        propose_next_increment(ctl, g, 1, 0.1);
        EXPECT_NEAR(ctl.dt, c.dt_after, 1e-15) << int(c.rule) << " n=" << c.n;
        EXPECT_EQ(ctl.easy_count, c.easy_after) << int(c.rule) << " n=" << c.n;
    }
}

TEST(TimeIncrementControl, CutbackTableAndPenaltyHalving) {
    IncrementControl ctl;
    // Exactly four times the minimum is the edge case: a quarter of 0.4 lands on dt_min and must
    // not be refused as below it.
    ctl.dt = 0.4;
    ctl.dt_min = 0.1;
    ctl.period = 1.0;
    ctl.attempt = 1;
    cut_back_attempt(ctl, true, "L", 0, false);
    EXPECT_DOUBLE_EQ(ctl.dt, 0.1) << "4 x dt_min cuts to dt_min";
    EXPECT_EQ(ctl.cutbacks, 1);
    IncrementControl st;
    st.dt = 1.0;
    st.dt_min = 1e-5;
    st.period = 1.0;
    st.penalty_halving = true;
    // A quarter per cut passes the minimum 1e-5 at the ninth, so the loop could not finish without
    // this permission.
    st.below_min_allowed = true;
    st.below_min_label = "STABILIZE";
    for (int a = 1; a <= 12; ++a) {
        st.attempt = a;
        cut_back_attempt(st, true, "L", 0, true);
    }
    // Halving from 1 reaches 0.0625 and would next give 0.03125; the scale stops at 0.05 instead.
    EXPECT_DOUBLE_EQ(st.penalty_scale, 0.05);
    EXPECT_GE(st.dt, 1e-9);
}

TEST(NewtonConvergence, DecisionTable) {
    ConvergenceMeasures m;
    m.q_f = 100.0;
    // The plain limit is 0.04 x 100 = 4. For plastic material it is 0.5 at iteration 1 and 2 at
    // iteration 9, so the same residual 1 passes, fails and passes again.
    m.r_f = 1.0;  // 0.01 q_f
    m.has_correction = true;
    m.iteration = 1;
    m.inc_max = 1.0;
    m.du_max = 5e-4;  // below 0.001 x max(inc, 1e-4)
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok) << "0.04 q_f rule";
    m.plastic_material = true;
    EXPECT_FALSE(decide_newton_convergence(m, false, false).force_ok) << "ramp 0.005 before i = 9";
    m.iteration = 9;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);
    ConvergenceMeasures a;
    a.q_f = 0.01;
    // The residual is three times its reference, so no relative rule could accept it.
    a.r_f = 0.03;
    a.du_max = 5e-6;
    a.has_correction = true;
    a.iteration = 1;
    EXPECT_TRUE(decide_newton_convergence(a, false, false).force_ok) << "absolute 0.05 rule";
    ConvergenceMeasures b;
    b.q_f = 1.0;
    // The residual is within 0.005 q_f, but the correction is as large as the whole increment, so
    // the state is still moving.
    b.r_f = 0.004;
    b.du_max = 1.0;
    b.inc_max = 1.0;
    b.has_correction = true;
    b.iteration = 2;
    EXPECT_FALSE(decide_newton_convergence(b, false, false).force_ok) << "large correction";
    EXPECT_TRUE(decide_newton_convergence(b, true, false).force_ok) << "legacy residual only";
    ConvergenceMeasures s;
    s.q_f = 1.0;
    s.r_f = 1e-6;
    s.iteration = 1;
    EXPECT_TRUE(decide_newton_convergence(s, false, false).force_ok);
    EXPECT_FALSE(decide_newton_convergence(s, false, true).force_ok) << "strict switch";
    EXPECT_DOUBLE_EQ(newton_ramp(8), 0.005);
    EXPECT_DOUBLE_EQ(newton_ramp(9), 0.02);
    EXPECT_DOUBLE_EQ(newton_ramp(15), 0.04);
    EXPECT_DOUBLE_EQ(newton_ramp(25), 0.05);
}

// The stalled rigid-tip iterate: r_f = 0.127655 against q_f = 3.9502 at
// iteration 15 with a small correction passes the 0.04 q_f rule; it is an
// acceptance above the printed tolerance (0.005 q_f), not a convergence. The
// same iterate at 0.004 q_f, or a moment within its tolerance, is converged.
TEST(NewtonConvergence, RelaxedAcceptanceAboveTheTolerance) {
    // The ratio r_f / q_f is about 0.032, between the tolerance 0.005 and the relaxed 0.04.
    ConvergenceMeasures m;
    m.q_f = 3.9502;
    m.r_f = 0.127655;
    m.q_m = 39.5;
    m.has_correction = true;
    m.iteration = 15;
    m.inc_max = 1.0;
    m.du_max = 1e-3;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);
    EXPECT_TRUE(accepted_above_tolerance(m));
    m.r_f = 0.004 * m.q_f;
    EXPECT_FALSE(accepted_above_tolerance(m));
    // The force is now within tolerance, so the moment alone decides: 0.004 of its reference is
    // converged, 0.03 is an acceptance above it.
    m.has_rotations = true;
    m.r_m = 0.004 * m.q_m;
    EXPECT_FALSE(accepted_above_tolerance(m));
    m.r_m = 0.03 * m.q_m;
    EXPECT_TRUE(accepted_above_tolerance(m));
    m.q_f = 1e-12;  // below the absolute floor a residual is converged whatever its reference
    m.r_f = 5e-7;
    m.r_m = 5e-7;
    EXPECT_FALSE(accepted_above_tolerance(m));
}

TEST(NewtonConvergence, RisingMeritsDivergeFromIterationEight) {
    const std::vector<double> h{1000, 2000, 4000};
    EXPECT_TRUE(newton_diverges(4000, 0.1, 0.1, h, 9));
    EXPECT_FALSE(newton_diverges(4000, 0.1, 0.1, h, 7));
    // A residual that is not a number diverges at once, with no history and at iteration 0,
    // because comparisons with it are false and growth tests would miss it.
    EXPECT_TRUE(newton_diverges(std::nan(""), 0.1, 0.1, {}, 0));
}

TEST(LineSearch, FirstUpdateInFullAndBacktracking) {
    int calls = 0;
    EXPECT_DOUBLE_EQ(line_search_alpha(0, 1.0, 1.0, false, [&](double) { ++calls; return 1e9; }), 1.0);
    EXPECT_EQ(calls, 0) << "iteration 0 takes the update untested";
    // Merit 3 x current: relaxed in small-strain plasticity, rejected otherwise.
    EXPECT_DOUBLE_EQ(line_search_alpha(1, 1.0, 1.0, true, [](double a) { return a == 1.0 ? 3.0 : 5.0; }), 1.0);
    // The full step triples the merit and is refused; the search goes on to 0.25, where the merit
    // falls to half.
    EXPECT_DOUBLE_EQ(line_search_alpha(1, 1.0, 1.0, false, [](double a) { return a == 0.25 ? 0.5 : 3.0; }), 0.25);
    // A negative result means that no fraction was acceptable, so a caller must test the sign
    // before scaling the update.
    EXPECT_LT(line_search_alpha(1, 1.0, 1.0, false, [](double) { return 1e30; }), 0.0);
}

TEST(IncrementBreakpoints, FirstBreakpointInsideTheIncrement) {
    Model m;
    AmplitudeDef a;
    a.name = "A";
    a.table = {{0.0, 0.0}, {0.25, 1.0}, {0.5, 1.0}};
    m.amplitudes["A"] = a;
    // Both 0.25 and 0.5 lie inside the increment; the earlier one ends it, so that the kink is not
    // stepped over.
    EXPECT_DOUBLE_EQ(shorten_to_breakpoint(m, 0.0, 1.0, 0.0), 0.25);
    // A breakpoint at the start does not count, or the increment would shrink to zero. The next
    // one, at 0.5, leaves 0.25.
    EXPECT_DOUBLE_EQ(shorten_to_breakpoint(m, 0.25, 0.75, 0.0), 0.25);
    // The end passes the breakpoint by only 5e-10, which is treated as reaching it; cutting there
    // would leave a sliver of an increment.
    EXPECT_DOUBLE_EQ(shorten_to_breakpoint(m, 0.0, 0.25 + 5e-10, 0.0), 0.25 + 5e-10);
    AmplitudeDef t;
    t.name = "T";
    t.time = "TOTAL TIME";
    t.table = {{1.5, 1.0}};
    Model mt;
    mt.amplitudes["T"] = t;
    // The table runs in total time and the step begins at 1, so the point at 1.5 lies 0.5 into the
    // step.
    EXPECT_DOUBLE_EQ(shorten_to_breakpoint(mt, 0.0, 1.0, 1.0), 0.5);
}
