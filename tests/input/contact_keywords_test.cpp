// Surface interactions, contact pairs, general contact, interference and
// clearance as the deck reader leaves them, and the refusals of the contact
// faces and of the combinations that have not been validated.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "inp_parser_test_support.hpp"
#include "input/resolution/contact.hpp"
#include "input/deck/parse_state.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

// Two unit bricks stacked in z: element 1 (nodes 1-8) below, element 2 (11-18)
// above; TOP is the upper face of 1, BOT the lower face of 2.
std::string two_bricks(const std::string& type = "C3D8", const std::string& nu = "0.3") {
    return "*NODE\n"
           "1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n5,0,0,1\n6,1,0,1\n7,1,1,1\n8,0,1,1\n"
           "11,0,0,1\n12,1,0,1\n13,1,1,1\n14,0,1,1\n15,0,0,2\n16,1,0,2\n17,1,1,2\n18,0,1,2\n"
           "*ELEMENT, TYPE=" + type + ", ELSET=LOW\n1,1,2,3,4,5,6,7,8\n"
           "*ELEMENT, TYPE=" + type + ", ELSET=HIGH\n2,11,12,13,14,15,16,17,18\n"
           "*NSET, NSET=UPPER\n5,6,7,8\n"
           "*SURFACE, NAME=TOP\n1, S2\n"
           "*SURFACE, NAME=BOT\n2, S1\n"
           "*SURFACE, NAME=UPNODES, TYPE=NODE\nUPPER\n"
           "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000, " + nu + "\n"
           "*SOLID SECTION, ELSET=LOW, MATERIAL=STEEL\n"
           "*SOLID SECTION, ELSET=HIGH, MATERIAL=STEEL\n";
}

// Closes a deck with one static step that holds node 1 in directions 1 to 3. It is appended last,
// so it does not move the line numbers of the cards a test adds before it.
const std::string kStep = "*STEP\n*STATIC\n*BOUNDARY\n1, 1, 3\n*END STEP\n";

// Fixture that turns deck text into either a model or a diagnostic. A test asserts on the model
// from parse() when the deck should read, and on the result of refuse() when it should not.
// refuse() goes through parse(), so both see the same reader settings.
class ContactDeck : public ::testing::Test {
protected:
    // Contact is not solved, so a complete deck is refused at its end; these
    // tests look at the records read before that.
    Model parse(const std::string& text) const {
        return parse_inp(dir_.write("deck.inp", text), UnsolvedRecords::keep);
    }
    // Only InputError counts as a refusal. Another exception type passes through and fails the
    // test by itself, so a crash in the reader cannot be mistaken for a diagnostic.
    InputDiagnostic refuse(const std::string& text) const {
        try {
            parse(text);
        } catch (const InputError& e) {
            return e.diagnostic;
        }
        // ADD_FAILURE is not fatal and does not leave the function, so a default diagnostic is
        // returned. The caller's own comparisons then run against that and may add further
        // failures after this one.
        ADD_FAILURE() << "deck parsed without refusal";
        return {};
    }

private:
    // googletest builds a new fixture object for each TEST_F, so each test has a directory object
    // of its own, while several parse() calls within one test share it.
    DeckDir dir_;
};

// ---- surface behaviour -------------------------------------------------------

struct LawCase {
    const char* card;
    const char* data;
    // The law name as the model stores it, which is not always the word on the card: a bare
    // PENALTY parameter is stored as LINEAR, and PENALTY=NONLINEAR as PENALTY.
    const char* law;
    double penalty;
    // Follows the PENALTY parameter and not the presence of a stiffness. The first row stores 5e5
    // with this flag false, while PENALTY=HARD sets it with a stiffness of 0.
    bool penalty_given;
    bool augmented;
};

// Each row is read as its own deck, so no setting carries over from one law to the next. In the
// AUGMENTED LAGRANGE row the 9e5 on the data line is accepted but does not become the penalty
// stiffness: the law is HARD, the stiffness stays 0 and only the augmented flag is set.
TEST_F(ContactDeck, SurfaceBehaviorLawTable) {
    const LawCase cases[] = {
        {"*SURFACE BEHAVIOR", "5e5\n", "PENALTY", 5e5, false, false},
        {"*SURFACE BEHAVIOR, PENALTY", "7e5\n", "LINEAR", 7e5, true, false},
        {"*SURFACE BEHAVIOR, PENALTY=NONLINEAR", "7e5\n", "PENALTY", 7e5, true, false},
        {"*SURFACE BEHAVIOR, PENALTY=HARD", "", "HARD", 0.0, true, false},
        {"*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD", "", "HARD", 0.0, false, false},
        {"*SURFACE BEHAVIOR, AUGMENTED LAGRANGE", "9e5\n", "HARD", 0.0, false, true},
    };
    for (const LawCase& c : cases) {
        SCOPED_TRACE(c.card);
        const Model m = parse(two_bricks() + "*SURFACE INTERACTION, NAME=I1\n" + c.card + "\n" + c.data + kStep);
        const SurfaceInteractionDef& i = m.interactions.at("I1");
        EXPECT_EQ(i.pressure_overclosure, c.law);
        EXPECT_DOUBLE_EQ(i.penalty_stiffness, c.penalty);
        EXPECT_EQ(i.penalty_given, c.penalty_given);
        EXPECT_EQ(i.augmented_lagrange, c.augmented);
    }
}

TEST_F(ContactDeck, ExponentialAndTabularDataAsTheDeckGivesThem) {
    Model m = parse(two_bricks() +
                    "*SURFACE INTERACTION, NAME=E\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=EXPONENTIAL\n0.01\n"
                    "*SURFACE INTERACTION, NAME=T\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=TABULAR\n0, 0\n1e6, 0.001\n" +
                    kStep);
    EXPECT_DOUBLE_EQ(m.interactions.at("E").exponential_clearance, 0.01);
    // The data line holds just the clearance 0.01. The omitted second value is read as pressure 0
    // and is not refused at this stage.
    EXPECT_DOUBLE_EQ(m.interactions.at("E").exponential_pressure, 0.0);
    // Each table row is split over two parallel vectors, so entry k of both belongs to data line
    // k: 1e6 in the first goes with 0.001 in the second.
    const SurfaceInteractionDef& t = m.interactions.at("T");
    EXPECT_EQ(t.tabular_first, (std::vector<double>{0.0, 1e6}));    // pressure
    EXPECT_EQ(t.tabular_second, (std::vector<double>{0.0, 0.001}));  // overclosure
    const InputDiagnostic d = refuse(two_bricks() +
                                     "*SURFACE INTERACTION, NAME=T\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=TABULAR\n0, 0\n" +
                                     kStep);
    EXPECT_EQ(d.parameter, "TABULAR DATA");
    EXPECT_EQ(d.line, 36);
}

