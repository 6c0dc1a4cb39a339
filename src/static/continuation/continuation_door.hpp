#pragma once
// The continuation's one door for the increment loop: the step's strategy is
// chosen here once, and every attempt is advanced here under it, whether by
// Newton substeps, the augmented arc-length advance, the joint spring-plastic
// predictor or the path-parameter continuation; a step the load-fraction
// continuation follows whole is handed over here too.
#include <utility>
#include <vector>

#include "model/state_records.hpp"
#include "static/continuation/arclength_handoff.hpp"
#include "static/continuation/path_gamma_state.hpp"
#include "static/state/run_state.hpp"
#include "static/step/attempt_work.hpp"
#include "static/step/increment_strategy.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// The path-parameter continuation at an attempt's head, before its header
// line: the hand-off zone may cap the attempt's target (lam_end), and the
// step's continuation is activated once the attempts reach its switch-on level.
struct PathAttemptHead {
    bool active = false;        // the continuation carries this attempt
    bool past_handoff = false;  // the attempt starts past the hand-off zone
    bool capped = false;        // lam_end was lowered to the zone's step
};

// What the continuation keeps for a step, fresh for every step.
struct StepContinuation {
    PathGammaState path;    // the path-parameter record; the force homotopy's start lives in it
    PathAttemptHead head;   // of the current attempt
};

// The step's strategy, chosen once before its first attempt: from the run's
// switches, whether the load-fraction continuation follows the step whole,
// and the tests' forced substeps.
StepStrategy choose_step_strategy(const RunState& run, const StepContext& ctx);

// The whole-step arc length: the step from (u, state) to its load; u and
// state become its final state, ref_force grows to the accepted residuals. It
// leaves nothing of the continuation record behind.
ContinuedStep continue_whole_step(RunState& run, StepContext& ctx, StepContinuation& c, const StepLoadSource& src,
                                  const std::vector<std::pair<int, double>>& carried, std::vector<double>& u,
                                  PlasticState& state, double& ref_force);

// Before an attempt's header line: under the path-parameter strategy the
// target lam_end may be capped and the continuation activated. Nothing
// happens under the other strategies.
const PathAttemptHead& open_attempt(const RunState& run, StepContinuation& c, IncrementStrategy strategy,
                                    double lam_start, double& lam_end);

// The door: advances the attempt under the strategy from a.span.lam_start to
// a.span.lam_end (the path-parameter continuation may move the end: a.span
// then holds the new one). True with a.u, a.trial, a.work and the contact
// results at the end (the loop screens and accepts it); false when the
// attempt is to be cut back, with ctl.iterations for its line.
bool advance_attempt(IncrementStrategy strategy, AttemptWork& a, StepContinuation& c);

// At the acceptance of an attempt at lam: the joint continuation's path
// update of the trial state (nothing without it).
void accept_attempt(const StepContinuation& c, const AttemptMode& mode, double lam,
                    const JointSpringPlasticSwitches& sw, PlasticState& trial);

}  // namespace quellarion
