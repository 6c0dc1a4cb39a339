/*
 * Moves load level and gamma together by one substep of limited arc length and tells the caller
 * whether it was accepted, ended the pass or gave up. The predictor turns the increment's values
 * into a trial point; ArcSubstep then seeds a trial state there, corrects it by Newton passes on
 * the displacements plus two extra unknowns, and on failure picks a hop, a retry or giving up.
 * Each assembly measures from the start state a.u and a.ps, while u_trial and ps_trial carry the
 * moving iterate. Loads and path parameter are shared through the increment, so code that shifts
 * them for a derivative or a trial must restore or reset them before the next assembly.
 */
#include "static/continuation/path_gamma_arc_substep.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "base/solution_error.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/state/run_log.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/spring_displacement_predictors.hpp"
#include "structural/spring_path_windows.hpp"

namespace quellarion {

namespace {

// A wall substep's arc step is at most this share of the largest.
constexpr double kWallDsShare = 0.35;
// The wall holds lambda while the staged homotopy's stage is below
// kStagedOpenStage, or without stages while gamma is below kOpenGammaShare of
// its scale.
constexpr double kStagedOpenStage = 0.94;
constexpr double kOpenGammaShare = 0.42;
// The stage steps of the substep's rules: lambda held, lambda free, and the
// late rule once the wall is open.
constexpr double kStageStepHeld = 0.035;
constexpr double kStageStepFree = 0.055;
constexpr double kStageStepLate = 0.025;
// An invalid configuration at the wall lowers the stage by this much.
constexpr double kJFixStageDrop = 0.05;
// The relative step of the load derivative's central differences.
constexpr double kLoadDifferenceStep = 1e-8;
// Acceptance without the path parameter: the free residual below
// kForceFloor; the 3-D arc within kArcTolerance of ds^2 (at least 1).
constexpr double kForceFloor = 1e-6;
constexpr double kArcTolerance = 1e-8;
// A high-gamma recover hop advances lambda by kRecoverLamShare of what is
// left (at least kRecoverLamMin), the stage by kRecoverStageStep and gamma by
// kRecoverGammaStep.
constexpr double kRecoverLamShare = 0.12;
constexpr double kRecoverLamMin = 2e-5;
constexpr double kRecoverStageStep = 0.04;
constexpr double kRecoverGammaStep = 0.05;
// A high-gamma failure hops at most kRecoverHops times; a wall failure
// retries at most kWallRetries times.
constexpr int kRecoverHops = 10;
constexpr int kWallRetries = 4;

}  // namespace

// Works on its input alone and changes no shared state. It fixes the arc length first, then lets
// the mode rules choose whether lambda is held and how far the stage moves, and last splits the
// arc between lambda and gamma. With w = 2, ds_max = 0.04 and rem = 1, s is 2.236 and ds 0.04; a
// free step gives dlam = 0.0179 and a gamma step of 0.0179 as well.
PathArcPredictor path_gamma_arc_predict(const PathArcPredictorInput& in) {
    PathArcPredictor p;
    const double s = std::sqrt(in.w * in.w + 1.0);
    const double rem = in.lam_target - in.lam0;
    const double room = std::max(in.gamma_scale - in.gamma0, 0.0);
    double ds = std::min(s * rem, in.ds_max);
    // A vanishing ds_max would leave no step at all, so the length falls back to the one that
    // covers the whole remaining lambda range.
    if (ds < 1e-14) ds = s * rem;

    const bool high_arc = in.fsm == 1 && in.arc_high_gamma;
    // The 1e-12 slack counts a start that misses the threshold only by rounding as having reached
    // it; at_high_gamma() and the failure choice use the same slack.
    const bool at_high = in.gamma0 + 1e-12 >= in.high_gamma;
    const bool stage_first = in.fsm == 1 && in.stage_then_lam;
    bool lam_fixed = false, flag = false;
    double stage_step = 0.0, dlam = 0.0;
    // Lambda's share of the arc, never past the target. Dividing by s gives lambda and gamma equal
    // increments in the plain split further down, as long as gamma has room left.
    const auto advance = [&] { return std::min(rem, std::max(1e-10, ds / s)); };

    // The mode's rules lead from one to another; each label is one rule.
    enum class Rule { c, d, e, f, g, done };
    // The branches below either settle the step themselves or name the rule to start from. The
    // walk always ends: d leads to g, f or c, g at most to e, f to e, and both c and e finish.
    Rule next = Rule::done;
    if (in.wall_substep && in.past_on) {
        // At the wall the arc shrinks before any rule reads it: 0.04 becomes 0.014, and with a
        // high-gamma scale of 0.22 a start at the threshold goes on with 0.00308.
        ds = std::min(ds, kWallDsShare * in.ds_max);
        if (high_arc) {
            if (at_high) ds *= in.high_ds_scale;
            if (in.lam_fixed_wall) {
                // Set before rule d because d and g branch on it: here lambda is already held on
                // entry, whereas the path outside the wall reaches d with lambda free.
                lam_fixed = true;
                next = Rule::d;
            } else {
                // With lambda free, rule f clears the high-gamma flag, so this substep gets
                // neither the displacement seed nor the recover hop.
                next = Rule::f;
            }
        } else if (!in.lam_fixed_wall) {
            next = Rule::f;
        } else if (stage_first) {
            next = Rule::e;
        } else if (in.staged) {
            if (in.stage < kStagedOpenStage) {
                lam_fixed = true;
                stage_step = kStageStepHeld;
                dlam = 0.0;
            } else {
                next = Rule::e;
            }
        } else if (in.gamma0 < kOpenGammaShare * in.gamma_scale) {
            // lam_fixed stays false although dlam is zero. Without riks the lambda constraint is
            // then dl - 0, which still holds the level; with riks the block below computes a new
            // dlam and lambda moves.
            lam_fixed = false;
            stage_step = kStageStepHeld;
            dlam = 0.0;
        } else {
            next = Rule::e;
        }
    } else {
        flag = high_arc;
        if (flag) {
            if (at_high) ds *= in.high_ds_scale;
            next = in.lam_fixed_wall && in.past_on ? Rule::d : Rule::c;
        } else if (!(in.past_on && in.lam_fixed_wall)) {
            next = Rule::c;
        } else {
            // stage_first steps lambda and stage freely at once; otherwise rule g holds lambda
            // until the stage or gamma threshold is reached.
            next = stage_first ? Rule::c : Rule::g;
        }
    }
    while (next != Rule::done) {
        switch (next) {
            case Rule::c:
                stage_step = kStageStepFree;
                lam_fixed = false;
                dlam = advance();
                next = Rule::done;
                break;
            case Rule::d:
                // Here the flag doubles as the branch condition. When the stage goes first it is
                // set again on the way to c, or by f when lambda is held, so the high-gamma
                // marking survives both ways.
                flag = in.fsm != 1 || !in.stage_then_lam;
                if (flag) {
                    next = Rule::g;
                } else if (lam_fixed) {
                    next = Rule::f;
                } else {
                    flag = true;
                    next = Rule::c;
                }
                break;
            case Rule::e:
                lam_fixed = false;
                stage_step = kStageStepLate;
                dlam = advance();
                next = Rule::done;
                break;
            case Rule::f:
                // The high-gamma marking is kept only for a step that arrived with lambda held;
                // rule e then releases lambda, so the flag has to be taken before it.
                flag = lam_fixed;
                next = Rule::e;
                break;
            case Rule::g: {
                // True while the threshold still lies ahead: a staged run at stage 0.5 is below
                // 0.94, so lambda is held and only stage and gamma advance.
                const bool open = in.staged ? in.stage < kStagedOpenStage : in.gamma0 < kOpenGammaShare * in.gamma_scale;
                if (open) {
                    if (lam_fixed) {
                        stage_step = kStageStepHeld;
                    } else {
                        lam_fixed = true;
                        stage_step = kStageStepFree;
                    }
                    dlam = 0.0;
                    next = Rule::done;
                } else if (lam_fixed) {
                    // The threshold is passed, so a lambda held on entry is released under the
                    // late rule with its smaller stage step.
                    next = Rule::e;
                } else {
                    stage_step = kStageStepFree;
                    dlam = advance();
                    next = Rule::done;
                }
                break;
            }
            case Rule::done:
                break;
        }
    }

    // What lambda leaves of the arc goes to gamma, from ds^2 = dlam^2 + (w dgamma)^2. The floor at
    // zero guards the root when dlam takes the whole arc, and a zero weight skips the division.
    double d_gamma = std::sqrt(std::max(ds * ds - dlam * dlam, 0.0));
    if (in.w > 1e-14) d_gamma /= in.w;
    p.t_lam = 1.0;
    p.t_gamma = 0.0;
    p.gamma_step = std::min(d_gamma, room);
    if (in.riks) {
        if (lam_fixed) {
            // The direction (0, 1) turns the riks border row into a plain row for lambda, which
            // matches the constraint used when lambda is held; the whole arc then goes to gamma.
            p.t_lam = 0.0;
            p.t_gamma = 1.0;
            dlam = 0.0;
            p.gamma_step = std::min(ds / std::max(1e-14, std::abs(in.w)), room);
        } else {
            // The step aims straight at the corner (lam_target, gamma_scale) and is scaled so that
            // its weighted length is ds. For rem = 0.3, room = 0.4, w = 2 and ds = 0.04 the
            // direction is (0.6, 0.8), e is 0.0234, and the steps are 0.0140 in lambda and 0.0187
            // in gamma.
            const double h = std::hypot(rem, room);
            p.t_lam = h > 1e-14 ? rem / h : rem;
            p.t_gamma = h > 1e-14 ? room / h : room;
            const double e = ds / std::max(1e-14, std::hypot(p.t_lam, in.w * p.t_gamma));
            dlam = std::min(rem, p.t_lam * e);
            p.gamma_step = std::min(p.t_gamma * e, room);
        }
    }
    // Independent gamma does not share the arc with lambda: it takes ds / w in full, 0.02 for ds =
    // 0.04 and w = 2, and overrides either split above.
    if (in.indep_gamma) p.gamma_step = std::min(ds / std::max(1e-14, in.w), room);
    if (lam_fixed) dlam = 0.0;

    p.ds = ds;
    p.dlam = dlam;
    p.lam_fixed = lam_fixed;
    p.high_gamma_arc = flag;
    p.stage_step = stage_step;
    // A held level is copied rather than summed, so lam_trial equals lam0 exactly.
    p.lam_trial = lam_fixed ? in.lam0 : in.lam0 + dlam;
    p.gamma_trial = std::min(in.gamma0 + p.gamma_step, in.gamma_scale);
    return p;
}

// Reads the increment as it stands at the call, so it has to run before lam, gamma or the stage
// are changed for the new substep.
PathArcPredictorInput path_gamma_arc_predictor_input(const PathGammaIncrement& inc) {
    const PathGammaSwitches& sw = inc.sw;
    PathArcPredictorInput in;
    in.lam0 = inc.lam;
    in.gamma0 = inc.gamma;
    in.lam_target = inc.lam_target;
    in.gamma_scale = inc.gamma_scale();
    in.w = sw.weight;
    in.ds_max = sw.ds_max;
    in.fsm = inc.st.fsm;
    in.stage = inc.st.stage;
    in.past_on = inc.past_on;
    in.high_gamma = sw.arc_high_gamma_at;
    in.high_ds_scale = sw.arc_high_ds_scale;
    in.wall_substep = sw.wall_substep;
    in.arc_high_gamma = sw.arc_high_gamma;
    in.lam_fixed_wall = sw.lam_fixed_wall;
    in.stage_then_lam = sw.stage_then_lam;
    in.staged = sw.staged_homotopy;
    in.riks = sw.riks_cont;
    in.indep_gamma = sw.indep_cont;
    return in;
}

// Hops and wall retries draw on one counter: after four hops no wall retry is left, while a
// high-gamma substep may still hop up to ten. A high-gamma substep that has used up its hops gives
// up and never falls through to the wall retry.
PathArcFailure path_gamma_arc_failure_action(bool high_gamma_arc, double gamma0, double high_gamma, int retry_count,
                                             bool wall_retry, double lam_p, double lam_on) {
    if (high_gamma_arc && gamma0 + 1e-12 >= high_gamma)
        return retry_count < kRecoverHops ? PathArcFailure::recover_hop : PathArcFailure::give_up;
    if (wall_retry && retry_count < kWallRetries && lam_p + 1e-12 >= lam_on) return PathArcFailure::wall_retry;
    return PathArcFailure::give_up;
}

namespace {

constexpr int kArcIterations = 50;
// Halving from 1, the sixth and last trial takes 1/32 of the correction.
constexpr int kLineSearchTrials = 6;

// The substep failed; the reason was logged where it arose.
struct ArcFailed {};

// Lives for a single substep and refers to the increment rather than copying it, so the increment
// must outlive it. What has to last beyond the substep, such as stage, reference state, retry
// count and carried gamma, is written to the step record st_.
class ArcSubstep {
public:
    explicit ArcSubstep(PathGammaIncrement& inc)
        : inc_(inc), sw_(inc.sw), st_(inc.st), run_(inc.at.run), map_(run_.dof_map),
          C_(*inc.at.ctx.constraints), n_(static_cast<std::size_t>(std::max(run_.dof_map.ndof, 0))) {}

