/*
 * Solves a linear static step and then closes it. With active connector damping the step marches
 * through time increments, each with its own load vector and a history term from the last
 * committed displacement; without damping it starts from one increment of the step's effective
 * time, using loads prepared at set-up. Each displacement is checked against the supports, turned
 * into a frame and stored in run.u, which the next increment reads as its old state.
 * run_linear_step comes before complete_step, which reports the step's maximum and moves the run's
 * clock and step index on.
 */
#include "static/run/linear_step.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "assembly/coupling_boundary.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/rotation_pins.hpp"
#include "assembly/spring_equilibrium.hpp"
#include "assembly/tie_boundary_overconstraint.hpp"
#include "assembly/initial_stress_load.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/thermal_load.hpp"
#include "base/number_format.hpp"
#include "base/path_util.hpp"
#include "fields/temperature.hpp"
#include "input/resolution/steps.hpp"
#include "base/input_diagnostics.hpp"
#include "driver/resource_monitor.hpp"
#include "model/model_queries.hpp"
#include "results/checked_output.hpp"
#include "results/invariants.hpp"
#include "static/step/connector_table.hpp"
#include "static/step/frame_publication.hpp"
#include "static/newton/linear_backends.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_path.hpp"
#include "structural/springs.hpp"
#include "assembly/connector_equations.hpp"

