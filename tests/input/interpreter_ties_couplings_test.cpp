// *TIE and cyclic symmetry, couplings, fasteners, *SYSTEM and *ORIENTATION
// read from decks: the records they leave (parsed with UnsolvedRecords::keep
// where no run solves them yet), the cyclic-symmetry equations against a
// hand calculation, and what is refused instead of dropped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

using Terms = std::vector<std::tuple<int, int, double>>;

// One C3D8 brick on x in [1, 2], y in [0, 1], z in [0, 1]; its face 3
// (nodes 1, 5, 6, 2) lies in the plane y = 0.
const char* const kBrick =
    "*NODE\n1, 1, 0, 0\n2, 2, 0, 0\n3, 2, 1, 0\n4, 1, 1, 0\n5, 1, 0, 1\n6, 2, 0, 1\n7, 2, 1, 1\n8, 1, 1, 1\n"
    "*ELEMENT, TYPE=C3D8, ELSET=BRICK\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000., 0.3\n*SOLID SECTION, ELSET=BRICK, MATERIAL=STEEL\n";

// Keep mode lets a deck whose constraints have no solver yet come back as a Model, so the tests
// can look at the raw records. Calls on the same DeckDir all write to deck.inp, so a test that
// needs two decks side by side must give the second another file name.
Model parse_kept(const DeckDir& dir, const std::string& text) {
    return parse_inp(dir.write("deck.inp", text), UnsolvedRecords::keep);
}

// Keeps the terms in stored order. Callers rely on this, since they read the first tuple as the
// slave term and the others as the master terms.
Terms terms_of(const EquationDef& eq) {
    Terms out;
    for (const EquationTerm& t : eq.terms) out.emplace_back(t.node, t.dof, t.coefficient);
    return out;
}

// Compares term by term in order, so an equation with the same terms in another sequence fails.
// The failing index is printed with each mismatch.
void expect_terms_near(const EquationDef& eq, const Terms& expected) {
    // The size check has to stop the helper before the loop indexes eq.terms. An ASSERT returns
    // only from this function, so the calling test still goes on to its next equation.
    ASSERT_EQ(eq.terms.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(eq.terms[i].node, std::get<0>(expected[i])) << i;
        EXPECT_EQ(eq.terms[i].dof, std::get<1>(expected[i])) << i;
        EXPECT_NEAR(eq.terms[i].coefficient, std::get<2>(expected[i]), 1e-9) << i;
    }
}

TEST(TieKeyword, OrdinaryTieRecordsReachTheStaticRun) {
    DeckDir dir;
    // The surfaces s1, m1, a and b are defined nowhere in this deck: an ordinary tie stores the
    // names as read, and parsing does not look them up. The second data line of t1 must add no tie
    // of its own, which the count of four confirms.
    const std::string deck = std::string(kBrick) +
                             "*TIE, NAME=t1\ns1, m1\nignored, line\n"
                             "*TIE, NAME=t2, TYPE=NODE TO SURFACE, ADJUST=NO, POSITION TOLERANCE=0.25\na, b\n"
                             "*TIE, TYPE=SURFACE TO SURFACE, ADJUST\na, b\n"
                             "*TIE, ADJUST=off\na, b\n";
    const Model m = parse_kept(dir, deck);
    EXPECT_TRUE(m.has_constraints);
    ASSERT_EQ(m.ties.size(), 4u);
    // Names come back in upper case although the deck writes them in lower case. Later lookups by
    // name depend on this form.
    EXPECT_EQ(m.ties[0].name, "T1");
    EXPECT_EQ(m.ties[0].slave, "S1");
    EXPECT_EQ(m.ties[0].master, "M1");
    EXPECT_EQ(m.ties[0].position_tolerance, 0.0);
    // With no TYPE the tie counts as surface to surface, and with no ADJUST the nodes stay where
    // they are. Both defaults are fixed here because t1 sets neither parameter.
    EXPECT_TRUE(m.ties[0].surface_to_surface);
    EXPECT_FALSE(m.ties[0].adjust);
    EXPECT_FALSE(m.ties[1].surface_to_surface);
    EXPECT_FALSE(m.ties[1].adjust);
    EXPECT_EQ(m.ties[1].position_tolerance, 0.25);
    // A tie without NAME gets the name TIE, so this field is not unique when several unnamed ties
    // occur in one deck.
    EXPECT_EQ(m.ties[2].name, "TIE");
    EXPECT_TRUE(m.ties[2].surface_to_surface);
    // ADJUST without a value switches adjusting on, while ADJUST=NO on the second tie and
    // ADJUST=off on the fourth switch it off. The mere presence of the parameter is therefore not
    // enough to decide.
    EXPECT_TRUE(m.ties[2].adjust);
    EXPECT_FALSE(m.ties[3].adjust);

    // The static reader keeps the ties for the constraint build.
    const std::string path = dir.write("deck.inp", deck);
    EXPECT_EQ(parse_inp(path).ties.size(), 4u);
}

