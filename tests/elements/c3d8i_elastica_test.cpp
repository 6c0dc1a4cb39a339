// A slender C3D8I cantilever under a dead tip load with P L^2 / (E I) = 2,
// solved by the program through the increment loop: the tip lands where the
// elastica puts it (w / L = 0.49346, shortening / L = 0.16064, from the
// shooting solution of theta'' = -(P L^2 / E I) cos theta, theta(0) = 0,
// theta'(L) = 0).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDeck = fs::path(QLR_TEST_DECKS) / "nlsolid" / "c3d8i_elastica.inp";

// The deck: 20 x 1 x 1 elements over L = 20, b = h = 1, nu = 0, clamped at
// x = 0; the four tip nodes carry P / 4 each along -z.
constexpr double kLength = 20.0;
constexpr int kTipNodes[] = {21, 42, 63, 84};

class C3D8IElastica : public qlr_test::ProgramTest {};

TEST_F(C3D8IElastica, TipFollowsTheElasticaWithinOnePercent) {
    const auto run = qlr_test::run_program(dir, {"-inp", kDeck.string(), "-out", rd().string(), "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto u = qlr_test::read_u_csv((rd() / "c3d8i_elastica_U.csv").string());
    double w = 0.0, shortening = 0.0;
    for (int n : kTipNodes) {
        ASSERT_TRUE(u.count(n)) << n;
        w -= u.at(n)[2] / 4.0;
        shortening -= u.at(n)[0] / 4.0;
    }
    EXPECT_NEAR(w / kLength, 0.49346, 0.01 * 0.49346) << "tip deflection " << w;
    EXPECT_NEAR(shortening / kLength, 0.16064, 0.01 * 0.16064) << "shortening " << shortening;
    // Nothing moves sideways (nu = 0, load in the x-z plane) beyond the
    // equilibrium tolerance.
    for (const auto& [node, d] : u) EXPECT_NEAR(d[1], 0.0, 1e-6 * kLength) << node;
}

}  // namespace
}  // namespace quellarion
