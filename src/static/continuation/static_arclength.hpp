#pragma once
// Whether an NLGEOM static step is followed by a path-following continuation
// in the load fraction (arc-length or a fixed load-fraction scan) instead of
// the ordinary time incrementation. Its settings are the run's
// ArcLengthSwitches (driver/run_switches.hpp).
#include "driver/run_switches.hpp"

namespace quellarion {

struct Model;
struct StepDef;

// The step's *STATIC line asks for RIKS, or QUELLARION_NLGEOM_ARCLENGTH begins
// with "1" (switches.requested).
bool static_arclength_requested(const StepDef& step, const ArcLengthSwitches& switches);

// A STATIC NLGEOM step of at most 800 equations without contact pairs, with
// both spring-continuation switches off, whose continuation is requested.
bool static_arclength_eligible(const StepDef& step, const Model& model, int ndof, const ArcLengthSwitches& switches,
                               bool path_gamma_on, bool spring_extrap_on);

}  // namespace quellarion
