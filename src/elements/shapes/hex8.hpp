#pragma once
// Geometry and kinematics of the eight-node hexahedron: trilinear shape functions,
// the 2x2x2 Gauss rule, Jacobian, strain-displacement matrices and the
// extrapolation of integration-point values to the corners. Shared by every
// hexahedral kernel, field recovery, heat conduction and the nonlinear kernels.
#include <array>
#include <vector>

namespace quellarion {

// Two-point Gauss abscissae (weight 1 each).
inline constexpr std::array<double, 2> GAUSS_1D = {-0.5773502691896258, 0.5773502691896258};

// Natural corner coordinates (xi, eta, zeta) in element node order.
inline constexpr std::array<std::array<double, 3>, 8> NODE_XI = {{{-1, -1, -1},
                                                                   {+1, -1, -1},
                                                                   {+1, +1, -1},
                                                                   {-1, +1, -1},
                                                                   {-1, -1, +1},
                                                                   {+1, -1, +1},
                                                                   {+1, +1, +1},
                                                                   {-1, +1, +1}}};

using Hex8Coords = std::array<std::array<double, 3>, 8>;  // (x, y, z) per corner
using Hex8Grad = std::array<std::array<double, 3>, 8>;    // dN_i/d(x,y,z) per corner
using Hex8B = std::array<double, 144>;                    // 6 x 24 row-major
using Hex8K = std::array<double, 576>;                    // 24 x 24 row-major
using Hex8Vec = std::array<double, 24>;                   // node-major x, y, z

std::array<double, 8> shape_functions(double xi, double eta, double zeta);
Hex8Grad shape_derivatives_natural(double xi, double eta, double zeta);
// The 8 points with xi fastest, zeta slowest: p = i + 2j + 4k.
std::vector<std::array<double, 3>> gauss_points();

// Global gradients at a natural point. detJ is written before the checks; throws
// std::domain_error for detJ <= 0 or a non-invertible Jacobian.
void jacobian_and_dNdx(const Hex8Coords& X, double xi, double eta, double zeta, Hex8Grad& dNdx,
                       double& detJ);
// The same at the 8 Gauss points (order of gauss_points) in one pass, bit for
// bit, from shape derivatives tabulated once. The first failing point throws,
// the points taken in that order or, with xi_slowest, in the order of
// mean_dilatation_Bvol's loops.
void gauss_point_gradients(const Hex8Coords& X, Hex8Grad (&dNdx)[8], double (&detJ)[8], bool xi_slowest = false);
// The shape functions at Gauss point p.
const std::array<double, 8>& gauss_point_shape_functions(int p);

void B_matrix(const Hex8Grad& dNdx, Hex8B& B);
void B_volumetric(const Hex8Grad& dNdx, Hex8B& Bvol);
void B_bar(const Hex8B& B, const Hex8B& Bvol, const Hex8B& Bvol_mean, Hex8B& Bbar);
// Volume-weighted mean of the volumetric B over the 2x2x2 points.
void mean_dilatation_Bvol(const Hex8Coords& X, Hex8B& Bvol_mean);
// The same mean from gradients and weights already at hand, as its first row
// (rows 11, 22 and 33 of the mean volumetric B are equal; the shears are zero).
void mean_dilatation_row(const Hex8Grad (&g)[8], const double (&detJ)[8],
                         std::array<double, 24>& bm);
// B-bar at a point from its gradients and that mean row.
void B_bar_from_mean_row(const Hex8Grad& g, const std::array<double, 24>& bm, Hex8B& Bbar);

// Tensor-product linear extrapolation of n components (1..16) per point from the
// 8 Gauss points (order of gauss_points) to the corners; out gets 8n values.
void extrapolate_gauss_to_nodes(const std::vector<double>& gp_values, int n,
                                std::vector<double>& out);

}  // namespace quellarion
