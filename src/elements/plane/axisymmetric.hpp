#pragma once
// Axisymmetric solids in the r-z half plane (x = r, y = z, third Voigt component
// the hoop direction), integrated over the full revolution: CAX4 (selective
// B-bar over 2x2 points), CAX4R (one point, no hourglass control), CAX3 (one point).
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// B (6 x 3n) at radius r; the hoop row takes dN/dr on the axis (r <= 1e-14).
void cax_B(const GradList& grad, const double* N, int n, double r, double* B);
// The r-weighted element mean of the dilatation rr + zz + hoop (one row of 12);
// throws "CAX4 体积非正" when the element has no positive revolution volume.
void cax4_mean_dilatation(const NodeCoords& coords, double mean[12]);
// B-bar at a point: the pointwise deviatoric strain with the element's mean
// dilatation.
void cax4_fill_Bbar(const NodeCoords& coords, double xi, double eta, const double mean[12],
                    double Bbar[72], double N[4], double& r, double& adet);

std::vector<double> stiff_cax4(const NodeCoords& coords, const Mat6& D);
std::vector<double> stiff_cax4r(const NodeCoords& coords, const Mat6& D);
std::vector<double> stiff_cax3(const NodeCoords& coords, const Mat6& D);
std::vector<double> thermal_cax4(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);
// One point at the centre, as the CAX4R stiffness integrates.
std::vector<double> thermal_cax4r(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& dT);
std::vector<double> thermal_cax3(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);

// Nodal values (13 and 23 of the stress zeroed).
void recover_cax4(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);
void recover_cax4r(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                   std::vector<Vec6>& stress);
void recover_cax3(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);

}  // namespace quellarion
