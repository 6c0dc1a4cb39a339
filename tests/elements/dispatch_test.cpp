/*
 * Checks the solid element functions in memory, without running the program: stiffness, thermal
 * force, nodal recovery, and the choice of the hybrid form. Inputs come from small cubes. Results
 * are compared with the underlying kernels, with closed-form values, or with properties such as
 * symmetry and rigid-body modes. Refusals are turned into strings, so an expected error is an
 * ordinary equality check on its text. The last tests build small models, because the hybrid
 * choice depends on the section, material and temperatures as well as the element type.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "elements/linear/c3d8.hpp"
#include "elements/linear/hex8_hybrid.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "elements/linear/solid_recovery.hpp"
#include "elements/linear/solid_thermal_force.hpp"
#include "materials/material_eval.hpp"

namespace quellarion {
namespace {

// Maps the reference corners from [-1, 1] to [0, size], keeping the node order of NODE_XI; with
// size 2, a corner coordinate of -1 becomes 0 and +1 becomes 2.
NodeCoords cube(double size = 1.0) {
    NodeCoords c;
    for (const auto& x : NODE_XI) c.push_back({size * 0.5 * (1 + x[0]), size * 0.5 * (1 + x[1]),
                                               size * 0.5 * (1 + x[2])});
    return c;
}

// Copies exactly eight nodes without checking the count, so the seven-node lists below must not
// pass through here.
Hex8Coords to_hex(const NodeCoords& c) {
    Hex8Coords X{};
    for (int i = 0; i < 8; ++i) X[i] = c[i];
    return X;
}

// The marker returned when nothing is thrown differs from the expected messages, so a missing
// refusal fails the comparison. Something thrown that is not a std::exception passes through to
// the test framework.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no throw>";
}

const Mat6 D = isotropic_elasticity_matrix(1000.0, 0.3);

TEST(SolidDispatch, C3D8MatchesKernel) {
    const auto K = solid_element_stiffness(KernelContext{}, "C3D8", cube(), D, false, 1.0, false);
    const auto ref = element_stiffness(to_hex(cube()), D);
    // Stops before the loop indexes a matrix of the wrong size; 576 is 24 x 24, three
    // displacements for eight nodes.
    ASSERT_EQ(K.size(), 576u);
    for (int i = 0; i < 576; ++i) EXPECT_EQ(K[i], ref[i]);
}

TEST(SolidDispatch, RefusalsAndMessages) {
    NodeCoords seven = cube();
    seven.pop_back();
    NodeCoords nine = cube();
    nine.push_back({0, 0, 0});
    // The nodes coincide, so the count has to be refused before any geometry is computed from
    // them.
    const NodeCoords three(3, std::array<double, 3>{0, 0, 0});
    const NodeCoords four(4, std::array<double, 3>{0, 0, 0});
    struct Case {
        std::string type;
        NodeCoords coords;
        std::string message;
    };
    // The message names the family that was dispatched to, so CPS8R reports CPS8, while an unknown
    // type is echoed as given. Type names are case-sensitive, and DC3D8 has no stiffness here
    // although the thermal and recovery calls accept it.
    const Case cases[] = {
        {"C3D8", seven, "C3D8 需要 8 节点"},
        {"C3D8", nine, "C3D8 需要 8 节点"},
        {"C3D8R", seven, "C3D8R 需要 8 节点"},
        {"CPS4", three, "CPS4 需要 4 节点"},
        {"CAX3", four, "CAX3 需要 3 节点"},
        {"CPS8R", four, "CPS8 需要 8 节点"},
        {"DC3D8", cube(), "不支持的单元类型: DC3D8"},
        {"c3d8", cube(), "不支持的单元类型: c3d8"},
        {"", cube(), "不支持的单元类型: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { solid_element_stiffness(KernelContext{}, c.type, c.coords, D, false, 1, false); }),
                  c.message)
            << c.type;
}

TEST(PlaneStressD, IsotropicValuesAndSingularBlock) {
    // With E = 1 and nu = 0.25 the 3D matrix has 1.2 on the normal diagonal and 0.4 beside it.
    // Condensing out the thickness stress gives 1.2 - 0.4 * 0.4 / 1.2 = 16/15 and 0.4 - 0.4 * 0.4
    // / 1.2 = 4/15; the shear term stays 0.4.
    const Mat6 P = plane_stress_D(isotropic_elasticity_matrix(1.0, 0.25));
    EXPECT_NEAR(P[0], 16.0 / 15.0, 1e-15);
    EXPECT_NEAR(P[7], 16.0 / 15.0, 1e-15);
    EXPECT_NEAR(P[1], 4.0 / 15.0, 1e-15);
    EXPECT_NEAR(P[6], 4.0 / 15.0, 1e-15);
    EXPECT_NEAR(P[6 * 3 + 3], 0.4, 1e-15);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            // Components 0, 1 and 3 are the in-plane 11, 22 and 12; rows and columns of the others
            // must be exactly zero.
            const bool in_p = (i == 0 || i == 1 || i == 3) && (j == 0 || j == 1 || j == 3);
            if (!in_p) {
                EXPECT_EQ(P[6 * i + j], 0.0) << i << "," << j;
            }
        }
    Mat6 S = isotropic_elasticity_matrix(1.0, 0.25);
    // An isotropic matrix has no coupling in row 4, so clearing its diagonal leaves a zero row in
    // the block to be inverted.
    S[6 * 4 + 4] = 0.0;
    EXPECT_EQ(message_of([&] { plane_stress_D(S); }), "平面应力 D_QQ 不可逆");
}

TEST(AddBTDB, MatchesHex8Stiffness) {
    // B-bar with a single point is not what we test here: plain B at each point
    // summed via add_BTDB must equal an explicit B^T D B.
    const Hex8Coords X = to_hex(cube(2.0));
    std::vector<double> K(576, 0.0);
    Hex8Grad g{};
    double detJ = 0;
    // A point off the centre gives the nodes unequal gradients, so a mix-up of nodes would show.
    jacobian_and_dNdx(X, 0.1, 0.2, -0.3, g, detJ);
    Hex8B B{};
    B_matrix(g, B);
    std::vector<std::array<double, 3>> grad(g.begin(), g.end());
    std::vector<double> B2(144);
    B_from_grad(grad, B2.data(), 8);
    for (int i = 0; i < 144; ++i) EXPECT_EQ(B2[i], B[i]);
    add_BTDB(B.data(), D, 0.7, K.data(), 24);
    // The strides sample 5 rows and 8 columns, 40 of the 576 entries, against the written-out
    // triple product.
    for (int a = 0; a < 24; a += 5)
        for (int b = 0; b < 24; b += 3) {
            double s = 0;
            for (int k = 0; k < 6; ++k)
                for (int l = 0; l < 6; ++l) s += B[24 * k + a] * D[6 * k + l] * B[24 * l + b];
            EXPECT_NEAR(K[24 * a + b], 0.7 * s, 1e-12);
        }
}

TEST(Hybrid, SymmetricRigidModesAndIncompressibleLimit) {
    NodeCoords c = cube(1.5);
    // Moves one corner off the cube, so the properties are tested on a distorted element too.
    c[6] = {1.7, 1.6, 1.8};
    // At nu = 0.5 the bulk modulus E / (3 (1 - 2 nu)) has a zero divisor, so finite entries there
    // show that the limit is handled.
    for (double nu : {0.49, 0.4999, 0.5}) {
        const auto K = c3d8_up_hybrid_stiffness(c, 1000.0, nu);
        ASSERT_EQ(K.size(), 576u);
        Eigen::MatrixXd M(24, 24);
        for (int i = 0; i < 24; ++i)
            for (int j = 0; j < 24; ++j) M(i, j) = K[24 * i + j];
        ASSERT_TRUE(M.allFinite()) << nu;
        const double scale = M.cwiseAbs().maxCoeff();
        EXPECT_LT((M - M.transpose()).cwiseAbs().maxCoeff(), 1e-12 * scale);
        Eigen::VectorXd u(24);
        for (int n = 0; n < 8; ++n) {  // rotation about z plus translation
            // A linearised rotation by 0.2 plus a translation has zero strain, so the nodal forces
            // K u must vanish relative to the largest stiffness entry.
            u(3 * n) = -0.2 * c[n][1] + 1.0;
            u(3 * n + 1) = 0.2 * c[n][0];
            u(3 * n + 2) = 0.3;
        }
        EXPECT_LT((M * u).cwiseAbs().maxCoeff(), 1e-10 * scale) << nu;
        // This solver reads one triangle of the matrix, so the symmetry check above is needed for
        // its eigenvalues to speak for the whole of K.
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(M);
        int zeros = 0;
        for (int i = 0; i < 24; ++i)
            if (std::abs(es.eigenvalues()(i)) < 1e-9 * scale) ++zeros;
        // Three translations and three rotations. More zeros would mean a deformation without
        // stiffness, fewer a resisted rigid motion.
        EXPECT_EQ(zeros, 6) << nu;
    }
}

TEST(Hybrid, MatchesMeanDilatationC3D8BelowClamp) {
    // With one shared Poisson ratio the constant-pressure form is the B-bar element.
    const NodeCoords c = cube(1.0);
    const auto K = c3d8_up_hybrid_stiffness(c, 1000.0, 0.49);
    const auto ref = element_stiffness(to_hex(c), isotropic_elasticity_matrix(1000.0, 0.49));
    for (int i = 0; i < 576; ++i) EXPECT_NEAR(K[i], ref[i], 1e-9 * std::abs(ref[0]));
}

TEST(Hybrid, Refusals) {
    EXPECT_EQ(message_of([] { c3d8_up_hybrid_stiffness(cube(), 0.0, 0.49); }), "C3D8 hybrid E 非正");
    // NaN compares false with everything, so a plain E <= 0 test would let it through.
    EXPECT_EQ(message_of([] { c3d8_up_hybrid_stiffness(cube(), std::nan(""), 0.49); }),
              "C3D8 hybrid E 非正");
    NodeCoords seven = cube();
    seven.pop_back();
    EXPECT_EQ(message_of([&] { c3d8_up_hybrid_stiffness(seven, 1.0, 0.49); }),
              "C3D8 hybrid 需要 8 节点");
    NodeCoords mirrored = cube();
    // Swapping the first four nodes with the last four turns the element inside out while the
    // count stays eight, so the refusal comes from the Jacobian.
    std::swap_ranges(mirrored.begin(), mirrored.begin() + 4, mirrored.begin() + 4);
    EXPECT_EQ(message_of([&] { c3d8_up_hybrid_stiffness(mirrored, 1.0, 0.49); }),
              "Jacobian 非正，请检查单元连通性");
    Hex8Vec G{};
    double V = 0;
    c3d8_hybrid_g_volume(to_hex(cube(2.0)), G, V);
    EXPECT_NEAR(V, 8.0, 1e-13);
    double gx = 0;
    // Shape functions sum to one, so their integrated gradients cancel over the nodes.
    for (int n = 0; n < 8; ++n) gx += G[3 * n];
    EXPECT_NEAR(gx, 0.0, 1e-13);
    // Starting from ones shows that the pressure force is added to f and does not overwrite it.
    std::vector<double> f(24, 1.0);
    c3d8_hybrid_add_pressure_force(2.0, G, f);
    EXPECT_DOUBLE_EQ(f[0], 1.0 + 2.0 * G[0]);
}

TEST(ThermalDispatch, HexRowsAndZeroTypes) {
    const NodeCoords c = cube(2.0);
    const std::vector<double> dT(8, 50.0);
    const Vec6 alpha = {1e-5, 2e-5, 3e-5, 0, 0, 0};
    const auto f8 = solid_element_thermal_force(KernelContext{}, "C3D8", c, D, alpha, dT, false);
    const auto f8r = solid_element_thermal_force(KernelContext{}, "C3D8R", c, D, alpha, dT, false);
    const auto fdc = solid_element_thermal_force(KernelContext{}, "DC3D8", c, D, alpha, dT, false);
    ASSERT_EQ(f8.size(), 24u);
    // a uniform temperature: the one-point rule of C3D8R gives the full-rule load
    ASSERT_EQ(f8r.size(), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(f8r[i], f8[i], 1e-12 * std::abs(f8[0]));
    EXPECT_EQ(f8, fdc);
    const auto fs = solid_element_thermal_force(KernelContext{}, "C3D8", c, D, 1e-5, dT, false);
    const auto ref = element_thermal_force(to_hex(c), D, 1e-5, {50, 50, 50, 50, 50, 50, 50, 50});
    for (int i = 0; i < 24; ++i) EXPECT_EQ(fs[i], ref[i]);
    // Through this call the plane types give a zero vector with three components per node, 8 * 3 =
    // 24 and 6 * 3 = 18, despite the temperature rise of 50.
    EXPECT_EQ(solid_element_thermal_force(KernelContext{}, "CPS8R", NodeCoords(8), D, alpha, dT, false),
              std::vector<double>(24, 0.0));
    EXPECT_EQ(solid_element_thermal_force(KernelContext{}, "CPS6", NodeCoords(6), D, 1e-5, dT, false),
              std::vector<double>(18, 0.0));
    EXPECT_EQ(message_of([&] { solid_element_thermal_force(KernelContext{}, "XYZ", c, D, alpha, dT, false); }),
              "不支持的单元类型: XYZ");
    NodeCoords seven = c;
    seven.pop_back();
    EXPECT_EQ(message_of([&] { solid_element_thermal_force(KernelContext{}, "C3D8", seven, D, alpha, dT, false); }),
              "C3D8 需要 8 节点");
    // The hybrid reduced type shares the C3D8R branch, hence the name in its message.
    EXPECT_EQ(message_of([&] { solid_element_thermal_force(KernelContext{}, "C3D8RH", seven, D, alpha, dT, false); }),
              "C3D8R 需要 8 节点");
}

TEST(RecoveryDispatch, HexLinearFieldAndThermalExpansion) {
    NodeCoords c = cube(2.0);
    c[6] = {2.3, 2.1, 2.2};
    // A constant displacement gradient gives a linear field, which the element reproduces exactly
    // even with the corner moved below.
    const double A[3][3] = {{1e-3, 2e-4, 0}, {0, -5e-4, 3e-4}, {1e-4, 0, 2e-3}};
    std::vector<double> u(24);
    for (int n = 0; n < 8; ++n)
        for (int r = 0; r < 3; ++r)
            u[3 * n + r] = A[r][0] * c[n][0] + A[r][1] * c[n][1] + A[r][2] * c[n][2];
    // The single entry of nines is stale data that the call must replace while growing the output
    // to eight nodes.
    std::vector<Vec6> eps{Vec6{9, 9, 9, 9, 9, 9}}, sig;
    solid_nodal_strain_stress(KernelContext{}, "C3D8", c, u, D, Vec6{}, std::vector<double>(8, 0.0), eps, sig);
    ASSERT_EQ(eps.size(), 8u);
    ASSERT_EQ(sig.size(), 8u);
    // Shears are engineering strains, the sum of both off-diagonal gradients, in the order 11, 22,
    // 33, 12, 13, 23.
    const Vec6 expect = {A[0][0], A[1][1], A[2][2], A[0][1] + A[1][0], A[0][2] + A[2][0],
                         A[1][2] + A[2][1]};
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(eps[n][k], expect[k], 1e-14);
    // free expansion: zero stress with an orthotropic alpha reaching the stress
    const Vec6 alpha = {1e-5, 2e-5, 3e-5, 0, 0, 0};
    // Total strain equals alpha times 40, for example 4e-4 in x, so subtracting the thermal strain
    // leaves nothing to stress.
    for (int n = 0; n < 8; ++n)
        for (int r = 0; r < 3; ++r) u[3 * n + r] = alpha[r] * 40.0 * c[n][r];
    solid_nodal_strain_stress(KernelContext{}, "DC3D8", c, u, D, alpha, std::vector<double>(8, 40.0), eps, sig);
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(sig[n][k], 0.0, 1e-10);
}

TEST(RecoveryDispatch, Refusals) {
    std::vector<Vec6> eps, sig;
    const NodeCoords c = cube();
    EXPECT_EQ(message_of([&] {
                  solid_nodal_strain_stress(KernelContext{}, "B31", c, std::vector<double>(24), D, Vec6{}, {}, eps,
                                            sig);
              }),
              "solid_nodal_strain_stress: 未知单元 B31");
    EXPECT_EQ(eps.size(), 8u);  // resized and zeroed before the refusal
    EXPECT_EQ(message_of([&] {
                  // Eight nodes but 12 displacements instead of 24: a short displacement vector
                  // gets the same message as a wrong node count.
                  solid_nodal_strain_stress(KernelContext{}, "C3D8", c, std::vector<double>(12), D, Vec6{}, {}, eps,
                                            sig);
              }),
              "C3D8 需要 8 节点");
}

}  // namespace
}  // namespace quellarion

#include "model/model.hpp"

namespace quellarion {
namespace {

TEST(HybridSelection, RuleByCase) {
    struct Case {
        const char* type;
        double nu;
        bool hyper;
        bool has_section;
        bool expect;
    };
    // The hybrid form needs a hybrid type, a section material that is not hyperelastic, and nu of
    // at least 0.49 within a small tolerance: 0.489999999 still passes, 0.4899 does not.
    const Case cases[] = {
        {"C3D8RH", 0.49, false, true, true},     {"C3D8IH", 0.5, false, true, true},
        {"C3D8RH", 0.4899, false, true, false},  {"C3D8IH", 0.49, true, true, false},
        {"C3D8R", 0.499, false, true, false},    {"C3D8RH", 0.49, false, false, false},
        {"C3D8RH", 0.489999999, false, true, true},
    };
    for (const auto& c : cases) {
        Model model;
        Element e;
        e.type = c.type;
        e.nodes = {1, 2, 3, 4, 5, 6, 7, 8};
        model.elements[1] = e;
        Material m;
        m.youngs_modulus = 100;
        m.poisson_ratio = c.nu;
        m.hyperelastic = c.hyper;
        model.materials["RUBBER"] = m;
        model.elsets["ALL"] = {1};
        // Element 1 reaches its material through the set ALL; without this entry the lookup finds
        // none and the answer must be false.
        if (c.has_section) model.section_materials["ALL"] = "RUBBER";
        EXPECT_EQ(element_uses_c3d8_hybrid_up(model, 1, e), c.expect) << c.type << " " << c.nu;
    }
}

TEST(HybridSelection, PoissonAtElementTemperature) {
    Model model;
    Element e;
    e.type = "C3D8RH";
    e.nodes = {1, 2};
    model.elements[1] = e;
    Material m;
    m.youngs_modulus = 100;
    m.poisson_ratio_table = {{0, 0.3}, {100, 0.495}};
    model.materials["M"] = m;
    model.elsets["ALL"] = {1};
    model.section_materials["ALL"] = "M";
    model.temperatures = {{1, 100}, {2, 100}};
    EXPECT_TRUE(element_uses_c3d8_hybrid_up(model, 1, e));
    // The nodes average 25, where the table gives 0.3 + 0.195 * 0.25 = 0.349. Even the hotter node
    // at 50 gives 0.3975, well below 0.49.
    model.temperatures = {{1, 0}, {2, 50}};
    EXPECT_FALSE(element_uses_c3d8_hybrid_up(model, 1, e));
}

}  // namespace
}  // namespace quellarion
