#pragma once
// The driver of one static analysis, called by solve with normalised options.
#include <ostream>

#include "driver/solver_options.hpp"
#include "static/solve_summary.hpp"

namespace quellarion {

class LiveResults;

// console: standard output when null; publisher may be null.
SolveSummary solve_impl(const SolverOptions& options, std::ostream* console,
                        LiveResults* publisher);

}  // namespace quellarion
