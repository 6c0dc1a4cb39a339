// What a check run (-check) passes, the full run solves: the refusals left to
// the run are the conditions only the run can know (the equation count, a
// value the solve gives), and each is reported with its code after a clean
// check. What the reader reads over without refusing it is said as a warning
// at its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "refusals";

class CheckAndRun : public qlr_test::ProgramTest {};

struct RunTimeRefusal {
    const char* deck;
    std::vector<std::string> options;  // beside -inp and -out
    const char* code;
    const char* keyword;
    const char* detail;  // a piece of the detail text
};

TEST_F(CheckAndRun, RunTimeRefusalsFollowACleanCheck) {
    const std::vector<RunTimeRefusal> cases = {
        // Under 800 equations only a triplet limit (or the multigrid backend)
        // makes the linear step sparse, where a tabled spring cannot be
        // iterated; the refusal names the spring element's line.
        {"spring_table_sparse", {"--max-sparse-triplets", "100000000"}, "UNSUPPORTED_PARAMETER", "*SPRING",
         "非线性弹簧（力-位移表）在稀疏线性步中（选项要求稀疏求解）不能按线性刚度求解"},
        // Whether a held slave DOF agrees with its equation shows in the
        // solution; the refusal names the *BOUNDARY line the check warned about.
        {"equation_against_boundary", {}, "INVALID_INPUT", "*BOUNDARY",
         "边界条件作用于约束方程的从属自由度，与约束决定的值矛盾"},
        // Whether an arc-length step takes the pressure as a follower shows
        // when the step is set up; the refusal names its *STATIC line.
        {"riks_follower_pressure", {}, "UNSUPPORTED_PARAMETER", "*STATIC",
         "not implemented: follower pressure loads in the static arc-length continuation of NLGEOM step 'STEP-1'"},
    };
    for (const RunTimeRefusal& c : cases) {
        SCOPED_TRACE(c.deck);
        const fs::path deck = kDecks / "run_time" / (std::string(c.deck) + ".inp");
        ASSERT_TRUE(fs::exists(deck)) << deck;
        for (const bool check : {true, false}) {
            const fs::path out = dir / (std::string(c.deck) + (check ? "_check" : "_run"));
            std::vector<std::string> args = {"-inp", deck.string(), "-out", out.string()};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (check) args.push_back("-check");
            const auto run = qlr_test::run_program(dir, args);
            const std::string text = run.out + run.err;
            const std::string summary = qlr_test::slurp(out / (std::string(c.deck) + ".summary.json"));
            if (check) {
                EXPECT_EQ(run.code, 0) << text;
                EXPECT_NE(summary.find("\"status\": \"CHECK_ONLY\""), std::string::npos) << summary;
                continue;
            }
            EXPECT_EQ(run.code, 1) << text;
            EXPECT_NE(text.find(std::string("[") + c.code + "] keyword=" + c.keyword), std::string::npos) << text;
            EXPECT_NE(text.find(c.detail), std::string::npos) << text;
            EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
            EXPECT_NE(summary.find(std::string("\"error_code\": \"") + c.code + "\""), std::string::npos) << summary;
            EXPECT_EQ(text.find(" line=null "), std::string::npos) << text;
        }
    }
}

// The support on the equation's dependent DOF is said at its line by the
// check, and the run's refusal of the contradiction carries that line.
TEST_F(CheckAndRun, SupportOnAnEquationsDependentDofIsNamedAtItsLine) {
    const fs::path deck = kDecks / "run_time" / "equation_against_boundary.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    const std::string warning = "[WARN] keyword=*BOUNDARY source=" + source +
                                " line=26 detail=输入文件第 26 行 *BOUNDARY 作用于 *EQUATION 的从属自由度 node=7 dof=3";
    const auto check = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "C", "-check"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(warning), std::string::npos) << check.out;
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const std::string text = run.out + run.err;
    EXPECT_NE(text.find("[INVALID_INPUT] keyword=*BOUNDARY source=" + source + " line=26"), std::string::npos) << text;
    const std::string summary = qlr_test::slurp(fs::path(dir) / "R" / "equation_against_boundary.summary.json");
    EXPECT_EQ(summary.find("\"line\": null"), std::string::npos) << summary;
}

// Node 1 is written with its id alone (the origin), and the load set TOP is
// given on two cards: the second replaces the first, which -check says at the
// second card's line, naming the first; the run solves what the deck holds.
TEST_F(CheckAndRun, NodeWithItsIdAloneAndARedefinedSetSolveWithAWarning) {
    const fs::path deck = kDecks / "node_id_only.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    const std::string warning = "[WARN] keyword=*NSET source=" + source + " line=18 detail=集合 TOP 再次定义：本卡片取代" +
                                source + " 第 16 行的同名集合（成员不合并，只保留本卡片的成员）";
    const auto check = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "C", "-check"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(warning), std::string::npos) << check.out;
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
    // Only nodes 7 and 8 carry the load: the cube's top does not stay level.
    const auto u = qlr_test::read_u_csv((dir / "R" / "node_id_only_U.csv").string());
    ASSERT_EQ(u.size(), 8u);
    EXPECT_EQ(u.at(1)[0], 0.0);
    EXPECT_GT(u.at(7)[2], 0.0);
    EXPECT_GT(u.at(7)[2], u.at(5)[2] + 1e-9);
}

// A *SPRING with its stiffness line alone acts on DOF 1 (the reader's rule
// for a missing DOF line): the run solves it, and both runs say how it was read.
TEST_F(CheckAndRun, SpringWithoutItsDofLineSolvesWithAWarning) {
    const fs::path deck = kDecks / "spring1_without_dof_line.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    const std::string warning = "[WARN] keyword=*SPRING source=" + source +
                                " line=15 detail=输入文件第 15 行：*SPRING（ELSET=K）只有刚度行、没有自由度行，SPRING1 "
                                "单元按第 1 自由度作用";
    for (const bool check : {true, false}) {
        std::vector<std::string> args = {"-inp", deck.string(), "-out", check ? "C" : "R"};
        if (check) args.push_back("-check");
        const auto run = qlr_test::run_program(dir, args);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace quellarion
