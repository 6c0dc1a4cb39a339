// Point masses, rotary inertias and non-structural mass through the built
// program, against closed forms: a point mass hanging on a grounded spring
// moves by m g / k (and by m omega^2 r / k when spun), a cantilever carrying a mass per length bends under its
// weight as w L^4 / (8 EI), and inertia relief shares an unbalanced pull
// between the bar and the point masses on it. A rotary inertia is no mass:
// under gravity and in inertia relief it changes nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "loads";

using Displacements = std::map<int, std::array<double, 3>>;

class PointMassProgram : public qlr_test::ProgramTest {
protected:
    // Runs the deck text under the name given; the displacements it wrote.
    Displacements solve(const std::string& name, const std::string& text, qlr_test::ProgramRun* out = nullptr) {
        std::ofstream(dir / (name + ".inp"), std::ios::binary) << text;
        const fs::path result = dir / name;
        const auto run = qlr_test::run_program(dir, {"-inp", name + ".inp", "-out", result.string()});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        // The check run passes the same deck.
        const auto check = qlr_test::run_program(dir, {"-check", "-inp", name + ".inp", "-out", (dir / "check").string()});
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        if (out) *out = run;
        return qlr_test::read_u_csv((result / (name + "_U.csv")).string());
    }
    Displacements solve_deck(const std::string& deck, qlr_test::ProgramRun* out = nullptr) {
        return solve(deck, qlr_test::slurp(kDecks / (deck + ".inp")), out);
    }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

void expect_same(const Displacements& a, const Displacements& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [id, v] : a)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(v[k], b.at(id)[k], tol) << "node " << id << " dir " << k;
}

// m = 4, g = 9.81, k = 250 along z: the node sinks by m g / k.
TEST_F(PointMassProgram, PointMassOnAGroundedSpringSinksByMgOverK) {
    const auto u = solve_deck("point_mass_spring");
    ASSERT_EQ(u.count(1), 1u);
    EXPECT_NEAR(u.at(1)[2], -4.0 * 9.81 / 250.0, 1e-12);
    EXPECT_EQ(u.at(1)[0], 0.0);
    EXPECT_EQ(u.at(1)[1], 0.0);
}

// A point mass at radius r = 2 from the z axis takes m times the field at its
// node: m omega^2 r outward under CENTRIF, and m alpha (d x axis) under ROTA
// (d the node's offset from the axis point), each held by a spring of 250.
TEST_F(PointMassProgram, PointMassTakesTheCentrifugalAndRotaryFieldAtItsNode) {
    const auto spun = solve_deck("point_mass_centrif");
    ASSERT_EQ(spun.count(1), 1u);
    EXPECT_NEAR(spun.at(1)[0], 4.0 * 5.0 * 2.0 / 250.0, 1e-12);
    EXPECT_NEAR(spun.at(1)[1], 0.0, 1e-12);
    const std::string rota = replaced(qlr_test::slurp(kDecks / "point_mass_centrif.inp"), "PM, CENTRIF, 5.", "PM, ROTA, 5.");
    const auto turned = solve("point_mass_rota", rota);
    EXPECT_NEAR(turned.at(1)[0], 0.0, 1e-12);
    EXPECT_NEAR(turned.at(1)[1], -4.0 * 5.0 * 2.0 / 250.0, 1e-12);
}

// The same node with a rotary inertia in the loaded set: the same motion, and
// a warning at the *ROTARYI line and at the ROTARYI element's line.
TEST_F(PointMassProgram, RotaryInertiaUnderGravityChangesNothing) {
    const auto plain = solve_deck("point_mass_spring");
    qlr_test::ProgramRun run;
    const auto with_rotary = solve_deck("point_mass_rotary", &run);
    expect_same(with_rotary, plain, 0.0);
    EXPECT_NE(run.out.find("[WARN] keyword=*ROTARYI"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" line=19 detail=输入文件第 19 行包含关键字 *ROTARYI，转动惯量只作用于角加速度，静力分析不使用，已忽略"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" line=10 detail=输入文件第 10 行包含关键字 *ELEMENT，TYPE=ROTARYI 的转动惯量单元只作用于角加速度"),
              std::string::npos)
        << run.out;
}

