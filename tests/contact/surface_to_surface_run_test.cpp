// Surface-to-surface contact and ADJUST through the program: non-matching
// bricks pressed together carry the applied pressure at every slave node,
// overclosed slave nodes are moved onto the master before the run, which the
// log and the published model show, and a cylinder pressed onto a block on a
// coarse contact mesh follows Hertz.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <numbers>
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

// node -> x, y of a deck's *NODE lines (two coordinates)
std::map<int, std::array<double, 2>> deck_nodes(const fs::path& deck) {
    std::map<int, std::array<double, 2>> nodes;
    std::istringstream in(qlr_test::slurp(deck));
    std::string line;
    bool reading = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '*') {
            reading = line.rfind("*NODE", 0) == 0 && line.rfind("*NODE,", 0) != 0;
            continue;
        }
        if (!reading) continue;
        std::istringstream f(line);
        std::string id, x, y;
        std::getline(f, id, ',');
        std::getline(f, x, ',');
        std::getline(f, y, ',');
        nodes[std::stoi(id)] = {std::stod(x), std::stod(y)};
    }
    return nodes;
}

// A plane-strain steel half cylinder (R = 10) is pushed 0.05 down by its top
// onto a steel block in one default step: displacement control. The contact
// half-width comes out near 0.5, and the contact meshes (0.1 on the arc, 0.113
// on the block, growing away from the contact point) give only five segments
// across it. Once with the arc the slave on a half model (symmetry on x = 0),
// once with the block the slave on the whole model. With the load P (per unit
// length, whole cylinder) that the contact carries, Hertz gives
// a = sqrt(4 P R / (pi E*)), p0 = 2 P / (pi a) and p(x) = p0 sqrt(1 - x^2 / a^2).
TEST_F(SurfaceToSurfaceRun, CoarseCylinderOnABlockUnderDisplacementFollowsHertz) {
    struct Case {
        const char* deck;
        int first_slave, last_slave;  // node ids of the slave surface
        double share;                 // of the whole cylinder's load that the model carries
    };
    const Case cases[] = {
        {"s2s_hertz_cylinder_coarse", 1, 9999, 0.5},  // the cylinder's nodes lie below 10000
        {"s2s_hertz_block_slave_coarse", 10000, 99999, 1.0},  // the block's from 10000 on
    };
    constexpr double R = 10.0, e_star = 210000.0 / (2.0 * (1.0 - 0.3 * 0.3));
    std::vector<double> loads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        fs::remove_all(rd());
        const auto r = run(c.deck);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const auto nodes = deck_nodes(kDecks / (std::string(c.deck) + ".inp"));
        const auto rows = pressures(rd() / (std::string(c.deck) + "_CONTACT.csv"));
        double force = 0.0, peak = 0.0, x_last = 0.0;
        for (const auto& [node, v] : rows) {
            if (v[0] <= 0.0) continue;
            EXPECT_GE(node, c.first_slave);
            EXPECT_LE(node, c.last_slave);
            force += v[1];
            peak = std::max(peak, v[0]);
            x_last = std::max(x_last, std::abs(nodes.at(node)[0]));
        }
        const double P = force / c.share;
        loads.push_back(P);
        const double a = std::sqrt(4.0 * P * R / (std::numbers::pi * e_star));
        const double p0 = 2.0 * P / (std::numbers::pi * a);
        EXPECT_NEAR(a, 0.5, 0.05);
        EXPECT_NEAR(peak / p0, 1.0, 0.03);
        // The slave surface's nodes near the contact, closed or not: within
        // 0.75 a the pressure follows the ellipse, falling from the centre
        // outwards; beyond a they are open.
        double x_open = 1e30;
        std::map<double, double> closed;  // |x| -> pressure
        for (const auto& [node, v] : rows) {
            if (node < c.first_slave || node > c.last_slave) continue;
            const double x = std::abs(nodes.at(node)[0]);
            if (std::abs(nodes.at(node)[1]) > 0.05) continue;  // the arc rises 0.05 at x = 1
            if (x <= 0.75 * a) {
                EXPECT_NEAR(v[0] / p0, std::sqrt(1.0 - x * x / (a * a)), 0.04) << node;
            }
            if (v[0] <= 0.0) x_open = std::min(x_open, x);
            else closed[x] = v[0];
        }
        ASSERT_GE(closed.size(), 4u);
        for (auto it = std::next(closed.begin()); it != closed.end(); ++it)
            EXPECT_LT(it->second, std::prev(it)->second) << "at |x| = " << it->first;
        // The half-width lies between the last closed node and the first open one.
        EXPECT_LT(x_last, x_open);
        EXPECT_GT(x_open, a);
        EXPECT_LT(x_last, a + 0.5 * (x_open - x_last));
    }
    // Which side is the slave does not change the load the push takes.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_NEAR(loads[0] / loads[1], 1.0, 0.005);
}

}  // namespace
}  // namespace quellarion
