/*
 * Gathers the contact input of a Newton attempt and bounds what an iterate may do with it. The
 * step's pairs are condensed once into flags and lengths, which the correction cap, the trial
 * penetration limit and the divergence test then read. Penalty assembly reads the tracking state
 * in prev_ and writes a separate next state; later assemblies see those pairings only after
 * accept_iterate has folded them in. For exact hard rows, constraints_at must run before check,
 * because check uses the rows stored by that call.
 */
#include "static/newton/newton_contact.hpp"

#include <algorithm>
#include <cstddef>
#include <cmath>

#include "contact/laws/pressure_laws.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

// Without pairs the defaults stay: gap_scale 0 and typical_length 1. A pair whose interaction name
// is not found sets no flag, yet pairs remains true.
ContactTerms contact_terms(const Model& model) {
    ContactTerms t;
    t.pairs = !model.contact_pairs.empty();
    if (!t.pairs) return t;
    t.gap_scale = exponential_contact_gap_scale(model);
    t.typical_length = typical_length(model);
    for (const ContactPairDef& pair : model.contact_pairs) {
        const auto it = model.interactions.find(pair.interaction);
        if (it == model.interactions.end()) continue;
        const SurfaceInteractionDef& in = it->second;
        const bool friction = pair_friction(model, pair).given;
        if (friction) t.friction = true;
        // Friction alone sets piecewise, so both flags can hold together with a positive
        // gap_scale; the convergence test then takes its exponential branch, which it tries first.
        if (friction || in.pressure_overclosure == "LINEAR" || in.pressure_overclosure == "TABULAR" ||
            !in.tabular_first.empty())
            t.piecewise = true;
    }
    return t;
}

// own_ is declared before prepared_, so it exists when its address is taken. A preparation handed
// in must outlive this object, as must the model, map and committed state, which are held by
// reference. prev_ is a copy and can change freely.
NewtonContact::NewtonContact(const Model& model, const DofMap& dof_map, const ContactTrackingState& committed,
                             ContactStepTime time, double penalty_scale, ContactSwitches switches,
                             const PreparedContact* prepared)
    : model_(model), own_(prepared != nullptr ? PreparedContact{} : prepare_contact(model)),
      prepared_(prepared != nullptr ? prepared : &own_), dof_map_(dof_map), committed_(committed), prev_(committed),
      time_(time), penalty_scale_(penalty_scale), switches_(switches) {}

PenaltyContactCall NewtonContact::call(const std::vector<double>& u) const {
    return PenaltyContactCall{.model = model_,
                              .dof_map = dof_map_,
                              .u = u,
                              .step_time = time_,
                              .fallback_modulus_factor = 50.0,
                              .penalty_scale = penalty_scale_,
                              .switches = switches_,
                              .prepared = prepared_};
}

void NewtonContact::assemble(const std::vector<double>& u, std::vector<double>& f_contact, TripletList& triplets,
                             const AffineConstraints& constraints, std::vector<ActiveContactPoint>& points,
                             ContactTrackingState& next, PenaltyContactSummary& stats,
                             std::size_t expected_entries) const {
    // Cleared first, so nothing from an earlier iterate survives in next; prev_ is not changed by
    // assembling.
    next = ContactTrackingState{};
    // Straight into the global tangent: a list of the contact's own would be
    // the largest one the iteration holds.
    PenaltyContactCall through = call(u);
    through.constraints = &constraints;
    through.expected_entries = expected_entries;
    stats = assemble_penalty_contact_tracked(through, points, f_contact, triplets, prev_, next);
}

// Triplets, points and the new state go to locals that are dropped, so a rejected trial leaves
// prev_ as it was. The result is 0 when no point is active.
double NewtonContact::trial_penetration(const std::vector<double>& u, std::vector<double>& f_contact) const {
    std::vector<ActiveContactPoint> points;
    TripletList none;
    ContactTrackingState scratch;
    // The check reads forces and overclosures only: no tangent is built.
    PenaltyContactCall forces_only = call(u);
    forces_only.tangent = false;
    assemble_penalty_contact_tracked(forces_only, points, f_contact, none, prev_, scratch);
    double p = 0.0;
    for (const ActiveContactPoint& point : points) p = std::max(p, point.overclosure);
    return p;
}

void NewtonContact::add_to_iterate(const std::vector<double>& u, const AffineConstraints& C, IterateResidual& r,
                                   std::vector<ActiveContactPoint>& points, ContactTrackingState& next,
                                   PenaltyContactSummary& stats, std::size_t expected_entries) const {
    const std::size_t n = r.f_int.size();
    r.with_contact = true;
    // Zeroed because assemble adds to the vector it is given.
    r.f_contact.assign(n, 0.0);
    assemble(u, r.f_contact, r.K, C, points, next, stats, expected_entries);
    // The copy must come before the subtraction. With f_int 10 and contact 4, f_material keeps 10
    // and f_int becomes 6; a second call on the same iterate would subtract contact again.
    r.f_material = r.f_int;
    for (std::size_t d = 0; d < n; ++d) r.f_int[d] -= r.f_contact[d];
}

// Copied field by field because next also holds the iterate's friction history. A field added to
// ContactTrackingState needs a line in one of the two groups, or prev_ keeps its old value.
void NewtonContact::accept_iterate(const ContactTrackingState& next) {
    // Friction history is measured from the increment's start, never from an iterate.
    prev_.point_pairs = next.point_pairs;
    prev_.no_separation_points = next.no_separation_points;
    prev_.cohesive_damage = next.cohesive_damage;
    prev_.plane_friction_by_node = committed_.plane_friction_by_node;
    prev_.plane_friction_by_segment = committed_.plane_friction_by_segment;
    prev_.slip = committed_.slip;
    prev_.friction_onset_points = committed_.friction_onset_points;
    prev_.displacement = committed_.displacement;
}

