#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixtures/block_model.hpp"

#include "model/model.hpp"
#include "results/gauss_to_nodes.hpp"
#include "results/invariants.hpp"
#include "results/postprocess.hpp"
#include "results/recovery_element_services.hpp"
#include "results_fixtures.hpp"

using namespace quellarion;
using quellarion::test::field_vector;
using quellarion::test::two_hex_model;

namespace {

using V6 = std::array<double, 6>;

void expect_v6(const V6& got, const V6& want, double tol) {
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

TEST(ComputeFields, UniaxialStretchOfTwoHexes) {
    const Model m = two_hex_model();
    const DofMap dm = build_dof_map(m);
    // Uniaxial stress 1.0 along x for E = 1000, nu = 0.25.
    const auto u = field_vector(m, dm, [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * x[0], -2.5e-4 * x[1], -2.5e-4 * x[2]};
    });
    const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, {}, 0.5, 3, nullptr);
    EXPECT_EQ(fr.time, 0.5);
    EXPECT_EQ(fr.increment, 3);
    EXPECT_EQ(fr.nodal_u.size(), 12u);
    EXPECT_NEAR(fr.nodal_u.at(3)[0], 2e-3, 1e-15);
    for (const auto& [nid, s] : fr.nodal_s) {
        expect_v6(s, {1, 0, 0, 0, 0, 0}, 1e-9);
        expect_v6(fr.nodal_e.at(nid), {1e-3, -2.5e-4, -2.5e-4, 0, 0, 0}, 1e-12);
        EXPECT_NEAR(fr.nodal_mises.at(nid), 1.0, 1e-9);
        EXPECT_NEAR(fr.nodal_eprin1.at(nid), 1e-3, 1e-12);
        EXPECT_EQ(fr.nodal_peeq.at(nid), 0.0);
    }
    EXPECT_EQ(fr.elnodal_s.size(), 16u);
    EXPECT_EQ(fr.elnodal_peeq.size(), 16u);
    EXPECT_TRUE(fr.contact_cpres.empty());
}

TEST(ComputeFields, SharedNodeAveragesElementValues) {
    const Model m = two_hex_model();
    const DofMap dm = build_dof_map(m);
    // Bending-like field: element strains differ, so the shared face averages them.
    const auto u = field_vector(m, dm, [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * x[0] * x[0], 0.0, 0.0};
    });
    const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, {}, 1.0, 1, nullptr);
    // Node 2 (x = 1) is shared by elements 1 and 2.
    const V6 a = fr.elnodal_s.at({1, 2});
    const V6 b = fr.elnodal_s.at({2, 2});
    EXPECT_GT(std::abs(a[0] - b[0]), 1e-6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(fr.nodal_s.at(2)[i], 0.5 * (a[i] + b[i]), 1e-12);
    EXPECT_NEAR(fr.nodal_mises.at(2), 0.5 * (von_mises(a) + von_mises(b)), 1e-12);
    // Node 1 is held by element 1 only.
    expect_v6(fr.nodal_s.at(1), fr.elnodal_s.at({1, 1}), 0.0);
}

TEST(ComputeFields, ThermalStrainLeavesFreeExpansionStressFree) {
    Model m = two_hex_model();
    m.materials["STEEL"].expansion_coefficient = 1e-5;
    for (auto& [nid, t] : m.temperatures) t = 100.0;
    const DofMap dm = build_dof_map(m);
    const auto u = field_vector(m, dm, [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * x[0], 1e-3 * x[1], 1e-3 * x[2]};
    });
    // The temperature change comes from the model when the map does not hold the node.
    const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, {}, 1.0, 1, nullptr);
    for (const auto& [nid, s] : fr.nodal_s) expect_v6(s, {0, 0, 0, 0, 0, 0}, 1e-9);
}

TEST(ComputeFields, PlasticStatesAreExtrapolatedAndAveraged) {
    Model m = two_hex_model();
    Material& steel = m.materials["STEEL"];
    steel.inelastic = true;
    steel.plastic_points = {{100.0, 0.0, 0.0}};
    const DofMap dm = build_dof_map(m);
    PlasticState ps;
    // Element 1 carries states with a linear peeq field in xi; element 2 has none.
    ElementState es;
    es.point_states.resize(8);
    const double g = 0.5773502691896258;
    for (int p = 0; p < 8; ++p) {
        const double xi = (p % 2 == 0) ? -g : g;
        es.point_states[p].peeq = 0.01 + 0.005 * xi;
        es.point_states[p].stress = {50.0, 0, 0, 0, 0, 0};
        es.point_states[p].plastic_strain = {0.002, -0.001, -0.001, 0, 0, 0};
    }
    ps.elements[1] = es;
    const std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, {}, 1.0, 1, &ps);
    // Linear in xi: extrapolation is exact at the corners (xi = -1 for node 1, +1 for node 2).
    EXPECT_NEAR(fr.elnodal_peeq.at({1, 1}), 0.005, 1e-12);
    EXPECT_NEAR(fr.elnodal_peeq.at({1, 2}), 0.015, 1e-12);
    expect_v6(fr.elnodal_s.at({1, 1}), {50, 0, 0, 0, 0, 0}, 1e-9);
    // Element 2 is linear with zero displacement; node 2 averages both.
    EXPECT_NEAR(fr.nodal_peeq.at(2), 0.0075, 1e-12);
    EXPECT_NEAR(fr.nodal_s.at(2)[0], 25.0, 1e-9);
    EXPECT_NEAR(fr.nodal_plastic_strain.at(2)[0], 0.001, 1e-12);
    EXPECT_EQ(fr.elnodal_peeq.at({2, 2}), 0.0);
}

