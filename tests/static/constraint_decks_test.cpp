// Decks with linear equations, rigid bodies and nodal transforms, solved by
// the built program: a 10 x 1 x 1 C3D8 bar (E = 200000) pulled by F = 1000
// through the constraint stretches by F L / (E A) = 0.05.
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

// The closed-form value holds for the 4-brick and the 70-brick bar alike: the strain is uniform,
// so linear bricks reproduce it whatever their length.
constexpr double kStretch = 1000.0 * 10.0 / 200000.0;
// Strain 1000 / 200000 = 0.005 times Poisson's ratio 0.3 gives 0.0015 over the unit width. The
// constant is positive, so the tests compare with its negative.
constexpr double kContraction = 0.3 * 1000.0 / 200000.0;  // at y = 1 and z = 1
const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "constraints";

using Table = std::map<int, std::array<double, 3>>;

Table read_u(const fs::path& p) { return qlr_test::read_u_csv(p.string()); }

// The numeric value goes into the generated file names, so two kinds must not share one.
enum class Kind { equation, rigid_body, transform };

// The bar of the fixture decks with nx bricks along x, the tip face driven
// the same way.
std::string bar_deck(Kind kind, int nx) {
    const BrickBar bar{nx, 1, 1, 10, 1, 1};
    std::ostringstream d;
    // A rigid tip face cannot contract. With Poisson's ratio 0.3 it would disturb the uniform
    // strain near the tip and the stretch would no longer be exactly F L / (E A), so the
    // rigid-body bar gets 0.
    d << "*HEADING\ngenerated\n" << bar.mesh("C3D8", "BAR") << bar.end_nset("ROOT", 0) << bar.end_nset("TIP", nx)
      << "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000., " << (kind == Kind::rigid_body ? "0." : "0.3")
      << "\n*SOLID SECTION, ELSET=BAR, MATERIAL=STEEL\n";
    // The tip corner at y = 1, z = 1 carries the load of the equation deck, and the other three
    // tip nodes follow it.
    const int master = bar.node(nx, 1, 1);
    std::string loads;
    switch (kind) {
        case Kind::equation:
            d << "*EQUATION\n";
            // Each equation has two terms, u1(node) - u1(master) = 0. The master itself is
            // skipped, since its equation would cancel to 0 = 0.
            for (int k = 0; k <= 1; ++k)
                for (int j = 0; j <= 1; ++j)
                    if (bar.node(nx, j, k) != master)
                        d << "2\n" << bar.node(nx, j, k) << ", 1, 1.\n" << master << ", 1, -1.\n";
            loads = std::to_string(master) + ", 1, 1000.\n";
            break;
        case Kind::rigid_body:
            // The reference node sits at the centre of the tip face, so the axial load has no
            // lever arm and the plate does not tilt. Its number lies far above the 284 nodes of
            // the finest mesh used here.
            d << "*RIGID BODY, REF NODE=RP, TIE NSET=TIP\n*NODE\n900000, 10, 0.5, 0.5\n*NSET, NSET=RP\n900000\n";
            loads = "RP, 1, 1000.\n";
            break;
        case Kind::transform:
            // The two points give local axis 1 along global y and local axis 2 along global -x. A
            // load of -250 in local direction 2 is therefore +250 along global x, and the four tip
            // nodes add up to 1000.
            d << "*TRANSFORM, NSET=TIP\n0., 1., 0., -1., 0., 0.\n";
            loads = "TIP, 2, -250.\n";
            break;
    }
    // The root face is held along x only. The three single-node supports stop the rigid motions
    // across the bar, and they act where the contraction is zero anyway, at y = 0 or z = 0, so
    // they add no stress.
    d << "*STEP\n*STATIC\n*BOUNDARY\nROOT, 1, 1\n"
      << bar.node(0, 0, 0) << ", 2, 3\n"
      << bar.node(0, 0, 1) << ", 2, 2\n"
      << bar.node(0, 1, 0) << ", 3, 3\n*CLOAD\n" << loads << "*END STEP\n";
    return d.str();
}

// The order across the face does not depend on nx, so equal indices mean the same corner on two
// meshes. RefinedPast800EquationsMatchesTheDenseForm pairs nodes that way.
std::vector<int> tip_nodes(int nx) {
    const BrickBar bar{nx, 1, 1, 10, 1, 1};
    return {bar.node(nx, 0, 0), bar.node(nx, 1, 0), bar.node(nx, 0, 1), bar.node(nx, 1, 1)};
}

// Both helpers return a table, so they check the exit code with EXPECT: a fatal ASSERT needs a
// function returning void.
class ConstraintDecks : public qlr_test::ProgramTest {
protected:
    Table solve_fixture(const std::string& name) {
        // The copy throws if the target exists, so a test can solve a given fixture only once in
        // its folder.
        fs::copy_file(kDecks / (name + ".inp"), dir / (name + ".inp"));
        const auto r = run_program(dir, {"-q", name + ".inp"});
        EXPECT_EQ(r.code, 0) << r.err;
        return read_u(rd() / (name + "_U.csv"));
    }
    // The generated deck, solved with a log that names the solution form.
    Table solve_generated(Kind kind, int nx, std::string& log) {
        // Kind and brick count both enter the name, as in gen0_4 and gen0_70, so the runs of one
        // test keep separate logs and results.
        const std::string name = "gen" + std::to_string(static_cast<int>(kind)) + "_" + std::to_string(nx);
        std::ofstream(dir / (name + ".inp")) << bar_deck(kind, nx);
        const auto r = run_program(dir, {"-v", name + ".inp"});
        EXPECT_EQ(r.code, 0) << r.err;
        log = slurp(rd() / (name + ".log"));
        return read_u(rd() / (name + "_U.csv"));
    }
};