    // The start point is saved first because every constraint, load increment and failure rule
    // measures from it. The iteration count is handed back on success and failure alike, and
    // inc_.lam already holds the new level when accept_trial runs.
    PathStepResult run() {
        lam0_ = inc_.lam;
        gamma0_ = inc_.gamma;
        p_ = path_gamma_arc_predict(path_gamma_arc_predictor_input(inc_));
        prepare();
        const bool ok = correct();
        inc_.iterations = iterations_;
        if (ok) {
            inc_.lam = lam_;
            accept_trial(inc_, gamma_);
            return PathStepResult::accepted;
        }
        return failed();
    }

private:
    // Trial state at the predicted point, seeded by the predictors.
    void prepare() {
        PathGammaAttempt& a = inc_.at;
        const double gs = inc_.gamma_scale();
        // The loads go to the predicted point before any trial state is built there.
        load_update_at(inc_, p_.lam_trial, p_.gamma_trial);
        // Refreshes the reference at the predicted level, starting from the working state, before
        // the seeds below blend toward it.
        if (sw_.mid_basin_branch && st_.branch_sign >= 0) {
            LevelSolution ref = equilibrate_coupled_at(inc_.solve, p_.lam_trial, a.u, a.ps);
            st_.reference_ps = std::move(ref.state);
            st_.reference_u = std::move(ref.u);
        }
        trial_start(inc_);
        const std::vector<int>& fixed = a.prescribed.dofs;
        const bool armed = st_.reference_armed;
        // Blends from the start state toward the reference at the recorded stage plus the
        // predictor's stage step; two of the seed branches share it.
        const auto staged = [&] {
            spring_path_gamma_staged_homotopy_apply(sw_, inc_.u_trial, inc_.ps_trial, a.u, a.ps, st_.reference_u,
                                                    st_.reference_ps, st_.stage, p_.stage_step, fixed);
        };
        // At most one seed is applied, in order of precedence: mid-basin, staged, bifurcation.
        // Each needs an armed reference, and an unseeded trial stays as trial_start left it.
        bool seeded = true;
        if (sw_.mid_basin_branch && sw_.mid_basin_seed && armed) {
            if (sw_.staged_homotopy) {
                staged();
            } else {
                spring_path_gamma_mid_basin_seed_state(sw_, inc_.u_trial, inc_.ps_trial, st_.reference_u,
                                                       st_.reference_ps, fixed);
            }
        } else if (sw_.staged_homotopy && armed) {
            staged();
        } else if (sw_.bifur_branch && armed) {
            spring_path_gamma_bifur_u_predict(sw_, inc_.u_trial, st_.reference_u, p_.gamma_trial, gs, fixed);
        } else {
            seeded = false;
        }
        if (seeded) settle(inc_, inc_.u_trial);

        // Saved after seeding, so the arc's displacement part and the wall reset count from the
        // seeded point and not from a.u. The high-gamma displacement seed below comes later and
        // therefore counts as movement along the arc.
        u0_ = inc_.u_trial;
        path_parameter_set(inc_, p_.gamma_trial);
        cap_history_commit(inc_, inc_.ps_trial, p_.gamma_trial);
        // Copied after the history commit, so a reset in j_fix returns to a state already
        // committed at the predicted gamma.
        ps0_ = inc_.ps_trial;

        if (p_.high_gamma_arc && at_high_gamma() && armed) {
            spring_path_gamma_wall_u_predict(sw_, inc_.u_trial, a.u, st_.reference_u, p_.gamma_trial, gs, st_.stage,
                                             fixed);
            settle(inc_, inc_.u_trial);
            inc_.log(2, "  path-γ arc high-γ u-seed γ0=" + format_fixed6(gamma0_) + " stage=" +
                            format_fixed6(st_.stage));
        }
        inc_.log(2, "  path-γ arc sub " + std::to_string(inc_.pass) + " λ0=" + format_fixed6(lam0_) + " γ0=" +
                        format_fixed6(gamma0_) + " ds=" + format_fixed6(p_.ds) + " λ=" + format_fixed6(p_.lam_trial) +
                        " γ=" + format_fixed6(p_.gamma_trial) + (p_.lam_fixed ? " λ-fixed" : ""));
        lam_ = p_.lam_trial;
        gamma_ = p_.gamma_trial;
    }

