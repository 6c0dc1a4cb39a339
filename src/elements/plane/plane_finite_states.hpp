#pragma once
// Integration-point states of the 4-node plane elements (CPE4, CPS4) at finite
// strain for output, rebuilt from the element displacements as elastic
// states where no finite-strain kernel has filled them: the mechanical
// logarithmic strain and the Cauchy stress, nothing else.
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct GaussPointState;

// Sizes states to 4 (points (xi, eta) = (-,-), (-,+), (+,-), (+,+) of the 2 x 2
// rule) and writes each. Plane stress exactly for the type "CPS4". ue: 3
// values per node; alpha: the constant expansion coefficient; nodal_T: the
// nodal temperature values, interpolated to the points.
void cpe4_nlgeom_refresh_gp_states(const std::string& type, const NodeCoords& coords,
                                   const std::vector<double>& ue, const Mat6& D, double alpha,
                                   const std::vector<double>& nodal_T, std::vector<GaussPointState>& states);

// The strain and stress of that state at the point (xi, eta) at temperature theta.
void cpe4_nlgeom_le_stress_at(const std::string& type, const NodeCoords& coords, const std::vector<double>& ue,
                              const Mat6& D, double alpha, double theta, double xi, double eta, Vec6& strain,
                              Vec6& stress);

}  // namespace quellarion
