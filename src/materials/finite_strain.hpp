#pragma once
// Finite-strain kinematics shared by every nonlinear kernel: deformation
// gradient, total Lagrangian B_L and geometric stiffness, logarithmic strains,
// polar rotation, Cauchy to second Piola-Kirchhoff, rotation of point histories.
#include <Eigen/Dense>

#include "materials/linalg.hpp"

namespace quellarion {

struct GaussPointState;

// grad: n rows (dN/dX, dN/dY, dN/dZ); u: 3n displacements, node-major.
Eigen::Matrix3d compute_deformation_gradient(int n, const double (*grad)[3], const double* u);
// Writes B_L (6 x 3n, row-major) and adds weight x (grad Na)^T S (grad Nb) to
// the diagonal 3x3 blocks of K_sigma (3n x 3n, row-major, accumulated).
void compute_solid_BL_and_Ksigma(int n, const double (*grad)[3], const double* u, double* BL,
                                 const Vec6& S, double weight, double* Ksigma);
// Symmetric tensor of a 6-vector; strain = true halves the engineering shears.
Eigen::Matrix3d finite_tensor(const Vec6& v, bool strain);
// The four tensor histories turned by R (R T R^T); everything else copied.
GaussPointState finite_rotate_state(const GaussPointState& state, const Eigen::Matrix3d& R);
void finite_rotate_state_in_place(GaussPointState& state, const Eigen::Matrix3d& R);
// One of those histories turned by R in place (strain: engineering shears).
void finite_rotate_voigt_in_place(Vec6& v, const Eigen::Matrix3d& R, bool strain);
Vec6 log_strain_from_F(const Eigen::Matrix3d& F);
Vec6 spatial_log_strain_voigt(const Eigen::Matrix3d& F);
// R of F = R U. Throws std::domain_error for det F <= 1e-12 or a failed
// decomposition.
Eigen::Matrix3d finite_rotation(const Eigen::Matrix3d& F);
Vec6 cauchy_to_pk2(const Vec6& sigma, const Eigen::Matrix3d& F);

}  // namespace quellarion
