// Eight-node shells on warped and doubly curved surfaces through the built
// program: the twisted beam (length 12, width 1.1, thickness 0.32, 90 degrees of
// twist, E 29e6, nu 0.22, unit tip load; tip deflections 5.424e-3 in-plane and
// 1.754e-3 out-of-plane), its axial stiffness PL/EA, and the pinched hemisphere
// with an 18 degree hole (radius 10, thickness 0.04, E 68.25e6, nu 0.3, loads of
// 2 at the equator; radial displacement 0.185).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The eight-node grid of an nx x ny mesh: (2 nx + 1) x (2 ny + 1) positions,
// the element centres left out.
struct Grid8 {
    int nx, ny;
    int columns() const { return 2 * nx + 1; }
    int rows() const { return 2 * ny + 1; }
    int id(int i, int j) const { return 1 + i + columns() * j; }
    bool used(int i, int j) const { return i % 2 == 0 || j % 2 == 0; }
    // Corners counter-clockwise, then the mid-sides of the edges 1-2, 2-3, 3-4, 4-1.
    std::string elements(const std::string& elset) const {
        std::ostringstream d;
        d << "*ELEMENT, TYPE=S8R, ELSET=" << elset << "\n";
        int e = 1;
        for (int b = 0; b < ny; ++b)
            for (int a = 0; a < nx; ++a) {
                const int i = 2 * a, j = 2 * b;
                d << e++ << ", " << id(i, j) << ", " << id(i + 2, j) << ", " << id(i + 2, j + 2) << ", "
                  << id(i, j + 2) << ", " << id(i + 1, j) << ", " << id(i + 2, j + 1) << ", " << id(i + 1, j + 2)
                  << ", " << id(i, j + 1) << "\n";
            }
        return d.str();
    }
};

enum class Load { in_plane, out_of_plane, axial };

// The twisted strip along x, its width turning from y at the root to z at the tip;
// a unit tip force spread over the tip edge by its consistent weights.
std::string twisted_beam(int nx, int ny, Load load, int& tip_node, std::array<double, 3>& dir) {
    const Grid8 g{nx, ny};
    const double L = 12.0, W = 1.1, twist = std::numbers::pi / 2;
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    for (int j = 0; j < g.rows(); ++j)
        for (int i = 0; i < g.columns(); ++i) {
            if (!g.used(i, j)) continue;
            const double x = L * i / (g.columns() - 1), y = -W / 2 + W * j / (g.rows() - 1);
            const double th = twist * x / L;
            d << g.id(i, j) << ", " << x << ", " << y * std::cos(th) << ", " << y * std::sin(th) << "\n";
        }
    d << g.elements("BEAM") << "*NSET, NSET=ROOT\n";
    for (int j = 0; j < g.rows(); ++j) d << g.id(0, j) << "\n";
    d << "*MATERIAL, NAME=M\n*ELASTIC\n29.e6, 0.22\n*SHELL SECTION, ELSET=BEAM, MATERIAL=M\n0.32\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 6\n*CLOAD\n";
    dir = load == Load::in_plane ? std::array<double, 3>{0, 0, 1}
          : load == Load::out_of_plane ? std::array<double, 3>{0, -1, 0}
                                       : std::array<double, 3>{1, 0, 0};
    std::vector<double> w(static_cast<std::size_t>(g.rows()), 0.0);
    for (int e = 0; e < ny; ++e)
        for (int k = 0; k < 3; ++k) w[static_cast<std::size_t>(2 * e + k)] += (k == 1 ? 4.0 : 1.0) / 6.0 / ny;
    for (int j = 0; j < g.rows(); ++j)
        for (int c = 0; c < 3; ++c)
            if (dir[static_cast<std::size_t>(c)] != 0.0)
                d << g.id(g.columns() - 1, j) << ", " << c + 1 << ", " << w[static_cast<std::size_t>(j)] * dir[static_cast<std::size_t>(c)] << "\n";
    d << "*END STEP\n";
    tip_node = g.id(g.columns() - 1, ny);
    return d.str();
}

