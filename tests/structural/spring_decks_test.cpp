// Spring decks solved by the built program against hand solutions: chains of
// SPRING2 on a grounded SPRING1 (dense and past 800 equations), a tilted
// SPRINGA, and a tabled SPRING1 iterated to its table point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

// n nodes on the x axis, SPRING2 of stiffness k between neighbours, a grounded
// SPRING1 of stiffness kg at node 1, load P at node n; y and z held.
std::string chain_deck(int n, double k, double kg, double P) {
    std::ostringstream d;
    d << "*HEADING\nspring chain\n*NODE\n";
    for (int i = 1; i <= n; ++i) d << i << ", " << i - 1 << ".0, 0., 0.\n";
    d << "*ELEMENT, TYPE=SPRING1, ELSET=GROUND\n1, 1\n*ELEMENT, TYPE=SPRING2, ELSET=LINKS\n";
    for (int i = 1; i < n; ++i) d << i + 1 << ", " << i << ", " << i + 1 << "\n";
    d << "*NSET, NSET=ALL, GENERATE\n1, " << n << ", 1\n";
    d << "*SPRING, ELSET=GROUND\n1\n" << kg << "\n*SPRING, ELSET=LINKS\n1, 1\n" << k << "\n";
    d << "*STEP\n*STATIC\n*BOUNDARY\nALL, 2, 3\n*CLOAD\n" << n << ", 1, " << P << "\n*END STEP\n";
    return d.str();
}

class SpringDecks : public qlr_test::ProgramTest {
protected:
    std::map<int, std::array<double, 3>> solve(const std::string& name, const std::string& deck,
                                               const std::vector<std::string>& env = {},
                                               std::string* err = nullptr) {
        std::ofstream(dir / (name + ".inp")) << deck;
        const auto r = run_program(dir, {"-q", name + ".inp"}, env);
        EXPECT_EQ(r.code, 0) << r.err;
        if (err != nullptr) *err = r.err;
        return qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
    }
};

TEST_F(SpringDecks, ChainsOnAGroundedSpringSolveExactlyDenseAndSparse) {
    for (int n : {6, 300}) {  // 18 and 900 equations
        SCOPED_TRACE(n);
        const double k = 250.0, kg = 40.0, P = 10.0;
        const auto u = solve("chain" + std::to_string(n), chain_deck(n, k, kg, P));
        ASSERT_EQ(static_cast<int>(u.size()), n);
        for (int i = 1; i <= n; ++i) {
            const double expected = P / kg + (i - 1) * P / k;
            EXPECT_NEAR(u.at(i)[0], expected, 1e-9 * (1.0 + expected)) << i;
            EXPECT_EQ(u.at(i)[1], 0.0);
        }
    }
}

TEST_F(SpringDecks, TiltedAxialSpringWithAGroundedSpringAcross) {
    // SPRINGA from the fixed node 1 to node 2 at (3, 4, 0), axis n = (0.6, 0.8);
    // a SPRING1 on DOF 2 of node 2; load (P, 0) at node 2.
    const double ka = 100.0, ky = 30.0, P = 5.0;
    std::ostringstream d;
    d << "*NODE\n1, 0., 0., 0.\n2, 3., 4., 0.\n*ELEMENT, TYPE=SPRINGA, ELSET=AX\n1, 1, 2\n"
      << "*ELEMENT, TYPE=SPRING1, ELSET=GY\n2, 2\n*SPRING, ELSET=AX\n\n" << ka << "\n*SPRING, ELSET=GY\n2\n" << ky
      << "\n*STEP\n*STATIC\n*BOUNDARY\n1, 1, 3\n2, 3, 3\n*CLOAD\n2, 1, " << P << "\n*END STEP\n";
    const auto u = solve("tilted", d.str());
    // [ka nx nx, ka nx ny; ka nx ny, ka ny ny + ky] u = (P, 0)
    const double a = ka * 0.36, b = ka * 0.48, c = ka * 0.64 + ky;
    const double det = a * c - b * b;
    EXPECT_NEAR(u.at(2)[0], P * c / det, 1e-10);
    EXPECT_NEAR(u.at(2)[1], -P * b / det, 1e-10);
}

// A tabled SPRING1 on node 1 (rows force, displacement) with a load of 12.5:
// the table gives 12.5 at x = 1.5.
std::string tabled_deck(const std::string& rows, double P) {
    std::ostringstream d;
    d << "*NODE\n1, 0., 0., 0.\n*ELEMENT, TYPE=SPRING1, ELSET=S\n1, 1\n*SPRING, ELSET=S, NONLINEAR\n1\n" << rows
      << "*STEP\n*STATIC\n*BOUNDARY\n1, 2, 3\n*CLOAD\n1, 1, " << P << "\n*END STEP\n";
    return d.str();
}