    bool at_high_gamma() const { return gamma0_ + 1e-12 >= sw_.arc_high_gamma_at; }

    // The bordered Newton iteration; true when converged.
    bool correct() {
        // Any ArcFailed thrown during a pass becomes a plain false here; exceptions of other types
        // that iterate does not convert leave the substep. Success takes at least two passes,
        // since iterate accepts nothing in the first.
        try {
            for (int k = 0; k < kArcIterations; ++k) {
                iterations_ = k + 1;
                if (iterate(k) == Step::converged) return true;
            }
        } catch (const ArcFailed&) {
        }
        return false;
    }

    enum class Step { converged, next };

    // One pass: set the parameter, assemble at the current iterate, test, and otherwise solve the
    // bordered system and search along its solution. A wall reset also returns next and so uses up
    // one of the 50 passes.
    Step iterate(int k) {
        PathGammaAttempt& a = inc_.at;
        // Rebuilds the trial state from the start state in every pass, so that history updates do
        // not pile up from one iteration to the next.
        if (sw_.rm_consistent) {
            inc_.ps_trial = a.ps;
            cap_history_commit(inc_, inc_.ps_trial, gamma_);
        }
        path_parameter_set(inc_, gamma_);
        update_coupling_beta(inc_, gamma_, lam_);
        settle(inc_, inc_.u_trial);

        // With this tangent the gamma derivative comes out of the same assembly as the tangent
        // matrix, and path_derivative needs no further assembly.
        const bool own_sensitivity = sw_.cps4_tangent && run_.spring_continuation.path_gamma_active;
        std::vector<double> f_int, sensitivity;
        TripletList K;
        try {
            assemble_internal_force_and_tangent_trips(inc_.solve.kernels, a.working, map_, C_, a.u, inc_.u_trial,
                                                      a.ps, inc_.ps_trial, f_int, K, lam_, lam_ - lam0_, true,
                                                      a.working.nlgeom, own_sensitivity ? &sensitivity : nullptr);
        } catch (const std::domain_error& e) {
            // The last pass is excluded because no pass would remain to use the reset state.
            // Without a wall substep and an armed reference there is nothing to blend back toward,
            // so the substep fails.
            if (sw_.wall_substep && st_.reference_armed && k < kArcIterations - 1) {
                j_fix();
                return Step::next;
            }
            inc_.log(1, std::string("  path-γ invalid: ") + e.what());
            throw ArcFailed{};
        }
        std::vector<double> R;
        const double r = free_residual(inc_, f_int, R);

        std::vector<double> dF_dlam;
        std::vector<double> df_dgamma;
        try {
            dF_dlam = load_derivative();
            df_dgamma = path_derivative(own_sensitivity, sensitivity);
        } catch (const ArcFailed&) {
            throw;
        } catch (const std::exception& e) {
            inc_.log(1, std::string("  path-γ solve: ") + e.what());
            throw ArcFailed{};
        }

        const Constraint g = constraint_at(inc_.u_trial, lam_, gamma_);
        // The predicted point is never accepted as it is: even if it meets every tolerance, one
        // correction has to succeed first.
        if (k >= 1 && passes(r, g)) return Step::converged;

        std::vector<double> sol;
        try {
            TripletList B = bordered(std::move(K), dF_dlam, df_dgamma);
            std::vector<double> rhs = R;
            // Two entries are appended for the border rows. They hold the negative constraint
            // values, so that a full linear step brings both constraints to zero.
            rhs.resize(n_ + 2, 0.0);
            rhs[n_] = -g.lam;
            rhs[n_ + 1] = -(sw_.arc_3d ? g.arc : g.gamma);
            // Fixed unknowns get the gap left to their prescribed value. The gap acts on the free
            // unknowns through the solve; the line search does not add the fixed entries itself.
            std::vector<double> du_fixed(a.prescribed.dofs.size());
            for (std::size_t i = 0; i < du_fixed.size(); ++i)
                du_fixed[i] = a.prescribed.values[i] - inc_.u_trial[static_cast<std::size_t>(a.prescribed.dofs[i])];
            SparseFactor factor;
            // The border rows make the system unsymmetric.
            factor.factor(static_cast<int>(n_ + 2), std::move(B), a.prescribed.dofs, true);
            sol = factor.solve(rhs, du_fixed);
        } catch (const SolutionValidationError&) {
            throw ArcFailed{};
        } catch (const std::exception& e) {
            inc_.log(1, std::string("  path-γ solve: ") + e.what());
            throw ArcFailed{};
        }
        try {
            line_search(sol);
        } catch (const ArcFailed&) {
            throw;
        } catch (const std::exception& e) {
            inc_.log(1, std::string("  path-γ solve: ") + e.what());
            throw ArcFailed{};
        }
        return Step::next;
    }

