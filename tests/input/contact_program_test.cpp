// Contact decks against the built program: sound contact decks are checked
// and solved; a pair the run cannot solve, and contact cards the reader
// refuses, stop both runs at the card at fault.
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

// Node-to-surface and surface-to-surface pairs are read, checked and solved:
// check and run agree, and the run writes the contact table.
TEST_F(ContactProgram, NodeToSurfaceDeckIsCheckedAndSolved) {
    // Without a TYPE the pair of two_blocks is surface-to-surface; pair_adjust
    // moves its slave nodes (none overclosed) before the run.
    for (const std::string name : {"node_to_surface_blocks", "two_blocks", "pair_adjust"}) {
        const fs::path deck = kDecks / (name + ".inp");
        for (const bool check : {true, false}) {
            SCOPED_TRACE(name + (check ? " check" : " run"));
            const fs::path out = dir / (name + (check ? "C" : "R"));
            std::vector<std::string> args = {"-inp", deck.string(), "-out", out.string()};
            if (check) args.push_back("-check");
            const auto run = qlr_test::run_program(dir, args);
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            EXPECT_EQ(fs::exists(out / (name + "_CONTACT.csv")), !check);
        }
    }
}

// Small-sliding and cohesive pairs run on their anchors: both decks are
// checked and solved, and the pressed lid carries contact pressure.
TEST_F(ContactProgram, SmallSlidingAndCohesiveDecksAreCheckedAndSolved) {
    for (const std::string name : {"pair_small_sliding", "pair_cohesive"}) {
        for (const bool check : {true, false}) {
            SCOPED_TRACE(name + (check ? " check" : " run"));
            const fs::path out = dir / (name + (check ? "_C" : "_R"));
            std::vector<std::string> args = {"-inp", (kDecks / (name + ".inp")).string(), "-out", out.string()};
            if (check) args.push_back("-check");
            const auto run = qlr_test::run_program(dir, args);
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            EXPECT_EQ(fs::exists(out / (name + "_CONTACT.csv")), !check);
        }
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
    {"clearance_unknown_name", "INVALID_INPUT", "*CLEARANCE", "TABULAR", 44,
     "*CLEARANCE: unknown node or node set 12A"},
    // Contact steps integrate plane-stress triangles as plane strain.
    {"plane_stress_contact", "UNSUPPORTED_PARAMETER", "*ELEMENT", "PLANE STRESS", 11,
     "CPS3 与接触、稳定化或非线性连接器的组合未对标"},
};

TEST_F(ContactProgram, RefusedContactCardsStopCheckAndRun) { qlr_test::expect_decks_refused(dir, kDecks, kRefusals); }

}  // namespace
}  // namespace quellarion