TEST_F(SpringDecks, TabledSpringIteratesToItsTablePointAndTracesTheIterations) {
    std::string err;
    const auto u = solve("tabled", tabled_deck("-10., -1.\n0., 0.\n10., 1.\n15., 2.\n", 12.5),
                         {"QLR_DEBUG_SPRING="}, &err);
    EXPECT_NEAR(u.at(1)[0], 1.5, 1e-10);
    EXPECT_EQ(u.at(1)[1], 0.0);
    EXPECT_EQ(err.rfind("spring_equilibrium enter\n", 0), 0u) << err;
    EXPECT_NE(err.find("spring_newton iter=0 rel_du="), std::string::npos) << err;
    EXPECT_NE(err.find("spring_newton iter=1 rel_du="), std::string::npos) << err;
}

TEST_F(SpringDecks, TableIterationThatNeverSettlesIsRefused) {
    std::ofstream(dir / "cycle.inp") << tabled_deck("-10., -10.\n1., 1.\n-3.5, 10.\n", 2.0);
    const auto r = run_program(dir, {"-q", "cycle.inp"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE((r.out + r.err).find("RESIDUAL_OUT_OF_RANGE"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(rd() / "cycle_U.csv"));
}

TEST_F(SpringDecks, SpringOnARotationOfASolidModelIsRefused) {
    std::ostringstream d;
    d << "*NODE\n1, 0., 0., 0.\n*ELEMENT, TYPE=SPRING1, ELSET=S\n1, 1\n*SPRING, ELSET=S\n4\n10.\n"
      << "*STEP\n*STATIC\n*BOUNDARY\n1, 2, 3\n*CLOAD\n1, 1, 1.\n*END STEP\n";
    std::ofstream(dir / "rot.inp") << d.str();
    const auto r = run_program(dir, {"-q", "rot.inp"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE((r.out + r.err).find("UNSUPPORTED_PARAMETER"), std::string::npos) << r.out << r.err;
}

// A cube on its base with a SPRING1 on a top corner. With a *PLASTIC
// material (never reached) the step is incremental; the springs, linear or
// tabled with the same slope, must give the linear solve's answer.
TEST_F(SpringDecks, SpringsOnAnIncrementalStepCarryTheirForce) {
    const auto deck = [](const std::string& spring, bool plastic) {
        std::ostringstream d;
        d << "*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
          << "5, 0., 0., 1.\n6, 1., 0., 1.\n7, 1., 1., 1.\n8, 0., 1., 1.\n"
          << "*ELEMENT, TYPE=C3D8, ELSET=E\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
          << "*ELEMENT, TYPE=SPRING1, ELSET=SP\n2, 7\n*NSET, NSET=BASE\n1, 2, 3, 4\n"
          << "*NSET, NSET=TOP\n5, 6, 7, 8\n*SOLID SECTION, ELSET=E, MATERIAL=M\n"
          << spring << "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n"
          << (plastic ? "*PLASTIC\n1e6, 0.\n1.1e6, 1.\n" : "")
          << "*BOUNDARY\nBASE, 1, 3\n*STEP\n*STATIC\n0.5, 1.\n*CLOAD\nTOP, 3, -10.\n*END STEP\n";
        return d.str();
    };
    const std::string linear = "*SPRING, ELSET=SP\n3\n5000.\n";
    const std::string tabled = "*SPRING, ELSET=SP, NONLINEAR\n3\n-5000., -1.\n0., 0.\n5000., 1.\n";
    const auto reference = solve("spring_linear", deck(linear, false));
    double scale = 0.0;
    for (const auto& [node, v] : reference)
        for (double x : v) scale = std::max(scale, std::abs(x));
    for (const auto& [name, spring] : {std::pair{"spring_incremental", linear}, std::pair{"tabled_incremental", tabled}}) {
        SCOPED_TRACE(name);
        const auto u = solve(name, deck(spring, true));
        for (int node = 5; node <= 8; ++node)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(u.at(node)[c], reference.at(node)[c], 1e-5 * scale) << node << " " << c;
    }
    // The spring holds its corner back: without it the top would sink evenly.
    EXPECT_GT(reference.at(7)[2], reference.at(5)[2]);
}

}  // namespace
