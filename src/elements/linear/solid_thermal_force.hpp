#pragma once
// Restrained free-expansion nodal force of one continuum element (3n values,
// node-major), in the conventions of solid_dispatch.hpp.
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

// Expansion as a Voigt 6-vector per unit temperature (global axes); nodal_dT holds
// one temperature change per node (missing trailing values count as 0).
std::vector<double> solid_element_thermal_force(const KernelContext& ctx, const std::string& type,
                                                const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                                const std::vector<double>& nodal_dT, bool hybrid);
// Isotropic scalar expansion coefficient.
std::vector<double> solid_element_thermal_force(const KernelContext& ctx, const std::string& type,
                                                const NodeCoords& coords, const Mat6& D, double alpha,
                                                const std::vector<double>& nodal_dT, bool hybrid);

}  // namespace quellarion
