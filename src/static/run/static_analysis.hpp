#pragma once
// The driver of one static analysis, called by solve with normalised options.
#include <ostream>

#include "driver/solver_options.hpp"
#include "results/solve_summary.hpp"

namespace quellarion {

class LiveResults;
struct Model;
struct ParsedDeck;
struct IncrementTestHooks;

// console: standard output when null; publisher may be null. A deck the entry
// has read already (deck not null) is not read again: the run takes its model.
SolveSummary run_static_analysis(const SolverOptions& options, std::ostream* console,
                        LiveResults* publisher, ParsedDeck* deck = nullptr);

// The same run on a model built by the caller instead of one read from
// options.input (which still names the outputs); for tests and benchmarks.
// hooks, when given, are the increment loop's test doubles (increment_loop.hpp).
SolveSummary run_static_analysis_with_model(const SolverOptions& options, std::ostream* console,
                                   LiveResults* publisher, const Model* model,
                                   const IncrementTestHooks* hooks = nullptr);

}  // namespace quellarion
