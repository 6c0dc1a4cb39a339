#pragma once
// The arc substep of the path-parameter continuation: load level and path
// parameter move together by a predictor along an arc of limited length, then
// a Newton iteration on the system bordered by a load row and a path row (or
// the arc constraint) corrects them. A failed substep hops back at high gamma,
// retries at the wall, or gives up.
#include "static/path_gamma_increment.hpp"

namespace quellarion {

// One substep from (inc.lam, inc.gamma) toward inc.lam_target. accepted: lam,
// gamma and the working state took the substep's; pass_ended: a recover hop or
// a wall retry set them; gave_up: no hop or retry was left. inc.iterations
// takes the substep's Newton count + 1 (50 at the limit).
PathStepResult path_gamma_arc_substep(PathGammaIncrement& inc);

}  // namespace quellarion
