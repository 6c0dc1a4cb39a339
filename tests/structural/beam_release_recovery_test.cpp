// End releases (the condensed stiffness, the hinge rotation, the refusals) and
// the nodal stress of beams (torsion of a circular section, the uniaxial path).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

#include "model/state_records.hpp"
#include "structural/beam_releases.hpp"
#include "structural/structural_elements.hpp"
#include "structural/structural_recovery.hpp"
#include "structural/structural_sections.hpp"
#include "structural_fixtures.hpp"

namespace quellarion {
namespace {

using structural_test::max_abs;
using structural_test::mat_vec;
using structural_test::one_element;

// Checks beam end releases and the nodal strain and stress of beams on models with a single
// element. The release tests compute an element stiffness, then look at forces and stiffness along
// the released axes, or pass the unreleased stiffness to the release operator and look at the
// displacements it changes in place. The recovery tests prescribe displacements and compare the
// nodal values with hand formulas. Nodes carry six values each, three translations and then three
// rotations, so the second node starts at index 6.
Model beam_along_x(const std::string& type) {
    Model m = one_element(type, {{0, 0, 0}, {2, 0, 0}}, 1000.0, 0.3);
    m.section_areas["E"] = 0.06;
    m.beam_i11["E"] = 2e-4;
    m.beam_i22["E"] = 5e-4;
    m.beam_torsion_constant["E"] = 3e-4;
    return m;
}

// Returns the text of a std::exception thrown by f, so one comparison covers both that the call
// was refused and why. The final return is the value the tests compare with for an accepted call.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The frame of a beam along x with the default n1 (0, 0, -1): t = x, n1 = -z, n2 = y.
TEST(BeamRelease, ReleasedAxesCarryNoMoment) {
    struct Case {
        const char* type;
        // The masks add up bits: 1 frees the rotation about t, 2 about n1 and 4 about n2, so 6 = 2
        // + 4 frees both bending axes.
        int mask_a, mask_b;
        std::vector<std::array<double, 3>> free_a, free_b;  // released axes at each end
    };
    const Case cases[] = {
        {"B31", 2, 0, {{0, 0, -1}}, {}},                              // M1
        {"B31", 4, 0, {{0, 1, 0}}, {}},                               // M2
        {"B31", 6, 0, {{0, 0, -1}, {0, 1, 0}}, {}},                   // M1-M2
        {"B33", 7, 0, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {}},        // ALLM
        {"B21", 0, 2, {}, {{0, 0, -1}}},                              // planar M1 at S2
        {"B31", 2, 4, {{0, 0, -1}}, {{0, 1, 0}}},
    };
    // Every entry is nonzero, so a zero moment must come from the release and not from a motion
    // that leaves the end unloaded.
    const std::vector<double> u{0.01, -0.02, 0.03, 0.01, 0.02, -0.01, 0.005, 0.01, -0.02, 0.03, -0.01, 0.02};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.mask_a) + "/" + std::to_string(c.mask_b));
        Model m = beam_along_x(c.type);
        m.elements.at(1).end_releases = {c.mask_a, c.mask_b};
        const Element& e = m.elements.at(1);
        const auto K = structural_element_stiffness(KernelContext{}, m, 1, e);
        ElementState old_state, new_state;
        std::vector<double> f, Kt;
        structural_element_internal_force_and_tangent(KernelContext{}, m, 1, e, u, u, old_state, new_state, f, Kt, {}, {}, true);
        EXPECT_EQ(Kt, K);
        const auto Ku = mat_vec(K, u);
        // Compared without tolerance: the force must be the same product K u, since another order
        // of summation could differ by rounding.
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(f[i], Ku[i]);
        for (int end = 0; end < 2; ++end)
            for (const auto& axis : end == 0 ? c.free_a : c.free_b) {
                double moment = 0.0;
                // Projects the end moment on the released axis. For the second end and k = 0 the
                // index is 6 + 3 + 0 = 9.
                for (std::size_t k = 0; k < 3; ++k) moment += axis[k] * f[6 * static_cast<std::size_t>(end) + 3 + k];
                EXPECT_NEAR(moment, 0.0, 1e-12 * max_abs(f));
                // No stiffness against that rotation either.
                std::vector<double> v(12, 0.0);
                for (std::size_t k = 0; k < 3; ++k) v[6 * static_cast<std::size_t>(end) + 3 + k] = axis[k];
                EXPECT_LT(max_abs(mat_vec(K, v)), 1e-12 * max_abs(K));
            }
    }
}

TEST(BeamRelease, HingeRotationLeavesTheBodyFreeOfMoment) {
    Model m = beam_along_x("B31");
    m.elements.at(1).end_releases = {4, 0};  // rotation about n2 = y at the first node
    // A copy, so clearing its releases leaves the element in the model released.
    Element plain = m.elements.at(1);
    plain.end_releases = {0, 0};
    const auto K0 = structural_element_stiffness(KernelContext{}, m, 1, plain);
    std::vector<double> u(12, 0.0);
    u[8] = 0.01;  // the far end moves along z
    std::vector<double> body = u;
    // The operator takes the stiffness without releases and writes the hinge rotation into body,
    // which is why u was copied first.
    beam_release_operator(m, 1, m.elements.at(1), K0, body);
    const auto f_body = mat_vec(K0, body);
    // Index 4 is the rotation about y at the first node, the released one. It started at zero, so
    // a nonzero body[4] was put there by the operator.
    EXPECT_NEAR(f_body[4], 0.0, 1e-12 * max_abs(f_body));
    EXPECT_NE(body[4], 0.0);
    // Without a release bit nothing changes.
    std::vector<double> same = u;
    EXPECT_EQ(beam_release_operator(m, 1, plain, K0, same), K0);
    EXPECT_EQ(same, u);
}

