#pragma once
// Entry of a static run: the frame around run_static_analysis (lock, output-path roles,
// live-results manifest, quarantine, failure summary), and the list of result
// files a static run moves aside.
#include <ostream>
#include <string>
#include <vector>

#include "driver/run_frame.hpp"
#include "driver/solver_options.hpp"
#include "results/solve_summary.hpp"

namespace quellarion {

// Result files to move aside: the roles' result files minus the inputs and
// the existing external custom outputs, and the per-frame displacement tables
// found in the result directory.
std::vector<std::string> solver_quarantine_paths(const RunPaths& paths);

struct ParsedDeck;

// Runs a static analysis; progress lines go to console. The model of a deck
// the caller has read already (deck not null) is taken over, not read again.
SolveSummary solve(const SolverOptions& options, std::ostream* console, ParsedDeck* deck = nullptr);

// The same for normalised options and their static_run_paths, which the
// program computes once before.
SolveSummary solve(const SolverOptions& normalised, const RunPaths& paths, std::ostream* console,
                   ParsedDeck* deck);

// Entry for embedding callers: returns the path of the final ASC2 file.
std::string solve_inp(const std::string& deck_path, const std::string& asc2_path,
                      const std::string& ntfield_path);

}  // namespace quellarion
