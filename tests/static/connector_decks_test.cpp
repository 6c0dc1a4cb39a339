// Connector decks through the program: a linear CARTESIAN/CARDAN connector in
// a rotated frame, and a viscous one stepped in time against the
// backward-Euler recursion of a spring and dashpot; both write their
// component table. Connectors with a force table or a stop solve in
// increments along their closed-form force-motion curves, and write their
// table increment by increment.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "connectors";

struct Row {
    int step = 0;
    double t = 0.0, total = 0.0;
    int element = 0, component = 0;
    double cu = 0.0, cef = 0.0, cvf = 0.0, ctf = 0.0;
};

std::vector<Row> read_rows(const std::string& text, std::string& header) {
    std::istringstream in(text);
    std::getline(in, header);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        Row r;
        char c = 0;
        std::istringstream s(line);
        s >> r.step >> c >> r.t >> c >> r.total >> c >> r.element >> c >> r.component >> c >> r.cu >> c >> r.cef >>
            c >> r.cvf >> c >> r.ctf;
        rows.push_back(r);
    }
    return rows;
}

class ConnectorDecks : public qlr_test::ProgramTest {
protected:
    std::vector<Row> run_deck(const std::string& name, std::string& header) {
        const fs::path out = dir / name;
        const auto run = qlr_test::run_program(dir, {"-inp", (kDecks / (name + ".inp")).string(), "-out", out.string()});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        return read_rows(qlr_test::slurp(out / (name + "_connector.csv")), header);
    }
};

TEST_F(ConnectorDecks, LinearConnectorSolvesInItsFrameAndWritesItsTable) {
    // CARTESIAN and CARDAN need local axes, and this build does not read *ORIENTATION yet.
    std::string header;
    const auto rows = run_deck("cartesian_linear", header);
    EXPECT_EQ(header, "step,step_time,total_time,element,component,CU,CEF,CVF,CTF");
    ASSERT_EQ(rows.size(), 6u);
    // Local axes (y, -x, z); load (10, 30, 40); stiffness 1000, 2000, 4000.
    const double cu[] = {0.03, -0.005, 0.01, 0.0, 0.0, 0.0};
    const double cef[] = {30.0, -10.0, 40.0, 0.0, 0.0, 0.0};
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(rows[j].step, 1);
        EXPECT_EQ(rows[j].element, 1);
        EXPECT_EQ(rows[j].component, static_cast<int>(j + 1));
        EXPECT_NEAR(rows[j].cu, cu[j], 1e-9);
        EXPECT_NEAR(rows[j].cef, cef[j], 1e-6);
        EXPECT_EQ(rows[j].cvf, 0.0);
        EXPECT_NEAR(rows[j].ctf, cef[j], 1e-6);
    }
}

TEST_F(ConnectorDecks, ViscousStepFollowsTheBackwardEulerRecursion) {
    // CARTESIAN and CARDAN need local axes, and this build does not read *ORIENTATION yet.
    std::string header;
    const auto rows = run_deck("cartesian_viscous", header);
    // Increments 0.1, 0.1, then growing by 1.5 up to the maximum 0.5, the last one cut to reach t = 1.
    const double dts[] = {0.1, 0.1, 0.15, 0.225, 0.3375, 0.0875};
    ASSERT_EQ(rows.size(), 6u * 6u);
    const double k = 100.0, c = 50.0;
    double t = 0.0, u = 0.0;
    for (std::size_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        const double dt = dts[n];
        t += dt;
        const double u_new = (10.0 * t + c / dt * u) / (k + c / dt);
        const Row& r = rows[6 * n];
        EXPECT_EQ(r.component, 1);
        EXPECT_NEAR(r.t, t, 1e-9);
        EXPECT_NEAR(r.cu, u_new, 1e-9);
        EXPECT_NEAR(r.cef, k * u_new, 1e-7);
        EXPECT_NEAR(r.cvf, c * (u_new - u) / dt, 1e-7);
        EXPECT_NEAR(r.ctf, 10.0 * t, 1e-7);  // spring and dashpot carry the load together
        u = u_new;
    }
}

