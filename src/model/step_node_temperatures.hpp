#pragma once
// The three temperatures of a node in the step being solved, with the defaults
// every user of them shares: the initial one is 0 where none is given, the
// step-start one falls back to the initial one, the step-end one to the start.
#include <cstdint>

namespace quellarion {

struct Model;

struct StepNodeTemperatures {
    double initial = 0.0;  // T0
    double start = 0.0;    // Tp, installed by the step setup
    double end = 0.0;      // Te, the temperature the step reaches
};

StepNodeTemperatures step_node_temperatures(const Model& model, std::int32_t node_id);

}  // namespace quellarion
