// Beams, shells and trusses through the increment loop of the built program:
// cantilevers rolled into a half circle by an end moment and bent by an end
// force along the elastica under NLGEOM, a strip under a follower pressure
// against its chord moment, and the plastic limits of a beam, a
// plate strip and a bar, each against its closed form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::run_program;

namespace {

constexpr double kPi = 3.14159265358979323846;
using Field = std::map<int, std::array<double, 3>>;

class StructuralIncrementDecks : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun run(const std::string& name, const std::string& deck,
                             const std::vector<std::string>& extra = {}) {
        std::ofstream(dir / (name + ".inp")) << deck;
        std::vector<std::string> args{"-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(name + ".inp");
        return run_program(dir, args);
    }
    Field solve(const std::string& name, const std::string& deck) {
        const auto r = run(name, deck);
        EXPECT_EQ(r.code, 0) << name << "\n" << r.out << r.err;
        return qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
    }
};

std::string number(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// A beam of n two-node elements along x from 0 to L, RECT b x h, clamped at
// node 1. Elements up to plastic_elements take material P, the rest E.
struct BeamDeck {
    std::string type = "B31";
    int n = 20;
    double L = 10.0, b = 1.0, h = 1.0, E = 1200.0;
    int plastic_elements = 0;
    std::string plastic;  // *PLASTIC data lines of material P

    std::string mesh() const {
        std::ostringstream d;
        d << "*HEADING\nbeam\n*NODE\n";
        for (int i = 0; i <= n; ++i) d << i + 1 << ", " << number(L * i / n) << ", 0., 0.\n";
        d << "*ELEMENT, TYPE=" << type << ", ELSET=ALL\n";
        for (int e = 1; e <= n; ++e) d << e << ", " << e << ", " << e + 1 << "\n";
        const std::string section = "SECTION=RECT\n" + number(b) + ", " + number(h) + "\n0., 1., 0.\n";
        if (plastic_elements > 0) {
            d << "*ELSET, ELSET=YIELDING, GENERATE\n1, " << plastic_elements << ", 1\n";
            d << "*ELSET, ELSET=ELASTIC, GENERATE\n" << plastic_elements + 1 << ", " << n << ", 1\n";
            d << "*BEAM SECTION, ELSET=YIELDING, MATERIAL=P, " << section;
            d << "*BEAM SECTION, ELSET=ELASTIC, MATERIAL=E, " << section;
            d << "*MATERIAL, NAME=P\n*ELASTIC\n" << number(E) << ", 0.\n*PLASTIC\n" << plastic;
        } else {
            d << "*BEAM SECTION, ELSET=ALL, MATERIAL=E, " << section;
        }
        d << "*MATERIAL, NAME=E\n*ELASTIC\n" << number(E) << ", 0.\n";
        return d.str();
    }
    int tip() const { return n + 1; }
};

// A strip of nx x 1 shells along x, width b, thickness t, nu = 0; node
// (i, j) is 1 + i + (nx + 1) j. Elements up to plastic_elements (along x)
// take material P.
struct StripDeck {
    std::string type = "S4R";
    int nx = 16;
    double L = 10.0, b = 1.0, t = 0.1, E = 1.2e6;
    int plastic_elements = 0;
    std::string plastic;

    int node(int i, int j) const { return 1 + i + (nx + 1) * j; }
    std::string mesh() const {
        std::ostringstream d;
        d << "*HEADING\nstrip\n*NODE\n";
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= nx; ++i) d << node(i, j) << ", " << number(L * i / nx) << ", " << number(b * j) << ", 0.\n";
        d << "*ELEMENT, TYPE=" << type << ", ELSET=ALL\n";
        for (int i = 0; i < nx; ++i)
            d << i + 1 << ", " << node(i, 0) << ", " << node(i + 1, 0) << ", " << node(i + 1, 1) << ", " << node(i, 1) << "\n";
        if (plastic_elements > 0) {
            d << "*ELSET, ELSET=YIELDING, GENERATE\n1, " << plastic_elements << ", 1\n";
            d << "*ELSET, ELSET=ELASTIC, GENERATE\n" << plastic_elements + 1 << ", " << nx << ", 1\n";
            d << "*SHELL SECTION, ELSET=YIELDING, MATERIAL=P\n" << number(t) << "\n";
            d << "*SHELL SECTION, ELSET=ELASTIC, MATERIAL=E\n" << number(t) << "\n";
            d << "*MATERIAL, NAME=P\n*ELASTIC\n" << number(E) << ", 0.\n*PLASTIC\n" << plastic;
        } else {
            d << "*SHELL SECTION, ELSET=ALL, MATERIAL=E\n" << number(t) << "\n";
        }
        d << "*MATERIAL, NAME=E\n*ELASTIC\n" << number(E) << ", 0.\n";
        d << "*NSET, NSET=ROOT\n" << node(0, 0) << ", " << node(0, 1) << "\n";
        d << "*NSET, NSET=TIP\n" << node(nx, 0) << ", " << node(nx, 1) << "\n";
        return d.str();
    }
};

// EI = 100 on a 0.1 x 0.1 section: under an end force shear and stretch
// stay far below bending.
BeamDeck slender_beam() {
    BeamDeck beam;
    beam.b = beam.h = 0.1;
    beam.E = 1.2e7;
    return beam;
}

const std::string kNlgeomStep = "*STEP, NAME=LOAD, NLGEOM=YES, INC=200\n*STATIC\n0.05, 1., 1e-5, 0.05\n";

// An end moment M = pi EI / L bends a cantilever of bending stiffness EI into
// a half circle of radius L / pi: the tip comes back over the root (x = 0) at
// a height 2 L / pi. Both a B31 line and a 16 x 1 S4R strip, EI = 100, L = 10.
TEST_F(StructuralIncrementDecks, EndMomentRollsCantileversIntoAHalfCircle) {
    const double L = 10.0, EI = 100.0, M = kPi * EI / L;
    BeamDeck beam;  // a pure moment neither stretches nor shears it
    const Field ub = solve("b31_roll", beam.mesh() + kNlgeomStep + "*BOUNDARY\n1, 1, 6\n*CLOAD\n" +
                                           std::to_string(beam.tip()) + ", 5, " + number(-M) + "\n*END STEP\n");
    StripDeck strip;  // E t^3 b / 12 = 100
    const Field us = solve("s4r_roll", strip.mesh() + kNlgeomStep + "*BOUNDARY\nROOT, 1, 6\n*CLOAD\nTIP, 5, " +
                                           number(-M / 2) + "\n*END STEP\n");
    struct Tip {
        const char* name;
        std::array<double, 3> u;
    };
    ASSERT_FALSE(ub.empty());
    ASSERT_FALSE(us.empty());
    for (const Tip& tip : {Tip{"B31", ub.at(beam.tip())}, Tip{"S4R edge y=0", us.at(strip.node(16, 0))},
                           Tip{"S4R edge y=1", us.at(strip.node(16, 1))}}) {
        SCOPED_TRACE(tip.name);
        EXPECT_NEAR(L + tip.u[0], 0.0, 0.01 * L);
        EXPECT_NEAR(tip.u[2], 2.0 * L / kPi, 0.01 * L);
        EXPECT_NEAR(tip.u[1], 0.0, 1e-6 * L);
    }
    // Half way along, the section has turned a quarter turn: x = z = L / pi.
    EXPECT_NEAR(L / 2 + ub.at(11)[0], L / kPi, 0.01 * L);
    EXPECT_NEAR(ub.at(11)[2], L / kPi, 0.01 * L);
}

// The same roll-up on a slender section (EA L^2 / EI = 1.2e5) under the
// default *STATIC controls: with a consistent tangent every increment
// converges in a few iterations, and the tip lands on the half circle.
TEST_F(StructuralIncrementDecks, SlenderBeamRollsUpUnderDefaultStaticControls) {
    const double L = 10.0, EI = 100.0, M = kPi * EI / L;
    const BeamDeck beam = slender_beam();
    std::ofstream(dir / "slender_roll.inp") << beam.mesh() + "*STEP, NLGEOM=YES, INC=400\n*STATIC\n*BOUNDARY\n1, 1, 6\n*CLOAD\n" +
                                                  std::to_string(beam.tip()) + ", 5, " + number(-M) + "\n*END STEP\n";
    // Not quiet: the log then holds one line per converged increment.
    const auto r = run_program(dir, {"slender_roll.inp"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Field u = qlr_test::read_u_csv((rd() / "slender_roll_U.csv").string());
    ASSERT_FALSE(u.empty());
    EXPECT_NEAR(L + u.at(beam.tip())[0], 0.0, 0.01 * L);
    EXPECT_NEAR(u.at(beam.tip())[2], 2.0 * L / kPi, 0.01 * L);
    // Iterations of every converged increment, from the run's log.
    std::istringstream log(qlr_test::slurp((rd() / "slender_roll.log").string()));
    int increments = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("[完成] 步 ", 0) != 0) continue;
        const std::size_t at = line.find("| 迭代 ");
        ASSERT_NE(at, std::string::npos) << line;
        ++increments;
        EXPECT_LE(std::stoi(line.substr(at + std::string("| 迭代 ").size())), 8) << line;
    }
    EXPECT_GT(increments, 0);
}

// A deep circular arch (R = 100, 215 degrees, 40 elements, EI = 1e4 on a
// 1 x 1 section), clamped at one end and hinged at the other, loaded at its
// apex: its limit load is 8.97 EI / R^2 (DaDeppo and Schmidt). The arc
// length follows the path through the limit; its first peak of the load
// factor is read from the accepted arc steps of the verbose log.
// One run per beam type: they run side by side.
class DeepArch : public StructuralIncrementDecks, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeepArch, ReachesItsLimitLoadUnderArcLength) {
    const double R = 100.0, EI = 1e4, P = 10.0, half = 107.5 * kPi / 180.0;
    const int n = 40;
    const std::string type = GetParam();
    const bool planar = type == "B21";
    std::ostringstream d;
    d << "*HEADING\ndeep arch\n*NODE\n";
    for (int i = 0; i <= n; ++i) {
        const double phi = -half + 2.0 * half * i / n;
        d << i + 1 << ", " << number(R * std::sin(phi)) << ", " << number(R * std::cos(phi)) << ", 0.\n";
    }
    d << "*ELEMENT, TYPE=" << type << ", ELSET=ALL\n";
    for (int e = 1; e <= n; ++e) d << e << ", " << e << ", " << e + 1 << "\n";
    d << "*BEAM SECTION, ELSET=ALL, MATERIAL=E, SECTION=RECT\n1., 1.\n0., 0., -1.\n";
    d << "*MATERIAL, NAME=E\n*ELASTIC\n" << number(12.0 * EI) << ", 0.\n";
    d << "*STEP, NLGEOM=YES\n*STATIC, RIKS\n*BOUNDARY\n";
    d << (planar ? "1, 1, 2\n1, 6, 6\n41, 1, 2\n" : "1, 1, 6\n41, 1, 5\n");
    d << "*CLOAD\n" << n / 2 + 1 << ", 2, " << number(-P) << "\n*END STEP\n";
    std::ofstream(dir / "arch.inp") << d.str();
    // The limit point comes after about 2450 arc steps, the path's return to
    // the full load after some 6500: the run is cut at 3000, past the peak,
    // which keeps it within the suite's time.
    const auto r = run_program(dir, {"-v", "--live-output-every", "100000", "arch.inp"},
                               {"QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS=3000"});
    std::istringstream log(r.out);
    bool past_limit = false;
    const std::string key = "NLGEOM arc accept λ=";
    double peak = 0.0;
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const double lam = std::stod(line.substr(at + key.size()));
        if (lam < peak) {
            past_limit = true;
            break;
        }
        peak = lam;
    }
    EXPECT_TRUE(past_limit) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 2000)) << r.err;
    EXPECT_NEAR(peak * P, 8.97 * EI / (R * R), 0.02 * 8.97 * EI / (R * R));
}

