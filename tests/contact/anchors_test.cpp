#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

#include "contact/geometry/anchor_master_faces.hpp"
#include "contact/integration/anchor_merging.hpp"
#include "contact/integration/small_sliding_anchors.hpp"
#include "contact/anchor_fixtures.hpp"

namespace quellarion {
namespace {

using namespace contact_test;

double total_area(const std::vector<SmallSlidingPoint>& anchors) {
    double a = 0.0;
    for (const SmallSlidingPoint& p : anchors) a += p.area;
    return a;
}

double master_share(const SmallSlidingPoint& a, std::int32_t first, std::int32_t last) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.master_nodes.size(); ++k)
        if (a.master_nodes[k] >= first && a.master_nodes[k] <= last) s += a.master_weights[k];
    return s;
}

std::vector<SmallSlidingPoint> build(const Model& m, const ContactPairDef& pair) {
    std::vector<SmallSlidingPoint> anchors;
    build_small_sliding_anchors(m, pair, anchors);
    return anchors;
}

// A plane slave edge of length 2 lying on a longer master edge: one anchor per
// Gauss point, carrying its weight times the half length times the thickness.
TEST(SmallSlidingAnchors, PlaneSegmentGivesOneAnchorPerGaussPoint) {
    Model m;
    add_quad(m, 1, 0, {-1, 3}, {0, 1});
    add_quad(m, 2, 10, {0, 2}, {1, 2});
    m.elsets["UP"] = {2};
    m.section_thicknesses["UP"] = 10.0;
    add_surface(m, "MASTER", {{1, 3}});
    add_surface(m, "SLAVE", {{2, 1}});
    const auto anchors = build(m, anchor_pair("SURFACE TO SURFACE"));
    ASSERT_EQ(anchors.size(), 3u);
    const double expected[3] = {50.0 / 9.0, 80.0 / 9.0, 50.0 / 9.0};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(anchors[k].area, expected[k], 1e-12);
        EXPECT_EQ(anchors[k].owner_node, 0);
        EXPECT_EQ(anchors[k].anchor_id, 0);
        EXPECT_NEAR(anchors[k].initial_gap, 0.0, 1e-12);
        EXPECT_NEAR(anchors[k].normal[1], 1.0, 1e-12);
        ASSERT_EQ(anchors[k].slave_weights.size(), 2u);
        // The slave point and the master point coincide.
        const double xs = anchors[k].slave_weights[1] * 2.0;
        double xm = 0.0;
        for (std::size_t j = 0; j < anchors[k].master_nodes.size(); ++j)
            xm += anchors[k].master_weights[j] * m.nodes.at(anchors[k].master_nodes[j])[0];
        EXPECT_NEAR(xs, xm, 1e-12);
    }
}

// A square face on one facing master face: four quadrant anchors of A / 4,
// each owned by its corner node and keyed by face and quadrant.
TEST(SmallSlidingAnchors, SquareFaceOnOneMasterFaceGivesFourQuadrants) {
    Model m;
    add_box(m, 1, 0, {-1, 2}, {-1, 2}, {0, 1});
    add_box(m, 2, 10, {0, 1}, {0, 1}, {1, 2});
    add_surface(m, "MASTER", {{1, 2}});
    add_surface(m, "SLAVE", {{2, 1}});
    const auto anchors = build(m, anchor_pair("SURFACE TO SURFACE"));
    ASSERT_EQ(anchors.size(), 4u);
    const std::int32_t owners[4] = {11, 12, 13, 14};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        EXPECT_NEAR(anchors[q].area, 0.25, 1e-12);
        EXPECT_EQ(anchors[q].owner_node, owners[q]);
        EXPECT_EQ(anchors[q].anchor_id, 17 + q);
        EXPECT_NEAR(anchors[q].initial_gap, 0.0, 1e-12);
        EXPECT_NEAR(anchors[q].normal[2], 1.0, 1e-12);
        EXPECT_EQ(anchors[q].master_element, 1);
        EXPECT_EQ(anchors[q].slave_nodes.size(), 4u);
    }
    // The quadrant's slave point is its centre: N1 = 9/16 at the owner's quadrant.
    EXPECT_NEAR(anchors[0].slave_weights[0], 9.0 / 16.0, 1e-12);
}

