// Pre-tension sections cut through the built program.
//
// A bar of three bricks (nu = 0) between held ends, cut between the first two:
// the pre-tension force F pulls the first brick's cut face by F and pushes the
// other two bricks' by F, so the brick side stretches by F L1 / (E A), the
// other side shortens by F L2 / (E A) and the reference node opens the cut by
// their sum. A ring of bricks cut on one face must give what the same ring
// gives with its cut written out by hand (copied nodes and equations); the
// walk that finds the side to renumber must not come round the ring. A
// surface that leaves a way round its edge does not cut the mesh and is
// refused at its line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "pretension";

class PretensionCuts : public qlr_test::ProgramTest {
protected:
    std::map<int, std::array<double, 3>> solve(const std::string& name) {
        const fs::path out = dir / name;
        const auto run =
            qlr_test::run_program(dir, {"-q", "-inp", (kDecks / (name + ".inp")).string(), "-out", out.string()});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        return qlr_test::read_u_csv((out / (name + "_U.csv")).string());
    }
};

TEST_F(PretensionCuts, StraightBarOpensByTheSumOfBothSides) {
    const auto u = solve("bar_cut");
    // F = 10, E = 1000, A = 1; the brick side is x in [0, 1], the other [1, 3].
    const double s = 10.0 / 1000.0;
    ASSERT_EQ(u.size(), 21u);  // 16 nodes, the reference node and 4 copies
    EXPECT_NEAR(u.at(100)[0], 3 * s, 1e-12);
    for (const auto& [id, v] : u) {
        if (id == 100) continue;
        const int i = id > 100 ? 1 : (id - 1) % 4;  // x of the node; copies sit at x = 1
        const double expected = id > 100 ? s : (i <= 0 ? 0.0 : -(3 - i) * s);
        EXPECT_NEAR(v[0], expected, 1e-12) << "node " << id;
        EXPECT_NEAR(v[1], 0.0, 1e-12) << "node " << id;
        EXPECT_NEAR(v[2], 0.0, 1e-12) << "node " << id;
    }
}

TEST_F(PretensionCuts, RingCutEqualsTheCutWrittenByHand) {
    const auto cut = solve("ring_cut");
    const auto hand = solve("ring_split_by_hand");
    ASSERT_FALSE(hand.empty());
    double umax = 0.0;
    for (const auto& [id, v] : hand)
        for (double x : v) umax = std::max(umax, std::abs(x));
    EXPECT_GT(umax, 1e-4);
    EXPECT_LT(umax, 1e-1);
    // The original 32 nodes and the reference node; the copies are numbered
    // differently in the two decks.
    for (int id = 1; id <= 32; ++id) {
        ASSERT_EQ(cut.count(id), 1u) << id;
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(cut.at(id)[k], hand.at(id)[k], 1e-9 * umax) << id << " " << k;
    }
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(cut.at(100)[k], hand.at(100)[k], 1e-9 * umax) << k;
}

TEST_F(PretensionCuts, SurfaceThatDoesNotPartTheMeshIsRefusedAtItsLine) {
    const fs::path deck = kDecks / "half_cut.inp";
    const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", rd().string()});
    EXPECT_EQ(run.code, 1);
    const std::string all = run.out + run.err;
    EXPECT_NE(all.find("INVALID_INPUT"), std::string::npos) << all;
    EXPECT_NE(all.find("*PRE-TENSION SECTION 的面 CUT 没有把网格在截面处分成两侧"), std::string::npos) << all;
    EXPECT_NE(all.find("line=48"), std::string::npos) << all;
}

}  // namespace
}  // namespace quellarion
