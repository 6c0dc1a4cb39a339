#pragma once
// Four-node plane quadrilaterals: bilinear shapes and gradients (shared with the
// incompatible-mode and axisymmetric quadrilaterals), the CPE4 B-bar, CPS4 full
// and CPE4R/CPS4R one-point kernels, the bilinear 2x2 extrapolation to the
// corners and the plane initial-stress force. Three DOFs per node, unit
// thickness; every weight uses |det J|, so a clockwise listing integrates alike.
#include <array>
#include <string>
#include <vector>

#include "elements/shapes/continuum_ops.hpp"
#include "elements/shapes/quad4.hpp"
#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

// Signed det J; throws "CPE4 需要 4 节点" and "CPE4 Jacobian 过小" (|det| < 1e-30).
double cpe4_dNdx(const NodeCoords& coords, double xi, double eta, GradList& grad, double N[4]);
// Rows 11 and 22 both hold half the in-plane dilatation (6 x 12).
void cpe4_Bvol(const GradList& grad, double Bvol[72]);
// |det|-weighted element mean of Bvol; throws "CPE4 面积非正".
void cpe4_mean_Bvol(const NodeCoords& coords, double Bm[72]);

std::vector<double> stiff_cpe4(const NodeCoords& coords, const Mat6& D);
std::vector<double> stiff_cps4(const NodeCoords& coords, const Mat6& D_plane_stress);
// One point with hourglass control when D is isotropic in the plane (CPE4R with
// the full D, CPS4R with the plane-stress D).
std::vector<double> stiff_cps4r(const NodeCoords& coords, const Mat6& D);

// Thermal forces (12) of the expansion vector alpha (per unit temperature).
std::vector<double> thermal_cpe4(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);
std::vector<double> thermal_cps4(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                 const std::vector<double>& dT);
// One point at the centre, as the element's own stiffness integrates; D as for
// stiff_cps4r.
std::vector<double> thermal_cps4r(const NodeCoords& coords, const Mat6& D, const Vec6& alpha,
                                  const std::vector<double>& dT);

// Nodal strains and stresses (lists resized to 4).
void recover_cpe4(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);
void recover_cps4(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                  const Vec6& alpha, const std::vector<double>& dT, std::vector<Vec6>& strain,
                  std::vector<Vec6>& stress);
// One centre value at every node; plane_stress zeroes 33, 13 and 23 (D as given).
void recover_cps4r(const NodeCoords& coords, const std::vector<double>& u, const Mat6& D,
                   const Vec6& alpha, const std::vector<double>& dT, bool plane_stress,
                   std::vector<Vec6>& strain, std::vector<Vec6>& stress);

// Values at the 2x2 points (p = 2i + j, xi index i outer) to the four corners.
void bilinear_extrapolate(const std::array<Vec6, 4>& at_points, std::vector<Vec6>& at_nodes);

// In-plane block (11, 22, 12) of D without condensation, and back into a 6x6.
std::array<double, 9> voigt_plane_stress_D33(const Mat6& D);
void tangent_plane_to_voigt6(const std::array<double, 9>& in, Mat6& out);

// force[3k], force[3k+1] += integral of B^T sigma0 (in-plane terms) over a
// four-node element (CPS4R: one point); nothing for other sizes or a zero sigma0.
void add_plane_elastic_initial_stress_force(const std::string& type, const NodeCoords& coords,
                                            const Vec6& sigma0, std::vector<double>& force);

}  // namespace quellarion
