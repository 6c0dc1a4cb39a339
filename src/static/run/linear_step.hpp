#pragma once
// A step on the linear path: loads, supports and stiffness at the step's end
// state, solved once; and the completion lines every step ends with.
#include "static/step/step_setup.hpp"

namespace quellarion {

void run_linear_step(RunState& run, StepContext& ctx);

// Step-completion lines and the hand-over of the step's targets to the next step.
void complete_step(RunState& run, StepContext& ctx);

}  // namespace quellarion
