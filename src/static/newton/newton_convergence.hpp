#pragma once
// Whether a Newton iterate of an incremental step is in equilibrium, the
// iteration's lines, and when the iteration is diverging.
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "driver/run_switches.hpp"
#include "model/dof_map.hpp"
#include "static/newton/newton_contact.hpp"
#include "static/newton/newton_dofs.hpp"
#include "static/newton/newton_residual.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

// Relative force limit of plasticity that loosens as iterations accumulate.
double newton_ramp(int iteration);

struct ConvergenceMeasures {
    double r_f = 0.0;          // largest free translational residual
    double r_m = 0.0;          // largest free rotational residual
    bool has_rotations = false;
    double q_f = 1e-12;        // force reference
    double q_m = 1e-12;        // moment reference
    double du_max = 0.0;       // largest last translational correction
    double dr_max = 0.0;       // largest last rotational correction
    double inc_max = 0.0;      // largest translational change over the attempt
    double model_size = 1.0;   // L
    bool has_correction = false;
    int iteration = 0;
    bool creep_active = false;
    bool plastic_material = false;
    bool contact_pairs = false;
    // Every pair uses the exponential law (the smallest clearance above 0).
    bool exponential_contact = false;
    bool friction_contact = false;   // some pair's friction coefficient is above 0
    // Friction, a LINEAR or TABULAR law or a pressure-overclosure table.
    bool piecewise_contact = false;
    bool no_active_contact = true;
    double mean_force = 0.0;  // mean of the force scales of loaded DOFs (q_f when none)
};

struct ConvergenceVerdict {
    bool force_ok = false;
    bool moment_ok = false;
};

// Largest free translational and rotational residuals of a reduced residual,
// over the DOFs the tangent touches.
void residual_maxima(const std::vector<double>& r_aff, const std::vector<char>& touched, const NewtonDofs& dofs,
                     double& r_f, double& r_m);

// What an attempt fixes for the convergence tests of its iterations.
struct ConvergenceSetting {
    double model_size = 1.0;       // L
    double step_ref_force = 0.0;   // the step's largest accepted reference scales
    double step_ref_moment = 0.0;
    bool creep_active = false;
    bool plastic_material = false;
    ContactTerms contact;
};

// The iterate's place: where it stands, where the attempt started, and its
// last correction (has_correction false before the first).
struct IteratePosition {
    const std::vector<double>& u;
    const std::vector<double>& u_start;
    const std::vector<double>& last_update;
    bool has_correction = false;
    int iteration = 0;
};

// The measures of an iterate: residual maxima, reference scales, corrections.
ConvergenceMeasures measure_iterate(const IterateResidual& r, const std::vector<char>& touched, const NewtonDofs& dofs,
                                    const IteratePosition& at, const ConvergenceSetting& setting,
                                    bool no_active_contact);

// Whether u holds its prescribed values; DOFs the constraints or the
// finite-rotation correction write are passed over unless the strict rule is
// on. From iteration 1 on, the trace lists the DOFs off their value.
bool prescribed_values_held(const PrescribedDofs& prescribed, const NewtonDofs& dofs, const AffineConstraints& C,
                            const std::vector<double>& u, int iteration, const NewtonSwitches& switches,
                            const RunLogger* log);

struct ConvergenceTest {
    ConvergenceMeasures measures;
    ConvergenceVerdict verdict;
    double merit = 0.0;  // max(r_m / L, r_f)
    bool prescribed_ok = false;
};

// The tests of one iterate. Whether it converged is the caller's: not in
// iteration 0, nor in iteration 1 when exact hard-contact rows were added.
ConvergenceTest test_newton_convergence(const IterateResidual& r, const std::vector<char>& touched,
                                        const NewtonDofs& dofs, const IteratePosition& at,
                                        const ConvergenceSetting& setting, bool no_active_contact,
                                        const PrescribedDofs& prescribed, const AffineConstraints& C,
                                        const NewtonSwitches& switches, const RunLogger* log);

// The converged iterate's line, then the contact line when the step has
// pairs (contact not null). above_tolerance: accepted_above_tolerance.
void print_newton_converged(const ConvergenceMeasures& m, bool above_tolerance, const PenaltyContactSummary* contact,
                            const RunLogger* log);

// An iteration that did not converge, in iterations 0-3, every fifth and from
// 15 on: its line, the contact line and the largest residuals.
void print_newton_iteration(const ConvergenceMeasures& m, const PenaltyContactSummary* contact,
                            const IterateResidual& r, const NewtonDofs& dofs, const DofMap& map,
                            const RunLogger* log);

// legacy: QLR_LEGACY_RESIDUAL_ONLY; strict: QLR_DIAGNOSTIC_STRICT_NEWTON.
ConvergenceVerdict decide_newton_convergence(const ConvergenceMeasures& m, bool legacy, bool strict);

// True when the verdict passes the iterate while a residual stays above its
// printed tolerance (0.005 of its reference, and above the absolute 1e-6
// floor): the relaxed rules took a small correction for equilibrium, which
// the iteration line and the summary must say.
bool accepted_above_tolerance(const ConvergenceMeasures& m);

// merit: this iteration's merit; history: merits of the attempt, this one last.
// With contact pairs the growth rule stops at iteration 15, where the
// penetration rule of the contact side takes over.
bool newton_diverges(double merit, double q_f, double q_m, const std::vector<double>& history,
                     int iteration, bool contact_pairs = false);

// The divergence test after the update: the growth rule, then from iteration
// 15 on with pairs the penetration rule. Logged when it fires.
bool detect_divergence(double merit, double q_f, double q_m, const std::vector<double>& history, int iteration,
                       const ContactTerms& terms, double penetration, const RunLogger* log);

}  // namespace quellarion
