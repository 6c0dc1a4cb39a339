/*
 * Builds small models in memory and checks which DOFs are held at a given value, and which free
 * bodies get automatic pins against rigid motion. Each model goes through the same path:
 * build_dof_map numbers the DOFs, prescribed_dofs turns model and map into a list, and by_node
 * turns that list back into node and DOF pairs. The map has to come from the model as it stands at
 * that moment, so the tests finish their edits before building it, or build it again. Later tests
 * put a load vector on the pins and measure their reaction. The last one runs the whole program on
 * decks and compares the warning lines it prints and logs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/dof_map.hpp"
#include "assembly/prescribed_dofs.hpp"
#include "fixtures/block_model.hpp"
#include "driver/program_run.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

using test::make_block;

// (node, DOF) -> value of the prescribed list, for readable expectations.
std::map<std::pair<int, int>, double> by_node(const PrescribedDofs& p, const DofMap& map) {
    // Undoes the global numbering, position * dofs_per_node + (DOF - 1). With 3 DOFs per node,
    // global DOF 5 is position 1 and DOF 5 % 3 + 1 = 3. A DOF listed twice would collapse into one
    // key here, so expect_sorted looks for duplicates separately.
    std::map<std::pair<int, int>, double> out;
    for (std::size_t i = 0; i < p.dofs.size(); ++i) {
        const int k = p.dofs[i] / map.dofs_per_node;
        out[{map.node_ids[static_cast<std::size_t>(k)], p.dofs[i] % map.dofs_per_node + 1}] =
            p.values[i];
    }
    return out;
}

// The comparison is strict, so a repeated DOF fails as well as a wrong order. The loop starts at
// 1, which lets empty and one-entry lists pass.
void expect_sorted(const PrescribedDofs& p) {
    ASSERT_EQ(p.dofs.size(), p.values.size());
    for (std::size_t i = 1; i < p.dofs.size(); ++i) EXPECT_LT(p.dofs[i - 1], p.dofs[i]);
}

Element elem(const std::string& type, std::vector<std::int32_t> nodes) {
    Element e;
    e.type = type;
    e.nodes = std::move(nodes);
    return e;
}

// Corner 1 is the origin, 2 is (1,0,0) and 8 is (1,1,1). After 1 and 8 are held, the cube can
// still turn about the diagonal through them. A turn along (1,1,1) moves node 2 by (1,1,1) x
// (1,0,0) = (0,1,-1), so one pin on its DOF 3 stops it.
TEST(PrescribedDofs, UnsupportedCubeGetsSixPins) {
    const Model m = make_block(1, 1, 1, 1, 1, 1);
    const DofMap map = build_dof_map(m);
    const PrescribedDofs p = prescribed_dofs(m, map);
    expect_sorted(p);
    // Lowest node 1 on all three; farthest node 8 across x; node 2 against the
    // rotation about that line.
    const std::map<std::pair<int, int>, double> expected = {
        {{1, 1}, 0.0}, {{1, 2}, 0.0}, {{1, 3}, 0.0}, {{2, 3}, 0.0}, {{8, 2}, 0.0}, {{8, 3}, 0.0}};
    EXPECT_EQ(by_node(p, map), expected);
    ASSERT_EQ(p.auto_supports.size(), 1u);
    EXPECT_EQ(p.auto_supports[0].first_node, 1);
    EXPECT_EQ(p.auto_supports[0].node_count, 8);
    // The message names the pins in the order they were chosen, nodes 1, 8, 2, while p.dofs is in
    // ascending order.
    EXPECT_EQ(auto_support_warning(p.auto_supports[0]),
              "[WARN] 节点组无平动边界条件，已自动固定刚体运动 first_node=1 nodes=8 "
              "pinned=1:1,1:2,1:3,8:2,8:3,2:3");
}

// The number of pins follows from the rigid motions that move some node. Points on a line do not
// feel a turn about that line, which leaves 5. Coincident points feel no turn at all, which leaves
// 3. A real triangle needs all 6.
TEST(PrescribedDofs, CollinearAndCoincidentGroups) {
    struct Case {
        const char* name;
        // Positions of nodes 2 and 3; node 1 stays at the origin.
        std::array<double, 3> p2, p3;
        std::size_t pins;
    };
    const Case cases[] = {
        {"collinear along y", {0, 1, 0}, {0, 2, 0}, 5},
        {"coincident", {0, 0, 0}, {0, 0, 0}, 3},
        {"triangle", {2, 0, 0}, {0, 0, 3}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.nodes[1] = {0, 0, 0};
        m.nodes[2] = c.p2;
        m.nodes[3] = c.p3;
        m.elements[1] = elem("T3D2", {1, 2});
        m.elements[2] = elem("T3D2", {2, 3});
        const DofMap map = build_dof_map(m);
        const PrescribedDofs p = prescribed_dofs(m, map);
        // The model has no boundary values, so the whole list consists of automatic pins and must
        // agree in length with the pinned record below.
        EXPECT_EQ(p.dofs.size(), c.pins);
        ASSERT_EQ(p.auto_supports.size(), 1u);
        EXPECT_EQ(p.auto_supports[0].pinned.size(), c.pins);
    }
}

TEST(PrescribedDofs, TranslationalBoundarySuppressesSupportsRotationalDoesNot) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    // Forces rotational DOFs into the map, so that DOF 4 of node 3 exists and can be prescribed.
    m.rotations_needed = true;  // 6 DOFs per node with solids
    m.boundary_values[{3, 4}] = 0.0;
    DofMap map = build_dof_map(m);
    ASSERT_EQ(map.dofs_per_node, 6);
    PrescribedDofs p = prescribed_dofs(m, map);
    EXPECT_EQ(p.dofs.size(), 7u);  // the rotation plus six automatic pins
    EXPECT_EQ(p.auto_supports.size(), 1u);

    // A single translational value, here a non-zero one on another node, is enough to drop all six
    // pins. The group then keeps just the two values the model states.
    m.boundary_values[{5, 2}] = 0.25;
    map = build_dof_map(m);
    p = prescribed_dofs(m, map);
    const std::map<std::pair<int, int>, double> expected = {{{3, 4}, 0.0}, {{5, 2}, 0.25}};
    EXPECT_EQ(by_node(p, map), expected);
    EXPECT_TRUE(p.auto_supports.empty());
}

// An entry the map cannot place has to be dropped, not turned into an index. Node 1 sits at
// position 0, so its DOF 4 would give 0 * 3 + 4 - 1 = 3, which is DOF 1 of the second node.
TEST(PrescribedDofs, BoundaryEntriesOutsideTheMapProduceNothing) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.boundary_values[{1, 1}] = 0.0;
    m.boundary_values[{1, 4}] = 1.0;    // rotation of a 3-DOF model
    m.boundary_values[{999, 1}] = 2.0;  // unknown node, still supports nothing
    const DofMap map = build_dof_map(m);
    const PrescribedDofs p = prescribed_dofs(m, map);
    // The value on node 1, DOF 1 also counts as support for the cube, so no automatic pins join
    // the list.
    const std::map<std::pair<int, int>, double> expected = {{{1, 1}, 0.0}};
    EXPECT_EQ(by_node(p, map), expected);
}

TEST(PrescribedDofs, UnreferencedAndLoadOnlyNodes) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.boundary_values[{1, 1}] = 0.0;
    m.boundary_values[{1, 2}] = 0.0;
    m.boundary_values[{1, 3}] = 0.0;
    m.nodes[50] = {5, 5, 5};  // referenced by nothing
    m.nodes[60] = {6, 6, 6};  // carries a load only
    // The load makes node 60 a group of one point, which needs three translational pins and no
    // more.
    m.cload_values[{60, 2}] = 10.0;
    const DofMap map = build_dof_map(m);
    const PrescribedDofs p = prescribed_dofs(m, map);
    const auto got = by_node(p, map);
    for (int d = 1; d <= 3; ++d) {
        EXPECT_EQ(got.count({50, d}), 1u);
        EXPECT_EQ(got.count({60, d}), 1u);
    }
    // Three boundary values on node 1, three pins on node 50 and three on node 60 make 9; nothing
    // else of the cube may be held.
    EXPECT_EQ(got.size(), 9u);
    // Only the loaded node is a pinned body worth a warning.
    ASSERT_EQ(p.auto_supports.size(), 1u);
    EXPECT_EQ(p.auto_supports[0].first_node, 60);
    std::ostringstream os;
    // The report writes the same text as auto_support_warning and ends it with a line break.
    report_auto_supports(p, os);
    EXPECT_EQ(os.str(),
              "[WARN] 节点组无平动边界条件，已自动固定刚体运动 first_node=60 nodes=1 "
              "pinned=60:1,60:2,60:3\n");
}

// Two separate cubes are linked in one of four ways or not at all. Any link makes them one group,
// so the support of the first cube also counts for the second.
TEST(PrescribedDofs, JoinedBodiesShareOneSupport) {
    enum Join { kTie, kContact, kSpring, kEquation, kNone };
    for (Join join : {kTie, kContact, kSpring, kEquation, kNone}) {
        SCOPED_TRACE(static_cast<int>(join));
        Model m = make_block(1, 1, 1, 1, 1, 1);
        // A second cube, ids 101..108, beside the first.
        for (int i = 1; i <= 8; ++i) {
            auto xyz = m.nodes.at(i);
            // The first cube spans x = 0..1 and the copy x = 2..3. No nodes coincide, so the link
            // under test is all that can connect them.
            xyz[0] += 2.0;
            m.nodes[100 + i] = xyz;
        }
        Element e = m.elements.at(1);
        for (auto& n : e.nodes) n += 100;
        m.elements[2] = e;
        m.elsets["ALL"].push_back(2);
        SurfaceDef a, b;
        // These are the two faces that look at each other, x = 1 of the first cube and x = 2 of
        // the second. They are defined in every case, kNone included, so the mere presence of
        // surfaces must not join anything.
        a.nodes = {2, 4, 6, 8};
        b.nodes = {101, 103, 105, 107};
        m.surfaces["A"] = a;
        m.surfaces["B"] = b;
        if (join == kTie) {
            TieDef t;
            t.slave = "A";
            t.master = "B";
            m.ties.push_back(t);
        } else if (join == kContact) {
            ContactPairDef c;
            c.slave = "A";
            c.master = "B";
            m.contact_pairs.push_back(c);
        } else if (join == kSpring) {
            SpringDef s;
            s.node1 = 8;
            s.node2 = 101;
            m.springs.push_back(s);
        } else if (join == kEquation) {
            EquationDef eq;
            // States u1(node 4) - u1(node 103) = 0. An equation in one direction is already enough
            // to join the groups.
            eq.terms = {{4, 1, 1.0}, {103, 1, -1.0}};
            m.equations.push_back(eq);
        }
        // The single boundary value sits on the first cube; the second has support only if the
        // link carries it over.
        m.boundary_values[{1, 1}] = 0.0;
        const DofMap map = build_dof_map(m);
        const PrescribedDofs p = prescribed_dofs(m, map);
        if (join == kNone) {
            ASSERT_EQ(p.auto_supports.size(), 1u);
            EXPECT_EQ(p.auto_supports[0].first_node, 101);
            // One boundary value plus six pins for the second cube, whose lowest node is 101.
            EXPECT_EQ(p.dofs.size(), 7u);
        } else {
            EXPECT_TRUE(p.auto_supports.empty());
            EXPECT_EQ(p.dofs.size(), 1u);
        }
    }
}

// Two cubes, the second numbered from `offset`: compact numbers and widely
// spread ones must group the same way, joined by a spring or left apart.
TEST(PrescribedDofs, GroupsDoNotDependOnHowNodesAreNumbered) {
    // The largest node number is 40000008 for just 16 nodes, so grouping must cope with numbers
    // far larger than the node count.
    for (const std::int32_t offset : {100, 5000, 40000000}) {
        for (const bool joined : {true, false}) {
            SCOPED_TRACE(std::to_string(offset) + (joined ? " joined" : " apart"));
            Model m = make_block(1, 1, 1, 1, 1, 1);
            for (int i = 1; i <= 8; ++i) {
                auto xyz = m.nodes.at(i);
                xyz[0] += 2.0;
                m.nodes[offset + i] = xyz;
            }
            Element e = m.elements.at(1);
            for (auto& n : e.nodes) n += offset;
            m.elements[2] = e;
            m.elsets["ALL"].push_back(2);
            if (joined) {
                SpringDef s;
                s.node1 = 8;
                // The spring runs from the last node of the first cube to the first node of the
                // second.
                s.node2 = offset + 1;
                m.springs.push_back(s);
            }
            m.boundary_values[{1, 1}] = 0.0;
            const DofMap map = build_dof_map(m);
            const PrescribedDofs p = prescribed_dofs(m, map);
            expect_sorted(p);
            if (joined) {
                EXPECT_TRUE(p.auto_supports.empty());
                EXPECT_EQ(p.dofs.size(), 1u);
            } else {
                ASSERT_EQ(p.auto_supports.size(), 1u);
                EXPECT_EQ(p.auto_supports[0].first_node, offset + 1);
                EXPECT_EQ(p.auto_supports[0].node_count, 8);
                // The boundary value of the first cube and six pins on the second, the same count
                // for each offset.
                EXPECT_EQ(p.dofs.size(), 7u);
            }
        }
    }
}

TEST(PrescribedDofs, CouplingReferenceNode) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.nodes[100] = {0.5, 0.5, 2.0};
    CouplingDef c;
    c.ref_node = 100;
    // The mask has one bit per DOF, with the lowest bit for DOF 1: 2 is binary 010, which is DOF
    // 2.
    c.dof_mask = 2;  // couples DOF 2 only: no translational join
    c.nodes = {5, 6, 7};
    m.couplings.push_back(c);
    // Three different values let the check tell which coupled node the reference node took its
    // value from.
    m.boundary_values[{5, 1}] = 0.1;
    m.boundary_values[{6, 1}] = 0.2;
    m.boundary_values[{7, 1}] = 0.3;
    const DofMap map = build_dof_map(m);
    const PrescribedDofs p = prescribed_dofs(m, map);
    const auto got = by_node(p, map);
    // Every coupled node fixed on DOF 1: the reference takes the last value.
    EXPECT_DOUBLE_EQ(got.at({100, 1}), 0.3);
    // The reference node is a group of its own; its lowest-node pins skip the
    // coupled DOF 2, and its DOF 1 already holds the coupled value.
    EXPECT_EQ(got.count({100, 2}), 0u);
    EXPECT_DOUBLE_EQ(got.at({100, 3}), 0.0);
    // The values on nodes 5 to 7 are translational and support the cube, so the one record left
    // belongs to node 100.
    ASSERT_EQ(p.auto_supports.size(), 1u);
    EXPECT_EQ(p.auto_supports[0].pinned,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{100, 3}}));
}

TEST(PrescribedDofs, OutOfPlanePinsOfPlaneNodes) {
    Model m;
    // Integer arithmetic places the nodes: 1 at (1,0), 2 at (2,0), 3 at (0,0), 4 at (1,1), 5 at
    // (2,1) and 6 at (0,1), all with z = 0.
    for (int i = 1; i <= 6; ++i) m.nodes[i] = {double(i % 3), double(i / 4), 0.0};
    m.nodes[7] = {0, 0, 1};
    m.elements[1] = elem("CPS4", {1, 2, 5, 4});
    m.elements[2] = elem("CPE4", {2, 3, 6, 5});
    m.elements[3] = elem("C3D4", {1, 2, 4, 7});  // shares nodes 1, 2, 4 with the plane
    m.boundary_values[{3, 1}] = 0.0;
    m.boundary_values[{6, 3}] = 0.7;
    const DofMap map = build_dof_map(m);
    const PrescribedDofs p = prescribed_dofs(m, map);
    const auto got = by_node(p, map);
    // Nodes 1, 2 and 4 also belong to the tetrahedron, which gives them stiffness along z, so
    // holding them there would constrain the solid. Nodes 3, 5 and 6 have plane elements alone.
    EXPECT_EQ(got.count({1, 3}), 0u);
    EXPECT_EQ(got.count({2, 3}), 0u);
    EXPECT_EQ(got.count({4, 3}), 0u);
    EXPECT_DOUBLE_EQ(got.at({3, 3}), 0.0);
    EXPECT_DOUBLE_EQ(got.at({5, 3}), 0.0);
    EXPECT_DOUBLE_EQ(got.at({6, 3}), 0.7);  // the boundary value wins
    // The elements share nodes and form one group, so the value on node 3, DOF 1 supports all of
    // it.
    EXPECT_TRUE(p.auto_supports.empty());
}

// The plane element comes last, after the solid that shares its first nodes:
// its own nodes are still held out of the plane.
TEST(PrescribedDofs, PlaneElementAfterTheSolids) {
    Model m;
    for (int i = 1; i <= 6; ++i) m.nodes[i] = {double(i % 3), double(i / 4), 0.0};
    m.nodes[7] = {0, 0, 1};
    m.elements[1] = elem("C3D4", {1, 2, 4, 7});
    m.elements[9] = elem("CPS4", {1, 2, 5, 4});
    // Node 1 is held in all three directions. This supports the group, so a value found on node 5
    // comes from the plane rule and not from an automatic support.
    m.boundary_values[{1, 1}] = 0.0;
    m.boundary_values[{1, 2}] = 0.0;
    m.boundary_values[{1, 3}] = 0.0;
    const DofMap map = build_dof_map(m);
    const auto got = by_node(prescribed_dofs(m, map), map);
    EXPECT_EQ(got.count({2, 3}), 0u);
    EXPECT_EQ(got.count({4, 3}), 0u);
    EXPECT_DOUBLE_EQ(got.at({5, 3}), 0.0);
    // The plane rule holds DOF 3 alone; movement within the plane stays free.
    EXPECT_EQ(got.count({5, 1}), 0u);
}

TEST(PrescribedDofs, EmptyModel) {
    const Model m;
    const PrescribedDofs p = prescribed_dofs(m, build_dof_map(m));
    EXPECT_TRUE(p.dofs.empty());
    EXPECT_TRUE(p.values.empty());
}

TEST(PrescribedDofs, ReactionOfAnUnbalancedFreeBody) {
    // A brick [0,1]^3 without supports; the pins are 1:1-3, 8:2, 8:3 and 2:3.
    Model m = make_block(1, 1, 1, 1, 1, 1);
    const DofMap map = build_dof_map(m);
    struct Case {
        const char* name;
        std::map<std::pair<int, int>, double> loads;  // (node, DOF) -> value
        bool unbalanced;
        // Expected sizes of the resultant force and of the moment about node 1.
        double force, moment;
    };
    // The corner load (0,5,0) at (1,1,1) has the moment (1,1,1) x (0,5,0) = (-5,0,5), of size 5 *
    // sqrt(2). The edge pair acts along one line and cancels fully. The couple has no net force,
    // but 4 times the arm 1 leaves a moment of 4, so force alone cannot decide the balance.
    const std::vector<Case> cases = {
        {"no load", {}, false, 0.0, 0.0},
        {"balanced pair along an edge", {{{1, 1}, -3.0}, {{2, 1}, 3.0}}, false, 0.0, 0.0},
        {"one corner load", {{{8, 2}, 5.0}}, true, 5.0, 5.0 * std::sqrt(2.0)},
        {"a couple", {{{2, 2}, 4.0}, {{1, 2}, -4.0}}, true, 0.0, 4.0},
    };
    for (const Case& c : cases) {
        // Measuring writes its results into the supports, so each case starts from a fresh list.
        PrescribedDofs p = prescribed_dofs(m, map);
        ASSERT_EQ(p.auto_supports.size(), 1u);
        std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
        for (const auto& [key, v] : c.loads) {
            // The map has 3 DOFs per node: node 8 at position 7 with DOF 2 goes to 7 * 3 + 2 - 1 =
            // 22.
            f[static_cast<std::size_t>(map.node_index.at(key.first) * 3 + key.second - 1)] = v;
        }
        measure_auto_support_loads(p, m, build_node_transforms(m), map, f);
        const AutoSupport& s = p.auto_supports[0];
        EXPECT_EQ(s.nodes.size(), 8u) << c.name;
        EXPECT_EQ(s.unbalanced, c.unbalanced) << c.name;
        EXPECT_NEAR(s.reaction_force, c.force, 1e-12) << c.name;
        EXPECT_NEAR(s.reaction_moment, c.moment, 1e-12) << c.name;
        // The phrase about unbalanced external load may appear in the message only when the flag
        // is set.
        const bool noted = auto_support_message(s).find("外载不平衡") != std::string::npos;
        EXPECT_EQ(noted, c.unbalanced) << c.name;
    }
    PrescribedDofs p = prescribed_dofs(m, map);
    // The load vector must have one entry per DOF; the cube has 24, so a length of 3 is refused.
    EXPECT_THROW(measure_auto_support_loads(p, m, build_node_transforms(m), map, std::vector<double>(3, 0.0)),
                 std::invalid_argument);
}

// A free body held only by the automatic supports is reported through the
// program, with the reaction its pins carry when its load is unbalanced.
class AutoSupportProgram : public qlr_test::ProgramTest {};

TEST_F(AutoSupportProgram, FreeBodiesAreReportedWithTheirReaction) {
    const std::filesystem::path decks = std::filesystem::path(QLR_TEST_DECKS) / "autosupport";
    const std::string cube_pins =
        "[WARN] 节点组无平动边界条件，已自动固定刚体运动 first_node=101 nodes=8 "
        "pinned=101:1,101:2,101:3,107:2,107:3,102:3";
    const std::string orphan_pins =
        "[WARN] 节点组无平动边界条件，已自动固定刚体运动 first_node=50 nodes=1 pinned=50:1,50:2,50:3";
    // Follows the pin list on the same line when the load of the group is unbalanced, and is
    // itself followed by the numbers.
    const std::string note = "；该节点组外载不平衡，载荷由自动固定点而非模型承担 ";
    struct Case {
        const char* deck;
        std::string run_line;  // the whole warning line of a run
        // A -check run prints the bare pin warning even for an unbalanced deck, so this line has
        // no reaction.
        std::string check_line;
    };
    // The moment of 7.071067811865 is 5 * sqrt(2), as for the corner load above. On the orphan
    // node the load acts at the pinned point itself, so its moment is zero.
    const std::vector<Case> cases = {
        {"free_loaded_body.inp",
         cube_pins + note +
             "reaction=5.000000000000e+00 moment=7.071067811865e+00 applied=5.000000000000e+00",
         cube_pins},
        {"free_balanced_body.inp", cube_pins, cube_pins},
        {"load_on_orphan_node.inp",
         orphan_pins + note +
             "reaction=7.000000000000e+00 moment=0.000000000000e+00 applied=7.000000000000e+00",
         orphan_pins},
    };
    for (const Case& c : cases) {
        const std::string deck = (decks / c.deck).string();
        const auto run = qlr_test::run_program(dir, {"-inp", deck, "-out", rd().string()});
        EXPECT_EQ(run.code, 0) << c.deck << "\n" << run.out << run.err;
        // The line breaks on both sides demand the entire line. For the balanced deck this also
        // proves that no reaction note follows the pins.
        EXPECT_NE(run.out.find("\n" + c.run_line + "\n"), std::string::npos) << c.deck << "\n" << run.out;
        // The log is named after the deck, for example free_loaded_body.log for
        // free_loaded_body.inp.
        const std::string stem = std::filesystem::path(c.deck).stem().string();
        const std::string log = qlr_test::slurp(rd() / (stem + ".log"));
        EXPECT_NE(log.find(c.run_line + "\n"), std::string::npos) << c.deck;
        // Exactly one warning line for the group.
        EXPECT_EQ(run.out.find("节点组无平动边界条件"), run.out.rfind("节点组无平动边界条件")) << c.deck;

        const auto check = qlr_test::run_program(dir, {"-inp", deck, "-out", rd().string(), "-check"});
        EXPECT_EQ(check.code, 0) << c.deck << "\n" << check.out << check.err;
        EXPECT_NE(check.out.find("\n" + c.check_line + "\n"), std::string::npos) << c.deck << "\n"
                                                                               << check.out;
    }
}

}  // namespace
}  // namespace quellarion
