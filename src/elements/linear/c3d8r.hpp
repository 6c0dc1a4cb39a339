#pragma once
// C3D8R / C3D8RH: the eight-node hexahedron with one-point uniform-strain
// integration (volume-averaged gradients) and an artificial hourglass stiffness
// proportional to the shear modulus; the enhanced variant is the condensed
// incompatible-mode stiffness instead.
#include <array>
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// b = volume average of the global gradients, V the volume (Jacobian domain errors).
void c3d8r_uniform_gradient(const Hex8Coords& X, Hex8Grad& b, double& V);
// K += the hourglass stiffness scaled by max(f, 0).
void c3d8r_add_stiffness_hourglass(const Hex8Coords& X, const Mat6& D, double f, Hex8K& K);
Hex8K c3d8r_stiffness(const Hex8Coords& X, const Mat6& D, bool enhanced, double hg_factor);
// Throws "C3D8R ENHANCED 需要 8 节点" for a list not of 8 points.
std::vector<double> c3d8r_enhanced_legacy_stiffness(const NodeCoords& coords, const Mat6& D);
// Uniform-strain load with the mean of the 8 temperature values.
Hex8Vec c3d8r_thermal_force(const Hex8Coords& X, const Mat6& D, const Vec6& alpha,
                            const std::array<double, 8>& dT);
// The element's uniform strain and stress at all 8 nodes.
void c3d8r_nodal_strain_stress(const Hex8Coords& X, const Hex8Vec& u, const Mat6& D,
                               const Vec6& alpha, const std::array<double, 8>& dT,
                               std::vector<Vec6>& strain, std::vector<Vec6>& stress);

}  // namespace quellarion
