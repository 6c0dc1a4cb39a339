// The segment clamping switch through the built program: a plane block whose
// corner overhangs the lower block's top edge by a tenth of it. Without the
// switch that corner's foot lies on the edge's extension, and its negative
// weight lifts the edge's far end; with the switch set in the environment the
// run lists it in its .log and the foot is held at the edge's end, in a
// finite-sliding pair and in a small-sliding one, whose anchors take the foot.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

class ContactSwitchRun : public qlr_test::ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ContactSwitchRun, ClampedSegmentsHoldTheOverhangingFootAtTheEdgeEnd) {
    const std::string stem = GetParam();
    const fs::path deck = fs::path(QLR_TEST_DECKS) / "contact" / (stem + ".inp");
    std::map<std::string, std::map<int, std::array<double, 3>>> u;
    std::map<std::string, std::string> logs;
    for (const auto& [out, env] : {std::pair<std::string, std::vector<std::string>>{"plain", {}},
                                   std::pair<std::string, std::vector<std::string>>{"clamped", {"QLR_SEG_CLAMP="}}}) {
        const auto run = qlr_test::run_program(dir, {"-inp", deck.string(), "-out", out}, env);
        ASSERT_EQ(run.code, 0) << out << run.out << run.err;
        u[out] = qlr_test::read_u_csv((dir / out / (stem + "_U.csv")).string());
        logs[out] = qlr_test::slurp(dir / out / (stem + ".log"));
    }
    EXPECT_EQ(logs["plain"].find("developer_switches"), std::string::npos);
    EXPECT_NE(logs["clamped"].find("developer_switches set=1\n  QLR_SEG_CLAMP=\n"), std::string::npos) << logs["clamped"];
    // Node 3 is the edge's end away from the overhang: the extended foot pulls
    // it up; the clamped one pulls it less.
    const double lift_plain = u["plain"].at(3)[1], lift_clamped = u["clamped"].at(3)[1];
    EXPECT_GT(lift_plain, 0.0);
    EXPECT_LT(lift_clamped, 0.8 * lift_plain);
    // The pressed top moves as prescribed in both.
    for (const char* out : {"plain", "clamped"}) EXPECT_DOUBLE_EQ(u[out].at(13)[1], -0.01) << out;
}

INSTANTIATE_TEST_SUITE_P(Pairs, ContactSwitchRun, ::testing::Values("overhanging_block", "overhanging_block_small_sliding"));

}  // namespace
}  // namespace quellarion
