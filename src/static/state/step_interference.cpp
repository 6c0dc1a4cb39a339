/*
 * Decides, once per step, which interference each contact pair of the working model gets and what
 * it hands to the next step. Every pair is first switched off. A matching definition in force then
 * wins; without one, the record left by the previous step is removed, followed along its amplitude
 * or held. Steps must be taken in order, and pairs must keep their positions, since a record
 * belongs to its pair by index alone.
 */
#include "static/state/step_interference.hpp"

#include <cmath>
#include <set>

#include "model/amplitudes.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// A NODE definition may name a node set instead of the pair's slave surface; it applies if the set
// lies inside that surface.
bool matches(const Model& model, const ContactInterferenceDef& d, const ContactPairDef& pair) {
    if (d.master != pair.master) return false;
    return d.slave == pair.slave || (d.type == "NODE" && node_set_inside_surface(model, d.slave, pair.slave));
}

void switch_off(ContactPairDef& pair) {
    pair.interference_given = false;
    pair.interference_hold = false;
    pair.interference_shrink = false;
    pair.interference_value = 0.0;
    pair.interference_factor = 1.0;
    pair.interference_amplitude.clear();
    pair.interference_shift_given = false;
    pair.interference_shift_direction = {0.0, 0.0, 1.0};
}

// Leaves interference_hold alone, and the direction too when none is given, so switch_off must run
// first to clear an earlier step's values.
void switch_on(ContactPairDef& pair, double value, bool shrink, double factor, const std::string& amplitude,
               bool has_direction, const std::array<double, 3>& direction) {
    pair.interference_given = true;
    pair.interference_value = value;
    pair.interference_shrink = shrink;
    pair.interference_factor = factor;
    pair.interference_amplitude = amplitude;
    pair.interference_shift_given = has_direction;
    if (has_direction) pair.interference_shift_direction = direction;
}

}  // namespace

void set_step_contact_interference(Model& working, const Model& run_model, const StepDef& step, int step_index,
                                   double step_start_time, double t_eff, std::vector<InterferenceCarry>& carry) {
    carry.resize(working.contact_pairs.size());
    std::vector<InterferenceCarry> next = carry;
    // A bare reset counts as the keyword too: in the first step it keeps the model's own
    // definitions out.
    const bool keyword = step.interference_op_new || !step.interferences.empty();
    const std::vector<ContactInterferenceDef>* in_force = nullptr;
    if (!step.interferences.empty()) in_force = &step.interferences;
    else if (step_index == 0 && !keyword) in_force = &run_model.interferences;
    // The amplitude's value at the step's end.
    const auto amplitude_at_end = [&](const std::string& name) {
        return std::pair{amplitude_factor(working, name, t_eff, step_start_time),
                         amplitude_uses_total_time(working, name)};
    };
    for (std::size_t k = 0; k < working.contact_pairs.size(); ++k) {
        ContactPairDef& pair = working.contact_pairs[k];
        switch_off(pair);
        const InterferenceCarry& r = carry[k];
        InterferenceCarry& out = next[k];
        const ContactInterferenceDef* def = nullptr;
        // There is no break, so the last of several matching definitions wins.
        if (in_force != nullptr)
            for (const ContactInterferenceDef& d : *in_force)
                if (matches(working, d, pair)) def = &d;
        if (def != nullptr) {
            switch_on(pair, def->value, def->shrink, 1.0, def->amplitude, def->shift_given, def->shift_direction);
            out = InterferenceCarry{};
            out.shrink = def->shrink;
            out.base = def->shrink ? 1.0 : def->value;
            out.has_direction = def->shift_given;
            if (def->shift_given) out.direction = def->shift_direction;
            // Without an amplitude the fresh record stays inactive and nothing carries over. With
            // one, the rest at the step's end is kept: value 0.02 at factor 0.5 leaves 0.01; under
            // shrink, factor 0.75 leaves the fraction 0.25.
            if (!def->amplitude.empty()) {
                const auto [a, total] = amplitude_at_end(def->amplitude);
                out.value = def->shrink ? 1.0 - a : a * def->value;
                if (total) out.amplitude = def->amplitude;
                // A total-time amplitude stays active even at zero, because it may rise again in a
                // later step.
                out.active = total || std::abs(out.value) > 1e-15;
            }
            continue;
        }
        if (!r.active) continue;
        if (keyword) {
            // The keyword without a definition for the pair removes what is left over this step.
            if (std::abs(r.value) > 1e-15)
                switch_on(pair, r.value, r.shrink, r.shrink ? r.value : 1.0, "", r.has_direction, r.direction);
            out = InterferenceCarry{};
        } else if (!r.amplitude.empty()) {
            // Starts from base, not from the value left: the amplitude's factor applies to the
            // whole definition, and scaling the remainder would count it twice.
            switch_on(pair, r.base, r.shrink, 1.0, r.amplitude, r.has_direction, r.direction);
            const auto [a, total] = amplitude_at_end(r.amplitude);
            out.value = r.shrink ? 1.0 - a : a * r.base;
        } else if (std::abs(r.value) > 1e-15) {
            // Carried unscaled: the step that ramped it already did.
            switch_on(pair, r.value, r.shrink, r.shrink ? r.value : 1.0, "", r.has_direction, r.direction);
            // The record in next is an untouched copy of the old one, so the same value is held
            // until a definition or the keyword ends it.
            pair.interference_hold = true;
        }
    }
    carry = std::move(next);
}

}  // namespace quellarion
