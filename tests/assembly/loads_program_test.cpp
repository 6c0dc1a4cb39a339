// The thermal, initial-stress and inertia-relief loads through the built
// program: exit code, log lines and the written results.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "loads_b";

// The first nodal stress block of an ASC2 file: node id to Sxx .. Syz.
std::map<int, std::array<double, 6>> read_asc2_stress(const fs::path& p) {
    std::map<int, std::array<double, 6>> out;
    std::istringstream in(qlr_test::slurp(p));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line.rfind("NodeId", 0) == 0 && line.find("Sxx") != std::string::npos;
            continue;
        }
        if (line.find_first_not_of(' ') == std::string::npos) break;
        std::istringstream ls(line);
        int id = 0;
        std::array<double, 6> s{};
        ls >> id;
        for (double& v : s) ls >> v;
        out[id] = s;
    }
    return out;
}

class LoadsProgram : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun run(const std::string& deck) {
        fs::copy_file(kDecks / (deck + ".inp"), dir / (deck + ".inp"), fs::copy_options::overwrite_existing);
        return qlr_test::run_program(dir, {"-inp", deck + ".inp", "-out", rd().string()});
    }
    std::map<int, std::array<double, 3>> u(const std::string& deck) const {
        return qlr_test::read_u_csv((rd() / (deck + "_U.csv")).string());
    }
};

// Held at both ends and heated by 100: sigma11 = -E alpha dT, free to grow sideways.
TEST_F(LoadsProgram, ClampedBarUnderHeatingCarriesMinusEAlphaDeltaT) {
    const auto r = run("thermal_clamped_bar");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto s = read_asc2_stress(rd() / "thermal_clamped_bar.asc2");
    ASSERT_EQ(s.size(), 20u);
    for (const auto& [id, v] : s) {
        EXPECT_NEAR(v[0], -2000.0 * 1e-5 * 100.0, 1e-6) << id;
        for (int c = 1; c < 6; ++c) EXPECT_NEAR(v[static_cast<std::size_t>(c)], 0.0, 1e-6) << id << "/" << c;
    }
    for (const auto& [id, x] : u("thermal_clamped_bar")) {
        EXPECT_NEAR(x[0], 0.0, 1e-12) << id;
    }
    EXPECT_NEAR(u("thermal_clamped_bar").at(20)[1], 1.3e-3, 1e-9);
}

// A thick plane-strain square heated freely: the thermal load takes the
// thickness once, as the stiffness does, so the expansion (1 + nu) alpha dT
// does not depend on it.
TEST_F(LoadsProgram, ThickPlaneStrainSquareExpandsFreely) {
    const auto r = run("cpe4_heated_thick");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto d = u("cpe4_heated_thick");
    const double e = 1.25 * 2e-5 * 50.0;
    EXPECT_NEAR(d.at(3)[0], e, 1e-12);
    EXPECT_NEAR(d.at(3)[1], e, 1e-12);
    EXPECT_NEAR(d.at(2)[0], e, 1e-12);
}

// Held at every node, a general initial stress stays as it is: no motion, the
// six components given back at every node.
TEST_F(LoadsProgram, ClampedBlockKeepsItsInitialStress) {
    const auto r = run("initial_stress_clamped");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (const auto& [id, x] : u("initial_stress_clamped")) {
        for (double c : x) EXPECT_EQ(c, 0.0) << id;
    }
    const auto s = read_asc2_stress(rd() / "initial_stress_clamped.asc2");
    ASSERT_EQ(s.size(), 20u);
    const std::array<double, 6> s0{3.0, -2.0, 5.0, 1.5, -0.7, 0.9};
    for (const auto& [id, v] : s) {
        for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(v[c], s0[c], 1e-9) << id << "/" << c;
    }
}

// The cube that the reader once refused for its initial stress now solves.
// Held 3-2-1, the self-balanced initial stress s11 = 1 relaxes freely by
// eps11 = -1/E on top of the response to the deck's load.
TEST_F(LoadsProgram, InitialStressOfASupportedCubeRelaxesOnTopOfTheLoad) {
    const auto r = run("initial_stress_supported");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto with = u("initial_stress_supported");
    std::string text = qlr_test::slurp(kDecks / "initial_stress_supported.inp");
    const std::string cards = "*INITIAL CONDITIONS, TYPE=STRESS\n1, 1., 0., 0., 0., 0., 0.\n";
    ASSERT_NE(text.find(cards), std::string::npos);
    text.erase(text.find(cards), cards.size());
    std::ofstream(dir / "plain.inp", std::ios::binary) << text;
    ASSERT_EQ(qlr_test::run_program(dir, {"-inp", "plain.inp", "-out", rd().string()}).code, 0);
    const auto without = u("plain");
    const double E = 210000.0, nu = 0.3;
    // node 2 at (1, 0, 0) and node 4 at (0, 1, 0): the relaxation along x and the contraction along y
    EXPECT_NEAR(with.at(2)[0] - without.at(2)[0], -1.0 / E, 1e-12);
    EXPECT_NEAR(with.at(4)[1] - without.at(4)[1], nu / E, 1e-12);
}