TEST(ComputeFields, AxialSpringForceAndNoElementModel) {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {2, 0, 0};
    m.nodes[3] = {5, 5, 5};
    Element spring;
    spring.type = "SPRINGA";
    spring.nodes = {1, 2};
    m.elements[7] = spring;
    SpringDef s;
    s.node1 = 1;
    s.node2 = 2;
    s.stiffness = 10.0;
    s.element = 7;
    m.springs.push_back(s);
    const DofMap dm = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    const std::size_t b2 = static_cast<std::size_t>(dm.node_index.at(2) * dm.dofs_per_node);
    u[b2] = 0.1;
    u[b2 + 1] = 0.3;
    const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, {}, 1.0, 1, nullptr);
    expect_v6(fr.elnodal_s.at({7, 1}), {1, 0, 0, 0, 0, 0}, 1e-12);
    expect_v6(fr.elnodal_s.at({7, 2}), {1, 0, 0, 0, 0, 0}, 1e-12);
    // Springs add nothing to the nodal averages.
    expect_v6(fr.nodal_s.at(1), {0, 0, 0, 0, 0, 0}, 0.0);
    EXPECT_EQ(fr.nodal_u.at(3), (std::array<double, 3>{0, 0, 0}));
}

TEST(ComputeFields, MissingDofMapNodeIsAnError) {
    const Model m = two_hex_model();
    DofMap dm = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    dm.node_index.erase(5);
    EXPECT_THROW(compute_fields(KernelContext{}, m, dm, u, {}, 1.0, 1, nullptr), std::out_of_range);
}

// The linear recovery of incompatible-mode bricks asks for the step's uniform
// body load of the element: none without body loads, else the sum of those on it.
TEST(RecoverySeams, UniformBodyAccelSumsTheLoadsOnTheElement) {
    Model m = two_hex_model();
    double a[3] = {0, 0, 0};
    EXPECT_FALSE(recovery_services::element_uniform_body_accel(m, 1, a));
    BodyForce b;
    b.element = 1;
    b.direction = {0, 0, 3};
    m.body_forces = {b, b};
    b.element = 2;
    b.direction = {1, 0, 0};
    m.body_forces.push_back(b);
    ASSERT_TRUE(recovery_services::element_uniform_body_accel(m, 1, a));
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[2], 6.0);
}

// States hold mechanical strains: the thermal strain is added back at the nodes,
// from each node's own temperature change or from the element mean.
TEST(ComputeFields, ThermalStrainAddedToStateStrains) {
    const struct {
        const char* type;
        std::size_t states;
        bool mean;
    } cases[] = {{"C3D8", 8, false}, {"C3D8R", 8, true}, {"C3D8R", 1, true}, {"C3D8", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.states));
        Model m = two_hex_model();
        m.elements.erase(2);
        m.elements[1].type = c.type;
        Material& steel = m.materials["STEEL"];
        steel.inelastic = true;
        steel.plastic_points = {{100.0, 0.0, 0.0}};
        steel.expansion_coefficient = 1e-5;
        const DofMap dm = build_dof_map(m);
        PlasticState ps;
        ps.elements[1].point_states.resize(c.states);
        std::map<std::int32_t, double> dT;
        double sum = 0.0;
        for (std::int32_t n : m.elements[1].nodes) {
            dT[n] = 10.0 * n;
            m.temperatures[n] = dT[n];  // the secant expansion is taken at these
            sum += dT[n];
        }
        const std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
        const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, dT, 1, 1, &ps);
        for (std::int32_t n : m.elements[1].nodes) {
            const double t = c.mean ? sum / 8.0 : dT[n];
            expect_v6(fr.elnodal_e.at({1, n}), {1e-5 * t, 1e-5 * t, 1e-5 * t, 0, 0, 0}, 1e-15);
        }
    }
}