// Repeating a name replaces the earlier definition instead of adding to it. The friction 0.3, the
// slip tolerance 0.01 and the HARD law are all gone, and what is checked are the defaults:
// friction 0, slip tolerance 0.005 and the PENALTY law.
TEST_F(ContactDeck, SecondInteractionOfTheSameNameStartsAfresh) {
    const Model m = parse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*FRICTION, SLIP TOLERANCE=0.01\n0.3\n"
                                         "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n"
                                         "*SURFACE INTERACTION, NAME=I\n" + kStep);
    const SurfaceInteractionDef& i = m.interactions.at("I");
    EXPECT_EQ(i.friction, 0.0);
    EXPECT_EQ(i.slip_tolerance, 0.005);
    EXPECT_EQ(i.pressure_overclosure, "PENALTY");
}

// ---- friction in its two contexts -------------------------------------------

TEST_F(ContactDeck, FrictionOfTheInteractionAndChangedInAStep) {
    // The same *FRICTION card has two destinations. Directly under the interaction it writes to
    // the model's definition; after *CHANGE FRICTION it writes to the step's friction_changes map
    // under the interaction's name. The model value must stay 0.2, since the 0.3 belongs to the
    // step.
    const Model m = parse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*FRICTION, SLIP TOLERANCE=0.01\n0.2\n"
                                         "*STEP\n*STATIC\n*CHANGE FRICTION, INTERACTION=I, RESET\n*FRICTION\n0.3\n"
                                         "*END STEP\n");
    EXPECT_DOUBLE_EQ(m.interactions.at("I").friction, 0.2);
    EXPECT_DOUBLE_EQ(m.interactions.at("I").slip_tolerance, 0.01);
    const StepDef& s = m.steps.at(0);
    EXPECT_TRUE(s.friction_reset);
    // Stops the test here if the entry is missing, because the at() calls below would throw
    // instead of giving a readable failure.
    ASSERT_EQ(s.friction_changes.count("I"), 1u);
    EXPECT_TRUE(s.friction_changes.at("I").friction_given);
    EXPECT_DOUBLE_EQ(s.friction_changes.at("I").friction, 0.3);
}

TEST_F(ContactDeck, UnbuiltFrictionParametersAreRefusedInBothContexts) {
    // A rough interaction must not be solved as plain Coulomb friction.
    InputDiagnostic d = refuse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*FRICTION, ROUGH\n" + kStep);
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(d.keyword, "*FRICTION");
    EXPECT_EQ(d.parameter, "ROUGH");
    // TAUMAX stands first on the card, yet LAGRANGE is the parameter reported, so the diagnostic
    // names the one that caused the refusal and not simply the first one found.
    d = refuse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*FRICTION, TAUMAX=10, LAGRANGE\n0.1\n" + kStep);
    EXPECT_EQ(d.parameter, "LAGRANGE");
    d = refuse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*STEP\n*STATIC\n*CHANGE FRICTION, INTERACTION=I\n"
                              "*FRICTION, ROUGH\n*END STEP\n");
    EXPECT_EQ(d.parameter, "ROUGH");
    // The shear stress limit has no parameter of its own here: it is the second number on the data
    // line, and the reader reports it under a descriptive name.
    d = refuse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*STEP\n*STATIC\n*CHANGE FRICTION, INTERACTION=I\n"
                              "*FRICTION\n0.3, 10\n*END STEP\n");
    EXPECT_EQ(d.parameter, "SHEAR STRESS LIMIT");
}

TEST_F(ContactDeck, PropertyKeywordInAStepWithoutChangeFrictionIsRefused) {
    for (const char* card : {"*FRICTION\n0.4\n", "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n"}) {
        SCOPED_TRACE(card);
        const InputDiagnostic d =
            refuse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*STEP\n*STATIC\n" + card + "*END STEP\n");
        EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(d.parameter, "INSIDE STEP");
        EXPECT_EQ(d.line, 38);
    }
    // The friction-change target lapses at the next keyword.
    const InputDiagnostic d =
        refuse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*STEP\n*STATIC\n*CHANGE FRICTION, INTERACTION=I\n"
                              "*BOUNDARY\n1,1,3\n*FRICTION\n0.3\n*END STEP\n");
    EXPECT_EQ(d.parameter, "INSIDE STEP");
}

// The card needs both an open step and an interaction that already exists. The first deck has the
// interaction but no step, the second has the step but names an interaction that was not defined.
TEST_F(ContactDeck, ChangeFrictionRefusals) {
    EXPECT_EQ(refuse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*CHANGE FRICTION, INTERACTION=I\n" + kStep).parameter,
              "OUTSIDE STEP");
    EXPECT_EQ(refuse(two_bricks() + "*STEP\n*STATIC\n*CHANGE FRICTION, INTERACTION=NONE\n*END STEP\n").parameter,
              "INTERACTION");
}

// ---- cohesive behaviour and damage ----------------------------------------

TEST_F(ContactDeck, CohesiveAndDamageData) {
    // The blank second field of "5, , 3" keeps its place: it reads as shear strength 0 and the 3
    // still lands in the second shear strength. The viscosity 0 on the last card is accepted and
    // still marks the stabilization as given.
    const Model m = parse(two_bricks() + "*SURFACE INTERACTION, NAME=C\n*COHESIVE BEHAVIOR, ELIGIBILITY=ORIGINAL CONTACTS\n"
                                         "1e6, 2e6, 3e6\n*DAMAGE INITIATION, CRITERION=MAXS\n5, , 3\n"
                                         "*DAMAGE EVOLUTION, TYPE=ENERGY\n0.5\n*DAMAGE STABILIZATION\n0\n" + kStep);
    const SurfaceInteractionDef& c = m.interactions.at("C");
    EXPECT_TRUE(c.cohesive_given);
    EXPECT_TRUE(c.cohesive_original_contacts_only);
    EXPECT_EQ(c.cohesive_ktt, 3e6);
    EXPECT_EQ(c.damage_normal_strength, 5.0);
    EXPECT_EQ(c.damage_shear_strength, 0.0);
    EXPECT_EQ(c.damage_second_shear_strength, 3.0);
    EXPECT_EQ(c.fracture_energy, 0.5);
    EXPECT_TRUE(c.damage_stabilization_given);
}

