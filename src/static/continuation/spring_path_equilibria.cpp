/*
 * Solves spring equilibria at a fixed load level by Newton iteration, in two ways. The level solve
 * works on its own copies of the model and blend, with the springs capped or coupled, and returns
 * its last iterate as a starting point even when it has not converged. The gamma iteration changes
 * the caller's displacement and state in place, measures against the increment's start and load,
 * and reports success or failure; three public solvers are rule settings for it. Both judge the
 * largest free component of the constraint-reduced residual, and the gamma side can fall back on a
 * capped level solve.
 */
#include "static/continuation/spring_path_equilibria.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "assembly/coupling_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/tie_boundary_overconstraint.hpp"
#include "assembly/triplet_assembly.hpp"
#include "base/solution_error.hpp"
#include "solvers/sparse_solve.hpp"
#include "structural/spring_plastic_blends.hpp"

namespace quellarion {

namespace {

// The equilibria's free residual within kForceTolerance of the reference
// force (times the caller's factor) or below kForceFloor; the hand-off
// equilibrium's within kHandoffForceTolerance.
constexpr double kForceTolerance = 0.005;
constexpr double kForceFloor = 1e-6;
constexpr double kHandoffForceTolerance = 0.008;
// The halvings of a gamma-Newton step: the equilibria at a gamma and the micro ones.
constexpr int kGammaTrials = 8;
constexpr int kMicroGammaTrials = 6;

}  // namespace

namespace {

// Reported as the residual when none was measured, for example with max_iter = 0 or when the first
// assembly fails.
constexpr double kNoResidual = 1e300;

void require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("spring continuation context without ") + what);
}

void require_solve_context(const SpringPathContext& c) {
    require(c.kernels.spring_continuation != nullptr, "continuation state");
    // The blend is written through c.blend and reaches the assembly through kernels.step_state;
    // with two different objects the assembly would work from a stale value.
    require(c.blend != nullptr && c.kernels.step_state == c.blend, "its kernel state");
    require(c.working != nullptr && c.dof_map != nullptr && c.constraints != nullptr, "model");
    require(c.rotation_model != nullptr, "rotation model");
}

// The gamma functions need more than a level solve does: the state the increment started from, the
// state gamma refers to, and a reference force that the convergence test may raise.
void require_increment(const SpringPathContext& c) {
    require_solve_context(c);
    require(c.f_ext != nullptr && c.prescribed != nullptr, "load at its level");
    require(c.u_ref != nullptr && c.s_ref != nullptr && c.s_gamma != nullptr, "increment start");
    require(c.reference_force != nullptr && c.step != nullptr, "reference force and step state");
}

// The binary search needs the prescribed DOFs in ascending order; an unsorted list would let fixed
// DOFs pass as free.
bool is_free(const std::vector<int>& prescribed, std::size_t i) {
    return !std::binary_search(prescribed.begin(), prescribed.end(), static_cast<int>(i));
}

// The order matters: distribute works from the prescribed values just written, and the rotation
// correction works from the distributed vector.
void settle(const SpringPathContext& c, const Model& model, const PrescribedDofs& p, std::vector<double>& u) {
    for (std::size_t k = 0; k < p.dofs.size(); ++k) u[static_cast<std::size_t>(p.dofs[k])] = p.values[k];
    c.constraints->distribute(u);
    if (model.nlgeom) correct_finite_rotation_couplings(*c.rotation_model, *c.dof_map, u);
}

double free_residual(const SpringPathContext& c, const std::vector<double>& f_ext, const std::vector<double>& f_int,
                     const std::vector<int>& prescribed, std::vector<double>& R) {
    return spring_path_free_residual(c, f_ext, f_int, prescribed, R);
}

// The Newton correction at u: prescribed DOFs move to their values.
std::vector<double> newton_correction(int ndof, TripletList& K, const PrescribedDofs& p, const std::vector<double>& R,
                                      const std::vector<double>& u, bool general) {
    std::vector<double> du_prescribed(p.dofs.size());
    for (std::size_t k = 0; k < p.dofs.size(); ++k) {
        // A prescribed value of 0.3 with u at 0.2 asks the solve for a change of 0.1; once u has
        // been settled the change is zero unless the constraints moved that DOF.
        du_prescribed[k] = p.values[k] - u[static_cast<std::size_t>(p.dofs[k])];
    }
    SparseFactor factor;
    // K is handed over by move, so the caller has to assemble a new tangent before the next
    // correction.
    factor.factor(ndof, std::move(K), p.dofs, general);
    return factor.solve(R, du_prescribed);
}

