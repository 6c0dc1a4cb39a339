#pragma once
// Linear kernels of the 15-node quadratic wedge (C3D15, DC3D15): the 9-point
// rule, linear-pressure B-bar when hybrid.
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

// 45 x 45 row-major. Throws "C3D15 需要 15 节点" and "C3D15 Jacobian 不可逆".
std::vector<double> stiff_wedge15(const NodeCoords& coords, const Mat6& D, bool hybrid);
// Restrained expansion force (45 values); alpha per unit temperature change.
std::vector<double> thermal_wedge15(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                    const std::vector<double>& nodal_dT, bool hybrid);
// Point values to the 15 nodes: linear in (r, s) within each of the three zeta
// levels, then quadratic in zeta. With hybrid the strain stays the compatible one.
void recover_wedge15(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                     const Vec6& alpha, const std::vector<double>& nodal_dT,
                     std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool hybrid);

}  // namespace quellarion
