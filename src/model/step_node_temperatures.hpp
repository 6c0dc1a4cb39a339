#pragma once
// The three temperatures of a node in the step being solved, with the defaults
// every user of them shares: the initial one is 0 where none is given, the
// step-start one falls back to the initial one, the step-end one to the start.
#include <cstdint>
#include <map>

#include "model/ascending_cursor.hpp"

namespace quellarion {

struct Model;

struct StepNodeTemperatures {
    double initial = 0.0;  // T0
    double start = 0.0;    // Tp, installed by the step setup
    double end = 0.0;      // Te, the temperature the step reaches
};

StepNodeTemperatures step_node_temperatures(const Model& model, std::int32_t node_id);

// The same temperatures for node ids asked in ascending order (each call's id
// above the previous one's): the three maps ascend too, so one walk along them
// finds what a search per node would. A walk over all nodes of a large model
// is so a few times cheaper.
class AscendingStepNodeTemperatures {
public:
    explicit AscendingStepNodeTemperatures(const Model& model);
    StepNodeTemperatures at(std::int32_t node_id);

private:
    AscendingCursor<double> initial_, start_, end_;
};

}  // namespace quellarion
