// Inertia relief: the rigid-body modes of a free model, the load stripped of
// its resultant and the displacement stripped of its rigid motion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/inertia_relief.hpp"
#include "assembly/load_vector.hpp"
#include "fixtures/block_model.hpp"
#include "model/kernel_context.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

Model dense_block(int nx, double lx, double density) {
    Model m = test::make_block(nx, 1, 1, lx, 1.0, 1.0);
    m.materials["STEEL"].density = density;
    return m;
}

std::string error_of(const Model& m, const DofMap& map, InertiaReliefModes& ir) {
    try {
        setup_inertia_relief(m, map, ir);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

TEST(InertiaRelief, UnitCubeHasSixModesAndItsMassOnTheTranslations) {
    Model m = dense_block(1, 1.0, 1.0);
    const DofMap map = build_dof_map(m);
    InertiaReliefModes ir;
    ASSERT_EQ(setup_inertia_relief(m, map, ir), 6);
    ASSERT_EQ(ir.modes.size(), 6u);
    ASSERT_EQ(ir.mass_modes.size(), 6u);
    ASSERT_EQ(ir.inverse.size(), 36u);
    // Phi^T M Phi: mass 1 on the translations and, the mass lumped at the
    // corners, 8 x 1/8 x 0.5 about each axis through the centre; diagonal
    for (std::size_t r = 0; r < 6; ++r) {
        for (std::size_t s = 0; s < 6; ++s) {
            const double a = dot(ir.modes[r], ir.mass_modes[s]);
            const double expected = r != s ? 0.0 : (r < 3 ? 1.0 : 0.5);
            EXPECT_NEAR(a, expected, 1e-12) << r << "," << s;
            EXPECT_NEAR(ir.inverse[r * 6 + s], r != s ? 0.0 : 1.0 / expected, 1e-9) << r << "," << s;
        }
    }
}

// The modal mass of the translations is the element's real mass, rho times
// its volume (plane types times the section thickness, axisymmetric types
// over the revolution), quadratic plane elements included.
TEST(InertiaRelief, TranslationalMassIsTheRealMassOfEveryElementType) {
    using P = std::array<double, 3>;
    auto mid = [](const P& a, const P& b) { return P{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; };
    const std::vector<P> quad = {{1, 0, 0}, {3, 0, 0}, {3.5, 1, 0}, {1, 1.5, 0}};  // area 2.875
    std::vector<P> quad8 = quad;
    for (int i = 0; i < 4; ++i) quad8.push_back(mid(quad[static_cast<std::size_t>(i)], quad[static_cast<std::size_t>((i + 1) % 4)]));
    const std::vector<P> tri = {{1, 0, 0}, {3, 0, 0}, {1, 1, 0}};  // area 1, centroid r = 5/3
    std::vector<P> tri6 = tri;
    for (int i = 0; i < 3; ++i) tri6.push_back(mid(tri[static_cast<std::size_t>(i)], tri[static_cast<std::size_t>((i + 1) % 3)]));
    const std::vector<P> tet = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}};
    std::vector<P> tet10 = tet;
    const int te[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (const auto& e : te) tet10.push_back(mid(tet[static_cast<std::size_t>(e[0])], tet[static_cast<std::size_t>(e[1])]));
    const std::vector<P> wedge = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}, {2, 0, 3}, {0, 1, 3}};
    const double pi = 3.141592653589793;
    // the revolved volume of the quadrilateral: 2 pi times the first moment of its two triangles
    auto tri_area_moment = [](const P& a, const P& b, const P& c) {
        const double A = 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
        return A * (a[0] + b[0] + c[0]) / 3.0;
    };
    const double revolved = 2 * pi * (tri_area_moment(quad[0], quad[1], quad[2]) + tri_area_moment(quad[0], quad[2], quad[3]));
    struct Case {
        const char* type;
        std::vector<P> x;
        double volume;
    };
    const Case cases[] = {
        {"C3D4", tet, 1.0},       {"C3D10", tet10, 1.0},       {"C3D6", wedge, 3.0},
        {"CPE4", quad, 2.875},    {"CPS4R", quad, 2.875},      {"CPS8", quad8, 2.875},
        {"CPS8R", quad8, 2.875},  {"CPE3", tri, 1.0},          {"CPS6", tri6, 1.0},
        {"CAX4", quad, revolved}, {"CAX3", tri, 2 * pi * 5.0 / 3.0},
    };
    for (const Case& c : cases) {
        Model m;
        Element e;
        e.type = c.type;
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            m.nodes[static_cast<std::int32_t>(i + 1)] = c.x[i];
            e.nodes.push_back(static_cast<std::int32_t>(i + 1));
        }
        m.elements[1] = e;
        m.elsets["E"] = {1};
        Material mat;
        mat.name = "M";
        mat.youngs_modulus = 1.0;
        mat.density = 3.0;
        m.materials["M"] = mat;
        m.section_materials["E"] = "M";
        const bool plane = c.type[0] == 'C' && c.type[1] == 'P';
        if (plane) m.section_thicknesses["E"] = 0.5;
        const DofMap map = build_dof_map(m);
        InertiaReliefModes ir;
        ASSERT_EQ(setup_inertia_relief(m, map, ir), 6) << c.type;
        const double mass = 3.0 * c.volume * (plane ? 0.5 : 1.0);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(dot(ir.modes[k], ir.mass_modes[k]), mass, 1e-9 * mass) << c.type;
    }
}