// N = 4 about the z axis: the slave node (0, 1.25, 0.5), turned back by a
// quarter, lands on (1.25, 0, 0.5) of the master face at xi = 0, eta = -0.5,
// where the face nodes 1, 5, 6, 2 weigh 3/8, 3/8, 1/8, 1/8. The slave side
// is the master side turned by +90 degrees, T = [[0, -1, 0], [1, 0, 0],
// [0, 0, 1]]: u_100 = T sum w_c u_c.
const std::string kCyclicTie =
    "*NODE\n100, 0, 1.25, 0.5\n*SURFACE, TYPE=NODE, NAME=SL\n100\n*SURFACE, NAME=MA\n1, S3\n"
    "*TIE, NAME=cyc, CYCLIC SYMMETRY\nsl, ma\n";

TEST(CyclicSymmetry, OneSlaveNodeOnOneQuadMatchesTheHandCalculation) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kBrick) + kCyclicTie + "*CYCLIC SYMMETRY MODEL, N=4\n0, 0, 0, 0, 0, 1\n");
    // A cyclic tie is turned into equations while the deck is parsed and leaves no TieDef behind.
    // If it stayed in ties as well, the same nodes would be tied twice.
    EXPECT_TRUE(m.ties.empty());
    ASSERT_EQ(m.equations.size(), 3u);
    const double w[4] = {0.375, 0.375, 0.125, 0.125};
    const int face[4] = {1, 5, 6, 2};
    // Each equation is written as a sum equal to zero with the slave term first and coefficient 1,
    // so the master terms carry the opposite sign of the relation. For example u_100,1 = -sum w_c
    // u_c,2 becomes u_100,1 + 0.375 u_1,2 + 0.375 u_5,2 + 0.125 u_6,2 + 0.125 u_2,2 = 0.
    Terms u1{{100, 1, 1.0}}, u2{{100, 2, 1.0}}, u3{{100, 3, 1.0}};
    for (int c = 0; c < 4; ++c) {
        u1.emplace_back(face[c], 2, w[c]);   // u_100,1 = -u_c,2
        u2.emplace_back(face[c], 1, -w[c]);  // u_100,2 = u_c,1
        u3.emplace_back(face[c], 3, -w[c]);  // u_100,3 = u_c,3
    }
    expect_terms_near(m.equations[0], u1);
    expect_terms_near(m.equations[1], u2);
    expect_terms_near(m.equations[2], u3);
    // The node is not moved without ADJUST.
    test::expect_node(m, 100, 0, 1.25, 0.5);
}

TEST(CyclicSymmetry, PlanarAxisHeldDofsAndAdjust) {
    DeckDir dir;
    // The axis through (0, 0) parallel to z ties DOFs 1 and 2; the held DOF
    // 2 of the slave gets no equation; ADJUST puts the node onto the face.
    std::string tie = kCyclicTie;
    // The lengths 17 and 16 passed to replace must equal those of the strings searched for. If
    // kCyclicTie is reworded so that find returns npos, replace throws std::out_of_range and the
    // test fails at once. The new x = 0.1 puts the node off the turned face by 0.1.
    tie.replace(tie.find("100, 0, 1.25, 0.5"), 17, "100, 0.1, 1.25, 0.5");
    tie.replace(tie.find("CYCLIC SYMMETRY\n"), 16, "CYCLIC SYMMETRY, ADJUST\n");
    const Model m = dir.parse(std::string(kBrick) + tie +
                              "*CYCLIC SYMMETRY MODEL, N=4\n0, 0\n*BOUNDARY\n100, 2, 2\n1, 1, 3\n");
    // Two tied DOFs less the held DOF 2 of node 100 leave one equation. An equation for a held DOF
    // would constrain the same slave DOF twice.
    ASSERT_EQ(m.equations.size(), 1u);
    const Terms t = terms_of(m.equations[0]);
    // The quarter turn couples direction 1 of the slave to direction 2 of the master face, so the
    // first term has DOF 1 and the later ones DOF 2.
    EXPECT_EQ(std::get<1>(t[0]), 1);
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_EQ(std::get<1>(t[i]), 2);
    // Turned back by 90 degrees, (0.1, 1.25, 0.5) becomes (1.25, -0.1, 0.5). Its projection on the
    // face plane y = 0 is (1.25, 0, 0.5), which turned forward again gives (0, 1.25, 0.5).
    test::expect_node(m, 100, 0.0, 1.25, 0.5);
}

TEST(CyclicSymmetry, DeveloperSwitchLeavesTheTieOut) {
    DeckDir dir;
    InputSwitches off;
    off.cyclic_symmetry_off = true;
    const std::string deck = std::string(kBrick) + kCyclicTie + "*CYCLIC SYMMETRY MODEL, N=4\n0, 0\n";
    // The records are parsed in refuse mode here, so the test also shows that a tie left out by
    // the switch is not reported as an unsolved record.
    const Model m = parse_inp(dir.write("deck.inp", deck), UnsolvedRecords::refuse, off);
    EXPECT_TRUE(m.equations.empty());
}

