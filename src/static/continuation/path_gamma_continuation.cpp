#include "static/continuation/path_gamma_continuation.hpp"

#include <algorithm>
#include <cmath>

#include "base/number_format.hpp"
#include "static/continuation/path_gamma_arc_substep.hpp"
#include "static/continuation/path_gamma_micro_step.hpp"
#include "static/continuation/path_gamma_reference.hpp"
#include "static/continuation/path_gamma_window_steps.hpp"
#include "structural/spring_path_windows.hpp"

namespace quellarion {

namespace {

// The hand-off cap acts from kHandoffCarryMargin below the carry window's
// upper end.
constexpr double kHandoffCarryMargin = 3e-4;
// Without stages, the wall takes micro steps while gamma is below this share
// of its scale.
constexpr double kWallMicroGammaShare = 0.45;

}  // namespace

PathHandoffCap path_gamma_handoff_cap(const PathGammaSwitches& sw, double lam_start, double lam_target) {
    PathHandoffCap cap;
    cap.lam_target = lam_target;
    if (!sw.wall_burst_carry_eps_handoff) return cap;
    // The zone's bounds as the window tests read them.
    const PathGammaWindows w = path_gamma_windows(sw, 0.0, 1.0);
    const double carry_lo = w.lam_lo, carry_hi = w.lam_c, handoff_hi = w.lam_h, graduate_hi = w.lam_g;
    const double lam_s = lam_start + 1e-12;
    if (lam_s > handoff_hi + 1e-12 || lam_s > graduate_hi) {
        cap.past_handoff = true;
        return cap;
    }
    if (lam_s < carry_lo || lam_s < carry_hi - kHandoffCarryMargin || lam_target <= lam_start + 1e-14) return cap;
    const bool graduate = lam_s > carry_hi + 1e-14 && lam_s <= graduate_hi + 1e-12;
    cap.step = graduate ? sw.wall_burst_eps_handoff_graduate_lam_step : sw.wall_burst_eps_handoff_lam_step;
    cap.zone = graduate ? " zone=graduate" : " zone=eps-handoff";
    const double capped = std::min(lam_start + cap.step, lam_target);
    if (lam_target > capped + 1e-14) {
        cap.capped = true;
        cap.lam_target = capped;
    }
    return cap;
}

std::string path_gamma_handoff_cap_line(const PathHandoffCap& cap, double requested) {
    return "  path-γ handoff inc λ-guard branch=dt_step_cap dt_λ=" + format_fixed6(requested) +
           " capped_λ=" + format_fixed6(cap.lam_target) + cap.zone + " step=" + format_fixed6(cap.step);
}

bool path_gamma_activate(PathGammaState& st, double level, double lam_start, double lam_target) {
    if (st.lam_on < 0.0 && lam_start + 1e-12 < level && level <= lam_target + 1e-12) st.lam_on = level;
    return st.lam_on >= 0.0 && st.lam_on + 1e-12 < lam_target;
}

namespace {

// The start values of the continuation in this increment: fresh in its
// first increment, carried from the earlier ones after.
void start_values(PathGammaIncrement& inc) {
    PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    inc.lam = std::max(st.lam_on, inc.lam_start);
    if (st.lam_on + 1e-12 >= inc.lam_start) {
        st.stage = 0.0;
        st.burst_valid = false;
        st.fsm = 0;
        st.indep_gamma = 0.0;
        st.step_scale = 1.0;
        st.gamma_carry = 0.0;
        inc.gamma = 0.0;
        return;
    }
    inc.gamma = sw.indep_cont ? st.indep_gamma : st.last_gamma;
    if (sw.wall_gamma_indep) {
        inc.gamma = std::max(st.gamma_carry, inc.gamma);
    } else if (inc.gamma > st.gamma_carry + 1e-14) {
        st.gamma_carry = inc.gamma;
    }
}

enum class PassStep { arc, micro };

// Which step a pass takes (after its gamma cap and derived values).
PassStep choose_pass_step(const PathGammaIncrement& inc, bool stage_gate) {
    const PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    if (inc.high_gamma_mode && inc.gamma + 1e-12 >= sw.high_gamma_micro &&
        inc.lam_target - 1e-14 > inc.lam + 1e-12 && inc.past_on && st.reference_armed)
        return PassStep::micro;  // followed by the load advance
    if (!inc.past_on || !st.reference_armed) return PassStep::arc;
    if (stage_gate) return PassStep::micro;
    if (sw.wall_micro) {
        const bool below = sw.staged_homotopy ? st.stage + 1e-12 < sw.stage_unfreeze
                                                         : inc.gamma + 1e-12 < kWallMicroGammaShare * inc.gamma_scale();
        if (below) return PassStep::micro;
    }
    return PassStep::arc;
}

// One pass; false when the continuation gives up.
bool run_pass(PathGammaIncrement& inc) {
    PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    // A pass that leaves the level where it was counts toward the guard;
    // the guard holds with or without the high-gamma phase, so no increment
    // can pass forever at one level.
    if (std::abs(inc.lam - inc.lam_rec) > 1e-14) {
        inc.same_lam_count = 0;
        inc.lam_rec = inc.lam;
    } else if (inc.same_lam_count >= kPathGammaSameLamPasses) {
        inc.log(1, "  path-γ high-γ micro same-λ guard");
        return false;
    } else {
        ++inc.same_lam_count;
    }
    inc.lam_p = inc.lam;
    path_gamma_pass_gamma_cap(inc);
    inc.past_on = st.lam_on <= inc.lam + 1e-12;
    const bool stage_gate = sw.stage_then_lam && st.fsm != 1 && st.stage + 1e-12 < sw.stage_unfreeze;
    ++inc.pass;
    inc.high_gamma_mode = st.fsm == 1 && sw.high_gamma_lam_micro;
    const PathStepResult r = choose_pass_step(inc, stage_gate) == PassStep::micro ? path_gamma_wall_micro_step(inc)
                                                                                  : path_gamma_arc_substep(inc);
    return r != PathStepResult::gave_up;
}

}  // namespace

PathContinuationEnd run_path_gamma_continuation(PathGammaIncrement& inc) {
    PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    SpringContinuationState& cont = inc.at.run.spring_continuation;

    // The loads at the target, and the start copies.
    loads_at(inc, inc.lam_target);
    const std::vector<double> u0 = inc.at.u;
    const PlasticState ps0 = inc.at.ps;

    if (!st.reference_ready) path_gamma_reference_state(inc, u0, ps0);
    path_gamma_mid_basin_start(inc);
    if (sw.load_homotopy && inc.at.homotopy_lam < 0.0 && st.lam_on >= 0.0) {
        inc.at.homotopy_lam = st.lam_on;
        inc.solve.homotopy_start = st.lam_on;
    }
    if (st.closure_flag != 0) st.closure_flag = closure_window(inc, inc.lam_start) ? 1 : 0;
    if (sw.cap_transition && st.lam_on < inc.lam_start + 1e-12) path_gamma_cap_transition_prelude(inc);
    start_values(inc);
    cont.force_cap_only = false;
    update_coupling_beta(inc, inc.gamma, inc.lam);

    if (inc.lam_target > inc.lam + 1e-14) {
        inc.pass = 0;
        inc.same_lam_count = 0;
        inc.iterations = 0;
        do {
            if (!run_pass(inc)) return PathContinuationEnd::gave_up;
        } while (inc.lam_target > inc.lam + 1e-14);
    }

    if (sw.wall_burst_carry_eps_handoff && any_window(inc, inc.lam) && st.stage + 1e-12 >= kPathStageComplete &&
        !inc.handoff_ok) {
        inc.log(2, "  path-γ handoff λ-guard branch=inc_reject_no_equil λ=" + format_fixed6(inc.lam));
        return PathContinuationEnd::gave_up;
    }
    inc.step_time = inc.at.period * inc.lam;
    cont.end_path_gamma(inc.joint);
    return PathContinuationEnd::reached;
}

}  // namespace quellarion
