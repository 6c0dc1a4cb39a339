#pragma once
// One whole NLGEOM static step as a path-following continuation in the load
// fraction: Crisfield's arc-length method (lam_fixed_step 0), or a scan in
// fixed load-fraction increments.
#include <vector>

#include "static/continuation/arclength_corrector.hpp"

namespace quellarion {

// Continues from t / T to the load fraction 1, which the last step lands on
// exactly. u and ps are replaced by the final state on success only; steps
// grows by one per accepted step, t follows T lambda and is T on success, ref
// (the force reference of the tolerance) grows to each accepted residual.
// False when the method gives up; factor and solve failures throw.
bool run_static_nlgeom_continuation(const StaticArcLengthStepContext& ctx, const ArcLengthSwitches& settings,
                                    std::vector<double>& u, PlasticState& ps, int& steps, double& t, double& ref);

}  // namespace quellarion
