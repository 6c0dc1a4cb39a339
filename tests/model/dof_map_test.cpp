/*
 * Checks how a model's nodes are numbered into equations and how an element's nodes are turned
 * into equation indices and coordinates. The number of unknowns per node, 3 or 6, is decided once
 * for the whole model from its elements, constraints and rotation flag. The element helpers then
 * read that map, so it has to be built after the model is complete.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "model/dof_map.hpp"
#include "assembly/element_dofs.hpp"
#include "fixtures/block_model.hpp"

namespace quellarion {
namespace {

TEST(DofMap, NodeIdsWithGapsGetDenseIndices) {
    Model m;
    // Ids are inserted out of order on purpose: dense indices follow ascending id, not insertion,
    // so 100 comes last with index 2.
    m.nodes[100] = {0, 0, 0};
    m.nodes[1] = {1, 0, 0};
    m.nodes[5] = {2, 0, 0};
    const DofMap map = build_dof_map(m);
    EXPECT_EQ(map.node_ids, (std::vector<std::int32_t>{1, 5, 100}));
    EXPECT_EQ(map.node_index.at(1), 0);
    EXPECT_EQ(map.node_index.at(5), 1);
    EXPECT_EQ(map.node_index.at(100), 2);
    EXPECT_EQ(map.dofs_per_node, 3);
    EXPECT_EQ(map.ndof, 9);
}

TEST(DofMap, EmptyModel) {
    const DofMap map = build_dof_map(Model{});
    EXPECT_TRUE(map.node_ids.empty());
    EXPECT_TRUE(map.node_index.empty());
    EXPECT_EQ(map.ndof, 0);
    EXPECT_EQ(map.dofs_per_node, 3);
}

Element make_element(const std::string& type, std::vector<std::int32_t> nodes) {
    Element e;
    e.type = type;
    e.nodes = std::move(nodes);
    return e;
}

// A plane element keeps 3 unknowns even with the rotation flag or an equation on DOF 6, but a
// coupling or a rigid body raises it to 6.
TEST(DofMap, DofsPerNodeRule) {
    struct Case {
        const char* name;
        std::string type;
        bool rotational_equation;
        bool coupling;
        bool rigid_body;
        bool flag;
        int expected;
    };
    const Case cases[] = {
        {"solid only", "C3D8", false, false, false, false, 3},
        {"solid with equation on DOF 4", "C3D8", true, false, false, false, 6},
        {"plane with equation on DOF 6", "CPE4", true, false, false, false, 3},
        {"plane with rotation flag", "CPE4", false, false, false, true, 3},
        {"solid with rotation flag", "C3D8", false, false, false, true, 6},
        {"shell", "S4", false, false, false, false, 6},
        {"beam", "B31", false, false, false, false, 6},
        {"connector", "CONN3D2", false, false, false, false, 6},
        {"plane with coupling", "CPE4", false, true, false, false, 6},
        {"plane with rigid body", "CPS4", false, false, true, false, 6},
        {"truss", "T3D2", false, false, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        // Eight nodes exist whatever the element uses, and unused ones are numbered too, so ndof
        // is 24 or 48.
        for (int i = 1; i <= 8; ++i) m.nodes[i] = {double(i), 0, 0};
        const int n = c.type == "C3D8" ? 8 : (c.type == "CPE4" || c.type == "CPS4" || c.type == "S4") ? 4 : 2;
        std::vector<std::int32_t> nodes;
        for (int i = 1; i <= n; ++i) nodes.push_back(i);
        m.elements[1] = make_element(c.type, nodes);
        if (c.rotational_equation) {
            EquationDef eq;
            // The first term addresses a rotation: DOF 4 for the solid, the in-plane rotation 6
            // for the plane. The second is an ordinary translation.
            eq.terms = {{1, c.type == "C3D8" ? 4 : 6, 1.0}, {2, 1, -1.0}};
            m.equations.push_back(eq);
        }
        if (c.coupling) {
            CouplingDef cp;
            cp.ref_node = 1;
            m.couplings.push_back(cp);
        }
        if (c.rigid_body) m.rigid_bodies.push_back(RigidBodyDef{});
        m.rotations_needed = c.flag;
        const DofMap map = build_dof_map(m);
        EXPECT_EQ(map.dofs_per_node, c.expected);
        EXPECT_EQ(map.ndof, 8 * c.expected);
    }
}

TEST(DofMap, ConnectorAndTrussModelHasRotations) {
    Model m;
    for (int i = 1; i <= 3; ++i) m.nodes[i] = {double(i), 0, 0};
    m.elements[1] = make_element("T3D2", {1, 2});
    m.elements[2] = make_element("CONN3D2", {2, 3});
    // One connector is enough to give all nodes rotations, including node 1, which only the truss
    // uses.
    EXPECT_EQ(build_dof_map(m).dofs_per_node, 6);
}

TEST(ElementDofs, HexInSixDofModelAddressesTranslationsOnly) {
    Model m = test::make_block(1, 1, 1, 1, 1, 1);
    m.rotations_needed = true;
    const DofMap map = build_dof_map(m);
    ASSERT_EQ(map.dofs_per_node, 6);
    std::vector<int> edofs;
    fill_edofs(map, m.elements.at(1), 3, edofs);
    ASSERT_EQ(edofs.size(), 24u);
    const auto& nodes = m.elements.at(1).nodes;
    for (std::size_t j = 0; j < 8; ++j) {
        const int k = map.node_index.at(nodes[j]);
        // The stride is the map's 6, not the 3 components requested. Using 3 here would address
        // the rotations of other nodes.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(edofs[3 * j + c], 6 * k + c);
    }
}

TEST(ElementDofs, MissingNodeIsOutOfRange) {
    Model m = test::make_block(1, 1, 1, 1, 1, 1);
    const DofMap map = build_dof_map(m);
    Element e = m.elements.at(1);
    // Only the copied element is broken, so the intact one in the model still serves for the last
    // check.
    e.nodes[5] = 999;
    std::vector<int> edofs;
    EXPECT_THROW(fill_edofs(map, e, 3, edofs), std::out_of_range);
    NodeCoords coords;
    EXPECT_THROW(fill_coords(m, e, coords), std::out_of_range);
    // Clearing first keeps the size check independent of what the failed call left behind.
    coords.clear();
    fill_coords(m, m.elements.at(1), coords);
    ASSERT_EQ(coords.size(), 8u);
    // Coordinates follow the element's node order, whose seventh node is the far corner of the
    // unit block.
    EXPECT_EQ(coords[6], (std::array<double, 3>{1, 1, 1}));
}

}  // namespace
}  // namespace quellarion
