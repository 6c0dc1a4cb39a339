// The contact side of the Newton iteration and of the step head: the
// correction cap near contact, the line-search and divergence limits, the
// contact convergence rules, the partial-separation refusal of a cutback and
// the interference each step starts with and carries on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "model/model.hpp"
#include "static/newton/newton_contact.hpp"
#include "static/newton/newton_convergence.hpp"
#include "static/state/step_interference.hpp"
#include "static/state/time_increment_control.hpp"

namespace quellarion {
namespace {

// A gap scale of zero puts a test on the rules measured against the typical length, while a
// positive one, such as 0.01, selects those of the exponential law.
ContactTerms terms(double gap_scale, double length) {
    ContactTerms t;
    t.pairs = true;
    t.gap_scale = gap_scale;
    t.typical_length = length;
    return t;
}

// The cap is found from free translations alone, yet the factor it gives is applied to free
// rotations too, so the direction of the correction over the free DOFs is kept. Prescribed values
// stay as they are, since scaling them would miss the boundary condition.
TEST(ContactStepLimit, CapsTheLargestFreeTranslationAndScalesEveryFreeDof) {
    struct Case {
        const char* what;
        double gap_scale, penetration, travel;
        bool active;
        int iteration;
        double cap;  // negative: no limit
    };
    // With a typical length of 1, the travel rows expect twice the travel, kept between bounds:
    // 0.3 gives 0.6, 0.01 is raised to 0.2, and 0.4 with active points is held at 0.5. A
    // penetration of 0.6 is beyond half the length and lifts the cap altogether.
    const Case cases[] = {
        {"exponential, shallow", 0.01, 0.02, 0.0, true, 0, 0.5},
        {"exponential, deep", 0.01, 0.05, 0.0, true, 3, -1.0},
        {"no point active, first iteration", 0.0, 0.0, 0.0, false, 0, -1.0},
        {"no point active", 0.0, 0.0, 0.3, false, 2, 0.6},
        {"no point active, typical length", 0.0, 0.0, 0.01, false, 2, 0.2},
        {"active, first iteration", 0.0, 0.01, 0.0, true, 0, -1.0},
        {"active, deeper than half the length", 0.0, 0.6, 0.0, true, 2, -1.0},
        {"active, by penetration", 0.0, 0.2, 0.0, true, 2, 0.3},
        {"active, by travel", 0.0, 0.01, 0.1, true, 2, 0.2},
        {"active, at most half the length", 0.0, 0.01, 0.4, true, 2, 0.5},
    };
    for (const Case& c : cases) {
        // The prescribed 5 and the rotation 4 are both larger than the largest free translation, 2
        // in size, so a limiter that measured the wrong DOF would give another factor.
        SCOPED_TRACE(c.what);
        // DOF 0 prescribed, 1 and 2 free translations, 3 a free rotation.
        std::vector<double> du{5.0, -2.0, 1.0, 4.0};
        const std::vector<char> kind{0, 1, 1, 2};
        const bool limited = limit_contact_step(du, kind, c.travel, terms(c.gap_scale, 1.0), c.penetration, c.active,
                                                c.iteration);
        // Each positive cap in the table is below 2, so a cap must also be reported as a change.
        EXPECT_EQ(limited, c.cap > 0.0);
        // A cap of 0.5 gives s = 0.5 / 2 = 0.25, and the free entries become -0.5, 0.25 and 1.
        const double s = c.cap > 0.0 ? c.cap / 2.0 : 1.0;
        EXPECT_DOUBLE_EQ(du[0], 5.0);
        EXPECT_DOUBLE_EQ(du[1], -2.0 * s);
        EXPECT_DOUBLE_EQ(du[2], 1.0 * s);
        EXPECT_DOUBLE_EQ(du[3], 4.0 * s);
    }
}

TEST(ContactStepLimit, TrialPenetrationAndDivergenceLimits) {
    // Half the length 2 gives 1. A penetration already at 1.5 raises the limit to 1.5, so that a
    // trial no deeper than the present state is not refused for its depth.
    EXPECT_DOUBLE_EQ(contact_trial_penetration_limit(terms(0.0, 2.0), 0.1), 1.0);
    EXPECT_DOUBLE_EQ(contact_trial_penetration_limit(terms(0.0, 2.0), 1.5), 1.5);
    // The expected 0.13 equals the present 0.1 plus three gap scales of 0.01. With the length cut
    // to 0.1 that allowance goes, and the limit stays at the present penetration.
    EXPECT_DOUBLE_EQ(contact_trial_penetration_limit(terms(0.01, 2.0), 0.1), 0.13);
    EXPECT_DOUBLE_EQ(contact_trial_penetration_limit(terms(0.01, 0.1), 0.1), 0.1);
    // Deep and far from equilibrium: diverging; either alone is not.
    EXPECT_TRUE(contact_divergence(terms(0.0, 2.0), 1.1, 60.0, 1.0, 0.5));
    // Here the penetration 0.9 is short of half the length, 1. In the next check it is deep enough
    // at 1.1, but 40 is too small where 60 was enough.
    EXPECT_FALSE(contact_divergence(terms(0.0, 2.0), 0.9, 60.0, 1.0, 0.5));
    EXPECT_FALSE(contact_divergence(terms(0.0, 2.0), 1.1, 40.0, 1.0, 0.5));
    // A penetration of 0.05 is far below half the length, yet it counts as deep beside a gap scale
    // of 0.01.
    EXPECT_TRUE(contact_divergence(terms(0.01, 2.0), 0.05, 60.0, 1.0, 0.5));
    // With contact pairs the growth rule hands over to the penetration rule at 15.
    const std::vector<double> growing{1.0, 2e3, 3e3, 4e3};
    // The same growing history is judged three times, so only the iteration number and the contact
    // flag can change the answer.
    EXPECT_TRUE(newton_diverges(4e3, 1.0, 1.0, growing, 14, true));
    EXPECT_FALSE(newton_diverges(4e3, 1.0, 1.0, growing, 15, true));
    EXPECT_TRUE(newton_diverges(4e3, 1.0, 1.0, growing, 15, false));
}

// The baseline separates the two force references: 0.005 of q_f is 5, while 0.005 of the mean
// force is 0.5. The correction limit 0.01 inc_max is 1e-3. Tests change single fields from here,
// so altering a value moves the thresholds that they straddle.
ConvergenceMeasures contact_measures() {
    ConvergenceMeasures m;
    m.contact_pairs = true;
    m.q_f = 1000.0;
    m.q_m = 1000.0;
    m.model_size = 2.0;
    m.has_correction = true;
    m.iteration = 2;
    m.inc_max = 0.1;
    m.mean_force = 100.0;
    m.no_active_contact = false;
    return m;
}

// The checks run in sequence on one object, and each inherits the fields set before it; their
// order matters.
TEST(ContactConvergence, ExponentialAndPiecewiseRules) {
    ConvergenceMeasures m = contact_measures();
    m.exponential_contact = true;
    m.r_f = 4.0;  // within 0.005 q_f
    m.du_max = 2e-3;
    EXPECT_FALSE(decide_newton_convergence(m, false, false).force_ok) << "correction above 0.01 inc_max";
    m.du_max = 1e-3;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);
    // The limit falls from 5 to 0.5, so the residual 4 that has just passed now fails, and 0.4
    // passes.
    m.friction_contact = true;  // the reference becomes the mean force
    EXPECT_FALSE(decide_newton_convergence(m, false, false).force_ok);
    m.r_f = 0.4;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);
    // Without a correction there is no displacement test to lean on, so even a tiny residual is
    // refused while points are active.
    m.has_correction = false;
    m.r_f = 5e-7;
    EXPECT_FALSE(decide_newton_convergence(m, false, false).force_ok) << "points active, no correction";
    m.no_active_contact = true;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);

    // A fresh baseline drops the exponential and friction flags, which would otherwise select the
    // earlier rules.
    m = contact_measures();
    m.piecewise_contact = true;
    m.du_max = 1e-3;
    m.r_f = 0.4;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);
    // The limits are 0.5 at iteration 2 and 2 at iteration 9, so 1.5 passes only at the later one.
    m.r_f = 1.5;  // above 0.005 mean force, below 0.02 of it
    EXPECT_FALSE(decide_newton_convergence(m, false, false).force_ok);
    m.iteration = 9;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);
    // The wider force limit does not loosen the correction limit: 2e-3 is still above 1e-3.
    m.du_max = 2e-3;
    EXPECT_FALSE(decide_newton_convergence(m, false, false).force_ok);
    // Unlike the exponential case, the tiny residual is enough here although no_active_contact is
    // still false.
    m.has_correction = false;
    m.r_f = 5e-7;
    EXPECT_TRUE(decide_newton_convergence(m, false, false).force_ok);
}

