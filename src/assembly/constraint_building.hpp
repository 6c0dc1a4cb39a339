#pragma once
// Turns the model's equations and rigid bodies into lines of an AffineConstraints
// set; ties, couplings and embedded elements are refused until their builders exist.
#include <array>
#include <vector>

#include "assembly/affine_constraints.hpp"

namespace quellarion {

// v rotated by the rotation vector theta (first order below |theta|^2 = 1e-24).
std::array<double, 3> rodrigues_rotate(const std::array<double, 3>& v,
                                       const std::array<double, 3>& theta);

}  // namespace quellarion
