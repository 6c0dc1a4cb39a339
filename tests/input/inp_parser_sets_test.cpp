// Node and element sets and surfaces, held as text and resolved at the end of the deck.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <utility>
#include <vector>

#include "input/inp_parser_test_support.hpp"

namespace quellarion {
namespace {

using test::DeckDir;
using Ids = std::vector<std::int32_t>;
using Faces = std::vector<std::pair<std::int32_t, std::int32_t>>;

const char* const kTwoCubes =
    "*NODE\n"
    "1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n5,0,0,1\n6,1,0,1\n7,1,1,1\n8,0,1,1\n"
    "9,2,0,0\n10,2,1,0\n11,2,0,1\n12,2,1,1\n"
    "*ELEMENT, TYPE=C3D8, ELSET=BLOCK\n"
    "1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "2, 2, 9, 10, 3, 6, 11, 12, 7\n"
    "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=BLOCK, MATERIAL=M\n";

TEST(SetKeywords, NamesDefaultsForwardReferencesAndReplacement) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kTwoCubes) +
                              "*NSET\n1\n"
                              "*NSET, NSET=top\n1, 2, TOP2\n"
                              "*NSET, NSET=TOP2\n3, 1\n"
                              "*ELSET, ELSET=E\n1\n"
                              "*ELSET, ELSET=E\n2\n"
                              "*ELEMENT, TYPE=C3D8, ELSET=E\n7, 1, 2, 3, 4, 5, 6, 7, 8\n"
                              "*SOLID SECTION, ELSET=E, MATERIAL=M\n");
    EXPECT_EQ(m.nsets.at("NSET"), Ids{1});
    EXPECT_EQ(m.nsets.at("TOP"), (Ids{1, 2, 3}));
    EXPECT_EQ(m.elsets.at("E"), (Ids{2, 7}));
}

TEST(SetKeywords, GenerateRanges) {
    DeckDir dir;
    const Model m = dir.parse(
        "*NSET, NSET=UP, GENERATE\n1, 10, 3\n"
        "*NSET, NSET=ONE, GEN\n7, 7\n"
        "*ELSET, ELSET=TWO, GENERATE\n3, 4\n");
    EXPECT_EQ(m.nsets.at("UP"), (Ids{1, 4, 7, 10}));
    EXPECT_EQ(m.nsets.at("ONE"), Ids{7});
    EXPECT_EQ(m.elsets.at("TWO"), (Ids{3, 4}));
}

// A GENERATE line that is written backwards, steps by zero or less, or
// names far more ids than the model holds ends reading at its keyword line.
TEST(SetKeywords, GenerateRefusalsNameTheKeywordAndLine) {
    const struct {
        const char* keyword;
        const char* data;
        const char* detail;
    } cases[] = {
        {"*NSET, NSET=A, GENERATE", "1, 10, 0", "generate step 为 0"},
        {"*NSET, NSET=A, GEN", "10, 1, -3", "GENERATE 步长须为正: 10, 1, -3"},
        {"*ELSET, ELSET=A, GENERATE", "10, 1", "GENERATE 起始编号大于结束编号: 10, 1"},
        {"*ELSET, ELSET=A, GENERATE", "1, 2000000000, 1",
         "GENERATE 范围过大: 1, 2000000000, 1（2000000000 个编号，模型现有 2 个）"},
        {"*NSET, NSET=A, GENERATE", "1, 2000000000, 1",
         "GENERATE 范围过大: 1, 2000000000, 1（2000000000 个编号，模型现有 12 个）"},
    };
    for (const auto& c : cases) {
        DeckDir dir;
        try {
            dir.parse(std::string(kTwoCubes) + "** sets\n" + c.keyword + "\n" + c.data + "\n");
            ADD_FAILURE() << "parsed: " << c.data;
        } catch (const InputError& e) {
            const InputDiagnostic& d = e.diagnostic;
            EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT) << c.data;
            EXPECT_EQ(d.keyword, std::string(c.keyword).substr(0, std::string(c.keyword).find(',')));
            EXPECT_EQ(d.parameter, "GENERATE");
            // The deck's own lines, then the comment, the keyword and its data
            // line, which is named.
            const std::string head(kTwoCubes);
            const auto deck_lines = static_cast<std::int32_t>(std::count(head.begin(), head.end(), '\n'));
            EXPECT_EQ(d.line, deck_lines + 3) << c.data;
            EXPECT_EQ(d.detail, c.detail);
        }
    }
}

