#pragma once
// A steady-state heat run from deck to result files (the body), and the frame
// around it: lock, output roles, live results, quarantine, failure summary.
#include <ostream>
#include <string>
#include <vector>

#include "driver/solver_options.hpp"
#include "heat/heat_run.hpp"

namespace quellarion {

class LiveResults;
struct ParsedDeck;

// The body. Options must be absolute already; out null means standard output,
// live null means no live output; a deck read already (deck not null) is taken
// over instead of read again. Throws on every failure.
HeatSummary solve_heat_impl(const HeatOptions& options, std::ostream* out, LiveResults* live,
                            ParsedDeck* deck = nullptr);

// The frame: what solve_heat does. Throws after writing the failure artefacts.
HeatSummary run_heat_analysis(const HeatOptions& options, std::ostream* out, ParsedDeck* deck = nullptr);

// Result-field paths of the run's role table, duplicates (same path) removed.
std::vector<std::string> heat_result_field_paths(const HeatOptions& options);

}  // namespace quellarion
