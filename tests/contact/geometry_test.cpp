/*
 * Checks the contact geometry helpers against values worked out by hand. Some tests project a
 * point onto a segment, triangle or quadrilateral and compare the foot, the normal and the signed
 * gap; others take lengths, shared faces and slave faces from small models built here. Results
 * come back through reference arguments, so several checks also fix what a refused call leaves in
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "contact/geometry/facet_lengths.hpp"
#include "contact/geometry/projections.hpp"
#include "model/model.hpp"
#include "contact/contact_fixtures.hpp"

namespace quellarion {
namespace {

using contact_test::el;

using P = ContactPoint3;

TEST(SegmentProjection, RangeClampAndSign) {
    struct Case {
        P p;
        bool clamp;
        bool projects;
        double xi;
        double gap;
    };
    const P a{0.0, 0.0, 0.0};
    const P b{1.0, 0.0, 0.0};
    // xi runs from -1 at a to 1 at b, so x = 1.15 gives 2 * 1.15 - 1 = 1.3, and x = 1.1500001 is
    // already refused. Clamping moves the foot to the end, but the gap stays the distance along
    // the normal: 0.2 here, not the 0.25 to the end point.
    const Case cases[] = {
        {{1.15, -0.2, 0.0}, false, true, 1.3, 0.2},
        {{1.15, -0.2, 0.0}, true, true, 1.0, 0.2},
        {{1.1500001, -0.2, 0.0}, false, false, 0.0, 0.0},
        {{-0.1, -0.3, 0.0}, true, true, -1.0, 0.3},  // gap from a along the normal
        {{0.5, 0.25, 0.0}, false, true, 0.0, -0.25},  // left of a->b: negative
    };
    for (const Case& c : cases) {
        double xi = 9.0, gap = 9.0;
        P n{};
        ASSERT_EQ(project_node_to_segment_2d(c.p, a, b, xi, n, gap, c.clamp), c.projects) << c.p[0];
        EXPECT_DOUBLE_EQ(n[1], -1.0);  // written even when the foot is out of range
        if (!c.projects) continue;
        EXPECT_NEAR(xi, c.xi, 1e-12);
        EXPECT_NEAR(gap, c.gap, 1e-12);
    }
    // A segment of length 1e-13 has no usable direction: the call fails before it writes the
    // normal, so the 7 stays.
    double xi = 0.0, gap = 0.0;
    P n{7.0, 7.0, 7.0};
    EXPECT_FALSE(project_node_to_segment_2d({0, 0, 0}, a, {1e-13, 0, 0}, xi, n, gap));
    EXPECT_DOUBLE_EQ(n[0], 7.0);
}

TEST(FaceProjection, TriangleClipsWeightsAndKeepsThePlaneDistance) {
    const std::vector<P> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<double> w;
    P n{};
    double gap = 0.0;
    // 10 % beyond the hypotenuse, 0.5 above the plane.
    ASSERT_TRUE(project_node_to_face_3d({0.55, 0.55, 0.5}, tri, w, n, gap));
    EXPECT_NEAR(gap, 0.5, 1e-14);
    EXPECT_DOUBLE_EQ(n[2], 1.0);
    ASSERT_EQ(w.size(), 3u);
    // The raw weights are 1 - 1.1 = -0.1, 0.55 and 0.55. The negative one is cut to zero and the
    // others are rescaled to sum to 1; at (0.6, 0.6) the first would be -0.2, which is refused.
    EXPECT_DOUBLE_EQ(w[0], 0.0);
    EXPECT_NEAR(w[1] + w[2], 1.0, 1e-14);
    EXPECT_FALSE(project_node_to_face_3d({0.6, 0.6, 0.0}, tri, w, n, gap));
    // Three points on one line span no plane. Unlike the short segment, this failure does
    // overwrite the normal, with zeros.
    EXPECT_FALSE(project_node_to_face_3d({0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, w, n, gap));
    EXPECT_EQ(n, (P{0, 0, 0}));
}

TEST(FaceProjection, QuadrilateralFromItsFirstFourPoints) {
    // A twisted quadrilateral: the projection must land on the surface foot.
    const std::vector<P> quad{{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3}, {0, 1, 0}, {9, 9, 9}, {9, 9, 9}};
    std::vector<double> w;
    P n{};
    double gap = 0.0;
    ASSERT_TRUE(project_node_to_face_3d({0.3, 0.6, 1.0}, quad, w, n, gap));
    ASSERT_EQ(w.size(), 4u);
    P foot{0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int d = 0; d < 3; ++d) foot[d] += w[k] * quad[k][d];
    // The vector from the foot to the point must equal gap times normal in each component, which
    // ties weights, normal and gap together without a closed-form foot.
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(0.3 * (d == 0) + 0.6 * (d == 1) + (d == 2) - foot[d], gap * n[d], 1e-10);
    // Beyond the edge P1-P2 by 10 %: weights of that edge, gap from the edge point.
    const std::vector<P> flat{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    ASSERT_TRUE(project_node_to_face_3d({1.1, 0.5, 0.2}, flat, w, n, gap));
    // Unclipped, the two weights of the opposite edge would sum to 1 - 1.1 = -0.1; zero shows that
    // the foot was brought back to x = 1.
    EXPECT_NEAR(w[0] + w[3], 0.0, 1e-12);
    EXPECT_NEAR(gap, 0.2, 1e-12);
    EXPECT_FALSE(project_node_to_face_3d({1.2, 0.5, 0.2}, flat, w, n, gap));
}

TEST(TangentBasis, RightHandedAndNearTheXAxis) {
    P t1{}, t2{};
    // The x axis has no part in the plane normal to itself, so t1 falls back to z, and t2 = n x t1
    // = (0, -1, 0).
    default_surface_tangent_basis({1, 0, 0}, t1, t2);
    EXPECT_EQ(t1, (P{0, 0, 1}));
    EXPECT_NEAR(t2[1], -1.0, 1e-15);
    default_surface_tangent_basis({0, 0, 1}, t1, t2);
    EXPECT_EQ(t1, (P{1, 0, 0}));
    EXPECT_NEAR(t2[1], 1.0, 1e-15);
}

// A row of unit cubes along x. Neighbours share a layer of four nodes: with count 2, block 1 uses
// nodes 1-8 and block 2 uses 5-12.
Model unit_blocks(const std::string& type, int count) {
    Model m;
    for (int i = 0; i <= count; ++i) {
        const double x = i;
        const int b = 4 * i;
        m.nodes[b + 1] = {x, 0, 0};
        m.nodes[b + 2] = {x, 1, 0};
        m.nodes[b + 3] = {x, 1, 1};
        m.nodes[b + 4] = {x, 0, 1};
    }
    for (int i = 0; i < count; ++i) {
        const int b = 4 * i;
        // Face 1 (nodes 1-4) at x = i, face 2 (5-8) at x = i + 1.
        m.elements[i + 1] = el(type, {b + 1, b + 4, b + 3, b + 2, b + 5, b + 8, b + 7, b + 6});
    }
    return m;
}

TEST(FacetLengths, SolidAndPlaneNormalLengths) {
    const Model cubes = unit_blocks("C3D8", 2);
    for (int face = 1; face <= 6; ++face)
        EXPECT_NEAR(contact_face_normal_length(cubes, 1, face), 1.0, 1e-14) << face;
    EXPECT_NEAR(contact_facet_characteristic_length(cubes, 1, 1), 1.0, 1e-14);

    Model tet;
    tet.nodes = {{1, {0, 0, 0}}, {2, {2, 0, 0}}, {3, {0, 2, 0}}, {4, {0, 0, 1}}};
    tet.elements[1] = el("C3D4", {1, 2, 3, 4});
    // Volume over face area, not the height: the volume is 2 / 3 and face 1 has area 2.
    EXPECT_NEAR(contact_face_normal_length(tet, 1, 1), 1.0 / 3.0, 1e-14);

    Model plane;
    plane.nodes = {{1, {0, 0, 0}}, {2, {2, 0, 0}}, {3, {2, 1, 0}}, {4, {0, 1, 0}}};
    plane.elements[1] = el("CPE4", {1, 2, 3, 4});
    EXPECT_NEAR(contact_face_normal_length(plane, 1, 1), 1.0, 1e-14);
    // The friction length is the fraction times the edge length, 0.3 * 2.
    EXPECT_NEAR(plane_friction_characteristic_length(plane, 0.3, 1, 1), 0.6, 1e-14);
    plane.elements[1].type = "CPS4";
    plane.elsets["PLATE"] = {1};
    // The thickness is found through the element set that holds the element. At 0.5 it halves the
    // normal length of 1.0 found above; at 2.0 the friction length is 0.3 instead of 0.6.
    plane.section_thicknesses["PLATE"] = 0.5;
    EXPECT_NEAR(contact_face_normal_length(plane, 1, 1), 0.5, 1e-14);
    plane.section_thicknesses["PLATE"] = 2.0;
    EXPECT_NEAR(plane_friction_characteristic_length(plane, 0.3, 1, 1), 0.3, 1e-14);

    Model spring;
    spring.nodes = {{1, {0, 0, 0}}, {2, {3, 4, 0}}};
    spring.elements[1] = el("T3D2", {1, 2});
    for (int face : {1, 2, 5}) EXPECT_DOUBLE_EQ(contact_facet_characteristic_length(spring, 1, face), 5.0);
}

TEST(FacetLengths, InteriorFacesKeysAndSlaveFaceLookup) {
    const Model one = unit_blocks("C3D8", 1);
    EXPECT_TRUE(build_interior_solid_faces(one).empty());
    const Model two = unit_blocks("C3D8", 2);
    const auto interior = build_interior_solid_faces(two);
    ASSERT_EQ(interior.size(), 1u);
    EXPECT_EQ(*interior.begin(), (SolidFaceKey{5, 6, 7, 8}));

    const Element tri = el("C3D4", {7, 3, 5, 9});
    // Keys are sorted, so both neighbours of a face get the same one whatever their node order. A
    // triangle leaves the last place zero, and fewer than three nodes give the all-zero key.
    EXPECT_EQ(make_solid_face_key(tri, {0, 1, 2}), (SolidFaceKey{3, 5, 7, 0}));
    EXPECT_EQ(make_solid_face_key(tri, {0, 1}), (SolidFaceKey{0, 0, 0, 0}));

    SurfaceDef s;
    // Element 2 comes first on purpose: a lookup that preferred the lower element number would
    // return (1, 2).
    s.faces = {{2, 1}, {1, 2}};  // node 6 lies on both; the first listed wins
    const auto all = first_slave_faces_of_nodes(two, s);
    EXPECT_EQ(all.at(6), std::make_pair(2, 1));
    EXPECT_EQ(all.size(), 4u);  // both entries name the one shared face

    std::vector<std::array<double, 3>> pts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The points are moved in place by half the thickness, 0.2 / 2, against the normal for side
    // -1.
    offset_shell_surface_coords(pts, -1, 0.2);
    for (const auto& p : pts) EXPECT_NEAR(p[2], -0.1, 1e-15);
}

}  // namespace
}  // namespace quellarion
