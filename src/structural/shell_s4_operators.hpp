#pragma once
// Operators of the four-node shell shared by the linear stiffness and the
// layered kernel: the centre Jacobian, the geometric membrane matrices and the
// director transverse shear. What the caller adds to the element's own
// geometry (averaged corner directors, an orthotropic membrane stiffness, the
// shell switches) comes in the arguments.
#include <array>
#include <vector>

#include "model/shell_switches.hpp"

namespace quellarion {

using Pt2 = std::array<double, 2>;
using Pt3 = std::array<double, 3>;
using MembraneBSet = std::array<std::array<double, 24>, 4>;  // 4 points x (3 x 8) row-major

// Throws std::runtime_error when the centre determinant is not positive; the
// determinant is written first in every case.
void eas4_center_jacobian(const std::vector<Pt2>& P, double Jinv[4], double& det);
// orthotropic_A: a 3x3 membrane stiffness whose own Poisson ratios replace nu
// (when its diagonal is positive), or null.
void s4_geometric_membrane_B(const std::vector<Pt2>& P, const std::vector<Pt2>& Q, double nu,
                             MembraneBSet& B, const double* orthotropic_A = nullptr);
void s4_geometric_membrane_effective_B(const std::vector<Pt2>& P, double nu, MembraneBSet& B,
                                       const double* orthotropic_A = nullptr);
// Distortion factor f of the geometric membrane (1 for a rectangle).
double s4_geometric_membrane_factor(const std::vector<Pt2>& P);
// corner_normals: four directors that replace the element's own corner
// normals, or null. The butterfly switches act on the anisotropic form only.
std::vector<double> s4_director_shear_stiffness_aniso(const std::vector<Pt3>& X, const double D[4],
                                                      const Pt3& m1, const Pt3& m2, bool isotropic,
                                                      const ShellSwitches& switches = kNoShellSwitches,
                                                      const Pt3* corner_normals = nullptr);
std::vector<double> s4_director_shear_stiffness(const std::vector<Pt3>& X, double E, double nu,
                                                double t, const Pt3* corner_normals = nullptr);
// 4x4 inverse by Gauss-Jordan with partial pivoting; false (Ainv untouched) when singular.
bool invert4(const double A[16], double Ainv[16]);

}  // namespace quellarion
