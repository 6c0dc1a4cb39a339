// The master face a contact point is given: the face it lies over, before a
// neighbour reached only through the projection's margin (on 3-D faces and
// on 2-D segments), and a face whose free edge the point has barely passed.
#include <gtest/gtest.h>

#include <cmath>

#include "contact/contact_fixtures.hpp"
#include "contact/geometry/master_search.hpp"
#include "contact/geometry/surface_preparation.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using V3 = std::array<double, 3>;

constexpr double kTilt = 0.01;  // the second face falls by this much over its unit length

// Two unit C3D8 side by side along x; the master is their tops (face 2): the
// first flat at z = 1, the second falling to 1 - kTilt at x = 2, so the two
// meet in a shallow ridge (no crease) along x = 1. The faces' outer edges are
// free.
Model ridge() {
    Model m;
    const auto id = [](int i, int j, int k) { return 1 + i + 3 * (j + 2 * k); };
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= 2; ++i)
                m.nodes[id(i, j, k)] = {double(i), double(j), k == 0 ? 0.0 : (i == 2 ? 1.0 - kTilt : 1.0)};
    SurfaceDef master{"MASTER", {}, {}, {}};
    for (int i = 0; i < 2; ++i) {
        m.elements[i + 1] = contact_test::el("C3D8", {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0),
                                                     id(i, 0, 1), id(i + 1, 0, 1), id(i + 1, 1, 1), id(i, 1, 1)});
        master.faces.push_back({i + 1, 2});
    }
    m.surfaces["MASTER"] = master;
    return m;
}

struct Found {
    bool found = false;
    std::int32_t face = -1;
    double gap = 0.0;
    std::vector<double> weights;
};

class MasterSearchTest : public ::testing::Test {
protected:
    Model model = ridge();
    DofMap map = build_dof_map(model);
    std::vector<double> u = std::vector<double>(static_cast<std::size_t>(map.ndof), 0.0);
    MasterSurfaceData master =
        prepare_master_surface(model, model.surfaces.at("MASTER"), CurrentPositions{model, map, u}, {});

    Found find(const V3& x) const {
        const MasterSearch search{master, 0.2, 1.0, false, false};
        Found f;
        V3 normal{};
        f.found = find_contact_master_face(search, x, f.face, f.gap, normal, f.weights, V3{0.0, 0.0, -1.0});
        return f;
    }
};

// Sunk 1e-4 into the flat face, 0.1 short of the ridge: the falling face,
// whose projection is clamped to the ridge, reads a gap of about
// -0.1 kTilt - 1e-4, deeper than the true one; the flat face under the node
// must still win, with its own gap and weights.
TEST_F(MasterSearchTest, TheFaceUnderThePointWinsOverADeeperReadingNeighbour) {
    const Found f = find({0.9, 0.5, 1.0 - 1e-4});
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.face, 0);
    EXPECT_NEAR(f.gap, -1e-4, 1e-15);
    ASSERT_EQ(f.weights.size(), 4u);
    double at_ridge = 0.0;  // the weights of the face's two nodes at x = 1
    for (std::size_t k = 0; k < 4; ++k)
        if (master.faces[0].coords[k][0] == 1.0) at_ridge += f.weights[k];
    EXPECT_NEAR(at_ridge, 0.9, 1e-12);

    // Over the falling face, 0.1 past the ridge and sunk 1e-4 into it.
    const double z = 1.0 - 0.1 * kTilt - 1e-4 * std::sqrt(1.0 + kTilt * kTilt);
    const Found g = find({1.1, 0.5, z});
    ASSERT_TRUE(g.found);
    EXPECT_EQ(g.face, 1);
    EXPECT_NEAR(g.gap, -1e-4, 1e-12);
}

// A node that has passed a free edge by a little (two bricks stretching
// differently) still bears on the face, measured to the edge; one that has
// passed it by 5 % of the face does not.
TEST_F(MasterSearchTest, APointJustPastAFreeEdgeStillBearsOnTheFace) {
    const Found f = find({-1e-5, 0.5, 1.0 - 1e-4});
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.face, 0);
    EXPECT_NEAR(f.gap, -1e-4, 1e-15);
    EXPECT_FALSE(find({-0.05, 0.5, 1.0 - 1e-4}).found);

    // Past the free edge y = 1 by 1e-4 and over the falling face: that face,
    // not the flat one it lies 0.1 beside.
    const double z = 1.0 - 0.1 * kTilt - 1e-4 * std::sqrt(1.0 + kTilt * kTilt);
    const Found g = find({1.1, 1.0 + 1e-4, z});
    ASSERT_TRUE(g.found);
    EXPECT_EQ(g.face, 1);
    EXPECT_NEAR(g.gap, -1e-4, 1e-12);
}

// Two unit CPE4 side by side; the master is their tops (face 3), which meet
// in a ridge raised by kTilt at x = 1. A point over the second segment, 0.1
// past the ridge and sunk 1e-4 into it, lies 0.2 kTilt deeper below the first
// segment's line carried on past the ridge, which the projection's margin
// still reaches; the segment under the point must win, with its own gap and
// weights between 0 and 1, or the point's force lands on the far node of the
// first segment.
TEST(MasterSearchSegments, TheSegmentUnderThePointWinsOverADeeperReadingExtension) {
    Model m;
    m.nodes = {{1, {0.0, 0.0, 0.0}}, {2, {1.0, 0.0, 0.0}}, {3, {2.0, 0.0, 0.0}},
               {4, {0.0, 1.0, 0.0}}, {5, {1.0, 1.0 + kTilt, 0.0}}, {6, {2.0, 1.0, 0.0}}};
    m.elements[1] = contact_test::el("CPE4", {1, 2, 5, 4});
    m.elements[2] = contact_test::el("CPE4", {2, 3, 6, 5});
    m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 3}, {2, 3}}, {}, {}};
    const DofMap map = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    const MasterSurfaceData master =
        prepare_master_surface(m, m.surfaces.at("MASTER"), CurrentPositions{m, map, u}, {});
    ASSERT_EQ(master.faces.size(), 2u);
    const MasterSearch search{master, 0.2, 1.0, false, false};
    const V3 x{1.1, 1.0 + 0.9 * kTilt - 1e-4 * std::sqrt(1.0 + kTilt * kTilt), 0.0};
    std::int32_t face = -1;
    double gap = 0.0;
    V3 normal{};
    std::vector<double> weights;
    ASSERT_TRUE(find_contact_master_face(search, x, face, gap, normal, weights, std::nullopt));
    EXPECT_EQ(face, 1);
    EXPECT_NEAR(gap, -1e-4, 1e-12);
    EXPECT_GT(normal[1], 0.99);
    ASSERT_EQ(weights.size(), 2u);
    for (const double w : weights) {
        EXPECT_GE(w, 0.0);
        EXPECT_LE(w, 1.0);
    }
}

}  // namespace
}  // namespace quellarion
