// Linear structural decks solved by the built program against closed forms:
// a truss tripod, a membrane strip normal to X, cantilevers of B31, B32 and
// B33, and a clamped beam with a released end that acts as a propped cantilever.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::run_program;

namespace {

class StructuralDecks : public qlr_test::ProgramTest {
protected:
    std::map<int, std::array<double, 3>> solve(const std::string& name, const std::string& deck) {
        std::ofstream(dir / (name + ".inp")) << deck;
        const auto r = run_program(dir, {"-q", name + ".inp"});
        EXPECT_EQ(r.code, 0) << r.err;
        return qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
    }
    std::map<int, std::array<double, 3>> solve_file(const std::string& file) {
        std::ifstream in(fs::path(QLR_TEST_DECKS) / "structural" / file);
        std::stringstream text;
        text << in.rdbuf();
        return solve(fs::path(file).stem().string(), text.str());
    }
};

// A straight beam of n elements along x from 0 to L, square section a x a,
// clamped at x = 0 (all six DOFs), a load P along y at x = L.
struct Beam {
    std::string type = "B31";
    int n = 20;
    double L = 1.0, a = 0.2, E = 2.0e5, nu = 0.3, P = 1.0;
    bool quadratic() const { return type == "B32"; }
    int last_node() const { return quadratic() ? 2 * n + 1 : n + 1; }
    std::string mesh() const {
        std::ostringstream d;
        d.precision(17);
        d << "*HEADING\nbeam\n*NODE\n";
        const int nodes = last_node();
        for (int i = 1; i <= nodes; ++i) d << i << ", " << L * (i - 1) / (nodes - 1) << ", 0., 0.\n";
        d << "*ELEMENT, TYPE=" << type << ", ELSET=BEAM\n";
        for (int e = 1; e <= n; ++e) {
            if (quadratic()) {
                d << e << ", " << 2 * e - 1 << ", " << 2 * e << ", " << 2 * e + 1 << "\n";
            } else {
                d << e << ", " << e << ", " << e + 1 << "\n";
            }
        }
        d << "*MATERIAL, NAME=STEEL\n*ELASTIC\n" << E << ", " << nu << "\n";
        d << "*BEAM SECTION, ELSET=BEAM, MATERIAL=STEEL, SECTION=RECT\n" << a << ", " << a << "\n0., 0., -1.\n";
        return d.str();
    }
    double I() const { return a * a * a * a / 12.0; }
    double G() const { return E / (2.0 * (1.0 + nu)); }
};

TEST_F(StructuralDecks, TrussTripodMatchesItsClosedForm) {
    const auto u = solve_file("tripod_truss.inp");
    // Each bar: L 5, sin 4/5; delta = P L / (3 E A sin^2).
    const double delta = 1200.0 * 5.0 / (3.0 * 200000.0 * 0.5 * 0.64);
    EXPECT_NEAR(u.at(4)[2], -delta, 1e-9 * delta);
    EXPECT_NEAR(u.at(4)[0], 0.0, 1e-9 * delta);
    EXPECT_NEAR(u.at(4)[1], 0.0, 1e-9 * delta);
}

TEST_F(StructuralDecks, MembraneStripNormalToXCarriesUniformTensionExactly) {
    const auto u = solve_file("membrane_strip.inp");
    // sigma = P / (t w) = 10 / 0.2; eps_y = sigma / E, eps_z = -nu eps_y.
    const double ey = 50.0 / 1000.0, ez = -0.25 * ey;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 5; ++i) {
            const int node = 1 + i + 5 * j;
            EXPECT_NEAR(u.at(node)[1], ey * i, 1e-9) << node;
            EXPECT_NEAR(u.at(node)[2], ez * j, 1e-9) << node;
            EXPECT_EQ(u.at(node)[0], 0.0) << node;
        }
}

std::string cantilever(const Beam& b) {
    std::ostringstream d;
    d << b.mesh() << "*STEP\n*STATIC\n*BOUNDARY\n1, 1, 6\n*CLOAD\n" << b.last_node() << ", 2, " << b.P
      << "\n*END STEP\n";
    return d.str();
}

TEST_F(StructuralDecks, B31CantileverIsTimoshenkoWithinHalfAPercent) {
    Beam b;
    const auto u = solve("b31", cantilever(b));
    const double ks = 10.0 * (1.0 + b.nu) / (12.0 + 11.0 * b.nu);
    const double bending = b.P * std::pow(b.L, 3) / (3.0 * b.E * b.I());
    const double shear = b.P * b.L / (ks * b.G() * b.a * b.a);
    const double tip = u.at(b.last_node())[1];
    EXPECT_NEAR(tip, bending + shear, 0.005 * (bending + shear));
    // Without its shear part it would miss by more than the tolerance.
    EXPECT_GT(std::abs(tip - bending), 0.5 * shear);
}

TEST_F(StructuralDecks, B32CantileverIsTimoshenkoWithFiveSixths) {
    Beam b;
    b.type = "B32";
    b.n = 4;
    const auto u = solve("b32", cantilever(b));
    const double bending = b.P * std::pow(b.L, 3) / (3.0 * b.E * b.I());
    const double shear = b.P * b.L / (5.0 / 6.0 * b.G() * b.a * b.a);
    EXPECT_NEAR(u.at(b.last_node())[1], bending + shear, 1e-6 * (bending + shear));
}

TEST_F(StructuralDecks, OneB33IsEulerBernoulliExactly) {
    Beam b;
    b.type = "B33";
    b.n = 1;
    const auto u = solve("b33", cantilever(b));
    const double bending = b.P * std::pow(b.L, 3) / (3.0 * b.E * b.I());
    EXPECT_NEAR(u.at(2)[1], bending, 1e-9 * bending);
}

TEST_F(StructuralDecks, ReleasedEndMakesAClampedBeamAProppedCantilever) {
    Beam b;
    b.L = 10.0;
    b.n = 20;
    std::ostringstream d;
    d << b.mesh() << "*RELEASE\n1, S1, M1-M2\n*STEP\n*STATIC\n*BOUNDARY\n1, 1, 6\n" << b.last_node()
      << ", 1, 6\n*CLOAD\n11, 2, " << b.P << "\n*END STEP\n";
    const auto u = solve("propped", d.str());
    const double ks = 10.0 * (1.0 + b.nu) / (12.0 + 11.0 * b.nu);
    const double bending = 7.0 * b.P * std::pow(b.L, 3) / (768.0 * b.E * b.I());
    const double shear = 11.0 * b.P * b.L / (32.0 * ks * b.G() * b.a * b.a);
    EXPECT_NEAR(u.at(11)[1], bending + shear, 0.005 * bending);
    // A clamped-clamped beam would give PL^3/(192 EI), far less.
    EXPECT_GT(u.at(11)[1], 1.5 * b.P * std::pow(b.L, 3) / (192.0 * b.E * b.I()));
}

}  // namespace
