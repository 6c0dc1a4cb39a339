// The deck loop: refusals with their code, keyword, parameter, source and
// line; skipped output requests; unused-definition warnings; continued
// keyword lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>

#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using test::refusal_of;

// An empty parameter means that the diagnostic must name none, whereas an empty detail means that
// the message text is not compared.
struct RefusalCase {
    const char* name;
    const char* deck;
    InputErrorCode code;
    const char* keyword;
    const char* parameter;
    int line;
    const char* detail;  // exact when not empty
};

class DeckRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The deck is written to a file first so that the diagnostic's source can be compared with a known
// path.
TEST_P(DeckRefusal, NamesCodeKeywordParameterSourceAndLine) {
    const RefusalCase& c = GetParam();
    DeckDir dir;
    const std::string path = dir.write("deck.inp", c.deck);
    const InputDiagnostic d = refusal_of(path);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.keyword, c.keyword);
    EXPECT_EQ(d.parameter, c.parameter);
    EXPECT_EQ(d.source, path);
    EXPECT_EQ(d.line, c.line);
    if (std::string(c.detail).size() > 0) {
        EXPECT_EQ(d.detail, c.detail);
    }
}

const RefusalCase kRefusals[] = {
    {"unknown_keyword", "*HEADING\ntitle\n*NODE\n1, 0, 0, 0\n*BOGUS KEY\n",
     InputErrorCode::UNSUPPORTED_KEYWORD, "*BOGUS KEY", "", 5,
     "输入文件第 5 行包含不支持的关键字 *BOGUS KEY，该输入关键字没有实际处理分支，不能继续求解"},
    {"post_output_despite_output_suffix", "*NODE\n1, 0, 0, 0\n*POST OUTPUT\n",
     InputErrorCode::UNSUPPORTED_KEYWORD, "*POST OUTPUT", "", 3,
     "输入包含不支持的关键字 *POST OUTPUT，该输入关键字没有实际处理分支，不能继续求解"},
    {"restart_read", "** c\n*RESTART, READ, STEP=1\n", InputErrorCode::UNSUPPORTED_PARAMETER,
     "*RESTART", "READ", 2,
     "输入文件第 2 行关键字 *RESTART 的关键参数 READ 尚未实现，不能静默丢弃"},
    {"parameter_keyword", "*PARAMETER\nx = 1.0\n", InputErrorCode::UNSUPPORTED_KEYWORD,
     "*PARAMETER", "", 1, ""},
    {"rough_friction", "*SURFACE INTERACTION, NAME=I\n*FRICTION, ROUGH\n", InputErrorCode::UNSUPPORTED_PARAMETER,
     "*FRICTION", "ROUGH", 2, "输入文件第 2 行关键字 *FRICTION 的关键参数 ROUGH 尚未实现，不能静默丢弃"},
    {"continuum_shell_even_without_data", "*NODE\n1,0,0,0\n*ELEMENT, TYPE=sc8r, ELSET=E\n",
     InputErrorCode::UNSUPPORTED_KEYWORD, "*ELEMENT", "TYPE=SC8R", 3,
     "TYPE=SC8R 连续壳(SC*)未实现（中面+厚向 DOF 连续壳运动学；禁止 alias 为 C3D8R/C3D6 "
     "实体）；面壳用 S4/S8R，实体用 C3D8R"},
    {"stri3", "*ELEMENT, TYPE=STRI3\n", InputErrorCode::UNSUPPORTED_KEYWORD, "*ELEMENT",
     "TYPE=STRI3", 1,
     "STRI3 未实现（原先映射到 S3R，与 Abaqus 差 >1%，见 known_gaps.md KG-032/KG-033）"},
    {"s9r5", "\n*ELEMENT, TYPE=S9R5\n", InputErrorCode::UNSUPPORTED_KEYWORD, "*ELEMENT",
     "TYPE=S9R5", 2,
     "S9R5 未实现（原先映射到 S8R5，与 Abaqus 差 >1%，见 known_gaps.md KG-032/KG-033）"},
    {"unknown_element_type", "*ELEMENT, TYPE=C3D27\n1, 1\n", InputErrorCode::UNSUPPORTED_KEYWORD,
     "*ELEMENT", "TYPE=C3D27", 1, "输入文件第 1 行包含不支持的单元类型: C3D27"},
    {"continued_keyword_line_names_last_line",
     "*NODE\n1,0,0,0\n*ELEMENT,\n** between\n\n  TYPE=B31OS\n1, 1, 1\n",
     InputErrorCode::UNSUPPORTED_KEYWORD, "*ELEMENT", "TYPE=B31OS", 6, ""},
    {"node_system_word", "*NODE, SYSTEM=CYL\n1, 1, 2, 3\n", InputErrorCode::UNSUPPORTED_PARAMETER,
     "*NODE", "SYSTEM", 1, ""},
    {"nmap_other_type", "*NODE\n1, 1, 0, 0\n*NMAP, TYPE=SPHERICAL\n0,0,0,0,0,1\n1,0,0\n",
     InputErrorCode::UNSUPPORTED_PARAMETER, "*NMAP", "TYPE", 3, ""},
    // Data faults are named at their data line.
    {"node_coordinate_not_a_number", "*NODE\n5, 1.0, x, 3\n", InputErrorCode::INVALID_INPUT,
     "*NODE", "", 2, ""},
    {"node_coordinate_trailing_text", "*NODE\n5, 1.0, 2.0abc, 3\n", InputErrorCode::INVALID_INPUT,
     "*NODE", "", 2, ""},
    {"element_node_not_a_number", "*NODE\n1,0,0,0\n2,1,0,0\n*ELEMENT, TYPE=DC3D4\n1, 1, two\n",
     InputErrorCode::INVALID_INPUT, "*ELEMENT", "", 5, ""},
    {"element_node_out_of_int_range", "*ELEMENT, TYPE=DC3D4\n1, 1, 3e10\n",
     InputErrorCode::INVALID_INPUT, "*ELEMENT", "", 2, ""},
    {"qualified_node_inside_part", "*PART, NAME=P\n*ELEMENT, TYPE=DC3D4\n1, I-1.1, I-1.2\n",
     InputErrorCode::INVALID_INPUT, "*ELEMENT", "", 3, ""},
    {"physical_constant_other_than_absolute_zero",
     "*PHYSICAL CONSTANTS, ABSOLUTE ZERO=-273.15, UNIVERSAL GAS CONSTANT=8.314\n",
     InputErrorCode::UNSUPPORTED_PARAMETER, "*PHYSICAL CONSTANTS", "UNIVERSAL GAS CONSTANT", 1, ""},
    {"physical_constant_before_absolute_zero",
     "*PHYSICAL CONSTANTS, ABSOLUTE ZERO=0, AAA=1\n", InputErrorCode::UNSUPPORTED_PARAMETER,
     "*PHYSICAL CONSTANTS", "AAA", 1, ""},
    {"absolute_zero_not_a_number", "*PHYSICAL CONSTANTS, ABSOLUTE ZERO=cold\n",
     InputErrorCode::UNSUPPORTED_PARAMETER, "*PHYSICAL CONSTANTS", "ABSOLUTE ZERO", 1, ""},
    {"node_id_out_of_int_range", "*NODE\n3e10, 0, 0, 0\n", InputErrorCode::INVALID_INPUT,
     "*NODE", "", 2, ""},
    {"elgen_id_overflow",
     "*NODE\n1,0,0,0\n2,1,0,0\n*ELEMENT, TYPE=DC3D4\n1, 1, 2, 1, 2\n*ELGEN\n1, 3, 1, 2000000000\n",
     InputErrorCode::INVALID_INPUT, "*ELGEN", "", 6, ""},
    {"ncopy_id_overflow",
     "*NODE, NSET=A\n2000000000, 0, 0, 0\n*NCOPY, OLD SET=A, CHANGE NUMBER=2000000000\n1, 0, 0\n",
     InputErrorCode::INVALID_INPUT, "*NCOPY", "", 3, ""},
};