    // An invalid element configuration at the wall: back to the substep's
    // start, the stage lowered and the trial re-blended there.
    void j_fix() {
        // Lambda and gamma keep their current values; only displacements, state and stage go back.
        // The lowered stage stays in the step record, so repeated resets move further from the
        // reference: 0.50, 0.45, 0.40, down to zero at the lowest. The stage step of 0 blends at
        // exactly that stage.
        PathGammaAttempt& a = inc_.at;
        inc_.u_trial = u0_;
        inc_.ps_trial = ps0_;
        st_.stage = std::max(st_.stage - kJFixStageDrop, 0.0);
        spring_path_gamma_staged_homotopy_apply(sw_, inc_.u_trial, inc_.ps_trial, a.u, a.ps, st_.reference_u,
                                                st_.reference_ps, st_.stage, 0.0, a.prescribed.dofs);
        settle(inc_, inc_.u_trial);
        inc_.log(2, "  path-γ wall J-fix stage=" + format_fixed6(st_.stage));
    }

    // d f_ext / d lambda by central differences; the loads end at lam_.
    std::vector<double> load_derivative() {
        // The step grows with lambda only above 1; at lambda = 0.5 it is 1e-8 itself, so it cannot
        // vanish near zero load.
        const double h = kLoadDifferenceStep * std::max(1.0, std::abs(lam_));
        load_update_at(inc_, lam_ + h, gamma_);
        // A copy is needed because the next load update overwrites f_ext.
        const std::vector<double> f_plus = inc_.at.f_ext;
        load_update_at(inc_, lam_ - h, gamma_);
        const std::vector<double> f_minus = inc_.at.f_ext;
        // Without this the residuals that follow would see the loads of the lowered level.
        load_update_at(inc_, lam_, gamma_);
        std::vector<double> d(n_, 0.0);
        for (std::size_t i = 0; i < n_ && i < f_plus.size() && i < f_minus.size(); ++i)
            d[i] = (f_plus[i] - f_minus[i]) / (2.0 * h);
        return d;
    }

