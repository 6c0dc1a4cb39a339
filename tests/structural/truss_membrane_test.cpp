// Trusses and membranes at element level: the truss table (stiffness block,
// coincident nodes, Green-Lagrange stretch, heated fixed bar), the membrane
// against the plane-stress quadrilateral, its thermal force and recovery.
#include <gtest/gtest.h>

#include <cmath>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/material_eval.hpp"
#include "model/state_records.hpp"
#include "structural/membranes.hpp"
#include "structural/structural_elements.hpp"
#include "structural/structural_recovery.hpp"
#include "structural/structural_sections.hpp"
#include "structural/trusses.hpp"
#include "structural_fixtures.hpp"

namespace quellarion {
namespace {

using structural_test::max_abs;
using structural_test::one_element;

// Results of one call of the element routine: f holds six force entries, three per node, and K the
// 6 by 6 tangent stored row by row.
struct TrussRun {
    std::vector<double> f, K;
    ElementState state;
};

// Runs a single increment from u_start to u and always begins with a default-constructed state. It
// therefore suits a first increment only; a test that continues from an earlier one must call the
// routine itself and hand over the earlier state.
TrussRun truss_force(const Model& m, const std::vector<double>& u_start, const std::vector<double>& u,
                     const std::vector<double>& T = {}, const std::vector<double>& dT = {}) {
    TrussRun r;
    const ElementState old_state;
    structural_element_internal_force_and_tangent(KernelContext{}, m, 1, m.elements.at(1), u_start, u, old_state, r.state, r.f, r.K, T,
                                                  dT, true);
    return r;
}

TEST(Truss, LengthTwoAreaThreeModulusHundredGivesTheBlock150) {
    // The nodes differ in x only, by 2, so the bar lies along global x and E A / L = 100 * 3 / 2 =
    // 150.
    Model m = one_element("T3D2", {{1, 2, 3}, {3, 2, 3}}, 100.0);
    m.section_areas["E"] = 3.0;
    const auto K = structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
    ASSERT_EQ(K.size(), 36u);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) {
            // Only degrees of freedom 0 and 3, the x components of the two nodes, may be coupled;
            // every transverse entry must vanish.
            const bool x = i % 3 == 0 && j % 3 == 0;
            const double expected = x ? ((i == j) ? 150.0 : -150.0) : 0.0;
            EXPECT_NEAR(K[6 * i + j], expected, 1e-12) << i << "," << j;
        }
    // The force routine at rest gives the same matrix.
    const auto r = truss_force(m, std::vector<double>(6, 0.0), std::vector<double>(6, 0.0));
    // With no displacement there is no axial force, hence no geometric part in the tangent, and it
    // must reduce to the linear stiffness.
    for (std::size_t i = 0; i < 36; ++i) EXPECT_NEAR(r.K[i], K[i], 1e-12);
}

TEST(Truss, CoincidentNodesGiveNothing) {
    for (const char* type : {"T3D2", "T2D2"}) {
        // The length is zero here, so E A / L and the axis direction are both undefined. The
        // element has to drop out instead of spreading NaN or infinity into the result.
        Model m = one_element(type, {{1, 1, 1}, {1, 1, 1}}, 100.0);
        const auto K = structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
        EXPECT_EQ(max_abs(K), 0.0);
        // The nodes are pulled 0.2 apart in x, so a zero force cannot be put down to a zero
        // displacement.
        const auto r = truss_force(m, std::vector<double>(6, 0.0), {0.1, 0, 0, 0.3, 0, 0});
        EXPECT_EQ(max_abs(r.f), 0.0);
        EXPECT_EQ(max_abs(r.K), 0.0);
        EXPECT_TRUE(r.state.point_states.empty());
    }
}

TEST(Truss, NlgeomStretchFollowsGreenLagrange) {
    const double A = 2.0, E = 1000.0;
    Model m = one_element("T3D2", {{0, 0, 0}, {1, 0, 0}}, E);
    m.section_areas["E"] = A;
    m.nlgeom = true;
    // From L0 = 1 to l = 1.1 along a turned direction, in two increments.
    const double c = std::cos(0.3), s = std::sin(0.3);
    // Node 2 goes from (1, 0, 0) to (1.1 c, 1.1 s, 0), which makes the final length exactly 1.1
    // with the bar turned by 0.3 rad.
    const std::vector<double> u{0, 0, 0, 1.1 * c - 1.0, 1.1 * s, 0};
    const std::vector<double> half{0, 0, 0, 0.5 * (1.1 * c - 1.0), 0.5 * 1.1 * s, 0};
    const auto first = truss_force(m, std::vector<double>(6, 0.0), half);
    ElementState second;
    std::vector<double> f, K;
    // The second increment starts where the first ended, so half and first.state belong together
    // and must be passed as a pair.
    structural_element_internal_force_and_tangent(KernelContext{}, m, 1, m.elements.at(1), half, u, first.state, second, f, K, {}, {},
                                                  true);
    // The strain is (1.21 - 1) / 2 = 0.105, which with A = 2 and E = 1000 gives N = 210.
    const double N = A * E * (1.1 * 1.1 - 1.0) / 2.0;  // 0.105 A E
    EXPECT_NEAR(f[3], N * c, 1e-9 * N);
    // A force left along the original x axis would give zero here; this entry shows that it
    // follows the turned bar.
    EXPECT_NEAR(f[4], N * s, 1e-9 * N);
    EXPECT_NEAR(f[0], -N * c, 1e-9 * N);
    ASSERT_EQ(second.point_states.size(), 1u);
    EXPECT_NEAR(second.point_states[0].stress[0], E * 0.105, 1e-9 * E);
    // Tangent: A E / L0 along n, N / l across it.
    const std::array<double, 3> n{c, s, 0}, q{-s, c, 0};
    double knn = 0, kqq = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The offsets of 3 select the block of node 2 against itself, rows and columns 3 to 5.
            knn += n[i] * K[6 * (i + 3) + j + 3] * n[j];
            kqq += q[i] * K[6 * (i + 3) + j + 3] * q[j];
        }
    EXPECT_NEAR(knn, A * E, 1e-9 * A * E);
    // The transverse stiffness comes from the axial force alone: 210 / 1.1, about 190.9.
    EXPECT_NEAR(kqq, N / 1.1, 1e-9 * N);
}

