#include "static/path_gamma_micro_step.hpp"

namespace quellarion {

PathStepResult path_gamma_wall_micro_step(PathGammaIncrement& inc) {
    (void)inc;
    return PathStepResult::gave_up;  // TODO: the micro step proper
}

}  // namespace quellarion
