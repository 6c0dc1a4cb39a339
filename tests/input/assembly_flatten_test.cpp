/*
 * Checks how parts placed by instances are merged into one flat model. Each case fills a model and
 * the side tables held in Flat, calls flatten_assembly once, and inspects what was written back
 * into both. The cases follow ids through the merge: they stay as they are while nothing clashes,
 * and otherwise move upward, with sets, surfaces, equations and other references following them.
 * Names are stored under the instance prefix and also under the bare name, and placement
 * transforms act on coordinates and beam directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/resolution/assembly_flatten.hpp"
#include "mesh_fixtures.hpp"

namespace quellarion {
namespace {

using testing::make_element;
using Ids = std::vector<std::int32_t>;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The two fields of each surface row.
Rows fields(const std::vector<SurfaceRow>& rows) {
    // Drops the source file and line, so rows can be compared by content alone; these two are
    // checked separately where they matter.
    Rows out;
    for (const SurfaceRow& r : rows) out.emplace_back(r.first, r.second);
    return out;
}

void expect_near(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << "component " << k;
}

// A unit cube part: nodes 1..8, element 1, sets FIX and TOP, section on TOP
// and two surfaces.
PartMesh cube_part() {
    PartMesh p;
    Model tmp;
    // The block is built in a throwaway model, of which only the mesh is taken. Nodes count along
    // x first, then y, then z, so node 5 is (0,0,1) and node 8 is (1,1,1).
    testing::add_block(tmp, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);
    p.nodes = tmp.nodes;
    p.elements = tmp.elements;
    p.raw_nsets["FIX"].members = {"1", "2"};
    p.raw_elsets["TOP"].members = {"1"};
    p.section_materials["TOP"] = "STEEL";
    p.section_orientations["TOP"] = "ORI";
    // The rows cover the ways a surface can be addressed: a set name, a bare element id, and a
    // dotted name that must pass through unchanged. The first row also carries a source and line
    // to be followed.
    p.surfaces.push_back(PendingSurf{"S", "ELEMENT", {{"TOP", "S2", "part.inp", 7}, {"1", "S1"}, {"X.Y", ""}}});
    // Node 3 belongs to the part and must be renumbered with it; 77 does not and must stay as
    // written.
    p.surfaces.push_back(PendingSurf{"SN", "NODE", {{"3", ""}, {"77", "0.5"}}});
    return p;
}

// Holds the tables that flatten_assembly reads and updates by reference. A test may fill them
// before run() and read them afterwards.
struct Flat {
    RawSetMap raw_nsets, raw_elsets;
    InstanceIdMaps node_maps, element_maps;
    std::vector<PendingSurf> surfaces;
    InstSetMap inst_nsets, inst_elsets;
    void run(Model& m, const std::map<std::string, PartMesh>& parts,
             const std::vector<InstanceDef>& instances) {
        flatten_assembly(m, parts, instances, inst_nsets, inst_elsets, raw_nsets, raw_elsets,
                         node_maps, element_maps, surfaces);
    }
};

InstanceDef instance(const char* name, const char* part) {
    InstanceDef i;
    i.name = name;
    i.part = part;
    return i;
}

TEST(AssemblyFlatten, TranslationThenRotation) {
    InstanceDef i = instance("A", "P");
    i.rotate = true;
    i.axis_b = {0, 0, 1};
    i.angle = 90.0;
    expect_near(apply_instance_xform({1, 0, 0}, i), {0, 1, 0});
    i.translate = true;
    i.translation = {1, 0, 0};
    // The order shows here: the origin moves to (1,0,0) and then turns to (0,1,0). Rotating first
    // would leave it at (1,0,0).
    expect_near(apply_instance_xform({0, 0, 0}, i), {0, 1, 0});
    i.axis_a = {2, 0, 5};
    // 5 + 1e-16 rounds to 5 in double precision, so both axis points coincide and there is no
    // direction to turn about.
    i.axis_b = {2, 0, 5 + 1e-16};  // degenerate axis: translation only
    expect_near(apply_instance_xform({0, 0, 0}, i), {1, 0, 0});
}

TEST(AssemblyFlatten, SinglePlacementKeepsIds) {
    Model m;
    m.nodes[100] = {5, 5, 5};
    Flat f;
    InstanceDef a = instance("A", "P");
    a.translate = true;
    a.translation = {0, 0, 10};
    f.run(m, {{"P", cube_part()}}, {a});
    // Eight part nodes plus the assembly's own node 100. The ids do not clash, so the node map is
    // the identity.
    EXPECT_EQ(m.nodes.size(), 9u);
    expect_near(m.nodes.at(8), {1, 1, 11});
    expect_near(m.nodes.at(100), {5, 5, 5});
    EXPECT_EQ(m.elements.at(1).nodes, (Ids{1, 2, 4, 3, 5, 6, 8, 7}));
    EXPECT_EQ(m.nsets.at("A.FIX"), (Ids{1, 2}));
    EXPECT_EQ(f.node_maps.at("A").at(7), 7);
}

TEST(AssemblyFlatten, PartInstancedTwiceRenumbersAndQualifies) {
    Model m;
    m.beam_n1["TOP"] = {1, 0, 0};
    m.section_areas["TOP"] = 2.5;
    // Layers are stored under the part-qualified key P::TOP, while the beam direction and area
    // above use the bare set name. Both kinds must reach the instances.
    m.shell_layers["P::TOP"] = {{0.1, 0.0}, {0.2, 45.0}};
    m.shell_layer_materials["P::TOP"] = {"M1", "M2"};
    Flat f;
    InstanceDef a = instance("A", "P");
    a.rotate = true;
    a.axis_b = {0, 0, 1};
    a.angle = 90.0;
    a.translate = true;
    a.translation = {1, 0, 0};
    f.run(m, {{"P", cube_part()}}, {a, instance("B", "P")});

    ASSERT_EQ(m.nodes.size(), 16u);
    ASSERT_EQ(m.elements.size(), 2u);
    expect_near(m.nodes.at(1), {0, 1, 0});  // part (0,0,0) of A
    expect_near(m.nodes.at(9), {0, 0, 0});  // part (0,0,0) of B
    // B's nodes are shifted by 8 and its element becomes 2, with the connectivity keeping its
    // order: 1, 2, 4, 3 turns into 9, 10, 12, 11.
    EXPECT_EQ(m.elements.at(2).nodes, (Ids{9, 10, 12, 11, 13, 14, 16, 15}));
    EXPECT_EQ(f.node_maps.at("B").at(1), 9);
    EXPECT_EQ(f.element_maps.at("B").at(1), 2);

    EXPECT_EQ(m.nsets.at("A.FIX"), (Ids{1, 2}));
    EXPECT_EQ(m.nsets.at("B.FIX"), (Ids{9, 10}));
    EXPECT_EQ(m.nsets.at("FIX"), (Ids{1, 2}));  // the bare name keeps the first instance
    // A single node can be addressed as instance.id: node 5 of B is 13 in the flat model.
    EXPECT_EQ(m.nsets.at("B.5"), (Ids{13}));
    EXPECT_EQ(m.elsets.at("A.TOP"), (Ids{1}));
    EXPECT_EQ(m.elsets.at("B.TOP"), (Ids{2}));
    EXPECT_EQ(m.elsets.at("TOP"), (Ids{1}));
    EXPECT_EQ(m.section_materials.at("B.TOP"), "STEEL");
    EXPECT_EQ(m.section_materials.at("TOP"), "STEEL");
    EXPECT_EQ(m.section_orientations.at("A.TOP"), "ORI");
    EXPECT_DOUBLE_EQ(m.section_areas.at("B.TOP"), 2.5);
    // A direction is rotated but not translated. Moving it as a point would give (0,2,0).
    expect_near(m.beam_n1.at("A.TOP"), {0, 1, 0});  // rotated with the instance
    expect_near(m.beam_n1.at("B.TOP"), {1, 0, 0});
    // The thickness is the sum of the layers, 0.1 + 0.2.
    EXPECT_NEAR(m.section_thicknesses.at("A.TOP"), 0.3, 1e-15);
    EXPECT_EQ(m.shell_layer_materials.at("B.TOP"), (std::vector<std::string>{"M1", "M2"}));
    EXPECT_EQ(m.shell_layers.at("TOP").size(), 2u);
    EXPECT_EQ(m.composite_sets, (std::set<std::string>{"A.TOP", "B.TOP", "TOP"}));

    // Two instances times two surfaces, each stored under the qualified and the bare name. Each
    // instance therefore takes four places, and B starts at index 4.
    ASSERT_EQ(f.surfaces.size(), 8u);
    EXPECT_EQ(f.surfaces[0].name, "A.S");
    EXPECT_EQ(fields(f.surfaces[0].rows), (Rows{{"A.TOP", "S2"}, {"1", "S1"}, {"X.Y", ""}}));
    EXPECT_EQ(f.surfaces[1].name, "S");
    EXPECT_EQ(fields(f.surfaces[1].rows), fields(f.surfaces[0].rows));
    // Each copied row keeps the file and line that gave it, for its refusal.
    EXPECT_EQ(f.surfaces[4].rows[0].source, "part.inp");
    EXPECT_EQ(f.surfaces[4].rows[0].line, 7);
    EXPECT_EQ(f.surfaces[4].name, "B.S");
    // Set names gain the prefix of their own instance, and ids go through its map: element 1
    // becomes 2.
    EXPECT_EQ(fields(f.surfaces[4].rows), (Rows{{"B.TOP", "S2"}, {"2", "S1"}, {"X.Y", ""}}));
    EXPECT_EQ(f.surfaces[6].name, "B.SN");
    EXPECT_EQ(f.surfaces[6].type, "NODE");
    // Node 3 becomes 3 + 8 = 11, while 77 is not in the part's map and stays.
    EXPECT_EQ(fields(f.surfaces[6].rows), (Rows{{"11", ""}, {"77", "0.5"}}));
}

TEST(AssemblyFlatten, SharedElementIdAloneRenumbersNodesToo) {
    PartMesh q;
    q.nodes[50] = {0, 0, 0};
    q.nodes[51] = {1, 0, 0};
    // Nodes 50 and 51 are free, but element 1 is already used by A. The clash renumbers the whole
    // instance, so the nodes move to 9 and 10 as well.
    q.elements[1] = make_element("T3D2", {50, 51});
    Model m;
    Flat f;
    f.run(m, {{"P", cube_part()}, {"Q", q}}, {instance("A", "P"), instance("B", "Q")});
    EXPECT_EQ(f.node_maps.at("B").at(50), 9);
    EXPECT_EQ(m.elements.at(2).nodes, (Ids{9, 10}));
}

TEST(AssemblyFlatten, AssemblyLevelIdsMoveAboveTheInstancesAndReferencesFollow) {
    Model m;
    // Node 5 and element 1 clash with ids taken by the instances, and node 100 does not. Each
    // reference below mixes or repeats them, to show that only the clashing ids are rewritten.
    m.nodes[5] = {9, 9, 9};
    m.nodes[100] = {1, 2, 3};
    m.elements[1] = make_element("T3D2", {5, 100});
    m.equations.push_back(EquationDef{{{5, 1, 1.0}, {100, 1, -1.0}}});
    CouplingDef c;
    c.ref_node = 5;
    c.nodes = {100, 5};
    m.couplings.push_back(c);
    m.rigid_bodies.push_back(RigidBodyDef{5, "", ""});
    PretensionDef pre;
    pre.node = 5;
    pre.element = 1;
    m.pretensions.push_back(pre);
    Flat f;
    f.raw_nsets["ASET"].members = {"5", "100", "2D_EDGE", "5.0"};
    f.raw_elsets["ESET"].members = {"1"};
    // Members are ids local to the named instance. Node 99 does not exist in A and is left out of
    // the result without an error.
    f.inst_nsets["PICK"] = {InstSet{"B", {"1", "2"}}, InstSet{"A", {"1", "99"}}};
    f.inst_elsets["EPICK"] = {InstSet{"B", {"1"}}};
    f.run(m, {{"P", cube_part()}}, {instance("A", "P"), instance("B", "P")});

    expect_near(m.nodes.at(17), {9, 9, 9});  // 5 was taken; largest instance id is 16
    expect_near(m.nodes.at(100), {1, 2, 3});
    EXPECT_EQ(m.elements.at(3).nodes, (Ids{17, 100}));
    EXPECT_EQ(m.elements.at(3).type, "T3D2");
    EXPECT_EQ(m.equations[0].terms[0].node, 17);
    EXPECT_EQ(m.equations[0].terms[1].node, 100);
    EXPECT_EQ(m.couplings[0].ref_node, 17);
    EXPECT_EQ(m.couplings[0].nodes, (Ids{100, 17}));
    EXPECT_EQ(m.rigid_bodies[0].ref_node, 17);
    EXPECT_EQ(m.pretensions[0].node, 17);
    // The two instances take elements 1 and 2, so the assembly's element 1 moves to 3.
    EXPECT_EQ(m.pretensions[0].element, 3);
    // A set name that merely starts with digits is not an id.
    EXPECT_EQ(f.raw_nsets.at("ASET").members,
              (std::vector<std::string>{"17", "100", "2D_EDGE", "5.0"}));
    EXPECT_EQ(f.raw_elsets.at("ESET").members, (std::vector<std::string>{"3"}));
    // The order of the entries is kept, B before A, and not sorted by id.
    EXPECT_EQ(m.nsets.at("PICK"), (Ids{9, 10, 1}));
    EXPECT_EQ(m.elsets.at("EPICK"), (Ids{2}));
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Returned when nothing is thrown, so a missing refusal shows up as a text mismatch.
    // Exceptions not derived from std::runtime_error pass through to the test framework.
    return "<no error>";
}

TEST(AssemblyFlatten, Failures) {
    PartMesh broken = cube_part();
    // The part has nodes 1 to 8 only, so this element refers to a node that does not exist.
    broken.elements[1].nodes[3] = 42;
    EXPECT_EQ(error_of([&] {
                  Model m;
                  Flat().run(m, {{"P", cube_part()}}, {instance("X", "Q")});
              }),
              "未知 part: Q (instance X)");
    EXPECT_EQ(error_of([&] {
                  Model m;
                  Flat().run(m, {{"P", broken}}, {instance("X", "P")});
              }),
              "instance 单元节点不在 part 中");
    EXPECT_EQ(error_of([&] {
                  Model m;
                  Flat f;
                  f.inst_elsets["E"] = {InstSet{"C", {"1"}}};
                  f.run(m, {{"P", cube_part()}}, {instance("A", "P")});
              }),
              "集合引用未知 instance: C");
}

TEST(AssemblyFlatten, NoInstancesChangesNothing) {
    Model m;
    m.nodes[1] = {1, 1, 1};
    Flat f;
    // The entry filled in beforehand must survive, which shows that without instances the tables
    // are not even cleared. The defined but unplaced part adds nothing to the model.
    f.node_maps["OLD"] = {{1, 1}};
    f.run(m, {{"P", cube_part()}}, {});
    EXPECT_EQ(m.nodes.size(), 1u);
    EXPECT_TRUE(m.nsets.empty());
    EXPECT_TRUE(f.surfaces.empty());
    EXPECT_EQ(f.node_maps.size(), 1u);
}

}  // namespace
}  // namespace quellarion
