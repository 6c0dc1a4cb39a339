// *PRE-TENSION SECTION cut into the mesh after the last line, and *RELEASE
// codes written into two-node beams and checked at the end of the deck.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "input/inp_parser_test_support.hpp"
#include "input/seeded_parse_support.hpp"
#include "base/text.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::parse_seeded;
using test::refusal_of;
using test::seeded_element;
using Terms = std::vector<std::tuple<int, int, double>>;

// QLR_TEST_DECKS has to be defined when this is compiled and must name the directory that holds
// the springs decks.
const std::filesystem::path kDecks = std::filesystem::path(QLR_TEST_DECKS) / "springs";

// Flattens an equation into (node, dof, coefficient) tuples so that one EXPECT_EQ compares it
// whole. Term order and exact coefficients therefore count: the copy first, then the source, then
// the reference node.
Terms terms_of(const EquationDef& eq) {
    Terms out;
    for (const EquationTerm& t : eq.terms) out.emplace_back(t.node, t.dof, t.coefficient);
    return out;
}

// 2 x 2 x 2 unit bricks; the cut runs through the top faces of the four lower
// elements (z = 1), reference node 100.
TEST(PretensionSection, SurfaceCutThroughAHexMesh) {
    const Model m = parse_inp((kDecks / "pretension_hex.inp").string());
    ASSERT_EQ(m.pretensions.size(), 1u);
    const PretensionDef& p = m.pretensions[0];
    EXPECT_EQ(p.node, 100);
    EXPECT_EQ(p.surface, "CUT");
    EXPECT_TRUE(p.normal_given);
    EXPECT_EQ(p.normal, (std::array<double, 3>{0.0, 0.0, 1.0}));
    EXPECT_DOUBLE_EQ(p.force, 0.0);

    // The nine nodes of the cut plane (10..18) are copied to 101..109.
    ASSERT_EQ(m.nodes.size(), 28u + 9u);
    // Ordered by source node on purpose: the equation loop below walks this map and relies on
    // ascending sources.
    std::map<int, int> copy_of;  // source -> created
    for (int n = 101; n <= 109; ++n) {
        ASSERT_EQ(m.node_links.count(n), 1u) << n;
        const int source = m.node_links.at(n);
        EXPECT_GE(source, 10);
        EXPECT_LE(source, 18);
        // The copy lies exactly on its source, so the cut has no width in the undeformed mesh.
        EXPECT_EQ(m.nodes.at(n), m.nodes.at(source));
        copy_of[source] = n;
    }
    // Nine distinct sources, each within 10..18, mean that every node of the plane was copied
    // exactly once; a source copied twice would leave fewer keys.
    ASSERT_EQ(copy_of.size(), 9u);
    // Lower elements take the copies on their top face; the upper ones keep the sources.
    for (int e = 1; e <= 8; ++e) {
        for (int n : m.elements.at(e).nodes) {
            // A node of the cut is either a source, 10..18, or a copy above 100. The reference
            // node 100 falls in neither range, and other nodes say nothing about the cut.
            const bool cut_plane = (n >= 10 && n <= 18) || n > 100;
            if (!cut_plane) continue;
            if (e <= 4) {
                EXPECT_GT(n, 100) << "element " << e;
            } else {
                EXPECT_LE(n, 18) << "element " << e;
            }
        }
    }
    // Three equations per copy, by ascending source; the normal is along z,
    // so only the z equation carries the reference node.
    ASSERT_EQ(m.equations.size(), 27u);
    // Runs on across the copies, three equations for each, so the equations must be stored grouped
    // by copy and in DOF order: 9 x 3 = 27.
    std::size_t i = 0;
    for (const auto& [source, created] : copy_of) {
        EXPECT_EQ(terms_of(m.equations[i++]), (Terms{{created, 1, 1.0}, {source, 1, -1.0}}));
        EXPECT_EQ(terms_of(m.equations[i++]), (Terms{{created, 2, 1.0}, {source, 2, -1.0}}));
        // Copy minus source minus reference equals zero, so DOF 1 of node 100 is the opening of
        // the cut along the normal. If it moves by 0.1, each copy ends up 0.1 further along z than
        // its source.
        EXPECT_EQ(terms_of(m.equations[i++]), (Terms{{created, 3, 1.0}, {source, 3, -1.0}, {100, 1, -1.0}}));
    }
    // The reference node belongs to no element: held transversely, free along DOF 1.
    for (const auto* values : {&m.boundary_values, &m.base_boundary_values, &m.steps.at(0).boundary_values}) {
        // The holds must be present in all three containers: the model's current values, its base
        // values and those of the first step.
        EXPECT_EQ(values->count({100, 2}), 1u);
        EXPECT_EQ(values->count({100, 3}), 1u);
        EXPECT_EQ(values->count({100, 1}), 0u);
    }
    EXPECT_EQ(m.steps.at(0).boundaries.at({100, 2}).type, "DISPLACEMENT");
}

