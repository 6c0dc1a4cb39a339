/*
 * Moves the start of an increment toward a capped equilibrium of the same load level. The
 * predictor latches the switch-on level in the step record, solves and stores the capped state,
 * chooses a sign while the record still holds 0, and turns the load level into a weight that
 * blends the plastic state and shifts the displacement. The acceptance update reads the same
 * record to blend the trial state, and does nothing until reference_ready is set, which the
 * predictor does after its capped solve.
 */
#include "static/continuation/spring_branch_predictor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "structural/spring_displacement_predictors.hpp"
#include "structural/spring_plastic_blends.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

// The length of the probe that picks the branch's sign.
constexpr double kProbeLength = 1e-4;

}  // namespace

int choose_branch_sign(const SpringPathContext& c, const std::vector<double>& u, const std::vector<double>& u_cap) {
    const Model& model = *c.working;
    const DofMap& map = *c.dof_map;
    const std::size_t n = static_cast<std::size_t>(std::max(map.ndof, 0));
    if (n == 0) return 1;
    std::vector<double> d(n, 0.0);
    double d2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // A vector shorter than ndof counts as zero past its end.
        d[i] = (i < u_cap.size() ? u_cap[i] : 0.0) - (i < u.size() ? u[i] : 0.0);
        d2 += d[i] * d[i];
    }
    // Leaves before the divisions by norm below; the bound on the square corresponds to a length
    // of 1e-15.
    if (!(d2 > 1e-30)) return 1;
    const std::vector<double> g = springa_max_engineering_strain_gradient_fd(model, map, u, c.prescribed->dofs);
    const double norm = std::sqrt(d2);
    std::vector<double> plus = u, minus = u;
    plus.resize(n, 0.0);
    minus.resize(n, 0.0);
    double gd = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        plus[i] += kProbeLength * d[i] / norm;
        minus[i] -= kProbeLength * d[i] / norm;
        gd += g[i] * d[i];
    }
    const double f_plus = total_extrap_spring_axial_force_sum(c.kernels, model, map, plus);
    const double f_minus = total_extrap_spring_axial_force_sum(c.kernels, model, map, minus);
    int sign = f_plus >= f_minus ? 1 : -1;
    // After this the sign agrees with gd whenever gd is nonzero: sign 1 with gd = -0.2 becomes -1,
    // and sign -1 with gd = 0.2 becomes 1. The force comparison settles the case gd = 0, where a
    // tie gives 1.
    if (sign * gd < 0.0) sign = -sign;
    return sign;
}

bool riks_hw_predictor_armed(const SpringContinuationSwitches& sw) {
    return !sw.path.on && (sw.joint.riks_hw || (sw.joint.aug_riks && sw.augmented.on));
}

SpringPathContext attempt_predictor_context(RunState& run, const StepContext& ctx, const StepLoadSource& loads,
                                            const std::vector<std::pair<int, double>>& carried,
                                            double homotopy_lam, Model& working, const std::vector<double>& f_ext,
                                            const PrescribedDofs& prescribed, double lam, double lam_prev,
                                            PathGammaState& step, bool joint_continuation) {
    SpringPathContext c;
    c.kernels = run.kernels;
    // The kernels' step state and c.blend must be the same object, or the equilibrium solvers
    // reject the context. The increment start and the reference force are not filled in here, so
    // this context serves the level solves rather than the gamma iterations.
    c.kernels.step_state = &run.step_kernel_state;
    c.blend = &run.step_kernel_state;
    c.working = &working;
    c.dof_map = &run.dof_map;
    c.constraints = ctx.constraints;
    c.rotation_model = &ctx.model;
    c.loads = &loads;
    c.load_context = ctx.load_context();
    c.skip_mechanical = run.options.skip_mechanical;
    c.carried = &carried;
    c.homotopy_start = homotopy_lam;
    c.lam = lam;
    c.lam0 = lam_prev;
    c.d_lam = lam - lam_prev;
    c.f_ext = &f_ext;
    c.prescribed = &prescribed;
    c.step = &step;
    c.joint_continuation = joint_continuation;
    c.logger = &run.logger;
    c.riks_lam_on = run.switches.springs.joint.lam_on;
    return c;
}

