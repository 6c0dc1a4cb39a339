#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "assembly/face_pressure.hpp"
#include "assembly/load_vector.hpp"
#include "base/input_diagnostics.hpp"
#include "load_elements.hpp"
#include "model/kernel_context.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using test::kA;
using test::kB;
using test::kC;
using test::one_element;
using V3 = std::array<double, 3>;
constexpr double kPi = std::numbers::pi;

FacePressure pressure(std::int32_t face, double p) {
    FacePressure r;
    r.element = 1;
    r.face = face;
    r.magnitude = p;
    return r;
}

V3 total(const std::vector<double>& f, const DofMap& map, const Model& m) {
    V3 s{0, 0, 0};
    for (const auto& [id, x] : m.nodes)
        for (int c = 0; c < 3; ++c) s[static_cast<std::size_t>(c)] += f[static_cast<std::size_t>(gdof(map, id, c + 1))];
    return s;
}

// The face's nodes carry the whole load; every other node carries nothing.
void expect_only_face_nodes_loaded(const std::vector<double>& f, const DofMap& map, const Model& m, std::int32_t face) {
    const Element& e = m.elements.at(1);
    std::set<std::int32_t> on_face;
    for (std::int32_t l : element_face_local_nodes(e.type, face)) on_face.insert(e.nodes[static_cast<std::size_t>(l)]);
    for (std::int32_t id : e.nodes) {
        if (on_face.count(id)) continue;
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(f[static_cast<std::size_t>(gdof(map, id, c))], 0.0) << id;
    }
}