// Returns the hex deck with its section card swapped for the given text. The searched text must
// match the file exactly, lower-case "cut" and data line included; if it is not found, replace()
// throws std::out_of_range, so an edited or missing deck cannot go unnoticed.
std::string hex_deck_with(const std::string& pretension) {
    std::ifstream in(kDecks / "pretension_hex.inp");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string old = "*PRE-TENSION SECTION, NODE=100, SURFACE=cut\n0., 0., 1.\n";
    text.replace(text.find(old), old.size(), pretension);
    return text;
}

TEST(PretensionSection, WithoutANormalTheOutwardFaceNormalIsStored) {
    DeckDir dir;
    const Model m = dir.parse(hex_deck_with("*PRE-TENSION SECTION, NODE=100, SURFACE=CUT\n"));
    ASSERT_EQ(m.pretensions.size(), 1u);
    EXPECT_FALSE(m.pretensions[0].normal_given);
    // A tolerance is used because this normal is computed from the faces; the one given on the
    // card is compared exactly in the test above. The cut faces are the tops of the lower
    // elements, so outward is +z.
    EXPECT_NEAR(m.pretensions[0].normal[0], 0.0, 1e-15);
    EXPECT_NEAR(m.pretensions[0].normal[1], 0.0, 1e-15);
    EXPECT_NEAR(m.pretensions[0].normal[2], 1.0, 1e-15);
    EXPECT_EQ(m.equations.size(), 27u);
}

TEST(PretensionSection, ReferenceBySetAndThroughAnInstancePrefix) {
    DeckDir dir;
    // The set is defined with an instance prefix and in upper case, while the card names it
    // without the prefix and in lower case. Both must meet, and the stored name is the bare
    // upper-case one. A prefix that differs is refused, as the table of refused sections shows.
    const Model m = dir.parse(hex_deck_with("*NSET, NSET=PART-1-1.BOLT_REF\n100\n"
                                            "*PRE-TENSION SECTION, NODE=bolt_ref, SURFACE=CUT\n0, 0, 1\n"));
    EXPECT_EQ(m.pretensions.at(0).node, 100);
    EXPECT_EQ(m.pretensions.at(0).node_set, "BOLT_REF");
}

TEST(PretensionSection, PlaneMeshTiesTwoDofs) {
    DeckDir dir;
    // The highest node number is 50, the reference node, so the copies of nodes 2 and 3 become 51
    // and 52.
    const Model m = dir.parse(
        "*NODE\n1, 0, 0\n2, 1, 0\n3, 1, 1\n4, 0, 1\n5, 2, 0\n6, 2, 1\n50, 5, 5\n"
        "*ELEMENT, TYPE=CPE4, ELSET=PLATE\n1, 1, 2, 3, 4\n2, 2, 5, 6, 3\n"
        "*SURFACE, NAME=CUT\n1, S2\n"
        "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=PLATE, MATERIAL=M\n"
        "*PRE-TENSION SECTION, NODE=50, SURFACE=CUT\n"
        "*STEP\n*STATIC\n*END STEP\n");
    // The edge x = 1 of element 1 is cut; its outward normal is +x.
    EXPECT_EQ(m.elements.at(1).nodes, (std::vector<std::int32_t>{1, 51, 52, 4}));
    EXPECT_EQ(m.elements.at(2).nodes, (std::vector<std::int32_t>{2, 5, 6, 3}));
    EXPECT_EQ(m.pretensions.at(0).normal, (std::array<double, 3>{1.0, 0.0, 0.0}));
    // Two cut nodes with two DOFs each give four equations. The normal is +x, so here the DOF 1
    // equations carry the reference node.
    ASSERT_EQ(m.equations.size(), 4u);
    EXPECT_EQ(terms_of(m.equations[0]), (Terms{{51, 1, 1.0}, {2, 1, -1.0}, {50, 1, -1.0}}));
    EXPECT_EQ(terms_of(m.equations[1]), (Terms{{51, 2, 1.0}, {2, 2, -1.0}}));
    EXPECT_EQ(terms_of(m.equations[2]), (Terms{{52, 1, 1.0}, {3, 1, -1.0}, {50, 1, -1.0}}));
    EXPECT_EQ(terms_of(m.equations[3]), (Terms{{52, 2, 1.0}, {3, 2, -1.0}}));
}

