#include "static/run/increment_loop.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/input_diagnostics.hpp"
#include "base/number_format.hpp"
#include "contact/laws/pressure_laws.hpp"
#include "driver/live_results.hpp"
#include "driver/resource_monitor.hpp"
#include "materials/hardening.hpp"
#include "model/element_traits.hpp"
#include "model/amplitudes.hpp"
#include "model/element_lookup.hpp"
#include "model/plane_stress_contact.hpp"
#include "static/continuation/continuation_door.hpp"
#include "static/run/increment_acceptance.hpp"
#include "static/state/phase_clock.hpp"
#include "static/step/attempt_work.hpp"
#include "static/step/connector_table.hpp"
#include "static/step/frame_publication.hpp"
#include "static/step/frame_retirement.hpp"
#include "static/step/increment_attempt.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_path.hpp"
#include "assembly/connector_equations.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

[[noreturn]] void refuse_plane_stress(const std::string& type, PlaneStressRefusal refusal) {
    throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*ELEMENT", "PLANE STRESS", "", 0,
                                     plane_stress_refusal_text(type, refusal)});
}

// Backstop, not a row of the refusal table: the route is chosen from the
// developer switches when the step starts, which the deck does not show.
[[noreturn]] void refuse_route(const StepDef& step, const std::string& parameter, const std::string& what) {
    throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*STEP", parameter, "", 0,
                                     "not implemented: " + what + " (step '" + step.name + "')"});
}

// One line per phase (verbosity 2), with the step's seconds and then the run's.
void log_increment_phases(const RunState& run, const IncrementPhaseSeconds& step, int step_number) {
    const std::pair<const char*, double IncrementPhaseSeconds::*> phases[] = {
        {"increment_assembly", &IncrementPhaseSeconds::assembly},
        {"increment_constraints", &IncrementPhaseSeconds::constraints},
        {"increment_factorisation", &IncrementPhaseSeconds::factorisation},
        {"increment_solve", &IncrementPhaseSeconds::solve},
        {"increment_line_search", &IncrementPhaseSeconds::line_search},
        {"increment_convergence", &IncrementPhaseSeconds::convergence},
        {"increment_loads", &IncrementPhaseSeconds::loads},
        {"increment_state_update", &IncrementPhaseSeconds::state_update},
        {"increment_screening", &IncrementPhaseSeconds::screening},
        {"increment_recovery", &IncrementPhaseSeconds::recovery},
        {"increment_publication", &IncrementPhaseSeconds::publication},
        {"increment_other", &IncrementPhaseSeconds::other},
    };
    const unsigned long long peak = process_peak_working_set_bytes();
    using Scope = std::pair<const char*, const IncrementPhaseSeconds*>;
    for (const auto& [scope, totals] : {Scope{"step", &step}, Scope{"run", &run.increment_phases}}) {
        for (const auto& [name, member] : phases) {
            std::string line = std::string("phase=") + name + " seconds=" + format_fixed6(totals->*member) +
                               " scope=" + scope + " step=" + std::to_string(step_number);
            if (member == &IncrementPhaseSeconds::factorisation)
                line += " analyses=" + std::to_string(totals->analyses);
            run.log(2, line + " peak_working_set_bytes=" + std::to_string(peak));
        }
    }
}

// The growth rule's terms of the step; active_contact follows each accepted
// increment.
GrowthTerms growth_terms_of(const StepDef& step, const Model& W, const AnalysisFeatures& features) {
    GrowthTerms terms;
    terms.nlgeom = W.nlgeom;
    terms.creep_material = features.creep_material;
    terms.visco_material = features.visco_material;
    terms.uses_plastic_elements = features.plastic_elements;
    terms.nonlinear_springs = features.nonlinear_springs;
    terms.visco_or_rate = step.visco || terms.creep_material || terms.visco_material;
    terms.contact_pairs = features.contact_pairs;
    terms.exponential_contact = exponential_contact_gap_scale(W) > 0.0;
    terms.plastic_only = terms.uses_plastic_elements && !W.nlgeom && !step.visco && !terms.creep_material &&
                         !terms.visco_material && !features.contact_pairs && !terms.nonlinear_springs;
    return terms;
}

// The attempt's header line, before its loads: the increment's number, the
// attempt's, its target step time and the time increment.
void log_attempt_header(const RunState& run, const StepContext& ctx, const std::string& label, int increment,
                        const IncrementControl& ctl, double t_end) {
    run.log(1, "[求解] " + label + " | 增量 " + std::to_string(increment) + " | 尝试 " +
                   std::to_string(ctl.cutbacks + 1) + " | 目标步时刻 " + format_fixed6(t_end) + " | 总时刻 " +
                   format_fixed6(run.step_start_time + t_end) + " | dt " + format_fixed6(ctl.dt) + " | 已用 " +
                   format_seconds(seconds_since(ctx.start_clock)));
}