// An AXIAL connector of length 2 loaded along its axis in four increments of
// 0.25 of its end load: each frame's motion is the one the force-motion curve
// gives at that frame's load.
TEST_F(ConnectorDecks, NonlinearAxialConnectorsFollowTheirCurvesIncrementByIncrement) {
    struct Case {
        const char* deck;
        double load;
        double (*motion)(double force);
        double (*elastic)(double motion);  // the component force of the table (the stop's not in it)
    } cases[] = {
        // Table (0, 0), (100, 1), (150, 3), extrapolated linearly beyond.
        {"axial_table", 200.0,
         [](double F) { return F <= 100.0 ? F / 100.0 : 1.0 + (F - 100.0) / 25.0; },
         [](double x) { return x <= 1.0 ? 100.0 * x : 100.0 + 25.0 * (x - 1.0); }},
        // Stiffness 100, upper stop at length 3: beyond the force 100 the
        // stop's penalty (1e11 x the model size 2) takes the rest.
        {"axial_stop", 160.0,
         [](double F) { return F <= 100.0 ? F / 100.0 : 1.0 + (F - 100.0) / (100.0 + 2e11); },
         [](double x) { return 100.0 * x; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        const fs::path out = dir / c.deck;
        const auto run = qlr_test::run_program(
            dir, {"-check", "-inp", (kDecks / (std::string(c.deck) + ".inp")).string(), "-out", out.string()});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        // The link moves by more than the small-deformation limit of its length;
        // loaded along its axis it does not turn, and its curve is what is tested.
        const auto solved = qlr_test::run_program(dir, {"-q", "-inp", (kDecks / (std::string(c.deck) + ".inp")).string(),
                                                        "-out", out.string(), "--small-deformation-limit", "10"});
        ASSERT_EQ(solved.code, 0) << solved.out << solved.err;
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            const auto u = qlr_test::read_u_csv((out / (std::string(c.deck) + "_Step-" + std::to_string(k) + "_U.csv")).string());
            ASSERT_EQ(u.count(2), 1u);
            const double expected = c.motion(0.25 * k * c.load);
            EXPECT_NEAR(u.at(2)[0], expected, 1e-6 * expected);
        }
        EXPECT_FALSE(fs::exists(out / (std::string(c.deck) + "_Step-5_U.csv")));
        // The component table has a row per increment: the motion of that
        // frame and the component force at it; no damping acts.
        std::string header;
        std::vector<Row> axial;
        for (const Row& r : read_rows(qlr_test::slurp(out / (std::string(c.deck) + "_connector.csv")), header))
            if (r.component == 1) axial.push_back(r);
        EXPECT_EQ(header, "step,step_time,total_time,element,component,CU,CEF,CVF,CTF");
        ASSERT_EQ(axial.size(), 4u);
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            const Row& r = axial[static_cast<std::size_t>(k - 1)];
            const double expected = c.motion(0.25 * k * c.load);
            EXPECT_EQ(r.step, 1);
            EXPECT_EQ(r.element, 1);
            EXPECT_NEAR(r.t, 0.25 * k, 1e-9);
            EXPECT_NEAR(r.cu, expected, 1e-6 * expected);
            EXPECT_NEAR(r.cef, c.elastic(expected), 1e-6 * c.load);
            EXPECT_EQ(r.cvf, 0.0);
            EXPECT_NEAR(r.ctf, r.cef, 1e-9 * c.load);
        }
    }
}

// The component table grows a row block per increment. Killed mid-run, the
// rows so far must not stand under the table's own name, as if the run had
// ended there; the next run in the folder writes the whole table.
TEST_F(ConnectorDecks, KilledRunLeavesNoPartialTableUnderItsName) {
    std::string deck = qlr_test::slurp(kDecks / "cartesian_viscous.inp");
    const std::string step = "*STEP\n*STATIC\n0.1, 1., 1e-5, 0.5\n";
    ASSERT_NE(deck.find(step), std::string::npos);
    deck.replace(deck.find(step), step.size(), "*STEP, INC=1000\n*STATIC, DIRECT\n0.002, 1.\n");
    std::ofstream(dir / "viscous.inp") << deck;
    const fs::path out = dir / "Result";
    const fs::path table = out / "viscous_connector.csv";
    const fs::path temporary = out / "viscous_connector.csv.tmp";
    {
        qlr_test::RunningProgram p(dir, {"viscous.inp"});
        // Rows of the earlier increments are written and flushed by now; the
        // full pipe then holds the run inside the step.
        ASSERT_TRUE(p.wait_for("| 增量 20 |", 120)) << p.out();
        p.fill_pipe();
        ASSERT_TRUE(p.wait_blocked_on_output(120));
        EXPECT_NE(qlr_test::slurp(temporary).find("\n1,"), std::string::npos);
        EXPECT_FALSE(fs::exists(table));
        ASSERT_EQ(kill(p.pid(), SIGKILL), 0);
        const auto killed = p.finish();
        EXPECT_EQ(killed.signal, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(table));
    const auto run = qlr_test::run_program(dir, {"-q", "viscous.inp"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    std::string header;
    const auto rows = read_rows(qlr_test::slurp(table), header);
    ASSERT_EQ(rows.size(), 500u * 6u);
    EXPECT_NEAR(rows.back().total, 1.0, 1e-9);
    EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace quellarion
