/*
 * Decides whether a step takes the path-following continuation: the obstacle test comes first, so
 * no switch or RIKS request can override a refusal.
 */
#include "static/continuation/static_arclength.hpp"

#include "model/arclength_eligibility.hpp"
#include "model/model.hpp"

namespace quellarion {

bool static_arclength_requested(const StepDef& step, const ArcLengthSwitches& switches) {
    return step.riks || switches.requested;
}

bool static_arclength_eligible(const StepDef& step, const Model& model, int ndof, const ArcLengthSwitches& switches,
                               bool path_gamma_on, bool spring_extrap_on) {
    if (arclength_obstacle(step, model, ndof, path_gamma_on, spring_extrap_on) != ArcLengthObstacle::none)
        return false;
    // A positive fixed load-fraction step is a request in itself, with neither RIKS nor the switch
    // needed.
    if (switches.lam_fixed_step > 0.0) return true;
    return static_arclength_requested(step, switches);
}

}  // namespace quellarion
