// Section decks refused by the built program: a check run stops with the
// code, keyword, line and detail of the section at fault, as the full run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/program_run.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "sections";

struct SectionRefusal {
    const char* deck;
    const char* code;
    const char* keyword;
    const char* parameter;
    int line;
    const char* detail;
};

const SectionRefusal kRefusals[] = {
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
    for (const SectionRefusal& c : kRefusals) {
        const fs::path deck = kDecks / (std::string(c.deck) + ".inp");
        ASSERT_TRUE(fs::exists(deck)) << deck;
        const std::string source = fs::weakly_canonical(deck).string();
        const std::string message = std::string("[") + c.code + "] keyword=" + c.keyword +
                                    " parameter=" + c.parameter + " source=" + source +
                                    " line=" + std::to_string(c.line) + " detail=";
        for (const bool check : {true, false}) {
            const fs::path out = dir / (std::string(c.deck) + (check ? "_check" : "_run"));
            std::vector<std::string> args = {"-inp", deck.string(), "-out", out.string()};
            if (check) args.push_back("-check");
            const auto run = qlr_test::run_program(dir, args);
            EXPECT_EQ(run.code, 1) << c.deck << " check=" << check << "\n" << run.out << run.err;
            const std::string text = run.out + run.err;
            EXPECT_NE(text.find(message), std::string::npos) << c.deck << "\n" << message << "\n" << text;
            EXPECT_NE(text.find(c.detail), std::string::npos) << c.deck << ": " << c.detail << "\n" << text;
        }
    }
}

}  // namespace
}  // namespace quellarion
