#pragma once
// Shape functions and rules of the tetrahedra, wedges and hexahedra, as the
// conduction kernels, the thermal gradients and point location need them. The
// shapes, rules and the isoparametric map live with the continuum library and
// are named here, so heat code reads them all the same way. Natural derivatives
// are n x 3 (d/dr, d/ds, d/dt or d/dxi, d/deta, d/dzeta).
#include <array>
#include <vector>

#include "elements/shapes/linear_shapes.hpp"
#include "elements/shapes/quadratic_shapes.hpp"

namespace quellarion::heat {

using Vec3 = ShapeVec3;
using quellarion::RulePoint;
using quellarion::map_jacobian;
using quellarion::Tet4Grads;
using quellarion::tet4_volume_and_grads;
using quellarion::tet4_shape;
using quellarion::wedge6_shape;
using quellarion::wedge6_rule;
using quellarion::wedge6_jac;
using quellarion::HEX20_NAT;
using quellarion::TET10_NAT;
using quellarion::WEDGE15_NAT;
using quellarion::tet10_rule;
using quellarion::tet10_shape;
using quellarion::wedge15_shape;
using quellarion::hex20_shape;
using quellarion::hex20_gauss;

void hex8_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);

}  // namespace quellarion::heat
