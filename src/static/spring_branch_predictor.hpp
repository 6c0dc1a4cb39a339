#pragma once
// The Riks+HW branch predictor of the spring-softening continuation: once the
// load level passes the switch-on level it solves the capped state of the
// level, chooses the branch once per step, and moves the plastic state and
// the displacement an increment is about to iterate from toward that state.
#include <vector>

#include "model/spring_continuation_switches.hpp"
#include "static/spring_path_equilibria.hpp"

namespace quellarion {

// Whether the predictor acts in an increment: the path parameter off, and the
// Riks+HW continuation, or the joint augmented-Riks continuation with the
// augmented advance, on.
bool riks_hw_predictor_armed(const SpringContinuationSwitches& sw);

// For the increment from lam_prev to lam of the context (its step state holds
// lam_s, the cap state, the branch sign and the start proxy): does nothing
// unless the step state is armed and lam lies beyond the switch-on level;
// otherwise blends `ps` toward the capped state, sets the HW reference and,
// when the cap predictor is ready, moves u toward the capped displacement.
void riks_hw_branch_predict(const SpringPathContext& c, double lam, double lam_prev, std::vector<double>& u,
                            PlasticState& ps);

}  // namespace quellarion