TEST(CyclicSymmetry, TiesThatWouldBeDroppedAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* parameter;
        int line;
        const char* detail_part;
    };
    const std::string model = "*CYCLIC SYMMETRY MODEL, N=4\n0, 0\n";
    const std::vector<Case> cases = {
        {"no cyclic symmetry model", kCyclicTie, "CYCLIC SYMMETRY", 22, "没有 *CYCLIC SYMMETRY MODEL"},
        {"missing master surface",
         "*NODE\n100, 0, 1.25, 0.5\n*SURFACE, TYPE=NODE, NAME=SL\n100\n*TIE, CYCLIC SYMMETRY\nsl, nosuch\n" + model,
         "SURFACE", 20, "NOSUCH"},
        {"master without faces",
         "*NODE\n100, 0, 1.25, 0.5\n*SURFACE, TYPE=NODE, NAME=SL\n100\n*TIE, CYCLIC SYMMETRY\nsl, sl\n" + model,
         "SURFACE", 20, "没有单元面"},
        {"one surface name", "*TIE, CYCLIC SYMMETRY\nsl\n" + model, "DATA", 16, "两个表面名"},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", std::string(kBrick) + c.text));
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT) << c.name;
        EXPECT_EQ(d.keyword, "*TIE") << c.name;
        EXPECT_EQ(d.parameter, c.parameter) << c.name;
        EXPECT_EQ(d.line, c.line) << c.name;
        EXPECT_NE(d.detail.find(c.detail_part), std::string::npos) << c.name << ": " << d.detail;
    }
    // A sector count of 1 and a count that is not a number are both reported under N, as an
    // unsupported parameter and not as invalid input.
    for (const char* n : {"N=1", "N=x", ""}) {
        DeckDir dir;
        const InputDiagnostic d =
            refusal_of(dir.write("deck.inp", std::string(kBrick) + "*CYCLIC SYMMETRY MODEL" +
                                                 (n[0] ? std::string(", ") + n : "") + "\n0, 0\n"));
        EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER) << n;
        EXPECT_EQ(d.parameter, "N") << n;
    }
}

TEST(CouplingKeyword, KinematicAndDistributingMasks) {
    DeckDir dir;
    // A DOF d sets bit d - 1 of the mask. The lines "1, 3" and "6" of the first coupling add up:
    // 0x07 for DOFs 1 to 3 and 0x20 for DOF 6 give 0x27.
    const Model m = parse_kept(dir, std::string(kBrick) +
                                        "*NODE\n100, 5, 5, 5\n*SURFACE, NAME=S1\n1, S2\n"
                                        "*COUPLING, REF NODE=100, SURFACE=s1, CONSTRAINT NAME=C\n"
                                        "*KINEMATIC\n1, 3\n6\n"
                                        "*COUPLING, REF NODE=100, SURFACE=S1\n*DISTRIBUTING\n"
                                        "*COUPLING, REF NODE=100, SURFACE=S1\n*KINEMATIC\n3, 1\n"
                                        "*COUPLING, REF NODE=100, SURFACE=S1\n*KINEMATIC\n0, 8\n"
                                        "*COUPLING, REF NODE=100, SURFACE=S1\n*KINEMATIC\n7\n");
    ASSERT_EQ(m.couplings.size(), 5u);
    EXPECT_EQ(m.couplings[0].ref_node, 100);
    EXPECT_EQ(m.couplings[0].surface, "S1");
    EXPECT_TRUE(m.couplings[0].kinematic);
    EXPECT_EQ(m.couplings[0].dof_mask, 0x27);
    EXPECT_FALSE(m.couplings[1].kinematic);
    EXPECT_EQ(m.couplings[1].dof_mask, 0x3F);
    // The range "3, 1" is written backwards and still selects DOFs 1 to 3, so its ends may come in
    // either order.
    EXPECT_EQ(m.couplings[2].dof_mask, 0x07);
    // The range "0, 8" is cut to the DOFs 1 to 6, which gives 0x3F. Without the cut the shift
    // would leave the six valid bits.
    EXPECT_EQ(m.couplings[3].dof_mask, 0x3F);
    EXPECT_TRUE(m.couplings[4].kinematic);
    // The single DOF 7 lies outside 1 to 6, and the coupling ends up with all six DOFs, not with
    // an empty mask.
    EXPECT_EQ(m.couplings[4].dof_mask, 0x3F);
    EXPECT_TRUE(m.rotations_needed);
}

