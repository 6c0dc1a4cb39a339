// Transitions of the spring-continuation state under the switches given to it.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "model/kernel_context.hpp"
#include "model/state_records.hpp"
#include "structural/spring_continuation.hpp"

namespace quellarion {
namespace {

// A state with one point in element 3. Its peeq serves as a tag, so a test can tell which
// reference was stored.
PlasticState reference_state(double peeq) {
    PlasticState ps;
    GaussPointState gp;
    gp.peeq = peeq;
    ps.elements[3].point_states = {gp};
    return ps;
}

// Returns -1 when element 3 is absent, a value that no test here stores, so an empty reference
// cannot pass for a stored one.
double ref_peeq(const PlasticState& ps) {
    if (ps.elements.count(3) == 0) return -1.0;
    return ps.elements.at(3).point_states.at(0).peeq;
}

// The table extrapolation and the path parameter on; riks_hw keeps the HW blend.
SpringContinuationSwitches path_switches(bool riks_hw) {
    SpringContinuationSwitches sw;
    sw.table.extrapolate = true;
    sw.path.on = true;
    sw.joint.riks_hw = riks_hw;
    return sw;
}

TEST(SpringContinuationState, InitialValuesAreTheInactiveState) {
    const SpringContinuationState fresh;
    EXPECT_EQ(fresh.plastic_coupling_beta, 1.0);
    EXPECT_FALSE(fresh.force_cap_only);
    EXPECT_FALSE(fresh.path_gamma_active);
    EXPECT_FALSE(fresh.hw_active);
    EXPECT_EQ(fresh.element, -1);
    EXPECT_TRUE(fresh.path_gamma_reference.elements.empty());

    // A context without a state hands over the same values.
    const SpringContinuationState& none = spring_continuation_of(KernelContext{});
    EXPECT_EQ(none.plastic_coupling_beta, 1.0);
    EXPECT_FALSE(none.force_cap_only);
    EXPECT_FALSE(none.path_gamma_active);
    EXPECT_FALSE(none.hw_active);
    EXPECT_EQ(none.element, -1);

    SpringContinuationState mine;
    KernelContext ctx;
    ctx.spring_continuation = &mine;
    // Comparing addresses shows that the caller's own state is handed back, not a copy of it.
    EXPECT_EQ(&spring_continuation_of(ctx), &mine);
}

TEST(SpringContinuationState, BetaIsClamped) {
    SpringContinuationState s;
    // The call returns the clamped value and also stores it, as the last check shows. NaN ends at
    // 1, the value of a fresh state, instead of spreading.
    EXPECT_EQ(s.couple_plasticity(1.7), 1.0);
    EXPECT_EQ(s.couple_plasticity(-0.2), 0.0);
    EXPECT_EQ(s.couple_plasticity(std::nan("")), 1.0);
    EXPECT_EQ(s.couple_plasticity(0.3), 0.3);
    EXPECT_EQ(s.plastic_coupling_beta, 0.3);
}

TEST(SpringContinuationState, CapOnlyScopeRestoresWhenAnExceptionPasses) {
    SpringContinuationState s;
    try {
        // The flag holds while the scope object lives. Unwinding destroys that object before the
        // handler runs, so the check after the try block sees the restored value.
        const SpringForceCapOnlyScope scope(s, true);
        EXPECT_TRUE(s.force_cap_only);
        throw std::runtime_error("kernel failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(s.force_cap_only);
}

TEST(SpringContinuationState, SwitchedOffTheBlendsStayInactive) {
    SpringContinuationState s;
    const SpringContinuationSwitches off;
    // With the path switch off the call leaves no trace: neither the weight nor the reference is
    // stored. arm_hw below differs, as it stores both and leaves just the flag off.
    s.arm_path_gamma(0.3, reference_state(0.1), off.path);
    EXPECT_FALSE(s.path_gamma_active);
    EXPECT_EQ(s.path_gamma, 0.0);
    EXPECT_TRUE(s.path_gamma_reference.elements.empty());
    // The HW reference and weight are kept, but no switch arms the blend.
    s.arm_hw(reference_state(0.2), 0.5, off.joint);
    EXPECT_EQ(s.hw_eta, 0.5);
    EXPECT_EQ(ref_peeq(s.hw_reference), 0.2);
    EXPECT_FALSE(s.hw_active);
    EXPECT_FALSE(s.plastic_iv_force_blend(off.joint));
}

TEST(SpringContinuationState, PathGammaArmsTheHwBlend) {
    {
        SpringContinuationState s;
        const SpringContinuationSwitches sw = path_switches(false);
        // One call fills both blends: weight 0.3 and the same reference go to the path state and
        // to the HW state.
        s.arm_path_gamma(0.3, reference_state(0.7), sw.path);
        EXPECT_TRUE(s.path_gamma_active);
        EXPECT_EQ(s.path_gamma, 0.3);
        EXPECT_TRUE(s.hw_active);
        EXPECT_EQ(s.hw_eta, 0.3);
        EXPECT_EQ(ref_peeq(s.path_gamma_reference), 0.7);
        EXPECT_EQ(ref_peeq(s.hw_reference), 0.7);
        // The path blend owns the HW state.
        s.arm_hw(reference_state(0.9), 0.5, sw.joint);
        // The second reference, 0.9 with weight 0.5, is ignored while the path blend is active, so
        // 0.3 and 0.7 remain.
        EXPECT_EQ(s.hw_eta, 0.3);
        EXPECT_EQ(ref_peeq(s.hw_reference), 0.7);
        // Ending clears the two active flags but leaves the last path weight in place, so
        // path_gamma alone does not tell whether the blend is on.
        s.end_path_gamma(sw.joint);
        EXPECT_FALSE(s.path_gamma_active);
        EXPECT_FALSE(s.hw_active);
        EXPECT_EQ(s.path_gamma, 0.3);
    }
    {
        SpringContinuationState s;
        const SpringContinuationSwitches sw = path_switches(false);
        // A weight of 0 starts the path blend but not the HW blend, so the two flags can differ.
        s.arm_path_gamma(0.0, reference_state(0.1), sw.path);
        EXPECT_TRUE(s.path_gamma_active);
        EXPECT_FALSE(s.hw_active);
        // Arming again needs no end_path_gamma in between. The weight 4 is clamped to 1, and the
        // HW weight takes the clamped value.
        s.arm_path_gamma(4.0, reference_state(0.1), sw.path);
        EXPECT_EQ(s.path_gamma, 1.0);
        EXPECT_EQ(s.hw_eta, 1.0);
    }
    {
        SpringContinuationState s;
        // With riks_hw on, the end of the path blend leaves the HW blend active with its weight
        // and reference, and arm_hw can then replace them.
        const SpringContinuationSwitches sw = path_switches(true);
        s.arm_path_gamma(0.4, reference_state(0.6), sw.path);
        s.end_path_gamma(sw.joint);
        EXPECT_FALSE(s.path_gamma_active);
        EXPECT_TRUE(s.hw_active) << "kept by riks-hw";
        EXPECT_EQ(s.hw_eta, 0.4);
        EXPECT_EQ(ref_peeq(s.hw_reference), 0.6);
        // With the path blend over, the HW reference may be set again.
        s.arm_hw(reference_state(0.8), 0.5, sw.joint);
        EXPECT_TRUE(s.hw_active);
        EXPECT_EQ(s.hw_eta, 0.5);
    }
}

TEST(SpringContinuationState, TheHwBlendArmsUnderEachOfItsSwitches) {
    // Pointers to members let one loop turn on a single switch at a time. A new switch that arms
    // the HW blend needs its own entry here.
    bool JointSpringPlasticSwitches::*const arming[] = {
        &JointSpringPlasticSwitches::hw_continuation,  &JointSpringPlasticSwitches::riks_hw,
        &JointSpringPlasticSwitches::plastic_iv_cont,  &JointSpringPlasticSwitches::plastic_path_global,
        &JointSpringPlasticSwitches::plastic_work_arc, &JointSpringPlasticSwitches::riks_plastic_state,
    };
    for (auto field : arming) {
        SpringContinuationSwitches sw;
        sw.joint.*field = true;
        SpringContinuationState s;
        s.arm_hw(reference_state(0.2), 0.5, sw.joint);
        EXPECT_TRUE(s.hw_active);
        // All six switches arm the blend, but the force blend answers true for plastic_iv_cont
        // alone.
        EXPECT_EQ(s.plastic_iv_force_blend(sw.joint), field == &JointSpringPlasticSwitches::plastic_iv_cont);
        // The state is still armed from the call above, so this also shows that a negligible
        // weight turns an active blend off.
        s.arm_hw(reference_state(0.2), 1e-15, sw.joint);
        EXPECT_FALSE(s.hw_active) << "a weight of nothing arms nothing";
    }
}

}  // namespace
}  // namespace quellarion