TEST(BeamRelease, Refusals) {
    Model m = beam_along_x("B31");
    m.elements.at(1).end_releases = {2, 0};
    const Element& e = m.elements.at(1);
    Element plain = e;
    plain.end_releases = {0, 0};
    const auto K0 = structural_element_stiffness(KernelContext{}, m, 1, plain);
    std::vector<double> short_u(11, 0.0);
    EXPECT_EQ(error_of([&] { beam_release_operator(m, 1, e, K0, short_u); }), "梁端释放位移长度无效");
    EXPECT_EQ(short_u, std::vector<double>(11, 0.0));
    // An empty vector means there is no displacement to transform; only the stiffness is
    // condensed, and the call must pass.
    std::vector<double> none;
    EXPECT_EQ(error_of([&] { beam_release_operator(m, 1, e, K0, none); }), "");
    // One entry short of the 12 x 12 = 144 values of a two-node beam.
    EXPECT_EQ(error_of([&] { beam_release_operator(m, 1, e, std::vector<double>(143, 0.0), none); }),
              "梁端释放消元输入无效");
    Model nl = m;
    nl.nlgeom = true;
    EXPECT_EQ(error_of([&] { beam_release_operator(nl, 1, e, K0, none); }), "梁端释放消元输入无效");
    Element b32 = e;
    b32.type = "B32";
    EXPECT_EQ(error_of([&] { beam_release_operator(m, 1, b32, K0, none); }), "梁端释放消元输入无效");
    // The size stays right, so the input check passes and the refusal must come from the negative
    // stiffness met on the released rotation.
    std::vector<double> negative = K0;
    for (double& v : negative) v = -v;
    EXPECT_EQ(error_of([&] { beam_release_operator(m, 1, e, negative, none); }), "梁端释放内部刚度非正或退化");
}

TEST(BeamRecovery, CircularSectionInTorsion) {
    // With these numbers G = 1000 / 2.5 = 400, the surface shear stress is 400 * 0.02 / 2 * 0.1 =
    // 0.4 and the shear strain 0.001.
    const double R = 0.1, E = 1000.0, nu = 0.25, G = E / (2 * (1 + nu)), L = 2.0;
    Model m = one_element("B31", {{0, 0, 0}, {L, 0, 0}}, E, nu);
    const double pi = std::numbers::pi;
    m.section_areas["E"] = pi * R * R;
    m.beam_i11["E"] = m.beam_i22["E"] = pi * R * R * R * R / 4;
    m.beam_torsion_constant["E"] = pi * R * R * R * R / 2;
    m.beam_shapes["E"] = "CIRC";
    std::vector<double> u(12, 0.0);
    const double twist = 0.02;
    u[9] = twist;
    std::vector<std::array<double, 6>> strain, stress;
    structural_nodal_strain_stress(KernelContext{}, m, 1, m.elements.at(1), u, strain, stress, std::nan(""));
    const double tau = G * twist / L * R;  // T r / J
    for (std::size_t k = 0; k < 2; ++k) {
        // The length of the two shear components is the same whichever way the shear points around
        // the section.
        const double shear = std::hypot(stress[k][3], stress[k][4]);
        EXPECT_NEAR(shear, tau, 1e-12 * tau);
        EXPECT_NEAR(stress[k][0], 0.0, 1e-12 * tau);
        // The strain is the engineering shear tau / G, not half of it.
        EXPECT_NEAR(std::hypot(strain[k][3], strain[k][4]), tau / G, 1e-12 * tau / G);
    }
}

TEST(BeamRecovery, UniaxialPathWithoutAShapeAndNoValuesForB32) {
    Model m = beam_along_x("B31");
    std::vector<double> u(12, 0.0);
    u[6] = 0.002;   // stretch
    u[11] = 0.01;   // bending about z
    std::vector<std::array<double, 6>> strain, stress;
    structural_nodal_strain_stress(KernelContext{}, m, 1, m.elements.at(1), u, strain, stress, std::nan(""));
    // The stretch alone gives 1000 * 0.001 = 1, so a larger stress shows that bending is added to
    // it.
    const double axial = 1000.0 * 0.002 / 2.0;
    EXPECT_GT(stress[0][0], axial);
    EXPECT_EQ(stress[0], stress[1]);
    EXPECT_DOUBLE_EQ(strain[0][0], stress[0][0] / 1000.0);

    Model b32 = one_element("B32", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // The vectors still hold two rows from the B31 call; they must come back with one row per B32
    // node, all zero.
    structural_nodal_strain_stress(KernelContext{}, b32, 1, b32.elements.at(1), std::vector<double>(18, 0.01), strain, stress,
                                   std::nan(""));
    ASSERT_EQ(stress.size(), 3u);
    for (const auto& s : stress) EXPECT_EQ(s, (std::array<double, 6>{}));
    const auto warnings = structural_section_warnings(b32);
    // Stops the test before warnings[0] would read an empty list.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0].message, "单元集 E 的 B32 单元不输出应变和应力（节点值为零）");
}

}  // namespace
}  // namespace quellarion
