#pragma once
// The curvatures of the Discrete Kirchhoff Triangle (Batoz, Bathe and Ho,
// 1980) at its centroid: the normal's rotations are interpolated from the
// corner deflections and rotations so that the Kirchhoff condition holds at
// the corners and along each edge, instead of the linear rotation field.
#include <array>

namespace quellarion {

// xy: the corners in the element's own plane. dofs: (w, theta1, theta2) per
// corner, theta1 and theta2 the rotations about the local x and y axes.
// Returns (k11, k22, k12) with the signs of the linear rotation field
// (k11 = d theta2/dx, k22 = -d theta1/dy, k12 = d theta2/dy - d theta1/dx);
// zero for a triangle whose |2A| is below 1e-30. An edge of squared length
// at or below 1e-30 contributes nothing.
std::array<double, 3> s3_dkt_curvature_centroid(const std::array<std::array<double, 2>, 3>& xy,
                                                const std::array<double, 9>& dofs);

}  // namespace quellarion
