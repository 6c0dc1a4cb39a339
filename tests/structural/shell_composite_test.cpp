// Composite laminate: A, B, D and H against laminate theory, the ply rotation
// against the transformation-matrix form, the reference angle, and the ply
// stress at a height through the section.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "model/model.hpp"
#include "structural/composite_laminate.hpp"

namespace quellarion {
namespace {

// Checks laminate stiffnesses by rebuilding them from single-ply matrices. The helpers make a
// model whose one section, PLATE, has a ply list, and give a ply's 3 x 3 stiffness turned by an
// angle; the tests then integrate those by hand over the ply heights. Because that helper uses the
// same rotation routine as the laminate code, a separate test compares the routine with an
// independent matrix product. The X, Y, Z arguments stand for the element's two in-plane axes and
// its normal.
constexpr double kPi = 3.14159265358979323846;
const Axis3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

Material lamina(const std::string& name) {
    Material m;
    m.name = name;
    m.lamina = true;
    // The first two constants differ by a factor of 14, so a ply turned the wrong way shows up
    // clearly in the stiffness.
    m.lamina_constants = {140e3, 10e3, 0.3, 5e3, 5e3, 3.5e3};
    return m;
}

// A ply is a pair of thickness and angle in degrees, listed from the bottom face up. The material
// list must run parallel to the plies, one name for each.
Model laminate_model(const std::vector<std::pair<double, double>>& plies, const Material& mat) {
    Model m;
    m.materials[mat.name] = mat;
    m.shell_layers["PLATE"] = plies;
    m.shell_layer_materials["PLATE"] = std::vector<std::string>(plies.size(), mat.name);
    return m;
}

// Returns the matrix row by row, so index 0 is 11, 4 is 22 and 8 is the shear term. The angle
// comes in degrees and is converted, as the rotation takes radians. EXPECT is used because ASSERT
// needs a function that returns void.
std::array<double, 9> Qbar_of(const Material& mat, double deg) {
    std::array<double, 9> Q{}, Qb{};
    double a = 0, b = 0;
    EXPECT_TRUE(ply_material_Q(mat, Q, a, b));
    rotate_Q(Q, deg * kPi / 180.0, Qb);
    return Qb;
}

TEST(CompositeLaminate, OnePlyHasNoCouplingAndTheCubicBendingStiffness) {
    const Material mat = lamina("L");
    const Model m = laminate_model({{0.2, 30.0}}, mat);
    ShellLaminate lam;
    ASSERT_TRUE(composite_laminate(kNoStructuralSwitches, m, "PLATE", X, Y, Z, lam));
    const auto Qb = Qbar_of(mat, 30.0);
    EXPECT_DOUBLE_EQ(lam.T, 0.2);
    // A single ply is centred on the mid-plane, so B vanishes, A is Q times the thickness and D is
    // Q t^3 / 12 with 0.2^3 = 0.008.
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(lam.B[i], 0.0, 1e-12 * Qb[0]);
        EXPECT_NEAR(lam.A[i], Qb[i] * 0.2, 1e-9 * Qb[0]);
        EXPECT_NEAR(lam.D[i], Qb[i] * 0.008 / 12.0, 1e-12 * Qb[0]);
    }
}

TEST(CompositeLaminate, CrossPlyStacksFollowLaminateTheory) {
    const Material mat = lamina("L");
    const double t = 0.1;
    const auto Q0 = Qbar_of(mat, 0.0), Q90 = Qbar_of(mat, 90.0);
    // [0/90]s: outer plies 0, inner 90; B = 0, D from the ply bounds.
    const Model sym = laminate_model({{t, 0}, {t, 90}, {t, 90}, {t, 0}}, mat);
    ShellLaminate lam;
    ASSERT_TRUE(composite_laminate(kNoStructuralSwitches, sym, "PLATE", X, Y, Z, lam));
    // D integrates z^2 over each ply. The 0 degree plies lie between t and 2t on both sides, the
    // 90 degree ones between 0 and t. For t = 0.1 the factors are 0.004667 and 0.000667, which add
    // up to 0.4^3 / 12 as for a solid section.
    const double outer = (std::pow(2 * t, 3) - std::pow(t, 3)) * 2.0 / 3.0, inner = 2.0 * std::pow(t, 3) / 3.0;
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(lam.B[i], 0.0, 1e-10 * Q0[0] * t * t);
        EXPECT_NEAR(lam.D[i], Q0[i] * outer + Q90[i] * inner, 1e-9 * Q0[0] * t * t * t);
    }
    // [0/90]: antisymmetric, B11 = -B22 and non-zero.
    const Model anti = laminate_model({{t, 0}, {t, 90}}, mat);
    ASSERT_TRUE(composite_laminate(kNoStructuralSwitches, anti, "PLATE", X, Y, Z, lam));
    // Without this bound the sign comparison below would also hold for a B of zero.
    EXPECT_GT(std::abs(lam.B[0]), 1e-3 * Q0[0] * t * t);
    EXPECT_NEAR(lam.B[0], -lam.B[4], 1e-9 * std::abs(lam.B[0]));
    // The lower ply covers -t to 0 and adds -t^2 / 2 times its stiffness, the upper ply +t^2 / 2
    // times its own.
    EXPECT_NEAR(lam.B[0], (Q90[0] - Q0[0]) * t * t / 2.0, 1e-9 * std::abs(lam.B[0]));
}

