#pragma once
// Consistent nodal load of a uniform load per unit volume over a quadratic solid,
// and the element volume that follows from it.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// Integration points of an element for a load that varies over it: at point p
// the shape function values N[p * n + k] and the weight w[p] (rule weight
// times |det J|, and whatever measure the caller folds in).
struct BodyRule {
    std::size_t n = 0;
    std::vector<double> N;
    std::vector<double> w;
    std::size_t points() const { return w.size(); }
};

// The rule add_quadratic_body_force integrates with (plane types per unit
// thickness); false for the types it does not take.
bool quadratic_body_rule(const std::string& type, const NodeCoords& coords, BodyRule& rule);

// force = 3n values (node-major), replaced: integral of N_i g over the element,
// each point weighed w |det J|. C3D20 and DC3D20 use 27 points, C3D20R 8, the
// 15-node wedges 9, C3D10, DC3D10 and C3D10M the 4-point tetrahedron rule. The
// quadratic plane-stress elements integrate over their area per unit thickness
// with their own stiffness rule (CPS6 and CPS6M 3 points, CPS8 3 x 3, CPS8R
// 2 x 2); the caller applies the thickness. False for any other type or fewer
// than n coordinates (the first n are used).
bool add_quadratic_body_force(const std::string& type, const NodeCoords& coords,
                              const std::array<double, 3>& g, std::vector<double>& force);
// The element volume (the area per unit thickness of the plane types); 0 for a type add_quadratic_body_force does not take.
double quadratic_element_volume(const std::string& type, const NodeCoords& coords);

}  // namespace quellarion
