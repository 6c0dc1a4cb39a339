// *STATIC, STABILIZE through the program: a slowly loaded plastic bar ends
// where it ends without the viscous term, a softening bar that cannot pass its
// peak without it snaps onto its hardening branch with it, and in both the
// viscous share stays within ALLSDTOL; under NLGEOM -check refuses the step
// at its *STATIC line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "incremental";

class StabilizeDecks : public qlr_test::ProgramTest {
protected:
    // The deck with its *STATIC card given the extra parameters (none: as it is).
    qlr_test::ProgramRun run(const std::string& deck, const std::string& name, const std::string& extra) {
        std::string text = qlr_test::slurp(kDecks / deck);
        if (!extra.empty()) {
            const std::size_t at = text.find("*STATIC\n");
            EXPECT_NE(at, std::string::npos);
            text.replace(at, 8, "*STATIC, " + extra + "\n");
        }
        const std::string path = (dir / (name + ".inp")).string();
        std::ofstream(path) << text;
        return qlr_test::run_program(dir, {"-q", "-inp", path, "-out", rd().string()});
    }
    // Mean axial displacement of the four tip nodes.
    double tip(const std::string& name) const {
        const auto u = qlr_test::read_u_csv((rd() / (name + "_U.csv")).string());
        double s = 0.0;
        for (int n : {5, 10, 15, 20}) s += u.at(n)[0];
        return s / 4;
    }
    // Smallest and largest equivalent plastic strain of the recovered nodes.
    std::pair<double, double> peeq(const std::string& name) const {
        std::istringstream in(qlr_test::slurp(rd() / (name + "_PEEQ.csv")));
        std::string line;
        std::getline(in, line);
        double lo = 1e30, hi = -1e30;
        while (std::getline(in, line)) {
            const double v = std::stod(line.substr(line.rfind(',') + 1));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return {lo, hi};
    }
};

// Yield 250 + 1000 eps_p under the stress 300: without the viscous term the
// plastic strain is 0.05; with it the stress the plastic strain carries may
// lag the load by no more than ALLSDTOL (5 %), and at this slow rate by no
// more than the Newton tolerance (0.5 % of the load).
TEST_F(StabilizeDecks, SlowPlasticBarEndsWhereItEndsWithoutViscosity) {
    ASSERT_EQ(run("plastic_bar_slow.inp", "plain", "").code, 0);
    const qlr_test::ProgramRun r = run("plastic_bar_slow.inp", "viscous", "STABILIZE");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto plain = peeq("plain");
    EXPECT_NEAR(plain.first, 0.05, 1e-6);
    EXPECT_NEAR(plain.second, 0.05, 1e-6);
    const auto viscous = peeq("viscous");
    for (double e : {viscous.first, viscous.second}) {
        const double carried = 250.0 + 1000.0 * e;
        EXPECT_LE(carried, 300.0 + 1e-6);
        EXPECT_GE(carried, 300.0 * (1 - 0.005));
    }
    EXPECT_NEAR(tip("viscous"), tip("plain"), 0.01 * tip("plain"));
}

// Past the peak no equilibrium lies near: the plain step cuts back to its
// minimum increment and stops; the stabilized one snaps through, and at its
// end the hardening stress of every point carries the load within ALLSDTOL.
TEST_F(StabilizeDecks, SofteningBarSnapsThroughOnlyWithStabilization) {
    const qlr_test::ProgramRun plain = run("softening_bar.inp", "plain", "");
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE((plain.out + plain.err).find("is less than minimum specified"), std::string::npos) << plain.out << plain.err;

    const qlr_test::ProgramRun r = run("softening_bar.inp", "viscous", "STABILIZE");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto e = peeq("viscous");
    for (double v : {e.first, e.second}) {
        EXPECT_GT(v, 0.002) << "on the hardening branch";
        const double carried = 240.0 + 160.0 / 0.098 * (v - 0.002);
        EXPECT_LE(carried, 300.0 + 1e-6);
        EXPECT_GE(carried, 300.0 * (1 - 0.05));
    }
    // Elastic 300 / E plus the plastic 0.03875 of the hardening branch.
    EXPECT_NEAR(tip("viscous"), 10.0 * (300.0 / 200000.0 + 0.03875), 0.05 * 0.4025);
}

TEST_F(StabilizeDecks, NlgeomStepWithStabilizationIsRefusedAtCheckWithItsLine) {
    std::string text = qlr_test::slurp(kDecks / "plastic_bar_slow.inp");
    const std::size_t step = text.find("*STEP, NAME=LOAD\n");
    ASSERT_NE(step, std::string::npos);
    text.replace(step, 17, "*STEP, NAME=LOAD, NLGEOM\n");
    const std::size_t at = text.find("*STATIC\n");
    text.replace(at, 8, "*STATIC, STABILIZE\n");
    int line = 1;
    for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
    const std::string path = (dir / "nlgeom.inp").string();
    std::ofstream(path) << text;
    const auto r = qlr_test::run_program(dir, {"-inp", path, "-out", rd().string(), "-check"});
    EXPECT_EQ(r.code, 1);
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("[UNSUPPORTED_PARAMETER] keyword=*STATIC parameter=STABILIZE source=" + path +
                       " line=" + std::to_string(line) +
                       " detail=组合「*STATIC, STABILIZE + NLGEOM=YES」尚未通过 Abaqus 对标（覆盖矩阵 mx_stab_n1* "
                       "差 2.6%~3.9%），明确拒绝"),
              std::string::npos)
        << all;
}

}  // namespace
}  // namespace quellarion
