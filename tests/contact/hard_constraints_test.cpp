#include <gtest/gtest.h>

#include "assembly/affine_constraints.hpp"
#include "contact/laws/hard_constraints.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "contact/contact_fixtures.hpp"

namespace quellarion {
namespace {

using contact_test::el;

// Two CPE4 squares side by side in y: the upper one's bottom edge (slave)
// rests on the lower one's top edge (master), its left node sunk by `sink`.
Model stacked_cpe4(double sink) {
    Model m;
    m.nodes = {{1, {0, 0, 0}}, {2, {2, 0, 0}}, {3, {2, 1, 0}}, {4, {0, 1, 0}},
               {11, {0.5, 1.0 - sink, 0}}, {12, {1.5, 1.0, 0}}, {13, {1.5, 2, 0}}, {14, {0.5, 2, 0}}};
    m.elements[1] = el("CPE4", {1, 2, 3, 4});
    m.elements[2] = el("CPE4", {11, 12, 13, 14});
    m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 3}}, {}, {}};
    m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {{2, 1}}, {}, {}};
    SurfaceInteractionDef hard;
    hard.pressure_overclosure = "HARD";
    m.interactions["HARD"] = hard;
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.interaction = "HARD";
    m.contact_pairs.push_back(pair);
    return m;
}

TEST(HardContactEquations, ClosedSlaveNodesAreHeldOnTheMasterEdge) {
    const Model m = stacked_cpe4(0.001);
    ASSERT_TRUE(cpe4_cpe4_hard_n2s_direct_pair(m, m.contact_pairs[0]));
    const DofMap map = build_dof_map(m);
    AffineConstraints c;
    ASSERT_TRUE(append_cpe4_cpe4_hard_n2s_direct(c, m, map, nullptr));
    const int y11 = map.node_index.at(11) * map.dofs_per_node + 1;
    const int y12 = map.node_index.at(12) * map.dofs_per_node + 1;
    ASSERT_EQ(c.lines.size(), 2u);
    // u_y(11) - sum w u_y(master) = 0.001: the sunk node is lifted onto the edge.
    EXPECT_NEAR(c.lines.at(y11).inhomogeneity, 0.001, 1e-15);
    EXPECT_NEAR(c.lines.at(y12).inhomogeneity, 0.0, 1e-15);
    double weights = 0.0;
    for (const auto& [dof, coef] : c.lines.at(y11).entries) weights += coef;
    EXPECT_NEAR(weights, 1.0, 1e-12);

    // A prescribed slave DOF, or one already a slave, gets no equation.
    AffineConstraints held;
    const std::vector<int> prescribed{y11};
    append_cpe4_cpe4_hard_n2s_direct(held, m, map, nullptr, &prescribed);
    EXPECT_EQ(held.lines.count(y11), 0u);
    EXPECT_EQ(held.lines.count(y12), 1u);

    // Open by more than the closure tolerance: nothing.
    const Model open = stacked_cpe4(-1e-3);
    AffineConstraints none;
    append_cpe4_cpe4_hard_n2s_direct(none, open, build_dof_map(open), nullptr);
    EXPECT_EQ(none.lines.count(y11), 0u);
}

// After an increment: a held node pulled away, or an open one that went
// through the master, is named; a pressed held node and an open one above
// the master pass.
TEST(HardContactEquations, AfterTheIncrementTensionAndLatePenetrationAreNamed) {
    Model open_left = stacked_cpe4(0.0);
    open_left.nodes[11] = {0.5, 1.001, 0};
    const DofMap map = build_dof_map(open_left);
    AffineConstraints c;
    std::vector<DirectHardRow> rows;
    ASSERT_TRUE(append_cpe4_cpe4_hard_n2s_direct(c, open_left, map, nullptr, nullptr, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].slave_node, 12);
    EXPECT_NEAR(rows[0].normal[1], 1.0, 1e-15);
    const auto y = [&](std::int32_t node) { return map.node_index.at(node) * map.dofs_per_node + 1; };
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0), residual(u.size(), 0.0);
    // Pressed: the master pushes the slave up, so load minus internal force is negative along n.
    residual[static_cast<std::size_t>(y(12))] = -5.0;
    EXPECT_FALSE(check_cpe4_cpe4_hard_n2s_direct(open_left, map, u, residual, rows, nullptr, 5.0).found);
    residual[static_cast<std::size_t>(y(12))] = 5.0;
    DirectHardViolation v = check_cpe4_cpe4_hard_n2s_direct(open_left, map, u, residual, rows, nullptr, 5.0);
    ASSERT_TRUE(v.found);
    EXPECT_FALSE(v.penetration);
    EXPECT_EQ(v.node, 12);
    EXPECT_EQ(v.slave_surface, "SLAVE");
    EXPECT_EQ(v.master_surface, "MASTER");
    residual.assign(u.size(), 0.0);
    u[static_cast<std::size_t>(y(11))] = -0.002;  // the open node went 1e-3 through
    v = check_cpe4_cpe4_hard_n2s_direct(open_left, map, u, residual, rows, nullptr, 5.0);
    ASSERT_TRUE(v.found);
    EXPECT_TRUE(v.penetration);
    EXPECT_EQ(v.node, 11);
    EXPECT_NEAR(v.value, -0.001, 1e-12);
    // Both its DOFs prescribed: where it goes is the boundary condition's.
    std::vector<int> prescribed{y(11) - 1, y(11)};
    EXPECT_FALSE(check_cpe4_cpe4_hard_n2s_direct(open_left, map, u, residual, rows, &prescribed, 5.0).found);
    u[static_cast<std::size_t>(y(11))] = -0.0005;
    EXPECT_FALSE(check_cpe4_cpe4_hard_n2s_direct(open_left, map, u, residual, rows, nullptr, 5.0).found);
}

TEST(HardContactEquations, WhichPairsAreDirect) {
    Model m = stacked_cpe4(0.0);
    EXPECT_TRUE(cpe4_cpe4_hard_n2s_direct_pair(m, m.contact_pairs[0]));
    const auto direct_with = [&](auto change) {
        Model c = m;
        change(c);
        return cpe4_cpe4_hard_n2s_direct_pair(c, c.contact_pairs[0]);
    };
    EXPECT_FALSE(direct_with([](Model& c) { c.nlgeom = true; }));
    EXPECT_FALSE(direct_with([](Model& c) { c.interactions["HARD"].friction = 0.1; }));
    EXPECT_FALSE(direct_with([](Model& c) { c.interactions["HARD"].no_separation = true; }));
    EXPECT_FALSE(direct_with([](Model& c) { c.interactions["HARD"].penalty_stiffness = 1e6; }));
    EXPECT_FALSE(direct_with([](Model& c) { c.contact_pairs[0].type = "SURFACE TO SURFACE"; }));
    EXPECT_FALSE(direct_with([](Model& c) { c.elements[2].type = "CPS4"; }));
    EXPECT_FALSE(cps6_ss_rigid_hard_collinear_pair(m, m.contact_pairs[0]));
}

}  // namespace
}  // namespace quellarion