// p A n: the resultant of a uniform pressure on a flat face is the pressure
// times the face's area vector, pointing into the element; plane edges carry
// the plane thickness, axisymmetric edges the full revolution.
TEST(FacePressure, ResultantIsPressureTimesAreaIntoTheElementOnEveryFaceKind) {
    const double t = 0.5, p = 1.5;
    struct Case {
        const char* type;
        std::int32_t face;
        V3 area;  // inward area vector (per the load's measure)
    };
    const V3 bottom_hex{0, 0, kA * kB}, side_hex{-kB * kC, 0, 0};
    const V3 bottom_tri{0, 0, kA * kB / 2}, slant_tet{-kB * kC / 2, -kA * kC / 2, -kA * kB / 2};
    const V3 wedge_side{0, kA * kC, 0}, wedge_slant{-kB * kC, -kA * kC, 0};
    const V3 plane_bottom{0, kA * t, 0}, plane_side{-kB * t, 0, 0}, tri_slant{-kB * t, -kA * t, 0};
    const Case cases[] = {
        {"C3D8", 1, bottom_hex},     {"C3D8", 4, side_hex},         {"C3D8R", 1, bottom_hex},
        {"C3D8I", 4, side_hex},      {"C3D8RH", 1, bottom_hex},     {"C3D8IH", 4, side_hex},
        {"C3D20", 1, bottom_hex},    {"C3D20", 4, side_hex},        {"C3D20R", 1, bottom_hex},
        {"C3D4", 1, bottom_tri},     {"C3D4", 3, slant_tet},        {"C3D10", 1, bottom_tri},
        {"C3D10", 3, slant_tet},     {"C3D10M", 1, bottom_tri},     {"C3D10M", 3, slant_tet},
        {"C3D6", 1, bottom_tri},     {"C3D6", 3, wedge_side},       {"C3D6", 4, wedge_slant},
        {"C3D15", 1, bottom_tri},    {"C3D15", 4, wedge_slant},     {"C3D15", 2, {0, 0, -kA * kB / 2}},
        {"C3D15", 3, wedge_side},    {"C3D15", 5, {kB * kC, 0, 0}}, {"C3D6", 5, {kB * kC, 0, 0}},
        {"CPS4", 1, plane_bottom},
        {"CPS4", 2, plane_side},     {"CPE4", 1, plane_bottom},     {"CPE4R", 2, plane_side},
        {"CPS4R", 1, plane_bottom},  {"CPE4I", 2, plane_side},      {"CPS4I", 1, plane_bottom},
        {"CPS8", 1, plane_bottom},   {"CPS8", 2, plane_side},       {"CPS8R", 2, plane_side},
        {"CPS3", 1, plane_bottom},   {"CPE3", 2, tri_slant},        {"CPS6", 1, plane_bottom},
        {"CPS6M", 2, tri_slant},     {"CAX4", 1, {0, 8 * kPi, 0}},  {"CAX4R", 2, {-18 * kPi, 0, 0}},
        {"CAX3", 1, {0, 8 * kPi, 0}}, {"CAX3", 3, {6 * kPi, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " face " + std::to_string(c.face));
        Model m = one_element(c.type, 1.0, t);
        const DofMap map = build_dof_map(m);
        std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
        add_face_pressure_load(f, m, map, pressure(c.face, p));
        const V3 s = total(f, map, m);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(s[k], p * c.area[k], 1e-12 * (1 + std::abs(p * c.area[k])));
        expect_only_face_nodes_loaded(f, map, m, c.face);
    }
}

TEST(FacePressure, UnitPressureOnAUnitCubeFacePushesEachNodeInward) {
    Model m = one_element("C3D8");
    for (auto& [id, x] : m.nodes) x = {x[0] / kA, x[1] / kB, x[2] / kC};
    const DofMap map = build_dof_map(m);
    std::vector<double> f(24, 0.0);
    add_face_pressure_load(f, m, map, pressure(1, 1.0));
    std::vector<double> want(24, 0.0);
    for (int n = 0; n < 4; ++n) want[static_cast<std::size_t>(3 * n + 2)] = 0.25;
    for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(f[i], want[i], 1e-15) << i;
}

// Consistent loads of quadratic faces: a 6-node triangle puts nothing on its
// corners and a third on each mid-side node, an 8-node rectangle -1/12 on the
// corners and 1/3 on the mid-sides; the modified tetrahedron shares equally.
TEST(FacePressure, QuadraticFacesDistributeTheirConsistentShares) {
    struct Case {
        const char* type;
        std::int32_t face;
        double corner, midside;  // share of p A per node
        std::size_t axis;        // the face's normal
        double area;
    };
    const Case cases[] = {
        {"C3D10", 1, 0.0, 1.0 / 3.0, 2, kA * kB / 2},          {"C3D20", 1, -1.0 / 12.0, 1.0 / 3.0, 2, kA * kB},
        {"C3D10M", 1, 1.0 / 6.0, 1.0 / 6.0, 2, kA * kB / 2},   {"C3D15", 1, 0.0, 1.0 / 3.0, 2, kA * kB / 2},
        {"C3D15", 3, -1.0 / 12.0, 1.0 / 3.0, 1, kA * kC},      {"C3D15", 5, -1.0 / 12.0, 1.0 / 3.0, 0, kB * kC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " face " + std::to_string(c.face));
        Model m = one_element(c.type);
        const DofMap map = build_dof_map(m);
        std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
        add_face_pressure_load(f, m, map, pressure(c.face, 2.0));
        const auto local = element_face_local_nodes(c.type, c.face);
        const double pA = 2.0 * c.area;
        const std::size_t corners = local.size() == 8 ? 4 : 3;
        for (std::size_t k = 0; k < local.size(); ++k) {
            const double share = k < corners ? c.corner : c.midside;
            EXPECT_NEAR(std::abs(f[static_cast<std::size_t>(3 * local[k]) + c.axis]), std::abs(share * pA), 1e-12) << k;
        }
    }
}

TEST(FacePressure, TractionsActAlongTheirDirection) {
    struct Case {
        const char* type;
        std::int32_t face;
        bool shear;
        V3 direction;
        V3 total;  // for magnitude 2
    };
    const double hex = kA * kB, tri = kA * kB / 2;
    const Case cases[] = {
        {"C3D8", 1, false, {0, 0, 5}, {0, 0, 2 * hex}},
        {"C3D8", 1, true, {0, 0, -3}, {0, 0, 0}},  // along the normal: no shear part
        {"C3D8", 1, true, {1, 0, 1}, {2 * hex, 0, 0}},
        {"C3D20", 1, false, {0, 3, 0}, {0, 2 * hex, 0}},
        {"C3D10", 1, true, {0, 1, 7}, {0, 2 * tri, 0}},
        // The modified tetrahedron follows the direction too, not the normal.
        {"C3D10M", 1, false, {1, 0, 0}, {2 * tri, 0, 0}},
        {"CPS4", 1, false, {1, 0, 0}, {2 * kA * 0.5, 0, 0}},
        {"CPS4", 1, true, {1, 1, 0}, {2 * kA * 0.5, 0, 0}},
        {"CPS8", 2, false, {0, -1, 0}, {0, -2 * kB * 0.5, 0}},
        {"CAX4", 2, false, {0, 1, 0}, {0, 2 * 2 * kPi * 3 * kB, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.shear ? " TRSHR" : " TRVEC"));
        Model m = one_element(c.type, 1.0, 0.5);
        const DofMap map = build_dof_map(m);
        std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
        FacePressure r = pressure(c.face, 2.0);
        r.traction = true;
        r.shear = c.shear;
        r.direction = c.direction;
        add_face_pressure_load(f, m, map, r);
        const V3 s = total(f, map, m);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(s[k], c.total[k], 1e-11) << k;
    }
    // Each node of a unit square face gets its quarter.
    Model m = one_element("C3D8");
    for (auto& [id, x] : m.nodes) x = {x[0] / kA, x[1] / kB, x[2] / kC};
    const DofMap map = build_dof_map(m);
    std::vector<double> f(24, 0.0);
    FacePressure r = pressure(1, 2.0);
    r.traction = true;
    r.direction = {0, 0, 5};
    add_face_pressure_load(f, m, map, r);
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(f[static_cast<std::size_t>(3 * n + 2)], 0.5, 1e-15);
}

// The plane thickness scales the edge load of every plane type once; the
// axisymmetric types ignore it.
TEST(FacePressure, PlaneThicknessScalesEveryPlaneTypeOnce) {
    for (const char* type : {"CPS4", "CPE4", "CPE4R", "CPS4R", "CPE3", "CPS3", "CPS6", "CPS8R", "CAX4"}) {
        SCOPED_TRACE(type);
        Model thin = one_element(type, 1.0, 0.1);
        Model unit = one_element(type);
        const DofMap map = build_dof_map(unit);
        std::vector<double> a(static_cast<std::size_t>(map.ndof), 0.0), b = a;
        add_face_pressure_load(a, thin, map, pressure(1, 1.0));
        add_face_pressure_load(b, unit, map, pressure(1, 1.0));
        const double ratio = std::string(type) == "CAX4" ? 1.0 : 0.1;
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], ratio * b[i], 1e-14) << i;
    }
}