TEST(SetKeywords, GenerateOverTheWholeModelIsFreeEveryTime) {
    // 12 nodes: a range of 12 ids costs nothing of the deck's spare, so many
    // such sets all read; the spare is for sets written before their ids.
    std::string deck = kTwoCubes;
    for (int i = 0; i < 200; ++i) deck += "*NSET, NSET=S" + std::to_string(i) + ", GENERATE\n1, 12\n";
    deck += "*NSET, NSET=EARLY, GENERATE\n100, 200000\n";
    DeckDir dir;
    const Model m = dir.parse(deck);
    EXPECT_EQ(m.nsets.at("S199").size(), 12u);
}

// Sets naming each other in a ring have no members: refused at the card of
// the set met again, not left out unseen.
TEST(SetKeywords, CyclicSetsAreRefusedAtTheirCard) {
    DeckDir dir;
    const InputDiagnostic d =
        test::refusal_of(dir.write("ring.inp", "*NSET, NSET=C\n4\n*NSET, NSET=A\nB\n*NSET, NSET=B\nA\n"));
    EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
    EXPECT_EQ(d.keyword, "*NSET");
    EXPECT_EQ(d.line, 3);
    EXPECT_EQ(d.detail, "输入文件第 3 行：集合 A 经其成员集合又引用回自身（循环引用），集合没有可确定的成员");
}

TEST(SurfaceKeyword, FaceLabelsSignsAndFreeFaces) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kTwoCubes) +
                              "*ELSET, ELSET=TOP\n1, 2\n"
                              "*SURFACE, NAME=S1, TYPE=ELEMENT\nTOP, S3\n2, SNEG\n"
                              "*SURFACE, NAME=OUTER\nBLOCK\n");
    const SurfaceDef& s1 = m.surfaces.at("S1");
    EXPECT_EQ(s1.faces, (Faces{{1, 3}, {2, 3}, {2, 1}}));
    EXPECT_EQ(s1.face_signs, (Ids{1, 1, -1}));
    const SurfaceDef& outer = m.surfaces.at("OUTER");
    EXPECT_EQ(outer.faces.size(), 10u);  // the shared face belongs to both cubes
    EXPECT_EQ(outer.face_signs, Ids(10, 1));
}

TEST(SurfaceKeyword, BlocksOfOneNameAccumulate) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kTwoCubes) +
                              "*SURFACE, NAME=S1\n1, S2\n"
                              "*NSET, NSET=NS\n7, 8\n"
                              "*SURFACE, NAME=S1\n2, S4\n"
                              "*SURFACE, NAME=N, TYPE=NODE\n5\nNS\n");
    EXPECT_EQ(m.surfaces.at("S1").faces, (Faces{{1, 2}, {2, 4}}));
    EXPECT_EQ(m.surfaces.at("N").nodes, (Ids{5, 7, 8}));
}

// A face given twice, in one block, by a set and by its element, or in a
// second block of the name, is one face; the two sides of a shell stay two.
TEST(SurfaceKeyword, FaceGivenTwiceIsOneFace) {
    DeckDir dir;
    const Model m = dir.parse(std::string(kTwoCubes) +
                              "*SURFACE, NAME=S1\n1, S2\n1, S2\nBLOCK, S2\n"
                              "*SURFACE, NAME=S1\n2, s2\n1, 2\n");
    EXPECT_EQ(m.surfaces.at("S1").faces, (Faces{{1, 2}, {2, 2}}));
    EXPECT_EQ(m.surfaces.at("S1").face_signs, (Ids{1, 1}));
    const Model shell = dir.parse("*NODE\n1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n"
                                  "*ELEMENT, TYPE=S4R, ELSET=SHELL\n1, 1, 2, 3, 4\n"
                                  "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n"
                                  "*SHELL SECTION, ELSET=SHELL, MATERIAL=STEEL\n0.1\n"
                                  "*SURFACE, NAME=SK\n1, SPOS\n1, SNEG\n1, SNEG\n");
    EXPECT_EQ(shell.surfaces.at("SK").face_signs, (Ids{1, -1}));
}