INSTANTIATE_TEST_SUITE_P(BeamTypes, DeepArch, ::testing::Values("B31", "B21"));

// A uniform pressure q that follows a bending S4 strip (NLGEOM): the load on
// the part beyond a section acts as on its chord, so the bending moment there
// is q b c^2 / 2 with c the section's distance to the tip, and the curvature
// is that over EI. A load that kept its direction would give the horizontal
// lever arm instead, some 20 % less at this deflection.
TEST_F(StructuralIncrementDecks, FollowerPressureStaysNormalToTheBentStrip) {
    StripDeck strip;  // E t^3 b / 12 = 100
    strip.type = "S4";
    strip.nx = 32;
    const double EI = 100.0, q = 0.32;  // a linear tip deflection of 0.4 L
    const Field u = solve("s4_follower", strip.mesh() + kNlgeomStep + "*BOUNDARY\nROOT, 1, 6\n*DLOAD\nALL, P, " +
                                             number(q) + "\n*END STEP\n");
    ASSERT_FALSE(u.empty());
    const auto at = [&](int i) {
        const auto& d = u.at(strip.node(i, 0));
        return std::array<double, 2>{strip.L * i / strip.nx + d[0], d[2]};
    };
    const auto tip = at(strip.nx);
    EXPECT_GT(std::abs(tip[1]), 0.3 * strip.L);
    for (int i : {4, 8, 16, 24}) {
        SCOPED_TRACE(i);
        // The circle through the node and its two neighbours.
        const auto a = at(i - 1), b = at(i), c = at(i + 1);
        const double d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]));
        ASSERT_GT(std::abs(d), 0.0);
        const double sa = a[0] * a[0] + a[1] * a[1], sb = b[0] * b[0] + b[1] * b[1], sc = c[0] * c[0] + c[1] * c[1];
        const double cx = (sa * (b[1] - c[1]) + sb * (c[1] - a[1]) + sc * (a[1] - b[1])) / d;
        const double cz = (sa * (c[0] - b[0]) + sb * (a[0] - c[0]) + sc * (b[0] - a[0])) / d;
        const double curvature = 1.0 / std::hypot(b[0] - cx, b[1] - cz);
        const double dx = tip[0] - b[0], dz = tip[1] - b[1];
        const double follower = q * (dx * dx + dz * dz) / (2 * EI);
        const double dead = q * dx * dx / (2 * EI);
        EXPECT_NEAR(curvature, follower, 0.02 * follower);
        EXPECT_GT(std::abs(curvature - dead), 0.1 * follower);
    }
}

