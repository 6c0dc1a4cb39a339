#pragma once
// State of the spring-softening continuation: what the static run hands to
// the element kernels and the internal-force assembly besides the switches.
// The run owns one record (RunState) and points KernelContext::spring_continuation
// at it; a context without one (null) is the inactive state: beta 1, no cap-only
// assembly, neither blend active, no element marked.
#include <array>
#include <cstdint>

#include "model/kernel_context.hpp"
#include "model/spring_continuation_switches.hpp"
#include "model/state_records.hpp"

namespace quellarion {

struct SpringContinuationState {
    // Coupling of the continuum plasticity to the extrapolated springs, in [0, 1].
    double plastic_coupling_beta = 1.0;
    // The springs give their capped (table-end) force, not the extrapolated one.
    bool force_cap_only = false;
    // The path-parameter blend: its weight and its reference state.
    bool path_gamma_active = false;
    double path_gamma = 0.0;
    PlasticState path_gamma_reference;
    // The HW blend: its weight and its reference state.
    bool hw_active = false;
    double hw_eta = 0.0;
    PlasticState hw_reference;
    // The element being assembled (-1 for none), for the continuum kernel.
    std::int32_t element = -1;

    // Stores beta clamped to [0, 1] (NaN gives 1) and returns the stored value.
    double couple_plasticity(double beta);
    // Takes the path parameter (clamped to [0, 1]) and the reference state,
    // arming the HW blend with the same weight; nothing while the path switch is off.
    void arm_path_gamma(double gamma, const PlasticState& reference, const PathGammaSwitches& sw);
    // Ends the path blend; the HW blend stays only under one of its keeping switches.
    void end_path_gamma(const JointSpringPlasticSwitches& sw);
    // Takes the HW reference and its weight (clamped to [0, 1]); nothing while
    // the path blend owns the HW state.
    void arm_hw(const PlasticState& reference, double eta, const JointSpringPlasticSwitches& sw);
    // The plastic internal-variable continuation blends the force.
    bool plastic_iv_force_blend(const JointSpringPlasticSwitches& sw) const;
};

// The elements whose point states the blends touch unless the global plastic
// path is switched on. Tuned to one model: nothing reads them unless a
// blending switch is set.
inline constexpr std::array<std::int32_t, 2> kHwContEids{3, 4};

// The state a context hands over: the inactive one when it has none.
const SpringContinuationState& spring_continuation_of(const KernelContext& ctx);

// Whether the element takes part in the blend at all while it is assembled:
// under the path blend, or under the HW blend with a plastic-path switch on;
// elements 3 and 4, or with the global plastic path every element of the
// reference state.
bool spring_plastic_path_gp_force_blend(const SpringContinuationState& state, const JointSpringPlasticSwitches& sw,
                                        std::int32_t element_id);

// The point state `own` of point gp of an element as the HW blend sees it:
// strain, stress and peeq moved the weight eta toward the reference state's
// point; `own` unchanged when the blend is off, the element does not take part
// or the reference element has no such point.
GaussPointState spring_hw_continuation_blend_gp(const SpringContinuationState& state,
                                                const JointSpringPlasticSwitches& sw, std::int32_t element_id,
                                                std::size_t gp, const GaussPointState& own);

// Sets the cap-only flag of a state for its lifetime and restores the previous
// value when it ends, also when an exception passes.
class SpringForceCapOnlyScope {
public:
    SpringForceCapOnlyScope(SpringContinuationState& state, bool cap_only);
    ~SpringForceCapOnlyScope();
    SpringForceCapOnlyScope(const SpringForceCapOnlyScope&) = delete;
    SpringForceCapOnlyScope& operator=(const SpringForceCapOnlyScope&) = delete;

private:
    SpringContinuationState& state_;
    bool saved_;
};

// Keeps the cap-only flag and beta of a state and puts both back when it ends,
// unless release() was called first: a solve that sets them for itself and
// leaves them as it means to on return leaves them as they were when an
// exception passes.
class SpringCouplingRestore {
public:
    explicit SpringCouplingRestore(SpringContinuationState& state);
    ~SpringCouplingRestore();
    SpringCouplingRestore(const SpringCouplingRestore&) = delete;
    SpringCouplingRestore& operator=(const SpringCouplingRestore&) = delete;
    void release() { released_ = true; }

private:
    SpringContinuationState& state_;
    bool cap_only_;
    double beta_;
    bool released_ = false;
};

}  // namespace quellarion
