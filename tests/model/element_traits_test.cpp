/*
 * Checks that lookups in the element traits table agree with recorded lists of type names, and
 * that a row is reached consistently by name, by kind and from an element. The main test crosses a
 * list of questions with a list of names: a question turns a name into an int, through a predicate
 * or a small helper that reads flags, shape, family or node count, and the int is compared with
 * the recorded one. The other two tests cover node counts, row identity and unknown names, and
 * what an element answers after its type is changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/built_kernels.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using S = ElementShape;

// Lets a question about a whole model be asked of a single name, with no second element that could
// supply the answer.
Model one_element(const std::string& type) {
    Model m;
    // Only the string is written, so kind keeps its C3D8 default. A query that read kind alone
    // would give the C3D8 answer for whatever name was asked.
    m.elements[1].type = type;
    return m;
}

// What the heat room asks of the table in place of its own lists.
int conduction_node_count(const std::string& t) {
    const ElementTraits& r = element_traits(t);
    // The flag decides before the node count: C3D8I has 8 nodes but no conduction kernel, so it
    // gives 0, the same as a name without a row.
    return r.has(kConductionKernel) ? r.nodes : 0;
}
// Goes by shape alone, so the stress and heat variants of a shape share a code: C3D4 and DC3D4
// both give 34.
int ntfield_element_code(const std::string& t) {
    switch (element_traits(t).shape) {
        case S::tet4: return 34;
        case S::wedge6: return 36;
        case S::tet10: return 310;
        case S::wedge15: return 315;
        case S::hex20: return 320;
        // Serves hex8 and whatever else has no case above: C3D8, S4R, SPRING1 and the empty string
        // all give 38. A code of 38 therefore does not prove that the element is a hexahedron.
        default: return 38;
    }
}
int film_face_table(const std::string& t) {
    const ElementTraits& r = element_traits(t);
    // Both this and the kernel flag must hold. C3D10 has the kernel but is not first order, and
    // C3D8I is a hex8 without the kernel, so both end at 0, while C3D8R gives 8.
    const bool first_order = r.shape == S::hex8 || r.shape == S::tet4 || r.shape == S::wedge6;
    return r.has(kConductionKernel) && first_order ? r.nodes : 0;
}
// Asks for no kernel flag, unlike the two helpers that return conduction and film counts, so C3D8I
// gives 8 here and 0 there.
int point_location_shape(const std::string& t) {
    switch (element_traits(t).shape) {
        // The shape has to be tested because a node count does not tell solids from other types:
        // CPS4 has 4 nodes like C3D4 and S8R has 8 like C3D8, yet both must give 0.
        case S::tet4: case S::wedge6: case S::hex8: case S::tet10: case S::wedge15: case S::hex20:
            return element_traits(t).nodes;
        default: return 0;
    }
}

// One row of the comparison: a label for failure messages, the live answer and the recorded one.
// Answers are ints so that yes/no predicates, node counts and codes share one form, with a bool
// becoming 0 or 1.
struct Question {
    const char* name;
    // Called once per probe name. The lambdas stored here capture nothing, so no state passes from
    // one name to the next.
    std::function<int(const std::string&)> now;
    // Each answer other than 0 with the names that got it.
    std::map<int, std::set<std::string>> was;
};

// Taken from the type lists and predicates as they stood before the traits
// table replaced them (model/built_kernels.cpp, model/element_predicates.cpp,
// the recovery lists of results/postprocess.cpp, the shape lists of heat/ and
// the rotation and 3-D solid lists of assembly/),
// by calling them on every name below. The old NLGEOM list also named C3D8H,
// C3D4H, C3D6H and C3D10H: hybrid spellings that the reader stores under their
// base names (with Element::hybrid), so no element carries them and the table
// has no rows for them. C3D10M joined the NLGEOM list later: it takes the
// quadratic tetrahedron's finite-strain path. MASS and ROTARYI joined the
// stress and NLGEOM lists too: a point mass solves as its weight, a rotary
// inertia as nothing.
const std::vector<Question>& questions() {
    // To add a question, put under each nonzero answer the names that get it; a name left out is
    // expected to give 0. The names must also stand in probes(), since a name found only here is
    // never asked. A name placed under two answers would be held to the larger one, because the
    // map is walked in ascending order.
    static const std::vector<Question> q = {
        {"stress_kernel_built", [](const std::string& t) { return int{stress_kernel_built(t)}; },
         {{1, {"B21", "B23", "B31", "B32", "B33", "C3D10", "C3D10M", "C3D15", "C3D20", "C3D20R", "C3D4", "C3D6", "C3D8", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "CAX3", "CAX4", "CAX4R", "CONN3D2", "CPE3", "CPE4", "CPE4I", "CPE4R", "CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R", "DCOUP3D", "M3D3", "M3D4", "MASS", "R2D2", "R3D3", "R3D4", "ROTARYI", "S3", "S3R", "S4", "S4R", "S8R", "S8R5", "SAX2", "SPRING1", "SPRING2", "SPRINGA", "STRI65", "T2D2", "T3D2"}}}},
        {"nlgeom_kernel_built", [](const std::string& t) { return int{nlgeom_kernel_built(t)}; },
         {{1, {"B21", "B23", "B31", "B33", "C3D10", "C3D10M", "C3D4", "C3D6", "C3D8", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "M3D3", "M3D4", "MASS", "ROTARYI", "S3", "S3R", "S4", "S4R", "SPRINGA", "T2D2", "T3D2"}}}},
        {"plastic_structural_kernel_built", [](const std::string& t) { return int{plastic_structural_kernel_built(t)}; },
         {{1, {"B21", "B23", "B31", "B33", "S3", "S3R", "S4", "S4R", "T2D2", "T3D2"}}}},
        {"body_load_kernel_built", [](const std::string& t) { return int{body_load_kernel_built(t)}; },
         {{1, {"B21", "B23", "B31", "B33", "C3D10", "C3D10M", "C3D15", "C3D20", "C3D20R", "C3D4", "C3D6", "C3D8", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "CAX3", "CAX4", "CAX4R", "CPE3", "CPE4", "CPE4I", "CPE4R", "CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R", "DC3D10", "DC3D15", "DC3D20", "DC3D4", "DC3D6", "DC3D8", "M3D3", "M3D4", "S3", "S3R", "S4", "S4R", "T2D2", "T3D2"}}}},
        {"massless_by_design", [](const std::string& t) { return int{massless_by_design(t)}; },
         {{1, {"CONN3D2", "DCOUP3D", "MASS", "ROTARYI", "SPRING1", "SPRING2", "SPRINGA"}}}},
        {"conduction_kernel_built", [](const std::string& t) { return int{conduction_kernel_built(t)}; },
         {{1, {"C3D10", "C3D10M", "C3D15", "C3D20", "C3D20R", "C3D4", "C3D6", "C3D8", "C3D8R", "C3D8RH", "DC3D10", "DC3D15", "DC3D20", "DC3D4", "DC3D6", "DC3D8"}}}},
        {"heat_kernels_apply (a model of one element)", [](const std::string& t) { return int{heat_kernels_apply(one_element(t))}; },
         {{1, {"DC3D10", "DC3D15", "DC3D20", "DC3D4", "DC3D6", "DC3D8"}}}},
        {"is_solid", [](const std::string& t) { return int{is_solid(t)}; },
         {{1, {"C3D10", "C3D10M", "C3D15", "C3D20", "C3D20R", "C3D4", "C3D6", "C3D8", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "CPS6", "CPS6M", "CPS8", "CPS8R", "DC3D10", "DC3D15", "DC3D20", "DC3D4", "DC3D6", "DC3D8"}}}},
        {"is_thermal_solid", [](const std::string& t) { return int{is_thermal_solid(t)}; },
         {{1, {"DC3D10", "DC3D15", "DC3D20", "DC3D4", "DC3D6", "DC3D8"}}}},
        {"is_tet4", [](const std::string& t) { return int{is_tet4(t)}; },
         {{1, {"C3D4", "DC3D4"}}}},
        {"is_tet10", [](const std::string& t) { return int{is_tet10(t)}; },
         {{1, {"C3D10", "C3D10M", "DC3D10"}}}},
        {"is_wedge6", [](const std::string& t) { return int{is_wedge6(t)}; },
         {{1, {"C3D6", "DC3D6"}}}},
        {"is_wedge15", [](const std::string& t) { return int{is_wedge15(t)}; },
         {{1, {"C3D15", "DC3D15"}}}},
        {"is_c3d8r", [](const std::string& t) { return int{is_c3d8r(t)}; },
         {{1, {"C3D8R", "C3D8RH"}}}},
        {"is_hex20", [](const std::string& t) { return int{is_hex20(t)}; },
         {{1, {"C3D20", "C3D20R", "DC3D20"}}}},
        {"is_plane2d", [](const std::string& t) { return int{is_plane2d(t)}; },
         {{1, {"CAX3", "CAX4", "CAX4R", "CPE3", "CPE4", "CPE4I", "CPE4R", "CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R"}}}},
        {"is_plane_strain", [](const std::string& t) { return int{is_plane_strain(t)}; },
         {{1, {"CPE3", "CPE4", "CPE4I", "CPE4R"}}}},
        {"is_plane_stress", [](const std::string& t) { return int{is_plane_stress(t)}; },
         {{1, {"CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R"}}}},
        {"is_cpe4", [](const std::string& t) { return int{is_cpe4(t)}; },
         {{1, {"CPE4", "CPE4I"}}}},
        {"is_cps6", [](const std::string& t) { return int{is_cps6(t)}; },
         {{1, {"CPS6", "CPS6M"}}}},
        {"is_cps8", [](const std::string& t) { return int{is_cps8(t)}; },
         {{1, {"CPS8", "CPS8R"}}}},
        {"is_shell", [](const std::string& t) { return int{is_shell(t)}; },
         {{1, {"S3", "S3R", "S4", "S4R", "S8R", "S8R5", "S9R5", "SAX1", "SAX2", "SAXA12", "SAXA22", "STRI65"}}}},
        {"is_beam", [](const std::string& t) { return int{is_beam(t)}; },
         {{1, {"B21", "B23", "B31", "B31OS", "B32", "B32OS", "B33"}}}},
        {"is_structural_skip_solid", [](const std::string& t) { return int{is_structural_skip_solid(t)}; },
         {{1, {"B21", "B23", "B31", "B31OS", "B32", "B32OS", "B33", "CONN3D2", "DCOUP3D", "M3D3", "M3D4", "MASS", "ROTARYI", "S3", "S3R", "S4", "S4R", "S8R", "S8R5", "S9R5", "SAX1", "SAX2", "SAXA12", "SAXA22", "SPRING1", "SPRING2", "SPRINGA", "STRI65", "T2D2", "T3D2"}}}},
        {"model_has_3d_solids (a model of one element)", [](const std::string& t) { return int{model_has_3d_solids(one_element(t))}; },
         {{1, {"C3D4", "C3D6", "C3D8", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "DC3D4", "DC3D6"}}}},
        {"results: types without nodal strain or stress", [](const std::string& t) { return int{element_traits(t).has(kNoNodalValues)}; },
         {{1, {"CONN3D2", "DCOUP3D", "MASS", "R2D2", "R3D3", "R3D4", "ROTARYI", "SPRING1", "SPRING2", "SPRINGA"}}}},
        {"results: recovered on any thread", [](const std::string& t) { return int{!element_traits(t).has(kStructural)}; },
         {{1, {"", "B22", "B32H", "C3D10", "C3D10H", "C3D10HS", "C3D10M", "C3D15", "C3D15H", "C3D20", "C3D20H", "C3D20R", "C3D20RH", "C3D4", "C3D4H", "C3D6", "C3D6H", "C3D8", "C3D8 ", "C3D8H", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "CAX3", "CAX4", "CAX4R", "CAX8", "CAX8R", "CPE3", "CPE4", "CPE4I", "CPE4R", "CPE8", "CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R", "DC2D4", "DC3D10", "DC3D15", "DC3D20", "DC3D4", "DC3D6", "DC3D8", "R2D2", "R3D3", "R3D4", "S4R5", "SC8R", "STRI3", "c3d8r"}}}},
        {"assembly: nodes that carry rotations", [](const std::string& t) {
             // The family is independent of the kernels: B31OS and B32OS count as carrying
             // rotations although stress_kernel_built says no to them.
             const ElementFamily f = element_traits(t).family;
             // CONN3D2 gives 0 here, even though finalize_model_flags sets rotations_needed for a
             // model that holds one. The two answers are not interchangeable.
             return int{f == ElementFamily::shell || f == ElementFamily::axisymmetric_shell || f == ElementFamily::beam};
         },
         {{1, {"B21", "B23", "B31", "B31OS", "B32", "B32OS", "B33", "S3", "S3R", "S4", "S4R", "S8R", "S8R5", "S9R5", "SAX1", "SAX2", "SAXA12", "SAXA22", "STRI65"}}}},
        {"assembly: 3-D solids of the prescribed-DOF checks", [](const std::string& t) {
             // Plane types belong to neither family, so CPS6 and CPS8 give 0 here while is_solid
             // accepts them.
             const ElementFamily f = element_traits(t).family;
             // Second-order solids count as well: C3D20 gives 1 here but 0 from
             // model_has_3d_solids, so that query is no substitute either.
             return int{f == ElementFamily::continuum || f == ElementFamily::heat_transfer};
         },
         {{1, {"C3D10", "C3D10M", "C3D15", "C3D20", "C3D20R", "C3D4", "C3D6", "C3D8", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "DC3D10", "DC3D15", "DC3D20", "DC3D4", "DC3D6", "DC3D8"}}}},
        {"heat: conduction node count", [](const std::string& t) { return conduction_node_count(t); },
         {{4, {"C3D4", "DC3D4"}},
          {6, {"C3D6", "DC3D6"}},
          {8, {"C3D8", "C3D8R", "C3D8RH", "DC3D8"}},
          {10, {"C3D10", "C3D10M", "DC3D10"}},
          {15, {"C3D15", "DC3D15"}},
          {20, {"C3D20", "C3D20R", "DC3D20"}}}},
        {"heat: .ntfield element code", [](const std::string& t) { return ntfield_element_code(t); },
         {{34, {"C3D4", "DC3D4"}},
          {36, {"C3D6", "DC3D6"}},
          {38, {"", "B21", "B22", "B23", "B31", "B31OS", "B32", "B32H", "B32OS", "B33", "C3D10H", "C3D10HS", "C3D15H", "C3D20H", "C3D20RH", "C3D4H", "C3D6H", "C3D8", "C3D8 ", "C3D8H", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "CAX3", "CAX4", "CAX4R", "CAX8", "CAX8R", "CONN3D2", "CPE3", "CPE4", "CPE4I", "CPE4R", "CPE8", "CPS3", "CPS4", "CPS4I", "CPS4R", "CPS6", "CPS6M", "CPS8", "CPS8R", "DC2D4", "DC3D8", "DCOUP3D", "M3D3", "M3D4", "MASS", "R2D2", "R3D3", "R3D4", "ROTARYI", "S3", "S3R", "S4", "S4R", "S4R5", "S8R", "S8R5", "S9R5", "SAX1", "SAX2", "SAXA12", "SAXA22", "SC8R", "SPRING1", "SPRING2", "SPRINGA", "STRI3", "STRI65", "T2D2", "T3D2", "c3d8r"}},
          {310, {"C3D10", "C3D10M", "DC3D10"}},
          {315, {"C3D15", "DC3D15"}},
          {320, {"C3D20", "C3D20R", "DC3D20"}}}},
        {"heat: film face table (its node count)", [](const std::string& t) { return film_face_table(t); },
         {{4, {"C3D4", "DC3D4"}},
          {6, {"C3D6", "DC3D6"}},
          {8, {"C3D8", "C3D8R", "C3D8RH", "DC3D8"}}}},
        {"heat: point location shape (its node count)", [](const std::string& t) { return point_location_shape(t); },
         {{4, {"C3D4", "DC3D4"}},
          {6, {"C3D6", "DC3D6"}},
          {8, {"C3D8", "C3D8I", "C3D8IH", "C3D8R", "C3D8RH", "DC3D8"}},
          {10, {"C3D10", "C3D10M", "DC3D10"}},
          {15, {"C3D15", "DC3D15"}},
          {20, {"C3D20", "C3D20R", "DC3D20"}}}},
    };
    return q;
}

// Every name the reader stores or maps, the names the old lists held, and
// names no list holds.
const std::vector<std::string>& probes() {
    // The names without a row matter as much as the others, because their answer is not 0
    // throughout. C3D8H, B22 and the empty string lack the kStructural flag, so they count as
    // recovered on any thread, and their .ntfield code is 38. A change to the row that unknown
    // names get shows up through them.
    static const std::vector<std::string> p = {
        "C3D8", "C3D8R", "C3D8I", "C3D8RH", "C3D8IH", "DC3D8", "C3D4", "DC3D4", "C3D6", "DC3D6",
        "C3D10", "DC3D10", "C3D10M", "C3D10HS", "C3D15", "DC3D15", "C3D20", "C3D20R", "DC3D20",
        "S4", "S4R", "S4R5", "S3", "S3R", "S8R", "S8R5", "STRI65", "B31", "B33", "B21", "B23",
        "B32", "B32H", "T3D2", "T2D2", "M3D4", "M3D3", "SPRING1", "SPRING2", "SPRINGA", "CONN3D2",
        "CPE4", "CPE4R", "CPE4I", "CPS4", "CPS4R", "CPS4I", "CAX4", "CAX4R", "CPE3", "CPS3",
        "CAX3", "CPS8", "CPS8R", "CPS6", "CPS6M", "SAX2", "SAX1", "SAXA12", "SAXA22", "MASS",
        "ROTARYI", "DCOUP3D", "R2D2", "R3D4", "R3D3", "C3D8H", "C3D4H", "C3D6H", "C3D10H",
        "C3D15H", "C3D20H", "C3D20RH", "S9R5", "B31OS", "B32OS", "STRI3", "SC8R", "CPE8", "CAX8",
        "CAX8R", "DC2D4", "B22", "c3d8r", "C3D8 ", ""};
    return p;
}

TEST(ElementTraits, AnswersWhatTheOldListsAnsweredForEveryName) {
    for (const Question& q : questions()) {
        // Runs the full cross product, so a change to one row shows in each question it affects.
        for (const std::string& t : probes()) {
            // Stays 0 when no set holds the name. C3D8I is in no set of the conduction node count,
            // so 0 is expected there; for point location it is found under 8.
            int was = 0;
            for (const auto& [answer, names] : q.was)
                if (names.count(t) == 1) was = answer;
            // EXPECT does not stop the test, so one run also reports the mismatches after the
            // first, with question and name.
            EXPECT_EQ(q.now(t), was) << q.name << "(\"" << t << "\")";
        }
    }
}

// The table's node count must agree with the number of nodes on the reader's element line. That
// number cannot always be read from the name: B32 has 3 nodes, STRI65 has 6 and DCOUP3D has 1.
TEST(ElementTraits, EveryStoredTypeHasItsReaderNodeCountAndName) {
    // The reader's stored types with the node count of their element lines.
    const std::map<std::string, int> stored = {
        {"C3D8", 8},    {"C3D8R", 8},   {"C3D8I", 8},   {"C3D8RH", 8},  {"C3D8IH", 8},    {"DC3D8", 8},
        {"C3D4", 4},    {"DC3D4", 4},   {"C3D6", 6},    {"DC3D6", 6},   {"C3D10", 10},    {"DC3D10", 10},
        {"C3D10M", 10}, {"C3D15", 15},  {"DC3D15", 15}, {"C3D20", 20},  {"C3D20R", 20},   {"DC3D20", 20},
        {"S4", 4},      {"S4R", 4},     {"S3", 3},      {"S3R", 3},     {"S8R", 8},       {"S8R5", 8},
        {"STRI65", 6},  {"B31", 2},     {"B33", 2},     {"B21", 2},     {"B23", 2},       {"B32", 3},
        {"T3D2", 2},    {"T2D2", 2},    {"M3D4", 4},    {"M3D3", 3},    {"SPRING1", 1},   {"SPRING2", 2},
        {"SPRINGA", 2}, {"CONN3D2", 2}, {"CPE4", 4},    {"CPE4R", 4},   {"CPE4I", 4},     {"CPS4", 4},
        {"CPS4R", 4},   {"CPS4I", 4},   {"CAX4", 4},    {"CAX4R", 4},   {"CPE3", 3},      {"CPS3", 3},
        {"CAX3", 3},    {"CPS8", 8},    {"CPS8R", 8},   {"CPS6", 6},    {"CPS6M", 6},     {"SAX2", 3},
        {"SAXA12", 2},  {"SAXA22", 3},  {"MASS", 1},    {"ROTARYI", 1}, {"DCOUP3D", 1},   {"R2D2", 2},
        {"R3D4", 4},    {"R3D3", 3}};
    for (const auto& [name, nodes] : stored) {
        const ElementTraits& r = element_traits(name);
        // Catches a lookup that lands on another type's row, which the node count alone would miss
        // for S4 and S4R.
        EXPECT_EQ(r.name, name);
        // Braces refuse a narrowing conversion, so nodes must keep a type whose values int can
        // hold.
        EXPECT_EQ(int{r.nodes}, nodes) << name;
        // Compares addresses, not contents: lookup by name and lookup by kind must reach the same
        // row object. It also means element_traits has to return a reference, since the address of
        // a returned copy could not be taken.
        EXPECT_EQ(&element_traits(r.kind), &r) << name;
        // A row left without a family would give 0 to the family questions above, such as the one
        // on rotations, with no other sign of trouble.
        EXPECT_NE(r.family, ElementFamily::none) << name;
    }
    // Lookup is exact, with no case folding, trimming or prefix match, so SPRING1X does not become
    // SPRING1. C3D8H is unknown too, so a hybrid spelling has to be mapped to its base name before
    // it is looked up.
    for (const char* other : {"", "c3d8", "C3D8 ", "C3D8H", "CPE8", "CAX8R", "DC2D4", "SPRING1X"})
        EXPECT_EQ(element_kind(other), ElementKind::unknown) << other;
}

// An element carries its type twice, as a string and as a kind. Where the two disagree the string
// decides.
TEST(ElementTraits, AnElementAnswersByItsTypeEvenWhenTheTypeIsWrittenAfterTheId) {
    Element e;  // C3D8 by default, id and name agreeing
    EXPECT_EQ(traits_of(e).kind, ElementKind::C3D8);
    // The setter updates string and kind together, which the next two checks confirm from either
    // side.
    set_element_type(e, "S4R");
    EXPECT_EQ(e.kind, ElementKind::S4R);
    EXPECT_EQ(traits_of(e).family, ElementFamily::shell);
    // At this point kind still says S4R, so an answer taken from it alone would be a shell's.
    e.type = "B31";  // written without the id, as tests and tools do
    EXPECT_EQ(traits_of(e).kind, ElementKind::B31);
    // A name without a row must give unknown, not fall back to the stale S4R kind or to the B31
    // row found just before.
    e.type = "NOSUCH";
    EXPECT_EQ(traits_of(e).kind, ElementKind::unknown);
}

}  // namespace
}  // namespace quellarion
