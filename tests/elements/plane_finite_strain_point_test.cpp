// The integration-point pieces of the finite-strain 4-node plane elements,
// each on its own: kinematics of a rigid rotation, the thickness
// log-stretch, the frozen-part forces and their audit, the state blend.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "elements/plane/plane_finite_strain_point.hpp"
#include "elements/plane/plane_quads.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

// Checks single integration-point functions on a hand-built point instead of a whole element.
// gradients_at_centre supplies the shape gradients for record, which fills the point data. motion
// turns a chosen deformation gradient into nodal displacements, so the expected strain, rotation
// or stress is known in closed form. Tests switch flags of the record before the call where they
// need another thickness or plane-stress treatment.
constexpr double kE = 200000.0, kNu = 0.3;

Material steel() {
    Material m;
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    return m;
}

// The third node at (1.1, 0.9) keeps the quad from being a parallelogram, so its shape gradients
// vary over the element. The displacements from motion are linear in these coordinates, so the
// centre still sees exactly the prescribed deformation.
const NodeCoords kQuad = {{0, 0, 0}, {1, 0, 0}, {1.1, 0.9, 0}, {0, 1, 0}};

PlaneGrad gradients_at_centre() {
    GradList g;
    double N[4];
    cpe4_dNdx(kQuad, 0.0, 0.0, g, N);
    PlaneGrad out{};
    for (int a = 0; a < 4; ++a) out[a] = g[a];
    return out;
}

// The record keeps only a pointer to the material, so m must outlive it. The thickness and f33
// flags start out equal to plane_stress, and tests that need another combination overwrite them
// afterwards.
PlanePointRecord record(const Material& m, bool plane_stress, bool plane_stress_return) {
    PlanePointRecord p;
    p.grad = gradients_at_centre();
    p.material = &m;
    p.plane_stress = plane_stress;
    p.plane_stress_return = plane_stress_return;
    p.D = isotropic_elasticity_matrix(m.youngs_modulus, m.poisson_ratio);
    // Reduced from p.D, so D has to be set first.
    p.Dps = voigt_plane_stress_D33(plane_stress_D(p.D));
    p.thickness = plane_stress;
    p.f33 = plane_stress;
    p.w = 1.0;
    return p;
}

// Applies u = (F - I) X at each node. With F11 = 1.001 and F12 = 0.0005, the third node moves by
// 0.001 * 1.1 + 0.0005 * 0.9 = 0.00155 in x. X has no z component, so the third column of F has no
// effect.
std::array<double, 12> motion(const Eigen::Matrix3d& Fm) {
    std::array<double, 12> u{};
    for (int a = 0; a < 4; ++a) {
        const Eigen::Vector3d X(kQuad[a][0], kQuad[a][1], 0.0);
        const Eigen::Vector3d d = (Fm - Eigen::Matrix3d::Identity()) * X;
        for (int i = 0; i < 3; ++i) u[3 * a + i] = d(i);
    }
    return u;
}

TEST(PlaneFinitePieces, NoMotionNoStrainNoForce) {
    const Material m = steel();
    Eigen::Matrix3d Q;
    Vec3 de{};
    const std::array<double, 12> u{};
    cpe4_ps_hw_kinematics_at(Eigen::Matrix3d::Identity(), gradients_at_centre(), u.data(), true, m, 0.0,
                             0.0, Q, de);
    EXPECT_LT((Q - Eigen::Matrix3d::Identity()).norm(), 1e-15);
    // Compared exactly: zero displacement has to give zero strain, not merely a rounding residue.
    for (double v : de) EXPECT_EQ(v, 0.0);
    const PlaneForce f = cpe4_nlgeom_gp_force(record(m, true, true), u.data(), GaussPointState{}, nullptr,
                                              nullptr);
    for (double v : f) EXPECT_EQ(v, 0.0);
}

