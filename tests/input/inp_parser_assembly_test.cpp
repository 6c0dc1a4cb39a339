// Parts placed by instances and flattened into one mesh. The decks carry
// DC3D4 elements (read as heat decks) so that no section or stiffness data is needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::expect_node;
using Ids = std::vector<std::int32_t>;

// The expected ids below follow from this part's size: four nodes and one element. A second
// instance therefore gets nodes 5 to 8 and element 2. The name is written in lower case while
// instances also ask for PLATE, so part names must match whatever their case.
const char* const kPlatePart =
    "*PART, NAME=plate\n"
    "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
    "*ELEMENT, TYPE=DC3D4, ELSET=SKIN\n1, 1, 2, 3, 4\n"
    "*NSET, NSET=FIX\n1, 4\n"
    "*SURFACE, NAME=TOPS\nSKIN, SPOS\n"
    "*END PART\n";

// The first instance keeps the part's own numbers and the second is shifted behind it: node 3 of
// I2 becomes 4 + 3 = 7. Numbers in an assembly set with INSTANCE=I2 are the part's numbers, so 1
// and 3 are stored as 5 and 7.
TEST(AssemblyKeywords, PartPlacedTwiceIsRenumberedWithQualifiedAndBareSets) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kPlatePart) +
                              "*ASSEMBLY, NAME=A\n"
                              "*INSTANCE, NAME=I1, PART=PLATE\n*END INSTANCE\n"
                              "*INSTANCE, NAME=I2, PART=plate\n0, 0, 5\n*END INSTANCE\n"
                              "*NSET, NSET=CORNERS, INSTANCE=I2\n1, 3\n"
                              "*END ASSEMBLY\n");
    EXPECT_EQ(m.nodes.size(), 8u);
    expect_node(m, 5, 0.0, 0.0, 5.0);
    expect_node(m, 7, 1.0, 1.0, 5.0);
    EXPECT_EQ(m.elements.size(), 2u);
    EXPECT_EQ(m.elements.at(2).nodes, (Ids{5, 6, 7, 8}));
    // A single node can be named as instance.number, and such a name is found in nsets like a set
    // with one member.
    EXPECT_EQ(m.nsets.at("I1.1"), Ids{1});
    EXPECT_EQ(m.nsets.at("I2.1"), Ids{5});
    EXPECT_EQ(m.nsets.at("I1.FIX"), (Ids{1, 4}));
    EXPECT_EQ(m.nsets.at("I2.FIX"), (Ids{5, 8}));
    // Unlike the bare surface name TOPS, which gathers the faces of both instances, the bare set
    // name FIX holds the first instance's nodes alone.
    EXPECT_EQ(m.nsets.at("FIX"), (Ids{1, 4}));
    EXPECT_EQ(m.nsets.at("CORNERS"), (Ids{5, 7}));
    EXPECT_EQ(m.surfaces.at("I2.TOPS").faces.size(), 1u);
    EXPECT_EQ(m.surfaces.at("I2.TOPS").faces[0].first, 2);
    EXPECT_EQ(m.surfaces.at("TOPS").faces.size(), 2u);  // the bare name collects both
}

// The node goes from (1, 0, 0) to (11, 0, 0), and a quarter turn about the z axis takes it to (0,
// 11, 0). Turning first would give (10, 1, 0).
TEST(AssemblyKeywords, TranslationComesBeforeRotation) {
    DeckDir dir;
    const Model m = dir.parse(
        "*PART, NAME=P\n*NODE\n1, 1, 0, 0\n*ELEMENT, TYPE=DC3D4\n1, 1, 1, 1, 1\n*END PART\n"
        "*ASSEMBLY\n*INSTANCE, NAME=I, PART=P\n10, 0, 0\n0, 0, 0, 0, 0, 1, 90\n*END INSTANCE\n"
        "*END ASSEMBLY\n");
    expect_node(m, 1, 0.0, 11.0, 0.0);
}

// The instance is written as Inst but reported as INST, since names are held in upper case. The
// whole message is compared, so its wording is part of the check.
TEST(AssemblyKeywords, UndefinedPartEndsReading) {
    DeckDir dir;
    try {
        dir.parse("*PART, NAME=P1\n*END PART\n*ASSEMBLY\n*INSTANCE, NAME=Inst, PART=P2\n"
                  "*END INSTANCE\n*END ASSEMBLY\n");
        FAIL() << "parsed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未知 part: P2 (instance INST)");
    }
}

// The two instances fill ids 1 to 8, so the assembly's own node 1 moves to 9. A bare 1 must still
// reach the moved node, both inside the assembly and after *END ASSEMBLY, in sets and in node
// surfaces alike.
TEST(AssemblyKeywords, MovedAssemblyNodeIsReachedByItsWrittenNumber) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kPlatePart) +
                              "*ASSEMBLY\n"
                              "*INSTANCE, NAME=I1, PART=PLATE\n*END INSTANCE\n"
                              "*INSTANCE, NAME=I2, PART=PLATE\n*END INSTANCE\n"
                              "*NODE\n1, 9, 9, 9\n"
                              "*NSET, NSET=REF\n1\n"
                              "*END ASSEMBLY\n"
                              "*NSET, NSET=REF_AFTER\n1\n"
                              "*SURFACE, NAME=REFSURF, TYPE=NODE\n1\n");
    expect_node(m, 9, 9.0, 9.0, 9.0);
    expect_node(m, 1, 0.0, 0.0, 0.0);  // node 1 is the first instance's
    EXPECT_EQ(m.nsets.at("REF"), Ids{9});
    EXPECT_EQ(m.nsets.at("REF_AFTER"), Ids{9});
    EXPECT_EQ(m.surfaces.at("REFSURF").nodes, Ids{9});
}