// Free bar pulled at one end: the 3-2-1 pins and the mode count are logged,
// and the written motion has no rigid part in the mass metric.
TEST_F(LoadsProgram, FreeBarUnderInertiaReliefKeepsNoRigidMotion) {
    const auto r = run("inertia_relief_bar");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string log = qlr_test::slurp(rd() / "inertia_relief_bar.log");
    EXPECT_NE(log.find("[惯性释放] 无支承：3-2-1 临时静定支承 节点 1/20/5，输出时去除刚体运动"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[惯性释放] 刚体模态 6（绕质心，行和集中质量）"), std::string::npos) << log;
    const auto d = u("inertia_relief_bar");
    ASSERT_EQ(d.size(), 20u);
    // nodal masses: a quarter of a brick at the ends, half of one inside
    double p[3] = {0, 0, 0}, h[3] = {0, 0, 0}, stretch = 0.0;
    const double c[3] = {2.0, 0.5, 0.5};
    for (const auto& [id, v] : d) {
        const int i = (id - 1) % 5, j = ((id - 1) / 5) % 2, k = (id - 1) / 10;
        const double w = (i == 0 || i == 4) ? 1.0 : 2.0;
        const double x[3] = {i - c[0], j - c[1], k - c[2]};
        for (int a = 0; a < 3; ++a) p[a] += w * v[static_cast<std::size_t>(a)];
        h[0] += w * (x[1] * v[2] - x[2] * v[1]);
        h[1] += w * (x[2] * v[0] - x[0] * v[2]);
        h[2] += w * (x[0] * v[1] - x[1] * v[0]);
        if (i == 4) stretch += v[0] / 4.0;
        if (i == 0) stretch -= v[0] / 4.0;
    }
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(p[a], 0.0, 1e-12) << a;
        EXPECT_NEAR(h[a], 0.0, 1e-12) << a;
    }
    // accelerated by F/m, the bar stretches by rho a L^2 / (2E) = 1 * 1 * 16 / 4000
    EXPECT_NEAR(stretch, 16.0 / 4000.0, 2e-4);
    EXPECT_GT(stretch, 0.0);
}

// Without *INERTIA RELIEF the same free bar is a mechanism and is refused.
TEST_F(LoadsProgram, FreeBarWithoutInertiaReliefIsRefused) {
    std::string text = qlr_test::slurp(kDecks / "inertia_relief_bar.inp");
    text.erase(text.find("*INERTIA RELIEF\n"), std::string("*INERTIA RELIEF\n").size());
    std::ofstream(dir / "free_bar.inp", std::ios::binary) << text;
    const auto r = qlr_test::run_program(dir, {"-inp", "free_bar.inp", "-out", rd().string()});
    EXPECT_NE(r.code, 0);
    EXPECT_NE((r.out + r.err).find("SINGULAR_OR_MECHANISM"), std::string::npos) << r.out << r.err;
}

// A later step with its own supports and REMOVE drops the temporary pins: the
// bar then stretches as a bar held only at its root.
TEST_F(LoadsProgram, TemporaryPinsLeaveWithTheLaterStepsSupports) {
    const auto r = run("inertia_relief_two_steps");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string log = qlr_test::slurp(rd() / "inertia_relief_two_steps.log");
    const std::string pins = "[惯性释放] 无支承：3-2-1";
    const auto first = log.find(pins);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(pins, first + 1), std::string::npos) << log;
    const auto d = u("inertia_relief_two_steps");
    for (int id : {5, 10, 15, 20}) EXPECT_NEAR(d.at(id)[0], 4.0 * 4.0 / 2000.0, 1e-9) << id;
    EXPECT_NEAR(d.at(20)[1], -0.3 * 0.002, 1e-9);
}

// The refused deck of old: a cube without density under *INERTIA RELIEF now
// reaches the rigid-body modes and stops on its missing mass.
TEST_F(LoadsProgram, InertiaReliefWithoutDensityStopsOnTheMissingMass) {
    const auto r = run("inertia_relief_massless");
    EXPECT_NE(r.code, 0);
    EXPECT_NE((r.out + r.err).find("*INERTIA RELIEF 模型总质量为零（缺 *DENSITY）"), std::string::npos)
        << r.out << r.err;
    const std::string summary = qlr_test::slurp(rd() / "inertia_relief_massless.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
}

}  // namespace
}  // namespace quellarion