TEST(CouplingKeyword, KinematicCouplingNodeMasksAndLaterSets) {
    DeckDir dir;
    // Both sets are defined after the couplings that name them, so names can be resolved only once
    // the whole deck has been read. RP serves as a reference node and LATER as a list of coupled
    // nodes.
    const Model m = parse_kept(dir, std::string(kBrick) +
                                        "*NODE\n100, 5, 5, 5\n"
                                        "*KINEMATIC COUPLING, REF NODE=100\n5, 1, 3\n5, 4, 6\n"
                                        "*KINEMATIC COUPLING, REF NODE=rp\n5, 2\n"
                                        "*KINEMATIC COUPLING, REF NODE=100\n3, 1, 1\nLATER, 2, 2\n"
                                        "*NSET, NSET=LATER\n3, 2\n*NSET, NSET=RP\n100, 1\n");
    ASSERT_EQ(m.couplings.size(), 3u);
    EXPECT_EQ(m.couplings[0].nodes, (std::vector<std::int32_t>{5}));
    // The two lines for node 5 merge into one entry: DOFs 1 to 3 give 0x07, DOFs 4 to 6 give 0x38,
    // together 0x3F. A second entry for the same node would break the one-to-one pairing of nodes
    // and node_masks.
    EXPECT_EQ(m.couplings[0].node_masks, (std::vector<std::uint8_t>{0x3F}));
    // RP lists "100, 1", and the reference is 100, the entry written first, not the lowest number.
    // The set name stays in ref_node_set after it has been resolved.
    EXPECT_EQ(m.couplings[1].ref_node, 100);
    EXPECT_EQ(m.couplings[1].ref_node_set, "RP");
    EXPECT_EQ(m.couplings[1].node_masks, (std::vector<std::uint8_t>{0x02}));
    EXPECT_EQ(m.couplings[2].nodes, (std::vector<std::int32_t>{2, 3}));
    // Node 3 gets bit 1 from its own line and bit 2 from the set LATER, together 3; node 2 gets
    // only the 2 from the set. The nodes come out in ascending order although LATER lists 3 first,
    // and the masks have to follow them.
    EXPECT_EQ(m.couplings[2].node_masks, (std::vector<std::uint8_t>{2, 3}));
    EXPECT_TRUE(m.couplings[2].pending_nsets.empty());
    for (const CouplingDef& c : m.couplings) EXPECT_TRUE(c.kinematic);
}

TEST(CouplingKeyword, DistributingCouplingTakesItsReferenceFromTheElementSet) {
    DeckDir dir;
    const Model m = parse_kept(dir, std::string(kBrick) +
                                        "*DISTRIBUTING COUPLING, ELSET=brick\n7, 2.0\n8,\n6\n");
    ASSERT_EQ(m.couplings.size(), 1u);
    const CouplingDef& c = m.couplings[0];
    // Element 1 of BRICK has node 1 first in its connectivity, and this becomes the reference
    // node. The keyword line itself names no node.
    EXPECT_EQ(c.ref_node, 1);
    EXPECT_FALSE(c.kinematic);
    EXPECT_EQ(c.dof_mask, 0x3F);
    EXPECT_EQ(c.nodes, (std::vector<std::int32_t>{7, 8, 6}));
    // A line without a weight counts as 1.0, whether it ends in a comma like "8," or not like "6".
    // The weights run parallel to nodes, which keep the order of the deck here and are not sorted.
    EXPECT_EQ(c.weights, (std::vector<double>{2.0, 1.0, 1.0}));
}

TEST(CouplingKeyword, CouplingsThatWouldCoupleSomethingElseAreRefused) {
    struct Case {
        const char* name;
        const char* text;
        InputErrorCode code;
        const char* keyword;
        const char* parameter;
        int line;
    };
    const InputErrorCode inv = InputErrorCode::INVALID_INPUT, unp = InputErrorCode::UNSUPPORTED_PARAMETER;
    // One group of cases asks for options that are not built, such as ORIENTATION or a weighting
    // method, and expects UNSUPPORTED_PARAMETER. The other has missing or undefined references and
    // mostly expects INVALID_INPUT; a *DISTRIBUTING COUPLING without ELSET is the exception and
    // counts as unsupported.
    const std::vector<Case> cases = {
        {"orientation", "*COUPLING, REF NODE=1, SURFACE=S1, ORIENTATION=O\n", unp, "*COUPLING", "ORIENTATION", 14},
        {"no reference", "*COUPLING, SURFACE=S1\n", inv, "*COUPLING", "REF NODE", 14},
        {"no surface", "*COUPLING, REF NODE=1\n", inv, "*COUPLING", "SURFACE", 14},
        {"undefined surface", "*COUPLING, REF NODE=1, SURFACE=NOSUCH\n", inv, "*COUPLING", "SURFACE", 14},
        {"undefined reference", "*COUPLING, REF NODE=NOSET, SURFACE=S1\n", inv, "*COUPLING", "REF NODE", 14},
        {"kinematic alone", "*KINEMATIC\n1, 3\n", inv, "*KINEMATIC", "", 14},
        {"distributing weighting", "*COUPLING, REF NODE=1, SURFACE=S1\n*DISTRIBUTING, WEIGHTING METHOD=CUBIC\n",
         unp, "*DISTRIBUTING", "WEIGHTING METHOD", 15},
        {"kinematic coupling orientation", "*KINEMATIC COUPLING, REF NODE=1, ORIENTATION=O\n2\n", unp,
         "*KINEMATIC COUPLING", "ORIENTATION", 14},
        {"kinematic coupling no lines", "*KINEMATIC COUPLING, REF NODE=1\n", inv, "*KINEMATIC COUPLING", "DATA",
         14},
        {"kinematic coupling undefined set", "*KINEMATIC COUPLING, REF NODE=1\nNOSET\n", inv, "*KINEMATIC COUPLING",
         "", 14},
        {"distributing without elset", "*DISTRIBUTING COUPLING\n2, 1.\n", unp, "*DISTRIBUTING COUPLING", "ELSET",
         14},
        {"distributing node set line", "*DISTRIBUTING COUPLING, ELSET=BRICK\nALLN, 1.\n", inv,
         "*DISTRIBUTING COUPLING", "DATA", 14},
        {"distributing weighting", "*DISTRIBUTING COUPLING, ELSET=BRICK, WEIGHTING METHOD=LINEAR\n2\n", unp,
         "*DISTRIBUTING COUPLING", "WEIGHTING METHOD", 14},
        {"distributing undefined elset", "*DISTRIBUTING COUPLING, ELSET=NOSUCH\n2\n", inv, "*DISTRIBUTING COUPLING",
         "ELSET", 14},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const InputDiagnostic d =
            refusal_of(dir.write("deck.inp", std::string(kBrick) + "*SURFACE, NAME=S1\n1, S2\n" + c.text));
        EXPECT_EQ(d.code, c.code) << c.name;
        EXPECT_EQ(d.keyword, c.keyword) << c.name;
        EXPECT_EQ(d.parameter, c.parameter) << c.name;
        EXPECT_EQ(d.line, c.line + 4) << c.name;
    }
}