// The mass comes from the body loads: non-structural mass counts, and the
// translational modal mass is the same as the total of a unit gravity.
TEST(InertiaRelief, NonStructuralMassIsPartOfTheMass) {
    Model m = dense_block(2, 2.0, 1.5);  // two unit cubes, 3 kg
    m.nonstructural_masses.push_back({"ALL", 4.0, true});
    const DofMap map = build_dof_map(m);
    InertiaReliefModes ir;
    ASSERT_EQ(setup_inertia_relief(m, map, ir), 6);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(dot(ir.modes[k], ir.mass_modes[k]), 3.0 + 4.0, 1e-12) << k;
    // Mass at a node, as a unit gravity along x would put it.
    Model g = m;  // without the modes: the load is not projected
    for (const auto& [id, e] : g.elements) {
        BodyForce b;
        b.element = id;
        b.direction = {1, 0, 0};
        b.mass_proportional = true;
        g.body_forces.push_back(b);
    }
    const std::vector<double> f = assemble_mechanical_load(KernelContext{}, g, map, true);
    for (std::size_t i = 0; i < f.size(); i += 3) EXPECT_NEAR(ir.mass_modes[0][i], f[i], 1e-14) << i;
}

// In a 6-DOF model the rotation modes also turn the rotational DOFs of beam
// and shell nodes (no rotary inertia in M Phi); solid-only nodes keep them 0.
TEST(InertiaRelief, RotationModesTurnShellNodesOfASixDofModel) {
    Model m = dense_block(1, 1.0, 1.0);
    Element shell;
    shell.type = "S4";
    shell.nodes = {5, 6, 7, 8};
    m.elements[2] = shell;
    m.elsets["ALL"].push_back(2);
    const DofMap map = build_dof_map(m);
    ASSERT_EQ(map.dofs_per_node, 6);
    InertiaReliefModes ir;
    ASSERT_EQ(setup_inertia_relief(m, map, ir), 6);
    for (std::size_t l = 0; l < 3; ++l) {
        const auto& phi = ir.modes[3 + l];
        const auto& mphi = ir.mass_modes[3 + l];
        for (std::size_t i = 0; i < map.node_ids.size(); ++i) {
            const bool on_shell = map.node_ids[i] >= 5;
            for (std::size_t j = 0; j < 3; ++j) {
                EXPECT_EQ(phi[6 * i + 3 + j], on_shell && j == l ? 1.0 : 0.0) << i << "/" << l << "/" << j;
                EXPECT_EQ(mphi[6 * i + 3 + j], 0.0);
            }
        }
    }
}

TEST(InertiaRelief, ProjectedLoadDoesNoWorkOnAnyRigidMode) {
    Model m = dense_block(3, 3.0, 7.8);
    const DofMap map = build_dof_map(m);
    InertiaReliefModes ir;
    setup_inertia_relief(m, map, ir);
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    f[0] = 1.0;                                       // node 1, x
    f[static_cast<std::size_t>(3 * 9 + 2)] = -2.5;  // node 10, z
    const std::vector<double> original = f;
    inertia_relief_project_load(ir, f);
    for (const auto& mode : ir.modes) EXPECT_NEAR(dot(mode, f), 0.0, 1e-12);
    double sx = 0.0;
    for (std::size_t i = 0; i < f.size(); i += 3) sx += f[i];
    EXPECT_NEAR(sx, 0.0, 1e-12);
    EXPECT_NE(f, original);
    // The mechanical load vector comes out projected.
    m.cload_values[{1, 1}] = 1.0;
    m.cload_values[{10, 3}] = -2.5;
    const std::vector<double> g = assemble_mechanical_load(KernelContext{}, m, map, true, StepLoadContext{nullptr, &ir});
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(g[i], f[i], 1e-12);
}

