// Broken and hostile decks that once solved as if they were sound, read past
// a table, looped without end or ran out of memory: through the built program
// each is refused at -check and in the full run with its code, keyword and
// line, or solved with the warning its data call for.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/program_run.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"


namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzz = fs::path(QLR_TEST_DECKS) / "fuzz";

using Refusal = qlr_test::DeckRefusal;

const std::vector<Refusal> kRefusals = {
    // Hardening data.
    {"plastic_one_row_negative", "INVALID_INPUT", "*PLASTIC", "DATA", 17,
     "输入文件第 17 行关键字 *PLASTIC 的屈服应力 -250. 必须为正（材料 STEEL）"},
    {"plastic_yield_zero", "INVALID_INPUT", "*PLASTIC", "DATA", 17, "的屈服应力 0. 必须为正（材料 STEEL）"},
    {"plastic_yield_word", "INVALID_INPUT", "*PLASTIC", "DATA", 17,
     "的屈服应力「abc」不是有限数值（材料 STEEL），不能按 0 处理"},
    {"plastic_yield_huge", "INVALID_INPUT", "*PLASTIC", "DATA", 17, "的屈服应力「1e400」不是有限数值"},
    {"plastic_yield_empty", "INVALID_INPUT", "*PLASTIC", "DATA", 17, "的屈服应力「」不是有限数值"},
    {"plastic_strain_descending", "INVALID_INPUT", "*PLASTIC", "DATA", 19,
     "输入文件第 19 行关键字 *PLASTIC 的塑性应变 0.05 小于上一行的 0.1（材料 STEEL，温度 0）"},
    // DOF ranges.
    {"boundary_last_dof_int_max", "INVALID_INPUT", "*BOUNDARY", "DATA", 20,
     "输入文件第 20 行关键字 *BOUNDARY 的自由度范围 1 至 2147483647 超出可约束的自由度（1 至 6，温度为 11）"},
    {"boundary_first_dof_int_min", "INVALID_INPUT", "*BOUNDARY", "DATA", 20, "的自由度范围 -2147483648 至 3 超出"},
    {"boundary_dof_seven", "INVALID_INPUT", "*BOUNDARY", "DATA", 20, "的自由度范围 7 至 7 超出"},
    {"cload_dof_seven", "INVALID_INPUT", "*CLOAD", "DATA", 25,
     "输入文件第 25 行关键字 *CLOAD 的自由度 7 超出可加载的自由度（1 至 6）"},
    {"cload_dof_zero", "INVALID_INPUT", "*CLOAD", "DATA", 25, "的自由度 0 超出可加载的自由度"},
    // Step time data.
    {"static_direct_tiny_increment", "INVALID_INPUT", "*STATIC", "DIRECT", 18,
     "输入文件第 18 行关键字 *STATIC 的固定增量 1e-09 把时间段 1 分成超过 100 个增量"},
    {"static_direct_vanishing_increment", "INVALID_INPUT", "*STATIC", "DIRECT", 18,
     "的固定增量 1e-30 把时间段 1 分成超过 100 个增量"},
    {"static_min_above_max", "INVALID_INPUT", "*STATIC", "DATA", 18, "的最小增量 0.5 大于最大增量 0.01"},
    {"static_period_below_resolution", "INVALID_INPUT", "*STATIC", "DATA", 18,
     "的时间段 1e-13 不大于时间分辨率 1e-12"},
    // Thicknesses and areas.
    {"shell_thickness_zero", "INVALID_INPUT", "*SHELL SECTION", "DATA", 13,
     "输入文件第 13 行关键字 *SHELL SECTION 的壳厚度 0. 必须为正"},
    {"shell_thickness_negative", "INVALID_INPUT", "*SHELL SECTION", "DATA", 13, "的壳厚度 -0.1 必须为正"},
    {"shell_thickness_word", "INVALID_INPUT", "*SHELL SECTION", "DATA", 13,
     "的壳厚度「abc」不是有限数值，不能按默认值 1.0 求解"},
    {"shell_thickness_huge", "INVALID_INPUT", "*SHELL SECTION", "DATA", 13, "的壳厚度「1e400」不是有限数值"},
    {"membrane_thickness_negative", "INVALID_INPUT", "*MEMBRANE SECTION", "DATA", 13, "的膜厚度 -0.2 必须为正"},
    {"truss_area_negative", "INVALID_INPUT", "*SOLID SECTION", "DATA", 11,
     "输入文件第 11 行关键字 *SOLID SECTION 的截面面积或厚度 -0.5 必须为正"},
    {"truss_area_zero", "INVALID_INPUT", "*SOLID SECTION", "DATA", 11, "的截面面积或厚度 0. 必须为正"},
    {"truss_area_word", "INVALID_INPUT", "*SOLID SECTION", "DATA", 11, "的截面面积或厚度「abc」不是有限数值"},
    {"beam_general_area_word", "INVALID_INPUT", "*BEAM GENERAL SECTION", "DATA", 11,
     "输入文件第 11 行关键字 *BEAM GENERAL SECTION 的截面面积 A「abc」不是有限数值"},
    {"beam_general_i11_word", "INVALID_INPUT", "*BEAM GENERAL SECTION", "DATA", 11,
     "输入文件第 11 行关键字 *BEAM GENERAL SECTION 的惯性矩 I11「abc」不是有限数值，不能按圆截面 A^2/(4 pi) 求解"},
    {"beam_general_i22_zero", "INVALID_INPUT", "*BEAM GENERAL SECTION", "DATA", 11, "的惯性矩 I22 0. 必须为正"},
    {"beam_general_j_negative", "INVALID_INPUT", "*BEAM GENERAL SECTION", "DATA", 11, "的扭转常数 J -1. 必须为正"},
    {"beam_general_i12_word", "INVALID_INPUT", "*BEAM GENERAL SECTION", "DATA", 11,
     "的惯性积 I12「xy」不是有限数值，不能按 0 求解"},
    // Two-node elements whose nodes coincide.
    {"truss_zero_length", "INVALID_ELEMENT_GEOMETRY", "*ELEMENT", "", 5, "eid=1 etype=T3D2 length=0 nodes=(1,2)"},
    {"springa_zero_length", "INVALID_ELEMENT_GEOMETRY", "*ELEMENT", "", 5,
     "eid=1 etype=SPRINGA length=0 nodes=(1,2)"},
};

