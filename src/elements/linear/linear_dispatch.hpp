#pragma once
// The linear continuum types' branches of the three dispatchers (stiffness,
// thermal force, nodal recovery): tetrahedron, wedge, reduced and incompatible
// hexahedra, plane, quadratic plane-stress and axisymmetric elements. Each
// returns false for a type that is not one of these, so the dispatcher goes on.
// Every branch refuses a wrong node count with the type's message before it
// computes anything.
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_switches.hpp"

namespace quellarion {

bool linear_element_stiffness(const std::string& type, const NodeCoords& coords, const Mat6& D,
                              bool c3d8r_enhanced, double c3d8r_hg_factor,
                              std::vector<double>& out);

// Every type integrates the whole expansion vector with its own rule.
bool linear_element_thermal_force(const std::string& type, const NodeCoords& coords,
                                  const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& nodal_dT, std::vector<double>& out);

bool linear_nodal_strain_stress(const ElementSwitches& switches, const std::string& type, const NodeCoords& coords,
                                const std::vector<double>& u, const Mat6& D, const Vec6& alpha,
                                const std::vector<double>& nodal_dT, std::vector<Vec6>& strain,
                                std::vector<Vec6>& stress, const double* extra3,
                                const Vec6* initial_stress);

}  // namespace quellarion