TEST(InertiaRelief, RigidMotionProjectsToZeroAndDeformationStays) {
    Model m = dense_block(2, 2.0, 1.0);
    const DofMap map = build_dof_map(m);
    InertiaReliefModes ir;
    setup_inertia_relief(m, map, ir);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (std::size_t i = 0; i < map.node_ids.size(); ++i) {
        const auto& x = m.nodes.at(map.node_ids[i]);
        // translation (1, -2, 0.5) plus a small rotation about z through the origin
        u[3 * i] = 1.0 - 0.01 * x[1];
        u[3 * i + 1] = -2.0 + 0.01 * x[0];
        u[3 * i + 2] = 0.5;
    }
    inertia_relief_project_disp(ir, u);
    for (double v : u) EXPECT_NEAR(v, 0.0, 1e-12);
    // A pure stretch about the centre of mass is no rigid motion.
    std::vector<double> stretch(u.size(), 0.0);
    for (std::size_t i = 0; i < map.node_ids.size(); ++i) stretch[3 * i] = m.nodes.at(map.node_ids[i])[0] - 1.0;
    std::vector<double> kept = stretch;
    inertia_relief_project_disp(ir, kept);
    for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(kept[i], stretch[i], 1e-12);
    // With a reference, the motion relative to it is what is projected.
    ir.reference.assign(u.size(), 0.0);
    for (std::size_t i = 0; i < u.size(); i += 3) ir.reference[i] = 3.0;
    std::vector<double> shifted(u.size(), 0.0);
    for (std::size_t i = 0; i < u.size(); i += 3) shifted[i] = 5.0;
    inertia_relief_project_disp(ir, shifted);
    for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(shifted[i], i % 3 == 0 ? 3.0 : 0.0, 1e-12);
}

TEST(InertiaRelief, WithoutModesOrOfAnotherLengthNothingChanges) {
    Model m = dense_block(1, 1.0, 1.0);
    InertiaReliefModes ir;
    std::vector<double> v = {1.0, 2.0, 3.0};
    inertia_relief_project_load(ir, v);
    inertia_relief_project_disp(ir, v);
    EXPECT_EQ(v, (std::vector<double>{1.0, 2.0, 3.0}));
    setup_inertia_relief(m, build_dof_map(m), ir);
    inertia_relief_project_load(ir, v);
    inertia_relief_project_disp(ir, v);
    EXPECT_EQ(v, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(InertiaRelief, RefusesAModelWithoutMassOrWithoutRotationalStiffnessOfItsModes) {
    Model massless = dense_block(1, 1.0, 0.0);
    const DofMap map = build_dof_map(massless);
    InertiaReliefModes ir;
    EXPECT_EQ(error_of(massless, map, ir), "*INERTIA RELIEF 模型总质量为零（缺 *DENSITY）");
    EXPECT_TRUE(ir.modes.empty());

    // A chain of bars along x: the rotation about x moves nothing.
    Model chain;
    for (int i = 0; i < 3; ++i) chain.nodes[i + 1] = {static_cast<double>(i), 0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        Element e;
        e.type = "T3D2";
        e.nodes = {i + 1, i + 2};
        chain.elements[i + 1] = e;
    }
    chain.elsets["BARS"] = {1, 2};
    Material mat;
    mat.name = "M";
    mat.youngs_modulus = 1.0;
    mat.density = 2.0;
    chain.materials["M"] = mat;
    chain.section_materials["BARS"] = "M";
    DofMap three = build_dof_map(chain);
    three.dofs_per_node = 3;
    three.ndof = 9;
    EXPECT_EQ(error_of(chain, three, ir), "*INERTIA RELIEF 刚体质量矩阵 ΦᵀMΦ 奇异");
    EXPECT_TRUE(ir.modes.empty());
    EXPECT_TRUE(ir.mass_modes.empty());

    Model cube = dense_block(1, 1.0, 1.0);
    DofMap one = build_dof_map(cube);
    one.dofs_per_node = 1;
    EXPECT_EQ(error_of(cube, one, ir), "*INERTIA RELIEF 需要平动自由度");
}

}  // namespace
}  // namespace quellarion
