// The load-level windows near the wall, the gamma cap they set and the
// coupling ramp, at the default bounds (tuned to one model) unless a case
// says otherwise.
#include <gtest/gtest.h>

#include <string>

#include "structural/spring_path_windows.hpp"

namespace quellarion {
namespace {

// The graduate (G), closure (C) and hand-off (H) windows switched as given.
PathGammaWindows windows(bool g, bool c, bool h, double stage = 1.0, double gamma_max = 1.0) {
    // A fresh switch set per call keeps the cases independent: whatever is not set here stays at
    // its default, so a result depends on g, c, h, stage and gamma_max alone.
    SpringContinuationSwitches sw;
    sw.path.wall_burst_carry_eps_handoff_graduate = g;
    sw.path.wall_burst_carry_lam_target_closure = c;
    sw.path.wall_burst_carry_eps_handoff = h;
    return path_gamma_windows(sw.path, stage, gamma_max);
}

// The graduate cases rest on lam_c = 0.23275 and lam_g = 0.236. At 0.23274 lambda is still short
// of the window, at 0.2328 it is inside, and at 0.236 it is already out, so the upper end is
// exclusive.
TEST(SpringPathWindows, WindowsAtTheDefaultBounds) {
    struct Case {
        const char* name;
        PathGammaWindows w;
        double lam;
        // In this table `any` equals graduate or burst. The closure window alone does not set it:
        // the case with C alone at 0.2320 expects closure true and any false, and with H added any
        // turns true once the hand-off opens at 0.23246.
        bool graduate, closure, burst, any;
    };
    const Case cases[] = {
        {"all off", windows(false, false, false), 0.2328, false, false, false, false},
        {"all off, in the closure band", windows(false, false, false), 0.2320, false, false, false, false},
        {"G: graduate window", windows(true, false, false), 0.2328, true, false, false, true},
        {"G: below lam_c", windows(true, false, false), 0.23274, false, false, false, false},
        {"G: guard passed", windows(true, true, true), 0.2361, false, false, false, false},
        {"G: just below lam_g", windows(true, false, false), 0.2359, true, false, false, true},
        {"G: lam_g itself has passed the guard", windows(true, false, false), 0.236, false, false, false, false},
        {"C: closure window", windows(false, true, false), 0.2320, false, true, false, false},
        {"C, H: hand-off shut inside the closure window", windows(false, true, true), 0.2320, false, true, false,
         false},
        {"C, H: hand-off in the last 3e-4", windows(false, true, true), 0.23246, false, true, true, true},
        {"H: hand-off window", windows(false, false, true), 0.2320, false, false, true, true},
        {"H: below lam_lo", windows(false, false, true), 0.2306, false, false, false, false},
        {"H: above lam_h", windows(false, false, true), 0.2351, false, false, false, false},
        {"H: staged homotopy not complete", windows(false, false, true, 0.99), 0.2320, false, false, false, false},
        {"H: stage 0.998", windows(false, false, true, 0.998), 0.2320, false, false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_gamma_lam_in_window(c.w, c.lam), c.graduate) << c.name;
        EXPECT_EQ(path_gamma_lam_in_window_unless_passed(c.w, c.lam), c.closure) << c.name;
        EXPECT_EQ(path_gamma_burst_window_active(c.w, c.lam), c.burst) << c.name;
        EXPECT_EQ(path_gamma_any_window_active(c.w, c.lam), c.any) << c.name;
    }
    // The closure window's hand-off opens at lam' >= lam_c - 3e-4 = 0.23245.
    const PathGammaWindows ch = windows(false, true, true);
    // The two values straddle the opening bound by 1e-5, and 0.23245 itself counts as open.
    // Changing lam_c or the 3e-4 width moves the bound and breaks one of the two checks.
    EXPECT_FALSE(path_gamma_burst_window_active(ch, 0.23244));
    EXPECT_TRUE(path_gamma_burst_window_active(ch, 0.23245));
}

TEST(SpringPathWindows, GammaTargetInsideTheWindows) {
    // Distance past lam_c over the window's length: (0.2328 - 0.23275) / (0.236 - 0.23275), about
    // 0.0154. The target rises linearly from 0.406 at lam_c toward the requested gamma at lam_g,
    // so 0.8 gives about 0.4121 here.
    const double released = 0.00005 / 0.00325;  // progress across the graduate window at 0.2328
    EXPECT_NEAR(path_gamma_clamp_gamma_target(windows(true, false, false), 0.2328, 0.8),
                0.406 + (0.8 - 0.406) * released, 1e-12);
    // gamma above gamma_max counts as gamma_max.
    EXPECT_NEAR(path_gamma_clamp_gamma_target(windows(true, false, false, 1.0, 0.5), 0.2328, 0.9),
                0.406 + (0.5 - 0.406) * released, 1e-12);
    // Past lam_g the requested gamma comes back untouched, hence the exact comparison.
    EXPECT_EQ(path_gamma_clamp_gamma_target(windows(true, false, false), 0.2361, 0.8), 0.8);
    EXPECT_EQ(path_gamma_clamp_gamma_target(windows(false, false, true), 0.2320, 0.8), 0.406);
    // The hand-off target is the smaller of 0.406 and gamma_max, so a gamma_max of 0.3 wins over
    // the fixed cap.
    EXPECT_EQ(path_gamma_clamp_gamma_target(windows(false, false, true, 1.0, 0.3), 0.2320, 0.8), 0.3);
    EXPECT_EQ(path_gamma_clamp_gamma_target(windows(false, false, false), 0.2320, 0.8), 0.8);
}

TEST(SpringPathWindows, StageSyncAndTheWallCap) {
    // The stage is held to 0..1 before it scales gamma_max: 1.3 counts as 1 and gives 0.5, and
    // -0.2 below counts as 0.
    EXPECT_EQ(spring_path_gamma_gamma_from_stage_sync(1.3, 0.5), 0.5);
    // A gamma_max of zero does not give zero: the result matches 0.4 times a floor of 1e-14.
    EXPECT_DOUBLE_EQ(spring_path_gamma_gamma_from_stage_sync(0.4, 0.0), 4e-15);
    EXPECT_EQ(spring_path_gamma_gamma_from_stage_sync(-0.2, 0.5), 0.0);

    SpringContinuationSwitches off;
    off.path.wall_burst_branch_align = true;
    off.path.wall_burst_carry_eps_handoff = true;
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(off.path, 0.9, 0.2303, -1.0, 0.406), 0.9)
        << "without the wall-eps switch, even inside the windows";

