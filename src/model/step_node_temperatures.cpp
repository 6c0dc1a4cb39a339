#include "model/step_node_temperatures.hpp"

#include <map>

#include "model/model.hpp"

namespace quellarion {

namespace {

double value_or(const std::map<std::int32_t, double>& values, std::int32_t node, double fallback) {
    const auto it = values.find(node);
    return it == values.end() ? fallback : it->second;
}

}  // namespace

StepNodeTemperatures step_node_temperatures(const Model& model, std::int32_t node_id) {
    StepNodeTemperatures t;
    t.initial = value_or(model.initial_temperatures, node_id, 0.0);
    t.start = value_or(model.previous_temperatures, node_id, t.initial);
    t.end = value_or(model.temperatures, node_id, t.start);
    return t;
}

}  // namespace quellarion
