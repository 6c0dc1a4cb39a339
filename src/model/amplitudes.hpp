#pragma once
// The deck's amplitude curves: found by name, and the factor of one at a time
// of a step. The reader's load values, the step set-up, the loads of an
// increment and the contact interference all read a curve through here.
#include <string>

namespace quellarion {

struct AmplitudeDef;
struct Model;

// The curve stored under the upper-cased name; null when the name is empty or unknown.
const AmplitudeDef* find_amplitude(const Model& model, const std::string& name);

// TIME=TOTAL TIME: the curve is read at the total time, else at the step time.
bool amplitude_on_total_time(const AmplitudeDef& amplitude);

// The curve's factor at step time t of a step that starts at total time
// step_start (the curve at step_start + t on total time); 1 without a curve.
double amplitude_factor(const AmplitudeDef* amplitude, double t, double step_start);
double amplitude_factor(const Model& model, const std::string& name, double t, double step_start);

// Value of the named amplitude at time t; 1 when the name is empty or unknown.
double amplitude_value_at(const Model& model, const std::string& name, double t);
bool amplitude_uses_total_time(const Model& model, const std::string& name);

}  // namespace quellarion
