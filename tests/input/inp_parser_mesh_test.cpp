// Nodes, node generators, elements and element generation read by parse_inp.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "input/inp_parser_test_support.hpp"
#include "model/built_kernels.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::expect_node;
using Ids = std::vector<std::int32_t>;

// An empty field counts as 0 without shifting the ones after it, so node 5 gets x = 0 and y = 1. A
// line whose first field is not a number is passed over, which is why four nodes remain out of
// five lines; a bad coordinate behind a valid id is refused instead. The D exponent of 1.5D0 is
// read like an E, and a trailing comma adds no field.
TEST(NodeKeyword, FieldsKeepTheirPlaceAndAnIdAloneIsTheOrigin) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE\n"
        "5, , 1., 2.\n"
        "6, 1.0\n"
        "7\n"
        "abc, 1, 2, 3\n"
        "8, 1.5D0, -2, 3e-1,\n");
    expect_node(m, 5, 0.0, 1.0, 2.0);
    expect_node(m, 6, 1.0, 0.0, 0.0);
    expect_node(m, 7, 0.0, 0.0, 0.0);  // coordinates left out are 0
    expect_node(m, 8, 1.5, -2.0, 0.3);
    EXPECT_EQ(m.nodes.size(), 4u);
    EXPECT_EQ(m.transformed_node_count, 0);
}

// Angles are in degrees. Node 1 gives radius, angle and height. Node 2 gives radius, angle around
// the z axis and angle down from it, so 2, 0, 90 lands on the x axis. The expected values keep the
// cosine of a right angle as computed, which is not exactly 0.
TEST(NodeKeyword, CylindricalAndSphericalInputAreCountedAsTransformed) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE, SYSTEM=C\n1, 2.0, 90.0, 5.0\n"
        "*NODE, SYSTEM=s\n2, 2.0, 0.0, 90.0\n");
    expect_node(m, 1, 2.0 * std::cos(M_PI / 2), 2.0, 5.0);
    expect_node(m, 2, 2.0, 0.0, 2.0 * std::cos(M_PI / 2));
    EXPECT_EQ(m.transformed_node_count, 2);
}

// The second *NODE names the same set in lower case, so 1 and 11 give way to 21 and 31. *NGEN then
// adds 26 at the end without repeating the end nodes, which are already in the set.
TEST(NodeKeyword, NsetOfNodeReplacesAndGeneratorsAppend) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE, NSET=A\n1, 0, 0, 0\n11, 10, 0, 0\n"
        "*NODE, NSET=a\n21, 0, 1, 0\n31, 10, 1, 0\n"
        "*NGEN, NSET=A\n21, 31, 5\n");
    EXPECT_EQ(m.nsets.at("A"), (Ids{21, 31, 26}));
}

// Five data lines, each with its own case: an even split, a span the increment does not divide, a
// descending pair with the increment left out (taken as 1), a pair with equal ends, and an end
// node that does not exist. The last two add nothing.
TEST(NgenKeyword, StraightLineEdgeCases) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE\n1, 0, 0, 0\n11, 10, 0, 0\n101, 0, 0, 0\n110, 9, 0, 0\n201, 0, 0, 0\n211, 0, 10, 0\n"
        "*NGEN\n"
        "1, 11, 2\n"
        "101, 110, 4\n"
        "211, 201\n"
        "1, 1\n"
        "1, 999\n");
    for (int k = 1; k <= 4; ++k) expect_node(m, 1 + 2 * k, 2.0 * k, 0.0, 0.0);
    EXPECT_EQ(m.nodes.count(2), 0u);
    expect_node(m, 105, 4.5, 0.0, 0.0);  // m = 9 / 4 = 2 intervals: t = 0.5
    // Id 109 would be 101 + 2 * 4, but with two intervals the second step is already the end
    // point, so 105 is the one node made.
    EXPECT_EQ(m.nodes.count(109), 0u);
    for (int id = 202; id <= 210; ++id) expect_node(m, id, 0.0, id - 201.0, 0.0);
    // Six written nodes, then 3, 5, 7 and 9, then 105, then 202 to 210: 20 in all.
    EXPECT_EQ(m.nodes.size(), 6u + 4u + 1u + 9u);
}

