// Decks with face pressures and body loads run through the built program and
// are checked against bar theory: F L / (E A) for a pressure on a bar end, and
// the displacement of a column under its own weight, which the total load
// rho g V fixes.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "driver/program_run.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "loads";

class LoadDecks : public qlr_test::ProgramTest {};

// Node coordinates of the deck's *NODE block (missing z reads as 0).
std::map<int, std::array<double, 3>> deck_nodes(const fs::path& deck) {
    std::ifstream in(deck);
    std::map<int, std::array<double, 3>> out;
    std::string line;
    bool in_nodes = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '*') {
            in_nodes = line == "*NODE";
            continue;
        }
        if (!in_nodes) continue;
        std::stringstream ss(line);
        std::string f;
        std::getline(ss, f, ',');
        const int id = std::stoi(f);
        std::array<double, 3> x{0, 0, 0};
        for (std::size_t k = 0; k < 3 && std::getline(ss, f, ','); ++k) x[k] = std::stod(f);
        out[id] = x;
    }
    return out;
}

TEST_F(LoadDecks, PressureOnABarEndGivesFLOverEA) {
    const fs::path deck = kDecks / "pressure_bar.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", rd().string()});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[INFO] COMPLETED  max|U|=0.032  result_dir="), std::string::npos) << run.out;
    // p = 8 on A = 1: F = 8, L = 4, E = 2000: u = 0.016 at the tip, linear along
    // the bar (nu = 0, no lateral motion); the second step doubles it.
    for (const auto& [table, tip] : {std::pair<const char*, double>{"pressure_bar_Step-1_U.csv", 0.016},
                                     std::pair<const char*, double>{"pressure_bar_Step-2_U.csv", 0.032}}) {
        const auto u = qlr_test::read_u_csv((rd() / table).string());
        ASSERT_EQ(u.size(), 20u) << table;
        for (const auto& [id, v] : u) {
            const int i = (id - 1) % 5;
            EXPECT_NEAR(v[0], tip * i / 4, 1e-12) << table << " node " << id;
            EXPECT_NEAR(v[1], 0.0, 1e-12) << table << " node " << id;
            EXPECT_NEAR(v[2], 0.0, 1e-12) << table << " node " << id;
        }
    }
}

// rho = 0.5, g = 10, E = 2000, L = 4: u(z) = -rho g (L z - z^2 / 2) / E, which
// linear and quadratic elements meet exactly at their nodes; the plane columns
// give the same whatever their thickness (load and stiffness both carry it).
TEST_F(LoadDecks, ColumnUnderItsOwnWeightMatchesBarTheory) {
    struct Case {
        const char* deck;
        std::size_t axis;  // the column's axis: z for the bricks, y for plane meshes
    };
    for (const Case& c : {Case{"gravity_column", 2}, Case{"gravity_cpe4_thick", 1}, Case{"gravity_cps8", 1}}) {
        SCOPED_TRACE(c.deck);
        const fs::path deck = kDecks / (std::string(c.deck) + ".inp");
        const fs::path out = dir / c.deck;
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", out.string()});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("[INFO] COMPLETED  max|U|=0.02  result_dir="), std::string::npos) << run.out;
        const auto nodes = deck_nodes(deck);
        const auto u = qlr_test::read_u_csv((out / (std::string(c.deck) + "_U.csv")).string());
        ASSERT_EQ(u.size(), nodes.size());
        for (const auto& [id, x] : nodes) {
            const double z = x[c.axis];
            EXPECT_NEAR(u.at(id)[c.axis], -0.5 * 10 * (4 * z - z * z / 2) / 2000, 1e-12) << "node " << id;
            for (std::size_t k = 0; k < 3; ++k) {
                if (k != c.axis) {
                    EXPECT_NEAR(u.at(id)[k], 0.0, 1e-12) << "node " << id << " dir " << k;
                }
            }
        }
    }
}

// A centrifugal load on an amplitude is scaled like every other load: half the
// squared speed through the amplitude or written in the deck moves the bar alike.
TEST_F(LoadDecks, CentrifugalLoadFollowsItsAmplitude) {
    std::map<std::string, std::map<int, std::array<double, 3>>> u;
    for (const char* name : {"centrif_amplitude", "centrif_half"}) {
        const fs::path out = dir / name;
        const auto run = qlr_test::run_program(dir, {"-q", "-inp", (kDecks / (std::string(name) + ".inp")).string(),
                                                     "-out", out.string()});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        u[name] = qlr_test::read_u_csv((out / (std::string(name) + "_U.csv")).string());
    }
    const auto& a = u["centrif_amplitude"];
    const auto& b = u["centrif_half"];
    ASSERT_EQ(a.size(), 20u);
    ASSERT_EQ(b.size(), 20u);
    for (int tip : {5, 10, 15, 20}) EXPECT_GT(a.at(tip)[0], 1e-2) << tip;  // the tip moves outward
    for (const auto& [id, v] : a)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(v[k], b.at(id)[k], 1e-14) << id << " " << k;
}

}  // namespace
}  // namespace quellarion