// Starts from u0 and s0, which stay the reference of each assembly while out carries the iterate.
// An invalid configuration or a failed factorization ends the loop without an error, so a caller
// cannot tell from the result whether the solve converged. Besides the result, the call leaves the
// working model's loads and the shared blend at lam.
LevelSolution solve_level(const SpringPathContext& c, double lam, const std::vector<double>& u0,
                          const PlasticState& s0, bool coupled) {
    require_solve_context(c);
    require(c.loads != nullptr, "step loads");
    const SpringContinuationSwitches& sw = *c.kernels.springs;
    SpringContinuationState& st = *c.kernels.spring_continuation;
    const DofMap& map = *c.dof_map;

    // The caller's working model carries the loads at lam afterwards.
    double t = 0.0;
    update_loads_at_fraction(*c.loads, *c.working, lam, t);
    c.blend->springa_extrapolation_blend = springa_extrapolation_blend_at(sw.table.force_homotopy, c.homotopy_start, lam);

    // Copied after the load update, so M has the loads at lam, while the tie resolution below
    // changes M and not the caller's working model.
    Model M = *c.working;
    // The solve needs a blend of exactly 0 or 1; setting it on a copy keeps the homotopy value in
    // the shared state for use at the end.
    StepKernelState own_blend = *c.blend;
    own_blend.springa_extrapolation_blend = coupled ? 1.0 : 0.0;
    KernelContext kernels = c.kernels;
    kernels.step_state = &own_blend;

    // Created before the coupling flags change and released just before the normal return, so it
    // covers an exception that leaves in between.
    SpringCouplingRestore restore(st);
    st.force_cap_only = !coupled;
    st.couple_plasticity(coupled ? 1.0 : 0.0);

    const std::size_t n = static_cast<std::size_t>(std::max(map.ndof, 0));
    std::vector<double> f_ext(n, 0.0);
    // When mechanical loads are skipped, f_ext stays zero and the released reactions are left out
    // too.
    if (!c.skip_mechanical) {
        f_ext = assemble_mechanical_load(kernels, M, map, false, c.load_context);
        // Released supports fade as the ordinary attempt loads them.
        if (c.carried != nullptr && 1.0 - lam > 0.0) {
            // At lam = 0.25 a released reaction of 8 still adds 0.75 * 8 = 6; at lam = 1 the whole
            // block is passed over.
            for (const auto& [g, force] : *c.carried) f_ext[static_cast<std::size_t>(g)] += (1.0 - lam) * force;
        }
    }
    // Comes before the prescribed DOFs are collected, because they are read from the model this
    // call works on.
    resolve_tie_boundary_overconstraints(M, map, *c.constraints);
    const PrescribedDofs P = prescribed_dofs(M, map);

    LevelSolution out{u0, s0};
    std::vector<double>& u = out.u;
    c.constraints->distribute(u);
    if (M.nlgeom) correct_finite_rotation_couplings(*c.rotation_model, map, u);

    const int budget = coupled ? 22 : 18;
    std::vector<double> f_int, R;
    TripletList K;
    for (int i = 0; i < budget; ++i) {
        for (std::size_t k = 0; k < P.dofs.size(); ++k) u[static_cast<std::size_t>(P.dofs[k])] = P.values[k];
        c.constraints->distribute(u);
        try {
            assemble_internal_force_and_tangent_trips(kernels, M, map, *c.constraints, u0, u, s0, out.state, f_int,
                                                      K, lam, lam - c.lam0, true, M.nlgeom);
        } catch (const std::domain_error&) {
            break;  // an invalid configuration ends the solve with the last iterate
        }
        const double r = free_residual(c, f_ext, f_int, P.dofs, R);
        // An absolute force: the solve is a starting point, not an equilibrium test.
        if (i > 0 && r <= kForceTolerance) break;
        std::vector<double> du;
        try {
            du = newton_correction(map.ndof, K, P, R, u, M.nlgeom);
        } catch (const SolutionValidationError&) {
            break;  // a tangent that cannot be factored ends it with the last iterate too
        }
        c.constraints->distribute(du);
        for (std::size_t j = 0; j < n; ++j) {
            // Prescribed DOFs are skipped, so they keep the values written at the top of the pass.
            if (is_free(P.dofs, j)) u[j] += du[j];
        }
        if (M.nlgeom) correct_finite_rotation_couplings(*c.rotation_model, map, u);
    }

    st.force_cap_only = false;
    // After a capped solve the plastic coupling stays at 0, not at its earlier value. The gamma
    // iteration depends on setting beta again at the top of its next pass.
    st.couple_plasticity(coupled ? c.blend->springa_extrapolation_blend : own_blend.springa_extrapolation_blend);
    restore.release();
    return out;
}

