#pragma once
// C3D8I / C3D8IH with a plastic, creep or viscoelastic material at small
// strain: the 13 incompatible modes are solved for local equilibrium at every
// call (damped, regularised Newton) and condensed out of the tangent. The
// converged modes are element history (ElementState::enhanced_modes).
#include <vector>

#include "elements/nonlinear/solid_point_support.hpp"

namespace quellarion {

// Adds 24 values to fe (sized 24 first when it is not), overwrites K (576).
// Domain errors "C3D8I 非弹性增强残差非有限" and
// "C3D8I 非弹性增强模态局部迭代未收敛".
void c3d8i_small_strain_eas_inelastic(const SolidKernelArgs& a, std::vector<double>& fe,
                                      std::vector<double>& K, ElementState& new_state);

}  // namespace quellarion