TEST(FacePressure, AxisymmetricEdgeOnTheAxisCarriesNothing) {
    Model m = one_element("CAX4");
    for (auto& [id, x] : m.nodes) x[0] -= test::kX0;  // edge 4 lies on the axis
    const DofMap map = build_dof_map(m);
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    add_face_pressure_load(f, m, map, pressure(4, 3.0));
    for (double v : f) EXPECT_EQ(v, 0.0);
}

TEST(FacePressure, MissingElementsAndFacesAddNothing) {
    Model m = one_element("C3D4");
    const DofMap map = build_dof_map(m);
    std::vector<double> f(12, 0.0);
    FacePressure r = pressure(5, 1.0);  // a tetrahedron has four faces
    add_face_pressure_load(f, m, map, r);
    r.face = 1;
    r.element = 9;
    add_face_pressure_load(f, m, map, r);
    for (double v : f) EXPECT_EQ(v, 0.0);
}

TEST(FacePressure, TypeWithoutAFaceLoadRuleIsRefused) {
    // A rigid face has no load rule of its own.
    Model m = one_element("C3D8");
    m.elements[1].type = "R3D4";
    m.elements[1].nodes.resize(4);
    m.elements[1].line = 12;
    m.deck_path = "/d/rigid.inp";
    const DofMap map = build_dof_map(m);
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    try {
        add_face_pressure_load(f, m, map, pressure(1, 1.0));
        ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::UNSUPPORTED_KEYWORD);
        EXPECT_EQ(e.diagnostic.keyword, "*DSLOAD");
        EXPECT_EQ(e.diagnostic.parameter, "TYPE=R3D4");
        EXPECT_EQ(e.diagnostic.source, "/d/rigid.inp");
        EXPECT_EQ(e.diagnostic.line, 12);
        EXPECT_EQ(e.diagnostic.detail, "单元类型 R3D4（单元 1）尚无面载荷核，不能求解");
    }
}

