#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "assembly/body_loads.hpp"
#include "assembly/load_vector.hpp"
#include "base/input_diagnostics.hpp"
#include "fixtures/block_model.hpp"
#include "load_elements.hpp"
#include "model/kernel_context.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using test::kA;
using test::kB;
using test::kC;
using test::kX0;
using test::one_element;
using V3 = std::array<double, 3>;
constexpr double kPi = std::numbers::pi;

BodyForce gravity(double g, V3 dir) {
    BodyForce b;
    b.element = 1;
    b.direction = {g * dir[0], g * dir[1], g * dir[2]};
    b.mass_proportional = true;
    b.axis_direction = {0, 0, 1};
    return b;
}

V3 total(const std::vector<double>& f, const DofMap& map, const Model& m) {
    V3 s{0, 0, 0};
    for (const auto& [id, x] : m.nodes)
        for (int c = 0; c < 3; ++c) s[static_cast<std::size_t>(c)] += f[static_cast<std::size_t>(gdof(map, id, c + 1))];
    return s;
}

std::vector<double> load_of(const Model& m, const DofMap& map, const BodyForce& b) {
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    add_body_force_load(f, m, map, b);
    return f;
}

// The real volume of each family: boxes, the corner tetrahedron, the right
// wedge, plane elements times their thickness (the quadratic plane-stress
// types included) and axisymmetric ones over the revolution.
double exact_volume(const std::string& t, double th) {
    if (t.rfind("C3D8", 0) == 0 || t.rfind("C3D20", 0) == 0) return kA * kB * kC;
    if (t == "C3D4" || t.rfind("C3D10", 0) == 0) return kA * kB * kC / 6;
    if (t == "C3D6" || t == "C3D15") return kA * kB / 2 * kC;
    const double r_quad = kX0 + kA / 2, r_tri = kX0 + kA / 3;
    if (t == "CAX4" || t == "CAX4R") return 2 * kPi * r_quad * kA * kB;
    if (t == "CAX3") return 2 * kPi * r_tri * kA * kB / 2;
    const bool tri = t == "CPE3" || t == "CPS3" || t.rfind("CPS6", 0) == 0;
    return (tri ? kA * kB / 2 : kA * kB) * th;
}

const char* const kTypes[] = {"C3D8",  "C3D8R", "C3D8I", "C3D8RH", "C3D8IH", "C3D20", "C3D20R", "C3D4",
                              "C3D10", "C3D10M", "C3D6", "C3D15",  "CPE4",   "CPS4",  "CPE4R",  "CPS4R",
                              "CPE4I", "CPS4I", "CPE3", "CPS3",   "CPS6",   "CPS6M", "CPS8",   "CPS8R",
                              "CAX4",  "CAX4R", "CAX3"};

bool plane(const std::string& t) { return t[0] == 'C' && (t[1] == 'P' || t[1] == 'A'); }

// rho g V on every type: the volume, the resultant, and for plane meshes the
// z-gravity turned onto y with nothing left on DOF 3.
TEST(BodyLoads, GravityResultantIsRhoGVOnEveryType) {
    const double rho = 2.0, g = 9.81, th = 0.5;
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        const Model m = one_element(type, rho, th);
        const DofMap map = build_dof_map(m);
        const double V = exact_volume(type, th);
        EXPECT_NEAR(element_volume(m, 1, m.elements.at(1)), V, 1e-12 * V);
        const V3 s = total(load_of(m, map, gravity(g, {0, 0, -1})), map, m);
        if (plane(type)) {
            EXPECT_NEAR(s[1], -rho * g * V, 1e-11 * rho * g * V);
            EXPECT_EQ(s[2], 0.0);
        } else {
            EXPECT_NEAR(s[2], -rho * g * V, 1e-11 * rho * g * V);
            EXPECT_NEAR(s[1], 0.0, 1e-12);
        }
        EXPECT_NEAR(s[0], 0.0, 1e-12);
    }
}

TEST(BodyLoads, GravityOnAUnitCubeGivesAnEighthPerNode) {
    Model m = one_element("C3D8", 2.0);
    for (auto& [id, x] : m.nodes) x = {x[0] / kA, x[1] / kB, x[2] / kC};
    const DofMap map = build_dof_map(m);
    const std::vector<double> f = load_of(m, map, gravity(9.81, {0, 0, -1}));
    for (int n = 0; n < 8; ++n) {
        EXPECT_NEAR(f[static_cast<std::size_t>(3 * n + 2)], -2.4525, 1e-13);
        EXPECT_EQ(f[static_cast<std::size_t>(3 * n)], 0.0);
    }
}

