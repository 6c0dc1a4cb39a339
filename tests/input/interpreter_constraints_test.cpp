// *EQUATION, *MPC, *RIGID BODY, *EMBEDDED ELEMENT/NODE and *TRANSFORM read
// from decks: what reaches the model, and what is refused rather than
// applied differently from what was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

// Nodes 1..4 on a line along x (1 apart), node 10 off it; one C3D8-free mesh
// is enough for the reader.
const char* const kNodes =
    "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 2, 0, 0\n4, 3, 0, 0\n10, 0, 2, 0\n";

// Turns the terms into tuples, which gtest can compare and print, keeping their order.
// Coefficients are compared exactly, so the decks use values such as 0.5 that a double holds
// without rounding.
std::vector<std::tuple<int, int, double>> terms_of(const EquationDef& eq) {
    std::vector<std::tuple<int, int, double>> out;
    for (const EquationTerm& t : eq.terms) out.emplace_back(t.node, t.dof, t.coefficient);
    return out;
}

using Terms = std::vector<std::tuple<int, int, double>>;

// The count line says how many terms to collect, not how many lines: the second equation takes two
// terms from one row and its third from the next.
TEST(EquationKeyword, TermsByNumberSetAndSeveralToALine) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kNodes) +
                              "*EQUATION\n2\n1, 1, 1.0\n2, 1, -1.0\n"
                              "3\nlone, 2, 0.5, 4, 3, -0.5\n1, 2, 1.0\n"
                              "*NSET, NSET=LONE\n3\n");
    EXPECT_TRUE(m.has_constraints);
    ASSERT_EQ(m.equations.size(), 2u);
    EXPECT_EQ(terms_of(m.equations[0]), (Terms{{1, 1, 1.0}, {2, 1, -1.0}}));
    // The name lone is matched without regard to case and resolves to node 3, although the set is
    // defined after the equation. Terms can therefore only be resolved once the deck has been
    // read.
    EXPECT_EQ(terms_of(m.equations[1]), (Terms{{3, 2, 0.5}, {4, 3, -0.5}, {1, 2, 1.0}}));
}

// A bare node number in an assembly means the assembly's own node, even after that node has been
// given another id, while I.2 means node 2 of the instance.
TEST(EquationKeyword, InstanceQualifiedAndMovedAssemblyNodes) {
    DeckDir dir;
    // The assembly-level node 1 is moved by the instance's node 1.
    const Model m = dir.parse(
        "*PART, NAME=P\n*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n*END PART\n"
        "*ASSEMBLY\n*INSTANCE, NAME=I, PART=P\n*END INSTANCE\n"
        "*NODE\n1, 5, 5, 5\n"
        "*EQUATION\n2\nI.2, 1, 1.\n1, 1, -1.\n"
        "*END ASSEMBLY\n");
    ASSERT_EQ(m.equations.size(), 1u);
    // The second term was written as node 1. Its new id is not fixed by the test, which only
    // requires that it differs from 1 and leads to the node at x = 5.
    const int moved = m.equations[0].terms[1].node;
    EXPECT_NE(moved, 1);
    EXPECT_EQ(m.nodes.at(moved)[0], 5.0);
    EXPECT_EQ(m.equations[0].terms[0].node, 2);
}