// A fixed vertical end force P on a cantilever: the tip follows the elastica
// (tip deflection v and shortening L - x over L against P L^2 / EI).
TEST_F(StructuralIncrementDecks, EndForceBendsCantileversAlongTheElastica) {
    struct Case {
        const char* type;
        double k;  // P L^2 / EI
        double v, shortening;
    } cases[] = {
        {"S4R", 1.0, 0.30172, 0.05643},
        {"S4R", 5.0, 0.71379, 0.38763},
        {"B31", 2.0, 0.49346, 0.16064},
        {"B31", 10.0, 0.81061, 0.55500},
    };
    const double L = 10.0, EI = 100.0;
    for (const Case& c : cases) {
        const std::string name = std::string("elastica_") + c.type + "_" + std::to_string(static_cast<int>(c.k));
        SCOPED_TRACE(name);
        const double P = c.k * EI / (L * L);
        std::array<double, 3> u{};
        if (std::string(c.type) == "B31") {
            const BeamDeck beam = slender_beam();
            const Field f = solve(name, beam.mesh() + kNlgeomStep + "*BOUNDARY\n1, 1, 6\n*CLOAD\n" +
                                            std::to_string(beam.tip()) + ", 3, " + number(P) + "\n*END STEP\n");
            ASSERT_FALSE(f.empty());
            u = f.at(beam.tip());
        } else {
            StripDeck strip;
            const Field f = solve(name, strip.mesh() + kNlgeomStep + "*BOUNDARY\nROOT, 1, 6\n*CLOAD\nTIP, 3, " +
                                            number(P / 2) + "\n*END STEP\n");
            ASSERT_FALSE(f.empty());
            u = f.at(strip.node(16, 0));
        }
        EXPECT_NEAR(u[2] / L, c.v, 0.005);
        EXPECT_NEAR(-u[0] / L, c.shortening, 0.005);
    }
}