TEST(ComputeFields, LayeredShellStatesFillTheFaces) {
    for (const char* type : {"S4", "S4R"}) {
        SCOPED_TRACE(type);
        Model m;
        m.nodes[1] = {0, 0, 0};
        m.nodes[2] = {1, 0, 0};
        m.nodes[3] = {1, 1, 0};
        m.nodes[4] = {0, 1, 0};
        Element e;
        e.type = type;
        e.nodes = {1, 2, 3, 4};
        m.elements[1] = e;
        const DofMap dm = build_dof_map(m);
        // One in-plane point, five layers from the bottom (0) to the top (4).
        PlasticState ps;
        ElementState es;
        es.point_states.resize(5);
        for (int l = 0; l < 5; ++l) {
            es.point_states[l].strain = {1.0 + l, 0, 7, 0, 5, 6};
            es.point_states[l].stress = {10.0 * l, 0, 0, 0, 0, 0};
            es.point_states[l].peeq = 0.1 * l;
        }
        ps.elements[1] = es;
        const std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
        const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, {}, 1, 1, &ps);
        const bool s4 = std::string(type) == "S4";
        for (int n = 1; n <= 4; ++n) {
            const ElementNodeKey k{1, n};
            // The top layer is the element-nodal value; only an S4 drops its 33 strain.
            expect_v6(fr.elnodal_e.at(k), {5, 0, s4 ? 0.0 : 7.0, 0, 5, 6}, 0.0);
            expect_v6(fr.elnodal_s.at(k), {40, 0, 0, 0, 0, 0}, 1e-12);
            EXPECT_NEAR(fr.elnodal_peeq.at(k), 0.4, 1e-15);
            // Face strains lose 33, 13 and 23.
            expect_v6(fr.section_tensors_4.at(k), {5, 0, 0, 0, 0, 0}, 0.0);
            expect_v6(fr.section_tensors_5.at(k), {1, 0, 0, 0, 0, 0}, 0.0);
            EXPECT_NEAR(fr.section_tensors_1.at(k)[0], 40.0, 1e-12);
            EXPECT_NEAR(fr.section_tensors_2.at(k)[0], 20.0, 1e-12);
            EXPECT_NEAR(fr.section_tensors_3.at(k)[0], 0.0, 1e-12);
            EXPECT_NEAR(fr.section_values_1.at(k), 0.4, 1e-15);
            EXPECT_NEAR(fr.section_values_2.at(k), 0.2, 1e-15);
            EXPECT_NEAR(fr.section_values_3.at(k), 0.0, 1e-15);
        }
    }
}

TEST(ComputeFields, SourceChoiceOfElasticC3D8WithStates) {
    Model m = two_hex_model();
    const DofMap dm = build_dof_map(m);
    PlasticState ps;
    ElementState es;
    es.point_states.resize(8);
    for (auto& s : es.point_states) s.stress = {7, 0, 0, 0, 0, 0};
    ps.elements[1] = es;
    const std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    // Elastic: recovered from the (zero) displacements, the states are ignored.
    EXPECT_EQ(compute_fields(KernelContext{}, m, dm, u, {}, 1, 1, &ps).elnodal_s.at({1, 1})[0], 0.0);
    // With an initial stress the states are used, and they already hold it.
    m.initial_stresses[1] = {3, 0, 0, 0, 0, 0};
    EXPECT_NEAR(compute_fields(KernelContext{}, m, dm, u, {}, 1, 1, &ps).elnodal_s.at({1, 1})[0], 7.0, 1e-12);
    // The linear element 2 gets the initial stress added to its recovered stress.
    m.initial_stresses[2] = {3, 0, 0, 0, 0, 0};
    EXPECT_NEAR(compute_fields(KernelContext{}, m, dm, u, {}, 1, 1, &ps).elnodal_s.at({2, 3})[0], 3.0, 1e-12);
}

TEST(ComputeFields, PlaneStressDropsOutOfPlaneStressesAndKeepsTheThicknessStrain) {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {1, 0, 0};
    m.nodes[3] = {1, 1, 0};
    m.nodes[4] = {0, 1, 0};
    Element e;
    e.type = "CPS4";
    e.nodes = {1, 2, 3, 4};
    m.elements[1] = e;
    m.elsets["P"] = {1};
    m.section_materials["P"] = "M";
    Material mat;
    mat.youngs_modulus = 100;
    mat.poisson_ratio = 0.3;
    mat.inelastic = true;
    mat.plastic_points = {{1.0, 0.0, 0.0}};
    m.materials["M"] = mat;
    const DofMap dm = build_dof_map(m);
    PlasticState ps;
    ElementState es;
    es.point_states.resize(4);
    for (auto& s : es.point_states) {
        s.strain = {1, 2, 3, 4, 5, 6};
        s.stress = {1, 2, 3, 4, 5, 6};
    }
    ps.elements[1] = es;
    const std::vector<double> u(static_cast<std::size_t>(dm.ndof), 0.0);
    const FieldResult fr = compute_fields(KernelContext{}, m, dm, u, {}, 1, 1, &ps);
    for (int n = 1; n <= 4; ++n) {
        // the states' thickness strain stays; stresses have no 33 part
        expect_v6(fr.elnodal_e.at({1, n}), {1, 2, 3, 4, 0, 0}, 1e-12);
        expect_v6(fr.elnodal_s.at({1, n}), {1, 2, 0, 4, 0, 0}, 1e-12);
        EXPECT_EQ(fr.elnodal_s.at({1, n})[2], 0.0);
    }
}

// ---- integration points to nodes ----

std::vector<GaussPointState> states_with(const std::vector<double>& values) {
    std::vector<GaussPointState> s(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        s[k].strain = {values[k], 0, 0, 0, 0, 0};
        s[k].stress = {2 * values[k], 0, 0, 0, 0, 0};
        s[k].peeq = values[k];
    }
    return s;
}

