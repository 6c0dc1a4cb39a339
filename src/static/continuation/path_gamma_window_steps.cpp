/*
 * Carries out the window-specific parts of a micro step: capping gamma near the walls, balancing a
 * trial state there, closing onto the load target and advancing the load level. A trial state is
 * prepared from the working state, a capped equilibrium or the burst snapshot, seeded toward the
 * reference, solved, and copied back on success. The choice of an advance and the list of its
 * halved tries are pure functions of their arguments, while the functions around them run the
 * solves and update the shared increment. Gamma, the load level and the burst snapshot are
 * therefore only consistent with each other after a successful balance, which sets them together.
 */
#include "static/continuation/path_gamma_window_steps.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "static/state/run_log.hpp"
#include "structural/spring_displacement_predictors.hpp"
#include "structural/spring_path_windows.hpp"

namespace quellarion {

namespace {

// The stage at which stage 1 of the window steps counts as done.
constexpr double kStageOneDone = 0.995;
// Gamma stands on its plateau within this of its target.
constexpr double kGammaPlateauBand = 1e-4;
// The window equilibrium's residual share of the reference force (at least 1);
// a pre-converged step's share (twice it for a carry).
constexpr double kWindowForceTolerance = 0.008;
constexpr double kForceTolerance = 0.005;
// The switch-on zone reaches this far above the level where the
// continuation began.
constexpr double kSwitchOnZone = 0.006;

}  // namespace

namespace {

std::string f6(double v) { return format_fixed6(v); }

// The family's residual factor for one call, restored after it.
class ResidualFactor {
public:
    // The destructor restores the saved factor even when the solve throws. Copying is deleted
    // because a second object would write the saved value back once more, possibly after a newer
    // factor was set. The context must outlive this object.
    ResidualFactor(SpringPathContext& c, double rf) : c_(c), saved_(c.residual_factor) { c.residual_factor = rf; }
    ~ResidualFactor() { c_.residual_factor = saved_; }
    ResidualFactor(const ResidualFactor&) = delete;
    ResidualFactor& operator=(const ResidualFactor&) = delete;

private:
    SpringPathContext& c_;
    double saved_;
};

// max(1, ref_force), kept.
double force_scale(PathGammaIncrement& inc) {
    // The raised value is written back, so later readers of ref_force see it too: 0.2 becomes 1
    // for good, while 250 stays. The floor keeps the force tolerances from shrinking toward zero
    // under small loads.
    inc.ref_force = std::max(1.0, inc.ref_force);
    return inc.ref_force;
}

double gamma_eps(const PathGammaIncrement& inc) { return path_windows(inc).gamma_eps; }

// The gamma cap of the walls at lam for the gamma the stage stands for.
double synced_cap(const PathGammaIncrement& inc, double lam) {
    // The stage is turned into a gamma on the branch's own scale first, and the walls then limit
    // that gamma at lam.
    return spring_path_gamma_wall_sync_gamma_cap(
        inc.sw, spring_path_gamma_gamma_from_stage_sync(inc.st.stage, inc.gamma_scale()), lam, inc.st.lam_on,
        gamma_eps(inc));
}

bool burst_carry(const PathGammaIncrement& inc, double lam) {
    return spring_path_gamma_wall_burst_carry_active(inc.sw, lam, inc.st.lam_on);
}

bool burst_snapshot_fits(const PathGammaIncrement& inc) {
    // The comparison is with the trial vector, so the trial must be filled before this is asked.
    return inc.st.burst_valid && inc.st.burst_u.size() == inc.u_trial.size();
}

// Copies the working state, not the trial, so after a solve it has to follow working_takes_trial
// or it would store the state from before the solve.
void take_burst_snapshot(PathGammaIncrement& inc, double lam) {
    inc.st.burst_u = inc.at.u;
    inc.st.burst_ps = inc.at.ps;
    inc.st.burst_valid = true;
    inc.st.burst_lam = lam;
}

void working_takes_trial(PathGammaIncrement& inc) {
    inc.at.u = inc.u_trial;
    inc.at.ps = inc.ps_trial;
}

// The trial aligned to the burst snapshot, blended toward the reference with
// weight w; the working state takes it.
void align_to_burst(PathGammaIncrement& inc, double lam, double w) {
    PathGammaState& st = inc.st;
    // Neither the snapshot's validity nor its length is checked here; callers have to establish
    // both. The working state is overwritten as well, before any solve has confirmed the aligned
    // state.
    spring_path_gamma_wall_burst_branch_align(inc.sw, inc.u_trial, inc.ps_trial, st.burst_u, st.burst_ps,
                                              st.reference_u, st.reference_ps, w, inc.at.prescribed.dofs);
    settle(inc, inc.u_trial);
    working_takes_trial(inc);
    inc.log(2, "  path-γ burst branch align γ_eps=" + f6(w) + " λ=" + f6(lam) +
                   (burst_window(inc, lam) ? " eps-handoff" : ""));
}

// The wall eps seed of the trial from the working state toward the reference.
void eps_seed(PathGammaIncrement& inc, double a, double b) {
    // Reads its start from the working displacements, so what the trial held before matters only
    // as far as the seed leaves it alone. The plastic state is not passed.
    spring_path_gamma_wall_eps_u_seed(inc.sw, inc.u_trial, inc.at.u, inc.st.reference_u, a, b,
                                      inc.at.prescribed.dofs);
    settle(inc, inc.u_trial);
}

// The trial from the capped equilibrium at lam from the working state.
void trial_from_capped(PathGammaIncrement& inc, double lam) {
    // The solve starts from the working state but its result goes to the trial, displacements and
    // plastic state together, so the two stay a matching pair.
    LevelSolution capped = equilibrate_cap_only_at(inc.solve, lam, inc.at.u, inc.at.ps);
    inc.u_trial = std::move(capped.u);
    inc.ps_trial = std::move(capped.state);
    settle(inc, inc.u_trial);
}

bool micro_equilibrate(PathGammaIncrement& inc, double gamma, int max_iter, double rf, double& r) {
    ResidualFactor factor(inc.solve, rf);
    // The huge start value makes a residual that the solve never set fail a later tolerance test.
    r = 1e300;
    return micro_equilibrate_at_gamma(inc.solve, inc.u_trial, inc.ps_trial, gamma, max_iter, r);
}

// The burst balance of an advance from inc.lam by d_lam at the advance's gamma.
bool burst_balance(PathGammaIncrement& inc, const PathMicroStep& m, double d_lam, double gamma_c, int budget) {
    const PathGammaSwitches& sw = inc.sw;
    const double eps = gamma_eps(inc);
    int h = 0;
    // A failed try leads to one with half the advance. From 0.50 with an advance of 0.04 the
    // levels tried are 0.54, 0.52 and 0.51, as far as the budget allows. The first balanced one
    // ends the search.
    for (const PathBalanceTry& t : path_gamma_balance_tries(inc.lam, d_lam, inc.lam_target, budget, true)) {
        inc.solve.d_lam = 0.0;
        // The loads are set to the try's level before the trial is built and solved, so that the
        // balance is sought at that level and not at inc.lam.
        load_update_at(inc, t.lam, gamma_c);
        trial_start(inc);
        if (sw.wall_burst_branch_align && burst_snapshot_fits(inc) && burst_carry(inc, t.lam))
            align_to_burst(inc, t.lam, eps);
        double gamma_b = inc.gamma;
        // Inside the carry window gamma may not exceed the wall value, so a balance found there
        // can also lower inc.gamma on success.
        if (sw.wall_burst_carry_balance && burst_carry(inc, t.lam)) gamma_b = std::min(gamma_b, eps);
        bool ok = false;
        double r = 1e300;
        // In the eps zone the trial is seeded and solved with the step's own iteration budget and
        // the edge residual factor. Elsewhere a micro solve runs with factor 1 and 72 iterations
        // at an edge, 55 otherwise.
        if (sw.wall_burst_carry_balance && m.eps_zone) {
            eps_seed(inc, gamma_b, eps);
            ResidualFactor factor(inc.solve, sw.wall_edge_rf_factor);
            ok = equilibrate_at_gamma(inc.solve, inc.u_trial, inc.ps_trial, gamma_b, m.m, r);
        } else {
            ok = micro_equilibrate(inc, gamma_b, m.edge ? 72 : 55, 1.0, r);
        }
        if (ok) {
            working_takes_trial(inc);
            // The snapshot has to be renewed after the working state took the trial and with the
            // try's level, since inc.lam still holds the old level here.
            if (sw.wall_burst_branch_align) take_burst_snapshot(inc, t.lam);
            if (h > 0) inc.log(2, "  path-γ burst λ-balance substep ok dλ=" + f6(t.d_lam) + " sub=" + std::to_string(h));
            inc.log(2, "  path-γ high-γ burst λ-balance ok rf=" + f6(r) + " λ=" + f6(t.lam));
            inc.gamma = gamma_b;
            inc.lam = t.lam;
            return true;
        }
        ++h;
    }
    return false;
}

// The hand-off balance of an advance from inc.lam by d_lam.
bool handoff_balance(PathGammaIncrement& inc, const PathMicroStep& m, double d_lam) {
    const PathGammaSwitches& sw = inc.sw;
    // The cap is computed once, at the level the advance starts from, and then clamped anew for
    // the level of each try.
    const double gamma_c = synced_cap(inc, inc.lam);
    const double rf = sw.wall_edge_rf_factor;
    int h = 0;
    for (const PathBalanceTry& t :
         path_gamma_balance_tries(inc.lam, d_lam, inc.lam_target, sw.wall_burst_eps_handoff_subdivisions, false)) {
        const double gamma_try = clamp_lam_target(inc, t.lam, gamma_c);
        inc.solve.d_lam = 0.0;
        load_update_at(inc, t.lam, gamma_try);
        // Unlike the burst balance, each try restarts from a capped equilibrium at its own level.
        // The burst alignment and the seed are then laid over that state.
        trial_from_capped(inc, t.lam);
        if (sw.wall_burst_branch_align && burst_snapshot_fits(inc))
            align_to_burst(inc, t.lam, gamma_eps(inc));
        if (sw.wall_burst_carry_balance && inc.st.reference_armed) eps_seed(inc, gamma_try, gamma_try);
        double r = 1e300;
        const bool ok = micro_equilibrate(inc, gamma_try, m.m + 24, rf, r);
        // The solver's success alone is not enough; the residual must also pass the window
        // tolerance, or the advance is halved.
        if (ok && path_gamma_handoff_balanced(r, rf, force_scale(inc))) {
            working_takes_trial(inc);
            inc.st.gamma_carry = gamma_try;
            if (sw.wall_burst_branch_align) take_burst_snapshot(inc, t.lam);
            if (h > 0)
                inc.log(2, "  path-γ handoff λ-balance substep ok dλ=" + f6(t.d_lam) + " sub=" + std::to_string(h));
            inc.log(2, "  path-γ handoff λ-balance ok rf=" + f6(r) + " λ=" + f6(t.lam));
            inc.lam = t.lam;
            inc.gamma = gamma_try;
            return true;
        }
        ++h;
    }
    return false;
}

}  // namespace

PathLamAdvancePlan path_gamma_lam_advance_plan(const PathLamAdvanceInput& in) {
    PathLamAdvancePlan plan;
    const double lam = in.lam;
    const bool s1 = in.stage + 1e-12 >= kStageOneDone;
    const bool b = in.burst && s1;
    // Gamma counts as arrived slightly below its target, so for a target of 0.05 the plateau
    // begins at 0.0499. A completed stage 1 counts as the plateau whatever gamma is.
    plan.plateau = in.gamma + 1e-12 >= in.gamma_target - kGammaPlateauBand || s1;
    if (lam + 1e-14 >= in.lam_target - 1e-14) return plan;
    // Off the plateau the load may still advance once gamma has reached the high-gamma threshold;
    // below it the level is held.
    if (!plan.plateau && !(in.gamma + 1e-12 >= in.gamma_high)) return plan;

    const double rest = in.lam_target - lam;
    // The burst takes a share of the remaining distance but not less than the stage-1 step. With a
    // share of 0.25 and a step of 0.02, a rest of 0.20 gives 0.05 and a rest of 0.04 gives 0.02.
    const double burst_size = std::max(in.burst_frac * rest, in.lam_step_stage1);
    double d_c = 0.0;
    if (in.k == 0) {
        if (in.wide_zone && s1) {
            d_c = in.burst ? burst_size : in.lam_step_stage1;
            plan.stage1 = true;
        } else {
            d_c = in.lam_step;
        }
    } else {
        // Merged passes after the first exist only for bursts: they need the wide zone, the burst
        // switch and a completed stage 1.
        if (!(in.wide_zone && b)) return plan;
        d_c = burst_size;
        plan.stage1 = true;
    }
    double d = std::min(d_c, rest);

    // The advance is also shortened when it would jump out of the closure window across its upper
    // edge. From 0.70 with d = 0.05 and carry_hi = 0.72 the target 0.75 lies beyond, so d is
    // limited to the hand-off step.
    if (in.carry_eps_handoff && (in.any_window || (in.closure_window && lam + d > in.carry_hi + 1e-14))) {
        // The graduate step applies only strictly above carry_hi and up to graduate_hi. Either
        // step is an upper limit and cannot lengthen an advance already cut to the remaining
        // distance.
        const bool graduated = in.graduate && lam + 1e-12 > in.carry_hi + 1e-14 && lam + 1e-12 <= in.graduate_hi;
        d = std::min(d, graduated ? in.graduate_step : in.handoff_step);
        plan.window_capped = true;
    }
    if (d < 1e-16) return plan;

    std::string label;
    // The window case is tested first, so a shortened advance gets the hand-off balance even when
    // it began as a burst.
    if (plan.window_capped && d > 1e-15) {
        plan.kind = PathLamAdvanceKind::handoff;
        label = " (eps-handoff λ-bal)";
    } else if (plan.stage1 && in.burst) {
        // From the lower carry level upward, with the high-carry switch, a burst-sized advance
        // moves the level without a balance of its own.
        const bool held = in.carry_high_equil && lam + 1e-12 >= in.carry_lo;
        if (d > 1e-15 && !held && !in.any_window) {
            plan.kind = PathLamAdvanceKind::burst;
            label = " (stage1 wall burst)";
        } else {
            plan.kind = PathLamAdvanceKind::plain;
            label = " (stage1 wall)";
        }
    } else {
        plan.kind = PathLamAdvanceKind::plain;
        if (plan.stage1) label = " (stage1 wall)";
    }
    plan.d_lam = d;
    // For the balanced kinds the line shows the starting level, because the balance may halve the
    // advance and logs the level it reaches itself.
    const double lam_new = plan.kind == PathLamAdvanceKind::plain ? lam + d : lam;
    plan.line = "  path-γ high-γ micro λ-advance → " + f6(lam_new) +
                (in.k > 0 ? " merge=" + std::to_string(in.k) : std::string()) + label +
                (plan.plateau ? " plateau" : " γ-ok");
    return plan;
}

std::vector<PathBalanceTry> path_gamma_balance_tries(double lam, double d_lam, double lam_target, int budget,
                                                     bool snap) {
    std::vector<PathBalanceTry> tries;
    // A budget of zero or a vanishing advance gives an empty list, which the callers' loops turn
    // into a failed balance.
    for (int h = 0; h < budget && d_lam >= 1e-16; ++h, d_lam *= 0.5) {
        PathBalanceTry t{lam + d_lam, d_lam};
        if (snap) {
            // A try that lands on the target within rounding is set exactly onto it, so the later
            // comparison with the target does not hinge on the last digits.
            if (std::abs(t.lam - lam_target) <= 1e-14) {
                d_lam = lam_target - lam;  // the halving goes on from the rest
                t = {lam_target, d_lam};
            }
        } else {
            // Only the level is limited here; the recorded advance keeps its full size. From 0.5
            // with an advance of 0.2 and a target of 0.6, the levels are 0.6, 0.6 and 0.55 for
            // advances of 0.2, 0.1 and 0.05.
            t.lam = std::min(t.lam, lam_target);
        }
        tries.push_back(t);
    }
    return tries;
}

bool path_gamma_handoff_balanced(double r, double rf, double ref_force) {
    // With rf = 2 and a reference force of 0.5 the limit is 0.016, since the force counts as 1;
    // with rf = 1 and a force of 100 it is 0.8.
    return r <= kWindowForceTolerance * rf * std::max(1.0, ref_force);
}

void path_gamma_pass_gamma_cap(PathGammaIncrement& inc) {
    PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    const double lam = inc.lam;
    const double eps = gamma_eps(inc);
    const bool phase1 = st.fsm == 1;
    // In the load-advancing phase both the current and the carried gamma come down to the wall
    // value, so the next pass does not start above it.
    if (phase1 && burst_carry(inc, lam)) {
        inc.gamma = std::min(inc.gamma, eps);
        st.gamma_carry = std::min(eps, st.gamma_carry);
    }
    // While the load is still held, the burst window lowers gamma only if both the wall-eps and
    // the burst-outside switches are on.
    if ((phase1 || (sw.wall_eps_gamma && sw.wall_burst_outside)) && burst_window(inc, lam)) {
        st.gamma_carry = std::min(eps, st.gamma_carry);
        inc.gamma = std::min(inc.gamma, eps);
        st.last_gamma = inc.gamma;
    }
    // This comes after the caps and works on the lowered value. It can raise gamma but not lower
    // it: with a cap of 0.3 and a scale of 0.5, a gamma of 0.05 becomes 0.3 and one of 0.4 stays.
    // Carry and last gamma then follow.
    if (phase1 && sw.post_unfreeze_gamma_sync) {
        inc.gamma = std::max(inc.gamma, std::min(synced_cap(inc, lam), inc.gamma_scale()));
        st.gamma_carry = inc.gamma;
        st.last_gamma = inc.gamma;
    }
}

void path_gamma_micro_eps_gamma(PathGammaIncrement& inc, PathMicroStep& m) {
    // Outside the eps zone, or once the graduate guard is passed, the step keeps the gamma target
    // the caller gave it.
    if (!m.eps_zone || graduate_guard_passed(inc, m.lam)) return;
    double gamma_c = synced_cap(inc, m.lam);
    if (m.window) gamma_c = clamp_lam_target(inc, m.lam, gamma_c);
    const double gamma_new = std::min(gamma_c, inc.gamma_scale());
    const char* tag = m.burst_carry ? " burst-carry" : m.graduate ? " handoff-grad" : m.burst ? " eps-handoff" : "";
    inc.log(2, "  path-γ wall eps γ_carry=" + f6(gamma_new) + " λ=" + f6(m.lam) + tag);
    // The carried gamma and the step's target are set to the same value, so a following pass
    // resumes from the gamma this step aims at.
    inc.st.gamma_carry = gamma_new;
    m.gamma_t = gamma_new;
}

// The caller must have checked that a burst snapshot exists and matches the trial's length.
void path_gamma_burst_branch_align(PathGammaIncrement& inc, const PathMicroStep& m, double w) {
    align_to_burst(inc, m.lam, w);
}

void path_gamma_carry_cap_equilibrium(PathGammaIncrement& inc, PathMicroStep& m) {
    trial_start(inc);
    // The flag is assigned either way, so an earlier closure mark is cleared below the lower carry
    // level or without the closure switch.
    inc.st.closure_flag =
        inc.sw.wall_burst_carry_lam_target_closure && m.lam + 1e-12 >= path_windows(inc).lam_lo ? 1 : 0;
    inc.log(2, "  path-γ carry cap equil armed preok λ=" + f6(m.lam));
    m.gamma_t = std::min(m.gamma_t, inc.gamma_scale());
}

void path_gamma_wall_eps_preok(PathGammaIncrement& inc, PathMicroStep& m) {
    const double eps = gamma_eps(inc);
    const double gamma_c = std::min(eps, inc.gamma_scale());
    trial_start(inc);
    eps_seed(inc, gamma_c, eps);
    // The cap history is committed for the seeded trial at the gamma about to be solved, ahead of
    // the solve itself.
    cap_history_commit(inc, inc.ps_trial, gamma_c);
    double r = 1e300;
    const bool ok = micro_equilibrate(inc, gamma_c, m.m, m.rf, r);
    const double q = force_scale(inc);
    // Without the carry balance the solver must succeed and meet the single tolerance; with it a
    // residual within twice that is enough even if the solver reports failure. For rf = 2 and a
    // force of 100 the limits are 1.0 and 2.0.
    const bool carry = m.carry_balance;
    // The carry-balance path accepts twice the micro tolerance.
    m.preconverged = (ok && r <= kForceTolerance * m.rf * q) || (carry && r <= 2.0 * kForceTolerance * m.rf * q);
    if (m.preconverged) {
        inc.log(2, "  path-γ wall eps γ=" + f6(gamma_c) + " preok rf=" + f6(r) + (carry ? " carry" : ""));
    } else if (m.preok_carry) {
        inc.log(2, "  path-γ wall carry high-λ preok rf=" + f6(r) + " λ=" + f6(m.lam));
    }
}

bool path_gamma_handoff_equilibrium(PathGammaIncrement& inc, PathMicroStep& m) {
    const PathGammaSwitches& sw = inc.sw;
    const double lam = m.lam;
    // The clamped gamma is used for the residual and the solve, whereas the alignment and the seed
    // below take the step's unclamped target as their weight.
    const double gamma_h = clamp_lam_target(inc, lam, std::min(m.gamma_t, inc.gamma_scale()));
    trial_from_capped(inc, lam);
    // The capped state becomes the working state before the balance is known, and the seed reads
    // its displacements from there. A failed balance does not put the former state back.
    working_takes_trial(inc);
    if (sw.wall_burst_branch_align && burst_snapshot_fits(inc)) align_to_burst(inc, lam, m.gamma_t);
    if (sw.wall_burst_carry_balance && inc.st.reference_armed) eps_seed(inc, m.gamma_t, m.gamma_t);

    double r = 1e300;
    bool ok = false;
    {
        // The block ends the factor's life before the micro solve, which sets its own. If
        // evaluating the residual succeeds at once, that solve is skipped, though the tolerance
        // test below still applies.
        ResidualFactor factor(inc.solve, m.rf);
        try {
            ok = path_gamma_residual_at(inc.solve, gamma_h, inc.u_trial, inc.ps_trial, r);
        } catch (const std::domain_error&) {
            ok = false;  // the capped restart met an invalid configuration too
        }
    }
    if (!ok) ok = micro_equilibrate(inc, gamma_h, m.m + 40, m.rf, r);
    if (ok && path_gamma_handoff_balanced(r, m.rf, force_scale(inc))) {
        working_takes_trial(inc);
        inc.log(2, "  path-γ handoff equil ok rf=" + f6(r) + " λ=" + f6(lam) +
                       (graduate_zone(inc, lam) ? " grad" : " eps"));
        // With the skip-micro switch any balanced hand-off is marked, otherwise only one inside a
        // window. The return value and this flag can therefore differ.
        inc.handoff_ok = sw.wall_burst_carry_preok_skip_micro ? true : m.window;
        return true;
    }
    inc.handoff_ok = m.window;
    if (m.window) inc.log(2, "  path-γ handoff equil fail λ=" + f6(lam) + " rf=" + f6(r));
    return false;
}

void path_gamma_skip_lines(PathGammaIncrement& inc, const PathMicroStep& m) {
    // The carry case does more than log: it commits the cap history from the working state at the
    // step's gamma, which a skipped main iteration would otherwise leave undone.
    if (inc.sw.wall_burst_carry_preok_skip_micro && m.preconverged && m.preok_carry) {
        cap_history_commit(inc, inc.at.ps, m.gamma_t);
        inc.log(2, "  path-γ carry high-λ preok skip main micro λ=" + f6(m.lam));
    } else if (m.window) {
        inc.log(2, "  path-γ handoff skip main micro λ=" + f6(m.lam));
    }
}

bool path_gamma_lam_target_closure(PathGammaIncrement& inc, PathMicroStep& m) {
    PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    const double lam = m.lam;
    // The closing level is the upper closure edge, but not beyond the load target.
    const double lam_c = std::min(path_windows(inc).lam_c, inc.lam_target);
    st.closure_flag = 0;
    // Nothing is solved when the step already stands at the target, when the closing level is
    // outside the closure window, or when it lies no further than the current level. The closure
    // flag has been cleared by then in any case.
    if (inc.lam_target - 1e-14 <= lam + 1e-12 || !closure_window(inc, lam_c) || lam + 1e-12 >= lam_c - 1e-14)
        return false;

    const double gamma_c = std::min(gamma_eps(inc), inc.gamma_scale());
    load_update_at(inc, lam_c, gamma_c);
    LevelSolution capped = equilibrate_cap_only_at(inc.solve, lam_c, inc.at.u, inc.at.ps);
    inc.at.u = std::move(capped.u);
    inc.at.ps = std::move(capped.state);
    settle(inc, inc.at.u);
    // The trial is made equal to the closed working state, so a following step does not start from
    // a trial of the former level.
    inc.u_trial = inc.at.u;
    inc.ps_trial = inc.at.ps;
    if (sw.wall_burst_branch_align) take_burst_snapshot(inc, lam_c);
    inc.log(2, "  path-γ carry lam_target closure → λ=" + f6(lam_c));
    inc.log(2, "  path-γ handoff λ-guard branch=lam_target_closure requir equil λ=" + f6(lam_c));

    // When the closing level is the target itself, the target moves one window step further so
    // that micro steps can follow. Closing at 0.90 with a step of 0.01 sets the new target to
    // 0.91.
    if (lam_c + 1e-14 >= inc.lam_target - 1e-14) {
        const double step = graduate_zone(inc, lam_c) ? sw.wall_burst_eps_handoff_graduate_lam_step
                                                      : sw.wall_burst_eps_handoff_lam_step;
        inc.lam_target = lam_c + step;
        inc.log(2, "  path-γ handoff λ-guard branch=closure_extend_micro_target target_λ=" + f6(lam_c + step) +
                       " step=" + f6(step));
    }
    inc.lam = lam_c;
    inc.gamma = gamma_c;
    st.gamma_carry = m.gamma_t;
    inc.handoff_ok = false;
    st.closure_flag = 0;
    // The closure counts as progress, so the next step starts with a full retry budget and an
    // unhalved step scale.
    st.retry_count = 0;
    st.step_scale = 1.0;
    return true;
}

void path_gamma_lam_advance(PathGammaIncrement& inc, PathMicroStep& m) {
    PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    const PathGammaWindows w = path_windows(inc);

    // The flags of the advance, at the level it starts from.
    const double lam0 = inc.lam;
    // With lam_on = 0.40 the zone runs from 0.40 to 0.406, apart from a tiny slack at either end.
    const bool zone = lam0 + 1e-12 >= st.lam_on - 1e-9 && lam0 + 1e-12 <= st.lam_on + kSwitchOnZone;
    const bool s1 = st.stage + 1e-12 >= kStageOneDone;
    const bool b = sw.high_gamma_lam_burst && s1;
    // Several advances are merged into one step only in the switch-on zone, with the burst switch
    // and stage 1 done. Zone, stage and limit are fixed at the starting level and not asked again
    // as the level rises.
    const int merge_limit = zone && b ? static_cast<int>(sw.high_gamma_lam_merge_max) : 1;
    // Without the substep switch a burst gets a single try and no halving. The hand-off balance
    // has its own budget.
    const int budget = sw.wall_burst_balance_substep ? sw.wall_burst_balance_subdivisions : 1;
    const bool wide = zone || (sw.wall_burst_outside && inc.past_on && burst_carry(inc, lam0) && s1);

    // The carry is stored before the loop; a successful hand-off replaces it with its own gamma,
    // whereas a burst changes only inc.gamma.
    st.gamma_carry = inc.gamma;
    for (int k = 0; k < merge_limit; ++k) {
        const double lam = inc.lam;
        // The window tests are repeated at the current level in each pass, since an earlier merged
        // advance may have moved into or out of a window. In the wall eps range, or in the carry
        // window with a snapshot, the wall gamma replaces the synchronised cap.
        const bool eps_target = sw.wall_eps_gamma &&
                                (spring_path_gamma_wall_eps_lam_active(sw, lam, st.lam_on) ||
                                 (st.burst_valid && burst_carry(inc, lam)));
        const double gamma_c = eps_target ? w.gamma_eps : std::min(synced_cap(inc, lam), inc.gamma_scale());

        PathLamAdvanceInput in;
        in.k = k;
        in.lam = lam;
        in.lam_target = inc.lam_target;
        in.gamma = inc.gamma;
        in.gamma_target = gamma_c;
        in.gamma_high = sw.high_gamma_micro;
        in.stage = st.stage;
        in.wide_zone = wide;
        in.any_window = any_window(inc, lam);
        in.closure_window = closure_window(inc, lam);
        in.burst = sw.high_gamma_lam_burst;
        in.carry_high_equil = sw.wall_burst_carry_high_equil;
        in.carry_eps_handoff = sw.wall_burst_carry_eps_handoff;
        in.graduate = sw.wall_burst_carry_eps_handoff_graduate;
        in.lam_step = sw.high_gamma_lam_step;
        in.lam_step_stage1 = sw.high_gamma_lam_step_stage1;
        in.burst_frac = sw.high_gamma_lam_burst_frac;
        in.carry_lo = w.lam_lo;
        in.carry_hi = w.lam_c;
        in.graduate_hi = w.lam_g;
        in.handoff_step = sw.wall_burst_eps_handoff_lam_step;
        in.graduate_step = sw.wall_burst_eps_handoff_graduate_lam_step;
        const PathLamAdvancePlan plan = path_gamma_lam_advance_plan(in);
        if (plan.kind == PathLamAdvanceKind::stop) break;
        inc.log(2, plan.line);

        if (plan.kind == PathLamAdvanceKind::plain) {
            // A plain advance moves only the level. No equilibrium is solved here, so the working
            // state still belongs to the former level.
            inc.lam += plan.d_lam;
        } else {
            const bool burst = plan.kind == PathLamAdvanceKind::burst;
            const bool ok = burst ? burst_balance(inc, m, plan.d_lam, gamma_c, budget)
                                  : handoff_balance(inc, m, plan.d_lam);
            if (!ok) {
                // No state is restored: the level stays where it was.
                inc.solve.lam = inc.lam;
                if (sw.wall_burst_same_lam_decouple) inc.same_lam_count = 0;
                inc.log(2, burst ? "  path-γ high-γ burst balance fail revert λ=" + f6(inc.lam)
                                 : "  path-γ handoff λ-balance fail revert λ=" + f6(inc.lam));
                break;
            }
        }
        // Reaching the target ends the merging, even if passes are left.
        if (inc.lam + 1e-14 >= inc.lam_target - 1e-14) break;
    }
}

}  // namespace quellarion
