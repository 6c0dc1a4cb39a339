/*
 * Builds the starting point of a path-parameter increment: a reference state with a branch sign, a
 * shift of the working state toward that reference, and a working state settled at the transition
 * level. The reference has to be computed first, because the mid-basin start returns unless it is
 * armed and the transition prelude skips its final balance without it. Results pass through the
 * shared increment record: inc.at holds the working displacements and plastic state, inc.st the
 * reference, the burst snapshot and the closure flag. Solves run on separate copies or return
 * their own solution, and the working state is replaced only once a result has been picked.
 */
#include "static/continuation/path_gamma_reference.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/number_format.hpp"
#include "static/continuation/spring_branch_predictor.hpp"
#include "structural/spring_displacement_predictors.hpp"

namespace quellarion {

namespace {

// The mid-basin branch lifts the staged homotopy's stage by this much.
constexpr double kMidBasinStageStep = 0.06;

}  // namespace

namespace {

// Empties the given solution into the working state. The settle call comes last so that it acts on
// the new displacements, not on those being replaced.
void take(PathGammaIncrement& inc, LevelSolution&& s) {
    inc.at.u = std::move(s.u);
    inc.at.ps = std::move(s.state);
    settle(inc, inc.at.u);
}

void take(PathGammaIncrement& inc, const std::vector<double>& u, const PlasticState& ps) {
    inc.at.u = u;
    inc.at.ps = ps;
    settle(inc, inc.at.u);
}

// Does nothing without the branch-align switch. The level is stored with the state because a later
// restore compares it with its own level before using the snapshot.
void snapshot_burst(PathGammaIncrement& inc, double lam) {
    if (!inc.sw.wall_burst_branch_align) return;
    inc.st.burst_u = inc.at.u;
    inc.st.burst_ps = inc.at.ps;
    inc.st.burst_valid = true;
    inc.st.burst_lam = lam;
}

// Only raises the flag; outside the closure window an earlier 1 is left standing.
void note_closure(PathGammaIncrement& inc, double lam) {
    if (closure_window(inc, lam)) inc.st.closure_flag = 1;
}

double score(const PathGammaIncrement& inc, const std::vector<double>& from, const std::vector<double>& toward,
             int sign) {
    return path_gamma_bifur_branch_score(inc.solve.kernels, inc.at.working, inc.at.run.dof_map, from, toward,
                                         inc.at.prescribed.dofs, sign);
}

// The burst snapshot back as the working state, or the cap-only state at lam
// when that lies deeper in the reference's basin.
void restore_burst(PathGammaIncrement& inc, double lam) {
    PathGammaState& st = inc.st;
    // Scoring needs an armed reference and a snapshot of the working state's length. If either is
    // missing, the snapshot is taken back without a comparison and no cap-only solve is spent.
    const bool scored =
        inc.sw.wall_burst_basin_score && st.reference_armed && st.burst_u.size() == inc.at.u.size();
    if (scored) {
        // The cap-only solution stays in its own variable, so the working state is untouched until
        // the scores have decided between the two.
        LevelSolution cap = equilibrate_cap_only_at(inc.solve, lam, inc.at.u, inc.at.ps);
        const double sb = score(inc, st.burst_u, st.reference_u, 1);
        const double sc = score(inc, cap.u, st.reference_u, 1);
        const std::string scores = " sb=" + format_fixed6(sb) + " sc=" + format_fixed6(sc);
        if (path_gamma_basin_picks_burst(sb, sc)) {
            take(inc, st.burst_u, st.burst_ps);
            inc.log(2, "  path-γ burst basin score pick burst" + scores);
        } else {
            take(inc, std::move(cap));
            inc.log(2, "  path-γ burst basin score pick cap" + scores);
        }
    } else {
        take(inc, st.burst_u, st.burst_ps);
    }
    inc.log(2, "  path-γ burst branch restore u/ps λ_cap=" + format_fixed6(lam) +
                   " from burst λ=" + format_fixed6(st.burst_lam));
}

}  // namespace

// A tie goes to the plus branch: scores 0.4 and 0.4 give 1, while 0.4 and 0.5 give -1. A NaN in
// either score fails the comparison and gives -1.
int path_gamma_sign_by_scores(double s_plus, double s_minus) { return s_plus >= s_minus ? 1 : -1; }

// With sc = 0.30, a burst score of 0.30 keeps the burst and 0.31 takes the cap-only state. A NaN
// score also selects the cap-only state.
bool path_gamma_basin_picks_burst(double sb, double sc) { return sb <= sc + 1e-12; }

int path_gamma_choose_branch_sign(PathGammaIncrement& inc, const std::vector<double>& u0,
                                  const std::vector<double>& u_c, const std::vector<double>& u_plus) {
    PathGammaState& st = inc.st;
    // Both ways store the sign in the step's state, so the gamma scale read after this call
    // already follows it: 0.5 for -1, otherwise 1.
    if (inc.sw.bifur_branch) {
        // The minus branch always scores toward the capped state.
        const double s_plus = score(inc, u0, u_plus, 1);
        const double s_minus = score(inc, u0, u_c, -1);
        st.branch_sign = path_gamma_sign_by_scores(s_plus, s_minus);
        inc.log(2, "  path-γ bifur branch sign=" + std::to_string(st.branch_sign) + " score+=" +
                       format_fixed6(s_plus) + " -=" + format_fixed6(s_minus));
    } else {
        st.branch_sign = choose_branch_sign(inc.solve, u0, u_c);
        inc.log(2, "  path-γ branch sign=" + std::to_string(st.branch_sign));
    }
    return st.branch_sign;
}

void path_gamma_reference_state(PathGammaIncrement& inc, const std::vector<double>& u0, const PlasticState& ps0) {
    PathGammaState& st = inc.st;
    const double lam = inc.lam_target;
    // The capped state is solved first because both ways below need it, for the sign choice and
    // possibly as the reference itself.
    LevelSolution cap = equilibrate_cap_only_at(inc.solve, lam, u0, ps0);
    if (inc.sw.mid_basin_branch) {
        LevelSolution mid = equilibrate_coupled_at(inc.solve, lam, u0, ps0);
        // A sign already chosen in the step is kept. Both solutions must still be intact here,
        // since they are moved from only after the choice.
        if (st.branch_sign == 0) path_gamma_choose_branch_sign(inc, u0, cap.u, mid.u);
        LevelSolution& ref = st.branch_sign < 0 ? cap : mid;
        st.reference_u = std::move(ref.u);
        st.reference_ps = std::move(ref.state);
    } else {
        // Without a coupled solution the capped state stands for both targets, so under the
        // bifurcation switch the two scores differ only through their sign argument.
        if (st.branch_sign == 0) path_gamma_choose_branch_sign(inc, u0, cap.u, cap.u);
        st.reference_u = std::move(cap.u);
        st.reference_ps = std::move(cap.state);
    }
    // Set after the solves and moves, so an exception from a solve leaves both flags as they were.
    st.reference_ready = true;
    st.reference_armed = true;
}

void path_gamma_mid_basin_start(PathGammaIncrement& inc) {
    const PathGammaSwitches& sw = inc.sw;
    PathGammaState& st = inc.st;
    if (!sw.mid_basin_branch || !st.reference_armed) return;
    const std::vector<int>& fixed = inc.at.prescribed.dofs;
    if (sw.staged_homotopy) {
        // The call writes into the working state while blending from it, so the start point is
        // passed as separate copies. When both switches are on, the staged homotopy takes
        // precedence over the seed.
        const std::vector<double> u_a = inc.at.u;
        const PlasticState ps_a = inc.at.ps;
        spring_path_gamma_staged_homotopy_apply(sw, inc.at.u, inc.at.ps, u_a, ps_a, st.reference_u, st.reference_ps,
                                                st.stage, kMidBasinStageStep, fixed);
    } else if (sw.mid_basin_seed) {
        spring_path_gamma_mid_basin_seed_state(sw, inc.at.u, inc.at.ps, st.reference_u, st.reference_ps, fixed);
    } else {
        return;
    }
    settle(inc, inc.at.u);
}

void path_gamma_cap_transition_prelude(PathGammaIncrement& inc) {
    const PathGammaSwitches& sw = inc.sw;
    PathGammaState& st = inc.st;
    const PathGammaWindows windows = path_windows(inc);

    // The transition level never lies below zero or the increment's start. With lam_on = -1 (not
    // activated) and a start of 0.30 it is 0.30; with lam_on = 0.42 and a start of 0.40 it is
    // 0.42.
    const double x = std::max({st.lam_on, 0.0, inc.lam_start});
    const std::string at_x = format_fixed6(x);
    loads_at(inc, x);
    // A snapshot taken at a level further away than the tolerance counts as stale and is not put
    // back.
    const bool restore = st.burst_valid && std::abs(x - st.burst_lam) <= sw.wall_burst_lam_restore_tol;
    const bool carry = spring_path_gamma_wall_burst_carry_active(sw, x, st.lam_on);
    // From the lower carry level upward the carried displacements are kept, either inside the
    // burst carry window or, once the stage is complete, inside the closure window.
    const bool carry_high = sw.wall_burst_carry_high_equil && x + 1e-12 >= windows.lam_lo &&
                            (carry || (closure_window(inc, x) && st.stage + 1e-12 >= kPathStageComplete));
    bool window = sw.wall_burst_carry_eps_handoff && any_window(inc, x);
    const bool align = sw.wall_burst_branch_align && st.burst_valid && carry;

    // The start state at x.
    if (carry_high) {
        inc.log(2, "  path-γ carry high-λ cap transition keep u λ_cap=" + at_x + (window ? " eps-handoff" : ""));
        if (sw.wall_burst_carry_preok_skip_micro) note_closure(inc, x);
    } else if (align && restore) {
        restore_burst(inc, x);
    } else if (align) {
        inc.log(2, "  path-γ burst restore skip stale burst λ=" + format_fixed6(st.burst_lam) + " λ_cap=" + at_x +
                       " keep carry u");
    } else if (window) {
        inc.log(2, "  path-γ carry high-λ cap transition keep u λ_cap=" + at_x + " eps-handoff");
    } else {
        take(inc, equilibrate_cap_only_at(inc.solve, x, inc.at.u, inc.at.ps));
        window = false;
    }
    inc.log(2, "  path-γ cap-only transition equil λ=" + at_x);

    // The carry balance at the wall eps gamma.
    if (!sw.wall_burst_carry_balance || !st.reference_armed) return;
    // The balance runs for a burst carry that has a high carry or a snapshot behind it, or for a
    // window. Otherwise the start state chosen above is final.
    if (!((carry && (carry_high || st.burst_valid)) || window)) return;
    const double gamma_eps = sw.wall_eps_gamma_target;
    // The loads first: the load update sets the blend the beta is stored in.
    loads_at(inc, x);
    SpringContinuationState& cont = inc.at.run.spring_continuation;
    StepKernelState& blend = *inc.solve.blend;
    if (sw.load_homotopy) {
        // The blend is the larger of the level's progress from lam_on to 1 and the gamma share of
        // its scale. With lam_on = 0.6 and x = 0.7, d is 0.25; a gamma of 0.05 on a scale of 0.5
        // gives 0.1, so beta is 0.25. Before activation d is 1.
        const double d =
            st.lam_on < 0.0 ? 1.0 : std::clamp((x - st.lam_on) / std::max(1e-12, 1.0 - st.lam_on), 0.0, 1.0);
        const double beta = std::max(d, std::clamp(gamma_eps / std::max(1e-14, inc.gamma_scale()), 0.0, 1.0));
        blend.springa_extrapolation_blend = beta;
        cont.couple_plasticity(beta);
    } else {
        cont.couple_plasticity(blend.springa_extrapolation_blend);
    }

    const std::vector<int>& fixed = inc.at.prescribed.dofs;
    // The balance iterates on copies, so a failed solve leaves the working state available for the
    // fallback.
    std::vector<double> U = inc.at.u;
    PlasticState PS = inc.at.ps;
    const auto eps_seed = [&] {
        spring_path_gamma_wall_eps_u_seed(sw, U, inc.at.u, st.reference_u, gamma_eps, gamma_eps, fixed);
    };
    // A usable snapshot is blended in only when the displacements were not carried high; a high
    // carry is seeded from its own displacements instead, so the snapshot does not replace them.
    if (U.size() == st.burst_u.size() && restore) {
        if (carry_high) {
            eps_seed();
        } else {
            spring_path_gamma_wall_burst_branch_align(sw, U, PS, st.burst_u, st.burst_ps, st.reference_u,
                                                      st.reference_ps, gamma_eps, fixed);
        }
    } else if (carry_high || window) {
        eps_seed();
    }
    settle(inc, U);

    double r = 1e300;
    // The setting belongs to the shared solve context and is changed for this one call only. It is
    // put back on the exception path too, or later solves would inherit it.
    const bool accept_at_start = inc.solve.accept_at_start;
    inc.solve.accept_at_start = carry_high;
    bool ok = false;
    try {
        ok = equilibrate_at_path_gamma(inc.solve, U, PS, gamma_eps, sw.wall_edge_scan_iterations + 8,
                                       sw.wall_edge_rf_factor, r);
    } catch (...) {
        inc.solve.accept_at_start = accept_at_start;
        throw;
    }
    inc.solve.accept_at_start = accept_at_start;

    // On success the balanced copy becomes both the working state and the new snapshot. If a solve
    // fails with neither a high carry nor a window, the start state chosen above stays and the
    // snapshot is not renewed.
    if (ok) {
        take(inc, U, PS);
        snapshot_burst(inc, x);
        inc.log(2, "  path-γ burst carry cap equil ok rf=" + format_fixed6(r) + " λ_cap=" + at_x);
        if (carry_high) note_closure(inc, x);
    } else if (carry_high || window) {
        // From the working state, not from the failed iterate.
        take(inc, equilibrate_cap_only_at(inc.solve, x, inc.at.u, inc.at.ps));
        snapshot_burst(inc, x);
        inc.log(2, "  path-γ burst carry cap snap fallback λ_cap=" + at_x);
        if (carry_high) note_closure(inc, x);
    }
}

}  // namespace quellarion
