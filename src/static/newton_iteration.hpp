#pragma once
// Newton's method on the internal-force residual of one increment attempt of
// an incremental step: fresh tangent and factorisation every iteration, the
// convergence tests, a backtracking line search and a divergence test.
#include <functional>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/time_increment_control.hpp"

namespace quellarion {

struct NewtonWork {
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
    bool dense = true;
    bool general = false;  // LU instead of Cholesky (unsymmetric or NLGEOM tangents)
    bool skip_mechanical = false;  // no follower pressures either
    bool plastic_material = false;
    bool small_strain_plastic = false;  // relaxed first line-search trial
    bool has_springs = false;
    // Sparse tangents are factored here when set, so that the analysis of one
    // iteration serves the next; a fresh factor each iteration otherwise.
    SparseFactor* factor = nullptr;
    int increment_index = 0;
    double step_ref_force = 0.0;
    double step_ref_moment = 0.0;
    // Outputs.
    double ref_force = 0.0;
    double ref_moment = 0.0;
    std::vector<double> reactions;  // negated reduced residual of the converged iterate
    // Seconds spent by phase; the rest of the attempt is its convergence tests.
    double assembly_seconds = 0.0;
    double constraint_seconds = 0.0;  // rebuilding the constraints, reducing the residual
    double factor_seconds = 0.0;
    double solve_seconds = 0.0;
    double line_search_seconds = 0.0;
};

// Returns whether the attempt converged; ctl.iterations is set either way.
bool run_newton_attempt(NewtonWork& work, IncrementControl& ctl);

// Backtracking on the residual merit. trial(alpha) returns the merit at
// u + alpha du (not finite for an invalid configuration). Returns the accepted
// alpha, or a negative value when no trial is usable. Iteration 0 takes the full
// update untested.
double line_search_alpha(int iteration, double merit, double q_f, bool relaxed,
                         const std::function<double(double)>& trial);

}  // namespace quellarion
