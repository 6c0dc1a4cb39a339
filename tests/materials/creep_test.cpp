/*
 * Checks the implicit creep update at a single material point against closed forms and against the
 * equations it has to satisfy. A test builds a material and an old state, sets a clock, and calls
 * update, which passes both to radial_return_mapping and collects the new stress, state and
 * tangent in a Step. The stress drop and the creep strain are solved together, so the expected
 * rates use the stress at the end of the increment. Multi-step tests feed the returned state into
 * the next call. update reads the shared clock_now, so a ClockGuard must be alive around calls
 * that should creep.
 */
#include "materials/creep.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "materials/hardening.hpp"
#include "materials/material_eval.hpp"
#include "materials/return_mapping.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

constexpr double kE = 1000.0;
constexpr double kNu = 0.25;
// 1000 / 2.5 = 400, so the factor 3 G in the relaxation formulas below is 1200.
const double kG = kE / (2 * (1 + kNu));

// The clock the updates of these tests run on (a run owns its own); the guard
// sets it for one test and restores the idle clock afterwards.
CreepClock clock_now;

struct ClockGuard {
    // The fields are the active flag, the step length, the start time, the end time and the
    // absolute zero. Resetting in the destructor also covers a test that a failed ASSERT leaves
    // early.
    ClockGuard(double t0, double dt, double abs_zero = 0.0) { clock_now = {true, dt, t0, t0 + dt, abs_zero}; }
    ~ClockGuard() { clock_now = CreepClock{}; }
};

KernelContext on_clock(const CreepClock& clock) {
    KernelContext ctx;
    // The context keeps a pointer, so the clock must outlive the call that uses it.
    ctx.creep_clock = &clock;
    return ctx;
}

Material power_law(int law, double A, double n, double m) {
    Material mat;
    mat.youngs_modulus = kE;
    mat.poisson_ratio = kNu;
    mat.inelastic = true;
    mat.creep = true;
    mat.creep_law = law;
    // A row holds A, n, m and the temperature it belongs to. With a single row the temperature has
    // no influence on the constants.
    mat.creep_power_rows = {{A, n, m, 0}};
    return mat;
}

struct Step {
    Vec6 s{};
    GaussPointState st;
    Mat6 C{};
};

Step update_on(const CreepClock& clock, const Material& m, const GaussPointState& old, const Vec6& de,
               double T = 20) {
    Step r;
    radial_return_mapping(on_clock(clock), isotropic_elasticity_matrix(kE, kNu), de, old, m, T, r.s, r.st, r.C);
    return r;
}

Step update(const Material& m, const GaussPointState& old, const Vec6& de, double T = 20) {
    return update_on(clock_now, m, old, de, T);
}

// With one normal stress the von Mises stress equals q for positive q, so the tests can state the
// starting equivalent stress directly.
GaussPointState uniaxial_stress_state(double q) {
    GaussPointState st;
    st.stress = {q, 0, 0, 0, 0, 0};
    return st;
}

TEST(Creep, IdleClockOrZeroStepIsElastic) {
    const Material m = power_law(0, 1e-3, 1, 0);
    const GaussPointState old = uniaxial_stress_state(50);
    const Vec6 de{1e-3, 0, 0, 0, 0, 0};
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    // The -1.0 is no step length: it selects the pass with the idle clock, while 0.0 selects an
    // active clock whose step is empty.
    for (double dt : {-1.0, 0.0}) {
        clock_now = CreepClock{};
        if (dt == 0.0) clock_now = {true, 0.0, 1.0, 1.0, 0.0};
        const Step r = update(m, old, de);
        EXPECT_EQ(r.C, D);
        // D[0] is 1000 * 0.75 / (1.25 * 0.5) = 1200, so the stress rises elastically from 50 to
        // 51.2.
        EXPECT_NEAR(r.s[0], 50 + D[0] * 1e-3, 1e-12);
        EXPECT_EQ(r.st.ceeq, 0.0);
        EXPECT_EQ(r.st.creep_time, 0.0);
    }
    clock_now = CreepClock{};
    // A context without a clock is an idle clock.
    Step r;
    radial_return_mapping(KernelContext{}, D, de, old, m, 20, r.s, r.st, r.C);
    EXPECT_EQ(r.C, D);
    EXPECT_EQ(r.st.ceeq, 0.0);
}

