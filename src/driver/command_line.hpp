#pragma once
// The program's command line: options, key=value tokens and positionals read
// into SolverOptions, with the help text and the argument exit codes.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/solver_options.hpp"

namespace quellarion {

struct CommandLine {
    SolverOptions options;
    std::string analysis;  // "", "heat" or "static"
    bool help = false;
    std::vector<std::string> positionals;
};

// Either the run goes on with command, or the program stops with exit_code.
struct CommandLineOutcome {
    bool stop = false;
    int exit_code = 0;
    CommandLine command;
};

// Reads the tokens after the program name. Messages and the help text go to err.
CommandLineOutcome parse_command_line(const std::vector<std::string>& args,
                                      const std::string& program, std::ostream& err);

// Refuses, before any work, a --summary-json, --log, --u-csv or --nt-csv file
// of normalised options that no run could write: the path names a directory,
// or its folder is neither an existing directory nor the result directory
// (which the run creates). Writes the message to err and returns false, after
// which the program exits with 2.
bool check_output_file_options(const SolverOptions& options, std::ostream& err);

// The most threads a run starts for each logical core: more only fill the
// address space with stacks and the cores with switching.
constexpr int kThreadsPerLogicalCore = 4;

// Lowers options.threads to kThreadsPerLogicalCore times logical_cores (at
// least 1 core) when it asks for more, and returns the "[WARN] " line that
// says so; "" when the count stands.
std::string cap_thread_count(SolverOptions& options, unsigned logical_cores);

// Lowers options.threads so that the threads beyond the `running` ones whose
// address space is already reserved fit in `room`, the address space left
// under the limit `limit` (see thread_address_space.hpp), and returns the
// "[WARN] " line that says so; "" when the count stands.
std::string cap_threads_to_address_space(SolverOptions& options, std::int32_t running, std::uint64_t room,
                                         std::uint64_t limit);

// Writes the help text.
void usage(const std::string& program, std::ostream& err);

// Optional sign followed by one or more decimal digits, nothing else.
bool is_int_token(const std::string& token);

// True when token is key + "=" + rest; out then receives rest.
bool parse_kv(const std::string& token, const std::string& key, std::string& out);

}  // namespace quellarion
