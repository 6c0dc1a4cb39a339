/*
 * Checks the penalty contact assembly on a one-element master block with free slave nodes, and the
 * reduction of contact points to nodal fields. The assembly tests build a model, make a
 * displacement vector that presses the slave nodes in by known depths and slides them, and
 * assemble from a fixed committed state. The results are then held against central differences,
 * hand-computed forces or a second assembly. The committed state is read but not advanced, so
 * repeated evaluations start from the same history. The nodal output test needs no assembly and
 * fills its contact points by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "contact/output/nodal_output.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "contact/contact_fixtures.hpp"

namespace quellarion {
namespace {

using contact_test::el;

// A unit cube (master, top face at z = 1) and four free slave nodes, listed as a
// node-based surface, hovering over it or pressed into it.
Model node_on_block(double mu, double elastic_slip, bool plane) {
    // The slave nodes lie exactly on the master face, so the initial gap is zero and the
    // prescribed displacement alone sets the penetration. They also sit well inside its edges: the
    // largest slide used, 0.05, moves x = 0.7 only to 0.75.
    Model m;
    if (plane) {
        m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}},
                   {11, {0.3, 1.0, 0}}, {12, {0.7, 1.0, 0}}};
        m.elements[1] = el("CPE4", {1, 2, 3, 4});
        m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 3}}, {}, {}};
        // The face list is empty and the nodes are listed directly, which makes the surface
        // node-based. The force checks rely on this, because such a node counts with area 1 and
        // its force is simply stiffness times depth.
        m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {}, {}, {11, 12}};
    } else {
        m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}},
                   {5, {0, 0, 1}}, {6, {1, 0, 1}}, {7, {1, 1, 1}}, {8, {0, 1, 1}},
                   {11, {0.3, 0.3, 1}}, {12, {0.7, 0.3, 1}}, {13, {0.7, 0.6, 1}}, {14, {0.3, 0.6, 1}}};
        m.elements[1] = el("C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
        m.surfaces["MASTER"] = SurfaceDef{"MASTER", {{1, 2}}, {}, {}};
        m.surfaces["SLAVE"] = SurfaceDef{"SLAVE", {}, {}, {11, 12, 13, 14}};
    }
    contact_test::add_hard_pair(m, mu, elastic_slip);
    return m;
}

// Holds what one assembly call produced, with the tangent keyed by (row, column) so that single
// entries can be looked up.
struct Evaluation {
    std::vector<double> residual;
    std::map<std::pair<int, int>, double> tangent;
    std::vector<ActiveContactPoint> points;
    PenaltyContactSummary summary;
    ContactSlipMap next_slip;
};

Evaluation evaluate(const Model& m, const DofMap& map, const std::vector<double>& u,
                    const ContactTrackingState& committed, const PreparedContact* prepared = nullptr) {
    Evaluation e;
    // The vector must have its full size and be zero beforehand, so that it holds nothing but the
    // contact forces of this call.
    e.residual.assign(static_cast<std::size_t>(map.ndof), 0.0);
    TripletList trips;
    ContactTrackingState next;
    const PenaltyContactCall call{.model = m,
                                  .dof_map = map,
                                  .u = u,
                                  .step_time = ContactStepTime{},
                                  .fallback_modulus_factor = 50.0,
                                  .penalty_scale = 1.0,
                                  .switches = ContactSwitches{},
                                  .prepared = prepared};
    e.summary = assemble_penalty_contact_tracked(call, e.points, e.residual, trips, committed, next);
    // Several triplets may name the same matrix entry; their sum is the assembled value.
    for (const Triplet& t : trips) e.tangent[{t.row, t.col}] += t.value;
    e.next_slip = next.slip;
    return e;
}

// Index of displacement component c, counted from 0, of a node in the global vectors; at() throws
// for a node the map does not know.
int dof(const DofMap& map, int node, int c) { return map.node_index.at(node) * map.dofs_per_node + c; }

// The tangent is the derivative of the negated contact forces. Compare it
// with central differences where the foot and the normal stay put: every slave
// DOF on the slave rows, a slave's motion along the normal and a rigid motion
// of the master along it on every row. (The weights of the foot on the master
// move with a sliding slave node, and a warped master turns the normal; those
// parts lie outside the tangent.)
void expect_consistent_tangent(const Model& m, const std::vector<double>& u,
                               const ContactTrackingState& committed, const std::vector<int>& slave_nodes,
                               const std::vector<int>& master_nodes, int normal_dir, int dims) {
    const DofMap map = build_dof_map(m);
    const Evaluation base = evaluate(m, map, u, committed);
    // Without an active point both the tangent and the differences would be zero, and the
    // comparison would pass without testing anything.
    ASSERT_GT(base.summary.active_points, 0);
    // The step is tiny beside the depths of about 0.01, so a perturbed node stays in contact and
    // does not switch between sticking and slipping.
    const double h = 1e-7;
    // Moves the columns together by h and compares the summed tangent columns.
    const auto check = [&](const std::vector<int>& cols, const std::vector<int>& rows) {
        std::vector<double> up = u, down = u;
        for (const int col : cols) {
            up[static_cast<std::size_t>(col)] += h;
            down[static_cast<std::size_t>(col)] -= h;
        }
        const Evaluation plus = evaluate(m, map, up, committed);
        const Evaluation minus = evaluate(m, map, down, committed);
        for (const int row : rows) {
            // The minus sign turns the derivative of the residual, which holds the contact forces,
            // into that of their negative, which is what the tangent stores.
            const double fd = -(plus.residual[static_cast<std::size_t>(row)] -
                                minus.residual[static_cast<std::size_t>(row)]) / (2 * h);
            double k = 0.0;
            for (const int col : cols) {
                // An entry the assembly did not write counts as zero, so a missing coupling shows
                // up as a mismatch with the difference.
                const auto it = base.tangent.find({row, col});
                if (it != base.tangent.end()) k += it->second;
            }
            // The tolerance is relative for large stiffnesses and absolute near zero, where a
            // purely relative bound would reject rounding noise.
            EXPECT_NEAR(k, fd, 1e-5 * (1.0 + std::abs(fd))) << "row " << row << " col " << cols.front();
        }
    };
    std::vector<int> slave_rows, all_rows, master_normal;
    for (const int n : slave_nodes)
        for (int c = 0; c < dims; ++c) slave_rows.push_back(dof(map, n, c));
    for (int r = 0; r < map.ndof; ++r) all_rows.push_back(r);
    // Moving these nodes together keeps the master face flat and its normal fixed, which a single
    // node's motion would not.
    for (const int n : master_nodes) master_normal.push_back(dof(map, n, normal_dir));
    for (const int n : slave_nodes) {
        for (int c = 0; c < dims; ++c) check({dof(map, n, c)}, slave_rows);
        check({dof(map, n, normal_dir)}, all_rows);
    }
    check(master_normal, all_rows);
}

// Builds displacements that push the slave nodes in along the negative normal direction and slide
// them. Depths grow by a tenth per node so that mixed-up nodes would show: 0.01 gives 0.010,
// 0.011, 0.012 and 0.013. A negative depth lifts the nodes off instead.
std::vector<double> pressed(const Model& m, double depth, double slide_x, double slide_y, int normal_dir) {
    const DofMap map = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    int k = 0;
    for (const int n : m.surfaces.at("SLAVE").nodes) {
        u[static_cast<std::size_t>(dof(map, n, normal_dir))] = -depth * (1.0 + 0.1 * k++);
        u[static_cast<std::size_t>(dof(map, n, 0))] += slide_x;
        // In the plane case y is the normal direction, so a slide added here would alter the
        // depth.
        if (normal_dir != 1) u[static_cast<std::size_t>(dof(map, n, 1))] += slide_y;
    }
    return u;
}

TEST(PenaltyContact, TangentMatchesDifferencesFrictionlessStickingAndSlipping3D) {
    struct Case {
        const char* name;
        double mu;
        double slide;
    };
    // The slide has a y part of half its x part, so its length is about 1.118 times the listed
    // value. That gives 0.0022, inside the elastic slip of 0.01, for sticking and 0.056, well past
    // it, for slipping.
    for (const Case c : {Case{"frictionless", 0.0, 0.002}, Case{"sticking", 0.3, 0.002},
                         Case{"slipping", 0.3, 0.05}}) {
        SCOPED_TRACE(c.name);
        const Model m = node_on_block(c.mu, 0.01, false);
        ContactTrackingState committed;
        // Zero committed displacements make the whole slide count as slip of this one evaluation.
        committed.displacement.assign(static_cast<std::size_t>(build_dof_map(m).ndof), 0.0);
        const std::vector<double> u = pressed(m, 0.01, c.slide, 0.5 * c.slide, 2);
        expect_consistent_tangent(m, u, committed, {11, 12, 13, 14}, {5, 6, 7, 8}, 2, 3);
    }
}

TEST(PenaltyContact, TangentMatchesDifferencesInPlane) {
    // One slide on either side of the elastic slip 0.01: the first sticks, the second slips.
    for (const double slide : {0.002, 0.05}) {
        SCOPED_TRACE(slide);
        const Model m = node_on_block(0.3, 0.01, true);
        ContactTrackingState committed;
        committed.displacement.assign(static_cast<std::size_t>(build_dof_map(m).ndof), 0.0);
        const std::vector<double> u = pressed(m, 0.01, slide, 0.0, 1);
        expect_consistent_tangent(m, u, committed, {11, 12}, {3, 4}, 1, 2);
    }
}

// With the four depths the normal force is 1000 * 0.046 = 46, so the friction limit is 0.3 * 46 =
// 13.8. The slide of 0.05 exceeds the elastic slip of 0.01, so the full limit acts.
TEST(PenaltyContact, ForcesAreThePenaltyPressureAndCoulombLimit) {
    const Model m = node_on_block(0.3, 0.01, false);
    const DofMap map = build_dof_map(m);
    ContactTrackingState committed;
    committed.displacement.assign(static_cast<std::size_t>(map.ndof), 0.0);
    const std::vector<double> u = pressed(m, 0.01, 0.05, 0.0, 2);
    const Evaluation e = evaluate(m, map, u, committed);
    ASSERT_EQ(e.points.size(), 4u);
    double fz = 0.0, fx = 0.0;
    for (const int n : {11, 12, 13, 14}) {
        fz += e.residual[static_cast<std::size_t>(dof(map, n, 2))];
        fx += e.residual[static_cast<std::size_t>(dof(map, n, 0))];
    }
    // Area 1 per node (a node-based surface), k = 1000, depths 0.010 .. 0.013.
    EXPECT_NEAR(fz, 1000.0 * (0.010 + 0.011 + 0.012 + 0.013), 1e-9);
    EXPECT_NEAR(e.summary.total_normal_force, fz, 1e-9);
    // The deepest node sets this value; it is not a mean over the points.
    EXPECT_NEAR(e.summary.max_penetration, 0.013, 1e-12);
    // Sliding +x past the stick range: the slave is dragged back at mu N.
    EXPECT_NEAR(fx, -0.3 * fz, 1e-9);
    // Status 1 marks a slipping point; a sticking one carries 2.
    for (const ActiveContactPoint& p : e.points) EXPECT_EQ(p.status, 1.0);
    // The master carries the opposite forces.
    double master_z = 0.0;
    for (const int n : {5, 6, 7, 8}) master_z += e.residual[static_cast<std::size_t>(dof(map, n, 2))];
    EXPECT_NEAR(master_z, -fz, 1e-9);
    // Open nodes give nothing.
    const Evaluation open = evaluate(m, map, pressed(m, -0.01, 0.0, 0.0, 2), committed);
    // Open nodes must be left out of the list altogether, not reported with zero force.
    EXPECT_TRUE(open.points.empty());
    EXPECT_EQ(open.summary.active_points, 0);
}

TEST(PenaltyContact, PlaneFrictionSticksThenSlidesAtTheCoulombForce) {
    const Model m = node_on_block(0.3, 0.01, true);
    const DofMap map = build_dof_map(m);
    ContactTrackingState committed;
    committed.displacement.assign(static_cast<std::size_t>(map.ndof), 0.0);
    // The normal force is 1000 * 0.021 = 21. A slide of 0.004 is 0.4 of the elastic slip and gives
    // 0.4 * 6.3 = 2.52; a slide of 0.05 gives the limit 6.3.
    for (const auto& [slide, status] : {std::pair{0.004, 2.0}, std::pair{0.05, 1.0}}) {
        SCOPED_TRACE(slide);
        const Evaluation e = evaluate(m, map, pressed(m, 0.01, slide, 0.0, 1), committed);
        ASSERT_EQ(e.points.size(), 2u);
        double fx = 0.0, fy = 0.0;
        for (const int n : {11, 12}) {
            fx += e.residual[static_cast<std::size_t>(dof(map, n, 0))];
            fy += e.residual[static_cast<std::size_t>(dof(map, n, 1))];
        }
        EXPECT_NEAR(fy, 1000.0 * (0.010 + 0.011), 1e-9);
        // Within the elastic range the force is k_t s = mu N s / L_e; past it, mu N.
        const double expected = slide < 0.01 ? 0.3 * fy * slide / 0.01 : 0.3 * fy;
        EXPECT_NEAR(std::abs(fx), expected, 1e-9);
        EXPECT_LT(fx, 0.0);  // the slave is held back against its slide
        for (const ActiveContactPoint& p : e.points) EXPECT_EQ(p.status, status);
    }
}

TEST(PenaltyContact, SameInputsSameOutputsAndNoPairsLeaveEverythingAlone) {
    const Model m = node_on_block(0.3, 0.01, false);
    const DofMap map = build_dof_map(m);
    ContactTrackingState committed;
    committed.displacement.assign(static_cast<std::size_t>(map.ndof), 0.0);
    // An arbitrary entry in the committed state, there to show below that it reaches the next
    // state even when no pair is assembled.
    committed.no_separation_points.insert({"A", "B", 1});
    const std::vector<double> u = pressed(m, 0.01, 0.003, 0.0, 2);
    const Evaluation a = evaluate(m, map, u, committed);
    const Evaluation b = evaluate(m, map, u, committed);
    // The comparison is exact, not within a tolerance: repeating a call must reproduce the same
    // bits.
    EXPECT_EQ(a.residual, b.residual);
    EXPECT_EQ(a.tangent, b.tangent);

    Model none = m;
    none.contact_pairs.clear();
    std::vector<double> residual(static_cast<std::size_t>(map.ndof), 0.0);
    TripletList trips;
    // The point list and the slip map start with stale content, so the checks below prove that the
    // call clears its outputs even when it has no pairs to work on.
    std::vector<ActiveContactPoint> points(3);
    ContactTrackingState next;
    next.slip[5] = {1, 2, 3};
    // The members are given by position, so this line depends on their declaration order in the
    // struct; the prepared pairs are left at their default.
    const PenaltyContactCall call{none, map, u, ContactStepTime{}, 50.0, 1.0, ContactSwitches{}};
    const PenaltyContactSummary s = assemble_penalty_contact_tracked(call, points, residual, trips, committed, next);
    EXPECT_EQ(s.active_points, 0);
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(trips.empty());
    EXPECT_TRUE(next.slip.empty());
    EXPECT_EQ(next.no_separation_points, committed.no_separation_points);
}

// Pairs prepared once serve every later call of the same model unchanged; a
// preparation whose pairs are not the model's is refused.
TEST(PenaltyContact, PreparedPairsAssembleAsPairsPreparedByTheCall) {
    const Model m = node_on_block(0.3, 0.01, false);
    const DofMap map = build_dof_map(m);
    ContactTrackingState committed;
    committed.displacement.assign(static_cast<std::size_t>(map.ndof), 0.0);
    const PreparedContact prepared = prepare_contact(m);
    // The same preparation serves both displacement states, so it must not depend on the slide.
    for (const double slide : {0.0, 0.003}) {
        const std::vector<double> u = pressed(m, 0.01, slide, 0.0, 2);
        const Evaluation own = evaluate(m, map, u, committed);
        const Evaluation held = evaluate(m, map, u, committed, &prepared);
        ASSERT_GT(own.summary.active_points, 0);
        EXPECT_EQ(own.residual, held.residual);
        EXPECT_EQ(own.tangent, held.tangent);
        EXPECT_EQ(own.summary.active_points, held.summary.active_points);
        EXPECT_EQ(own.next_slip, held.next_slip);
    }
    Model two = m;
    // A duplicate of the existing pair leaves the preparation one pair short of the model. The
    // nodes are unchanged, so the map and the displacements still fit, and the mismatch of pairs
    // is what throws.
    two.contact_pairs.push_back(two.contact_pairs[0]);
    EXPECT_THROW(evaluate(two, map, pressed(m, 0.01, 0.0, 0.0, 2), committed, &prepared), std::logic_error);
}

TEST(NodalContactOutput, WeightsAreasAndReductions) {
    Model m;
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {2, 0, 0}}};
    std::vector<ActiveContactPoint> points(3);
    points[0].nodes = {1, 2};
    points[0].weights = {0.25};  // node 2 has no weight: it takes nothing
    points[0].area = 2.0;
    points[0].normal_force = 8.0;
    points[0].shear1 = 1.0;
    points[0].gap = -0.01;
    points[0].status = 1.0;
    points[1].nodes = {1};
    points[1].weights = {0.75};
    points[1].area = 2.0;
    points[1].normal_force = 4.0;
    points[1].shear1 = 3.0;
    points[1].gap = 0.02;
    points[1].status = 2.0;
    points[2].slave_node = 0;  // no node at all: nothing
    // A large force, so that it would stand out in the sums if this point were counted.
    points[2].normal_force = 100.0;
    FieldResult frame;
    compute_contact_nodal_fields(m, points, frame);
    EXPECT_DOUBLE_EQ(frame.contact_cnormf.at(1), 0.25 * 8.0 + 0.75 * 4.0);
    EXPECT_DOUBLE_EQ(frame.contact_carea.at(1), 2.0);
    EXPECT_DOUBLE_EQ(frame.contact_cshear1.at(1), 2.5);
    // Gap and status are not averaged: the node shows the smaller gap, -0.01 rather than 0.02, and
    // the larger status, 2 rather than 1.
    EXPECT_DOUBLE_EQ(frame.contact_copen.at(1), -0.01);
    EXPECT_DOUBLE_EQ(frame.contact_cstatus.at(1), 2.0);
    EXPECT_DOUBLE_EQ(frame.contact_carea.at(2), 0.0);
    // With zero area the pressure must come out as 0; a plain division would give a NaN and fail
    // here.
    EXPECT_DOUBLE_EQ(frame.contact_cpres.at(2), 0.0);
    // Node 3 belongs to no contact point but still needs an entry, since at() would throw without
    // one.
    EXPECT_DOUBLE_EQ(frame.contact_cnormf.at(3), 0.0);
}

}  // namespace
}  // namespace quellarion
