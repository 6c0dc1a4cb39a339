#pragma once
// Quadratic plane-stress elements: the six-node triangle CPS6/CPS6M (3-point
// rule) and the eight-node quadrilateral CPS8 (3x3) / CPS8R (2x2, no hourglass
// control). Degenerate points contribute nothing and give zero gradients.
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// Signed det J, 0 (with zero gradients) when |det| < 1e-30.
double cps6_dNdx(const NodeCoords& coords, double r, double s, GradList& grad, double N[6]);
double cps8_dNdx(const NodeCoords& coords, double xi, double eta, GradList& grad, double N[8]);

// D already plane stress.
std::vector<double> stiff_cps6(const NodeCoords& coords, const Mat6& D_plane_stress);
std::vector<double> stiff_cps8(const NodeCoords& coords, const Mat6& D_plane_stress, bool reduced);

// Thermal loads with the element's own rule; D full (reduced inside).
std::vector<double> thermal_cps6(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);
std::vector<double> thermal_cps8(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT, bool reduced);

// Direct evaluation at each node with its own temperature; D full (reduced
// inside); 33, 13 and 23 zeroed.
void recover_cps6(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);
void recover_cps8(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);

}  // namespace quellarion
