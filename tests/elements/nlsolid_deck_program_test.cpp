// What the deck reader lets through to the nonlinear solid kernels and what it
// still refuses at the material card, naming the element type: a check run
// tells the truth about both.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "nlsolid";

class NonlinearSolidDecks : public qlr_test::ProgramTest {};

TEST_F(NonlinearSolidDecks, PlasticHexahedronPassesTheCheck) {
    const fs::path deck = kDecks / "plastic_c3d8_static.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check", "-q"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::string summary = qlr_test::slurp(dir / "R" / "plastic_c3d8_static.summary.json");
    EXPECT_NE(summary.find("\"status\": \"CHECK_ONLY\""), std::string::npos) << summary;
}

struct Refusal {
    const char* deck;
    const char* keyword;
    int line;
    const char* type;
};

TEST_F(NonlinearSolidDecks, HistoryWithoutAKernelIsRefusedNamingTheType) {
    const Refusal cases[] = {
        {"creep_cax4", "*CREEP", 11, "CAX4"},
        {"creep_cps3", "*CREEP", 10, "CPS3"},
    };
    for (const Refusal& c : cases) {
        const fs::path deck = kDecks / (std::string(c.deck) + ".inp");
        const std::string source = fs::weakly_canonical(deck).string();
        const std::string head = std::string("[UNSUPPORTED_KEYWORD] keyword=") + c.keyword +
                                 " source=" + source + " line=" + std::to_string(c.line) + " detail=";
        const std::string tail = std::string("（单元 1）：单元类型 ") + c.type + " 没有该材料的非线性单元核";
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", c.deck, "-check"});
        EXPECT_EQ(run.code, 1) << c.deck;
        const std::string text = run.out + run.err;
        EXPECT_NE(text.find(head), std::string::npos) << c.deck << "\n" << head << "\n" << text;
        EXPECT_NE(text.find(tail), std::string::npos) << c.deck << "\n" << text;
    }
}

// Where the model-level element rules already exclude the combination, they
// refuse first, before any material card.
TEST_F(NonlinearSolidDecks, ElementRulesRefuseBeforeTheMaterialCard) {
    const struct {
        const char* deck;
        const char* head;
        const char* detail;
    } cases[] = {
        {"viscoelastic_cps4", "[UNSUPPORTED_PARAMETER] keyword=*CREEP parameter=ELEMENT",
         "蠕变材料只支持 C3D8/C3D8R/C3D8I/C3D8IH/C3D4/C3D10/CAX4/CAX4R/CPE3/CPS3，当前 CPS4"},
        {"plastic_cps4i", "[UNSUPPORTED_PARAMETER] keyword=*ELEMENT parameter=MATERIAL", "CPS4I 只支持线弹性材料"},
    };
    for (const auto& c : cases) {
        const fs::path deck = kDecks / (std::string(c.deck) + ".inp");
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", c.deck, "-check"});
        EXPECT_EQ(run.code, 1) << c.deck;
        const std::string text = run.out + run.err;
        EXPECT_NE(text.find(c.head), std::string::npos) << c.deck << "\n" << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << c.deck << "\n" << text;
    }
}

}  // namespace
}  // namespace quellarion
