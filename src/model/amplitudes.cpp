/*
 * Looks up amplitude curves by upper-cased name and evaluates them, with a missing curve counting
 * as the constant 1. The factor functions first choose between step time and total time from the
 * curve's own time text.
 */
#include "model/amplitudes.hpp"

#include "base/text.hpp"
#include "model/model.hpp"

namespace quellarion {

const AmplitudeDef* find_amplitude(const Model& model, const std::string& name) {
    if (name.empty()) return nullptr;
    auto it = model.amplitudes.find(ascii_upper(name));
    return it == model.amplitudes.end() ? nullptr : &it->second;
}

bool amplitude_on_total_time(const AmplitudeDef& amplitude) {
    // Finding TOTAL anywhere in the text is enough, in any letter case.
    return ascii_upper(amplitude.time).find("TOTAL") != std::string::npos;
}

double amplitude_factor(const AmplitudeDef* amplitude, double t, double step_start) {
    if (!amplitude) return 1.0;
    return amplitude->eval(amplitude_on_total_time(*amplitude) ? step_start + t : t);
}

double amplitude_factor(const Model& model, const std::string& name, double t, double step_start) {
    return amplitude_factor(find_amplitude(model, name), t, step_start);
}

double amplitude_value_at(const Model& model, const std::string& name, double t) {
    const AmplitudeDef* a = find_amplitude(model, name);
    // The time is passed on as given, without a shift to total time.
    return a ? a->eval(t) : 1.0;
}

bool amplitude_uses_total_time(const Model& model, const std::string& name) {
    const AmplitudeDef* a = find_amplitude(model, name);
    return a && amplitude_on_total_time(*a);
}

}  // namespace quellarion