// A block that can't be read exactly as written stops the deck; it is not trimmed, padded or
// partly applied.
TEST(EquationKeyword, WhatWouldChangeTheEquationIsRefused) {
    struct Case {
        const char* name;
        const char* data;
        const char* detail_part;
    };
    // The counts must match in both directions: three declared with two given is refused, and so
    // is two declared with three given. For sets, TRIO has three nodes and PAIR two, so they can't
    // be paired off one to one.
    const std::vector<Case> cases = {
        {"header not a number", "two\n1, 1, 1.0\n2, 1, -1.0\n", "方程项数"},
        {"terms on the count line", "2, 1, 1, 1.0\n2, 1, -1.0\n", "只能含项数"},
        {"block ends early", "3\n1, 1, 1.0\n2, 1, -1.0\n", "只给出 2 项"},
        {"too many terms", "2\n1, 1, 1.0, 2, 1, -1.0, 3, 1, 1.0\n", "多于声明"},
        {"dof not a number", "2\n1, x, 1.0\n2, 1, -1.0\n", "自由度"},
        {"dof out of range", "2\n1, 7, 1.0\n2, 1, -1.0\n", "自由度"},
        {"coefficient not a number", "2\n1, 1, one\n2, 1, -1.0\n", "方程系数"},
        {"short term line", "2\n1, 1\n2, 1, -1.0\n", "三元组"},
        {"undefined node", "2\n1, 1, 1.0\n99, 1, -1.0\n", "未定义的节点 99"},
        {"node zero", "2\n1, 1, 1.0\n0, 1, -1.0\n", "未定义的节点 0"},
        {"unknown set", "2\n1, 1, 1.0\nNOSUCH, 1, -1.0\n", "NOSUCH"},
        {"sets of unequal size", "2\nTRIO, 1, 1.0\nPAIR, 1, -1.0\n", "要求各节点集节点数相同"},
        {"zero terms", "0\n1, 1, 1.0\n", "方程项数"},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const std::string path = dir.write(
            "deck.inp", std::string(kNodes) + "*NSET, NSET=PAIR\n2, 3\n*NSET, NSET=TRIO\n1, 2, 4\n*EQUATION\n" + c.data);
        const InputDiagnostic d = refusal_of(path);
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT) << c.name;
        EXPECT_EQ(d.keyword, "*EQUATION") << c.name;
        EXPECT_EQ(d.source, path) << c.name;
        EXPECT_EQ(d.line, 11) << c.name;
        EXPECT_NE(d.detail.find(c.detail_part), std::string::npos) << c.name << ": " << d.detail;
    }
}

// A single term holds its DOF at zero; terms naming node sets give one
// equation per node, in set order, with single nodes repeated.
TEST(EquationKeyword, OneTermEquationsAndTermsOverNodeSets) {
    // The three blocks expand to 1 + 2 + 2 = 5 equations, appended in deck order.
    DeckDir dir;
    const Model m = dir.parse(std::string(kNodes) +
                              "*NSET, NSET=LEFT\n1, 2\n*NSET, NSET=RIGHT\n4, 3\n*NSET, NSET=ONE\n10\n"
                              "*EQUATION\n1\n3, 2, 1.0\n"
                              "3\nLEFT, 1, 1.0\nRIGHT, 1, -1.0\nONE, 3, 0.5\n"
                              "1\nRIGHT, 2, 2.0\n");
    ASSERT_EQ(m.equations.size(), 5u);
    EXPECT_EQ(terms_of(m.equations[0]), (Terms{{3, 2, 1.0}}));
    // RIGHT is written as 4, 3 and keeps that order, so node 1 pairs with 4 and node 2 with 3.
    // Sorting the set would silently tie the wrong nodes. ONE has a single node, 10, which is
    // repeated in both equations.
    EXPECT_EQ(terms_of(m.equations[1]), (Terms{{1, 1, 1.0}, {4, 1, -1.0}, {10, 3, 0.5}}));
    EXPECT_EQ(terms_of(m.equations[2]), (Terms{{2, 1, 1.0}, {3, 1, -1.0}, {10, 3, 0.5}}));
    EXPECT_EQ(terms_of(m.equations[3]), (Terms{{4, 2, 2.0}}));
    EXPECT_EQ(terms_of(m.equations[4]), (Terms{{3, 2, 2.0}}));
}

