#pragma once
// Stresses of hyperelastic and hyperfoam materials at one deformation gradient:
// deviatoric energy, isochoric and full Kirchhoff stress, the principal-stretch
// foam stress, the Ogden-Roberts Mullins factor, the spatial log strain, and the
// isotropic elasticity that stands in for a foam in hourglass stiffnesses.
// Pure, fixed-size, safe on any thread.
#include <span>

#include <Eigen/Dense>

#include "materials/linalg.hpp"

namespace quellarion {

struct Material;

// Symmetric tensor to Voigt (11, 22, 33, 12, 13, 23), shears times shear_factor.
Vec6 hyper_voigt(const Eigen::Matrix3d& t, double shear_factor);

double hyperelastic_dev_energy(const Material& m, const Eigen::Matrix3d& F);
// Throws std::domain_error "超弹变形梯度无效", "超弹谱伸长无效", "超弹等容应力非有限".
Eigen::Matrix3d hyperelastic_tau_dev(const Material& m, const Eigen::Matrix3d& F);
// dU/dJ of the volumetric law; a positive override replaces the material's bulk modulus.
double hyperelastic_pressure(const Material& m, double J, const double* bulk_override);
// tau_dev + J p I; throws as hyperelastic_tau_dev, then "超弹应力非有限".
Eigen::Matrix3d hyperelastic_tau(const Material& m, const Eigen::Matrix3d& F,
                                 const double* bulk_override);
// Kirchhoff stress of the foam from the row (mu_i, alpha_i pairs, then nu_i); a
// hyperelastic material gets hyperelastic_tau. Throws "泡沫变形梯度无效", "泡沫谱伸长无效".
Eigen::Matrix3d hyperfoam_kirchhoff_tau(const Material& m, std::span<const double> row,
                                        const Eigen::Matrix3d& F);
// Principal foam Kirchhoff stresses for stretches lambda and volume ratio J.
Eigen::Vector3d hyperfoam_principal_tau(int order, std::span<const double> row,
                                        const Eigen::Vector3d& lambda, double J);
// Damage factor of a foam; w_new receives the new largest energy.
double mullins_eta(const Material& m, std::span<const double> row, const Eigen::Vector3d& lambda,
                   double J, double w_old, double& w_new);
// The same law on the deviatoric energy of a hyperelastic material (1 without
// Mullins data, w_new = w_old then).
double hyperelastic_mullins_eta(const Material& m, const Eigen::Matrix3d& F, double w_old,
                                double& w_new);
// Throws "泡沫运动学变形梯度无效", "泡沫运动学对数应变无效".
Vec6 foam_kinematic_log_strain(const Eigen::Matrix3d& F);
// Initial shear modulus of the hyperelastic law (the material's fallback when
// the law gives none).
double hyperelastic_initial_shear_modulus(const Material& m);
// Throws "C3D8R 泡沫沙漏模量无效".
Mat6 hyperfoam_hourglass_elasticity(const Material& m, std::span<const double> row);
Mat6 hyperfoam_hourglass_modulus_at_F(const Material& m, std::span<const double> row,
                                      const Eigen::Matrix3d& F);

}  // namespace quellarion