void riks_hw_branch_predict(const SpringPathContext& c, double lam, double lam_prev, std::vector<double>& u,
                            PlasticState& ps) {
    if (!c.joint_continuation) return;
    if (c.step == nullptr) throw std::invalid_argument("spring continuation context without step state");
    PathGammaState& step = *c.step;
    if (step.lam_on < 0.0) {
        // The continuation starts in the increment that crosses the switch-on level.
        if (!(lam_prev + 1e-12 < c.riks_lam_on && c.riks_lam_on <= lam + 1e-12)) return;
        // With a switch-on level of 0.5, an increment from 0.4 to 0.6 latches it, while one that
        // starts at 0.5 does not.
        step.lam_on = c.riks_lam_on;
    }
    // An increment that ends exactly on the level has latched lam_on but moves nothing; blending
    // begins with the next one.
    if (!(lam > step.lam_on + 1e-12)) return;
    if (c.prescribed == nullptr) throw std::invalid_argument("spring continuation context without prescribed DOFs");

    const JointSpringPlasticSwitches& sw = c.kernels.springs->joint;
    // With one of these three switches on, the capped state is solved again at each call;
    // otherwise the first one stored in the step record is kept.
    if (!step.reference_ready || sw.plastic_iv_cont || sw.plastic_work_arc || sw.plastic_path_global) {
        LevelSolution capped = equilibrate_cap_only_at(c, lam, u, ps);
        step.reference_ps = std::move(capped.state);
        step.reference_u = std::move(capped.u);
        step.reference_ready = true;
        step.reference_armed = true;
        if (step.branch_sign == 0) {
            step.branch_sign = choose_branch_sign(c, u, step.reference_u);
            log_line(c.logger, 2,
                     "  Riks+HW branch sign=" + std::to_string(step.branch_sign) + " lam=" + format_fixed6(lam));
        }
    }

    // With lam_on = 0.6 and lam = 0.8 the base weight is 0.2 / 0.4 = 0.5, and a sign of -1 halves
    // it to 0.25. The 1e-12 keeps the division finite when lam_on is 1.
    double eta_base = std::min(1.0, (lam - step.lam_on) / std::max(1e-12, 1.0 - step.lam_on));
    if (step.branch_sign <= 0) eta_base *= 0.5;
    const double eta = spring_plastic_path_effective_eta(sw, step.branch_sign, lam, step.lam_on, eta_base, ps,
                                                         step.reference_ps, step.peeq_ref, &step.peeq_ref);
    c.kernels.spring_continuation->arm_hw(step.reference_ps, eta, sw);
    spring_plastic_path_apply_continuation(sw, ps, step.reference_ps, eta);
    if (step.reference_armed)
        spring_riks_cap_displacement_predict(sw, u, step.reference_u, eta, c.prescribed->dofs);
    log_line(c.logger, 2,
             "  Riks+HW eta_path=" + format_fixed6(eta) + " lam=" + format_fixed6(lam) +
                 " W=" + format_fixed6(plastic_peeq_proxy_spring_coupling(ps)));
}

void joint_path_acceptance_update(const PathGammaState& step, bool joint_continuation, double lam,
                                  const JointSpringPlasticSwitches& sw, PlasticState& trial) {
    if (!joint_continuation || !step.reference_ready) return;
    double eta0 = 0.0;
    if (step.lam_on >= 0.0) {
        eta0 = std::min(1.0, (lam - step.lam_on) / std::max(1e-12, 1.0 - step.lam_on));
        if (step.branch_sign <= 0) eta0 *= 0.5;
    }
    // The null last argument leaves peeq_ref in the record alone, where the predictor passes its
    // address; the record is const here.
    const double eta = spring_plastic_path_effective_eta(sw, step.branch_sign, lam, step.lam_on, eta0, trial,
                                                         step.reference_ps, step.peeq_ref, nullptr);
    spring_plastic_path_apply_continuation(sw, trial, step.reference_ps, eta);
}

}  // namespace quellarion
