// What the deck reader lets through to the nonlinear solid kernels and what it
// still refuses at the material card, naming the element type: a check run
// tells the truth about both.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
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

// A C3D8R bar (10 x 1 x 1, free to contract) pulled by a dead load of 300
// under NLGEOM, then unloaded. The true stress s = 300 / a with the current
// area a = exp(2 e_lat), e_lat = -nu s / E - ep / 2, follows s = 250 + 1000 ep;
// the length is exp(s / E + ep) times 10 while loaded and exp(ep) times 10
// after unloading.
TEST_F(NonlinearSolidDecks, PlasticReducedHexahedronBarUnderNlgeomHardensAndUnloadsElastically) {
    const double E = 200000.0, nu = 0.3, sy = 250.0, H = 1000.0, P = 300.0, L = 10.0;
    double ep = 0.0, s = sy;
    for (int it = 0; it < 200; ++it) {
        s = P / std::exp(2.0 * (-nu * s / E - ep / 2.0));
        ep = (s - sy) / H;
    }
    ASSERT_NEAR(s, sy + H * ep, 1e-9);
    ASSERT_GT(ep, 0.06);  // the area change matters: small-strain theory gives 0.05
    const fs::path deck = kDecks / "plastic_c3d8r_nlgeom_bar.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // The frame of the full load is the one of the longest bar (node 5 is a
    // tip corner); the increments are the loop's own choice.
    std::map<int, std::array<double, 3>> loaded;
    int frames = 0;
    for (int k = 1;; ++k) {
        const fs::path p = dir / "R" / ("plastic_c3d8r_nlgeom_bar_Step-" + std::to_string(k) + "_U.csv");
        if (!fs::exists(p)) break;
        ++frames;
        const auto frame = qlr_test::read_u_csv(p.string());
        if (loaded.empty() || frame.at(5)[0] > loaded.at(5)[0]) loaded = frame;
    }
    ASSERT_GE(frames, 20);
    const auto unloaded = qlr_test::read_u_csv((dir / "R" / "plastic_c3d8r_nlgeom_bar_U.csv").string());
    ASSERT_FALSE(unloaded.empty());
    const double tip_loaded = loaded.at(5)[0], tip_unloaded = unloaded.at(5)[0];
    // The midpoint strain increments sum to the logarithmic strain up to
    // terms of the third order in each increment.
    EXPECT_NEAR(tip_loaded, L * (std::exp(s / E + ep) - 1.0), 1e-4 * tip_loaded);
    EXPECT_NEAR(tip_unloaded, L * (std::exp(ep) - 1.0), 1e-4 * tip_unloaded);
    // Unloading slope E: the elastic part recovered over the plastically stretched length.
    EXPECT_NEAR((tip_loaded - tip_unloaded) / (L * std::exp(ep)), std::exp(s / E) - 1.0, 1e-3 * s / E);
    // Lateral contraction: plastic flow keeps the volume, the elastic part does not.
    EXPECT_NEAR(loaded.at(20)[1], std::exp(-nu * s / E - ep / 2.0) - 1.0, 1e-5);
    std::istringstream peeq(qlr_test::slurp(dir / "R" / "plastic_c3d8r_nlgeom_bar_PEEQ.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(peeq, line));
    int rows = 0;
    while (std::getline(peeq, line)) {
        ++rows;
        EXPECT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), ep, 1e-5) << line;
    }
    EXPECT_EQ(rows, 4 * 8);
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
