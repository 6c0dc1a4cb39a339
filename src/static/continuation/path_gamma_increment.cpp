/*
 * Ties one increment attempt to the context the path solves read, and holds the short sequences
 * their steps share. The constructor fills solve with pointers into the attempt, the step record
 * and the increment's own members, so an accepted state or a raised reference force reaches the
 * next solve without further wiring. Window questions go through path_windows, rebuilt at each
 * call from the current stage and gamma scale. A step first brings the loads to its level, then
 * starts a trial, arms the path parameter, corrects, and accepts; the order matters because
 * settling a trial uses the prescribed values of the last load update.
 */
#include "static/continuation/path_gamma_increment.hpp"

#include <algorithm>
#include <cmath>

#include "assembly/coupling_constraints.hpp"
#include "assembly/triplet_assembly.hpp"
#include "static/step/increment_attempt.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/spring_plastic_blends.hpp"

namespace quellarion {

namespace {

// The free residual within this share of the reference force.
constexpr double kForceTolerance = 0.005;

}  // namespace

// The increment starts with lam at lam_start; start_values in the continuation then moves it up to
// lam_on if that lies higher. Since solve points at members of this object, a copy would still
// point into the original, which is why copying is deleted.
PathGammaIncrement::PathGammaIncrement(const PathGammaAttempt& a, PathGammaState& step, double lam_start_,
                                       double lam_target_)
    : at(a), st(step), sw(a.run.switches.springs.path), joint(a.run.switches.springs.joint),
      lam_start(lam_start_), lam_target(lam_target_), step_time(a.period * lam_start_), lam(lam_start_) {
    RunState& run = at.run;
    solve.kernels = run.kernels;
    // Set on the copy of the kernels held by solve, so the pointer in run.kernels stays as it was.
    solve.kernels.step_state = &run.step_kernel_state;
    solve.blend = &run.step_kernel_state;
    solve.working = &at.working;
    solve.dof_map = &run.dof_map;
    solve.constraints = at.ctx.constraints;
    solve.rotation_model = &at.ctx.model;
    solve.loads = &at.loads;
    solve.load_context = at.ctx.load_context();
    solve.skip_mechanical = run.options.skip_mechanical;
    solve.carried = &at.carried;
    solve.homotopy_start = at.homotopy_lam;
    solve.lam = lam_start_;
    solve.lam0 = lam_start_;
    solve.d_lam = lam_target_ - lam_start_;
    solve.f_ext = &at.f_ext;
    solve.prescribed = &at.prescribed;
    // Accepting assigns into these same objects instead of replacing them, so the pointers stay
    // good for the whole increment.
    solve.u_ref = &at.u;
    solve.s_ref = &at.ps;
    solve.s_gamma = &st.reference_ps;
    solve.reference_force = &ref_force;
    solve.step = &st;
    solve.joint_continuation = false;
    solve.logger = &run.logger;
    solve.riks_lam_on = sw.lam_on;
}

PathGammaWindows path_windows(const PathGammaIncrement& inc) {
    return path_gamma_windows(inc.sw, inc.st.stage, inc.st.gamma_scale());
}

bool graduate_guard_passed(const PathGammaIncrement& inc, double lam) {
    return path_gamma_graduate_guard_passed(path_windows(inc), lam);
}

bool closure_window(const PathGammaIncrement& inc, double lam) {
    return path_gamma_lam_in_window_unless_passed(path_windows(inc), lam);
}

bool graduate_zone(const PathGammaIncrement& inc, double lam) {
    return path_gamma_lam_in_window(path_windows(inc), lam);
}

bool burst_window(const PathGammaIncrement& inc, double lam) {
    return path_gamma_burst_window_active(path_windows(inc), lam);
}

bool any_window(const PathGammaIncrement& inc, double lam) {
    return path_gamma_any_window_active(path_windows(inc), lam);
}

// Takes and returns a gamma, not a load level: the micro step passes the synced gamma of the
// graduate zone and aims at the result.
double clamp_lam_target(const PathGammaIncrement& inc, double lam, double gamma) {
    return path_gamma_clamp_gamma_target(path_windows(inc), lam, gamma);
}

double update_coupling_beta(PathGammaIncrement& inc, double gamma, double lam) {
    return path_gamma_update_coupling_beta(inc.solve, gamma, lam);
}

void loads_at(PathGammaIncrement& inc, double lam) {
    PathGammaAttempt& a = inc.at;
    inc.step_time = a.period * lam;
    apply_attempt_loads(a.run, a.ctx, a.loads, a.working, lam, inc.lam_start, inc.step_time, inc.lam_target,
                        a.carried, a.u, a.homotopy_lam, a.run.step_kernel_state, a.f_ext, a.prescribed,
                        a.copy_seconds);
    // solve holds the homotopy start by value, so it is copied again after each load update.
    inc.solve.homotopy_start = a.homotopy_lam;
    inc.solve.lam = lam;
}

void load_update_at(PathGammaIncrement& inc, double lam, double gamma) {
    loads_at(inc, lam);
    update_coupling_beta(inc, gamma, lam);
}

void settle(const PathGammaIncrement& inc, std::vector<double>& u) {
    settle_displacement(inc.solve, inc.at.prescribed, u);
}

// Needs the prescribed values of the level in place. Settling touches only the displacement; the
// plastic state is a plain copy of the working one.
void trial_start(PathGammaIncrement& inc) {
    inc.u_trial = inc.at.u;
    inc.ps_trial = inc.at.ps;
    settle(inc, inc.u_trial);
}

void path_parameter_set(PathGammaIncrement& inc, double gamma) {
    inc.at.run.spring_continuation.arm_path_gamma(gamma, inc.st.reference_ps, inc.sw);
}

void cap_history_commit(const PathGammaIncrement& inc, PlasticState& target, double gamma) {
    if (!(inc.sw.cap_history || inc.sw.rm_consistent) || !(gamma > 0.0)) return;
    // The blend writes into target while reading its unblended values, hence the separate copy.
    const PlasticState own = target;
    spring_path_gamma_cap_history_commit(inc.sw, target, own, inc.st.reference_ps, gamma);
}

// The blend is applied to the working copy, so ps_trial keeps the unblended state. gamma_carry is
// left to the caller.
void accept_trial(PathGammaIncrement& inc, double gamma) {
    inc.at.u = inc.u_trial;
    inc.at.ps = inc.ps_trial;
    cap_history_commit(inc, inc.at.ps, gamma);
    if (inc.sw.indep_cont) inc.st.indep_gamma = gamma;
    inc.gamma = gamma;
    inc.st.last_gamma = gamma;
}

double free_residual(const PathGammaIncrement& inc, const std::vector<double>& f_int, std::vector<double>& R) {
    return spring_path_free_residual(inc.solve, inc.at.f_ext, f_int, inc.at.prescribed.dofs, R);
}

// The raised reference is stored, so solves reading it through solve see it too. A ref_force of
// 0.2 becomes 1 and allows 0.005; one of 400 allows 2.
bool converged_residual(PathGammaIncrement& inc, double r) {
    inc.ref_force = std::max(1.0, inc.ref_force);
    return r <= kForceTolerance * inc.ref_force;
}

bool is_prescribed(const PathGammaIncrement& inc, int dof) {
    // The binary search needs the prescribed DOFs in ascending order.
    const std::vector<int>& p = inc.at.prescribed.dofs;
    return std::binary_search(p.begin(), p.end(), dof);
}

}  // namespace quellarion