TEST(Truss, HeatedFixedBarCarriesMinusEAAlphaDT) {
    const double A = 3.0, E = 2e5, alpha = 1e-5;
    Model m = one_element("T3D2", {{0, 0, 0}, {0, 0, 4}}, E);
    m.section_areas["E"] = A;
    m.materials["M"].expansion_coefficient = alpha;
    const std::vector<double> zero(6, 0.0);
    const auto r = truss_force(m, zero, zero, {20.0, 20.0}, {3.0, 5.0});
    // Mean increment 4: 4e-5 taken off the strain increment.
    const double N = -E * A * alpha * 4.0;
    // Both ends are held, so the blocked expansion becomes compression: -2e5 * 3 * 1e-5 * 4 = -24.
    // The bar lies along z, which puts the force in entries 2 and 5.
    EXPECT_NEAR(r.f[5], N, 1e-12 * std::abs(N));
    EXPECT_NEAR(r.f[2], -N, 1e-12 * std::abs(N));
    EXPECT_NEAR(r.state.point_states.at(0).stress[0], -E * alpha * 4.0, 1e-12);
}

TEST(StructuralSection, OwnSetThenSuffixThenDefaultNeverAnotherSet) {
    Model m = one_element("T3D2", {{0, 0, 0}, {2, 0, 0}}, 100.0);
    m.section_areas["OTHER"] = 7.0;  // another set's area is never borrowed
    EXPECT_DOUBLE_EQ(structural_section(m, 1).area, 1.0);
    // The default area of 1 gives 100 * 1 / 2 = 50; borrowing the other set's 7 would give 350.
    EXPECT_NEAR(structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1))[0], 50.0, 1e-12);
    const auto warnings = structural_section_warnings(m);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "单元集 E 没有截面面积，按 1.0 计算");
    // A part-qualified set finds the entry of its bare name.
    m.elsets["P1.E"] = {1};
    // With set E gone, element 1 belongs to P1.E only, so the area stored under E can be reached
    // only by dropping the prefix.
    m.elsets.erase("E");
    m.section_materials.clear();
    m.section_materials["P1.E"] = "M";
    m.section_areas["E"] = 4.0;
    EXPECT_DOUBLE_EQ(structural_section(m, 1).area, 4.0);
    EXPECT_TRUE(structural_section_warnings(m).empty());
}

TEST(Truss, RecoveryIsUniaxialAlongTheAxis) {
    const double E = 500.0;
    Model m = one_element("T3D2", {{0, 0, 0}, {1, 2, 2}}, E);  // L = 3
    const std::array<double, 3> e1{1.0 / 3, 2.0 / 3, 2.0 / 3};
    const double d = 0.03;
    // Node 2 moves 0.03 along the axis of a bar of length 3: strain 0.01, stress 500 * 0.01 = 5.
    std::vector<double> u{0, 0, 0, d * e1[0], d * e1[1], d * e1[2]};
    std::vector<std::array<double, 6>> strain, stress;
    structural_nodal_strain_stress(KernelContext{}, m, 1, m.elements.at(1), u, strain, stress, std::nan(""));
    ASSERT_EQ(stress.size(), 2u);
    const double sigma = E * d / 3.0;
    for (std::size_t k = 0; k < 2; ++k) {
        // The axial stress is spread over global components as sigma * e_i * e_j, in the order xx,
        // yy, zz, xy, xz, yz. The first entry is 5 / 9.
        const std::array<double, 6> s{sigma * e1[0] * e1[0], sigma * e1[1] * e1[1], sigma * e1[2] * e1[2],
                                      sigma * e1[0] * e1[1], sigma * e1[0] * e1[2], sigma * e1[1] * e1[2]};
        for (std::size_t c = 0; c < 6; ++c) {
            EXPECT_NEAR(stress[k][c], s[c], 1e-12);
            // Shear strains are engineering values, twice the tensor component, hence the factor 2
            // from index 3 on. No lateral contraction is reported.
            EXPECT_NEAR(strain[k][c], (c < 3 ? 1.0 : 2.0) * s[c] / E, 1e-15);
        }
    }
}

