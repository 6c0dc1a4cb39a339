#pragma once
// What the spring-softening continuation hands the finite-strain 4-node plane
// kernel for the element being evaluated. The caller (the internal-force
// assembly, which sees the continuation's state) fills it; the default asks
// nothing: the committed points as they are, the tangent by differences, no
// path-parameter sensitivity.
#include "model/state_records.hpp"

namespace quellarion {

struct PlaneContinuationInputs {
    // The path blend's consistent return is on while the path blend is in
    // force: the force and the split tangent start from the committed points
    // as they are.
    bool committed_points = false;
    // The element takes part in the path blend: its force starts from the
    // HW-blended committed points.
    bool force_blend = false;
    // The HW blend's reference element when the blend is in force and the
    // element qualifies, else null; the blend weight.
    const ElementState* hw_reference = nullptr;
    double hw_eta = 0.0;
    // The continuation asks for the split tangent of plane-stress plasticity.
    bool hw_tangent = false;
    // The path parameter's reference (capped) element when the elements give
    // their own path vectors and it holds the element, else null; the path
    // parameter.
    const ElementState* path_reference = nullptr;
    double path_gamma = 0.0;
};

}  // namespace quellarion
