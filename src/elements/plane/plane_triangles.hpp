#pragma once
// Three-node plane triangles CPE3 (plane strain) and CPS3 (plane stress): one
// constant strain per element. The area and gradients serve CAX3 as well.
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// Signed area; throws "CPE3 需要 3 节点" and "CPE3 面积过小" (|2A| < 1e-30).
double cpe3_area_and_dNdx(const NodeCoords& coords, GradList& grad);

std::vector<double> stiff_cpe3(const NodeCoords& coords, const Mat6& D);
// D as the element uses it (plane-stress D for CPS3); T is the mean of the three values.
std::vector<double> thermal_cpe3(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);
// One value at all three nodes; CPE3 zeroes 13 and 23.
void recover_cpe3(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);
// D full (reduced inside); zeroes 33, 13 and 23.
void recover_cps3(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);

}  // namespace quellarion
