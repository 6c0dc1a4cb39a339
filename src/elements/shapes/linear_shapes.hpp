#pragma once
// Shape functions, rules and the isoparametric map of the four-node tetrahedron
// and the six-node wedge, shared by the continuum kernels, heat conduction,
// thermal gradients and point location. Natural derivatives are n x 3
// (d/dr, d/ds, d/dt or d/dzeta).
#include <array>
#include <vector>

namespace quellarion {

using ShapeVec3 = std::array<double, 3>;
using RulePoint = std::array<double, 4>;  // natural coordinates and weight

// J[c][k] = sum_a x_a[c] dN_a/dxi_k; grads[a][c] = sum_k dN_a/dxi_k (J^-1)[k][c].
// detJ is written first; false when |det J| < 1e-30 or J is singular (grads then
// unspecified).
bool map_jacobian(const std::vector<ShapeVec3>& x, const std::vector<ShapeVec3>& dN, int n,
                  double& detJ, std::vector<ShapeVec3>& grads);

struct Tet4Grads {
    double volume = 0.0;  // signed
    std::array<ShapeVec3, 4> grads{};
};
// Reads the first four points. Throws std::runtime_error "C3D4 体积过小" /
// "C3D4 Jacobian 不可逆".
Tet4Grads tet4_volume_and_grads(const std::vector<ShapeVec3>& x);

void tet4_shape(double r, double s, double t, std::vector<double>& N,
                std::vector<ShapeVec3>& dN);
// Nodes 1-3 the bottom triangle (zeta = -1), node k + 3 above node k.
void wedge6_shape(double r, double s, double zeta, std::vector<double>& N,
                  std::vector<ShapeVec3>& dN);
// Two points on the centroid line at zeta = -+1/sqrt(3), weight 0.5 each.
void wedge6_rule(std::vector<RulePoint>& out);
bool wedge6_jac(const std::vector<ShapeVec3>& x, const ShapeVec3& nat,
                std::vector<ShapeVec3>& grads, double& detJ);

}  // namespace quellarion
