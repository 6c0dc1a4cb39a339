// Decks with springs, masses, pre-tension sections, releases and connectors
// that this build cannot solve, or whose references do not resolve: the
// program stops at -check and at a full run with the code, keyword and line
// of the card at fault; a pre-tension cut through solid elements solves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/program_run.hpp"
#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "springs";

using Refusal = qlr_test::DeckRefusal;

const std::vector<Refusal> kRefusals = {
    {"spring_property", "UNSUPPORTED_KEYWORD", "*SPRING", "", 16, "第 16 行的 *SPRING 定义的弹簧不作用于任何 SPRING1、SPRING2 或 SPRINGA 单元"},
    {"spring_one_row", "UNSUPPORTED_PARAMETER", "*SPRING", "NONLINEAR", 16, "关键参数 NONLINEAR 尚未实现"},
    {"mass_undefined_set", "INVALID_INPUT", "*MASS", "ELSET", 16, "*MASS 引用未定义的单元集 NOSUCH"},
    {"mass_on_cube", "INVALID_INPUT", "*MASS", "ELSET", 16,
     "输入文件第 16 行的 *MASS（ELSET=CUBE）作用于单元 1（C3D8），*MASS 只给 MASS 单元质量"},
    {"nonstructural_mass_per_length_on_cube", "INVALID_INPUT", "*NONSTRUCTURAL MASS", "UNITS", 16,
     "输入文件第 16 行的 *NONSTRUCTURAL MASS 按单位长度（只用于梁和桁架单元）给出，不能作用于单元 1（C3D8）"},
    {"nonstructural_mass_undefined_set", "INVALID_INPUT", "*NONSTRUCTURAL MASS", "ELSET", 16,
     "*NONSTRUCTURAL MASS 引用未定义的单元集 NOSUCH"},
    {"pretension_undefined_surface", "INVALID_INPUT", "*PRE-TENSION SECTION", "SURFACE", 18,
     "*PRE-TENSION SECTION 引用未定义的面 NOSUCH，预紧截面不能建立"},
    {"pretension_undefined_node_set", "INVALID_INPUT", "*PRE-TENSION SECTION", "NODE", 18,
     "*PRE-TENSION SECTION 的参考节点集 BOLT_REF 未定义或为空"},
    {"release_not_beam", "INVALID_INPUT", "*RELEASE", "", 16, "RELEASE单元不存在或不是两节点梁单元(B31/B33/B21/B23)"},
    {"connector_undefined_behavior", "INVALID_INPUT", "*CONNECTOR SECTION", "BEHAVIOR", 16,
     "连接器引用不存在的行为 b1"},
    {"connector_unknown_type", "UNSUPPORTED_PARAMETER", "*CONNECTOR SECTION", "CONNECTION TYPE", 16,
     "连接器截面 CUBE 的连接类型 ALIGN 尚无求解实现"},
    {"connector_viscous_nlgeom", "UNSUPPORTED_PARAMETER", "*CONNECTOR DAMPING", "ANALYSIS", 20,
     "连接器黏性阻尼当前仅支持普通线弹性 STATIC"},
    {"connector_viscous_bushing", "UNSUPPORTED_PARAMETER", "*CONNECTOR DAMPING", "CONNECTION TYPE", 19,
     "当前黏性连接器仅验证本例 CARTESIAN,CARDAN 组合"},
};

class DiscreteRefusals : public qlr_test::ProgramTest {};

TEST_F(DiscreteRefusals, EachDeckIsRefusedAtCheckAndRunWithItsCodeKeywordAndLine) {
    qlr_test::expect_decks_refused(dir, kDecks, kRefusals);
}

// Both ends of the 2 x 2 x 2 block held, 1000 on the reference node: the
// cut opens along z by exactly the reference node's displacement, the
// transverse motion across the cut is continuous, and the two identical
// halves move symmetrically.
TEST_F(DiscreteRefusals, PretensionCutThroughSolidsSolves) {
    const fs::path deck = kDecks / "pretension_hex.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((dir / "R" / "pretension_hex_U.csv").string());
    ASSERT_EQ(u.count(100), 1u);
    const double opening = u.at(100)[0];
    EXPECT_GT(opening, 1e-6);
    // Copies in the order the lower elements' top faces meet their nodes.
    const std::pair<int, int> pairs[] = {{10, 101}, {13, 102}, {14, 103}, {11, 104}, {15, 105},
                                         {12, 106}, {16, 107}, {17, 108}, {18, 109}};
    for (const auto& [source, copy] : pairs) {
        SCOPED_TRACE(source);
        ASSERT_EQ(u.count(source), 1u);
        ASSERT_EQ(u.count(copy), 1u);
        const auto& s = u.at(source);
        const auto& c = u.at(copy);
        EXPECT_NEAR(c[0], s[0], 1e-12);
        EXPECT_NEAR(c[1], s[1], 1e-12);
        EXPECT_NEAR(c[2] - s[2], opening, 1e-9 * opening);
        EXPECT_NEAR(c[2], -s[2], 1e-9 * opening);
    }
}

}  // namespace
}  // namespace quellarion
