#pragma once
// Entry of a static run: the frame around solve_impl (lock, output-path roles,
// live-results manifest, quarantine, failure summary), and the role lists that
// decide which files are inputs and which are results of a run.
#include <ostream>
#include <string>
#include <vector>

#include "driver/run_frame.hpp"
#include "driver/solver_options.hpp"
#include "results/solve_summary.hpp"

namespace quellarion {

using NamedSolverPath = NamedOutputPath;

// Every input and output file of a static run by role, in fixed order; roles
// with an empty path are left out. Expects normalised options.
std::vector<NamedSolverPath> named_solver_paths(const SolverOptions& options);

// The files the run reads (deck and temperature sources); never moved or written.
std::vector<std::string> solver_input_paths(const SolverOptions& options);

// Result files of the run, each once.
std::vector<std::string> solver_result_field_paths(const SolverOptions& options);

// Custom outputs outside the result directory that already exist.
std::vector<NamedSolverPath> existing_external_solver_custom_paths(const SolverOptions& options);

// Result files to move aside: the result files minus the inputs and the
// existing external custom outputs, and the per-frame displacement tables
// found in the result directory.
std::vector<std::string> solver_quarantine_paths(const SolverOptions& options);

// True when the summary path shares its file with another role, so a failure
// summary written there would destroy that file.
bool summary_path_shared_with_other_role(const SolverOptions& options);

// Throws InputError OUTPUT_PATH_CONFLICT for two roles on one file or an
// existing custom output outside the result directory.
void check_solver_output_paths(const SolverOptions& options);

struct ParsedDeck;

// Runs a static analysis; progress lines go to console. The model of a deck
// the caller has read already (deck not null) is taken over, not read again.
SolveSummary solve(const SolverOptions& options, std::ostream* console, ParsedDeck* deck = nullptr);

// Entry for embedding callers: returns the path of the final ASC2 file.
std::string solve_inp(const std::string& deck_path, const std::string& asc2_path,
                      const std::string& ntfield_path);

}  // namespace quellarion