// In the first row the fourth field is blank and the centre follows as coordinates; the second row
// names node 9 as the centre. Ends on opposite sides of the centre do not fix a plane for the arc,
// so node 13 is placed halfway along the straight line.
TEST(NgenKeyword, ArcAboutACentrePointAndItsStraightFallback) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE\n1, 1, 0, 0\n5, 0, 1, 0\n9, 0, 0, 0\n"
        "11, -1, 0, 0\n15, 1, 0, 0\n"
        "*NGEN, LINE=C\n"
        "1, 5, 1, , 0, 0, 0\n"
        "11, 15, 2, 9\n");
    // From node 1 to node 5 is a quarter circle in four intervals, so each step is pi / 8, or 22.5
    // degrees.
    for (int k = 1; k <= 3; ++k) {
        const double a = k * M_PI / 8.0;
        expect_node(m, 1 + k, std::cos(a), std::sin(a), 0.0);
    }
    // End points opposite through the centre node 9: straight line.
    expect_node(m, 13, 0.0, 0.0, 0.0);
}

// The first row uses four intervals with an id step of 10, so nodes 1 and 41 give 11, 21 and 31 at
// y = 2, 4 and 6. The second row pairs a set of three with a set of four; as the sizes differ, it
// makes no nodes and puts none into FILL.
TEST(NfillKeyword, FillsBetweenPairedSets) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE, NSET=A\n1, 0, 0, 0\n2, 1, 0, 0\n"
        "*NODE, NSET=B\n41, 0, 8, 0\n42, 1, 8, 0\n"
        "*NODE, NSET=C3\n61, 0, 0, 1\n62, 0, 0, 2\n63, 0, 0, 3\n"
        "*NODE, NSET=C4\n71, 0, 0, 1\n72, 0, 0, 2\n73, 0, 0, 3\n74, 0, 0, 4\n"
        "*NFILL, NSET=FILL\n"
        "A, B, 4, 10\n"
        "C3, C4, 2, 1\n");
    for (int k = 1; k <= 3; ++k) {
        expect_node(m, 1 + 10 * k, 0.0, 2.0 * k, 0.0);
        expect_node(m, 2 + 10 * k, 1.0, 2.0 * k, 0.0);
    }
    EXPECT_EQ(m.nodes.count(62 + 1), 1u);  // 63 is the set's own node, nothing added
    // The order is layer by layer: the first set, the filled layers, then the second set. The end
    // sets belong to the result as well.
    EXPECT_EQ(m.nsets.at("FILL"), (Ids{1, 2, 11, 12, 21, 22, 31, 32, 41, 42}));
}

// The shift and the rotation both grow with the copy number: copy j is moved by j along z, turned
// by j * 30 degrees and numbered 100 * j higher. Node 301 therefore ends at (0, 1, 3). The
// originals stay where they are and do not enter NEW.
TEST(NcopyKeyword, MultipleRotatedCopies) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE, NSET=OLD\n1, 1, 0, 0\n2, 2, 0, 0\n"
        "*NCOPY, OLD SET=OLD, NEW SET=NEW, CHANGE NUMBER=100, MULTIPLE=3\n"
        "0, 0, 1\n"
        "0, 0, 0, 0, 0, 1, 30\n");
    for (int j = 1; j <= 3; ++j) {
        const double a = j * 30.0 * M_PI / 180.0;
        expect_node(m, 1 + 100 * j, std::cos(a), std::sin(a), j);
        expect_node(m, 2 + 100 * j, 2 * std::cos(a), 2 * std::sin(a), j);
    }
    expect_node(m, 1, 1.0, 0.0, 0.0);
    EXPECT_EQ(m.nsets.at("NEW"), (Ids{101, 102, 201, 202, 301, 302}));
}

// With no number change the copy would fall on the original's id, so the node itself is moved.
// Blank shift fields count as 0: the shift is (0, 5, 0) and y goes from 2 to 7.
TEST(NcopyKeyword, WithoutChangeNumberMovesTheNodes) {
    DeckDir dir;
    const Model m = dir.parse("*NODE, NSET=S\n1, 1, 2, 3\n*NCOPY, OLD SET=S\n, 5, \n");
    expect_node(m, 1, 1.0, 7.0, 3.0);
    EXPECT_EQ(m.nodes.size(), 1u);
}

// The first data line gives two points on the axis and the second a point at angle 0. The first
// axis point is the origin of the map, so node 1 with radius 2, angle 90 and height 4 ends at z =
// 1 + 4 = 5. Node 3 shows that the map applies to its set alone and that the next keyword is read
// normally.
TEST(NmapKeyword, CylindricalMapThenReadingContinues) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE, NSET=RING\n1, 2, 90, 4\n2, 1, 0, 0\n"
        "*NMAP, NSET=RING, TYPE=CYLINDRICAL\n"
        "0, 0, 1, 0, 0, 2\n"
        "1, 0, 1\n"
        "*NODE\n3, 9, 9, 9\n");
    expect_node(m, 1, 0.0, 2.0, 5.0);
    expect_node(m, 2, 1.0, 0.0, 1.0);
    expect_node(m, 3, 9.0, 9.0, 9.0);
}