// How the members of the gamma family differ.
struct GammaNewtonRule {
    bool own_beta = false;     // equilibrate_at_path_gamma's load-homotopy rule, not the ramp
    bool cap_history = false;  // blend the committed state toward s_gamma
    double d_lam = 0.0;        // the assembly's second factor
    double tolerance = 0.0;    // c rho: the test is r <= tolerance q or r <= 1e-6
    bool accept_first = false;  // the first test may accept
    bool recover = false;
    int trials = 8;             // line-search trials, t = 1, 1/2, ...
};

// beta of equilibrate_at_path_gamma: the ramp without its window floor.
void apply_own_beta(const SpringPathContext& c, double gamma) {
    // With load homotopy on, beta is the larger of a gamma share and a load share. For gamma =
    // 0.2, scale 0.8, lam_on = 0.5 and lam = 0.7, the shares are 0.25 and 0.2 / 0.5 = 0.4, so beta
    // is 0.4. A negative lam_on makes the load share, and so beta, 1. With it off, the blend
    // already in the kernel state is used unchanged.
    const SpringContinuationSwitches& sw = *c.kernels.springs;
    double beta = c.blend->springa_extrapolation_blend;
    if (sw.path.load_homotopy) {
        const double lam_s = c.step->lam_on;
        const double a = std::clamp(gamma / std::max(c.step->gamma_scale(), 1e-14), 0.0, 1.0);
        const double h = lam_s < 0.0 ? 1.0 : std::clamp((c.lam - lam_s) / std::max(1e-12, 1.0 - lam_s), 0.0, 1.0);
        beta = std::max(a, h);
        c.blend->springa_extrapolation_blend = beta;
    }
    c.kernels.spring_continuation->couple_plasticity(beta);
}

// Has to run before an assembly at a new gamma, since both values live in shared state that a
// capped solve in between also changes.
void set_gamma_and_beta(const SpringPathContext& c, bool own_beta, double gamma) {
    c.kernels.spring_continuation->arm_path_gamma(gamma, *c.s_gamma, c.kernels.springs->path);
    if (own_beta) {
        apply_own_beta(c, gamma);
    } else {
        path_gamma_update_coupling_beta(c, gamma, c.lam);
    }
}

bool passes(const SpringPathContext& c, double r, double tolerance) {
    double& q = *c.reference_force;
    // Raises the caller's reference for good, not just for this test. At tolerance 0.005 a
    // reference of 0.1 becomes 1 and allows a residual of 0.005, while a reference of 200 allows
    // 1.
    q = std::max(1.0, q);
    return r <= tolerance * q || r <= kForceFloor;
}

