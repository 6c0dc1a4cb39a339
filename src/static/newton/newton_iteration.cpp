#include "static/newton/newton_iteration.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>

#include "assembly/internal_force.hpp"
#include "base/heap_release.hpp"
#include "model/element_lookup.hpp"
#include "model/model_queries.hpp"
#include "static/newton/newton_contact.hpp"
#include "static/newton/newton_convergence.hpp"
#include "static/newton/newton_dofs.hpp"
#include "static/newton/newton_line_search.hpp"
#include "static/newton/newton_residual.hpp"
#include "static/newton/newton_tangent.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

namespace {


int max_newton_iterations(const IncrementControl& ctl, int increment_index, bool rebuild, bool has_springs,
                          const ContactTerms& ct) {
    int max_iterations = 25;
    if (ctl.direct_mode) max_iterations = rebuild || has_springs ? 100 : 50;
    else if (ctl.cutbacks == 0 && increment_index == 0 && ct.gap_scale > 0.0) max_iterations = 100;
    else if (ctl.dt <= 1.5 * ctl.dt_min || ct.pairs) max_iterations = 50;
    return max_iterations;
}

// The constraints of an iteration: the step's, a set rebuilt about the
// iterate when the arms of couplings and rigid bodies turn, or the step's
// with the exact hard-contact rows at the iterate. Their time is added to
// seconds.
const AffineConstraints& iteration_constraints(const KernelContext& kernels, const Model& model, const DofMap& map,
                                               const AffineConstraints& step_constraints, bool rebuild,
                                               AffineConstraints& rebuilt, DirectHardContact& hard,
                                               const std::vector<double>& u, double& seconds) {
    const AffineConstraints* in_use = &step_constraints;
    if (rebuild) {
        const auto tc = std::chrono::steady_clock::now();
        rebuilt = AffineConstraints{};
        populate_affine_constraints(kernels, rebuilt, model, map, &u);
        rebuilt.close();
        in_use = &rebuilt;
        seconds += seconds_since(tc);
    }
    if (hard.applies()) {
        const auto tc = std::chrono::steady_clock::now();
        in_use = &hard.constraints_at(step_constraints, u);
        seconds += seconds_since(tc);
    }
    return *in_use;
}

}  // namespace

bool constraints_follow_rotations(const Model& model) {
    if (!model.nlgeom) return false;
    if (!model.rigid_bodies.empty()) return true;
    for (const CouplingDef& c : model.couplings) {
        if (c.kinematic) return true;
    }
    return false;
}

// From this many tangent entries of contact the heap is given back after
// the contact assembly (16 MB of entries; its pieces are some times that).
constexpr std::size_t kReleaseAfterContactFrom = std::size_t{1} << 20;