// Each row expects a code as well as a parameter, because the two cards given without an
// interaction are refused differently: *COHESIVE BEHAVIOR as an unsupported parameter, *DAMAGE
// EVOLUTION as an unsupported keyword. The other rows open interaction C first, so they reach the
// checks of the data. Two stiffnesses are too few, and a second line of three is taken as field
// dependence.
TEST_F(ContactDeck, CohesiveAndDamageRefusals) {
    struct Case {
        const char* cards;
        InputErrorCode code;
        const char* parameter;
    };
    const Case cases[] = {
        {"*COHESIVE BEHAVIOR\n1e6\n", InputErrorCode::UNSUPPORTED_PARAMETER, "OUTSIDE SURFACE INTERACTION"},
        {"*DAMAGE EVOLUTION, TYPE=ENERGY\n1\n", InputErrorCode::UNSUPPORTED_KEYWORD, ""},
        {"*SURFACE INTERACTION, NAME=C\n*COHESIVE BEHAVIOR\n1e6, 1e6\n", InputErrorCode::UNSUPPORTED_PARAMETER, "STIFFNESS"},
        {"*SURFACE INTERACTION, NAME=C\n*COHESIVE BEHAVIOR, TYPE=COUPLED\n", InputErrorCode::UNSUPPORTED_PARAMETER, "TYPE"},
        {"*SURFACE INTERACTION, NAME=C\n*COHESIVE BEHAVIOR\n1,1,1\n2,2,2\n", InputErrorCode::UNSUPPORTED_PARAMETER,
         "DEPENDENCIES"},
        {"*SURFACE INTERACTION, NAME=C\n*DAMAGE INITIATION, CRITERION=QUADS\n1,1,1\n", InputErrorCode::UNSUPPORTED_PARAMETER,
         "CRITERION"},
        {"*SURFACE INTERACTION, NAME=C\n*DAMAGE EVOLUTION\n1\n", InputErrorCode::UNSUPPORTED_PARAMETER, "TYPE"},
        {"*SURFACE INTERACTION, NAME=C\n*DAMAGE STABILIZATION\n-1\n", InputErrorCode::UNSUPPORTED_PARAMETER, "VISCOSITY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cards);
        const InputDiagnostic d = refuse(two_bricks() + c.cards + kStep);
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.parameter, c.parameter);
    }
}

// ---- contact pairs, general contact ---------------------------------------

TEST_F(ContactDeck, ContactPairNamesParametersAndSelfContact) {
    // Names are matched without regard to case and with quotes removed: bot, 'Top' and i end up as
    // BOT, TOP and I. The third field, extra, is ignored and not refused. ADJUST without a value
    // counts as given with a distance of 0.
    const Model m = parse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*SURFACE BEHAVIOR\n1e5\n"
                                         "*CONTACT PAIR, INTERACTION=i, ADJUST\nbot, 'Top', extra\n" + kStep);
    // Must be fatal: indexing an empty vector on the next line would be undefined behaviour.
    ASSERT_EQ(m.contact_pairs.size(), 1u);
    const ContactPairDef& p = m.contact_pairs[0];
    EXPECT_EQ(p.slave, "BOT");
    EXPECT_EQ(p.master, "TOP");
    EXPECT_EQ(p.interaction, "I");
    EXPECT_EQ(p.method, "PENALTY");
    EXPECT_TRUE(p.adjust_given);
    EXPECT_EQ(p.adjust, 0.0);
    EXPECT_EQ(p.type, "NODE TO SURFACE");  // the interaction has a penalty stiffness
    // A line with a single surface name means the surface touches itself. This refusal belongs to
    // the data line, so it is placed at 36 and not at the card on 35.
    const InputDiagnostic d = refuse(two_bricks() + "*CONTACT PAIR\nBOT\n" + kStep);
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(d.parameter, "SELF CONTACT");
    EXPECT_EQ(d.line, 36);
}

TEST_F(ContactDeck, GeneralContactOnTwoTouchingBlocks) {
    const Model m = parse(two_bricks() + "*SURFACE INTERACTION, NAME=I\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n"
                                         "*CONTACT\n*CONTACT INCLUSIONS, ALL EXTERIOR\n*CONTACT PROPERTY ASSIGNMENT\n"
                                         " , , I\n" + kStep);
    ASSERT_EQ(m.contact_pairs.size(), 1u);
    EXPECT_TRUE(m.contact_pairs[0].general_contact_pair);
    EXPECT_EQ(m.contact_pairs[0].interaction, "I");
    // Looks for at least one warning under *CONTACT and leaves its wording and position free, so
    // other warnings in the list do not disturb the test.
    bool summary = false;
    for (const InputWarning& w : m.warnings) summary = summary || w.keyword == "*CONTACT";
    EXPECT_TRUE(summary);
    EXPECT_EQ(refuse(two_bricks() + "*CONTACT\n*CONTACT\n" + kStep).detail, "*CONTACT 通用接触只允许定义一次");
}

TEST_F(ContactDeck, ContactControlsAndStaticNoOpsWarn) {
    // The two control cards are kept as separate records. The first takes its factor 2 from the
    // data line; the second has RESET, so its first factor stays at 1 although its data line also
    // says 2.
    const Model m = parse(two_bricks() + "*CONTACT CONTROLS, MAXCHP=5, PERRMX=0.1, FRICTION ONSET=delayed\n2, 3\n"
                                         "*CONTACT CONTROLS, RESET\n2, 3\n*DASHPOT, ELSET=LOW\n1\n" + kStep);
    ASSERT_EQ(m.contact_controls.size(), 2u);
    EXPECT_EQ(m.contact_controls[0].maxchp, 5);
    EXPECT_EQ(m.contact_controls[0].friction_onset, "DELAYED");
    EXPECT_EQ(m.contact_controls[0].first_factor, 2.0);
    EXPECT_EQ(m.contact_controls[1].first_factor, 1.0);
    // Compares the whole list, so the order counts and an extra warning from this deck also fails
    // the test. MAXCHP and FRICTION ONSET are stored without a warning, while PERRMX and *DASHPOT
    // are reported as ignored.
    std::vector<std::string> texts;
    for (const InputWarning& w : m.warnings) texts.push_back(w.message);
    EXPECT_EQ(texts, (std::vector<std::string>{"*CONTACT CONTROLS, PERRMX/UERRMX 违反量接受未实现，参数忽略（no-op）",
                                               "*DASHPOT 在静力分析中忽略（no-op）"}));
}

