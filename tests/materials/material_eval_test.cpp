/*
 * Checks temperature-dependent material evaluation against expected values small enough to work
 * out by hand. The plain tests build their own inputs for table lookup, elasticity matrices,
 * rotation, hyperfoam coefficients and expansion. The later tests share a fixture whose SetUp
 * prepares one element with nodal temperatures and orthotropic expansion. Where a test needs an
 * orientation, it must be stored in the model before strains or matrices are evaluated, because
 * the evaluation finds it through the element sets.
 */
#include "materials/material_eval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "model/model.hpp"

namespace quellarion {
namespace {

// Turns the outcome into a string so that a test can compare the exact message; the matrix itself
// is discarded. An exception that is not a std::runtime_error passes through to the calling test.
std::string message_of(double E, double nu) {
    try {
        isotropic_elasticity_matrix(E, nu);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no throw>";
}

TEST(TempTable, ClampInterpolateAndFirstNotBelow) {
    const std::vector<TempValue> one{{20, 7}};
    for (double T : {-100.0, 20.0, 500.0}) EXPECT_EQ(lookup_temp_table(one, T, 0), 7);
    // With no rows to read, the lookup returns its third argument.
    EXPECT_EQ(lookup_temp_table({}, 5, 3.5), 3.5);
    const std::vector<TempValue> two{{0, 10}, {100, 30}};
    EXPECT_EQ(lookup_temp_table(two, -50, 0), 10);
    EXPECT_EQ(lookup_temp_table(two, 0, 0), 10);
    EXPECT_EQ(lookup_temp_table(two, 50, 0), 20);
    EXPECT_EQ(lookup_temp_table(two, 100, 0), 30);
    EXPECT_EQ(lookup_temp_table(two, 150, 0), 30);
    // The two rows at 20 form a jump. At exactly 20 the first one wins and gives 1. Above it the
    // second one starts the interval, so 30 gives 2 + (30 - 20) / (40 - 20) * (3 - 2) = 2.5.
    const std::vector<TempValue> dup{{10, 5}, {20, 1}, {20, 2}, {40, 3}};
    EXPECT_EQ(lookup_temp_table(dup, 20, 0), 1);
    EXPECT_EQ(lookup_temp_table(dup, 30, 0), 2.5);
}

TEST(Isotropic, MessagesAndValues) {
    EXPECT_EQ(message_of(0, 0.3), "弹性模量 E 必须为正");
    EXPECT_EQ(message_of(-1, 0.7), "弹性模量 E 必须为正");  // E tested first
    // Both end points are refused: 1 - 2 nu is zero at 0.5 and 1 + nu is zero at -1, and the
    // isotropic formula divides by both.
    EXPECT_EQ(message_of(1, 0.5), "泊松比非法");
    EXPECT_EQ(message_of(1, -1), "泊松比非法");
    const Mat6 D = isotropic_elasticity_matrix(200, 0);
    EXPECT_EQ(D[0], 200);
    EXPECT_EQ(D[1], 0);
    // Shear stiffness is E / (2 (1 + nu)) = 200 / 2 = 100, so the matrix expects engineering shear
    // strain, not the tensor component.
    EXPECT_EQ(D[6 * 3 + 3], 100);
    // uniaxial stress compliance check: D * (1, -nu, -nu, 0, 0, 0) = (E, 0, 0, ...)
    const Mat6 D2 = isotropic_elasticity_matrix(70e3, 0.33);
    const double e[6] = {1, -0.33, -0.33, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        double s = 0;
        for (int j = 0; j < 6; ++j) s += D2[6 * i + j] * e[j];
        EXPECT_NEAR(s, i == 0 ? 70e3 : 0.0, 1e-9);
    }
}

// Builds Rx * (Ry * Rz) from angles in radians. The product is orthogonal up to rounding, which
// the invariance check relies on. Both t and r must start at zero because the loops accumulate
// into them.
Mat3 rotation(double ax, double ay, double az) {
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay),
                 cz = std::cos(az), sz = std::sin(az);
    const double Rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const double Ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double Rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    double t[3][3] = {};
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) t[i][j] += Ry[i][k] * Rz[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += Rx[i][k] * t[k][j];
    return r;
}

TEST(Rotation, IsotropicInvariantAnisotropicConsistent) {
    const Mat6 D = isotropic_elasticity_matrix(1000, 0.27);
    const Mat3 a = rotation(0.3, -1.1, 2.0);
    const Mat6 R = rotate_constitutive_matrix(D, a);
    // An isotropic matrix looks the same in any orthonormal basis, so a rotation about three axes
    // must return D. A wrong factor of two in the shear terms would show up here.
    for (int i = 0; i < 36; ++i) EXPECT_NEAR(R[i], D[i], 1e-10);
    // Orthotropic D: material axis 1 stiff. Rotating axis 1 onto global y must move
    // the stiff entry to D22.
    Mat6 O{};
    // Indices step by 7 along the diagonal of the row-major 6x6 matrix. The six values differ, so
    // an entry landing in the wrong place is noticed.
    O[0] = 500;
    O[7] = 20;
    O[14] = 10;
    O[21] = 3;
    O[28] = 4;
    O[35] = 5;
    // Material axis 2 is global -x. The sign has no effect on a diagonal matrix, so 500 and 20
    // simply trade places.
    const Mat3 b{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};  // rows: material axes in global
    const Mat6 G = rotate_constitutive_matrix(O, b);
    EXPECT_NEAR(G[0], 20, 1e-12);
    EXPECT_NEAR(G[7], 500, 1e-12);
    EXPECT_NEAR(G[14], 10, 1e-12);
    EXPECT_NEAR(G[21], 3, 1e-12);   // 12 shear unchanged
    EXPECT_NEAR(G[28], 5, 1e-12);   // global 13 is material 23
    EXPECT_NEAR(G[35], 4, 1e-12);
}

TEST(ElasticityAtTemperature, IsotropicAndAnisotropicTables) {
    Material m;
    m.youngs_modulus = 1;
    m.poisson_ratio = 0.2;
    // Once this table has rows it overrides the constant modulus of 1: at 25 degrees E is 100 +
    // 0.25 * 100 = 125. Poisson's ratio has no table here and stays at its constant.
    m.youngs_modulus_table = {{0, 100}, {100, 200}};
    double E = 0, nu = 0;
    eval_elastic(m, 25, E, nu);
    EXPECT_EQ(E, 125);
    EXPECT_EQ(nu, 0.2);
    EXPECT_EQ(eval_elasticity_matrix(m, 25), isotropic_elasticity_matrix(125, 0.2));
    // The range check on nu also applies when the matrix is requested through the material.
    m.poisson_ratio = 0.5;
    EXPECT_THROW(eval_elasticity_matrix(m, 25), std::runtime_error);

    Material a;
    a.anisotropic = true;
    a.anisotropic_d.fill(9);
    // Without a table the constant matrix is returned. Entry 5 would be zero in an isotropic
    // matrix, so 9 proves that branch was taken.
    EXPECT_EQ(eval_elasticity_matrix(a, 0)[5], 9);
    AnisoTempEntry r0, r1, r2, r3;
    r0.temperature = 0;
    r0.d.fill(1);
    r1.temperature = 10;
    r1.d.fill(3);
    r2.temperature = 10;
    r2.d.fill(5);
    r3.temperature = 20;
    r3.d.fill(7);
    // The matrices follow the same rules as scalar tables, entry by entry: clamping outside 0 to
    // 20, and a jump at 10. At 15 the interval starts from r2, giving (5 + 7) / 2 = 6.
    a.anisotropic_table = {r0, r1, r2, r3};
    EXPECT_EQ(eval_elasticity_matrix(a, -5)[0], 1);
    EXPECT_EQ(eval_elasticity_matrix(a, 5)[17], 2);
    EXPECT_EQ(eval_elasticity_matrix(a, 10)[0], 3);  // first row not below T
    EXPECT_EQ(eval_elasticity_matrix(a, 15)[0], 6);
    EXPECT_EQ(eval_elasticity_matrix(a, 99)[0], 7);
}

TEST(Hyperfoam, RowsOfWrongLengthFallBack) {
    Material m;
    m.hyperfoam_order = 1;
    m.hyperfoam_coefficients = {1, 2, 3};
    EXPECT_EQ(eval_hyperfoam_coefficients(m, 5), m.hyperfoam_coefficients);
    // With order 1 a row of three coefficients is accepted, while the row at 20 has two. At 15
    // that row bounds the interval and at 25 it is the clamped end, so both calls return the
    // constant coefficients instead.
    m.hyperfoam_table = {{0, {10, 20, 30}}, {10, {20, 40, 60}}, {20, {1, 2}}};
    EXPECT_EQ(eval_hyperfoam_coefficients(m, -1), (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(eval_hyperfoam_coefficients(m, 5), (std::vector<double>{15, 30, 45}));
    EXPECT_EQ(eval_hyperfoam_coefficients(m, 15), m.hyperfoam_coefficients);
    EXPECT_EQ(eval_hyperfoam_coefficients(m, 25), m.hyperfoam_coefficients);
}

TEST(Expansion, SecantIncrements) {
    Material m;
    m.expansion_coefficient = 1e-5;
    m.expansion_reference_temperature = 20;
    m.expansion_table = {{20, 1e-5}, {120, 2e-5}};
    // Secant coefficients measure strain from the reference temperature, so the increment is
    // alpha(120) * (120 - 20) - alpha(20) * (20 - 20). The second term vanishes because the step
    // starts at the reference.
    EXPECT_NEAR(thermal_strain_increment(m, 120, 20), 100 * 2e-5, 1e-18);
    m.expansion_ortho = {1, 2, 3};
    // Giving a table to axis 1 alone shows that axes choose separately: axis 0 keeps its constant
    // 1, while axis 1 reads 7 from its single row.
    m.expansion_ortho_tables[1] = {{0, 7}};
    EXPECT_EQ(eval_alpha_ortho(m, 0, 50), 1);
    EXPECT_EQ(eval_alpha_ortho(m, 1, 50), 7);
    EXPECT_NEAR(eval_alpha_ortho(m, 5, 70), 1.5e-5, 1e-18);  // other index: isotropic table
    EXPECT_NEAR(thermal_strain_increment_ortho(m, 2, 30, 20), 30.0, 1e-12);
    const Vec6 v = thermal_strain_vector(2e-5, 10);
    EXPECT_EQ(v, (Vec6{2e-4, 2e-4, 2e-4, 0, 0, 0}));
}

// Element 7 belongs to BLOCK and its nodes go from 0 to 100 degrees. The member e is a separate
// copy of the stored element, so changing one leaves the other as it was.
struct OrientedModel : ::testing::Test {
    Model model;
    Element e;
    Material m;
    void SetUp() override {
        e.type = "C3D8";
        e.nodes = {1, 2, 3, 4};
        model.elements[7] = e;
        model.elsets["BLOCK"] = {5, 7};
        m.expansion_reference_temperature = 0;
        m.orthotropic_expansion = true;
        m.expansion_ortho = {1e-5, 2e-5, 3e-5};
        for (int n = 1; n <= 4; ++n) {
            model.initial_temperatures[n] = 0;
            model.temperatures[n] = 100;
        }
    }
    // Links the orientation to BLOCK and thereby to element 7. Calling it again replaces the
    // previous one.
    void orient(OrientDef o) {
        model.orients["OR"] = o;
        model.section_orientations["BLOCK"] = "OR";
    }
};

TEST_F(OrientedModel, MeanTemperatures) {
    Model bare;
    EXPECT_EQ(element_mean_temperature(bare, e, false), 0.0);
    bare.initial_temperatures = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
    EXPECT_EQ(element_prop_temperature(bare, e), 25.0);
    // The strain is zero although the material has coefficients and the last argument is 1.0,
    // because bare holds no current temperatures yet.
    EXPECT_EQ(get_element_thermal_strain(bare, 7, e, m, 1.0), Vec6{});
    bare.temperatures[1] = 50;  // other nodes fall back to their initial value
    // (50 + 20 + 30 + 40) / 4 = 35. Passing true ignores the current value at node 1 and gives the
    // initial mean of 25.
    EXPECT_EQ(element_mean_temperature(bare, e, false), 35.0);
    EXPECT_EQ(element_mean_temperature(bare, e, true), 25.0);
    Element dup = e;
    dup.nodes = {1, 1};
    EXPECT_EQ(element_mean_temperature(bare, dup, false), 50.0);
    // An element without nodes has a mean of 0 rather than a division by zero.
    dup.nodes.clear();
    EXPECT_EQ(element_mean_temperature(bare, dup, false), 0.0);
}

TEST_F(OrientedModel, OrthoExpansionRotatedOntoGlobalAxes) {
    // Without an orientation the coefficients lie along the global axes, each multiplied by the
    // last argument: 1e-5 * 2.0 = 2e-5.
    EXPECT_EQ(get_element_thermal_strain(model, 7, e, m, 2.0),
              (Vec6{2e-5, 4e-5, 6e-5, 0, 0, 0}));
    OrientDef o;
    o.a = {0, 1, 0};   // material axis 1 = global y
    o.b = {-1, 0, 0};  // in-plane
    orient(o);
    ASSERT_NE(orient_of_element(model, 7), nullptr);
    EXPECT_EQ(orient_of_element(model, 6), nullptr);
    const Vec6 s = get_element_thermal_strain(model, 7, e, m, 2.0);
    const Vec6 expect = {4e-5, 2e-5, 6e-5, 0, 0, 0};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(s[k], expect[k], 1e-20);
}

TEST_F(OrientedModel, DegenerateOrientationLeavesGlobalAxes) {
    OrientDef o;
    o.a = {1, 1, 0};
    // Parallel vectors span no plane, so no third axis can be formed. The strain and matrix calls
    // below then behave as if no orientation were set.
    o.b = {2, 2, 0};  // parallel
    orient(o);
    Mat3 basis{};
    EXPECT_FALSE(orientation_material_basis(o, basis));
    Material orth;
    orth.anisotropic = true;
    for (int i = 0; i < 6; ++i) orth.anisotropic_d[7 * i] = 10.0 * (i + 1);
    EXPECT_EQ(get_element_constitutive_matrix(model, 7, e, orth), orth.anisotropic_d);
    EXPECT_EQ(get_element_thermal_strain(model, 7, e, m, 1.0), (Vec6{1e-5, 2e-5, 3e-5, 0, 0, 0}));
}

TEST_F(OrientedModel, OrientationLookupSkipsMissingNames) {
    // Element 7 is also in ASET, whose orientation name has no definition. The lookup must carry
    // on to BLOCK instead of returning null.
    model.section_orientations["ASET"] = "MISSING";
    model.elsets["ASET"] = {7};
    OrientDef o;
    o.relative = true;
    o.a = {1, 1, 1};
    o.b = {1, 2, 1};  // axis 1 = b - a = y
    o.c = {2, 1, 1};
    model.orients["GOOD"] = o;
    model.section_orientations["BLOCK"] = "GOOD";
    // Comparing addresses shows that the result points into the model, so it must not outlive that
    // entry.
    EXPECT_EQ(orient_of_element(model, 7), &model.orients.at("GOOD"));
    Mat3 basis{};
    ASSERT_TRUE(orientation_material_basis(o, basis));
    EXPECT_NEAR(basis[0][1], 1, 1e-15);
    EXPECT_NEAR(basis[1][0], 1, 1e-15);
    // Axis 2 comes from c - a = x. Axis 3 is axis 1 cross axis 2, y cross x = -z, which keeps the
    // basis right-handed.
    EXPECT_NEAR(basis[2][2], -1, 1e-15);
    o.third_is_origin = true;  // axes a - c, b - c
    std::array<double, 3> v{}, p{};
    orientation_axis_points(o, v, p);
    EXPECT_EQ(v, (std::array<double, 3>{-1, 0, 0}));
    EXPECT_EQ(p, (std::array<double, 3>{-1, 1, 0}));
}

}  // namespace
}  // namespace quellarion