TEST(PretensionSection, ElementCutOnBeamAndTruss) {
    for (const char* type : {"B31", "T3D2"}) {
        SCOPED_TRACE(type);
        DeckDir dir;
        // The element comes from the seed map, not from the deck, and ELEMENT names a set that
        // holds just element 7.
        const auto r = parse_seeded(dir.write("deck.inp", "*NODE\n1, 0, 0, 0\n2, 0, 0, 2\n9, 5, 5, 5\n"
                                                          "*ELSET, ELSET=BOLT\n7\n"
                                                          "*PRE-TENSION SECTION, NODE=9, ELEMENT=bolt\n"),
                                    {{7, seeded_element(type, {1, 2})}});
        // The cut is made at the second node: node 2 is replaced by its copy, numbered 10 because
        // 9 is the highest number in use.
        EXPECT_EQ(r.model.elements.at(7).nodes, (std::vector<std::int32_t>{1, 10}));
        EXPECT_EQ(r.model.nodes.at(10), r.model.nodes.at(2));
        EXPECT_EQ(r.model.pretensions.at(0).element, 7);
        // The stored direction runs from node 1 to node 2 at full length, 2 here and not 1. The
        // reference term in the z equation below is still -1, so the length must not scale it.
        EXPECT_EQ(r.model.pretensions.at(0).normal, (std::array<double, 3>{0.0, 0.0, 2.0}));
        const bool beam = std::string(type) == "B31";
        // A B31 node has three displacements and three rotations to tie, a T3D2 node only the
        // displacements. The rotations are tied without the reference node.
        ASSERT_EQ(r.model.equations.size(), beam ? 6u : 3u);
        EXPECT_EQ(terms_of(r.model.equations[0]), (Terms{{10, 1, 1.0}, {2, 1, -1.0}}));
        EXPECT_EQ(terms_of(r.model.equations[2]), (Terms{{10, 3, 1.0}, {2, 3, -1.0}, {9, 1, -1.0}}));
        if (beam) {
            EXPECT_EQ(terms_of(r.model.equations[5]), (Terms{{10, 6, 1.0}, {2, 6, -1.0}}));
        }
    }
}

