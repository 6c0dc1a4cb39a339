#pragma once
// Small 3-D vector and rotation routines of the beam kernels and the end
// releases: the beam frame, the Rodrigues rotation and its inverse.
#include <array>

#include "base/vec3.hpp"

namespace quellarion {

using BV3 = std::array<double, 3>;
using BM33 = std::array<double, 9>;  // row-major

// v / |v|, or the zero vector when |v| <= 1e-30.
BV3 unit3_loc(const BV3& v);

// e1 along the axis; e3 = e1 x reference (e1 x X when that is shorter than
// 1e-12; the reference (0, 0, 1) when it is shorter than 1e-14); e2 = e3 x e1.
void orthonormal_frame_loc(const BV3& axis, BV3 reference, BV3& e1, BV3& e2, BV3& e3);

// Rotation matrix of a rotation vector (first order below 1e-14).
void rodrigues_loc(const BV3& theta, BM33& R);
// Rotation vector of a rotation matrix, also near pi.
BV3 rotvec_from_R_loc(const BM33& R);
void mat_mul33_loc(const BM33& A, const BM33& B, BM33& C);

}  // namespace quellarion
