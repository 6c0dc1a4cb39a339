/*
 * Moves displacement vectors from a start toward a target on the free DOFs, and scores a branch
 * target by the strain at the end of such a move. The Riks, bifurcation and wall predictors share
 * one path: a weight or ratio becomes a fraction, limited_fraction shortens it against the move
 * limit, and move_free writes the result. The staged homotopy instead caps the step of each DOF
 * separately. The staged, burst and mid-basin routines also update a PlasticState, so
 * displacements and point states change in one call. Each of the routines that change u returns
 * without touching its outputs while its switch is off.
 */
#include "structural/spring_displacement_predictors.hpp"

#include <algorithm>
#include <cmath>

#include "structural/spring_plastic_blends.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

using spring_blend_detail::blend_weight;

// The binary search needs ascending order; with an unsorted list a prescribed DOF can pass as free
// and be moved.
bool is_free(const std::vector<int>& prescribed, std::size_t i) {
    return !std::binary_search(prescribed.begin(), prescribed.end(), static_cast<int>(i));
}

// Entries of u beyond the shortest of the three vectors are not visited and keep their values.
std::size_t common_size(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c) {
    return std::min({a.size(), b.size(), c.size()});
}

// f limited so that the move f (to - from) stays within the limit.
double limited_fraction(double f, const std::vector<double>& from, const std::vector<double>& to,
                        const std::vector<int>& prescribed, double limit) {
    double d2 = 0.0;
    const std::size_t n = std::min(from.size(), to.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_free(prescribed, i)) continue;
        const double d = to[i] - from[i];
        d2 += d * d;
    }
    const double d = std::sqrt(d2);
    // Lowers f but never raises it. With d = 5 and limit = 2 the bound is 0.4, so f = 1 becomes
    // 0.4 while f = 0.3 stays. For a limit of zero or more, d = 0 never reaches the division.
    if (d > limit + 1e-14) f = std::min(f, limit / d);
    return f;
}

// u := (1 - f) from + f to on the free DOFs.
void move_free(std::vector<double>& u, const std::vector<double>& from, const std::vector<double>& to, double f,
               const std::vector<int>& prescribed) {
    const std::size_t n = common_size(u, from, to);
    for (std::size_t i = 0; i < n; ++i) {
        if (is_free(prescribed, i)) u[i] = (1.0 - f) * from[i] + f * to[i];
    }
}

// The seed fraction of the wall-eps seed before the move limit; a NaN ratio
// counts as a full one.
double wall_eps_seed_fraction(double r) {
    // The fraction is continuous at both ends: r = 0 gives 0.42, r = 0.5 gives 0.68 and r = 1
    // gives 0.94. The seed therefore leaves the start even at a zero ratio and stops short of the
    // target at a full one.
    if (std::isnan(r) || r >= 1.0) return 0.94;
    if (r <= 0.0) return 0.42;
    return 0.42 + 0.52 * r;
}

}  // namespace

void spring_path_gamma_staged_homotopy_apply(const PathGammaSwitches& sw, std::vector<double>& u,
                                             PlasticState& ps, const std::vector<double>& u_a,
                                             const PlasticState& ps_a, const std::vector<double>& u_b,
                                             const PlasticState& ps_b, double& stage, double ds,
                                             const std::vector<int>& prescribed) {
    if (!sw.staged_homotopy) return;
    // The stage is carried in the caller's variable; a ds of zero or less repeats the step at the
    // current stage.
    if (ds > 0.0) stage = std::min(stage + ds, 1.0);
    const double s = std::clamp(stage, 0.0, 1.0);
    const double step_max = sw.staged_u_step_max;
    const std::size_t n = common_size(u, u_a, u_b);
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_free(prescribed, i)) continue;
        const double step = (1.0 - s) * u_a[i] + s * u_b[i] - u[i];
        // The step is measured from the current u, so repeated calls close in on the interpolated
        // point. A distance of -0.3 with a limit of 0.1 moves the DOF by -0.1.
        u[i] += std::abs(step) > step_max ? std::copysign(step_max, step) : step;
    }
    // The point states take the full s even where the displacement step was cut by the limit.
    spring_blend_detail::blend_tuned_from(ps, ps_a, ps_b, s);
}

