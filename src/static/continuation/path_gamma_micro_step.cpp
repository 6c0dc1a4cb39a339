/*
 * Corrects the working state at a held load level while gamma or the stage moves on.
 * path_gamma_wall_micro_step turns the windows at that level into the flags of a PathMicroStep,
 * picks a target gamma and builds a trial by scan or predictor. The trial then passes as
 * pre-converged, or goes through the main iteration or the hand-off equilibrium, and is accepted
 * or rolled back. PathMicroStep carries the choices of one pass between the helpers;
 * PathGammaState keeps what outlasts it, such as the stage, the step scale, the retry count and
 * the carried gamma.
 */
#include "static/continuation/path_gamma_micro_step.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "base/solution_error.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/state/run_log.hpp"
#include "structural/spring_displacement_predictors.hpp"
#include "structural/spring_path_windows.hpp"

namespace quellarion {

namespace {

// A pre-converged carry skips the micro steps only this far below the carry
// window's upper end.
constexpr double kPreokCarryMargin = 2e-4;
// Outside the wall windows: the Newton iterations of a cap-scan point and of
// the main micro iteration.
constexpr int kPlainScanIterations = 18;
constexpr int kPlainMainIterations = 45;
// A rolled-back micro step halves its scale, down to this.
constexpr double kMinStepScale = 0.125;
// The high-gamma cap scan: skipped when the target lies within kCapScanSkip
// of the synced gamma; it spans kCapScanBand about them, never below
// kCapScanHighShare of the high-gamma level. The low scan reaches at least
// kCapScanMinHi.
constexpr double kCapScanSkip = 0.002;
constexpr double kCapScanBand = 0.015;
constexpr double kCapScanHighShare = 0.92;
constexpr double kCapScanMinHi = 0.05;
// A micro step converges with the free residual within kForceTolerance of the
// reference force (at least 1) or below kForceFloor.
constexpr double kForceTolerance = 0.005;
constexpr double kForceFloor = 1e-6;

}  // namespace

// Works on plain values only, so the flags can be derived without an increment. The order of the
// assignments matters: eps_lam rules out burst_carry, and eps_zone, edge and preok_carry are built
// from the flags before them.
PathMicroStep path_micro_step_flags(const PathGammaSwitches& sw, const PathMicroWindows& w, double lam,
                                    double stage, double step_scale) {
    PathMicroStep m;
    m.lam = lam;
    const bool stage_complete = stage + 1e-12 >= kPathStageComplete;
    m.eps_lam = w.eps_lam_window && stage_complete;
    m.burst_carry = sw.wall_burst_outside && w.burst_carry_window && stage_complete && !m.eps_lam;
    m.closure = w.closure;
    m.burst = w.burst;
    m.window = w.window;
    m.graduate = w.graduate;
    // The union of the wall conditions; most later branches ask for this flag and not for the
    // single windows.
    m.eps_zone = (m.burst_carry || m.eps_lam) ? true : (m.burst || m.closure || m.graduate);
    m.carry_balance = m.burst_carry && sw.wall_burst_carry_balance;
    m.edge = m.eps_zone && sw.wall_edge_micro;
    const double carry_hi = sw.wall_burst_carry_lam_hi + kWallBurstCarryLamExtension;
    // The upper bound stays a margin below the extended carry window's end, so a level right at
    // the end takes the ordinary path. burst and graduate each switch the shortcut off.
    m.preok_carry = sw.wall_burst_carry_preok_skip_micro && m.closure && !m.burst &&
                    sw.wall_burst_carry_high_equil && lam + 1e-12 <= carry_hi - kPreokCarryMargin &&
                    (m.closure || m.carry_balance) && !m.graduate;
    // Near the wall the residual factor and both iteration limits come from the switches;
    // elsewhere the factor is 1 and the plain limits hold.
    if (m.edge || m.carry_balance || m.window) {
        m.rf = sw.wall_edge_rf_factor;
        m.m = sw.wall_edge_scan_iterations;
        m.main_limit = sw.wall_edge_micro_iterations;
    } else {
        m.rf = 1.0;
        m.m = kPlainScanIterations;
        m.main_limit = kPlainMainIterations;
    }
    // Both increments shrink with the step scale: after one rollback from scale 1 they are half as
    // large, so the retry aims closer to the last accepted point.
    m.dgamma = sw.wall_micro_dg * step_scale;
    m.dstage = sw.wall_micro_stage * step_scale;
    // Kept so that a rollback can put the stage back.
    m.s_prev = stage;
    return m;
}

// The scale runs 1, 0.5, 0.25, 0.125 and then stays there. It is halved even when the step gives
// up.
PathMicroRollback path_micro_rollback(double step_scale, int retry_count, bool wall_retry, bool window,
                                      bool preok_carry) {
    PathMicroRollback out;
    out.step_scale = std::max(0.5 * step_scale, kMinStepScale);
    out.retry_count = retry_count;
    // The count is tested before it is raised, so kPathMicroRetries retries are granted and the
    // next failure gives up. Inside a window only a pre-converged carry may retry.
    out.give_up = retry_count >= kPathMicroRetries || !wall_retry || (window && !preok_carry);
    if (!out.give_up) ++out.retry_count;
    return out;
}

// Either route is enough: the carried gamma, if the independent gamma is switched on, or the
// stage.
bool path_micro_unfreezes(const PathGammaSwitches& sw, double gamma_carry, double stage) {
    return (sw.wall_gamma_indep && gamma_carry + 1e-12 >= sw.gamma_unfreeze) ||
           stage + 1e-12 >= sw.stage_unfreeze;
}

// With gamma 0.90, synced gamma 0.92, high-gamma level 0.90 and scale 1, the high scan runs from
// max(0.885, 0.828) = 0.885 to 0.935. A low scan from gamma 0 with dgamma 0.02 runs from 0 to
// 0.05, as the minimum reach wins. The gamma scale bounds the upper end in both.
PathCapScanRange path_cap_scan_range(bool high_gamma_mode, double gamma, double gamma_t, double dgamma,
                                     double gamma_s, double gamma_high, double gamma_scale) {
    PathCapScanRange r;
    if (high_gamma_mode) {
        if (std::abs(gamma_t - gamma_s) <= kCapScanSkip) {
            r.skip = true;
            return r;
        }
        r.lo = std::max(gamma - kCapScanBand, kCapScanHighShare * gamma_high);
        r.hi = std::min(gamma_s + kCapScanBand, gamma_scale);
    } else {
        r.lo = 0.0;
        r.hi = std::min(std::max(gamma + dgamma, kCapScanMinHi), gamma_scale);
    }
    return r;
}

// k = 0 gives lo and k = kPathCapScanPoints - 1 gives hi, evenly spaced between; the division
// needs at least two points.
double path_cap_scan_point(const PathCapScanRange& range, int k) {
    const double t = static_cast<double>(k) / static_cast<double>(kPathCapScanPoints - 1);
    return range.lo + t * (range.hi - range.lo);
}

// The first assembly never counts as converged, so the main iteration makes at least one linear
// solve even if the predicted trial is already in balance. With a reference force of 200 the limit
// is 1.
bool path_micro_converged(int iteration, double r, double ref_force) {
    return iteration >= 1 && (r <= kForceTolerance * std::max(1.0, ref_force) || r <= kForceFloor);
}

namespace {

// Stands for "no residual computed". It is larger than any usable residual, so a point that leaves
// it unchanged neither becomes the best point nor passes a tolerance test.
constexpr double kNoResidual = 1e300;

// The solve context's knobs the micro step sets, put back when it ends.
class SolveKnobs {
public:
    explicit SolveKnobs(SpringPathContext& c)
        : c_(c), rf_(c.residual_factor), cap_(c.cap_history), first_(c.accept_at_start), recover_(c.recover) {}
    // Runs on every way out of the step, exceptions included. The load fraction and load increment
    // in solve are not among the saved values and stay as the step leaves them.
    ~SolveKnobs() {
        c_.residual_factor = rf_;
        c_.cap_history = cap_;
        c_.accept_at_start = first_;
        c_.recover = recover_;
    }
    SolveKnobs(const SolveKnobs&) = delete;
    SolveKnobs& operator=(const SolveKnobs&) = delete;

private:
    SpringPathContext& c_;
    double rf_;
    bool cap_, first_, recover_;
};

// LU where the ordinary Newton iteration takes it: NLGEOM tangents, and
// friction between the model's contact pairs.
bool factor_general(const Model& model) {
    if (model.nlgeom) return true;
    for (const ContactPairDef& pair : model.contact_pairs)
        if (pair_friction(model, pair).acts) return true;
    return false;
}

// Follows the stage at the time of the call, so a value read before a stage change does not match
// one read after it.
double sync_gamma(const PathGammaIncrement& inc, double lam) {
    return spring_path_gamma_wall_sync_gamma_cap(inc.sw,
                                                 spring_path_gamma_gamma_from_stage_sync(inc.st.stage, inc.gamma_scale()),
                                                 lam, inc.st.lam_on, inc.sw.wall_eps_gamma_target);
}

// The size test keeps a snapshot of another length from being combined with the current
// displacement.
bool burst_snapshot_fits(const PathGammaIncrement& inc) {
    return inc.st.burst_valid && inc.st.burst_u.size() == inc.at.u.size();
}

void take_reference(PathGammaIncrement& inc, LevelSolution s) {
    inc.st.reference_u = std::move(s.u);
    inc.st.reference_ps = std::move(s.state);
}

// Advances the trial from the working state with the reference state as the other end, in
// displacement and plastic state alike. The changed displacement has to be settled again.
void staged_predict(PathGammaIncrement& inc, const PathMicroStep& m) {
    spring_path_gamma_staged_homotopy_apply(inc.sw, inc.u_trial, inc.ps_trial, inc.at.u, inc.at.ps, inc.st.reference_u,
                                            inc.st.reference_ps, inc.st.stage, m.dstage, inc.at.prescribed.dofs);
    settle(inc, inc.u_trial);
}

// The cap scan of a step outside the eps zone: the trial takes the best point.
// False when the range says to skip it.
bool cap_scan(PathGammaIncrement& inc, PathMicroStep& m, double gamma) {
    const PathGammaSwitches& sw = inc.sw;
    const double gs = inc.gamma_scale();
    const double gamma_s = spring_path_gamma_gamma_from_stage_sync(inc.st.stage, gs);
    const PathCapScanRange range =
        path_cap_scan_range(inc.high_gamma_mode, gamma, m.gamma_t, m.dgamma, gamma_s, sw.high_gamma_micro, gs);
    // Nothing has been touched yet; on false the caller falls back to the predictors.
    if (range.skip) return false;
    const std::vector<int>& P = inc.at.prescribed.dofs;
    double best_r = kNoResidual;
    double best_gamma = m.gamma_t;
    bool found = false;
    std::vector<double> best_u;
    PlasticState best_ps;
    for (int k = 0; k < kPathCapScanPoints; ++k) {
        const double g = path_cap_scan_point(range, k);
        // Each point starts again from the working state, so its result does not depend on the
        // points tried before it.
        trial_start(inc);
        spring_path_gamma_wall_u_predict(sw, inc.u_trial, inc.at.u, inc.st.reference_u, g, gs, inc.st.stage + m.dstage,
                                         P);
        // With the wall predictor switched on, its guess is not overlaid by the bifurcation one.
        if (!sw.wall_u_predict) spring_path_gamma_bifur_u_predict(sw, inc.u_trial, inc.st.reference_u, g, gs, P);
        settle(inc, inc.u_trial);
        cap_history_commit(inc, inc.ps_trial, g);
        double r = kNoResidual;
        const bool ok = micro_equilibrate_at_gamma(inc.solve, inc.u_trial, inc.ps_trial, g, m.m, r);
        // Points run upward in gamma, and on equal residuals the lower gamma is kept. The state is
        // copied because the next point overwrites the trial.
        if (r < best_r) {
            best_r = r;
            best_gamma = g;
            found = true;
            best_u = inc.u_trial;
            best_ps = inc.ps_trial;
            // The scan stops early only at a point that both equilibrated and improved on the best
            // residual; a converged point with a larger residual does not end it.
            if (ok) break;
        }
    }
    if (found) {
        inc.u_trial = std::move(best_u);
        inc.ps_trial = std::move(best_ps);
    } else {
        trial_start(inc);  // no point gave a residual: the step starts from the working state
    }
    // The high scan begins below the current gamma, so its best point may lie there too. Only the
    // aimed gamma is lifted back; the trial keeps the state found at the lower point.
    if (inc.high_gamma_mode && !m.eps_lam && best_gamma < gamma - 1e-12) best_gamma = gamma;
    std::string line = "  path-γ wall cap scan γ=" + format_fixed6(best_gamma) + " rf=" + format_fixed6(best_r);
    // Marking the step pre-converged lets the caller skip the main iteration.
    if (converged_residual(inc, best_r)) {
        line += " preok";
        m.preconverged = true;
    }
    inc.log(2, line);
    m.gamma_t = best_gamma;
    return true;
}

// Pre-converged path 3: the carry cap scan at the eps gamma.
void carry_cap_scan(PathGammaIncrement& inc, PathMicroStep& m) {
    // One point only, at the eps gamma but not above the gamma scale.
    const double gc = std::min(inc.sw.wall_eps_gamma_target, inc.gamma_scale());
    trial_start(inc);
    double r = kNoResidual;
    // Twelve iterations more than an ordinary scan point gets, as no other point can make up for a
    // failure here.
    const bool ok = micro_equilibrate_at_gamma(inc.solve, inc.u_trial, inc.ps_trial, gc, m.m + 12, r);
    inc.ref_force = std::max(1.0, inc.ref_force);
    // The solve must report success and the residual must pass the tolerance widened by the step's
    // factor. On failure the trial is not reset and keeps what the solve left in it.
    if (ok && r <= kForceTolerance * m.rf * inc.ref_force) {
        inc.log(2, "  path-γ wall carry cap scan preok γ=" + format_fixed6(gc) + " rf=" + format_fixed6(r));
        m.preconverged = true;
    }
}

// The predictors of a step that no scan pre-converged.
void predict(PathGammaIncrement& inc, const PathMicroStep& m) {
    // The predictors build on one another: the wall guess first, then the eps seed for edge steps,
    // then the staged or the bifurcation guess. Each change of the displacement is settled before
    // the next predictor reads it.
    const PathGammaSwitches& sw = inc.sw;
    const std::vector<int>& P = inc.at.prescribed.dofs;
    const double gs = inc.gamma_scale();
    if (sw.wall_u_predict) {
        spring_path_gamma_wall_u_predict(sw, inc.u_trial, inc.at.u, inc.st.reference_u, m.gamma_t, gs,
                                         inc.st.stage + m.dstage, P);
        settle(inc, inc.u_trial);
    }
    bool seeded = false;
    // With branch alignment on and a fitting snapshot stored, the seed is left out, so that it
    // does not overwrite the aligned trial.
    if (m.edge && !(sw.wall_burst_branch_align && burst_snapshot_fits(inc))) {
        spring_path_gamma_wall_eps_u_seed(sw, inc.u_trial, inc.at.u, inc.st.reference_u, m.gamma_t,
                                          sw.wall_eps_gamma_target, P);
        settle(inc, inc.u_trial);
        seeded = true;
    }
    // The staged guess gives way only to a seed made while a burst snapshot is valid; without one
    // it is applied on top of the seed.
    if (sw.staged_homotopy && !(seeded && inc.st.burst_valid)) {
        staged_predict(inc, m);
    } else if (sw.bifur_branch && !sw.wall_u_predict) {
        spring_path_gamma_bifur_u_predict(sw, inc.u_trial, inc.st.reference_u, m.gamma_t, gs, P);
        settle(inc, inc.u_trial);
    }
}

// The free DOFs of u moved to base + a step.
void move_free(const PathGammaIncrement& inc, std::vector<double>& u, const std::vector<double>& base,
               const std::vector<double>& step, double a) {
    // Prescribed entries keep their value; settling afterwards writes them and redistributes the
    // constraints. base must not be the vector being moved if several fractions are to be tried
    // from it.
    for (std::size_t j = 0; j < u.size(); ++j) {
        if (!is_prescribed(inc, static_cast<int>(j))) u[j] = base[j] + a * step[j];
    }
}

// The main micro iteration at (lam, gamma_t) from the predicted trial u_p.
bool main_micro_iteration(PathGammaIncrement& inc, const PathMicroStep& m, const std::vector<double>& u_p) {
    // Newton iteration at fixed level and gamma. It changes the trial only, so a false return
    // leaves the working state as it was and the caller can roll back.
    const PathGammaSwitches& sw = inc.sw;
    const Model& model = inc.at.working;
    const DofMap& map = inc.at.run.dof_map;
    const AffineConstraints& C = *inc.solve.constraints;
    const PrescribedDofs& P = inc.at.prescribed;
    const double lam = m.lam;
    const double g = m.gamma_t;
    const bool general = factor_general(model);
    inc.log(2, "  path-γ wall micro " + std::to_string(inc.pass) + " λ=" + format_fixed6(lam) + " γ=" +
                   format_fixed6(g) + " stage=" + format_fixed6(inc.st.stage) + " fsm=" + std::to_string(inc.st.fsm));
    std::vector<double> f_int, R, R_trial;
    TripletList K, none;
    for (int i = 0; i < m.main_limit; ++i) {
        path_parameter_set(inc, g);
        update_coupling_beta(inc, g, lam);
        // Rebuilding from the working state in each iteration keeps the blend toward the reference
        // from being applied repeatedly to its own result.
        if (sw.rm_consistent) {
            inc.ps_trial = inc.at.ps;
            cap_history_commit(inc, inc.ps_trial, g);
        }
        settle(inc, inc.u_trial);
        // Also restores the plastic trial if the assembly throws after changing part of it.
        const PlasticState ps_copy = inc.ps_trial;
        // The assembly starts every element from its committed state: under the
        // consistent return mapping that is the rebuilt, blended one.
        const PlasticState& committed = sw.rm_consistent ? ps_copy : inc.at.ps;
        // Runs at most twice: the first domain error may pull the trial back, a second one ends
        // the iteration.
        for (bool backtracked = false;;) {
            try {
                assemble_internal_force_and_tangent_trips(inc.solve.kernels, model, map, C, inc.at.u, inc.u_trial,
                                                          committed, inc.ps_trial, f_int, K, lam, 0.0, true,
                                                          model.nlgeom);
                break;
            } catch (const std::domain_error& e) {
                if (!model.nlgeom || !inc.solve.kernels.springs->nonlinear.configuration_backtrack || backtracked) {
                    inc.log(1, std::string("  path-γ wall micro J: ") + e.what());
                    return false;
                }
                inc.log(1, std::string("  path-γ wall micro J backtrack: ") + e.what());
                std::vector<double> d(inc.u_trial.size());
                // The trial goes halfway back to the predicted one: with a predicted value of 1.0
                // and a current one of 1.4, the free DOF becomes 1.2. In the first iteration the
                // two differ only by what settling changed.
                for (std::size_t j = 0; j < d.size(); ++j) d[j] = inc.u_trial[j] - u_p[j];
                move_free(inc, inc.u_trial, u_p, d, 0.5);
                settle(inc, inc.u_trial);
                inc.ps_trial = ps_copy;
                backtracked = true;
            }
        }
        const double r = free_residual(inc, f_int, R);
        inc.ref_force = std::max(1.0, inc.ref_force);
        if (path_micro_converged(i, r, inc.ref_force)) return true;

        std::vector<double> du_prescribed(P.dofs.size());
        // The gap between each prescribed value and the trial, so that the linear solve accounts
        // for any part not yet imposed.
        for (std::size_t k = 0; k < P.dofs.size(); ++k) {
            du_prescribed[k] = P.values[k] - inc.u_trial[static_cast<std::size_t>(P.dofs[k])];
        }
        SparseFactor factor;
        try {
            // The triplets are moved into the factorization, which saves a copy; the clear after
            // the solve makes K a defined empty list for the next assembly.
            factor.factor(map.ndof, std::move(K), P.dofs, general);
        } catch (const SolutionValidationError&) {
            // A failed factorization is an ordinary failure of the step and leads to a rollback,
            // not to an aborted run.
            return false;
        }
        std::vector<double> du;
        try {
            du = factor.solve(R, du_prescribed);
        } catch (const std::exception& e) {
            inc.log(1, std::string("  path-γ wall micro solve: ") + e.what());
            return false;
        }
        K.clear();

        const std::vector<double> u0 = inc.u_trial;
        bool taken = false;
        double a = 1.0;
        // Tries the fractions 1, 1/2, down to 1/128 of the Newton step, each measured from u0, so
        // the halvings do not add up.
        for (int k = 0; k < 8 && !taken; ++k, a *= 0.5) {
            move_free(inc, inc.u_trial, u0, du, a);
            settle(inc, inc.u_trial);
            try {
                assemble_internal_force_and_tangent_trips(inc.solve.kernels, model, map, C, inc.at.u, inc.u_trial,
                                                          committed, inc.ps_trial, f_int, none, lam, 0.0, false,
                                                          model.nlgeom);
            } catch (const std::domain_error&) {
                // An invalid configuration counts as a failed fraction; the loop header still
                // halves a before the next try.
                continue;
            }
            // A fraction is taken only if its residual meets the force tolerance; a mere decrease
            // is not enough. The next iteration then assembles again with the tangent and makes
            // the final test.
            if (converged_residual(inc, free_residual(inc, f_int, R_trial))) {
                taken = true;
                if (sw.rm_consistent) cap_history_commit(inc, inc.ps_trial, g);
            }
        }
        // None of the fractions met the tolerance, so the step fails without using up the
        // iteration limit.
        if (!taken) return false;
    }
    return false;
}

// The hand-off failure taken without its equilibrium (the pre-OK carry path
// inside a window).
void handoff_failure(PathGammaIncrement& inc, const PathMicroStep& m, double r) {
    inc.handoff_ok = m.window;
    if (m.window) inc.log(2, "  path-γ handoff equil fail λ=" + format_fixed6(m.lam) + " rf=" + format_fixed6(r));
}

// The trial needs no undoing, as accept_trial has not run. The stage returns to its value at the
// start of the step and the step scale shrinks.
PathStepResult rollback(PathGammaIncrement& inc, const PathMicroStep& m) {
    PathGammaState& st = inc.st;
    st.stage = m.s_prev;
    const PathMicroRollback next =
        path_micro_rollback(st.step_scale, st.retry_count, inc.sw.wall_retry, m.window, m.preok_carry);
    st.step_scale = next.step_scale;
    // This cap lasts only if the step gives up; a retry sets gamma back to last_gamma below.
    if (m.burst || m.closure) inc.gamma = std::min(inc.gamma, inc.sw.wall_eps_gamma_target);
    inc.log(2, "  path-γ wall micro rollback γ=" + format_fixed6(inc.gamma) + " stage=" + format_fixed6(st.stage) +
                   " backoff=" + format_fixed6(st.step_scale));
    // The smaller step scale is already stored here, while the retry count is not raised.
    if (next.give_up) return PathStepResult::gave_up;
    st.retry_count = next.retry_count;
    inc.log(2, "  path-γ wall micro retry #" + std::to_string(st.retry_count));
    inc.gamma = st.last_gamma;
    // The pass ends at an unchanged level, so run_pass counts it toward its same-level guard.
    return PathStepResult::pass_ended;
}

// After an accepted micro step (and the load advance of the high-gamma mode).
PathStepResult unfreeze_check(PathGammaIncrement& inc, double gamma_t) {
    PathGammaState& st = inc.st;
    const PathGammaSwitches& sw = inc.sw;
    // Still frozen: the accepted step clears the retry count and restores the full step scale, so
    // earlier rollbacks do not slow the steps after it.
    if (!path_micro_unfreezes(sw, st.gamma_carry, st.stage)) {
        st.retry_count = 0;
        st.step_scale = 1.0;
        st.last_gamma = gamma_t;
        return PathStepResult::accepted;
    }
    double g = gamma_t;
    if (sw.post_unfreeze_gamma_sync) {
        // The level at the start of the pass is used because the high-gamma advance may already
        // have moved inc.lam.
        const double lp = inc.lam_p;
        // The carried gamma is a lower bound here, but the cap below is applied after it. Synced
        // 0.55 and carried 0.60 give 0.60; in a window with an eps target of 0.58 the result is
        // 0.58.
        g = std::max(sync_gamma(inc, lp), st.gamma_carry);
        if ((st.burst_valid && spring_path_gamma_wall_burst_carry_active(sw, lp, st.lam_on)) ||
            spring_path_gamma_wall_eps_lam_active(sw, lp, st.lam_on) || burst_window(inc, lp)) {
            g = std::min(g, sw.wall_eps_gamma_target);
        }
        st.gamma_carry = g;
        st.indep_gamma = g;
        inc.gamma = g;
    }
    inc.log(2, "  path-γ stage→λ unfreeze fsm=1 stage=" + format_fixed6(st.stage) +
                   " γ_carry=" + format_fixed6(st.gamma_carry));
    // From the next pass on, this value turns off the stage gate in run_pass and, if its switch is
    // on, starts the high-gamma mode. The accepted state stays in place although the result says
    // the pass ended.
    st.fsm = 1;
    st.retry_count = 0;
    st.step_scale = 1.0;
    st.last_gamma = g;
    return PathStepResult::pass_ended;
}

}  // namespace

// choose_pass_step comes here only once the level has passed lam_on and the reference state is
// armed, which the predictors rely on. The result steers run_pass: only gave_up stops the
// continuation.
PathStepResult path_gamma_wall_micro_step(PathGammaIncrement& inc) {
    const PathGammaSwitches& sw = inc.sw;
    PathGammaState& st = inc.st;
    SolveKnobs knobs(inc.solve);
    const double lam = inc.lam;
    const double gs = inc.gamma_scale();
    const double gamma_eps = sw.wall_eps_gamma_target;

    // 1. The held level and the step's flags.
    inc.solve.d_lam = 0.0;
    // Together with the zero load increment this holds the load fixed for the solves of the step.
    inc.solve.lam = lam;
    PathMicroWindows w;
    w.eps_lam_window = spring_path_gamma_wall_eps_lam_active(sw, lam, st.lam_on);
    w.burst_carry_window = spring_path_gamma_wall_burst_carry_active(sw, lam, st.lam_on);
    w.closure = closure_window(inc, lam);
    w.burst = burst_window(inc, lam);
    w.window = any_window(inc, lam);
    w.graduate = graduate_zone(inc, lam);
    PathMicroStep m = path_micro_step_flags(sw, w, lam, st.stage, st.step_scale);
    inc.solve.residual_factor = m.rf;

    if (inc.high_gamma_mode) {
        inc.log(2, "  path-γ high-γ λ-fixed micro λ=" + format_fixed6(lam) + " γ=" + format_fixed6(inc.gamma) +
                       " stage=" + format_fixed6(st.stage) + (m.eps_zone ? " eps-γ" : ""));
    }
    // Outside the eps zone the reference state is equilibrated afresh at this level from the
    // working state, so that the scan predicts toward a matching reference.
    if (sw.mid_basin_branch && sw.wall_cap_scan && !m.eps_zone) {
        take_reference(inc, equilibrate_coupled_at(inc.solve, lam, inc.at.u, inc.at.ps));
    }

    // 4. The gamma the step aims at.
    if (sw.wall_gamma_indep) inc.gamma = st.gamma_carry;
    // The caps act on the starting gamma before dgamma is added. In the graduate zone the clamped
    // synced gamma then replaces it altogether.
    if (m.burst || m.closure) inc.gamma = std::min(inc.gamma, gamma_eps);
    if (m.graduate) inc.gamma = clamp_lam_target(inc, lam, sync_gamma(inc, lam));
    const double gamma = inc.gamma;
    // After the unfreeze gamma follows the stage; before it, gamma advances by dgamma. From 0.30
    // with dgamma 0.05 the aim is 0.35, or 0.32 if the gamma scale is 0.32.
    if (st.fsm == 1 && sw.post_unfreeze_gamma_sync) {
        m.gamma_t = std::min(sync_gamma(inc, lam), gs);
    } else {
        m.gamma_t = std::min(gs, gamma + m.dgamma);
    }
    if (m.eps_zone) path_gamma_micro_eps_gamma(inc, m);

    // 6.-8. The level, the trial and the eps-window alignments.
    load_update_at(inc, lam, m.gamma_t);
    // Must follow the load update, which supplies the prescribed values written into the trial.
    trial_start(inc);
    if (m.eps_zone && sw.wall_burst_branch_align && burst_snapshot_fits(inc) && !m.preok_carry &&
        st.closure_flag == 0) {
        path_gamma_burst_branch_align(inc, m, gamma_eps);
    }
    // The path parameter is armed at the capped eps gamma before the reference is solved again,
    // replacing any value left by an earlier solve.
    if (m.eps_lam && sw.mid_basin_branch) {
        path_parameter_set(inc, std::min(gamma_eps, gs));
        take_reference(inc, equilibrate_coupled_at(inc.solve, lam, inc.at.u, inc.at.ps));
    }

    // 9.-11. The pre-converged paths, then the predictors.
    bool scanned = false;
    const bool carry_scan = m.eps_zone && sw.wall_cap_scan && m.preok_carry;
    // The order of these branches is a priority: a set closure flag brings in the carry
    // equilibrium first, while without it edge and carry-balance steps take the eps path even
    // where a carry scan would be allowed.
    if (st.closure_flag != 0 && m.preok_carry) {
        path_gamma_carry_cap_equilibrium(inc, m);
        if (carry_scan) {
            carry_cap_scan(inc, m);
            scanned = true;
        }
    } else if (m.edge || m.carry_balance) {
        path_gamma_wall_eps_preok(inc, m);
    } else if (carry_scan) {
        carry_cap_scan(inc, m);
        scanned = true;
    } else if (!m.eps_zone && sw.wall_cap_scan) {
        scanned = cap_scan(inc, m, gamma);
    }
    // The displacement predictors would move the trial away from the point the scan found.
    if (scanned) {
        // A scan keeps its point: only the staged homotopy follows.
        if (sw.staged_homotopy) staged_predict(inc, m);
    } else {
        predict(inc, m);
    }
    // The predicted trial is kept as the anchor of the main iteration's backtrack.
    const std::vector<double> u_p = inc.u_trial;

    // 12.-14. The path parameter, the hand-off flag and the correction.
    path_parameter_set(inc, m.eps_zone ? std::min(m.gamma_t, gs) : m.gamma_t);
    // The trial's plastic state is blended only now, after the scans and predictors have finished
    // changing it.
    cap_history_commit(inc, inc.ps_trial, m.gamma_t);
    // Outside the windows no hand-off equilibrium is asked for, so an earlier failure must not
    // make the continuation reject the increment at its end.
    if (!m.window) inc.handoff_ok = true;

    bool corrected = false;
    bool skipped_main = false;
    // A graduate step never takes this shortcut; even a pre-converged one is corrected by one of
    // the branches below.
    if (!m.graduate && m.preconverged) {
        corrected = true;
        skipped_main = true;
    } else if (!m.window) {
        corrected = main_micro_iteration(inc, m, u_p);
    } else if (m.preok_carry) {
        // corrected stays false, so the step rolls back; the carry flag is what still allows a
        // retry inside a window.
        handoff_failure(inc, m, kNoResidual);
    } else {
        corrected = path_gamma_handoff_equilibrium(inc, m);
        skipped_main = corrected;
    }
    if (!corrected) return rollback(inc, m);

    // 16. Accept.
    if (skipped_main) path_gamma_skip_lines(inc, m);
    // Read before the stage may be lowered below, so it belongs to the stage the step was solved
    // at.
    const double synced = sync_gamma(inc, lam);
    // The raise comes before the caps, so the caps win: an aim of 0.40 with synced 0.50 rises to
    // 0.50, and an eps target of 0.45 brings it down to 0.45.
    if (sw.post_unfreeze_gamma_sync) m.gamma_t = std::max(m.gamma_t, synced);
    if (m.graduate) {
        m.gamma_t = std::min(m.gamma_t, clamp_lam_target(inc, lam, synced));
    } else if (m.eps_zone || m.window) {
        m.gamma_t = std::min(m.gamma_t, gamma_eps);
    }
    // Keeps the stage from running ahead of the capped gamma: gamma 0.45 at scale 0.5 limits it to
    // 0.9. The tiny lower bound avoids a division by zero.
    if (m.eps_lam) st.stage = std::min(st.stage, m.gamma_t / std::max(1e-14, gs));
    accept_trial(inc, m.gamma_t);
    if (m.eps_zone && sw.wall_burst_branch_align) {
        // Taken after the accept, so the snapshot holds the plastic state with its cap-history
        // blend.
        st.burst_u = inc.at.u;
        st.burst_ps = inc.at.ps;
        st.burst_valid = true;
    }
    if (sw.wall_burst_carry_lam_target_closure && m.preok_carry && closure_window(inc, lam)) {
        // A successful closure ends the pass here, without updating the carried gamma or checking
        // for the unfreeze.
        if (path_gamma_lam_target_closure(inc, m)) return PathStepResult::pass_ended;
    }
    if (sw.indep_cont) st.indep_gamma = inc.gamma;
    // In the high-gamma mode the carried gamma is left alone here, and the load advance follows
    // instead.
    if (!inc.high_gamma_mode) st.gamma_carry = inc.gamma;
    if (inc.high_gamma_mode) path_gamma_lam_advance(inc, m);
    return unfreeze_check(inc, m.gamma_t);
}

}  // namespace quellarion