// Each tied pair becomes one equation per DOF, of the form u(first) - u(second) = 0. Two sets on a
// row are combined as every node of the first with every node of the second.
TEST(MpcKeyword, PinsAndBeamsBecomeEquations) {
    DeckDir dir;
    // No node carries rotations, so BEAM ties the translations only.
    const Model m = dir.parse(std::string(kNodes) +
                              "*NSET, NSET=A\n1, 2\n*NSET, NSET=B\n2, 3, 10\n"
                              "*MPC\npin, A, B\n"
                              "*MPC\nBEAM, 1, 2\nTIE, 3, 4\n");
    EXPECT_TRUE(m.has_constraints);
    // BEAM alone must not switch on rotations; in the second deck they come with the shell.
    EXPECT_FALSE(m.rotations_needed);
    // 2 x 3 pairs less the pair (2, 2), three plain ties each.
    ASSERT_EQ(m.equations.size(), 5u * 3 + 3 + 3);
    EXPECT_EQ(terms_of(m.equations[0]), (Terms{{1, 1, 1.0}, {2, 1, -1.0}}));
    // The pairs run in the order 1-2, 1-3, 1-10, 2-3, 2-10, since 2-2 is skipped. The fourth pair
    // thus starts at index 3 * 3 = 9 and is 2-3.
    EXPECT_EQ(terms_of(m.equations[3 * 3]), (Terms{{2, 1, 1.0}, {3, 1, -1.0}}));
    // The first card leaves 15 equations, so the BEAM pair 1-2 takes indices 15 to 17 and the TIE
    // pair 3-4 starts at 18. Index 17 is the third translation of the BEAM.
    EXPECT_EQ(terms_of(m.equations[15 + 2]), (Terms{{1, 3, 1.0}, {2, 3, -1.0}}));
    EXPECT_EQ(terms_of(m.equations[18]), (Terms{{3, 1, 1.0}, {4, 1, -1.0}}));
    // Nodes with rotations come from shells: the BEAM then ties the rotations too.
    const Model shell = dir.parse(std::string(kNodes) +
                                  "*NODE\n20, 3, 1, 0\n21, 4, 1, 0\n22, 4, 0, 0\n"
                                  "*ELEMENT, TYPE=S4R, ELSET=SKIN\n1, 4, 22, 21, 20\n"
                                  "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n"
                                  "*SHELL SECTION, ELSET=SKIN, MATERIAL=STEEL\n0.1\n"
                                  "*MPC\nBEAM, 3, 4\n");
    EXPECT_TRUE(shell.rotations_needed);
    // DOFs 1 to 3 are translations and 4 to 6 rotations, so one term at 4 or above is enough. Node
    // 4 is a corner of the shell element and node 3 is not.
    bool rotation_tied = false;
    for (const EquationDef& eq : shell.equations)
        for (const EquationTerm& t : eq.terms) rotation_tied = rotation_tied || t.dof >= 4;
    EXPECT_TRUE(rotation_tied);
}

TEST(MpcKeyword, UnknownTypeShortLineAndUnknownNodeAreRefused) {
    struct Case {
        const char* data;
        InputErrorCode code;
        const char* parameter;
    };
    const std::vector<Case> cases = {
        {"SLIDER, 1, 2\n", InputErrorCode::UNSUPPORTED_PARAMETER, "SLIDER"},
        {"TIE, 1\n", InputErrorCode::INVALID_INPUT, "DATA"},
        {"TIE, 1, NOSET\n", InputErrorCode::INVALID_INPUT, ""},
        {"TIE, 1, 77\n", InputErrorCode::INVALID_INPUT, ""},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", std::string(kNodes) + "*MPC\n" + c.data));
        EXPECT_EQ(d.code, c.code) << c.data;
        EXPECT_EQ(d.keyword, "*MPC") << c.data;
        EXPECT_EQ(d.parameter, c.parameter) << c.data;
        EXPECT_EQ(d.line, 7) << c.data;
    }
}