TEST(GaussToNodes, TrilinearFieldIsExactAtTheCorners) {
    // f = 1 + 2 xi - 3 eta + 0.5 zeta + 0.25 xi eta zeta, sampled at the 2x2x2 points.
    auto f = [](double xi, double eta, double zeta) {
        return 1 + 2 * xi - 3 * eta + 0.5 * zeta + 0.25 * xi * eta * zeta;
    };
    const double g = 0.5773502691896258;
    std::vector<double> v;
    for (int p = 0; p < 8; ++p) {
        v.push_back(f(p % 2 ? g : -g, (p / 2) % 2 ? g : -g, p / 4 ? g : -g));
    }
    const int corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    ElementNodalValues out;
    gauss_points_to_nodes("C3D8", 8, {}, states_with(v), false, out);
    for (int n = 0; n < 8; ++n) {
        const double want = f(corner[n][0], corner[n][1], corner[n][2]);
        EXPECT_NEAR(out.strain[n][0], want, 1e-12);
        EXPECT_NEAR(out.stress[n][0], 2 * want, 1e-12);
        EXPECT_NEAR(out.peeq[n], std::max(want, 0.0), 1e-12);
    }
    // A reduced brick averages unless extrapolation is asked for.
    gauss_points_to_nodes("C3D8R", 8, {}, states_with(v), false, out);
    for (int n = 0; n < 8; ++n) EXPECT_NEAR(out.strain[n][0], 1.0, 1e-12);
    gauss_points_to_nodes("C3D8R", 8, {}, states_with(v), true, out);
    for (int n = 0; n < 8; ++n)
        EXPECT_NEAR(out.strain[n][0], f(corner[n][0], corner[n][1], corner[n][2]), 1e-12) << n;
}

