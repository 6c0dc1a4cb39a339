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

// No contact solver is built: the deck is read and checked to its end, then
// check and run alike refuse it at its first *CONTACT PAIR.
TEST_F(ContactProgram, CompleteContactDeckIsReadThenRefusedAtItsContactPair) {
    const fs::path deck = kDecks / "two_blocks.inp";
    const std::string source = fs::weakly_canonical(deck).string();
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "check" : "run");
        const fs::path out = dir / (check ? "C" : "R");
        std::vector<std::string> args = {"-inp", deck.string(), "-out", out.string()};
        if (check) args.push_back("-check");
        const auto run = qlr_test::run_program(dir, args);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        const std::string text = run.out + run.err;
        EXPECT_NE(text.find("[UNSUPPORTED_KEYWORD] keyword=*CONTACT PAIR source=" + source +
                            " line=41 detail=*CONTACT PAIR 定义了 1 个接触对，接触求解尚未实现，不能忽略接触继续求解"),
                  std::string::npos)
            << text;
        const std::string summary = qlr_test::slurp(out / "two_blocks.summary.json");
        EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
        EXPECT_FALSE(fs::exists(out / "two_blocks_U.csv"));
    }
}

const std::vector<qlr_test::DeckRefusal> kRefusals = {
    {"self_contact", "UNSUPPORTED_PARAMETER", "*CONTACT PAIR", "SELF CONTACT", 42, "（自接触）；自接触尚未实现"},
    {"rough_friction", "UNSUPPORTED_PARAMETER", "*FRICTION", "ROUGH", 39, "关键参数 ROUGH 尚未实现"},
    {"friction_in_step", "UNSUPPORTED_PARAMETER", "*FRICTION", "INSIDE STEP", 46,
     "位于 *STEP 之内且前面没有 *CHANGE FRICTION；它会改写接触属性 GRIP"},
    {"clearance_unmatched", "INVALID_INPUT", "*CLEARANCE", "SLAVE/MASTER", 44,
     "*CLEARANCE 未匹配到同名 SLAVE/MASTER 的 *CONTACT PAIR"},
    {"near_incompressible_face", "UNSUPPORTED_PARAMETER", "*CONTACT PAIR", "MATERIAL", 41,
     "近不可压材料（nu=0.490000）与接触（面 BOT）的组合尚未对标"},
};

TEST_F(ContactProgram, RefusedContactCardsStopCheckAndRun) { qlr_test::expect_decks_refused(dir, kDecks, kRefusals); }

}  // namespace
}  // namespace quellarion