// Quadrants whose corners reach two master faces take the 3 x 3 Gauss rule:
// with the faces split at x = 1.45, the quadrant over [1, 2] puts one Gauss
// column (5/18 of its weight) on the first face, where clipping would put 0.45.
TEST(SmallSlidingAnchors, QuadrantOverTwoMasterFacesUsesTheGaussRule) {
    Model m;
    add_box(m, 1, 0, {-1, 1.45}, {-1, 2}, {0, 1});
    add_box(m, 2, 100, {1.45, 3}, {-1, 2}, {0, 1});
    add_box(m, 3, 10, {0, 2}, {0, 1}, {1, 2});
    add_surface(m, "MASTER", {{1, 2}, {2, 2}});
    add_surface(m, "SLAVE", {{3, 1}});
    const auto anchors = build(m, anchor_pair("SURFACE TO SURFACE"));
    ASSERT_EQ(anchors.size(), 4u);
    EXPECT_NEAR(total_area(anchors), 2.0, 1e-12);
    for (const int q : {1, 2}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(anchors[q].master_element, 2);
        EXPECT_NEAR(master_share(anchors[q], 1, 8), 5.0 / 18.0, 1e-12);
    }
    for (const int q : {0, 3}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(anchors[q].master_element, 1);
        EXPECT_NEAR(master_share(anchors[q], 1, 8), 1.0, 1e-12);
    }
}

// A triangle with one vertex region beyond the master's free edge gives no
// quadrature anchor; its two other vertices each stand for a third of it.
TEST(SmallSlidingAnchors, TriangleWithARegionOffTheMasterFallsBackToItsVertices) {
    Model m;
    add_box(m, 1, 0, {-1, 0.3}, {-1, 2}, {0, 1});
    m.nodes[11] = {0, 0, 1};
    m.nodes[12] = {1, 0, 1};
    m.nodes[13] = {0, 1, 1};
    m.nodes[14] = {0, 0, 2};
    m.elements[2] = el("C3D4", {11, 12, 13, 14});
    add_surface(m, "MASTER", {{1, 2}});
    add_surface(m, "SLAVE", {{2, 1}});
    const auto anchors = build(m, anchor_pair("SURFACE TO SURFACE"));
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].owner_node, 11);
    EXPECT_EQ(anchors[1].owner_node, 13);
    EXPECT_EQ(anchors[0].anchor_id, 17);
    EXPECT_EQ(anchors[1].anchor_id, 19);
    for (const SmallSlidingPoint& a : anchors) {
        EXPECT_NEAR(a.area, 0.5 / 3.0, 1e-12);
        EXPECT_EQ(a.slave_nodes, std::vector<std::int32_t>{a.owner_node});
        EXPECT_NEAR(a.initial_gap, 0.0, 1e-12);
    }
}