// Eight-node reduced quadrilateral and the six-node triangle's M variant: a
// bilinear (linear) field at the points is exact at every node.
TEST(GaussToNodes, QuadraticPlaneLayouts) {
    auto f = [](double xi, double eta) { return 1 + 2 * xi - 3 * eta + 0.5 * xi * eta; };
    const double g = 0.5773502691896258;
    std::vector<double> v;
    for (int p = 0; p < 4; ++p) v.push_back(f(p / 2 ? g : -g, p % 2 ? g : -g));  // xi outer
    const double nodes[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    ElementNodalValues out;
    gauss_points_to_nodes("CPS8R", 8, {}, states_with(v), false, out);
    for (int n = 0; n < 8; ++n) EXPECT_NEAR(out.strain[n][0], f(nodes[n][0], nodes[n][1]), 1e-12) << n;
    auto h = [](double r, double s) { return 2 - r + 4 * s; };
    const double tri[3][2] = {{1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}};
    const double tri_nodes[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
    for (const char* t : {"CPS6", "CPS6M"}) {
        gauss_points_to_nodes(t, 6, {}, states_with({h(tri[0][0], tri[0][1]), h(tri[1][0], tri[1][1]),
                                                      h(tri[2][0], tri[2][1])}),
                              false, out);
        for (int n = 0; n < 6; ++n)
            EXPECT_NEAR(out.strain[n][0], h(tri_nodes[n][0], tri_nodes[n][1]), 1e-12) << t << " " << n;
    }
}

TEST(GaussToNodes, LayoutRules) {
    const double a = 1.3660254037844386, b = -0.36602540378443854;
    ElementNodalValues out;
    gauss_points_to_nodes("CPE4", 4, {}, states_with({1, 2, 3, 4}), false, out);
    EXPECT_NEAR(out.strain[0][0], a * a * 1 + a * b * 2 + a * b * 3 + b * b * 4, 1e-12);

    // Ten-node tetrahedron: equal states stay equal everywhere.
    gauss_points_to_nodes("C3D10", 10, {}, states_with({0.7, 0.7, 0.7, 0.7}), false, out);
    for (int n = 0; n < 10; ++n) EXPECT_NEAR(out.strain[n][0], 0.7, 1e-12);

    // Wedge: two points through the thickness.
    gauss_points_to_nodes("C3D6", 6, {}, states_with({1, 3}), false, out);
    EXPECT_NEAR(out.strain[0][0], a * 1 + b * 3, 1e-12);
    EXPECT_NEAR(out.strain[5][0], b * 1 + a * 3, 1e-12);

    // One state: as stored, a negative peeq kept; with clamping rules it becomes 0.
    gauss_points_to_nodes("C3D8R", 8, {}, states_with({-0.5}), false, out);
    EXPECT_EQ(out.peeq[3], -0.5);
    gauss_points_to_nodes("C3D8", 8, {}, states_with(std::vector<double>(8, -0.5)), false, out);
    EXPECT_EQ(out.peeq[3], 0.0);

    // CPS8: a biquadratic field on the 3x3 points is reproduced at all eight nodes.
    auto q = [](double x, double y) { return 1 + x - 2 * y + 0.5 * x * y + 3 * x * x - y * y; };
    const double r6 = std::sqrt(0.6);
    const double pos[3] = {-r6, 0.0, r6};
    std::vector<double> nine;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) nine.push_back(q(pos[i], pos[j]));
    gauss_points_to_nodes("CPS8", 8, {}, states_with(nine), false, out);
    const double cps8_xi[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (int n = 0; n < 8; ++n) EXPECT_NEAR(out.strain[n][0], q(cps8_xi[n][0], cps8_xi[n][1]), 1e-12) << n;

    // CPS6: a linear field on the three points (1/6, 1/6), (2/3, 1/6), (1/6, 2/3)
    // is reproduced at the corners and the mid-side nodes.
    auto lin = [](double r, double s) { return 1 + 2 * r + 3 * s; };
    gauss_points_to_nodes("CPS6", 6, {},
                          states_with({lin(1.0 / 6, 1.0 / 6), lin(2.0 / 3, 1.0 / 6), lin(1.0 / 6, 2.0 / 3)}),
                          false, out);
    const double cps6_rs[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
    for (int n = 0; n < 6; ++n) EXPECT_NEAR(out.strain[n][0], lin(cps6_rs[n][0], cps6_rs[n][1]), 1e-12) << n;

    // Anything else: the plain mean, unclamped.
    gauss_points_to_nodes("C3D15", 15, {}, states_with({-1, -2, -3, -6}), false, out);
    EXPECT_NEAR(out.peeq[7], -3.0, 1e-12);
}

TEST(GaussToNodes, BeamAxialRule) {
    std::vector<GaussPointState> s(3);
    s[0].strain[0] = -0.001;
    s[1].strain[0] = -0.002;
    s[2].strain[0] = -0.003;
    s[1].stress[0] = -40.0;
    s[2].stress[0] = 30.0;
    s[1].peeq = 0.2;
    ElementNodalValues out;
    // Axis along y: the tensors land in component 22.
    gauss_points_to_nodes("B31", 2, {{0, 0, 0}, {0, 2, 0}}, s, false, out);
    for (int n = 0; n < 2; ++n) {
        EXPECT_NEAR(out.stress[n][1], -40.0, 1e-12);
        EXPECT_NEAR(out.strain[n][1], -0.001, 1e-15);  // no positive strain: state 0
        EXPECT_EQ(out.peeq[n], 0.2);
    }
}

}  // namespace

namespace {

class RecoveryThreads {
public:
    explicit RecoveryThreads(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~RecoveryThreads() { omp_set_num_threads(previous_); }

private:
    int previous_;
};

template <class Map>
bool same_bits(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    auto i = a.begin();
    for (auto j = b.begin(); j != b.end(); ++i, ++j) {
        if (!(i->first == j->first) || std::memcmp(&i->second, &j->second, sizeof(i->second)) != 0) return false;
    }
    return true;
}

}  // namespace

// More elements than the recovery's blocks in flight at once, a displacement
// field with every strain component: the frame is the same, bit for bit, for
// any thread count.
TEST(ComputeFields, SameFrameForAnyThreadCount) {
    const Model m = test::make_block(18, 16, 16, 3.0, 2.0, 2.0);
    ASSERT_GT(m.elements.size(), 4096u);
    const DofMap dm = build_dof_map(m);
    const auto u = field_vector(m, dm, [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * std::sin(x[0] * x[1]), 2e-4 * x[2] * x[0], -3e-4 * std::cos(x[1] + x[2])};
    });
    std::vector<FieldResult> frames;
    for (int threads : {1, 2, 3, 8}) {
        RecoveryThreads scope(threads);
        frames.push_back(compute_fields(KernelContext{}, m, dm, u, {}, 1.0, 1, nullptr));
    }
    for (std::size_t k = 1; k < frames.size(); ++k) {
        EXPECT_TRUE(same_bits(frames[k].nodal_u, frames[0].nodal_u)) << k;
        EXPECT_TRUE(same_bits(frames[k].elnodal_e, frames[0].elnodal_e)) << k;
        EXPECT_TRUE(same_bits(frames[k].elnodal_s, frames[0].elnodal_s)) << k;
        EXPECT_TRUE(same_bits(frames[k].elnodal_pe, frames[0].elnodal_pe)) << k;
        EXPECT_TRUE(same_bits(frames[k].elnodal_peeq, frames[0].elnodal_peeq)) << k;
        EXPECT_TRUE(same_bits(frames[k].nodal_e, frames[0].nodal_e)) << k;
        EXPECT_TRUE(same_bits(frames[k].nodal_s, frames[0].nodal_s)) << k;
        EXPECT_TRUE(same_bits(frames[k].nodal_plastic_strain, frames[0].nodal_plastic_strain)) << k;
        EXPECT_TRUE(same_bits(frames[k].nodal_peeq, frames[0].nodal_peeq)) << k;
        EXPECT_TRUE(same_bits(frames[k].nodal_mises, frames[0].nodal_mises)) << k;
        EXPECT_TRUE(same_bits(frames[k].nodal_eprin1, frames[0].nodal_eprin1)) << k;
    }
    EXPECT_EQ(frames[0].elnodal_s.size(), 8 * m.elements.size());
    double largest = 0.0;
    for (const auto& [node, s] : frames[0].nodal_mises) largest = std::max(largest, s);
    EXPECT_GT(largest, 0.0);
}

// An element whose node has no DOF: the failure reaches the caller from any
// block, first or among those recovered while earlier ones are merged, with
// the text of the DOF map's lookup.
TEST(ComputeFields, FailureOfAnyBlockReachesTheCaller) {
    const Model m = test::make_block(18, 16, 16, 3.0, 2.0, 2.0);
    const DofMap full = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(full.ndof), 0.0);
    for (const std::int32_t missing : {m.nodes.begin()->first, m.nodes.rbegin()->first,
                                       std::next(m.nodes.begin(), static_cast<long>(m.nodes.size() / 2))->first}) {
        DofMap dm = full;
        dm.node_index.erase(missing);
        for (int threads : {1, 2, 3, 8}) {
            RecoveryThreads scope(threads);
            try {
                compute_fields(KernelContext{}, m, dm, u, {}, 1.0, 1, nullptr);
                ADD_FAILURE() << "no failure, node " << missing << ", " << threads << " threads";
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "map::at") << missing << ", " << threads << " threads";
            }
        }
    }
}

