#pragma once
// Rotation vector (global components) that turns a reference triad into a
// current one; triads are 3x3 row-major with the three axes as rows.
#include <array>

namespace quellarion {

std::array<double, 3> shell_rotation_vector(const std::array<double, 9>& ref, const std::array<double, 9>& cur);

// Rotation vector of a rotation matrix (row-major); near a half turn the axis
// comes from the symmetric part.
std::array<double, 3> shell_rotvec_of(const std::array<double, 9>& R);
// Rotation matrix (row-major) of a rotation vector.
std::array<double, 9> shell_rotation_of(const std::array<double, 3>& v);
// R = sum_k cur_k (x) ref_k: the rotation taking the reference triad to the current one.
std::array<double, 9> shell_triad_rotation(const std::array<double, 9>& ref, const std::array<double, 9>& cur);

}  // namespace quellarion
