/*
 * Loads the model at a given fraction of a step and turns an accepted solution into a result
 * frame. Loading fills a working copy of the step model, with ramps that blend the previous step's
 * targets into this step's, and derives the external force vector and the prescribed DOFs from
 * that copy. Reactions of released supports are gathered as a list of DOFs and forces, which
 * loading then fades out. Recovery changes its own copy of the solution and reuses the maps of the
 * frame before, so it makes room first, computes the fields next and stores the frame last.
 */
#include "static/step/increment_attempt.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>

#include "assembly/coupling_constraints.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/inertia_relief.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/tie_boundary_overconstraint.hpp"
#include "base/input_diagnostics.hpp"
#include "base/number_format.hpp"
#include "contact/laws/contact_controls.hpp"
#include "contact/output/nodal_output.hpp"
#include "contact/laws/pressure_laws.hpp"
#include "driver/resource_monitor.hpp"
#include "fields/temperature.hpp"
#include "materials/creep.hpp"
#include "materials/hardening.hpp"
#include "model/element_traits.hpp"
#include "model/amplitudes.hpp"
#include "model/element_lookup.hpp"
#include "model/model_queries.hpp"
#include "results/postprocess.hpp"
#include "static/step/connector_table.hpp"
#include "static/step/frame_publication.hpp"
#include "static/step/frame_retirement.hpp"
#include "static/newton/newton_iteration.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "static/step/step_path.hpp"
#include "assembly/connector_equations.hpp"
#include "structural/connector_laws.hpp"
#include "structural/springs.hpp"