// Perfectly plastic sections driven by an end rotation well past full
// yield: the moment they carry is read from the curvature of the elastic
// rest of the cantilever (the moment is the same all along), M = EI w''.
// A rectangle b x h yields fully at sigma_y b h^2 / 4, a plate strip at
// sigma_y t^2 / 4 per unit width; the Newton tolerance (half a percent of
// the force scale) bounds how far the two parts' moments may differ.
TEST_F(StructuralIncrementDecks, YieldingSectionsCarryTheirFullyPlasticMoment) {
    const std::string step = "*STEP, NAME=BEND, INC=200\n*STATIC\n0.05, 1., 1e-5, 0.05\n";
    // E = 1200 with the 1 x 1 rectangle and E = 1.2e6 with t = 0.1 both give
    // EI = 100 per unit width; the yield strain is 0.01 and 0.001, full
    // yield comes at a curvature 0.04, the plastic part is bent to three
    // times that over its length 4, and 8 more lengths stay elastic.
    const double EI = 100.0, Mp = 3.0, theta = 0.12 * 4.0 + Mp / EI * 8.0;
    BeamDeck beam;
    beam.n = 12;
    beam.L = 12.0;
    beam.plastic_elements = 4;
    beam.plastic = "12., 0.\n";
    // Bent through 0.7 rad with linear geometry: beyond the default
    // small-deformation limit, which the moment-curvature test does not need.
    const auto solved = [&](const std::string& name, const std::string& deck) {
        const auto r = run(name, deck, {"--small-deformation-limit", "10"});
        EXPECT_EQ(r.code, 0) << name << "\n" << r.out << r.err;
        return qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
    };
    const Field ub = solved("b31_plastic", beam.mesh() + step + "*BOUNDARY\n1, 1, 6\n" + std::to_string(beam.tip()) +
                                               ", 5, 5, " + number(theta) + "\n*END STEP\n");
    StripDeck strip;
    strip.type = "S4";
    strip.nx = 12;
    strip.L = 12.0;
    strip.plastic_elements = 4;
    strip.plastic = "1200., 0.\n";
    const Field us = solved("s4_plastic", strip.mesh() + step + "*BOUNDARY\nROOT, 1, 3\nROOT, 5, 6\nTIP, 5, 5, " +
                                             number(theta) + "\n*END STEP\n");
    ASSERT_FALSE(ub.empty());
    ASSERT_FALSE(us.empty());
    // Second differences of w over the elastic part (unit spacing).
    for (int i = 7; i <= 11; ++i) {
        const double beam_m = EI * std::abs(ub.at(i + 1)[2] - 2 * ub.at(i)[2] + ub.at(i - 1)[2]);
        EXPECT_NEAR(beam_m, Mp, 0.01 * Mp) << "B31 node " << i;
        for (int j = 0; j <= 1; ++j) {
            const int a = strip.node(i - 2, j), m = strip.node(i - 1, j), z = strip.node(i, j);
            const double strip_m = EI * std::abs(us.at(z)[2] - 2 * us.at(m)[2] + us.at(a)[2]);
            EXPECT_NEAR(strip_m, Mp, 0.01 * Mp) << "S4 node " << m;
        }
    }
}

