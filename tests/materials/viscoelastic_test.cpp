/*
 * Checks the viscoelastic response of radial_return_mapping against closed-form relaxation of a
 * two-term Prony series. The tests chain increments through one helper: a strain is applied at
 * once with an idle clock, then held while time steps run, and the state returned by one call is
 * the old state of the next. That state carries the strain and the history terms, so the order of
 * the steps matters. Temperature shift is checked by comparing a shifted step with an unshifted
 * one of scaled length.
 */
#include "materials/viscoelastic.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "materials/creep.hpp"
#include "materials/material_eval.hpp"
#include "materials/return_mapping.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

constexpr double kE = 1000.0;
constexpr double kNu = 0.3;
const double kG = kE / (2 * (1 + kNu));

// The shear terms sum to 0.5 and the bulk terms to 0.1, so long holding leaves half of the shear
// stiffness and 0.9 of the bulk stiffness.
Material prony() {
    Material m;
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    m.viscoelastic = true;
    m.instantaneous_moduli = true;
    m.prony_g = {0.3, 0.2};
    m.prony_k = {0.1, 0.0};
    m.prony_tau = {0.5, 4.0};
    return m;
}

struct Result {
    Vec6 s{};
    GaussPointState st;
    Mat6 C{};
};

Result step(const Material& m, const GaussPointState& old, const Vec6& de, double dt,
            double T = 20) {
    // A zero dt selects the default, idle clock, which gives the instantaneous response. The
    // context only points at this local clock, so it must not outlive the call.
    const CreepClock clock = dt > 0 ? CreepClock{true, dt, 0, dt, -273.15} : CreepClock{};
    KernelContext ctx;
    ctx.creep_clock = &clock;
    Result r;
    radial_return_mapping(ctx, isotropic_elasticity_matrix(kE, kNu), de, old, m, T, r.s, r.st, r.C);
    return r;
}

TEST(Viscoelastic, StepStrainRelaxesExactly) {
    const Material m = prony();
    const double gamma = 0.01;
    Result r = step(m, GaussPointState{}, {0, 0, 0, gamma, 0, 0}, 0);  // instantaneous
    EXPECT_NEAR(r.s[3], kG * gamma, 1e-12);
    EXPECT_NEAR(r.C[21], kG, 1e-12);  // idle clock: instantaneous elasticity
    double t = 0;
    for (double dt : {0.1, 0.4, 1.0, 2.5}) {
        // A zero increment holds the strain, so the uneven steps must compound to the exact curve.
        // At t = 0.1 the ratio is 1 - 0.3 * 0.1813 - 0.2 * 0.0247 = 0.9407.
        r = step(m, r.st, {}, dt);
        t += dt;
        const double ratio =
            1 - 0.3 * (1 - std::exp(-t / 0.5)) - 0.2 * (1 - std::exp(-t / 4.0));
        EXPECT_NEAR(r.s[3], kG * gamma * ratio, 1e-12) << t;
        EXPECT_NEAR(r.s[0], 0, 1e-12);
    }
    ASSERT_EQ(r.st.visco_h.size(), 14u);
}

TEST(Viscoelastic, LongTimeLimitAndLongTermModuli) {
    Material m = prony();
    const double gamma = 0.01;
    Result r = step(m, GaussPointState{}, {0, 0, 0, gamma, 0, 0}, 0);
    r = step(m, r.st, {}, 1e6);
    EXPECT_NEAR(r.s[3], (1 - 0.5) * kG * gamma, 1e-12);
    EXPECT_NEAR(r.C[21], (1 - 0.5) * kG, 1e-5 * kG);  // J = 1 - tau / dt
    // Long-term moduli given: the instantaneous ones are scaled up.
    m.instantaneous_moduli = false;
    r = step(m, GaussPointState{}, {0, 0, 0, gamma, 0, 0}, 0);
    // The given moduli are now the relaxed ones, so the instant stress is doubled and decays back
    // to kG * gamma.
    EXPECT_NEAR(r.s[3], kG / 0.5 * gamma, 1e-12);
    r = step(m, r.st, {}, 1e6);
    EXPECT_NEAR(r.s[3], kG * gamma, 1e-12);
    // Volumetric relaxation with the bulk terms.
    const double K = kE / (3 * (1 - 2 * kNu));
    m.instantaneous_moduli = true;
    // Equal normal strains have no shear part, so only prony_k acts: 2.5 at once, 2.25 after
    // relaxation.
    r = step(m, GaussPointState{}, {1e-3, 1e-3, 1e-3, 0, 0, 0}, 0);
    EXPECT_NEAR(r.s[0], 3 * K * 1e-3, 1e-9);
    r = step(m, r.st, {}, 1e6);
    EXPECT_NEAR(r.s[0], 0.9 * 3 * K * 1e-3, 1e-9);
}

