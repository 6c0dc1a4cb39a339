// Connector sections and behaviours: what the keywords store, how the
// behaviour keywords bind to the behaviour they follow, the references
// checked at the end of the deck, and the viscous-connector gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "input/inp_parser_test_support.hpp"
#include "input/seeded_parse_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::parse_seeded;
using test::seeded_element;

const char* const kNodes = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n";
// CONN3D2 element 5 on nodes 1-2 in set C1.
const std::map<std::int32_t, Element> kConnector = {{5, seeded_element("CONN3D2", {1, 2}, 3)}};

test::SeededParse connector_deck(const DeckDir& dir, const std::string& text) {
    return parse_seeded(dir.write("deck.inp", std::string(kNodes) + "*ELSET, ELSET=C1\n5\n" + text), kConnector);
}

int line_of(const std::string& text, const std::string& card) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find(card), '\n'));
}

// The set is written as c1 and found as C1, so set names are stored in upper case, while the
// orientation keeps its spelling, ori1. The model is inspected even though the deck ends in a
// refusal.
TEST(ConnectorSection, TypesOrientationAndTheSectionLookup) {
    DeckDir dir;
    const auto r = connector_deck(dir, "*CONNECTOR SECTION, ELSET=c1\nBEAM\nori1\n");
    const ConnectorSectionDef& s = r.model.connector_sections.at("C1");
    EXPECT_EQ(s.elset, "C1");
    EXPECT_EQ(s.connection_types, (std::vector<std::string>{"BEAM"}));
    EXPECT_EQ(s.orientation, "ori1");
    // With no BEHAVIOR on the card, the lookup entry for the set is the connection type. When a
    // behaviour is named, the same entry holds the behaviour's name instead, as
    // KeywordsBindToTheBehaviourTheyFollow checks.
    EXPECT_EQ(r.model.connector_section_materials.at("C1"), "BEAM");
    // No orientation of that name exists.
    ASSERT_TRUE(r.refusal.has_value());
    // The orientation may be defined further down a deck, so a missing one is only reported after
    // reading has finished. That is why the section above is already in the model.
    EXPECT_FALSE(r.refused_while_reading);
    EXPECT_EQ(r.refusal->code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(r.refusal->keyword, "*CONNECTOR SECTION");
    EXPECT_EQ(r.refusal->parameter, "ORIENTATION");
    EXPECT_EQ(r.refusal->detail, "连接器引用不存在的方向 ori1");
    EXPECT_EQ(r.refusal->line, 6);
}

// A second orientation passes when it repeats the first, compared without regard to case (ori1,
// ORI1). A different name or a third field is refused, and so is a further data row.
TEST(ConnectorSection, SecondOrientationAndDataRows) {
    struct Case {
        const char* data;
        const char* refused;  // empty: accepted
    };
    const Case cases[] = {{"BEAM\nori1, ORI1\n", ""},
                          {"BEAM\nori1, ori2\n", "SECOND ORIENTATION"},
                          {"BEAM\na, a, a\n", "SECOND ORIENTATION"},
                          {"BEAM\nori1\nextra\n", "DATA ROWS"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        DeckDir dir;
        const auto r = connector_deck(dir, std::string("*CONNECTOR SECTION, ELSET=C1\n") + c.data);
        // The check is on refused_while_reading and not on refusal: ori1 is not defined in these
        // decks either, so even the accepted row can still be refused once the deck has ended.
        EXPECT_EQ(r.refused_while_reading, c.refused[0] != '\0');
        if (r.refused_while_reading) {
            EXPECT_EQ(r.refusal->parameter, c.refused);
        }
    }
}

// Each deck here reads through to its end and fails only when its names are looked up. The detail
// strings are compared whole, so the name must be quoted as the deck spells it, such as b1 in
// lower case.
TEST(ConnectorSection, EndOfDeckReferenceErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* parameter;
        const char* detail;
    };
    const Case cases[] = {
        {"undefined behaviour", "*CONNECTOR SECTION, ELSET=C1, BEHAVIOR=b1\nBEAM\n", "BEHAVIOR",
         "连接器引用不存在的行为 b1"},
        {"undefined element set", "*CONNECTOR SECTION, ELSET=NOSUCH\nBEAM\n", "ELSET",
         "连接器截面引用不存在的单元集 NOSUCH"},
        {"local axes needed", "*CONNECTOR SECTION, ELSET=C1\nCARTESIAN, CARDAN\n", "ORIENTATION",
         "CARTESIAN/CARDAN 连接器必须指定局部方向，禁止回退到全局轴"},
        // The element set exists but the connector is in another one.
        {"connector without section", "*ELSET, ELSET=OTHER\n1\n*CONNECTOR SECTION, ELSET=OTHER\nBEAM\n", "ELSET",
         "连接器单元 5 未绑定截面，禁止继承无关截面"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const std::string text = std::string(kNodes) + "*ELSET, ELSET=C1\n5\n" + c.text;
        const auto r = parse_seeded(dir.write("deck.inp", text), kConnector);
        ASSERT_TRUE(r.refusal.has_value());
        EXPECT_FALSE(r.refused_while_reading);
        EXPECT_EQ(r.refusal->code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(r.refusal->keyword, "*CONNECTOR SECTION");
        EXPECT_EQ(r.refusal->parameter, c.parameter);
        EXPECT_EQ(r.refusal->detail, c.detail);
        // A section names its own line; an unbound connector its element line.
        EXPECT_EQ(r.refusal->line, std::string(c.name) == "connector without section"
                                       ? 3
                                       : line_of(text, "*CONNECTOR SECTION"));
    }
}

// The positive counterpart of the reference errors: C1 has a section, so element 5 is listed as
// wired and the BEAM connection asks for rotations.
TEST(ConnectorSection, BoundConnectorIsListedAndReachesTheKernel) {
    DeckDir dir;
    const std::string text = std::string(kNodes) + "*ELSET, ELSET=C1\n5\n*CONNECTOR SECTION, ELSET=C1\nBEAM\n";
    const auto r = parse_seeded(dir.write("deck.inp", text), kConnector);
    EXPECT_EQ(r.model.wired_connector_elements, (std::vector<std::int32_t>{5}));
    EXPECT_TRUE(r.model.element_pass_done);
    EXPECT_TRUE(r.model.rotations_needed);
    // A refusal for some other reason is tolerated, since the deck is just two nodes and a
    // connector without a step. What must not happen is that the section card is blamed.
    if (r.refusal.has_value()) {
        EXPECT_NE(r.refusal->keyword, "*CONNECTOR SECTION") << r.refusal->detail;
    }
}

// A type the kernel does not know would constrain nothing: refused, naming type and set.
TEST(ConnectorSection, UnknownConnectionTypesAreRefused) {
    // JOIN comes first in each row, so the refusal has to pick out the second type. CONSTANT
    // VELOCITY also shows that a type with a space in it is read as one field.
    for (const char* type : {"ALIGN", "PLANAR", "EULER", "FLEXION-TORSION", "CONSTANT VELOCITY", "LINK", "WIBBLE"}) {
        SCOPED_TRACE(type);
        DeckDir dir;
        const std::string text =
            std::string(kNodes) + "*ELSET, ELSET=C1\n5\n*CONNECTOR SECTION, ELSET=C1\nJOIN, " + type + "\n";
        const auto r = parse_seeded(dir.write("deck.inp", text), kConnector);
        ASSERT_TRUE(r.refusal.has_value());
        EXPECT_EQ(r.refusal->code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(r.refusal->keyword, "*CONNECTOR SECTION");
        EXPECT_EQ(r.refusal->parameter, "CONNECTION TYPE");
        EXPECT_EQ(r.refusal->line, 6);
        // Only the part naming the set and the type is matched, which leaves the rest of the
        // message free to change.
        EXPECT_NE(r.refusal->detail.find(std::string("C1 的连接类型 ") + type), std::string::npos) << r.refusal->detail;
    }
}

// The component cards name no behaviour and so fill b1, the one opened just before them. The later
// card without a NAME opens a second behaviour, and the section then refers to the first one as
// B1.
TEST(ConnectorBehavior, KeywordsBindToTheBehaviourTheyFollow) {
    DeckDir dir;
    const auto r = connector_deck(dir,
                                  "*CONNECTOR BEHAVIOR, NAME=b1, EXTRAPOLATION=LINEAR\n"
                                  "*CONNECTOR ELASTICITY, COMPONENT=1\n1000\n"
                                  "*CONNECTOR ELASTICITY, COMPONENT=3, NONLINEAR\n10, 0.1\n-10, -0.1, 0\n"
                                  "*CONNECTOR DAMPING, COMPONENT=2\n5.\n"
                                  "*CONNECTOR STOP, COMPONENT=1\n, 0.05\n"
                                  "*CONNECTOR CONSTITUTIVE REFERENCE\n0, 0, 10, 90\n"
                                  "*CONNECTOR BEHAVIOR\n"
                                  "*CONNECTOR SECTION, ELSET=C1, BEHAVIOR=B1\nBEAM\n");
    // The behaviour can be found under the name as written and under its upper-case form, and the
    // loop below checks both entries for the same content. The unnamed one is filed as CONN.
    const auto& behaviors = r.model.connector_behaviors;
    ASSERT_EQ(behaviors.count("b1"), 1u);
    ASSERT_EQ(behaviors.count("B1"), 1u);
    ASSERT_EQ(behaviors.count("CONN"), 1u);
    for (const char* name : {"b1", "B1"}) {
        SCOPED_TRACE(name);
        const ConnectorElas& b = behaviors.at(name);
        EXPECT_EQ(b.name, "b1");
        EXPECT_TRUE(b.extrapolation_linear);
        // Component n is stored at index n-1. Component 1 is also mirrored in stiffness1, so the
        // two must stay equal.
        EXPECT_DOUBLE_EQ(b.stiffness[0], 1000.0);
        EXPECT_DOUBLE_EQ(b.stiffness1, 1000.0);
        // The rows were written with 10 first and come back in ascending order. The extra 0 at the
        // end of the second row is accepted, whereas a 20 in that column is refused in
        // RefusalsWhileReading.
        EXPECT_EQ(b.tables[2], (ConnectorElas::Table{{-10.0, -0.1}, {10.0, 0.1}}));
        // EXTRAPOLATION=LINEAR was given on the behaviour card and has to carry over to the table
        // of component 3. That component's linear stiffness stays 0, because its law is the table.
        EXPECT_TRUE(b.linear_extrapolation[2]);
        EXPECT_DOUBLE_EQ(b.stiffness[2], 0.0);
        EXPECT_DOUBLE_EQ(b.damping[1], 5.0);
        // The empty first field of the stop row means no lower limit. That is recorded in a flag,
        // since a stored 0 could not be told from a limit written as 0.
        EXPECT_FALSE(b.lower_given[0]);
        EXPECT_TRUE(b.upper_given[0]);
        EXPECT_DOUBLE_EQ(b.stop_upper[0], 0.05);
        EXPECT_TRUE(b.constitutive_reference);
        EXPECT_DOUBLE_EQ(b.reference[2], 10.0);
        // The fourth reference value is turned from degrees into radians: 90 * pi / 180 =
        // 1.5707963. The third, 10, is stored as written.
        EXPECT_DOUBLE_EQ(b.reference[3], 1.5707963267948966);
        // A written 0 counts as given. The row 0, 0, 10, 90 therefore sets the first four flags
        // and leaves the last two false.
        EXPECT_EQ(b.reference_given, (std::array<bool, 6>{true, true, true, true, false, false}));
    }
    EXPECT_EQ(r.model.connector_section_materials.at("C1"), "B1");
}

// These faults show in the card itself or in the cards before it, so reading stops at once. No
// element or set is needed, hence the empty element map.
TEST(ConnectorBehavior, RefusalsWhileReading) {
    struct Case {
        const char* name;
        const char* text;
        const char* parameter;
    };
    // The parameter depends on the form of the card as well as on the fault: with no behaviour to
    // address, a linear elasticity reports TABLE/BEHAVIOR and a nonlinear one BEHAVIOR.
    // Temperature columns likewise have different names in the two forms.
    const Case cases[] = {
        {"unknown behaviour parameter", "*CONNECTOR BEHAVIOR, NAME=b, TYPE=X\n", "TYPE"},
        {"bad extrapolation", "*CONNECTOR BEHAVIOR, NAME=b, EXTRAPOLATION=CUBIC\n", "EXTRAPOLATION"},
        {"component 2.5", "*CONNECTOR BEHAVIOR\n*CONNECTOR ELASTICITY, COMPONENT=2.5\n1.\n", "COMPONENT"},
        {"component 7", "*CONNECTOR BEHAVIOR\n*CONNECTOR ELASTICITY, COMPONENT=7\n1.\n", "COMPONENT"},
        {"no component", "*CONNECTOR BEHAVIOR\n*CONNECTOR STOP\n0, 1\n", "COMPONENT"},
        {"negative stiffness", "*CONNECTOR BEHAVIOR\n*CONNECTOR ELASTICITY, COMPONENT=1\n-1.\n", "STIFFNESS"},
        {"temperature column", "*CONNECTOR BEHAVIOR\n*CONNECTOR ELASTICITY, COMPONENT=1\n1., , 20\n",
         "FREQUENCY/TEMPERATURE"},
        {"nonlinear temperature", "*CONNECTOR BEHAVIOR\n*CONNECTOR ELASTICITY, COMPONENT=1, NONLINEAR\n10, 0.1, 20\n",
         "TEMPERATURE/FIELD"},
        {"nonlinear text row", "*CONNECTOR BEHAVIOR\n*CONNECTOR ELASTICITY, COMPONENT=1, NONLINEAR\n10, x\n",
         "NONLINEAR TABLE"},
        {"nonlinear no rows", "*CONNECTOR BEHAVIOR\n*CONNECTOR ELASTICITY, COMPONENT=1, NONLINEAR\n",
         "NONLINEAR TABLE"},
        // Any other keyword ends the addressing of the behaviour.
        {"linear after another keyword", "*CONNECTOR BEHAVIOR\n*NSET, NSET=X\n1\n*CONNECTOR ELASTICITY, COMPONENT=1\n1.\n",
         "TABLE/BEHAVIOR"},
        {"nonlinear after another keyword",
         "*CONNECTOR BEHAVIOR\n*NSET, NSET=X\n1\n*CONNECTOR ELASTICITY, COMPONENT=1, NONLINEAR\n1, 0\n", "BEHAVIOR"},
        {"damping names no behaviour", "*CONNECTOR DAMPING, COMPONENT=1, BEHAVIOR=b1\n5.\n", "BEHAVIOR"},
        {"damping not viscous", "*CONNECTOR BEHAVIOR\n*CONNECTOR DAMPING, COMPONENT=1, TYPE=STRUCTURAL\n5.\n", "TYPE"},
        {"two stop rows", "*CONNECTOR BEHAVIOR\n*CONNECTOR STOP, COMPONENT=1\n0, 1\n0, 2\n", "DATA ROWS"},
        {"stop upper text", "*CONNECTOR BEHAVIOR\n*CONNECTOR STOP, COMPONENT=1\n0, x\n", "UPPER"},
        {"seven references", "*CONNECTOR BEHAVIOR\n*CONNECTOR CONSTITUTIVE REFERENCE\n0,0,0,0,0,0,0\n", "COMPONENTS"},
        {"reference text", "*CONNECTOR BEHAVIOR\n*CONNECTOR CONSTITUTIVE REFERENCE\n0, a\n", "REFERENCE VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const std::string text = std::string(kNodes) + c.text;
        const auto r = parse_seeded(dir.write("deck.inp", text), {});
        ASSERT_TRUE(r.refused_while_reading);
        EXPECT_EQ(r.refusal->code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(r.refusal->parameter, c.parameter);
        // The refused keyword is the last one written.
        const std::size_t at = text.rfind("\n*CONNECTOR");
        // `at` is the newline that ends the line before the card, and it is not counted itself,
        // hence the 2. For "component 7" three newlines precede it, giving 2 + 3 = 5, the
        // elasticity card. The line reported is the keyword's, even when a data row is at fault.
        EXPECT_EQ(r.refusal->line, 2 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')));
    }
}

// The *NSET in between ends the implicit addressing, so the damping reaches b1 only through its
// BEHAVIOR parameter. No section uses b1, which earns a warning and not a refusal.
TEST(ConnectorBehavior, DampingByNameRecordsItsLineAndAnUnusedViscousBehaviourWarnsOnce) {
    DeckDir dir;
    const std::string text = std::string(kNodes) +
                             "*CONNECTOR BEHAVIOR, NAME=b1\n*NSET, NSET=X\n1\n"
                             "*CONNECTOR DAMPING, COMPONENT=1, BEHAVIOR=b1\n5.\n"
                             "*STEP\n*STATIC\n*END STEP\n";
    const auto r = parse_seeded(dir.write("deck.inp", text), {});
    EXPECT_DOUBLE_EQ(r.model.connector_behaviors.at("B1").damping[0], 5.0);
    std::vector<InputWarning> viscous;
    for (const InputWarning& w : r.model.warnings)
        if (w.keyword == "*CONNECTOR DAMPING") viscous.push_back(w);
    // The behaviour is reachable under both b1 and B1, so warning once per map entry would give
    // two.
    ASSERT_EQ(viscous.size(), 1u);
    EXPECT_EQ(viscous[0].message, "黏性连接器行为 B1 未被连接器截面引用，不参与当前模型求解");
    EXPECT_EQ(viscous[0].line, line_of(text, "*CONNECTOR DAMPING"));
    EXPECT_FALSE(r.refusal.has_value());
}

// The gate on damped connectors looks at the whole deck: step type, NLGEOM, loads and connection
// types. It can therefore only decide after reading has finished.
TEST(ViscousConnectors, OutsideTheValidatedConfigurationAreRefused) {
    struct Case {
        const char* name;
        const char* types;
        const char* step;
        const char* parameter;
    };
    const char* const plain = "*STEP\n*STATIC\n*END STEP\n";
    // Each case departs in one respect from the accepted setup. The first three keep CARTESIAN,
    // CARDAN and change the step; the last two keep the plain static step and change the types.
    const Case cases[] = {
        {"heat step", "CARTESIAN, CARDAN", "*STEP\n*HEAT TRANSFER, STEADY STATE\n*END STEP\n", "ANALYSIS"},
        {"nlgeom step", "CARTESIAN, CARDAN", "*STEP, NLGEOM=YES\n*STATIC\n*END STEP\n", "ANALYSIS"},
        {"distributed load", "CARTESIAN, CARDAN", "*STEP\n*STATIC\n*DLOAD\nC1, FOO, 1.\n*END STEP\n", "LOAD"},
        {"bushing", "BUSHING", plain, "CONNECTION TYPE"},
        {"cardan alone", "CARDAN", plain, "CONNECTION TYPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        // The section names V before V is defined, which is allowed. The orientation ori is never
        // defined, yet the gate's refusal is the one expected, so the gate must run ahead of the
        // orientation check.
        const std::string text = std::string(kNodes) + "*ELSET, ELSET=C1\n5\n*CONNECTOR SECTION, ELSET=C1, BEHAVIOR=V\n" +
                                 c.types + "\nori\n*CONNECTOR BEHAVIOR, NAME=V\n*CONNECTOR DAMPING, COMPONENT=1\n5.\n" +
                                 c.step;
        const auto r = parse_seeded(dir.write("deck.inp", text), kConnector);
        ASSERT_TRUE(r.refusal.has_value());
        EXPECT_FALSE(r.refused_while_reading);
        EXPECT_EQ(r.refusal->code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(r.refusal->keyword, "*CONNECTOR DAMPING");
        EXPECT_EQ(r.refusal->parameter, c.parameter);
        EXPECT_EQ(r.refusal->line, line_of(text, "*CONNECTOR DAMPING"));
    }
    // With damping in the deck, a section's missing behaviour is named at the damping line.
    {
        DeckDir dir;
        // V is there only to bring damping into the deck; the section asks for nope. The keyword
        // blamed is still the section, but the message differs from the one given for a missing
        // behaviour without damping.
        const std::string text = std::string(kNodes) +
                                 "*ELSET, ELSET=C1\n5\n*CONNECTOR SECTION, ELSET=C1, BEHAVIOR=nope\nCARTESIAN, CARDAN\nori\n"
                                 "*CONNECTOR BEHAVIOR, NAME=V\n*CONNECTOR DAMPING, COMPONENT=1\n5.\n" +
                                 plain;
        const auto r = parse_seeded(dir.write("deck.inp", text), kConnector);
        ASSERT_TRUE(r.refusal.has_value());
        EXPECT_EQ(r.refusal->code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(r.refusal->keyword, "*CONNECTOR SECTION");
        EXPECT_EQ(r.refusal->parameter, "BEHAVIOR");
        EXPECT_EQ(r.refusal->detail, "连接器截面引用不存在的行为 nope");
        EXPECT_EQ(r.refusal->line, line_of(text, "*CONNECTOR DAMPING"));
    }
    // The validated pair, in either order, passes the gate: what stops the
    // deck then is the orientation it names.
    for (const char* types : {"CARTESIAN, CARDAN", "CARDAN, CARTESIAN"}) {
        SCOPED_TRACE(types);
        DeckDir dir;
        const auto r = connector_deck(dir, std::string("*CONNECTOR SECTION, ELSET=C1, BEHAVIOR=V\n") + types +
                                               "\nori\n*CONNECTOR BEHAVIOR, NAME=V\n*CONNECTOR DAMPING, COMPONENT=1\n5.\n" +
                                               plain);
        // Getting as far as the undefined orientation is the evidence that the gate let the pair
        // through.
        ASSERT_TRUE(r.refusal.has_value());
        EXPECT_EQ(r.refusal->keyword, "*CONNECTOR SECTION");
        EXPECT_EQ(r.refusal->parameter, "ORIENTATION");
    }
}

}  // namespace
}  // namespace quellarion
