#pragma once
// Plane-strain (CPE*) and plane-stress (CPS*) elements of the nonlinear solid
// entry, except CPE4/CPS4/CPE4I under NLGEOM: return-mapping paths for
// plastic materials (and CPE3 always), the linear elements with their thermal
// force and initial stress otherwise. fe and K are replaced (3 DOFs per node).
#include <vector>

#include "elements/nonlinear/solid_point_support.hpp"

namespace quellarion {

void plane_element_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                 std::vector<double>* K, ElementState& new_state);

}  // namespace quellarion
