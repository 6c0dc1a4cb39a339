/*
 * Checks how face labels turn into face numbers, how many faces an element type has, and which
 * faces of listed elements are free. The free-face cases build a small Model by hand and compare
 * (element, face) pairs in order; a face drops out when another element of the model shares it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/resolution/element_faces.hpp"
#include "mesh_fixtures.hpp"

namespace quellarion {
namespace {

using testing::add_block;
using testing::make_element;
using Faces = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The leading letter is skipped and the rest is read as a decimal cut to an integer, so S2.7 gives
// 2 and S1E1 gives 10. Text without a usable number, S1e99 included, gives 1.
TEST(ElementFaces, FaceLabels) {
    const std::pair<const char*, int> cases[] = {
        {"S3", 3}, {"s3", 3}, {"P2", 2},   {"4", 4},     {"S2.7", 2}, {"S1E1", 10}, {"P3X", 3},
        {"s4", 4}, {"SPOS", 1}, {"SNEG", 1}, {"S", 1},  {"E1", 1},   {"", 1},      {"SINF", 1},
        {"S1e99", 1}, {" 5", 5},
    };
    for (const auto& [label, face] : cases) EXPECT_EQ(parse_face_id(label), face) << label;
}

TEST(ElementFaces, FaceCounts) {
    const std::pair<const char*, int> cases[] = {
        {"C3D8R", 6}, {"c3d20", 6}, {"DC3D15", 5}, {"C3D10M", 4}, {"CPE4R", 4}, {"CAX4", 4},
        {"CPS6M", 3}, {"CAX3", 3},  {"S4R", 0},    {"M3D4", 0},   {"B31", 0},   {"R3D4", 0},
    };
    for (const auto& [type, n] : cases) EXPECT_EQ(element_num_faces(type), n) << type;
}

TEST(ElementFaces, SharedFaceIsInteriorForBothElements) {
    Model m;
    const auto ids = add_block(m, {0, 0, 0}, 2, 1, 1, 1.0, 1, 1);
    const Faces both = extract_free_faces_for_elements(m, ids);
    EXPECT_EQ(both.size(), 10u);
    // Element 1's face S4 (local 1 5 6 2, at x = 1) touches element 2's S6.
    for (const auto& f : both) {
        EXPECT_FALSE(f == std::make_pair(1, 4) || f == std::make_pair(2, 6));
    }
    // Listing one still counts the other element of the model.
    EXPECT_EQ(extract_free_faces_for_elements(m, {1}), (Faces{{1, 1}, {1, 2}, {1, 3}, {1, 5}, {1, 6}}));
    EXPECT_EQ(extract_free_faces_for_elements(m, {}), Faces{});
    // Element 2 has 5 free faces and is listed twice, giving 10; the unknown id 99 adds none.
    EXPECT_EQ(extract_free_faces_for_elements(m, {2, 99, 2}).size(), 10u);
}

TEST(ElementFaces, QuadraticFaceNeverMatchesALinearFace) {
    Model m;
    add_block(m, {0, 0, 0}, 1, 1, 1, 1.0, 1, 1);
    Element hex20 = make_element("C3D20", {});
    // Its face S1 has the corners of element 1's face S4 (nodes 2 4 8 6).
    hex20.nodes = {2, 4, 8, 6, 100, 101, 102, 103};
    // These twelve mid-edge nodes complete the 20. Four of them belong to S1, so all 6 faces of
    // element 1 stay free.
    for (std::int32_t n = 200; n < 212; ++n) hex20.nodes.push_back(n);
    m.elements[2] = hex20;
    EXPECT_EQ(extract_free_faces_for_elements(m, {1}).size(), 6u);
}

TEST(ElementFaces, StructuralAndPlaneElements) {
    Model m;
    m.elements[1] = make_element("S4R", {1, 2, 3, 4});
    m.elements[2] = make_element("B31", {1, 2});
    m.elements[3] = make_element("M3D3", {1, 2, 3});
    m.elements[4] = make_element("R3D4", {1, 2, 3, 4});
    // CPE4R has edges of its own now: two quads sharing edge 2-5.
    m.elements[5] = make_element("CPE4R", {1, 2, 5, 6});
    m.elements[6] = make_element("CPE4", {2, 3, 4, 5});
    // Elements 1 and 4 have the same four nodes, yet neither face cancels the other.
    EXPECT_EQ(extract_free_faces_for_elements(m, {1, 2, 3, 4}), (Faces{{1, 1}, {3, 1}, {4, 1}}));
    // Edge 2-5 is face 2 of element 5, hence the gap.
    EXPECT_EQ(extract_free_faces_for_elements(m, {5}), (Faces{{5, 1}, {5, 3}, {5, 4}}));
}

}  // namespace
}  // namespace quellarion
