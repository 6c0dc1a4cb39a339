/*
 * Checks assemble_mechanical_load against force vectors worked out by hand on a one-brick unit
 * block. The tests fill a model's loads, build the DOF map from that same model and compare the
 * assembled entries or the error raised. Node ids start at 1, so component d of node n sits at (n
 * - 1) * dofs_per_node + d - 1.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/kernel_context.hpp"
#include "model/dof_map.hpp"
#include "assembly/load_vector.hpp"
#include "fixtures/block_model.hpp"
#include "base/input_diagnostics.hpp"

namespace quellarion {
namespace {

using test::make_block;

TEST(LoadVector, ConcentratedLoadsAddAtTheirGlobalDofs) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.cload_values[{2, 1}] = 3.0;
    m.cload_values[{8, 3}] = -1.5;
    // A zero load leaves no trace in the vector.
    m.cload_values[{5, 2}] = 0.0;
    const DofMap map = build_dof_map(m);
    const std::vector<double> f = assemble_mechanical_load(KernelContext{}, m, map, true);
    ASSERT_EQ(f.size(), 24u);
    std::vector<double> expected(24, 0.0);
    expected[1 * 3 + 0] = 3.0;
    expected[7 * 3 + 2] = -1.5;
    EXPECT_EQ(f, expected);
}

TEST(LoadVector, EmptyModels) {
    EXPECT_TRUE(assemble_mechanical_load(KernelContext{}, Model{}, build_dof_map(Model{}), true).empty());
    const Model m = make_block(1, 1, 1, 1, 1, 1);
    EXPECT_EQ(assemble_mechanical_load(KernelContext{}, m, build_dof_map(m), false), std::vector<double>(24, 0.0));
}

TEST(LoadVector, LoadThatTheModelCannotCarryIsRefused) {
    struct Case {
        int node, dof;
        const char* detail;
    };
    // With 3 DOFs per node only 1 to 3 are valid, so 0, 5 and 7 fall outside; node 99 is not among
    // the block's 8 nodes and has its own message.
    const Case cases[] = {
        {2, 5, "集中载荷作用于模型不具有的自由度（每节点 3 个自由度） node=2 dof=5"},
        {2, 0, "集中载荷作用于模型不具有的自由度（每节点 3 个自由度） node=2 dof=0"},
        {2, 7, "集中载荷作用于模型不具有的自由度（每节点 3 个自由度） node=2 dof=7"},
        {99, 1, "集中载荷作用于不存在的节点 node=99 dof=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        Model m = make_block(1, 1, 1, 1, 1, 1);
        m.deck_path = "/decks/bar.inp";
        m.cload_values[{c.node, c.dof}] = 1.0;
        try {
            assemble_mechanical_load(KernelContext{}, m, build_dof_map(m), true);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT);
            EXPECT_EQ(e.diagnostic.keyword, "*CLOAD");
            EXPECT_EQ(e.diagnostic.source, "/decks/bar.inp");
            EXPECT_EQ(e.diagnostic.detail, c.detail);
        }
    }
}

// Face pressures and body loads reach the vector in list order, after the
// concentrated loads.
TEST(LoadVector, DistributedLoadsAddToTheConcentratedOnes) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.materials["STEEL"].density = 2.0;
    m.cload_values[{1, 3}] = 1.0;
    FacePressure p;
    p.element = 1;
    p.face = 1;
    p.magnitude = 2.0;
    m.face_pressures.push_back(p);
    BodyForce g;
    g.element = 1;
    g.direction = {0, 0, -10};
    g.mass_proportional = true;
    m.body_forces.push_back(g);
    const std::vector<double> f = assemble_mechanical_load(KernelContext{}, m, build_dof_map(m), true);
    std::vector<double> expected(24, 0.0);
    // Weight: density 2 times 10 on a unit volume is 20, or -2.5 at each of 8 nodes. Pressure: 2
    // on a unit face gives 0.5 to each of its 4 nodes, pushing into the brick. Node 1 ends at -2.5
    // + 0.5 + 1 = -1.
    for (int n = 0; n < 8; ++n) expected[static_cast<std::size_t>(3 * n + 2)] = -2.5;
    for (int n = 0; n < 4; ++n) expected[static_cast<std::size_t>(3 * n + 2)] += 0.5;
    expected[2] += 1.0;
    for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(f[i], expected[i], 1e-14) << i;
}

// The moment refused above with 3 DOFs per node fits once rotations_needed gives six: node 2, DOF
// 5 lands at index 10.
TEST(LoadVector, MomentIsCarriedByASixDofModel) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.rotations_needed = true;
    m.cload_values[{2, 5}] = 4.0;
    const DofMap map = build_dof_map(m);
    const std::vector<double> f = assemble_mechanical_load(KernelContext{}, m, map, true);
    EXPECT_DOUBLE_EQ(f[1 * 6 + 4], 4.0);
}

TEST(LoadVector, PretensionAlongItsUnitNormal) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    PretensionDef a;
    a.node = 3;
    a.normal = {0, 0, 2};
    a.force = 10.0;
    // The normal keeps its default here, and the force adds nothing.
    PretensionDef zero;
    zero.node = 4;
    zero.force = 10.0;
    // Unlike a concentrated load, a pretension on an absent node is skipped without an error.
    PretensionDef missing;
    missing.node = 77;
    missing.normal = {1, 0, 0};
    missing.force = 5.0;
    m.pretensions = {a, zero, missing};
    const DofMap map = build_dof_map(m);
    const std::vector<double> f = assemble_mechanical_load(KernelContext{}, m, map, true);
    std::vector<double> expected(24, 0.0);
    // The normal of length 2 is scaled to unit length, so node 3 gets 10 and not 20.
    expected[2 * 3 + 2] = 10.0;
    EXPECT_EQ(f, expected);
}

}  // namespace
}  // namespace quellarion
