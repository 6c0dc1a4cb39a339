/*
 * Shifts the starting point of an increment toward the capped equilibrium of its load level.
 * riks_hw_branch_predict first passes a series of gates, then solves or reuses the capped state,
 * picks a branch sign and derives the blend factor eta, which drives both the plastic state and
 * the displacement. Switch-on level, capped solution and sign live in the step state, so the
 * increments of a step must share it.
 */
#include "static/spring_branch_predictor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "structural/spring_displacement_predictors.hpp"
#include "structural/spring_plastic_blends.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

// +1 or -1: the side on which the extrapolated springs carry more, turned
// when the largest spring strain falls that way; +1 without a direction.
int choose_branch_sign(const SpringPathContext& c, const std::vector<double>& u, const std::vector<double>& u_cap) {
    const Model& model = *c.working;
    const DofMap& map = *c.dof_map;
    const std::size_t n = static_cast<std::size_t>(std::max(map.ndof, 0));
    if (n == 0) return 1;
    std::vector<double> d(n, 0.0);
    double d2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Entries beyond the end of either vector count as zero, so the vectors may be shorter
        // than the DOF count.
        d[i] = (i < u_cap.size() ? u_cap[i] : 0.0) - (i < u.size() ? u[i] : 0.0);
        d2 += d[i] * d[i];
    }
    // Written as a negated comparison so that a NaN length also ends here with +1, before the
    // division by norm.
    if (!(d2 > 1e-30)) return 1;
    const std::vector<double> g = springa_max_engineering_strain_gradient_fd(model, map, u, c.prescribed->dofs);
    const double norm = std::sqrt(d2);
    std::vector<double> plus = u, minus = u;
    plus.resize(n, 0.0);
    minus.resize(n, 0.0);
    double gd = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The two probes lie 1e-4 from u on either side along the unit direction: d = (3, 4) has
        // norm 5 and moves plus by (0.6e-4, 0.8e-4). plus lies toward the capped state.
        plus[i] += 1e-4 * d[i] / norm;
        minus[i] -= 1e-4 * d[i] / norm;
        gd += g[i] * d[i];
    }
    const double f_plus = total_extrap_spring_axial_force_sum(c.kernels, model, map, plus);
    const double f_minus = total_extrap_spring_axial_force_sum(c.kernels, model, map, minus);
    int sign = f_plus >= f_minus ? 1 : -1;
    // gd is the slope of the largest strain along d. A nonzero gd settles the sign: forces
    // favouring +1 with gd = -2 give -1. The force comparison therefore decides only when gd is
    // zero.
    if (sign * gd < 0.0) sign = -sign;
    return sign;
}

}  // namespace

bool riks_hw_predictor_armed(const SpringContinuationSwitches& sw) {
    return !sw.path_gamma && (sw.riks_hw || (sw.joint_aug_riks && sw.arclength_augmented));
}

void riks_hw_branch_predict(const SpringPathContext& c, double lam, double lam_prev, std::vector<double>& u,
                            PlasticState& ps) {
    if (c.step == nullptr) throw std::invalid_argument("spring continuation context without step state");
    SpringPathStepState& step = *c.step;
    if (!step.predictor_armed) return;
    // A negative lam_s means that the continuation has not started in this step.
    if (step.lam_s < 0.0) {
        // The continuation starts in the increment that crosses the switch-on level.
        if (!(lam_prev + 1e-12 < c.riks_lam_on && c.riks_lam_on <= lam + 1e-12)) return;
        step.lam_s = c.riks_lam_on;
    }
    if (!(lam > step.lam_s + 1e-12)) return;
    // Checked only here, so a context without prescribed DOFs is accepted as long as the predictor
    // has nothing to do.
    if (c.prescribed == nullptr) throw std::invalid_argument("spring continuation context without prescribed DOFs");

    const SpringContinuationSwitches& sw = *c.kernels.springs;
    // The capped state is solved once and reused at later levels, unless one of these three
    // switches asks for a fresh solve at each level.
    if (!step.cap_computed || sw.plastic_iv_cont || sw.plastic_work_arc || sw.plastic_path_global) {
        LevelSolution capped = equilibrate_cap_only_at(c, lam, u, ps);
        step.cap_state = std::move(capped.state);
        step.u_cap = std::move(capped.u);
        step.cap_computed = true;
        step.cap_predictor = true;
        // Zero means not chosen yet; the sign then stays fixed, even when the capped state is
        // solved again.
        if (step.branch_sign == 0) {
            step.branch_sign = choose_branch_sign(c, u, step.u_cap);
            log_line(c.logger, 2,
                     "  Riks+HW branch sign=" + std::to_string(step.branch_sign) + " lam=" + format_fixed6(lam));
        }
    }

    // A ramp from 0 at lam_s to 1 at full load: lam_s = 0.5 and lam = 0.75 give 0.5, halved to
    // 0.25 on the negative branch. The lower bound on the divisor covers lam_s = 1.
    double eta_base = std::min(1.0, (lam - step.lam_s) / std::max(1e-12, 1.0 - step.lam_s));
    if (step.branch_sign <= 0) eta_base *= 0.5;
    const double eta = spring_plastic_path_effective_eta(sw, step.branch_sign, lam, step.lam_s, eta_base, ps,
                                                         step.cap_state, step.w0, &step.w0);
    c.kernels.spring_continuation->arm_hw(step.cap_state, eta, sw);
    spring_plastic_path_apply_continuation(sw, ps, step.cap_state, eta);
    if (step.cap_predictor) spring_riks_cap_displacement_predict(sw, u, step.u_cap, eta, c.prescribed->dofs);
    log_line(c.logger, 2,
             "  Riks+HW eta_path=" + format_fixed6(eta) + " lam=" + format_fixed6(lam) +
                 " W=" + format_fixed6(plastic_peeq_proxy_spring_coupling(ps)));
}

}  // namespace quellarion
