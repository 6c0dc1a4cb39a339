#pragma once
// Linear kernels of the four-node tetrahedron C3D4 (one constant strain) and the
// six-node wedge C3D6 (two points on the centroid line), for DC3D4 and DC3D6 alike.
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// Throw "C3D4 体积过小" / "C3D4 Jacobian 不可逆".
std::vector<double> stiff_c3d4(const NodeCoords& coords, const Mat6& D);
std::vector<double> thermal_c3d4(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);
void recover_c3d4(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);

// The stiffness throws "C3D6 Jacobian 异常" at a degenerate point; the load and
// the recovery skip such a point.
std::vector<double> stiff_c3d6(const NodeCoords& coords, const Mat6& D);
std::vector<double> thermal_c3d6(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);
void recover_c3d6(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);

}  // namespace quellarion
