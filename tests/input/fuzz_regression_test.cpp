// Decks the fuzz target found faults with, each read through the parser: the
// sound outcome is a coded refusal at the line that asks for the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "inp_parser_test_support.hpp"
#include "input/deck/keyword_scope.hpp"

namespace quellarion {
namespace {

struct FuzzCase {
    const char* deck;
    const char* keyword;
    std::int32_t line;
};

class FuzzRegression : public ::testing::TestWithParam<FuzzCase> {};

// Generation keywords with a count of billions ran until memory ran out; the
// deck's generated ids are bounded and the line asking for more is refused
// before anything is made.
TEST_P(FuzzRegression, RefusedAtTheAskingLine) {
    const FuzzCase& c = GetParam();
    const std::string path = std::string(QLR_TEST_DECKS) + "/fuzz/" + c.deck;
    const auto start = std::chrono::steady_clock::now();
    const InputDiagnostic d = test::refusal_of(path);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.keyword, c.keyword);
    EXPECT_EQ(d.line, c.line);
    EXPECT_NE(d.detail.find(std::to_string(kMaxGeneratedIds)), std::string::npos) << d.detail;
    EXPECT_LT(seconds, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, FuzzRegression,
    ::testing::Values(FuzzCase{"ngen_huge_span.inp", "*NGEN", 5},
                      FuzzCase{"nfill_huge_intervals.inp", "*NFILL", 9},
                      FuzzCase{"ncopy_huge_multiple.inp", "*NCOPY", 6},
                      FuzzCase{"elgen_huge_count.inp", "*ELGEN", 8},
                      FuzzCase{"elgen_three_counts.inp", "*ELGEN", 8}),
    [](const ::testing::TestParamInfo<FuzzCase>& info) {
        std::string name = info.param.deck;
        return name.substr(0, name.find('.'));
    });

// The bound leaves ordinary generation alone: every keyword still makes its ids.
TEST(FuzzRegressionBound, OrdinaryGenerationStillReads) {
    const test::DeckDir dir;
    const Model m = dir.parse(
        "*NODE\n1, 0., 0., 0.\n5, 4., 0., 0.\n"
        "*NGEN, NSET=ROW\n1, 5, 1\n"
        "*NCOPY, OLD SET=ROW, CHANGE NUMBER=10, MULTIPLE=2\n0., 1., 0.\n"
        "*ELEMENT, TYPE=CPS3, ELSET=E\n1, 1, 2, 11\n"
        "*ELGEN, ELSET=E\n1, 4, 1, 1, 2, 10, 10\n"
        "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=E, MATERIAL=M\n");
    EXPECT_EQ(m.nodes.size(), 15u);
    EXPECT_EQ(m.elements.size(), 8u);
    test::expect_node(m, 23, 2., 2., 0.);
    ASSERT_EQ(m.elements.count(14), 1u);
    EXPECT_EQ(m.elements.at(14).nodes, (std::vector<std::int32_t>{14, 15, 24}));
}

// Each set names the next twice, thirty deep: expanding every path to a set
// again took 2^30 visits; each set is expanded once.
TEST(FuzzRegressionSets, NestedSetsExpandOnce) {
    const auto start = std::chrono::steady_clock::now();
    const Model m = parse_inp(std::string(QLR_TEST_DECKS) + "/fuzz/nested_sets_doubling.inp");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(m.nsets.count("A"), 1u);
    EXPECT_EQ(m.nsets.at("A"), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(m.nsets.at("L17"), (std::vector<std::int32_t>{1, 2}));
    EXPECT_LT(seconds, 2.0);
}

// The bounds on hardening rows and fixed increments leave sound data alone:
// each temperature's curve ascends on its own, equal strains make a step,
// and a DIRECT step may take exactly as many increments as its INC allows.
TEST(FuzzRegressionBound, SoundHardeningRowsAndFixedIncrementsStillRead) {
    const test::DeckDir dir;
    const Model m = dir.parse(
        "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*PLASTIC\n"
        "200., 0., 20.\n300., 0.1, 20.\n150., 0., 300.\n180., 0.1, 300.\n180., 0.1, 300.\n"
        "*STEP, INC=20\n*STATIC, DIRECT\n0.05, 1.\n*END STEP\n");
    ASSERT_EQ(m.materials.at("M").plastic_points.size(), 5u);
    EXPECT_DOUBLE_EQ(m.materials.at("M").plastic_points[2].stress, 150.0);
    EXPECT_EQ(m.steps.at(0).increment_end_times.size(), 20u);
    EXPECT_EQ(m.steps.at(0).increment_end_times.back(), 1.0);
    // One increment more than INC allows is refused at the *STATIC line.
    const InputDiagnostic d =
        test::refusal_of(dir.write("over.inp", "*STEP, INC=19\n*STATIC, DIRECT\n0.05, 1.\n*END STEP\n"));
    EXPECT_EQ(d.keyword, "*STATIC");
    EXPECT_EQ(d.parameter, "DIRECT");
    EXPECT_EQ(d.line, 2);
}

}  // namespace
}  // namespace quellarion
