#pragma once
// The contact side of one Newton attempt: what the step's pairs make of the
// iteration limits, convergence tests, correction cap, line search and
// divergence test, the per-iteration contact assembly with its states, and
// the exact hard-contact rows.
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "contact/laws/hard_constraints.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "model/state_records.hpp"
#include "model/triplet_list.hpp"
#include "static/newton/newton_dofs.hpp"
#include "static/newton/newton_residual.hpp"

namespace quellarion {

struct Model;
struct DofMap;

// What the step model's contact pairs decide once per attempt.
struct ContactTerms {
    bool pairs = false;
    double gap_scale = 0.0;        // exponential_contact_gap_scale
    bool friction = false;         // some pair's interaction has a friction coefficient above 0
    bool piecewise = false;        // friction, a LINEAR or TABULAR law, or a pressure-overclosure table
    double typical_length = 1.0;
};

ContactTerms contact_terms(const Model& step_model);

// The contact assembly of an attempt. prev starts as the committed state; after
// each accepted update it takes the iterate's pairings, NO SEPARATION memory and
// cohesive damage, while its friction history stays the increment's start. The
// pairs are prepared once, for the step (or, without the step's, for the attempt).
class NewtonContact {
public:
    NewtonContact(const Model& model, const DofMap& dof_map, const ContactTrackingState& committed,
                  ContactStepTime time, double penalty_scale, ContactSwitches switches = {},
                  const PreparedContact* prepared = nullptr);
    // prepared_ may point into the object itself.
    NewtonContact(const NewtonContact&) = delete;
    NewtonContact& operator=(const NewtonContact&) = delete;

    // Contact force (added to f_contact, sized by the caller) and tangent
    // triplets at u, appended to triplets through constraints; points and
    // next are replaced. expected_entries: the triplets the last call added,
    // which sizes the summing of this call's at once.
    void assemble(const std::vector<double>& u, std::vector<double>& f_contact, TripletList& triplets,
                  const AffineConstraints& constraints, std::vector<ActiveContactPoint>& points,
                  ContactTrackingState& next, PenaltyContactSummary& stats, std::size_t expected_entries = 0) const;
    // The contact force and stiffness at u join the iterate with a plus sign:
    // f_int loses the force (f_material keeps it as assembled), the tangent
    // takes the triplets through C.
    void add_to_iterate(const std::vector<double>& u, const AffineConstraints& C, IterateResidual& r,
                        std::vector<ActiveContactPoint>& points, ContactTrackingState& next,
                        PenaltyContactSummary& stats, std::size_t expected_entries = 0) const;
    // The largest penetration of the active points at a trial iterate, with the
    // contact force there (f_contact sized by the caller); next stays untouched.
    double trial_penetration(const std::vector<double>& u, std::vector<double>& f_contact) const;
    void accept_iterate(const ContactTrackingState& next);

private:
    PenaltyContactCall call(const std::vector<double>& u) const;
    const Model& model_;
    PreparedContact own_;              // when no preparation was handed in
    const PreparedContact* prepared_;  // the step's or own_
    const DofMap& dof_map_;
    const ContactTrackingState& committed_;
    ContactTrackingState prev_;
    ContactStepTime time_;
    double penalty_scale_;
    ContactSwitches switches_;
};

// Exact hard contact rows join the step's constraints only for small-strain
// pairs whose constraints stay put (constraints_turn false).
class DirectHardContact {
public:
    DirectHardContact(const Model& model, const DofMap& map, const PrescribedDofs& prescribed,
                      bool constraints_turn, const ContactTerms& terms);
    bool applies() const { return applies_; }
    // A copy of base with the rows at u, or base itself when no row was added.
    const AffineConstraints& constraints_at(const AffineConstraints& base, const std::vector<double>& u);
    bool rows_added() const { return rows_added_; }
    // The rows of the last constraints_at, checked at a converged iterate.
    DirectHardViolation check(const std::vector<double>& u, const std::vector<double>& residual, double q_f) const;

private:
    const Model& model_;
    const DofMap& map_;
    bool applies_ = false;
    bool rows_added_ = false;
    std::vector<int> prescribed_sorted_;
    AffineConstraints with_rows_;
    std::vector<DirectHardRow> rows_;
};

// Scales the free DOFs of du down so that no free translational correction
// exceeds the contact cap of the iteration; returns whether it did. kind: 0 for
// a prescribed DOF, 1 for a free translational one, 2 for another free one.
bool limit_contact_step(std::vector<double>& du, const std::vector<char>& kind,
                        double prescribed_travel, const ContactTerms& terms, double penetration,
                        bool any_active, int iteration);

// limit_contact_step on the attempt's DOFs: the prescribed travel is the
// largest translational move of a prescribed DOF since the attempt's start.
bool limit_contact_correction(std::vector<double>& du, const NewtonDofs& dofs, const std::vector<double>& u,
                              const std::vector<double>& u_start, const ContactTerms& terms, double penetration,
                              bool any_active, int iteration);

// The largest penetration a line-search trial may reach.
double contact_trial_penetration_limit(const ContactTerms& terms, double penetration);

// Divergence by penetration from iteration 15 on.
bool contact_divergence(const ContactTerms& terms, double penetration, double merit, double q_f, double q_m);

}  // namespace quellarion