    // f_int at the current iterate with the path parameter at g, on a copy of
    // the trial state.
    std::vector<double> internal_force_at_gamma(double g) {
        // Leaves the path parameter at g, so the caller has to set it back to gamma_. The scratch
        // copy keeps the probe from altering the trial state.
        PathGammaAttempt& a = inc_.at;
        path_parameter_set(inc_, g);
        PlasticState scratch = inc_.ps_trial;
        std::vector<double> f;
        TripletList none;
        assemble_internal_force_and_tangent_trips(inc_.solve.kernels, a.working, map_, C_, a.u, inc_.u_trial, a.ps,
                                                  scratch, f, none, lam_, lam_ - lam0_, false, a.working.nlgeom);
        return f;
    }

    // d f_int / d gamma: the residual falls by it as gamma rises.
    std::vector<double> path_derivative(bool own_sensitivity, const std::vector<double>& sensitivity) {
        // Takes the first source switched on: the derivative from the main assembly, a separate
        // sensitivity assembly, the forces at both ends of the gamma range, or else a central
        // difference around gamma_.
        PathGammaAttempt& a = inc_.at;
        std::vector<double> d(n_, 0.0);
        if (own_sensitivity) {
            for (std::size_t i = 0; i < n_ && i < sensitivity.size(); ++i) d[i] = sensitivity[i];
        } else if (sw_.mat_tangent) {
            assemble_internal_force_path_gamma_sensitivity(inc_.solve.kernels, a.working, map_, C_, a.u,
                                                           inc_.u_trial, a.ps, d, lam_, lam_ - lam0_,
                                                           a.working.nlgeom);
            d.resize(n_, 0.0);
        } else if (sw_.alg_tangent) {
            std::vector<double> f_low, f_high;
            try {
                f_low = internal_force_at_gamma(0.0);
            } catch (const std::domain_error& e) {
                // The parameter returns to gamma_ before the throw, so a failed probe does not
                // leave its own value in the shared state.
                path_parameter_set(inc_, gamma_);
                inc_.log(1, std::string("  path-gamma alg F(0): ") + e.what());
                throw ArcFailed{};
            }
            try {
                f_high = internal_force_at_gamma(inc_.gamma_scale());
            } catch (const std::domain_error& e) {
                path_parameter_set(inc_, gamma_);
                inc_.log(1, std::string("  path-gamma alg F(max): ") + e.what());
                throw ArcFailed{};
            }
            for (std::size_t i = 0; i < n_ && i < f_low.size() && i < f_high.size(); ++i) d[i] = f_high[i] - f_low[i];
        } else {
            constexpr double h = 1e-6;
            try {
                const std::vector<double> f_plus = internal_force_at_gamma(gamma_ + h);
                const std::vector<double> f_minus = internal_force_at_gamma(gamma_ - h);
                for (std::size_t i = 0; i < n_ && i < f_plus.size() && i < f_minus.size(); ++i)
                    d[i] = (f_plus[i] - f_minus[i]) / (2.0 * h);
            } catch (const std::domain_error&) {
                path_parameter_set(inc_, gamma_);
                throw ArcFailed{};
            }
        }
        // The probes above moved the parameter; the line search and later assemblies have to start
        // from gamma_ again.
        path_parameter_set(inc_, gamma_);
        return d;
    }