TEST(CompositeLaminate, IdenticalIsotropicPliesGiveFiveSixthsShear) {
    Material steel;
    steel.name = "S";
    steel.youngs_modulus = 200e3;
    steel.poisson_ratio = 0.3;
    // The angles differ on purpose: turning an isotropic ply changes nothing, so the stack must
    // act as one plate of thickness 0.15.
    const Model m = laminate_model({{0.05, 0}, {0.05, 45}, {0.05, -20}}, steel);
    ShellLaminate lam;
    ASSERT_TRUE(composite_laminate(kNoStructuralSwitches, m, "PLATE", X, Y, Z, lam));
    // G = E / (2 (1 + nu)), and 2 * 1.3 = 2.6. The expected shear stiffness 5/6 G T is about 9615.
    const double G = 200e3 / 2.6, T = 0.15;
    EXPECT_NEAR(lam.H[0], 5.0 / 6.0 * G * T, 1e-3 * G * T);
    EXPECT_NEAR(lam.H[3], 5.0 / 6.0 * G * T, 1e-3 * G * T);
    EXPECT_NEAR(lam.H[1], 0.0, 1e-9 * G * T);
    double nu = 0.0;
    ASSERT_TRUE(composite_membrane_nu(kNoStructuralSwitches, m, "PLATE", X, Y, Z, nu));
    EXPECT_NEAR(nu, 0.3, 1e-12);
}

TEST(CompositeLaminate, RotationEqualsTheTransformationMatrixForm) {
    const Material mat = lamina("L");
    std::array<double, 9> Q{};
    double a = 0, b = 0;
    ASSERT_TRUE(ply_material_Q(mat, Q, a, b));
    for (double deg : {0.0, 25.0, 90.0, -60.0}) {
        const double th = deg * kPi / 180.0, c = std::cos(th), s = std::sin(th);
        Eigen::Matrix3d T;
        T << c * c, s * s, 2 * s * c, s * s, c * c, -2 * s * c, -s * c, s * c, c * c - s * s;
        Eigen::Matrix3d Qm;
        Qm << Q[0], Q[1], Q[2], Q[3], Q[4], Q[5], Q[6], Q[7], Q[8];
        // Engineering shear: Qbar = T^-1 Q T^-T with Q66 on the tensor shear.
        Eigen::Matrix3d Rm = Eigen::Matrix3d::Identity();
        Rm(2, 2) = 2.0;
        // Read from the right: Rm.inverse() turns engineering shear into tensor shear, T rotates
        // the strain into ply axes, Rm restores engineering shear, Qm gives the ply stress and
        // T.inverse() turns that back.
        const Eigen::Matrix3d ref = T.inverse() * Qm * Rm * T * Rm.inverse();
        std::array<double, 9> Qb{};
        rotate_Q(Q, th, Qb);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(Qb[3 * i + j], ref(i, j), 1e-9 * Q[0]) << deg;
    }
    const auto Q90 = Qbar_of(mat, 90.0);
    // A quarter turn swaps the 11 and 22 stiffnesses and leaves no coupling between stretch and
    // shear.
    EXPECT_NEAR(Q90[0], Q[4], 1e-9 * Q[0]);
    EXPECT_NEAR(Q90[4], Q[0], 1e-9 * Q[0]);
    EXPECT_NEAR(Q90[2], 0.0, 1e-9 * Q[0]);
}