// A quarter of the hemisphere, longitude along i (0 to 90 degrees), latitude
// along j (0 to 72 degrees); symmetry on x = 0 and y = 0, loads at the equator.
std::string hemisphere(int n, int& load_node) {
    const Grid8 g{n, n};
    const double R = 10.0, deg = std::numbers::pi / 180.0;
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    for (int j = 0; j < g.rows(); ++j)
        for (int i = 0; i < g.columns(); ++i) {
            if (!g.used(i, j)) continue;
            const double ph = 90.0 * deg * i / (g.columns() - 1), th = 72.0 * deg * j / (g.rows() - 1);
            d << g.id(i, j) << ", " << R * std::cos(th) * std::cos(ph) << ", " << R * std::cos(th) * std::sin(ph)
              << ", " << R * std::sin(th) << "\n";
        }
    d << g.elements("H") << "*NSET, NSET=Y0\n";
    for (int j = 0; j < g.rows(); ++j) d << g.id(0, j) << "\n";
    d << "*NSET, NSET=X0\n";
    for (int j = 0; j < g.rows(); ++j) d << g.id(g.columns() - 1, j) << "\n";
    load_node = g.id(0, 0);
    d << "*MATERIAL, NAME=M\n*ELASTIC\n68.25e6, 0.3\n*SHELL SECTION, ELSET=H, MATERIAL=M\n0.04\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nY0, 2, 2\nY0, 4, 4\nY0, 6, 6\nX0, 1, 1\nX0, 5, 5\nX0, 6, 6\n"
      << load_node << ", 3, 3\n*CLOAD\n" << load_node << ", 1, 2.0\n" << g.id(g.columns() - 1, 0)
      << ", 2, -2.0\n*END STEP\n";
    return d.str();
}

class S8rCurved : public qlr_test::ProgramTest {
protected:
    std::array<double, 3> solve(const std::string& name, const std::string& deck, int node) {
        std::ofstream(dir / (name + ".inp")) << deck;
        const auto run = qlr_test::run_program(dir, {"-q", name + ".inp"});
        EXPECT_EQ(run.code, 0) << name << "\n" << run.out << run.err;
        const auto u = qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
        const auto it = u.find(node);
        EXPECT_NE(it, u.end()) << name;
        return it == u.end() ? std::array<double, 3>{} : it->second;
    }
};

// Converged from one side, within 2 % on the coarse mesh already; the strip
// stretches like a straight bar (its twist couples a little: 1 %).
TEST_F(S8rCurved, TwistedBeamConvergesToTheReferenceFromOneSide) {
    struct Case {
        Load load;
        double reference;
    };
    for (const Case& c : {Case{Load::in_plane, 5.424e-3}, Case{Load::out_of_plane, 1.754e-3}}) {
        std::vector<double> ratios;
        for (int m : {1, 2, 4}) {
            int node = 0;
            std::array<double, 3> dir{};
            const std::string deck = twisted_beam(12 * m, 2 * m, c.load, node, dir);
            const auto u = solve("twist" + std::to_string(m), deck, node);
            ratios.push_back((u[0] * dir[0] + u[1] * dir[1] + u[2] * dir[2]) / c.reference);
        }
        const std::string what = c.load == Load::in_plane ? "in-plane" : "out-of-plane";
        EXPECT_NEAR(ratios[0], 1.0, 0.02) << what;
        EXPECT_NEAR(ratios[2], 1.0, 0.02) << what;
        for (std::size_t k = 0; k + 1 < ratios.size(); ++k) {
            EXPECT_LT(ratios[k], 1.0) << what << " mesh " << k;
            EXPECT_LE(ratios[k], ratios[k + 1]) << what << " mesh " << k;
        }
    }
    int node = 0;
    std::array<double, 3> dir{};
    const std::string pull = twisted_beam(12, 2, Load::axial, node, dir);
    const auto u = solve("pull", pull, node);
    const double PL_EA = 12.0 / (29e6 * 1.1 * 0.32);
    EXPECT_NEAR(u[0] / PL_EA, 1.0, 0.02);
    EXPECT_NEAR(u[1], 0.0, 1e-3 * PL_EA);
    EXPECT_NEAR(u[2], 0.0, 1e-3 * PL_EA);
}

TEST_F(S8rCurved, PinchedHemisphereOnACoarseMesh) {
    int node = 0;
    const std::string deck = hemisphere(8, node);
    const auto u = solve("hemisphere", deck, node);
    EXPECT_NEAR(u[0] / 0.185, 1.0, 0.015);
}

}  // namespace
