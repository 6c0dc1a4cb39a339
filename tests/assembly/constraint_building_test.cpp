#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "model/kernel_context.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/constraint_building.hpp"
#include "model/dof_map.hpp"
#include "assembly/rigid_bodies.hpp"
#include "fixtures/block_model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using Terms = std::vector<std::pair<int, double>>;
using test::make_block;

// Nodes of a 1 x 1 x 1 block: 1..8.
DofMap map_with(const Model& m, int dofs_per_node) {
    DofMap d = build_dof_map(m);
    d.dofs_per_node = dofs_per_node;
    d.ndof = static_cast<std::int32_t>(d.node_ids.size()) * dofs_per_node;
    return d;
}

AffineConstraints built(const Model& m, const DofMap& map, const std::vector<double>* u = nullptr) {
    AffineConstraints c;
    populate_affine_constraints(KernelContext{}, c, m, map, u);
    c.close();
    return c;
}

TEST(ConstraintBuilding, EquationSectionHoldsOneTermAndSkipsMissingTerms) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    const DofMap map = build_dof_map(m);
    struct Case {
        std::vector<EquationTerm> terms;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {{{2, 1, 1.0}}, 1},                 // one term: the DOF is held at zero
        {{{2, 1, 1.0}, {3, 4, -1.0}}, 0},  // DOF 4 does not exist on a solid node
        {{{2, 1, 1.0}, {3, 1, -1.0}}, 1},
    };
    for (const Case& k : cases) {
        Model mm = m;
        mm.equations.push_back(EquationDef{k.terms});
        EXPECT_EQ(built(mm, map).lines.size(), k.lines);
    }

    // Two equations starting on one DOF: the second one's slave is its second term.
    m.equations.push_back(EquationDef{{{2, 1, 1.0}, {3, 1, -1.0}}});
    m.equations.push_back(EquationDef{{{2, 1, 1.0}, {4, 1, -1.0}}});
    const AffineConstraints c = built(m, map);
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.resolve(gdof(map, 2, 1)), (Terms{{gdof(map, 3, 1), 1.0}}));
    EXPECT_EQ(c.resolve(gdof(map, 4, 1)), (Terms{{gdof(map, 3, 1), 1.0}}));
}

TEST(ConstraintBuilding, RigidBodyOnSolidNodesTiesTranslationsOnly) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.nsets["RB"] = {2, 3, 1};          // 1 is the reference node itself
    m.elsets["RBE"] = {1};              // repeats 2 and 3 through the element
    m.elsets["OTHER"] = {};
    m.rigid_bodies.push_back(RigidBodyDef{1, "RB", "RBE"});
    const DofMap map = map_with(m, 3);
    const AffineConstraints c = built(m, map);
    EXPECT_EQ(c.lines.size(), 7u * 3u) << "every body node but the reference, once";
    for (int d = 1; d <= 3; ++d) {
        EXPECT_FALSE(c.is_constrained(gdof(map, 1, d)));
        for (std::int32_t n = 2; n <= 8; ++n) {
            EXPECT_EQ(c.resolve(gdof(map, n, d)), (Terms{{gdof(map, 1, d), 1.0}})) << n << " " << d;
        }
    }
    EXPECT_TRUE(is_rigid_body_element(m, 1));
    EXPECT_FALSE(is_rigid_body_element(make_block(1, 1, 1, 1, 1, 1), 1));

    // No reference node, or no listed node: nothing.
    Model none = make_block(1, 1, 1, 1, 1, 1);
    none.rigid_bodies.push_back(RigidBodyDef{0, "ALL_NODES", ""});
    none.rigid_bodies.push_back(RigidBodyDef{1, "MISSING", "MISSING"});
    EXPECT_TRUE(built(none, map).lines.empty());
}

