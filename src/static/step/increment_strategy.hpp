#pragma once
// How a step's increments are advanced, chosen once per step: the attempt mode
// the switches give (they are fixed for the run, and the step's own values do
// not change between its attempts) and the one strategy derived from it.
#include "model/spring_continuation_switches.hpp"

namespace quellarion {

// How one attempt carries the model from its start to its end load fraction.
// The same for every attempt of a step; only the target (lam_end) is the
// attempt's own.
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

// The one route a step's increments take. Only ordinary Newton and the
// whole-step arc length run without a developer switch; the others need the
// spring extrapolation's master switch and their own.
enum class IncrementStrategy {
    ordinary_newton,        // one Newton iteration per attempt, at its end fraction
    eta_substeps,           // equal load-fraction substeps, a Newton iteration each
    augmented_arc_length,   // the spring-extrapolation arc-length controller's sub-steps
    joint_spring_plastic,   // substeps with the Riks+HW branch predictor and the acceptance update
    path_parameter,         // the path-parameter continuation once it is active, Newton substeps before
    whole_step_arc_length,  // the load-fraction continuation follows the whole step; no attempts
};

// The strategy of a mode, or the whole-step arc length when the step is
// followed whole (then the mode is not used).
IncrementStrategy increment_strategy_of(const AttemptMode& mode, bool whole_step);

// The name of a strategy, for test messages.
const char* increment_strategy_name(IncrementStrategy s);

// What a step's attempts share: its mode and its strategy.
struct StepStrategy {
    AttemptMode mode;
    IncrementStrategy strategy = IncrementStrategy::ordinary_newton;
};

// The step's strategy from the run's switches, whether the step is followed
// whole, and the tests' forced substep count (0: as the switches say; it
// splits every attempt into that many substeps, at most 64).
StepStrategy step_strategy_of(const SpringContinuationSwitches& springs, bool whole_step, int forced_substeps);

}  // namespace quellarion
