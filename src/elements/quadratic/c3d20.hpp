#pragma once
// Linear kernels of the 20-node serendipity hexahedron: C3D20 and DC3D20 with the
// 3x3x3 rule, C3D20R with the 2x2x2 rule; linear-pressure B-bar when hybrid.
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

// 60 x 60 row-major. Throws "C3D20 需要 20 节点" and "C3D20 Jacobian 不可逆".
std::vector<double> stiff_hex20(const NodeCoords& coords, const Mat6& D, bool reduced,
                                bool hybrid);
// Restrained expansion force (60 values); alpha per unit temperature change.
std::vector<double> thermal_hex20(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& nodal_dT, bool reduced, bool hybrid);
// Point values extrapolated to the 20 nodes (27 points: triquadratic; 8 points:
// trilinear). With hybrid the strain stays the compatible one.
void recover_hex20(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& nodal_dT,
                   std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool reduced,
                   bool hybrid);
// From the 27 points of the full rule (xi slowest) to the 20 nodes.
void hex20_extrapolate(const std::vector<Vec6>& points, std::vector<Vec6>& nodes);
// From the 8 points of the reduced rule (corner order) to the 20 nodes.
void hex20_extrapolate_ri(const std::vector<Vec6>& points, std::vector<Vec6>& nodes);

}  // namespace quellarion
