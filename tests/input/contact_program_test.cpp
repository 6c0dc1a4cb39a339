// Contact decks against the built program: a sound contact deck reads to its
// end, so a check run reports it; the full run refuses the contact step with
// its code, since contact is not solved. Contact cards the reader refuses stop
// both runs at the card at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/program_refusal_support.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "contact";

class ContactProgram : public qlr_test::ProgramTest {};

TEST_F(ContactProgram, CheckRunReadsTheContactDeckToItsEnd) {
    const fs::path deck = kDecks / "two_blocks.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R", "-check"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[WARN] keyword=*CONTACT CONTROLS source=" + source +
                           " line=43 detail=*CONTACT CONTROLS, MAXCHP 未接 PERRMX/UERRMX 接受逻辑，本栈忽略 MAXCHP（no-op）"),
              std::string::npos)
        << run.out;
    const std::string summary = qlr_test::slurp(dir / "R" / "two_blocks.summary.json");
    EXPECT_NE(summary.find("\"status\": \"CHECK_ONLY\""), std::string::npos) << summary;
}

TEST_F(ContactProgram, FullRunRefusesTheContactStepCoded) {
    const fs::path deck = kDecks / "two_blocks.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", "R"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("[UNSUPPORTED_PARAMETER] keyword=*STEP parameter=CONTACT PAIR"),
              std::string::npos)
        << run.out << run.err;
    const std::string summary = qlr_test::slurp(dir / "R" / "two_blocks.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_FALSE(fs::exists(dir / "R" / "two_blocks_U.csv"));
}

const std::vector<qlr_test::DeckRefusal> kRefusals = {
    {"self_contact", "UNSUPPORTED_PARAMETER", "*CONTACT PAIR", "SELF CONTACT", 42, "（自接触）；自接触尚未实现"},
    {"rough_friction", "UNSUPPORTED_PARAMETER", "*FRICTION", "ROUGH", 39, "关键参数 ROUGH 尚未实现"},
    {"friction_in_step", "UNSUPPORTED_PARAMETER", "*FRICTION", "INSIDE STEP", 46,
     "位于 *STEP 之内且前面没有 *CHANGE FRICTION；它会改写接触属性 GRIP"},
    {"clearance_unmatched", "INVALID_INPUT", "*CLEARANCE", "SLAVE/MASTER", 44,
     "*CLEARANCE 未匹配到同名 SLAVE/MASTER 的 *CONTACT PAIR"},
    {"near_incompressible_face", "UNSUPPORTED_PARAMETER", "*CONTACT PAIR", "MATERIAL", 0,
     "近不可压材料（nu=0.490000）与接触（面 BOT）的组合尚未对标"},
};

TEST_F(ContactProgram, RefusedContactCardsStopCheckAndRun) { qlr_test::expect_decks_refused(dir, kDecks, kRefusals); }

}  // namespace
}  // namespace quellarion