// Four slave faces around a node on a flat master: each node carries one
// merged anchor whose area is its share of the faces, whose master point is
// the node's own position, and whose key names the node.
TEST(SmallSlidingAnchors, AnchorsOfANodeMergeIntoOne) {
    Model m;
    add_box(m, 1, 0, {-1, 2}, {-1, 2}, {0, 1});
    // A 2 x 2 patch of slave blocks sharing their nodes.
    const double h = 0.5;
    auto id = [](int i, int j, int k) { return 100 + 100 * k + 10 * j + i; };
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j)
            for (int k = 0; k <= 1; ++k) m.nodes[id(i, j, k)] = {i * h, j * h, 1.0 + k * h};
    std::vector<std::pair<std::int32_t, std::int32_t>> faces;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const std::int32_t e = 10 + 2 * j + i;
            m.elements[e] = el("C3D8", {id(i, j, 0), id(i + 1, j, 0), id(i + 1, j + 1, 0), id(i, j + 1, 0),
                                        id(i, j, 1), id(i + 1, j, 1), id(i + 1, j + 1, 1), id(i, j + 1, 1)});
            faces.push_back({e, 1});
        }
    add_surface(m, "MASTER", {{1, 2}});
    add_surface(m, "SLAVE", faces);
    const auto anchors = build(m, anchor_pair("SURFACE TO SURFACE"));
    ASSERT_EQ(anchors.size(), 9u);
    EXPECT_NEAR(total_area(anchors), 1.0, 1e-12);
    std::map<std::int32_t, const SmallSlidingPoint*> by_owner;
    for (const SmallSlidingPoint& a : anchors) by_owner[a.owner_node] = &a;
    ASSERT_EQ(by_owner.size(), 9u);
    const std::int32_t centre = id(1, 1, 0);
    const SmallSlidingPoint& c = *by_owner.at(centre);
    EXPECT_NEAR(c.area, 0.25, 1e-12);
    EXPECT_EQ(c.anchor_id, static_cast<std::int64_t>(static_cast<std::uint64_t>(centre) | (1ULL << 61)));
    EXPECT_EQ(c.slave_nodes.front(), centre);
    EXPECT_NEAR(by_owner.at(id(1, 0, 0))->area, 0.125, 1e-12);
    EXPECT_NEAR(by_owner.at(id(0, 0, 0))->area, 0.0625, 1e-12);
    for (const auto& [owner, a] : by_owner) {
        SCOPED_TRACE(owner);
        // Every anchor sits over the mean of its quadrants: for a merged node that is
        // the node's own position, for a lone corner the centre of its quadrant.
        std::array<double, 3> xm{};
        for (std::size_t j = 0; j < a->master_nodes.size(); ++j)
            for (int d = 0; d < 3; ++d) xm[d] += a->master_weights[j] * m.nodes.at(a->master_nodes[j])[d];
        std::array<double, 3> xs{};
        for (std::size_t j = 0; j < a->slave_nodes.size() && j < a->slave_weights.size(); ++j)
            for (int d = 0; d < 3; ++d) xs[d] += a->slave_weights[j] * m.nodes.at(a->slave_nodes[j])[d];
        for (int d = 0; d < 2; ++d) EXPECT_NEAR(xm[d], xs[d], 1e-12);
    }
    EXPECT_NEAR(c.master_weights.size(), 4u, 0);
}

SmallSlidingPoint loose(std::int32_t owner, double area, double nz, double offset_z, double gap = 0.0) {
    SmallSlidingPoint a;
    a.owner_node = owner;
    a.area = area;
    a.normal = {0.0, 0.0, nz};
    a.slave_offset = {0.0, 0.0, offset_z};
    a.slave_nodes = {owner};
    a.slave_weights = {1.0};
    a.master_nodes = {1};
    a.master_weights = {1.0};
    a.master_element = 1;
    a.master_face_no = 2;
    a.initial_gap = gap;
    return a;
}