// The clock comes with each call: two runs' clocks in one process, their
// calls interleaved, each get their own increment's answer.
TEST(Creep, EachCallRunsOnItsOwnContextsClock) {
    const double A = 2e-4;
    const Material m = power_law(0, A, 1, 0);
    const GaussPointState old = uniaxial_stress_state(100);
    const CreepClock half{true, 0.5, 0.0, 0.5, 0.0}, whole{true, 1.0, 3.0, 4.0, 0.0};
    const Step a = update_on(half, m, old, {});
    const Step b = update_on(whole, m, old, {});
    // Repeating the first call after the other clock was used must give identical numbers, which
    // fails if anything from the second call lingers.
    const Step a_again = update_on(half, m, old, {});
    EXPECT_NEAR(von_mises_stress(a.s), 100 / (1 + 3 * kG * A * 0.5), 1e-9 * 100);
    EXPECT_NEAR(von_mises_stress(b.s), 100 / (1 + 3 * kG * A * 1.0), 1e-9 * 100);
    EXPECT_EQ(a.st.creep_time, 0.5);
    // The point's own creep time grows by the step length from zero; the clock's start at 3 does
    // not enter it.
    EXPECT_EQ(b.st.creep_time, 1.0);
    EXPECT_EQ(a_again.s, a.s);
    EXPECT_EQ(a_again.st.ceeq, a.st.ceeq);
}

TEST(Creep, TimeLawRelaxationFollowsBackwardEulerRecursion) {
    // n = 1: each step solves x = A (q - 3 G x) dt, so q_(k+1) = q_k / (1 + 3 G A dt).
    const double A = 2e-4, dt = 0.5;
    const Material m = power_law(0, A, 1, 0);
    GaussPointState st = uniaxial_stress_state(100);
    double q = 100;
    for (int k = 0; k < 10; ++k) {
        ClockGuard clock(k * dt, dt);
        const Step r = update(m, st, {});
        // The divisor is 1 + 1200 * 2e-4 * 0.5 = 1.12, so q falls from 100 to about 89.29 in the
        // first step.
        q /= 1 + 3 * kG * A * dt;
        EXPECT_NEAR(von_mises_stress(r.s), q, 1e-9 * 100);
        EXPECT_NEAR(r.st.creep_time, (k + 1) * dt, 1e-15);
        st = r.st;
    }
    // n = 3: the step satisfies its implicit residual.
    const Material cubic = power_law(0, 1e-7, 3, 0);
    ClockGuard clock(0, 2.0);
    const Step r = update(cubic, uniaxial_stress_state(100), {});
    const double x = r.st.ceeq, q_end = von_mises_stress(r.s);
    EXPECT_NEAR(q_end, 100 - 3 * kG * x, 1e-9);
    EXPECT_NEAR(x, 1e-7 * std::pow(q_end, 3) * 2.0, 1e-14);
}

// Holds the uniaxial stress (q, 0, ...) fixed by Newton on the returned tangent
// and returns the accumulated equivalent creep strain after `steps`.
double constant_stress_creep(const Material& m, double q, double dt, int steps) {
    GaussPointState st = uniaxial_stress_state(q);
    for (int k = 0; k < steps; ++k) {
        ClockGuard clock(k * dt, dt);
        Vec6 de{};
        Step r;
        for (int it = 0; it < 30; ++it) {
            // Each trial starts again from the committed state st with the whole increment de.
            // Passing r.st back in here would count the creep of earlier trials twice; it is
            // committed after the loop.
            r = update(m, st, de);
            Vec6 res = r.s;
            res[0] -= q;
            double norm = 0;
            for (double v : res) norm += std::abs(v);
            if (norm < 1e-10 * q) break;
            Mat6 Cinv{};
            EXPECT_TRUE(inv6(r.C.data(), Cinv.data()));
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) de[i] -= Cinv[6 * i + j] * res[j];
        }
        // The loop also ends after 30 trials without converging, so the held stress is checked
        // before the state is taken over.
        EXPECT_NEAR(r.s[0], q, 1e-8 * q);
        st = r.st;
    }
    return st.ceeq;
}