TEST(FastenerKeyword, RecordsAndTheirCouplingsWithWeights) {
    DeckDir dir;
    // The chain 1 -> 2 (the first two nodes of the brick); the surface TOP
    // holds the face nodes 5, 6, 7, 8 at z = 1, seen from node 1 at
    // distances 1, sqrt(2), sqrt(3), sqrt(2).
    const Model m = parse_kept(dir, std::string(kBrick) +
                                        "*SURFACE, NAME=TOP\n1, S2\n"
                                        "*FASTENER PROPERTY, NAME=fp, WEIGHTING METHOD=linear, WEIGHTING=cubic\n1.5\n"
                                        "*FASTENER PROPERTY, NAME=fp\n2.5\n"
                                        "*FASTENER PROPERTY, NAME=fq, RADIUS=3\n7\n"
                                        "*FASTENER PROPERTY, NAME=fl, WEIGHTING METHOD=linear\n1.5\n"
                                        "*FASTENER, INTERACTION NAME=f1, NAME=other, PROPERTY=fl, ELSET=brick\n"
                                        "top, , top\n");
    ASSERT_EQ(m.fasteners.size(), 1u);
    const FastenerDef& f = m.fasteners[0];
    // INTERACTION NAME takes precedence over NAME when a fastener carries both.
    EXPECT_EQ(f.name, "F1");
    EXPECT_EQ(f.property, "FL");
    EXPECT_EQ(f.elset, "BRICK");
    // The blank field in "top, , top" is skipped, while the surface named twice is kept twice.
    EXPECT_EQ(f.points, (std::vector<std::string>{"TOP", "TOP"}));
    // The second definition of FP replaces the first as a whole: the radius is 2.5 and the
    // weighting is back at UNIFORM, with nothing left of the earlier linear or cubic setting.
    EXPECT_EQ(m.fastener_properties.at("FP").radius, 2.5);
    EXPECT_EQ(m.fastener_properties.at("FP").weighting_method, "UNIFORM");
    // The RADIUS parameter wins over the data line, which says 7.
    EXPECT_EQ(m.fastener_properties.at("FQ").radius, 3.0);
    // One coupling per chain node (1, then 2), nearest surface nodes first:
    // from node 1 the nodes 5 (d = 1), 8 and 6 (sqrt 2) lie within 1.5, the
    // weights 1 - d / 1.5.
    ASSERT_EQ(m.couplings.size(), 2u);
    const CouplingDef& c = m.couplings[0];
    EXPECT_EQ(c.ref_node, 1);
    EXPECT_FALSE(c.kinematic);
    EXPECT_EQ(c.dof_mask, 0x3F);
    ASSERT_EQ(c.nodes.size(), 3u);
    // Node 7 at sqrt(3), about 1.73, is beyond the radius of 1.5 and drops out. Nodes 8 and 6 are
    // equally far away, and the exact comparison fixes 8 ahead of 6, so a change in how equal
    // distances are ordered fails here.
    EXPECT_EQ(c.nodes, (std::vector<std::int32_t>{5, 8, 6}));
    ASSERT_EQ(c.weights.size(), 3u);
    // The values are 0.333 for node 5 and 0.057 for nodes 8 and 6. They are stored as computed and
    // not scaled to a sum of 1.
    EXPECT_NEAR(c.weights[0], 1.0 - 1.0 / 1.5, 1e-12);
    EXPECT_NEAR(c.weights[1], 1.0 - std::sqrt(2.0) / 1.5, 1e-12);
    EXPECT_NEAR(c.weights[2], 1.0 - std::sqrt(2.0) / 1.5, 1e-12);
    EXPECT_EQ(m.couplings[1].ref_node, 2);
    // Node 6 at (2, 0, 1) lies straight above node 2 at distance 1, so the search starts anew from
    // each chain node and does not reuse the list of node 1.
    EXPECT_EQ(m.couplings[1].nodes[0], 6);
}

