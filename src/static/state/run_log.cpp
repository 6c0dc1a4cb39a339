/*
 * Carries the log output of a run, its clocks and its limit checks. Lines pass through RunLogger,
 * directly, through a possibly null pointer, or through a callable made from it.
 * check_phase_limits is meant for the boundary between two phases: it returns quietly or throws,
 * and updates the memory peak in the summary. The format helpers give messages one common number
 * style.
 */
#include "static/state/run_log.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/number_format.hpp"
#include "driver/cancel_request.hpp"
#include "driver/resource_monitor.hpp"
#include "driver/solver_options.hpp"
#include "base/solution_error.hpp"
#include "results/solve_summary.hpp"

namespace quellarion {

void RunLogger::line(int level, const std::string& text) const {
    if (verbosity < level) return;
    if (primary) {
        *primary << text << '\n';
        primary->flush();
    }
    if (secondary) {
        *secondary << text << '\n';
        secondary->flush();
    }
}

void RunLogger::warning(const std::string& text) const {
    // Unlike line, the primary stream gets a warning at any verbosity; the secondary needs at
    // least 1. At verbosity 0 a warning thus appears on the primary alone.
    if (primary) {
        *primary << text << '\n';
        primary->flush();
    }
    if (secondary && verbosity >= 1) {
        *secondary << text << '\n';
        secondary->flush();
    }
}

SolveLogAtLevel solve_log_at_level(const RunLogger& logger) {
    // The callable holds a reference, so the logger must outlive each copy of it.
    return [&logger](int level, const std::string& text) { logger.line(level, text); };
}

void log_line(const RunLogger* logger, int level, const std::string& text) {
    if (logger) logger->line(level, text);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double process_elapsed_seconds() {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may hold blanks; the start time is the 20th
    // field after it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The twentieth read leaves the start time in field. A shorter line puts the stream in a
    // failed state, and the test below returns 0, the answer for an unknown age.
    for (int k = 0; k < 20 && (fields >> field); ++k) {
    }
    if (!fields) return 0.0;
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    // The start time counts clock ticks since boot, so it must be compared with the boot clock,
    // not with the time of day. At 100 ticks per second, 12345 means 123.45 s after boot.
    if (ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0.0;
    const double started = std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
    const double elapsed = static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec) - started;
    // Keeps rounding of the tick count from giving a negative age.
    return elapsed > 0.0 ? elapsed : 0.0;
}

namespace {

std::string general12(double v) {
    std::ostringstream os;
    os.precision(12);
    os << v;
    return os.str();
}

}  // namespace

void check_phase_limits(const std::string& phase, SolveSummary& summary,
                        const SolverOptions& options,
                        std::chrono::steady_clock::time_point solve_clock) {
    auto refuse = [&](const std::string& detail) {
        // Details begin with their own blank, as nothing is put between the phase name and them.
        throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED, "phase=" + phase + detail);
    };
    // A cancel request wins over every limit and samples nothing.
    refuse_if_cancelled(options.cancel_flag, phase);
    const double elapsed = seconds_since(solve_clock);
    const std::uint64_t peak = process_peak_working_set_bytes();
    // Stored before the limits are tested, so a refusal for time or memory still leaves the peak
    // in the summary.
    if (peak > summary.peak_working_set_bytes) summary.peak_working_set_bytes = peak;
    // Zero or less switches the limit off. The message says that the current phase has finished,
    // so a call from inside a phase would make it untrue.
    if (options.max_solve_seconds > 0.0 && elapsed > options.max_solve_seconds) {
        refuse(" elapsed_seconds=" + general12(elapsed) + " limit_seconds=" +
               general12(options.max_solve_seconds) + "；时间上限仅在安全阶段边界检查，当前阶段已完整收尾");
    }
    const double peak_mb = static_cast<double>(peak) / (1024.0 * 1024.0);
    // Compares the peak sampled by this call, not the one kept in the summary. A value equal to
    // the limit passes.
    if (options.max_working_set_mb > 0.0 && peak_mb > options.max_working_set_mb) {
        refuse(" peak_working_set_mb=" + general12(peak_mb) +
               " limit_mb=" + general12(options.max_working_set_mb));
    }
}

std::string phase_line(const std::string& phase, double seconds, unsigned long long peak_bytes) {
    return "phase=" + phase + " seconds=" + format_fixed(seconds, 6) +
           " peak_working_set_bytes=" + std::to_string(peak_bytes);
}

std::string format_seconds(double seconds) { return format_fixed(seconds, 2) + " s"; }

std::string format_mib(unsigned long long bytes) {
    // Zero means no measurement, and the text says "unavailable" in place of a size.
    if (bytes == 0) return "不可用";
    return format_fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MiB";
}

std::string format_fixed6(double v) { return format_fixed(v, 6); }

std::string format_sci12(double v) { return format_scientific(v, 12); }

std::string format_default(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace quellarion
