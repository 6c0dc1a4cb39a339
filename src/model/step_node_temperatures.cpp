/*
 * Gathers a node's initial, step-start and step-end temperatures from three maps of the model, by
 * a fresh lookup or through members bound to the maps at construction. Both ways share one
 * fallback rule.
 */
#include "model/step_node_temperatures.hpp"

#include "model/model.hpp"

namespace quellarion {

namespace {

// The order matters, as each value falls back on the one before it: initial 20 and end 80 without
// a start give 20, 20, 80; a start of 50 alone gives 0, 50, 50.
StepNodeTemperatures with_defaults(const double* initial, const double* start, const double* end) {
    StepNodeTemperatures t;
    t.initial = initial != nullptr ? *initial : 0.0;
    t.start = start != nullptr ? *start : t.initial;
    t.end = end != nullptr ? *end : t.start;
    return t;
}

// Returns a pointer so that an absent node stays distinct from a stored 0.0.
const double* value_of(const std::map<std::int32_t, double>& values, std::int32_t node) {
    const auto it = values.find(node);
    return it == values.end() ? nullptr : &it->second;
}

}  // namespace

StepNodeTemperatures step_node_temperatures(const Model& model, std::int32_t node_id) {
    return with_defaults(value_of(model.initial_temperatures, node_id), value_of(model.previous_temperatures, node_id),
                         value_of(model.temperatures, node_id));
}

AscendingStepNodeTemperatures::AscendingStepNodeTemperatures(const Model& model)
    : initial_(model.initial_temperatures), start_(model.previous_temperatures), end_(model.temperatures) {}

StepNodeTemperatures AscendingStepNodeTemperatures::at(std::int32_t node_id) {
    return with_defaults(initial_.find(node_id), start_.find(node_id), end_.find(node_id));
}

}  // namespace quellarion