// A flat shell or membrane element in the plane z = 0 over [0, 2] x [0, 3]
// (right-hand normal +z), corners first, then the mid-side nodes.
Model flat_structural(const std::string& type) {
    std::vector<V3> x;
    const double a = 2.0, b = 3.0;
    if (type == "S3" || type == "S3R" || type == "M3D3" || type == "STRI65") {
        x = {{0, 0, 0}, {a, 0, 0}, {0, b, 0}};
        if (type == "STRI65") {
            x.push_back({a / 2, 0, 0});
            x.push_back({a / 2, b / 2, 0});
            x.push_back({0, b / 2, 0});
        }
    } else {
        x = {{0, 0, 0}, {a, 0, 0}, {a, b, 0}, {0, b, 0}};
        if (type == "S8R" || type == "S8R5") {
            x.push_back({a / 2, 0, 0});
            x.push_back({a, b / 2, 0});
            x.push_back({a / 2, b, 0});
            x.push_back({0, b / 2, 0});
        }
    }
    Model m;
    Element e;
    e.type = type;
    for (std::size_t k = 0; k < x.size(); ++k) {
        m.nodes[static_cast<std::int32_t>(k + 1)] = x[k];
        e.nodes.push_back(static_cast<std::int32_t>(k + 1));
    }
    m.elements[1] = e;
    return m;
}

