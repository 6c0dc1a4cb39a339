#pragma once
// What keeps a static step from the load-fraction continuation of small
// NLGEOM models, asked by the run and by the reader, which warns of a RIKS
// step that will be solved by load increments instead.

namespace quellarion {

struct Model;
struct StepDef;

enum class ArcLengthObstacle {
    none,
    not_static,          // a procedure other than STATIC
    no_nlgeom,           // the step is geometrically linear
    too_many_equations,  // more than 800 equations
    contact,             // the model has contact pairs
    spring_switches,     // a spring-softening continuation switch is on
};

// The first obstacle, in that order; ndof the run's equation count,
// path_gamma_on and spring_extrap_on the spring-continuation switches.
ArcLengthObstacle arclength_obstacle(const StepDef& step, const Model& model, int ndof, bool path_gamma_on,
                                     bool spring_extrap_on);

}  // namespace quellarion
