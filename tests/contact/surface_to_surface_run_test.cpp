// Surface-to-surface contact and ADJUST through the program: non-matching
// bricks pressed together carry the applied pressure at every slave node, and
// overclosed slave nodes are moved onto the master before the run, which the
// log and the published model show.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "contact";

// node -> cpres, cnormf, carea
std::map<int, std::array<double, 3>> pressures(const fs::path& csv) {
    std::map<int, std::array<double, 3>> rows;
    std::istringstream in(qlr_test::slurp(csv));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string cell;
        std::array<double, 10> v{};
        for (double& x : v) {
            std::getline(f, cell, ',');
            x = std::stod(cell);
        }
        rows[static_cast<int>(v[0])] = {v[2], v[5], v[6]};
    }
    return rows;
}

class SurfaceToSurfaceRun : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun run(const std::string& deck) {
        return qlr_test::run_program(dir, {"-inp", (kDecks / (deck + ".inp")).string(), "-out", rd().string()});
    }
};

// 2 x 2 bricks on 3 x 3, frictionless, 100 on the top: every slave node of
// the interface carries 100 (on the current area, which the lateral
// expansion of nu = 0.3 widens by 0.03 %), and the normal forces add up to
// the load. The same through general contact, and with the bricks sunk into
// each other and moved apart by ADJUST=0 first (all nine slave nodes, solved
// together on their anchors), also on a small-sliding pair.
TEST_F(SurfaceToSurfaceRun, NonMatchingBricksCarryTheUniformPressure) {
    struct Case {
        const char* deck;
        int first_slave;  // the slave nodes' ids, in a row
        int slaves;
        const char* adjust_line;
        double spread;  // of the pressures over the slave nodes
    };
    // General contact takes the finer side, the lower block's top (nodes 17 to 32), as its slave.
    const Case cases[] = {
        {"s2s_nonmatching_blocks", 1001, 9, nullptr, 1e-4},
        {"general_contact_nonmatching_blocks", 17, 16, nullptr, 1e-4},
        {"s2s_adjust_nonmatching_blocks", 1001, 9, "contact_pair_adjust: total adjusted 9 slave nodes", 1e-4},
        // Small sliding measures at its anchors, rebuilt on the moved mesh.
        {"small_sliding_adjust_nonmatching_blocks", 1001, 9, "contact_pair_adjust: total adjusted 9 slave nodes",
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        std::filesystem::remove_all(rd());
        const auto r = run(c.deck);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string log = qlr_test::slurp(rd() / (std::string(c.deck) + ".log"));
        EXPECT_EQ(log.find("contact_pair_adjust: total adjusted") != std::string::npos, c.adjust_line != nullptr);
        if (c.adjust_line != nullptr) {
            EXPECT_NE(log.find(c.adjust_line), std::string::npos) << log;
        }
        const auto rows = pressures(rd() / (std::string(c.deck) + "_CONTACT.csv"));
        double force = 0.0;
        int loaded = 0;
        for (const auto& [node, v] : rows) {
            if (v[0] == 0.0) continue;
            ++loaded;
            EXPECT_GE(node, c.first_slave);
            EXPECT_LT(node, c.first_slave + c.slaves);
            EXPECT_NEAR(v[0], 100.0, 1.0) << node;
            EXPECT_NEAR(v[0], rows.at(c.first_slave)[0], c.spread) << node;
            force += v[1];
        }
        EXPECT_EQ(loaded, c.slaves);
        EXPECT_NEAR(force, 100.0, 1e-4);
    }
}

// ADJUST=0 moves the four overclosed slave nodes (0.004 into the master) up
// onto it: the log says so per pair and in total, the published model holds
// the moved mesh, and the contact then behaves as on the matching bricks.
TEST_F(SurfaceToSurfaceRun, AdjustMovesOverclosedNodesBeforeTheRun) {
    const auto r = run("adjust_overclosed_blocks");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string log = qlr_test::slurp(rd() / "adjust_overclosed_blocks.log");
    EXPECT_NE(log.find("\n  Contact pair BOT/TOP ADJUST=0 adjusted 4 slave nodes\n"
                       "contact_pair_adjust: total adjusted 4 slave nodes\n"),
              std::string::npos)
        << log;
    EXPECT_NE(r.out.find("contact_pair_adjust: total adjusted 4 slave nodes"), std::string::npos);
    std::string model;
    for (const auto& entry : fs::recursive_directory_iterator(rd()))
        if (entry.path().filename() == "model.json") model = qlr_test::slurp(entry.path());
    EXPECT_NE(model.find("[11,0,0,1]"), std::string::npos) << model.substr(0, 400);
    EXPECT_EQ(model.find("0.996"), std::string::npos);

    const auto adjusted = pressures(rd() / "adjust_overclosed_blocks_CONTACT.csv");
    const auto reference = qlr_test::run_program(
        dir, {"-inp", (kDecks / "node_to_surface_blocks.inp").string(), "-out", (dir / "ref").string()});
    ASSERT_EQ(reference.code, 0);
    const auto matching = pressures(dir / "ref" / "node_to_surface_blocks_CONTACT.csv");
    for (const int node : {11, 12, 13, 14}) EXPECT_NEAR(adjusted.at(node)[0], matching.at(node)[0], 1e-6) << node;
}

}  // namespace
}  // namespace quellarion
