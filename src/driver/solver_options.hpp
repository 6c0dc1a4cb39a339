#pragma once
// The options of a static run and of a heat run, and the one place where the
// paths of a static run are made absolute.
#include <atomic>
#include <cstdint>
#include <string>

#include "fields/temperature_map_options.hpp"

namespace quellarion {

struct DeveloperSwitches;

enum class SparseBackend : int { eigen = 0, amgcl = 1, mkl = 2, mumps = 3 };

struct SolverOptions {
    std::string input;
    std::string result_dir;
    std::string out_asc2;
    std::string ntfield_input;
    std::string msh_input;
    std::string temp_input;
    std::string base_dir;
    std::int32_t threads = 0;
    bool echo_to_console = true;
    bool interpolate = true;
    TempMapOptions temp_map;
    bool zero_initial_temperatures = true;
    double exterior_tol = 0.05;
    double absolute_exterior_tol = 0.0;
    std::int32_t max_increments = 0;
    double max_solve_seconds = 0.0;
    std::uint64_t max_sparse_triplets = 0;
    double max_working_set_mb = 0.0;
    const std::atomic<bool>* cancel_flag = nullptr;  // not owned: an embedding caller's or the signal one
    // Not owned: the switches the program read at its start; null, the run
    // reads the process environment at its start.
    const DeveloperSwitches* developer_switches = nullptr;
    // For the program, whose process ends right after its run: a completed
    // run leaves its memory (model, frames, factorisation) to the operating
    // system instead of freeing it piece by piece after its last phase line,
    // which is slow on large models. Its files are complete and closed first.
    bool leave_memory_at_exit = false;
    SparseBackend sparse_backend = SparseBackend::eigen;
    bool skip_thermal = false;
    bool skip_mechanical = false;
    bool check_only = false;
    bool asc2_enabled = true;
    bool legacy_asc2 = true;
    std::int32_t live_output_every = 1;
    bool csv_enabled = true;
    bool sta_enabled = true;
    std::string u_csv;
    std::string nt_csv;
    std::string summary_json;
    std::string log;
    std::int32_t verbosity = 1;
    double small_deformation_limit = 0.1;
};

struct HeatOptions {
    std::string input;
    std::string result_dir;
    std::string ntfield_out;
    std::string asc2_out;
    std::string t_csv;
    std::string log;
    std::string summary_json;
    std::int32_t verbosity = 1;
    bool legacy_asc2 = true;
    bool check_only = false;  // stop after reading and checking the deck
    // Tested at the heat run's phase boundaries; not owned.
    const std::atomic<bool>* cancel_flag = nullptr;
    // Not owned: the switches the program read at its start; null, the run
    // reads the process environment when it reads the deck.
    const DeveloperSwitches* developer_switches = nullptr;
};

// Absolute, normalised copy of options. input is taken below caller_cwd (the
// process's current directory when empty); every other relative path below
// base_dir (caller_cwd when base_dir is empty); an empty result_dir becomes
// result_dir_or_default's (run_paths). Idempotent. Exceptions of the path functions pass through.
SolverOptions normalize_solver_options(const SolverOptions& options,
                                       const std::string& caller_cwd);

}  // namespace quellarion
