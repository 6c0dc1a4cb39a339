#pragma once
// The increment loop's test doubles and the timings it reports to them.
#include <functional>

#include "static/step/increment_strategy.hpp"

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
// substep from 1). on_strategy sees each step's strategy when it is chosen.
struct IncrementTestHooks {
    bool force_incremental = false;
    std::function<bool(int, int)> fail_attempt;
    int eta_substeps = 0;
    std::function<bool(int, int, int)> fail_substep;
    bool general_lu = false;  // factor symmetric tangents by LU too
    std::function<void(const IncrementTimings&)> on_accepted;
    std::function<void(const StepStrategy&)> on_strategy;
};

}  // namespace quellarion
