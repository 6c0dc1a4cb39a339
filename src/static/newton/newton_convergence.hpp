#pragma once
// Whether a Newton iterate of an incremental step is in equilibrium, and when
// the iteration is diverging.
#include <vector>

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

}  // namespace quellarion