TEST(PretensionSection, SectionsThatDoNotResolveAreRefused) {
    struct Case {
        const char* name;
        const char* card;
        const char* parameter;
        const char* detail;
    };
    // Each card fails for one reason only, and the parameter names the part of the card at fault.
    // With nothing to cut, the refusal is reported under SURFACE.
    const Case cases[] = {
        {"node set undefined", "*PRE-TENSION SECTION, NODE=NOSUCH, SURFACE=CUT\n", "NODE", "参考节点集 NOSUCH 未定义"},
        {"prefix differs", "*NSET, NSET=PART-1-1.REF\n100\n*PRE-TENSION SECTION, NODE=OTHER-1.REF, SURFACE=CUT\n",
         "NODE", "OTHER-1.REF"},
        {"node undefined", "*PRE-TENSION SECTION, NODE=555, SURFACE=CUT\n", "NODE", "参考节点 555 未定义"},
        {"no node", "*PRE-TENSION SECTION, SURFACE=CUT\n", "NODE", "没有给出参考节点"},
        {"surface undefined", "*PRE-TENSION SECTION, NODE=100, SURFACE=NOSUCH\n", "SURFACE", "未定义的面 NOSUCH"},
        {"element set undefined", "*PRE-TENSION SECTION, NODE=100, ELEMENT=NOSUCH\n", "ELEMENT", "单元集 NOSUCH"},
        {"element undefined", "*PRE-TENSION SECTION, NODE=100, ELEMENT=99\n", "ELEMENT", "单元 99"},
        {"nothing to cut", "*PRE-TENSION SECTION, NODE=100\n", "SURFACE", "既没有给出 SURFACE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const std::string text = hex_deck_with(c.card);
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", text));
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(d.keyword, "*PRE-TENSION SECTION");
        EXPECT_EQ(d.parameter, c.parameter);
        // Searching for the card itself matters for the prefix case, where two *NSET lines come
        // before it. The section is resolved after the last line has been read, yet the diagnostic
        // must still point to the card.
        const std::size_t at = text.find("*PRE-TENSION");
        EXPECT_EQ(d.line, 1 + std::count(text.begin(), text.begin() + at, '\n'));
        // Only part of the message is matched, so its other wording may change without breaking
        // this test.
        EXPECT_NE(d.detail.find(c.detail), std::string::npos) << d.detail;
    }
}

// Beams 10 (B31) and 11 (B21) on nodes 1-2, 12 a B32.
const std::map<std::int32_t, Element> kBeams = {{10, seeded_element("B31", {1, 2})},
                                                {11, seeded_element("B21", {1, 2})},
                                                {12, seeded_element("B32", {1, 2, 3})}};
const char* const kBeamNodes = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 2, 0, 0\n";

TEST(ReleaseKeyword, CodeTable) {
    struct Case {
        int element;
        const char* code;
        int stored;  // -1: refused
    };
    // The stored value is a bit mask: T is 1, M1 is 2 and M2 is 4. M1-T gives 3, M2-T gives 5 and
    // ALLM gives 7. A B21 has a single bending moment, so ALLM is just 2 there. An empty code
    // releases nothing and is not an error.
    const Case cases[] = {
        {10, "T", 1},     {10, "M1", 2},    {10, "M2", 4},     {10, "m1-m2", 6}, {10, "M1-T", 3},
        {10, "M2-T", 5},  {10, "ALLM", 7},  {10, "", 0},       {10, "M3", -1},   {11, "M1", 2},
        {11, "allm", 2},  {11, "", 0},      {11, "T", -1},     {11, "M2", -1},   {11, "M1-M2", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.element) + " " + c.code);
        DeckDir dir;
        const auto r = parse_seeded(
            dir.write("deck.inp", std::string(kBeamNodes) + "*RELEASE\n" + std::to_string(c.element) + ", s2, " +
                                      c.code + "\n"),
            kBeams);
        if (c.stored >= 0) {
            // Only the reading stage is looked at. These beams have no material, which the checks
            // at the end of the deck refuse later, as EndOfDeckChecks shows.
            EXPECT_FALSE(r.refused_while_reading);
            // Each card releases end S2, the second entry; S1 must stay at 0.
            EXPECT_EQ(r.model.elements.at(c.element).end_releases, (std::array<std::int32_t, 2>{0, c.stored}));
            continue;
        }
        ASSERT_TRUE(r.refused_while_reading);
        EXPECT_EQ(r.refusal->code, InputErrorCode::UNSUPPORTED_PARAMETER);
        // The refused code is reported in upper case, whatever case the deck used.
        EXPECT_EQ(r.refusal->parameter, ascii_upper(c.code));
        // The message depends on the beam: element 10 is the B31, and 11 is the plane B21, which
        // has its own text.
        EXPECT_EQ(r.refusal->detail, c.element == 10 ? "RELEASE释放代码未识别" : "二维平面梁(B21/B23)的RELEASE仅支持M1或ALLM");
    }
}

