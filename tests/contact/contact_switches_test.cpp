// The contact switches as the penalty assembly receives them: feet held at
// the segment ends, and plane friction that slips at the Coulomb force.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "contact/assembly/penalty_assembly.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "contact/contact_fixtures.hpp"

namespace quellarion {
namespace {

using contact_test::el;

// A plane-strain square (master: its top edge, from (1, 1) to (0, 1)) and
// slave nodes of a node-based surface at the given x on that edge's line.
Model nodes_on_square(const std::vector<double>& slave_x, double mu) {
    Model m;
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}}};
    m.elements[1] = el("CPE4", {1, 2, 3, 4});
    m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 3}}, {}, {}};
    SurfaceDef slave{"SLAVE", {}, {}, {}};
    for (std::size_t k = 0; k < slave_x.size(); ++k) {
        const auto id = static_cast<std::int32_t>(11 + k);
        m.nodes[id] = {slave_x[k], 1.0, 0.0};
        slave.nodes.push_back(id);
    }
    m.surfaces["SLAVE"] = slave;
    contact_test::add_hard_pair(m, mu, 0.01);
    return m;
}

int dof(const DofMap& map, int node, int c) { return map.node_index.at(node) * map.dofs_per_node + c; }

struct Evaluation {
    std::vector<double> residual;
    std::vector<ActiveContactPoint> points;
    ContactTrackingState next;
};

Evaluation evaluate(const Model& m, const DofMap& map, const std::vector<double>& u, const ContactSwitches& sw) {
    Evaluation e;
    e.residual.assign(static_cast<std::size_t>(map.ndof), 0.0);
    TripletList trips;
    ContactTrackingState committed;
    committed.displacement.assign(static_cast<std::size_t>(map.ndof), 0.0);
    const PenaltyContactCall call{m, map, u, ContactStepTime{}, 50.0, 1.0, sw};
    assemble_penalty_contact_tracked(call, e.points, e.residual, trips, committed, e.next);
    return e;
}

// Slave nodes pressed 0.01 into the edge and slid along x.
std::vector<double> pressed(const Model& m, const DofMap& map, double slide) {
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (const int n : m.surfaces.at("SLAVE").nodes) {
        u[static_cast<std::size_t>(dof(map, n, 1))] = -0.01;
        u[static_cast<std::size_t>(dof(map, n, 0))] = slide;
    }
    return u;
}

TEST(ContactSwitches, ClampedSegmentEndsCarryAFootBeyondTheEdgeOnTheEndNode) {
    // The slave lies 10 % of the edge beyond its end at (0, 1): unclamped, the
    // foot on the extension gives the far end node (3) a pull; clamped, the
    // end node (4) takes the whole force. The normal force is the same.
    const Model m = nodes_on_square({-0.1}, 0.0);
    const DofMap map = build_dof_map(m);
    const std::vector<double> u = pressed(m, map, 0.0);
    const Evaluation extended = evaluate(m, map, u, ContactSwitches{});
    ContactSwitches clamp;
    clamp.clamp_segments = true;
    const Evaluation clamped = evaluate(m, map, u, clamp);
    ASSERT_EQ(extended.points.size(), 1u);
    ASSERT_EQ(clamped.points.size(), 1u);
    const auto fy = [&](const Evaluation& e, int node) { return e.residual[static_cast<std::size_t>(dof(map, node, 1))]; };
    const double normal = fy(extended, 11);
    EXPECT_GT(normal, 0.0);
    EXPECT_DOUBLE_EQ(fy(clamped, 11), normal);
    EXPECT_NEAR(fy(extended, 3), 0.1 * normal, 1e-12 * normal);
    EXPECT_NEAR(fy(extended, 4), -1.1 * normal, 1e-12 * normal);
    EXPECT_EQ(fy(clamped, 3), 0.0);
    EXPECT_NEAR(fy(clamped, 4), -normal, 1e-12 * normal);

    // A foot on the edge is the same either way.
    const Model inside = nodes_on_square({0.4}, 0.0);
    const DofMap inside_map = build_dof_map(inside);
    const std::vector<double> v = pressed(inside, inside_map, 0.0);
    EXPECT_EQ(evaluate(inside, inside_map, v, clamp).residual, evaluate(inside, inside_map, v, ContactSwitches{}).residual);
}

TEST(ContactSwitches, ForcedPlaneFrictionSlipTurnsAStickingPointIntoSlipAtTheCoulombForce) {
    // Within the elastic slip (0.004 of 0.01) the point sticks at k_t s; with
    // the switch it slips at mu N, and its stored slip is the full elastic slip.
    const double mu = 0.3, slide = 0.004;
    const Model m = nodes_on_square({0.4}, mu);
    const DofMap map = build_dof_map(m);
    const std::vector<double> u = pressed(m, map, slide);
    ContactSwitches slip;
    slip.plane_friction_force_slip = true;
    const Evaluation stick = evaluate(m, map, u, ContactSwitches{});
    const Evaluation forced = evaluate(m, map, u, slip);
    ASSERT_EQ(stick.points.size(), 1u);
    ASSERT_EQ(forced.points.size(), 1u);
    const std::size_t x = static_cast<std::size_t>(dof(map, 11, 0)), y = static_cast<std::size_t>(dof(map, 11, 1));
    const double normal = stick.residual[y];
    ASSERT_GT(normal, 0.0);
    EXPECT_DOUBLE_EQ(forced.residual[y], normal);
    EXPECT_NEAR(stick.residual[x], -mu * normal * slide / 0.01, 1e-12);
    EXPECT_NEAR(forced.residual[x], -mu * normal, 1e-12);
    EXPECT_EQ(stick.points[0].status, 2.0);
    EXPECT_EQ(forced.points[0].status, 1.0);
    ASSERT_EQ(stick.next.plane_friction_by_node.size(), 1u);
    ASSERT_EQ(forced.next.plane_friction_by_node.size(), 1u);
    const double stored_stick = stick.next.plane_friction_by_node.begin()->second;
    const double stored_forced = forced.next.plane_friction_by_node.begin()->second;
    EXPECT_NEAR(std::abs(stored_stick), slide, 1e-15);
    EXPECT_NEAR(std::abs(stored_forced), 0.01, 1e-15);
    EXPECT_EQ(std::signbit(stored_stick), std::signbit(stored_forced));

    // Past the elastic range both slip at the Coulomb force alike.
    const std::vector<double> far = pressed(m, map, 0.05);
    EXPECT_EQ(evaluate(m, map, far, slip).residual, evaluate(m, map, far, ContactSwitches{}).residual);
}

}  // namespace
}  // namespace quellarion