// Any four corner points may be passed; what is fixed is the material (modulus 1000, Poisson ratio
// 0.25) and the thickness 0.2.
Model square_membrane(const std::vector<std::array<double, 3>>& x) {
    Model m = one_element("M3D4", x, 1000.0, 0.25);
    m.section_thicknesses["E"] = 0.2;
    return m;
}

TEST(Membrane, FlatSquareMatchesThePlaneStressQuadrilateral) {
    // The corners are deliberately uneven, so the mapping varies over the element and the
    // agreement is not limited to a rectangle.
    const std::vector<std::array<double, 3>> x{{0, 0, 0}, {2, 0, 0}, {2.3, 1.5, 0}, {-0.2, 1.1, 0}};
    const Model m = square_membrane(x);
    const auto K = structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
    std::vector<double> Kq;
    const Mat6 D = isotropic_elasticity_matrix(1000.0, 0.25);
    solid_element_stiffness(KernelContext{}, "CPS4", x, D, false, 1.0, false, Kq);
    ASSERT_EQ(Kq.size(), 144u);
    for (std::size_t i = 0; i < 12; ++i)
        for (std::size_t j = 0; j < 12; ++j) {
            const bool in_plane = i % 3 != 2 && j % 3 != 2;
            // The reference matrix is scaled by the membrane's thickness of 0.2. A flat unstressed
            // membrane has no stiffness normal to its plane, so z rows and columns must be zero.
            const double expected = in_plane ? 0.2 * Kq[12 * i + j] : 0.0;
            EXPECT_NEAR(K[12 * i + j], expected, 1e-9 * max_abs(Kq)) << i << "," << j;
        }
}

TEST(Membrane, ZeroMeanTemperatureFieldStillExpands) {
    const std::vector<std::array<double, 3>> x{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    auto force = [&](const std::array<double, 4>& T) {
        Model m = square_membrane(x);
        m.materials["M"].expansion_coefficient = 1e-4;
        for (std::int32_t n = 1; n <= 4; ++n) {
            // A zero initial temperature makes each nodal temperature equal to its total change.
            m.initial_temperatures[n] = 0.0;
            m.temperatures[n] = T[static_cast<std::size_t>(n - 1)];
        }
        std::vector<double> f;
        // The displacements are zero, so f holds the thermal contribution alone.
        membrane_kernel(m, 1, m.elements.at(1), std::vector<double>(12, 0.0), membrane_node_total_dT(m, m.elements.at(1)),
                        false, f, nullptr, nullptr);
        return f;
    };
    const auto fa = force({10, 10, -10, -10});
    const auto fc = force({5, 5, 5, 5});
    const auto fb = force({15, 15, -5, -5});
    // The first field averages to zero, so a kernel that used only the element's mean temperature
    // would return no force here.
    EXPECT_GT(max_abs(fa), 1e-6 * max_abs(fc));
    // The thermal force is linear in temperature: 10 + 5 = 15 and -10 + 5 = -5, so the third
    // field's force must be the sum of the other two.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(fb[i], fa[i] + fc[i], 1e-12 * max_abs(fb)) << i;
}

TEST(Membrane, TriangleRecoveryGivesEveryNodeTheSameValues) {
    Model m = one_element("M3D3", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1000.0, 0.0);
    std::vector<std::array<double, 6>> strain, stress;
    // Node 2 moves 0.01 in x over an edge of length 1. With a Poisson ratio of zero the stress is
    // simply 1000 * 0.01 = 10.
    structural_nodal_strain_stress(KernelContext{}, m, 1, m.elements.at(1), {0, 0, 0, 0.01, 0, 0, 0, 0, 0}, strain, stress, std::nan(""));
    ASSERT_EQ(stress.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(strain[k][0], 0.01, 1e-15);
        EXPECT_NEAR(stress[k][0], 10.0, 1e-12);
        // Strain is constant over a linear triangle, so the nodal values are compared for exact
        // equality, without a tolerance.
        EXPECT_EQ(stress[k], stress[0]);
    }
}

TEST(Membrane, CollinearNodesAreRefused) {
    // Three points on the x axis span no area, so the element has no plane and no usable normal.
    Model m = one_element("M3D3", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    EXPECT_THROW(
        {
            try {
                structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
            } catch (const std::runtime_error& e) {
                // EXPECT_THROW checks the exception's type only, so the text is compared in this
                // inner handler. The rethrow that follows is needed, since otherwise the outer
                // check would see no exception and fail.
                EXPECT_STREQ(e.what(), "膜单元面积为零");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace quellarion