TEST(ContactCutback, PartialSeparationRefusesTheCutback) {
    IncrementControl ctl;
    ctl.dt = 0.5;
    ctl.partial_separation_seen = true;
    try {
        cut_back_attempt(ctl, true, "step", 0, false);
        // Reached only if the call returns, so a missing exception fails the test instead of
        // passing unnoticed.
        FAIL() << "cut back";
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.keyword, "*CONTACT PAIR");
        EXPECT_EQ(e.diagnostic.parameter, "PARTIAL SEPARATION");
    }
    ctl.partial_separation_seen = false;
    // Cutting 0.5 to a quarter gives 0.125, which also shows that the refused call left dt
    // untouched.
    cut_back_attempt(ctl, true, "step", 0, false);
    EXPECT_DOUBLE_EQ(ctl.dt, 0.125);
}

TEST(ContactCutback, FrictionAllowsIncrementsBelowTheMinimumAndHalvesThePenalty) {
    Model m;
    SurfaceInteractionDef grip;
    grip.friction = 0.3;
    m.interactions["GRIP"] = grip;
    ContactPairDef pair;
    pair.interaction = "GRIP";
    m.contact_pairs.push_back(pair);
    StepDef step;
    IncrementControl ctl;
    ctl.dt = 1e-5;
    // Starting exactly at the minimum makes the first cut go below it, so the cut succeeds only
    // with the permission that friction grants.
    ctl.dt_min = 1e-5;
    start_increment_control(ctl, step, m, analysis_features(m), false);
    EXPECT_TRUE(ctl.below_min_allowed);
    EXPECT_EQ(ctl.below_min_label, "friction-auto-stabilize");
    EXPECT_TRUE(ctl.penalty_halving);
    ctl.attempt = 2;
    cut_back_attempt(ctl, true, "step", 0, false);
    EXPECT_DOUBLE_EQ(ctl.dt, 2.5e-6);
    EXPECT_DOUBLE_EQ(ctl.penalty_scale, 0.5);
    // The same control object is started again, so both flags must be cleared and not merely left
    // unset.
    m.interactions["GRIP"].friction = 0.0;
    start_increment_control(ctl, step, m, analysis_features(m), false);
    EXPECT_FALSE(ctl.below_min_allowed);
    EXPECT_FALSE(ctl.penalty_halving);
}

