#pragma once
// Penalty contact of every contact pair of the model for one Newton iterate:
// the contact forces on the nodes (to be taken from the internal force), their
// tangent as triplets, the contact points of the increment and the next
// tracking state. Nothing here writes to a log.
#include <vector>

#include "contact/laws/contact_controls.hpp"
#include "contact/laws/pair_evaluation.hpp"
#include "contact/laws/pair_preparation.hpp"

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

struct ContactSwitches {
    bool clamp_segments = false;              // feet held at segment ends
    bool plane_friction_force_slip = false;   // plane friction slips at the Coulomb force
    // Surface-to-surface sub-cells skip the clipping and go to quadrature; no
    // run sets it: tests compare both integrations of one contact.
    bool quadrature_sub_cells = false;
};

struct PenaltyContactCall {
    const Model& model;
    const DofMap& dof_map;
    const std::vector<double>& u;
    ContactStepTime step_time;
    double fallback_modulus_factor = 50.0;
    double penalty_scale = 1.0;
    ContactSwitches switches;
    // Off: the residual and the points without the tangent's triplets.
    bool tangent = true;
    // Set: the tangent's entries pass through them into the list given.
    const AffineConstraints* constraints = nullptr;
    // The pairs of this model prepared once for many calls; null: prepared by the call.
    const PreparedContact* prepared = nullptr;
    // The tangent's entries a call like this one gave last: the summing of
    // this call's is sized for them at once.
    std::size_t expected_entries = 0;
};

// residual is sized to the equations and zeroed by the caller; triplets are appended.
PenaltyContactSummary assemble_penalty_contact_tracked(const PenaltyContactCall& call,
                                                       std::vector<ActiveContactPoint>& points,
                                                       std::vector<double>& residual, TripletList& triplets,
                                                       const ContactTrackingState& committed,
                                                       ContactTrackingState& next);

// The same without tracking state, with per-point slip maps given alone (either may be null).
PenaltyContactSummary assemble_penalty_contact(const PenaltyContactCall& call,
                                               std::vector<ActiveContactPoint>& points,
                                               std::vector<double>& residual, TripletList& triplets,
                                               const ContactSlipMap* committed_slip, ContactSlipMap* next_slip);

}  // namespace quellarion