TEST(BodyLoads, BodyForcePerVolumeIgnoresTheDensityAndGravityWithYAndZStaysPut) {
    const Model m = one_element("C3D8", 7.0);
    const DofMap map = build_dof_map(m);
    BodyForce bz;
    bz.element = 1;
    bz.direction = {0, 0, 3};
    EXPECT_NEAR(total(load_of(m, map, bz), map, m)[2], 3 * kA * kB * kC, 1e-11);
    const Model q = one_element("CPS4", 1.0, 0.5);
    const DofMap qm = build_dof_map(q);
    const V3 s = total(load_of(q, qm, gravity(1.0, {0, 0.6, -0.8})), qm, q);
    EXPECT_NEAR(s[1], 0.6 * kA * kB * 0.5, 1e-12);
    EXPECT_EQ(s[2], 0.0);  // plane elements carry in-plane loads only
}

// Centroid of the volume measure, known in closed form: the reference shapes'
// centroids; for the axisymmetric ones the radius weighed by 2 pi r.
V3 exact_centroid(const std::string& t) {
    if (t.rfind("C3D8", 0) == 0 || t.rfind("C3D20", 0) == 0) return {kA / 2, kB / 2, kC / 2};
    if (t == "C3D4" || t.rfind("C3D10", 0) == 0) return {kA / 4, kB / 4, kC / 4};
    if (t == "C3D6" || t == "C3D15") return {kA / 3, kB / 3, kC / 2};
    if (t == "CAX4" || t == "CAX4R") return {26.0 / 12.0, kB / 2, 0};  // int r^2 dA = 26, int r dA = 12
    if (t == "CAX3") return {1.8, kB / 3, 0};                          // int r^2 dA = 9, int r dA = 5
    const bool tri = t == "CPE3" || t == "CPS3" || t.rfind("CPS6", 0) == 0;
    return tri ? V3{kX0 + kA / 3, kB / 3, 0} : V3{kX0 + kA / 2, kB / 2, 0};
}

// A centrifugal or rotary load totals the integral of rho times the
// acceleration field over the element, for skewed solids, plane and
// axisymmetric elements.
TEST(BodyLoads, CentrifugalAndRotaryLoadsMatchTheirIntegrals) {
    const double rho = 3.0, w2 = 4.0, alpha = 5.0, th = 0.5;
    const V3 point{-1.0, 0.5, 2.0};
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        Model m = one_element(type, rho, th);
        V3 xc = exact_centroid(type);
        // A sheared box, tetrahedron or wedge: same volume, centroid sheared alike.
        auto shear = [](V3& x) { x[0] += 0.3 * x[2] + 0.1 * x[1]; };
        if (!plane(type)) {
            for (auto& [id, x] : m.nodes) shear(x);
            shear(xc);
        }
        const DofMap map = build_dof_map(m);
        const double V = exact_volume(type, th);
        BodyForce c;
        c.element = 1;
        c.mass_proportional = true;
        c.centrifugal = true;
        c.magnitude = w2;
        c.axis_point = point;
        c.axis_direction = plane(type) ? V3{0, 1, 0} : V3{0, 0, 2};
        BodyForce r = c;
        r.centrifugal = false;
        r.rotary = true;
        r.rotary_magnitude = alpha;
        const int comps = plane(type) ? 2 : 3;
        for (const BodyForce& b : {c, r}) {
            const V3 want = b.centrifugal ? centrifugal_accel(b, xc) : rotary_accel(b, xc);
            const V3 s = total(load_of(m, map, b), map, m);
            for (int k = 0; k < comps; ++k)
                EXPECT_NEAR(s[static_cast<std::size_t>(k)], rho * V * want[static_cast<std::size_t>(k)], 1e-9 * rho * V)
                    << (b.centrifugal ? "CENTRIF " : "ROTA ") << k;
            if (plane(type)) {
                EXPECT_EQ(s[2], 0.0);
            }
        }
    }
}

TEST(BodyLoads, PointAccelerations) {
    BodyForce b;
    b.magnitude = 4.0;
    b.rotary_magnitude = 2.0;
    b.axis_point = {1, 0, 0};
    b.axis_direction = {0, 0, 3};
    const V3 c = centrifugal_accel(b, {3, 0, 7});
    EXPECT_NEAR(c[0], 8.0, 1e-15);
    EXPECT_NEAR(c[2], 0.0, 1e-15);
    const V3 r = rotary_accel(b, {3, 0, 7});
    EXPECT_NEAR(r[1], -4.0, 1e-15);  // (2, 0, 7) x (0, 0, 1) = (0, -2, 0)
    b.axis_direction = {0, 0, 0};
    EXPECT_EQ(centrifugal_accel(b, {3, 0, 7}), (V3{0, 0, 0}));
    EXPECT_NEAR(tet4_vol({0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}), 4.0, 1e-15);
}

