// Contact decks against the built program: sound contact decks are checked
// and solved; a pair the run cannot solve, and contact cards the reader
// refuses, stop both runs at the card at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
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

// Plane-stress blocks 2 x 1 (E 1000, nu 0.25, unit thickness) pressed by 10
// onto a rigid R2D2 line in small-sliding, HARD, frictionless contact, held
// along x at one bottom corner only: the contact alone carries the load, and
// the block is in uniaxial compression, u_y = -p y / E, u_x = nu p x / E.
// The CPS6 bottom edges are straight, so the exact hard rows hold them on the
// line; the CPS3 pair is solved by penalty, its nodes sink a little.
TEST_F(ContactProgram, PlaneStressBlocksOnRigidLineMatchTheUniaxialCompression) {
    struct Case {
        const char* deck;
        double sink;  // how far the bottom may sink into the line
    } cases[] = {{"cps6_block_on_line", 1e-15}, {"cps3_block_on_line", 1e-4}};
    const double p = 10.0, E = 1000.0, nu = 0.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        const fs::path out = dir / c.deck;
        const auto run = qlr_test::run_program(
            dir, {"-inp", (kDecks / (std::string(c.deck) + ".inp")).string(), "-out", out.string(), "-q"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const auto u = qlr_test::read_u_csv((out / (std::string(c.deck) + "_U.csv")).string());
        // Bottom (y = 0) and top (y = 1) rows of the block: nodes 101 + i + 5 j.
        const double bottom = u.at(101)[1];
        EXPECT_LE(bottom, 0.0);
        EXPECT_LT(-bottom, c.sink);
        for (int i = 0; i <= 4; i += 2) {
            SCOPED_TRACE(i);
            const double x = 0.5 * i;
            ASSERT_EQ(u.count(101 + i), 1u);
            ASSERT_EQ(u.count(111 + i), 1u);
            EXPECT_NEAR(u.at(101 + i)[1], bottom, 1e-12);
            EXPECT_NEAR(u.at(111 + i)[1] - u.at(101 + i)[1], -p / E, 1e-9);
            EXPECT_NEAR(u.at(101 + i)[0], nu * p * x / E, 1e-9);
            EXPECT_NEAR(u.at(111 + i)[0], nu * p * x / E, 1e-9);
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
    // A finite-sliding pair is not of the exactly solvable kind.
    {"plane_stress_contact", "UNSUPPORTED_PARAMETER", "*ELEMENT", "PLANE STRESS", 11,
     "CPS3 与接触、稳定化或非线性连接器的组合未对标"},
    // Exact hard rows hold only the slave nodes closed at the start; the
    // pair's nodes 12 and 13 would close later against no resistance.
    {"cpe4_hard_open_slave", "UNSUPPORTED_PARAMETER", "*CONTACT PAIR", "HARD", 0,
     "精确硬接触对（从面 BOTTOM，主面 TOP）的从面节点 12 初始未闭合"},
    // Friction takes the pair out of the exactly solvable kind.
    {"cps6_block_with_friction", "UNSUPPORTED_PARAMETER", "*ELEMENT", "PLANE STRESS", 23,
     "CPS6 在增量（塑性材料/接触/稳定化/非线性连接器）路径按平面应变积分、未计厚度，暂不支持"},
};

TEST_F(ContactProgram, RefusedContactCardsStopCheckAndRun) { qlr_test::expect_decks_refused(dir, kDecks, kRefusals); }

// The refused pair of plain HARD CPE4 blocks with a penalty stiffness on its
// HARD line is penalty contact: its open nodes close under the pressure
// (10 on the unit-high block of modulus 1000 shortens it by about 0.01,
// five times the widest gap) and stop on the master.
TEST_F(ContactProgram, OpenCpe4HardPairWithAStiffnessClosesUnderLoad) {
    std::ifstream in(kDecks / "cpe4_hard_open_slave.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string law = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n";
    const std::size_t at = deck.find(law);
    ASSERT_NE(at, std::string::npos);
    deck.insert(at + law.size(), "1e6\n");
    std::ofstream(dir / "stiff.inp") << deck;
    const auto run = qlr_test::run_program(dir, {"-q", "-inp", (dir / "stiff.inp").string(), "-out", rd().string()});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((rd() / "stiff_U.csv").string());
    // Slave node over master node: gap now = initial gap + relative motion.
    for (const auto& [slave, master, gap] : {std::tuple{12, 5, 0.0005}, std::tuple{13, 6, 0.002}}) {
        SCOPED_TRACE(slave);
        const double now = gap + u.at(slave)[1] - u.at(master)[1];
        EXPECT_LT(now, 1e-4);
        EXPECT_GT(now, -1e-3);
    }
}

}  // namespace
}  // namespace quellarion