bool run_newton_attempt(NewtonWork& w, IncrementControl& ctl) {
    const Model& model = *w.model;
    const DofMap& map = *w.dof_map;
    const PrescribedDofs& prescribed = *w.prescribed;
    std::vector<double>& u = *w.u;
    const std::vector<double>& u_start = *w.u_start;
    const int ndof = map.ndof;
    const std::size_t n = static_cast<std::size_t>(ndof);
    const bool rebuild = constraints_follow_rotations(model);
    AffineConstraints rebuilt;

    const ContactTerms ct = contact_terms(model);
    if (ct.pairs && w.contact_committed == nullptr) throw std::logic_error("contact attempt without contact state");
    std::optional<NewtonContact> contact;
    if (ct.pairs) contact.emplace(model, map, *w.contact_committed, w.contact_time, ctl.penalty_scale,
                                 w.contact_switches, w.contact_prepared);
    const NewtonContact* trial_contact = contact ? &*contact : nullptr;
    const PenaltyContactSummary* contact_stats = ct.pairs ? &w.contact_stats : nullptr;
    w.contact_points.clear();
    w.contact_next = ContactTrackingState{};
    w.contact_stats = PenaltyContactSummary{};
    w.hard_violation = DirectHardViolation{};
    DirectHardContact hard(model, map, prescribed, rebuild, ct);

    const int max_iterations = max_newton_iterations(ctl, w.increment_index, rebuild, w.has_springs, ct);
    const double L = std::max(1.0, model_extent_diagonal(model));
    const NewtonDofs dofs = newton_dofs(model, map, prescribed, w.rotation_corrected);
    const ConvergenceSetting setting{L, w.step_ref_force, w.step_ref_moment, ctl.creep_active, w.plastic_material, ct};

    *w.trial = *w.committed;
    // The model and the DOF map stay as they are through the attempt: its
    // assemblies share one look-up of their elements, and where the index
    // serves, the assemblies and the contact's lookups share one index of
    // the elements' sections.
    std::optional<ElementPropertyScope> properties;
    if (use_element_property_index(*w.kernels, model)) properties.emplace(model, true);
    const AssemblyPlan plan(model, map);
    // Contact adds to the tangent's list after the elements, as many entries
    // as they give or more, unknown until it has: the list is made with room
    // for the elements' entries again, or twice the most contact has added,
    // so that it never copies itself to grow.
    std::size_t tangent_room = plan.tangent_bound;
    std::size_t contact_entries = 0;
    const AttemptAssembly assembly{*w.kernels, model, map, plan, u_start, *w.committed, w.lam_end, w.dlam,
                                   contact ? &tangent_room : nullptr};
    // Where nothing is added to the tangent before the convergence test and
    // it touches every DOF, the iterate of a full step is tested on its force
    // alone and the tangent made only when it goes on.
    const bool tangent_later = tangent_touches_every_dof(plan, model) && !ct.pairs && !w.stabilize &&
                               !fallback_stabilization(ctl.cutbacks, w.direct_step, model, rebuild, w.has_springs) &&
                               !(model.nlgeom && !w.skip_mechanical && !model.face_pressures.empty());
    LineSearchTrials trials(!rebuild && !hard.applies() && !w.has_springs, tangent_later);
    std::vector<double> last_update(n, 0.0);
    std::vector<double> history;
    TouchedDofs touched_of;
    bool has_correction = false;
    ctl.iterations = 0;
    ctl.partial_separation_count = 0;

    for (int i = 0; i < max_iterations; ++i) {
        ctl.iterations = i + 1;
        const AffineConstraints& C = iteration_constraints(*w.kernels, model, map, *w.constraints, rebuild, rebuilt,
                                                           hard, u, w.constraint_seconds);
        // The residual: internal force and tangent, follower pressures,
        // contact, turning arms, stabilization.
        IterateResidual r;
        r.f_int.assign(n, 0.0);
        const auto t0 = std::chrono::steady_clock::now();
        bool tangent_wanted = false;
        if (!trials.take_full_step(u, r.f_int, r.K, *w.trial, tangent_wanted) &&
            !assemble_iterate(assembly, C, prescribed, dofs, w.kernels->springs->nonlinear.configuration_backtrack, u,
                              *w.trial, r.f_int, r.K, ctl.log))
            return false;
        r.f_load = *w.f_ext;
        if (model.nlgeom && !w.skip_mechanical) r.unsymmetric = add_follower_pressures(model, map, C, u, r.f_load, r.K);
        if (contact) {
            const std::size_t before = r.K.size();
            contact->add_to_iterate(u, C, r, w.contact_points, w.contact_next, w.contact_stats, contact_entries);
            contact_entries = r.K.size() - before;
            tangent_room = std::max(tangent_room, 2 * contact_entries);
            // The sub-cells and the summing table just freed lie in pieces,
            // in the threads' heaps too, that the conversion and the factor
            // cannot use: given back, they add nothing to the peak.
            if (contact_entries >= kReleaseAfterContactFrom) release_free_heap();
            ctl.partial_separation_count = w.contact_stats.mixed_state_pairs;
            if (ctl.partial_separation_count >= 1) ctl.partial_separation_seen = true;
        }
        if (rebuild) add_turning_arm_terms(model, map, C, u, r);
        if (w.stabilize || fallback_stabilization(ctl.cutbacks, w.direct_step, model, rebuild, w.has_springs)) {
            stabilize_residual(r.K, r.f_int, r.f_load, u, u_start, w.u_accepted ? *w.u_accepted : u_start, C, ctl.dt,
                               w.stabilize, w.stabilize_factor, w.allsdtol);
        }
        w.assembly_seconds += seconds_since(t0);
        reduce_residual(C, r, w.constraint_seconds);

        // Convergence.
        const std::vector<char> touched = tangent_wanted ? std::vector<char>(n, 1) : touched_of.of(r.K, ndof);
        const bool no_active_contact = w.contact_stats.active_points == 0 && w.contact_points.empty();
        const ConvergenceTest test =
            test_newton_convergence(r, touched, dofs, IteratePosition{u, u_start, last_update, has_correction, i},
                                    setting, no_active_contact, prescribed, C, w.switches, ctl.log);
        const ConvergenceMeasures& m = test.measures;
        w.ref_force = m.q_f;
        w.ref_moment = m.q_m;
        if (i >= (hard.rows_added() ? 2 : 1) && test.verdict.force_ok && test.verdict.moment_ok && test.prescribed_ok) {
            if (hard.applies()) w.hard_violation = hard.check(u, r.residual, m.q_f);
            // A residual left above its tolerance is said as such, never as convergence.
            w.accepted_above_tolerance = accepted_above_tolerance(m);
            print_newton_converged(m, w.accepted_above_tolerance, contact_stats, ctl.log);
            w.reactions.assign(n, 0.0);
            for (std::size_t d = 0; d < n; ++d) w.reactions[d] = -r.r_aff[d];
            return true;
        }
        print_newton_iteration(m, contact_stats, r, dofs, map, ctl.log);

        if (tangent_wanted) {
            const auto t1 = std::chrono::steady_clock::now();
            try {
                assembly.tangent(C, u, r.K);
            } catch (const std::domain_error& e) {
                log_line(ctl.log, 1, std::string("  Invalid Newton configuration: ") + e.what());
                return false;
            }
            w.assembly_seconds += seconds_since(t1);
        }

        // The correction through the tangent, capped near contact.
        std::vector<double> du;
        trials.release_scratch();
        if (!solve_correction(w.factor, ndof, r.K, prescribed, r.r_aff, u, w.general || r.unsymmetric || ct.friction,
                              SolveSeconds{w.factor_seconds, w.solve_seconds}, ctl.log, du))
            return false;
        if (ct.pairs && test.prescribed_ok)
            limit_contact_correction(du, dofs, u, u_start, ct, w.contact_stats.max_penetration,
                                     !w.contact_points.empty(), i);

        // The line search takes the update.
        const LineSearchStart start{i,       test.merit, m.q_f, L, r.f_load, touched, test.prescribed_ok,
                                    w.contact_stats.max_penetration, w.small_strain_plastic};
        if (!trials.line_search_update(assembly, C, prescribed, dofs, trial_contact, ct, start, du, u, last_update,
                                       w.line_search_seconds, ctl.log))
            return false;
        has_correction = true;
        if (contact) contact->accept_iterate(w.contact_next);

        history.push_back(test.merit);
        if (detect_divergence(test.merit, m.q_f, m.q_m, history, i, ct, w.contact_stats.max_penetration, ctl.log))
            return false;
    }
    return false;
}

}  // namespace quellarion
