/*
 * Checks planar polygon area, convexity seen along a normal, clipping of a cell by a face, and the
 * classification of a cell against a list of faces. The cases are tables built from a few
 * axis-aligned squares, so expected areas can be worked out by hand. Clipping results are fed back
 * into the area function and compared as point sets, because neither the starting corner nor the
 * winding of a clipped polygon is fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "contact/geometry/cell_clipping.hpp"

namespace quellarion {
namespace {

using P = ContactPoint3;
using Poly = ContactPolygon;

const P kUp{0.0, 0.0, 1.0};
const P kDown{0.0, 0.0, -1.0};

// Corners run counter-clockwise seen from +z for a positive side; z lifts the whole square without
// changing its projection along z.
Poly square(double x0, double y0, double side, double z = 0.0) {
    return {{x0, y0, z}, {x0 + side, y0, z}, {x0 + side, y0 + side, z}, {x0, y0 + side, z}};
}

// Takes its polygon by value, so the caller's corner order is left alone.
Poly reversed(Poly p) {
    std::reverse(p.begin(), p.end());
    return p;
}

// Every point of a is a point of b and vice versa (order and start free).
bool same_point_set(const Poly& a, const Poly& b) {
    auto has = [](const Poly& poly, const P& q) {
        return std::any_of(poly.begin(), poly.end(), [&](const P& r) {
            // The tolerance bounds the sum of the three coordinate differences, not the distance.
            return std::abs(r[0] - q[0]) + std::abs(r[1] - q[1]) + std::abs(r[2] - q[2]) < 1e-12;
        });
    };
    // Both directions are needed: one alone would accept a polygon that lacks some corners of the
    // other. Repeated points are not counted, and two empty polygons match.
    return std::all_of(a.begin(), a.end(), [&](const P& q) { return has(b, q); }) &&
           std::all_of(b.begin(), b.end(), [&](const P& q) { return has(a, q); });
}

TEST(PlanarPolygonArea, FanSumOfMagnitudes) {
    struct Case {
        const char* what;
        Poly poly;
        double area;
    };
    // The area is measured in the polygon's own plane: the tilted square has sides sqrt(2) and 2,
    // giving 2 sqrt(2), where its projection along z would give 2.
    const Case cases[] = {
        {"unit square", square(0, 0, 1), 1.0},
        {"reversed square", reversed(square(0, 0, 1)), 1.0},
        {"tilted square", {{0, 0, 0}, {1, 0, 1}, {1, 2, 1}, {0, 2, 0}}, 2.0 * std::sqrt(2.0)},
        {"triangle with two coincident points", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 0.0},
        {"two points", {{0, 0, 0}, {1, 0, 0}}, 0.0},
        {"right triangle", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, 3.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(planar_polygon_area(c.poly), c.area, 1e-14) << c.what;
}

TEST(ConvexProjection, TurnsAgreeAlongEitherSign) {
    struct Case {
        const char* what;
        Poly poly;
        bool convex;
    };
    // The dart turns by +4, +1.2 and +1.2 at three corners but by -1.6 at (0.8, 1), so it is not
    // convex. A single zero turn is tolerated, yet a polygon with no turn at all is rejected.
    const Case cases[] = {
        {"square", square(0, 0, 1), true},
        {"reversed square", reversed(square(0, 0, 1)), true},
        {"dart", {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {0.8, 1, 0}}, false},
        {"square with a straight vertex", {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
         true},
        {"three collinear points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false},
        {"all points coincident", {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, false},
        {"two points", {{0, 0, 0}, {1, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_convex_projection(c.poly, kUp), c.convex) << c.what;
        // Reversing n flips the sign of each turn, which must not change the verdict.
        EXPECT_EQ(is_convex_projection(c.poly, kDown), c.convex) << c.what << " (reversed n)";
    }
    // A square standing in the x-z plane has no turn seen from above.
    EXPECT_FALSE(is_convex_projection({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, kUp));
}

TEST(CellClipping, AreasAgainstFacesOfEitherOrder) {
    struct Case {
        const char* what;
        Poly face;
        double area;
    };
    const Poly cell = square(0, 0, 1);
    // The cell has unit area, so each expected area is also the covered fraction. The face at z =
    // 7 still gives 0.5 because overlap is judged along n, whatever the distance.
    const Case cases[] = {
        {"identical face", square(0, 0, 1), 1.0},
        {"face shifted half a side", square(0.5, 0, 1), 0.5},
        {"face shifted half along both axes", square(0.5, 0.5, 1), 0.25},
        {"face touching along an edge", square(1, 0, 1), 0.0},
        {"disjoint face", square(3, 0, 1), 0.0},
        {"face containing the cell", square(-1, -1, 3), 1.0},
        {"face inside the cell", square(0.25, 0.25, 0.5), 0.25},
        {"triangle over half the cell", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.5},
        {"face on another level", square(0.5, 0, 1, 7.0), 0.5},
    };
    for (const Case& c : cases) {
        for (const P& n : {kUp, kDown}) {
            const Poly a = clip_planar_cell_to_face(cell, c.face, n);
            const Poly b = clip_planar_cell_to_face(cell, reversed(c.face), n);
            EXPECT_NEAR(planar_polygon_area(a), c.area, 1e-13) << c.what;
            EXPECT_NEAR(planar_polygon_area(b), c.area, 1e-13) << c.what << " (reversed face)";
            // Equal areas could hide different polygons, so the corners are compared too.
            EXPECT_TRUE(same_point_set(a, b)) << c.what;
            // The quick test finds exactly the faces whose clip is empty.
            EXPECT_EQ(planar_cell_misses_face(cell, c.face, n), a.empty()) << c.what;
        }
    }
}

TEST(CellClipping, ExactPolygonsAndDegenerateFaces) {
    const Poly cell = square(0, 0, 1);
    EXPECT_TRUE(same_point_set(clip_planar_cell_to_face(cell, cell, kUp), cell));
    const Poly half = clip_planar_cell_to_face(cell, square(0.5, 0, 1), kUp);
    EXPECT_TRUE(same_point_set(half, {{0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 1, 0}}));
    EXPECT_TRUE(clip_planar_cell_to_face(cell, square(3, 3, 1), kUp).empty());
    EXPECT_TRUE(clip_planar_cell_to_face(cell, {{0, 0, 0}, {1, 0, 0}}, kUp).empty());
    EXPECT_TRUE(clip_planar_cell_to_face({}, square(0, 0, 1), kUp).empty());
    // The projection is along n: a cell lying in x-z, seen along y, over a face in x-z.
    const Poly vertical_cell{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    // Lies 5 away from the cell along y; in x the two share 0.5 to 1 and in z 0 to 1, hence the
    // area 0.5.
    const Poly vertical_face{{0.5, 5, 0}, {2, 5, 0}, {2, 5, 1}, {0.5, 5, 1}};
    EXPECT_NEAR(planar_polygon_area(clip_planar_cell_to_face(vertical_cell, vertical_face, {0, 1, 0})),
                0.5, 1e-13);
}

TEST(ProjectionOverlapKind, FirstOverlappingFaceDecides) {
    const Poly cell = square(0.25, 0.25, 0.5);
    const double area = 0.25;
    const P centre{0.5, 0.5, 0.0};
    struct Case {
        const char* what;
        std::vector<Poly> faces;
        // One point per face, in the same order as faces; each is a corner of its face and so
        // fixes the height of its plane.
        std::vector<P> points;
        P p;
        // 0 means no overlap, 1 a cell wholly inside the deciding face with p on its plane, 2 an
        // overlap that fails either condition.
        int kind;
    };
    // The half-covered case lists a fully covering face second and still expects 2, so the search
    // must stop at the first overlap. The two off-plane heights, 7.5e-9 and 2.5e-9, bracket the
    // plane tolerance for this cell of side 0.5.
    const Case cases[] = {
        {"no faces", {}, {}, centre, 0},
        {"disjoint faces", {square(5, 5, 1), square(-3, 0, 1)}, {{5, 5, 0}, {-3, 0, 0}}, centre, 0},
        {"half covered by the first face", {square(0.5, 0, 1), square(0, 0, 1)},
         {{0.5, 0, 0}, {0, 0, 0}}, centre, 2},
        {"wholly inside the second face", {square(5, 5, 1), square(0, 0, 1)},
         {{5, 5, 0}, {0, 0, 0}}, centre, 1},
        {"inside but p off the plane", {square(5, 5, 1), square(0, 0, 1)},
         {{5, 5, 0}, {0, 0, 0}}, {0.5, 0.5, 1e-8 * 0.5 * 1.5}, 2},
        {"inside and p just on the plane", {square(0, 0, 1)}, {{0, 0, 0}}, {0.5, 0.5, 1e-8 * 0.5 * 0.5},
         1},
        {"touching only along an edge", {square(0.75, 0, 1)}, {{0.75, 0, 0}}, centre, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(projection_overlap_kind(cell, c.p, c.faces, c.points, kUp, area), c.kind) << c.what;
}

}  // namespace
}  // namespace quellarion