    // Residuals of the two border rows. lam always fills the first; the second is arc under arc_3d
    // and gamma otherwise, and arc stays zero when it is not used.
    struct Constraint {
        double lam = 0.0;
        double gamma = 0.0;
        double arc = 0.0;
    };

    Constraint constraint_at(const std::vector<double>& u, double lam, double gamma) const {
        Constraint g;
        const double dl = lam - lam0_, dg = gamma - gamma0_;
        if (p_.lam_fixed) {
            g.lam = dl;
        } else if (sw_.riks_cont) {
            // Zero on the predictor's line through the start point: with direction (0.6, 0.8), dl
            // = 0.03 and dg = 0.04 give 0.024 - 0.024 = 0. It fixes the ratio of the two steps,
            // and the second row fixes their size.
            g.lam = p_.t_gamma * dl - p_.t_lam * dg;
        } else {
            g.lam = dl - p_.dlam;
        }
        g.gamma = dg - p_.gamma_step;
        if (sw_.arc_3d) {
            const double wu = sw_.arc_u_weight, w = sw_.weight;
            double du2 = 0.0;
            for (std::size_t i = 0; i < n_; ++i) {
                // Prescribed displacements follow the load level and not the solve, so they are
                // left out of the arc length.
                if (is_prescribed(inc_, static_cast<int>(i))) continue;
                const double d = u[i] - u0_[i];
                du2 += d * d;
            }
            const double ds2 = p_.ds * p_.ds;
            // Both forms agree while |dl| is at most ds. For ds = 0.04 and dl = 0.03, displacement
            // and gamma share 0.0016 - 0.0009 = 0.0007; beyond ds the independent form stops that
            // share at zero instead of letting it go negative.
            g.arc = sw_.indep_cont ? wu * wu * du2 + w * w * dg * dg - std::max(ds2 - dl * dl, 0.0)
                                              : wu * wu * du2 + dl * dl + w * w * dg * dg - ds2;
        }
        return g;
    }

    // Force balance and both constraints must hold together. For arcs shorter than 1 the arc
    // tolerance is a flat 1e-8, whatever ds is.
    bool passes(double r, const Constraint& g) {
        const bool force = sw_.on ? converged_residual(inc_, r) : r <= kForceFloor;
        if (!force || std::abs(g.lam) > 1e-10) return false;
        if (sw_.arc_3d) return std::abs(g.arc) <= kArcTolerance * std::max(1.0, p_.ds * p_.ds);
        return std::abs(g.gamma) <= 1e-10;
    }

