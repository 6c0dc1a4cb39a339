#include "static/run/increment_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "assembly/coupling_constraints.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/inertia_relief.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/tie_boundary_overconstraint.hpp"
#include "base/input_diagnostics.hpp"
#include "base/number_format.hpp"
#include "contact/contact_controls.hpp"
#include "contact/nodal_output.hpp"
#include "contact/pressure_laws.hpp"
#include "driver/live_results.hpp"
#include "driver/resource_monitor.hpp"
#include "fields/temperature.hpp"
#include "materials/creep.hpp"
#include "materials/hardening.hpp"
#include "model/element_traits.hpp"
#include "model/amplitudes.hpp"
#include "model/element_lookup.hpp"
#include "model/model_queries.hpp"
#include "model/plane_stress_contact.hpp"
#include "results/postprocess.hpp"
#include "static/step/connector_table.hpp"
#include "static/step/frame_publication.hpp"
#include "static/continuation/arclength_handoff.hpp"
#include "static/step/increment_attempt.hpp"
#include "static/step/frame_retirement.hpp"
#include "static/newton/newton_iteration.hpp"
#include "static/continuation/path_gamma_continuation.hpp"
#include "static/continuation/spring_arclength_advance.hpp"
#include "static/continuation/spring_branch_predictor.hpp"
#include "static/continuation/static_arclength.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_path.hpp"
#include "assembly/connector_equations.hpp"
#include "structural/connector_laws.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

[[noreturn]] void refuse_plane_stress(const std::string& type, PlaneStressRefusal refusal) {
    throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*ELEMENT", "PLANE STRESS", "", 0,
                                     plane_stress_refusal_text(type, refusal)});
}

// Backstop, not a row of the refusal table: the routes are chosen from the
// attempt switches at each attempt, which the deck does not show.
[[noreturn]] void refuse_route(const StepDef& step, const std::string& parameter, const std::string& what) {
    throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*STEP", parameter, "", 0,
                                     "not implemented: " + what + " (step '" + step.name + "')"});
}


double frame_max_u(const FieldResult& frame) {
    double m = 0.0;
    for (const auto& [node, u] : frame.nodal_u) {
        m = std::max(m, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
    }
    return m;
}

// The exact hard rows hold the nodes closed at the start, bilaterally: a state
// they cannot represent ends the run rather than pass for a solution.
[[noreturn]] void refuse_direct_hard_state(const DirectHardViolation& v) {
    const std::string what = v.penetration ? "未建约束方程的从面节点穿透主面（间隙 " + format_general(v.value, 6) + "）"
                                           : "约束方程处于受拉状态（法向力 " + format_general(v.value, 6) + "）";
    throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*CONTACT PAIR", "HARD", "", 0,
                                     "精确硬接触对（从面 " + v.slave_surface + "，主面 " + v.master_surface + "）的节点 " +
                                         std::to_string(v.node) + " " + what +
                                         "；精确约束只在初始闭合的节点上双向成立，不能继续求解"});
}

// Points of delayed-onset pairs that carried normal load: their friction starts
// in the next increment.
void record_friction_onset(const Model& model, const std::vector<ActiveContactPoint>& points,
                           ContactTrackingState& committed) {
    for (const ContactPairDef& pair : model.contact_pairs) {
        if (!contact_pair_friction_onset_delayed(model, pair)) continue;
        const auto slave = model.surfaces.find(pair.slave);
        if (slave == model.surfaces.end()) continue;
        const std::vector<std::int32_t> nodes = surface_nodes(model, slave->second);
        const std::set<std::int32_t> members(nodes.begin(), nodes.end());
        for (const ActiveContactPoint& p : points) {
            if (!members.count(p.slave_node)) continue;
            if (p.normal_force <= 1e-16 && p.pressure <= 1e-16) continue;
            committed.friction_onset_points.insert({pair.slave, pair.master, p.slave_node});
        }
    }
}

