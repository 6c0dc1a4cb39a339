#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "contact/integration/adjust_coupled_solve.hpp"
#include "contact/integration/contact_pair_adjust.hpp"
#include "model/model.hpp"
#include "contact/contact_fixtures.hpp"

namespace quellarion {
namespace {

using contact_test::el;
using V3 = std::array<double, 3>;

// A C3D8 master block below z = 0 (its top face the master surface) and free
// slave nodes 11, 12 listed as a node-based surface.
Model block_and_nodes(const std::vector<V3>& slaves, double adjust, const std::string& type = "NODE TO SURFACE") {
    Model m;
    m.nodes = {{1, {-1, -1, -2}}, {2, {2, -1, -2}}, {3, {2, 2, -2}}, {4, {-1, 2, -2}},
               {5, {-1, -1, 0}},  {6, {2, -1, 0}},  {7, {2, 2, 0}},  {8, {-1, 2, 0}}};
    m.elements[1] = el("C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
    SurfaceDef slave{"SLAVE", {}, {}, {}};
    for (std::size_t k = 0; k < slaves.size(); ++k) {
        const auto id = static_cast<std::int32_t>(11 + k);
        m.nodes[id] = slaves[k];
        slave.nodes.push_back(id);
    }
    m.surfaces["SLAVE"] = slave;
    m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 2}}, {}, {}};
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.type = type;
    pair.adjust_given = true;
    pair.adjust = adjust;
    m.contact_pairs.push_back(pair);
    return m;
}

TEST(ContactPairAdjust, OnlyNodesWithinTheThresholdMove) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double adjust;
        double z;
        bool moves;
    };
    const Case cases[] = {
        {0.0, -1e-12, false},      {0.0, -2e-12, true},  {0.0, 0.05, false},
        {0.0, -0.3, true},         {0.1, 0.1, true},     {0.1, 0.1 + 1e-9, false},
        {0.1, 0.05, true},         {0.1, -0.05, true},   {-1.0, -0.05, false},
        {nan, -0.05, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ADJUST=" + std::to_string(c.adjust) + " z=" + std::to_string(c.z));
        Model m = block_and_nodes({{0.5, 0.5, c.z}}, c.adjust);
        m.contact_pairs[0].small_sliding_anchors->push_back(SmallSlidingPoint{});
        std::ostringstream log;
        EXPECT_EQ(apply_contact_pair_adjust(m, &log), c.moves ? 1 : 0);
        const V3 x = m.nodes.at(11);
        EXPECT_DOUBLE_EQ(x[0], 0.5);
        EXPECT_DOUBLE_EQ(x[1], 0.5);
        // A moved node lands on the master surface, out of the master body.
        EXPECT_NEAR(x[2], c.moves ? 0.0 : c.z, 1e-15);
        EXPECT_EQ(m.contact_pairs[0].small_sliding_anchors->empty(), c.moves);
        EXPECT_EQ(log.str().empty(), !c.moves);
    }
}

TEST(ContactPairAdjust, LogLinePerPairAndTotal) {
    Model m = block_and_nodes({{0.5, 0.5, 0.05}, {0.2, 0.3, 0.01}, {0.7, 0.1, 0.5}}, 0.1);
    ContactPairDef other = m.contact_pairs[0];
    other.slave = "OTHER";
    other.adjust = 0.0;
    other.small_sliding_anchors = std::make_shared<std::vector<SmallSlidingPoint>>();
    m.surfaces["OTHER"] = SurfaceDef{"OTHER", {}, {}, {12}};
    m.contact_pairs.push_back(other);
    std::ostringstream log;
    EXPECT_EQ(apply_contact_pair_adjust(m, &log), 2);
    EXPECT_EQ(log.str(), "  Contact pair SLAVE/MASTER ADJUST=0.1 adjusted 2 slave nodes\n");
    // Without a stream the nodes move all the same.
    Model quiet = block_and_nodes({{0.5, 0.5, 0.05}}, 0.1);
    EXPECT_EQ(apply_contact_pair_adjust(quiet, nullptr), 1);
    EXPECT_NEAR(quiet.nodes.at(11)[2], 0.0, 1e-15);
}