namespace quellarion {

namespace {

// Largest translation magnitude over the frame's nodes, from the first three components only: (3,
// 4, 0) gives 5. A frame without nodal displacements gives 0.
double frame_max_u(const FieldResult& frame) {
    double m = 0.0;
    for (const auto& [node, v] : frame.nodal_u) m = std::max(m, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    return m;
}

// A support on a DOF that a constraint line determines cannot act: the solve
// sets that DOF from its masters. When the two disagree the support was not
// there, so the run stops instead of reporting it as held.
void refuse_overridden_supports(const RunState& run, const Model& model,
                                const AffineConstraints& constraints, const std::vector<double>& U) {
    if (constraints.empty() || model.boundary_values.empty()) return;
    // The largest entry of U sets the scale of the comparison below, so a support of value 0 is
    // not judged by an absolute zero.
    double scale = 0.0;
    for (double v : U) scale = std::max(scale, std::abs(v));
    for (const auto& [key, value] : model.boundary_values) {
        const int g = gdof(run.dof_map, key.first, key.second);
        // Only supports whose DOF exists in U and is set by a constraint can conflict; the others
        // are left to the solve.
        if (g < 0 || static_cast<std::size_t>(g) >= U.size() || !constraints.is_constrained(g)) continue;
        // A coupling reference node is held by a penalty spring, near its value by design.
        if (coupling_boundary_held(model, key.first, key.second)) continue;
        const double held = U[static_cast<std::size_t>(g)];
        // The tolerance is relative to the larger of the solution and the prescribed value: with a
        // largest entry of 2.0 and a support of 0.5, a difference up to 2e-8 passes. When both are
        // zero, exact agreement still passes because the comparison includes equality.
        if (std::abs(held - value) <= 1e-8 * std::max(scale, std::abs(value))) continue;
        const InputWarning* site = dependent_support_warning(model, key.first, key.second);
        throw InputError(InputDiagnostic{
            InputErrorCode::INVALID_INPUT, "*BOUNDARY", "", site != nullptr ? site->source : model.deck_path,
            site != nullptr ? site->line : 0,
            "边界条件作用于约束方程的从属自由度，与约束决定的值矛盾 node=" + std::to_string(key.first) +
                " dof=" + std::to_string(key.second) + " boundary=" + format_sci12(value) +
                " constrained=" + format_sci12(held)});
    }
}

// Loads of a viscous increment at step time t: the step's loads at fraction
// t / T, plus the damping history C u_old / dt.
std::vector<double> viscous_increment_load(RunState& run, StepContext& ctx, const TripletList& damping, double t,
                                           double dt) {
    const StepDef& step = *ctx.step;
    Model& W = ctx.model;
    const double T = step.time_period;
    // A step without a positive period takes its loads at full fraction instead of dividing by
    // zero.
    const double x = T > 0.0 ? t / T : 1.0;
    const StepLoadSource src = step_load_source(run, T, nullptr, run.model);
    apply_loads_at_fraction(src, W, x, t);
    for (const auto& [node, rec] : run.active_temp) {
        double v = 0.0;
        if (!rec.amplitude.empty()) {
            // With an amplitude the factor at time t scales the value directly, and the start
            // temperature plays no part.
            v = rec.value * step_amplitude_factor(src, rec.amplitude, t);
        } else {
            auto it = ctx.start_temperatures.find(node);
            // Without an amplitude the temperature ramps linearly from the step's start, taken as
            // 0 for a node with no start entry. From 20 to 100 at x = 0.25 it is 0.75 * 20 + 0.25
            // * 100 = 40.
            v = (1.0 - x) * (it == ctx.start_temperatures.end() ? 0.0 : it->second) + x * rec.end_value;
        }
        // The working model is overwritten at each increment, and this must happen before the
        // thermal load below is assembled from it.
        W.temperatures[node] = v;
    }
    // Shared through the run: the connector table rows of this same increment are later computed
    // with this value, so it must match the dt used for the history term.
    run.step_kernel_state.connector_inv_dt = 1.0 / dt;
    const std::size_t n = static_cast<std::size_t>(run.dof_map.ndof);
    std::vector<double> F(n, 0.0);
    if (!run.options.skip_mechanical) {
        F = assemble_mechanical_load(run.kernels, W, run.dof_map, true, ctx.load_context());
        if (!W.initial_stresses.empty()) {
            std::vector<double> f = assemble_initial_stress_load(run.kernels, W, run.dof_map);
            // The contribution is turned into the node axes before it is added, and the sum stops
            // at the shorter of the two vectors.
            rotate_into_node_axes(f, ctx.node_transforms, run.dof_map);
            for (std::size_t i = 0; i < n && i < f.size(); ++i) F[i] += f[i];
        }
    }
    if (!run.options.skip_thermal) {
        std::vector<double> f = assemble_thermal_load(run.kernels, W, run.dof_map, nodal_delta_temperature(W, 1.0));
        rotate_into_node_axes(f, ctx.node_transforms, run.dof_map);
        for (std::size_t i = 0; i < n && i < f.size(); ++i) F[i] += f[i];
    }
    const double inv_dt = 1.0 / dt;
    // The damping force C (u - u_old) / dt has its known part moved to the right-hand side. An
    // entry of 10 with dt = 0.5 and u_old = 0.02 adds 10 * 2 * 0.02 = 0.4. run.u must therefore
    // still hold the previous increment's displacement here; an index outside either vector
    // throws.
    for (const Triplet& c : damping) {
        F.at(static_cast<std::size_t>(c.row)) += c.value * inv_dt * run.u.at(static_cast<std::size_t>(c.col));
    }
    return F;
}

}  // namespace

// Advances from 0 to the step period, solving for the total displacement at each time reached.
// Failures leave as exceptions, and what earlier increments stored in the run stays there.
void run_linear_step(RunState& run, StepContext& ctx) {
    const StepDef& step = *ctx.step;
    Model& W = ctx.model;
    TripletList damping;
    if (ctx.features.connector_damping) {
        damping = connector_damping_triplets(W, run.dof_map);
        if (damping.empty())
            run.log(1, "[提示] 当前步没有活动的黏性连接器分量：未使用行为或连接器已被移除；按当前活动模型求解");
    }
    // Decided by the damping entries found, not by the feature flag, so a step whose damping
    // connectors are inactive takes the undamped path.
    const bool viscous = !damping.empty();
    const double T = step.time_period;
    const double dt0 = viscous ? std::min(step.initial_increment, step.max_increment) : ctx.t_eff;
    // The negated comparison also catches NaN, which would otherwise slip past a plain test for
    // dt0 <= 0.
    if (!(dt0 > 0.0) || !std::isfinite(dt0)) {
        throw std::runtime_error("静力连接器阻尼的时间增量必须是有限正数");
    }
    const bool connector_table = run.options.csv_enabled && ctx.features.connector_sections;
    const bool springs = ctx.features.nonlinear_springs;
    // The table solver is chosen only for small displacements without plastic elements; damping
    // rules it out again further down.
    const bool spring_route = !W.nlgeom && !ctx.features.plastic_elements && springs;
    double t = 0.0;
    double dt = dt0;
    int n = 0;
    // The margin keeps rounding in the summed increments from starting one more, vanishingly small
    // increment at the end.
    while (t < T - 1e-12) {
        // Tested before the increment starts, so exactly max_increments may be solved. A step that
        // ends with the last permitted one leaves the loop normally.
        if (n >= step.max_increments) {
            throw std::runtime_error("连接器静力阻尼达到输入规定的最大增量数，保留已提交帧");
        }
        // The last increment is cut to land on the period: at t = 0.9125 of 1.0, a dt of 0.50625
        // becomes 0.0875.
        dt = std::min(dt, T - t);
        t += dt;
        std::vector<double> F;
        if (viscous) {
            F = viscous_increment_load(run, ctx, damping, t, dt);
            // The ramped values were written afresh: a tie slave's support
            // moves to its master again before the DOFs are listed.
            resolve_tie_boundary_overconstraints(W, run.dof_map, *ctx.constraints);
            ctx.prescribed = prescribed_dofs(W, run.dof_map);
        } else {
            // The step's prescribed DOFs were found at its set-up from this same model.
            F.assign(ctx.f_mech.size(), 0.0);
            for (std::size_t i = 0; i < F.size(); ++i) F[i] = ctx.f_therm[i] + ctx.f_init[i] + ctx.f_mech[i];
        }
        ++n;
        run.log(1, "[求解] " + step.name + " | 增量 " + std::to_string(n) + " | 目标步时刻 " +
                       format_fixed6(t) + " | 总时刻 " + format_fixed6(run.step_start_time + t));
        const bool debug_spring = run.switches.assembly.debug_spring;
        std::vector<double> U;
        if (spring_route && !viscous) {
            if (debug_spring) {
                run.log(1, std::string("spring_nl_equilibrium=1 use_sparse=") + (run.dense ? "0" : "1") +
                               " damped=0 nl_springs=1");
            }
            // Tabled springs solved with their initial stiffness would be silently
            // wrong. The reader refuses a model of more than 800 DOFs; a smaller
            // one is sparse only by the options, known to the run alone.
            if (!run.dense) {
                const auto tabled = std::find_if(W.springs.begin(), W.springs.end(),
                                                 [](const SpringDef& s) { return !s.table.empty(); });
                const auto e = W.elements.find(tabled->element);
                const bool known = e != W.elements.end();
                throw InputError(InputDiagnostic{
                    InputErrorCode::UNSUPPORTED_PARAMETER, "*SPRING", "NONLINEAR",
                    known && !e->second.source.empty() ? e->second.source : W.deck_path, known ? e->second.line : 0,
                    "非线性弹簧（力-位移表）在稀疏线性步中（选项要求稀疏求解）不能按线性刚度求解，暂不支持"});
            }
            // Copies, so that the pins added for this solver do not enter the step's own list of
            // prescribed DOFs.
            std::vector<int> dofs = ctx.prescribed.dofs;
            std::vector<double> values = ctx.prescribed.values;
            append_inactive_solid_rotation_pins(W, run.dof_map, dofs, values);
            // This solver takes the three load parts separately, so the summed F is not used on
            // this route.
            U = solve_linear_nonlinear_spring_equilibrium(run.kernels, W, run.dof_map, ctx.f_mech, ctx.f_therm, ctx.f_init,
                                                          dofs, values);
            AffineConstraints& constraints = *ctx.constraints;
            // An empty constraint set is filled and closed here, because distribute needs it to
            // set the dependent DOFs from their masters and the support check below reads the same
            // set.
            if (constraints.empty()) {
                populate_affine_constraints(run.kernels, constraints, W, run.dof_map);
                constraints.close();
            }
            constraints.distribute(U);
        } else {
            if (debug_spring) {
                std::string line = "spring_nl_equilibrium=0 use_sparse=";
                line += run.dense ? "0" : "1";
                line += viscous ? " damped=1 nl_springs=" : " damped=0 nl_springs=";
                line += springs ? "1" : "0";
                run.log(1, line);
            }
            U = solve_linear_system(run, W, step, *ctx.constraints, F, ctx.prescribed);
        }
        // Runs before the frame is recovered and run.u is replaced, so a contradicted support
        // leaves no result of this increment behind.
        refuse_overridden_supports(run, W, *ctx.constraints, U);
        // No later solve of the run can use this factorisation: its memory,
        // freed before the results are recovered, serves them instead of
        // fresh pages.
        if (!(t < T - 1e-12) && static_cast<std::size_t>(ctx.index) + 1 >= ctx.run_mesh(run).steps.size()) {
            run.factor.release_diagnostics_matrix();
            // Cleared together with the release, so the run no longer offers the factorisation for
            // reuse.
            run.reuse.reusable = false;
        }
        std::vector<ConnectorComponentResult> rows;
        if (connector_table) {
            // The rows need the displacement from before this increment, so they are computed
            // ahead of the assignment to run.u. If its size differs from U, as when nothing has
            // been stored yet, zeros stand in.
            const std::vector<double> u_old = run.u.size() == U.size() ? run.u : std::vector<double>(U.size(), 0.0);
            rows = connector_component_results(W, run.dof_map, U, u_old, run.step_kernel_state.connector_inv_dt);
        }
        // Damped increments are numbered on from the frames the run already holds, so with 4
        // frames the next is 5; an undamped step uses its own position, counted from 1.
        const auto increment = viscous ? static_cast<std::int32_t>(run.frames.size() + 1) : ctx.index + 1;
        const FieldResult& frame = recover_linear_frame(run, ctx, U, t, increment);
        if (!rows.empty()) write_connector_rows(run, ctx, t, rows);
        // From here on this displacement is the old state for the next increment's damping history
        // and connector rows.
        run.u = U;
        publish_if_due(run, ctx.run_mesh(run), frame, t, T, !viscous);
        ctx.umax = std::max(ctx.umax, frame_max_u(frame));
        for (const auto& [node, s] : frame.nodal_s) run.run_max_mises = std::max(run.run_max_mises, von_mises(s));
        for (const auto& [node, p] : frame.nodal_peeq) run.run_max_peeq = std::max(run.run_max_peeq, p);
        // The first two increments share one size; growth by half starts after the second, up to
        // the maximum. With 0.1 initially, a maximum of 1 and a period of 1, the sizes are 0.1,
        // 0.1, 0.15, 0.225, 0.3375 and a trimmed 0.0875. A direct step keeps its size.
        if (viscous && !step.direct && n != 1) dt = std::min(step.max_increment, 1.5 * dt);
        run.guard("connector_static_increment");
        run.run_max_u = std::max(run.run_max_u, ctx.umax);
    }
}

// Closes the step after its solve. The log lines come first because they need the start time of
// this step, before it is advanced.
void complete_step(RunState& run, StepContext& ctx) {
    const StepDef& step = *ctx.step;
    run.log(1, "[完成] " + step.name + " | 步时刻 " + format_default(ctx.t_eff) + " | 总时刻 " +
                   format_default(run.step_start_time + ctx.t_eff) + " | 用时 " +
                   format_seconds(seconds_since(ctx.start_clock)) + " | 峰值内存 " +
                   format_mib(process_peak_working_set_bytes()));
    run.log(2, "  max|U|=" + format_fixed6(ctx.umax));
    run.step_start_time += step.time_period;
    // The step's targets are kept for the next step, but without their temperatures, which are
    // dropped from the copy and remain in ctx.
    run.previous_targets = ctx.targets;
    run.previous_targets.temperatures.clear();
    ctx.property_scope.reset();
    ctx.own_constraints.reset();
    // The plain pointer is cleared along with the owned set, so nothing can reach released
    // constraints through the context.
    ctx.constraints = nullptr;
    run.step_index += 1;
}

}  // namespace quellarion