class FuzzDecks : public qlr_test::ProgramTest {};

TEST_F(FuzzDecks, EachIsRefusedAtItsLine) { qlr_test::expect_decks_refused(dir, kFuzz, kRefusals); }

// Data the rules let stand solve, with a warning at the line that says what
// was taken instead.
TEST_F(FuzzDecks, SoundDataWithAWarningSolves) {
    struct Warned {
        const char* deck;
        const char* keyword;
        int line;
        const char* detail;
    };
    const Warned cases[] = {
        {"static_initial_above_period", "*STATIC", 18, "初始增量 2 大于时间段 1，第一个增量按时间段取"},
        {"beam_poisson_word", "*BEAM GENERAL SECTION", 10,
         "梁截面 ELSET=BAR 的 POISSON=「abc」不是数值，泊松比按 0.3 取"},
    };
    for (const Warned& c : cases) {
        SCOPED_TRACE(c.deck);
        const fs::path deck = kFuzz / (std::string(c.deck) + ".inp");
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", c.deck});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        const std::string line = std::to_string(c.line);
        const std::string warning = std::string("[WARN] keyword=") + c.keyword +
                                    " source=" + fs::weakly_canonical(deck).string() + " line=" + line +
                                    " detail=输入文件第 " + line + " 行包含关键字 " + c.keyword + "，" + c.detail;
        EXPECT_NE(run.out.find(warning), std::string::npos) << warning << "\n" << run.out;
    }
}

// An included file without line feeds was read as one line of gigabytes; a
// huge included file is refused by its size before anything is read. Both
// name the *INCLUDE line and the file.
TEST_F(FuzzDecks, IncludeOfAnUnboundedLineOrFileIsRefusedAtItsLine) {
    // Sparse files of zero bytes: no line feed anywhere, nothing written to disk.
    using Sparse = std::pair<const char*, std::uintmax_t>;
    for (const auto& [name, size] : {Sparse{"one_line.inc", kMaxDeckLineBytes + 1},
                                     Sparse{"sparse.inc", kMaxDeckFileBytes + 1}}) {
        std::ofstream(dir / name, std::ios::binary).close();
        fs::resize_file(dir / name, size);
    }
    struct Case {
        const char* file;
        std::string detail;
    };
    const std::string folder = fs::weakly_canonical(dir).string();
    const Case cases[] = {
        {"one_line.inc", "inp 行过长: " + folder + "/one_line.inc 第 1 行超过 67108864 字节"},
        {"sparse.inc", "INCLUDE 文件过大: " + folder + "/sparse.inc（4294967297 字节，上限 4294967296 字节）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path deck = dir / (std::string(c.file) + ".inp");
        std::ofstream(deck) << "*NODE\n1, 0., 0., 0.\n*INCLUDE, INPUT=" << c.file << "\n";
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        // Reading 64 MiB, not gigabytes; the sanitizer build reads several times slower.
        EXPECT_LT(run.cpu_seconds, qlr_test::kSanitized ? 10.0 : 2.0);
        const std::string text = run.out + run.err;
        const std::string head = "[INVALID_INPUT] keyword=*INCLUDE parameter=INPUT source=" +
                                 fs::weakly_canonical(deck).string() + " line=3 detail=" + c.detail;
        EXPECT_NE(text.find(head), std::string::npos) << head << "\n" << text;
    }
}

}  // namespace
}  // namespace quellarion