// An element that lists a node twice: its entry at that node is the value of
// the last listing, and the node's mean counts both listings. A twin node at
// the same place, with the same displacement, stands for the second listing.
TEST(ComputeFields, NodeListedTwiceTakesItsLastListing) {
    Model twin = two_hex_model();
    auto n = [](int x, int y, int z) { return 1 + x + 3 * y + 6 * z; };
    twin.nodes[100] = twin.nodes.at(n(2, 0, 0));
    Model listed_twice = twin;
    twin.elements.at(2).nodes[2] = 100;
    listed_twice.elements.at(2).nodes[2] = n(2, 0, 0);
    const auto field = [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * x[0] * x[1] + 2e-4 * x[2], -2e-4 * x[2] * x[0], 3e-4 * x[0] * x[0]};
    };
    const DofMap dm = build_dof_map(twin);
    const FieldResult a = compute_fields(KernelContext{}, twin, dm, field_vector(twin, dm, field), {}, 1.0, 1, nullptr);
    const FieldResult b = compute_fields(KernelContext{}, listed_twice, dm, field_vector(listed_twice, dm, field), {}, 1.0, 1, nullptr);

    EXPECT_EQ(b.elnodal_e.size(), 15u);
    EXPECT_EQ(b.elnodal_pe.size(), 15u);
    EXPECT_EQ(b.elnodal_e.at({2, n(2, 0, 0)}), a.elnodal_e.at({2, 100}));
    EXPECT_EQ(b.elnodal_s.at({2, n(2, 0, 0)}), a.elnodal_s.at({2, 100}));
    // a's node n(2, 0, 0) has one listing (element 2's first); b's has both.
    const double first = a.nodal_mises.at(n(2, 0, 0)), second = a.nodal_mises.at(100);
    ASSERT_NE(first, second);
    EXPECT_NEAR(b.nodal_mises.at(n(2, 0, 0)), 0.5 * (first + second), 1e-12 * std::abs(first + second));
    for (int c = 0; c < 6; ++c) {
        const double e1 = a.nodal_s.at(n(2, 0, 0))[c], e2 = a.nodal_s.at(100)[c];
        EXPECT_NEAR(b.nodal_s.at(n(2, 0, 0))[c], 0.5 * (e1 + e2), 1e-12 * (std::abs(e1) + std::abs(e2))) << c;
    }
}

// A skipped element between two recovered ones, and a node no element holds:
// the frame has the entries the empty frame gives every element, the recovered
// elements' values are those of the model without the skipped one, and the
// nodal means ignore the skipped element.
TEST(ComputeFields, SkippedElementBetweenRecoveredOnesKeepsItsZeroEntries) {
    Model plain = two_hex_model();
    plain.nodes[50] = {9, 9, 9};
    plain.elements[3] = plain.elements.at(2);
    plain.elements.erase(2);
    plain.elsets["ALL"] = {1, 3};
    Model with_mass = plain;
    Element mass;
    mass.type = "MASS";
    mass.nodes = {5};
    with_mass.elements[2] = mass;
    const DofMap dm = build_dof_map(plain);
    const auto field = [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * x[0] * x[1], -2e-4 * x[2], 3e-4 * x[0] * x[0]};
    };
    const auto u = field_vector(plain, dm, field);
    const FieldResult a = compute_fields(KernelContext{}, plain, dm, u, {}, 1.0, 1, nullptr);
    const FieldResult b = compute_fields(KernelContext{}, with_mass, build_dof_map(with_mass), u, {}, 1.0, 1, nullptr);
    const FieldResult empty = zero_field(with_mass, 1.0, 1);

    std::vector<ElementNodeKey> keys, expected;
    for (const auto& entry : b.elnodal_e) keys.push_back(entry.first);
    for (const auto& entry : empty.elnodal_e) expected.push_back(entry.first);
    EXPECT_EQ(keys, expected);
    keys.clear();
    for (const auto& entry : b.elnodal_s) keys.push_back(entry.first);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(b.elnodal_e.at({2, 5}), (V6{}));
    EXPECT_EQ(b.elnodal_s.at({2, 5}), (V6{}));
    EXPECT_EQ(b.elnodal_peeq.count({2, 5}), 0u);
    EXPECT_EQ(b.elnodal_pe.count({2, 5}), 0u);
    EXPECT_EQ(b.elnodal_peeq.size(), 16u);

    for (const auto& [key, v] : a.elnodal_s) EXPECT_EQ(b.elnodal_s.at(key), v);
    for (const auto& [key, v] : a.elnodal_e) EXPECT_EQ(b.elnodal_e.at(key), v);
    EXPECT_TRUE(same_bits(b.nodal_s, a.nodal_s));
    EXPECT_TRUE(same_bits(b.nodal_e, a.nodal_e));
    EXPECT_TRUE(same_bits(b.nodal_mises, a.nodal_mises));
    EXPECT_TRUE(same_bits(b.nodal_eprin1, a.nodal_eprin1));
    EXPECT_TRUE(same_bits(b.nodal_u, a.nodal_u));
    for (const auto* nodal : {&b.nodal_mises, &b.nodal_eprin1, &b.nodal_peeq}) {
        EXPECT_EQ(nodal->size(), with_mass.nodes.size());
        EXPECT_EQ(nodal->at(50), 0.0);
    }
    EXPECT_EQ(b.nodal_u.at(50), field({9, 9, 9}));
}

