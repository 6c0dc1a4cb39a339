#pragma once
// Newton's method on the internal-force residual of one increment attempt of
// an incremental step: fresh tangent and factorisation every iteration, the
// convergence tests, a backtracking line search and a divergence test. Each
// of them has its own file beside this one; here they are put in order.
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "contact/laws/hard_constraints.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "driver/run_switches.hpp"
#include "model/dof_map.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/state/time_increment_control.hpp"

namespace quellarion {

struct NewtonWork {
    const KernelContext* kernels = nullptr;  // the run's; never null
    const Model* model = nullptr;  // the attempt's model with its loads at lam_end
    const DofMap* dof_map = nullptr;
    const AffineConstraints* constraints = nullptr;
    std::vector<double>* u = nullptr;  // in: start iterate; out: converged (or last) iterate
    const std::vector<double>* u_start = nullptr;
    const PrescribedDofs* prescribed = nullptr;
    // DOFs the finite-rotation correction wrote at the attempt start: they
    // cannot hold a prescribed value, so the prescribed check passes them over.
    const std::vector<int>* rotation_corrected = nullptr;
    const std::vector<double>* f_ext = nullptr;
    const PlasticState* committed = nullptr;
    PlasticState* trial = nullptr;
    double lam_end = 1.0;
    double dlam = 1.0;
    bool general = false;  // LU instead of Cholesky (unsymmetric or NLGEOM tangents)
    bool skip_mechanical = false;  // no follower pressures either
    bool plastic_material = false;
    bool small_strain_plastic = false;  // relaxed first line-search trial
    bool has_springs = false;
    // The run's Newton switches (the prescribed-value trace, the convergence
    // rules).
    NewtonSwitches switches;
    // Viscous stabilization: the step's STABILIZE with its factor and ALLSDTOL,
    // and whether the step card is DIRECT (the automatic fallback of NLGEOM
    // DIRECT steps after a cutback). u_accepted is the displacement of the
    // last accepted increment (u_start when not given).
    bool stabilize = false;
    double stabilize_factor = 0.0002;
    double allsdtol = 0.05;
    bool direct_step = false;
    const std::vector<double>* u_accepted = nullptr;
    // Sparse tangents are factored here when set, so that the analysis of one
    // iteration serves the next; a fresh factor each iteration otherwise.
    SparseFactor* factor = nullptr;
    int increment_index = 0;
    double step_ref_force = 0.0;
    double step_ref_moment = 0.0;
    // The increment-start contact state, set when the model has contact pairs,
    // and where the step stands for the pairs' interference.
    const ContactTrackingState* contact_committed = nullptr;
    ContactStepTime contact_time;
    // The run's contact switches (segment clamping, plane friction slip).
    ContactSwitches contact_switches;
    // The step's prepared pairs; null: the attempt prepares its own.
    const PreparedContact* contact_prepared = nullptr;
    // Outputs.
    ContactTrackingState contact_next;  // of the last iterate
    std::vector<ActiveContactPoint> contact_points;
    PenaltyContactSummary contact_stats;
    // The exact hard-contact rows of the converged iterate, checked there.
    DirectHardViolation hard_violation;
    double ref_force = 0.0;
    double ref_moment = 0.0;
    std::vector<double> reactions;  // negated reduced residual of the converged iterate
    // The converged iterate was passed by a relaxed rule with a residual
    // above its printed tolerance.
    bool accepted_above_tolerance = false;
    // Seconds spent by phase; the rest of the attempt is its convergence tests.
    double assembly_seconds = 0.0;
    double constraint_seconds = 0.0;  // rebuilding the constraints, reducing the residual
    double factor_seconds = 0.0;
    double solve_seconds = 0.0;
    double line_search_seconds = 0.0;
};

// Returns whether the attempt converged; ctl.iterations is set either way.
bool run_newton_attempt(NewtonWork& work, IncrementControl& ctl);

// Under NLGEOM the arms of kinematic couplings and rigid bodies turn with their
// reference node, so their lines are rebuilt about every iterate.
bool constraints_follow_rotations(const Model& model);

}  // namespace quellarion