TEST(FastenerKeyword, FastenersNamingNothingAreRefusedAtTheirLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* keyword;
        const char* parameter;
        int line;
    };
    const std::vector<Case> cases = {
        {"unknown property", "*FASTENER, PROPERTY=NOSUCH, ELSET=BRICK\nTOP\n", "*FASTENER", "PROPERTY", 18},
        {"unknown element set", "*FASTENER, ELSET=NOSUCH\nTOP\n", "*FASTENER", "ELSET", 18},
        {"unknown surface", "*FASTENER, ELSET=BRICK\nNOSUCH\n", "*FASTENER", "SURFACE", 18},
        {"no element set", "*FASTENER\nTOP\n", "*FASTENER", "ELSET", 18},
        {"no surfaces", "*FASTENER, ELSET=BRICK\n", "*FASTENER", "DATA", 18},
        {"unknown weighting", "*FASTENER PROPERTY, NAME=P, WEIGHTING=GAUSS\n1\n", "*FASTENER PROPERTY",
         "WEIGHTING METHOD", 18},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const std::string path = dir.write("deck.inp", std::string(kBrick) + "*SURFACE, NAME=TOP\n1, S2\n" + c.text);
        const InputDiagnostic d = refusal_of(path);
        EXPECT_EQ(d.keyword, c.keyword) << c.name;
        EXPECT_EQ(d.parameter, c.parameter) << c.name;
        EXPECT_EQ(d.source, path) << c.name;
        EXPECT_EQ(d.line, c.line) << c.name;
    }
}

TEST(SystemKeyword, LaterNodesInTheFrameUntilAnEmptySystem) {
    DeckDir dir;
    // The second frame is spread over two lines whose values are read as one list of nine: origin
    // (0, 0, 0), a point (0, 1, 0) on the local 1-axis and (-1, 0, 0) in the 1-2 plane. Local (1,
    // 0, 0) thus becomes (0, 1, 0), and local (0, 1, 0) becomes (-1, 0, 0). A frame replaces the
    // one before it, so the shift by 10 no longer acts on nodes 2 and 3.
    const Model m = dir.parse(
        "*SYSTEM\n10, 0, 0\n*NODE\n1, 1, 2, 3\n"
        "*SYSTEM\n0, 0, 0, 0, 1,\n0, -1, 0, 0\n*NODE\n2, 1, 0, 0\n3, 0, 1, 0\n"
        "*SYSTEM\n*NODE\n4, 1, 2, 3\n");
    test::expect_node(m, 1, 11, 2, 3);
    test::expect_node(m, 2, 0, 1, 0);
    test::expect_node(m, 3, -1, 0, 0);
    test::expect_node(m, 4, 1, 2, 3);
    // The empty *SYSTEM that restores the global frame is counted too.
    EXPECT_EQ(m.system_count, 3);
}

TEST(SystemKeyword, BadFramesAreRefused) {
    // Four values fit none of the allowed counts. The pair (0, 0, 0) and (0, 0, 1) points along z,
    // so its projection on the XY plane has no length to give a local 1-axis. The three points of
    // the next case all lie on the x axis and span no plane.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"1, 2, 3, 4\n", "SYSTEM 数据必须包含 0、3、6 或 9 个坐标值，实际=4"},
        {"0, 0, 0, 0, 0, 1\n", "两点 SYSTEM 的局部 1 轴在全局 XY 平面投影退化"},
        {"0, 0, 0, 1, 0, 0, 2, 0, 0\n", "三点 SYSTEM 共线或局部 1-2 平面退化"},
        {"0, 0, x\n", "SYSTEM 数据含非数值坐标"},
    };
    for (const auto& [data, detail] : cases) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", std::string("*SYSTEM\n") + data));
        EXPECT_EQ(d.code, InputErrorCode::INVALID_COORDINATE_SYSTEM) << data;
        EXPECT_EQ(d.keyword, "*SYSTEM") << data;
        EXPECT_EQ(d.line, 1) << data;
        // The whole message is compared here, not a part of it, so any change of wording has to be
        // made in both places.
        EXPECT_EQ(d.detail, detail) << data;
    }
}

// The nine values are the three local unit axes one after the other, each with its global x, y and
// z components.
void expect_axes(const OrientationDef& o, std::array<double, 9> expected) {
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(o.axes[i], expected[i], 1e-12) << o.name << " " << i;
}

