#pragma once
// An incremental static step: the step time advances from 0 to the period in
// increments, each tried as attempts that are accepted (committed, one frame)
// or cut back and tried again with a smaller time increment.
#include <functional>

#include "model/spring_continuation_switches.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

// Seconds an accepted increment spent, summed over its attempts.
struct IncrementTimings {
    int increment = 0;
    int iterations = 0;  // of the accepted attempt
    double assembly = 0.0, factor = 0.0, solve = 0.0, copy = 0.0;
};

// Test doubles, handed to the run by run_static_analysis_with_model and to each step in
// StepContext::test_hooks (null in a plain run): drive linear-path steps through
// the loop, fail chosen attempts as a non-converged Newton iteration
// (increment, attempt from 1), split every attempt into eta_substeps substeps
// (0: as the switches say) and fail chosen substeps (increment, attempt,
// substep from 1).
struct IncrementTestHooks {
    bool force_incremental = false;
    std::function<bool(int, int)> fail_attempt;
    int eta_substeps = 0;
    std::function<bool(int, int, int)> fail_substep;
    bool general_lu = false;  // factor symmetric tangents by LU too
    std::function<void(const IncrementTimings&)> on_accepted;
};

// How one attempt carries the model from its start to its end load fraction.
struct AttemptMode {
    bool augmented = false;           // the spring-extrapolation arc-length controller
    bool eta_substeps = false;        // equal load-fraction substeps
    int substeps = 1;                 // 1 to 64
    bool joint_continuation = false;  // branch predictor and acceptance-time path update
    bool path_parameter = false;      // the path-parameter continuation takes the step
};

// The switches the choice reads, passed in so that the rule can be tested.
struct AttemptSwitches {
    bool riks_hw = false;
    bool path_gamma = false;
    bool joint = false;
    bool augmented = false;
    bool table_extrap = false;
    bool arclength_newton = false;
    int eta_subdivisions = 8;
};
AttemptSwitches attempt_switches_of(const SpringContinuationSwitches& springs);
AttemptMode select_attempt_mode(const AttemptSwitches& s);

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
