/*
 * Checks the text report made of a deck before it is parsed: summary lines taken from the deck's
 * text, then one verdict line saying whether parsing accepted it. The fixture writes decks and
 * their includes into a private temporary directory, and the tests compare the returned lines word
 * for word, so wording, order and separators are all fixed here. The summary tolerates decks that
 * parsing would refuse, such as those with missing includes or unnamed materials. The last tests
 * run summary and parser together and check that the callback gets the summary first and the
 * verdict last, before the InputError reaches the caller.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/deck/input_summary.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

namespace {

class Precheck : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in this buffer, so dir may only be set from it
        // afterwards.
        std::string tmpl = (fs::temp_directory_path() / "qlr_pre_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Binary mode keeps line ends exactly as given, which the CRLF case depends on. An existing
    // file of that name is replaced.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Each call overwrites deck.inp, and includes must be written beforehand because the deck is
    // read at once.
    std::vector<std::string> lines(const std::string& text) {
        return input_precheck_summary_lines(write("deck.inp", text));
    }
    fs::path dir;
};

const char* const kWorkedDeck =
    "*HEADING\n"
    "*NODE\n"
    "1, 0., 0., 0.\n"
    "2, 1., 0., 0.\n"
    "3, 0., 1., 0.\n"
    "4, 0., 0., 1.\n"
    "*ELEMENT, TYPE=C3D4, ELSET=E1\n"
    "1, 1, 2, 3, 4\n"
    "*INCLUDE, INPUT=mat.inp\n"
    "*SOLID SECTION, ELSET=E1, MATERIAL=STEEL\n"
    "*BOUNDARY\n"
    "1, 1, 3\n"
    "*STEP, NAME=Step-1, NLGEOM\n"
    "*STATIC\n"
    "0.1, 1.0\n"
    "*CLOAD\n"
    "4, 3, -10.\n"
    "*NODE OUTPUT\n"
    "U\n"
    "*END STEP\n";

const char* const kWorkedInclude =
    "*MATERIAL, NAME=STEEL\n"
    "*ELASTIC\n"
    "2.1e5, 0.3\n"
    "*DENSITY\n"
    "7.8e-9\n";

// Keywords stand in order of first appearance with the include's three in place of the *INCLUDE,
// ten to a line: 11 from the deck and 3 from mat.inp make 14. Numbers are echoed as typed, so
// 2.1e5 is not reformatted. *NODE OUTPUT is counted but gets no entry in the step line.
const std::vector<std::string> kWorkedSummary = {
    "[预检查] 输入摘要: 关键字 14 个（14 种）, *INCLUDE 1 个",
    "[预检查] 关键字: *HEADING×1, *NODE×1, *ELEMENT×1, *INCLUDE×1, *MATERIAL×1, *ELASTIC×1, "
    "*DENSITY×1, *SOLID SECTION×1, *BOUNDARY×1, *STEP×1",
    "[预检查] 关键字: *STATIC×1, *CLOAD×1, *NODE OUTPUT×1, *END STEP×1",
    "[预检查] *INCLUDE: mat.inp",
    "[预检查] 节点 4 | 单元 1（C3D4×1）",
    "[预检查] 材料 STEEL: *ELASTIC E=2.1e5, nu=0.3 | *DENSITY 7.8e-9",
    "[预检查] 截面: *SOLID SECTION ELSET=E1, MATERIAL=STEEL",
    "[预检查] 边界(模型级): *BOUNDARY 1 行",
    "[预检查] 步 1 Step-1 NLGEOM=YES | *STATIC 时间/增量 0.1, 1.0 | *CLOAD 1 行",
};

std::string crlf(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

}  // namespace

TEST_F(Precheck, WorkedExample) {
    write("mat.inp", kWorkedInclude);
    EXPECT_EQ(lines(kWorkedDeck), kWorkedSummary);
    // With CRLF in both files the summary must not change; a carriage return left on a line would
    // show up in the include name or in a value such as 0.3.
    write("mat.inp", crlf(kWorkedInclude));
    EXPECT_EQ(lines(crlf(kWorkedDeck)), kWorkedSummary);
}

TEST_F(Precheck, UnreadableDeck) {
    const std::string missing = (dir / "none.inp").string();
    // An unreadable deck gives one line instead of an exception.
    EXPECT_EQ(input_precheck_summary_lines(missing),
              std::vector<std::string>{"[预检查] 输入摘要: 无法读取 " + missing});
}

TEST_F(Precheck, MissingIncludesAndNoStep) {
    const auto l = lines("**c\n*NODE\n*INCLUDE, INPUT=\"gone.inp\"\n*INCLUDE\n");
    // The include count covers only files that were read, so it is 0 here, while the keyword count
    // takes in both *INCLUDE lines. The comment line counts as nothing, and the quotes around the
    // file name are dropped.
    const std::vector<std::string> expected = {
        "[预检查] 输入摘要: 关键字 3 个（2 种）, *INCLUDE 0 个，缺失 2 个",
        "[预检查] 关键字: *NODE×1, *INCLUDE×2",
        "[预检查] *INCLUDE: gone.inp（未找到）",
        "[预检查] *INCLUDE: (未给 INPUT)（未找到）",
        "[预检查] 节点 0 | 单元 0",
        "[预检查] 分析步: 无 *STEP",
    };
    EXPECT_EQ(l, expected);
}

TEST_F(Precheck, IncludeDepthLimitAndNodesOfIncludedFile) {
    // deck -> n1 -> ... -> n13: files at depth 1..12 are read, as the reader
    // reads them; the 13th is missing.
    for (int i = 1; i <= 13; ++i)
        write("n" + std::to_string(i) + ".inp",
              "*INCLUDE, INPUT=n" + std::to_string(i + 1) + ".inp\n");
    // Replaces the last file of the chain. Were it read, *HEADING would add a third kind; instead
    // the total is 2 keywords from the deck plus one from each of n1 to n12, 14 of 2 kinds.
    write("n13.inp", "*HEADING\n");
    const auto l = lines("*NODE\n*INCLUDE, INPUT=n1.inp\n");
    EXPECT_EQ(l[0], "[预检查] 输入摘要: 关键字 14 个（2 种）, *INCLUDE 12 个，缺失 1 个");
    EXPECT_NE(std::find(l.begin(), l.end(), "[预检查] *INCLUDE: n13.inp（未找到）"), l.end());

    // Rows at the top of an included file are not credited to the *NODE before the *INCLUDE, so
    // the count stays 0.
    write("nodes.inp", "1, 0, 0, 0\n2, 1, 0, 0\n");
    const auto m = lines("*NODE\n*INCLUDE, INPUT=nodes.inp\n");
    EXPECT_NE(std::find(m.begin(), m.end(), "[预检查] 节点 0 | 单元 0"), m.end());
}

TEST_F(Precheck, MaterialStepAndLoadTexts) {
    std::string deck =
        "*ELEMENT, TYPE=c3d8r\n1,1,2,3,4,5,6,7,8,\n9\n*ELEMENT, TYPE=C3D8R\n2,1\n3,1\n*ELEMENT\n"
        "*MATERIAL, NAME=A\n*ELASTIC, TYPE=ENGINEERING CONSTANTS\n1,2,3,4,5,6,7,8,9\n"
        "*PLASTIC\n250., 0.\n300., 0.1\n"
        "*MATERIAL, NAME=B\n*ELASTIC\n7\n*EXPANSION\n1e-5, 20\n2e-5, 100\n"
        "*MATERIAL\n"
        "*SOLID SECTION, ELSET=E\n*DENSITY\n1.\n"
        "*AMPLITUDE, NAME=AMP, TIME=TOTAL TIME\n0, 0, 1, 1\n2, 2\n"
        "*INITIAL CONDITIONS, TYPE=temperature\n1, 20\n2, 20\n"
        "*STEP, INC=50, AMPLITUDE=ramp, UNSYMM=YES\n"
        "*BOUNDARY\n1, 1\n2, 2\n*DENSITY\n1.\n"
        "*DLOAD\n1, p, 1.\n2, P, 2.\n3, GRAV, 9.8, 0, 0, -1\n*TIE, NAME=T1\nA, B\n"
        "*STEP, NLGEOM=no\n*END STEP\n";
    const auto l = lines(deck);
    // The trailing comma joins the row holding 9 to the one before, so the elements are 1 + 2 = 3,
    // with both spellings of the type merged. *SOLID SECTION closes the unnamed material, which is
    // why the *DENSITY after it is not listed there. Load types are upper-cased, merged and
    // sorted: p, P and GRAV become GRAV/P. A second *STEP starts step 2 without an *END STEP, and
    // the default mark appears only where NLGEOM was not given.
    const std::vector<std::string> expected_tail = {
        "[预检查] 节点 0 | 单元 3（C3D8R×3, (未给 TYPE)×0）",
        "[预检查] 材料 A: *ELASTIC TYPE=ENGINEERING CONSTANTS 1, 2, 3, 4, 5, 6, 7, 8, … | "
        "*PLASTIC HARDENING=ISOTROPIC（默认） 2 点，初始屈服 250.",
        "[预检查] 材料 B: *ELASTIC 7 | *EXPANSION 1e-5, 20（2 行）",
        "[预检查] 材料 (未命名): (无材料行为)",
        "[预检查] 截面: *SOLID SECTION ELSET=E",
        "[预检查] 初始条件: TYPE=TEMPERATURE 2 行",
        "[预检查] 幅值: AMP(TIME=TOTAL TIME) 数据 6 个值",
        "[预检查] 步 1 NLGEOM=NO（默认） INC=50 AMPLITUDE=RAMP UNSYMM=YES | (未给分析过程) | 边界 2 "
        "行 | *DENSITY; *DLOAD 3 行 [GRAV/P]; *TIE NAME=T1 数据 1 行",
        "[预检查] 步 2 NLGEOM=NO | (未给分析过程)",
    };
    // Must stop the test on a short result, since the next line steps back from the end by this
    // many entries.
    ASSERT_GE(l.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(l.end() - expected_tail.size(), l.end()), expected_tail);
}

TEST_F(Precheck, ListsAreLimited) {
    std::string deck;
    for (int i = 0; i < 25; ++i) deck += "*MATERIAL, NAME=M" + std::to_string(i) + "\n";
    for (int i = 0; i < 21; ++i) deck += "*STEP\n*STATIC\n";
    const auto l = lines(deck);
    int materials = 0;
    for (const auto& s : l) materials += s.rfind("[预检查] 材料 ", 0) == 0;
    // 20 materials are listed, and the line for the other 5 starts with the same prefix, making
    // 21. Of the 21 steps one is left over.
    EXPECT_EQ(materials, 21);
    EXPECT_NE(std::find(l.begin(), l.end(), "[预检查] 材料 …另 5 项未逐条列出"), l.end());
    EXPECT_EQ(l.back(), "[预检查] …另 1 项未逐条列出");
}

TEST(PrecheckVerdict, Lines) {
    EXPECT_EQ(input_precheck_verdict_line(nullptr),
              "[预检查] 判定: 通过（关键字与参数均在支持范围内）");
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
    d.keyword = "*STEP";
    d.parameter = "PERTURBATION";
    d.source = "a.inp";
    d.line = 12;
    d.detail = "x";
    // The cast makes the temporary an lvalue so its address can be taken; it lives until the full
    // expression ends, long enough for the call.
    EXPECT_EQ(input_precheck_verdict_line(&static_cast<const InputError&>(InputError(d))),
              "[预检查] 判定: 拒绝 | 错误码 UNSUPPORTED_PARAMETER | 关键字 *STEP | 参数 "
              "PERTURBATION | 位置 a.inp:12 | 说明 x");
    // A default diagnostic has code INVALID_INPUT. Missing keyword, source and line get
    // placeholders, whereas an empty parameter or detail drops its whole field.
    InputDiagnostic e;
    const InputError err(e);
    EXPECT_EQ(input_precheck_verdict_line(&err),
              "[预检查] 判定: 拒绝 | 错误码 INVALID_INPUT | 关键字 (未定位) | 位置 (未知):(模型级检查)");
}

TEST_F(Precheck, ParseEntryReportsSummaryThenVerdict) {
    // A report that throws on the first summary line stops before parsing.
    const std::string deck = write("deck.inp", "*NODE\n1,0,0,0\n");
    int calls = 0;
    EXPECT_THROW(parse_inp_with_precheck(deck,
                                         [&](const std::string&) {
                                             ++calls;
                                             throw std::logic_error("stop");
                                         }),
                 std::logic_error);
    // One call means the callback's exception passed straight through: neither another summary
    // line nor a verdict followed.
    EXPECT_EQ(calls, 1);

    std::vector<std::string> got;
    try {
        parse_inp_with_precheck(deck, [&](const std::string& s) { got.push_back(s); });
        FAIL() << "a deck without elements is refused";
    } catch (const InputError& e) {
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT);
    }
    ASSERT_FALSE(got.empty());
    const auto summary = input_precheck_summary_lines(deck);
    // Exactly one line, the verdict, follows the summary. The size check also keeps the comparison
    // below within got.
    ASSERT_EQ(got.size(), summary.size() + 1);
    EXPECT_TRUE(std::equal(summary.begin(), summary.end(), got.begin()));
    EXPECT_EQ(got.back().rfind("[预检查] 判定: 拒绝 | 错误码 INVALID_INPUT | ", 0), 0u) << got.back();
}

TEST_F(Precheck, RefusalWithoutLineGetsAHintToTheFirstKeyword) {
    write("el.inp", "** fragment\n*ELEMENT, TYPE=C3D4\n");
    const std::string deck = write("frag.inp", "*NODE\n1,0,0,0\n*INCLUDE, INPUT=el.inp\n");
    std::vector<std::string> got;
    EXPECT_THROW(parse_inp_with_precheck(deck, [&](const std::string& s) { got.push_back(s); }),
                 InputError);
    ASSERT_FALSE(got.empty());
    const std::string suffix = " | 该关键字首次出现于 " + (dir / "el.inp").string() + ":2";
    ASSERT_GE(got.back().size(), suffix.size());
    EXPECT_EQ(got.back().substr(got.back().size() - suffix.size()), suffix) << got.back();
    EXPECT_NE(got.back().find(" | 位置 " + deck + ":(模型级检查) | "), std::string::npos);
}
