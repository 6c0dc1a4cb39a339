// Transitions of the spring-continuation state. Cases that need switches run
// in a fresh child process, since the switches are read once per process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "model/state_records.hpp"
#include "structural/spring_continuation.hpp"

namespace quellarion {
namespace {

PlasticState reference_state(double peeq) {
    PlasticState ps;
    GaussPointState gp;
    gp.peeq = peeq;
    ps.elements[3].point_states = {gp};
    return ps;
}

double ref_peeq(const PlasticState* ps) {
    if (ps->elements.count(3) == 0) return -1.0;
    return ps->elements.at(3).point_states.at(0).peeq;
}

TEST(SpringContinuationState, InitialValuesAndReset) {
    reset_spring_continuation_state();
    EXPECT_EQ(spring_plastic_coupling_beta(), 1.0);
    EXPECT_FALSE(spring_force_cap_only_assembly());
    EXPECT_FALSE(spring_plastic_path_gamma_assembly_active());
    EXPECT_FALSE(spring_hw_continuation_active());
    EXPECT_EQ(spring_hw_continuation_assembly_eid(), -1);
    ASSERT_NE(spring_plastic_path_gamma_cap_ref(), nullptr);
    EXPECT_TRUE(spring_plastic_path_gamma_cap_ref()->elements.empty());

    set_spring_plastic_coupling_beta(0.4);
    set_spring_force_cap_only_assembly(true);
    set_spring_hw_continuation_element(7);
    reset_spring_continuation_state();
    EXPECT_EQ(spring_plastic_coupling_beta(), 1.0);
    EXPECT_FALSE(spring_force_cap_only_assembly());
    EXPECT_EQ(spring_hw_continuation_assembly_eid(), -1);
}

TEST(SpringContinuationState, BetaIsClamped) {
    EXPECT_EQ(set_spring_plastic_coupling_beta(1.7), 1.0);
    EXPECT_EQ(set_spring_plastic_coupling_beta(-0.2), 0.0);
    EXPECT_EQ(set_spring_plastic_coupling_beta(std::nan("")), 1.0);
    EXPECT_EQ(set_spring_plastic_coupling_beta(0.3), 0.3);
    EXPECT_EQ(spring_plastic_coupling_beta(), 0.3);
    reset_spring_continuation_state();
}

TEST(SpringContinuationState, CapOnlyScopeRestoresWhenAnExceptionPasses) {
    reset_spring_continuation_state();
    try {
        const SpringForceCapOnlyScope scope(true);
        EXPECT_TRUE(spring_force_cap_only_assembly());
        throw std::runtime_error("kernel failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(spring_force_cap_only_assembly());
}

TEST(SpringContinuationState, SwitchedOffSettersLeaveTheBlendsInactive) {
    reset_spring_continuation_state();
    set_spring_plastic_path_gamma(0.3, reference_state(0.1));
    EXPECT_FALSE(spring_plastic_path_gamma_assembly_active());
    EXPECT_EQ(spring_plastic_path_gamma_value(), 0.0);
    EXPECT_TRUE(spring_plastic_path_gamma_cap_ref()->elements.empty());
    // The HW reference and weight are kept, but no switch arms the blend.
    set_spring_hw_continuation_reference(reference_state(0.2), 0.5);
    EXPECT_EQ(spring_hw_continuation_eta(), 0.5);
    EXPECT_EQ(ref_peeq(spring_hw_continuation_ref()), 0.2);
    EXPECT_FALSE(spring_hw_continuation_active());
    reset_spring_continuation_state();
}

void expect_in_child(const char* what, bool with_riks_hw, bool (*check)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QUELLARION_SPRINGA_TABLE_EXTRAP", "1", 1);
            setenv("QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA", "1", 1);
            if (with_riks_hw) setenv("QUELLARION_SPRINGA_EXTRAP_RIKS_HW", "1", 1);
            std::exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << what;
}

TEST(SpringContinuationState, PathGammaArmsTheHwBlend) {
    expect_in_child("gamma 0.3", false, [] {
        const PlasticState ref = reference_state(0.7);
        set_spring_plastic_path_gamma(0.3, ref);
        const bool set = spring_plastic_path_gamma_assembly_active() && spring_plastic_path_gamma_value() == 0.3 &&
                         spring_hw_continuation_active() && spring_hw_continuation_eta() == 0.3 &&
                         ref_peeq(spring_plastic_path_gamma_cap_ref()) == 0.7 &&
                         ref_peeq(spring_hw_continuation_ref()) == 0.7;
        // The path blend owns the HW state.
        set_spring_hw_continuation_reference(reference_state(0.9), 0.5);
        const bool owned = spring_hw_continuation_eta() == 0.3 && ref_peeq(spring_hw_continuation_ref()) == 0.7;
        clear_spring_plastic_path_gamma();
        const bool cleared = !spring_plastic_path_gamma_assembly_active() && !spring_hw_continuation_active() &&
                             spring_plastic_path_gamma_value() == 0.3;
        return set && owned && cleared;
    });
    expect_in_child("gamma 0 and clamps", false, [] {
        set_spring_plastic_path_gamma(0.0, reference_state(0.1));
        const bool zero = spring_plastic_path_gamma_assembly_active() && !spring_hw_continuation_active();
        set_spring_plastic_path_gamma(4.0, reference_state(0.1));
        return zero && spring_plastic_path_gamma_value() == 1.0 && spring_hw_continuation_eta() == 1.0;
    });
    expect_in_child("kept by riks-hw", true, [] {
        set_spring_plastic_path_gamma(0.4, reference_state(0.6));
        clear_spring_plastic_path_gamma();
        const bool kept = !spring_plastic_path_gamma_assembly_active() && spring_hw_continuation_active() &&
                          spring_hw_continuation_eta() == 0.4 && ref_peeq(spring_hw_continuation_ref()) == 0.6;
        // With the path blend over, the HW reference may be set again.
        set_spring_hw_continuation_reference(reference_state(0.8), 0.5);
        return kept && spring_hw_continuation_active() && spring_hw_continuation_eta() == 0.5;
    });
}

}  // namespace
}  // namespace quellarion