// ---- interference and clearance -------------------------------------------

TEST_F(ContactDeck, InterferenceOfModelLevelAndFirstStep) {
    const std::string pair = "*CONTACT PAIR, INTERACTION=I\nBOT, TOP\n";
    const std::string inter = "*SURFACE INTERACTION, NAME=I\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n";
    // Both records name the same pair and both stay in all_interferences, but the pair carries the
    // effective one. The pair card does not ask for small sliding: the flag comes from the
    // interference.
    Model m = parse(two_bricks() + inter + pair + "*CONTACT INTERFERENCE\nBOT, TOP, 0.01\n"
                                                  "*STEP\n*STATIC\n*CONTACT INTERFERENCE, SHRINK\nBOT, TOP\n*END STEP\n");
    ASSERT_EQ(m.contact_pairs.size(), 1u);
    EXPECT_TRUE(m.contact_pairs[0].interference_given);
    EXPECT_TRUE(m.contact_pairs[0].interference_shrink);  // step 1 overrides the model level
    EXPECT_TRUE(m.contact_pairs[0].small_sliding);
    EXPECT_EQ(m.all_interferences.size(), 2u);
    // OP=NEW without lines in step 1 leaves the pair without interference.
    m = parse(two_bricks() + inter + pair + "*CONTACT INTERFERENCE\nBOT, TOP, 0.01\n"
                                            "*STEP\n*STATIC\n*CONTACT INTERFERENCE, OP=NEW\n*END STEP\n");
    EXPECT_FALSE(m.contact_pairs[0].interference_given);
    // A node-set slave inside the pair's slave node surface matches.
    m = parse(two_bricks() + inter + "*CONTACT PAIR, INTERACTION=I\nUPNODES, BOT\n" +
              "*CONTACT INTERFERENCE, TYPE=NODE, SHIFT DIRECTION\nUPPER, BOT, 0.01, 3, 0, 4\n" + kStep);
    EXPECT_TRUE(m.contact_pairs[0].interference_given);
    EXPECT_NEAR(m.contact_pairs[0].interference_shift_direction[0], 0.6, 1e-15);
    EXPECT_EQ(m.contact_pairs[0].type, "NODE TO SURFACE");
    // Unmatched at the end of the deck, with the interference's own line.
    const InputDiagnostic d = refuse(two_bricks() + inter + pair + "*CONTACT INTERFERENCE\nTOP, BOT, 0.01\n" + kStep);
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.keyword, "*CONTACT INTERFERENCE");
    EXPECT_EQ(d.parameter, "SLAVE/MASTER");
    EXPECT_EQ(d.line, 39);
    EXPECT_EQ(d.detail, "*CONTACT INTERFERENCE 未匹配到同名 SLAVE/MASTER 的 *CONTACT PAIR");
}

TEST_F(ContactDeck, InterferenceLineRefusals) {
    struct Case {
        const char* cards;
        const char* parameter;
    };
    // These decks declare no contact pair, yet the first four rows name the value or direction at
    // fault and not a failed match, so a line is checked by itself before pairs are looked up.
    // SHRINK excludes a value, a direction must not be the zero vector, and direction numbers need
    // the SHIFT DIRECTION parameter on the card.
    const Case cases[] = {
        {"*CONTACT INTERFERENCE\nBOT, TOP, -0.01\n", "VALUE"},
        {"*CONTACT INTERFERENCE, SHRINK\nBOT, TOP, 0.01\n", "SHRINK+VALUE"},
        {"*CONTACT INTERFERENCE, SHIFT DIRECTION\nBOT, TOP, 0.01, 0, 0, 0\n", "SHIFT DIRECTION"},
        {"*CONTACT INTERFERENCE\nBOT, TOP, 0.01, 1\n", "SHIFT DIRECTION"},
        {"*CONTACT INTERFERENCE\nBOT, BOT, 0.01\n", "SLAVE/MASTER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cards);
        EXPECT_EQ(refuse(two_bricks() + c.cards + kStep).parameter, c.parameter);
    }
}

// Each data line of one *CONTACT PAIR is a pair with anchors of its own.
TEST_F(ContactDeck, PairsOfOneKeywordHoldTheirOwnAnchors) {
    // Compares the cache pointers themselves, not their contents. Two pairs sharing one cache
    // would mix up the anchors of their different slave surfaces.
    const Model m = parse(two_bricks() + "*CONTACT PAIR, SMALL SLIDING\nBOT, TOP\nTOP, BOT\n" + kStep);
    ASSERT_EQ(m.contact_pairs.size(), 2u);
    ASSERT_NE(m.contact_pairs[0].small_sliding_anchors, nullptr);
    ASSERT_NE(m.contact_pairs[1].small_sliding_anchors, nullptr);
    EXPECT_NE(m.contact_pairs[0].small_sliding_anchors, m.contact_pairs[1].small_sliding_anchors);
}

TEST_F(ContactDeck, ClearanceBindsItsPairsAndAnUnmatchedOneIsRefused) {
    // The same pair is listed twice on purpose: the clearance must reach both entries, not just
    // the first match. SECONDARY and MAIN are read as slave and master, and 1.5D-3 is a
    // Fortran-style exponent meaning 0.0015. As with interference, the pairs become small sliding
    // without asking for it.
    const Model m = parse(two_bricks() + "*CONTACT PAIR\nBOT, TOP\nBOT, TOP\n*CLEARANCE, SECONDARY=BOT, MAIN=TOP, VALUE=1.5D-3\n" +
                          kStep);
    ASSERT_EQ(m.contact_pairs.size(), 2u);
    for (const ContactPairDef& p : m.contact_pairs) {
        EXPECT_TRUE(p.clearance_given);
        EXPECT_DOUBLE_EQ(p.clearance, 0.0015);
        EXPECT_TRUE(p.small_sliding);
    }
    // Without a pair to bind to, the clearance is refused at its own card, the first line after
    // the mesh.
    const InputDiagnostic d = refuse(two_bricks() + "*CLEARANCE, SLAVE=BOT, MASTER=TOP, VALUE=0.1\n" + kStep);
    EXPECT_EQ(d.keyword, "*CLEARANCE");
    EXPECT_EQ(d.line, 35);
    // Here the matching pair exists, so the refusal comes from the TABULAR data line with its
    // third field and not from a failed match.
    EXPECT_EQ(refuse(two_bricks() + "*CONTACT PAIR\nBOT, TOP\n*CLEARANCE, SLAVE=BOT, MASTER=TOP, TABULAR\n10, 0.001, 1\n" +
                     kStep)
                  .parameter,
              "NORMAL DIRECTION");
}

// ---- contact faces ---------------------------------------------------------

// The first line of a deck text that holds the keyword (1-based), 0 for none:
// where a model-level refusal of that keyword is placed.
int first_line_of(const std::string& text, const std::string& keyword) {
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // rfind with start position 0 can match only at the beginning of the line, so it works as
        // a prefix test. The comparison respects case and does not skip leading blanks; the decks
        // here write their keywords in capitals from the first column.
        if (line.rfind(keyword, 0) != 0) continue;
        // Requires the keyword to end here, at the line end or before a comma. Otherwise a search
        // for *CONTACT would stop at *CONTACT PAIR, where the next character is a blank.
        if (line.size() == keyword.size() || line[keyword.size()] == ',') return n;
    }
    return 0;
}

