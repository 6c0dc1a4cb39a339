#pragma once
// Hybrid form of the quadratic solids: the volumetric strain of every point is
// replaced by its L2 projection onto a low-order pressure field over the element
// (linear (1, xi1, xi2, xi3) for the three solids; on the tetrahedron's four
// points that projection keeps the pointwise dilatation). Shear rows are untouched.
#include <vector>

#include "elements/quadratic/quadratic_solid.hpp"

namespace quellarion {

// Fills Bbar of every ok point from its B; points weigh w |det J|. pressure_order
// 2 selects the constant pressure, any other value the linear one. Throws
// std::runtime_error "杂交单元压力质量矩阵奇异" when the pressure matrix is
// singular (for example when every point failed).
void hybrid_bbar_all(std::vector<QuadraticPoint>& points, int nodes, int pressure_order);

}  // namespace quellarion
