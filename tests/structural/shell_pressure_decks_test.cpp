// Pressure on shells and membranes through the built program: square plates
// against plate theory, and a membrane held by springs whose nodal forces are
// p A shared by its nodes, on the side the load's sign rule gives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;

namespace {

class ShellPressureDecks : public qlr_test::ProgramTest {};

constexpr double kE = 1e7, kNu = 0.3, kT = 0.01, kA = 1.0, kP = 1.0;

// A square plate [0, a]^2 in z = 0 of n x n elements (S4, S4R: four nodes;
// S8R: eight) under the pressure P on the element set, edges clamped or
// simply supported (w and the in-plane motion held, rotations free).
// Returns the deck; the centre node's id goes to centre.
std::string plate_deck(const std::string& type, int n, bool clamped, int& centre) {
    const bool quadratic = type == "S8R";
    const int m = quadratic ? 2 * n : n;  // grid intervals per side
    std::map<std::pair<int, int>, int> id;
    std::ostringstream d;
    d.precision(17);
    d << "*HEADING\nplate\n*NODE\n";
    int next = 1;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m; ++i) {
            if (quadratic && i % 2 == 1 && j % 2 == 1) continue;  // no centre nodes
            id[{i, j}] = next;
            d << next << ", " << kA * i / m << ", " << kA * j / m << ", 0.\n";
            ++next;
        }
    centre = id.at({m / 2, m / 2});
    d << "*ELEMENT, TYPE=" << type << ", ELSET=PLATE\n";
    int e = 1;
    const int s = quadratic ? 2 : 1;
    for (int j = 0; j < m; j += s)
        for (int i = 0; i < m; i += s) {
            d << e++ << ", " << id.at({i, j}) << ", " << id.at({i + s, j}) << ", " << id.at({i + s, j + s}) << ", "
              << id.at({i, j + s});
            if (quadratic)
                d << ", " << id.at({i + 1, j}) << ", " << id.at({i + 2, j + 1}) << ", " << id.at({i + 1, j + 2})
                  << ", " << id.at({i, j + 1});
            d << "\n";
        }
    d << "*NSET, NSET=EDGE\n";
    for (const auto& [ij, node] : id)
        if (ij.first == 0 || ij.second == 0 || ij.first == m || ij.second == m) d << node << "\n";
    d << "*MATERIAL, NAME=STEEL\n*ELASTIC\n" << kE << ", " << kNu << "\n";
    d << "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n" << kT << "\n";
    d << "*STEP\n*STATIC\n*BOUNDARY\n";
    if (clamped) d << "EDGE, 1, 6\n";
    else d << "EDGE, 1, 3\n";
    d << "*DLOAD\nPLATE, P, " << kP << "\n*END STEP\n";
    return d.str();
}

// Clamped: w = 0.00126 p a^4 / D; simply supported (Navier): 0.00406 p a^4 / D.
// A pressure on the element set of a shell pushes along the elements'
// right-hand normal, +z here.
TEST_F(ShellPressureDecks, SquarePlatesMatchPlateTheory) {
    const double D = kE * kT * kT * kT / (12 * (1 - kNu * kNu));
    struct Case {
        const char* type;
        int n;
        bool clamped;
        double coefficient;
        double tolerance;
    } cases[] = {
        {"S4", 16, true, 0.00126, 0.02},   {"S4R", 16, true, 0.00126, 0.02},  {"S8R", 8, true, 0.00126, 0.02},
        {"S4", 16, false, 0.00406, 0.02},  {"S4R", 16, false, 0.00406, 0.02}, {"S8R", 8, false, 0.00406, 0.02},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.type) + (c.clamped ? "_clamped" : "_simple");
        SCOPED_TRACE(name);
        int centre = 0;
        const std::string deck = (dir / (name + ".inp")).string();
        std::ofstream(deck) << plate_deck(c.type, c.n, c.clamped, centre);
        const auto run = qlr_test::run_program(dir, {"-q", "-inp", deck, "-out", rd().string()});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const auto u = qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
        const double exact = c.coefficient * kP * std::pow(kA, 4) / D;
        EXPECT_NEAR(u.at(centre)[2], exact, c.tolerance * exact);
    }
}

// The membrane's nodes move by their share of p A over the spring stiffness:
// along +z for the element set's pressure and for a surface's negative face,
// along -z for its positive face.
TEST_F(ShellPressureDecks, MembraneCarriesPressureTimesAreaOnTheSideItsSignGives) {
    const std::string deck = qlr_test::slurp(fs::path(QLR_TEST_DECKS) / "loads" / "membrane_springs.inp");
    struct Case {
        const char* name;
        const char* surface;  // empty: the *DLOAD on the element set
        double sign;
    } cases[] = {{"on_set", "", 1.0}, {"spos", "SPOS", -1.0}, {"sneg", "SNEG", 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = deck;
        if (*c.surface) {
            const std::size_t at = text.find("*DLOAD\nSKIN, P, 1.5\n");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 20, "*DSLOAD\nFACE, P, 1.5\n");
            const std::size_t step = text.find("*STEP");
            text.insert(step, std::string("*SURFACE, NAME=FACE\nSKIN, ") + c.surface + "\n");
        }
        const std::string path = (dir / (std::string(c.name) + ".inp")).string();
        std::ofstream(path) << text;
        const auto run = qlr_test::run_program(dir, {"-q", "-inp", path, "-out", rd().string()});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const auto u = qlr_test::read_u_csv((rd() / (std::string(c.name) + "_U.csv")).string());
        for (int node = 1; node <= 4; ++node) EXPECT_NEAR(u.at(node)[2], c.sign * 1.5 * 6.0 / 4.0 / 1000.0, 1e-12) << node;
    }
}

}  // namespace