// A node in two pairs is moved by both, the second from where the first left it.
TEST(ContactPairAdjust, TwoPairsSharingANodeSeeEachOthersMoves) {
    Model m = block_and_nodes({{0.5, 0.5, 0.1}}, 0.2);
    // A second master block whose top lies at z = 0.05.
    m.nodes[21] = {-1, -1, -1};
    m.nodes[22] = {2, -1, -1};
    m.nodes[23] = {2, 2, -1};
    m.nodes[24] = {-1, 2, -1};
    m.nodes[25] = {-1, -1, 0.05};
    m.nodes[26] = {2, -1, 0.05};
    m.nodes[27] = {2, 2, 0.05};
    m.nodes[28] = {-1, 2, 0.05};
    m.elements[2] = el("C3D8", {21, 22, 23, 24, 25, 26, 27, 28});
    m.surfaces["SECOND"] = SurfaceDef{"SECOND", {{2, 2}}, {}, {}};
    ContactPairDef pair = m.contact_pairs[0];
    pair.master = "SECOND";
    pair.adjust = 0.0;
    m.contact_pairs.push_back(pair);
    std::ostringstream log;
    EXPECT_EQ(apply_contact_pair_adjust(m, &log), 2);
    EXPECT_NEAR(m.nodes.at(11)[2], 0.05, 1e-15);
    EXPECT_EQ(log.str(),
              "  Contact pair SLAVE/MASTER ADJUST=0.2 adjusted 1 slave nodes\n"
              "  Contact pair SLAVE/SECOND ADJUST=0 adjusted 1 slave nodes\n");
}

// Plane segments: rigid R2D2 and B21 masters face left of their node order,
// others right; a negative side turns a plain segment, and a rigid one only
// once (its turn and the side's are one).
TEST(ContactPairAdjust, SegmentNormalsOfRigidAndPlainSegments) {
    struct Case {
        const char* type;
        int side;
        bool moves;
    };
    const Case cases[] = {{"R2D2", 1, true}, {"R2D2", -1, true}, {"B21", 1, true},
                          {"T2D2", 1, false}, {"T2D2", -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " side " + std::to_string(c.side));
        Model m;
        m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {11, {0.5, -0.01, 0}}};
        m.elements[1] = el(c.type, {1, 2});
        m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 1}}, {c.side}, {}};
        m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {}, {}, {11}};
        ContactPairDef pair;
        pair.slave = "SLAVE";
        pair.master = "MASTER";
        pair.adjust_given = true;
        pair.adjust = 0.0;
        m.contact_pairs.push_back(pair);
        EXPECT_EQ(apply_contact_pair_adjust(m, nullptr), c.moves ? 1 : 0);
        EXPECT_NEAR(m.nodes.at(11)[1], c.moves ? 0.0 : -0.01, 1e-15);
    }
}

// A slave face of a solid whose normal is not opposed to a solid master face
// is not pulled onto it; a rigid facet (no centroid) takes it all the same.
TEST(ContactPairAdjust, SolidMasterFacesWantOpposedSlaveNormals) {
    for (const bool rigid : {false, true}) {
        Model m = block_and_nodes({}, 0.0);
        // A slave C3D8 overlapping the master by 0.01, its S2 face (normal +z) listed.
        m.nodes[11] = {0, 0, -1.01};
        m.nodes[12] = {1, 0, -1.01};
        m.nodes[13] = {1, 1, -1.01};
        m.nodes[14] = {0, 1, -1.01};
        m.nodes[15] = {0, 0, -0.01};
        m.nodes[16] = {1, 0, -0.01};
        m.nodes[17] = {1, 1, -0.01};
        m.nodes[18] = {0, 1, -0.01};
        m.elements[2] = el("C3D8", {11, 12, 13, 14, 15, 16, 17, 18});
        m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {{2, 2}}, {}, {}};
        if (rigid) {
            m.elements[3] = el("R3D4", {5, 6, 7, 8});
            m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{3, 1}}, {}, {}};
        }
        EXPECT_EQ(apply_contact_pair_adjust(m, nullptr), rigid ? 4 : 0) << (rigid ? "rigid" : "solid");
    }
}

