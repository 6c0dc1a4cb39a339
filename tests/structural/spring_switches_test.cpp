// Reading rules of the spring-continuation switches and tuning values. Every
// value is read once per process, so each case runs in a fresh child process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/env_switches.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/spring_switches.hpp"
#include "structural/springs.hpp"

namespace quellarion {
namespace {

using Env = std::vector<std::pair<const char*, const char*>>;

// Sets the variables in a fresh process, then exits 0 when `check` holds.
void expect_in_child(const Env& env, const std::function<bool()>& check, const std::string& what) {
    // In this style the child starts the test program anew and runs up to this statement, so it
    // inherits no switch value cached by the parent. For the same reason, a test must not read a
    // switch before calling this helper: the child would repeat that read before its variables are
    // set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variables are set before `check` makes its first read. The result travels back as the
    // exit code, since nothing the child changes in memory reaches the parent.
    EXPECT_EXIT(
        {
            for (const auto& [k, v] : env) setenv(k, v, 1);
            std::exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << what;
}

constexpr const char* kMaster = "QUELLARION_SPRINGA_TABLE_EXTRAP";
// Turns the table extrapolation on by itself, even where the master variable is "0".
constexpr const char* kPair = "QUELLARION_CS01456_HW_SPRING_PAIR";
constexpr const char* kPathGamma = "QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA";

// A text counts as on when its first character is '1'. So "10" and "1abc" are on, while "01", " 1"
// and "true" are off: there is no trimming and no number or word parsing.
TEST(SpringSwitches, BooleanTextsAndGates) {
    struct Case {
        Env env;
        bool master, cap_tangent, path_gamma;
    };
    const Case cases[] = {
        {{}, false, false, false},
        {{{kMaster, "1"}}, true, false, false},
        {{{kMaster, "10"}}, true, false, false},
        {{{kMaster, "1abc"}}, true, false, false},
        {{{kMaster, "01"}}, false, false, false},
        {{{kMaster, " 1"}}, false, false, false},
        {{{kMaster, "true"}}, false, false, false},
        {{{kMaster, ""}}, false, false, false},
        {{{kPair, "1"}, {kMaster, "0"}}, true, false, false},
        // A switch below a closed gate is never on.
        {{{kPathGamma, "1"}, {"QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG", "1"}}, false, false, false},
        {{{kMaster, "1"}, {kPathGamma, "1"}, {"QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG", "1"}}, true, true, true},
    };
    for (const Case& c : cases) {
        // The message spells out the variables, since the rows have no names.
        std::string what;
        for (const auto& [k, v] : c.env) what += std::string(k) + "='" + v + "' ";
        expect_in_child(
            c.env,
            [&c] {
                // The three queries run in one child, so a row also shows that opening the master
                // alone does not switch on the two below it.
                return springa_table_extrap_enabled() == c.master &&
                       springa_extrap_cap_tangent_dig_enabled() == c.cap_tangent &&
                       springa_extrap_arclength_path_gamma_dig_enabled() == c.path_gamma;
            },
            what);
    }
}

TEST(SpringSwitches, GatedVariableIsReadOnlyOnceItsGateIsOnAndThenKept) {
    expect_in_child(
        {{kMaster, "1"}, {kPathGamma, "1"}},
        [] {
            // The text found on the first read decides for the rest of the run.
            const bool first = springa_extrap_arclength_path_gamma_dig_enabled();
            // The variable changes after the first read, and the second query must still answer
            // true. Code that changes the environment during a run therefore has no effect on a
            // switch already read.
            setenv(kPathGamma, "0", 1);
            return first && springa_extrap_arclength_path_gamma_dig_enabled();
        },
        "cached on first read");
    expect_in_child(
        {{kMaster, "1"}, {"QUELLARION_SPRINGA_EXTRAP_RIKS_BRANCH", "1"},
         {"QUELLARION_SPRINGA_EXTRAP_HW_CONTINUATION", "1"}},
        [] { return springa_extrap_riks_hw_dig_enabled(); }, "riks-hw from its two parts");
    expect_in_child({{"QUELLARION_CS01456_DIAG_J", "1"}},
                    [] {
                        // The result has to be stored while the variable is still set. Both
                        // queries in the return statement run after it is gone and must answer
                        // false, so the first one cannot have cached its earlier answer.
                        const bool on = nlgeom_j_diag_enabled();
                        unsetenv("QUELLARION_CS01456_DIAG_J");
                        return on && !nlgeom_j_diag_enabled() && !cs01456_diag_j_dig_enabled();
                    },
                    "second element-error variable read on every call");
}

// Out-of-range values are not treated alike. For the eta subdivisions 100 is clamped to 64, but 0
// and -3 fall back to the default 8. For the wall-edge iterations 200 is accepted, and 201 gives
// the default 64 instead of being clamped to 200. Trailing text is ignored ("5x" reads as 5),
// while leading text, as in "x5", gives the default.
TEST(SpringSwitches, TuningValuesRangesDefaultsAndClamps) {
    struct Case {
        const char* var;
        const char* text;
        double expected;
        // Integer settings are cast to double in the lambdas below, so one table and one
        // comparison serve both kinds.
        std::function<double()> get;
    };
    const auto eta = [] { return static_cast<double>(springa_extrap_arclength_eta_subdivisions()); };
    const auto burst = [] { return spring_path_gamma_high_gamma_lam_burst_frac(); };
    const auto edge_it = [] { return static_cast<double>(spring_path_gamma_wall_edge_micro_max_iter()); };
    const auto merge = [] { return spring_path_gamma_high_gamma_lam_merge_max(); };
    const auto weight = [] { return springa_extrap_arclength_weight(); };
    const auto lam_lo = [] { return spring_path_gamma_wall_eps_lam_lo(); };
    const Case cases[] = {
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", nullptr, 8, eta},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "100", 64, eta},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "0", 8, eta},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "-3", 8, eta},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "5x", 5, eta},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_ETA_SUB", "x5", 8, eta},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "3", 1.0, burst},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "0.5", 0.5, burst},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_BURST_FRAC", "0.01", 1.0, burst},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "200", 200, edge_it},
        {"QUELLARION_SPRING_EXTRAP_WALL_EDGE_MICRO_IT", "201", 64, edge_it},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "4", 4, merge},
        {"QUELLARION_SPRING_EXTRAP_HIGH_GAMMA_LAM_MERGE_MAX", "3.9", 48, merge},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "nan", 2.0, weight},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "inf", 2.0, weight},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "3.5e0abc", 3.5, weight},
        {"QUELLARION_SPRING_EXTRAP_ARCLENGTH_W", "-1", 2.0, weight},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", nullptr, 0.23022, lam_lo},
        {"QUELLARION_SPRING_EXTRAP_WALL_EPS_LAM_LO", "0.99", 0.23022, lam_lo},
    };
    for (const Case& c : cases) {
        Env env;
        // A null text leaves the variable out of the child's settings, which is how the defaults
        // are tested.
        if (c.text != nullptr) env.push_back({c.var, c.text});
        expect_in_child(
            env,
            [&c] {
                const double got = c.get();
                // The parent sees just the exit code, so the child prints the value it got, with
                // enough digits to tell two doubles apart.
                if (got != c.expected) std::fprintf(stderr, "got %.17g\n", got);
                return got == c.expected;
            },
            std::string(c.var) + "=" + (c.text ? c.text : "(unset)"));
    }
}