TEST(Creep, ConstantStressGivesPowerLawStrain) {
    const double A = 1e-9, n = 2.5, q = 80, dt = 0.25;
    EXPECT_NEAR(constant_stress_creep(power_law(0, A, n, 0), q, dt, 8), A * std::pow(q, n) * 2.0,
                1e-10 * A * std::pow(q, n) * 2.0);
    // Time hardening on the total time: A q^n t^(m+1) / (m+1).
    const double m = -0.5;
    // With m = -0.5 the rate is unbounded at t = 0, so the time factor has to be integrated
    // exactly over each step. The steps then add up to 2^0.5 / 0.5, about 2.83, over the total
    // time 8 * 0.25 = 2.
    EXPECT_NEAR(constant_stress_creep(power_law(0, A, n, m), q, dt, 8),
                A * std::pow(q, n) * std::pow(2.0, m + 1) / (m + 1),
                1e-8 * A * std::pow(q, n));
    // STRAIN with m = 0 equals TIME with m = 0.
    EXPECT_NEAR(constant_stress_creep(power_law(1, A, n, 0), q, dt, 8), A * std::pow(q, n) * 2.0,
                1e-10 * A * std::pow(q, n) * 2.0);
}

TEST(Creep, StrainLawWithZeroMEqualsTimeLaw) {
    GaussPointState st = uniaxial_stress_state(120);
    st.ceeq = 0.003;
    st.strain = {0.01, 0, 0, 0, 0, 0};
    const Vec6 de{2e-3, -1e-3, 0, 5e-4, 0, 0};
    ClockGuard clock(3, 1.5);
    const Step t = update(power_law(0, 1e-6, 2, 0), st, de);
    const Step s = update(power_law(1, 1e-6, 2, 0), st, de);
    // Without real creep the two laws would agree trivially, so the test first makes sure that the
    // strain grew beyond its starting 0.003.
    ASSERT_GT(t.st.ceeq, st.ceeq);
    EXPECT_NEAR(t.st.ceeq, s.st.ceeq, 1e-13);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.s[i], s.s[i], 1e-9);
}

TEST(Creep, OwnTimeMeasureRestartsFromPointTime) {
    Material m = power_law(0, 1e-4, 1, -0.5);
    m.creep_total_time = false;
    GaussPointState st = uniaxial_stress_state(10);
    st.creep_time = 4;
    ClockGuard clock(100, 5);
    const Step r = update(m, st, {});
    // With creep_total_time off, the point's own time runs from 4 to 9 while the clock runs from
    // 100 to 105. The time integral is (3 - 2) / 0.5 = 2.
    const double tau = (std::sqrt(9.0) - std::sqrt(4.0)) / 0.5;
    const double q_end = von_mises_stress(r.s);
    EXPECT_NEAR(r.st.ceeq, 1e-4 * q_end * tau, 1e-13);
    EXPECT_EQ(r.st.creep_time, 9);
}

TEST(Creep, HyperbolicLawUsesGasConstantAndAbsoluteZero) {
    Material m = power_law(2, 0, 0, 0);
    m.creep_hyperb_rows = {{1e3, 0.01, 2.0, 5e4, 8.314, 0}};  // A, B, n, Q, R
    GaussPointState st = uniaxial_stress_state(60);
    {
        ClockGuard clock(0, 1.0, -273.15);
        const Step r = update(m, st, {}, 100);
        const double x = r.st.ceeq, q = von_mises_stress(r.s);
        ASSERT_GT(x, 0.0);
        const double rate =
            1e3 * std::pow(std::sinh(0.01 * q), 2.0) * std::exp(-5e4 / (8.314 * 373.15));
        EXPECT_NEAR(x, rate, 1e-12 * std::max(1.0, x));
    }
    ClockGuard cold(0, 1.0, 20);  // at or below absolute zero nothing creeps
    // Temperature 20 gives an absolute temperature of zero and 10 gives -10. The exponent -Q / (R
    // theta) would divide by zero in the first case and turn positive in the second, so both need
    // a cut-off.
    EXPECT_EQ(update(m, st, {}, 20).st.ceeq, 0.0);
    EXPECT_EQ(update(m, st, {}, 10).st.ceeq, 0.0);
}

