#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "fixtures/block_deck.hpp"
#include "support/test_support.hpp"

namespace {

// A C3D8 bar of 40 x 12 x 12 bricks (20,787 equations): the root clamped
// but for one node held along x alone, the tip loaded across.
std::string bar_deck() {
    const int nx = 40, ny = 12, nz = 12;
    auto nid = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
    std::ostringstream d;
    d << "*HEADING\nforeseen analysis bar\n" << quellarion::test::brick_mesh_lines(nx, ny, nz, 0.25, 0.1, 0.1, "BAR");
    d << "*MATERIAL, NAME=M\n*ELASTIC\n2.0e5, 0.3\n*SOLID SECTION, ELSET=BAR, MATERIAL=M\n";
    d << "*STEP\n*STATIC\n*BOUNDARY\n";
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j) d << nid(0, j, k) << (j == 6 && k == 6 ? ", 1, 1\n" : ", 1, 3\n");
    d << "*CLOAD\n";
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j) d << nid(nx, j, k) << ", 2, 1.0\n";
    d << "*END STEP\n";
    return d.str();
}

// The linear step's ordering, found from the connectivity while a team one
// thread smaller builds the matrix, gives the bytes of the factor's own
// analysis (a team of two foresees nothing).
TEST(ForeseenAnalysisProgram, TheSameResultsAsTheFactorsOwnAnalysis) {
    const qlr_test::ScratchDir scratch("qlr_foreseen_");
    scratch.file("bar.inp", bar_deck());
    std::string u[2];
    const char* expected[2] = {"analysis=foreseen", "analysis=own"};
    const char* cpus[2] = {"4", "2"};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(cpus[r]);
        const std::string out = std::string("R") + cpus[r];
        const qlr_test::ProgramRun run =
            qlr_test::run_program(scratch.path(), {"-inp", "bar.inp", "-out", out, "-v", "--cpus", cpus[r]});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const std::regex line("phase=sparse_factor [^\\n]*");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, line)) << run.out;
        EXPECT_NE(m.str().find(expected[r]), std::string::npos) << m.str();
        u[r] = qlr_test::slurp(scratch.path() / out / "bar_U.csv");
        ASSERT_FALSE(u[r].empty());
    }
    EXPECT_EQ(u[0], u[1]);
}

}  // namespace
