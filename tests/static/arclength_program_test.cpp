// RIKS steps through the built program: the snap-through truss to its
// inverted equilibrium, the fixed scan's failure, a heated bar whose thermal
// strain is counted once, and the warning of a RIKS step that the
// continuation does not take.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "../results/program_test_support.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "incremental";

class RiksProgram : public qlr_test::ProgramTest {
protected:
    qlr_test::ProgramRun run(const std::string& deck, const std::vector<std::string>& env = {}) {
        return qlr_test::run_program(dir, {"-inp", (kDecks / deck).string(), "-out", "Result", "--threads", "1"}, env);
    }
    std::string text(const std::string& name) { return qlr_test::slurp((rd() / name).string()); }
};

TEST_F(RiksProgram, TrussEndsOnItsInvertedEquilibrium) {
    const auto r = run("snap_through_truss.inp");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("NLGEOM Crisfield arc-length: ds0=0.020000 ψ=1.000000"), std::string::npos) << r.out;
    const auto u = qlr_test::read_u_csv((rd() / "snap_through_truss_U.csv").string());
    // 2 k y (L0 / l - 1) = 6 with y = 0.2 + uy below -0.2.
    EXPECT_NEAR(u.at(2)[1], -0.454810, 1e-4);
    EXPECT_EQ(u.at(2)[0], 0.0);
    const std::string summary = text("snap_through_truss.summary.json");
    EXPECT_NE(summary.find("\"status\": \"COMPLETED\""), std::string::npos) << summary;
}

TEST_F(RiksProgram, FixedScanFailsAtTheLimitLoadWithTheContinuationsText) {
    const auto r = run("snap_through_truss.inp", {"QUELLARION_NLGEOM_LAM_FIXED_STEP=0.05"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("NLGEOM fixed-Δλ scan: dλ=0.050000"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("[ERROR] NLGEOM static continuation failed (arc-length or fixed-Δλ).\n"),
              std::string::npos)
        << r.out << r.err;
    const std::string summary = text("snap_through_truss.summary.json");
    EXPECT_NE(summary.find("\"stage\": \"SOLVE\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"message\": \"NLGEOM static continuation failed (arc-length or fixed-Δλ).\""),
              std::string::npos)
        << summary;
}

// dL = a dT L + P L / E A and s = P / A (true stress, within the strains of
// 1.5e-3 of the finite-strain kernel); without the load the bar is free of
// stress. Counted at every attempt, the thermal strain would pile up.
TEST_F(RiksProgram, HeatedBarStretchesByItsThermalAndElasticStrainOnce) {
    struct Case {
        const char* load;
        double dl;
        double mises;
    };
    const Case cases[] = {{"25.", 1e-5 * 100 * 10 + 100.0 * 10 / 200000.0, 100.0}, {"0.", 1e-5 * 100 * 10, 0.0}};
    for (const Case& c : cases) {
        std::ifstream in(kDecks / "heated_riks_bar.inp");
        std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t p = deck.find(", 25."); p != std::string::npos; p = deck.find(", 25.", p + 1))
            deck.replace(p + 2, 3, c.load);
        const fs::path path = dir / "bar.inp";
        std::ofstream(path) << deck;
        const auto r = qlr_test::run_program(dir, {"-inp", path.string(), "-out", "Result", "--threads", "1"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("NLGEOM Crisfield arc-length"), std::string::npos);
        const auto u = qlr_test::read_u_csv((rd() / "bar_U.csv").string());
        for (int node : {17, 18, 19, 20}) EXPECT_NEAR(u.at(node)[0], c.dl, 2e-3 * c.dl) << c.load;
        const std::string summary = text("bar.summary.json");
        const std::size_t at = summary.find("\"max_mises\": ");
        ASSERT_NE(at, std::string::npos) << summary;
        const double mises = std::stod(summary.substr(at + 13));
        EXPECT_NEAR(mises, c.mises, 0.005 * c.mises + 1e-6) << c.load;
    }
}

// The same deck without NLGEOM is solved by the linear step, and says why.
TEST_F(RiksProgram, RiksStepWithoutNlgeomWarnsAndIsSolvedByLoadIncrements) {
    std::ifstream in(kDecks / "riks_cube.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    deck.replace(deck.find("*STEP, NLGEOM=YES"), 17, "*STEP");
    const fs::path path = dir / "cube.inp";
    std::ofstream(path) << deck;
    const auto r = qlr_test::run_program(dir, {"-inp", path.string(), "-out", "Result", "--threads", "1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string line = "[WARN] keyword=*STATIC source=" + fs::weakly_canonical(path).string() +
                             " line=21 detail=输入文件第 21 行关键字 *STATIC 的参数 RIKS（弧长法）不用于分析步 "
                             "STEP-1：分析步未开启 NLGEOM，本步按普通载荷增量求解";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NLGEOM Crisfield arc-length"), std::string::npos);
}

// With NLGEOM the cube is continued, and lands where the ordinary NLGEOM
// increments land.
TEST_F(RiksProgram, RiksCubeAgreesWithTheIncrementLoop) {
    const auto a = run("riks_cube.inp");
    ASSERT_EQ(a.code, 0) << a.out << a.err;
    EXPECT_NE(a.out.find("NLGEOM Crisfield arc-length"), std::string::npos);
    const auto riks = qlr_test::read_u_csv((rd() / "riks_cube_U.csv").string());
    std::ifstream in(kDecks / "riks_cube.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    deck.replace(deck.find("*STATIC, RIKS"), 13, "*STATIC");
    const fs::path path = dir / "plain.inp";
    std::ofstream(path) << deck;
    const auto b = qlr_test::run_program(dir, {"-inp", path.string(), "-out", "Result", "--threads", "1"});
    ASSERT_EQ(b.code, 0) << b.out << b.err;
    const auto plain = qlr_test::read_u_csv((rd() / "plain_U.csv").string());
    ASSERT_EQ(riks.size(), plain.size());
    for (const auto& [node, v] : plain) {
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(riks.at(node)[d], v[d], 1e-3 * std::abs(plain.at(7)[2]) + 1e-12);
    }
}

}  // namespace
