// Boundary values on tie slaves: removed, moved to a single master, or refused
// when they contradict what the constraints and the masters say.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/tie_boundary_overconstraint.hpp"
#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using test::make_block;

// Cube 1..8 (top face master "TOP") and slave nodes 100, 101 on a node
// surface; the lines are written by hand so each case picks its own form.
struct Fixture {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    DofMap map;
    AffineConstraints c;
    Fixture() {
        m.nodes[100] = {0, 0, 1};
        m.nodes[101] = {1, 0, 1};
        m.nodes[102] = {5, 5, 5};
        m.surfaces["TOP"] = SurfaceDef{"TOP", {{1, 2}}, {1}, {}};
        m.surfaces["S"] = SurfaceDef{"S", {}, {}, {100, 101}};
        TieDef t;
        t.slave = "S";
        t.master = "TOP";
        m.ties.push_back(t);
        map = build_dof_map(m);
    }
    void follow(int slave, int dof, int master, double coef = 1.0, double b = 0.0) {
        c.add_equation({gdof(map, slave, dof), gdof(map, master, dof)}, {1.0, -coef}, b);
    }
    std::string failure() {
        try {
            resolve_tie_boundary_overconstraints(m, map, c);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

TEST(TieBoundary, NoTiesOrNoBoundariesChangeNothing) {
    Fixture f;
    const TieBoundaryCounts none = resolve_tie_boundary_overconstraints(f.m, f.map, f.c);
    EXPECT_EQ(none.inactive, 0);
    f.m.boundary_values[{100, 1}] = 1.0;
    f.m.ties.clear();
    f.follow(100, 1, 5);
    const TieBoundaryCounts r = resolve_tie_boundary_overconstraints(f.m, f.map, f.c);
    EXPECT_EQ(r.inactive + r.transferred, 0);
    EXPECT_EQ(f.m.boundary_values.size(), 1u);
}

TEST(TieBoundary, SingleMasterTakesTheValue) {
    Fixture f;
    f.follow(100, 1, 5, 2.0, 0.5);  // u_s = 2 u_m + 0.5
    f.m.boundary_values[{100, 1}] = 1.5;
    f.m.boundary_values[{100, 2}] = 7.0;  // free DOF of the slave: kept
    f.m.boundary_values[{102, 1}] = 3.0;  // no tie slave: kept
    const TieBoundaryCounts r = resolve_tie_boundary_overconstraints(f.m, f.map, f.c);
    EXPECT_EQ(r.inactive, 1);
    EXPECT_EQ(r.transferred, 1);
    EXPECT_EQ(f.m.boundary_values.count({100, 1}), 0u);
    EXPECT_DOUBLE_EQ(f.m.boundary_values.at({5, 1}), 0.5);
    EXPECT_EQ(f.m.boundary_values.at({100, 2}), 7.0);
    EXPECT_EQ(f.m.boundary_values.at({102, 1}), 3.0);
}

TEST(TieBoundary, ConflictsAreRefusedWithTheirMessages) {
    {
        Fixture f;  // two slaves on one master DOF, equal values: one entry
        f.follow(100, 1, 5);
        f.follow(101, 1, 5);
        f.m.boundary_values[{100, 1}] = 0.2;
        f.m.boundary_values[{101, 1}] = 0.2;
        const TieBoundaryCounts r = resolve_tie_boundary_overconstraints(f.m, f.map, f.c);
        EXPECT_EQ(r.inactive, 2);
        EXPECT_EQ(r.transferred, 2);
        EXPECT_EQ(f.m.boundary_values.at({5, 1}), 0.2);
    }
    {
        Fixture f;
        f.follow(100, 1, 5);
        f.follow(101, 1, 5);
        f.m.boundary_values[{100, 1}] = 0.2;
        f.m.boundary_values[{101, 1}] = 0.3;
        EXPECT_EQ(f.failure(), "TIE boundary conflict at main node 5 dof 1");
        EXPECT_EQ(f.m.boundary_values.size(), 2u);  // unchanged
    }
    {
        Fixture f;  // equal to the master's own value: kept; different: refused
        f.follow(100, 1, 5);
        f.m.boundary_values[{100, 1}] = 0.2;
        f.m.boundary_values[{5, 1}] = 0.2;
        EXPECT_EQ(f.failure(), "");
        EXPECT_EQ(f.m.boundary_values.at({5, 1}), 0.2);
        f.m.boundary_values[{100, 1}] = 0.4;
        EXPECT_EQ(f.failure(), "TIE boundary conflicts with boundary at main node 5 dof 1");
    }
    {
        Fixture f;  // two masters: implied 0.5 x 1 + 0.5 x 3 = 2
        f.c.add_equation({gdof(f.map, 100, 3), gdof(f.map, 5, 3), gdof(f.map, 6, 3)}, {1.0, -0.5, -0.5}, 0.0);
        f.m.boundary_values[{5, 3}] = 1.0;
        f.m.boundary_values[{6, 3}] = 3.0;
        f.m.boundary_values[{100, 3}] = 2.0;
        const TieBoundaryCounts r = resolve_tie_boundary_overconstraints(f.m, f.map, f.c);
        EXPECT_EQ(r.inactive, 1);
        EXPECT_EQ(r.transferred, 0);
        EXPECT_EQ(f.m.boundary_values.count({100, 3}), 0u);
        f.m.boundary_values[{100, 3}] = 2.5;
        EXPECT_EQ(f.failure(), "TIE boundary conflict across multi-main relation at slave node 100 dof 3");
        f.m.boundary_values.erase({6, 3});  // a master without a value: removed silently
        EXPECT_EQ(f.failure(), "");
        EXPECT_EQ(f.m.boundary_values.count({100, 3}), 0u);
    }
}

// A node-to-surface tie onto the cube's bottom and side faces: a translation
// of an element-node slave moves only to masters on the lowest face along
// that axis.
TEST(TieBoundary, CurvedMasterTransfersOnlyToTheLowestFaceOfTheAxis) {
    Fixture f;
    f.m.ties[0].surface_to_surface = false;
    f.m.surfaces["TOP"] = SurfaceDef{"TOP", {{1, 1}, {1, 6}}, {1, 1}, {}};  // z = 0 and x = 0 faces
    Element bar;
    bar.type = "T3D2";
    bar.nodes = {100, 101};
    f.m.elements[9] = bar;
    f.follow(100, 3, 1);  // node 1 (0, 0, 0) is on z = 0: transferred
    f.follow(101, 3, 7);  // node 7 (0, 1, 1) is on x = 0 only: removed, not moved
    f.m.boundary_values[{100, 3}] = 0.1;
    f.m.boundary_values[{101, 3}] = 0.1;
    const TieBoundaryCounts r = resolve_tie_boundary_overconstraints(f.m, f.map, f.c);
    EXPECT_EQ(r.inactive, 2);
    EXPECT_EQ(r.transferred, 1);
    EXPECT_EQ(f.m.boundary_values.at({1, 3}), 0.1);
    EXPECT_EQ(f.m.boundary_values.count({7, 3}), 0u);
}

}  // namespace
}  // namespace quellarion
