#pragma once
// C3D8I / C3D8IH: the eight-node hexahedron with 13 incompatible strain modes
// (nine enhanced assumed strains in natural coordinates, turned with the centre
// Jacobian, and four volumetric modes), integrated over 2x2x2 points and
// condensed out per element. Failures are std::runtime_error: "C3D8I 需要 8 节点",
// "C3D8I 中心 Jacobian 不可逆", "C3D8I Jacobian 不可逆", "C3D8I 体积非正" and
// "C3D8I 内部刚度不可逆".
#include <array>
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

std::vector<double> c3d8i_stiffness(const NodeCoords& coords, const Mat6& D);
// First eight temperature values used (absent ones read as 0).
std::vector<double> c3d8i_thermal_force(const NodeCoords& coords, const Mat6& D,
                                        const Vec6& alpha, const std::vector<double>& dT);
std::vector<double> c3d8i_thermal_force(const NodeCoords& coords, const Mat6& D, double alpha,
                                        const std::vector<double>& dT);
// Body load of the acceleration g (density folded in); the four-point rule sits
// on the midpoints of the edges parallel to xi.
std::vector<double> c3d8i_eas_body_force(const NodeCoords& coords, const Mat6& D,
                                         const std::array<double, 3>& g, bool use_four_point);
// Mode amplitudes from the displacements, then values at the Gauss points
// extrapolated to the corners (at_corners, the run's QLR_C3D8I_CORNER_DIRECT:
// evaluated at the corners). hybrid takes the volumetric modes out of the
// reported normal strains.
void c3d8i_nodal_strain_stress(const NodeCoords& coords, const std::vector<double>& u,
                               const Mat6& D, const Vec6& alpha, const std::vector<double>& dT,
                               std::vector<Vec6>& strain, std::vector<Vec6>& stress, bool hybrid,
                               bool at_corners, const double* unused3 = nullptr);
// Per Gauss point (order of gauss_points): B (144), G (78, 6 x 13) and detJ.
void c3d8i_eas_gp_operators(const NodeCoords& coords, std::vector<double>& B,
                            std::vector<double>& G, std::vector<double>& w);

}  // namespace quellarion