TEST(ReleaseKeyword, RepeatedCodeIsAcceptedAConflictIsRefused) {
    DeckDir dir;
    const auto same = parse_seeded(dir.write("a.inp", std::string(kBeamNodes) + "*RELEASE\n10, S1, M1-M2\n10, S1, M1-M2\n"),
                                   kBeams);
    EXPECT_FALSE(same.refused_while_reading);
    EXPECT_EQ(same.model.elements.at(10).end_releases, (std::array<std::int32_t, 2>{6, 0}));
    // The second line names the same end with another code. The masks 6 and 1 are not merged into
    // 7; differing codes for one end are an error.
    const auto conflict = parse_seeded(dir.write("b.inp", std::string(kBeamNodes) + "*RELEASE\n10, S1, M1-M2\n10, S1, T\n"),
                                       kBeams);
    ASSERT_TRUE(conflict.refused_while_reading);
    EXPECT_EQ(conflict.refusal->code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(conflict.refusal->detail, "RELEASE同一端重复冲突");
    EXPECT_EQ(conflict.refusal->line, 5);
}

TEST(ReleaseKeyword, MalformedOrMisplacedIsRefused) {
    struct Case {
        const char* name;
        const char* text;
        InputErrorCode code;
        const char* parameter;
        const char* detail;
    };
    // A number too large for a 32-bit element id must give the same answer as an element of the
    // wrong type, not wrap round to some existing id. A set name is refused because only explicit
    // numbers are taken.
    const Case cases[] = {
        {"two fields", "*RELEASE\n10, S1\n", InputErrorCode::INVALID_INPUT, "", "RELEASE需要单元号、端点和释放代码"},
        {"set name", "*RELEASE\nBEAMS, S1, M1\n", InputErrorCode::UNSUPPORTED_PARAMETER, "ELEMENT",
         "RELEASE当前仅支持明确单元号"},
        {"three-node beam", "*RELEASE\n12, S1, M1\n", InputErrorCode::INVALID_INPUT, "",
         "RELEASE单元不存在或不是两节点梁单元(B31/B33/B21/B23)"},
        {"beyond the id range", "*RELEASE\n99999999999, S1, M1\n", InputErrorCode::INVALID_INPUT, "",
         "RELEASE单元不存在或不是两节点梁单元(B31/B33/B21/B23)"},
        {"end S3", "*RELEASE\n10, S3, M1\n", InputErrorCode::INVALID_INPUT, "", "RELEASE端点必须为S1或S2"},
        {"no data", "*RELEASE\n", InputErrorCode::INVALID_INPUT, "", "RELEASE数据为空"},
        {"parameter", "*RELEASE, ELSET=B\n10, S1, M1\n", InputErrorCode::UNSUPPORTED_PARAMETER, "",
         "RELEASE仅支持Part内或独立模型的直接数据"},
        {"inside a step", "*STEP\n*STATIC\n*RELEASE\n10, S1, M1\n*END STEP\n", InputErrorCode::UNSUPPORTED_PARAMETER,
         "", "RELEASE仅支持Part内或独立模型的直接数据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const std::string text = std::string(kBeamNodes) + c.text;
        const auto r = parse_seeded(dir.write("deck.inp", text), kBeams);
        // Stops the case here if nothing was refused, since the lines below dereference the
        // optional refusal.
        ASSERT_TRUE(r.refused_while_reading);
        EXPECT_EQ(r.refusal->code, c.code);
        EXPECT_EQ(r.refusal->keyword, "*RELEASE");
        EXPECT_EQ(r.refusal->parameter, c.parameter);
        EXPECT_EQ(r.refusal->detail, c.detail);
        EXPECT_EQ(r.refusal->line, 1 + std::count(text.begin(), text.begin() + text.find("*RELEASE"), '\n'));
    }
}

TEST(ReleaseKeyword, EndOfDeckChecks) {
    struct Case {
        const char* name;
        const char* text;
        const char* keyword;
        const char* parameter;
    };
    // Defines set B and material S but does not join them. Only a case that adds a section gives
    // the beam a material.
    const char* const material = "*ELSET, ELSET=B\n10\n*MATERIAL, NAME=S\n*ELASTIC\n2e5, 0.3\n";
    // The torsion case has no section either and must still report T, so that check has to come
    // before the one for a material. T and M1-T share bit 1, which frees twist at both ends.
    // *EXPANSION follows *ELASTIC and so belongs to S; even a coefficient of 0 is refused.
    const Case cases[] = {
        {"both ends torsion", "*RELEASE\n10, S1, T\n10, S2, M1-T\n", "*RELEASE", "T"},
        {"no material", "*RELEASE\n10, S1, M1\n", "*RELEASE", ""},
        {"thermal expansion", "*EXPANSION\n0.\n*SOLID SECTION, ELSET=B, MATERIAL=S\n*RELEASE\n10, S1, M1\n",
         "*RELEASE", "MATERIAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const auto r = parse_seeded(dir.write("deck.inp", std::string(kBeamNodes) + material + c.text),
                                    {{10, seeded_element("B31", {1, 2}, 4)}});
        ASSERT_TRUE(r.refusal.has_value());
        // The deck must be read through without complaint, so the refusal can only come from the
        // checks that follow.
        EXPECT_FALSE(r.refused_while_reading);
        EXPECT_EQ(r.refusal->keyword, c.keyword);
        EXPECT_EQ(r.refusal->parameter, c.parameter);
        if (std::string(c.keyword) == "*RELEASE") {
            EXPECT_EQ(r.refusal->line, 4);  // the element's line
        }
    }
}

// The checks pass and the beam kernel is built: the released beam is kept.
TEST(ReleaseKeyword, PlainElasticBeamIsAccepted) {
    DeckDir dir;
    // Unlike the decks above, this one assigns S through a *BEAM SECTION and has no *EXPANSION, so
    // none of the end-of-deck refusals applies.
    const std::string text = std::string(kBeamNodes) +
                             "*ELSET, ELSET=B\n10\n*MATERIAL, NAME=S\n*ELASTIC\n2e5, 0.3\n"
                             "*BEAM SECTION, ELSET=B, MATERIAL=S, SECTION=RECT\n1., 1.\n0., 0., -1.\n*RELEASE\n10, S1, M1\n";
    const auto r = parse_seeded(dir.write("deck.inp", text), {{10, seeded_element("B31", {1, 2}, 4)}});
    // The message reads the detail only when a refusal exists, as an empty optional must not be
    // dereferenced.
    EXPECT_FALSE(r.refusal.has_value()) << (r.refusal ? r.refusal->detail : "");
    EXPECT_EQ(r.model.elements.at(10).end_releases[0], 2);
}

}  // namespace
}  // namespace quellarion
