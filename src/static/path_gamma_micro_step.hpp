#pragma once
// The micro step of the path-parameter continuation at a held load level: the
// homotopy stage and the path parameter rise by small amounts, each raise
// corrected by Newton's method at fixed (lambda, gamma); a failed step is
// rolled back with a halved step scale and retried a bounded number of times.
// After an accepted step the continuation may switch to its high-gamma phase,
// in which the load level advances after each micro step.
#include "static/path_gamma_increment.hpp"

namespace quellarion {

// One micro step at (inc.lam, inc.gamma); inc.high_gamma_mode selects the
// high-gamma rule (the load advance follows an accepted step). accepted: the
// working state took the step's (and the unfreeze check ran); pass_ended: rolled
// back and retried, closed onto the load target, or unfrozen; gave_up: no
// retry was left.
PathStepResult path_gamma_wall_micro_step(PathGammaIncrement& inc);

}  // namespace quellarion