TEST(BodyLoads, AxisymmetricTriangleOnTheAxisCarriesNothing) {
    Model m = one_element("CAX3", 1.0);
    for (auto& [id, x] : m.nodes) x[0] = 0.0;
    const DofMap map = build_dof_map(m);
    for (double v : load_of(m, map, gravity(9.81, {0, -1, 0}))) EXPECT_EQ(v, 0.0);
}

TEST(BodyLoads, NonStructuralMassAddsDensity) {
    Model m = test::make_block(2, 1, 1, 2, 1, 1);  // two unit cubes
    m.nonstructural_masses.push_back({"ALL", 6.0, true});
    EXPECT_NEAR(nsm_added_density(m, 1, 1.0), 3.0, 1e-14);
    m.nonstructural_masses.push_back({"", 0.5, false});  // per unit volume, every element
    m.nonstructural_masses.push_back({"NOSUCH", 9.0, false});
    EXPECT_NEAR(nsm_added_density(m, 2, 1.0), 3.5, 1e-14);
    EXPECT_EQ(nsm_added_density(m, 2, 0.0), 0.0);
    // Gravity on the pair: (rho + 3.5) g V in all.
    m.materials["STEEL"].density = 1.0;
    BodyForce b = gravity(10.0, {0, 0, -1});
    m.body_forces = {b};
    b.element = 2;
    m.body_forces.push_back(b);
    const DofMap map = build_dof_map(m);
    EXPECT_NEAR(total(assemble_mechanical_load(KernelContext{}, m, map, true), map, m)[2], -4.5 * 10 * 2, 1e-11);
    double a[3];
    ASSERT_TRUE(element_uniform_body_accel(m, 2, a));
    EXPECT_NEAR(a[2], -45.0, 1e-12);
    EXPECT_FALSE(element_uniform_body_accel(m, 7, a));
}

// With one total mass over every element, the per-assembly lookups keep the
// load linear in the element count: thousands of elements in well under a second.
TEST(BodyLoads, TotalMassOverManyElementsStaysLinear) {
    Model m = test::make_block(40, 20, 10, 4, 2, 1);
    m.materials["STEEL"].density = 1.0;
    m.nonstructural_masses.push_back({"ALL", 8.0, true});
    for (const auto& [id, e] : m.elements) {
        BodyForce b = gravity(1.0, {0, 0, -1});
        b.element = id;
        m.body_forces.push_back(b);
    }
    const DofMap map = build_dof_map(m);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<double> f = assemble_mechanical_load(KernelContext{}, m, map, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NEAR(total(f, map, m)[2], -(8.0 + 8.0), 1e-9);  // rho V + the added mass
    EXPECT_LT(seconds, 3.0);
}

TEST(BodyLoads, TypeWithoutABodyLoadRuleIsRefused) {
    Model m = one_element("C3D8");
    m.elements[1].type = "CPE8";
    const DofMap map = build_dof_map(m);
    try {
        load_of(m, map, gravity(1.0, {0, 0, -1}));
        ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::UNSUPPORTED_KEYWORD);
        EXPECT_EQ(e.diagnostic.keyword, "*DLOAD");
        EXPECT_EQ(e.diagnostic.detail, "单元类型 CPE8（单元 1）尚无体载荷核，不能求解");
    }
}

// Bars, beams and shells weigh rho times their length times the section
// area, or their area times the thickness; a point mass takes m g at its node
// and needs no material.
TEST(BodyLoads, StructuralAndPointMassElementsCarryTheirMass) {
    Model m = one_element("C3D8", 2.0);
    m.section_areas["ALL"] = 0.25;
    m.elements[1].type = "B31";
    m.elements[1].nodes.resize(2);  // nodes 1 and 2, kA apart
    const DofMap map = build_dof_map(m);
    EXPECT_NEAR(total(load_of(m, map, gravity(10.0, {0, 0, -1})), map, m)[2], -2.0 * 10 * kA * 0.25, 1e-12);
    m.elements[1].type = "S4";
    m.elements[1].nodes = {1, 2, 3, 4};  // the kA x kB bottom face
    m.section_thicknesses["ALL"] = 0.1;
    EXPECT_NEAR(total(load_of(m, map, gravity(10.0, {0, 0, -1})), map, m)[2], -2.0 * 10 * kA * kB * 0.1, 1e-12);
    m.elements[1].type = "MASS";
    m.elements[1].nodes = {3};
    m.element_masses[1] = 3.0;
    m.materials.clear();
    const std::vector<double> f = load_of(m, map, gravity(10.0, {0, 0, -1}));
    EXPECT_EQ(f[static_cast<std::size_t>(gdof(map, 3, 3))], -30.0);
    EXPECT_EQ(total(f, map, m)[2], -30.0);
}

