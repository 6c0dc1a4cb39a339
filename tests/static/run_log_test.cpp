/*
 * Checks the text and small helpers that surround a solve: limit messages, number formatting,
 * lookups by name, the process clock and the two-stream logger. The limit cases go through one
 * helper that turns a thrown error into its message, so they can compare plain strings. Each test
 * builds its own options, model or logger, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "driver/solver_options.hpp"
#include "model/amplitudes.hpp"
#include "model/model.hpp"
#include "results/solution_validation.hpp"
#include "static/state/run_log.hpp"
#include "results/solve_summary.hpp"
#include "static/step/step_setup.hpp"

using namespace quellarion;

namespace {

// Returns the message of the error thrown, or an empty string when no limit fired. The clock
// argument is the start from which elapsed time is measured.
std::string guard_message(const SolverOptions& o, SolveSummary& s,
                          std::chrono::steady_clock::time_point clock) {
    try {
        check_phase_limits("sparse_factor", s, o, clock);
    } catch (const SolutionValidationError& e) {
        // EXPECT rather than ASSERT, which needs a function returning void.
        EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
        return e.what();
    }
    return "";
}

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
// The size test must come first: with a longer tail the subtraction would wrap and compare would
// throw.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(PhaseGuard, MessagesOfEachLimit) {
    // Backdating the start gives an elapsed time of just over 3 s without sleeping; the prefix
    // checked below stops at the 3 because the decimals vary.
    const auto long_ago = std::chrono::steady_clock::now() - std::chrono::seconds(3);

    // A cancel request wins over a limit that would also fire and samples nothing.
    std::atomic<bool> cancel{true};
    SolverOptions o;
    o.cancel_flag = &cancel;
    o.max_solve_seconds = 1e-12;
    SolveSummary s;
    EXPECT_EQ(guard_message(o, s, long_ago), "[RESOURCE_LIMIT_EXCEEDED] phase=sparse_factor；用户取消求解");
    EXPECT_EQ(s.peak_working_set_bytes, 0u);

    cancel = false;
    const std::string time = guard_message(o, s, long_ago);
    EXPECT_TRUE(starts_with(time, "[RESOURCE_LIMIT_EXCEEDED] phase=sparse_factor elapsed_seconds=3")) << time;
    EXPECT_TRUE(ends_with(time, " limit_seconds=1e-12；时间上限仅在安全阶段边界检查，当前阶段已完整收尾")) << time;
    // The cancelled call left this same summary at zero, so the sample comes from the second call.
    EXPECT_GT(s.peak_working_set_bytes, 0u);

    SolverOptions mem;
    // Half a MiB is less than a running test process occupies, so this limit fires.
    mem.max_working_set_mb = 0.5;
    SolveSummary s2;
    const std::string m = guard_message(mem, s2, std::chrono::steady_clock::now());
    EXPECT_TRUE(starts_with(m, "[RESOURCE_LIMIT_EXCEEDED] phase=sparse_factor peak_working_set_mb=")) << m;
    EXPECT_TRUE(ends_with(m, " limit_mb=0.5")) << m;

    // Zero limits never fire.
    SolverOptions none;
    SolveSummary s3;
    EXPECT_EQ(guard_message(none, s3, long_ago), "");
}

TEST(RunFormats, SecondsAndMebibytes) {
    EXPECT_EQ(format_seconds(0.004), "0.00 s");
    // Zero bytes means no measurement, not a size of 0.0 MiB.
    EXPECT_EQ(format_mib(0), "不可用");
    // 1572864 / 1048576 = 1.5.
    EXPECT_EQ(format_mib(1572864), "1.5 MiB");
}

TEST(StepHelpers, ElementSetByNameAndAmplitudes) {
    Model m;
    m.elsets["B.FIXED"] = {2};
    m.elsets["A.FIXED"] = {1};
    m.elsets["XFIXED"] = {3};
    m.elsets[".FIXED"] = {4};
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(find_elset_by_name(m, "fixed"), nullptr);
    // Both dotted names match regardless of case; A wins although B was inserted first.
    EXPECT_EQ(*find_elset_by_name(m, "fixed"), std::vector<std::int32_t>{1});
    m.elsets.erase("A.FIXED");
    m.elsets.erase("B.FIXED");
    // The two sets left do not match: XFIXED has no dot before the name, and .FIXED has nothing
    // before its dot.
    EXPECT_EQ(find_elset_by_name(m, "FIXED"), nullptr);
    m.elsets["FIXED"] = {5};
    EXPECT_EQ(*find_elset_by_name(m, "Fixed"), std::vector<std::int32_t>{5});

    EXPECT_EQ(amplitude_value_at(m, "", 0.5), 1.0);
    EXPECT_EQ(amplitude_value_at(m, "NONE", 0.5), 1.0);
    EXPECT_FALSE(amplitude_uses_total_time(m, ""));
    EXPECT_FALSE(amplitude_uses_total_time(m, "NONE"));
}

TEST(RunLog, ProcessElapsedSecondsCountsFromTheProcessStart) {
    const double first = quellarion::process_elapsed_seconds();
    EXPECT_GT(first, 0.0);
    EXPECT_LT(first, 24.0 * 3600.0);
    // Twice the 30 ms demanded below, which leaves room for tick rounding.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const double second = quellarion::process_elapsed_seconds();
    // The kernel's start time is counted in clock ticks.
    EXPECT_GE(second, first + 0.03);
    EXPECT_LT(second, first + 30.0);
}

namespace quellarion {
namespace {

TEST(RunLogger, CallableWritesOnlyAtOrBelowTheVerbosity) {
    std::ostringstream file, console;
    RunLogger logger;
    logger.verbosity = 1;
    logger.primary = &file;
    logger.secondary = &console;
    const SolveLogAtLevel log = solve_log_at_level(logger);
    log(1, "progress");
    log(2, "iteration detail");
    EXPECT_EQ(file.str(), "progress\n");
    EXPECT_EQ(console.str(), "progress\n");
    // The callable made earlier obeys this change, so it reads the logger at each call and the
    // logger must outlive it.
    logger.secondary = nullptr;  // -q: the file alone
    log(1, "quiet");
    EXPECT_EQ(file.str(), "progress\nquiet\n");
    EXPECT_EQ(console.str(), "progress\n");
}

}  // namespace
}  // namespace quellarion
