// Tie lines checked by what they do: a slave value distributed from chosen
// master motions against the motion the tie must transmit (rigid motions,
// linear fields), plus the unit-square cases of the tie rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "model/kernel_context.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/tie_constraints.hpp"
#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using test::make_block;
using V3 = std::array<double, 3>;

AffineConstraints built(const Model& m, const DofMap& map) {
    AffineConstraints c;
    populate_affine_constraints(KernelContext{}, c, m, map, nullptr);
    c.close();
    return c;
}

// Master: the unit cube 1..8, its top face (z = 1) the surface "TOP". Slave:
// node 100 at p on a node-based surface "S".
Model cube_with_slave(const V3& p, bool surface_to_surface = false) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.surfaces["TOP"] = SurfaceDef{"TOP", {{1, 2}}, {1}, {}};
    m.nodes[100] = p;
    m.surfaces["S"] = SurfaceDef{"S", {}, {}, {100}};
    TieDef t;
    t.slave = "S";
    t.master = "TOP";
    t.surface_to_surface = surface_to_surface;
    m.ties.push_back(t);
    return m;
}

// u of every node from a motion, slave entries then filled from the lines.
std::vector<double> moved(const Model& m, const DofMap& map, const AffineConstraints& c,
                          V3 (*motion)(const V3&)) {
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (const auto& [id, x] : m.nodes) {
        const V3 v = motion(x);
        for (int d = 0; d < 3; ++d) u[static_cast<std::size_t>(gdof(map, id, d + 1))] = v[static_cast<std::size_t>(d)];
    }
    c.distribute(u);
    return u;
}

V3 rigid_motion(const V3& x) {
    const V3 w{0.003, -0.002, 0.005}, t{0.1, -0.2, 0.3};
    return {t[0] + w[1] * x[2] - w[2] * x[1], t[1] + w[2] * x[0] - w[0] * x[2], t[2] + w[0] * x[1] - w[1] * x[0]};
}

V3 linear_field(const V3& x) {
    return {0.001 * x[0] + 0.002 * x[1] - 0.0005 * x[2] + 0.01, -0.0003 * x[0] + 0.0015 * x[1] + 0.0007 * x[2],
            0.0004 * x[0] - 0.0009 * x[1] + 0.0011 * x[2] - 0.02};
}

TEST(TieConstraints, CoincidentSlaveFollowsItsMasterNode) {
    const Model m = cube_with_slave({0.0, 0.0, 1.0 + 1e-9});
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    for (int d = 1; d <= 3; ++d) {
        const auto line = c.resolve(gdof(map, 100, d));
        ASSERT_EQ(line.size(), 1u) << d;
        EXPECT_EQ(line[0].first, gdof(map, 5, d));  // node 5 sits at (0, 0, 1)
        EXPECT_DOUBLE_EQ(line[0].second, 1.0);
    }
}

TEST(TieConstraints, NodeOnTheFaceCentreTakesQuarterWeights) {
    const Model m = cube_with_slave({0.5, 0.5, 1.0});
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    for (int d = 1; d <= 3; ++d) {
        const auto line = c.resolve(gdof(map, 100, d));
        ASSERT_EQ(line.size(), 4u);
        for (const auto& [g, w] : line) {
            EXPECT_NEAR(w, 0.25, 1e-14);
            EXPECT_EQ((g % map.dofs_per_node) + 1, d);
        }
    }
}

// 0.01 above the centre: the block form. Each block is 0.25 I plus gap
// rotation terms with no diagonal part, and the lines carry any rigid motion
// of the master face on to the slave exactly (the gap turns with the face).
TEST(TieConstraints, GapAboveTheFaceTurnsWithTheFace) {
    const Model m = cube_with_slave({0.5, 0.5, 1.01});
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    bool off_diagonal = false;
    for (int d = 1; d <= 3; ++d) {
        const auto line = c.resolve(gdof(map, 100, d));
        for (const auto& [g, w] : line) {
            if ((g % 3) + 1 == d) EXPECT_NEAR(w, 0.25, 1e-14);
            else off_diagonal = off_diagonal || std::abs(w) > 1e-6;
        }
    }
    EXPECT_TRUE(off_diagonal);
    const std::vector<double> u = moved(m, map, c, rigid_motion);
    const V3 expect = rigid_motion(m.nodes.at(100));
    for (int d = 1; d <= 3; ++d)
        EXPECT_NEAR(u[static_cast<std::size_t>(gdof(map, 100, d))], expect[static_cast<std::size_t>(d - 1)], 1e-14) << d;
}

// Surface-to-surface between matching meshes: the mortar weights put each slave
// corner on its coincident master node with weight 1.
TEST(TieConstraints, MatchingMeshesGiveMortarWeightOne) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    for (int k = 0; k < 8; ++k) {
        V3 x = m.nodes.at(k + 1);
        x[2] += 1.0;
        m.nodes[101 + k] = x;
    }
    Element e = m.elements.at(1);
    for (auto& n : e.nodes) n += 100;
    m.elements[2] = e;
    m.elsets["ALL"].push_back(2);
    m.surfaces["TOP"] = SurfaceDef{"TOP", {{1, 2}}, {1}, {}};
    m.surfaces["BOTTOM"] = SurfaceDef{"BOTTOM", {{2, 1}}, {1}, {}};
    TieDef t;
    t.slave = "BOTTOM";
    t.master = "TOP";
    m.ties.push_back(t);
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    for (int k = 101; k <= 104; ++k)
        for (int d = 1; d <= 3; ++d) {
            const auto line = c.resolve(gdof(map, k, d));
            ASSERT_EQ(line.size(), 1u) << k;
            EXPECT_EQ(line[0].first, gdof(map, k + 4 - 100, d)) << k;  // the master node below
            EXPECT_NEAR(line[0].second, 1.0, 1e-12);
        }
}

