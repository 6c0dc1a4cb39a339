/*
 * Checks queries on a model against answers worked out by hand: degree-of-freedom numbers, face
 * and surface nodes, typical length and modulus, extent and the rotation flag. The face tables
 * feed the surface query, which turns their local indices into node ids. Many cases fix what
 * happens at the edges: a sentinel, an empty list, a fallback value or an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using Ids = std::vector<std::int32_t>;

Element make_element(const char* type, Ids nodes) {
    Element e;
    e.type = type;
    e.nodes = std::move(nodes);
    return e;
}

TEST(ModelQueries, GdofNumbersNodeIndexTimesDofsPerNode) {
    DofMap map;
    map.node_index = {{10, 0}, {20, 1}, {30, 2}};
    map.dofs_per_node = 6;
    // DOFs count from 1 and results from 0: index 2 times 6, plus 3, minus 1 is 14.
    EXPECT_EQ(gdof(map, 30, 3), 14);
    EXPECT_EQ(gdof(map, 10, 1), 0);
    EXPECT_EQ(gdof(map, 20, 6), 11);
    EXPECT_EQ(gdof(map, 20, 0), -1);
    EXPECT_EQ(gdof(map, 20, -2), -1);
    // Without the range check DOF 7 of node 20 would give 12, which belongs to DOF 1 of node 30.
    EXPECT_EQ(gdof(map, 20, 7), -1);
    EXPECT_EQ(gdof(map, 40, 1), -1);
    map.dofs_per_node = 3;
    EXPECT_EQ(gdof(map, 20, 4), -1);
    EXPECT_EQ(gdof(map, 20, 3), 5);
}

TEST(ModelQueries, FaceTablesPerType) {
    struct Case {
        const char* type;
        std::int32_t face;
        Ids nodes;
    };
    // Solid faces count from 1 and list corners first, then mid-side nodes edge by edge: in C3D20R
    // face 3, node 16 lies between 0 and 4. Plane edges put the mid-side node between its ends, as
    // in 1, 4, 2. Shells ignore the face number, so S4R answers alike for 0 and 99.
    const Case cases[] = {
        {"C3D8", 1, {0, 1, 2, 3}},
        {"C3D8R", 2, {4, 7, 6, 5}},
        {"DC3D8", 6, {3, 7, 4, 0}},
        {"C3D8R", 7, {}},
        {"C3D8R", 0, {}},
        {"C3D20R", 3, {0, 4, 5, 1, 16, 12, 17, 8}},
        {"C3D20", 2, {4, 7, 6, 5, 15, 14, 13, 12}},
        {"C3D4", 4, {2, 3, 0}},
        {"C3D4", 5, {}},
        {"C3D10M", 2, {0, 3, 1, 7, 8, 4}},
        {"C3D15", 2, {3, 5, 4, 11, 10, 9}},  // quadratic wedge faces keep their mid-side nodes
        {"C3D15", 3, {0, 3, 4, 1, 12, 9, 13, 6}},
        {"DC3D15", 5, {2, 5, 3, 0, 14, 11, 12, 8}},
        {"C3D6", 2, {3, 5, 4}},
        {"DC3D6", 5, {2, 5, 3, 0}},
        {"CPS3", 3, {2, 0}},
        {"CPS3", 4, {}},
        {"CAX4R", 4, {3, 0}},
        {"CPE4R", 2, {1, 2}},  // shares the CPE4 edges
        {"CPE4R", 5, {}},
        {"CPS6M", 2, {1, 4, 2}},
        {"CPS8R", 4, {3, 7, 0}},
        {"S4R", 0, {0, 1, 2, 3}},
        {"S4R", 99, {0, 1, 2, 3}},
        {"SAX1", 2, {0, 1, 2}},
        {"R3D3", 1, {0, 1, 2}},
        {"STRI65", 1, {0, 1, 2, 3, 4, 5}},
        {"S9R5", 3, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"M3D3", 1, {0, 1, 2}},
        {"M3D4", 1, {0, 1, 2, 3}},
        {"B31", 1, {}},
        {"c3d8", 1, {}},
        {"C3D8H", 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(element_face_local_nodes(c.type, c.face), c.nodes) << c.type << " S" << c.face;
    }
    // Face 2 of a membrane throws where other types return an empty list. The message is compared
    // exactly, so rewording it breaks this test.
    try {
        element_face_local_nodes("M3D4", 2);
        ADD_FAILURE() << "membrane face 2 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "膜仅支持参考表面压力");
    }
}

TEST(ModelQueries, SurfaceNodesKeepStoredNodesAndAddFaceNodesOnce) {
    Model m;
    m.elements[1] = make_element("C3D8", {11, 12, 13, 14, 15, 16, 17, 18});
    m.elements[2] = make_element("SAX1", {21, 22});  // fewer nodes than its face list
    SurfaceDef s;
    s.nodes = {13, 99, 13};
    s.faces = {{1, 1}, {5, 1}, {1, 3}, {2, 1}};
    // Stored nodes stay first, repeats included. Face 1 then adds 11, 12 and 14, the absent
    // element 5 is passed over, face 3 adds 15 and 16, and the third local index of SAX1 is
    // dropped because the element has two nodes.
    EXPECT_EQ(surface_nodes(m, s), (Ids{13, 99, 13, 11, 12, 14, 15, 16, 21, 22}));
    s.faces = {{3, 1}};
    m.elements[3] = make_element("M3D4", {1, 2, 3, 4});
    s.faces = {{3, 2}};
    EXPECT_THROW(surface_nodes(m, s), std::runtime_error);
}

TEST(ModelQueries, TypicalLengthAveragesTheFirst33Elements) {
    Model m;
    for (std::int32_t i = 0; i <= 80; ++i) m.nodes[i] = {static_cast<double>(i), 0.0, 0.0};
    // Elements 1..33 have lengths 1 or 2; elements 34..40 are far longer.
    m.elements[0] = make_element("MASS", {0});  // too few nodes: not counted
    for (std::int32_t k = 1; k <= 40; ++k) {
        // Odd k gives length 2 and even k length 1, so the mean of the first 33 is 50/33. Taking
        // in element 34, of length 21, would shift it.
        const std::int32_t extra = k > 33 ? 20 : k % 2;
        m.elements[k] = make_element("T3D2", {k, k + 1 + extra});
    }
    double expected = 0.0;
    for (std::int32_t k = 1; k <= 33; ++k) expected += 1.0 + k % 2;
    EXPECT_DOUBLE_EQ(typical_length(m), expected / 33.0);

    Model one;
    one.nodes[1] = {0, 0, 0};
    // Both ends are the same node, so the mean length is zero and the result falls back to 1.0.
    one.elements[1] = make_element("T3D2", {1, 1});
    EXPECT_DOUBLE_EQ(typical_length(one), 1.0);
    EXPECT_DOUBLE_EQ(typical_length(Model{}), 1.0);

    m.elements[1].nodes[1] = 500;
    try {
        typical_length(m);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        // This is the text libstdc++ gives when std::map::at finds no key, so the check depends on
        // that library.
        EXPECT_STREQ(e.what(), "map::at");
    }
}

TEST(ModelQueries, TypicalModulusExtentAndRotationFlag) {
    Model m;
    EXPECT_DOUBLE_EQ(typical_modulus(m), 1e6);
    m.materials["B"].youngs_modulus = 2e5;
    m.materials["A"].youngs_modulus = 0.5;
    // 0.5 is raised to 1.0, while 7e4 below comes back unchanged.
    EXPECT_DOUBLE_EQ(typical_modulus(m), 1.0);
    m.materials["A"].youngs_modulus = 7e4;
    EXPECT_DOUBLE_EQ(typical_modulus(m), 7e4);

    // No nodes gives 1.0, but a single node gives 0.0, so a caller that divides by the extent must
    // allow for zero.
    EXPECT_DOUBLE_EQ(model_extent_diagonal(m), 1.0);
    m.nodes[1] = {1, 2, 3};
    EXPECT_DOUBLE_EQ(model_extent_diagonal(m), 0.0);
    m.nodes[2] = {4, 6, 3};
    m.nodes[3] = {2, 2, 15};
    // The spans are 3, 4 and 12, and the root of 9 + 16 + 144 is 13.
    EXPECT_DOUBLE_EQ(model_extent_diagonal(m), 13.0);

    m.elements[1] = make_element("C3D8", {});
    finalize_model_flags(m);
    EXPECT_FALSE(m.rotations_needed);
    for (const char* t : {"S4R", "B31", "CONN3D2"}) {
        Model s;
        s.elements[1].type = t;
        finalize_model_flags(s);
        EXPECT_TRUE(s.rotations_needed) << t;
    }
    Model c;
    c.rigid_bodies.emplace_back();
    finalize_model_flags(c);
    EXPECT_TRUE(c.rotations_needed);
    Model kept;
    // Nothing in this model needs rotations, yet the flag survives: the call does not clear one
    // already set.
    kept.rotations_needed = true;
    finalize_model_flags(kept);
    EXPECT_TRUE(kept.rotations_needed);
}

}  // namespace
}  // namespace quellarion
