// Blends of plastic histories, the plastic proxy and the blend weight of the
// spring-softening continuation, and the per-point queries the kernels make.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/state_records.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/spring_plastic_blends.hpp"

namespace quellarion {
namespace {

// Every member is linear in v, and the offsets that depend on k are the same for all points.
// Blending point(a) toward point(b) by w therefore gives point(a + w (b - a)) for a blended
// member, which lets expect_blended compare against one point. For example, stress[2] is 22 at v =
// 0.2 and 102 at v = 1.0; a weight of 0.25 gives 42, the stress[2] of point(0.4).
GaussPointState point(double v) {
    GaussPointState p;
    for (std::size_t k = 0; k < 6; ++k) {
        // The offset differs per component, so a blend that mixed up components would show.
        p.strain[k] = v + 0.1 * static_cast<double>(k);
        p.stress[k] = 100.0 * v + static_cast<double>(k);
        p.plastic_strain[k] = -v;
    }
    p.peeq = v;
    p.back_stress[0] = 7.0 * v;
    return p;
}

// Elements with one value per point: {eid, {v of point 0, v of point 1, ...}}.
PlasticState state_of(const std::vector<std::pair<std::int32_t, std::vector<double>>>& elements) {
    PlasticState s;
    for (const auto& [eid, values] : elements) {
        // The element is created on its first value, so an empty value list adds no element at
        // all.
        for (double v : values) s.elements[eid].point_states.push_back(point(v));
    }
    return s;
}

// Strain, stress and peeq of the point are those of point(v); the other
// members kept those of point(own).
void expect_blended(const GaussPointState& p, double v, double own, const std::string& what) {
    // `v` is the value the blend should reach and `own` the one the target held before. They
    // differ whenever a blend took place, so a member blended by mistake fails the exact
    // comparisons below.
    const GaussPointState want = point(v);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(p.strain[k], want.strain[k], 1e-12) << what;
        // Stress is about a hundred times larger than strain, hence the wider tolerance.
        EXPECT_NEAR(p.stress[k], want.stress[k], 1e-10) << what;
        EXPECT_EQ(p.plastic_strain[k], -own) << what << ": plastic strain is not blended";
    }
    EXPECT_NEAR(p.peeq, v, 1e-12) << what;
    EXPECT_EQ(p.back_stress[0], 7.0 * own) << what << ": back stress is not blended";
}

double peeq_at(const PlasticState& s, std::int32_t eid, std::size_t g) {
    // `at` throws for a missing element instead of inserting an empty one, so a check cannot alter
    // the state it reads.
    return s.elements.at(eid).point_states.at(g).peeq;
}

// One table of weights runs through the global blend, the tuned blend and the history commit.
// Weights at or below zero, and one as small as 1e-15, leave the target alone; weights above 1 and
// NaN count as 1. In between, 0.25 takes 0.2 to 0.2 + 0.25 * 0.8 = 0.4.
TEST(SpringPlasticBlends, WeightsAreClampedAndOnlyThreeMembersMove) {
    struct Case {
        double w;
        double expected;  // of a point blended from 0.2 toward 1.0
    };
    const Case cases[] = {
        {0.25, 0.4}, {0.0, 0.2}, {-1.0, 0.2}, {1e-15, 0.2}, {2.0, 1.0}, {std::nan(""), 1.0}, {1.0, 1.0},
    };
    // The tuned blend does nothing without this switch, whereas the global blend takes no
    // switches.
    SpringContinuationSwitches iv;
    iv.joint.plastic_iv_cont = true;
    for (const Case& c : cases) {
        const std::string what = "w=" + std::to_string(c.w);
        // The blends write into their first state, so each weight starts from newly built ones.
        PlasticState global = state_of({{1, {0.2}}, {3, {0.2}}});
        spring_plastic_global_blend_element_states(global, state_of({{1, {1.0}}, {3, {1.0}}}), c.w);
        expect_blended(global.elements.at(1).point_states[0], c.expected, 0.2, what + " global, element 1");
        expect_blended(global.elements.at(3).point_states[0], c.expected, 0.2, what + " global, element 3");

        PlasticState tuned = state_of({{1, {0.2}}, {3, {0.2}}, {4, {0.2}}});
        spring_plastic_iv_blend_element_states(iv.joint, tuned, state_of({{1, {1.0}}, {3, {1.0}}, {4, {1.0}}}), c.w);
        EXPECT_EQ(peeq_at(tuned, 1, 0), 0.2) << what << ": element 1 is not a tuned element";
        expect_blended(tuned.elements.at(3).point_states[0], c.expected, 0.2, what + " iv, element 3");
        expect_blended(tuned.elements.at(4).point_states[0], c.expected, 0.2, what + " iv, element 4");

        // The target starts at 0.9, which neither source holds, so a result shows whether the
        // commit wrote anything. Plastic strain and back stress must stay those of 0.9 even when
        // the commit does write.
        PlasticState committed = state_of({{3, {0.9}}});
        SpringContinuationSwitches history;
        history.path.cap_history = true;
        spring_path_gamma_cap_history_commit(history.path, committed, state_of({{3, {0.2}}}), state_of({{3, {1.0}}}), c.w);
        // Two sources: the target's own values are not used, unless the
        // weight makes the commit do nothing.
        const double want = c.expected == 0.2 ? 0.9 : c.expected;
        expect_blended(committed.elements.at(3).point_states[0], want, 0.9, what + " commit");
    }
}

// The blends work on what both sides share: unmatched elements and surplus points keep their
// values, and nothing is added to the target.
TEST(SpringPlasticBlends, OnlyElementsInEveryStateAndTheirCommonPointsBlend) {
    SpringContinuationSwitches iv;
    iv.joint.plastic_iv_cont = true;
    // Element 3 has three points here and two in the reference; element 4 is
    // only in the target, element 7 only in the reference.
    PlasticState target = state_of({{3, {0.0, 0.0, 0.0}}, {4, {0.0}}});
    const PlasticState ref = state_of({{3, {1.0, 1.0}}, {7, {1.0}}});
    spring_plastic_iv_blend_element_states(iv.joint, target, ref, 0.5);
    EXPECT_EQ(peeq_at(target, 3, 0), 0.5);
    EXPECT_EQ(peeq_at(target, 3, 1), 0.5);
    // The reference has no third point for element 3, so this one keeps its value while the first
    // two move to 0.5.
    EXPECT_EQ(peeq_at(target, 3, 2), 0.0);
    EXPECT_EQ(peeq_at(target, 4, 0), 0.0);
    // Reading the reference must not insert its extra element into the target.
    EXPECT_EQ(target.elements.count(7), 0u);

    PlasticState global = state_of({{3, {0.0, 0.0, 0.0}}, {9, {0.0}}});
    spring_plastic_global_blend_element_states(global, state_of({{3, {1.0}}, {9, {1.0}}, {7, {1.0}}}), 0.5);
    EXPECT_EQ(peeq_at(global, 3, 0), 0.5);
    EXPECT_EQ(peeq_at(global, 3, 1), 0.0);
    // Element 9 is not one of the tuned elements, yet the global blend moves it, as it takes any
    // element present in both states.
    EXPECT_EQ(peeq_at(global, 9, 0), 0.5);
    EXPECT_EQ(global.elements.count(7), 0u);

    // Without elements 3 and 4 the tuned blends and the proxy do nothing.
    PlasticState other = state_of({{1, {0.3}}});
    // Weight 1.0 would replace the value outright, so the unchanged 0.3 shows that element 1 is
    // skipped.
    spring_plastic_iv_blend_element_states(iv.joint, other, state_of({{1, {1.0}}}), 1.0);
    EXPECT_EQ(peeq_at(other, 1, 0), 0.3);
    EXPECT_EQ(plastic_peeq_proxy_spring_coupling(other), 0.0);
    EXPECT_EQ(plastic_peeq_proxy_spring_coupling(PlasticState{}), 0.0);
    // The proxy is the largest peeq over the points of elements 3 and 4. Element 1 holds 0.9 but
    // is ignored, and 0.4 is the second point of element 3, so looking at first points alone would
    // give 0.2.
    EXPECT_EQ(plastic_peeq_proxy_spring_coupling(state_of({{1, {0.9}}, {3, {0.1, 0.4}}, {4, {0.2}}})), 0.4);

    // The commit needs the element in all three states.
    SpringContinuationSwitches consistent;
    // This switch enables the commit on its own, just as cap_history does in the weight test.
    consistent.path.rm_consistent = true;
    PlasticState committed = state_of({{3, {0.9}}, {4, {0.9}}});
    spring_path_gamma_cap_history_commit(consistent.path, committed, state_of({{3, {0.2}}, {4, {0.2}}}),
                                         state_of({{3, {1.0}}}), 0.5);
    // Element 3 becomes 0.2 + 0.5 * 0.8 = 0.6. Element 4 is absent from the second source and
    // keeps 0.9.
    EXPECT_EQ(peeq_at(committed, 3, 0), 0.6);
    EXPECT_EQ(peeq_at(committed, 4, 0), 0.9);
}

TEST(SpringPlasticBlends, TheContinuationBlendFollowsItsSwitches) {
    struct Case {
        const char* name;
        // A pointer to member lets each row name the one switch it turns on; null leaves them all
        // off.
        bool JointSpringPlasticSwitches::*on;
        double element_1, element_3;  // peeq after a blend of weight 0.5 from 0 toward 1
    };
    const Case cases[] = {
        {"none", nullptr, 0.0, 0.0},
        {"global plastic path", &JointSpringPlasticSwitches::plastic_path_global, 0.5, 0.5},
        {"internal-variable continuation", &JointSpringPlasticSwitches::plastic_iv_cont, 0.0, 0.5},
        // These two reach the tuned blend, which acts only with its own switch.
        {"plastic work arc", &JointSpringPlasticSwitches::plastic_work_arc, 0.0, 0.0},
        {"riks plastic state", &JointSpringPlasticSwitches::riks_plastic_state, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SpringContinuationSwitches sw;
        if (c.on != nullptr) sw.joint.*c.on = true;
        PlasticState s = state_of({{1, {0.0}}, {3, {0.0}}});
        // Element 1 tells the two blends apart: the global one moves it, the tuned one does not.
        spring_plastic_path_apply_continuation(sw.joint, s, state_of({{1, {1.0}}, {3, {1.0}}}), 0.5);
        EXPECT_EQ(peeq_at(s, 1, 0), c.element_1) << c.name;
        EXPECT_EQ(peeq_at(s, 3, 0), c.element_3) << c.name;
    }
    SpringContinuationSwitches off;
    PlasticState s = state_of({{3, {0.9}}});
    spring_path_gamma_cap_history_commit(off.path, s, state_of({{3, {0.2}}}), state_of({{3, {1.0}}}), 0.5);
    EXPECT_EQ(peeq_at(s, 3, 0), 0.9) << "the commit needs one of its switches";
}

// The plastic proxy should grow linearly with lambda, from the start value W0 at lam_s to the cap
// state's proxy g at lambda 1. The blend factor f is the weight that takes the current proxy h to
// that target. At lambda 0.6 with lam_s 0.2 half the way is done, so the target is 0.005 and f =
// 0.005 / 0.01 = 0.5.
TEST(SpringPlasticBlends, EffectiveEtaFollowsThePlasticProxy) {
    SpringContinuationSwitches arc;
    arc.joint.plastic_work_arc = true;
    // The current and cap states use different elements on purpose: the proxy is a maximum over
    // elements 3 and 4, so they still compare as 0 and 0.01.
    const PlasticState current = state_of({{3, {0.0}}});
    const PlasticState cap = state_of({{4, {0.01}}});
    // lam_s 0.2, lam 0.6, W0 0, h 0, g 0.01: f = 0.5.
    EXPECT_NEAR(spring_plastic_path_effective_eta(arc.joint, 1, 0.6, 0.2, 0.3, current, cap, 0.0, nullptr), 0.5, 1e-12);
    EXPECT_NEAR(spring_plastic_path_effective_eta(arc.joint, 1, 0.6, 0.2, 0.7, current, cap, 0.0, nullptr), 0.7, 1e-12);
    // In direction -1 the bound works from above: 0.3 is cut to 0.25, and 0.1 stays.
    EXPECT_NEAR(spring_plastic_path_effective_eta(arc.joint, -1, 0.6, 0.2, 0.3, current, cap, 0.0, nullptr), 0.25, 1e-12);
    EXPECT_NEAR(spring_plastic_path_effective_eta(arc.joint, -1, 0.6, 0.2, 0.1, current, cap, 0.0, nullptr), 0.1, 1e-12);
    // A start value above the current proxy moves the target up: with W0 =
    // 0.004 the target at lam 0.6 is 0.007.
    EXPECT_NEAR(spring_plastic_path_effective_eta(arc.joint, 1, 0.6, 0.2, 0.0, current, cap, 0.004, nullptr), 0.7, 1e-12);

    // Where eta_base comes back unchanged.
    EXPECT_EQ(spring_plastic_path_effective_eta({}, 1, 0.6, 0.2, 0.3, current, cap, 0.0, nullptr), 0.3);
    EXPECT_EQ(spring_plastic_path_effective_eta(arc.joint, 1, 0.6, -1.0, 0.3, current, cap, 0.0, nullptr), 0.3);
    EXPECT_EQ(spring_plastic_path_effective_eta(arc.joint, 1, 0.2, 0.2, 0.3, current, cap, 0.0, nullptr), 0.3);
    EXPECT_EQ(spring_plastic_path_effective_eta(arc.joint, 1, 0.6, 0.2, 0.3, cap, current, 0.0, nullptr), 0.3)
        << "a cap state no more plastic than the current one";

    // The start value is recorded on first use only, switch or not.
    const PlasticState plastic = state_of({{3, {0.002}}});
    // A negative value means not yet recorded. The first call stores the current proxy, 0.002; the
    // second sees a recorded value and must not replace it with 0.005. Both calls have the
    // switches off and no known start, so recording cannot depend on the conditions for changing
    // eta.
    double w0 = -1.0;
    spring_plastic_path_effective_eta({}, 1, 0.1, -1.0, 0.3, plastic, cap, w0, &w0);
    EXPECT_EQ(w0, 0.002);
    spring_plastic_path_effective_eta({}, 1, 0.1, -1.0, 0.3, state_of({{3, {0.005}}}), cap, w0, &w0);
    EXPECT_EQ(w0, 0.002);
}

TEST(SpringContinuationQueries, TheHwPointBlendReadsTheReferencePoint) {
    SpringContinuationSwitches sw;
    sw.joint.riks_hw = true;
    SpringContinuationState s;
    // The reference and the weight 0.25 are stored in the state, and the queries below read them
    // from there. Element 4 is left out of the reference, and element 5 is in it without being
    // tuned.
    s.arm_hw(state_of({{3, {1.0, 1.0}}, {5, {1.0}}}), 0.25, sw.joint);
    const GaussPointState own = point(0.2);
    // Point 1 of the reference holds 1.0, so the result is 0.2 + 0.25 * 0.8 = 0.4. In the cases
    // that follow, the point comes back with its own values.
    expect_blended(spring_hw_continuation_blend_gp(s, sw.joint, 3, 1, own), 0.4, 0.2, "element 3, point 1");
    expect_blended(spring_hw_continuation_blend_gp(s, sw.joint, 3, 2, own), 0.2, 0.2, "beyond the reference's points");
    expect_blended(spring_hw_continuation_blend_gp(s, sw.joint, 4, 0, own), 0.2, 0.2, "not in the reference");
    expect_blended(spring_hw_continuation_blend_gp(s, sw.joint, 5, 0, own), 0.2, 0.2, "not a tuned element");
    SpringContinuationSwitches global = sw;
    // On the global path being in the reference is enough, so element 5 now blends to 0.4 as well.
    global.joint.plastic_path_global = true;
    expect_blended(spring_hw_continuation_blend_gp(s, global.joint, 5, 0, own), 0.4, 0.2, "global plastic path");
    s.hw_active = false;
    expect_blended(spring_hw_continuation_blend_gp(s, sw.joint, 3, 0, own), 0.2, 0.2, "blend off");
}

TEST(SpringContinuationQueries, WhichElementsTakePartInTheBlend) {
    // The reference holds elements 3 and 5 but not 4. This separates the two rules: the tuned path
    // answers by element number, so 4 takes part without a reference entry, while the global path
    // answers by presence in the reference, so 5 takes part and 4 does not.
    const PlasticState reference = state_of({{3, {1.0}}, {5, {1.0}}});
    struct Case {
        const char* name;
        bool path;                  // path blend armed (path switch on)
        bool hw;                    // HW blend armed by riks_hw
        bool plastic_switch;        // the internal-variable continuation on
        bool global;                // the global plastic path on
        bool e3, e4, e5;
    };
    const Case cases[] = {
        {"nothing armed", false, false, true, false, false, false, false},
        {"path blend", true, false, false, false, true, true, false},
        {"path blend, global", true, false, false, true, true, false, true},
        {"HW blend without a plastic-path switch", false, true, false, false, false, false, false},
        {"HW blend", false, true, true, false, true, true, false},
        {"HW blend, global", false, true, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        // The switches are set before arming, because both arm calls take them as an argument.
        SpringContinuationSwitches sw;
        sw.path.on = c.path;
        sw.joint.riks_hw = c.hw;
        sw.joint.plastic_iv_cont = c.plastic_switch;
        sw.joint.plastic_path_global = c.global;
        SpringContinuationState s;
        if (c.path) s.arm_path_gamma(0.3, reference, sw.path);
        if (c.hw) s.arm_hw(reference, 0.5, sw.joint);
        // The query receives the joint switches but not the path ones, so it learns about an armed
        // path blend through the state.
        EXPECT_EQ(spring_plastic_path_gp_force_blend(s, sw.joint, 3), c.e3) << c.name;
        EXPECT_EQ(spring_plastic_path_gp_force_blend(s, sw.joint, 4), c.e4) << c.name;
        EXPECT_EQ(spring_plastic_path_gp_force_blend(s, sw.joint, 5), c.e5) << c.name;
    }
}

TEST(SpringContinuationState, CouplingRestorePutsBothBackUnlessReleased) {
    SpringContinuationState s;
    // A non-zero coupling is needed so that a restored value differs from the 0.0 set inside the
    // scopes.
    s.couple_plasticity(0.7);
    try {
        SpringCouplingRestore restore(s);
        s.force_cap_only = true;
        s.couple_plasticity(0.0);
        // The exception leaves the scope before any release, and the guard's destructor puts both
        // members back during unwinding.
        throw std::runtime_error("solve failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(s.force_cap_only);
    EXPECT_EQ(s.plastic_coupling_beta, 0.7);
    {
        SpringCouplingRestore restore(s);
        s.force_cap_only = true;
        s.couple_plasticity(0.0);
        // After release the destructor leaves the state alone, so the values set inside the scope
        // survive it.
        restore.release();
    }
    EXPECT_TRUE(s.force_cap_only);
    EXPECT_EQ(s.plastic_coupling_beta, 0.0);
}

}  // namespace
}  // namespace quellarion
