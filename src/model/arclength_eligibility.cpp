/*
 * Tests a step against a fixed chain of conditions and returns at the first obstacle, so a step
 * with several reports only the earliest; a model of exactly 800 equations still passes.
 */
#include "model/arclength_eligibility.hpp"

#include "model/model.hpp"

namespace quellarion {

ArcLengthObstacle arclength_obstacle(const StepDef& step, const Model& model, int ndof, bool path_gamma_on,
                                     bool spring_extrap_on) {
    if (step.procedure != "STATIC") return ArcLengthObstacle::not_static;
    if (!step.nlgeom) return ArcLengthObstacle::no_nlgeom;
    if (ndof > 800) return ArcLengthObstacle::too_many_equations;
    if (!model.contact_pairs.empty()) return ArcLengthObstacle::contact;
    if (path_gamma_on || spring_extrap_on) return ArcLengthObstacle::spring_switches;
    return ArcLengthObstacle::none;
}

}  // namespace quellarion