// A 1 x 1 master face under a 3 x 3 slave face grid: mortar lines reproduce a
// linear field of the master on every slave node.
TEST(TieConstraints, NonMatchingMortarReproducesALinearField) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    Model up = make_block(3, 3, 1, 1, 1, 1);
    std::map<std::int32_t, std::int32_t> id;
    for (const auto& [n, x] : up.nodes) {
        id[n] = 1000 + n;
        m.nodes[1000 + n] = {x[0], x[1], x[2] + 1.0};
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> bottom;
    for (const auto& [eid, e] : up.elements) {
        Element f = e;
        for (auto& n : f.nodes) n = id[n];
        m.elements[100 + eid] = f;
        bottom.emplace_back(100 + eid, 1);
    }
    m.surfaces["TOP"] = SurfaceDef{"TOP", {{1, 2}}, {1}, {}};
    m.surfaces["BOTTOM"] = SurfaceDef{"BOTTOM", bottom, std::vector<std::int32_t>(bottom.size(), 1), {}};
    TieDef t;
    t.slave = "BOTTOM";
    t.master = "TOP";
    m.ties.push_back(t);
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    const std::vector<double> u = moved(m, map, c, linear_field);
    int slaves = 0;
    for (const auto& [n, x] : m.nodes) {
        if (n < 1000 || std::abs(x[2] - 1.0) > 1e-12) continue;
        ++slaves;
        ASSERT_TRUE(c.is_constrained(gdof(map, n, 1))) << n;
        const V3 expect = linear_field(x);
        for (int d = 1; d <= 3; ++d)
            EXPECT_NEAR(u[static_cast<std::size_t>(gdof(map, n, d))], expect[static_cast<std::size_t>(d - 1)], 1e-11) << n;
    }
    EXPECT_EQ(slaves, 16);
}

TEST(TieConstraints, FarNodeStaysFreeUnlessTheMasterIsNodeBased) {
    // Farther than R = 0.05 from the face: free.
    Model m = cube_with_slave({0.5, 0.5, 1.2});
    DofMap map = build_dof_map(m);
    EXPECT_FALSE(built(m, map).is_constrained(gdof(map, 100, 1)));
    // A node-based master: the nearest master node within 4 R = 4 x 0.05 x 1.
    m.surfaces["TOP"] = SurfaceDef{"TOP", {}, {}, {5, 6, 7, 8}};
    m.nodes[100] = {1.0, 1.0, 1.15};
    map = build_dof_map(m);
    AffineConstraints c = built(m, map);
    const auto line = c.resolve(gdof(map, 100, 2));
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].first, gdof(map, 8, 2));  // node 8 sits at (1, 1, 1)
    m.nodes[100] = {1.0, 1.0, 1.25};
    c = built(m, map);
    EXPECT_FALSE(c.is_constrained(gdof(map, 100, 2)));
}

TEST(TieConstraints, SecondTieLeavesAnAlreadyTiedSlaveAlone) {
    Model m = cube_with_slave({0.5, 0.5, 1.0});
    m.surfaces["FRONT"] = SurfaceDef{"FRONT", {{1, 3}}, {1}, {}};
    TieDef second = m.ties[0];
    second.master = "FRONT";
    second.position_tolerance = 10.0;
    m.ties.push_back(second);
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = built(m, map);
    for (const auto& [g, w] : c.resolve(gdof(map, 100, 1))) EXPECT_NEAR(w, 0.25, 1e-14);
}

TEST(TieConstraints, TriangleProjectionOutsideIsClippedAndRenormalised) {
    Model m;
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}};
    FaceProjection p;
    ASSERT_TRUE(project_onto_face(m, {1, 2, 3}, {2.0, 0.5, 0.3}, false, p));
    // Barycentric (-1.5, 2, 0.5) clipped to (0, 2, 0.5), renormalised.
    EXPECT_NEAR(p.weights[0], 0.0, 1e-15);
    EXPECT_NEAR(p.weights[1], 0.8, 1e-15);
    EXPECT_NEAR(p.weights[2], 0.2, 1e-15);
    EXPECT_NEAR(p.position[0], 0.8, 1e-15);
    EXPECT_NEAR(p.distance, std::sqrt(1.2 * 1.2 + 0.3 * 0.3 + 0.3 * 0.3), 1e-14);
    // With extrapolation the weights stay unclipped.
    ASSERT_TRUE(project_onto_face(m, {1, 2, 3}, {2.0, 0.5, 0.3}, true, p));
    EXPECT_NEAR(p.weights[0], -1.5, 1e-14);
    EXPECT_NEAR(p.distance, 0.3, 1e-14);
}

TEST(TieConstraints, DebugNodeListAddsCommaAndSemicolonSeparatedIds) {
    const auto ids = tie_debug_node_ids("7, 8;9");
    for (int id : {7, 8, 9, 51198489}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    EXPECT_EQ(ids.size(), 7u);
}

}  // namespace
}  // namespace quellarion
