#pragma once
// Linear kernels of the 10-node quadratic tetrahedron (C3D10, DC3D10): the 4-point
// rule, constant-pressure B-bar in the hybrid form.
#include <array>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

// 30 x 30 row-major. Throws "C3D10 需要 10 节点" and "C3D10 Jacobian 不可逆".
std::vector<double> stiff_tet10(const NodeCoords& coords, const Mat6& D, bool hybrid);
// Restrained expansion force (30 values); alpha per unit temperature change.
std::vector<double> thermal_tet10(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& nodal_dT, bool hybrid);
// Nodal strains and stresses: the linear field through the point values,
// evaluated at the nodes. With hybrid the strain stays the compatible one.
void recover_tet10(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& nodal_dT,
                   std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool hybrid);
// Least-squares linear field a0 + a1 r + a2 s + a3 t through k point values,
// evaluated at one natural point; a component whose fit is singular gives 0.
void fit_linear_parent(const std::vector<std::array<double, 3>>& nat,
                       const std::vector<Vec6>& values, const std::array<double, 3>& at,
                       Vec6& out);

}  // namespace quellarion
