// Node-to-surface contact through the program: a block pressed on a rigid
// face or on a second block, against the uniform-pressure solution, the laws'
// own overclosure, NO SEPARATION, Coulomb's limit and its delayed onset, the
// interference left over a step, Hertz's cylinder and, for the exact hard
// rows of CPE4 pairs, the closed-form compression and the refused lift-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "contact_csv.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

using namespace contact_csv;

constexpr int kUpper = 1000;  // node id offset of the upper block
constexpr double kP = 1000.0;  // pressure on the upper block's top

// A unit block of n x n C3D8 (or n CPE4 in 2-D) standing on a fixed rigid
// R3D4 (R2D2) face that reaches past it, or on a second such block with
// coincident interface nodes on z = 0 (y = 0 in 2-D); symmetry planes
// x = 0 and y = 0 (3-D).
struct StackedBlocks {
    bool plane = false;
    bool rigid_master = true;
    int n = 2;
    std::string interaction;      // the *SURFACE INTERACTION block
    bool upper_x_symmetry = true;  // else the upper top's x is prescribed
    std::string steps;            // appended after the model
    // Without lateral expansion the current slave areas stay the reference ones.
    std::string poisson = "0.3";
    double overlap = 0.0;  // the upper block starts sunk into the lower one by this much
    // Edge length of the blocks; pressure and penalty stay the same.
    double size = 1.0;