// One T3D2 bar (E = 200000, yield 250, hardening 1000 per unit plastic
// strain) loaded in steps: elastic below yield, on the hardening line above
// it, and back with slope E when the load comes off.
TEST_F(StructuralIncrementDecks, TrussFollowsItsBilinearCurveAndUnloadsWithSlopeE) {
    const double L = 10.0, E = 200000.0, sy = 250.0, H = 1000.0;
    const std::string mesh =
        "*HEADING\nbar\n*NODE\n1, 0., 0., 0.\n2, 10., 0., 0.\n*ELEMENT, TYPE=T3D2, ELSET=BAR\n1, 1, 2\n"
        "*SOLID SECTION, ELSET=BAR, MATERIAL=M\n1.\n*MATERIAL, NAME=M\n*ELASTIC\n200000., 0.3\n"
        "*PLASTIC\n250., 0.\n350., 0.1\n*BOUNDARY\n1, 1, 3\n2, 2, 3\n";
    const auto step = [](double load) {
        return "*STEP\n*STATIC\n0.1, 1., 1e-5, 0.1\n*CLOAD\n2, 1, " + number(load) + "\n*END STEP\n";
    };
    const double ep = (300.0 - sy) / H;  // plastic strain at the peak load
    struct Case {
        const char* name;
        std::vector<double> loads;
        double strain;
    } cases[] = {
        {"elastic", {200.0}, 200.0 / E},
        {"hardening", {200.0, 300.0}, 300.0 / E + ep},
        {"half_unloaded", {200.0, 300.0, 150.0}, 150.0 / E + ep},
        {"unloaded", {200.0, 300.0, 0.0}, ep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string deck = mesh;
        for (double load : c.loads) deck += step(load);
        const Field u = solve(std::string("truss_") + c.name, deck);
        ASSERT_FALSE(u.empty());
        EXPECT_NEAR(u.at(2)[0], c.strain * L, 1e-6 * L);
    }
}

// What stays unbuilt is refused by the check run at its card.
TEST_F(StructuralIncrementDecks, StructuralCombinationsWithoutAKernelAreRefusedAtCheck) {
    const std::string beam3 =
        "*HEADING\nb32\n*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 2., 0., 0.\n*ELEMENT, TYPE=B32, ELSET=B\n1, 1, 2, 3\n"
        "*BEAM SECTION, ELSET=B, MATERIAL=M, SECTION=RECT\n1., 1.\n0., 1., 0.\n*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.\n";
    const std::string membrane =
        "*HEADING\nm3d4\n*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
        "*ELEMENT, TYPE=M3D4, ELSET=S\n1, 1, 2, 3, 4\n*MEMBRANE SECTION, ELSET=S, MATERIAL=M\n0.1\n"
        "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.\n";
    const auto step = [](const char* dofs) {
        return std::string("*STEP\n*STATIC\n*BOUNDARY\n1, 1, ") + dofs + "\n*CLOAD\n2, 1, 1.\n*END STEP\n";
    };
    struct Case {
        const char* name;
        std::string deck;
        const char* head;
        const char* detail;
    } cases[] = {
        {"b32_nlgeom", beam3 + "*STEP, NLGEOM=YES\n*STATIC\n*BOUNDARY\n1, 1, 6\n*END STEP\n",
         "[UNSUPPORTED_PARAMETER] keyword=*STEP", "增量求解尚未实现单元类型 B32（单元 1），不能求解"},
        {"b32_plastic", beam3 + "*PLASTIC\n10., 0.\n" + step("6"), "[UNSUPPORTED_KEYWORD] keyword=*PLASTIC",
         "单元类型 B32 没有该材料的非线性单元核"},
        {"m3d4_plastic", membrane + "*PLASTIC\n10., 0.\n" + step("3"), "[UNSUPPORTED_KEYWORD] keyword=*PLASTIC",
         "单元类型 M3D4 没有该材料的非线性单元核"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.name, c.deck, {"-check"});
        const std::string text = r.out + r.err;
        EXPECT_EQ(r.code, 1) << text;
        EXPECT_NE(text.find(c.head), std::string::npos) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    }
}

// A DCOUP3D element names the reference node of a distributing coupling and
// carries nothing itself: a load on that node reaches the bar's tip face as
// an equal share per node, and the bar stretches as under a direct pull
// (1000 over the unit section, E = 200000, L = 10).
TEST_F(StructuralIncrementDecks, DistributingCouplingOnADcoup3dReferenceNodeLoadsItsNodes) {
    const fs::path deck = fs::path(QLR_TEST_DECKS) / "structural" / "dcoup3d_pull.inp";
    const auto check = run_program(dir, {"-q", "-check", "-inp", deck.string(), "-out", "checked"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    const auto r = run_program(dir, {"-q", "-inp", deck.string(), "-out", "R"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Field u = qlr_test::read_u_csv((dir / "R" / "dcoup3d_pull_U.csv").string());
    ASSERT_FALSE(u.empty());
    for (int node : {5, 10, 15, 20}) EXPECT_NEAR(u.at(node)[0], 0.05, 1e-9) << "node " << node;
}

}  // namespace