TEST(OrientationKeyword, CoordinatesRotationAppliesToBothMaps) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kBrick) +
                              "*ORIENTATION, NAME=Ori-1\n1, 0, 0, 0, 1, 0\n3, 90\n"
                              "*ORIENTATION, NAME=plain\n2, 0, 0, 2, 2, 0\n"
                              "*ORIENTATION, NAME=moved, DEFINITION=COORDINATES\n1, 1, 5, 0, 2, 5, 0, 1, 5\n");
    // Both spellings have to find the entry, so the lookup ignores case. A plain std::map with the
    // default comparison would fail one of the two.
    ASSERT_EQ(m.orientations.count("Ori-1"), 1u);
    ASSERT_EQ(m.orientations.count("ORI-1"), 1u);
    expect_axes(m.orientations.at("ORI-1"), {0, 1, 0, -1, 0, 0, 0, 0, 1});
    EXPECT_EQ(m.orientations.at("ORI-1").rotation_axis, 3);
    // The material directions turn with the axes: 1-axis (0, 1, 0), 1-2
    // plane through (-1, 0, 0).
    const OrientDef& o = m.orients.at("ORI-1");
    EXPECT_TRUE(o.relative);
    EXPECT_FALSE(o.third_is_origin);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(o.b[k] - o.a[k], (std::array<double, 3>{0, 1, 0})[k], 1e-12);
        EXPECT_NEAR(o.c[k] - o.a[k], (std::array<double, 3>{-1, 0, 0})[k], 1e-12);
    }
    expect_axes(m.orientations.at("PLAIN"), {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_FALSE(m.orients.at("plain").relative);
    // Without a rotation the points stay as written in the deck and relative is false. The point
    // (2, 2, 0) is not at right angles to the 1-axis; only the axes computed from it are.
    EXPECT_EQ(m.orients.at("plain").b, (std::array<double, 3>{2, 2, 0}));
    // With an origin: a - c = (1, 0, 0), b - c = (0, 1, 0).
    expect_axes(m.orientations.at("MOVED"), {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_TRUE(m.orients.at("MOVED").third_is_origin);
}

TEST(OrientationKeyword, NodesDefineAxesAfterTheLastLine) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kBrick) +
                              "*ORIENTATION, NAME=byNodes, DEFINITION=NODES\n4, 5,\n"
                              "*ORIENTATION, NAME=turned, DEFINITION=NODES\n2, 4, 1\n1, 90\n");
    // e1 along node 4 (1, 1, 0), the 1-2 plane through node 5 (1, 0, 1).
    const double r2 = std::sqrt(0.5), r3 = std::sqrt(1.0 / 3.0), r6 = std::sqrt(1.0 / 6.0);
    // With two nodes the global origin serves as the origin. Node 5 less its part along e1 is (1,
    // 0, 1) - (0.5, 0.5, 0) = (0.5, -0.5, 1), which normalized gives (r6, -r6, 2 r6). The third
    // axis is the cross product of e1 and e2.
    expect_axes(m.orientations.at("BYNODES"), {r2, r2, 0, r6, -r6, 2 * r6, r3, -r3, -r3});
    const OrientDef& d = m.orients.at("byNodes");
    EXPECT_TRUE(d.relative);
    EXPECT_NEAR(d.b[0], r2, 1e-12);
    EXPECT_NEAR(d.c[2], 2 * r6, 1e-12);
    // From node 1: e1 = (1, 0, 0), e2 = (0, 1, 0), then 90 degrees about e1.
    expect_axes(m.orientations.at("turned"), {1, 0, 0, 0, 0, 1, 0, -1, 0});
}