std::string cube_nodes() {
    return "*NODE\n1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n5,0,0,1\n6,1,0,1\n7,1,1,1\n8,0,1,1\n";
}

// An element goes on over the next line either after a trailing comma or because its type still
// needs nodes: the C3D20 line ends without a comma after 8 of 20. The lone 0 after the complete
// element adds none. Nodes 9 to 20 are not defined anywhere, and reading accepts that. The closing
// heat transfer keyword spares the deck a section and a material.
TEST(ElementKeyword, DefaultTypeLowerCaseTypeAndListsOverLines) {
    DeckDir dir;
    const Model m = dir.parse(cube_nodes() +
                              "*ELEMENT, ELSET=E\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "*ELEMENT, TYPE=c3d8r, ELSET=E\n2, 1, 2, 3, 4,\n 5, 6, 7, 8\n"
                              "3, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "*ELEMENT, TYPE=C3D20\n"
                              "4, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "   9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20\n"
                              "0\n"
                              "*HEAT TRANSFER, STEADY STATE\n");
    ASSERT_EQ(m.elements.size(), 4u);
    EXPECT_EQ(m.elements.at(1).type, "C3D8");
    EXPECT_EQ(m.elements.at(2).type, "C3D8R");
    EXPECT_EQ(m.elements.at(2).nodes, (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m.elements.at(3).nodes.size(), 8u);
    EXPECT_EQ(m.elements.at(4).nodes.size(), 20u);
    EXPECT_EQ(m.elements.at(4).nodes.back(), 20);
    EXPECT_EQ(m.elements.at(2).line, 12);
    EXPECT_EQ(m.elsets.at("E"), (Ids{1, 2, 3}));
    // A node beyond the type's count is refused, never dropped.
    const InputDiagnostic d = test::refusal_of(
        dir.write("surplus.inp", cube_nodes() + "*ELEMENT, TYPE=C3D8\n3, 1, 2, 3, 4, 5, 6, 7, 8, 99\n"));
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.keyword, "*ELEMENT");
    EXPECT_EQ(d.parameter, "DATA");
    EXPECT_EQ(d.line, 11);  // the data line, not the keyword line
}

TEST(ElementKeyword, IncompleteLastElementIsAnError) {
    DeckDir dir;
    try {
        dir.parse(cube_nodes() + "*ELEMENT, TYPE=C3D8\n1, 1, 2, 3\n");
        FAIL() << "parsed";
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(e.diagnostic.parameter, "DATA");
        EXPECT_EQ(e.diagnostic.line, 11);
        EXPECT_EQ(e.diagnostic.detail, "输入文件第 11 行 *ELEMENT 单元 1 的数据不完整：TYPE=C3D8 需要 8 个节点，只给出 3 个");
    }
    // A short element naming instance nodes is not dropped without a word either.
    EXPECT_THROW(dir.parse("*ELEMENT, TYPE=DC3D4\n1, I-1.1\n"), std::runtime_error);
}

// The hybrid and nodes values are compared with the stored element in rows where built is true;
// the other rows end in a refusal and have no element to compare.
struct TypeCase {
    const char* written;
    const char* stored;
    bool hybrid;
    int nodes;
    bool built;  // a stress or conduction kernel exists; else refused at the line
};