// 20 B31 beams over L = 4, a 0.1 square (EI = 1e7 / 1200), a mass of 0.01 per
// length under g = 10: w = 0.1. The tip meets w L^4 / (8 EI) within what the
// nodal lumping of the load and the beam's shear leave (well below 0.3 %);
// a density of 0.01 / A in place of the non-structural mass gives the same
// motion everywhere.
TEST_F(PointMassProgram, MassPerLengthBendsTheCantileverAsItsWeight) {
    const auto u = solve_deck("nsm_cantilever");
    ASSERT_EQ(u.size(), 21u);
    const double EI = 1e7 * std::pow(0.1, 4) / 12.0;
    const double tip = 0.1 * std::pow(4.0, 4) / (8.0 * EI);
    EXPECT_NEAR(u.at(21)[2], -tip, 3e-3 * tip);
    EXPECT_NEAR(u.at(21)[0], 0.0, 1e-12);
    EXPECT_NEAR(u.at(21)[1], 0.0, 1e-12);
    std::string dense = qlr_test::slurp(kDecks / "nsm_cantilever.inp");
    dense = replaced(dense, "*NONSTRUCTURAL MASS, ELSET=BEAM, UNITS=MASS PER LENGTH\n0.01\n", "");
    dense = replaced(dense, "1.e7, 0.3\n", "1.e7, 0.3\n*DENSITY\n1.\n");
    expect_same(u, solve("dense_cantilever", dense), 1e-12 * tip);
}

// The same mass as a total over the set: 0.04 on the 4-long beam.
TEST_F(PointMassProgram, TotalNonstructuralMassIsSharedByVolume) {
    const auto per_length = solve_deck("nsm_cantilever");
    const std::string total = replaced(qlr_test::slurp(kDecks / "nsm_cantilever.inp"),
                                       "UNITS=MASS PER LENGTH\n0.01\n", "UNITS=TOTAL MASS\n0.04\n");
    expect_same(solve("total_cantilever", total), per_length, 1e-12 * std::abs(per_length.at(21)[2]));
}

// A bar of mass 4 with point masses of 1 at its four root nodes, pulled by 4
// at its tip: both accelerate at a = 4 / 8, the root section pulls the point
// masses along with 2 and the bar carries N(x) = 2 + 0.5 x. With nu = 0 the
// bricks act as the bar they model: stretch = (2 L + 0.5 L^2 / 2) / (E A) =
// 12 / 2000. Without their share of the mass the stretch would be 16 / 4000.
// The written motion has no rigid part in the metric of the whole mass.
TEST_F(PointMassProgram, InertiaReliefSharesThePullWithThePointMasses) {
    const auto d = solve_deck("inertia_relief_point_mass");
    ASSERT_EQ(d.size(), 20u);
    double p[3] = {0, 0, 0}, stretch = 0.0;
    for (const auto& [id, v] : d) {
        const int i = (id - 1) % 5;
        // an eighth of a brick at the ends, a quarter inside, and the point mass at the root
        const double w = i == 0 ? 1.0 / 8.0 + 1.0 : i == 4 ? 1.0 / 8.0 : 2.0 / 8.0;
        for (std::size_t a = 0; a < 3; ++a) p[a] += w * v[a];
        if (i == 4) stretch += v[0] / 4.0;
        if (i == 0) stretch -= v[0] / 4.0;
    }
    for (double x : p) EXPECT_NEAR(x, 0.0, 1e-12);
    EXPECT_NEAR(stretch, 12.0 / 2000.0, 1e-9);
    // u(x) - u(0) = (2 x + 0.25 x^2) / (E A) along every edge of the bar
    for (const auto& [id, v] : d) {
        const int i = (id - 1) % 5;
        const double x = i;
        EXPECT_NEAR(v[0] - d.at(id - i)[0], (2.0 * x + 0.25 * x * x) / 2000.0, 1e-9) << id;
    }
}

// Rotary inertias at the tip nodes take no share of the inertia-relief mass.
TEST_F(PointMassProgram, RotaryInertiaTakesNoShareOfTheInertiaReliefMass) {
    const auto plain = solve_deck("inertia_relief_point_mass");
    const std::string text = replaced(qlr_test::slurp(kDecks / "inertia_relief_point_mass.inp"), "*MASS, ELSET=PM\n",
                                      "*ELEMENT, TYPE=ROTARYI, ELSET=RI\n31, 5\n32, 10\n33, 15\n34, 20\n"
                                      "*ROTARYI, ELSET=RI\n3., 3., 3.\n*MASS, ELSET=PM\n");
    expect_same(solve("with_rotary", text), plain, 0.0);
}

// Under NLGEOM a point mass weighs what a fixed nodal load of m g does: a
// truss hanging from a support with the mass at its foot moves exactly as the
// same truss under that load.
TEST_F(PointMassProgram, PointMassUnderNlgeomWeighsAsItsNodalLoad) {
    const auto hanging = solve_deck("point_mass_truss_nlgeom");
    ASSERT_EQ(hanging.count(2), 1u);
    EXPECT_LT(hanging.at(2)[2], -1e-3);
    std::string loaded = qlr_test::slurp(kDecks / "point_mass_truss_nlgeom.inp");
    loaded = replaced(loaded, "*DLOAD\nPM, GRAV, 10., 0., 0., -1.\n", "*CLOAD\n2, 3, -500.\n");
    expect_same(solve("loaded_truss", loaded), hanging, 1e-12);
}

}  // namespace
}  // namespace quellarion
