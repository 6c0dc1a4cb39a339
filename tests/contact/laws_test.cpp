/*
 * Checks the contact laws as functions of the gap, and the settings that feed them: penalty
 * stiffness, contact controls and interference. Gaps are negative in overclosure, and a positive
 * force is pressure. A law test fills a settings struct, directly or from an interaction
 * definition, and evaluates it through one small helper. Many tests change the same struct or
 * model step by step, so each check depends on the flags set or cleared before it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "contact/laws/contact_controls.hpp"
#include "contact/laws/penalty_stiffness.hpp"
#include "contact/laws/pressure_laws.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

struct LawResult {
    bool active;
    double force;
    double d_force;
};

// Arguments after the gap are the weight of the point, its own stiffness, where 0 leaves the
// pair's in force, and the slave node. Both outputs start at -1, so an expected zero must have
// been written by the law.
LawResult eval(const PressureLawSettings& s, double g, double a = 1.0, double k = 0.0,
               std::int32_t node = 0) {
    LawResult r{false, -1.0, -1.0};
    r.active = evaluate_pressure_overclosure(s, g, a, r.force, r.d_force, k, node);
    return r;
}

TEST(PressureLaw, TabularReadsEachDeckLineAsPressureThenOverclosure) {
    SurfaceInteractionDef in;
    in.pressure_overclosure = "TABULAR";
    // Deck lines "0, 0" and "100, 0.001": pressure 100 at overclosure 0.001.
    in.tabular_first = {0.0, 100.0};
    in.tabular_second = {0.0, 0.001};
    PressureLawSettings s;
    fill_pressure_law_from_interaction(in, s);
    ASSERT_TRUE(s.tabular);
    EXPECT_FALSE(eval(s, 0.5).active);  // open: flat zero below the first point
    const LawResult mid = eval(s, -0.0005, 2.0);
    ASSERT_TRUE(mid.active);
    EXPECT_NEAR(mid.force, 100.0, 1e-9);  // 50 per unit area times the weight 2
    // The slope is taken per unit of overclosure, hence positive: 100 / 0.001 = 1e5, times the
    // weight 2.
    EXPECT_NEAR(mid.d_force, 2.0 * 1e5, 1e-6);
    const LawResult beyond = eval(s, -0.002);
    EXPECT_NEAR(beyond.force, 200.0, 1e-9);  // the last slope continues

    // Lines "5, -0.01" and "10, 0": an open point still carries the first pressure.
    in.tabular_first = {5.0, 10.0};
    in.tabular_second = {-0.01, 0.0};
    fill_pressure_law_from_interaction(in, s);
    const LawResult flat = eval(s, 0.5);
    // The point is active although open, because its pressure is not zero. In the first table the
    // same gap gave zero pressure and no contact.
    ASSERT_TRUE(flat.active);
    EXPECT_DOUBLE_EQ(flat.force, 5.0);
    EXPECT_DOUBLE_EQ(flat.d_force, 0.0);

    // One point defines no slope, so even an overclosure of 1 gives no contact. The settings are
    // refilled in place, and the earlier two-point table must not survive in them.
    in.tabular_first = {5.0};
    in.tabular_second = {0.0};
    fill_pressure_law_from_interaction(in, s);
    EXPECT_FALSE(eval(s, -1.0).active);
}

TEST(PressureLaw, ExponentialOnsetCapAndContinuation) {
    SurfaceInteractionDef in;
    in.pressure_overclosure = "EXPONENTIAL";
    in.exponential_clearance = 0.01;
    in.exponential_pressure = 50.0;
    PressureLawSettings s;
    fill_pressure_law_from_interaction(in, s);
    ASSERT_TRUE(s.exponential);
    // The law runs on s = 1 - gap / clearance: s = 1 at zero gap, where the pressure is the given
    // 50, and s = 0 at gap 0.01, where contact ends.
    EXPECT_NEAR(eval(s, 0.0, 2.0).force, 100.0, 1e-9);  // p0 A at zero gap
    EXPECT_FALSE(eval(s, 0.01).active);
    const double g0 = 50.0 / (0.01 * (std::exp(1.0) - 1.0));
    const double cap = 12.5;
    // This is the derivative of s (exp(s) - 1) at the cap, with g0 carrying the factor 1 /
    // clearance that turns a change of s into a change of gap.
    const double k_cap = g0 * (cap * std::exp(cap) + std::exp(cap) - 1.0);
    const LawResult deep = eval(s, -0.2);  // s = 21, beyond the cap
    EXPECT_NEAR(deep.d_force / k_cap, 1.0, 1e-12);
    const double f_cap = 50.0 / (std::exp(1.0) - 1.0) * cap * (std::exp(cap) - 1.0);
    // Past the cap the law goes on as a straight line: s exceeds it by 21 - 12.5 = 8.5, an
    // overclosure of 0.085. Forces and slopes are compared as ratios because the slope is near
    // 1e10.
    EXPECT_NEAR(deep.force / (f_cap + (21.0 - cap) * k_cap * 0.01), 1.0, 1e-12);
}

TEST(PressureLaw, PenaltyFamilyThresholdsMultipliersAndSmoothing) {
    PressureLawSettings s;
    s.law = "HARD";
    s.pair_stiffness = 1000.0;
    // A tiny opening still counts as contact, but with zero force rather than a pull. The limit
    // grows with the length scale: at 100, a gap of 5e-11 is active too.
    EXPECT_TRUE(eval(s, 5e-13).active);
    EXPECT_DOUBLE_EQ(eval(s, 5e-13).force, 0.0);
    EXPECT_FALSE(eval(s, 2e-12).active);
    s.length_scale = 100.0;
    EXPECT_TRUE(eval(s, 5e-11).active);
    EXPECT_FALSE(eval(s, 2e-10).active);
    s.length_scale = 1.0;
    EXPECT_DOUBLE_EQ(eval(s, -0.01).force, 10.0);

    s.small_sliding = true;
    // Small sliding multiplies the pair stiffness by 100, unless the penalty parameter was given
    // by the user; a hyperelastic surface multiplies it by 5. Each flag is cleared again so that
    // the factors are seen one at a time.
    EXPECT_DOUBLE_EQ(eval(s, -0.01).force, 1000.0);
    s.penalty_parameter_given = true;
    EXPECT_DOUBLE_EQ(eval(s, -0.01).force, 10.0);
    s.penalty_parameter_given = false;
    s.small_sliding = false;
    s.hyperelastic_surface = true;
    EXPECT_DOUBLE_EQ(eval(s, -0.01).force, 50.0);
    s.hyperelastic_surface = false;
    EXPECT_DOUBLE_EQ(eval(s, -0.01, 1.0, 10.0).force, 0.1);  // the point's own stiffness

    s.smooth_plane_strain_linear = true;
    const LawResult zero = eval(s, 0.0);
    // The values fit k (d + h)^2 / (4 h) for overclosure d and h = 1e-5: k h / 4 and half the
    // slope at d = 0, then the plain line k d with full slope from d = h. At d = -h the force has
    // reached zero.
    EXPECT_NEAR(zero.force, 2.5e-6 * 1000.0, 1e-15);
    EXPECT_NEAR(zero.d_force, 0.5 * 1000.0, 1e-12);
    const LawResult band = eval(s, -1e-5);
    EXPECT_NEAR(band.force, 1e-5 * 1000.0, 1e-15);
    EXPECT_NEAR(band.d_force, 1000.0, 1e-12);
    EXPECT_FALSE(eval(s, 1e-5).active);
}

TEST(PressureLaw, NoSeparationHoldsARecordedNodeInTension) {
    ContactTrackingState previous;
    // The record is keyed by both surface names and the node, so the settings must carry the same
    // names for the lookup to succeed.
    previous.no_separation_points.insert({"SLAVE", "MASTER", 7});
    PressureLawSettings s;
    s.law = "HARD";
    s.pair_stiffness = 1000.0;
    s.no_separation = true;
    s.slave_surface = "SLAVE";
    s.master_surface = "MASTER";
    s.previous = &previous;
    const LawResult held = eval(s, 1e-3, 1.0, 0.0, 7);
    ASSERT_TRUE(held.active);
    // Node 7 is open by 1e-3 but was recorded, so it pulls with 1000 * 1e-3. Nodes 0 and 8 have no
    // record and open freely.
    EXPECT_DOUBLE_EQ(held.force, -1.0);
    EXPECT_DOUBLE_EQ(held.d_force, 1000.0);
    EXPECT_FALSE(eval(s, 1e-3, 1.0, 0.0, 0).active);
    EXPECT_FALSE(eval(s, 1e-3, 1.0, 0.0, 8).active);
}

TEST(PressureLaw, ExponentialGapScaleNeedsEveryPairExponential) {
    Model m;
    SurfaceInteractionDef e1;
    e1.pressure_overclosure = "EXPONENTIAL";
    e1.exponential_clearance = 0.02;
    e1.exponential_pressure = 1.0;
    SurfaceInteractionDef e2 = e1;
    e2.exponential_clearance = 0.005;
    m.interactions["E1"] = e1;
    m.interactions["E2"] = e2;
    ContactPairDef p;
    p.interaction = "E1";
    m.contact_pairs.push_back(p);
    p.interaction = "E2";
    m.contact_pairs.push_back(p);
    // The smallest clearance among the pairs counts. One hard pair is enough to turn the scale to
    // zero.
    EXPECT_DOUBLE_EQ(exponential_contact_gap_scale(m), 0.005);
    SurfaceInteractionDef hard;
    hard.pressure_overclosure = "HARD";
    m.interactions["H"] = hard;
    p.interaction = "H";
    m.contact_pairs.push_back(p);
    EXPECT_DOUBLE_EQ(exponential_contact_gap_scale(m), 0.0);
}

TEST(PenaltyStiffness, ModuliAndDefaultFormula) {
    Material visco;
    visco.viscoelastic = true;
    visco.youngs_modulus = 200.0;
    visco.poisson_ratio = 0.25;
    visco.prony_g = {0.2, 0.3};
    double g = 0.0, k = 0.0;
    ASSERT_TRUE(contact_moduli(visco, g, k));
    // The elastic shear modulus is 200 / 2.5 = 80. The Prony terms sum to 0.5, and dividing by 1 -
    // 0.5 gives 160.
    EXPECT_NEAR(g, 2.0 * 200.0 / 2.5, 1e-12);
    // Here the terms sum to 1, which would divide by zero; the modulus stays at 80.
    visco.prony_g = {0.6, 0.4};
    ASSERT_TRUE(contact_moduli(visco, g, k));
    EXPECT_NEAR(g, 200.0 / 2.5, 1e-12);
    Material rubber;
    rubber.hyperelastic = true;
    rubber.initial_shear_modulus = 1.0;
    EXPECT_FALSE(contact_moduli(rubber, g, k));

    // Ratios near 0.5 are capped, since an incompressible material would make the stiffness
    // infinite. In the next check 4.5 equals 9 / 2, the shear modulus at ratio 0, where -0.3
    // itself would give 9 / 1.4.
    EXPECT_DOUBLE_EQ(hard_linear_penalty_stiffness(1.0, 0.5, 1.0), hard_linear_penalty_stiffness(1.0, 0.499999, 1.0));
    EXPECT_NEAR(hard_linear_penalty_stiffness(9.0, -0.3, 1.0), 10.0 / 9.0 * 8.0 * 4.5, 1e-12);
    EXPECT_TRUE(std::isfinite(hard_linear_penalty_stiffness(1.0, 0.3, 0.0)));

    Material soft;
    soft.youngs_modulus = 0.2;
    Model m;
    // A modulus of 0.2 is raised to 1.0.
    EXPECT_DOUBLE_EQ(element_effective_modulus(m, 1, Element{}, soft), 1.0);
}

TEST(ContactControls, WhichEntriesApplyAndInOrder) {
    ContactPairDef pair;
    pair.slave = "S";
    pair.master = "M";
    Model m;
    ContactControlsDef plain;  // no names, no GLOBAL, no RESET: applies to nothing
    plain.friction_onset = "DELAYED";
    EXPECT_FALSE(contact_control_applies(plain, pair));
    ContactControlsDef by_master;
    // Naming one of the two surfaces is enough for a match; the slave is left blank here.
    by_master.master = "M";
    by_master.friction_onset = "DELAYED";
    by_master.second_factor = 3.0;
    by_master.second_factor_given = true;
    EXPECT_TRUE(contact_control_applies(by_master, pair));
    m.contact_controls = {by_master};
    EXPECT_TRUE(contact_pair_friction_onset_delayed(m, pair));
    EXPECT_DOUBLE_EQ(effective_contact_controls(m, pair).slip_tolerance_scale, 3.0);
    ContactControlsDef immediate = by_master;
    immediate.friction_onset = "IMMEDIATE";
    immediate.second_factor_given = false;
    // Entries are read in order and the later one wins, so IMMEDIATE replaces DELAYED.
    m.contact_controls = {by_master, immediate};
    EXPECT_FALSE(contact_pair_friction_onset_delayed(m, pair));
    // A reset without names still reaches this pair and clears what came before it: the scale
    // returns to 1 and the delay is gone.
    ContactControlsDef reset;
    reset.reset = true;
    m.contact_controls = {by_master, reset};
    EXPECT_DOUBLE_EQ(effective_contact_controls(m, pair).slip_tolerance_scale, 1.0);
    EXPECT_FALSE(contact_pair_friction_onset_delayed(m, pair));
}

TEST(ContactInterference, RampedHeldAndByAmplitude) {
    Model m;
    ContactPairDef pair;
    pair.interference_given = true;
    pair.interference_value = 0.01;
    ContactStepTime t;
    t.step_fraction = 0.0;
    EXPECT_DOUBLE_EQ(interference_at(m, t, pair, 0.0), 0.01);
    t.step_fraction = 0.5;
    // The value fades linearly over the step: 0.01 * (1 - 0.5).
    EXPECT_DOUBLE_EQ(interference_at(m, t, pair, 0.0), 0.005);
    t.step_fraction = 1.0;
    EXPECT_DOUBLE_EQ(interference_at(m, t, pair, 0.0), 0.0);
    pair.interference_hold = true;  // carried into a later step: not ramped again
    EXPECT_DOUBLE_EQ(interference_at(m, t, pair, 0.0), 0.01);
    pair.interference_hold = false;

    pair.interference_shrink = true;
    t.step_fraction = 0.25;
    // With shrink the initial overclosure replaces the given value: 0.002 * (1 - 0.25) = 0.0015.
    // An initial gap of zero leaves nothing to remove.
    EXPECT_NEAR(interference_at(m, t, pair, -0.002), 0.0015, 1e-15);
    EXPECT_DOUBLE_EQ(interference_at(m, t, pair, 0.0), 0.0);
    pair.interference_amplitude = "MISSING";
    // An amplitude that is not found acts as the factor 1: shrink has then removed everything,
    // while the plain form keeps its full 0.01.
    EXPECT_DOUBLE_EQ(interference_at(m, t, pair, -0.002), 0.0);
    pair.interference_shrink = false;
    EXPECT_DOUBLE_EQ(interference_at(m, t, pair, 0.0), 0.01);

    AmplitudeDef ramp;
    ramp.table = {{0.0, 0.0}, {2.0, 1.0}};
    m.amplitudes["RAMP"] = ramp;
    pair.interference_amplitude = "RAMP";
    t.step_time_period = 2.0;
    t.step_fraction = 0.5;  // tau = 1 on step time
    // The table gives 0.5 at time 1, so 0.01 * 0.5 = 0.005; reading it at the fraction 0.5 instead
    // would give 0.0025.
    EXPECT_NEAR(interference_at(m, t, pair, 0.0), 0.005, 1e-15);
}

}  // namespace
}  // namespace quellarion