// A trailing H is mostly taken off and kept as the hybrid flag, so C3D20RH is stored as C3D20R.
// C3D8RH is an exception: it keeps its full name and the flag stays false. Each row gets a deck of
// its own, since a refusal ends the reading.
TEST(ElementKeyword, TypeAliasTable) {
    const TypeCase cases[] = {
        {"C3D8H", "C3D8", true, 8, true},      {"C3D4H", "C3D4", true, 4, true},
        {"C3D6H", "C3D6", true, 6, true},      {"C3D10H", "C3D10", true, 10, true},
        {"C3D15H", "C3D15", true, 15, true},   {"C3D20H", "C3D20", true, 20, true},
        {"C3D20RH", "C3D20R", true, 20, true}, {"C3D8RH", "C3D8RH", false, 8, true},
        {"C3D8IH", "C3D8IH", false, 8, false}, {"C3D10HS", "C3D10M", false, 10, true},
        {"S4R5", "S4R", false, 4, false},
        {"SAX1", "SAX2", false, 2, false},     {"STRI65", "STRI65", false, 6, false},
        {"SPRING1", "SPRING1", false, 1, false}, {"SPRINGA", "SPRINGA", false, 2, false},
        {"DC3D20", "DC3D20", false, 20, true}, {"R3D3", "R3D3", false, 3, false},
    };
    for (const TypeCase& c : cases) {
        DeckDir dir;
        std::string line = "7";
        // The node numbers are made up to the type's count and never defined; the number of
        // entries is what matters here.
        for (int k = 1; k <= c.nodes; ++k) line += ", " + std::to_string(k);
        // Read as a heat deck, so that conduction-only types are solvable.
        const std::string deck =
            std::string("*ELEMENT, TYPE=") + c.written + "\n" + line + "\n*HEAT TRANSFER, STEADY STATE\n";
        if (!c.built) {
            const InputDiagnostic d = test::refusal_of(dir.write("deck.inp", deck));
            EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_KEYWORD) << c.written;
            EXPECT_EQ(d.keyword, "*ELEMENT") << c.written;
            // Shells are read for stress decks; a heat deck refuses them after
            // the last line, under the stored type (SAX1 is refused as written).
            const bool after_deck = stress_kernel_built(c.stored) && std::string(c.written) != "SAX1";
            // The expected name follows from stress_kernel_built and not from the table, so
            // building a kernel for a shell type changes what this row expects. An alias such as
            // S4R5 is then named by its stored type.
            const std::string named = after_deck ? c.stored : c.written;
            EXPECT_EQ(d.parameter, std::string("TYPE=") + named) << c.written;
            // A refusal raised after the last line still points back at the *ELEMENT line.
            EXPECT_EQ(d.line, 1) << c.written;
            continue;
        }
        const Model m = dir.parse(deck);
        ASSERT_EQ(m.elements.count(7), 1u) << c.written;
        const Element& e = m.elements.at(7);
        EXPECT_EQ(e.type, c.stored) << c.written;
        EXPECT_EQ(e.hybrid, c.hybrid) << c.written;
        EXPECT_EQ(e.nodes.size(), static_cast<std::size_t>(c.nodes)) << c.written;
    }
    // B32H has a stress kernel now: a stress deck keeps it as B32.
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE\n1,0,0,0\n2,1,0,0\n3,2,0,0\n*ELEMENT, TYPE=B32H, ELSET=B\n7, 1, 2, 3\n*MATERIAL, NAME=S\n"
        "*ELASTIC\n2e5, 0.3\n*BEAM SECTION, ELSET=B, MATERIAL=S, SECTION=CIRC\n0.1\n");
    ASSERT_EQ(m.elements.count(7), 1u);
    EXPECT_EQ(m.elements.at(7).type, "B32");
    EXPECT_EQ(m.elements.at(7).nodes.size(), 3u);
}

TEST(ElementKeyword, DashpotIsIgnoredWithAWarning) {
    DeckDir dir;
    const Model m = dir.parse("*NODE\n1,0,0,0\n2,1,0,0\n*ELEMENT, TYPE=DASHPOTA\n1, 1, 2\n");
    EXPECT_TRUE(m.elements.empty());
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0].keyword, "*ELEMENT");
    EXPECT_EQ(m.warnings[0].line, 4);
    EXPECT_EQ(m.warnings[0].message, "TYPE=DASHPOTA 阻尼单元在静力分析中不传力，已忽略");
}

// SAXA elements have no kernel yet: refused at their line, OFFSET and all
// (the node copies of OFFSET come back with the kernel).
TEST(ElementKeyword, SaxaIsRefusedAtItsLine) {
    DeckDir dir;
    const InputDiagnostic d = test::refusal_of(
        dir.write("deck.inp", "*NODE\n1, 1, 0, 0\n2, 2, 0, 0\n*ELEMENT, TYPE=SAXA12, OFFSET=100\n5, 1, 2\n"));
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_KEYWORD);
    EXPECT_EQ(d.parameter, "TYPE=SAXA12");
    EXPECT_EQ(d.line, 4);
}

