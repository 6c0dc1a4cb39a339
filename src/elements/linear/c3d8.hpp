#pragma once
// Linear kernel of the fully integrated C3D8 hexahedron (mean-dilatation B-bar).
#include <array>

#include "elements/shapes/hex8.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

// 24x24 stiffness; throws std::domain_error for a non-positive Jacobian.
Hex8K element_stiffness(const Hex8Coords& X, const Mat6& D);
// Restrained free-expansion force: integral of Bbar^T D alpha T, T interpolated
// from the 8 nodal temperature values.
Hex8Vec element_thermal_force(const Hex8Coords& X, const Mat6& D, const Vec6& alpha,
                              const std::array<double, 8>& nodal_dT);
Hex8Vec element_thermal_force(const Hex8Coords& X, const Mat6& D, double alpha,
                              const std::array<double, 8>& nodal_dT);
// Total strain Bbar u and stress D (strain - alpha T) at a natural point.
void strain_stress_at(const Hex8Coords& X, const Hex8Vec& u, const Mat6& D, const Vec6& alpha,
                      const std::array<double, 8>& nodal_dT, double xi, double eta, double zeta,
                      const Hex8B& Bvol_mean, Vec6& strain, Vec6& stress);

}  // namespace quellarion
