// *SPRING, *MASS / *ROTARYI and *NONSTRUCTURAL MASS: the records they fill,
// the force tables of nonlinear springs, and the refusals where a mass would
// act on nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/inp_parser_test_support.hpp"
#include "input/seeded_parse_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::parse_seeded;
using test::refusal_of;
using test::seeded_element;
using Table = std::vector<std::pair<double, double>>;

const char* const kNodes = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n";

// Element 10 a SPRING2 on nodes 1-2, 11 a grounded SPRING1 on node 1, 12 a
// SPRINGA on 1-2; set K1 holds all three.
const std::map<std::int32_t, Element> kSprings = {{10, seeded_element("SPRING2", {1, 2})},
                                                 {11, seeded_element("SPRING1", {1})},
                                                 {12, seeded_element("SPRINGA", {1, 2})}};

test::SeededParse springs_with(const DeckDir& dir, const std::string& spring_block) {
    return parse_seeded(dir.write("deck.inp", std::string(kNodes) + "*ELSET, ELSET=K1\n10, 11, 12\n" + spring_block),
                        kSprings);
}

// Two data lines are read as a DOF pair, then the stiffness. The deck writes k1 for set K1, so set
// names must match without regard to case.
TEST(SpringKeyword, LinearPropertyReachesEverySpringOfItsSet) {
    DeckDir dir;
    const auto r = springs_with(dir, "*SPRING, ELSET=k1\n1, 2\n500.0\n");
    const std::vector<SpringDef>& s = r.model.springs;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].element, 10);
    EXPECT_EQ(std::make_pair(s[0].node1, s[0].node2), std::make_pair(1, 2));
    EXPECT_EQ(std::make_pair(s[0].dof1, s[0].dof2), std::make_pair(1, 2));
    EXPECT_DOUBLE_EQ(s[0].stiffness, 500.0);
    EXPECT_FALSE(s[0].grounded);
    EXPECT_TRUE(s[0].table.empty());
    EXPECT_EQ(s[1].element, 11);
    EXPECT_TRUE(s[1].grounded);
    // A grounded spring has one node; 0 stands for the missing end and is no node id of this deck.
    EXPECT_EQ(s[1].node2, 0);
    // An axial spring acts along its nodes, not on numbered DOFs.
    EXPECT_EQ(s[2].element, 12);
    EXPECT_EQ(std::make_pair(s[2].dof1, s[2].dof2), std::make_pair(0, 0));
    EXPECT_DOUBLE_EQ(s[2].stiffness, 500.0);
}

// With a single data line, 500.0 is taken as the stiffness, not as a DOF, and both DOFs become 1.
TEST(SpringKeyword, OneLineGivesTheStiffnessAndDofOne) {
    DeckDir dir;
    const auto r = springs_with(dir, "*SPRING, ELSET=K1\n500.0\n");
    ASSERT_EQ(r.model.springs.size(), 3u);
    EXPECT_EQ(std::make_pair(r.model.springs[0].dof1, r.model.springs[0].dof2), std::make_pair(1, 1));
    EXPECT_DOUBLE_EQ(r.model.springs[0].stiffness, 500.0);
}

TEST(SpringKeyword, WithoutElsetNothingIsBound) {
    DeckDir dir;
    const auto r = springs_with(dir, "*SPRING\n500.0\n");
    EXPECT_TRUE(r.model.springs.empty());
}

