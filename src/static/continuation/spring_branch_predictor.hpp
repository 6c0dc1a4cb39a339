#pragma once
// The Riks+HW branch predictor of the spring-softening continuation: once the
// load level passes the switch-on level it solves the capped state of the
// level, chooses the branch once per step, and moves the plastic state and
// the displacement an increment is about to iterate from toward that state.
#include <utility>
#include <vector>

#include "model/spring_continuation_switches.hpp"
#include "static/continuation/path_gamma_state.hpp"
#include "static/state/run_state.hpp"
#include "static/continuation/spring_path_equilibria.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// +1 or -1 for the branch from u toward u_cap: the side on which the
// extrapolated springs carry more under a probe of length 1e-4 along
// u_cap - u, turned when the largest spring strain falls that way; +1 when
// u_cap equals u (no direction). Reads the working model, the DOF map, the
// kernels and the prescribed DOFs of the context.
int choose_branch_sign(const SpringPathContext& c, const std::vector<double>& u, const std::vector<double>& u_cap);

// Whether the predictor acts in an increment: the path parameter off, and the
// Riks+HW continuation, or the joint augmented-Riks continuation with the
// augmented advance, on.
bool riks_hw_predictor_armed(const SpringContinuationSwitches& sw);

// The predictor's view of an attempt's working set: the working model with its
// load (f_ext) and prescribed values at lam, loaded from `loads` with the
// released reactions `carried`, the step's record and whether the attempt is
// of the joint continuation. The references must outlive the context.
SpringPathContext attempt_predictor_context(RunState& run, const StepContext& ctx, const StepLoadSource& loads,
                                            const std::vector<std::pair<int, double>>& carried,
                                            double homotopy_lam, Model& working, const std::vector<double>& f_ext,
                                            const PrescribedDofs& prescribed, double lam, double lam_prev,
                                            PathGammaState& step, bool joint_continuation);

// For the increment from lam_prev to lam of the context (its step record holds
// lam_on, the reference (capped) state, the branch sign and the start proxy):
// does nothing unless the context is of a joint continuation attempt and lam
// lies beyond the switch-on level (taken as lam_on when the increment crosses
// it);
// otherwise blends `ps` toward the capped state, sets the HW reference and,
// when the cap predictor is ready, moves u toward the capped displacement.
void riks_hw_branch_predict(const SpringPathContext& c, double lam, double lam_prev, std::vector<double>& u,
                            PlasticState& ps);

// At the acceptance of an increment at lam of a joint continuation attempt
// whose step has its reference state: blends the trial state toward it by the
// weight the predictor would use at lam (0 before the switch-on level was
// reached). Otherwise nothing changes.
void joint_path_acceptance_update(const PathGammaState& step, bool joint_continuation, double lam,
                                  const JointSpringPlasticSwitches& sw, PlasticState& trial);

}  // namespace quellarion
