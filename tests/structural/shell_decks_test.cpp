// Shell decks through the built program: the refusals the reader makes
// before the first step, and (once the structural dispatcher takes shells)
// the cantilever strips against the beam solution.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;

namespace {

// QLR_TEST_DECKS is a macro the build has to define as a path or string; without it nothing here
// compiles.
const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "shells";

class ShellDecks : public qlr_test::ProgramTest {};

// Each deck must end with exit code 1 under -check. Both output streams are joined before the
// search, so a message may arrive on either one.
TEST_F(ShellDecks, UnsolvableShellsAreRefusedAtCheckWithTheirCode) {
    struct Case {
        const char* deck;
        const char* code;
        int line;
        const char* detail;
    } cases[] = {
        {"sax1", "UNSUPPORTED_KEYWORD", 4, "SAX1 未实现（两节点轴对称壳没有刚度）"},
        {"s8r_nlgeom", "UNSUPPORTED_PARAMETER", 10, "S8R 只按线弹性求解，不能用于 NLGEOM 分析步"},
        {"collapsed_s4", "INVALID_ELEMENT_GEOMETRY", 6, "壳单元 1 退化"},
    };
    for (const Case& c : cases) {
        const fs::path deck = kDecks / (std::string(c.deck) + ".inp");
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", (dir / c.deck).string(), "-check"});
        const std::string text = run.out + run.err;
        EXPECT_EQ(run.code, 1) << c.deck << "\n" << text;
        EXPECT_NE(text.find(std::string("[") + c.code + "] keyword=*ELEMENT"), std::string::npos) << c.deck << "\n" << text;
        // The spaces on both sides make the number exact: " line=4 " does not match a message that
        // says line=40.
        EXPECT_NE(text.find(" line=" + std::to_string(c.line) + " "), std::string::npos) << c.deck << "\n" << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << c.deck << "\n" << text;
    }
}

TEST_F(ShellDecks, CantileverStripsGiveTheBeamDeflection) {
    const double L = 10, b = 1, t = 0.1, E = 1e7, P = 1.0;
    // Tip deflection P L^3 / (3 E I) with I = b t^3 / 12: 1000 / 2500 = 0.4, so the 1% band below
    // is 0.004.
    const double exact = P * L * L * L / (3 * E * b * t * t * t / 12);
    for (const char* name : {"strip_s4", "strip_s4r"}) {
        // The program is given a bare file name, so the deck has to lie in the run directory
        // first.
        fs::copy_file(kDecks / (std::string(name) + ".inp"), dir / (std::string(name) + ".inp"));
        const auto run = qlr_test::run_program(dir, {"-q", std::string(name) + ".inp"});
        // Only this one message leads to a skip; another failure falls through to the assertion
        // below. The skip leaves the whole test, so the second strip is not tried either.
        if (run.code != 0 && (run.err + run.out).find("not implemented: structural element") != std::string::npos)
            GTEST_SKIP() << "the structural dispatcher does not take shells yet";
        ASSERT_EQ(run.code, 0) << run.err;
        const auto u = qlr_test::read_u_csv((rd() / (std::string(name) + "_U.csv")).string());
        for (int node : {21, 42, 63}) EXPECT_NEAR(u.at(node)[2], exact, 0.01 * exact) << name << " node " << node;
    }
}

}  // namespace

namespace {

TEST_F(ShellDecks, ASetWithoutThicknessIsWarnedOnceAndTakesOne) {
    const fs::path deck = kDecks / "no_thickness.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", (dir / "nt").string(), "-check"});
    const std::string text = run.out + run.err;
    EXPECT_EQ(run.code, 0) << text;
    const std::string warning = "壳单元集 PLATE 没有截面厚度，按 1.0 计算";
    const auto first = text.find(warning);
    EXPECT_NE(first, std::string::npos) << text;
    // Searching again from first + 1 proves there is no second copy. If the first search failed,
    // npos + 1 wraps to 0 and this search finds nothing as well, so only the check above reports.
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
}

}  // namespace
