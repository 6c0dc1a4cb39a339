#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/deck/keyword_canon.hpp"

namespace quellarion {
namespace {

using Params = std::map<std::string, std::string>;

TEST(KeywordCanon, Table) {
    struct Case { std::string line, keyword; Params params; };
    const std::vector<Case> cases = {
        {"*solid  section, elset=Eall, material=Steel", "*SOLID SECTION",
         {{"ELSET", "Eall"}, {"MATERIAL", "Steel"}}},
        {"*SOLIDSECTION", "*SOLID SECTION", {}},
        {"*SOLID-SECTION", "*SOLID SECTION", {}},
        {"*Solid\t \tSection", "*SOLID SECTION", {}},
        {"*PRETENSIONSECTION", "*PRE-TENSION SECTION", {}},
        {"*PSDDEFINITION", "*PSD-DEFINITION", {}},
        {"*endstep", "*END STEP", {}},
        {"*foo  bar", "*FOO BAR", {}},
        {"*FOOBAR", "*FOOBAR", {}},
        {"*\"quoted\"", "*\"QUOTED\"", {}},
        {"*COUPLING, REFNODE=5, Constraint Name=c1", "*COUPLING",
         {{"REF NODE", "5"}, {"CONSTRAINT NAME", "c1"}}},
        {"*CONTACT PAIR, type=surface to surface", "*CONTACT PAIR", {{"TYPE", "surface to surface"}}},
        {"*CONTACT PAIR, type=surfacetosurface", "*CONTACT PAIR", {{"TYPE", "SURFACE TO SURFACE"}}},
        {"*CONTACT PAIR, TYPE=SURFACE-TO-SURFACE", "*CONTACT PAIR", {{"TYPE", "SURFACE TO SURFACE"}}},
        {"*ELEMENT, type=c3d8r", "*ELEMENT", {{"TYPE", "c3d8r"}}},
        {"*NSET, nset=A, nset=B", "*NSET", {{"NSET", "B"}}},
        {"*NSET, nset=A, generate, NSET", "*NSET", {{"NSET", ""}, {"GENERATE", ""}}},
        {"*X, =v", "*X", {{"", "v"}}},
        {"*X, \"ref node\"='a b'", "*X", {{"REF NODE", "a b"}}},
        {"*X, 'refnode'", "*X", {{"REF NODE", ""}}},
        {"*X, REF  NODE=1", "*X", {{"REF  NODE", "1"}}},
        {"*X, a=b=c", "*X", {{"A", "b=c"}}},
        {" , *NODE ,, nset = N1 , ", "*NODE", {{"NSET", "N1"}}},
        {"*STEP, steadystate", "*STEP", {{"STEADY STATE", ""}}},
    };
    for (const auto& c : cases) {
        const CanonicalInputKeyword k = canonicalize_input_keyword(c.line);
        EXPECT_EQ(k.keyword, c.keyword) << c.line;
        EXPECT_EQ(k.params, c.params) << c.line;
    }
}

TEST(KeywordCanon, CanonicalFormIsStable) {
    const CanonicalInputKeyword k = canonicalize_input_keyword("*SHELLTOSOLIDCOUPLING");
    EXPECT_EQ(k.keyword, "*SHELL TO SOLID COUPLING");
    EXPECT_EQ(canonicalize_input_keyword(k.keyword).keyword, k.keyword);
}

TEST(KeywordCanon, EmptyLineRefused) {
    for (const std::string line : {"", " , ,\t", ","}) {
        try {
            canonicalize_input_keyword(line);
            ADD_FAILURE() << "no error for [" << line << "]";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "空关键字");
        }
    }
}

TEST(KeywordCanon, ParseKeywordReplacesParams) {
    std::string keyword = "old";
    Params params = {{"STALE", "1"}};
    parse_keyword("*boundary, op=NEW", keyword, params);
    EXPECT_EQ(keyword, "*BOUNDARY");
    EXPECT_EQ(params, (Params{{"OP", "NEW"}}));
    EXPECT_THROW(parse_keyword(" ", keyword, params), std::runtime_error);
}

TEST(KeywordCanon, Classes) {
    struct Case { std::string keyword; bool output, unused; };
    const std::vector<Case> cases = {
        {"*NODE OUTPUT", true, false},       {"*nodeoutput", true, false},
        {"*EL FILE", true, false},           {"*OUTPUT, FIELD", true, false},
        {"*OUTPUTS", false, false},          {"*OUTPUTX", false, false},
        {"*FILE FORMAT", true, false},       {"*RESTART, WRITE", true, false},
        {"*MONITOR", true, false},           {"*PREPRINT", true, false},
        {"*PRINT", true, false},             {"*FOO PRINT", true, false},
        {"*ELEMENT", false, false},          {"*PHYSICAL CONSTANTS", false, true},
        {"*PHYSICALCONSTANTS", false, true}, {"*PHYSICAL CONSTANT", false, false},
        {"*specific heat", false, true},     {"*FRICTION", false, false},
        {"*PARAMETER", false, true},         {"*CONTROLS", false, true},
        {"", false, false},                  {",,", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_ignored_output_request_keyword(c.keyword), c.output) << c.keyword;
        EXPECT_EQ(is_unused_definition_keyword(c.keyword), c.unused) << c.keyword;
    }
}

TEST(KeywordCanon, HalfAMillionParametersCostTheLineLength) {
    // Names repeat every 1000 fields, so the last occurrence must win; every
    // fourth field is a run-together table spelling.
    std::string line = "*contact pair";
    for (int i = 0; i < 500000; ++i) {
        line += ", P" + std::to_string(i % 1000) + "=";
        line += i % 4 == 0 ? "'smallsliding'" : std::to_string(i);
    }
    const auto started = std::chrono::steady_clock::now();
    const CanonicalInputKeyword k = canonicalize_input_keyword(line);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 5.0);  // quadratic cost would take minutes; a busy machine may take seconds
    EXPECT_EQ(k.keyword, "*CONTACT PAIR");
    ASSERT_EQ(k.params.size(), 1000u);
    EXPECT_EQ(k.params.at("P999"), "499999");
    EXPECT_EQ(k.params.at("P0"), "SMALL SLIDING");
    EXPECT_EQ(k.params.at("P1"), "499001");
}

}  // namespace
}  // namespace quellarion