TEST(CompositeLaminate, BaseAngleTable) {
    Model m = laminate_model({{0.1, 0}}, lamina("L"));
    EXPECT_DOUBLE_EQ(composite_base_angle(kNoStructuralSwitches, m, "PLATE", X, Y, Z), 0.0);
    // e1 = Y, e2 = -X: the X reference seen from the element.
    EXPECT_NEAR(composite_base_angle(kNoStructuralSwitches, m, "PLATE", Y, {-1, 0, 0}, Z), -kPi / 2, 1e-15);
    // Normal along X: the reference becomes Z.
    EXPECT_NEAR(composite_base_angle(kNoStructuralSwitches, m, "PLATE", Y, Z, X), kPi / 2, 1e-15);
    OrientationDef o;
    o.axes = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // axis 1 = Y, axis 2 = -X
    m.orientations["ORI"] = o;
    m.section_orientations["PLATE"] = "ORI";
    o.rotation_axis = 1;  // the second axis is tried first
    // The map holds its own copy of the definition, so it has to be stored again after a change to
    // o.
    m.orientations["ORI"] = o;
    // The second axis is -X, half a turn from e1 = X. In the next case the first axis, Y, gives a
    // quarter turn.
    EXPECT_NEAR(composite_base_angle(kNoStructuralSwitches, m, "PLATE", X, Y, Z), kPi, 1e-15);
    o.rotation_axis = 3;  // the first axis
    m.orientations["ORI"] = o;
    EXPECT_NEAR(composite_base_angle(kNoStructuralSwitches, m, "PLATE", X, Y, Z), kPi / 2, 1e-15);
}

TEST(CompositeLaminate, FaceStressComesFromItsOwnPly) {
    const Material mat = lamina("L");
    const Model m = laminate_model({{0.1, 0}, {0.1, 90}}, mat);
    const std::vector<std::array<double, 3>> x = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::array<double, 6> eps{1e-3, 0, 0, 0, 0, 0};
    // The height is a length from the mid-plane, not a fraction: the two plies of 0.1 span -0.1 to
    // 0.1.
    const auto bottom = composite_plane_stress_from_strain(kNoStructuralSwitches, m, "PLATE", x, eps, -0.1);
    const auto top = composite_plane_stress_from_strain(kNoStructuralSwitches, m, "PLATE", x, eps, 0.1);
    const auto Q0 = Qbar_of(mat, 0), Q90 = Qbar_of(mat, 90);
    EXPECT_NEAR(bottom[0], Q0[0] * 1e-3, 1e-9 * Q0[0]);
    EXPECT_NEAR(top[0], Q90[0] * 1e-3, 1e-9 * Q0[0]);
    // The interface belongs to the lower ply.
    std::array<double, 9> Qb{};
    ASSERT_TRUE(composite_Qbar_at(kNoStructuralSwitches, m, "PLATE", X, Y, Z, 0.0, Qb));
    EXPECT_NEAR(Qb[0], Q0[0], 1e-9 * Q0[0]);
    // Only out-of-plane strain: no stress.
    const auto none = composite_plane_stress_from_strain(kNoStructuralSwitches, m, "PLATE", x, {0, 0, 1e-3, 0, 1e-3, 1e-3}, 0.1);
    for (double v : none) EXPECT_EQ(v, 0.0);
}

TEST(CompositeLaminate, MissingListsLeaveOutputsUntouched) {
    Model m = laminate_model({{0.1, 0}}, lamina("L"));
    // The plies stay but their materials are gone, so no stiffness can be formed.
    m.shell_layer_materials.clear();
    // A and nu start from marker values, so a partial write before the failure would be noticed.
    double A[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7}, B[9], D[9], H[4];
    EXPECT_FALSE(composite_section_ABD(kNoStructuralSwitches, m, "PLATE", X, Y, Z, A, B, D, H));
    EXPECT_FALSE(composite_membrane_A(kNoStructuralSwitches, m, "PLATE", X, Y, Z, A));
    double nu = 42.0;
    EXPECT_FALSE(composite_membrane_nu(kNoStructuralSwitches, m, "PLATE", X, Y, Z, nu));
    EXPECT_EQ(A[0], 7.0);
    EXPECT_EQ(nu, 42.0);
    // This function has no success flag; with the materials absent its result is zero stress even
    // though the strain is not.
    const auto s = composite_plane_stress_from_strain(kNoStructuralSwitches, m, "PLATE", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                                      {1e-3, 0, 0, 0, 0, 0}, 0.0);
    EXPECT_EQ(s[0], 0.0);
}

}  // namespace
}  // namespace quellarion
