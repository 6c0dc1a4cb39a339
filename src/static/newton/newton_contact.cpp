#include "static/newton/newton_contact.hpp"

#include <algorithm>
#include <cmath>

#include "contact/pressure_laws.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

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
        if (friction || in.pressure_overclosure == "LINEAR" || in.pressure_overclosure == "TABULAR" ||
            !in.tabular_first.empty())
            t.piecewise = true;
    }
    return t;
}

NewtonContact::NewtonContact(const Model& model, const DofMap& dof_map, const ContactTrackingState& committed,
                             ContactStepTime time, double penalty_scale, ContactSwitches switches)
    : model_(model), prepared_(prepare_contact(model)), dof_map_(dof_map), committed_(committed),
      prev_(committed), time_(time), penalty_scale_(penalty_scale), switches_(switches) {}

PenaltyContactCall NewtonContact::call(const std::vector<double>& u) const {
    return PenaltyContactCall{model_, dof_map_, u, time_, 50.0, penalty_scale_, switches_, &prepared_};
}

void NewtonContact::assemble(const std::vector<double>& u, std::vector<double>& f_contact, TripletList& triplets,
                             std::vector<ActiveContactPoint>& points, ContactTrackingState& next,
                             PenaltyContactSummary& stats) const {
    next = ContactTrackingState{};
    stats = assemble_penalty_contact_tracked(call(u), points, f_contact, triplets, prev_, next);
}

double NewtonContact::trial_penetration(const std::vector<double>& u, std::vector<double>& f_contact) const {
    std::vector<ActiveContactPoint> points;
    TripletList none;
    ContactTrackingState scratch;
    assemble_penalty_contact_tracked(call(u), points, f_contact, none, prev_, scratch);
    double p = 0.0;
    for (const ActiveContactPoint& point : points) p = std::max(p, point.overclosure);
    return p;
}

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

bool limit_contact_step(std::vector<double>& du, const std::vector<char>& kind,
                        double prescribed_travel, const ContactTerms& terms, double penetration,
                        bool any_active, int iteration) {
    const double half = 0.5 * terms.typical_length;
    double cap = -1.0;
    if (terms.gap_scale > 1e-16) {
        if (penetration <= std::max(3.0 * terms.gap_scale, 1e-4)) cap = half;
    } else if (!any_active) {
        if (iteration > 0) cap = std::max({1e-4, 2.0 * prescribed_travel, 0.2 * terms.typical_length});
    } else if (!(penetration > half) && iteration > 0) {
        cap = std::min(half, std::max({1e-4, 2.0 * prescribed_travel, std::min(half, 1.5 * penetration)}));
    }
    if (cap < 0.0) return false;
    double a = 0.0;
    for (std::size_t d = 0; d < du.size(); ++d) {
        if (kind[d] == 1) a = std::max(a, std::abs(du[d]));
    }
    if (!(a > cap)) return false;
    const double s = cap / a;
    // Every free DOF, rotations included, shrinks with the translations.
    for (std::size_t d = 0; d < du.size(); ++d) {
        if (kind[d] != 0) du[d] *= s;
    }
    return true;
}

double contact_trial_penetration_limit(const ContactTerms& terms, double penetration) {
    const double half = 0.5 * terms.typical_length;
    if (terms.gap_scale > 1e-16)
        return std::max(std::min(half, std::max(3.0 * terms.gap_scale, 1e-4) + penetration), penetration);
    return std::max(penetration, half);
}

bool contact_divergence(const ContactTerms& terms, double penetration, double merit, double q_f, double q_m) {
    const double qmax = std::max({q_f, q_m, 1.0});
    const double limit = terms.gap_scale > 1e-16 ? std::max(3.0 * terms.gap_scale, 1e-4) : 0.5 * terms.typical_length;
    return penetration > limit && merit > 50.0 * qmax;
}

}  // namespace quellarion