// Merging by owner: the two sides of a double-sided shell node stay apart, as
// do opposed normals; anchors without an owner keep their place ahead; an
// anchor that no seed takes is kept, so no area is lost.
TEST(SmallSlidingAnchors, MergingKeepsSidesAndNormalsApartAndLosesNothing) {
    struct Case {
        const char* name;
        std::vector<SmallSlidingPoint> in;
        std::vector<double> areas;  // of the result, in order
    };
    SmallSlidingPoint unowned = loose(0, 0.7, 1.0, 0.0);
    const std::vector<Case> cases = {
        {"double-sided shell node", {loose(5, 1, 1, 0.5), loose(5, 1, 1, -0.5), loose(5, 2, 1, 0.5), loose(5, 2, 1, -0.5)}, {3, 3}},
        {"opposed normals", {loose(5, 1, 1, 0), loose(5, 2, -1, 0), loose(5, 3, 1, 0)}, {4, 2}},
        {"passed over", {loose(5, 1, 1, 0), loose(5, 3, -1, 0), loose(5, 2, -1, 0)}, {5, 1}},
        {"unowned first", {loose(5, 1, 1, 0), unowned, loose(5, 1, 1, 0)}, {0.7, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SmallSlidingPoint> anchors = c.in;
        merge_anchors_by_owner(anchors, 1.0);
        ASSERT_EQ(anchors.size(), c.areas.size());
        for (std::size_t k = 0; k < anchors.size(); ++k) EXPECT_NEAR(anchors[k].area, c.areas[k], 1e-12);
        EXPECT_NEAR(total_area(anchors), total_area(c.in), 1e-12);
    }
    // Merged members of differing normals: the gap is the area-weighted gap sum
    // over the length of the area-weighted normal sum.
    SmallSlidingPoint tilted = loose(5, 1, 1, 0, -0.1);
    tilted.normal = {0.6, 0.0, 0.8};
    std::vector<SmallSlidingPoint> anchors = {loose(5, 1, 1, 0, -0.1), tilted};
    merge_anchors_by_owner(anchors, 1.0);
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_NEAR(anchors[0].initial_gap, -0.2 / std::sqrt(0.36 + 3.24), 1e-12);
}

// The corner nodes of a slave block resting on a master block, as a
// node-to-surface small-sliding pair, with *CLEARANCE data.
Model resting_block() {
    Model m;
    add_box(m, 1, 0, {-1, 2}, {-1, 2}, {0, 1});
    add_box(m, 2, 10, {0, 1}, {0, 1}, {1.01, 2});
    add_surface(m, "MASTER", {{1, 2}});
    add_surface(m, "SLAVE", {{2, 1}});
    m.nsets["PAIR"] = {12, 13};
    return m;
}

TEST(SmallSlidingAnchors, ClearanceEntriesSetTheInitialGapsLaterLinesWinning) {
    struct Case {
        const char* name;
        std::vector<ClearanceEntry> entries;
        std::map<std::int32_t, double> gaps;
    };
    const std::vector<Case> cases = {
        {"set after node", {{"12", 0.1}, {"PAIR", 0.3}}, {{11, 0.01}, {12, 0.3}, {13, 0.3}, {14, 0.01}}},
        {"node after set", {{"PAIR", 0.3}, {"12", 0.1}}, {{11, 0.01}, {12, 0.1}, {13, 0.3}, {14, 0.01}}},
        {"signed and padded id", {{"  +14", -0.02}}, {{11, 0.01}, {12, 0.01}, {13, 0.01}, {14, -0.02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m = resting_block();
        m.clearances.push_back(ClearanceDef{"SLAVE", "MASTER", false, 0.0, c.entries, "", 0});
        const auto anchors = build(m, anchor_pair("NODE TO SURFACE"));
        ASSERT_EQ(anchors.size(), 4u);
        for (const SmallSlidingPoint& a : anchors) EXPECT_NEAR(a.initial_gap, c.gaps.at(a.slave_nodes[0]), 1e-12);
    }
    // VALUE= sets every gap; a later record sees the gaps an earlier one left.
    Model m = resting_block();
    m.clearances.push_back(ClearanceDef{"SLAVE", "MASTER", true, 0.05, {}, "", 0});
    m.clearances.push_back(ClearanceDef{"SLAVE", "MASTER", false, 0.0, {{"11", 0.2}}, "", 0});
    for (const SmallSlidingPoint& a : build(m, anchor_pair("NODE TO SURFACE")))
        EXPECT_NEAR(a.initial_gap, a.slave_nodes[0] == 11 ? 0.2 : 0.05, 1e-12);
}

TEST(SmallSlidingAnchors, ClearanceNameThatIsNeitherSetNorNodeIsRefused) {
    for (const char* name : {"12A", "NOSET", "99999999999", ""}) {
        SCOPED_TRACE(name);
        Model m = resting_block();
        m.clearances.push_back(ClearanceDef{"SLAVE", "MASTER", false, 0.0, {{name, 0.1}}, "", 0});
        try {
            build(m, anchor_pair("NODE TO SURFACE"));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("*CLEARANCE: unknown node or node set ") + name);
        }
    }
}

// A weighted slave point takes the weighted mean of its nodes' clearances; a
// node without one contributes the anchor's own gap.
TEST(SmallSlidingAnchors, ClearanceOfAFacePointIsTheWeightedMean) {
    Model m;
    add_quad(m, 1, 0, {-1, 3}, {0, 1});
    add_quad(m, 2, 10, {0, 2}, {1.01, 2});
    add_surface(m, "MASTER", {{1, 3}});
    add_surface(m, "SLAVE", {{2, 1}});
    m.clearances.push_back(ClearanceDef{"SLAVE", "MASTER", false, 0.0, {{"11", 0.1}, {"12", 0.3}}, "", 0});
    auto anchors = build(m, anchor_pair("SURFACE TO SURFACE"));
    ASSERT_EQ(anchors.size(), 3u);
    EXPECT_NEAR(anchors[1].initial_gap, 0.2, 1e-12);
    m.clearances.back().entries = {{"11", 0.1}};
    anchors = build(m, anchor_pair("SURFACE TO SURFACE"));
    EXPECT_NEAR(anchors[1].initial_gap, 0.5 * 0.1 + 0.5 * 0.01, 1e-12);
}

// Missing surfaces give no anchors; a slave node over no master face has none;
// the held list is built once and shared by copies of the pair.
TEST(SmallSlidingAnchors, MissingPiecesAndTheSharedHolder) {
    Model m = resting_block();
    ContactPairDef pair = anchor_pair("NODE TO SURFACE");
    pair.master = "NONE";
    EXPECT_TRUE(build(m, pair).empty());

    m.nodes[12] = {5.0, 0.0, 1.01};  // far beyond the master's edge
    const ContactPairDef real = anchor_pair("NODE TO SURFACE");
    const auto anchors = build(m, real);
    ASSERT_EQ(anchors.size(), 3u);
    for (const SmallSlidingPoint& a : anchors) EXPECT_NE(a.slave_nodes[0], 12);

    const ContactPairDef copy = real;
    const auto& held = ensure_anchors(m, real);
    EXPECT_EQ(&held, &ensure_anchors(m, copy));
    EXPECT_EQ(copy.small_sliding_anchors->size(), 3u);
    m.nodes[12] = {0.5, 0.0, 1.01};
    EXPECT_EQ(ensure_anchors(m, copy).size(), 3u);  // not rebuilt while held
}

// The search: the most overclosed face wins for a deck pair, the least open
// one for a pair made by general contact; a face facing away is refused.
TEST(AnchorMasterSearch, ChoosesByGapAndFacing) {
    Model m;
    add_box(m, 1, 0, {0, 1}, {0, 1}, {0, 0.99});
    add_box(m, 2, 100, {0, 1}, {0, 1}, {-0.5, 1.5});
    add_surface(m, "MASTER", {{1, 2}, {2, 2}});
    const std::set<SolidFaceKey> none;
    const std::array<double, 3> x{0.5, 0.5, 1.0};
    for (const bool general : {false, true}) {
        SCOPED_TRACE(general);
        const AnchorMasterFaces faces = build_anchor_master_faces(m, m.surfaces.at("MASTER"), general, none);
        std::int32_t face = -1;
        double gap = 0.0;
        std::array<double, 3> normal{};
        std::vector<double> w;
        ASSERT_TRUE(find_anchor_master_face(faces, x, face, gap, normal, w));
        EXPECT_EQ(face, general ? 0 : 1);
        EXPECT_NEAR(gap, general ? 0.01 : -0.5, 1e-12);
        // A slave looking the same way as the master normal does not face it.
        EXPECT_FALSE(find_anchor_master_face(faces, x, face, gap, normal, w, std::array<double, 3>{0, 0, 1}));
        EXPECT_EQ(face, -1);
        EXPECT_TRUE(find_anchor_master_face(faces, x, face, gap, normal, w, std::array<double, 3>{0, 0, -1}));
    }
}

}  // namespace
}  // namespace quellarion