// The step's clock: each lap ends one phase and starts the next, so the
// phases add up to the whole loop.
class PhaseClock {
public:
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(now - mark_).count();
        mark_ = now;
        return d;
    }

private:
    std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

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

// The path-parameter continuation at an attempt's head, before its header
// line: the hand-off zone may cap the attempt's target (lam_end), and the
// step's continuation is activated once the attempts reach its switch-on level.
struct PathAttemptHead {
    bool active = false;        // the continuation carries this attempt
    bool past_handoff = false;  // the attempt starts past the hand-off zone
    bool capped = false;        // lam_end was lowered to the zone's step
};

PathAttemptHead path_attempt_head(const RunState& run, PathGammaState& st, double lam_start, double& lam_end) {
    const PathGammaSwitches& sw = run.switches.springs.path;
    const PathHandoffCap cap = path_gamma_handoff_cap(sw, lam_start, lam_end);
    if (cap.capped) {
        run.log(2, path_gamma_handoff_cap_line(cap, lam_end));
        lam_end = cap.lam_target;
    }
    PathAttemptHead head;
    head.past_handoff = cap.past_handoff;
    head.capped = cap.capped;
    head.active = path_gamma_activate(st, sw.lam_on, lam_start, lam_end);
    return head;
}

AttemptSwitches attempt_switches_of(const SpringContinuationSwitches& springs) {
    AttemptSwitches s;
    s.riks_hw = springs.joint.riks_hw;
    s.path_gamma = springs.path.on;
    s.joint = springs.joint.aug_riks;
    s.augmented = springs.augmented.on;
    s.table_extrap = springs.table.extrapolate;
    s.arclength_newton = springs.eta.on;
    s.eta_subdivisions = springs.eta.subdivisions;
    return s;
}

