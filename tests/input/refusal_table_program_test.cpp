// Decks that name something this build cannot solve, or that are broken, are
// refused while the deck is read: a check run (-check) stops with the code,
// keyword and line of the card at fault, exactly as the full run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "refusals";

using Refusal = qlr_test::DeckRefusal;

const std::vector<Refusal> kRefusals = {
    {"unbuilt_element", "UNSUPPORTED_KEYWORD", "*ELEMENT", "TYPE=SAXA12", 10,
     "输入文件第 10 行的单元类型 SAXA12 未实现（其刚度只能取自一套固定网格的存储矩阵，未提供）"},
    {"missing_orientation", "INVALID_INPUT", "*SOLID SECTION", "ORIENTATION", 15,
     "*SOLID SECTION 引用的方向 ORI 未定义"},
    {"temperature_file", "UNSUPPORTED_PARAMETER", "*TEMPERATURE", "FILE", 18, "关键参数 FILE 尚未实现"},
    {"boundary_user", "UNSUPPORTED_PARAMETER", "*BOUNDARY", "USER", 18, "关键参数 USER 尚未实现"},
    {"cload_follower", "UNSUPPORTED_PARAMETER", "*CLOAD", "FOLLOWER", 20, "关键参数 FOLLOWER 尚未实现"},
    {"static_without_step", "INVALID_INPUT", "*STATIC", "OUTSIDE STEP", 16,
     "输入文件第 16 行的 *STATIC 不在任何 *STEP 之内"},
    {"end_step_without_step", "INVALID_INPUT", "*END STEP", "", 18,
     "输入文件第 18 行的 *END STEP 没有对应的 *STEP"},
    {"step_inside_step", "INVALID_INPUT", "*STEP", "", 18, " 第 16 行）之内，缺少 *END STEP"},
    {"part_inside_part", "INVALID_INPUT", "*PART", "", 11,
     "输入文件第 11 行的 *PART 位于尚未结束的 *PART A 之内，缺少 *END PART"},
    {"duplicate_element", "INVALID_INPUT", "*ELEMENT", "", 12, "单元 1 重复定义："},
    {"boundary_reversed", "INVALID_INPUT", "*BOUNDARY", "DOF", 18,
     "输入文件第 18 行关键字 *BOUNDARY 的最后自由度 1 小于第一自由度 3"},
    {"boundary_without_dof", "INVALID_INPUT", "*BOUNDARY", "DOF", 18,
     "输入文件第 18 行关键字 *BOUNDARY 的数据行「1」没有给出自由度"},
    {"c3d8_nine_nodes", "INVALID_INPUT", "*ELEMENT", "DATA", 11,
     "输入文件第 11 行 *ELEMENT 单元 1 给出 9 个节点，TYPE=C3D8 只有 8 个"},
    {"elset_without_name", "INVALID_INPUT", "*ELEMENT", "ELSET", 10, "的 ELSET= 没有给出集合名"},
    {"hex_coordinate", "INVALID_INPUT", "*NODE", "", 2, "输入文件第 2 行 *NODE 节点 1 的坐标不是有限数值: 0x1"},
    {"nan_static_period", "INVALID_INPUT", "*STATIC", "DATA", 17, "的数值「nan」不是十进制有限数"},
    {"hex_cload", "INVALID_INPUT", "*CLOAD", "DATA", 18, "「0x10」无法读取"},
    {"undefined_section_set", "INVALID_INPUT", "*SOLID SECTION", "ELSET", 15,
     "*SOLID SECTION 引用未定义的单元集 NOSUCH"},
    {"zero_modulus", "INVALID_INPUT", "*ELASTIC", "DATA", 13, "弹性模量 E 必须为正（材料 STEEL）"},
    {"incompressible_ratio", "INVALID_INPUT", "*ELASTIC", "DATA", 13, "泊松比非法（材料 STEEL）"},
    {"element_without_section", "INVALID_INPUT", "*ELEMENT", "", 10, "单元未找到材料截面: 1"},
    {"nlgeom_step", "UNSUPPORTED_PARAMETER", "*ELEMENT", "NLGEOM", 6, "CPE4 尚无几何非线性实现（NLGEOM=YES 会静默按小变形求解），暂不支持（KG-030）"},
    {"dload_missing_face", "INVALID_INPUT", "*DLOAD", "", 18, "单元 1（C3D4）没有第 5 面，*DLOAD 的面载荷无处作用"},
    {"cload_outside_steps", "INVALID_INPUT", "*CLOAD", "OUTSIDE STEP", 18, "*CLOAD 位于任何 *STEP 之外"},
    // The element at fault follows a brick of another type: the checks that
    // skip a model without the types they act on must still find it.
    {"hybrid_tet_after_brick", "UNSUPPORTED_PARAMETER", "*ELEMENT", "TYPE=C3D4H", 16,
     "组合「C3D4H」尚未通过 Abaqus 对标（按 C3D4 位移元求解，hyb_c3d4h_el E 差 9.1%），明确拒绝"},
    {"plastic_wedge_after_brick", "UNSUPPORTED_PARAMETER", "*PLASTIC", "", 24,
     "材料 STEEL 的 *PLASTIC 用于单元类型 C3D6（单元 2，"},
    {"unbound_connector_after_brick", "INVALID_INPUT", "*CONNECTOR SECTION", "ELSET", 16,
     "连接器单元 2 未绑定截面，禁止继承无关截面"},
    {"collapsed_shell_after_brick", "INVALID_ELEMENT_GEOMETRY", "*ELEMENT", "TYPE=S4", 16,
     "壳单元 2 退化（节点共线或重合，没有法向），不能求解"},
    {"plane_in_heat_deck", "UNSUPPORTED_KEYWORD", "*ELEMENT", "TYPE=CPS4", 14,
     "传热分析中单元类型 CPS4（单元 2）尚无热传导单元核，不能求解"},
    {"initial_stress_beyond_yield", "UNSUPPORTED_PARAMETER", "*INITIAL CONDITIONS", "TYPE=STRESS", 27,
     "初始应力 Mises 超过初始屈服应力"},
    // The data line at fault is named, not its keyword line.
    {"element_junk_line", "INVALID_INPUT", "*ELEMENT", "", 12, "输入文件第 12 行 *ELEMENT 的单元数据含非数值字段: x4"},
    {"element_short_last", "INVALID_INPUT", "*ELEMENT", "DATA", 13,
     "输入文件第 13 行 *ELEMENT 单元 3 的数据不完整：TYPE=C3D4 需要 4 个节点，只给出 2 个"},
    {"set_self_reference", "INVALID_INPUT", "*ELSET", "ELSET", 13, "*ELSET C 把自身列为成员"},
    // A names B before B is defined, and B names A: a ring, said at A's card.
    {"set_ring", "INVALID_INPUT", "*NSET", "", 12, "集合 A 经其成员集合又引用回自身（循环引用）"},
    {"initial_stress_user", "UNSUPPORTED_PARAMETER", "*INITIAL CONDITIONS", "USER", 16, "关键参数 USER 尚未实现"},
    {"spring2_dof_zero", "INVALID_INPUT", "*SPRING", "DATA", 16,
     "给 SPRING2 单元 2 的第二节点自由度 0 不在 1 到 6 之间"},
    // Unbuilt features are unsupported, not wrong input.
    {"mpc_plane_set", "UNSUPPORTED_PARAMETER", "*MPC", "PLANE", 14, "关键参数 PLANE 尚未实现"},
    {"conductivity_table", "UNSUPPORTED_PARAMETER", "*CONDUCTIVITY", "DATA", 17, "的温度相关数据尚未实现"},
    {"c3d20r_plastic", "UNSUPPORTED_PARAMETER", "*PLASTIC", "", 28,
     "材料 STEEL 的 *PLASTIC 用于单元类型 C3D20R（单元 1，"},
    {"plane_stress_plastic", "UNSUPPORTED_PARAMETER", "*ELEMENT", "PLANE STRESS", 6,
     "CPS4R 在增量（塑性材料/接触/稳定化/非线性连接器）路径按平面应变积分、未计厚度"},
    // Once refused only by the run, or not at all: a type without a mass rule
    // took no share of a gravity load and weighed nothing in inertia relief.
    {"gravity_on_s8r", "UNSUPPORTED_KEYWORD", "*DLOAD", "TYPE=S8R", 24,
     "单元类型 S8R（单元 1）尚无体载荷核，不能求解"},
    {"inertia_relief_s8r", "UNSUPPORTED_KEYWORD", "*INERTIA RELIEF", "", 21,
     "惯性释放尚不能计算单元类型 S8R（单元 1）的质量，不能求解"},
    {"cload_on_rotation_of_brick", "INVALID_INPUT", "*CLOAD", "DATA", 23,
     "集中载荷作用于模型不具有的自由度（每节点 3 个自由度） target=7 dof=5"},
    // A stop sends the step to the Newton path, which has no damping term.
    {"viscous_connector_with_stop", "UNSUPPORTED_PARAMETER", "*CONNECTOR DAMPING", "ANALYSIS", 14,
     "连接器黏性阻尼当前仅支持普通线弹性 STATIC，非线性或其他分析明确拒绝"},
    // More than 800 DOFs make the linear step sparse, where a tabled spring
    // would keep its first slope.
    {"spring_table_large", "UNSUPPORTED_PARAMETER", "*SPRING", "NONLINEAR", 566,
     "非线性弹簧（力-位移表）在超过800自由度的稀疏线性步中不能按线性刚度求解，暂不支持（模型 1029 个自由度）"},
    // Steady state is built; the transient procedure is what is refused.
    {"transient_heat", "UNSUPPORTED_PARAMETER", "*HEAT TRANSFER", "STEADY STATE", 13,
     "没有 STEADY STATE，是瞬态传热：瞬态传热过程尚未实现（只求解稳态传热）"},
};

