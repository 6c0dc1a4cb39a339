// The stop fields of a RIKS data line (maximum load factor, monitor node, DOF
// and value) have no reader: a deck that gives any of them is refused at its
// *STATIC line by -check and by the run, a malformed one as invalid input.
// The first four fields keep their meaning, and blank stop fields are no stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "refusals";

class RiksStopFields : public qlr_test::ProgramTest {};

TEST_F(RiksStopFields, GivenStopFieldsAreRefusedAtTheStaticLine) {
    const char* const unbuilt = "尚未实现：弧长法不按最大载荷比例因子或节点位移停止";
    qlr_test::expect_decks_refused(
        dir, kDecks,
        {
            {"riks_max_load_factor", "UNSUPPORTED_PARAMETER", "*STATIC", "DATA", 18,
             "输入文件第 18 行关键字 *STATIC 的 RIKS 数据行第 5 项（最大载荷比例因子）0.05 尚未实现"},
            {"riks_monitor_stop", "UNSUPPORTED_PARAMETER", "*STATIC", "DATA", 18,
             "的 RIKS 数据行第 6 项（监测节点）2 尚未实现"},
            {"riks_monitor_stop", "UNSUPPORTED_PARAMETER", "*STATIC", "DATA", 18, unbuilt},
            {"riks_monitor_missing_node", "INVALID_INPUT", "*STATIC", "DATA", 18,
             "的 RIKS 数据行第 6 项（监测节点）99 不是模型中的节点"},
            {"riks_monitor_dof_nine", "INVALID_INPUT", "*STATIC", "DATA", 18,
             "的 RIKS 数据行第 7 项（监测自由度）9 不是 1 到 6 的自由度"},
            {"riks_monitor_value_word", "INVALID_INPUT", "*STATIC", "DATA", 18,
             "的 RIKS 数据行第 8 项（监测位移值）down 不是有限数值"},
            {"riks_max_load_factor_nan", "INVALID_INPUT", "*STATIC", "DATA", 18,
             "的 RIKS 数据行第 5 项（最大载荷比例因子）nan 不是有限数值"},
        });
}

// The snap-through truss with its first four fields given and the stop
// fields left blank is continued past its limit point to the full load.
TEST_F(RiksStopFields, FirstFourFieldsAndBlankStopFieldsRun) {
    std::ifstream in(kDecks / "riks_max_load_factor.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string line = "0.02, 1., 1e-6, 0.05, 0.05";
    const std::size_t at = deck.find(line);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, line.size(), "0.02, 1., 1e-6, 0.05, , , ,");
    std::ofstream(dir / "blank.inp") << deck;
    const auto run = qlr_test::run_program(dir, {"-q", "-inp", (dir / "blank.inp").string(), "-out", rd().string()});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((rd() / "blank_U.csv").string());
    // 2 k y (L0 / l - 1) = 6 with y = 0.2 + uy below -0.2: the inverted branch.
    EXPECT_NEAR(u.at(2)[1], -0.454810, 1e-4);
}

}  // namespace
}  // namespace quellarion