namespace {

// Committed states of every element but each third, set from a seed: all
// components vary from point to point.
PlasticState varied_states(const Model& m, std::size_t points, unsigned seed) {
    PlasticState ps;
    unsigned x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<double>(x >> 8) / 16777216.0 - 0.5;
    };
    for (const auto& [eid, e] : m.elements) {
        if (eid % 3 == 0) continue;
        ElementState& es = ps.elements[eid];
        es.point_states.resize(points);
        for (GaussPointState& s : es.point_states) {
            for (int c = 0; c < 6; ++c) {
                s.strain[c] = 1e-2 * next();
                s.stress[c] = 3e2 * next();
                s.plastic_strain[c] = 1e-3 * next();
            }
            s.peeq = 1e-3 * (next() + 0.5);
        }
    }
    return ps;
}

struct RecoveryCase {
    const char* name;
    Model model;
    PlasticState states;
    std::map<std::int32_t, double> dT;
};

std::vector<RecoveryCase> recovery_cases() {
    std::vector<RecoveryCase> cases;
    {
        // Plastic, NLGEOM, heated: more elements than the blocks in flight.
        RecoveryCase c{"plastic NLGEOM block", test::make_block(18, 16, 16, 3.0, 2.0, 2.0), {}, {}};
        c.model.nlgeom = true;
        Material& steel = c.model.materials.begin()->second;
        steel.inelastic = true;
        steel.plastic_points = {{250.0, 0.0, 0.0}, {400.0, 0.1, 0.0}};
        steel.expansion_coefficient = 1.2e-5;
        for (const auto& [nid, x] : c.model.nodes) {
            if (nid % 2 == 0) c.model.initial_temperatures[nid] = 20.0;
            if (nid % 3 == 0) c.model.temperatures[nid] = 20.0 + 7.0 * x[0];
        }
        c.states = varied_states(c.model, 8, 1);
        cases.push_back(std::move(c));
    }
    {
        // The same mesh again with other states: the spare's entries all come again.
        RecoveryCase c{"the block again", cases.back().model, {}, {}};
        c.states = varied_states(c.model, 8, 2);
        for (const auto& [nid, x] : c.model.nodes) {
            if (nid % 5 == 0) c.dT[nid] = 3.0 * x[1];
        }
        cases.push_back(std::move(c));
    }
    {
        // Element 2 lists a node twice: its principal strains are taken at once.
        RecoveryCase c{"node listed twice", two_hex_model(), {}, {}};
        c.model.nodes[100] = c.model.nodes.at(3);
        c.model.elements.at(2).nodes[2] = 3;
        c.model.nlgeom = true;
        c.states = varied_states(c.model, 8, 3);
        cases.push_back(std::move(c));
    }
    {
        // Layered S4R shells beside a brick, recovered on the calling thread.
        RecoveryCase c{"shells and a brick", two_hex_model(), {}, {}};
        c.model.nodes[20] = {0, 0, 3};
        c.model.nodes[21] = {1, 0, 3};
        c.model.nodes[22] = {1, 1, 3};
        c.model.nodes[23] = {0, 1, 3};
        c.model.nodes[24] = {2, 0, 3};
        c.model.nodes[25] = {2, 1, 3};
        Element shell;
        shell.type = "S4R";
        shell.nodes = {20, 21, 22, 23};
        c.model.elements[7] = shell;
        shell.nodes = {21, 24, 25, 22};
        c.model.elements[8] = shell;
        c.states = varied_states(c.model, 8, 4);
        for (std::int32_t eid : {7, 8}) c.states.elements[eid] = varied_states(c.model, 5, 5 + eid).elements.at(1);
        cases.push_back(std::move(c));
    }
    return cases;
}