    SpringContinuationSwitches eps;
    eps.path.wall_eps_gamma = true;
    // The last argument is the lambda at which the path started, and a negative one means no start
    // is known. The start must not lie above the current lambda, which is why 0.2304 shuts the
    // window at 0.2303.
    EXPECT_TRUE(spring_path_gamma_wall_eps_lam_active(eps.path, 0.2303, -1.0));
    EXPECT_FALSE(spring_path_gamma_wall_eps_lam_active(eps.path, 0.2303, 0.2304)) << "started above lambda";
    EXPECT_FALSE(spring_path_gamma_wall_eps_lam_active(eps.path, 0.2305, -1.0));
    EXPECT_FALSE(spring_path_gamma_wall_burst_carry_active(eps.path, 0.2303, -1.0)) << "needs the branch alignment";
    // The wall-eps window is open here, yet gamma stays 0.9: the switch enables the cap but needs
    // the burst carry or the hand-off to apply it.
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(eps.path, 0.9, 0.2303, -1.0, 0.406), 0.9);

    SpringContinuationSwitches carry = eps;
    carry.path.wall_burst_branch_align = true;
    // The cap is a minimum: 0.9 drops to 0.406, while 0.3 in the next check is already below it
    // and stays.
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(carry.path, 0.9, 0.2303, -1.0, 0.406), 0.406);
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(carry.path, 0.3, 0.2303, -1.0, 0.406), 0.3);
    // Lambda 0.2310 is beyond the wall-eps window, so no cap applies. The same lambda becomes
    // active below once the outside switch widens the range.
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(carry.path, 0.9, 0.2310, -1.0, 0.406), 0.9);
    // Outside: from lam_s (or the wall-eps low bound) to the carry's high bound.
    carry.path.wall_burst_outside = true;
    EXPECT_TRUE(spring_path_gamma_wall_burst_carry_active(carry.path, 0.2310, -1.0));
    EXPECT_FALSE(spring_path_gamma_wall_burst_carry_active(carry.path, 0.2313, -1.0));
    EXPECT_FALSE(spring_path_gamma_wall_burst_carry_active(carry.path, 0.2301, -1.0));
    // With a known start the range begins at lam_s, inclusive, so 0.2280 is active although it
    // lies below the 0.2301 rejected without a start.
    EXPECT_TRUE(spring_path_gamma_wall_burst_carry_active(carry.path, 0.2280, 0.2280));

    // Built from `eps`, not `carry`, so branch alignment is off and the cap seen here comes from
    // the hand-off window alone.
    SpringContinuationSwitches handoff = eps;
    handoff.path.wall_burst_carry_eps_handoff = true;
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(handoff.path, 0.9, 0.2340, -1.0, 0.406), 0.406);
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(handoff.path, 0.9, 0.2352, -1.0, 0.406), 0.9);
    // Graduated: released linearly between lam_c and lam_g, free beyond.
    handoff.path.wall_burst_carry_eps_handoff_graduate = true;
    // The released share is 1/65, so the cap is 0.406 + 0.494 / 65 = 0.4136.
    EXPECT_NEAR(spring_path_gamma_wall_sync_gamma_cap(handoff.path, 0.9, 0.2328, -1.0, 0.406),
                0.406 + (0.9 - 0.406) * (0.00005 / 0.00325), 1e-12);
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(handoff.path, 0.9, 0.2361, -1.0, 0.406), 0.9);
    EXPECT_EQ(spring_path_gamma_wall_sync_gamma_cap(handoff.path, 0.9, 0.2320, -1.0, 0.406), 0.406)
        << "below lam_c the hand-off cap holds";
}