class RefusalTable : public qlr_test::ProgramTest {};

TEST_F(RefusalTable, EachDeckIsRefusedAtCheckWithItsCodeKeywordAndLine) {
    qlr_test::expect_decks_refused(dir, kDecks, kRefusals);
}

// The element lines named in a duplicate refusal are both data lines.
TEST_F(RefusalTable, DuplicateElementNamesBothLines) {
    const fs::path deck = kDecks / "duplicate_element.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE((run.out + run.err).find("单元 1 重复定义：" + source + " 第 11 行 与 " + source + " 第 12 行"),
              std::string::npos)
        << run.out << run.err;
}

// A node written twice keeps its later coordinates, with a warning naming
// the id and both lines; the deck still solves.
TEST_F(RefusalTable, DuplicateNodeWarnsWithBothLinesAndSolves) {
    const fs::path deck = kDecks / "duplicate_node.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[WARN] keyword=*NODE source=" + source + " line=10 detail=节点 3 重复定义：" + source +
                           " 第 4 行 与 " + source + " 第 10 行，采用后一次的坐标"),
              std::string::npos)
        << run.out;
}

// A hybrid brick among plain bricks is reported once, as a model-level warning.
TEST_F(RefusalTable, HybridBrickAmongPlainBricksWarnsOnce) {
    const fs::path deck = kDecks / "hybrid_brick_warning.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::string warning = "[WARN] keyword=*ELEMENT source=" + source +
                                " line=null detail=C3D8RH 可压缩材料(nu<0.49) 按对应 C3D8R/C3D8I 位移公式求解，非 Abaqus u-p 杂交";
    const std::size_t first = run.out.find(warning);
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(warning, first + 1), std::string::npos) << run.out;
}

// A deck without any *STEP keeps its default step, which applies the
// model-level load: the same displacement as the load given in a step.
TEST_F(RefusalTable, ModelLevelLoadOfADeckWithoutStepsIsApplied) {
    const fs::path deck = kDecks / "cload_without_any_step.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((dir / "R" / "cload_without_any_step_U.csv").string());
    ASSERT_EQ(u.count(7), 1u);
    EXPECT_LT(u.at(7)[2], -1e-3);
}

// A tetrahedral deck that the heat run solves keeps its conduction kernel.
TEST_F(RefusalTable, HeatDeckWithConductionOnlyTypeStillRuns) {
    const fs::path deck = kDecks / "heat_tetra.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[INFO] HEAT COMPLETED"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quellarion
