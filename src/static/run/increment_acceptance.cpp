/*
 * Handles what follows once an attempt has converged. Screening comes first and may still reject
 * the attempt; only then is its contact state moved into the run, and the accepted frame and
 * material state are searched for their peaks and logged. States that the contact formulation
 * cannot represent end the run with an InputError instead of a retry. At the step's end the creep
 * report reads the same kind of point states.
 */
#include "static/run/increment_acceptance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include "base/input_diagnostics.hpp"
#include "base/number_format.hpp"
#include "contact/laws/contact_controls.hpp"
#include "driver/resource_monitor.hpp"
#include "materials/hardening.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// The exact hard rows hold the nodes closed at the start, bilaterally: a state
// they cannot represent ends the run rather than pass for a solution.
[[noreturn]] void refuse_direct_hard_state(const DirectHardViolation& v) {
    // The value is a gap or a normal force, depending on the penetration flag, and the text has to
    // match it.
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
        // A set, because membership is asked once for each contact point.
        const std::set<std::int32_t> members(nodes.begin(), nodes.end());
        for (const ActiveContactPoint& p : points) {
            if (!members.count(p.slave_node)) continue;
            // Either a force or a pressure above the threshold is enough; a point is passed over
            // only when both are practically zero.
            if (p.normal_force <= 1e-16 && p.pressure <= 1e-16) continue;
            // The entry carries both surface names, so a node shared by two pairs starts friction
            // separately in each.
            committed.friction_onset_points.insert({pair.slave, pair.master, p.slave_node});
        }
    }
}

// Largest length of the first three components: (3, 4, 0) gives 5. An empty frame gives 0.
double frame_max_u(const FieldResult& frame) {
    double m = 0.0;
    for (const auto& [node, u] : frame.nodal_u) {
        m = std::max(m, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
    }
    return m;
}

}  // namespace

// The two controls run in turn and the first rejection returns at once. The run is const here, so
// a rejected attempt leaves the committed state untouched, while ctl carries the change that the
// retry starts from.
bool keep_converged_attempt(const RunState& run, const StepContext& ctx, AttemptWork& a, const GrowthTerms& terms,
                            const std::string& label, double t, const StepTimeControls& tc) {
    const StepDef& step = *ctx.step;
    IncrementControl& ctl = a.ctl;
    PhaseClock& clock = a.step.clock;
    IncrementPhaseSeconds& phases = a.step.phases;
    if (a.working.nlgeom && !ctl.direct_mode) {
        // Holds pointers into the attempt and the run, so it must not outlive this call.
        ScreeningInput in;
        in.attempt_model = &a.working;
        in.parsed_model = &ctx.run_mesh(run);
        in.dof_map = &run.dof_map;
        in.u_trial = &a.u;
        in.u_committed = &a.step.step_u;
        in.prescribed = &a.prescribed.dofs;
        in.lam = a.span.lam_end;
        in.augmented = a.step.mode.augmented;
        in.switches = &run.switches.increments;
        in.springs = &run.switches.springs;
        in.features = ctx.features;
        // Closing the lap before the call keeps earlier work out of the screening time.
        phases.other += clock.lap();
        const bool kept = screen_converged_increment(ctl, in, label, a.accepted, step.stabilize);
        phases.screening += clock.lap();
        if (!kept) return false;
    }
    // Creep control needs both active creep and a positive tolerance; without them the attempt is
    // kept as it is.
    if (ctl.creep_active && ctl.cetol > 0.0) {
        phases.other += clock.lap();
        const bool kept = control_creep_error(ctl, a.trial, terms.creep_material, step.cetol > 0.0, label, a.accepted,
                                              t, a.span.t_end, a.step.period, tc.max_increments);
        phases.screening += clock.lap();
        if (!kept) return false;
    }
    return true;
}

