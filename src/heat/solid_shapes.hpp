#pragma once
// Shape functions, rules and the isoparametric map of the tetrahedra, wedges and
// the 20-node hexahedron, as the conduction kernels, the thermal gradients and
// point location need them. Natural derivatives are n x 3 (d/dr, d/ds, d/dt or
// d/dxi, d/deta, d/dzeta). Kept in their own namespace so that they never clash
// with the continuum library's own versions.
#include <array>
#include <vector>

namespace quellarion::heat {

using Vec3 = std::array<double, 3>;
using RulePoint = std::array<double, 4>;  // natural coordinates and weight

// Natural coordinates of the 20 hexahedron nodes (corners, then mid-edges).
extern const std::array<Vec3, 20> HEX20_NAT;
// Natural coordinates (r, s, t) of the ten tetrahedron nodes.
extern const std::array<Vec3, 10> TET10_NAT;
// Natural coordinates (r, s, zeta) of the fifteen wedge nodes.
extern const std::array<Vec3, 15> WEDGE15_NAT;

// J[c][k] = sum_a x_a[c] dN_a/dxi_k; grads[a][c] = sum_k dN_a/dxi_k (J^-1)[k][c].
// False when |det J| < 1e-30 (grads then unspecified).
bool map_jacobian(const std::vector<Vec3>& x, const std::vector<Vec3>& dN, int n, double& detJ,
                  std::vector<Vec3>& grads);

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

void tet10_rule(std::vector<RulePoint>& out);
void tet10_shape(double r, double s, double t, std::vector<double>& N, std::vector<Vec3>& dN);
void wedge15_shape(double r, double s, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);
void hex20_shape(double xi, double eta, double zeta, std::vector<double>& N, std::vector<Vec3>& dN);
void hex20_gauss(std::vector<RulePoint>& out, bool reduced);

}  // namespace quellarion::heat
