#pragma once
// Shape functions and rules of the quadratic tetrahedra, wedges and hexahedra, as
// the conduction kernels, the thermal gradients and point location need them; the
// linear shapes and the isoparametric map live with the continuum kernels and are
// named here too, so heat code reads them all the same way. Natural derivatives
// are n x 3 (d/dr, d/ds, d/dt or d/dxi, d/deta, d/dzeta).
#include <array>
#include <vector>

#include "elements/linear_shapes.hpp"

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

// Natural coordinates of the 20 hexahedron nodes (corners, then mid-edges).
extern const std::array<Vec3, 20> HEX20_NAT;
// Natural coordinates (r, s, t) of the ten tetrahedron nodes.
extern const std::array<Vec3, 10> TET10_NAT;
// Natural coordinates (r, s, zeta) of the fifteen wedge nodes.
extern const std::array<Vec3, 15> WEDGE15_NAT;

void hex8_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);

void tet10_rule(std::vector<RulePoint>& out);
void tet10_shape(double r, double s, double t, std::vector<double>& N, std::vector<Vec3>& dN);
void wedge15_shape(double r, double s, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);
void hex20_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);
void hex20_gauss(std::vector<RulePoint>& out, bool reduced);

}  // namespace quellarion::heat