// A reference node can be a number, a quoted set name or a plain one, and the sets may follow the
// cards that use them. Each body must end up with its own followers, whatever order the sets come
// in.
TEST(RigidBodyKeyword, ReferenceNodeByNumberOrByLaterSet) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kNodes) +
                              "*NODE\n1000, 9, 9, 9\n"
                              "*ELSET, ELSET=PLATE\n1\n*ELEMENT, TYPE=C3D8\n1, 1, 2, 3, 4, 1, 2, 3, 4\n"
                              "*RIGID BODY, REF NODE=1000, ELSET=plate\n"
                              "*RIGID BODY, REF NODE=\"rp\", TIE NSET=ties\n"
                              "*RIGID BODY, REF NODE=rp, PIN NSET=pins\n"
                              "*NSET, NSET=RP\n10, 1\n*NSET, NSET=PINS\n2\n*NSET, NSET=TIES\n3, 4\n");
    EXPECT_TRUE(m.has_constraints);
    EXPECT_TRUE(m.rotations_needed);
    ASSERT_EQ(m.rigid_bodies.size(), 3u);
    EXPECT_EQ(m.rigid_bodies[0].ref_node, 1000);
    EXPECT_EQ(m.rigid_bodies[0].elset, "PLATE");
    EXPECT_EQ(m.rigid_bodies[0].nset, "");
    // RP is written as 10, 1, and the reference is 10: the first node as listed, not the lowest
    // number.
    EXPECT_EQ(m.rigid_bodies[1].ref_node, 10);
    EXPECT_EQ(m.rigid_bodies[1].nset, "TIES");
    // The reference set named later is kept apart from the follower set:
    // PINS follows node 10, the first node of RP.
    EXPECT_EQ(m.rigid_bodies[2].ref_node, 10);
    EXPECT_EQ(m.rigid_bodies[2].nset, "PINS");
}

TEST(RigidBodyKeyword, ReferenceSetReadEarlierOrThroughAnInstance) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kNodes) +
                              "*NSET, NSET=RP\n10\n*NSET, NSET=F\n1, 2\n"
                              "*RIGID BODY, REF NODE=rp, PIN NSET=f\n");
    ASSERT_EQ(m.rigid_bodies.size(), 1u);
    EXPECT_EQ(m.rigid_bodies[0].ref_node, 10);
    // Follower sets are stored by upper-case name, not expanded into nodes here, so f is kept as
    // F.
    EXPECT_EQ(m.rigid_bodies[0].nset, "F");

    // The instance's set only exists once the assembly is flattened; the
    // instance moves the part's node 2 onto model id 2 of the second copy.
    const Model a = dir.parse(
        "*PART, NAME=P\n*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n*NSET, NSET=TIPS\n1, 2\n*END PART\n"
        "*ASSEMBLY\n*INSTANCE, NAME=I1, PART=P\n*END INSTANCE\n*INSTANCE, NAME=I2, PART=P\n*END INSTANCE\n"
        "*NSET, NSET=REF, INSTANCE=I2\n2\n"
        "*RIGID BODY, REF NODE=REF, TIE NSET=I1.TIPS\n*END ASSEMBLY\n");
    ASSERT_EQ(a.rigid_bodies.size(), 1u);
    // The first instance keeps ids 1 and 2, and the second copy's nodes become 3 and 4. Node 2 of
    // I2 is therefore 4; a result of 2 would mean the set was resolved against the wrong copy.
    EXPECT_EQ(a.rigid_bodies[0].ref_node, 4);
    // The qualified name is kept whole, which keeps the TIPS of I1 apart from the TIPS of I2.
    EXPECT_EQ(a.rigid_bodies[0].nset, "I1.TIPS");
}