void expect_same_frame(const FieldResult& a, const FieldResult& b) {
    EXPECT_TRUE(same_bits(a.nodal_u, b.nodal_u));
    EXPECT_TRUE(same_bits(a.nodal_e, b.nodal_e));
    EXPECT_TRUE(same_bits(a.nodal_s, b.nodal_s));
    EXPECT_TRUE(same_bits(a.nodal_mises, b.nodal_mises));
    EXPECT_TRUE(same_bits(a.nodal_eprin1, b.nodal_eprin1));
    EXPECT_TRUE(same_bits(a.elnodal_e, b.elnodal_e));
    EXPECT_TRUE(same_bits(a.elnodal_s, b.elnodal_s));
    EXPECT_TRUE(same_bits(a.nodal_peeq, b.nodal_peeq));
    EXPECT_TRUE(same_bits(a.nodal_plastic_strain, b.nodal_plastic_strain));
    EXPECT_TRUE(same_bits(a.elnodal_peeq, b.elnodal_peeq));
    EXPECT_TRUE(same_bits(a.elnodal_pe, b.elnodal_pe));
    EXPECT_TRUE(same_bits(a.section_tensors_1, b.section_tensors_1));
    EXPECT_TRUE(same_bits(a.section_tensors_3, b.section_tensors_3));
    EXPECT_TRUE(same_bits(a.section_tensors_4, b.section_tensors_4));
    EXPECT_TRUE(same_bits(a.section_values_1, b.section_values_1));
    EXPECT_EQ(a.contact_cpres.size(), b.contact_cpres.size());
    EXPECT_EQ(a.beam_sections.size(), b.beam_sections.size());
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.increment, b.increment);
}

}  // namespace

// A frame recovered into the maps of the frame before (of another model, or of
// the same mesh), its maps and principal strains left to
// DeferredNodalPrincipals and completed after, is the frame recovered at once,
// bit for bit, for any thread count.
TEST(ComputeFields, SpareFrameAndDeferredPrincipalsGiveTheFrameRecoveredAtOnce) {
    const std::vector<RecoveryCase> cases = recovery_cases();
    for (int threads : {1, 2, 8}) {
        RecoveryThreads scope(threads);
        FieldResult spare;
        DeferredNodalPrincipals deferred;  // its element slots serve case after case
        for (const RecoveryCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const DofMap dm = build_dof_map(c.model);
            const auto u = field_vector(c.model, dm, [](const std::array<double, 3>& x) {
                return std::array<double, 3>{1e-3 * std::sin(x[0] * x[1]), 2e-4 * x[2] * x[0],
                                             -3e-4 * std::cos(x[1] + x[2])};
            });
            const FieldResult at_once = compute_fields(KernelContext{}, c.model, dm, u, c.dT, 0.5, 3, &c.states);
            FieldResult later =
                compute_fields(KernelContext{}, c.model, dm, u, c.dT, 0.5, 3, &c.states, std::move(spare), &deferred);
            // Until completed the frame shows only what was recovered at once.
            EXPECT_TRUE(later.nodal_eprin1.empty());
            EXPECT_TRUE(later.nodal_s.empty());
            EXPECT_TRUE(later.elnodal_e.empty());
            EXPECT_TRUE(later.elnodal_peeq.empty());
            EXPECT_TRUE(same_bits(later.nodal_u, at_once.nodal_u));
            EXPECT_FALSE(deferred.empty());
            deferred.complete(later);
            EXPECT_TRUE(deferred.empty());
            expect_same_frame(later, at_once);
            spare = std::move(later);
        }
    }
}

// The recovery reads an element's property temperature (its current one,
// else its initial one, node by node) from its node table; an orientation
// along the global axes sends it through the materials' own lookup, which
// gives the same elasticity and expansion.
TEST(ComputeFields, PropertyTemperaturesAreThoseOfTheElementLookup) {
    Model plain = two_hex_model();
    Material& steel = plain.materials.at("STEEL");
    steel.youngs_modulus_table = {{0.0, 1000.0}, {100.0, 600.0}};
    steel.poisson_ratio_table = {{0.0, 0.25}, {100.0, 0.3}};
    steel.expansion_coefficient = 1e-4;
    plain.temperatures.clear();
    plain.initial_temperatures.clear();
    for (const auto& [nid, x] : plain.nodes) {
        if (nid % 2 == 0) plain.initial_temperatures[nid] = 10.0 + nid;
        if (nid % 3 != 0) plain.temperatures[nid] = 40.0 + 5.0 * nid;
    }
    Model oriented = plain;
    oriented.orients["GLOBAL"] = OrientDef{};
    oriented.section_orientations["ALL"] = "GLOBAL";
    const DofMap dm = build_dof_map(plain);
    const auto u = field_vector(plain, dm, [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * x[0] * x[1], -2e-4 * x[2], 3e-4 * x[0] * x[0]};
    });
    const FieldResult a = compute_fields(KernelContext{}, plain, dm, u, {}, 1.0, 1, nullptr);
    const FieldResult b = compute_fields(KernelContext{}, oriented, dm, u, {}, 1.0, 1, nullptr);
    expect_same_frame(a, b);
    // The temperatures matter: the frame at uniform temperatures differs.
    Model uniform = plain;
    for (auto& [nid, t] : uniform.temperatures) t = 40.0;
    const FieldResult c = compute_fields(KernelContext{}, uniform, dm, u, {}, 1.0, 1, nullptr);
    EXPECT_FALSE(same_bits(a.elnodal_s, c.elnodal_s));
}