AttemptMode select_attempt_mode(const AttemptSwitches& s) {
    AttemptMode m;
    m.joint_continuation = !s.path_gamma && (s.riks_hw || (s.joint && s.augmented));
    m.augmented = !s.path_gamma && s.augmented && (s.joint || !s.riks_hw);
    m.path_parameter = s.path_gamma;
    if (!m.augmented) {
        m.eta_substeps = s.table_extrap && s.arclength_newton;
        m.substeps = m.eta_substeps ? std::clamp(s.eta_subdivisions, 1, 64) : 1;
    }
    return m;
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

    IncrementControl ctl;
    ctl.log = &run.logger;
    // One factor for the step's tangents: their pattern rarely changes, and
    // while it does not the ordering of the first serves them all.
    SparseFactor tangent_factor;
    tangent_factor.set_keep_analysis(true);
    ctl.dt = tc.initial_increment;
    ctl.dt_min = tc.min_increment;
    ctl.dt_max = tc.dt_max;
    ctl.period = step.time_period;
    start_increment_control(ctl, step, W, features, run.options.skip_mechanical);

    // Such a step is followed whole by the load-fraction continuation; the
    // loop below does not run for it.
    const bool continued = static_arclength_eligible(step, W, run.dof_map.ndof, run.switches.arclength,
                                                     run.switches.springs.path.on,
                                                     run.switches.springs.table.extrapolate);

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
    const bool plastic_material = features.plastic_material;
    const bool connector_table = run.options.csv_enabled && features.connector_sections;
    const bool extrap = run.switches.springs.table.extrapolate;
    const StepLoadSource load_source = step_load_source(run, ctx.step->time_period, &ctx.model, ctx.model);
    // The continuation record of the step, fresh for every step; the force
    // homotopy's start lives in it.
    PathGammaState path_state;
    double& homotopy_lam = path_state.force_homotopy_lam;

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
    if (continued) {
        // It leaves no reactions: the next step releases no support force.
        const ContinuedStep done = run_continued_step(run, ctx, load_source, carried, step_u, step_state, step_ref_force);
        t = T;
        accepted = done.accepted;
        last_max_u = done.last_max_u;
        run.ref_force_max = step_ref_force;
        run.summary.n_inc += done.accepted;
        // Nothing of the continuation record survives the hand-off.
        path_state = PathGammaState{};
    }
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
        double t_end = t + d;
        double lam_end = t_end / T, lam_start = t / T;
        double dlam = lam_end - lam_start;

        run.step_kernel_state.first_increment = accepted == 0;
        AttemptMode mode = select_attempt_mode(attempt_switches_of(run.switches.springs));
        PathAttemptHead path;
        if (mode.path_parameter) {
            path = path_attempt_head(run, path_state, lam_start, lam_end);
            if (path.capped) {
                t_end = T * lam_end;
                dlam = lam_end - lam_start;
                ctl.dt = t_end - t;
            }
        }
        if (mode.augmented && run.switches.springs.augmented.plastic_work_arc)
            refuse_route(step, "", "plastic-work arc of the augmented arc-length advance");
        if (hooks && hooks->eta_substeps > 0) {
            mode.eta_substeps = true;
            mode.substeps = std::min(hooks->eta_substeps, 64);
        }

        run.log(1, "[求解] " + label + " | 增量 " + std::to_string(accepted + 1) + " | 尝试 " +
                       std::to_string(ctl.cutbacks + 1) + " | 目标步时刻 " + format_fixed6(t_end) + " | 总时刻 " +
                       format_fixed6(run.step_start_time + t_end) + " | dt " + format_fixed6(ctl.dt) + " | 已用 " +
                       format_seconds(seconds_since(ctx.start_clock)));
        if (loads_at_once) {
            // Full loads from the first increment on; time still advances
            // increment by increment so the creep clock integrates each dt.
            lam_end = 1.0;
            lam_start = t > 0.0 ? 1.0 : 0.0;
            dlam = t > 0.0 ? 0.0 : 1.0;
        }
        run.creep_clock = CreepClock{ctl.creep_active, ctl.dt, run.step_start_time + t, run.step_start_time + t_end,
                                   W.absolute_zero_given ? W.absolute_zero : 0.0};

        // The attempt's working set; nothing in it aliases the committed state.
        phases.other += clock.lap();
        const auto copy_start = std::chrono::steady_clock::now();
        // Plain attempts change no more of the working model than its loads,
        // which every attempt sets anew: it is copied from the step model once.
        const bool plain_attempt = !path.active && !mode.augmented && !mode.joint_continuation;
        if (!plain_attempt) working_loads_only = false;
        std::vector<double> f_ext;
        PrescribedDofs prescribed;
        std::vector<double> u_work = step_u;  // moves forward with each converged substep
        // The state the next substep starts from: a copy of the committed one
        // only where the attempt moves it forward (the continuation, the
        // augmented advance, substeps); a plain attempt only reads it.
        const bool start_moves = path.active || mode.augmented || mode.substeps >= 2;
        PlasticState start_copy;
        if (start_moves) start_copy = step_state;
        PlasticState& start_state = start_moves ? start_copy : step_state;
        std::vector<double> u_sub_start, u;
        std::vector<int> exempt;
        PlasticState trial, sub_start_state;
        NewtonWork work;
        ContactTrackingState contact_next;
        std::vector<ActiveContactPoint> contact_points;
        timings.copy += seconds_since(copy_start);
        phases.state_update += clock.lap();
        ctl.iterations = 0;
        ctl.partial_separation_count = 0;
        if (path.active) {
            // The continuation carries the attempt to its target; the Newton
            // iteration then converges it there from the reached state.
            PathGammaAttempt pa{run,     ctx,       load_source, carried, T,           homotopy_lam,
                                working, f_ext,     prescribed,  u_work,  start_state, timings.copy};
            PathGammaIncrement inc(pa, path_state, lam_start, lam_end);
            inc.ref_force = step_ref_force;
            inc.past_handoff = path.past_handoff;
            phases.other += clock.lap();
            const PathContinuationEnd end = run_path_gamma_continuation(inc);
            phases.assembly += clock.lap();
            if (end == PathContinuationEnd::gave_up) {
                ctl.iterations = inc.iterations;
                ctl.partial_separation_count = 0;
                cut_back_attempt(ctl, true, label, accepted, step.stabilize);
                continue;
            }
            // A closure may have carried the target beyond the attempt's.
            if (inc.lam_target != lam_end) {
                lam_end = inc.lam_target;
                t_end = T * lam_end;
                dlam = lam_end - lam_start;
            }
            if ((mode.eta_substeps && mode.substeps >= 2) || inc.past_handoff) trial = start_state;
        }
        // The augmented advance carries the attempt in sub-steps of its own;
        // after the continuation one Newton iteration ends the attempt.
        const int N = mode.augmented ? 0 : path.active ? 1 : mode.substeps;
        bool converged = true;
        for (int k = 1; k <= N && converged; ++k) {
            const double lam_k = lam_start + (static_cast<double>(k) / N) * (lam_end - lam_start);
            const double lam_km1 = lam_start + (static_cast<double>(k - 1) / N) * (lam_end - lam_start);
            const double t_k = lam_k * T;
            if (mode.eta_substeps && N != 1) {
                run.log(2, "  extrap arclength-η substep " + std::to_string(k) + "/" + std::to_string(N) +
                               " λ=" + format_fixed6(lam_k));
            }
            phases.other += clock.lap();
            apply_attempt_loads(run, ctx, load_source, working, lam_k, lam_km1, t_k, lam_end, carried, u_work,
                                homotopy_lam, run.step_kernel_state, f_ext, prescribed, timings.copy,
                                working_loads_only);
            working_loads_only = plain_attempt;
            u_sub_start = u_work;
            exempt = rotation_corrected_dofs(ctx, working, run.dof_map, u_sub_start);
            // The substep's own start state: the branch predictor may blend it.
            const PlasticState* sub_start = &start_state;
            if (mode.joint_continuation) {
                sub_start_state = start_state;
                const SpringPathContext pc =
                    attempt_predictor_context(run, ctx, load_source, carried, homotopy_lam, working, f_ext,
                                              prescribed, lam_k, lam_km1, path_state, true);
                riks_hw_branch_predict(pc, lam_k, lam_km1, u_sub_start, sub_start_state);
                sub_start = &sub_start_state;
            }
            phases.loads += clock.lap();
            u = u_sub_start;
            work = NewtonWork{};
            work.model = &working;
            work.kernels = &run.kernels;
            work.dof_map = &run.dof_map;
            work.constraints = ctx.constraints;
            work.u = &u;
            work.u_start = &u_sub_start;
            work.prescribed = &prescribed;
            work.rotation_corrected = &exempt;
            work.f_ext = &f_ext;
            work.committed = sub_start;
            work.trial = &trial;
            work.lam_end = lam_k;
            work.dlam = N == 1 ? dlam : lam_k - lam_km1;
            work.switches = run.switches.newton;
            work.contact_switches = run.switches.contact;
            work.skip_mechanical = run.options.skip_mechanical;
            work.general = working.nlgeom || (hooks && hooks->general_lu);
            work.plastic_material = plastic_material;
            work.small_strain_plastic = terms.plastic_only;
            work.has_springs = features.springs;
            work.stabilize = step.stabilize;
            work.stabilize_factor = step.stabilize_factor;
            work.allsdtol = step.allsdtol;
            work.direct_step = step.direct;
            work.u_accepted = &step_u;
            work.factor = &tangent_factor;
            work.increment_index = accepted;
            work.step_ref_force = step_ref_force;
            work.step_ref_moment = step_ref_moment;
            if (features.contact_pairs) {
                work.contact_committed = &run.contact_state;
                work.contact_time = ContactStepTime{lam_k, step.time_period, run.step_start_time,
                                                    work.dlam * step.time_period};
            }
            const bool forced_failure =
                hooks &&
                ((hooks->fail_attempt && hooks->fail_attempt(accepted + 1, ctl.attempt)) ||
                 (hooks->fail_substep &&
                  hooks->fail_substep(accepted + 1, ctl.attempt, k)));
            if (forced_failure) {
                ctl.iterations = 0;
                converged = false;
                break;
            }
            phases.other += clock.lap();
            const std::uint64_t analyses_before = tangent_factor.analyses();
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
                phases.convergence += std::max(0.0, attempt - parts);
                phases.analyses += tangent_factor.analyses() - analyses_before;
            }
            timings.assembly += work.assembly_seconds;
            timings.factor += work.factor_seconds;
            timings.solve += work.solve_seconds;
            if (converged) {
                u_work = u;
                // After the last substep trial is the attempt's state.
                if (k < N) start_state = trial;
                contact_next = std::move(work.contact_next);
                contact_points = std::move(work.contact_points);
            }
            phases.state_update += clock.lap();
        }
        if (mode.augmented) {
            double force_ref = 1.0;
            SpringArcAdvance advance{run,      ctx,   load_source, carried,     lam_start, lam_end,
                                     T,        homotopy_lam, working,  f_ext,       prescribed, u_work,
                                     start_state, u,  trial,       ctl,         force_ref, timings.copy,
                                     0,        {},          &path_state, mode.joint_continuation};
            phases.other += clock.lap();
            converged = advance_augmented_arclength(advance);
            phases.assembly += clock.lap();
            work = NewtonWork{};
            work.ref_force = force_ref;
            work.ref_moment = 1.0;
            work.reactions = std::move(advance.reactions);
        }
        if (!converged) {
            // Substeps converged before are dropped with the attempt: the retry
            // starts again from lam_start.
            cut_back_attempt(ctl, true, label, accepted, step.stabilize);
            continue;
        }
        if (working.nlgeom && !ctl.direct_mode) {
            ScreeningInput in;
            in.attempt_model = &working;
            in.parsed_model = &ctx.run_mesh(run);
            in.dof_map = &run.dof_map;
            in.u_trial = &u;
            in.u_committed = &step_u;
            in.prescribed = &prescribed.dofs;
            in.lam = lam_end;
            in.augmented = mode.augmented;
            in.switches = &run.switches.increments;
            in.springs = &run.switches.springs;
            in.features = features;
            phases.other += clock.lap();
            const bool kept = screen_converged_increment(ctl, in, label, accepted, step.stabilize);
            phases.screening += clock.lap();
            if (!kept) continue;
        }
        if (ctl.creep_active && ctl.cetol > 0.0) {
            phases.other += clock.lap();
            const bool kept = control_creep_error(ctl, trial, terms.creep_material, step.cetol > 0.0, label,
                                                  accepted, t, t_end, T, tc.max_increments);
            phases.screening += clock.lap();
            if (!kept) continue;
        }
        step_ref_force = std::max(step_ref_force, work.ref_force);
        step_ref_moment = std::max(step_ref_moment, work.ref_moment);
        if (work.hard_violation.found) refuse_direct_hard_state(work.hard_violation);
        if (features.contact_pairs) {
            run.contact_state = std::move(contact_next);
            record_friction_onset(W, contact_points, run.contact_state);
            if (run.options.verbosity >= 2) {
                std::set<std::int32_t> slaves;
                for (const ActiveContactPoint& p : contact_points) slaves.insert(p.slave_node);
                std::string line = "  contact inc " + std::to_string(accepted) + " active_slaves";
                for (std::int32_t id : slaves) line += " " + std::to_string(id);
                run.log(2, line);
            }
        }
        t = loads_at_once && t_end > T ? T : t_end;
        if (extrap) {
            ctl.lam_ref = lam_end;
            ctl.eps_ref = max_springa_relative_displacement(working, run.dof_map, u);
        }
        ++accepted;
        if (work.accepted_above_tolerance) ++run.summary.n_inc_above_tolerance;
        apply_geometric_cap(ctl);
        if (ctl.partial_separation_count >= 1 && t >= T - 1e-12) {
            throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*CONTACT PAIR",
                                             "PARTIAL SEPARATION", "", 0,
                                             "有限滑移面-面接触在步末部分脱开（分离前沿落在从面内），与 Abaqus 未对标到 "
                                             "1%，暂不支持（见 docs/feature_benchmarks/known_gaps.md）"});
        }
        phases.other += clock.lap();
        // The connectors' rows of this increment, from its start and end
        // displacements; no damping acts on this path, so none is reported.
        std::vector<ConnectorComponentResult> connector_rows;
        if (connector_table) connector_rows = connector_component_results(working, run.dof_map, u, step_u, 0.0);
        step_u = u;
        joint_path_acceptance_update(path_state, mode.joint_continuation, lam_end, run.switches.springs.joint, trial);
        step_state = std::move(trial);
        reactions = std::move(work.reactions);
        phases.state_update += clock.lap();
        const FieldResult& frame = recover_increment_frame(run, ctx, step_u, t, lam_end, step_state, contact_points);
        if (!connector_rows.empty()) write_connector_rows(run, ctx, t, connector_rows);
        phases.recovery += clock.lap();
        publish_if_due(run, ctx.run_mesh(run), frame, t, T, false);
        phases.publication += clock.lap();
        last_max_u = frame_max_u(frame);
        double mises = 0.0, peeq = 0.0;
        for (const auto& [eid, es] : step_state.elements) {
            for (const auto& gp : es.point_states) {
                mises = std::max(mises, von_mises_stress(gp.stress));
                peeq = std::max(peeq, gp.peeq);
            }
        }
        run.log(1, "[完成] " + label + " | 增量 " + std::to_string(accepted) + " | 步时刻 " + format_fixed6(t) +
                       " | 总时刻 " + format_fixed6(run.step_start_time + t) + " | 迭代 " +
                       std::to_string(ctl.iterations) + " | 已用 " + format_seconds(seconds_since(ctx.start_clock)) +
                       " | 峰值内存 " + format_mib(process_peak_working_set_bytes()));
        run.log(2, "  max|U|=" + format_fixed6(last_max_u) + " mises=" + format_fixed6(mises));
        if (hooks && hooks->on_accepted) {
            timings.increment = accepted;
            timings.iterations = ctl.iterations;
            hooks->on_accepted(timings);
        }
        timings = IncrementTimings{};
        terms.active_contact = !contact_points.empty();
        propose_next_increment(ctl, terms, accepted, t);
        ctx.umax = std::max(ctx.umax, last_max_u);
        run.run_max_u = std::max(run.run_max_u, last_max_u);
        run.run_max_mises = std::max(run.run_max_mises, mises);
        run.run_max_peeq = std::max(run.run_max_peeq, peeq);
        run.ref_force_max = step_ref_force;
        run.ref_moment_max = step_ref_moment;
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
    if (ctl.creep_active && terms.creep_material) {
        double c = 0.0;
        for (const auto& [eid, es] : step_state.elements) {
            for (const auto& gp : es.point_states) c = std::max(c, gp.ceeq);
        }
        run.log(1, "  [蠕变] 步末 Gauss max CEEQ=" + format_fixed6(c));
        if (c <= std::max(last_max_u, 1.0) * 1e-16) {
            run.log(1, "  [提示] CEEQ≈0：max|U| 可能仅来自边界位移（如 √14 弹性解）；不代表 *CREEP 已积分，请查 θ−θZ、载荷与步末 t");
        }
    }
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
