/*
 * Hands one step to the continuation as a context of pointers and callbacks and gathers what comes
 * back. Follower pressures are refused before anything is set up; then each load rebuild goes
 * through the increment attempt's own load routine, and each accepted state through its frame
 * recovery and publication. The callbacks share the phase clock, the record returned to the caller
 * and the running maxima of the step and run. They capture locals by reference, so the context
 * must not outlive the call.
 */
#include "static/continuation/arclength_handoff.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "assembly/follower_pressure.hpp"
#include "base/input_diagnostics.hpp"
#include "materials/hardening.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/continuation/arclength_driver.hpp"
#include "static/continuation/arclength_phases.hpp"
#include "static/step/frame_publication.hpp"
#include "static/step/increment_attempt.hpp"

namespace quellarion {

namespace {

// The corrector takes its loads from the load vector alone: a pressure that
// follows the faces would be missing from every residual.
void refuse_follower_pressures(const StepContext& ctx, const StepLoadSource& src, double T) {
    // The pressures are looked up at both ends of the step: fraction 0 at time 0 and fraction 1 at
    // time T.
    for (const auto& [x, t] : {std::pair<double, double>{0.0, 0.0}, {1.0, T}}) {
        for (const FacePressure& p : active_face_pressures_at(src, x, t)) {
            if (!is_follower_pressure(ctx.model, p)) continue;
            const StepDef& step = *ctx.step;
            throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*STATIC", "RIKS",
                                             step.static_source, step.static_line,
                                             "not implemented: follower pressure loads in the static arc-length "
                                             "continuation of NLGEOM step '" +
                                                 step.name + "'"});
        }
    }
}

// Largest Euclidean length of the first three nodal components; 0 for a frame without nodes.
double frame_max_u(const FieldResult& frame) {
    double m = 0.0;
    for (const auto& [node, u] : frame.nodal_u) m = std::max(m, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
    return m;
}

}  // namespace

ContinuedStep run_continued_step(RunState& run, StepContext& ctx, const StepLoadSource& src,
                                 const std::vector<std::pair<int, double>>& carried, std::vector<double>& u,
                                 PlasticState& state, double& ref_force) {
    ContinuationPhases phases;
    const StepDef& step = *ctx.step;
    // The driver divides the time by the period to get its load fraction, so a period that is zero
    // or negative is replaced by 1.
    const double T = step.time_period > 0.0 ? step.time_period : 1.0;
    refuse_follower_pressures(ctx, src, T);
    ContinuedStep out;
    // A copy, because u receives the final state while every load rebuild needs the displacements
    // the step began with.
    const std::vector<double> u_step_start = u;
    double homotopy_lam = -1.0;
    double copy_seconds = 0.0;

    StaticArcLengthStepContext c;
    c.step = &step;
    c.model = &ctx.model;
    c.dofs = &run.dof_map;
    c.constraints = ctx.constraints;
    c.deck_model = &ctx.run_mesh(run);
    c.step_period = T;
    c.options = &run.options;
    c.kernels = &run.kernels;
    // The loads as an increment attempt applies them: mechanical loads and
    // the released reactions; thermal and initial strains live in the kernels.
    // The continuation's working model changes only here: once it holds a
    // copy of the step model, each rebuild sets its loads anew (a copy an arc
    // was a tenth of a small model's arc).
    std::uint64_t loaded = 0;
    c.rebuild_loads = [&](double lam, Model& model, std::vector<double>& f, PrescribedDofs& prescribed) {
        // Only the loads are set when the model still carries the generation the previous rebuild
        // left. On the first call loaded is 0, so the full path is taken.
        const bool loads_only = loaded != 0 && model.generation.value() == loaded;
        apply_attempt_loads(run, ctx, src, model, lam, lam, lam * T, lam, carried, u_step_start, homotopy_lam,
                            run.step_kernel_state, f, prescribed, copy_seconds, loads_only);
        // Read after the loads are in, so that the next call compares with the model as this
        // rebuild left it.
        loaded = model.generation.value();
    };
    c.output_frame = [&](double lam, const Model&, const std::vector<double>& uu, const PlasticState& ps,
                         FieldResult& frame) {
        const double t = lam * T;
        phases.lap(&IncrementPhaseSeconds::state_update);
        const FieldResult& kept = recover_increment_frame(run, ctx, uu, t, lam, ps, {});
        phases.lap(&IncrementPhaseSeconds::recovery);
        publish_if_due(run, ctx.run_mesh(run), kept, t, T, false);
        phases.lap(&IncrementPhaseSeconds::publication);
        frame = kept;
        out.last_max_u = frame_max_u(kept);
        // What follows the publication lap, the maxima included, is booked by the driver's own
        // recovery lap after the callback.
        double mises = 0.0, peeq = 0.0;
        for (const auto& [eid, es] : ps.elements) {
            for (const auto& gp : es.point_states) {
                mises = std::max(mises, von_mises_stress(gp.stress));
                peeq = std::max(peeq, gp.peeq);
            }
        }
        // last_max_u is overwritten by each frame, while these maxima only grow.
        ctx.umax = std::max(ctx.umax, out.last_max_u);
        run.run_max_u = std::max(run.run_max_u, out.last_max_u);
        run.run_max_mises = std::max(run.run_max_mises, mises);
        run.run_max_peeq = std::max(run.run_max_peeq, peeq);
    };
    c.log = [&run](int level, const std::string& line) { run.log(level, line); };
    // A throw from the guard leaves u and state as they were at the step's start, since the driver
    // replaces them on success only.
    c.between_attempts = [&run] { run.guard("increment"); };
    // Lives for the whole step, so one symbolic analysis can serve the tangents of all arcs; its
    // count is read at the end.
    SparseFactor tangent_factor;
    tangent_factor.set_keep_analysis(true);
    c.tangent_factor = &tangent_factor;
    c.phases = &phases;

    double t = 0.0;
    int steps = 0;
    phases.lap(&IncrementPhaseSeconds::other);
    // With t at 0 the path starts from load fraction 0. When it gives up, u and state are
    // unchanged, but ref_force may already have grown with the steps accepted before.
    if (!run_static_nlgeom_continuation(c, run.switches.arclength, u, state, steps, t, ref_force)) {
        throw std::runtime_error("NLGEOM static continuation failed (arc-length or fixed-Δλ).");
    }
    out.accepted = steps;
    phases.lap(&IncrementPhaseSeconds::other);
    out.phases = phases.seconds;
    // Set after the seconds are copied, as the copy would overwrite the count.
    out.phases.analyses = tangent_factor.analyses();
    return out;
}

void credit_continued_phases(IncrementPhaseSeconds& step, const ContinuedStep& done) {
    // The total of the step stays the same. If other holds 12 s and the continuation took 10 s, 2
    // of them its own other, it drops to 2 and ends at 4, with 8 s in the remaining phases. Called
    // before the enclosing lap is booked, other may be negative for a while.
    step.other -= phase_total(done.phases);
    step.add(done.phases);
}

}  // namespace quellarion