// Brackets the limit for C3D8R: 0.49 is refused and 0.4899 reads. The limit depends on the
// element, since plain C3D8 reads even at 0.495 while the hybrid C3D8H at the same value does not.
TEST_F(ContactDeck, NearlyIncompressibleFacesAreRefusedFromNuPointFourNine) {
    const std::string pair = "*CONTACT PAIR\nBOT, TOP\n";
    InputDiagnostic d = refuse(two_bricks("C3D8R", "0.49") + pair + kStep);
    EXPECT_EQ(d.keyword, "*CONTACT PAIR");
    EXPECT_EQ(d.parameter, "MATERIAL");
    EXPECT_EQ(d.line, first_line_of(two_bricks("C3D8R", "0.49") + pair, "*CONTACT PAIR"));
    // The whole text is compared, including the ratio printed with six decimals and the name of
    // the slave surface BOT.
    EXPECT_EQ(d.detail, "近不可压材料（nu=0.490000）与接触（面 BOT）的组合尚未对标（杂交元/非 C3D8 罚刚度与 u-p 耦合仍拒绝）");
    EXPECT_NO_THROW(parse(two_bricks("C3D8R", "0.4899") + pair + kStep));
    EXPECT_NO_THROW(parse(two_bricks("C3D8", "0.495") + pair + kStep));
    d = refuse(two_bricks("C3D8H", "0.495") + pair + kStep);
    EXPECT_EQ(d.parameter, "MATERIAL");
}

TEST_F(ContactDeck, QuadraticFacesAreRefusedWhateverTheMaterial) {
    // One brick supplies both surfaces, as the element type alone must trigger the refusal. With a
    // Poisson's ratio of 0.3 the rule for nearly incompressible materials cannot be the cause, and
    // surface A is named because it is the slave.
    const std::string nodes20 =
        "*NODE\n1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n5,0,0,1\n6,1,0,1\n7,1,1,1\n8,0,1,1\n9,.5,0,0\n10,1,.5,0\n"
        "11,.5,1,0\n12,0,.5,0\n13,.5,0,1\n14,1,.5,1\n15,.5,1,1\n16,0,.5,1\n17,0,0,.5\n18,1,0,.5\n19,1,1,.5\n20,0,1,.5\n"
        "*ELEMENT, TYPE=C3D20R, ELSET=Q\n1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n"
        "*SURFACE, NAME=A\n1, S2\n*SURFACE, NAME=B\n1, S1\n"
        "*MATERIAL, NAME=M\n*ELASTIC\n1000, 0.3\n*SOLID SECTION, ELSET=Q, MATERIAL=M\n*CONTACT PAIR\nA, B\n";
    const InputDiagnostic d = refuse(nodes20 + kStep);
    EXPECT_EQ(d.parameter, "ELEMENT TYPE");
    EXPECT_EQ(d.detail, "二次实体单元 C3D20R 的接触面（面 A）尚未对标（C3D10 对 Abaqus 差约 45%，C3D20R 不收敛）");
}

// ---- face signs and formulation defaults ----------------------------------

