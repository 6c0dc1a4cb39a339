#pragma once
// Rotation vector (global components) that turns a reference triad into a
// current one; triads are 3x3 row-major with the three axes as rows.
#include <array>

namespace quellarion {

std::array<double, 3> shell_rotation_vector(const std::array<double, 9>& ref, const std::array<double, 9>& cur);

}  // namespace quellarion