TEST(Viscoelastic, TinyStepUsesHalfRatio) {
    const Material m = prony();
    const Result r = step(m, GaussPointState{}, {}, 1e-10);
    // The reduction is only 3.25e-11 of kG. Evaluating (1 - exp(-x)) / x directly at such a small
    // x would lose far more digits than the tolerance allows.
    const double SG = 0.3 * 1e-10 / 0.5 / 2 + 0.2 * 1e-10 / 4.0 / 2;
    EXPECT_NEAR(r.C[21], (1 - SG) * kG, 1e-15 * kG);
    EXPECT_LT(r.C[21], kG);
}

TEST(Viscoelastic, HistoryOfAnotherTermCountIsReset) {
    const Material m = prony();
    GaussPointState old;
    old.visco_h.assign(7, 0.5);  // one term's worth: discarded
    old.strain = {0, 0, 0, 0.01, 0, 0};
    const Result r = step(m, old, {}, 0);
    // The old stress is zero, so this value can only come from the total strain.
    EXPECT_NEAR(r.s[3], kG * 0.01, 1e-12);
    EXPECT_EQ(r.st.visco_h, std::vector<double>(14, 0.0));
}

TEST(Viscoelastic, ShiftedStepEqualsReducedStep) {
    Material wlf = prony();
    wlf.trs_definition = 1;
    wlf.wlf_c1 = 8;
    wlf.wlf_c2 = 120;
    wlf.wlf_reference_temperature = 20;
    const double a = std::pow(10.0, -8.0 * 30 / 150);
    EXPECT_NEAR(visco_shift_factor(wlf, 50, 0), a, 1e-15);
    // The denominator vanishes at this temperature, and the factor falls back to 1.
    EXPECT_EQ(visco_shift_factor(wlf, 20 - 120, 0), 1.0);  // c2 + d = 0: no shift
    Material arr = prony();
    arr.trs_definition = 2;
    arr.arrhenius_activation_energy = 6e4;
    arr.arrhenius_reference_temperature = 20;
    // Absolute temperatures: exp(E/R (1/(T - Tz) - 1/(Tref - Tz))), finite and
    // smooth on both sides of the reference.
    for (double T : {0.0, 20.0, 21.0, 80.0})
        EXPECT_NEAR(visco_shift_factor(arr, T, -273.15),
                    std::exp(6e4 / 8.314 * (1 / (T + 273.15) - 1 / 293.15)), 1e-12)
            << T;
    EXPECT_EQ(visco_shift_factor(arr, -300, -273.15), 1.0);
    const Vec6 de{0, 0, 0, 0.01, 0, 0};
    const Material plain = prony();
    for (const Material* m : {&wlf, &arr}) {
        const double f = visco_shift_factor(*m, 50, -273.15);
        const Result shifted = step(*m, GaussPointState{}, de, 0.3, 50);
        // A factor f stretches time, so 0.3 at 50 degrees must equal 0.3 / f without a shift.
        const Result reduced = step(plain, GaussPointState{}, de, 0.3 / f, 50);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(shifted.s[i], reduced.s[i], 1e-12);
    }
}

}  // namespace
}  // namespace quellarion