// --- the coupled solve --------------------------------------------------------

SmallSlidingPoint anchor(std::vector<std::int32_t> nodes, std::vector<double> weights, double gap,
                         V3 normal = {0, 0, 1}) {
    SmallSlidingPoint a;
    a.slave_nodes = std::move(nodes);
    a.slave_weights = std::move(weights);
    a.normal = normal;
    a.initial_gap = gap;
    a.area = 1.0;
    return a;
}

struct Chain {
    Model model;
    std::vector<AdjustMove> moves;
    std::map<std::int32_t, std::size_t> index;
    std::map<std::int32_t, SmallSlidingPoint> anchors;
    std::vector<double> exact;
};

// m nodes in a row whose anchors mix each node with its neighbours (0.1, 0.8,
// 0.1); the anchor gaps are those of known displacements. Node 1's anchor
// leaves node 1 out: its row has no diagonal.
Chain chain(std::size_t m) {
    Chain c;
    for (std::size_t i = 0; i < m; ++i) c.exact.push_back(-1e-3 * (1.0 + 0.1 * std::sin(static_cast<double>(i))));
    for (std::size_t i = 0; i < m; ++i) {
        const auto node = static_cast<std::int32_t>(i + 1);
        c.model.nodes[node] = {static_cast<double>(i), 0.0, 0.0};
        c.index[node] = i;
        std::vector<std::int32_t> nodes;
        std::vector<double> weights;
        double gap = 0.0;
        for (const int k : {-1, 0, 1}) {
            const auto j = static_cast<long>(i) + k;
            if (j < 0 || j >= static_cast<long>(m)) continue;
            nodes.push_back(static_cast<std::int32_t>(j + 1));
            weights.push_back(k == 0 ? 0.8 : 0.1);
            gap += weights.back() * c.exact[static_cast<std::size_t>(j)];
        }
        if (nodes.size() == 2) nodes.push_back(0);  // an end anchor still mixes three entries
        if (nodes.size() == 3 && weights.size() == 2) weights.push_back(0.0);
        c.anchors[node] = anchor(nodes, weights, gap);
        c.moves.push_back({node, -0.5, {0, 0, 1}});
    }
    c.anchors[1] = anchor({2, 3, 4}, {0.1, 0.1, 0.1}, -0.002);
    c.moves[0].gap = -0.003;
    return c;
}

TEST(CoupledAdjustment, DirectUpTo400NodesGaussSeidelBeyond) {
    for (const std::size_t m : {std::size_t{400}, std::size_t{401}}) {
        SCOPED_TRACE(m);
        Chain c = chain(m);
        EXPECT_EQ(solve_coupled_adjustment(c.model, c.moves, c.index, c.anchors, 0.1), static_cast<int>(m));
        // The direct solve sends a row without diagonal to its projection gap;
        // Gauss-Seidel leaves it at its anchor's gap.
        const double first = m <= kAdjustDirectSolveLimit ? -0.003 : -0.002;
        EXPECT_NEAR(c.model.nodes.at(1)[2], -first, 1e-15);
        // The other rows close their anchor gaps together.
        for (std::size_t i = 1; i < m; ++i) {
            const double residual = [&] {
                const SmallSlidingPoint& a = c.anchors.at(static_cast<std::int32_t>(i + 1));
                double r = -a.initial_gap;
                for (std::size_t k = 0; k < a.slave_nodes.size(); ++k)
                    if (a.slave_nodes[k] > 0) r -= a.slave_weights[k] * c.model.nodes.at(a.slave_nodes[k])[2];
                return r;
            }();
            ASSERT_NEAR(residual, 0.0, 1e-13) << i;
        }
    }
}