// Two pairs; the first matched by a model-level definition, then steps that
// carry, replace or drop it.
struct InterferenceModel {
    // Only the pair SA/MA has a definition; SB/MB shows that matching goes by both surface names
    // and leaves other pairs alone.
    Model m;
    InterferenceModel() {
        for (const char* s : {"A", "B"}) {
            ContactPairDef pair;
            pair.slave = std::string("S") + s;
            pair.master = std::string("M") + s;
            m.contact_pairs.push_back(pair);
        }
        ContactInterferenceDef d;
        d.slave = "SA";
        d.master = "MA";
        d.value = 0.02;
        m.interferences.push_back(d);
        m.steps.resize(3);
    }
};

TEST(StepInterference, FirstStepTakesTheModelsDefinitionAndLaterStepsHoldWhatIsLeft) {
    InterferenceModel im;
    Model& m = im.m;
    std::vector<InterferenceCarry> carry;
    // Without an amplitude the first step removes it whole: nothing is carried.
    Model w = m;
    set_step_contact_interference(w, m, m.steps[0], 0, 0.0, 1.0, carry);
    EXPECT_TRUE(w.contact_pairs[0].interference_given);
    EXPECT_FALSE(w.contact_pairs[0].interference_hold);
    EXPECT_DOUBLE_EQ(w.contact_pairs[0].interference_value, 0.02);
    EXPECT_FALSE(w.contact_pairs[1].interference_given);
    // The vector came in empty; the call gives it one entry per contact pair, in pair order.
    ASSERT_EQ(carry.size(), 2u);
    EXPECT_FALSE(carry[0].active);
    // Copying m again discards what the last call wrote into w, so carry is the only link from one
    // step to the next.
    w = m;
    set_step_contact_interference(w, m, m.steps[1], 1, 1.0, 1.0, carry);
    EXPECT_FALSE(w.contact_pairs[0].interference_given) << "model-level definitions act in the first step only";

    // With an amplitude that ends at 0.25, a quarter is left and held unscaled next step.
    AmplitudeDef a;
    a.table = {{0.0, 1.0}, {1.0, 0.25}};
    m.amplitudes["DROP"] = a;
    m.interferences[0].amplitude = "DROP";
    // Clearing the carry starts a new history, so nothing from the run without an amplitude can
    // leak in.
    carry.clear();
    w = m;
    set_step_contact_interference(w, m, m.steps[0], 0, 0.0, 1.0, carry);
    EXPECT_EQ(w.contact_pairs[0].interference_amplitude, "DROP");
    EXPECT_TRUE(carry[0].active);
    // The amplitude's end value times the definition gives 0.25 x 0.02 = 0.005.
    EXPECT_DOUBLE_EQ(carry[0].value, 0.005);
    w = m;
    set_step_contact_interference(w, m, m.steps[1], 1, 1.0, 1.0, carry);
    EXPECT_TRUE(w.contact_pairs[0].interference_given);
    EXPECT_TRUE(w.contact_pairs[0].interference_hold);
    EXPECT_DOUBLE_EQ(w.contact_pairs[0].interference_value, 0.005);
    // A held interference is not used up, so it stays active for the step after.
    EXPECT_TRUE(carry[0].active);

    // A step with the keyword but no definition for the pair removes the rest over the step.
    m.steps[2].interference_op_new = true;
    w = m;
    set_step_contact_interference(w, m, m.steps[2], 2, 2.0, 1.0, carry);
    EXPECT_TRUE(w.contact_pairs[0].interference_given);
    EXPECT_FALSE(w.contact_pairs[0].interference_hold);
    EXPECT_DOUBLE_EQ(w.contact_pairs[0].interference_value, 0.005);
    // The value is still given for this step, to be removed over it, but nothing passes on to a
    // later one.
    EXPECT_FALSE(carry[0].active);
}

TEST(StepInterference, StepDefinitionsReplaceTheModelsAndTheLastMatchWins) {
    InterferenceModel im;
    Model& m = im.m;
    ContactInterferenceDef b;
    b.slave = "SB";
    b.master = "MB";
    b.value = 0.1;
    ContactInterferenceDef b2 = b;
    b2.value = 0.3;
    // Both definitions name the same pair, so their order decides: 0.3 replaces 0.1 and is not
    // added to it.
    m.steps[0].interferences = {b, b2};
    std::vector<InterferenceCarry> carry;
    Model w = m;
    set_step_contact_interference(w, m, m.steps[0], 0, 0.0, 1.0, carry);
    // The model's definition for the first pair is dropped even though the step says nothing about
    // that pair.
    EXPECT_FALSE(w.contact_pairs[0].interference_given);
    EXPECT_TRUE(w.contact_pairs[1].interference_given);
    EXPECT_DOUBLE_EQ(w.contact_pairs[1].interference_value, 0.3);
}

}  // namespace
}  // namespace quellarion
