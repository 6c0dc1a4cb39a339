#pragma once
// Shape functions and rules of the tetrahedra, wedges and hexahedra, as the
// conduction kernels, the thermal gradients and point location need them.
// Natural derivatives are n x 3 (d/dr, d/ds, d/dt or d/dxi, d/deta, d/dzeta).
#include <array>
#include <vector>

#include "elements/quadratic_shapes.hpp"

namespace quellarion::heat {

using Vec3 = std::array<double, 3>;
using RulePoint = quellarion::RulePoint;  // natural coordinates and weight

// The quadratic shapes, rules and the isoparametric map live with the continuum
// library; conduction and point location use them from there.
using quellarion::HEX20_NAT;
using quellarion::TET10_NAT;
using quellarion::WEDGE15_NAT;
using quellarion::map_jacobian;
using quellarion::tet10_rule;
using quellarion::tet10_shape;
using quellarion::wedge15_shape;
using quellarion::hex20_shape;
using quellarion::hex20_gauss;

struct Tet4Grads {
    double volume = 0.0;  // signed
    std::array<Vec3, 4> grads{};
};
// Throws std::runtime_error "C3D4 体积过小" / "C3D4 Jacobian 不可逆".
Tet4Grads tet4_volume_and_grads(const std::vector<Vec3>& x);

void tet4_shape(double r, double s, double t, std::vector<double>& N, std::vector<Vec3>& dN);
void wedge6_shape(double r, double s, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);
void wedge6_rule(std::vector<RulePoint>& out);
bool wedge6_jac(const std::vector<Vec3>& x, const Vec3& nat, std::vector<Vec3>& grads, double& detJ);
void hex8_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);

}  // namespace quellarion::heat
