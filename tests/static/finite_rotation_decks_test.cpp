// Rigid bodies and kinematic couplings in geometrically nonlinear steps, run
// through the built program: nodes that follow a turned reference node sit at
// their exactly rotated positions, and a cantilever with a rigid tip plate
// converges under tip loads.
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
using qlr_test::BrickBar;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

using Table = std::map<int, std::array<double, 3>>;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "couplings";
constexpr double kQuarterTurn = 1.5707963267948966;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Node coordinates of the turned block deck.
const std::map<int, std::array<double, 3>> kBlock{
    {1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}},
    {5, {0, 0, 1}}, {6, {1, 0, 1}}, {7, {1, 1, 1}}, {8, {0, 1, 1}}};

class FiniteRotationDecks : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun solve(const std::string& name, const std::string& deck,
                               const std::vector<std::string>& extra = {}) {
        std::ofstream(dir / (name + ".inp"), std::ios::binary) << deck;
        std::vector<std::string> args = {"-v", name + ".inp"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(dir, args);
    }
    Table u(const std::string& name) { return qlr_test::read_u_csv((rd() / (name + "_U.csv")).string()); }
};

// The x = 0 face of a unit block follows a reference node at the origin that
// is turned a quarter turn about z; the rest of the block is free, so the
// whole block turns rigidly. Under NLGEOM every node moves by R X - X (the arm
// (1, 0, 0) goes to (0, 1, 0)); the linear step keeps the linearised theta x X.
TEST_F(FiniteRotationDecks, BlockTurnedByItsReferenceNodeLandsOnTheRotatedPositions) {
    const std::string deck = slurp(kDecks / "block_turned_by_reference.inp");
    const std::string rigid = "*RIGID BODY, REF NODE=RP, TIE NSET=FACE\n";
    const std::string nlgeom_step = "*STEP, NAME=Turn, NLGEOM=YES\n*STATIC\n0.25, 1.\n";
    struct Case {
        const char* name;
        const char* constraint;
        bool nlgeom;
        const char* support;  // a further *BOUNDARY line
    };
    const Case cases[] = {
        {"rigid", "*RIGID BODY, REF NODE=RP, TIE NSET=FACE\n", true, ""},
        {"kinematic", "*KINEMATIC COUPLING, REF NODE=100\nFACE\n", true, ""},
        {"surface", "*SURFACE, NAME=BACK\n1, S6\n*COUPLING, REF NODE=100, SURFACE=BACK\n*KINEMATIC\n1, 6\n", true, ""},
        // The body node's rotations follow the reference node whatever is
        // prescribed on them; the iteration must not wait for the support.
        {"rigid_pinned_rotations", "*RIGID BODY, REF NODE=RP, TIE NSET=FACE\n", true, "4, 4, 6, 0.\n"},
        {"rigid_linear", "*RIGID BODY, REF NODE=RP, TIE NSET=FACE\n", false, ""},
        {"kinematic_linear", "*KINEMATIC COUPLING, REF NODE=100\nFACE\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = replaced(deck, rigid, c.constraint);
        text = replaced(text, "*END STEP", std::string(c.support) + "*END STEP");
        if (!c.nlgeom) text = replaced(text, nlgeom_step, "*STEP, NAME=Turn\n*STATIC\n");
        // The linearised quarter turn moves the block by more than the
        // small-deformation limit of its size; here it is what is compared.
        const auto r = c.nlgeom ? solve(c.name, text) : solve(c.name, text, {"--small-deformation-limit", "10"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const Table d = u(c.name);
        for (const auto& [id, x] : kBlock) {
            // R X - X for the quarter turn about z, or theta x X.
            const std::array<double, 3> expected =
                c.nlgeom ? std::array<double, 3>{-x[1] - x[0], x[0] - x[1], 0.0}
                         : std::array<double, 3>{-kQuarterTurn * x[1], kQuarterTurn * x[0], 0.0};
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(d.at(id)[k], expected[k], 1e-7) << "node " << id << " dir " << k;
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(d.at(100)[k], 0.0, 1e-12);
    }
    EXPECT_NE(slurp(rd() / "rigid.log").find("增量 4 |"), std::string::npos) << "four quarter increments";
}

// A 10 x 1 x 1 C3D8 cantilever (E = 200000, nu = 0) clamped at x = 0 whose tip
// face is a rigid plate driven through its reference node at the face centre.
std::string cantilever(const std::string& load, bool nlgeom, const std::string& type = "C3D8",
                       const std::string& step = "*STEP, NAME=Load, NLGEOM=YES, INC=4\n*STATIC\n0.25, 1.\n") {
    const BrickBar bar{10, 1, 1, 10, 1, 1};
    std::ostringstream d;
    d << "*HEADING\ncantilever with a rigid tip plate\n" << bar.mesh(type, "BAR") << bar.end_nset("ROOT", 0)
      << bar.end_nset("TIP", 10) << "*NODE\n900, 10, 0.5, 0.5\n*NSET, NSET=RP\n900\n"
      << "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000., 0.\n*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL\n"
      << "*RIGID BODY, REF NODE=RP, TIE NSET=TIP\n"
      << (nlgeom ? step : "*STEP, NAME=Load\n*STATIC\n")
      << "*BOUNDARY\nROOT, 1, 3, 0.\n*CLOAD\n" << load << "*END STEP\n";
    return d.str();
}

// A small tip force bends the beam as the linear step does.
TEST_F(FiniteRotationDecks, CantileverWithRigidTipUnderSmallForceMatchesTheLinearStep) {
    const std::string load = "RP, 2, 0.5\n";
    ASSERT_EQ(solve("small_linear", cantilever(load, false)).code, 0);
    const auto r = solve("small_nlgeom", cantilever(load, true));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Table lin = u("small_linear"), nl = u("small_nlgeom");
    const double v = lin.at(900)[1];
    ASSERT_GT(v, 1e-4);
    EXPECT_NEAR(nl.at(900)[1], v, 1e-3 * v);
    const BrickBar bar{10, 1, 1, 10, 1, 1};
    for (int j = 0; j <= 1; ++j)
        for (int k = 0; k <= 1; ++k) EXPECT_NEAR(nl.at(bar.node(10, j, k))[1], v, 2e-3 * v);
}

// A tip moment about z bends the uniform beam into a circular arc. The plate
// corners give the tip rotation theta (they sit at u_ref + R a - a), and the
// plate centre must lie on the arc that leaves the root along x:
// v / (L + u) = tan(theta / 2).
TEST_F(FiniteRotationDecks, CantileverWithRigidTipUnderLargeMomentBendsIntoAnArc) {
    const auto r = solve("moment", cantilever("RP, 6, 1500.\n", true));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Table d = u("moment");
    const BrickBar bar{10, 1, 1, 10, 1, 1};
    const auto& ref = d.at(900);
    // Corner (10, 1, 0) has the arm (0, 0.5, -0.5) from the plate centre.
    const auto& corner = d.at(bar.node(10, 1, 0));
    const double ax = corner[0] - ref[0], ay = 0.5 + corner[1] - ref[1];
    const double theta = std::atan2(-ax, ay);
    ASSERT_GT(theta, 0.3) << "a large rotation";
    EXPECT_NEAR(corner[2] - ref[2], 0.0, 1e-9);
    // Linearised arms would grow to sqrt(0.25 + (0.5 theta)^2).
    EXPECT_NEAR(std::hypot(ax, ay), 0.5, 1e-9) << "the plate stays rigid";
    EXPECT_NEAR(std::atan2(ref[1], 10.0 + ref[0]), 0.5 * theta, 2e-3 * theta);
}

// A C3D8I strip rolled through a quarter turn by a moment on its rigid tip:
// the arms of the plate turn with the reference node, and every increment
// converges within its tolerance (none accepted above it). The tip turns by
// M L / (E I) up to the strain measure's share at 8 % strain.
TEST_F(FiniteRotationDecks, StripRolledByAMomentOnItsRigidTipConvergesInEveryIncrement) {
    const double EI = 200000.0 / 12.0, L = 10.0, M = 0.5 * 3.141592653589793 * EI / L;
    std::ostringstream load;
    load.precision(17);
    load << "RP, 6, " << M << "\n";
    const auto r = solve("rolled", cantilever(load.str(), true, "C3D8I",
                                               "*STEP, NAME=Load, NLGEOM=YES, INC=100\n*STATIC\n0.1, 1.\n"));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string log = slurp(rd() / "rolled.log");
    EXPECT_EQ(log.find("ACCEPTED ABOVE TOL"), std::string::npos) << log;
    EXPECT_NE(slurp(rd() / "rolled.summary.json").find("\"n_inc_above_tolerance\": 0"), std::string::npos);
    const Table d = u("rolled");
    const BrickBar bar{10, 1, 1, 10, 1, 1};
    const auto& ref = d.at(900);
    const auto& corner = d.at(bar.node(10, 1, 0));
    const double theta = std::atan2(-(corner[0] - ref[0]), 0.5 + corner[1] - ref[1]);
    EXPECT_NEAR(theta, M * L / EI, 0.05 * M * L / EI);
}

}  // namespace
