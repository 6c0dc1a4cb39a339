/*
 * Checks how yield stress and hardening slope are read from plastic tables, and how Hill stress
 * ratios become a quadratic form P. The single-curve lookup is tested alone first, then through a
 * Material that holds several temperatures. For Hill, eval_hill_P fills P and a flag, and
 * hill_equivalent_stress applies P to a stress; unit ratios must reproduce the von Mises value.
 */
#include "materials/hardening.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "materials/linalg.hpp"
#include "model/material.hpp"

namespace quellarion {
namespace {

// One lookup: the table, the hardening type and the plastic strain ep go in; yield and slope are
// the expected results.
struct CurveCase {
    std::vector<PlasticPoint> pts;
    std::string hardening;
    double ep;
    double yield;
    double slope;
};

TEST(HardeningCurve, TableOfCases) {
    // Points are given as stress, plastic strain, temperature.
    const std::vector<PlasticPoint> one{{250, 0, 20}};
    const std::vector<PlasticPoint> two{{200, 0, 0}, {300, 0.1, 0}};
    const std::vector<PlasticPoint> three{{200, 0, 0}, {300, 0.1, 0}, {350, 0.3, 0}};
    const std::vector<PlasticPoint> flat_step{{200, 0, 0}, {250, 0, 0}};
    // Past the last point, isotropic hardening holds the stress with slope 0, while kinematic
    // hardening continues the last segment: 300 + 0.1 * 1000 = 400. A strain exactly on an inner
    // point takes the slope of the segment before it. Repeated strains give slope 0 instead of a
    // division by zero, and an empty table gives a yield of 1e30.
    const CurveCase cases[] = {
        {{}, "ISOTROPIC", 0.1, 1e30, 0},
        {one, "ISOTROPIC", 0.0, 250, 0},
        {one, "ISOTROPIC", 5.0, 250, 0},
        {one, "KINEMATIC", 5.0, 250, 0},
        // A strain that compares with nothing (NaN from a failed update) on a
        // one-point table: perfectly plastic, never a read past the table.
        {one, "ISOTROPIC", std::numeric_limits<double>::quiet_NaN(), 250, 0},
        {one, "KINEMATIC", std::numeric_limits<double>::quiet_NaN(), 250, 0},
        {two, "ISOTROPIC", -1.0, 200, 1000},
        {two, "ISOTROPIC", 0.05, 250, 1000},
        {two, "ISOTROPIC", 0.2, 300, 0},
        {two, "KINEMATIC", 0.2, 400, 1000},
        {three, "ISOTROPIC", 0.2, 325, 250},
        {three, "ISOTROPIC", 0.1, 300, 1000},
        {three, "KINEMATIC", 0.5, 400, 250},
        {flat_step, "ISOTROPIC", 0.0, 200, 0},
        {flat_step, "ISOTROPIC", 0.5, 250, 0},
    };
    for (const CurveCase& c : cases) {
        double y = 0, h = 0;
        interp_hardening_single_curve(c.pts, c.hardening, c.ep, y, h);
        // The tolerance scales with the expected value, with a floor of 1 so that an expected 0
        // still has some room.
        EXPECT_NEAR(y, c.yield, 1e-9 * std::max(1.0, std::abs(c.yield))) << c.ep;
        EXPECT_NEAR(h, c.slope, 1e-9 * std::max(1.0, std::abs(c.slope))) << c.ep;
    }
}

TEST(HardeningCurve, TemperatureBlendAndClamp) {
    Material m;
    // 120-degree curve listed first: grouping must sort temperatures.
    m.plastic_points = {{100, 0, 120}, {150, 0.1, 120}, {200, 0, 20}, {400, 0.1, 20}};
    double y = 0, h = 0;
    // 70 lies halfway between 20 and 120, so yield and slope are the means of both curves at
    // strain 0.05: 212.5 and 1250.
    interp_hardening(m, 0.05, 70, y, h);
    EXPECT_NEAR(y, 0.5 * (300 + 125), 1e-9);
    EXPECT_NEAR(h, 0.5 * (2000 + 500), 1e-9);
    interp_hardening(m, 0.05, 500, y, h);
    EXPECT_NEAR(y, 125, 1e-9);
    EXPECT_NEAR(h, 500, 1e-9);
    interp_hardening(m, 0.05, -40, y, h);
    EXPECT_NEAR(y, 300, 1e-9);
    interp_hardening(m, 0.05, 45, y, h);  // a quarter of the way
    EXPECT_NEAR(y, 0.75 * 300 + 0.25 * 125, 1e-9);
    // A NaN temperature falls back to the coldest curve.
    interp_hardening(m, 0.05, std::numeric_limits<double>::quiet_NaN(), y, h);
    EXPECT_NEAR(y, 300, 1e-9);
    Material empty;
    interp_hardening(empty, 0.0, 20, y, h);
    EXPECT_EQ(y, 1e30);
    EXPECT_EQ(h, 0);
}

TEST(HillForm, UnitRatiosGiveVonMisesWithFlag) {
    Material m;
    Mat6 P0{}, P1{};
    // Starts as true so that the check below proves the call wrote false.
    bool used = true;
    // P0 is filled even though the flag is false: it then holds the plain von Mises form, which is
    // compared with P1 below.
    eval_hill_P(m, 20, P0, used);
    EXPECT_FALSE(used);
    m.hill = true;
    eval_hill_P(m, 20, P1, used);  // no rows yet
    EXPECT_FALSE(used);
    m.hill_rows = {{{1, 1, 1, 1, 1, 1}, 0}};
    eval_hill_P(m, 20, P1, used);
    EXPECT_TRUE(used);
    for (int i = 0; i < 36; ++i) EXPECT_NEAR(P0[i], P1[i], 1e-14) << i;
    const Vec6 s{120, -30, 45, 20, -15, 8};
    EXPECT_NEAR(hill_equivalent_stress(s, P0), von_mises_stress(s), 1e-10);
    double sc[6];
    for (int i = 0; i < 6; ++i) sc[i] = s[i];
    EXPECT_NEAR(von_mises_stress(s), mises6(sc), 1e-10);
    // uniaxial and pure shear by hand
    EXPECT_NEAR(von_mises_stress({250, 0, 0, 0, 0, 0}), 250, 1e-12);
    EXPECT_NEAR(von_mises_stress({0, 0, 0, 100, 0, 0}), 100 * std::sqrt(3.0), 1e-12);
}

TEST(HillForm, RatiosScaleYieldInTheirDirectionAndInterpolate) {
    Material m;
    m.hill = true;
    m.hill_rows = {{{1, 1, 1, 1, 1, 1}, 0}, {{2, 1, 1, 1, 1, 0.5}, 100}};
    Mat6 P{};
    bool used = false;
    eval_hill_P(m, 100, P, used);
    // R11 = 2: yielding in 11 at twice the stress, R23 = 0.5: shear 23 at half.
    EXPECT_NEAR(hill_equivalent_stress({2, 0, 0, 0, 0, 0}, P), 1, 1e-12);
    EXPECT_NEAR(hill_equivalent_stress({0, 1, 0, 0, 0, 0}, P), 1, 1e-12);
    // Shear yields at 1 / sqrt(3) of the uniaxial stress, and the ratio 0.5 halves that.
    EXPECT_NEAR(hill_equivalent_stress({0, 0, 0, 0, 0, 0.5 / std::sqrt(3.0)}, P), 1, 1e-12);
    eval_hill_P(m, 50, P, used);  // R11 = 1.5
    EXPECT_NEAR(hill_equivalent_stress({1.5, 0, 0, 0, 0, 0}, P), 1, 1e-12);
    // A zero ratio is raised to 1e-6.
    m.hill_rows = {{{0, 1, 1, 1, 1, 1}, 0}};
    eval_hill_P(m, 0, P, used);
    EXPECT_NEAR(hill_equivalent_stress({1e-6, 0, 0, 0, 0, 0}, P), 1, 1e-9);
    // A form that is negative for s gives 0, never NaN.
    Mat6 neg{};
    neg[0] = -1;
    // The quadratic form is -9 here, whose square root would be NaN.
    EXPECT_EQ(hill_equivalent_stress({3, 0, 0, 0, 0, 0}, neg), 0.0);
}

}  // namespace
}  // namespace quellarion