// A body needs a reference node that exists and a follower set that exists. Losing either would
// leave the intended part free to move without any message.
TEST(RigidBodyKeyword, BodiesThatWouldConstrainNothingAreRefused) {
    struct Case {
        const char* keyword_line;
        const char* parameter;
    };
    DeckDir moved;
    const InputDiagnostic p = refusal_of(moved.write(
        "deck.inp", std::string(kNodes) + "*RIGID BODY, REF NODE=10, PIN NSET=ALL, POSITION=CENTER OF MASS\n"));
    // Options the reader does not apply are reported as unsupported, unlike the missing or
    // unresolved names in the table below. The sets named in these two decks do not exist either,
    // but the option is what gets reported.
    EXPECT_EQ(p.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(p.parameter, "POSITION");
    const InputDiagnostic both = refusal_of(moved.write(
        "both.inp", std::string(kNodes) + "*RIGID BODY, REF NODE=10, PIN NSET=A, TIE NSET=B\n"));
    EXPECT_EQ(both.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(both.parameter, "PIN NSET");
    // The case with REF NODE=LATER resolves its reference, since the set follows, and is then
    // refused for having no followers. It makes sure that waiting for the set does not skip that
    // check.
    const std::vector<Case> cases = {
        {"*RIGID BODY, ELSET=E\n", "REF NODE"},
        {"*RIGID BODY, REF NODE=55, ELSET=E\n", "REF NODE"},
        {"*RIGID BODY, REF NODE=NOSET, ELSET=E\n", "REF NODE"},
        {"*RIGID BODY, REF NODE=10\n", "ELSET"},
        {"*RIGID BODY, REF NODE=LATER\n*NSET, NSET=LATER\n10\n", "ELSET"},
        {"*RIGID BODY, REF NODE=10, ELSET=MISSING\n", "ELSET"},
        {"*RIGID BODY, REF NODE=10, PIN NSET=MISSING\n", "NSET"},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const std::string path =
            dir.write("deck.inp", std::string(kNodes) + "*ELSET, ELSET=E\n1\n" + c.keyword_line);
        const InputDiagnostic d = refusal_of(path);
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT) << c.keyword_line;
        EXPECT_EQ(d.keyword, "*RIGID BODY") << c.keyword_line;
        EXPECT_EQ(d.parameter, c.parameter) << c.keyword_line;
        EXPECT_EQ(d.line, 9) << c.keyword_line;
    }
}

// Every region named is embedded: ELSET first, then each data field.
TEST(EmbeddedKeyword, HostAndEveryEmbeddedRegion) {
    DeckDir dir;
    // Each card yields one record per region, so two fields on the first card and a parameter plus
    // a field on the second give four.
    const Model m = parse_inp(dir.write("deck.inp", std::string(kNodes) +
                                                        "*EMBEDDED ELEMENT, HOST ELSET=concrete\nrebar, other\n"
                                                        "*EMBEDDED ELEMENT, HOST ELSET=concrete, ELSET=bars\nrebar\n"),
                              UnsolvedRecords::keep);
    EXPECT_TRUE(m.has_constraints);
    ASSERT_EQ(m.embeds.size(), 4u);
    // REBAR is expected twice because both cards name it: repeats are kept in deck order and not
    // merged.
    const std::vector<std::string> regions = {"REBAR", "OTHER", "BARS", "REBAR"};
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(m.embeds[i].host_elset, "CONCRETE") << i;
        EXPECT_EQ(m.embeds[i].embedded_set, regions[i]) << i;
    }

    const Model n =
        parse_inp(dir.write("node.inp", std::string(kNodes) + "*EMBEDDED NODE, HOST ELSET=H\nN1\n"), UnsolvedRecords::keep);
    // *EMBEDDED NODE is recorded but does not mark the model as constrained, in contrast to
    // *EMBEDDED ELEMENT above.
    EXPECT_FALSE(n.has_constraints);
    ASSERT_EQ(n.embeds.size(), 1u);
    EXPECT_EQ(n.embeds[0].embedded_set, "N1");
    // The static run builds embedded elements: the reader keeps them.
    EXPECT_EQ(parse_inp(dir.write("kept.inp", std::string(kNodes) + "*EMBEDDED ELEMENT, HOST ELSET=H\nE\n")).embeds.size(),
              1u);
}

// The two omissions carry different codes: a missing host is an unsupported parameter, while a
// card that names no region is invalid input.
TEST(EmbeddedKeyword, MissingHostOrRegionIsRefusedNotDropped) {
    DeckDir dir;
    InputDiagnostic d = refusal_of(dir.write("a.inp", std::string(kNodes) + "*EMBEDDED NODE\nN1\n"));
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(d.keyword, "*EMBEDDED NODE");
    EXPECT_EQ(d.parameter, "HOST ELSET");
    d = refusal_of(dir.write("b.inp", std::string(kNodes) + "*EMBEDDED ELEMENT, HOST ELSET=H\n"));
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.parameter, "ELSET");
}