// Shell and membrane pressure acts against the face's right-hand normal for
// side +1 and along it for side -1, distributed as the face's shape functions
// weigh it: equal quarters on a bilinear face, -1/12 on the corners and 1/3
// on the mid-sides of a serendipity face, nothing on the corners of a
// quadratic triangle.
TEST(FacePressure, ShellAndMembraneFacesFollowTheSideRule) {
    const double p = 2.5, quad = 6.0, tri = 3.0;
    struct Case {
        const char* type;
        double area;
        std::vector<double> share;  // of p A per node, for side +1 along -z
    };
    const std::vector<Case> cases = {
        {"S4", quad, {0.25, 0.25, 0.25, 0.25}},
        {"S4R", quad, {0.25, 0.25, 0.25, 0.25}},
        {"M3D4", quad, {0.25, 0.25, 0.25, 0.25}},
        {"S3", tri, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {"M3D3", tri, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {"S8R", quad, {-1.0 / 12, -1.0 / 12, -1.0 / 12, -1.0 / 12, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {"STRI65", tri, {0, 0, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3}},
    };
    for (const Case& c : cases) {
        for (int side : {1, -1}) {
            SCOPED_TRACE(std::string(c.type) + " side " + std::to_string(side));
            const Model m = flat_structural(c.type);
            const DofMap map = build_dof_map(m);
            std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
            FacePressure r = pressure(1, p);
            r.side = side;
            add_face_pressure_load(f, m, map, r);
            for (std::size_t k = 0; k < c.share.size(); ++k) {
                const std::int32_t id = static_cast<std::int32_t>(k + 1);
                const double expected = -side * p * c.area * c.share[k];
                EXPECT_NEAR(f[static_cast<std::size_t>(gdof(map, id, 3))], expected, 1e-12) << "node " << id;
                EXPECT_NEAR(f[static_cast<std::size_t>(gdof(map, id, 1))], 0.0, 1e-12);
                EXPECT_NEAR(f[static_cast<std::size_t>(gdof(map, id, 2))], 0.0, 1e-12);
                for (int d = 4; d <= map.dofs_per_node; ++d) EXPECT_EQ(f[static_cast<std::size_t>(gdof(map, id, d))], 0.0);
            }
        }
    }
}

// An SAX2 meridian at radius R from y = 0 to h: side +1 pushes it outwards
// with the resultant p 2 pi R h, split 1/6, 2/3, 1/6 along the straight line.
TEST(FacePressure, AxisymmetricShellMeridianCarriesTheWholeRevolution) {
    const double R = 2.0, h = 3.0, p = 1.5;
    Model m;
    m.nodes[1] = {R, 0, 0};
    m.nodes[2] = {R, h / 2, 0};
    m.nodes[3] = {R, h, 0};
    m.elements[1] = Element{};
    m.elements[1].type = "SAX2";
    m.elements[1].nodes = {1, 2, 3};  // node 2 is the mid-side node
    const DofMap map = build_dof_map(m);
    for (int side : {1, -1}) {
        std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
        FacePressure r = pressure(1, p);
        r.side = side;
        add_face_pressure_load(f, m, map, r);
        const double total = side * p * 2 * kPi * R * h;
        EXPECT_NEAR(f[static_cast<std::size_t>(gdof(map, 1, 1))], total / 6, 1e-9 * std::abs(total));
        EXPECT_NEAR(f[static_cast<std::size_t>(gdof(map, 2, 1))], 2 * total / 3, 1e-9 * std::abs(total));
        EXPECT_NEAR(f[static_cast<std::size_t>(gdof(map, 3, 1))], total / 6, 1e-9 * std::abs(total));
        for (int id : {1, 2, 3}) EXPECT_NEAR(f[static_cast<std::size_t>(gdof(map, id, 2))], 0.0, 1e-12);
    }
}

// On the incremental path of an NLGEOM step the follower pressures of solid
// faces, quadratic ones included, leave the fixed load; plane edges (the
// quadratic plane-stress types too) and tractions stay in it.
TEST(FacePressure, LoadVectorLeavesOutExactlyTheFollowerRecords) {
    struct Case {
        const char* type;
        bool traction;
        bool present;
    };
    for (const Case& c : {Case{"C3D8", false, false}, Case{"C3D20", false, false}, Case{"C3D10M", false, false},
                          Case{"CPS8", false, true}, Case{"CPE4", false, true}, Case{"C3D8", true, true}}) {
        SCOPED_TRACE(std::string(c.type) + (c.traction ? " traction" : ""));
        Model m = one_element(c.type);
        FacePressure r = pressure(1, 1.0);
        r.traction = c.traction;
        r.direction = {0, 1, 0};
        m.face_pressures.push_back(r);
        m.nlgeom = true;
        const DofMap map = build_dof_map(m);
        const std::vector<double> fixed = assemble_mechanical_load(KernelContext{}, m, map, false);
        const std::vector<double> all = assemble_mechanical_load(KernelContext{}, m, map, true);
        double a = 0.0, b = 0.0;
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            a += std::abs(fixed[i]);
            b += std::abs(all[i]);
        }
        EXPECT_GT(b, 0.0);
        EXPECT_EQ(a > 0.0, c.present);
        m.nlgeom = false;
        EXPECT_EQ(assemble_mechanical_load(KernelContext{}, m, map, false), all);
    }
}

}  // namespace
}  // namespace quellarion
