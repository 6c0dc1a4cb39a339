#pragma once
// An NLGEOM step the continuation takes whole: the run's loads at a load
// fraction and its frames of accepted states, handed to the continuation as
// callbacks, and the step's state taken back from it.
#include <utility>
#include <vector>

#include "model/state_records.hpp"
#include "static/state/run_state.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// What the step has accepted when the continuation returns.
struct ContinuedStep {
    int accepted = 0;         // accepted continuation steps
    double last_max_u = 0.0;  // largest nodal displacement of the last frame
    IncrementPhaseSeconds phases;  // the continuation's seconds, phase by phase
};

// Runs the step from the state (u, state) to its load; u and state become the
// step's final state, ref_force grows to the accepted residuals. Throws
// std::runtime_error "NLGEOM static continuation failed (arc-length or
// fixed-Δλ)." when the continuation gives up.
ContinuedStep run_continued_step(RunState& run, StepContext& ctx, const StepLoadSource& src,
                                 const std::vector<std::pair<int, double>>& carried, std::vector<double>& u,
                                 PlasticState& state, double& ref_force);

// The step's phases, whose clock ran through the continuation as one lap of
// "other" (before or after that lap): that time goes to the phases the
// continuation spent it in.
void credit_continued_phases(IncrementPhaseSeconds& step, const ContinuedStep& done);

}  // namespace quellarion
