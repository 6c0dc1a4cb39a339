#pragma once
// Where a run's files go: the result folder, the deck's stem that names every
// file in it, each file of the run (the option's path when given, else its
// default in the result folder) and the table of input and output roles that
// the run frame checks, locks and quarantines. Computed once from the options;
// nothing else names a run's file.
#include <string>
#include <vector>

#include "driver/solver_options.hpp"

namespace quellarion {

// The result folder of options that name none, as given (relative to the base).
std::string result_dir_or_default(const std::string& result_dir);

struct NamedOutputPath {
    std::string role;
    std::string path;  // absolute, normalised
    bool result_field = false;
    bool custom_output = false;
};

// Appends one role with its path made absolute and normalised; an empty path
// adds nothing.
void add_named_output_path(std::vector<NamedOutputPath>& list, const std::string& role,
                           const std::string& path, bool result_field, bool custom_output);

struct RunPaths {
    std::string input;        // the deck, as in the options
    std::string result_dir;   // the options' folder, or the default one
    std::string name_prefix;  // the deck's stem: <result_dir>/<name_prefix><suffix>
    std::string summary_json;
    std::string log;   // static run: given or default; heat run: given only (it writes none)
    std::string asc2;  // given or default
    std::string u_csv;   // static run: given, else the default when CSV output is on
    std::string nt_csv;  // static run: as u_csv
    std::string ntfield;  // heat run
    std::string t_csv;    // heat run
    std::string sta;      // static run
    std::string peeq_csv;         // static run, written for inelastic models
    std::string contact_csv;      // static run, written for contact models
    std::string connector_csv;    // static run, written for connectors
    std::string constraints_csv;  // static run, verbose runs with constraints
    // Every input and output file by role, in fixed order; roles with an
    // empty path are left out.
    std::vector<NamedOutputPath> roles;
    // The files the run reads (deck and temperature sources), absolute; never
    // moved or written.
    std::vector<std::string> inputs;

    // <result_dir>/<name_prefix><suffix>
    std::string in_result_dir(const std::string& suffix) const;
    // The displacement table of frame k (from 1) that a long static run
    // writes beside the others, and the head and tail of the names of those.
    std::string frame_table(unsigned long long k) const;
    std::string frame_table_head() const;
    static const char* frame_table_tail();
};

// The paths of a static run. Options normalised (normalize_solver_options)
// give absolute paths; others give them as they are.
RunPaths static_run_paths(const SolverOptions& options);

// The paths of a heat run, from options made absolute.
RunPaths heat_run_paths(const HeatOptions& options);

}  // namespace quellarion
