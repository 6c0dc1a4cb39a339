#pragma once
// Equilibrium solves of the spring-softening continuation at one load level:
// from scratch with the springs capped or fully coupled, and Newton's method
// at a path parameter gamma (with its one-residual probe). The continuation
// routes fill one SpringPathContext per increment and hand it to every solve.
#include <utility>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "model/dof_map.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "model/step_kernel_state.hpp"
#include "static/continuation/path_gamma_state.hpp"
#include "static/state/run_log.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "structural/spring_continuation.hpp"
#include "structural/spring_path_windows.hpp"

namespace quellarion {

// One increment of a continuation route as its solves see it. The pointers
// are the route's; the solves write through them only where noted.
struct SpringPathContext {
    // The run's kernels: the switches, the continuation state (written) and
    // the step's kernel state, whose spring extrapolation blend is the working
    // model's homotopy factor; `blend` is that same record (kernels.step_state),
    // written by the load update and the coupling ramp. Neither may be null.
    KernelContext kernels;
    StepKernelState* blend = nullptr;

    Model* working = nullptr;  // rebuilt by the load update at a level
    const DofMap* dof_map = nullptr;
    const AffineConstraints* constraints = nullptr;
    const Model* rotation_model = nullptr;  // for the finite-rotation correction

    // The load update at a level: the step's loads (period T), how the step
    // assembles them, whether mechanical loads are skipped, the reactions of
    // released supports carried as fading forces (may be null), and where the
    // spring force homotopy began (-1: not yet).
    const StepLoadSource* loads = nullptr;
    StepLoadContext load_context;
    bool skip_mechanical = false;
    const std::vector<std::pair<int, double>>* carried = nullptr;
    double homotopy_start = -1.0;

    // The increment: its level and change, its start level, the load and the
    // prescribed values at lam, its start displacement and committed state,
    // and the reference state gamma blends toward.
    double lam = 0.0;
    double d_lam = 0.0;
    double lam0 = 0.0;
    const std::vector<double>* f_ext = nullptr;
    const PrescribedDofs* prescribed = nullptr;
    const std::vector<double>* u_ref = nullptr;
    const PlasticState* s_ref = nullptr;
    const PlasticState* s_gamma = nullptr;

    // Force scale of the residual tests, raised to at least 1 by each test.
    double* reference_force = nullptr;
    double residual_factor = 1.0;  // rho
    bool cap_history = false;      // blend the committed state toward s_gamma first
    bool accept_at_start = false;  // a balanced start state passes the first test
    bool recover = false;          // an invalid configuration restarts from the capped solution

    // The step's continuation record (written by the solves and the branch
    // predictor); the predictor acts only in an attempt of the joint
    // continuation.
    PathGammaState* step = nullptr;
    bool joint_continuation = false;
    const RunLogger* logger = nullptr;  // may be null
    // Where the Riks+HW continuation switches on; the default was tuned to one
    // model, and the predictor acts only under its switches.
    double riks_lam_on = 0.23;
};

// The solution of a level (displacement, trial state of its last assembly);
// it carries no convergence flag.
struct LevelSolution {
    std::vector<double> u;
    PlasticState state;
};

// Rebuilds the working model's loads at lam, then solves from (u0, s0) on a
// private copy with the springs capped and no spring-plastic coupling (at
// most 18 Newton iterations, absolute tolerance 0.005). On return the cap-only
// flag is off and beta is 0; when an exception passes both are as they were.
LevelSolution equilibrate_cap_only_at(const SpringPathContext& c, double lam, const std::vector<double>& u0,
                                      const PlasticState& s0);
// With the mid-basin branch on: the same fully coupled (beta 1, 22
// iterations), leaving beta at the working blend; without it the capped solve.
LevelSolution equilibrate_coupled_at(const SpringPathContext& c, double lam, const std::vector<double>& u0,
                                     const PlasticState& s0);

// Newton's method at gamma from (u, state): the residual test passes at
// r <= 0.005 rho q or r <= 1e-6 over the free DOFs; a line-search trial is
// taken only when it passes outright. r: the last residual (1e300 before
// any). On failure u and state hold the last accepted iterate.
//   equilibrate_at_path_gamma: beta by its own load-homotopy rule, the
//     tolerance factor given for rho, assembly at (lam, 0), 8 trials;
//   equilibrate_at_gamma: beta by the coupling ramp, always one Newton step;
//   micro_equilibrate_at_gamma: as equilibrate_at_gamma with 6 trials and,
//     with `recover`, the capped solution after an invalid configuration.
bool equilibrate_at_path_gamma(const SpringPathContext& c, std::vector<double>& u, PlasticState& state, double gamma,
                               int max_iter, double tolerance_factor, double& r);
bool equilibrate_at_gamma(const SpringPathContext& c, std::vector<double>& u, PlasticState& state, double gamma,
                          int max_iter, double& r);
bool micro_equilibrate_at_gamma(const SpringPathContext& c, std::vector<double>& u, PlasticState& state,
                                double gamma, int max_iter, double& r);
// One residual at gamma (test 0.008 rho q or 1e-6) without a solve; an invalid
// configuration is met by the capped solution and one more assembly, whose
// own invalid configuration passes to the caller.
bool path_gamma_residual_at(const SpringPathContext& c, double gamma, std::vector<double>& u, PlasticState& state,
                            double& r);

// Prescribed values p written into u, the constraints distributed, finite
// rotations of couplings corrected when the working model is NLGEOM.
void settle_displacement(const SpringPathContext& c, const PrescribedDofs& p, std::vector<double>& u);
// R = f_ext - f_int mapped onto the masters; returns the largest |R| over the
// DOFs not in the sorted list `prescribed`.
double spring_path_free_residual(const SpringPathContext& c, const std::vector<double>& f_ext,
                                 const std::vector<double>& f_int, const std::vector<int>& prescribed,
                                 std::vector<double>& R);

// The wall windows as they stand now: the switches, the step's stage and its
// largest gamma.
PathGammaWindows path_gamma_windows_of(const SpringPathContext& c);

// Sets beta from (gamma, lam) by the coupling ramp; with the ramp on the
// working blend takes it too. Returns the beta applied.
double path_gamma_update_coupling_beta(const SpringPathContext& c, double gamma, double lam);

}  // namespace quellarion
