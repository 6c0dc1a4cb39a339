#pragma once
// Tetrahedra and wedges of the nonlinear solid entry with elastic, plastic,
// creep or viscoelastic materials: C3D4 (one point), C3D6 (two points) and
// C3D10 (four points), at small strain and under NLGEOM. Each replaces fe and
// K (3n, (3n)^2) and writes the new point states.
#include <vector>

#include "elements/nonlinear/solid_point_support.hpp"

namespace quellarion {

// Under NLGEOM the midpoint update and a central-difference tangent; domain
// error "C3D4: non-positive deformation Jacobian".
void tet4_inelastic_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                  std::vector<double>* K, ElementState& new_state);
// A point whose reference Jacobian cannot be formed refuses the element
// ("C3D6 Jacobian 异常"); under NLGEOM domain error
// "C3D6: non-positive deformation Jacobian".
void wedge6_inelastic_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                    std::vector<double>* K, ElementState& new_state);
// "C3D10 Jacobian 不可逆" for a point whose reference Jacobian fails.
void tet10_inelastic_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                   std::vector<double>* K, ElementState& new_state);

}  // namespace quellarion
