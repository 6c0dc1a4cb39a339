#pragma once
// Whether a Newton iterate of an incremental step is in equilibrium, and when
// the iteration is diverging. Contact laws do not reach these tests yet.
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
    bool contact_pairs = false;  // e_floor only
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
bool newton_diverges(double merit, double q_f, double q_m, const std::vector<double>& history,
                     int iteration);

}  // namespace quellarion
