#include "static/step/frame_publication.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "assembly/element_stiffness.hpp"
#include "assembly/inertia_relief.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/node_transforms.hpp"
#include "driver/live_results.hpp"
#include "base/path_util.hpp"
#include "driver/resource_monitor.hpp"
#include "static/step/frame_retirement.hpp"
#include "static/state/run_log.hpp"
#include "fields/temperature.hpp"
#include "results/postprocess.hpp"

namespace quellarion {

void untransform_node_displacements(std::vector<double>& u, const NodeTransforms& transforms,
                                    const DofMap& dof_map) {
    if (transforms.empty()) return;
    const int dpn = dof_map.dofs_per_node;
    for (const auto& [node, T] : transforms) {
        auto it = dof_map.node_index.find(node);
        if (it == dof_map.node_index.end()) continue;
        for (int block = 0; block < (dpn >= 6 ? 2 : 1); ++block) {
            const std::size_t o = static_cast<std::size_t>(it->second) * dpn + 3 * block;
            if (o + 2 >= u.size()) continue;
            const double a = u[o], b = u[o + 1], c = u[o + 2];
            for (int r = 0; r < 3; ++r) u[o + r] = T[3 * r] * a + T[3 * r + 1] * b + T[3 * r + 2] * c;
        }
    }
}

namespace {

void dump_u_dof(const RunState& run, const std::vector<double>& u) {
    std::ofstream f(path_join(run.options.result_dir, "U_dof.txt"));
    if (!f) return;
    const int dpn = run.dof_map.dofs_per_node;
    char buf[64];
    for (std::size_t i = 0; i < run.dof_map.node_ids.size(); ++i) {
        f << run.dof_map.node_ids[i];
        for (int d = 0; d < dpn; ++d) {
            const std::size_t g = i * dpn + d;
            std::snprintf(buf, sizeof buf, "%.17e", g < u.size() ? u[g] : 0.0);
            f << ' ' << buf;
        }
        f << '\n';
    }
}

}  // namespace

const FieldResult& recover_linear_frame(RunState& run, const StepContext& ctx,
                                        const std::vector<double>& U, double t,
                                        std::int32_t increment) {
    const Model& model = ctx.model;
    std::vector<double> ug = U;
    untransform_node_displacements(ug, ctx.node_transforms, run.dof_map);
    inertia_relief_project_disp(ctx.inertia_relief, ug);
    if (run.switches.results.debug_displacements) dump_u_dof(run, ug);
    const auto dT = nodal_delta_temperature(model, 1.0);
    // Structural elements are recovered from their integration points.
    PlasticState field_state;
    const bool with_states = ctx.features.structural_field_gps;
    if (with_states) {
        refresh_structural_plastic_state_for_fields(run.kernels, model, run.dof_map, *ctx.constraints, ug,
                                                    field_state, model.nlgeom);
    }
    auto t0 = std::chrono::steady_clock::now();
    FieldResult frame = compute_fields(run.kernels, model, run.dof_map, ug, dT, t, increment,
                                       with_states ? &field_state : nullptr);
    run.summary.field_recovery_seconds += seconds_since(t0);
    run.guard("field_recovery");
    run.log(2, "phase=field_recovery seconds=" + format_fixed6(run.summary.field_recovery_seconds) +
                   " peak_working_set_bytes=" + std::to_string(run.summary.peak_working_set_bytes));
    if (ctx.index != 0 && !run.frames.empty()) {
        std::set<std::int32_t> used;
        for (const auto& [id, e] : model.elements) used.insert(e.nodes.begin(), e.nodes.end());
        const auto& last = run.frames.back().nodal_u;
        for (const auto& [node, xyz] : ctx.run_mesh(run).nodes) {
            if (used.count(node)) continue;
            auto it = last.find(node);
            if (it != last.end()) frame.nodal_u[node] = it->second;
        }
    }
    return keep_frame(run, ctx.run_mesh(run), std::move(frame));
}

void publish_if_due(RunState& run, const Model& run_mesh, const FieldResult& frame, double t,
                    double step_period, bool plain_step) {
    if (!run.publisher || !run.options.asc2_enabled) return;
    bool due = plain_step;
    if (!due) {
        const std::size_t every = static_cast<std::size_t>(std::max(1, run.options.live_output_every));
        due = run.frames.size() % every == 0 || t >= step_period - 1e-12;
    }
    if (!due) return;
    // The frame may still be going to disk when publish returns (the run
    // settles it before it reads the published list): the phase is the time
    // the run spent here.
    const auto t0 = std::chrono::steady_clock::now();
    if (!run.frames.empty() && &frame == &run.frames.back() && !run.retired.newest.empty()) {
        // The newest frame is completed, formatted and checked on the
        // publishing thread while the run goes on; the run settles it before
        // it changes its frames or leaves the step whose mesh it reads.
        FieldResult& newest = run.frames.back();
        DeferredNodalPrincipals* pending = &run.retired.newest;
        run.retired.newest_published = true;
        FrameChecks* checks = &frame_checks(run, run_mesh);
        const std::size_t k = run.frames.size() - 1, j = run.published_frames.size();
        // A published frame leaves memory once the next one is made: its
        // displacement table for the final tables is written here too, from
        // the second frame on (the final tables take a table per frame only
        // from two frames on; the first frame's is written when it leaves).
        const bool table = run.options.csv_enabled && run.frames.size() >= 2;
        const Model* mesh = &run_mesh;
        run.publisher->publish(
            run_mesh, newest, run.step_index, run.step_start_time + t,
            [pending, checks, &newest, &run, mesh, k, table] {
                pending->complete(newest);
                if (table) spool_frame_table(run, *mesh, k);
                checks->add(newest);
            },
            // Once listed, on the committing thread: the frame may be gone.
            [&run, k, j] { join_published_frame(run, k, j); });
    } else {
        run.publisher->publish(run_mesh, frame, run.step_index, run.step_start_time + t);
        break_frame_join(run);
    }
    // Only a frame of the run's own list can stand for it in the final file.
    if (!run.frames.empty() && &frame == &run.frames.back()) {
        run.published_frames.push_back(run.frames.size() - 1);
    } else {
        run.published_frames.push_back(static_cast<std::size_t>(-1));
    }
    if (run.logs(2)) run.log(2, phase_line("publish_frame", seconds_since(t0), process_peak_working_set_bytes()));
}

}  // namespace quellarion
