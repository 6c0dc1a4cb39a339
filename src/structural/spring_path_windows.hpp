#pragma once
// The load-level windows of the path-parameter continuation near its wall,
// the cap they put on the path parameter gamma, and the coupling ramp that
// sets beta from (gamma, lambda). The default bounds near lambda = 0.23 were
// tuned to one model; every window is closed unless its switch of the wall
// chain is on. lambda' below stands for lambda + 1e-12.
#include "model/spring_continuation_switches.hpp"

namespace quellarion {

// The wall-eps window [wall_eps_lam_lo, wall_eps_lam_hi], with the wall-eps
// switch on, unless the continuation started (lam_s >= 0) above lambda'.
bool spring_path_gamma_wall_eps_lam_active(const PathGammaSwitches& sw, double lam, double lam_s);
// With the burst branch alignment on: the wall-eps window, or with the burst
// outside switch [lam_s (or wall_eps_lam_lo) - 1e-9, wall_burst_carry_lam_hi].
bool spring_path_gamma_wall_burst_carry_active(const PathGammaSwitches& sw, double lam, double lam_s);
// gamma capped at gamma_cap inside the carry and hand-off windows, released
// linearly across the graduate window; gamma itself without the wall-eps switch.
double spring_path_gamma_wall_sync_gamma_cap(const PathGammaSwitches& sw, double gamma, double lam,
                                             double lam_s, double gamma_cap);
// stage clamped to [0, 1], times max(scale, 1e-14).
double spring_path_gamma_gamma_from_stage_sync(double stage, double scale);

// What the window tests of the static run read: three switches of the wall
// chain, the bounds, and the run's current stage and largest gamma.
struct PathGammaWindows {
    bool graduate = false;  // the graduated eps hand-off (G)
    bool closure = false;   // the carry lambda-target closure (C)
    bool handoff = false;   // the carry eps hand-off (H)
    double lam_lo = 0.2307;   // wall_burst_carry_high_lam_lo
    double lam_c = 0.23275;   // wall_burst_carry_lam_hi + 0.0015
    double lam_h = 0.235;     // wall_burst_eps_handoff_lam_hi
    double lam_g = 0.236;     // wall_burst_eps_handoff_graduate_lam_hi
    double gamma_eps = 0.406;  // wall_eps_gamma_target
    double beta_floor = 0.12;  // wall_burst_eps_handoff_graduate_beta_floor
    double stage = 0.0;        // of the staged homotopy
    double gamma_max = 1.0;    // largest gamma of the phase
};

PathGammaWindows path_gamma_windows(const PathGammaSwitches& sw, double stage, double gamma_max);

// G and lambda' above lam_g.
bool path_gamma_graduate_guard_passed(const PathGammaWindows& w, double lam);
// The graduate window: G and lam_c + 1e-14 < lambda' <= lam_g.
bool path_gamma_lam_in_window(const PathGammaWindows& w, double lam);
// The closure window: C and lam_lo <= lambda' <= lam_c, until the graduate
// guard has passed.
bool path_gamma_lam_in_window_unless_passed(const PathGammaWindows& w, double lam);
// The hand-off window: H, the staged homotopy complete (stage + 1e-12 >=
// 0.998) and lam_lo <= lambda' <= lam_h; inside the closure window only in its
// last 3e-4.
bool path_gamma_burst_window_active(const PathGammaWindows& w, double lam);
// The hand-off or the graduate window, until the graduate guard has passed.
bool path_gamma_any_window_active(const PathGammaWindows& w, double lam);
// gamma released linearly from gamma_eps inside the graduate window, held at
// gamma_eps inside the hand-off window, unchanged elsewhere; never above
// gamma_max in a window.
double path_gamma_clamp_gamma_target(const PathGammaWindows& w, double lam, double gamma);

// The beta of the coupling ramp at (gamma, lambda) for a ramp that started at
// lam0 (< 0: not yet, the load term is then 1): the larger of gamma / gamma_max
// and the load term, both clamped to [0, 1], raised to the beta floor inside
// the hand-off and graduate windows under G. Without the ramp the current
// spring extrapolation blend.
double path_gamma_coupling_ramp_beta(const PathGammaWindows& w, bool ramp, double lam0, double gamma, double lam,
                                     double current_blend);

}  // namespace quellarion
