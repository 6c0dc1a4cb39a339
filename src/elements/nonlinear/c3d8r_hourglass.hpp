#pragma once
// Flanagan-Belytschko hourglass shape vectors of the one-point hexahedron and
// its uniform-strain gradient operator, shared by the nonlinear C3D8R kernels.
#include <array>

#include "elements/shapes/hex8.hpp"

namespace quellarion {

using Hex8Gamma = std::array<std::array<double, 8>, 4>;

// gamma_i(a) = h_i(a) - sum_k b_ak sum_c h_i(c) X_ck with the base vectors
// h = xi eta, xi zeta, eta zeta, xi eta zeta at the corners; b and V of
// c3d8r_uniform_gradient.
void c3d8r_hg_gamma(const Hex8Coords& X, Hex8Gamma& gamma, Hex8Grad& b, double& V);
// The same gamma vectors when the uniform gradients b of X are already known.
void c3d8r_hg_gamma_from_gradients(const Hex8Coords& X, const Hex8Grad& b, Hex8Gamma& gamma);

// b = volume average of the gradients over the 2x2x2 points; std::domain_error
// "C3D8R: non-positive Jacobian in uniform strain operator".
void c3d8r_uniform_strain_gradient(const Hex8Coords& X, Hex8Grad& b, double& V);

}  // namespace quellarion
