/*
 * Checks the tensor operations for large deformations: polar rotation, logarithmic strains, the
 * change from Cauchy to second Piola-Kirchhoff stress, the turning of stored states, and the
 * matrices of a solid element. Expected values come from hand-solvable stretches, from undoing an
 * operation, or from finite differences. The six-component vectors are ordered 11, 22, 33, 12, 13,
 * 23, and the flag of finite_tensor is true for strains and false for stresses.
 */
#include "materials/finite_strain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "model/state_records.hpp"

namespace quellarion {
namespace {

Eigen::Matrix3d rotation() {
    // The skew axis mixes the three directions, so a swapped index or a transposed matrix shows
    // up.
    return (Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -0.5).normalized())).toRotationMatrix();
}

void expect_vec_near(const Vec6& a, const Vec6& b, double tol) {
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

TEST(FiniteStrain, RigidRotationHasNoStrainAndIsItsOwnPolarRotation) {
    const Eigen::Matrix3d R0 = rotation();
    EXPECT_LT((finite_rotation(R0) - R0).norm(), 1e-12);
    expect_vec_near(log_strain_from_F(R0), {}, 1e-12);
    expect_vec_near(spatial_log_strain_voigt(R0), {}, 1e-12);
    // Rotation times stretch: the polar rotation recovers R0.
    Eigen::Matrix3d U;
    // U is symmetric and positive definite, which makes the split into rotation and stretch
    // unique; otherwise R0 would not be the expected answer.
    U << 1.3, 0.1, 0.0, 0.1, 0.9, 0.05, 0.0, 0.05, 1.1;
    EXPECT_LT((finite_rotation(R0 * U) - R0).norm(), 1e-12);
    // The material log strain does not see R0; the spatial one turns with it.
    const Vec6 eU = log_strain_from_F(U);
    expect_vec_near(log_strain_from_F(R0 * U), eU, 1e-12);
    const Eigen::Matrix3d hs = finite_tensor(spatial_log_strain_voigt(R0 * U), true);
    EXPECT_LT((hs - R0 * finite_tensor(eU, true) * R0.transpose()).norm(), 1e-12);
}

TEST(FiniteStrain, StretchAndRefusals) {
    const Eigen::Matrix3d F = Eigen::Vector3d(2, 1, 1).asDiagonal();
    expect_vec_near(log_strain_from_F(F), {std::log(2.0), 0, 0, 0, 0, 0}, 1e-14);
    expect_vec_near(spatial_log_strain_voigt(F), {std::log(2.0), 0, 0, 0, 0, 0}, 1e-14);
    // The determinant is 1e-12, still positive but refused, so the limit lies above zero. The
    // mirror below covers a negative determinant.
    const Eigen::Matrix3d flat = Eigen::Vector3d(1e-12, 1, 1).asDiagonal();
    try {
        finite_rotation(flat);
        FAIL();
    } catch (const std::domain_error& e) {
        EXPECT_EQ(std::string(e.what()), "C3D8R: non-positive deformation Jacobian");
    }
    Eigen::Matrix3d mirror = Eigen::Matrix3d::Identity();
    mirror(0, 0) = -1;
    EXPECT_THROW(finite_rotation(mirror), std::domain_error);
}

TEST(FiniteStrain, CauchyToPk2) {
    const Vec6 sigma{120, -40, 15, 30, -8, 12};
    expect_vec_near(cauchy_to_pk2(sigma, Eigen::Matrix3d::Identity()), sigma, 0);
    // S = J F^-1 sigma F^-T gives 2 * 0.5 * 1 * 0.5 = 0.5 for the stretched direction.
    expect_vec_near(cauchy_to_pk2({1, 0, 0, 0, 0, 0}, Eigen::Vector3d(2, 1, 1).asDiagonal()),
                    {0.5, 0, 0, 0, 0, 0}, 1e-15);
    Eigen::Matrix3d F;
    F << 1.2, 0.3, -0.1, 0.05, 0.9, 0.2, 0.1, -0.15, 1.05;
    const Vec6 S = cauchy_to_pk2(sigma, F);
    const Eigen::Matrix3d back = F * finite_tensor(S, false) * F.transpose() / F.determinant();
    EXPECT_LT((back - finite_tensor(sigma, false)).norm(), 1e-10);
}

TEST(FiniteStrain, RotateStateTurnsTensorHistoriesOnly) {
    GaussPointState st;
    st.strain = {1, 0, 0, 0, 0, 0};
    st.plastic_strain = {0, 0, 0, 2, 0, 0};
    st.stress = {0, 0, 0, 5, 0, 0};
    st.back_stress = {3, 0, 0, 0, 0, 0};
    st.peeq = 0.25;
    st.visco_h = {1, 2, 3};
    // A quarter turn about z carries x to y, so a 11 component moves to 22, and the 12 shear
    // changes sign. The scalar peeq and the visco_h values must come through unchanged.
    const Eigen::Matrix3d Rz = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const GaussPointState r = finite_rotate_state(st, Rz);
    expect_vec_near(r.strain, {0, 1, 0, 0, 0, 0}, 1e-15);
    expect_vec_near(r.plastic_strain, {0, 0, 0, -2, 0, 0}, 1e-15);
    expect_vec_near(r.stress, {0, 0, 0, -5, 0, 0}, 1e-15);
    expect_vec_near(r.back_stress, {0, 3, 0, 0, 0, 0}, 1e-15);
    EXPECT_EQ(r.peeq, 0.25);
    EXPECT_EQ(r.visco_h, st.visco_h);
    const GaussPointState same = finite_rotate_state(st, Eigen::Matrix3d::Identity());
    EXPECT_EQ(same.strain, st.strain);
    EXPECT_EQ(same.stress, st.stress);
}

// Green-Lagrange strain (engineering shears) of the displacements.
Vec6 green_lagrange(int n, const double (*grad)[3], const double* u) {
    const Eigen::Matrix3d F = compute_deformation_gradient(n, grad, u);
    const Eigen::Matrix3d E = 0.5 * (F.transpose() * F - Eigen::Matrix3d::Identity());
    return {E(0, 0), E(1, 1), E(2, 2), 2 * E(0, 1), 2 * E(0, 2), 2 * E(1, 2)};
}

TEST(FiniteStrain, BLIsTheVariationOfGreenStrainAndKsigmaAccumulates) {
    const int n = 8;
    double grad[8][3], u[24];
    // The gradients belong to no real element: the identities tested below hold for arbitrary
    // values. In u, component k of node a sits at 3 * a + k.
    for (int a = 0; a < n; ++a)
        for (int k = 0; k < 3; ++k) grad[a][k] = std::sin(1.0 + a * 3 + k) * 0.5;
    for (int c = 0; c < 24; ++c) u[c] = 0.05 * std::cos(0.3 * c);
    double BL[6 * 24], K[24 * 24] = {};
    const Vec6 S{10, 20, -5, 3, 1, -2};
    compute_solid_BL_and_Ksigma(n, grad, u, BL, S, 0.5, K);
    // Green strain is quadratic in the displacements, so a central difference has no truncation
    // error and the tolerance has to cover rounding alone.
    const double h = 1e-6;
    for (int c = 0; c < 24; ++c) {
        double up[24], um[24];
        std::copy(u, u + 24, up);
        std::copy(u, u + 24, um);
        up[c] += h;
        um[c] -= h;
        const Vec6 ep = green_lagrange(n, grad, up), em = green_lagrange(n, grad, um);
        for (int r = 0; r < 6; ++r) EXPECT_NEAR(BL[r * 24 + c], (ep[r] - em[r]) / (2 * h), 1e-9);
    }
    // K_sigma is the derivative of B_L^T S weight with respect to u.
    for (int c = 0; c < 24; ++c) {
        // The calls also add to a stiffness, so scratch receives that part and K keeps its single
        // contribution. S stays fixed while u varies, which isolates the geometric term.
        double up[24], um[24], Bp[6 * 24], Bm[6 * 24], scratch[24 * 24] = {};
        std::copy(u, u + 24, up);
        std::copy(u, u + 24, um);
        up[c] += h;
        um[c] -= h;
        compute_solid_BL_and_Ksigma(n, grad, up, Bp, S, 0.5, scratch);
        compute_solid_BL_and_Ksigma(n, grad, um, Bm, S, 0.5, scratch);
        for (int r = 0; r < 24; ++r) {
            double d = 0;
            for (int k = 0; k < 6; ++k) d += (Bp[k * 24 + r] - Bm[k * 24 + r]) * S[k];
            EXPECT_NEAR(K[r * 24 + c], 0.5 * d / (2 * h), 1e-7);
        }
    }
    // Saved before the second call, which adds the same contribution to K and so doubles the
    // entry.
    const double k00 = K[0];
    compute_solid_BL_and_Ksigma(n, grad, u, BL, S, 0.5, K);
    EXPECT_DOUBLE_EQ(K[0], 2 * k00);
    // Zero displacements: the linear strain-displacement matrix.
    double zero[24] = {};
    compute_solid_BL_and_Ksigma(n, grad, zero, BL, S, 0.5, K);
    // Column 3 is the x displacement of node 1, column 4 its y and column 5 its z. Row 3 is the 12
    // shear, so y motion enters through the x gradient; row 5 is the 23 shear, so z motion enters
    // through the y gradient.
    EXPECT_EQ(BL[0 * 24 + 3], grad[1][0]);
    EXPECT_EQ(BL[0 * 24 + 4], 0.0);
    EXPECT_EQ(BL[3 * 24 + 4], grad[1][0]);
    EXPECT_EQ(BL[5 * 24 + 5], grad[1][1]);
}

}  // namespace
}  // namespace quellarion