// The family's Newton iteration.
bool gamma_newton(const SpringPathContext& c, const GammaNewtonRule& rule, std::vector<double>& u,
                  PlasticState& state, double gamma, int max_iter, double& r) {
    require_increment(c);
    // The increment's start is copied, so writing u and state cannot disturb it even if the
    // context points at the same objects.
    const std::vector<double> u_ref = *c.u_ref;
    const PlasticState s_ref = *c.s_ref;
    const SpringContinuationSwitches& sw = *c.kernels.springs;
    const Model& model = *c.working;
    const DofMap& map = *c.dof_map;
    const PrescribedDofs& P = *c.prescribed;
    const std::size_t n = static_cast<std::size_t>(std::max(map.ndof, 0));
    r = kNoResidual;
    if (max_iter <= 0) return false;

    std::vector<double> f_int, R, R_trial;
    TripletList K, none;
    for (int i = 0; i < max_iter;) {
        set_gamma_and_beta(c, rule.own_beta, gamma);
        if (rule.cap_history) {
            // Starting from s_ref in each pass keeps the blend toward s_gamma from building up
            // over the iterations.
            state = s_ref;
            spring_path_gamma_cap_history_commit(sw.path, state, s_ref, *c.s_gamma, gamma);
        }
        settle(c, model, P, u);
        PlasticState committed = s_ref;
        if (rule.cap_history) spring_path_gamma_cap_history_commit(sw.path, committed, s_ref, *c.s_gamma, gamma);
        bool assembled = true;
        try {
            assemble_internal_force_and_tangent_trips(c.kernels, model, map, *c.constraints, u_ref, u, committed,
                                                      state, f_int, K, c.lam, rule.d_lam, true, model.nlgeom);
        } catch (const std::domain_error&) {
            // Without recovery the call fails here, with u left at the configuration that could
            // not be assembled.
            if (!rule.recover) return false;
            assembled = false;
        }
        if (!assembled) {
            // The capped solution of the level replaces the iterate; it uses
            // up this iteration.
            LevelSolution capped = equilibrate_cap_only_at(c, c.lam, u_ref, s_ref);
            u = std::move(capped.u);
            state = std::move(capped.state);
            // The capped solve used the prescribed values of its own model copy; this puts back
            // those of the increment. No residual is measured in this pass, so r keeps its earlier
            // value.
            settle(c, model, P, u);
        } else {
            const double r_now = free_residual(c, *c.f_ext, f_int, P.dofs, R);
            r = r_now;
            if (passes(c, r_now, rule.tolerance) && (i > 0 || rule.accept_first)) return true;

            std::vector<double> du;
            try {
                du = newton_correction(map.ndof, K, P, R, u, model.nlgeom);
            } catch (const SolutionValidationError&) {
                return false;  // the solve fails; the caller's step rolls back or gives up
            }
            // Kept so that each trial starts from the same point and a failed search can put the
            // iterate back.
            const std::vector<double> u0 = u;
            const PlasticState state0 = state;
            bool accepted = false;
            double t = 1.0;
            // Eight trials run from t = 1 down to 1/128, six down to 1/32. A trial is accepted by
            // the same force test as the iterate itself.
            for (int k = 0; k < rule.trials && !accepted; ++k, t *= 0.5) {
                for (std::size_t j = 0; j < n; ++j) u[j] = is_free(P.dofs, j) ? u0[j] + t * du[j] : u0[j];
                c.constraints->distribute(u);
                if (model.nlgeom) correct_finite_rotation_couplings(*c.rotation_model, map, u);
                try {
                    assemble_internal_force_and_tangent_trips(c.kernels, model, map, *c.constraints, u_ref, u,
                                                              committed, state, f_int, none, c.lam, rule.d_lam,
                                                              false, model.nlgeom);
                } catch (const std::domain_error&) {
                    // The loop header still halves t, so an invalid trial uses up one of the
                    // trials and the next is half as long.
                    continue;
                }
                const double r_trial = free_residual(c, *c.f_ext, f_int, P.dofs, R_trial);
                if (passes(c, r_trial, rule.tolerance)) {
                    r = r_trial;
                    accepted = true;
                }
            }
            if (!accepted) {
                // Puts back the iterate from before the search; r still holds that iterate's
                // residual, because a rejected trial never writes it.
                u = u0;
                state = state0;
                return false;
            }
        }
        ++i;
    }
    return false;
}

}  // namespace

void settle_displacement(const SpringPathContext& c, const PrescribedDofs& p, std::vector<double>& u) {
    settle(c, *c.working, p, u);
}

// Besides returning the norm, it fills R with the constraint-reduced residual, which the Newton
// correction then takes as its right-hand side. Entries at prescribed DOFs stay in R but do not
// count: R = {3, -5, 40} with the last one prescribed gives 5. Load entries missing at the end of
// f_ext count as zero.
double spring_path_free_residual(const SpringPathContext& c, const std::vector<double>& f_ext,
                                 const std::vector<double>& f_int, const std::vector<int>& prescribed,
                                 std::vector<double>& R) {
    std::vector<double> raw(f_int.size(), 0.0);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = (i < f_ext.size() ? f_ext[i] : 0.0) - f_int[i];
    apply_affine_load(*c.constraints, raw, R);
    double r = 0.0;
    for (std::size_t i = 0; i < R.size(); ++i) {
        if (is_free(prescribed, i)) r = std::max(r, std::abs(R[i]));
    }
    return r;
}

LevelSolution equilibrate_cap_only_at(const SpringPathContext& c, double lam, const std::vector<double>& u0,
                                      const PlasticState& s0) {
    return solve_level(c, lam, u0, s0, false);
}

LevelSolution equilibrate_coupled_at(const SpringPathContext& c, double lam, const std::vector<double>& u0,
                                     const PlasticState& s0) {
    // Coupled only when mid_basin_branch is on; with it off this is the same solve as the capped
    // one.
    return solve_level(c, lam, u0, s0, c.kernels.springs->path.mid_basin_branch);
}

PathGammaWindows path_gamma_windows_of(const SpringPathContext& c) {
    require(c.step != nullptr, "step state");
    return path_gamma_windows(c.kernels.springs->path, c.step->stage, c.step->gamma_scale());
}

