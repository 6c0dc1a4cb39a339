#include "structural/spring_continuation.hpp"

#include <cmath>

namespace quellarion {

namespace {

const SpringContinuationState kInactiveSpringContinuation{};

// The elements the blends touch unless the global plastic path is switched on.
// Tuned to one model: the blends are inert unless their switches are set.
[[maybe_unused]] constexpr std::int32_t kHwContEids[2] = {3, 4};

// Below 0 gives 0; 1 or more, or NaN, gives 1.
double clamp_unit(double v) {
    if (std::isnan(v) || v >= 1.0) return 1.0;
    return v < 0.0 ? 0.0 : v;
}

bool hw_keeping_switch_on(const SpringContinuationSwitches& sw) {
    return sw.hw_continuation || sw.riks_hw || sw.plastic_iv_cont;
}

}  // namespace

double SpringContinuationState::couple_plasticity(double beta) {
    plastic_coupling_beta = clamp_unit(beta);
    return plastic_coupling_beta;
}

void SpringContinuationState::arm_path_gamma(double gamma, const PlasticState& reference,
                                             const SpringContinuationSwitches& sw) {
    if (!sw.path_gamma) return;
    path_gamma_reference = reference;
    path_gamma = clamp_unit(gamma);
    path_gamma_active = true;
    hw_reference = reference;
    hw_eta = path_gamma;
    hw_active = path_gamma > 1e-14;
}

void SpringContinuationState::end_path_gamma(const SpringContinuationSwitches& sw) {
    path_gamma_active = false;
    if (!hw_keeping_switch_on(sw)) hw_active = false;
}

void SpringContinuationState::arm_hw(const PlasticState& reference, double eta,
                                     const SpringContinuationSwitches& sw) {
    if (path_gamma_active) return;
    hw_reference = reference;
    hw_eta = clamp_unit(eta);
    const bool armed = hw_keeping_switch_on(sw) || sw.plastic_path_global || sw.plastic_work_arc ||
                       sw.riks_plastic_state;
    hw_active = armed && hw_eta > 1e-14;
}

bool SpringContinuationState::plastic_iv_force_blend(const SpringContinuationSwitches& sw) const {
    return sw.plastic_iv_cont && hw_active;
}

const SpringContinuationState& spring_continuation_of(const KernelContext& ctx) {
    return ctx.spring_continuation != nullptr ? *ctx.spring_continuation : kInactiveSpringContinuation;
}

bool spring_plastic_path_gp_force_blend(std::int32_t) { return false; }

SpringForceCapOnlyScope::SpringForceCapOnlyScope(SpringContinuationState& state, bool cap_only)
    : state_(state), saved_(state.force_cap_only) {
    state_.force_cap_only = cap_only;
}

SpringForceCapOnlyScope::~SpringForceCapOnlyScope() { state_.force_cap_only = saved_; }

}  // namespace quellarion
