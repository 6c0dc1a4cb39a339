// A *BOUNDARY value on a tied slave node is moved to its master node at every
// load level of a step, not only at the step's set-up: incremental and viscous
// steps ramp it like any other support and end on the linear step's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

using Table = std::map<int, std::array<double, 3>>;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "ties";
// Slave node 11 of the deck carries u1 = 0.0004; it coincides with master node 5.
constexpr double kSlaveValue = 0.0004;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

double largest(const Table& t) {
    double m = 0.0;
    for (const auto& [id, v] : t)
        for (double c : v) m = std::max(m, std::abs(c));
    return m;
}

class TieBoundaryLevels : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun solve(const std::string& name, const std::string& deck) {
        std::ofstream(dir / (name + ".inp"), std::ios::binary) << deck;
        return run_program(dir, {name + ".inp"});
    }
    Table u(const std::string& file) { return qlr_test::read_u_csv((rd() / file).string()); }
    // Every node of `got` at `fraction` of the linear answer.
    static void expect_scaled(const Table& got, const Table& linear, double fraction, double tol) {
        ASSERT_EQ(got.size(), linear.size());
        for (const auto& [id, v] : linear)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.at(id)[k], fraction * v[k], tol) << "node " << id << " dir " << k;
    }
};

TEST_F(TieBoundaryLevels, IncrementalStepsRampTheTransferredSupport) {
    const std::string deck = slurp(kDecks / "stacked_slave_support.inp");
    const auto lr = solve("linear", deck);
    ASSERT_EQ(lr.code, 0) << lr.out << lr.err;
    EXPECT_NE(lr.out.find("tie_boundary_overconstraints inactive=1 transferred=1\n"), std::string::npos) << lr.out;
    const Table linear = u("linear_U.csv");
    ASSERT_NEAR(linear.at(5)[0], kSlaveValue, 1e-15);
    const double scale = largest(linear);

    struct Case {
        const char* name;
        const char* from;
        const char* to;
        double tol;  // relative to the largest displacement
    };
    const Case cases[] = {
        // A yield stress far above the stresses: the path is incremental, the answer elastic.
        {"plastic", "200000., 0.3\n", "200000., 0.3\n*PLASTIC\n1.e9, 0.\n", 1e-9},
        {"nlgeom", "*STEP, NAME=Press\n", "*STEP, NAME=Press, NLGEOM=YES\n", 5e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = replaced(deck, c.from, c.to);
        text = replaced(text, "*STATIC\n", "*STATIC\n0.5, 1.\n");
        const auto r = solve(c.name, text);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const Table half = u(std::string(c.name) + "_Step-1_U.csv");
        const Table full = u(std::string(c.name) + "_U.csv");
        // The master holds the ramped value at each level, the slave follows it.
        EXPECT_NEAR(half.at(5)[0], 0.5 * kSlaveValue, 1e-12);
        EXPECT_NEAR(half.at(11)[0], 0.5 * kSlaveValue, 1e-12);
        EXPECT_NEAR(full.at(5)[0], kSlaveValue, 1e-12);
        EXPECT_NEAR(full.at(11)[0], kSlaveValue, 1e-12);
        expect_scaled(half, linear, 0.5, c.tol * scale);
        expect_scaled(full, linear, 1.0, c.tol * scale);
    }
}

// A viscous connector, apart from the blocks, makes the step advance in time
// increments (0.1, 0.1, 0.15, 0.225, 0.3375, 0.0875); the blocks are elastic,
// so each frame is the linear answer at its fraction of the step.
TEST_F(TieBoundaryLevels, ViscousStepRampsTheTransferredSupport) {
    const std::string deck = slurp(kDecks / "stacked_slave_support.inp");
    ASSERT_EQ(solve("linear", deck).code, 0);
    const Table linear = u("linear_U.csv");
    std::string text = replaced(deck, "*STEP, NAME=Press\n",
                                "*NODE\n101, 5., 0., 0.\n102, 6., 0., 0.\n*ELEMENT, TYPE=CONN3D2, ELSET=LINK\n"
                                "1001, 101, 102\n*ORIENTATION, NAME=ORI\n1., 0., 0., 0., 1., 0.\n"
                                "*CONNECTOR SECTION, ELSET=LINK, BEHAVIOR=B\nCARTESIAN, CARDAN\nORI\n"
                                "*CONNECTOR BEHAVIOR, NAME=B\n*CONNECTOR ELASTICITY, COMPONENT=1\n100.\n"
                                "*CONNECTOR DAMPING, COMPONENT=1\n50.\n*STEP, NAME=Press\n");
    text = replaced(text, "*STATIC\n", "*STATIC\n0.1, 1., 1e-5, 0.5\n");
    text = replaced(text, "*END STEP", "101, 1, 6\n102, 2, 6\n*CLOAD\n102, 1, 10.\n*END STEP");
    const auto r = solve("viscous", text);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const double scale = largest(linear);
    double t = 0.0;
    int frame = 0;
    for (double dt : {0.1, 0.1, 0.15, 0.225, 0.3375, 0.0875}) {
        t += dt;
        ++frame;
        SCOPED_TRACE(frame);
        const Table got = u("viscous_Step-" + std::to_string(frame) + "_U.csv");
        EXPECT_NEAR(got.at(5)[0], t * kSlaveValue, 1e-12);
        Table blocks = got;
        blocks.erase(101);
        blocks.erase(102);
        expect_scaled(blocks, linear, t, 1e-9 * scale);
    }
}

}  // namespace