TEST(SpringKeyword, NonlinearRowsKeepForceThenDisplacement) {
    // The data lines give force before displacement, while the table stores displacement first:
    // 100, 0.1 in the deck must come back as {0.1, 100}.
    struct Case {
        const char* name;
        const char* data;
        int dof1;
        Table table;  // (relative displacement, force), ascending
        double stiffness;
    };
    // The expected stiffness is the slope of the table at zero displacement: for the rising table
    // 100 / 0.1 = 1000, not the second segment's 100 / 0.2 = 500. Rows 10, 1 and 20, 2 do not
    // reach zero and give (20 - 10) / (2 - 1) = 10. A lone 3 is a DOF line and sets dof1, but 3, 7
    // is force 3 at displacement 7.
    const Case cases[] = {
        {"rising table", "0, 0\n100, 0.1\n200, 0.3\n", 1, {{0, 0}, {0.1, 100}, {0.3, 200}}, 1000.0},
        // The negative branch spans zero with the same slope.
        {"negative branch", "-200, -0.2\n0, 0\n100, 0.1\n", 1, {{-0.2, -200}, {0, 0}, {0.1, 100}}, 1000.0},
        // A force smaller than its displacement stays the force.
        {"soft spring", "0, 0\n0.5, 2.0\n", 1, {{0, 0}, {2.0, 0.5}}, 0.25},
        {"rows given out of order", "200, 0.3\n0, 0\n100, 0.1\n", 1, {{0, 0}, {0.1, 100}, {0.3, 200}}, 1000.0},
        {"DOF line", "3\n0, 0\n10, 1\n", 3, {{0, 0}, {1, 10}}, 10.0},
        // Seven is no DOF: the first line is already a row.
        {"first line no DOF", "3, 7\n0, 0\n", 1, {{0, 0}, {7, 3}}, 3.0 / 7.0},
        // No segment at zero: the first rising segment.
        {"away from zero", "10, 1\n20, 2\n", 1, {{1, 10}, {2, 20}}, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const auto r = springs_with(dir, std::string("*SPRING, ELSET=K1, NONLINEAR\n") + c.data);
        // A failed ASSERT leaves the whole test, so later cases do not run; without it the index
        // below could read past an empty vector.
        ASSERT_EQ(r.model.springs.size(), 3u);
        const SpringDef& s = r.model.springs[0];
        EXPECT_EQ(s.dof1, c.dof1);
        EXPECT_EQ(s.table, c.table);
        EXPECT_NEAR(s.stiffness, c.stiffness, 1e-12 * c.stiffness);
    }
}

TEST(SpringKeyword, NonlinearWithOneRowIsRefused) {
    DeckDir dir;
    const auto r = springs_with(dir, "*SPRING, ELSET=K1, NONLINEAR\n100, 0.1\n");
    ASSERT_TRUE(r.refusal.has_value());
    EXPECT_TRUE(r.refused_while_reading);
    EXPECT_EQ(r.refusal->code, InputErrorCode::UNSUPPORTED_PARAMETER);
    EXPECT_EQ(r.refusal->keyword, "*SPRING");
    EXPECT_EQ(r.refusal->parameter, "NONLINEAR");
    EXPECT_EQ(r.refusal->line, 6);
}

TEST(SpringKeyword, DeckWithSpringsReachesTheKernelWithEveryRecord) {
    DeckDir dir;
    const auto r = springs_with(dir, "*SPRING, ELSET=K1\n500.0\n");
    EXPECT_FALSE(r.refusal.has_value()) << (r.refusal ? r.refusal->detail : "");
    EXPECT_EQ(r.model.springs.size(), 3u);
}

// *MASS values reach the MASS elements of their sets; a rotary inertia is no
// mass, so *ROTARYI stores nothing and says so at its line.
TEST(MassKeyword, ValuesBySetReachTheirElements) {
    // The blocks name m and "r" for sets M and R, so case and quotes must not matter. The extra
    // field 9 is dropped, and the last *MASS has no ELSET, so its 4.0 may appear in neither map.
    DeckDir dir;
    const std::map<std::int32_t, Element> masses = {{20, seeded_element("MASS", {1})},
                                                    {21, seeded_element("ROTARYI", {2})}};
    const auto r = parse_seeded(dir.write("deck.inp", std::string(kNodes) +
                                                          "*ELSET, ELSET=M\n20\n*ELSET, ELSET=R\n21\n"
                                                          "*MASS, ELSET=m\n2.5, 9\n"
                                                          "*ROTARYI, ELSET=\"r\"\n0.7, 0.8, 0.9\n"
                                                          "*MASS\n4.0\n"),
                                masses);
    EXPECT_FALSE(r.refusal.has_value()) << (r.refusal ? r.refusal->detail : "");
    EXPECT_EQ(r.model.set_masses, (std::map<std::string, double>{{"M", 2.5}}));
    EXPECT_EQ(r.model.element_masses, (std::map<std::int32_t, double>{{20, 2.5}}));
    std::vector<std::pair<std::string, std::int32_t>> warned;
    for (const InputWarning& w : r.model.warnings) warned.emplace_back(w.keyword, w.line);
    EXPECT_EQ(warned, (std::vector<std::pair<std::string, std::int32_t>>{{"*ROTARYI", 10}}));
}

TEST(MassKeyword, RefusedWhereTheMassWouldActOnNothing) {
    struct Case {
        const char* name;
        const char* block;
        const char* keyword;
        const char* parameter;
        std::int32_t line;
        const char* detail;
    };
    const Case cases[] = {
        {"mass on a rotary inertia", "*ELSET, ELSET=R\n21\n*MASS, ELSET=R\n2.5\n", "*MASS", "ELSET", 6,
         "*MASS（ELSET=R）作用于单元 21（ROTARYI），*MASS 只给 MASS 单元质量"},
        {"negative mass", "*ELSET, ELSET=M\n20\n*MASS, ELSET=M\n-2.5\n", "*MASS", "DATA", 6,
         "*MASS（ELSET=M）的质量 -2.5 为负"},
        {"rotary inertia on an undefined set", "*ROTARYI, ELSET=NOSUCH\n1.0\n", "*ROTARYI", "ELSET", 4,
         "*ROTARYI 引用未定义的单元集 NOSUCH"},
    };
    const std::map<std::int32_t, Element> masses = {{20, seeded_element("MASS", {1})},
                                                    {21, seeded_element("ROTARYI", {2})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const auto r = parse_seeded(dir.write("deck.inp", std::string(kNodes) + c.block), masses);
        ASSERT_TRUE(r.refusal.has_value());
        EXPECT_EQ(r.refusal->code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(r.refusal->keyword, c.keyword);
        EXPECT_EQ(r.refusal->parameter, c.parameter);
        EXPECT_EQ(r.refusal->line, c.line);
        EXPECT_NE(r.refusal->detail.find(c.detail), std::string::npos) << r.refusal->detail;
    }
}

// A MASS element that no *MASS reaches weighs nothing: the deck solves, and
// says so at the element's line.
TEST(MassKeyword, MassElementWithoutAMassIsReported) {
    DeckDir dir;
    const auto r = parse_seeded(dir.write("deck.inp", std::string(kNodes) + "*ELEMENT, TYPE=MASS, ELSET=M\n30, 2\n"),
                                {});
    EXPECT_FALSE(r.refusal.has_value()) << (r.refusal ? r.refusal->detail : "");
    ASSERT_EQ(r.model.warnings.size(), 1u);
    EXPECT_EQ(r.model.warnings[0].keyword, "*ELEMENT");
    EXPECT_EQ(r.model.warnings[0].line, 4);
    EXPECT_NE(r.model.warnings[0].message.find("MASS 单元 30 没有 *MASS 给出的质量"), std::string::npos);
}

TEST(MassKeyword, MassOnAnUndefinedSetIsRefusedAtItsLine) {
    DeckDir dir;
    const InputDiagnostic d = refusal_of(dir.write("deck.inp", std::string(kNodes) + "*MASS, ELSET=NOSUCH\n1.0\n"));
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.keyword, "*MASS");
    EXPECT_EQ(d.parameter, "ELSET");
    EXPECT_EQ(d.line, 4);
}

TEST(NonstructuralMassKeyword, UnitsAndValue) {
    DeckDir dir;
    const auto r = parse_seeded(dir.write("deck.inp", std::string(kNodes) +
                                                          "*ELSET, ELSET=E1\n1\n"
                                                          "*NONSTRUCTURAL MASS, ELSET=e1, UNITS=MASS PER VOLUME\n7.5\n"
                                                          "*NONSTRUCTURAL MASS, ELSET=E1\n3.0\n"
                                                          "*NONSTRUCTURAL MASS, ELSET=E1, UNITS=MASS PER LENGTH\n"
                                                          "*NONSTRUCTURAL MASS, UNITS=MASS PER LENGTH\n2.0\n"),
                                {{1, seeded_element("B31", {1, 2})}});
    // The beam has no section: that, not the masses, stops this deck.
    ASSERT_TRUE(r.refusal.has_value());
    // All four mass records are already in the model when the deck is refused, which is why they
    // can be checked below.
    EXPECT_NE(r.refusal->keyword, "*NONSTRUCTURAL MASS") << r.refusal->detail;
    const std::vector<NonstructMass>& n = r.model.nonstructural_masses;
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0].elset, "E1");
    EXPECT_FALSE(n[0].total_mass);
    EXPECT_EQ(n[0].per, NonstructPer::volume);
    EXPECT_DOUBLE_EQ(n[0].mass, 7.5);
    // Without UNITS the value counts as a total, so total_mass is set and per stays none; the
    // first record shows UNITS turning the flag off.
    EXPECT_TRUE(n[1].total_mass);
    EXPECT_EQ(n[1].per, NonstructPer::none);
    EXPECT_DOUBLE_EQ(n[1].mass, 3.0);
    EXPECT_EQ(n[2].per, NonstructPer::length);
    // This block has no data line. Its record is kept with mass 0, and the keyword after it still
    // starts a record of its own.
    EXPECT_DOUBLE_EQ(n[2].mass, 0.0);
    EXPECT_EQ(n[3].elset, "");
    EXPECT_EQ(n[3].per, NonstructPer::length);
}