    int node(int block, int i, int j, int k) const {
        const int m = n + 1;
        return block * kUpper + 1 + i + m * (plane ? k : j + m * k);
    }
    int layers() const { return 2; }
    // Ids of the upper block's top nodes with their consistent share of kP.
    std::vector<std::pair<int, double>> top_loads() const {
        std::vector<std::pair<int, double>> out;
        const double h = size / n;
        const auto share = [&](int i) { return (i == 0 || i == n) ? 0.5 * h : h; };
        if (plane) {
            for (int i = 0; i <= n; ++i) out.emplace_back(node(1, i, 0, 1), kP * share(i));
        } else {
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) out.emplace_back(node(1, i, j, 1), kP * share(i) * share(j));
        }
        return out;
    }
    std::vector<int> slave_nodes() const {
        std::vector<int> out;
        for (int j = 0; j <= (plane ? 0 : n); ++j)
            for (int i = 0; i <= n; ++i) out.push_back(node(1, i, j, 0));
        return out;
    }
    std::string cload(double factor, int dof) const {
        std::ostringstream d;
        d.precision(17);
        d << "*CLOAD\n";
        for (const auto& [id, f] : top_loads()) d << id << ", " << dof << ", " << factor * f << "\n";
        return d.str();
    }
    std::string deck() const {
        std::ostringstream d;
        d.precision(17);
        const double h = size / n;
        d << "*HEADING\nstacked blocks\n*NODE\n";
        if (rigid_master) {
            if (plane)
                d << "1, -0.5, 1.\n2, 1.5, 1.\n";
            else
                d << "1, -0.5, -0.5, 1.\n2, 1.5, -0.5, 1.\n3, 1.5, 1.5, 1.\n4, -0.5, 1.5, 1.\n";
        }
        for (int b = rigid_master ? 1 : 0; b < 2; ++b)
            for (int k = 0; k <= 1; ++k)
                for (int j = 0; j <= (plane ? 0 : n); ++j)
                    for (int i = 0; i <= n; ++i) {
                        if (plane)
                            d << node(b, i, 0, k) << ", " << i * h << ", " << (b + k) * size << "\n";
                        else
                            d << node(b, i, j, k) << ", " << i * h << ", " << j * h << ", "
                              << (b + k) * size - (b == 1 ? overlap : 0.0) << "\n";
                    }
        if (rigid_master)
            d << "*ELEMENT, TYPE=" << (plane ? "R2D2, ELSET=LOW\n1, 1, 2\n" : "R3D4, ELSET=LOW\n1, 1, 2, 3, 4\n");
        for (int b = rigid_master ? 1 : 0; b < 2; ++b) {
            d << "*ELEMENT, TYPE=" << (plane ? "CPE4" : "C3D8") << ", ELSET=" << (b ? "HIGH" : "LOW") << "\n";
            for (int j = 0; j < (plane ? 1 : n); ++j)
                for (int i = 0; i < n; ++i) {
                    d << b * 100 + 1 + i + n * j;
                    if (plane) {
                        d << ", " << node(b, i, 0, 0) << ", " << node(b, i + 1, 0, 0) << ", " << node(b, i + 1, 0, 1)
                          << ", " << node(b, i, 0, 1) << "\n";
                    } else {
                        for (int k = 0; k <= 1; ++k)
                            d << ", " << node(b, i, j, k) << ", " << node(b, i + 1, j, k) << ", "
                              << node(b, i + 1, j + 1, k) << ", " << node(b, i, j + 1, k);
                        d << "\n";
                    }
                }
        }
        const auto nset = [&](const std::string& name, auto pick) {
            d << "*NSET, NSET=" << name << "\n";
            for (int b = 0; b < 2; ++b)
                for (int k = 0; k <= 1; ++k)
                    for (int j = 0; j <= (plane ? 0 : n); ++j)
                        for (int i = 0; i <= n; ++i)
                            if (pick(b, i, j, k)) d << node(b, i, j, k) << "\n";
        };
        nset("LOWX0", [](int b, int i, int, int) { return b == 0 && i == 0; });
        nset("HIGHX0", [](int b, int i, int, int) { return b == 1 && i == 0; });
        nset("LOWY0", [](int b, int, int j, int) { return b == 0 && j == 0; });
        nset("HIGHY0", [](int b, int, int j, int) { return b == 1 && j == 0; });
        nset("BASE", [](int b, int, int, int k) { return b == 0 && k == 0; });
        nset("LID", [](int b, int, int, int k) { return b == 1 && k == 1; });
        if (rigid_master) d << "*NSET, NSET=RIGID\n1, 2" << (plane ? "\n" : ", 3, 4\n");
        d << "*SURFACE, NAME=TOP\nLOW, " << (rigid_master ? "SPOS" : (plane ? "S3" : "S2")) << "\n";
        d << "*SURFACE, NAME=BOT\nHIGH, S1\n";
        d << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., " << poisson << "\n";
        if (!rigid_master) d << "*SOLID SECTION, ELSET=LOW, MATERIAL=STEEL\n";
        d << "*SOLID SECTION, ELSET=HIGH, MATERIAL=STEEL\n";
        d << "*SURFACE INTERACTION, NAME=GRIP\n" << interaction;
        d << "*CONTACT PAIR, INTERACTION=GRIP, TYPE=NODE TO SURFACE\nBOT, TOP\n";
        d << steps;
        return d.str();
    }
    // Symmetry and base supports of the model's first step.
    std::string supports() const {
        std::ostringstream d;
        d << "*BOUNDARY\n";
        if (rigid_master)
            d << "RIGID, 1, " << (plane ? 2 : 3) << "\n";
        else
            d << "LOWX0, 1, 1\nBASE, " << (plane ? 2 : 3) << ", " << (plane ? 2 : 3) << "\n";
        if (!plane) d << (rigid_master ? "" : "LOWY0, 2, 2\n") << "HIGHY0, 2, 2\n";
        if (upper_x_symmetry) d << "HIGHX0, 1, 1\n";
        return d.str();
    }
    std::string press_step() const {
        return "*STEP\n*STATIC\n" + supports() + cload(-1.0, plane ? 2 : 3) + "*END STEP\n";
    }
};

