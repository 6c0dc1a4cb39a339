/*
 * Writes log lines to up to two streams, checks a run against its cancel flag and limits, and
 * formats numbers for messages. Code without a logger at hand goes through solve_log_line, which
 * uses the logger installed by the current SolveLoggerScope. check_phase_limits reports a refusal
 * by throwing, and records the memory peak in the summary on the way.
 */
#include "static/run_log.hpp"

#include <cstdio>
#include <sstream>

#include "driver/resource_monitor.hpp"
#include "driver/solver_options.hpp"
#include "results/solution_validation.hpp"
#include "static/solve_summary.hpp"

namespace quellarion {

namespace {
// Not owned: the logger must outlive the scope that installed it. While this is null,
// solve_log_line drops its text.
const RunLogger* g_solve_logger = nullptr;
}

void RunLogger::line(int level, const std::string& text) const {
    if (verbosity < level) return;
    if (primary) {
        *primary << text << '\n';
        // Flushed line by line, so the text has left the stream's buffer if the process ends
        // abruptly.
        primary->flush();
    }
    if (secondary) {
        *secondary << text << '\n';
        secondary->flush();
    }
}

SolveLoggerScope::SolveLoggerScope(const RunLogger* logger) : previous_(g_solve_logger) {
    g_solve_logger = logger;
}

// Putting back the previous pointer lets scopes nest, provided they end in reverse order of their
// creation.
SolveLoggerScope::~SolveLoggerScope() { g_solve_logger = previous_; }

void solve_log_line(int level, const std::string& text) {
    if (g_solve_logger) g_solve_logger->line(level, text);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void check_phase_limits(const std::string& phase, SolveSummary& summary,
                        const SolverOptions& options,
                        std::chrono::steady_clock::time_point solve_clock) {
    const std::uint64_t peak = process_peak_working_set_bytes();
    // Recorded before any refusal, so the summary holds the peak even when this call throws. The
    // stored value only grows.
    if (peak > summary.peak_working_set_bytes) summary.peak_working_set_bytes = peak;
    auto refuse = [&](const std::string& detail) {
        throw SolutionValidationError(SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED,
                                      "phase=" + phase + " " + detail);
    };
    if (options.cancel_flag && options.cancel_flag->load()) refuse("cancel_requested=1");
    const double elapsed = seconds_since(solve_clock);
    // A limit of zero or less is switched off, and a run exactly at its limit still passes.
    if (options.max_solve_seconds > 0.0 && elapsed > options.max_solve_seconds) {
        refuse("elapsed_seconds=" + format_fixed6(elapsed) +
               " limit_seconds=" + format_fixed6(options.max_solve_seconds));
    }
    if (options.max_working_set_mb > 0.0) {
        // The limit counts in units of 1024 * 1024 bytes: 512 becomes 536870912 bytes.
        const double limit_bytes = options.max_working_set_mb * 1024.0 * 1024.0;
        if (static_cast<double>(summary.peak_working_set_bytes) > limit_bytes) {
            refuse("peak_working_set_bytes=" + std::to_string(summary.peak_working_set_bytes) +
                   " limit_mb=" + format_fixed6(options.max_working_set_mb));
        }
    }
}

std::string format_seconds(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    return buf;
}

std::string format_mib(unsigned long long bytes) {
    // Zero stands for a peak that could not be measured, so a text meaning "unavailable" replaces
    // "0.0 MiB".
    if (bytes == 0) return "不可用";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

std::string format_fixed6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

std::string format_sci12(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12e", v);
    return buf;
}

std::string format_default(double v) {
    std::ostringstream os;
    // Stream defaults give six significant digits: 1234567 becomes 1.23457e+06.
    os << v;
    return os.str();
}

}  // namespace quellarion