// Two transforms on the same set are both kept, in deck order, and the set may be defined after
// them. Names and types are stored in upper case.
TEST(TransformKeyword, AxesTypeAndSet) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kNodes) +
                              "*TRANSFORM, NSET=tip\n0, 1, 0, -1, 0, 0\nignored\n"
                              "*TRANSFORM, NSET=TIP, TYPE=c\n0, 0, 0, 0, 0, 1\n"
                              "*NSET, NSET=TIP\n3, 4\n");
    ASSERT_EQ(m.transforms.size(), 2u);
    EXPECT_EQ(m.transforms[0].nset, "TIP");
    // Without a TYPE the transform is stored as R.
    EXPECT_EQ(m.transforms[0].type, "R");
    // The row's six numbers are stored as two triples in the order written; the row after them is
    // not read.
    EXPECT_EQ(m.transforms[0].a, (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(m.transforms[0].b, (std::array<double, 3>{-1, 0, 0}));
    EXPECT_EQ(m.transforms[1].type, "C");
    // A transform only changes the axes in which a node's DOFs are expressed, so it does not count
    // as a constraint.
    EXPECT_FALSE(m.has_constraints);
}

TEST(TransformKeyword, TransformsThatWouldBeAppliedOtherwiseAreRefused) {
    struct Case {
        const char* text;
        InputErrorCode code;
        const char* parameter;
        int line;
    };
    // Two of the rows are well formed but define no axes. For the default type, (1,0,0) and
    // (2,0,0) lie on one line through the origin and so span no plane. For TYPE=C, both points are
    // (1,1,1), which leaves the axis without a direction.
    const std::vector<Case> cases = {
        {"*TRANSFORM, NSET=TIP\n0, 1, 0, -1, 0\n", InputErrorCode::INVALID_INPUT, "DATA", 9},
        {"*TRANSFORM, NSET=TIP\n0, 1, 0, -1, 0, zero\n", InputErrorCode::INVALID_INPUT, "DATA", 9},
        {"*TRANSFORM, NSET=TIP\n1, 0, 0, 2, 0, 0\n", InputErrorCode::INVALID_INPUT, "DATA", 9},
        {"*TRANSFORM, NSET=TIP, TYPE=C\n1, 1, 1, 1, 1, 1\n", InputErrorCode::INVALID_INPUT, "DATA", 9},
        {"*TRANSFORM, NSET=TIP, TYPE=S\n0, 0, 0, 0, 0, 1\n", InputErrorCode::UNSUPPORTED_PARAMETER, "TYPE", 9},
        {"*TRANSFORM\n0, 1, 0, -1, 0, 0\n", InputErrorCode::INVALID_INPUT, "NSET", 9},
        {"*TRANSFORM, NSET=NOSUCH\n0, 1, 0, -1, 0, 0\n", InputErrorCode::INVALID_INPUT, "NSET", 9},
    };
    for (const Case& c : cases) {
        DeckDir dir;
        const InputDiagnostic d =
            refusal_of(dir.write("deck.inp", std::string(kNodes) + "*NSET, NSET=TIP\n3\n" + c.text));
        EXPECT_EQ(d.code, c.code) << c.text;
        EXPECT_EQ(d.keyword, "*TRANSFORM") << c.text;
        EXPECT_EQ(d.parameter, c.parameter) << c.text;
        EXPECT_EQ(d.line, c.line) << c.text;
    }
}

TEST(ConstraintKeywords, InsideAPartAreRefused) {
    for (const char* text : {"*EQUATION\n2\n1, 1, 1.\n2, 1, -1.\n", "*MPC\nTIE, 1, 2\n",
                             "*RIGID BODY, REF NODE=1, ELSET=E\n", "*TRANSFORM, NSET=S\n1, 0, 0, 0, 1, 0\n",
                             "*EMBEDDED ELEMENT, HOST ELSET=H\nE\n"}) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(
            dir.write("deck.inp", std::string("*PART, NAME=P\n") + kNodes + text + "*END PART\n"));
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT) << text;
        EXPECT_EQ(d.line, 8) << text;
        EXPECT_NE(d.detail.find("*PART"), std::string::npos) << d.detail;
    }
}