class ContactRun : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun run(const std::string& name, const std::string& deck) {
        const std::string path = (dir / (name + ".inp")).string();
        std::ofstream(path) << deck;
        return qlr_test::run_program(dir, {"-q", "-inp", path, "-out", rd().string()});
    }
    ContactRows contact(const std::string& name) const { return read_contact_csv(rd() / (name + "_CONTACT.csv")); }
};

// The overclosure at which a law carries kP, solved here from its formula.
double exponential_overclosure(double c0, double p0) {
    const double target = 1.718281828459045 * kP / p0;
    double lo = 0.0, hi = 30.0;
    for (int i = 0; i < 200; ++i) {
        const double s = 0.5 * (lo + hi);
        (s * (std::exp(s) - 1.0) > target ? hi : lo) = s;
    }
    return (0.5 * (lo + hi) - 1.0) * c0;
}

struct LawCase {
    const char* name;
    std::string behaviour;
    double overclosure;  // expected; negative: the default stiffness's, the same at every node
    double tolerance;    // the exponential law converges to its residual rule, 0.005 q_f
};

TEST_F(ContactRun, StackedBlocksCarryTheUniformPressureAtEverySlaveNode) {
    const std::vector<LawCase> cases = {
        {"hard_k", "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n1e6\n", kP / 1e6, 1e-6},
        {"hard_default", "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n", -1.0, 1e-6},
        {"penalty", "*SURFACE BEHAVIOR\n2e6\n", kP / 2e6, 1e-6},
        {"exponential", "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=EXPONENTIAL\n0.001, 500.\n",
         exponential_overclosure(0.001, 500.0), 1e-3},
        // Lines are (pressure, overclosure): kP lies a third of the way up the second segment.
        {"tabular", "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=TABULAR\n0., 0.\n500., 0.001\n2000., 0.002\n",
         0.001 + 0.001 / 3.0, 1e-6},
    };
    for (const LawCase& c : cases) {
        SCOPED_TRACE(c.name);
        StackedBlocks b;
        b.poisson = "0.0";
        b.interaction = c.behaviour;
        b.steps = b.press_step();
        const auto r = run(c.name, b.deck());
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const ContactRows rows = contact(c.name);
        double sum = 0.0;
        const double first_open = rows.at(b.slave_nodes().front())[copen];
        for (int id : b.slave_nodes()) {
            SCOPED_TRACE(id);
            const auto& v = rows.at(id);
            EXPECT_NEAR(v[cpres] / kP, 1.0, c.tolerance);
            if (c.overclosure > 0.0) {
                EXPECT_NEAR(-v[copen] / c.overclosure, 1.0, c.tolerance);
            } else {
                EXPECT_TRUE(v[copen] < 0.0 && v[copen] > -0.01) << v[copen];
                EXPECT_NEAR(v[copen] / first_open, 1.0, 1e-6);
            }
            EXPECT_EQ(v[cstatus], 1.0);
            sum += v[cnormf];
        }
        EXPECT_NEAR(sum / kP, 1.0, c.tolerance);
        // The master and the rest of the model carry no contact output.
        EXPECT_EQ(rows.at(1)[cpres], 0.0);
        EXPECT_EQ(rows.at(b.node(1, 1, 1, 1))[cpres], 0.0);
    }
}

// Two C3D8 blocks, the lower one the master: without lateral expansion the
// slave nodes on the master's free edges stay on them and carry p as well.
// Blocks of 100: with contact the Newton test takes a correction of 0.001
// (model units) as small, too coarse for blocks of 1 that shorten by 0.005.
TEST_F(ContactRun, StackedDeformableBlocksCarryTheUniformPressure) {
    StackedBlocks b;
    b.rigid_master = false;
    b.size = 100.0;
    b.poisson = "0.0";
    b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n1e6\n";
    b.steps = b.press_step();
    const auto r = run("deformable", b.deck());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const ContactRows rows = contact("deformable");
    double sum = 0.0;
    for (int id : b.slave_nodes()) {
        SCOPED_TRACE(id);
        EXPECT_NEAR(rows.at(id)[cpres] / kP, 1.0, 1e-5);
        EXPECT_NEAR(-rows.at(id)[copen] / (kP / 1e6), 1.0, 1e-5);
        sum += rows.at(id)[cnormf];
    }
    EXPECT_NEAR(sum / (kP * b.size * b.size), 1.0, 1e-5);
    // Each block shortens by p L / E; the upper one moves by the overclosure too.
    const auto u = qlr_test::read_u_csv((rd() / "deformable_U.csv").string());
    EXPECT_NEAR(u.at(b.node(1, 1, 1, 1))[2] / (-2.0 * kP * b.size / 210000.0 - kP / 1e6), 1.0, 1e-5);
}

