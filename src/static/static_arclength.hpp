#pragma once
// Whether an NLGEOM static step is followed by a path-following continuation
// in the load fraction (arc-length or a fixed load-fraction scan) instead of
// the ordinary time incrementation, and the settings of that continuation.

namespace quellarion {

struct Model;
struct StepDef;

struct StaticArcLengthSettings {
    double ds;              // initial arc length
    double ds_min;          // smallest arc length after cut-backs
    double ds_max;          // largest arc length after growth
    double psi;             // weight of the load term in the constraint
    double lam_fixed_step;  // load-fraction step of the fixed scan; 0 = arc-length
    int max_newton;         // iteration limit of each corrector
    int max_steps;          // continuation attempts of one step, cut-backs included
};

// Read from the environment at every call; unusable values give the defaults.
StaticArcLengthSettings read_static_arclength_settings();

// The step's *STATIC line asks for RIKS, or QUELLARION_NLGEOM_ARCLENGTH begins
// with "1" (looked up at every call).
bool static_arclength_requested(const StepDef& step);

// A STATIC NLGEOM step of at most 800 equations without contact pairs, with
// both spring-continuation switches off, whose continuation is requested.
bool static_arclength_eligible(const StepDef& step, const Model& model, int ndof, bool path_gamma_on,
                               bool spring_extrap_on);

}  // namespace quellarion
