#pragma once
// Reduced plane-stress stiffness of one composite ply from its material's
// constant elastic data: lamina constants, else the 6x6 matrix, else E and nu.
// Kept beside the records so that the deck reader can refuse a ply the shell
// kernels could not use.
#include <array>

namespace quellarion {

struct Material;

// Q is 3x3 row-major over (11, 22, 12); false when the material gives no
// plane-stress ply (singular normal block, or 1 - nu12 nu21 <= 0).
bool ply_material_Q(const Material& material, std::array<double, 9>& Q, double& G13, double& G23);

}  // namespace quellarion