TEST(PlaneFinitePieces, RigidRotationTurnsTheOldStressAndStrainsNothing) {
    const Material m = steel();
    const double t = 0.7;
    Eigen::Matrix3d R;
    R << std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1;
    const std::array<double, 12> u = motion(R);
    Eigen::Matrix3d Q;
    Vec3 de{};
    cpe4_ps_hw_kinematics_at(Eigen::Matrix3d::Identity(), gradients_at_centre(), u.data(), false, m, 0.0,
                             0.0, Q, de);
    for (double v : de) EXPECT_NEAR(v, 0.0, 1e-14);
    EXPECT_LT((Q.transpose() * Q - Eigen::Matrix3d::Identity()).norm(), 1e-14);
    EXPECT_LT((Q - R).norm(), 1e-14);  // the midpoint rotation is exact for a pure turn
    GaussPointState old;
    old.stress = {100.0, -40.0, 0.0, 25.0, 0.0, 0.0};
    Vec3 s{};
    cpe4_ps_hw_rm_sigma3(record(m, true, true).Dps, m, 0.0, old, Q, de, s);
    // Trace and determinant of the in-plane stress do not change under rotation, so the turned
    // components need not be known. The old stress gives 100 - 40 = 60 and 100 * -40 - 25 * 25 =
    // -4625.
    const double trace = s[0] + s[1];
    const double det = s[0] * s[1] - s[2] * s[2];
    EXPECT_NEAR(trace, 60.0, 1e-9);
    EXPECT_NEAR(det, 100.0 * -40.0 - 625.0, 1e-8);
}

TEST(PlaneFinitePieces, ThermalCorrectionOnlyAboveTheThreshold) {
    Material m = steel();
    m.expansion_coefficient = 1e-5;
    const std::array<double, 12> u{};
    Eigen::Matrix3d Q;
    Vec3 de{};
    // A correction for this 1e-21 rise would be about 1e-26, which the exact comparison with zero
    // would catch.
    cpe4_ps_hw_kinematics_at(Eigen::Matrix3d::Identity(), gradients_at_centre(), u.data(), false, m, 20.0,
                             1e-21, Q, de);
    EXPECT_EQ(de[0], 0.0);
    cpe4_ps_hw_kinematics_at(Eigen::Matrix3d::Identity(), gradients_at_centre(), u.data(), false, m, 0.0,
                             1e-19, Q, de);
    // Above the threshold, the expansion 1e-5 * 1e-19 = 1e-24 is subtracted from both direct
    // strains, while the shear stays zero.
    EXPECT_NEAR(de[0], -1e-24, 1e-30);
    EXPECT_NEAR(de[1], -1e-24, 1e-30);
    EXPECT_EQ(de[2], 0.0);
}

TEST(PlaneFinitePieces, ThicknessLogStretch) {
    Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
    F(0, 0) = F(1, 1) = 1.1;
    // The thickness strain is -nu / (1 - nu) times the sum of the in-plane log stretches: -(0.3 /
    // 0.7) * 2 * ln 1.1, about -0.0817.
    EXPECT_NEAR(plane_stress_ln_h_from_F2(F, 0.3), -(0.3 / 0.7) * 2.0 * std::log(1.1), 1e-15);
    // Rotating the stretch changes nothing.
    Eigen::Matrix3d R;
    R << 0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1;
    EXPECT_NEAR(plane_stress_ln_h_from_F2(R * F, 0.3), -(0.3 / 0.7) * 2.0 * std::log(1.1), 1e-14);
}

TEST(PlaneFinitePieces, PlaneStrainHasNoThicknessStrainAndPlaneStressNoOutOfPlaneStress) {
    const Material m = steel();
    Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
    F(0, 0) = 1.001;
    F(0, 1) = 0.0005;
    const std::array<double, 12> u = motion(F);
    GaussPointState st;
    cpe4_nlgeom_gp_force(record(m, false, false), u.data(), GaussPointState{}, &st, nullptr);
    EXPECT_EQ(st.strain[2], 0.0);
    // A stretch of 0.001 held in thickness gives about 115 with these constants, so the bound of 1
    // is far from rounding.
    EXPECT_GT(std::abs(st.stress[2]), 1.0);  // the held thickness carries stress
    PlanePointRecord ps = record(m, true, false);
    ps.thickness = false;
    cpe4_nlgeom_gp_force(ps, u.data(), GaussPointState{}, &st, nullptr);
    EXPECT_EQ(st.stress[2], 0.0);
    EXPECT_EQ(st.stress[4], 0.0);
    EXPECT_EQ(st.stress[5], 0.0);
}

