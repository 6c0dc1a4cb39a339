/*
 * Checks how an amplitude curve turns a time into a load factor, first on the curve itself and
 * then through lookup by name in a model. The first part runs a table of cases over tabular,
 * smooth-step and parametric curves, including short parameter lists that fall back to the table
 * and tables that are empty. The second part adds the choice between step time and total time, and
 * the neutral factor 1 when no curve is found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/amplitudes.hpp"
#include "model/model.hpp"
#include "model/step_records.hpp"

namespace quellarion {
namespace {

// The pairs are (time, value). The definition name decides whether the points are joined by
// straight lines or by the smooth step.
AmplitudeDef tabular(std::vector<std::pair<double, double>> table, const char* definition = "TABULAR") {
    AmplitudeDef a;
    a.definition.assign(definition);
    a.table = std::move(table);
    return a;
}

// The table stays empty, so a definition that rejects its parameter list falls through to the
// empty table and evaluates to 1. The expected values fix the layouts: MODULATED takes offset,
// amplitude, t0 and two frequencies; DECAY takes offset, amplitude, t0 and decay time; PERIODIC
// takes the term count N, frequency, t0 and A0, then one cosine and sine coefficient pair per
// term.
AmplitudeDef parametric(const char* definition, std::vector<double> parameters) {
    AmplitudeDef a;
    a.definition.assign(definition);
    a.parameters = std::move(parameters);
    return a;
}

struct EvalCase {
    const char* what;
    AmplitudeDef amplitude;
    double t;
    double expected;
};

TEST(AmplitudeEval, TableOfCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto ramp = tabular({{0.0, 0.0}, {1.0, 1.0}});
    // The smooth step is x^3 (10 - 15x + 6x^2) over the segment. At x = 0.25 this is 0.015625 *
    // 6.625 = 0.103515625, well below the linear 0.25.
    const auto smooth = tabular({{0.0, 0.0}, {1.0, 1.0}}, "SMOOTH STEP");
    // Outside the table the end values hold. At a repeated time the earlier segment answers, so t
    // = 1 gives 2, while t = 1.5 lies halfway from 7 to 9 and gives 8. A segment only 1e-40 wide
    // gives its left value instead of dividing by its width. For PERIODIC the sum is limited both
    // by N and by the complete pairs present, so a huge or infinite N ends with the data, and N =
    // 2.9 counts as 2.
    const std::vector<EvalCase> cases = {
        {"empty table", tabular({}), 0.3, 1.0},
        {"empty table, far time", tabular({}), -1e9, 1.0},
        {"before first point", ramp, -1.0, 0.0},
        {"at first point", ramp, 0.0, 0.0},
        {"inside linear segment", ramp, 0.25, 0.25},
        {"after last point", ramp, 2.0, 1.0},
        {"one-point table", tabular({{3.0, 7.5}}), -4.0, 7.5},
        {"smooth step midpoint", smooth, 0.5, 0.5},
        {"smooth step quarter", smooth, 0.25, 0.103515625},
        {"SMOOTHSTEP spelling", tabular({{0.0, 0.0}, {1.0, 1.0}}, "SMOOTHSTEP"), 0.25, 0.103515625},
        {"SMOOTH_STEP spelling", tabular({{0.0, 0.0}, {1.0, 1.0}}, "SMOOTH_STEP"), 0.25, 0.103515625},
        // Compared exactly: a lower-case name is a plain table.
        {"lower-case smooth step is linear", tabular({{0.0, 0.0}, {1.0, 1.0}}, "smooth step"), 0.25, 0.25},
        {"unknown definition uses the table", tabular({{0.0, 2.0}, {2.0, 4.0}}, "EQUALLY SPACED"), 1.0, 3.0},
        {"repeated time: left value at the jump", tabular({{0.0, 0.0}, {1.0, 2.0}, {1.0, 7.0}, {2.0, 9.0}}), 1.0, 2.0},
        {"repeated time: after the jump", tabular({{0.0, 0.0}, {1.0, 2.0}, {1.0, 7.0}, {2.0, 9.0}}), 1.5, 8.0},
        {"degenerate segment gives its left value",
         tabular({{0.0, 0.0}, {1e-40, 3.0}, {2e-40, 5.0}, {1.0, 9.0}}), 1.5e-40, 3.0},
        {"no segment holds NaN: last value", ramp, nan, 1.0},
        {"MODULATED before t0", parametric("MODULATED", {0.5, 2.0, 1.0, 3.0, 4.0}), 0.5, 0.5},
        {"MODULATED after t0", parametric("MODULATED", {0.5, 2.0, 1.0, 3.0, 4.0}), 1.25,
         0.5 + 2.0 * std::sin(0.25 * 3.0) * std::sin(0.25 * 4.0)},
        {"MODULATED with four parameters uses the (empty) table",
         parametric("MODULATED", {0.5, 2.0, 1.0, 3.0}), 1.25, 1.0},
        {"DECAY before t0", parametric("DECAY", {1.0, 3.0, 2.0, 0.5}), 1.0, 1.0},
        {"DECAY at t0", parametric("DECAY", {1.0, 3.0, 2.0, 0.5}), 2.0, 4.0},
        {"DECAY after t0", parametric("DECAY", {1.0, 3.0, 2.0, 0.5}), 3.0, 1.0 + 3.0 * std::exp(-2.0)},
        {"DECAY with three parameters uses the (empty) table", parametric("DECAY", {1.0, 3.0, 2.0}), 3.0, 1.0},
        {"PERIODIC before t0", parametric("PERIODIC", {1.0, 2.0, 1.0, 0.7, 1.0, 1.0}), 0.0, 0.7},
        {"PERIODIC one term", parametric("PERIODIC", {1.0, 2.0, 1.0, 0.7, 1.5, 0.5}), 2.0,
         0.7 + 1.5 * std::cos(2.0) + 0.5 * std::sin(2.0)},
        {"PERIODIC N=3 with one pair sums one term", parametric("PERIODIC", {3.0, 2.0, 1.0, 0.7, 1.5, 0.5}), 2.0,
         0.7 + 1.5 * std::cos(2.0) + 0.5 * std::sin(2.0)},
        {"PERIODIC two terms, N truncated from 2.9",
         parametric("PERIODIC", {2.9, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 2.0}), 0.5,
         std::cos(0.5) + 2.0 * std::sin(1.0)},
        {"PERIODIC incomplete trailing pair is not summed",
         parametric("PERIODIC", {2.0, 1.0, 0.0, 0.0, 1.0, 0.0, 5.0}), 0.5, std::cos(0.5)},
        {"PERIODIC N below one gives A0", parametric("PERIODIC", {0.9, 1.0, 0.0, 0.25, 1.0, 1.0}), 3.0, 0.25},
        {"PERIODIC negative N gives A0", parametric("PERIODIC", {-2.0, 1.0, 0.0, 0.25, 1.0, 1.0}), 3.0, 0.25},
        {"PERIODIC huge N sums the pairs present",
         parametric("PERIODIC", {1e300, 1.0, 0.0, 0.0, 1.0, 0.0}), 0.5, std::cos(0.5)},
        {"PERIODIC infinite N sums the pairs present",
         parametric("PERIODIC", {std::numeric_limits<double>::infinity(), 1.0, 0.0, 0.0, 1.0, 0.0}), 0.5,
         std::cos(0.5)},
        {"PERIODIC NaN N gives A0", parametric("PERIODIC", {nan, 1.0, 0.0, 0.25, 1.0, 0.0}), 0.5, 0.25},
        {"PERIODIC with three parameters uses the table",
         [] {
             // Three parameters are too few for PERIODIC, and the filled table shows that the
             // fallback really interpolates: halfway between 0 and 10 is 5.
             auto a = parametric("PERIODIC", {1.0, 2.0, 3.0});
             a.table = {{0.0, 0.0}, {1.0, 10.0}};
             return a;
         }(),
         0.5, 5.0},
    };
    for (const auto& c : cases) {
        const double got = c.amplitude.eval(c.t);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.what;
        } else {
            EXPECT_NEAR(got, c.expected, 1e-12) << c.what;
        }
    }
}

TEST(AmplitudeEval, SmoothStepIsExactAtWorkedValue) {
    const auto a = tabular({{0.0, 0.0}, {1.0, 1.0}}, "SMOOTH STEP");
    // Both expected values are exact binary fractions (53/512 and 1/2), so this can be held to a
    // few units in the last place, tighter than the 1e-12 of the case table.
    EXPECT_DOUBLE_EQ(a.eval(0.25), 0.103515625);
    EXPECT_DOUBLE_EQ(a.eval(0.5), 0.5);
}

// One rule for every reader: a curve on step time is read at t, one on total
// time at the step's start plus t; the name is found whatever its case.
TEST(AmplitudeFactor, StepOrTotalTimeByName) {
    Model m;
    // The curve returns its own argument between 0 and 10, so each factor shows directly at which
    // time it was read: TOTAL at 0.5 in a step starting at 2 must give 2.5, and RAMP must give
    // 0.5.
    AmplitudeDef step_curve = tabular({{0.0, 0.0}, {10.0, 10.0}});
    AmplitudeDef total_curve = step_curve;
    total_curve.time = "TOTAL TIME";
    m.amplitudes["RAMP"] = step_curve;
    m.amplitudes["TOTAL"] = total_curve;
    struct Case {
        const char* name;
        double t;
        double start;
        double expected;
    };
    const std::vector<Case> cases = {
        {"RAMP", 0.5, 2.0, 0.5},
        {"ramp", 0.5, 2.0, 0.5},
        {"TOTAL", 0.5, 2.0, 2.5},
        {"Total", 0.25, 0.0, 0.25},
        {"", 0.5, 2.0, 1.0},
        {"MISSING", 0.5, 2.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(amplitude_factor(m, c.name, c.t, c.start), c.expected) << c.name;
        // The overload taking a pointer must agree with the one taking a name, also for the empty
        // name, where the pointer is null and the factor is 1.
        const AmplitudeDef* a = find_amplitude(m, c.name);
        EXPECT_DOUBLE_EQ(amplitude_factor(a, c.t, c.start), c.expected) << c.name;
    }
    EXPECT_TRUE(amplitude_uses_total_time(m, "total"));
    EXPECT_FALSE(amplitude_uses_total_time(m, "RAMP"));
    EXPECT_EQ(find_amplitude(m, ""), nullptr);
}

}  // namespace
}  // namespace quellarion