TEST_F(ConstraintDecks, EquationsTieTheTipFaceToTheLoadedNode) {
    const Table u = solve_fixture("bar_equation");
    for (int n : tip_nodes(4)) EXPECT_NEAR(u.at(n)[0], kStretch, 1e-10) << n;
    EXPECT_NEAR(u.at(20)[1], -kContraction, 1e-10);
    EXPECT_NEAR(u.at(20)[2], -kContraction, 1e-10);
    // Under uniform strain the displacement grows linearly from the fixed root, so half the length
    // gives half of 0.05.
    EXPECT_NEAR(u.at(3)[0], kStretch / 2, 1e-10);  // mid-length
}

TEST_F(ConstraintDecks, RigidEndPlateCarriesTheLoadOfItsReferenceNode) {
    const Table u = solve_fixture("bar_rigid_body");
    EXPECT_NEAR(u.at(9000)[0], kStretch, 1e-10);
    for (int n : tip_nodes(4)) {
        EXPECT_NEAR(u.at(n)[0], kStretch, 1e-10) << n;
        EXPECT_NEAR(u.at(n)[1], 0.0, 1e-10) << n;
        EXPECT_NEAR(u.at(n)[2], 0.0, 1e-10) << n;
    }
}

// Under the axes bar_deck uses, local output at the corner y = 1, z = 1 would read -0.0015 and
// -0.05 in its first two columns instead of 0.05 and -0.0015.
TEST_F(ConstraintDecks, TransformedTipNodesLoadedInLocalAxesReportGlobalDisplacements) {
    const Table u = solve_fixture("bar_transform");
    for (int n : tip_nodes(4)) EXPECT_NEAR(u.at(n)[0], kStretch, 1e-10) << n;
    EXPECT_NEAR(u.at(20)[1], -kContraction, 1e-10);
    EXPECT_NEAR(u.at(20)[2], -kContraction, 1e-10);
}

// 71 x 4 nodes take the sparse form; the tip moves as it does on the dense
// fixture decks.
TEST_F(ConstraintDecks, RefinedPast800EquationsMatchesTheDenseForm) {
    const std::vector<std::pair<Kind, std::string>> kinds = {
        {Kind::equation, "bar_equation"}, {Kind::rigid_body, "bar_rigid_body"}, {Kind::transform, "bar_transform"}};
    // The generated 4-brick bar must match the fixture first, to 1e-12. This shows that bar_deck
    // describes the same problem before its 70-brick version is compared, to the looser 1e-8.
    for (const auto& [kind, fixture] : kinds) {
        const Table dense = solve_fixture(fixture);
        std::string dense_log;
        const Table coarse = solve_generated(kind, 4, dense_log);
        std::string log;
        // 71 x 4 nodes with three displacements each make 852 unknowns before constraints, against
        // 60 for the 4-brick bar.
        const Table fine = solve_generated(kind, 70, log);
        // Without the two log checks, both meshes could run through the same solution form and
        // still agree.
        EXPECT_EQ(dense_log.find("phase=sparse_factor"), std::string::npos) << fixture;
        EXPECT_NE(log.find("phase=sparse_factor"), std::string::npos) << fixture << "\n" << log;
        const std::vector<int> coarse_tip = tip_nodes(4);
        const std::vector<int> fine_tip = tip_nodes(70);
        for (std::size_t i = 0; i < coarse_tip.size(); ++i) {
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(fine.at(fine_tip[i])[c], dense.at(coarse_tip[i])[c], 1e-8) << fixture << " " << i;
                EXPECT_NEAR(coarse.at(coarse_tip[i])[c], dense.at(coarse_tip[i])[c], 1e-12) << fixture;
            }
        }
    }
}

// The embedded region is the host itself: every embedded node is a host node
// and gets no line, so the bar (E = 200000, pulled by 1000) stretches by 0.05.
TEST_F(ConstraintDecks, EmbeddedRegionOfHostNodesLeavesTheBarFree) {
    fs::copy_file(kDecks / "bar_embedded.inp", dir / "bar_embedded.inp");
    const auto r = run_program(dir, {"-q", "bar_embedded.inp"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto u = read_u(rd() / "bar_embedded_U.csv");
    for (int n : {5, 10, 15, 20}) EXPECT_NEAR(u.at(n)[0], 0.05, 1e-10) << n;
}

// A constraint the reader cannot place stops the program before any solve.
TEST_F(ConstraintDecks, UnresolvedEquationNodeStopsTheRun) {
    std::string deck = bar_deck(Kind::equation, 4);
    const std::string marker = "*EQUATION\n2\n";
    // The text goes in behind the existing term count 2, which then belongs to the bad equation.
    // The closing 2 of the insertion restores the count of the equation that followed, so NOSUCH
    // is the one thing wrong in the deck.
    deck.insert(deck.find(marker) + marker.size(), "NOSUCH, 1, 1.\n20, 1, -1.\n2\n");
    std::ofstream(dir / "bad.inp") << deck;
    const auto r = run_program(dir, {"-q", "bad.inp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[ERROR] [INVALID_INPUT] keyword=*EQUATION"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("NOSUCH"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(rd() / "bad_U.csv"));
}

}  // namespace
