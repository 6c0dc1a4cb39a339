/*
 * Tests the load level against the windows and derives from them the limit on gamma and the
 * coupling beta. The first group of functions reads the switches directly, while the path_gamma_
 * group reads a PathGammaWindows record. That record is a copy, so it has to be built again after
 * the switches, the stage or the largest gamma change. Where windows overlap, the order of the
 * tests decides: the graduate window comes before the hand-off window, and passing its upper end
 * closes the others.
 */
#include "structural/spring_path_windows.hpp"

#include <algorithm>

namespace quellarion {

namespace {

constexpr double kLamSlack = 1e-12;

// The continuation started above this level.
bool started_above(double lam, double lam_s) { return lam_s >= 0.0 && lam_s > lam + kLamSlack; }

// Progress across the graduate window, in [0, 1].
double graduate_progress(double lam, double lam_c, double lam_g) {
    // With the default bounds 0.23275 and 0.236, a level of 0.234375 gives 0.5. The floor on the
    // width avoids a division by zero when the bounds coincide.
    return std::clamp((lam - lam_c) / std::max(1e-12, lam_g - lam_c), 0.0, 1.0);
}

}  // namespace

bool spring_path_gamma_wall_eps_lam_active(const PathGammaSwitches& sw, double lam, double lam_s) {
    if (!sw.wall_eps_gamma || started_above(lam, lam_s)) return false;
    return lam + kLamSlack >= sw.wall_eps_lam_lo && lam <= sw.wall_eps_lam_hi + kLamSlack;
}

bool spring_path_gamma_wall_burst_carry_active(const PathGammaSwitches& sw, double lam, double lam_s) {
    if (!sw.wall_burst_branch_align || started_above(lam, lam_s)) return false;
    if (!sw.wall_burst_outside) return spring_path_gamma_wall_eps_lam_active(sw, lam, lam_s);
    // A negative lam_s means no start level, so the configured lower bound takes its place.
    const double b = lam_s >= 0.0 ? lam_s : sw.wall_eps_lam_lo;
    return lam + kLamSlack >= b - 1e-9 && lam <= sw.wall_burst_carry_lam_hi + kLamSlack;
}

double spring_path_gamma_wall_sync_gamma_cap(const PathGammaSwitches& sw, double gamma, double lam,
                                             double lam_s, double gamma_cap) {
    if (!sw.wall_eps_gamma) return gamma;
    const double lp = lam + kLamSlack;
    if (sw.wall_burst_carry_eps_handoff_graduate) {
        const double lam_c = sw.wall_burst_carry_lam_hi + kWallBurstCarryLamExtension;
        const double lam_g = sw.wall_burst_eps_handoff_graduate_lam_hi;
        // Past the graduate end gamma is fully released, before the carry and hand-off tests can
        // cap it.
        if (lp > lam_g) return gamma;
        if (lp > lam_c + 1e-14) {
            const double t = graduate_progress(lam, lam_c, lam_g);
            // With gamma 0.8, cap 0.4 and t = 0.5 the result is 0.6. The min keeps a gamma already
            // below the cap from being raised toward it.
            return std::min(gamma, gamma_cap + (gamma - gamma_cap) * t);
        }
    }
    if (spring_path_gamma_wall_burst_carry_active(sw, lam, lam_s)) return std::min(gamma_cap, gamma);
    if (sw.wall_burst_carry_eps_handoff && sw.wall_burst_carry_high_lam_lo <= lp &&
        lam <= sw.wall_burst_eps_handoff_lam_hi) {
        return std::min(gamma_cap, gamma);
    }
    return gamma;
}

double spring_path_gamma_gamma_from_stage_sync(double stage, double scale) {
    // Only the stage is limited to 1, so a scale of 2 at stage 0.5 gives 1.
    return std::clamp(stage, 0.0, 1.0) * std::max(scale, 1e-14);
}

PathGammaWindows path_gamma_windows(const PathGammaSwitches& sw, double stage, double gamma_max) {
    PathGammaWindows w;
    w.graduate = sw.wall_burst_carry_eps_handoff_graduate;
    w.closure = sw.wall_burst_carry_lam_target_closure;
    w.handoff = sw.wall_burst_carry_eps_handoff;
    w.lam_lo = sw.wall_burst_carry_high_lam_lo;
    // The same sum appears in spring_path_gamma_wall_sync_gamma_cap; both must change together or
    // the two groups disagree on where the graduate window starts.
    w.lam_c = sw.wall_burst_carry_lam_hi + kWallBurstCarryLamExtension;
    w.lam_h = sw.wall_burst_eps_handoff_lam_hi;
    w.lam_g = sw.wall_burst_eps_handoff_graduate_lam_hi;
    w.gamma_eps = sw.wall_eps_gamma_target;
    w.beta_floor = sw.wall_burst_eps_handoff_graduate_beta_floor;
    w.stage = stage;
    w.gamma_max = gamma_max;
    return w;
}

bool path_gamma_graduate_guard_passed(const PathGammaWindows& w, double lam) {
    // Exact complement of the upper bound in path_gamma_lam_in_window, so the two are never true
    // at once.
    return w.graduate && lam + kLamSlack > w.lam_g;
}

bool path_gamma_lam_in_window(const PathGammaWindows& w, double lam) {
    const double lp = lam + kLamSlack;
    return w.graduate && lp > w.lam_c + 1e-14 && lp <= w.lam_g;
}

bool path_gamma_lam_in_window_unless_passed(const PathGammaWindows& w, double lam) {
    // Matters only when lam_g lies below lam_c; otherwise the upper bound below already excludes
    // these levels.
    if (path_gamma_graduate_guard_passed(w, lam)) return false;
    const double lp = lam + kLamSlack;
    return w.closure && w.lam_lo <= lp && lp <= w.lam_c;
}

bool path_gamma_burst_window_active(const PathGammaWindows& w, double lam) {
    const double lp = lam + kLamSlack;
    if (!w.handoff || w.stage + 1e-12 < 0.998 || lp < w.lam_lo || lp > w.lam_h) return false;
    // With the default bounds and the closure on, the hand-off opens only from lambda' = 0.23245,
    // not from 0.2307.
    return !path_gamma_lam_in_window_unless_passed(w, lam) || lp >= w.lam_c - 3e-4;
}

bool path_gamma_any_window_active(const PathGammaWindows& w, double lam) {
    if (path_gamma_graduate_guard_passed(w, lam)) return false;
    return path_gamma_burst_window_active(w, lam) || path_gamma_lam_in_window(w, lam);
}

double path_gamma_clamp_gamma_target(const PathGammaWindows& w, double lam, double gamma) {
    if (path_gamma_lam_in_window(w, lam)) {
        const double t = graduate_progress(lam, w.lam_c, w.lam_g);
        // Half way through the window, gamma_eps 0.406 and gamma = gamma_max = 1 give 0.703. A
        // gamma below gamma_eps is raised here, unlike in the wall sync cap.
        return std::min(w.gamma_max, w.gamma_eps + (std::min(gamma, w.gamma_max) - w.gamma_eps) * t);
    }
    if (path_gamma_burst_window_active(w, lam)) return std::min(w.gamma_eps, w.gamma_max);
    return gamma;
}

double path_gamma_coupling_ramp_beta(const PathGammaWindows& w, bool ramp, double lam0, double gamma, double lam,
                                     double current_blend) {
    if (!ramp) return current_blend;
    const double r_lam = lam0 < 0.0 ? 1.0 : std::clamp((lam - lam0) / std::max(1e-12, 1.0 - lam0), 0.0, 1.0);
    const double r_gamma = std::clamp(gamma / std::max(1e-14, w.gamma_max), 0.0, 1.0);
    // With lam0 = 0.2, lam = 0.6, gamma 0.3 and gamma_max 1 the terms are 0.3 and 0.5, so beta is
    // 0.5. A negative lam0 gives 1 whatever gamma is.
    double beta = std::max(r_gamma, r_lam);
    if (w.graduate && !path_gamma_graduate_guard_passed(w, lam) &&
        (path_gamma_burst_window_active(w, lam) || path_gamma_lam_in_window(w, lam))) {
        beta = std::max(beta, w.beta_floor);
    }
    return beta;
}

}  // namespace quellarion