// The step's increment control at its start, from its time controls.
IncrementControl step_increment_control(RunState& run, const StepContext& ctx, const StepTimeControls& tc) {
    IncrementControl ctl;
    ctl.log = &run.logger;
    ctl.dt = tc.initial_increment;
    ctl.dt_min = tc.min_increment;
    ctl.dt_max = tc.dt_max;
    ctl.period = ctx.step->time_period;
    start_increment_control(ctl, *ctx.step, ctx.model, ctx.features, run.options.skip_mechanical);
    return ctl;
}

// The run's and the step's largest values after an accepted increment, and
// the residual references the step has reached.
void record_run_peaks(RunState& run, StepContext& ctx, const IncrementPeaks& peaks, double step_ref_force,
                      double step_ref_moment) {
    ctx.umax = std::max(ctx.umax, peaks.max_u);
    run.run_max_u = std::max(run.run_max_u, peaks.max_u);
    run.run_max_mises = std::max(run.run_max_mises, peaks.mises);
    run.run_max_peeq = std::max(run.run_max_peeq, peaks.peeq);
    run.ref_force_max = step_ref_force;
    run.ref_moment_max = step_ref_moment;
}

}  // namespace

double shorten_to_breakpoint(const Model& model, double t, double dt, double step_start_total) {
    double d = dt;
    for (const auto& [name, amp] : model.amplitudes) {
        const bool total = amp.time.find("TOTAL") != std::string::npos;
        for (const auto& [time, value] : amp.table) {
            const double tau = total ? time - step_start_total : time;
            if (t + 1e-9 < tau && tau < t + d - 1e-9) d = tau - t;
        }
    }
    return d;
}

void refuse_unsupported_incremental_models(const RunState& run, const StepContext& ctx) {
    if (run.options.skip_mechanical) return;
    const Model& W = ctx.model;
    const StepDef& step = *ctx.step;
    const PlaneStressStepFacts facts{ctx.features.contact_pairs, W.nlgeom, step.stabilize,
                                     ctx.features.nonlinear_connectors};
    const bool exception = plane_stress_contact_exception(W, facts);
    for (const auto& [id, e] : W.elements) {
        const PlaneStressRefusal refusal = plane_stress_incremental_refusal(e.type, facts, exception);
        if (refusal != PlaneStressRefusal::none) refuse_plane_stress(e.type, refusal);
    }
    for (const auto& [id, s] : W.initial_stresses) {
        bool refused = false;
        auto it = W.elements.find(id);
        if (it != W.elements.end() && !traits_of(it->second).is_one_of(ElementKind::CPE4, ElementKind::C3D8))
            refused = true;
        const Material* mat = nullptr;
        if (!refused && !try_material_of_element(W, id, mat)) refused = true;
        if (!refused && mat) {
            if (mat->hyperelastic || mat->hyperfoam || mat->creep || mat->viscoelastic || mat->mullins) {
                refused = true;
            } else if (!mat->plastic_points.empty()) {
                double smallest = mat->plastic_points.front().stress;
                for (const PlasticPoint& p : mat->plastic_points) smallest = std::min(smallest, p.stress);
                const Vec6 sv{s[0], s[1], s[2], s[3], s[4], s[5]};
                if ((mat->hardening == "ISOTROPIC" && mat->hill) || smallest <= von_mises_stress(sv)) refused = true;
            }
        }
        if (refused) {
            throw InputError(InputDiagnostic{
                InputErrorCode::UNSUPPORTED_PARAMETER, "*INITIAL CONDITIONS", "TYPE=STRESS", "", 0,
                "初始应力目前只在线性静力步计入；本步走增量（塑性材料/NLGEOM/接触/稳定化/非线性连接器）路径，"
                "初始应力会被忽略，暂不支持（见 docs/feature_benchmarks/known_gaps.md KG-068）"});
        }
    }
}

