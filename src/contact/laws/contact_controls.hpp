#pragma once
// Per-pair contact controls (friction slip tolerance scale, friction onset) and
// the allowed interference of a pair at the current point of the step.
#include "model/constraint_records.hpp"

namespace quellarion {

struct Model;

struct ContactControlsResult {
    double slip_tolerance_scale = 1.0;
    bool friction_onset_delayed = false;
};

// Where the static run stands in its step, as the contact code needs it.
struct ContactStepTime {
    double step_fraction = 1.0;  // completed fraction of the step
    double step_time_period = 1.0;
    double step_start_time = 0.0;  // total time at the step's start
    double time_increment = 0.0;   // the current increment's time step
};

bool contact_control_applies(const ContactControlsDef& controls, const ContactPairDef& pair);
// Applying entries in input order; a RESET entry restores the defaults.
ContactControlsResult effective_contact_controls(const Model& model, const ContactPairDef& pair);
bool contact_pair_friction_onset_delayed(const Model& model, const ContactPairDef& pair);

// The interference that shifts the pair's gap, removed over the step linearly or
// by its amplitude; x is the reference gap (an anchor's initial gap, else 0).
// An interference carried over from an earlier step holds its value unscaled.
double interference_at(const Model& model, const ContactStepTime& time, const ContactPairDef& pair,
                       double x);

}  // namespace quellarion
