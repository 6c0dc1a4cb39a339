// Loads that vary over an element and loads at nodes with local axes, through
// the built program.
//
// A bar spun about an axis through its root, nu = 0, held on its three root
// planes: u_x = rho w^2 (L^2 x / 2 - x^3 / 6) / E along it and the same law in
// y across it. Each displacement is a function of one coordinate, so the 3-D
// solution is that of two bars, and a bar with the consistent load (the
// integral of N_k rho a(x)) meets the exact cubic at every node, mid-side
// nodes included. A load taken at the nodes instead misses it.
//
// A cube whose every node has local axes (local x along global y) is the same
// body under the same loads: its displacements in global components must not
// change.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "loads";

class VaryingLoads : public qlr_test::ProgramTest {};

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

// rho = 1, w^2 = 2, E = 2000, L = 3 along x, 1 across y.
double spun_bar(double s, double length) { return 2.0 / 2000.0 * (length * length * s / 2 - s * s * s / 6); }

TEST_F(VaryingLoads, SpunBarMeetsTheExactCubicAtEveryNode) {
    for (const char* name : {"centrif_bar_c3d8", "centrif_bar_c3d20", "centrif_bar_cps4", "centrif_bar_cps8"}) {
        SCOPED_TRACE(name);
        const fs::path deck = kDecks / (std::string(name) + ".inp");
        const fs::path out = dir / name;
        const auto run = qlr_test::run_program(dir, {"-q", "-inp", deck.string(), "-out", out.string()});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const auto nodes = deck_nodes(deck);
        const auto u = qlr_test::read_u_csv((out / (std::string(name) + "_U.csv")).string());
        ASSERT_EQ(u.size(), nodes.size());
        for (const auto& [id, x] : nodes) {
            EXPECT_NEAR(u.at(id)[0], spun_bar(x[0], 3.0), 1e-12) << "node " << id;
            EXPECT_NEAR(u.at(id)[1], spun_bar(x[1], 1.0), 1e-12) << "node " << id;
            EXPECT_NEAR(u.at(id)[2], 0.0, 1e-12) << "node " << id;
        }
    }
}

// One C3D8 unit cube, base held in all DOFs, loaded by gravity along x, a spin
// about a z axis beside it, or a pressure on its x = 1 face.
std::string cube_deck(const std::string& load, bool transformed, bool nlgeom) {
    std::ostringstream d;
    d << "*HEADING\ncube\n*NODE\n"
         "1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
         "5, 0., 0., 1.\n6, 1., 0., 1.\n7, 1., 1., 1.\n8, 0., 1., 1.\n"
         "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
         "*NSET, NSET=ALLN, GENERATE\n1, 8, 1\n*NSET, NSET=BASE\n1, 2, 3, 4\n";
    if (transformed) d << "*TRANSFORM, NSET=ALLN, TYPE=R\n0., 1., 0., -1., 0., 0.\n";
    d << "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*DENSITY\n2.\n*SOLID SECTION, ELSET=CUBE, MATERIAL=M\n";
    d << "*STEP" << (nlgeom ? ", NLGEOM" : "") << "\n*STATIC\n0.5, 1.\n*BOUNDARY\nBASE, 1, 3\n*DLOAD\n" << load
      << "\n*END STEP\n";
    return d.str();
}

TEST_F(VaryingLoads, LocalAxesAtTheNodesDoNotChangeTheAnswer) {
    struct Case {
        const char* name;
        const char* load;
    };
    const Case cases[] = {{"grav", "CUBE, GRAV, 10., 1., 0., 0."},
                          {"centrif", "CUBE, CENTRIF, 2., -1., 0.5, 0., 0., 0., 1."},
                          {"pressure", "1, P4, 10."}};
    for (const Case& c : cases) {
        for (bool nlgeom : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (nlgeom ? " NLGEOM" : ""));
            std::map<int, std::array<double, 3>> u[2];
            for (int t = 0; t < 2; ++t) {
                const std::string stem = std::string(c.name) + (nlgeom ? "_nl" : "") + (t ? "_t" : "");
                const fs::path deck = dir / (stem + ".inp");
                std::ofstream(deck) << cube_deck(c.load, t == 1, nlgeom);
                const fs::path out = dir / stem;
                const auto run = qlr_test::run_program(dir, {"-q", "-inp", deck.string(), "-out", out.string()});
                ASSERT_EQ(run.code, 0) << run.out << run.err;
                u[t] = qlr_test::read_u_csv((out / (stem + "_U.csv")).string());
            }
            ASSERT_EQ(u[0].size(), 8u);
            ASSERT_EQ(u[1].size(), 8u);
            double umax = 0.0;
            for (const auto& [id, v] : u[0])
                for (double x : v) umax = std::max(umax, std::abs(x));
            EXPECT_GT(umax, 1e-4);  // the load moves the cube
            for (const auto& [id, v] : u[0])
                for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(u[1].at(id)[k], v[k], 1e-9 * umax) << id << " " << k;
        }
    }
}

}  // namespace
}  // namespace quellarion