// Six more nodes complete a unit cube with nodes 1 and 2, meshed with a heat element. Number 10 is
// left out because kNodes already uses it.
TEST(ConstraintKeywords, HeatDecksRefuseConstraintsTheHeatRunWouldIgnoreButKeepTies) {
    const std::string heat_mesh = std::string(kNodes) +
                                  "*NODE\n5, 0, 1, 0\n6, 1, 1, 0\n7, 0, 0, 1\n8, 1, 0, 1\n9, 1, 1, 1\n11, 0, 1, 1\n"
                                  "*ELEMENT, TYPE=DC3D8, ELSET=E\n1, 1, 2, 6, 5, 7, 8, 9, 11\n";
    // The *TIE with CYCLIC SYMMETRY is refused under *TIE, though a plain *TIE is accepted further
    // down. The check must therefore look at the parameter and not at the keyword alone.
    for (const auto& [text, keyword] : std::vector<std::pair<std::string, std::string>>{
             {"*EQUATION\n2\n1, 1, 1.\n2, 1, -1.\n", "*EQUATION"},
             {"*MPC\nTIE, 1, 2\n", "*MPC"},
             {"*RIGID BODY, REF NODE=10, ELSET=E\n", "*RIGID BODY"},
             {"*EMBEDDED ELEMENT, HOST ELSET=E\nE\n", "*EMBEDDED ELEMENT"},
             {"*SURFACE, NAME=S\nE, S1\n*TIE, CYCLIC SYMMETRY\nS, S\n*CYCLIC SYMMETRY MODEL, N=4\n", "*TIE"},
             {"*SURFACE, NAME=S\nE, S1\n*KINEMATIC COUPLING, REF NODE=10\n1\n", "*KINEMATIC COUPLING"}}) {
        DeckDir dir;
        const InputDiagnostic d = refusal_of(dir.write("deck.inp", heat_mesh + text));
        // The code is UNSUPPORTED_KEYWORD because the cards are well formed; it is the combination
        // with a heat mesh that is turned down.
        EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_KEYWORD) << text;
        EXPECT_EQ(d.keyword, keyword);
    }
    DeckDir dir;
    const Model m = dir.parse(heat_mesh + "*NSET, NSET=S\n1\n*TRANSFORM, NSET=S\n1, 0, 0, 0, 1, 0\n");
    // A transform is kept in a heat deck and not refused with the constraints.
    EXPECT_EQ(m.transforms.size(), 1u);
    // The conduction solver couples tied temperatures itself.
    const Model tied = dir.parse(heat_mesh + "*SURFACE, NAME=S\nE, S1\n*TIE\nS, S\n");
    EXPECT_EQ(tied.ties.size(), 1u);
}

// A static deck keeps these records for the constraint build: whatever else
// the reader says of the deck, it no longer refuses them.
TEST(ConstraintKeywords, ConstraintKeywordsPassTheStaticReader) {
    // The same cube as in the heat test, here with the structural element C3D8, so that the
    // element type is what changes the outcome.
    const std::string mesh = std::string(kNodes) +
                             "*NODE\n5, 0, 1, 0\n6, 1, 1, 0\n7, 0, 0, 1\n8, 1, 0, 1\n9, 1, 1, 1\n11, 0, 1, 1\n"
                             "*ELEMENT, TYPE=C3D8, ELSET=E\n1, 1, 2, 6, 5, 7, 8, 9, 11\n"
                             "*SURFACE, NAME=S\nE, S1\n";
    for (const auto& [text, keyword] : std::vector<std::pair<std::string, std::string>>{
             {"*TIE, NAME=X\nS, S\n", "*TIE"},
             {"*COUPLING, REF NODE=10, SURFACE=S\n*KINEMATIC\n", "*COUPLING"},
             {"*KINEMATIC COUPLING, REF NODE=10\n1\n", "*KINEMATIC COUPLING"},
             {"*DISTRIBUTING COUPLING, ELSET=E\n2, 1.\n", "*DISTRIBUTING COUPLING"},
             {"*FASTENER, ELSET=E\nS\n", "*FASTENER"}}) {
        DeckDir dir;
        // Reading without a refusal passes, and so does a refusal that names another keyword. The
        // test fails if the card under test is blamed, which keeps it independent of what else the
        // reader finds lacking in so short a deck.
        try {
            parse_inp(dir.write("deck.inp", mesh + text));
        } catch (const InputError& e) {
            EXPECT_NE(e.diagnostic.keyword, keyword) << e.what();
        }
    }
}

}  // namespace
}  // namespace quellarion