TEST(OrientationKeyword, UnbuiltOrDegenerateOrientationsAreRefused) {
    struct Case {
        const char* text;
        InputErrorCode code;
        const char* parameter;
        int line;
        const char* detail_part;
    };
    const InputErrorCode ics = InputErrorCode::INVALID_COORDINATE_SYSTEM,
                         unp = InputErrorCode::UNSUPPORTED_PARAMETER;
    // The coordinates in the first case are collinear with the default origin, and in the second
    // the first point coincides with it. Nodes 1 and 2 fail for the same reason, as both lie on
    // the x axis through the origin. Geometric faults give INVALID_COORDINATE_SYSTEM, a
    // non-numeric coordinate gives INVALID_INPUT, and options that are not built give
    // UNSUPPORTED_PARAMETER.
    const std::vector<Case> cases = {
        {"*ORIENTATION, NAME=O\n1, 0, 0, 2, 0, 0\n", ics, "DATA", 16, "共线"},
        {"*ORIENTATION, NAME=O\n0, 0, 0, 0, 1, 0\n", ics, "DATA", 16, "重合"},
        {"*ORIENTATION, NAME=O\n1, 0, 0, 0\n", ics, "DATA", 16, "6 或 9"},
        {"*ORIENTATION, NAME=O\n1, 0, 0, x, 1, 0\n", InputErrorCode::INVALID_INPUT, "DATA", 16, "x"},
        {"*ORIENTATION, NAME=O, SYSTEM=CYLINDRICAL\n0, 0, 0, 0, 0, 1\n", unp, "SYSTEM", 16, ""},
        {"*ORIENTATION, NAME=O, DEFINITION=OFFSET TO NODES\n1, 2\n", unp, "DEFINITION", 16, ""},
        {"*ORIENTATION, NAME=O, FIELD=F\n1, 0, 0, 0, 1, 0\n", unp, "FIELD", 16, ""},
        {"*ORIENTATION, NAME=O\n1, 0, 0, 0, 1, 0\n4, 30\n", unp, "ROTATION", 16, ""},
        {"*ORIENTATION, NAME=O, DEFINITION=NODES, SYSTEM=CYLINDRICAL\n1, 2\n", unp,
         "DEFINITION=NODES/SYSTEM/LEVEL", 16, ""},
        {"*ORIENTATION, NAME=O, DEFINITION=NODES\n1, 2.5\n", unp, "DEFINITION=NODES", 16, ""},
        {"*ORIENTATION, NAME=O, DEFINITION=NODES\n1, 2\n1, 90, 3\n", unp, "ROTATION", 16, ""},
        {"*ORIENTATION, NAME=O, DEFINITION=NODES\n1, 2\n", ics, "DEFINITION=NODES", 16,
         "节点定义局部轴的点重合或共线"},
        {"*ORIENTATION, NAME=O, DEFINITION=NODES\n1, 99\n", ics, "DEFINITION=NODES", 16,
         "局部方向引用不存在的节点 99"},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", std::string(kBrick) + c.text));
        EXPECT_EQ(d.code, c.code) << c.text;
        EXPECT_EQ(d.keyword, "*ORIENTATION") << c.text;
        EXPECT_EQ(d.parameter, c.parameter) << c.text;
        EXPECT_EQ(d.line, c.line) << c.text;
        EXPECT_NE(d.detail.find(c.detail_part), std::string::npos) << c.text << ": " << d.detail;
    }
}

TEST(OrientationKeyword, SolidSectionsTakeTheirOrientation) {
    DeckDir dir;
    std::string deck = std::string(kBrick) + "*ORIENTATION, NAME=ori\n0, 1, 0, -1, 0, 0\n";
    // The search includes the line end and the equals sign, so it hits the *SOLID SECTION line and
    // not "*MATERIAL, NAME=STEEL". The section then names ori before the *ORIENTATION line defines
    // it.
    deck.replace(deck.find("MATERIAL=STEEL\n"), 15, "MATERIAL=STEEL, ORIENTATION=ori\n");
    const Model m = dir.parse(deck);
    EXPECT_EQ(m.section_orientations.at("BRICK"), "ORI");
    // A shell section's kernels apply no orientation.
    std::string shell = deck;
    const std::string solid = "*SOLID SECTION, ELSET=BRICK, MATERIAL=STEEL, ORIENTATION=ori\n";
    // The solid section stays in place without its orientation, so the only ORIENTATION left in
    // the deck is the one on the shell section and the refusal can come from nowhere else.
    shell.replace(shell.find(solid), solid.size(),
                  "*SOLID SECTION, ELSET=BRICK, MATERIAL=STEEL\n*SHELL SECTION, ELSET=BRICK, MATERIAL=STEEL, "
                  "ORIENTATION=ori\n1.\n");
    const InputDiagnostic d = refusal_of(dir.write("shell.inp", shell));
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(d.keyword, "*SHELL SECTION");
    EXPECT_EQ(d.parameter, "ORIENTATION");
}

// Axes written inside a part are part axes: an instance turned by its
// *INSTANCE line would keep them unturned.
TEST(OrientationKeyword, PartOrientationsOnTurnedInstancesAreRefused) {
    const std::string part = "*PART, NAME=P\n*NODE\n1, 0, 0, 0\n*ORIENTATION, NAME=Local\n1, 0, 0, 0, 1, 0\n*END PART\n"
                             "*ASSEMBLY\n*INSTANCE, NAME=I, PART=P\n";
    DeckDir dir;
    // An instance that is only shifted, here by 5 along x, leaves directions unchanged, so the
    // part's orientation is accepted and found under its own name.
    const Model m = dir.parse(part + "5, 0, 0\n*END INSTANCE\n*END ASSEMBLY\n");
    EXPECT_EQ(m.orientations.count("LOCAL"), 1u);
    const InputDiagnostic d = refusal_of(
        dir.write("turned.inp", part + "0, 0, 0\n0, 0, 0, 0, 0, 1, 90\n*END INSTANCE\n*END ASSEMBLY\n"));
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(d.keyword, "*ORIENTATION");
    EXPECT_EQ(d.parameter, "INSTANCE");
    EXPECT_EQ(d.line, 4);
}

}  // namespace
}  // namespace quellarion