TEST(CoupledAdjustment, SingularSystemsAndLoneAnchorsUseTheirOwnGaps) {
    struct Case {
        const char* what;
        std::map<std::int32_t, SmallSlidingPoint> anchors;
        double adjust;
        V3 expected_a;
        V3 expected_b;
        int moved;
    };
    const V3 tilted{0.6, 0.0, 0.8};
    const Case cases[] = {
        {"singular: both rows alike",
         {{1, anchor({1, 2, 3}, {0.5, 0.5, 0.0}, -0.01)}, {2, anchor({1, 2, 3}, {0.5, 0.5, 0.0}, -0.02)}},
         0.1, {0, 0, 0.01}, {1, 0, 0.02}, 2},
        {"anchors of two nodes stand for their node",
         {{1, anchor({1, 9}, {0.5, 0.5}, -0.01, tilted)}, {2, anchor({2}, {1.0}, -0.02)}},
         0.1, {0.006, 0, 0.008}, {1, 0, 0.02}, 2},
        {"no anchors: each node by its projection", {}, 0.1, {0, 0, 0.03}, {1, 0, 0.04}, 2},
        {"ADJUST=0 keeps a node whose displacement is positive",
         {{1, anchor({1}, {1.0}, 0.01)}, {2, anchor({2}, {1.0}, -0.02)}}, 0.0, {0, 0, 0}, {1, 0, 0.02}, 1},
        {"displacements of 1e-15 and less do not count",
         {{1, anchor({1}, {1.0}, 1e-15)}, {2, anchor({2}, {1.0}, -1e-16)}}, 0.1, {0, 0, 0}, {1, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Model m;
        m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}};
        const std::vector<AdjustMove> moves{{1, -0.03, {0, 0, 1}}, {2, -0.04, {0, 0, 1}}};
        const std::map<std::int32_t, std::size_t> index{{1, 0}, {2, 1}};
        EXPECT_EQ(solve_coupled_adjustment(m, moves, index, c.anchors, c.adjust), c.moved) << c.what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(m.nodes.at(1)[k], c.expected_a[k], 1e-15) << c.what;
            EXPECT_NEAR(m.nodes.at(2)[k], c.expected_b[k], 1e-15) << c.what;
        }
    }
}

// A surface-to-surface pair decides by the anchor's gap and moves by the
// coupled solve; the anchors come from the coordinates before the move.
TEST(ContactPairAdjust, SurfaceToSurfacePairsDecideAtTheirAnchors) {
    Model m = block_and_nodes({{0.5, 0.5, 0.05}, {0.6, 0.5, -0.01}}, 0.0, "SURFACE TO SURFACE");
    int builds = 0;
    const AdjustAnchorBuilder build = [&](const Model& model, const ContactPairDef&,
                                          std::vector<SmallSlidingPoint>& anchors) {
        ++builds;
        EXPECT_DOUBLE_EQ(model.nodes.at(11)[2], 0.05);
        // Node 11's projection is open, its anchor closed; node 12 the reverse.
        SmallSlidingPoint a = anchor({11}, {1.0}, -0.02);
        a.owner_node = 11;
        SmallSlidingPoint smaller = anchor({11}, {1.0}, 0.5);
        smaller.owner_node = 11;
        smaller.area = 0.5;
        SmallSlidingPoint b = anchor({12}, {1.0}, 0.03);
        b.owner_node = 12;
        anchors = {smaller, a, b};
    };
    std::ostringstream log;
    EXPECT_EQ(apply_contact_pair_adjust(m, &log, build), 1);
    EXPECT_EQ(builds, 1);
    EXPECT_NEAR(m.nodes.at(11)[2], 0.07, 1e-15);
    EXPECT_NEAR(m.nodes.at(12)[2], -0.01, 1e-15);
    EXPECT_EQ(log.str(), "  Contact pair SLAVE/MASTER ADJUST=0 adjusted 1 slave nodes\n");
}

}  // namespace
}  // namespace quellarion