// Where a *NONSTRUCTURAL MASS would be lost or read in the wrong units, it is
// refused at its line.
TEST(NonstructuralMassKeyword, RefusedWhereItCannotBeSharedOut) {
    struct Case {
        const char* name;
        const char* block;
        const char* parameter;
        std::int32_t line;
        const char* detail;
    };
    // ALL covers both seeded elements without being defined in the deck. Per area suits shell 2
    // but not beam 1, so one unfit element refuses the whole block. The negative case uses per
    // volume, which fits both, so only the sign is at fault.
    const Case cases[] = {
        {"undefined set", "*NONSTRUCTURAL MASS, ELSET=NOSUCH\n1.0\n", "ELSET", 4,
         "*NONSTRUCTURAL MASS 引用未定义的单元集 NOSUCH"},
        {"per length on a shell", "*ELSET, ELSET=S\n2\n*NONSTRUCTURAL MASS, ELSET=S, UNITS=MASS PER LENGTH\n1.0\n",
         "UNITS", 6, "按单位长度（只用于梁和桁架单元）给出，不能作用于单元 2（S4）"},
        {"per area on a beam", "*NONSTRUCTURAL MASS, ELSET=ALL, UNITS=MASS PER AREA\n1.0\n", "UNITS", 4,
         "按单位面积（只用于壳和膜单元）给出，不能作用于单元 1（B31）"},
        {"negative", "*NONSTRUCTURAL MASS, ELSET=ALL, UNITS=MASS PER VOLUME\n-1.0\n", "DATA", 4,
         "*NONSTRUCTURAL MASS（ELSET=ALL）的质量为负"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDir dir;
        const auto r = parse_seeded(dir.write("deck.inp", std::string(kNodes) + "*NODE\n3, 1, 1, 0\n4, 0, 1, 0\n" +
                                                              c.block),
                                    {{1, seeded_element("B31", {1, 2})}, {2, seeded_element("S4", {1, 2, 3, 4})}});
        ASSERT_TRUE(r.refusal.has_value());
        EXPECT_EQ(r.refusal->code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(r.refusal->keyword, "*NONSTRUCTURAL MASS");
        EXPECT_EQ(r.refusal->parameter, c.parameter);
        // Case lines are counted as if the block followed kNodes directly. The second *NODE block
        // adds three lines, so the undefined set listed at 4 is expected at 7.
        EXPECT_EQ(r.refusal->line, c.line + 3);
        EXPECT_NE(r.refusal->detail.find(c.detail), std::string::npos) << r.refusal->detail;
    }
}

}  // namespace
}  // namespace quellarion