TEST(PlaneFinitePieces, InvertedElementRefusedWhereTheGeometryComesFromU) {
    const Material m = steel();
    const PlanePointRecord p = record(m, true, true);
    Eigen::Matrix3d Finv = Eigen::Matrix3d::Identity();
    Finv(0, 0) = -0.5;
    const std::array<double, 12> u = motion(Finv);
    Cps4HwFrozen frozen;
    // These parts build their geometry from the displacements passed in, whose determinant is
    // -0.5, and so must throw.
    for (int part : {0, 1, 5}) {
        EXPECT_THROW(cps4_hw_part_force(p, frozen, GaussPointState{}, u.data(), Cps4HwTangentPart(part)),
                     std::domain_error)
            << part;
    }
    // These parts must accept the same inverted displacements.
    for (int part : {2, 3, 4}) {
        EXPECT_NO_THROW(cps4_hw_part_force(p, frozen, GaussPointState{}, u.data(), Cps4HwTangentPart(part)))
            << part;
    }
}

// With a negligible stiffness, what the strain rate adds vanishes and the
// split's cross term K2 + K3 - K4 is nothing; with a real stiffness it is
// the material part.
TEST(PlaneFinitePieces, TangentAuditOfTheSplit) {
    Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
    F(0, 0) = 1.002;
    F(1, 0) = 0.001;
    const std::array<double, 12> u = motion(F);
    GaussPointState old;
    // The old stress does not scale with E, so the point still carries stress when the stiffness
    // is negligible and only the strain-rate contribution fades.
    old.stress = {150.0, 60.0, 0.0, 30.0, 0.0, 0.0};
    for (const double E : {1e-9, kE}) {
        Material m = steel();
        m.youngs_modulus = E;
        PlanePointRecord p = record(m, true, true);
        p.thickness = p.f33 = false;  // the thickness follows the strain rate
        Cps4HwFrozen frozen;
        // Frozen at the same deformation that u describes, so the frozen and the moving parts
        // refer to one configuration.
        frozen.F = F;
        const auto part = [&](const std::array<double, 12>& v, Cps4HwTangentPart which) {
            return cps4_hw_part_force(p, frozen, old, v.data(), which);
        };
        const double audit = cpe4_ps_hw_tangent_audit_mat_q_cross(0, p.grad, u, part);
        if (E < 1.0) EXPECT_LT(audit, 1e-5);
        else EXPECT_GT(audit, 0.5);
    }
}

TEST(PlaneFinitePieces, BlendTable) {
    GaussPointState a, b;
    a.stress = {1, 2, 3, 4, 5, 6};
    a.strain = {0.1, 0, 0, 0, 0, 0};
    a.peeq = 0.2;
    a.visco_h = {7.0};
    b.stress = {3, 2, 1, 0, -1, -2};
    b.strain = {0.3, 0, 0, 0, 0, 0};
    b.peeq = 0.6;
    b.visco_h = {9.0};
    struct Row {
        double x;
        double stress0, strain0, peeq;
    };
    // The weight is clamped to [0, 1] and NaN counts as 0. At 0.5 the first stress is 1 + 0.5 * (3
    // - 1) = 2, at 1.5 the result is b's values, and at -2 or NaN it is a's.
    const Row rows[] = {{0.5, 2.0, 0.2, 0.4},
                        {1.5, 3.0, 0.3, 0.6},
                        {-2.0, 1.0, 0.1, 0.2},
                        {std::numeric_limits<double>::quiet_NaN(), 1.0, 0.1, 0.2}};
    for (const Row& r : rows) {
        const GaussPointState c = blend_gp_state(a, b, r.x);
        EXPECT_NEAR(c.stress[0], r.stress0, 1e-15) << r.x;
        EXPECT_NEAR(c.strain[0], r.strain0, 1e-15) << r.x;
        EXPECT_NEAR(c.peeq, r.peeq, 1e-15) << r.x;
        ASSERT_EQ(c.visco_h.size(), 1u);
        // Holds even at full weight: the 1.5 row takes stress, strain and peeq from b but keeps
        // a's 7, not b's 9.
        EXPECT_EQ(c.visco_h[0], 7.0) << "the history stays the own state's";
    }
}

}  // namespace
}  // namespace quellarion