    // The two border rows must stay the derivatives of what constraint_at returns, in the same
    // modes; a change to one needs the matching change in the other. Displacement couplings go in
    // through the affine constraints, while the corner entries are pushed directly because the two
    // extra unknowns are not model dofs.
    TripletList bordered(TripletList K, const std::vector<double>& dF_dlam, const std::vector<double>& df_dgamma) {
        const int lam_col = static_cast<int>(n_), gamma_col = static_cast<int>(n_ + 1);
        TripletList B = std::move(K);
        for (std::size_t j = 0; j < n_; ++j) {
            if (is_prescribed(inc_, static_cast<int>(j))) continue;
            if (dF_dlam[j] != 0.0) C_.add_to_triplets(B, static_cast<int>(j), lam_col, -dF_dlam[j]);
            // Both columns are -dR: the load raises the residual, the path parameter lowers it by df_int.
            if (df_dgamma[j] != 0.0) C_.add_to_triplets(B, static_cast<int>(j), gamma_col, df_dgamma[j]);
        }
        if (sw_.riks_cont) {
            // The derivatives of t_gamma dl - t_lam dg by lambda and by gamma.
            if (p_.t_gamma != 0.0) B.push_back({lam_col, lam_col, p_.t_gamma});
            if (p_.t_lam != 0.0) B.push_back({lam_col, gamma_col, -p_.t_lam});
        } else {
            B.push_back({lam_col, lam_col, 1.0});
        }
        if (!sw_.arc_3d) {
            B.push_back({gamma_col, gamma_col, 1.0});
            return B;
        }
        const double wu = sw_.arc_u_weight, w = sw_.weight;
        if (!sw_.indep_cont) {
            double c = 2.0 * (lam_ - lam0_);
            // At the start of the arc dl is zero and so is its derivative; the tiny entry keeps
            // the row from losing its coefficient. The gamma entry below is treated the same way.
            if (std::abs(c) <= 1e-14) c = 1e-10;
            B.push_back({gamma_col, lam_col, c});
        }
        double cg = 2.0 * w * w * (gamma_ - gamma0_);
        if (!(std::abs(cg) > 1e-14)) cg = 1e-10;
        B.push_back({gamma_col, gamma_col, cg});
        for (std::size_t i = 0; i < n_; ++i) {
            if (is_prescribed(inc_, static_cast<int>(i))) continue;
            // The derivative of wu^2 du^2, zero wherever the displacement still equals the
            // substep's start.
            const double c = 2.0 * wu * wu * (inc_.u_trial[i] - u0_[i]);
            if (c != 0.0) C_.add_to_triplets(B, gamma_col, static_cast<int>(i), c);
        }
        return B;
    }

    // Trials along the correction; one is taken only when it passes the test.
    void line_search(const std::vector<double>& sol) {
        // Each trial starts again from the saved iterate, since settling and assembling change the
        // displacements and state in place. A trial has to meet the full convergence test, not
        // just lower the residual; if none of the six does, the substep fails.
        PathGammaAttempt& a = inc_.at;
        const std::vector<double> u_base = inc_.u_trial;
        const PlasticState ps_base = inc_.ps_trial;
        const double lam_base = lam_, gamma_base = gamma_;
        const double dlam = sol[n_], dgamma = sol[n_ + 1];
        double alpha = 1.0;
        for (int t = 0; t < kLineSearchTrials; ++t, alpha *= 0.5) {
            std::vector<double>& u = inc_.u_trial;
            u = u_base;
            for (std::size_t i = 0; i < n_; ++i)
                if (!is_prescribed(inc_, static_cast<int>(i))) u[i] += alpha * sol[i];
            inc_.ps_trial = ps_base;
            // Lambda stays between the substep's start and the target. From lam_base = 0.52 with
            // dlam = 0.1 and a target of 0.6, the full trial is cut to 0.6 and the half trial
            // stands at 0.57.
            double lam_t = std::max(lam_base + alpha * dlam, lam0_);
            if (lam_t >= inc_.lam_target) lam_t = inc_.lam_target;
            const double gamma_t = std::clamp(gamma_base + alpha * dgamma, 0.0, inc_.gamma_scale());
            // Parameter and loads must match the trial point before the state is settled and
            // assembled, or the residual would mix two levels.
            path_parameter_set(inc_, gamma_t);
            load_update_at(inc_, lam_t, gamma_t);
            settle(inc_, u);
            std::vector<double> f_int, R;
            TripletList none;
            try {
                assemble_internal_force_and_tangent_trips(inc_.solve.kernels, a.working, map_, C_, a.u, u, a.ps,
                                                          inc_.ps_trial, f_int, none, lam_t, lam_t - lam0_, false,
                                                          a.working.nlgeom);
            } catch (const std::domain_error&) {
                // An invalid element configuration only rejects this trial; half the correction
                // may still be valid.
                continue;
            }
            const double r = free_residual(inc_, f_int, R);
            if (passes(r, constraint_at(u, lam_t, gamma_t))) {
                lam_ = lam_t;
                gamma_ = gamma_t;
                if (sw_.rm_consistent) cap_history_commit(inc_, inc_.ps_trial, gamma_t);
                return;
            }
        }
        throw ArcFailed{};
    }

