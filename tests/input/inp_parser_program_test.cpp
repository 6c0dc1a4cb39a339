// Decks refused or accepted by the interpreter, through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/program_run.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

// Empties and recreates the directory under a name fixed by the suffix, so results left by an
// aborted run can't satisfy a later one. Two tests with the same suffix would delete each other's
// output.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("qlr_parser_program_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// QLR_TEST_DECKS must be defined by the build as a string literal, the directory that holds the
// decks.
const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "parser";

TEST(ParserProgram, RefusalInsideAnIncludeEndsAtParseWithItsFileAndLine) {
    const fs::path dir = fresh_dir("refused");
    const fs::path deck = kDecks / "refused_in_include.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-q"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    // The program is expected to write its summary even when it refuses the deck, under the -out
    // directory and named after the deck's stem.
    const std::string summary = qlr_test::slurp(dir / "R" / "refused_in_include.summary.json");
    // The source is compared as a resolved path, and it must be that of the include, not of the
    // deck passed to -inp.
    const std::string inc = fs::weakly_canonical(kDecks / "include" / "bar_mesh.inc").string();
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"stage\": \"PARSE\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"error_code\": \"UNSUPPORTED_KEYWORD\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"keyword\": \"*NODE RESPONSE\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"source\": \"" + inc + "\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"line\": 8"), std::string::npos) << summary;
    fs::remove_all(dir);
}

TEST(ParserProgram, CheckOnlyOnAPartPlacedTwice) {
    const fs::path dir = fresh_dir("check");
    const fs::path deck = kDecks / "two_instances_check.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
    // A check run ends with code 0, and its summary carries a status of its own, CHECK_ONLY.
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("节点 16 | 单元 2"), std::string::npos) << run.out;
    const std::string summary = qlr_test::slurp(dir / "R" / "two_instances_check.summary.json");
    EXPECT_NE(summary.find("\"status\": \"CHECK_ONLY\""), std::string::npos) << summary;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quellarion