void run_increment_loop(RunState& run, StepContext& ctx) {
    // The frame published last may still be formatted from the step's mesh:
    // a loop left by an exception waits for it (a failure there stays for the
    // publisher's next settle); the loop's own end waits as long as it must.
    struct PublicationWait {
        RunState& run;
        const int unwinding = std::uncaught_exceptions();
        ~PublicationWait() {
            if (run.publisher && std::uncaught_exceptions() > unwinding) run.publisher->wait();
        }
    } publication_wait{run};
    PhaseClock clock;
    IncrementPhaseSeconds phases;
    const StepDef& step = *ctx.step;
    const Model& W = ctx.model;
    const std::size_t n = static_cast<std::size_t>(run.dof_map.ndof);
    const double T = step.time_period > 0.0 ? step.time_period : 1.0;
    const AnalysisFeatures& features = ctx.features;
    const StepTimeControls tc =
        step_time_controls(features, step, run.switches.increments, run.switches.springs, &run.logger);
    const int nsteps = static_cast<int>(ctx.run_mesh(run).steps.size());
    const std::string label = "步 " + std::to_string(ctx.index + 1) + "/" + std::to_string(nsteps) + " " + step.name;
    const bool loads_at_once = step.visco && step.step_amplitude_is_step;
    const IncrementTestHooks* const hooks = ctx.test_hooks;

    IncrementControl ctl = step_increment_control(run, ctx, tc);
    // One factor for the step's tangents: their pattern rarely changes, and
    // while it does not the ordering of the first serves them all.
    SparseFactor tangent_factor;
    tangent_factor.set_keep_analysis(true);

    // Once per step: every attempt of the step takes the same route.
    const StepStrategy chosen = choose_step_strategy(run, ctx);
    const IncrementStrategy strategy = chosen.strategy;
    if (hooks && hooks->on_strategy) hooks->on_strategy(chosen);
    GrowthTerms terms = growth_terms_of(step, W, features);
    const bool connector_table = run.options.csv_enabled && features.connector_sections;
    const bool extrap = run.switches.springs.table.extrapolate;
    const StepLoadSource load_source = step_load_source(run, ctx.step->time_period, &ctx.model, ctx.model);
    StepContinuation continuation;
    const std::vector<std::pair<int, double>> carried =
        build_carried_forces(run, ctx, run.reaction_forces, loads_at_once);

    std::vector<double> step_u = run.u;
    step_u.resize(n, 0.0);
    // The step carries the committed state and hands it back at its end.
    PlasticState step_state = std::exchange(run.plastic_state, PlasticState{});
    double step_ref_force = run.ref_force_max, step_ref_moment = run.ref_moment_max;
    std::vector<double> reactions;
    double t = 0.0;
    int accepted = 0;
    double last_max_u = 0.0;
    IncrementTimings timings;

    if (T <= 1e-12) run.reaction_forces.clear();
    if (strategy == IncrementStrategy::whole_step_arc_length) {
        // It leaves no reactions: the next step releases no support force.
        const ContinuedStep done =
            continue_whole_step(run, ctx, continuation, load_source, carried, step_u, step_state, step_ref_force);
        credit_continued_phases(phases, done);
        t = T;
        accepted = done.accepted;
        last_max_u = done.last_max_u;
        run.ref_force_max = step_ref_force;
        run.summary.n_inc += done.accepted;
    }
    const AttemptStepInputs inputs{run,    ctx,   load_source, carried, T, chosen.mode, hooks, tangent_factor,
                                   features.plastic_material, terms.plastic_only, step_u,
                                   continuation.path.force_homotopy_lam, step_ref_force, step_ref_moment,
                                   clock,  phases, timings};
    Model working;
    bool working_loads_only = false;  // working is the step model but for its loads
    while (t < T - 1e-12) {
        phases.other += clock.lap();
        if (accepted >= tc.max_increments) {
            throw std::runtime_error("Exceeded maximum number of increments (" + std::to_string(tc.max_increments) + ")");
        }
        // Cancel, wall time and memory are honoured between attempts too.
        run.guard("increment");
        if (t + ctl.dt > T) ctl.dt = T - t;
        const double d = shorten_to_breakpoint(W, t, ctl.dt, run.step_start_time);
        if (ctl.creep_active && !terms.creep_material && terms.visco_material && ctl.dt * 0.999999999999 > d) {
            run.log(1, "[dt-limit] amplitude | dt " + format_fixed6(ctl.dt) + " -> " + format_fixed6(d) +
                                  " | t_curr=" + format_fixed6(t));
        }
        ctl.dt = d;
        ctl.attempt = ctl.cutbacks + 1;
        AttemptSpan span;
        span.t_end = t + d;
        span.lam_end = span.t_end / T;
        span.lam_start = t / T;
        span.dlam = span.lam_end - span.lam_start;

        run.step_kernel_state.first_increment = accepted == 0;
        const PathAttemptHead& path = open_attempt(run, continuation, strategy, span.lam_start, span.lam_end);
        if (path.capped) {
            span.t_end = T * span.lam_end;
            span.dlam = span.lam_end - span.lam_start;
            ctl.dt = span.t_end - t;
        }
        if (chosen.mode.augmented && run.switches.springs.augmented.plastic_work_arc)
            refuse_route(step, "", "plastic-work arc of the augmented arc-length advance");
        log_attempt_header(run, ctx, label, accepted + 1, ctl, span.t_end);
        if (loads_at_once) {
            // Full loads from the first increment on; time still advances
            // increment by increment so the creep clock integrates each dt.
            span.lam_end = 1.0;
            span.lam_start = t > 0.0 ? 1.0 : 0.0;
            span.dlam = t > 0.0 ? 0.0 : 1.0;
        }
        run.creep_clock = CreepClock{ctl.creep_active, ctl.dt, run.step_start_time + t,
                                     run.step_start_time + span.t_end, W.absolute_zero_given ? W.absolute_zero : 0.0};

        // The attempt's working set; nothing in it aliases the committed state.
        // Plain attempts change no more of the working model than its loads,
        // which every attempt sets anew: it is copied from the step model once.
        const bool plain = !path.active && !chosen.mode.augmented && !chosen.mode.joint_continuation;
        const bool start_moves = path.active || chosen.mode.augmented || chosen.mode.substeps >= 2;
        AttemptWork a(inputs, ctl, accepted, span, working, working_loads_only, plain, start_moves, step_state);
        ctl.iterations = 0;
        ctl.partial_separation_count = 0;
        if (!advance_attempt(strategy, a, continuation)) {
            // Substeps converged before are dropped with the attempt: the retry
            // starts again from lam_start.
            cut_back_attempt(ctl, true, label, accepted, step.stabilize);
            continue;
        }
        if (!keep_converged_attempt(run, ctx, a, terms, label, t, tc)) continue;
        step_ref_force = std::max(step_ref_force, a.work.ref_force);
        step_ref_moment = std::max(step_ref_moment, a.work.ref_moment);
        commit_increment_contact(run, ctx, a, accepted);
        t = loads_at_once && a.span.t_end > T ? T : a.span.t_end;
        if (extrap) {
            ctl.lam_ref = a.span.lam_end;
            ctl.eps_ref = max_springa_relative_displacement(working, run.dof_map, a.u);
        }
        ++accepted;
        if (a.work.accepted_above_tolerance) ++run.summary.n_inc_above_tolerance;
        apply_geometric_cap(ctl);
        refuse_partial_separation_at_step_end(ctl, t, T);
        phases.other += clock.lap();
        // The connectors' rows of this increment, from its start and end
        // displacements; no damping acts on this path, so none is reported.
        std::vector<ConnectorComponentResult> connector_rows;
        if (connector_table) connector_rows = connector_component_results(working, run.dof_map, a.u, step_u, 0.0);
        step_u = a.u;
        accept_attempt(continuation, chosen.mode, a.span.lam_end, run.switches.springs.joint, a.trial);
        step_state = std::move(a.trial);
        reactions = std::move(a.work.reactions);
        phases.state_update += clock.lap();
        const FieldResult& frame =
            recover_increment_frame(run, ctx, step_u, t, a.span.lam_end, step_state, a.contact_points);
        if (!connector_rows.empty()) write_connector_rows(run, ctx, t, connector_rows);
        phases.recovery += clock.lap();
        publish_if_due(run, ctx.run_mesh(run), frame, t, T, false);
        phases.publication += clock.lap();
        const IncrementPeaks peaks =
            report_accepted_increment(run, ctx, label, accepted, t, ctl.iterations, frame, step_state);
        last_max_u = peaks.max_u;
        if (hooks && hooks->on_accepted) {
            timings.increment = accepted;
            timings.iterations = ctl.iterations;
            hooks->on_accepted(timings);
        }
        timings = IncrementTimings{};
        terms.active_contact = !a.contact_points.empty();
        propose_next_increment(ctl, terms, accepted, t);
        record_run_peaks(run, ctx, peaks, step_ref_force, step_ref_moment);
        ctl.cutbacks = 0;
        ctl.penalty_scale = 1.0;
        run.summary.n_inc += 1;
    }
    // A period below the time resolution takes no increment: the step's
    // loads were never applied, which must not pass for a finished step.
    if (accepted == 0)
        throw std::runtime_error(label + " 的时间段 " + format_general(T, 6) +
                                 " 不足以推进任何增量（时间分辨率 1e-12），载荷从未施加");
    run.creep_clock = CreepClock{};
    report_step_creep(run, ctl, terms.creep_material, step_state, last_max_u);
    phases.other += clock.lap();
    // The newest frame is complete before the step's model goes; once its
    // publication has written it, the rest of that goes on.
    if (run.retired.newest_published && run.publisher) run.publisher->wait_written();
    else settle_frames(run, ctx.run_mesh(run));
    phases.publication += clock.lap();
    run.u = std::move(step_u);
    run.plastic_state = std::move(step_state);
    run.reaction_forces = std::move(reactions);
    phases.state_update += clock.lap();
    run.increment_phases.add(phases);
    log_increment_phases(run, phases, ctx.index + 1);
}

}  // namespace quellarion
