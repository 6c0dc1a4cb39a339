#pragma once
// The consistent volume share of each node of a continuum element: the integral
// of its shape function over the element. A uniform load per unit volume g puts
// w_k g on node k; a density rho gives the node the mass rho w_k.
#include <string>
#include <vector>

#include "elements/solid_dispatch.hpp"

namespace quellarion {

// w gets one value per node (replaced); plane types per unit thickness,
// axisymmetric types over the full revolution. The 4-node tetrahedron and the
// 6-node wedge share their volume equally. False for any other type or node count.
bool element_nodal_volume_weights(const std::string& type, const NodeCoords& coords,
                                  std::vector<double>& w);

}  // namespace quellarion