// Pressed in a first step, pulled by the same load in a second: the closed
// nodes hold in tension, opened by p / k.
TEST_F(ContactRun, NoSeparationHoldsAClosedNodeInTension) {
    StackedBlocks b;
    b.poisson = "0.0";
    b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD, NO SEPARATION\n1e6\n";
    b.steps = b.press_step() + "*STEP\n*STATIC\n*CLOAD, OP=NEW\n" + b.cload(1.0, 3).substr(7) + "*END STEP\n";
    const auto r = run("nosep", b.deck());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const ContactRows rows = contact("nosep");
    double sum = 0.0;
    for (int id : b.slave_nodes()) {
        SCOPED_TRACE(id);
        EXPECT_NEAR(rows.at(id)[cpres] / -kP, 1.0, 1e-6);
        EXPECT_NEAR(rows.at(id)[copen] / (kP / 1e6), 1.0, 1e-6);
        sum += rows.at(id)[cnormf];
    }
    EXPECT_NEAR(sum / -kP, 1.0, 1e-6);
}

// The upper block's top pressed, then moved along x: a small move sticks, a
// large one slides and the friction force is mu N.
TEST_F(ContactRun, FrictionSticksBelowCoulombAndSlidesAtMuN) {
    struct Case {
        const char* name;
        bool plane;
        double move;
        double status;
    };
    for (const Case& c : {Case{"stick3d", false, 1e-6, 2.0}, Case{"slip3d", false, 0.05, 1.0},
                          Case{"stick2d", true, 1e-6, 2.0}, Case{"slip2d", true, 0.05, 1.0}}) {
        SCOPED_TRACE(c.name);
        StackedBlocks b;
        b.plane = c.plane;
        b.upper_x_symmetry = false;
        b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n1e6\n*FRICTION\n0.3\n";
        std::ostringstream move;
        move << "*STEP\n*STATIC\n0.25, 1.\n*BOUNDARY\nLID, 1, 1, " << c.move << "\n*END STEP\n";
        b.steps = "*STEP\n*STATIC\n" + b.supports() + "LID, 1, 1\n" + b.cload(-1.0, c.plane ? 2 : 3) +
                  "*END STEP\n" + move.str();
        const auto r = run(c.name, b.deck());
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const ContactRows rows = contact(c.name);
        double normal = 0.0, shear = 0.0;
        for (int id : b.slave_nodes()) {
            SCOPED_TRACE(id);
            const auto& v = rows.at(id);
            normal += v[cnormf];
            shear += v[cshear1] * v[carea];
            if (v[cpres] > 1e-9) {
                EXPECT_EQ(v[cstatus], c.status);
            }
        }
        EXPECT_NEAR(normal / kP, 1.0, 1e-6);
        if (c.status == 1.0) {
            EXPECT_NEAR(std::abs(shear) / (0.3 * kP), 1.0, 1e-3);
        } else {
            EXPECT_LT(std::abs(shear), 0.3 * kP);
        }
    }
}