void spring_path_gamma_wall_burst_branch_align(const PathGammaSwitches& sw, std::vector<double>& u,
                                               PlasticState& ps, const std::vector<double>& u_a,
                                               const PlasticState& ps_a, const std::vector<double>& u_b,
                                               const PlasticState& ps_b, double w,
                                               const std::vector<int>& prescribed) {
    if (!sw.wall_burst_branch_align) return;
    // Leaves before ps is touched, so a length mismatch changes neither output.
    if (u.size() != u_a.size() || u.size() != u_b.size()) return;
    // Copies first: the sources may be the outputs themselves.
    const std::vector<double> from = u_a;
    const std::vector<double> to = u_b;
    const PlasticState a = ps_a;
    const PlasticState b = ps_b;
    // This assignment replaces the whole vector, prescribed DOFs included; only the seed below
    // skips them.
    u = from;
    // The commit does nothing when its switches are off or w is negligible, so ps must already
    // hold state a.
    ps = a;
    spring_path_gamma_cap_history_commit(sw, ps, a, b, w);
    if (sw.wall_edge_micro && w > 1e-14) {
        // The ratio 1 / 1 selects the seed fraction 0.94, still subject to the move limit.
        spring_path_gamma_wall_eps_u_seed(sw, u, from, to, 1.0, 1.0, prescribed);
    }
}

void spring_path_gamma_mid_basin_seed_state(const PathGammaSwitches& sw, std::vector<double>& u,
                                            PlasticState& ps, const std::vector<double>& u_src,
                                            const PlasticState& ps_src, const std::vector<int>& prescribed) {
    if (!sw.mid_basin_seed) return;
    const std::size_t n = std::min(u.size(), u_src.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (is_free(prescribed, i)) u[i] = u_src[i];
    }
    // Replaces the state of every element, whereas the displacements above change only on free
    // DOFs.
    ps = ps_src;
}

void spring_riks_cap_displacement_predict(const JointSpringPlasticSwitches& sw, std::vector<double>& u,
                                          const std::vector<double>& u_cap, double x,
                                          const std::vector<int>& prescribed) {
    double f = 0.0;
    // A weight not above 1e-14 ends the call with u unchanged; NaN counts as a full step.
    if (!sw.riks_plastic_state || !blend_weight(x, f)) return;
    // The distance is taken from the current u, so each call moves on from where the last one
    // ended.
    f = limited_fraction(f, u, u_cap, prescribed, sw.u_pred_max);
    const std::vector<double> from = u;
    move_free(u, from, u_cap, f, prescribed);
}

void spring_path_gamma_bifur_u_predict(const PathGammaSwitches& sw, std::vector<double>& u,
                                       const std::vector<double>& target, double a, double b,
                                       const std::vector<int>& prescribed) {
    double f = 0.0;
    // The negated comparison also rejects a NaN b before the division. For example, a = 3 and b =
    // 4 give f = 0.75.
    if (!sw.bifur_branch || !(b > 1e-14) || !blend_weight(a / b, f)) return;
    f = limited_fraction(f, u, target, prescribed, sw.u_pred_max);
    const std::vector<double> from = u;
    move_free(u, from, target, f, prescribed);
}

void spring_path_gamma_wall_u_predict(const PathGammaSwitches& sw, std::vector<double>& u,
                                      const std::vector<double>& u0, const std::vector<double>& u1, double a,
                                      double b, double c, const std::vector<int>& prescribed) {
    if (!(sw.wall_u_predict || sw.wall_cap_scan) || !(b > 1e-14)) return;
    double r = a / b;
    if (std::isnan(r)) r = 1.0;
    // The larger of ratio and c wins: a = 1, b = 4 and c = 0.6 give f = 0.6.
    double f = std::min(1.0, std::max({r, c, 0.0}));
    if (!(f > 1e-14)) return;
    f = limited_fraction(f, u0, u1, prescribed, sw.u_pred_max);
    // Interpolates between u0 and u1, so the old free values of u do not enter and repeating the
    // call gives the same result.
    move_free(u, u0, u1, f, prescribed);
}

void spring_path_gamma_wall_eps_u_seed(const PathGammaSwitches& sw, std::vector<double>& u,
                                       const std::vector<double>& u0, const std::vector<double>& u1, double a,
                                       double b, const std::vector<int>& prescribed) {
    if (!sw.wall_edge_micro || !(b > 1e-14)) return;
    const double f = limited_fraction(wall_eps_seed_fraction(a / b), u0, u1, prescribed, sw.u_pred_max);
    move_free(u, u0, u1, f, prescribed);
}

double path_gamma_bifur_branch_score(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                     const std::vector<double>& u, const std::vector<double>& target,
                                     const std::vector<int>& prescribed, int /*sign*/) {
    const SpringContinuationSwitches& sw = *ctx.springs;
    // Works on a copy, so scoring a branch leaves the caller's u alone. With the bifurcation
    // switch off the copy stays at u and the target has no influence.
    std::vector<double> predicted = u;
    spring_path_gamma_bifur_u_predict(sw.path, predicted, target, 1.0, 1.0, prescribed);
    double score = max_springa_engineering_strain(model, dof_map, predicted);
    // The small factor lets strain dominate: a force sum of 1e5 adds only 0.001 to the score.
    if (sw.table.extrapolate) score += 1e-8 * std::abs(total_extrap_spring_axial_force_sum(ctx, model, dof_map, predicted));
    return score;
}

}  // namespace quellarion