// Recovery asks for every element at once: the gathered lookup gives what the
// per-element scan gives, record for record.
TEST(BodyLoads, UniformAccelLookupMatchesTheScan) {
    Model m = test::make_block(3, 1, 1, 3, 1, 1);
    m.materials["STEEL"].density = 2.0;
    m.nonstructural_masses.push_back({"ALL", 6.0, true});
    for (std::int32_t id : {1, 3, 3}) {
        BodyForce b = gravity(10.0, {0, 0.6, -0.8});
        b.element = id;
        m.body_forces.push_back(b);
    }
    BodyForce bx;
    bx.element = 3;
    bx.direction = {4, 0, 0};
    m.body_forces.push_back(bx);
    BodyForce spin = gravity(0.0, {0, 0, 0});
    spin.element = 2;
    spin.centrifugal = true;
    spin.magnitude = 9.0;
    m.body_forces.push_back(spin);
    UniformBodyAccel lookup(m);
    for (std::int32_t id : {1, 2, 3, 4}) {
        double scanned[3], gathered[3];
        const bool any = element_uniform_body_accel(m, id, scanned);
        EXPECT_EQ(lookup.of(id, gathered), any) << id;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(gathered[k], scanned[k]) << id;
    }
    double a[3];
    ASSERT_TRUE(lookup.of(3, a));
    EXPECT_NEAR(a[0], 4.0, 1e-12);
    EXPECT_NEAR(a[2], 2 * -8.0 * (2.0 + 2.0), 1e-12);  // twice, density 2 plus 6 over a volume of 3
    EXPECT_FALSE(lookup.of(2, a));                     // only a centrifugal load
}

// The incompatible-mode load of C3D8I and C3D8IH under its switch: the weight
// is kept (a rigid translation does no work on the condensed modes), but it
// is spread over the corners otherwise than by the hexahedron rule, and the
// eight-point rule spreads it otherwise than the four edge midpoints. Without
// the switch, on other bricks and under a centrifugal load the hexahedron
// rule stays.
TEST(BodyLoads, IncompatibleModeBodyLoadFollowsItsSwitches) {
    const double rho = 2.0, g = 9.81, weight = rho * g * kA * kB * kC;
    AssemblySwitches on;
    on.c3d8i_body_eas_legacy = true;
    AssemblySwitches eight = on;
    eight.c3d8i_body_eight_point = true;
    AssemblySwitches eight_alone;
    eight_alone.c3d8i_body_eight_point = true;
    const auto load = [](const Model& m, const DofMap& map, const BodyForce& b, const AssemblySwitches& sw) {
        std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
        BodyLoadCache cache;
        add_body_force_load(f, m, map, b, cache, sw);
        return f;
    };
    const auto largest_difference = [](const std::vector<double>& a, const std::vector<double>& b) {
        double d = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    };
    for (const char* type : {"C3D8I", "C3D8IH"}) {
        Model m = one_element(type, rho);
        // A slanted top face, so that no symmetry hides the rules' difference.
        m.nodes[7][0] += 0.4;
        m.nodes[8][1] -= 0.3;
        const DofMap map = build_dof_map(m);
        const BodyForce b = gravity(g, {0.3, 0.0, -1.0});
        const auto hex = load(m, map, b, AssemblySwitches{});
        const auto four = load(m, map, b, on);
        const auto eights = load(m, map, b, eight);
        // The eight points integrate the slanted brick's volume exactly.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(total(eights, map, m)[static_cast<std::size_t>(c)],
                        total(hex, map, m)[static_cast<std::size_t>(c)], 1e-9 * weight)
                << type;
        EXPECT_GT(largest_difference(four, hex), 1e-6 * weight) << type;
        EXPECT_GT(largest_difference(eights, four), 1e-6 * weight) << type;
        EXPECT_EQ(load(m, map, b, eight_alone), hex) << type << ": the rule alone selects nothing";

        BodyForce spin = gravity(0.0, {0, 0, 0});
        spin.centrifugal = true;
        spin.magnitude = 4.0;
        EXPECT_EQ(load(m, map, spin, on), load(m, map, spin, AssemblySwitches{})) << type;
    }
    // On the box the four edge midpoints carry the whole weight too.
    const Model box = one_element("C3D8I", rho);
    const DofMap box_map = build_dof_map(box);
    const BodyForce down = gravity(g, {0, 0, -1});
    EXPECT_NEAR(total(load(box, box_map, down, on), box_map, box)[2], -weight, 1e-9 * weight);
    EXPECT_NEAR(total(load(box, box_map, down, eight), box_map, box)[2], -weight, 1e-9 * weight);

    const Model brick = one_element("C3D8", rho);
    const DofMap map = build_dof_map(brick);
    EXPECT_EQ(load(brick, map, down, on), load(brick, map, down, AssemblySwitches{}));
}

}  // namespace
}  // namespace quellarion