// The same deck twice: byte-identical contact and displacement tables.
TEST_F(ContactRun, EqualInputsGiveIdenticalOutputs) {
    StackedBlocks b;
    b.upper_x_symmetry = false;
    b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n1e6\n*FRICTION\n0.3\n";
    b.steps = "*STEP\n*STATIC\n0.5, 1.\n" + b.supports() + "LID, 1, 1, 0.05\n" + b.cload(-1.0, 3) + "*END STEP\n";
    std::string first_contact, first_u;
    for (const char* name : {"again1", "again2"}) {
        const auto r = run(name, b.deck());
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string c = qlr_test::slurp(rd() / (std::string(name) + "_CONTACT.csv"));
        const std::string u = qlr_test::slurp(rd() / (std::string(name) + "_U.csv"));
        if (first_contact.empty()) {
            first_contact = c;
            first_u = u;
        } else {
            EXPECT_EQ(c, first_contact);
            EXPECT_EQ(u, first_u);
        }
    }
}

// Delayed friction onset: in the increment where a point first carries load
// it has no shear; the next increment slides it at mu N.
TEST_F(ContactRun, FrictionOnsetDelayedWaitsOneIncrement) {
    for (const bool delayed : {true, false}) {
        SCOPED_TRACE(delayed ? "delayed" : "immediate");
        StackedBlocks b;
        b.poisson = "0.0";
        b.upper_x_symmetry = false;
        b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n1e6\n*FRICTION\n0.3\n";
        const std::string controls =
            delayed ? "*CONTACT CONTROLS, MASTER=TOP, SLAVE=BOT, FRICTION ONSET=DELAYED\n" : "";
        const std::string first = controls + "*STEP\n*STATIC\n1., 1.\n" + b.supports() + "LID, 1, 1, 0.05\n" +
                                  b.cload(-1.0, 3) + "*END STEP\n";
        for (const bool second : {false, true}) {
            b.steps = first + (second ? "*STEP\n*STATIC\n1., 1.\n*BOUNDARY\nLID, 1, 1, 0.1\n*END STEP\n" : "");
            const std::string name = std::string(delayed ? "delayed" : "immediate") + (second ? "2" : "1");
            const auto r = run(name, b.deck());
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            double shear = 0.0;
            for (int id : b.slave_nodes()) shear += contact(name).at(id)[cshear1] * contact(name).at(id)[carea];
            const double expected = delayed && !second ? 0.0 : 0.3 * kP;
            EXPECT_NEAR(std::abs(shear), expected, 1e-3 * 0.3 * kP) << name;
        }
    }
}

