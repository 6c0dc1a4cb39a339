/*
 * Checks how a point is located in a solid element and how nodal values are interpolated there.
 * nodes_for builds the reference element of a type, values_of samples a linear field at its nodes,
 * and solid_interpolate_scalar has to give that field back at the point, inside or slightly
 * outside. Two tolerances decide on outside points: one in parent coordinates and one as a
 * distance, which takes over unless it is negative. Curved elements run the other way, from a
 * known parent point to its image and back. Refused points must leave both outputs alone.
 */
#include "fields/point_location.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fields/solid_shapes.hpp"

namespace quellarion {
namespace {

using P3 = std::array<double, 3>;
using Coords = std::vector<P3>;

// The slopes differ per axis, so swapped axes show up. At (0.2, 0.2, 0.2) the value is 1 + 0.4 -
// 0.6 + 0.1 = 0.9.
double field(const P3& p) { return 1.0 + 2.0 * p[0] - 3.0 * p[1] + 0.5 * p[2]; }

std::vector<double> values_of(const Coords& x) {
    std::vector<double> v;
    for (const P3& p : x) v.push_back(field(p));
    return v;
}

// Reference elements with straight edges (mid-edge nodes at the midpoints), so
// the isoparametric map is affine and a linear field is exact everywhere.
Coords tet_nodes(int n) {
    Coords x;
    // The table lists the corners first, so n = 4 gives the linear tetrahedron and n = 10 adds the
    // mid-edge nodes.
    for (int i = 0; i < n; ++i) x.push_back(heat::TET10_NAT[i]);
    return x;
}
Coords wedge_nodes(int n) {
    Coords x;
    for (int i = 0; i < n; ++i) x.push_back(heat::WEDGE15_NAT[i]);
    return x;
}
Coords hex_nodes(int n) {
    Coords x;
    for (int i = 0; i < n; ++i) x.push_back(heat::HEX20_NAT[i]);
    return x;
}

// A type not named here falls through to the 20 brick nodes, so a new type in the table needs its
// own line unless it is a 20-node brick.
Coords nodes_for(const std::string& type) {
    if (type == "C3D4" || type == "DC3D4") return tet_nodes(4);
    if (type == "C3D10" || type == "DC3D10") return tet_nodes(10);
    if (type == "C3D6" || type == "DC3D6") return wedge_nodes(6);
    if (type == "C3D15" || type == "DC3D15") return wedge_nodes(15);
    if (type == "C3D8" || type == "DC3D8" || type == "C3D8R") return hex_nodes(8);
    return hex_nodes(20);
}

// a is the tolerance in parent coordinates and b the largest accepted distance; with b below 0, a
// alone decides.
struct Case {
    const char* type;
    P3 point;
    double a;
    double b;
    bool found;
    double distance;  // expected when found
};

TEST(PointLocation, AcceptanceTableForEveryShape) {
    // Distance of the tet10 case: straight projection onto the corner
    // combination (0.7, 0, 0.2, 0.2) / 1.1 of the clamped barycentrics.
    const double tet10_d = std::sqrt(0.01 + 2.0 * std::pow(0.2 - 0.2 / 1.1, 2));
    // Wedge: (u, v, w) = (-0.05, 0.3, 0.75) projects to (0, 0.3, 0.75) / 1.05.
    const double wedge_d = std::sqrt(0.0025 + std::pow(0.3 - 0.3 / 1.05, 2));
    // The linear tetrahedron measures to the true nearest point: (-0.1, 0.2, 0.2) is 0.1 from the
    // face x = 0, and (1, 1, 1) is (3 - 1) / sqrt(3) = 1.155 from the slanted face. The ten-node
    // one clamps and rescales instead, so the same first point gets tet10_d, about 0.103. Bricks
    // cut each coordinate to [-1, 1], so 1.05 in x and y gives sqrt(2) * 0.05. The row at -1e-16
    // is found with both tolerances 0: round-off at a face must not lose a point. With b = -1 and
    // a = 0.01, 1.005 passes and 1.02 does not.
    const Case cases[] = {
        // tetrahedra: inside, on a face, near outside, far outside
        {"C3D4", {0.2, 0.2, 0.2}, 0, 0, true, 0},
        {"DC3D4", {0.0, 0.3, 0.3}, 0, 0, true, 0},
        {"C3D4", {-0.1, 0.2, 0.2}, 0, 0.15, true, 0.1},
        {"C3D4", {-0.1, 0.2, 0.2}, 0, 0.05, false, 0},
        {"C3D4", {1.0, 1.0, 1.0}, 0, 1.5, true, std::sqrt(3.0) * (2.0 / 3.0)},
        {"C3D4", {-1e-16, 0.2, 0.2}, 0, 0, true, 1e-16},
        {"C3D10", {0.2, 0.2, 0.2}, 0, 0, true, 0},
        {"DC3D10", {0.3, 0.3, 0.0}, 0, 0, true, 0},
        {"C3D10", {-0.1, 0.2, 0.2}, 0, 0.15, true, tet10_d},
        {"C3D10", {-0.1, 0.2, 0.2}, 0, 0.05, false, 0},
        // wedges
        {"C3D6", {0.3, 0.3, 0.5}, 0, 0, true, 0},
        {"DC3D6", {0.5, 0.5, 0.0}, 0, 0, true, 0},
        {"C3D6", {-0.05, 0.3, 0.0}, 0, 0.1, true, wedge_d},
        {"C3D6", {0.3, 0.3, 1.2}, 0, 0.1, false, 0},
        {"C3D15", {0.3, 0.3, -0.5}, 0, 0, true, 0},
        {"DC3D15", {0.2, 0.2, 1.0}, 0, 0, true, 0},
        {"C3D15", {0.3, 0.3, 1.05}, 0, 0.1, true, 0.05},
        {"C3D15", {-0.2, 0.3, 0.0}, 0, 0.1, false, 0},
        // hexahedra
        {"C3D8", {0.3, -0.4, 0.5}, 0, 0, true, 0},
        {"C3D8R", {1.0, 0.2, 0.1}, 0, 0, true, 0},
        {"DC3D8", {1.05, 0.0, 0.0}, 0, 0.1, true, 0.05},
        {"C3D8", {1.05, 1.05, 0.0}, 0, 0.1, true, std::sqrt(2.0) * 0.05},
        {"C3D8", {1.2, 0.0, 0.0}, 0, 0.1, false, 0},
        {"C3D8", {1.005, 0.0, 0.0}, 0.01, -1, true, 0.005},
        {"C3D8", {1.02, 0.0, 0.0}, 0.01, -1, false, 0},
        {"C3D20", {-0.7, 0.1, 0.9}, 0, 0, true, 0},
        {"DC3D20", {0.0, -1.0, 0.0}, 0, 0, true, 0},
        {"C3D20", {0.0, 0.0, -1.08}, 0, 0.1, true, 0.08},
        {"C3D20", {0.0, 0.0, -1.3}, 0, 0.1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " at (" + std::to_string(c.point[0]) + ", " +
                     std::to_string(c.point[1]) + ", " + std::to_string(c.point[2]) + ")");
        const Coords x = nodes_for(c.type);
        const std::vector<double> v = values_of(x);
        // Far from the expected results, so an output written on refusal is noticed.
        double value = -777.0, d = -777.0;
        const bool found = solid_interpolate_scalar(c.type, x, v, c.point, c.a, value, c.b, &d);
        // A wrong verdict ends the whole test, since the checks below depend on it.
        ASSERT_EQ(found, c.found);
        if (!found) {
            EXPECT_EQ(value, -777.0);
            EXPECT_EQ(d, -777.0);
            continue;
        }
        EXPECT_NEAR(d, c.distance, 1e-12);
        // Inside: interpolated; outside: extrapolated at the unclamped coordinates.
        EXPECT_NEAR(value, field(c.point), 1e-9);
    }
}

TEST(PointLocation, VertexOfTetrahedronGivesVertexValue) {
    // The edges from the first corner are 2, 3 and 1 long and start away from the origin, so real
    // and parent coordinates differ.
    const Coords x = {{1, 1, 1}, {3, 1, 1}, {1, 4, 1}, {1, 1, 2}};
    const std::vector<double> v = {10, 20, 30, 40};
    for (int k = 0; k < 4; ++k) {
        double value = 0, d = -1;
        // At a corner one barycentric coordinate is 1 and the others are 0, right on the limit,
        // and both tolerances are 0.
        ASSERT_TRUE(solid_interpolate_scalar("C3D4", x, v, x[k], 0, value, 0, &d));
        EXPECT_NEAR(value, v[k], 1e-12);
        EXPECT_EQ(d, 0.0);
    }
}

TEST(PointLocation, CurvedAndDistortedElementsAreInverted) {
    // Images of known parent points under curved or distorted maps must come
    // back with the interpolation at those parent points.
    struct Curved {
        // shape fills N with the shape functions at a parent point and dN with their derivatives.
        // The test uses N alone; dN is there because the signature asks for it.
        const char* type;
        void (*shape)(double, double, double, std::vector<double>&, std::vector<heat::Vec3>&);
        Coords x;
        P3 parent;
    };
    Coords tet10 = tet_nodes(10);
    tet10[4] = {0.5, -0.2, 0.0};  // bulging edge 0-1
    tet10[9] = {0.0, 0.6, 0.6};
    Coords hex8 = hex_nodes(8);
    // Moving one corner leaves the edges straight, but the map is no longer affine.
    hex8[6] = {1.4, 1.2, 1.3};
    Coords hex20 = hex_nodes(20);
    hex20[9] = {1.2, 0.0, -1.0};
    Coords wedge15 = wedge_nodes(15);
    wedge15[13] = {1.1, 0.1, 0.0};
    const Curved cases[] = {
        {"C3D10", heat::tet10_shape, tet10, {0.45, 0.02, 0.02}},
        {"C3D8", heat::hex8_shape, hex8, {0.7, 0.6, 0.8}},
        {"C3D20", heat::hex20_shape, hex20, {0.9, 0.1, -0.6}},
        {"C3D15", heat::wedge15_shape, wedge15, {0.6, 0.2, 0.3}},
    };
    for (const Curved& c : cases) {
        SCOPED_TRACE(c.type);
        const int n = static_cast<int>(c.x.size());
        std::vector<double> N;
        std::vector<heat::Vec3> dN;
        c.shape(c.parent[0], c.parent[1], c.parent[2], N, dN);
        P3 p{0, 0, 0};
        double expected = 0.0;
        std::vector<double> v(n);
        for (int i = 0; i < n; ++i) {
            // Not linear in position, so a point located at the wrong parent coordinates gives a
            // wrong value. Node 2, for example, has 0.3 * 4 - 2 = -0.8.
            v[i] = 0.3 * i * i - i;
            expected += N[i] * v[i];
            // The point and the expected value come from the same N, so the answer is known
            // without inverting the map.
            for (int k = 0; k < 3; ++k) p[k] += N[i] * c.x[i][k];
        }
        double value = 0, d = -1;
        // The parent points lie inside their elements, so zero tolerances must be enough and the
        // distance is exactly 0.
        ASSERT_TRUE(solid_interpolate_scalar(c.type, c.x, v, p, 0, value, 0, &d));
        EXPECT_NEAR(value, expected, 1e-9);
        EXPECT_EQ(d, 0.0);
    }
}

TEST(PointLocation, UnplaceablePointsAreNotFound) {
    const P3 centre = {0.1, 0.1, 0.1};
    // Both outputs pass through the refusals below and must still hold 5 and 6 when they are
    // checked.
    double value = 5.0, d = 6.0;
    // Unknown or non-solid types.
    for (const char* type : {"S4R", "CPS4", "C3D8X", "c3d8"}) {
        const Coords x = hex_nodes(8);
        EXPECT_FALSE(solid_interpolate_scalar(type, x, values_of(x), centre, 0, value, 0, &d))
            << type;
    }
    // Too few coordinates or values.
    Coords seven = hex_nodes(8);
    seven.pop_back();
    // Seven coordinates with eight values here, then 20 coordinates with 19 values: each array
    // needs enough entries of its own.
    EXPECT_FALSE(solid_interpolate_scalar("C3D8", seven, values_of(hex_nodes(8)), centre, 0,
                                          value, 0, &d));
    EXPECT_FALSE(solid_interpolate_scalar("C3D20", hex_nodes(20), values_of(hex_nodes(19)),
                                          centre, 0, value, 0, &d));
    // A collapsed tetrahedron has no inverse map.
    const Coords flat = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // All four corners have z = 0, so the volume is 0. The point lies in that plane and b = 1 is
    // generous, yet neither makes it placeable.
    EXPECT_FALSE(solid_interpolate_scalar("C3D4", flat, {1, 2, 3, 4}, {0.2, 0.2, 0}, 0, value, 1,
                                          &d));
    // A non-finite point is never placed.
    EXPECT_FALSE(solid_interpolate_scalar("C3D8", hex_nodes(8), values_of(hex_nodes(8)),
                                          {NAN, 0, 0}, 0, value, 1, &d));
    EXPECT_EQ(value, 5.0);
    EXPECT_EQ(d, 6.0);
    // The quadratic entry refuses the linear families.
    EXPECT_FALSE(interpolate_quadratic_solid("C3D8", hex_nodes(8), values_of(hex_nodes(8)),
                                             centre, 0, value, 0));
}

TEST(PointLocation, ExtraEntriesIgnoredAndShortFormsAgree) {
    Coords x = hex_nodes(8);
    std::vector<double> v = values_of(x);
    // A ninth node this far away, with its huge value, would ruin the result if it took part; an
    // eight-node type reads the first eight entries.
    x.push_back({100, 100, 100});
    v.push_back(1e9);
    double v1 = 0, v2 = 0, v3 = 0;
    const P3 p = {0.2, 0.3, -0.4};
    ASSERT_TRUE(solid_interpolate_scalar("C3D8", x, v, p, 0, v1, 0));
    EXPECT_NEAR(v1, field(p), 1e-9);
    const Coords q = hex_nodes(20);
    ASSERT_TRUE(interpolate_quadratic_solid("C3D20", q, values_of(q), p, 0, v2, 0));
    ASSERT_TRUE(solid_interpolate_scalar("C3D20", q, values_of(q), p, 0, v3, 0, nullptr));
    // Exact equality: the two entries must do the same arithmetic, not just agree closely.
    EXPECT_EQ(v2, v3);
    EXPECT_NEAR(v2, field(p), 1e-9);
}

TEST(PointLocation, ParentToleranceModeIgnoresDistance) {
    // b < 0: a point inside is accepted unless the parent tolerance is negative.
    const Coords x = tet_nodes(4);
    double value = 0;
    EXPECT_TRUE(solid_interpolate_scalar("C3D4", x, values_of(x), {0.2, 0.2, 0.2}, 0, value, -1));
    // The barycentrics here are 0.4 and three times 0.2, all above 0.1. A negative tolerance is
    // therefore not a margin to keep from the faces; it refuses the point outright.
    EXPECT_FALSE(
        solid_interpolate_scalar("C3D4", x, values_of(x), {0.2, 0.2, 0.2}, -0.1, value, -1));
    // Barycentric L1 = -0.05: accepted with a = 0.06, refused with a = 0.04.
    EXPECT_TRUE(solid_interpolate_scalar("C3D4", x, values_of(x), {-0.05, 0.3, 0.3}, 0.06, value,
                                         -1));
    EXPECT_FALSE(solid_interpolate_scalar("C3D4", x, values_of(x), {-0.05, 0.3, 0.3}, 0.04, value,
                                          -1));
}

}  // namespace
}  // namespace quellarion
