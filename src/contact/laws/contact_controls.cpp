/*
 * Resolves which control entries bear on a contact pair and how much of its allowed interference
 * is left at a point of the step. The entries are folded in input order, so a later one overrides
 * an earlier one, while the interference depends only on the pair, the reference gap, the step
 * time and the amplitudes.
 */
#include "contact/laws/contact_controls.hpp"

#include <algorithm>

#include "model/amplitudes.hpp"
#include "model/model.hpp"

namespace quellarion {

bool contact_control_applies(const ContactControlsDef& c, const ContactPairDef& pair) {
    if (c.global) return true;
    if (!c.slave.empty()) {
        if (c.slave != pair.slave) return false;
        return c.master.empty() || c.master == pair.master;
    }
    if (!c.master.empty()) return c.master == pair.master;
    // An entry naming neither surface reaches the pair only as a reset.
    return c.reset;
}

ContactControlsResult effective_contact_controls(const Model& model, const ContactPairDef& pair) {
    ContactControlsResult result;
    for (const ContactControlsDef& c : model.contact_controls) {
        if (!contact_control_applies(c, pair)) continue;
        if (c.reset) {
            result = ContactControlsResult{};
            continue;
        }
        if (c.friction_onset == "DELAYED")
            result.friction_onset_delayed = true;
        else if (c.friction_onset == "IMMEDIATE")
            result.friction_onset_delayed = false;
        if (c.second_factor_given) result.slip_tolerance_scale = c.second_factor;
    }
    return result;
}

bool contact_pair_friction_onset_delayed(const Model& model, const ContactPairDef& pair) {
    return effective_contact_controls(model, pair).friction_onset_delayed;
}

double interference_at(const Model& model, const ContactStepTime& time, const ContactPairDef& pair,
                       double x) {
    if (!pair.interference_given) return 0.0;
    // Shrink takes the initial overlap itself: x = -0.02 gives 0.02, and an open gap gives 0.
    const double base = pair.interference_shrink ? std::max(-x, 0.0) : pair.interference_value;
    // Carried over from the step that ramped it: what is left holds as it is.
    if (pair.interference_hold)
        return pair.interference_shrink ? base * pair.interference_factor : base;
    const double c = time.step_fraction > 0.0 ? std::min(time.step_fraction, 1.0) : 0.0;
    if (pair.interference_amplitude.empty()) return base * (1.0 - c);
    const auto it = model.amplitudes.find(pair.interference_amplitude);
    double a = 1.0;
    if (it != model.amplitudes.end()) {
        const double tau = c * (time.step_time_period > 0.0 ? time.step_time_period : 1.0);
        a = amplitude_factor(&it->second, tau, time.step_start_time);
    }
    // With shrink the amplitude is the part already removed, otherwise the part still present:
    // base 0.02 and a = 0.25 give 0.015 or 0.005.
    return pair.interference_shrink ? base * (1.0 - a) : base * a;
}

}  // namespace quellarion