TEST(ConstraintBuilding, RigidBodyArmsWithRotationsAndFiniteRotation) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.nsets["RB"] = {2};  // node 2 sits at arm (1, 0, 0) from node 1
    m.rigid_bodies.push_back(RigidBodyDef{1, "RB", ""});
    const DofMap map = map_with(m, 6);
    const int r5 = gdof(map, 1, 5), r6 = gdof(map, 1, 6);

    // Small rotations: u_n = u_ref + theta x a with a = (1, 0, 0).
    const AffineConstraints c = built(m, map);
    EXPECT_EQ(c.resolve(gdof(map, 2, 1)), (Terms{{gdof(map, 1, 1), 1.0}}));
    EXPECT_EQ(c.resolve(gdof(map, 2, 2)), (Terms{{gdof(map, 1, 2), 1.0}, {r6, 1.0}}));
    EXPECT_EQ(c.resolve(gdof(map, 2, 3)), (Terms{{gdof(map, 1, 3), 1.0}, {r5, -1.0}}));
    EXPECT_FALSE(c.is_constrained(gdof(map, 2, 4)));

    // Under NLGEOM a reference rotation of pi/2 about z turns the arm to (0, 1, 0).
    m.nlgeom = true;
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    u[static_cast<std::size_t>(r6)] = std::numbers::pi / 2;
    const AffineConstraints cr = built(m, map, &u);
    const Terms t1 = cr.resolve(gdof(map, 2, 1));
    ASSERT_EQ(t1.size(), 2u);
    EXPECT_EQ(t1[0], (std::pair<int, double>{gdof(map, 1, 1), 1.0}));
    EXPECT_EQ(t1[1].first, r6);
    EXPECT_NEAR(t1[1].second, -1.0, 1e-15);
    // Without NLGEOM the given displacement does not rotate the arm.
    m.nlgeom = false;
    EXPECT_EQ(built(m, map, &u).resolve(gdof(map, 2, 2)), (Terms{{gdof(map, 1, 2), 1.0}, {r6, 1.0}}));
}

TEST(ConstraintBuilding, RodriguesRotation) {
    const std::array<double, 3> v{1.0, 2.0, 3.0};
    const auto small = rodrigues_rotate(v, {0.0, 0.0, 1e-13});
    EXPECT_EQ(small[0], 1.0 - 2e-13);
    EXPECT_EQ(small[1], 2.0 + 1e-13);
    EXPECT_EQ(small[2], 3.0);
    const auto quarter = rodrigues_rotate(v, {0.0, 0.0, std::numbers::pi / 2});
    EXPECT_NEAR(quarter[0], -2.0, 1e-14);
    EXPECT_NEAR(quarter[1], 1.0, 1e-14);
    EXPECT_NEAR(quarter[2], 3.0, 1e-14);
    // A full turn about any axis gives v back.
    const double s = 2 * std::numbers::pi / std::sqrt(3.0);
    const auto full = rodrigues_rotate(v, {s, s, s});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(full[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(i)], 1e-13);
}

// Sections run in order equations, rigid bodies, ties, couplings, embedded
// elements: a node that a tie already binds is not taken again by a later
// embedded definition; alone, the embedded node takes all eight host nodes.
TEST(ConstraintBuilding, EarlierSectionOwnsAnOverlappingSlave) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.nodes[100] = {0.5, 0.5, 0.9};
    m.surfaces["TOP"] = SurfaceDef{"TOP", {{1, 2}}, {1}, {}};
    m.surfaces["S"] = SurfaceDef{"S", {}, {}, {100}};
    TieDef t;
    t.slave = "S";
    t.master = "TOP";
    t.surface_to_surface = false;
    t.position_tolerance = 0.2;
    m.ties.push_back(t);
    m.nsets["EMB"] = {100};
    m.embeds.push_back(EmbedDef{"ALL", "EMB"});
    const DofMap map = build_dof_map(m);
    const AffineConstraints tied = built(m, map);
    for (const auto& [g, c] : tied.resolve(gdof(map, 100, 1)))
        EXPECT_GE(g / map.dofs_per_node, 4) << g;  // the top face's nodes 5..8 only
    m.ties.clear();
    const AffineConstraints embedded = built(m, map);
    EXPECT_EQ(embedded.resolve(gdof(map, 100, 1)).size(), 8u);
}

}  // namespace
}  // namespace quellarion