Material anand_material() {
    Material m;
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    m.creep = true;
    m.creep_law = 3;
    Material::CreepAnandRow row;
    // s0, Q/R, A, xi, m, h0, s_hat, n, a
    row.c = {30, 1000, 1e-3, 3, 0.3, 500, 60, 0.02, 1.5};
    m.creep_anand_rows = {row};
    return m;
}

TEST(Creep, AnandStartsFromInitialResistanceAndEvolvesIt) {
    const Material m = anand_material();
    // A point with no resistance stored yet must start from the first constant of the row, 30.
    // Giving 30 explicitly therefore has to lead to the same result.
    GaussPointState zero = uniaxial_stress_state(20), given = zero;
    given.anand_s = 30;
    ClockGuard clock(0, 0.01, -273.15);
    const Step a = update(m, zero, {}, 25);
    const Step b = update(m, given, {}, 25);
    ASSERT_GT(a.st.ceeq, 0.0);
    EXPECT_EQ(a.st.ceeq, b.st.ceeq);
    EXPECT_EQ(a.st.anand_s, b.st.anand_s);
    // Fixed point of the implicit pair: the rate at the end values and the
    // resistance growing towards s* = s_hat ((rate / A) e^(Q / theta))^n.
    const double theta = 298.15, q = von_mises_stress(a.s), s = a.st.anand_s;
    const double rate = 1e-3 * std::exp(-1000 / theta) * std::pow(std::sinh(3 * q / s), 1 / 0.3);
    EXPECT_NEAR(a.st.ceeq, 0.01 * rate, 1e-9 * a.st.ceeq);
    const double s_star = 60 * std::pow(rate / 1e-3 * std::exp(1000 / theta), 0.02);
    const double sdot = 500 * std::pow(1 - s / s_star, 1.5) * rate;
    EXPECT_NEAR(s, 30 + 0.01 * sdot, 1e-9 * s);
    EXPECT_GT(s, 30.0);
}

TEST(Creep, ConstantsAtTemperatureInterpolateAndClamp) {
    Material m = power_law(0, 0, 0, 0);
    m.creep_power_rows = {{1e-6, 2, 0, 100}, {3e-6, 4, -0.2, 200}};
    // 150 lies midway between the rows at 100 and 200, so the constants are plain averages: n = (2
    // + 4) / 2 = 3. Below 100 and above 200 the nearest row holds. The same material is evaluated
    // three times, so its rows must survive the calls.
    apply_creep_constants_at_temperature(m, 150);
    EXPECT_NEAR(m.creep_constant(creep_a), 2e-6, 1e-18);
    EXPECT_NEAR(m.creep_constant(creep_n), 3, 1e-12);
    EXPECT_NEAR(m.creep_constant(creep_m), -0.1, 1e-12);
    apply_creep_constants_at_temperature(m, 50);
    EXPECT_EQ(m.creep_constant(creep_n), 2);
    apply_creep_constants_at_temperature(m, 900);
    EXPECT_EQ(m.creep_constant(creep_n), 4);
    Material untouched = power_law(2, 0, 0, 0);  // HYPERB without rows
    apply_creep_constants_at_temperature(untouched, 10);
    EXPECT_EQ(untouched.creep_constant(gas_constant), 8.314);
    EXPECT_EQ(untouched.creep_constant(creep_n), 1);
}

TEST(Creep, HardeningDataDoesNotAddPlasticReturn) {
    Material m = power_law(0, 1e-12, 1, 0);
    m.plastic_points = {{1.0, 0, 0}};  // would cap q at 1 if plasticity ran
    ClockGuard clock(0, 1.0);
    // The elastic trial has q = 2 G * 0.01 = 8, and creep with A = 1e-12 hardly lowers it, which
    // leaves it well above both 5 and the yield value 1.
    const Step r = update(m, GaussPointState{}, {0.01, 0, 0, 0, 0, 0});
    EXPECT_GT(von_mises_stress(r.s), 5.0);
    EXPECT_EQ(r.st.peeq, 0.0);
}

}  // namespace
}  // namespace quellarion
