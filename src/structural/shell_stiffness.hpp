#pragma once
// Frame helpers of the linear shell stiffness (shell_stiffness itself is
// declared in shell_kernels.hpp).
#include <array>
#include <vector>

namespace quellarion {

// Mean-plane frame of a four-node element; outputs untouched when degenerate.
void s4_mean_frame(const std::vector<std::array<double, 3>>& x, std::array<double, 3>& e1,
                   std::array<double, 3>& e3, std::vector<double>& heights);
// Moves a flat element's local 24x24 stiffness onto the warped node positions.
void s4_apply_warp_offset(std::vector<double>& K, const std::vector<double>& heights);

}  // namespace quellarion
