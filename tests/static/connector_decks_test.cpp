// Connector decks through the program: a linear CARTESIAN/CARDAN connector in
// a rotated frame, and a viscous one stepped in time against the
// backward-Euler recursion of a spring and dashpot; both write their
// component table.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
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
    // Local axes (y, -x, z); load (10, 30, 40); stiffness 100, 200, 400.
    const double cu[] = {0.3, -0.05, 0.1, 0.0, 0.0, 0.0};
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

}  // namespace
}  // namespace quellarion