// A row naming a set, element or node the model does not have, or a face its
// element type does not have, is refused at the row (line 23 of each deck).
TEST(SurfaceKeyword, RowsThatNameNothingAreRefusedAtTheirRow) {
    const struct {
        const char* rows;
        const char* detail;
    } cases[] = {
        {"NOSET, S1", "输入文件第 23 行：*SURFACE S1 的数据行引用的单元集或单元 NOSET 未定义"},
        {"3, S1", "输入文件第 23 行：*SURFACE S1 的数据行引用的单元 3 未定义"},
        {"1, S7", "输入文件第 23 行：*SURFACE S1 的数据行给出的面 S7 不是单元 1（C3D8）的面；该类型只有面 S1 到 S6"},
        {"BLOCK, S0", "输入文件第 23 行：*SURFACE S1 的数据行给出的面 S0 不是单元 1（C3D8）的面；该类型只有面 S1 到 S6"},
        {"2, TOP", "输入文件第 23 行：*SURFACE S1 的数据行给出的面 TOP 不是单元 2（C3D8）的面；该类型只有面 S1 到 S6"},
    };
    for (const auto& c : cases) {
        DeckDir dir;
        const InputDiagnostic d = test::refusal_of(
            dir.write("rows.inp", std::string(kTwoCubes) + "*SURFACE, NAME=S1\n1, S1\n" + c.rows + "\n"));
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT) << c.rows;
        EXPECT_EQ(d.keyword, "*SURFACE") << c.rows;
        EXPECT_EQ(d.line, 23) << c.rows;
        EXPECT_EQ(d.detail, c.detail);
    }
    DeckDir dir;
    const InputDiagnostic d = test::refusal_of(
        dir.write("nodes.inp", std::string(kTwoCubes) + "*SURFACE, NAME=N, TYPE=NODE\n5\nMISSING\n"));
    EXPECT_EQ(d.line, 23);
    EXPECT_EQ(d.detail, "输入文件第 23 行：*SURFACE N 的数据行引用的节点集 MISSING 未定义");
    // A row of an included file is named in that file.
    const std::string part = dir.write("faces.inp", "** faces of the cubes\n*SURFACE, NAME=S2\n2, S3\n1, S9\n");
    const InputDiagnostic included =
        test::refusal_of(dir.write("main.inp", std::string(kTwoCubes) + "*INCLUDE, INPUT=faces.inp\n"));
    EXPECT_EQ(included.source, std::filesystem::weakly_canonical(part).string());
    EXPECT_EQ(included.line, 4);
    EXPECT_EQ(included.detail, "输入文件第 4 行：*SURFACE S2 的数据行给出的面 S9 不是单元 1（C3D8）的面；该类型只有面 S1 到 S6");
}

// An element-set surface on shells takes the shell's faces.
TEST(SurfaceKeyword, ShellSurfaceTakesTheShellFaces) {
    DeckDir dir;
    const Model m = dir.parse("*NODE\n1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n"
                              "*ELEMENT, TYPE=S4R, ELSET=SHELL\n1, 1, 2, 3, 4\n"
                              "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n"
                              "*SHELL SECTION, ELSET=SHELL, MATERIAL=STEEL\n0.1\n"
                              "*SURFACE, NAME=SK\nSHELL\n*SURFACE, NAME=SN\nSHELL, SNEG\n");
    ASSERT_EQ(m.surfaces.count("SK"), 1u);
    EXPECT_FALSE(m.surfaces.at("SK").faces.empty());
    for (const auto& f : m.surfaces.at("SK").faces) EXPECT_EQ(f.first, 1);
    ASSERT_EQ(m.surfaces.at("SN").face_signs.size(), 1u);
    EXPECT_EQ(m.surfaces.at("SN").face_signs[0], -1);
}

}  // namespace
}  // namespace quellarion

namespace quellarion {
namespace {

// A set keyword whose name parameter is empty would file its ids under "".
TEST(SetKeywords, EmptySetNameRefused) {
    for (const char* keyword : {"*NSET, NSET=", "*ELSET, ELSET="}) {
        DeckDir dir;
        try {
            dir.parse(std::string(kTwoCubes) + keyword + "\n1\n");
            ADD_FAILURE() << keyword;
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT) << keyword;
            EXPECT_NE(e.diagnostic.detail.find("没有给出集合名"), std::string::npos) << keyword;
        }
    }
}

}  // namespace
}  // namespace quellarion