DirectHardContact::DirectHardContact(const Model& model, const DofMap& map, const PrescribedDofs& prescribed,
                                     bool constraints_turn, const ContactTerms& terms)
    : model_(model), map_(map) {
    if (terms.pairs && !model.nlgeom && !constraints_turn) {
        for (const ContactPairDef& pair : model.contact_pairs)
            if (contact_formulation(model, pair) == ContactFormulation::exact_hard_rows) applies_ = true;
    }
    if (applies_) {
        // A sorted copy, since the caller's dofs must keep their order to match values by index.
        prescribed_sorted_ = prescribed.dofs;
        std::sort(prescribed_sorted_.begin(), prescribed_sorted_.end());
    }
}

const AffineConstraints& DirectHardContact::constraints_at(const AffineConstraints& base,
                                                           const std::vector<double>& u) {
    // Starting from base each time keeps rows of an earlier displacement from piling up. The
    // returned reference may be to with_rows_, which the next call overwrites.
    with_rows_ = base;
    rows_.clear();
    rows_added_ = append_cpe4_cpe4_hard_n2s_direct(with_rows_, model_, map_, &u, &prescribed_sorted_, &rows_);
    if (append_cps6_ss_rigid_hard_direct(with_rows_, model_, map_, &prescribed_sorted_)) rows_added_ = true;
    // Closed once, after both builders have appended their rows.
    if (rows_added_) with_rows_.close();
    return rows_added_ ? with_rows_ : base;
}

DirectHardViolation DirectHardContact::check(const std::vector<double>& u, const std::vector<double>& residual,
                                             double q_f) const {
    return check_cpe4_cpe4_hard_n2s_direct(model_, map_, u, residual, rows_, &prescribed_sorted_, q_f);
}

bool limit_contact_correction(std::vector<double>& du, const NewtonDofs& dofs, const std::vector<double>& u,
                              const std::vector<double>& u_start, const ContactTerms& terms, double penetration,
                              bool any_active, int iteration) {
    const std::size_t n = dofs.size();
    std::vector<char> kind(n, 0);
    double travel = 0.0;
    for (std::size_t d = 0; d < n; ++d) {
        if (dofs.prescribed[d]) {
            // Prescribed rotations do not count as travel, which is compared with lengths.
            if (dofs.translational(d)) travel = std::max(travel, std::abs(u[d] - u_start[d]));
        } else {
            kind[d] = dofs.translational(d) ? 1 : 2;
        }
    }
    return limit_contact_step(du, kind, travel, terms, penetration, any_active, iteration);
}

bool limit_contact_step(std::vector<double>& du, const std::vector<char>& kind,
                        double prescribed_travel, const ContactTerms& terms, double penetration,
                        bool any_active, int iteration) {
    const double half = 0.5 * terms.typical_length;
    // A negative cap means the correction is not limited.
    double cap = -1.0;
    if (terms.gap_scale > 1e-16) {
        if (penetration <= std::max(3.0 * terms.gap_scale, 1e-4)) cap = half;
    } else if (!any_active) {
        // With no active point, travel 0.3 and typical length 2, the cap is max(0.0001, 0.6, 0.4)
        // = 0.6. Iteration 0 is left uncapped.
        if (iteration > 0) cap = std::max({1e-4, 2.0 * prescribed_travel, 0.2 * terms.typical_length});
    } else if (!(penetration > half) && iteration > 0) {
        // The cap follows the penetration: at typical length 2, no travel and penetration 0.1 it
        // is 0.15, and it cannot exceed half the typical length, here 1.
        cap = std::min(half, std::max({1e-4, 2.0 * prescribed_travel, std::min(half, 1.5 * penetration)}));
    }
    if (cap < 0.0) return false;
    double a = 0.0;
    for (std::size_t d = 0; d < du.size(); ++d) {
        if (kind[d] == 1) a = std::max(a, std::abs(du[d]));
    }
    if (!(a > cap)) return false;
    // The largest correction exceeds a nonnegative cap here, so the divisor is positive. A cap of
    // 0.15 against 0.6 scales by 0.25 and keeps the direction of the free part.
    const double s = cap / a;
    // Every free DOF, rotations included, shrinks with the translations.
    for (std::size_t d = 0; d < du.size(); ++d) {
        if (kind[d] != 0) du[d] *= s;
    }
    return true;
}

// Never below the present penetration, so a trial that gets no deeper stays within the limit. With
// gap_scale 0.01, typical length 2 and penetration 0.5 the limit is 0.53; at penetration 1.2 it is
// 1.2.
double contact_trial_penetration_limit(const ContactTerms& terms, double penetration) {
    const double half = 0.5 * terms.typical_length;
    if (terms.gap_scale > 1e-16)
        return std::max(std::min(half, std::max(3.0 * terms.gap_scale, 1e-4) + penetration), penetration);
    return std::max(penetration, half);
}

// Both signs are required: deep penetration and a merit beyond 50 times the reference. The floor
// of 1 means that a lightly loaded model needs a merit above 50. The iteration threshold is
// applied by detect_divergence.
bool contact_divergence(const ContactTerms& terms, double penetration, double merit, double q_f, double q_m) {
    const double qmax = std::max({q_f, q_m, 1.0});
    const double limit = terms.gap_scale > 1e-16 ? std::max(3.0 * terms.gap_scale, 1e-4) : 0.5 * terms.typical_length;
    return penetration > limit && merit > 50.0 * qmax;
}

}  // namespace quellarion
