/*
 * Advances an attempt through equal load fractions, solving each by Newton iteration from the
 * state the previous one reached. For each substep the loads are applied first, then the start
 * displacement is copied and optionally altered by the predictor, then the solver's inputs are
 * rebuilt around pointers into the attempt's record. Convergence moves the working displacement
 * and start state forward; a failure ends the loop without advancing them. Clock laps between
 * these stages split the elapsed time among the phases, so their order matters.
 */
#include "static/step/attempt_substeps.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/number_format.hpp"
#include "static/step/increment_attempt.hpp"

namespace quellarion {

namespace {

// The Newton iteration's inputs for the substep to lam_k over dlam_k, from
// the substep start state sub_start.
void set_substep_newton_work(AttemptWork& a, double lam_k, double dlam_k, const PlasticState* sub_start) {
    RunState& run = a.step.run;
    const StepContext& ctx = a.step.ctx;
    const StepDef& step = *ctx.step;
    const AnalysisFeatures& features = ctx.features;
    const IncrementTestHooks* const hooks = a.step.hooks;
    NewtonWork& work = a.work;
    // A fresh record drops the previous substep's timings and results; the caller adds the timings
    // after each substep, so leftovers would be counted again.
    work = NewtonWork{};
    work.model = &a.working;
    work.kernels = &run.kernels;
    work.dof_map = &run.dof_map;
    work.constraints = ctx.constraints;
    work.u = &a.u;
    work.u_start = &a.u_sub_start;
    work.prescribed = &a.prescribed;
    work.rotation_corrected = &a.exempt;
    work.f_ext = &a.f_ext;
    work.committed = sub_start;
    work.trial = &a.trial;
    work.lam_end = lam_k;
    work.dlam = dlam_k;
    work.switches = run.switches.newton;
    work.contact_switches = run.switches.contact;
    work.skip_mechanical = run.options.skip_mechanical;
    work.general = a.working.nlgeom || (hooks && hooks->general_lu);
    work.plastic_material = a.step.plastic_material;
    work.small_strain_plastic = a.step.small_strain_plastic;
    work.has_springs = features.springs;
    work.stabilize = step.stabilize;
    work.stabilize_factor = step.stabilize_factor;
    work.allsdtol = step.allsdtol;
    work.direct_step = step.direct;
    work.u_accepted = &a.step.step_u;
    work.factor = &a.step.tangent_factor;
    work.increment_index = a.accepted;
    work.step_ref_force = a.step.step_ref_force;
    work.step_ref_moment = a.step.step_ref_moment;
    if (features.contact_pairs) {
        work.contact_committed = &run.contact_state;
        work.contact_prepared = &ctx.contact;
        work.contact_time = ContactStepTime{lam_k, step.time_period, run.step_start_time,
                                            work.dlam * step.time_period};
    }
}

}  // namespace

bool run_attempt_substeps(AttemptWork& a, int substeps, const SubstepPredictor* predictor) {
    RunState& run = a.step.run;
    const StepContext& ctx = a.step.ctx;
    const AttemptMode& mode = a.step.mode;
    const IncrementTestHooks* const hooks = a.step.hooks;
    PhaseClock& clock = a.step.clock;
    IncrementPhaseSeconds& phases = a.step.phases;
    IncrementTimings& timings = a.step.timings;
    IncrementControl& ctl = a.ctl;
    const int N = substeps;
    const double lam_start = a.span.lam_start, lam_end = a.span.lam_end;
    bool converged = true;
    for (int k = 1; k <= N && converged; ++k) {
        // Both ends are computed from the span, not by adding up steps, so rounding does not build
        // up: from 0.2 to 0.6 with N = 4, k = 2 runs from 0.3 to 0.4.
        const double lam_k = lam_start + (static_cast<double>(k) / N) * (lam_end - lam_start);
        const double lam_km1 = lam_start + (static_cast<double>(k - 1) / N) * (lam_end - lam_start);
        const double t_k = lam_k * a.step.period;
        if (mode.eta_substeps && N != 1) {
            run.log(2, "  extrap arclength-η substep " + std::to_string(k) + "/" + std::to_string(N) +
                           " λ=" + format_fixed6(lam_k));
        }
        phases.other += clock.lap();
        apply_attempt_loads(run, ctx, a.step.loads, a.working, lam_k, lam_km1, t_k, lam_end, a.step.carried,
                            a.u_work, a.step.homotopy_lam, run.step_kernel_state, a.f_ext, a.prescribed,
                            timings.copy, a.working_loads_only);
        // A plain attempt changes just the loads of the shared model, so the next load application
        // need not copy the step model again; any other attempt clears the flag.
        a.working_loads_only = a.plain;
        a.u_sub_start = a.u_work;
        a.exempt = rotation_corrected_dofs(ctx, a.working, run.dof_map, a.u_sub_start);
        // The substep's own start state: the branch predictor may blend it.
        const PlasticState* sub_start = a.start_state;
        if (predictor) {
            // The predictor works on a copy so that its blending does not reach the attempt's
            // start state, which may be the step's committed state itself.
            a.sub_start_state = *a.start_state;
            (*predictor)(lam_k, lam_km1, a.u_sub_start, a.sub_start_state);
            sub_start = &a.sub_start_state;
        }
        phases.loads += clock.lap();
        a.u = a.u_sub_start;
        // A single substep takes the span's own dlam, since subtracting the fractions can add
        // rounding error: 0.3 - 0.2 gives 0.09999999999999998.
        set_substep_newton_work(a, lam_k, N == 1 ? a.span.dlam : lam_k - lam_km1, sub_start);
        NewtonWork& work = a.work;
        const bool forced_failure =
            hooks &&
            ((hooks->fail_attempt && hooks->fail_attempt(a.accepted + 1, ctl.attempt)) ||
             (hooks->fail_substep && hooks->fail_substep(a.accepted + 1, ctl.attempt, k)));
        if (forced_failure) {
            // No Newton iteration ran, so the count left by an earlier solve is cleared.
            ctl.iterations = 0;
            converged = false;
            break;
        }
        phases.other += clock.lap();
        const std::uint64_t analyses_before = a.step.tangent_factor.analyses();
        converged = run_newton_attempt(work, ctl);
        {
            const double attempt = clock.lap();
            const double parts = work.assembly_seconds + work.constraint_seconds + work.factor_seconds +
                                 work.solve_seconds + work.line_search_seconds;
            phases.assembly += work.assembly_seconds;
            phases.constraints += work.constraint_seconds;
            phases.factorisation += work.factor_seconds;
            phases.solve += work.solve_seconds;
            phases.line_search += work.line_search_seconds;
            // What the solver's own timers leave over: 2.0 s elapsed with 1.7 s accounted for adds
            // 0.3 s. The clamp keeps small timer differences from making it negative.
            phases.convergence += std::max(0.0, attempt - parts);
            phases.analyses += a.step.tangent_factor.analyses() - analyses_before;
        }
        timings.assembly += work.assembly_seconds;
        timings.factor += work.factor_seconds;
        timings.solve += work.solve_seconds;
        if (converged) {
            // Later substeps start from here. With N above 1 the state write below goes through
            // start_state, so the attempt must have been built with start_moves; otherwise it
            // would overwrite the step's committed state before acceptance.
            a.u_work = a.u;
            // After the last substep trial is the attempt's state.
            if (k < N) *a.start_state = a.trial;
            a.contact_next = std::move(work.contact_next);
            a.contact_points = std::move(work.contact_points);
        }
        phases.state_update += clock.lap();
    }
    return converged;
}

}  // namespace quellarion