// Written 1 becomes 9, and written 9 must then give way and becomes 10. Each written number may go
// through the map once: a second pass would turn 1 into 9 and then into 10, merging the two nodes.
// The set, surface and element after *END ASSEMBLY use both numbers to catch this.
TEST(AssemblyKeywords, MovedIdsChainWithoutDoubleMapping) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kPlatePart) +
                              "*ASSEMBLY\n"
                              "*INSTANCE, NAME=I1, PART=PLATE\n*END INSTANCE\n"
                              "*INSTANCE, NAME=I2, PART=PLATE\n*END INSTANCE\n"
                              "*NODE\n1, 1, 1, 1\n9, 9, 9, 9\n"
                              "*NSET, NSET=BEFORE\n1, 9\n"
                              "*END ASSEMBLY\n"
                              "*NSET, NSET=AFTER\n9, 1\n"
                              "*SURFACE, NAME=PTS, TYPE=NODE\n9\n1\n"
                              "*ELEMENT, TYPE=DC3D4\n20, 1, 9, 1, 9\n");
    expect_node(m, 9, 1.0, 1.0, 1.0);
    expect_node(m, 10, 9.0, 9.0, 9.0);
    EXPECT_EQ(m.nsets.at("BEFORE"), (Ids{9, 10}));
    EXPECT_EQ(m.nsets.at("AFTER"), (Ids{10, 9}));
    EXPECT_EQ(m.surfaces.at("PTS").nodes, (Ids{10, 9}));
    EXPECT_EQ(m.elements.at(20).nodes, (Ids{9, 10, 9, 10}));
}

// No *END ASSEMBLY line appears, so the end of the deck has to place the instance. Nodes 100 and
// 101 and element 50 clash with nothing and keep their numbers next to the instance's element 1.
TEST(AssemblyKeywords, UnclosedAssemblyIsFlattenedEvenWithTopLevelElements) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kPlatePart) +
                              "*ASSEMBLY\n*INSTANCE, NAME=I1, PART=PLATE\n*END INSTANCE\n"
                              "*NODE\n100, 5, 5, 5\n101, 6, 5, 5\n"
                              "*ELEMENT, TYPE=DC3D4\n50, 100, 101, 100, 101\n");
    EXPECT_EQ(m.elements.size(), 2u);
    EXPECT_EQ(m.elements.at(1).type, "DC3D4");
    EXPECT_EQ(m.elements.at(50).nodes, (Ids{100, 101, 100, 101}));
    EXPECT_EQ(m.nsets.at("I1.FIX"), (Ids{1, 4}));
}

// The instances hold elements 1 and 2. Element 7 is free and keeps its number, while the qualified
// nodes resolve to flattened ids, such as I2.3 to 4 + 3 = 7.
TEST(AssemblyKeywords, AssemblyElementOnInstanceNodesIsRenumberedOnClash) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kPlatePart) +
                              "*ASSEMBLY\n"
                              "*INSTANCE, NAME=I1, PART=PLATE\n*END INSTANCE\n"
                              "*INSTANCE, NAME=I2, PART=PLATE\n0, 0, 1\n*END INSTANCE\n"
                              "*ELEMENT, TYPE=DC3D4, ELSET=LINKS\n1, I1.3, I2.3, I1.3, I2.3\n7, I1.2, I2.2, I1.2, I2.2\n"
                              "*END ASSEMBLY\n");
    ASSERT_EQ(m.elements.size(), 4u);
    EXPECT_EQ(m.elements.at(3).type, "DC3D4");  // id 1 was taken: max id 2 + 1
    EXPECT_EQ(m.elements.at(3).nodes, (Ids{3, 7, 3, 7}));
    EXPECT_EQ(m.elements.at(7).nodes, (Ids{2, 6, 2, 6}));
    // The set follows the renumbered element: it lists 3, not the written 1.
    EXPECT_EQ(m.elsets.at("LINKS"), (Ids{3, 7}));
}

// The element in the second block uses node 1 from the first, so the second block has to add to
// the stored part instead of replacing it.
TEST(AssemblyKeywords, PartBlockReadTwiceExtendsOnePart) {
    DeckDir dir;
    const Model m = dir.parse(
        "*PART, NAME=P\n*NODE\n1, 0, 0, 0\n*END PART\n"
        "*PART, NAME=P\n*NODE\n2, 1, 0, 0\n*ELEMENT, TYPE=DC3D4\n1, 1, 2, 1, 2\n*END PART\n"
        "*ASSEMBLY\n*INSTANCE, NAME=I, PART=P\n*END INSTANCE\n*END ASSEMBLY\n");
    EXPECT_EQ(m.nodes.size(), 2u);
    EXPECT_EQ(m.elements.at(1).nodes, (Ids{1, 2, 1, 2}));
}

}  // namespace
}  // namespace quellarion
