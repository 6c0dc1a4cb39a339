/*
 * Holds the blending state that moves spring Gauss point results toward a reference plastic state.
 * Path gamma and hw arming write the same hw reference, weight and active flag, and an active path
 * gamma blocks hw arming until end_path_gamma is called. One query tells whether an element takes
 * part, and the blend function mixes its points with the stored weight. Two scope classes put the
 * cap flag and the coupling factor back on exit.
 */
#include "structural/spring_continuation.hpp"

#include <algorithm>
#include <cmath>

namespace quellarion {

namespace {

const SpringContinuationState kInactiveSpringContinuation{};

// Below 0 gives 0; 1 or more, or NaN, gives 1.
double clamp_unit(double v) {
    // NaN fails both comparisons, so without the explicit test it would be returned unchanged.
    if (std::isnan(v) || v >= 1.0) return 1.0;
    return v < 0.0 ? 0.0 : v;
}

bool hw_keeping_switch_on(const JointSpringPlasticSwitches& sw) {
    return sw.hw_continuation || sw.riks_hw || sw.plastic_iv_cont;
}

}  // namespace

double SpringContinuationState::couple_plasticity(double beta) {
    plastic_coupling_beta = clamp_unit(beta);
    return plastic_coupling_beta;
}

// Does nothing with its switch off. A gamma at or below 1e-14 still marks the path active but
// leaves the hw blend off.
void SpringContinuationState::arm_path_gamma(double gamma, const PlasticState& reference,
                                             const PathGammaSwitches& sw) {
    if (!sw.on) return;
    path_gamma_reference = reference;
    path_gamma = clamp_unit(gamma);
    path_gamma_active = true;
    hw_reference = reference;
    hw_eta = path_gamma;
    hw_active = path_gamma > 1e-14;
}

// The hw reference and weight stay stored; an active blend survives only under one of the three
// keeping switches.
void SpringContinuationState::end_path_gamma(const JointSpringPlasticSwitches& sw) {
    path_gamma_active = false;
    if (!hw_keeping_switch_on(sw)) hw_active = false;
}

void SpringContinuationState::arm_hw(const PlasticState& reference, double eta,
                                     const JointSpringPlasticSwitches& sw) {
    // An active path gamma owns the shared hw fields, so this call must not overwrite them.
    if (path_gamma_active) return;
    hw_reference = reference;
    hw_eta = clamp_unit(eta);
    const bool armed = hw_keeping_switch_on(sw) || sw.plastic_path_global || sw.plastic_work_arc ||
                       sw.riks_plastic_state;
    hw_active = armed && hw_eta > 1e-14;
}

bool SpringContinuationState::plastic_iv_force_blend(const JointSpringPlasticSwitches& sw) const {
    return sw.plastic_iv_cont && hw_active;
}

const SpringContinuationState& spring_continuation_of(const KernelContext& ctx) {
    return ctx.spring_continuation != nullptr ? *ctx.spring_continuation : kInactiveSpringContinuation;
}

namespace {

bool tuned_element(std::int32_t eid) {
    return std::find(kHwContEids.begin(), kHwContEids.end(), eid) != kHwContEids.end();
}

bool any_plastic_path_switch(const JointSpringPlasticSwitches& sw) {
    return sw.plastic_iv_cont || sw.plastic_path_global || sw.plastic_work_arc || sw.riks_plastic_state;
}

}  // namespace

// With the global switch, membership is decided by the reference state, otherwise by a fixed
// element list. An active path gamma is tested first and bypasses the hw checks.
bool spring_plastic_path_gp_force_blend(const SpringContinuationState& state, const JointSpringPlasticSwitches& sw,
                                        std::int32_t eid) {
    if (state.path_gamma_active) {
        return sw.plastic_path_global ? state.path_gamma_reference.elements.count(eid) > 0 : tuned_element(eid);
    }
    if (!state.hw_active || !any_plastic_path_switch(sw)) return false;
    return sw.plastic_path_global ? state.hw_reference.elements.count(eid) > 0 : tuned_element(eid);
}

// Returns own unchanged when a guard fails, otherwise (1 - eta) own + eta ref: own stress 100,
// reference 200 and eta 0.25 give 125. Fields other than strain, stress and peeq keep the own
// values.
GaussPointState spring_hw_continuation_blend_gp(const SpringContinuationState& state,
                                                const JointSpringPlasticSwitches& sw, std::int32_t eid,
                                                std::size_t gp, const GaussPointState& own) {
    GaussPointState out = own;
    if (!state.hw_active) return out;
    const auto it = state.hw_reference.elements.find(eid);
    if (it == state.hw_reference.elements.end()) return out;
    if (!sw.plastic_path_global && !tuned_element(eid)) return out;
    const std::vector<GaussPointState>& points = it->second.point_states;
    if (gp >= points.size()) return out;
    const GaussPointState& ref = points[gp];
    const double eta = state.hw_eta;
    for (std::size_t k = 0; k < 6; ++k) {
        out.strain[k] = (1.0 - eta) * own.strain[k] + eta * ref.strain[k];
        out.stress[k] = (1.0 - eta) * own.stress[k] + eta * ref.stress[k];
    }
    out.peeq = eta * ref.peeq + (1.0 - eta) * own.peeq;
    return out;
}

// The previous flag is saved and restored on destruction, so scopes can nest; the state must
// outlive the scope.
SpringForceCapOnlyScope::SpringForceCapOnlyScope(SpringContinuationState& state, bool cap_only)
    : state_(state), saved_(state.force_cap_only) {
    state_.force_cap_only = cap_only;
}

SpringForceCapOnlyScope::~SpringForceCapOnlyScope() { state_.force_cap_only = saved_; }

SpringCouplingRestore::SpringCouplingRestore(SpringContinuationState& state)
    : state_(state), cap_only_(state.force_cap_only), beta_(state.plastic_coupling_beta) {}

SpringCouplingRestore::~SpringCouplingRestore() {
    // Once released, the values set since construction are kept.
    if (released_) return;
    state_.force_cap_only = cap_only_;
    state_.plastic_coupling_beta = beta_;
}

}  // namespace quellarion