// The name field becomes part of the test name, so it must be unique in the table and hold nothing
// but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DeckRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeckRefusalInclude, NamesTheIncludedFileAndItsLine) {
    DeckDir dir;
    const std::string inc = dir.write("sub/mesh.inc",
                                      "** mesh\n*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n\n"
                                      "*ELEMENT, TYPE=DC3D4\n*WHATEVER\n");
    const std::string deck = dir.write("deck.inp", "*HEADING\nx\n*INCLUDE, INPUT=sub/mesh.inc\n");
    const InputDiagnostic d = refusal_of(deck);
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_KEYWORD);
    EXPECT_EQ(d.keyword, "*WHATEVER");
    EXPECT_EQ(d.line, 7);
    // Comparing as paths goes element by element, so a different or doubled separator in the
    // joined include path does not fail the test.
    EXPECT_EQ(std::filesystem::path(d.source), std::filesystem::path(inc));
    EXPECT_EQ(d.detail,
              "输入文件第 7 行包含不支持的关键字 *WHATEVER，该输入关键字没有实际处理分支，不能继续求解");
}

TEST(DeckRefusalInclude, ElementTypeInsideIncludeNamesItsLine) {
    DeckDir dir;
    const std::string inc = dir.write("el.inc", "\n\n*ELEMENT, TYPE=SC6R\n1, 1, 2, 3, 4, 5, 6\n");
    const std::string deck =
        dir.write("deck.inp", "*NODE\n1,0,0,0\n*INCLUDE, INPUT=el.inc\n*NSET, NSET=A\n1\n");
    const InputDiagnostic d = refusal_of(deck);
    EXPECT_EQ(d.code, InputErrorCode::UNSUPPORTED_KEYWORD);
    EXPECT_EQ(d.parameter, "TYPE=SC6R");
    EXPECT_EQ(d.line, 3);
    EXPECT_EQ(std::filesystem::path(d.source), std::filesystem::path(inc));
}

