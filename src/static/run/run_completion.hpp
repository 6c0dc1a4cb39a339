#pragma once
// The end of a static run: maxima, validation of every frame, the final result
// files, the summary and the closing of the live-results manifest.
#include "static/state/run_state.hpp"

namespace quellarion {

SolveSummary finish_static_run(RunState& run);

}  // namespace quellarion