TEST(SpringPathWindows, CouplingRamp) {
    const PathGammaWindows none = windows(false, false, false);
    // The ramp is the share of the way from the start lambda to 1: (0.615 - 0.23) / (1 - 0.23) =
    // 0.5. The last argument, 0.7, plays no part while the ramp is on.
    EXPECT_NEAR(path_gamma_coupling_ramp_beta(none, true, 0.23, 0.0, 0.615, 0.7), 0.5, 1e-12);
    // Without a known start there is no ramp to measure, and the coupling is full.
    EXPECT_EQ(path_gamma_coupling_ramp_beta(none, true, -1.0, 0.0, 0.3, 0.7), 1.0);
    EXPECT_NEAR(path_gamma_coupling_ramp_beta(none, true, 0.23, 0.6, 0.615, 0.7), 0.6, 1e-12) << "gamma leads";
    // The result is the larger of the lambda share and gamma / gamma_max: 0.07 / 0.77 is about
    // 0.09, and 0.3 / 0.5 = 0.6 wins.
    EXPECT_NEAR(path_gamma_coupling_ramp_beta(windows(false, false, false, 1.0, 0.5), true, 0.23, 0.3, 0.3, 0.7), 0.6,
                1e-12)
        << "gamma against gamma_max";
    EXPECT_EQ(path_gamma_coupling_ramp_beta(none, false, 0.23, 0.9, 0.9, 0.7), 0.7) << "the ramp off keeps the blend";
    // The floor inside the windows under G only.
    EXPECT_NEAR(path_gamma_coupling_ramp_beta(windows(true, false, false), true, 0.2325, 0.0, 0.2328, 0.0), 0.12,
                1e-12);
    // The plain ramp gives 0.0036 / 0.7675, about 0.005, so a result below 0.12 shows that the
    // floor was not applied.
    EXPECT_LT(path_gamma_coupling_ramp_beta(windows(true, false, false), true, 0.2325, 0.0, 0.2361, 0.0), 0.12)
        << "guard passed";
    EXPECT_LT(path_gamma_coupling_ramp_beta(windows(false, false, true), true, 0.2319, 0.0, 0.2320, 0.0), 0.12)
        << "hand-off without G";
}

}  // namespace
}  // namespace quellarion
