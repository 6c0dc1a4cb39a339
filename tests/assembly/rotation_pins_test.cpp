// Rotations of nodes that only solids use are pinned in a 6-DOF model; every
// node that something turns keeps its rotations free.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "assembly/rotation_pins.hpp"
#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

// Gives six DOFs per node even to a model of solids alone. Both fields must change together: 8
// nodes mean ndof = 48.
DofMap six_dof_map(const Model& m) {
    DofMap map = build_dof_map(m);
    map.dofs_per_node = 6;
    map.ndof = static_cast<std::int32_t>(map.node_ids.size()) * 6;
    return map;
}

// Nodes 1-8 of one C3D8 cube, plus an S4 shell on its top face (nodes 5-8)
// when asked.
Model cube_model(bool shell) {
    Model m = test::make_block(1, 1, 1, 1.0, 1.0, 1.0);
    if (shell) {
        Element s;
        // The shell uses the cube's own top nodes, so these four are shared between a solid and an
        // element with rotational stiffness.
        s.type = "S4";
        s.nodes = {5, 6, 7, 8};
        m.elements[2] = s;
    }
    return m;
}

// A node appears once however many of its rotations are pinned, so the tests compare the number of
// DOFs as well.
std::set<std::int32_t> pinned_nodes(const DofMap& map, const std::vector<int>& dofs) {
    std::set<std::int32_t> nodes;
    for (int g : dofs) nodes.insert(map.node_ids[static_cast<std::size_t>(g / 6)]);
    return nodes;
}

TEST(RotationPins, SolidOnlyNodesArePinnedSharedShellNodesAreNot) {
    const Model m = cube_model(true);
    const DofMap map = six_dof_map(m);
    std::vector<int> dofs;
    std::vector<double> values;
    append_inactive_solid_rotation_pins(m, map, dofs, values);
    ASSERT_EQ(dofs.size(), 12u);
    ASSERT_EQ(values.size(), 12u);
    // nodes in ascending id, DOFs 4, 5, 6 each
    for (std::size_t i = 0; i < dofs.size(); ++i) {
        // Entry 4, for example, is 4 / 3 * 6 + 3 + 4 % 3 = 10, which is DOF 5 of the second node.
        EXPECT_EQ(dofs[i], static_cast<int>(i / 3) * 6 + 3 + static_cast<int>(i % 3));
        EXPECT_EQ(values[i], 0.0);
    }
    EXPECT_EQ(pinned_nodes(map, dofs), (std::set<std::int32_t>{1, 2, 3, 4}));
}

TEST(RotationPins, NothingForThreeDofsOrSolidsOutsideTheList) {
    const Model m = cube_model(false);
    std::vector<int> dofs;
    std::vector<double> values;
    // This map has three DOFs per node, so there are no rotations to pin.
    append_inactive_solid_rotation_pins(m, build_dof_map(m), dofs, values);
    EXPECT_TRUE(dofs.empty());
    Model quadratic = m;
    // Only the type name changes while the eight nodes stay, so the outcome depends on the type
    // alone.
    quadratic.elements[1].type = "C3D20";
    append_inactive_solid_rotation_pins(quadratic, six_dof_map(quadratic), dofs, values);
    EXPECT_TRUE(dofs.empty());
    EXPECT_TRUE(values.empty());
}

// Each case exempts the nodes it names; all others of the cube are pinned.
TEST(RotationPins, TurnedAndReferenceNodesAreExempt) {
    struct Case {
        const char* what;
        void (*edit)(Model&);
        // Nodes that must keep all three rotations free.
        std::set<std::int32_t> exempt;
    };
    // A prescribed rotation, a spring end on DOF 4 to 6 or the role of reference node exempts a
    // node. Translations do not, so a spring from DOF 4 to DOF 1 frees one of its two ends.
    const Case cases[] = {
        {"boundary on DOF 5", [](Model& m) { m.boundary_values[{3, 5}] = 0.0; }, {3}},
        {"boundary on DOF 2 only", [](Model& m) { m.boundary_values[{3, 2}] = 0.0; }, {}},
        {"spring DOF 4 to DOF 1",
         [](Model& m) {
             SpringDef s;
             s.node1 = 2, s.dof1 = 4, s.node2 = 7, s.dof2 = 1;
             m.springs.push_back(s);
         },
         {2}},
        {"spring DOF 1 to DOF 6",
         [](Model& m) {
             SpringDef s;
             s.node1 = 2, s.dof1 = 1, s.node2 = 7, s.dof2 = 6;
             m.springs.push_back(s);
         },
         {7}},
        {"coupling reference",
         [](Model& m) {
             CouplingDef c;
             // The coupling names no other nodes; being its reference is enough.
             c.ref_node = 8;
             m.couplings.push_back(c);
         },
         {8}},
        {"rigid body reference",
         [](Model& m) {
             RigidBodyDef r;
             r.ref_node = 6;
             m.rigid_bodies.push_back(r);
         },
         {6}},
    };
    for (const Case& c : cases) {
        Model m = cube_model(false);
        // The edit comes before the map, so the map describes the model that is tested.
        c.edit(m);
        const DofMap map = six_dof_map(m);
        std::vector<int> dofs;
        std::vector<double> values;
        append_inactive_solid_rotation_pins(m, map, dofs, values);
        std::set<std::int32_t> expected;
        for (std::int32_t n = 1; n <= 8; ++n) {
            if (!c.exempt.count(n)) expected.insert(n);
        }
        EXPECT_EQ(pinned_nodes(map, dofs), expected) << c.what;
        // With node 3 exempt, 7 nodes give 21 DOFs. The count catches a node that is pinned on
        // some rotations but not on all three.
        EXPECT_EQ(dofs.size(), 3 * expected.size()) << c.what;
    }
}

// A DOF already in the list does not exempt its node: the other two rotations of node 1 are still
// pinned.
TEST(RotationPins, ListedDofsAreNotAppendedAgainAndOrderIsKept) {
    const Model m = cube_model(false);
    const DofMap map = six_dof_map(m);
    std::vector<int> dofs = {0, 4};  // node 1: DOF 1 and DOF 5
    std::vector<double> values = {0.25, 0.5};
    append_inactive_solid_rotation_pins(m, map, dofs, values);
    // Two entries from the caller, 8 * 3 = 24 rotations, less the one already listed, make 25.
    ASSERT_EQ(dofs.size(), 2u + 24u - 1u);
    EXPECT_EQ(dofs[0], 0);
    EXPECT_EQ(dofs[1], 4);
    // The listed value survives and is not replaced by the zero of a pin.
    EXPECT_EQ(values[1], 0.5);
    EXPECT_EQ(dofs[2], 3);  // node 1 DOF 4, then DOF 6; DOF 5 was listed
    EXPECT_EQ(dofs[3], 5);
    EXPECT_EQ(std::set<int>(dofs.begin(), dofs.end()).size(), dofs.size());
}

}  // namespace
}  // namespace quellarion