// After the element id come groups of count, node step and element step; steps left out are 1, and
// the count includes the original. In GRID, element 1300 is 100 + 2 * 100 + 1000, and its first
// node is 1 + 2 * 10 + 1000 = 1021. The set lists the first row of three, then the row 1000
// higher.
TEST(ElgenKeyword, PatternsAlongThreeDirections) {
    DeckDir dir;
    std::string nodes = "*NODE\n";
    for (int id : {1, 2, 11, 12, 21, 22, 1001, 1002, 1011, 1012, 1021, 1022, 3, 4, 5})
        nodes += std::to_string(id) + ", " + std::to_string(id) + ", 0, 0\n";
    const Model m = dir.parse(nodes +
                              "*ELEMENT, TYPE=DC3D4\n1, 1, 2, 1, 2\n"
                              "*ELGEN, ELSET=ROW\n1, 4\n"
                              "*ELEMENT, TYPE=DC3D4\n100, 1, 2, 1, 2\n"
                              "*ELGEN, ELSET=GRID\n100, 3, 10, 100, 2, 1000, 1000\n");
    EXPECT_EQ(m.elements.at(4).nodes, (Ids{4, 5, 4, 5}));
    EXPECT_EQ(m.elsets.at("ROW"), (Ids{1, 2, 3, 4}));
    EXPECT_EQ(m.elsets.at("GRID"), (Ids{100, 200, 300, 1100, 1200, 1300}));
    EXPECT_EQ(m.elements.at(300).nodes, (Ids{21, 22, 21, 22}));
    EXPECT_EQ(m.elements.at(1100).nodes, (Ids{1001, 1002, 1001, 1002}));
    EXPECT_EQ(m.elements.at(1300).nodes, (Ids{1021, 1022, 1021, 1022}));
}

TEST(ElgenKeyword, CopiesNeverInventNodes) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NODE\n105, 0, 0, 0\n106, 1, 0, 0\n"
        "*ELEMENT, TYPE=DC3D4\n1, 105, 106, 105, 106\n"
        "*ELGEN\n1, 2, 200, 1\n");
    // The copied element keeps its shifted node numbers even though no such nodes exist. Creating
    // them would place them at coordinates nobody wrote.
    EXPECT_EQ(m.elements.at(2).nodes, (Ids{305, 306, 305, 306}));
    EXPECT_EQ(m.nodes.count(305), 0u);
    EXPECT_EQ(m.nodes.count(306), 0u);
}

// Ids in any order, a block carried on in an included file and a node given
// again there: the store, the sets in written order, each element's file and
// keyword line, and the warning naming both lines.
TEST(ElementKeyword, IdsInAnyOrderAcrossAnInclude) {
    DeckDir dir;
    const std::string more = dir.write("more.inp", "4,0,1,0\n3,1,1,0\n1,9,9,9\n");
    const std::string deck = dir.write(
        "deck.inp",
        "*NODE, NSET=N\n8,0,1,1\n7,1,1,1\n6,1,0,1\n5,0,0,1\n2,1,0,0\n1,0,0,0\n"
        "*INCLUDE, INPUT=more.inp\n"
        "*ELEMENT, TYPE=C3D8, ELSET=E\n"
        "20, 5, 6, 7, 8, 1, 2, 3, 4\n"
        "3, 1, 2, 3, 4, 5, 6, 7, 8\n"
        "11, 1, 2, 3, 4,\n5, 6, 7, 8\n"
        "*HEAT TRANSFER, STEADY STATE\n");
    const Model m = parse_inp(deck);
    ASSERT_EQ(m.nodes.size(), 8u);
    expect_node(m, 1, 9.0, 9.0, 9.0);
    expect_node(m, 3, 1.0, 1.0, 0.0);
    expect_node(m, 8, 0.0, 1.0, 1.0);
    // The set keeps the written order across both files. Node 1, given again in the included file,
    // is not added a second time.
    EXPECT_EQ(m.nsets.at("N"), (Ids{8, 7, 6, 5, 2, 1, 4, 3}));
    EXPECT_EQ(m.elsets.at("E"), (Ids{20, 3, 11}));
    ASSERT_EQ(m.elements.size(), 3u);
    // The store runs by ascending id and not in written order, so element 3 comes first although
    // 20 was read before it.
    EXPECT_EQ(m.elements.begin()->first, 3);
    EXPECT_EQ(m.elements.at(20).nodes, (Ids{5, 6, 7, 8, 1, 2, 3, 4}));
    EXPECT_EQ(m.elements.at(11).nodes, (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m.elements.at(11).source, deck);
    EXPECT_EQ(m.elements.at(11).line, 9);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0].source, more);
    EXPECT_EQ(m.warnings[0].line, 3);
    EXPECT_EQ(m.warnings[0].message, "节点 1 重复定义：" + deck + " 第 7 行 与 " + more + " 第 3 行，采用后一次的坐标");
}

// A set may name a node that is not defined. The id stays in the set in its written place, and no
// node is created for it.
TEST(SetNodes, UndefinedSetNodesStayUndefined) {
    DeckDir dir;
    const Model m = dir.parse("*NODE\n5, 1, 2, 3\n*NSET, NSET=S\n205, 5\n");
    EXPECT_EQ(m.nsets.at("S"), (Ids{205, 5}));
    EXPECT_EQ(m.nodes.count(205), 0u);
}

}  // namespace
}  // namespace quellarion