namespace quellarion {

void apply_attempt_loads(const RunState& run, const StepContext& ctx, const StepLoadSource& src, Model& working,
                         double lam, double lam_prev, double t, double lam_end,
                         const std::vector<std::pair<int, double>>& carried, const std::vector<double>& u_work,
                         double& homotopy_lam, StepKernelState& kernel_state, std::vector<double>& f_ext,
                         PrescribedDofs& prescribed, double& copy_seconds, bool loads_only) {
    const Model& step_model = ctx.model;
    const auto copy_start = std::chrono::steady_clock::now();
    // The members set below are set whole; everything else is the step model's.
    if (loads_only) working.generation.renew();
    else working = step_model;
    copy_seconds += seconds_since(copy_start);
    const double total_start = run.step_start_time;
    const auto step_amplitude = [&](const std::string& name) {
        return amplitude_factor(step_model, name, t, total_start);
    };
    // In a *VISCO step each substep sees the boundary values of the attempt's end, while the
    // concentrated loads below still ramp with lam.
    const double a_bc = ctx.step->visco ? lam_end : lam;
    working.boundary_values.clear();
    for (const auto& [key, rec] : run.active_boundary) {
        if (!rec.amplitude.empty()) {
            // The amplitude gives a rate for these types, so time turns it into a displacement: an
            // acceleration of 2 at t = 3 gives 0.5 * 9 * 2 = 9 before the amplitude factor.
            double type_factor = 1.0;
            if (rec.type == "VELOCITY") type_factor = t;
            else if (rec.type == "ACCELERATION") type_factor = 0.5 * t * t;
            working.boundary_values[key] = rec.value * type_factor * step_amplitude(rec.amplitude);
        } else {
            // A DOF without an earlier target ramps from zero. With prev = 2, end_value = 6 and
            // a_bc = 0.25 the value is 0.75 * 2 + 0.25 * 6 = 3.
            auto it = run.previous_targets.prescribed.find(key);
            const double prev = it == run.previous_targets.prescribed.end() ? 0.0 : it->second;
            working.boundary_values[key] = (1.0 - a_bc) * prev + a_bc * rec.end_value;
        }
    }
    // Supports the step set-up fixed beyond the records (nodes of removed
    // elements) keep their values. Taken from the step's targets, not from the
    // step model, whose values were already reconciled with the ties at full load.
    for (const auto& [key, v] : ctx.targets.prescribed) {
        if (!run.active_boundary.count(key)) working.boundary_values[key] = v;
    }
    working.cload_values.clear();
    for (const auto& [key, rec] : run.active_cload) {
        if (!rec.amplitude.empty()) {
            working.cload_values[key] = rec.value * step_amplitude(rec.amplitude);
        } else {
            auto it = run.previous_targets.cloads.find(key);
            const double prev = it == run.previous_targets.cloads.end() ? 0.0 : it->second;
            working.cload_values[key] = (1.0 - lam) * prev + lam * rec.end_value;
        }
    }
    // A load of the previous step that is no longer active ramps off instead of vanishing at once:
    // 100 becomes 75 at lam = 0.25 and 0 at lam = 1.
    for (const auto& [key, prev] : run.previous_targets.cloads) {
        if (!run.active_cload.count(key)) working.cload_values[key] = (1.0 - lam) * prev;
    }
    working.body_forces = active_body_forces_at(src, lam, t);
    working.face_pressures = active_face_pressures_at(src, lam, t);
    const bool homotopy = run.switches.springs.table.force_homotopy;
    if (homotopy) {
        const double table = max_springa_table_abscissa(working);
        const double eps = max_springa_engineering_strain(working, run.dof_map, u_work);
        // Latched once: a value of zero or more is kept, so later substeps measure the homotopy
        // from the same start. The strain comes from u_work, hence lam_prev and not lam.
        if (table > 0.0 && table <= eps + 1e-9 && homotopy_lam < 0.0) homotopy_lam = lam_prev;
    }
    // The substep's Newton iterations read it; a retry sets it afresh.
    kernel_state.springa_extrapolation_blend = springa_extrapolation_blend_at(homotopy, homotopy_lam, lam);
    const std::size_t n = static_cast<std::size_t>(run.dof_map.ndof);
    if (run.options.skip_mechanical) {
        f_ext.assign(n, 0.0);
    } else {
        // Assembled from working, so the concentrated loads, body forces and face pressures must
        // be set by now.
        f_ext = assemble_mechanical_load(run.kernels, working, run.dof_map, false, ctx.load_context());
        // A carried reaction of 40 still adds 30 at lam = 0.25, and nothing is left at full load.
        if (1.0 - lam > 0.0) {
            for (const auto& [g, force] : carried) f_ext[static_cast<std::size_t>(g)] += (1.0 - lam) * force;
        }
    }
    // A tie slave's ramped support moves to its master at this level too.
    resolve_tie_boundary_overconstraints(working, run.dof_map, *ctx.constraints);
    // Collected last, so that it sees the supports as the tie resolution left them.
    prescribed = prescribed_dofs(working, run.dof_map);
}

// Runs the correction on a scratch copy only to learn which DOFs it writes; u_start stays as it
// is. The result is sorted and free of duplicates, and empty without nlgeom.
std::vector<int> rotation_corrected_dofs(const StepContext& ctx, const Model& working, const DofMap& map,
                                         const std::vector<double>& u_start) {
    std::vector<int> touched;
    if (!working.nlgeom) return touched;
    std::vector<double> scratch = u_start;
    ctx.constraints->distribute(scratch);
    correct_finite_rotation_couplings(ctx.model, map, scratch, &touched);
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    return touched;
}

std::vector<std::pair<int, double>> build_carried_forces(const RunState& run, const StepContext& ctx,
                                                         const std::vector<double>& reactions,
                                                         bool loads_at_once) {
    std::vector<std::pair<int, double>> carried;
    if (ctx.index == 0 || reactions.empty() || loads_at_once) return carried;
    // Nodes that belong to an element of this step's model; a released support on another node
    // carries no force over.
    std::set<std::int32_t> anchored;
    for (const auto& [id, e] : ctx.model.elements) anchored.insert(e.nodes.begin(), e.nodes.end());
    const int dpn = run.dof_map.dofs_per_node;
    for (const auto& [key, v] : run.previous_targets.prescribed) {
        if (run.active_boundary.count(key) || !anchored.count(key.first)) continue;
        auto it = run.dof_map.node_index.find(key.first);
        if (it == run.dof_map.node_index.end() || key.second < 1 || key.second > dpn) continue;
        // DOF numbers in the key start at 1, equations at 0: node index 4 with 3 DOFs per node and
        // DOF 2 gives 4 * 3 + 2 - 1 = 13.
        const long g = static_cast<long>(it->second) * dpn + key.second - 1;
        if (g < 0 || g >= static_cast<long>(reactions.size())) continue;
        const double r = reactions[static_cast<std::size_t>(g)];
        // A NaN reaction would spread into the load vector, and a zero one adds nothing.
        if (r == 0.0 || std::isnan(r)) continue;
        carried.emplace_back(static_cast<int>(g), r);
    }
    return carried;
}

const FieldResult& recover_increment_frame(RunState& run, const StepContext& ctx, const std::vector<double>& u,
                                           double t, double lam, const PlasticState& state,
                                           const std::vector<ActiveContactPoint>& contact_points) {
    const Model& model = ctx.model;
    // The order matters: the constraints and the rotation correction work in nodal axes, so they
    // come before the turn to global components.
    std::vector<double> ug = u;
    ctx.constraints->distribute(ug);
    correct_finite_rotation_couplings(model, run.dof_map, ug);
    untransform_node_displacements(ug, ctx.node_transforms, run.dof_map);
    inertia_relief_project_disp(ctx.inertia_relief, ug);
    const auto dT = nodal_delta_temperature(model, lam);
    // Declared out here because states may point to it until compute_fields returns.
    PlasticState field_state;
    const PlasticState* states = state.elements.empty() ? nullptr : &state;
    if (ctx.features.structural_field_gps) {
        refresh_structural_plastic_state_for_fields(run.kernels, model, run.dof_map, *ctx.constraints, ug, field_state,
                                                    model.nlgeom);
        states = &field_state;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // The frame takes over the maps of the one before, and its maps are
    // filled by its publication (or when the run next settles its frames).
    FieldResult spare = make_room_for_frame(run, ctx.run_mesh(run));
    // The frame is not in run.frames yet, so its 1-based increment is the size plus one: the
    // fourth frame is made while three are held.
    FieldResult frame = compute_fields(run.kernels, model, run.dof_map, ug, dT, t,
                                       static_cast<std::int32_t>(run.frames.size() + 1), states, std::move(spare),
                                       &run.retired.newest);
    // Filled before keep_frame, which may check the frame at once.
    if (ctx.features.contact_pairs) compute_contact_nodal_fields(model, contact_points, frame);
    // Includes make_room_for_frame, and so its wait for the frame being published.
    run.summary.field_recovery_seconds += seconds_since(t0);
    // The flag must be true: run.retired.newest may already belong to this frame, and settling
    // again inside keep_frame would complete the previous frame with it.
    return keep_frame(run, ctx.run_mesh(run), std::move(frame), true);
}

}  // namespace quellarion
