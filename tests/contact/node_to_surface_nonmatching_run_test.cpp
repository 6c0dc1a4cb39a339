// Node-to-surface contact of 3-D bricks through the program, where the slave
// nodes do not meet the master's nodes: stacked bricks of different meshes
// carry the applied pressure at every slave node, and a brick dragged along
// its base in small fixed increments slides at Coulomb's force to the end.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "contact_csv.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "contact";

using namespace contact_csv;

class NodeToSurfaceNonmatchingRun : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun run(const std::string& deck) {
        return qlr_test::run_program(dir, {"-q", "-inp", (kDecks / (deck + ".inp")).string(), "-out", rd().string()});
    }
};

// The upper brick (nodes from 10001 on, its bottom row first) is pressed by
// p = 100 on its unit top onto the lower one; symmetry planes x = 0 and y = 0
// hold both. Its bottom nodes lie inside the master's faces, on their shared
// edges and on the master's outer edges, where the two bricks stretch
// differently; every one of them must bear on the master, and together they
// carry the load.
TEST_F(NodeToSurfaceNonmatchingRun, StackedBricksCarryThePressureAtEverySlaveNode) {
    struct Case {
        const char* deck;
        int slave_columns;  // the upper brick's bottom has slave_columns^2 nodes
    };
    const Case cases[] = {
        {"node_to_surface_nonmatching_2x2_on_3x3", 3},
        {"node_to_surface_nonmatching_3x3_on_2x2", 4},
        {"node_to_surface_nonmatching_3x3_on_4x4", 4},  // with a penalty given on the HARD line
        {"node_to_surface_nonmatching_4x4_on_5x5", 5},
        // 4x4 on a base twice as long, nodes coincident: the brick's end x = 1
        // lies over the base's interior edges, its sides over the base's outer ones.
        {"node_to_surface_block_on_long_base", 5},
    };
    constexpr double p = 100.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        fs::remove_all(rd());
        const auto r = run(c.deck);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const ContactRows rows = read_contact_csv(rd() / (std::string(c.deck) + "_CONTACT.csv"));
        double force = 0.0;
        for (const auto& [node, v] : rows) force += v[cnormf];
        EXPECT_NEAR(force, p, 0.01 * p);
        const int slaves = c.slave_columns * c.slave_columns;
        for (int node = 10001; node <= 10000 + slaves; ++node) {
            ASSERT_TRUE(rows.count(node)) << node;
            EXPECT_GE(rows.at(node)[cpres], 0.5 * p) << node;
            EXPECT_LE(rows.at(node)[cpres], 1.5 * p) << node;
            EXPECT_EQ(rows.at(node)[cstatus], 1.0) << node;
        }
    }
}

// After the press, the brick's top is moved 0.05 along x in 100 fixed
// increments of 0.001 (a DIRECT step): the brick slides over the base, its
// bottom nodes leave the base's nodes and pass over the faces beyond them.
// A finer increment must not break what a coarser one solves: the step ends
// without a cutback, and the sliding brick is held back by mu N = 0.3 x 100.
TEST_F(NodeToSurfaceNonmatchingRun, BrickDraggedInFixedSmallIncrementsSlidesToTheEnd) {
    const auto r = run("node_to_surface_sliding_block_direct");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string log = qlr_test::slurp(rd() / "node_to_surface_sliding_block_direct.log");
    EXPECT_EQ(log.find("newton_nonconverged"), std::string::npos) << log;
    // The press in one increment, the drag in its hundred.
    const std::string sta = qlr_test::slurp(rd() / "node_to_surface_sliding_block_direct.sta");
    EXPECT_NE(sta.find("\nINCREMENTS: 101\n"), std::string::npos) << sta;
    const ContactRows rows = read_contact_csv(rd() / "node_to_surface_sliding_block_direct_CONTACT.csv");
    double normal = 0.0, tangential = 0.0;
    int slipping = 0;
    for (const auto& [node, v] : rows) {
        normal += v[cnormf];
        tangential += v[cshear1] * v[carea];
        if (v[cnormf] > 0.0) {
            EXPECT_EQ(v[cstatus], 1.0) << node;  // slipping
            ++slipping;
        }
    }
    EXPECT_GE(slipping, 4);
    EXPECT_NEAR(normal, 100.0, 0.01);
    // The brick moves in +x; friction on it points back, along -t1 = -x.
    EXPECT_NEAR(tangential, -0.3 * normal, 0.01);
}

}  // namespace
}  // namespace quellarion