    // Turns a failed correction into the start of another pass where the rules allow it. Both
    // recovery branches replace the working state and set inc_.lam and inc_.gamma to go with it,
    // and both count against the shared retry counter.
    PathStepResult failed() {
        PathGammaAttempt& a = inc_.at;
        const double gs = inc_.gamma_scale();
        const PathArcFailure action =
            path_gamma_arc_failure_action(p_.high_gamma_arc, gamma0_, sw_.arc_high_gamma_at, st_.retry_count,
                                          sw_.wall_retry, inc_.lam_p, st_.lam_on);
        if (action == PathArcFailure::give_up) return PathStepResult::gave_up;
        if (action == PathArcFailure::recover_hop) {
            ++st_.retry_count;
            // The hop gives up lambda progress and goes back to inc_.lam_p, while gamma moves on
            // to the value belonging to the stage, kept at or above gamma0 and capped at its
            // scale.
            inc_.lam = inc_.lam_p;
            st_.gamma_carry = std::min(std::max(spring_path_gamma_gamma_from_stage_sync(st_.stage, gs), gamma0_), gs);
            // The working state takes over the trial values as the failed correction left them.
            a.u = inc_.u_trial;
            a.ps = inc_.ps_trial;
            inc_.log(2, "  path-γ arc high-γ recover hop #" + std::to_string(st_.retry_count) + " γ→" +
                            format_fixed6(st_.gamma_carry) + " λ hold=" + format_fixed6(inc_.lam));
            inc_.gamma = st_.gamma_carry;
            return PathStepResult::pass_ended;
        }
        // The lambda share and its minimum apply to the wall retry; the hop above holds lambda.
        // From 0.5 toward 0.6 the new level is 0.512; with only 1e-4 left the share would be
        // 1.2e-5, so the minimum of 2e-5 is used, and the target always caps it.
        const double lam_new = std::min(inc_.lam_target, lam0_ + std::max(kRecoverLamShare * (inc_.lam_target - lam0_), kRecoverLamMin));
        const bool staged = sw_.staged_homotopy && st_.reference_armed;
        LevelSolution ref = equilibrate_coupled_at(inc_.solve, lam_new, a.u, a.ps);
        if (staged) {
            st_.reference_ps = std::move(ref.state);
            st_.reference_u = std::move(ref.u);
            st_.stage = std::min(st_.stage + kRecoverStageStep, 1.0);
            // The blend writes into a.u and a.ps while it reads its start from them, so the start
            // is copied first.
            const std::vector<double> u_from = a.u;
            const PlasticState ps_from = a.ps;
            spring_path_gamma_staged_homotopy_apply(sw_, a.u, a.ps, u_from, ps_from, st_.reference_u,
                                                    st_.reference_ps, st_.stage, 0.0, a.prescribed.dofs);
        } else {
            // The working state is copied before the same result is moved into the reference; the
            // other order would read from emptied objects.
            a.u = ref.u;
            a.ps = ref.state;
            st_.reference_ps = std::move(ref.state);
            st_.reference_u = std::move(ref.u);
        }
        // Gamma restarts beyond the point that failed, by 0.05 and at most to its scale.
        st_.indep_gamma = std::min(p_.gamma_trial + kRecoverGammaStep, gs);
        // The working state now stands at the new level: loads and supports follow it.
        load_update_at(inc_, lam_new, st_.indep_gamma);
        settle(inc_, a.u);
        ++st_.retry_count;
        inc_.log(2, "  path-γ wall retry #" + std::to_string(st_.retry_count) + " λ→" + format_fixed6(lam_new) +
                        " γ→" + format_fixed6(st_.indep_gamma) +
                        (staged ? " stage=" + format_fixed6(st_.stage) : std::string()));
        inc_.lam = lam_new;
        inc_.gamma = st_.indep_gamma;
        return PathStepResult::pass_ended;
    }

    PathGammaIncrement& inc_;
    const PathGammaSwitches& sw_;
    PathGammaState& st_;
    RunState& run_;
    const DofMap& map_;
    const AffineConstraints& C_;
    const std::size_t n_;
    // Set once in run() and then only read: the constraints and the failure choice both depend on
    // the step as it was predicted.
    PathArcPredictor p_;
    double lam0_ = 0.0, gamma0_ = 0.0;
    // The current iterate. After the prediction it changes only when the line search takes a
    // trial, so rejected trials leave it alone.
    double lam_ = 0.0, gamma_ = 0.0;
    int iterations_ = 0;
    std::vector<double> u0_;
    // Read only by the wall reset, together with u0_.
    PlasticState ps0_;
};

}  // namespace

// Builds a fresh object for every call, so substeps pass information on only through inc.
PathStepResult path_gamma_arc_substep(PathGammaIncrement& inc) {
    ArcSubstep substep(inc);
    return substep.run();
}

}  // namespace quellarion
