/*
 * Compares Kirchhoff stresses, pressures and energies of the hyperelastic and hyperfoam laws with
 * closed forms worked out by hand. Most tests fill a Material, build a deformation gradient F and
 * look at single entries of tau. The uniaxial cases compare tau11 - tau22, because a pressure adds
 * equally to both and drops out. Later tests cover Mullins softening, which law wins when both are
 * set, the refusal texts, and the elasticity used for hourglass control.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "materials/hyper_stress.hpp"
#include "model/material.hpp"

namespace quellarion {
namespace {

using Eigen::Matrix3d;

// Incompressible uniaxial stretch lambda along x.
Matrix3d uniaxial(double lambda) {
    // The lateral stretches 1 / sqrt(lambda) make det F = 1, so Kirchhoff and Cauchy stress
    // coincide and no volumetric stress arises.
    Matrix3d F = Matrix3d::Zero();
    F(0, 0) = lambda;
    F(1, 1) = F(2, 2) = 1.0 / std::sqrt(lambda);
    return F;
}

Material polynomial(double c10, double c01) {
    Material m;
    m.hyperelastic = true;
    m.hyperelastic_model = 0;
    // Each coefficient pairs with the powers at the same index: c10 with (1, 0) and c01 with (0,
    // 1), so the three vectors must have equal length.
    m.poly_c = {c10, c01};
    m.poly_i = {1, 0};
    m.poly_j = {0, 1};
    return m;
}

// Gives an empty text if f does not throw, which then fails the comparison with the expected
// message. Only std::domain_error is caught.
std::string domain_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::domain_error& e) {
        return e.what();
    }
    return "";
}

TEST(HyperStress, NeoHookeanUniaxialMatchesClosedForm) {
    const Material m = polynomial(0.8, 0.0);
    for (double lam : {0.6, 0.9, 1.3, 2.0}) {
        const Matrix3d tau = hyperelastic_tau(m, uniaxial(lam), nullptr);
        // At stretch 2 this is 1.6 * (4 - 0.5) = 5.6.
        EXPECT_NEAR(tau(0, 0) - tau(1, 1), 2 * 0.8 * (lam * lam - 1 / lam), 1e-12) << lam;
        EXPECT_NEAR(tau(1, 1), tau(2, 2), 1e-12);
    }
}

TEST(HyperStress, MooneyRivlinUniaxialMatchesClosedForm) {
    const Material m = polynomial(0.5, 0.2);
    for (double lam : {0.7, 1.5}) {
        const Matrix3d tau = hyperelastic_tau(m, uniaxial(lam), nullptr);
        // sigma11 - sigma22 = 2 (C10 + C01 / lambda) (lambda^2 - 1 / lambda)
        EXPECT_NEAR(tau(0, 0) - tau(1, 1), 2 * (0.5 + 0.2 / lam) * (lam * lam - 1 / lam), 1e-12);
    }
}

TEST(HyperStress, OneTermOgdenUniaxialMatchesClosedForm) {
    Material m;
    m.hyperelastic = true;
    m.hyperelastic_model = 1;
    m.ogden_mu = {1.5};
    m.ogden_alpha = {3.2};
    // Stretch 1.0 makes all three principal stretches equal, the case where eigenvectors are not
    // unique; the stress must still come out as 0.
    for (double lam : {0.5, 1.0, 1.8}) {
        const Matrix3d tau = hyperelastic_tau(m, uniaxial(lam), nullptr);
        // The lateral stretch is lam^(-1/2), and its power 3.2 gives lam^(-1.6).
        const double expect = 2 * 1.5 / 3.2 * (std::pow(lam, 3.2) - std::pow(lam, -1.6));
        EXPECT_NEAR(tau(0, 0) - tau(1, 1), expect, 1e-12) << lam;
        EXPECT_NEAR(tau.trace(), 0.0, 1e-12);
    }
}

TEST(HyperStress, MarlowReproducesItsNominalCurve) {
    Material m;
    m.hyperelastic = true;
    m.hyperelastic_model = 2;
    m.marlow_x = {0.0, 0.1, 0.3, 0.6};
    m.marlow_y = {0.0, 0.25, 0.55, 0.8};
    // Nominal uniaxial stress (sigma11 - sigma22) / lambda at strains on, between
    // and beyond the test points (linear extrapolation on the last segment).
    const std::vector<std::pair<double, double>> cases = {
        {0.1, 0.25}, {0.2, 0.40}, {0.45, 0.675}, {0.9, 1.05}};
    // 0.2 lies midway between 0.1 and 0.3, giving 0.40. Beyond the table the last slope 0.25 / 0.3
    // continues: 0.8 + 0.3 * 0.8333 = 1.05.
    for (const auto& [eps, s] : cases) {
        const double lam = 1 + eps;
        const Matrix3d tau = hyperelastic_tau(m, uniaxial(lam), nullptr);
        EXPECT_NEAR((tau(0, 0) - tau(1, 1)) / lam, s, 1e-9) << eps;
    }
    // Below 1e-8 the first slope: W1 = stress1 / strain1 / 6.
    const Matrix3d F = Matrix3d::Identity() + 1e-9 * (Matrix3d() << 0, 1, 0, 0, 0, 0, 0, 0, 0).finished();
    // In small shear tau01 = 2 W1 gamma. With a first slope of 2.5, W1 is 0.4167 and the ratio
    // 0.8333, one third of the uniaxial stiffness as incompressibility requires.
    EXPECT_NEAR(hyperelastic_tau(m, F, nullptr)(0, 1) / 1e-9, 2 * (0.25 / 0.1 / 6), 1e-6);
}

TEST(HyperStress, ArrudaBoyceInitialShearIsTwiceW1AtI1Three) {
    Material m;
    m.hyperelastic = true;
    m.hyperelastic_model = 3;
    m.arruda_boyce_mu = 2.0;
    m.arruda_boyce_lambda_m = 1.7;
    Matrix3d F = Matrix3d::Identity();
    // A shear this small leaves I1 within about 1e-14 of 3, so the secant stiffness measured below
    // equals the initial modulus.
    F(0, 1) = 1e-7;
    const double shear = hyperelastic_tau(m, F, nullptr)(0, 1) / 1e-7;
    EXPECT_NEAR(shear, hyperelastic_initial_shear_modulus(m), 1e-6 * shear);
    EXPECT_NEAR(hyperelastic_dev_energy(m, Matrix3d::Identity()), 0.0, 1e-14);
}

TEST(HyperStress, BulkModulusGivesKTimesJMinusOne) {
    Material m = polynomial(0.5, 0.0);
    m.hyper_bulk_modulus = 40.0;
    m.hyper_d = {0.1};  // ignored while the bulk modulus is positive
    for (double J : {0.9, 1.05}) {
        // Equal stretches leave no deviatoric stress, so tau / J is the pressure term alone: -4 at
        // J = 0.9 and 2 at J = 1.05.
        const Matrix3d tau = hyperelastic_tau(m, std::cbrt(J) * Matrix3d::Identity(), nullptr);
        EXPECT_NEAR(tau(0, 0) / J, 40.0 * (J - 1), 1e-12);
        EXPECT_NEAR(tau(0, 1), 0.0, 1e-14);
    }
    // An override of zero falls through to the material's modulus; a positive one wins.
    const double zero = 0.0, k = 7.0;
    EXPECT_NEAR(hyperelastic_pressure(m, 1.1, &zero), 4.0, 1e-12);
    EXPECT_NEAR(hyperelastic_pressure(m, 1.1, &k), 0.7, 1e-12);
    m.hyper_bulk_modulus = 0.0;
    // Without a bulk modulus the pressure comes from D: 2 / 0.1 * 0.1 = 2. The second entry is 0
    // and must be skipped, not divided by.
    m.hyper_d = {0.1, 0.0};
    EXPECT_NEAR(hyperelastic_pressure(m, 1.1, nullptr), 2 / 0.1 * 0.1, 1e-12);
}

TEST(HyperStress, FoamUniaxialAndMullinsEnergy) {
    Material m;
    m.hyperfoam = true;
    m.hyperfoam_order = 1;
    // Laid out as mu, alpha, nu. With nu = 0 the sides carry no stress while held at stretch 1.
    m.hyperfoam_coefficients = {2.0, 4.0, 0.0};
    const double lam = 0.7;
    Matrix3d F = Matrix3d::Identity();
    F(0, 0) = lam;
    const Matrix3d tau = hyperfoam_kirchhoff_tau(m, m.hyperfoam_coefficients, F);
    EXPECT_NEAR(tau(0, 0) / lam, 2 * 2.0 / 4.0 * (std::pow(lam, 4.0) - 1) / lam, 1e-12);
    EXPECT_NEAR(tau(1, 1), 0.0, 1e-13);
    // nu = 0: the -alpha ln J limit of the volumetric energy term.
    m.mullins = true;
    m.mullins_r = 2.0;
    m.mullins_m = 0.1;
    double w_new = 0.0;
    const Eigen::Vector3d l(lam, 1, 1);
    // The earlier peak energy is 0, so this is first loading: no softening, and w_new becomes the
    // current energy.
    EXPECT_EQ(mullins_eta(m, m.hyperfoam_coefficients, l, lam, 0.0, w_new), 1.0);
    // About 0.1667 for a stretch of 0.7.
    const double U = 2 * 2.0 / 16.0 * (std::pow(lam, 4.0) + 2 - 3 - 4 * std::log(lam));
    EXPECT_NEAR(w_new, U, 1e-14);
    // The earlier peak 2U exceeds the current energy U, so the material is unloading. The gap U
    // over m = 0.1 is about 1.667, which gives an eta near 0.51, and the stored peak must stay at
    // 2U.
    const double eta = mullins_eta(m, m.hyperfoam_coefficients, l, lam, 2 * U, w_new);
    EXPECT_NEAR(eta, 1 - std::erf(U / 0.1) / 2.0, 1e-14);
    EXPECT_EQ(w_new, 2 * U);
}

TEST(HyperStress, HyperelasticMaterialPassedToFoamStressUsesItsOwnLaw) {
    // Both flags are set; the foam entry point must then ignore the foam coefficients and return
    // the polynomial stress, including the part from hyper_d.
    Material m = polynomial(0.5, 0.1);
    m.hyperfoam = true;
    m.hyperfoam_order = 1;
    m.hyperfoam_coefficients = {1.2, 2.0, 0.45};
    m.hyper_d = {0.05};
    Matrix3d F;
    F << 1.1, 0.2, 0.0, 0.0, 0.95, 0.05, 0.1, 0.0, 1.02;
    EXPECT_TRUE(hyperfoam_kirchhoff_tau(m, m.hyperfoam_coefficients, F)
                    .isApprox(hyperelastic_tau(m, F, nullptr), 1e-15));
}

TEST(HyperStress, InvalidGradientsAreRefusedWithTheirTexts) {
    const Material m = polynomial(0.5, 0.0);
    Matrix3d inverted = Matrix3d::Identity();
    // Mirrors one axis, so det F = -1 although every entry is finite.
    inverted(2, 2) = -1;
    EXPECT_EQ(domain_text([&] { hyperelastic_tau_dev(m, inverted); }), "超弹变形梯度无效");
    EXPECT_EQ(domain_text([&] { hyperelastic_tau(m, inverted, nullptr); }), "超弹变形梯度无效");
    // Only the foam flag is set here; with the hyperelastic flag the call would follow the other
    // law.
    Material f;
    f.hyperfoam = true;
    f.hyperfoam_order = 1;
    f.hyperfoam_coefficients = {1, 2, 0};
    EXPECT_EQ(domain_text([&] { hyperfoam_kirchhoff_tau(f, f.hyperfoam_coefficients, inverted); }),
              "泡沫变形梯度无效");
    Matrix3d nan = Matrix3d::Identity();
    nan(0, 1) = std::nan("");
    EXPECT_EQ(domain_text([&] { foam_kinematic_log_strain(nan); }), "泡沫运动学变形梯度无效");
    const Vec6 e = foam_kinematic_log_strain(Matrix3d::Identity() * 1.1);
    EXPECT_NEAR(e[0], std::log(1.1), 1e-14);
    EXPECT_NEAR(e[3], 0.0, 1e-14);
}

TEST(HyperStress, HourglassElasticityClampsPoissonAndFallsBackToMuSum) {
    Material m;
    m.hyperfoam = true;
    m.hyperfoam_order = 2;
    // Two (mu, alpha) pairs followed by two Poisson ratios. The first ratio, 0.6, is above the
    // limit of 0.49.
    const std::vector<double> row = {1.0, 2.0, -0.5, 3.0, 0.6, 0.1};
    const Mat6 D = hyperfoam_hourglass_elasticity(m, row);
    // The modulus 1.5 is |1.0| + |-0.5|; the signed sum would be 0.5.
    const double E = 2 * 1.49 * 1.5, nu = 0.49;
    // Index 21 is row 3, column 3 of the 6 x 6 matrix, the first shear entry; its expected value
    // is 1.5.
    EXPECT_NEAR(D[21], E / (2 * (1 + nu)), 1e-12);
    // Order 0 leaves no terms to sum, so there is no positive modulus to return.
    m.hyperfoam_order = 0;
    EXPECT_EQ(domain_text([&] { hyperfoam_hourglass_elasticity(m, row); }),
              "C3D8R 泡沫沙漏模量无效");
}

}  // namespace
}  // namespace quellarion