// These helpers are tested in this process: they read the environment on each call, so every
// setenv is seen at once. The variable name is private to the test, and it is unset again before
// the last check.
TEST(SpringSwitches, PrefixNumberHelpers) {
    setenv("QLR_TEST_PREFIX_NUMBER", "12.5kg", 1);
    EXPECT_EQ(env_real_prefix("QLR_TEST_PREFIX_NUMBER").value_or(-1), 12.5);
    // The whole-number reader stops at the decimal point, so 12.5 gives 12. The fallback -1 would
    // show a missing value as a mismatch.
    EXPECT_EQ(env_whole_prefix("QLR_TEST_PREFIX_NUMBER").value_or(-1), 12);
    setenv("QLR_TEST_PREFIX_NUMBER", "kg", 1);
    EXPECT_FALSE(env_real_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
    EXPECT_FALSE(env_whole_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
    setenv("QLR_TEST_PREFIX_NUMBER", "-inf", 1);
    // An infinite value parses as a number but is rejected, just like text without one.
    EXPECT_FALSE(env_real_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
    unsetenv("QLR_TEST_PREFIX_NUMBER");
    EXPECT_FALSE(env_real_prefix("QLR_TEST_PREFIX_NUMBER").has_value());
}

// Table of a SPRINGA: last segment from (1, 10) to (2, 15), slope 5.
SpringDef extrapolated_spring() {
    SpringDef s;
    s.node1 = 1;
    s.node2 = 2;
    // The stiffness differs from the last slope on purpose: extending the table with it would give
    // 15 + 10 = 25 at elongation 3, not the 20 of the last segment.
    s.stiffness = 10.0;
    s.table = {{0.0, 0.0}, {1.0, 10.0}, {2.0, 15.0}};
    return s;
}

// F and K at elongation 3 (one past the last point) under the given switches.
bool extrapolated_is(const Env& env, double blend, bool cap_only, double F, double K) {
    (void)env;
    const SpringDef s = extrapolated_spring();
    // The flag is held for the rest of this function, so it has to be set before the force is
    // computed.
    const SpringForceCapOnlyScope scope(cap_only);
    double f = 0.0, k = 0.0;
    // Current length 4 and initial length 1 give elongation 3, one past the table's end. The line
    // of the last segment then gives 15 + 5 * 1 = 20.
    springa_nlgeom_axial(s, 4.0, 1.0, &f, &k, blend);
    if (std::abs(f - F) > 1e-12 || std::abs(k - K) > 1e-12) std::fprintf(stderr, "F=%g K=%g\n", f, k);
    return std::abs(f - F) <= 1e-12 && std::abs(k - K) <= 1e-12;
}

// Beyond the table the force is either held at 15 or follows the line to 20. With the homotopy
// switch the blend factor mixes the two: 0.25 gives F = 16.25 and K = 1.25, so the tangent is
// scaled by the same factor as the extra force. The cap tangent switch is the exception, keeping
// the full force of 20 with a zero tangent.
TEST(SpringaExtrapolation, FollowsTheLastSegmentBehindItsSwitches) {
    struct Case {
        Env env;
        double blend;
        bool cap_only;
        double F, K;
    };
    const char* kCap = "QUELLARION_SPRINGA_EXTRAP_CAP_TANGENT_DIG";
    const char* kHomotopy = "QUELLARION_SPRINGA_EXTRAP_FORCE_HOMOTOPY";
    const Case cases[] = {
        {{}, 1.0, false, 15.0, 0.0},                                    // flat without the master
        {{{kMaster, "1"}}, 1.0, false, 20.0, 5.0},                      // the line of the last segment
        {{{kMaster, "1"}}, 1.0, true, 15.0, 0.0},                       // capped assembly
        {{{kMaster, "1"}, {kCap, "1"}}, 1.0, false, 20.0, 0.0},         // the line, no tangent
        {{{kMaster, "1"}, {kHomotopy, "1"}}, 0.25, false, 0.75 * 15.0 + 0.25 * 20.0, 0.25 * 5.0},
        {{{kMaster, "1"}, {kHomotopy, "1"}}, -2.0, false, 15.0, 0.0},   // a negative factor counts as 0
        {{{kMaster, "1"}, {kHomotopy, "1"}}, 1.0, false, 20.0, 5.0},
        {{{kMaster, "1"}}, 0.25, false, 20.0, 5.0},                     // no blend without its switch
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each row needs its own child, because the switches keep their first reading for the
        // whole process.
        expect_in_child(c.env, [&c] { return extrapolated_is(c.env, c.blend, c.cap_only, c.F, c.K); },
                        "case " + std::to_string(i++));
    }
    // The force sum extrapolates whatever the cap-only flag says, and restores it.
    expect_in_child({{kMaster, "1"}},
                    [] {
                        Model m;
                        // The nodes are 1 apart, which is the spring's initial length.
                        m.nodes[1] = {0.0, 0.0, 0.0};
                        m.nodes[2] = {1.0, 0.0, 0.0};
                        m.springs = {extrapolated_spring()};
                        DofMap dm;
                        dm.node_ids = {1, 2};
                        // Node 2 has index 1, so with three displacements per node its x component
                        // is u[3]. Moving it by 3 stretches the spring from length 1 to 4, the
                        // same elongation as in the table above.
                        dm.node_index = {{1, 0}, {2, 1}};
                        dm.ndof = 6;
                        std::vector<double> u(6, 0.0);
                        u[3] = 3.0;
                        // With the flag obeyed the sum would be the flat 15. Getting 20 shows that
                        // the sum sets the flag aside, and the second condition in the return
                        // shows that it is on again afterwards.
                        set_spring_force_cap_only_assembly(true);
                        const double sum = total_extrap_spring_axial_force_sum(m, dm, u);
                        return sum == 20.0 && spring_force_cap_only_assembly();
                    },
                    "force sum");
}

}  // namespace
}  // namespace quellarion
