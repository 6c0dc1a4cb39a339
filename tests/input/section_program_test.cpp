// Section decks refused by the built program: a check run stops with the
// code, keyword, line and detail of the section at fault, as the full run does.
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

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "sections";

using SectionRefusal = qlr_test::DeckRefusal;

const std::vector<SectionRefusal> kRefusals = {
    {"beam_shear_modulus", "INVALID_INPUT", "*BEAM SECTION", "DATA", 17,
     "梁截面 ELSET=RAIL 的泊松比 0.5（E/(2G) - 1，E = 210000，G = 70000） 不在 (-0.9, 0.49) 内，"
     "不能改用 0.3 而改变给出的弹性常数"},
    {"beam_rect_text", "INVALID_INPUT", "*BEAM SECTION", "SECTION=RECT", 17,
     "RECT 截面尺寸必须是数值，不能读作 0：20mm"},
    {"composite_on_solid", "UNSUPPORTED_PARAMETER", "*SHELL SECTION", "COMPOSITE", 18,
     "复合壳 ELSET 必须唯一绑定已存在的 S3/S4 单元、材料和总厚度"},
};

class SectionRefusals : public qlr_test::ProgramTest {};

TEST_F(SectionRefusals, CheckAndRunStopAtTheSection) {
    qlr_test::expect_decks_refused(dir, kDecks, kRefusals);
}

}  // namespace
}  // namespace quellarion