// The blend passed to the ramp is the value from before this call, and is replaced by beta only
// when load homotopy is on. The plastic coupling is set either way, and the return value is what
// couple_plasticity reports.
double path_gamma_update_coupling_beta(const SpringPathContext& c, double gamma, double lam) {
    require_solve_context(c);
    const PathGammaWindows windows = path_gamma_windows_of(c);
    const bool ramp = c.kernels.springs->path.load_homotopy;
    const double beta = path_gamma_coupling_ramp_beta(windows, ramp, c.step->lam_on, gamma, lam,
                                                      c.blend->springa_extrapolation_blend);
    if (ramp) c.blend->springa_extrapolation_blend = beta;
    return c.kernels.spring_continuation->couple_plasticity(beta);
}

bool equilibrate_at_path_gamma(const SpringPathContext& c, std::vector<double>& u, PlasticState& state, double gamma,
                               int max_iter, double tolerance_factor, double& r) {
    // This variant takes beta from its own rule rather than the windowed ramp and gives the
    // assembly a load step of 0. A tolerance_factor of 2 widens the test to 0.01 times the
    // reference force.
    GammaNewtonRule rule;
    rule.own_beta = true;
    rule.cap_history = c.kernels.springs->path.rm_consistent;
    rule.d_lam = 0.0;
    rule.tolerance = kForceTolerance * tolerance_factor;
    rule.accept_first = c.accept_at_start;
    rule.trials = kGammaTrials;
    return gamma_newton(c, rule, u, state, gamma, max_iter, r);
}

bool equilibrate_at_gamma(const SpringPathContext& c, std::vector<double>& u, PlasticState& state, double gamma,
                          int max_iter, double& r) {
    // accept_first keeps its default of false, so a start that already balances still goes through
    // one correction before it can be accepted.
    GammaNewtonRule rule;
    rule.cap_history = c.cap_history;
    rule.d_lam = c.d_lam;
    rule.tolerance = kForceTolerance * c.residual_factor;
    rule.trials = kGammaTrials;
    return gamma_newton(c, rule, u, state, gamma, max_iter, r);
}

bool micro_equilibrate_at_gamma(const SpringPathContext& c, std::vector<double>& u, PlasticState& state,
                                double gamma, int max_iter, double& r) {
    GammaNewtonRule rule;
    rule.cap_history = c.cap_history;
    rule.d_lam = c.d_lam;
    rule.tolerance = kForceTolerance * c.residual_factor;
    // Recovery rules out acceptance at the start: with c.recover set, at least one pass goes by
    // before the test may succeed.
    rule.accept_first = c.accept_at_start && !c.recover;
    rule.recover = c.recover;
    rule.trials = kMicroGammaTrials;
    return gamma_newton(c, rule, u, state, gamma, max_iter, r);
}

// Evaluates the residual once at gamma, without a Newton correction, after settling u. The
// assembly starts from s_ref itself, not from a blend toward s_gamma. u and state are overwritten
// even when the result is false.
bool path_gamma_residual_at(const SpringPathContext& c, double gamma, std::vector<double>& u, PlasticState& state,
                            double& r) {
    require_increment(c);
    const std::vector<double> u_ref = *c.u_ref;
    const PlasticState s_ref = *c.s_ref;
    const Model& model = *c.working;
    const PrescribedDofs& P = *c.prescribed;
    set_gamma_and_beta(c, false, gamma);
    settle(c, model, P, u);
    std::vector<double> f_int, R;
    TripletList none;
    try {
        assemble_internal_force_and_tangent_trips(c.kernels, model, *c.dof_map, *c.constraints, u_ref, u, s_ref,
                                                  state, f_int, none, c.lam, c.d_lam, false, model.nlgeom);
    } catch (const std::domain_error&) {
        // Restarts from the increment's start rather than from the u that could not be assembled.
        LevelSolution capped = equilibrate_cap_only_at(c, c.lam, u_ref, s_ref);
        u = std::move(capped.u);
        state = std::move(capped.state);
        settle(c, model, P, u);
        // A second invalid configuration is the caller's to handle.
        assemble_internal_force_and_tangent_trips(c.kernels, model, *c.dof_map, *c.constraints, u_ref, u, s_ref,
                                                  state, f_int, none, c.lam, c.d_lam, false, model.nlgeom);
    }
    r = free_residual(c, *c.f_ext, f_int, P.dofs, R);
    // Looser than the equilibrium test: with a reference force of 100 and a factor of 1, a
    // residual of up to 0.8 passes here, where the iterations ask for 0.5.
    return passes(c, r, kHandoffForceTolerance * c.residual_factor);
}

}  // namespace quellarion
