#pragma once
// The 8-node hexahedron paths of the nonlinear solid entry for elastic,
// plastic, creep and viscoelastic materials: B-bar at small strain, F-bar at
// finite strain, the one-point C3D8R with hourglass control and the linear
// incompatible-mode element. Each replaces fe (24) and K (576) and writes the
// new state.
#include <vector>

#include "elements/solid_point_support.hpp"

namespace quellarion {

void hex8_small_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                     std::vector<double>& K, ElementState& new_state);
// K gets the material and initial-stress parts (the F-bar coupling is left out).
void hex8_finite_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                      std::vector<double>& K, ElementState& new_state);
void c3d8r_small_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                      std::vector<double>& K, ElementState& new_state);
void c3d8i_linear_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                std::vector<double>& K, ElementState& new_state);

}  // namespace quellarion