// The title's first three fields look like a node, and the skipped requests carry data lines of
// their own; neither may reach the node store. *NODE PRINT also shows that a keyword is matched as
// a whole and not by its *NODE beginning. *RESTART with WRITE is skipped here, while READ is
// refused in the table above.
TEST(DeckLoop, OutputRequestsAreSkippedAndRecordedInDeckOrder) {
    DeckDir dir;
    const Model m = dir.parse(
        "*HEADING\n1, 2, 3 title line that looks like data\n"
        "*PREPRINT, ECHO=NO, MODEL=NO\n"
        "*NODE\n1, 0, 0, 0\n"
        "*NODE PRINT, NSET=ALL\nU\n"
        "*RESTART, WRITE, FREQUENCY=1\n"
        "*CONTACT OUTPUT\nCSTRESS\n"
        "*EL FILE\nS\n");
    const std::vector<std::string> expected = {"*PREPRINT", "*NODE PRINT", "*RESTART",
                                               "*CONTACT OUTPUT", "*EL FILE"};
    // *HEADING and *NODE are absent from the list because they are handled, not skipped. Skipped
    // output requests raise no warning, in contrast to the unused definitions in the next test.
    EXPECT_EQ(m.skipped_keywords, expected);
    EXPECT_TRUE(m.warnings.empty());
    ASSERT_EQ(m.nodes.size(), 1u);  // the title and the skipped data lines made no nodes
}

// Both keywords have a data line that must be dropped without swallowing the keyword after it: the
// *NSET between them still has to be read. The path is kept so that the warning's source can be
// compared with it.
TEST(DeckLoop, UnusedDefinitionWarnsOnceWithItsLine) {
    DeckDir dir;
    const std::string path = dir.write(
        "deck.inp", "*NODE\n1, 0, 0, 0\n*SPECIFIC HEAT\n450.\n*NSET, NSET=A\n1\n*SPECTRUM\n1, 2\n");
    const Model m = parse_inp(path);
    ASSERT_EQ(m.warnings.size(), 2u);
    EXPECT_EQ(m.warnings[0].keyword, "*SPECIFIC HEAT");
    EXPECT_EQ(m.warnings[0].source, path);
    EXPECT_EQ(m.warnings[0].line, 3);
    EXPECT_EQ(m.warnings[0].message,
              "输入文件第 3 行包含关键字 *SPECIFIC HEAT，"
              "该关键字在当前分析步中实际未被使用，已自动跳过其数据行并继续求解");
    EXPECT_EQ(m.warnings[1].keyword, "*SPECTRUM");
    EXPECT_EQ(m.warnings[1].line, 7);
    EXPECT_EQ(m.nsets.at("A"), std::vector<std::int32_t>{1});
}

TEST(DeckLoop, ContinuedKeywordLineSpansCommentsAndBlanks) {
    DeckDir dir;
    const Model m = dir.parse("*NODE,\n** comment\n\n   NSET=TOP\n1, 0, 0, 0\n2, 1, 0, 0\n");
    EXPECT_EQ(m.nsets.at("TOP"), (std::vector<std::int32_t>{1, 2}));
}

// A line that starts a new keyword is not a continuation, so the 1 belongs to *NSET and makes no
// node. The deck then ends right after a trailing comma, with no line to continue on; the keyword
// must still be processed, which leaves B defined but empty.
TEST(DeckLoop, TrailingCommaBeforeAKeywordLineStaysOnItsOwnLine) {
    DeckDir dir;
    const Model m = dir.parse("*NODE,\n*NSET, NSET=A\n1\n*NODE, NSET=B,");
    EXPECT_TRUE(m.nodes.empty());
    EXPECT_EQ(m.nsets.count("B"), 1u);
    EXPECT_TRUE(m.nsets.at("B").empty());
}

// The separate flag tells a given value from one left out, which the number alone could not do
// because 0 may be written too.
TEST(DeckLoop, PhysicalConstantsAbsoluteZero) {
    DeckDir dir;
    const Model m = dir.parse("*PHYSICAL CONSTANTS, ABSOLUTE ZERO=-273.15\n");
    EXPECT_TRUE(m.absolute_zero_given);
    EXPECT_DOUBLE_EQ(m.absolute_zero, -273.15);
    EXPECT_TRUE(m.warnings.empty());
}

// Even with no keyword at all, the model must come out with one static step, so code that reads
// steps[0] has something to work on.
TEST(DeckLoop, EmptyDeckHasTheDefaultStep) {
    DeckDir dir;
    const Model m = dir.parse("");
    ASSERT_EQ(m.steps.size(), 1u);
    EXPECT_EQ(m.steps[0].name, "Step-1");
    EXPECT_EQ(m.steps[0].procedure, "STATIC");
}

// EXPECT_THROW also accepts types derived from std::runtime_error, so this fixes the base type
// alone and not the message.
TEST(DeckLoop, UnreadableDeckPassesTheReaderErrorOut) {
    EXPECT_THROW(parse_inp("/nonexistent/deck.inp"), std::runtime_error);
}

}  // namespace
}  // namespace quellarion
