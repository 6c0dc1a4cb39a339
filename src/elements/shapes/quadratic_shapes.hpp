#pragma once
// Node tables, shape functions and integration rules of the quadratic solids
// (10-node tetrahedron, 20-node hexahedron, 15-node wedge). One home for the
// stress kernels, the conduction kernels, thermal gradients and point location;
// the isoparametric map and RulePoint come with the linear shapes.
#include <array>
#include <vector>

#include "elements/shapes/linear_shapes.hpp"

namespace quellarion {

// Natural coordinates (r, s, t) of the 10 tetrahedron nodes: corners, then the
// mid-sides of edges 0-1, 1-2, 2-0, 0-3, 1-3, 2-3.
inline constexpr std::array<std::array<double, 3>, 10> TET10_NAT = {{{0, 0, 0},
                                                                     {1, 0, 0},
                                                                     {0, 1, 0},
                                                                     {0, 0, 1},
                                                                     {0.5, 0, 0},
                                                                     {0.5, 0.5, 0},
                                                                     {0, 0.5, 0},
                                                                     {0, 0, 0.5},
                                                                     {0.5, 0, 0.5},
                                                                     {0, 0.5, 0.5}}};

// Natural coordinates (xi, eta, zeta) of the 20 hexahedron nodes: the corners in
// the order of the 8-node hexahedron, the bottom and top mid-sides, then the
// mid-height ones.
inline constexpr std::array<std::array<double, 3>, 20> HEX20_NAT = {
    {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1},
     {-1, 1, 1},   {0, -1, -1}, {1, 0, -1}, {0, 1, -1},  {-1, 0, -1}, {0, -1, 1}, {1, 0, 1},
     {0, 1, 1},    {-1, 0, 1},  {-1, -1, 0}, {1, -1, 0}, {1, 1, 0},   {-1, 1, 0}}};

// Natural coordinates (r, s, zeta) of the 15 wedge nodes: bottom corners, top
// corners, bottom mid-sides, top mid-sides, mid-height nodes.
inline constexpr std::array<std::array<double, 3>, 15> WEDGE15_NAT = {{{0, 0, -1},
                                                                       {1, 0, -1},
                                                                       {0, 1, -1},
                                                                       {0, 0, 1},
                                                                       {1, 0, 1},
                                                                       {0, 1, 1},
                                                                       {0.5, 0, -1},
                                                                       {0.5, 0.5, -1},
                                                                       {0, 0.5, -1},
                                                                       {0.5, 0, 1},
                                                                       {0.5, 0.5, 1},
                                                                       {0, 0.5, 1},
                                                                       {0, 0, 0},
                                                                       {1, 0, 0},
                                                                       {0, 1, 0}}};

// Three-point Gauss abscissae and weights on [-1, 1].
inline constexpr std::array<double, 3> GAUSS3_1D = {-0.7745966692414834, 0.0, 0.7745966692414834};
inline constexpr std::array<double, 3> GAUSS3_W = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
// Three-point triangle rule (r, s, weight); the weights sum to 1/2, the area of
// the reference triangle.
inline constexpr std::array<std::array<double, 3>, 3> TRI3_RULE = {
    {{1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0}, {2.0 / 3.0, 1.0 / 6.0, 1.0 / 6.0}, {1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0}}};

// Shape values N (n) and natural derivatives dN (n rows of d/dxi1, d/dxi2, d/dxi3).
using ShapeFunction = void (*)(double, double, double, std::vector<double>& N,
                               std::vector<std::array<double, 3>>& dN);

void tet10_shape(double r, double s, double t, std::vector<double>& N,
                 std::vector<std::array<double, 3>>& dN);
void hex20_shape(double xi, double eta, double zeta, std::vector<double>& N,
                 std::vector<std::array<double, 3>>& dN);
void wedge15_shape(double r, double s, double zeta, std::vector<double>& N,
                   std::vector<std::array<double, 3>>& dN);

// 4 points of weight 1/24 (sum 1/6, the reference volume).
void tet10_rule(std::vector<RulePoint>& out);
// Replaces out: 27 points (xi slowest, zeta fastest), or with reduced the 8 points
// at +-1/sqrt3 in corner order, point p nearest to corner p.
void hex20_gauss(std::vector<RulePoint>& out, bool reduced);
// Replaces out: 9 points, triangle point a slowest, zeta level b fastest (3a + b).
void wedge15_rule(std::vector<RulePoint>& out);

}  // namespace quellarion
