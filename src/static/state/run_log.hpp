#pragma once
// The static run's logger, its phase guard and the number formats of its report.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace quellarion {

struct SolveSummary;
struct SolverOptions;

// Writes a line to the primary stream (the .log file), then to the secondary
// stream (the console echo), flushing both; nothing below the verbosity.
struct RunLogger {
    int verbosity = 1;
    std::ostream* primary = nullptr;
    std::ostream* secondary = nullptr;

    void line(int level, const std::string& text) const;
    // Whether line writes at level: a line that costs to make is made only then.
    bool writes(int level) const { return verbosity >= level; }
    // A warning: always into the .log, which keeps the run's account even
    // when it is quiet; on the console from verbosity 1.
    void warning(const std::string& text) const;
};

// A line to the logger handed down to the step's loops (the run's); nothing
// when none is, as for a loop driven outside a run.
void log_line(const RunLogger* logger, int level, const std::string& text);

// The logger's write behind its verbosity test, as a callable for drivers
// outside the run's body; the logger must outlive it.
using SolveLogAtLevel = std::function<void(int level, const std::string& text)>;
SolveLogAtLevel solve_log_at_level(const RunLogger& logger);

// The level-2 phase line "phase=<phase> seconds=<seconds, six decimals>
// peak_working_set_bytes=<bytes>".
std::string phase_line(const std::string& phase, double seconds, unsigned long long peak_bytes);

// Raises summary.peak_working_set_bytes to the process peak, then refuses the
// run (RESOURCE_LIMIT_EXCEEDED, "phase=<phase> ...") on a cancel request, an
// elapsed time above --max-solve-seconds or a peak above --max-working-set-mb.
void check_phase_limits(const std::string& phase, SolveSummary& summary,
                        const SolverOptions& options,
                        std::chrono::steady_clock::time_point solve_clock);

std::string format_seconds(double seconds);      // "1.23 s"
std::string format_mib(unsigned long long bytes); // "12.3 MiB", "不可用" for 0
std::string format_fixed6(double v);             // "%f"
std::string format_sci12(double v);              // "%.12e"
std::string format_default(double v);            // default stream format

double seconds_since(std::chrono::steady_clock::time_point start);

// Seconds since the kernel started this process (to a clock tick, the program
// starting itself again included); 0 when /proc cannot tell.
double process_elapsed_seconds();

}  // namespace quellarion