void commit_increment_contact(RunState& run, const StepContext& ctx, AttemptWork& a, int accepted) {
    // Comes before the early return and the move, so a violated hard constraint is caught even
    // without the contact-pair feature and never reaches the committed state.
    if (a.work.hard_violation.found) refuse_direct_hard_state(a.work.hard_violation);
    if (!ctx.features.contact_pairs) return;
    // The onsets must be recorded after this move, which would otherwise overwrite them. The
    // attempt's contact_next is spent from here on.
    run.contact_state = std::move(a.contact_next);
    record_friction_onset(ctx.model, a.contact_points, run.contact_state);
    if (run.options.verbosity >= 2) {
        // The set sorts the ids and drops repeats: points on slaves 12, 7 and 12 are listed as 7
        // 12.
        std::set<std::int32_t> slaves;
        for (const ActiveContactPoint& p : a.contact_points) slaves.insert(p.slave_node);
        std::string line = "  contact inc " + std::to_string(accepted) + " active_slaves";
        for (std::int32_t id : slaves) {
            line += ' ';
            line += std::to_string(id);
        }
        run.log(2, line);
    }
}

void refuse_partial_separation_at_step_end(const IncrementControl& ctl, double t, double period) {
    // Partial separation is tolerated during the step and refused only at its end. With a period
    // of 1 it passes at t = 0.5 and throws at t = 1; the 1e-12 absorbs rounding in the summed
    // time.
    if (ctl.partial_separation_count >= 1 && t >= period - 1e-12) {
        throw InputError(InputDiagnostic{InputErrorCode::UNSUPPORTED_PARAMETER, "*CONTACT PAIR",
                                         "PARTIAL SEPARATION", "", 0,
                                         "有限滑移面-面接触在步末部分脱开（分离前沿落在从面内），与 Abaqus 未对标到 "
                                         "1%，暂不支持（见 docs/feature_benchmarks/known_gaps.md）"});
    }
}

IncrementPeaks report_accepted_increment(const RunState& run, const StepContext& ctx, const std::string& label,
                                         int accepted, double t, int iterations, const FieldResult& frame,
                                         const PlasticState& state) {
    IncrementPeaks peaks;
    peaks.max_u = frame_max_u(frame);
    // The two maxima are taken independently and may come from different points. They are computed
    // at any verbosity because the caller needs them for the run's own peaks.
    for (const auto& [eid, es] : state.elements) {
        for (const auto& gp : es.point_states) {
            peaks.mises = std::max(peaks.mises, von_mises_stress(gp.stress));
            peaks.peeq = std::max(peaks.peeq, gp.peeq);
        }
    }
    // The process peak is read from the system only for a line that is written.
    if (run.logs(1))
        run.log(1, "[完成] " + label + " | 增量 " + std::to_string(accepted) + " | 步时刻 " + format_fixed6(t) +
                       " | 总时刻 " + format_fixed6(run.step_start_time + t) + " | 迭代 " +
                       std::to_string(iterations) + " | 已用 " + format_seconds(seconds_since(ctx.start_clock)) +
                       " | 峰值内存 " + format_mib(process_peak_working_set_bytes()));
    run.log(2, "  max|U|=" + format_fixed6(peaks.max_u) + " mises=" + format_fixed6(peaks.mises));
    return peaks;
}

void report_step_creep(const RunState& run, const IncrementControl& ctl, bool creep_material,
                       const PlasticState& state, double last_max_u) {
    // Both are required: active creep control and a material that creeps.
    if (!ctl.creep_active || !creep_material) return;
    double c = 0.0;
    for (const auto& [eid, es] : state.elements) {
        for (const auto& gp : es.point_states) c = std::max(c, gp.ceeq);
    }
    run.log(1, "  [蠕变] 步末 Gauss max CEEQ=" + format_fixed6(c));
    // The threshold grows with the displacement but not below 1e-16: a last peak of 0.5 gives
    // 1e-16, one of 1000 gives 1e-13. The floor keeps it positive when nothing moved.
    if (c <= std::max(last_max_u, 1.0) * 1e-16) {
        run.log(1, "  [提示] CEEQ≈0：max|U| 可能仅来自边界位移（如 √14 弹性解）；不代表 *CREEP 已积分，请查 θ−θZ、载荷与步末 t");
    }
}

}  // namespace quellarion
