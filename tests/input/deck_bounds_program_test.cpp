// Decks that once cost time or memory out of all proportion to their size:
// each is refused through the built program at once, with its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kBounds = fs::path(QLR_TEST_DECKS) / "bounds";

// CPU time and peak memory a refusal may take, with room for sanitizer builds;
// CPU, not wall time, so that a loaded machine does not fail the test.
constexpr double kSeconds = 2.0;
constexpr long kMaxRssKb = 200 * 1024;

class DeckBounds : public qlr_test::ProgramTest {
protected:
    // Runs -check on deck and returns its failure summary.
    std::string refused(const fs::path& deck) {
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_LT(run.cpu_seconds, kSeconds) << deck;
        EXPECT_LT(run.max_rss_kb, kMaxRssKb) << deck;
        return qlr_test::slurp(dir / "R" / (deck.stem().string() + ".summary.json"));
    }
};

std::string field(const std::string& name, const std::string& value) {
    return "\"" + name + "\": \"" + value + "\"";
}

std::string canonical_text(const fs::path& p) { return fs::weakly_canonical(p).string(); }

struct Refusal {
    const char* deck;
    const char* keyword;
    const char* source;  // file of the refused line, in tests/decks/bounds
    int line;
    std::string detail;  // a part of the message
};

TEST_F(DeckBounds, RefusedAtOnceWithKeywordFileAndLine) {
    const std::string zero = "无法打开 inp: /dev/zero: 不是普通文件";
    const std::vector<Refusal> cases = {
        {"nset_generate_huge.inp", "*NSET", "nset_generate_huge.inp", 2,
         "GENERATE 范围过大: 1, 2000000000, 1（2000000000 个编号，模型现有 0 个）"},
        {"elset_generate_huge.inp", "*ELSET", "elset_generate_huge.inp", 2,
         "GENERATE 范围过大: 1, 2000000000, 1（2000000000 个编号，模型现有 0 个）"},
        {"generate_reversed.inp", "*NSET", "generate_reversed.inp", 2,
         "GENERATE 步长须为正: 10, 1, -3"},
        {"include_dev_zero.inp", "*INCLUDE", "include_dev_zero.inp", 2, zero},
        {"self_include.inp", "*INCLUDE", "self_include.inp", 2,
         "INCLUDE 循环引用: " + (kBounds / "self_include.inp").string()},
        {"cycle_a.inp", "*INCLUDE", "cycle_b.inc", 4,
         "INCLUDE 循环引用: " + (kBounds / "cycle_a.inp").string()},
        {"include_missing.inp", "*INCLUDE", "include_missing.inp", 2,
         "无法打开 inp: " + (kBounds / "not_there.inc").string() + ": No such file or directory"},
        {"include_directory.inp", "*INCLUDE", "include_directory.inp", 2,
         "无法打开 inp: " + (kBounds / "include_dir").string() + ": Is a directory"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.deck);
        const std::string summary = refused(kBounds / c.deck);
        EXPECT_NE(summary.find(field("status", "FAILED")), std::string::npos) << summary;
        EXPECT_NE(summary.find(field("error_code", "INVALID_INPUT")), std::string::npos) << summary;
        EXPECT_NE(summary.find(field("keyword", c.keyword)), std::string::npos) << summary;
        EXPECT_NE(summary.find(field("source", canonical_text(kBounds / c.source))), std::string::npos)
            << summary;
        EXPECT_NE(summary.find("\"line\": " + std::to_string(c.line) + "\n"), std::string::npos)
            << summary;
        EXPECT_NE(summary.find(c.detail), std::string::npos) << summary;
    }
}

TEST_F(DeckBounds, PrecheckListsWhatTheReaderRefuses) {
    // The scan before the parse follows the same includes: the cycle and the
    // device are listed as not found, and the verdict names the line.
    const auto run = qlr_test::run_program(
        dir, {"-inp", (kBounds / "self_include.inp").string(), "-out", "R", "-check"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("[预检查] 输入摘要: 关键字 4 个（3 种）, *INCLUDE 0 个，缺失 2 个"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("[预检查] *INCLUDE: self_include.inp（未找到）"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("判定: 拒绝 | 错误码 INVALID_INPUT | 关键字 *INCLUDE | 参数 INPUT | 位置 " +
                           (kBounds / "self_include.inp").string() + ":2"),
              std::string::npos)
        << run.out;
}

TEST_F(DeckBounds, ParametersOnOneKeywordLineCostInProportionToTheLine) {
    // CPU time of the whole program at two line lengths: a cost linear in the
    // line grows about fourfold, a quadratic one sixteenfold. Wall time under a
    // loaded machine or the sanitizers would say nothing.
    const auto cpu_for = [&](int params) {
        std::string line = "*HEADING";
        for (int i = 0; i < params; ++i) line += ", P" + std::to_string(i) + "=" + std::to_string(i);
        const fs::path deck = dir / ("params" + std::to_string(params) + ".inp");
        std::ofstream(deck, std::ios::binary) << line << "\n";
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;  // no element: nothing to solve
        EXPECT_NE(run.out.find("[预检查] 输入摘要: 关键字 1 个（1 种）"), std::string::npos) << run.out;
        return run.cpu_seconds;
    };
    const double small = cpu_for(62500);
    const double large = cpu_for(250000);
    EXPECT_LT(large, 8.0 * std::max(small, 0.05)) << small << " s, then " << large << " s";
}

}  // namespace
}  // namespace quellarion
