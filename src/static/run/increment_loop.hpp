#pragma once
// An incremental static step: the step time advances from 0 to the period in
// increments, each tried as attempts that are accepted (committed, one frame)
// or cut back and tried again with a smaller time increment.
#include "static/step/increment_strategy.hpp"
#include "static/step/increment_test_hooks.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// Backstop of the refusal rows: the refusals the incremental path raises
// before its loop (plane stress and initial stresses), skipped with the option
// that skips mechanical loads. The reader refuses the same decks
// (refuse_unsolvable_incremental_models); this stays because only the run
// knows whether a step is incremental: the path is decided on the step's
// working model (decide_step_path) and a test hook can force it.
void refuse_unsupported_incremental_models(const RunState& run, const StepContext& ctx);

// Runs the step through its increments; commits the step's displacement and
// plastic state to the run at its end. Every failure leaves as an exception.
void run_increment_loop(RunState& run, StepContext& ctx);

// The time increment shortened to the first amplitude breakpoint strictly
// inside (t, t + dt) (1e-9 tolerance; TOTAL time points less the step start).
double shorten_to_breakpoint(const Model& model, double t, double dt, double step_start_total);

}  // namespace quellarion
