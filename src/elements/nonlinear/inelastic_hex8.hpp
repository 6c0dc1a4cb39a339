#pragma once
// The 8-node hexahedron paths of the nonlinear solid entry for elastic,
// plastic, creep and viscoelastic materials: B-bar at small strain, F-bar at
// finite strain, the one-point C3D8R with hourglass control and the linear
// incompatible-mode element. Each replaces fe (24) and K (576) and writes the
// new state.
#include <vector>

#include "elements/nonlinear/solid_point_support.hpp"

namespace quellarion {

// The point update of an isotropic von Mises material: its own return on the
// state in place with the consistent tangent in closed form, or the general
// return every other material takes. Force and state are the same bits either
// way; the general one is kept selectable so that the two can be compared.
enum class Hex8PointUpdate { fastest, general };

void hex8_small_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                     std::vector<double>& K, ElementState& new_state,
                                     Hex8PointUpdate point_update = Hex8PointUpdate::fastest);
// What the F-bar hexahedron forms besides its force and state: nothing (K
// untouched), the material and initial-stress parts of its own tangent (the
// F-bar coupling left out), or the derivative of its force.
enum class Hex8FiniteTangent { none, material_and_stress, consistent };
// The consistent tangent differentiates the force through the F-bar scaling,
// the midpoint increment and rotation, and the point update by central
// differences of the update itself. Returns false, K then
// unusable, where that derivative does not hold: a clamped volume ratio or an
// element without volume. Force and state are written in every case.
bool hex8_finite_strain_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                      std::vector<double>& K, ElementState& new_state,
                                      Hex8FiniteTangent tangent,
                                      Hex8PointUpdate point_update = Hex8PointUpdate::fastest);

void c3d8r_small_strain_force_tangent(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                      std::vector<double>& fe, std::vector<double>& K,
                                      ElementState& new_state);
// The finite-strain one-point element on the reference uniform gradients, at
// the element's mean temperature; no tangent when ke is null.
void c3d8r_finite_strain_path(const SolidKernelArgs& a, std::vector<double>& fe,
                              std::vector<double>* ke, ElementState& new_state);
// The small-strain plastic one-point element with the gamma hourglass force.
void c3d8r_gamma_hourglass_path(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                std::vector<double>& fe, std::vector<double>* ke,
                                ElementState& new_state);
// The small-strain plastic one-point element with the mixed hourglass tangent.
void c3d8r_mixed_hourglass_path(const SolidKernelArgs& a, const C3D8RPlasticSwitches& sw,
                                std::vector<double>& fe, std::vector<double>* ke,
                                ElementState& new_state);
void c3d8i_linear_force_tangent(const SolidKernelArgs& a, std::vector<double>& fe,
                                std::vector<double>& K, ElementState& new_state);

}  // namespace quellarion
