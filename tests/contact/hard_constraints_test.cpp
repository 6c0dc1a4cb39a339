#include <gtest/gtest.h>

#include "assembly/affine_constraints.hpp"
#include "contact/hard_constraints.hpp"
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