TEST_F(ContactDeck, FormulationDefaultsOfPairs) {
    struct Case {
        const char* cards;
        const char* type;
    };
    const std::string hard = "*SURFACE INTERACTION, NAME=H\n*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n";
    const std::string penalty = "*SURFACE INTERACTION, NAME=P\n*SURFACE BEHAVIOR\n1e6\n";
    // Both interactions are present in each deck, so only the pair card differs between rows. A
    // pair without an interaction or with the HARD law becomes surface to surface, and one whose
    // interaction has a penalty stiffness becomes node to surface. An explicit TYPE overrides the
    // HARD default, but a node-based slave forces node to surface even against an explicit TYPE,
    // as in the last row.
    const Case cases[] = {
        {"*CONTACT PAIR\nBOT, TOP\n", "SURFACE TO SURFACE"},
        {"*CONTACT PAIR, INTERACTION=P\nBOT, TOP\n", "NODE TO SURFACE"},
        {"*CONTACT PAIR, INTERACTION=H\nBOT, TOP\n", "SURFACE TO SURFACE"},  // C3D8 slave
        {"*CONTACT PAIR, INTERACTION=H, TYPE=NODE TO SURFACE\nBOT, TOP\n", "NODE TO SURFACE"},
        {"*CONTACT PAIR, TYPE=SURFACE TO SURFACE\nUPNODES, BOT\n", "NODE TO SURFACE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cards);
        const Model m = parse(two_bricks() + hard + penalty + c.cards + kStep);
        ASSERT_EQ(m.contact_pairs.size(), 1u);
        EXPECT_EQ(m.contact_pairs[0].type, c.type);
    }
}

// Pairs of one keyword cache their anchors apart; a copy of a pair shares its own.
TEST_F(ContactDeck, EachPairOfAKeywordHasItsOwnAnchorCache) {
    // The first two pairs come from one card and the third from another, so separation is checked
    // both within a keyword and across keywords. The pairs have a cache although none of them asks
    // for small sliding.
    const Model m = parse(two_bricks() + "*CONTACT PAIR, TYPE=NODE TO SURFACE\nBOT, TOP\nTOP, BOT\n" +
                          "*CONTACT PAIR, TYPE=NODE TO SURFACE\nUPNODES, TOP\n" + kStep);
    ASSERT_EQ(m.contact_pairs.size(), 3u);
    const auto& a = m.contact_pairs[0].small_sliding_anchors;
    const auto& b = m.contact_pairs[1].small_sliding_anchors;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(b, m.contact_pairs[2].small_sliding_anchors);
    // The model is const, but that protects only the pointer and not the vector behind it, so the
    // cache can still be filled. Writing through one pair and finding the other still empty proves
    // the two are really separate storage.
    a->push_back(SmallSlidingPoint{});
    EXPECT_TRUE(b->empty());
    // Copying the model copies the pointers, so anchors written through the copy also appear in
    // the original.
    const Model copy = m;
    EXPECT_EQ(copy.contact_pairs[0].small_sliding_anchors, a);
    EXPECT_EQ(copy.contact_pairs[1].small_sliding_anchors, b);
}

// Rigid faces (which have no kernel yet, so no deck reaches this far) start
// open and turn to the nearest slave centroid.
TEST(ContactFaceSides, OpenMasterFacesTurnToTheSlaveAndOthersBecomePositive) {
    // Fills the parse state by hand and runs only the contact phase on it. Nodes 1-8 form a unit
    // cube: x is 1 for nodes 2, 3, 6 and 7, y is 1 for nodes 3, 4, 7 and 8, and z is 1 from node 5
    // on.
    ParseState state;
    Model& m = state.model;
    for (std::int32_t n = 1; n <= 8; ++n)
        m.nodes[n] = {static_cast<double>((n == 2 || n == 3 || n == 6 || n == 7) ? 1 : 0),
                      static_cast<double>((n == 3 || n == 4 || n == 7 || n == 8) ? 1 : 0),
                      static_cast<double>(n >= 5 ? 1 : 0)};
    // The four rigid nodes lie in the plane z = 3, above the slave face at z = 1, so the slave
    // centroid (0.5, 0.5, 1) lies in the -z direction from both rigid elements.
    m.nodes[21] = {0, 0, 3};
    m.nodes[22] = {0, 1, 3};
    m.nodes[23] = {1, 1, 3};
    m.nodes[24] = {1, 0, 3};
    m.elements[1].nodes = {1, 2, 3, 4, 5, 6, 7, 8};
    m.elements[9].type = "R3D4";
    m.elements[9].nodes = {21, 22, 23, 24};  // (p1 - p0) x (p2 - p0) points to -z, towards the slave
    m.elements[10].type = "R3D4";
    m.elements[10].nodes = {21, 24, 23, 22};  // points to +z, away from it
    m.surfaces["TOP"] = SurfaceDef{"TOP", {{1, 2}}, {1}, {}};
    // Sign 0 marks a face whose side is still open, while -1 is already decided. Element 9's
    // normal points to -z, towards the slave, and gets 1; element 10's points to +z and gets -1.
    // The third face keeps the -1 it came with.
    m.surfaces["RIGID"] = SurfaceDef{"RIGID", {{9, 1}, {10, 1}, {10, 2}}, {0, 0, -1}, {}};
    // Belongs to no pair, so there is no slave to turn to and its open sign becomes 1, even though
    // the same face of element 10 becomes -1 inside RIGID.
    m.surfaces["ALONE"] = SurfaceDef{"ALONE", {{10, 1}}, {0}, {}};
    ContactPairDef pair;
    pair.slave = "TOP";
    pair.master = "RIGID";
    m.contact_pairs.push_back(pair);
    phase_contact_resolution(state);
    EXPECT_EQ(m.surfaces.at("RIGID").face_signs, (std::vector<std::int32_t>{1, -1, -1}));
    EXPECT_EQ(m.surfaces.at("ALONE").face_signs, (std::vector<std::int32_t>{1}));
}

// ---- validated-combination gate and element limits ------------------------

TEST_F(ContactDeck, CohesivePairsBecomeSmallSlidingOrAreRefused) {
    const std::string coh = "*SURFACE INTERACTION, NAME=C\n*COHESIVE BEHAVIOR\n1e6,1e6,1e6\n";
    // Cohesion needs small sliding. A node-to-surface pair is switched over silently, whereas an
    // explicit surface-to-surface pair must ask for SMALL SLIDING itself and is refused otherwise.
    Model m = parse(two_bricks() + coh + "*CONTACT PAIR, INTERACTION=C, TYPE=NODE TO SURFACE\nBOT, TOP\n" + kStep);
    EXPECT_TRUE(m.contact_pairs[0].small_sliding);
    InputDiagnostic d = refuse(two_bricks() + coh + "*CONTACT PAIR, INTERACTION=C, TYPE=SURFACE TO SURFACE\nBOT, TOP\n" + kStep);
    EXPECT_EQ(d.keyword, "*COHESIVE BEHAVIOR");
    EXPECT_EQ(d.parameter, "TYPE");
    m = parse(two_bricks() + coh + "*CONTACT PAIR, INTERACTION=C, TYPE=SURFACE TO SURFACE, SMALL SLIDING\nBOT, TOP\n" + kStep);
    EXPECT_TRUE(m.contact_pairs[0].small_sliding);
    d = refuse(two_bricks() + coh + "*CONTACT PAIR, INTERACTION=C, ADJUST=0.1\nBOT, TOP\n" + kStep);
    EXPECT_EQ(d.parameter, "ADJUST");
    EXPECT_EQ(d.detail, "组合「*COHESIVE BEHAVIOR + *CONTACT PAIR, ADJUST」尚未通过 Abaqus 对标（无 Abaqus 金标），明确拒绝");
}

// STABILIZE is accepted only in its bare form and only without contact: an explicit factor is
// refused even on a deck with no pair, and the bare form is refused once a pair exists.
TEST_F(ContactDeck, StabilizeFactorGate) {
    EXPECT_NO_THROW(parse(two_bricks() + "*STEP\n*STATIC, STABILIZE\n*END STEP\n"));
    const InputDiagnostic d = refuse(two_bricks() + "*STEP\n*STATIC, STABILIZE=0.0005\n*END STEP\n");
    EXPECT_EQ(d.keyword, "*STATIC");
    EXPECT_EQ(d.parameter, "STABILIZE");
    const InputDiagnostic c = refuse(two_bricks() + "*CONTACT PAIR\nBOT, TOP\n*STEP\n*STATIC, STABILIZE\n*END STEP\n");
    EXPECT_EQ(c.detail, "组合「*STATIC, STABILIZE + *CONTACT PAIR」尚未通过 Abaqus 对标（覆盖矩阵 mx_stab_n0c 差 1.5%），明确拒绝");
}

TEST_F(ContactDeck, CreepNeedsCetolInVisco) {
    // Material C is assigned to no section; both bricks are STEEL. The refusal therefore follows
    // from the creep material being in the deck together with a *VISCO step that lacks CETOL, not
    // from an element that creeps.
    const std::string creep = two_bricks() + "*MATERIAL, NAME=C\n*ELASTIC\n1000,0.3\n*CREEP\n1e-10, 3, 0\n";
    const InputDiagnostic d = refuse(creep + "*STEP\n*VISCO\n0.1, 1\n*END STEP\n");
    EXPECT_EQ(d.keyword, "*CREEP");
    EXPECT_EQ(d.parameter, "CETOL");
    EXPECT_EQ(d.detail, "*CREEP 自动增量的 *VISCO 步需要给出 CETOL（未给 CETOL 时 Abaqus 的增量规则未对标）");
}

TEST_F(ContactDeck, InitialStressJustAboveYieldIsRefused) {
    const std::string plastic = "*MATERIAL, NAME=P\n*ELASTIC\n210000, 0.3\n*PLASTIC\n250, 0\n300, 0.1\n"
                                "*SOLID SECTION, ELSET=LOW, MATERIAL=P\n";
    const std::string steel_low = "*SOLID SECTION, ELSET=LOW, MATERIAL=STEEL\n";
    std::string mesh = two_bricks();
    // Gives element 1 the plastic material by swapping the text of its section card. The searched
    // text must match two_bricks() exactly: if it is not found, find returns npos and replace
    // throws std::out_of_range.
    mesh.replace(mesh.find(steel_low), steel_low.size(), plastic);
    // The stress is uniaxial, so its equivalent value equals the first component: 251 lies above
    // the initial yield stress of 250 and 250 lies on it.
    const InputDiagnostic d = refuse(mesh + "*INITIAL CONDITIONS, TYPE=STRESS\n1, 251, 0, 0, 0, 0, 0\n" + kStep);
    EXPECT_EQ(d.keyword, "*INITIAL CONDITIONS");
    EXPECT_EQ(d.parameter, "TYPE=STRESS");
    // At yield exactly the deck reads: plastic solids are solved.
    EXPECT_NO_THROW(parse(mesh + "*INITIAL CONDITIONS, TYPE=STRESS\n1, 250, 0, 0, 0, 0, 0\n" + kStep));
}

TEST_F(ContactDeck, HybridWarningOncePerType) {
    const Model m = parse(two_bricks("C3D8RH", "0.499") + kStep);
    int count = 0;
    for (const InputWarning& w : m.warnings)
        if (w.keyword == "*ELEMENT") {
            ++count;
            EXPECT_EQ(w.message, "C3D8RH nu>=0.49 使用 C3D8 u-p 常值压力杂交（每单元 1 压力 DOF）");
            EXPECT_EQ(w.line, 0);
        }
    EXPECT_EQ(count, 1);
}

// One refused case per rule, each next to the nearest deck the rule lets pass
// (which may still be refused later, but not by that rule).
struct RuleCase {
    const char* name;
    std::string refused;
    // A deck that differs from the refused one just in what the rule looks at, so that a rule
    // grown too broad is noticed as well.
    std::string passes;
    const char* keyword;
    const char* parameter;
    // Only a part of the message has to match, which lets a row quote the characteristic piece of
    // a long text.
    const char* detail;
};

// Puts element 1 on a material of the caller's choice while element 2 stays STEEL. The cards
// passed in must define a material named X, because the new section refers to that name. They go
// in before the section, so later cards move down by their number of lines.
std::string with_section(const std::string& material_cards, const std::string& type = "C3D8") {
    std::string deck = two_bricks(type);
    const std::string steel_low = "*SOLID SECTION, ELSET=LOW, MATERIAL=STEEL\n";
    deck.replace(deck.find(steel_low), steel_low.size(), material_cards + "*SOLID SECTION, ELSET=LOW, MATERIAL=X\n");
    return deck;
}

TEST_F(ContactDeck, CombinationRulesRefuseTheirCaseOnly) {
    const std::string creep = "*MATERIAL, NAME=X\n*ELASTIC\n1000, 0.3\n*CREEP\n1e-10, 3, 0\n";
    const std::string pair = "*CONTACT PAIR\nBOT, TOP\n";
    const std::string coh = "*SURFACE INTERACTION, NAME=C\n*COHESIVE BEHAVIOR\n1e6,1e6,1e6\n";
    const std::string small = "*CONTACT PAIR, INTERACTION=C, SMALL SLIDING\nBOT, TOP\n";
    const RuleCase cases[] = {
        {"creep with contact", with_section(creep) + pair + kStep, with_section(creep) + kStep, "*CREEP", "CONTACT",
         "组合「*CREEP + *CONTACT PAIR」尚未通过 Abaqus 对标（覆盖矩阵 mx_crp/ve_n0c 差 1.5%~1.9%），明确拒绝"},
        {"cohesive on C3D8R faces", two_bricks("C3D8R") + coh + small + kStep, two_bricks() + coh + small + kStep,
         "*COHESIVE BEHAVIOR", "ELEMENT TYPE",
         "组合「*COHESIVE BEHAVIOR + C3D8R 接触面」尚未通过 Abaqus 对标（只有 C3D8 接触面通过对标），明确拒绝"},
        {"cohesive with an exponential law",
         two_bricks() + coh + "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=EXPONENTIAL\n0.01, 1\n" + small + kStep,
         two_bricks() + coh + "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n" + small + kStep, "*COHESIVE BEHAVIOR",
         "PRESSURE-OVERCLOSURE", "组合「*COHESIVE BEHAVIOR + 非默认压力-过盈」"},
        {"creep and viscoelastic together",
         with_section(creep + "*VISCOELASTIC, TIME=PRONY\n0.3, 0.3, 0.1\n") + kStep, with_section(creep) + kStep,
         "*CREEP", "MATERIAL", "*CREEP 蠕变与黏弹性不能同时使用"},
        {"creep with CETOL",
         with_section(creep) + "*STEP\n*VISCO\n0.1, 1\n*END STEP\n",
         with_section(creep) + "*STEP\n*VISCO, CETOL=1e-4\n0.1, 1\n*END STEP\n", "*CREEP", "CETOL", "需要给出 CETOL"},
        {"C3D8IH with contact", two_bricks("C3D8IH") + pair + kStep, two_bricks("C3D8IH") + kStep, "*ELEMENT",
         "ELEMENT TYPE", "组合「C3D8IH（NLGEOM/接触/非线弹性/ν≥0.49）」"},
        {"C3D8IH near incompressible", two_bricks("C3D8IH", "0.49") + kStep, two_bricks("C3D8IH", "0.4899999995") + kStep,
         "*ELEMENT", "ELEMENT TYPE", "C3D8IH（NLGEOM/接触/非线弹性/ν≥0.49）"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const InputDiagnostic d = refuse(c.refused);
        EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
        EXPECT_EQ(d.keyword, c.keyword);
        EXPECT_EQ(d.parameter, c.parameter);
        // The expected line is computed from the deck text and not written down, since the rows
        // insert different numbers of lines. It is the first card with the rule's keyword: for the
        // CETOL row that is *CREEP in the material, not the *VISCO step.
        EXPECT_EQ(d.line, first_line_of(c.refused, c.keyword));
        EXPECT_NE(d.detail.find(c.detail), std::string::npos) << d.detail;
        // Reading without an exception passes, and so does a refusal for another reason. Only a
        // refusal with this rule's own keyword and parameter shows that the rule caught a deck it
        // should let through.
        try {
            parse(c.passes);
        } catch (const InputError& e) {
            EXPECT_FALSE(e.diagnostic.keyword == c.keyword && e.diagnostic.parameter == c.parameter) << e.what();
        }
    }
}

TEST_F(ContactDeck, CompressibleC3D8IHPassesWithTheDisplacementWarning) {
    // The warning tells the user which formulation really solves the element. Two bricks of the
    // type still give one message, as the comparison covers the complete list of *ELEMENT
    // warnings.
    const Model m = parse(two_bricks("C3D8IH", "0.3") + kStep);
    std::vector<std::string> texts;
    for (const InputWarning& w : m.warnings)
        if (w.keyword == "*ELEMENT") texts.push_back(w.message);
    EXPECT_EQ(texts, (std::vector<std::string>{"C3D8IH 可压缩材料(nu<0.49) 按对应 C3D8R/C3D8I 位移公式求解，非 Abaqus u-p 杂交"}));
    // Just below 0.49 the element still passes, solved with the u-p formulation.
    const Model near = parse(two_bricks("C3D8IH", "0.4899999995") + kStep);
    texts.clear();
    for (const InputWarning& w : near.warnings)
        if (w.keyword == "*ELEMENT") texts.push_back(w.message);
    EXPECT_EQ(texts, (std::vector<std::string>{"C3D8IH nu>=0.49 使用 C3D8 u-p 常值压力杂交（每单元 1 压力 DOF）"}));
}

TEST_F(ContactDeck, PlaneStrainThicknessWithGravity) {
    // Builds a one-element plane strain deck in which only the thickness on the section's data
    // line and the gravity load vary, so a refusal could be blamed on their combination alone.
    const auto deck = [](const char* thickness, bool gravity) {
        return std::string("*NODE\n1,0,0\n2,1,0\n3,1,1\n4,0,1\n*ELEMENT, TYPE=CPE4, ELSET=P\n1,1,2,3,4\n") +
               "*MATERIAL, NAME=M\n*ELASTIC\n1000, 0.3\n*DENSITY\n1e-9\n*SOLID SECTION, ELSET=P, MATERIAL=M\n" + thickness +
               "\n*STEP\n*STATIC\n*BOUNDARY\n1, 1, 2\n2, 2, 2\n" + (gravity ? "*DLOAD\nP, GRAV, 9.81, 0, -1, 0\n" : "") +
               "*END STEP\n";
    };
    // The plane kernels carry the thickness into body and thermal loads.
    EXPECT_NO_THROW(parse(deck("2.", true)));
    EXPECT_NO_THROW(parse(deck("2.", false)));
    EXPECT_NO_THROW(parse(deck("1.", true)));
}

TEST_F(ContactDeck, QuadraticHexahedraWithPlasticityAreRefused) {
    const auto deck = [](const std::string& material) {
        return "*NODE\n1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n5,0,0,1\n6,1,0,1\n7,1,1,1\n8,0,1,1\n9,.5,0,0\n10,1,.5,0\n"
               "11,.5,1,0\n12,0,.5,0\n13,.5,0,1\n14,1,.5,1\n15,.5,1,1\n16,0,.5,1\n17,0,0,.5\n18,1,0,.5\n19,1,1,.5\n"
               "20,0,1,.5\n*ELEMENT, TYPE=C3D20R, ELSET=Q\n1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n"
               "*MATERIAL, NAME=M\n*ELASTIC\n1000, 0.3\n" + material + "*SOLID SECTION, ELSET=Q, MATERIAL=M\n" + kStep;
    };
    // Refused at the material's *PLASTIC card, naming the element and its line.
    const InputDiagnostic d = refuse(deck("*PLASTIC\n10, 0\n"));
    EXPECT_EQ(d.keyword, "*PLASTIC");
    EXPECT_EQ(d.parameter, "");
    EXPECT_EQ(d.line, 27);
    EXPECT_NE(d.detail.find("材料 M 的 *PLASTIC 用于单元类型 C3D20R（单元 1，"), std::string::npos) << d.detail;
    EXPECT_NE(d.detail.find(" 第 22 行）：C3D20R + *PLASTIC 与 Abaqus 差 >1%（k33_c3d20_pl S 1132%、k33_c3d15_pl 1320%、"
                            "k33_c3d6_pl 68%），暂不支持（KG-030）"),
              std::string::npos)
        << d.detail;
    EXPECT_NO_THROW(parse(deck("")));
}

TEST_F(ContactDeck, ElementTypeLimitsOfPlaneElementsUnderNlgeom) {
    // A minimal plane stress deck that is refused because of NLGEOM on the step. The diagnostic
    // still names *ELEMENT as the keyword, since the element type is what lacks the nonlinear
    // formulation, and carries NLGEOM as the parameter.
    const std::string plane = "*NODE\n1,0,0\n2,1,0\n3,1,1\n4,0,1\n*ELEMENT, TYPE=CPS4, ELSET=P\n1,1,2,3,4\n"
                              "*MATERIAL, NAME=M\n*ELASTIC\n1000, 0.3\n*SOLID SECTION, ELSET=P, MATERIAL=M\n";
    const InputDiagnostic d = refuse(plane + "*STEP, NLGEOM\n*STATIC\n*END STEP\n");
    EXPECT_EQ(d.keyword, "*ELEMENT");
    EXPECT_EQ(d.parameter, "NLGEOM");
    EXPECT_EQ(d.detail, "CPS4 尚无几何非线性实现（NLGEOM=YES 会静默按小变形求解），暂不支持（KG-030）");
}

}  // namespace
}  // namespace quellarion