// The upper block sunk by 0.001 into the rigid face and held at its top: the
// allowed interference v leaves k (0.001 - a) / (1 + k h / E) of pressure,
// a what is allowed at the step's end (h = 1, nu = 0).
TEST_F(ContactRun, InterferenceIsRemovedOverTheStepOrByItsAmplitudeAndCarriedUnscaled) {
    struct Case {
        const char* name;
        std::string amplitude;  // the *AMPLITUDE block, empty for none
        std::string parameter;  // of the *CONTACT INTERFERENCE line
        bool second_step;
        double allowed;
    };
    const std::vector<Case> cases = {
        {"linear", "", "", false, 0.0},
        {"amplitude", "*AMPLITUDE, NAME=HALF\n0., 0.5, 1., 0.5\n", ", AMPLITUDE=HALF", false, 0.0005},
        // What a step leaves is held as it is, not ramped down a second time.
        {"carried", "*AMPLITUDE, NAME=HALF\n0., 0.5, 1., 0.5\n", ", AMPLITUDE=HALF", true, 0.0005},
        {"total_time", "*AMPLITUDE, NAME=HALF, TIME=TOTAL TIME\n0., 0.5, 1., 0.5, 2., 0.25\n", ", AMPLITUDE=HALF",
         true, 0.00025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackedBlocks b;
        b.poisson = "0.0";
        b.overlap = 0.001;
        b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n1e6\n";
        b.steps = c.amplitude + "*STEP\n*STATIC\n0.5, 1.\n" + b.supports() + "LID, 3, 3\n*CONTACT INTERFERENCE" +
                  c.parameter + "\nBOT, TOP, 0.001\n*END STEP\n" +
                  (c.second_step ? "*STEP\n*STATIC\n0.5, 1.\n*END STEP\n" : "");
        const auto r = run(c.name, b.deck());
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const double expected = 1e6 * (0.001 - c.allowed) / (1.0 + 1e6 / 210000.0);
        for (int id : b.slave_nodes()) EXPECT_NEAR(contact(c.name).at(id)[cpres] / expected, 1.0, 1e-6) << id;
    }
}

// Geometric spacing of n intervals over [0, 1], the first the smallest.
std::vector<double> graded(int n, double ratio) {
    std::vector<double> out{0.0};
    double sum = 0.0, w = 1.0;
    for (int i = 0; i < n; ++i, w *= ratio) sum += w;
    w = 1.0;
    for (int i = 0; i < n; ++i, w *= ratio) out.push_back(out.back() + w / sum);
    return out;
}

// A quarter ring of a plane-strain cylinder (R = 10, cut at r = R / 10 and on
// its horizontal diameter, which carries the load) on a 10 x 10 block, both
// meshed with about equal spacing growing from the contact point; symmetry on
// x = 0. HARD with a stiffness, so penalty contact, not the exact rows.
struct HertzModel {
    static constexpr double R = 10.0, E = 210000.0, nu = 0.3, F = 1000.0;  // F per unit length, whole cylinder
    int nb = 60, nr = 20, nbx = 52, nby = 20;
    // The pair's formulation, the HARD line's data, the cylinder lowered
    // into the block by this much, and the load as a pressure on the cut.
    std::string type = "NODE TO SURFACE", stiffness = "1e8\n";
    double lowered = 0.0;
    bool pressure = false;
    std::map<int, std::array<double, 2>> nodes;
    int cyl(int i, int j) const { return 1 + i + (nb + 1) * j; }
    int blk(int i, int j) const { return 100001 + i + (nbx + 1) * j; }
    std::string deck() {
        std::ostringstream d;
        d.precision(15);
        const std::vector<double> us = graded(nb, 1.06), vs = graded(nr, 1.15);
        for (int j = 0; j <= nr; ++j)
            for (int i = 0; i <= nb; ++i) {
                const double r = R * (1.0 - 0.9 * vs[j]), th = -std::numbers::pi / 2 + us[i] * std::numbers::pi / 2;
                nodes[cyl(i, j)] = {r * std::cos(th), R + r * std::sin(th) - lowered};
            }
        const std::vector<double> xs = graded(nbx, 1.06), ys = graded(nby, 1.06);
        for (int j = 0; j <= nby; ++j)
            for (int i = 0; i <= nbx; ++i) nodes[blk(i, j)] = {10.0 * xs[i], -10.0 * ys[j]};
        d << "*HEADING\ncylinder on a block\n*NODE\n";
        for (const auto& [id, x] : nodes) d << id << ", " << x[0] << ", " << x[1] << "\n";
        // Counter-clockwise quads; face S1 (nodes 1-2) of the first ring lies
        // on the arc, face S3 (nodes 3-4) of the block's first row on its top.
        d << "*ELEMENT, TYPE=CPE4, ELSET=CYL\n";
        for (int j = 0; j < nr; ++j)
            for (int i = 0; i < nb; ++i)
                d << 1 + i + nb * j << ", " << cyl(i, j) << ", " << cyl(i + 1, j) << ", " << cyl(i + 1, j + 1)
                  << ", " << cyl(i, j + 1) << "\n";
        d << "*ELEMENT, TYPE=CPE4, ELSET=BLK\n";
        for (int j = 0; j < nby; ++j)
            for (int i = 0; i < nbx; ++i)
                d << 50001 + i + nbx * j << ", " << blk(i, j + 1) << ", " << blk(i + 1, j + 1) << ", "
                  << blk(i + 1, j) << ", " << blk(i, j) << "\n";
        d << "*NSET, NSET=SYM\n";
        for (int j = 0; j <= nr; ++j) d << cyl(0, j) << "\n";
        for (int j = 0; j <= nby; ++j) d << blk(0, j) << "\n";
        d << "*NSET, NSET=BASE\n";
        for (int i = 0; i <= nbx; ++i) d << blk(i, nby) << "\n";
        d << "*SURFACE, NAME=ARC\n";
        for (int i = 0; i < nb; ++i) d << 1 + i << ", S1\n";
        d << "*SURFACE, NAME=TOP\n";
        for (int i = 0; i < nbx; ++i) d << 50001 + i << ", S3\n";
        d << "*MATERIAL, NAME=STEEL\n*ELASTIC\n" << E << ", " << nu << "\n";
        d << "*SOLID SECTION, ELSET=CYL, MATERIAL=STEEL\n*SOLID SECTION, ELSET=BLK, MATERIAL=STEEL\n";
        // The cut diameter: face S2 (nodes 2-3) of the last element of each ring.
        d << "*SURFACE, NAME=CUT\n";
        for (int j = 0; j < nr; ++j) d << nb * (j + 1) << ", S2\n";
        d << "*SURFACE INTERACTION, NAME=I\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n" << stiffness;
        d << "*CONTACT PAIR, INTERACTION=I, TYPE=" << type << "\nARC, TOP\n";
        d << "*STEP\n*STATIC\n0.25, 1., 1e-05, 1.\n*BOUNDARY\nSYM, 1, 1\nBASE, 2, 2\n";
        // Half the load, uniform along the cut diameter x in [R / 10, R].
        const double q = 0.5 * F / (0.9 * R);
        if (pressure) {
            d << "*DSLOAD\nCUT, P, " << q << "\n";
        } else {
            d << "*CLOAD\n";
            for (int j = 0; j <= nr; ++j) {
                const double x = nodes[cyl(nb, j)][0];
                const double lo = j < nr ? nodes[cyl(nb, j + 1)][0] : x, hi = j > 0 ? nodes[cyl(nb, j - 1)][0] : x;
                d << cyl(nb, j) << ", 2, " << -q * (hi - lo) / 2 << "\n";
            }
        }
        d << "*END STEP\n";
        return d.str();
    }
};

// Hertz: a = sqrt(4 F R / (pi E*)), p0 = 2 F / (pi a), E* = E / (2 (1 - nu^2)).
TEST_F(ContactRun, PlaneStrainCylinderOnABlockMatchesHertz) {
    HertzModel h;
    const auto r = run("hertz", h.deck());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const double e_star = HertzModel::E / (2.0 * (1.0 - HertzModel::nu * HertzModel::nu));
    const double a = std::sqrt(4.0 * HertzModel::F * HertzModel::R / (std::numbers::pi * e_star));
    const double p0 = 2.0 * HertzModel::F / (std::numbers::pi * a);
    const ContactRows rows = contact("hertz");
    EXPECT_NEAR(rows.at(h.cyl(0, 0))[cpres] / p0, 1.0, 0.03);
    int last = -1;
    for (int i = 0; i <= h.nb && rows.at(h.cyl(i, 0))[cpres] > 0.0; ++i) last = i;
    ASSERT_GE(last, 2);
    ASSERT_LT(last, h.nb);
    // The half-width lies within one element of the last closed node.
    const double x_last = h.nodes[h.cyl(last, 0)][0], x_next = h.nodes[h.cyl(last + 1, 0)][0];
    EXPECT_LE(std::abs(x_last - a), x_next - x_last) << x_last << " " << a;
    EXPECT_GT(x_next, a - (x_next - x_last));
}

// The cylinder pressed by a pressure on its cut through a surface-to-surface
// pair, plain HARD: touching the block at one point only, nothing holds it in
// y in the first solve, which the check refuses naming the pair; lowered by
// 1e-4 into the block, its contact carries from the start and the peak
// pressure is Hertz's on a contact mesh of about a / 10.
TEST_F(ContactRun, PressedSurfaceToSurfaceCylinderIsRefusedTouchingAndMatchesHertzPreclosed) {
    HertzModel h;
    h.type = "SURFACE TO SURFACE";
    h.stiffness = "";
    h.pressure = true;
    const std::string path = (dir / "point.inp").string();
    std::ofstream(path) << h.deck();
    const auto check = qlr_test::run_program(dir, {"-check", "-inp", path, "-out", (dir / "point").string()});
    EXPECT_EQ(check.code, 1) << check.out << check.err;
    const std::string text = check.out + check.err;
    EXPECT_NE(text.find("[UNSUPPORTED_PARAMETER] keyword=*CONTACT PAIR parameter=SURFACE TO SURFACE"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("面-面接触对（从面 ARC，主面 TOP）初始只在点上接触或未接触，而面 ARC 所在的受载物体在 y "
                        "方向只靠该接触支承"),
              std::string::npos)
        << text;
    HertzModel pre = h;
    pre.lowered = 1e-4;
    const auto r = run("preclosed", pre.deck());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const double e_star = HertzModel::E / (2.0 * (1.0 - HertzModel::nu * HertzModel::nu));
    const double a = std::sqrt(4.0 * HertzModel::F * HertzModel::R / (std::numbers::pi * e_star));
    const double p0 = 2.0 * HertzModel::F / (std::numbers::pi * a);
    double peak = 0.0;
    for (const auto& [id, v] : contact("preclosed")) peak = std::max(peak, v[cpres]);
    EXPECT_NEAR(peak / p0, 1.0, 0.03);
}

// HARD without a stiffness between CPE4 bodies: exact equations, no penalty;
// the blocks shorten by 2 p (1 - nu^2) / E and the interface stays shut. One
// element a block: at a vertex between master segments the equations hold
// the node on the rounded corner, which spreads its load over three nodes.
TEST_F(ContactRun, DirectHardRowsOfCpe4BlocksShowNoPenetration) {
    StackedBlocks b;
    b.plane = true;
    b.rigid_master = false;
    b.n = 1;
    b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n";
    b.steps = b.press_step();
    const auto r = run("direct", b.deck());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // No penalty point: a direct pair writes no contact output.
    for (const auto& [id, v] : contact("direct")) EXPECT_EQ(v[cnormf], 0.0) << id;
    const auto u = qlr_test::read_u_csv((rd() / "direct_U.csv").string());
    const double expected = -2.0 * kP * (1.0 - 0.09) / 210000.0;
    for (int i = 0; i <= b.n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(u.at(b.node(1, i, 0, 1))[1] / expected, 1.0, 1e-9);
        EXPECT_NEAR(u.at(b.node(1, i, 0, 0))[1] - u.at(b.node(0, i, 0, 1))[1], 0.0, 1e-10);
    }
}

// A direct pair whose upper block is pulled away: its bilateral rows would
// hold it in tension, which the run refuses, naming pair and node.
TEST_F(ContactRun, DirectHardRowsInTensionFailTheRun) {
    StackedBlocks b;
    b.plane = true;
    b.rigid_master = false;
    b.interaction = "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n";
    b.steps = "*STEP\n*STATIC\n" + b.supports() + b.cload(1.0, 2) + "*END STEP\n";
    const auto r = run("lift", b.deck());
    EXPECT_NE(r.code, 0) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_NE(text.find("[UNSUPPORTED_PARAMETER] keyword=*CONTACT PAIR"), std::string::npos) << text;
    EXPECT_NE(text.find("精确硬接触对（从面 BOT，主面 TOP）的节点 "), std::string::npos) << text;
    EXPECT_NE(text.find("约束方程处于受拉状态"), std::string::npos) << text;
}

}  // namespace
}  // namespace quellarion
