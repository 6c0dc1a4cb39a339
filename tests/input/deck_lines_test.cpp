#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/deck_lines.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const std::string kDir = std::string(QLR_TEST_DECKS) + "/include/deck_lines";

struct Loaded {
    std::vector<std::string> lines, files;
    std::vector<int> numbers;
};

Loaded load(const std::string& path) {
    Loaded l;
    load_inp_lines(path, l.lines, l.files, l.numbers, 0);
    EXPECT_EQ(l.lines.size(), l.files.size());
    EXPECT_EQ(l.lines.size(), l.numbers.size());
    return l;
}

std::string load_error(const std::string& path) {
    Loaded l;
    try {
        load_inp_lines(path, l.lines, l.files, l.numbers, 0);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// A scratch directory removed at the end of the test.
struct ScratchDir {
    fs::path dir;
    ScratchDir() {
        dir = fs::temp_directory_path() /
              ("qlr_deck_lines_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

TEST(DeckLines, NestedIncludesKeepProvenance) {
    const std::string deck = kDir + "/main.inp";
    {
        // The fixture must keep its CRLF ends and its unterminated last line.
        std::ifstream in(deck, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_NE(bytes.find("\r\n"), std::string::npos);
        ASSERT_NE(bytes.back(), '\n');
    }
    const Loaded l = load(deck);
    const std::string part = kDir + "/sub/part.inp";
    const std::string nested = kDir + "/sub/nested.inp";
    const std::vector<std::string> lines = {
        "*HEADING", "** comment line", "*NODE", "** nested", "3, 2., 0., 0.", "2, 1., 0., 0.",
        "*INCLUDE, INPUT=missing.inp", "*NODE", "1, 0., 0., 0."};
    const std::vector<std::string> files = {deck, deck, part, nested, nested, part, deck, deck, deck};
    const std::vector<int> numbers = {1, 2, 1, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(l.lines, lines);
    EXPECT_EQ(l.files, files);
    EXPECT_EQ(l.numbers, numbers);
}

TEST(DeckLines, SelfIncludeStopsAtDepthLimit) {
    EXPECT_EQ(load_error(kDir + "/self.inp"), "INCLUDE 嵌套过深: " + kDir + "/self.inp");
    std::vector<std::string> lines, files;
    std::vector<int> numbers;
    EXPECT_THROW(load_inp_lines(kDir + "/sub/nested.inp", lines, files, numbers, 13), std::runtime_error);
    EXPECT_NO_THROW(load_inp_lines(kDir + "/sub/nested.inp", lines, files, numbers, 12));
}

TEST(DeckLines, IncludeValueRules) {
    EXPECT_EQ(load_error(kDir + "/bare_value.inp"), "*INCLUDE 缺少 INPUT");
    const Loaded l = load(kDir + "/other_name.inp");
    EXPECT_EQ(l.lines, (std::vector<std::string>{"** nested", "3, 2., 0., 0.", "*END STEP"}));
    EXPECT_EQ(l.numbers, (std::vector<int>{1, 2, 2}));
}

TEST(DeckLines, UnreadableDeck) {
    EXPECT_EQ(load_error(kDir + "/no_such.inp"), "无法打开 inp: " + kDir + "/no_such.inp");
    EXPECT_EQ(load_error(kDir + "/sub"), "无法打开 inp: " + kDir + "/sub");
}

TEST(DeckLines, IncludeOfDirectoryIsKeptAsLine) {
    ScratchDir s;
    fs::create_directories(s.dir / "d");
    const std::string deck = s.write("deck.inp", "*INCLUDE, INPUT=d\n");
    EXPECT_EQ(load(deck).lines, (std::vector<std::string>{"*INCLUDE, INPUT=d"}));
}

TEST(DeckLines, SeparatorOfIncludeDirectory) {
    ScratchDir s;
    // On this system a backslash is an ordinary file-name byte, so a deck
    // spelled "<dir>/a\b\deck.inp" lives in <dir> under that whole name.
    s.write("a\\b\\inc.inp", "from backslash dir\n");
    const std::string deck = s.write("a\\b\\deck.inp", "*INCLUDE,INPUT=inc.inp\n");
    const Loaded l = load(deck);
    ASSERT_EQ(l.lines.size(), 1u);
    EXPECT_EQ(l.files[0], s.dir.string() + "/a\\b\\inc.inp");

    // Absolute value used unchanged; a trailing slash on the value's dir is not doubled.
    const std::string inc = s.write("inc2.inp", "abs\n");
    const std::string deck2 = s.write("deck2.inp", "*INCLUDE, INPUT='" + inc + "'\n");
    EXPECT_EQ(load(deck2).files, (std::vector<std::string>{inc}));
    const Loaded l3 = load(s.dir.string() + "//deck2.inp");
    EXPECT_EQ(l3.files, (std::vector<std::string>{inc}));
}

TEST(DeckLines, EmptyAndBlankLinesAreCounted) {
    ScratchDir s;
    const std::string deck = s.write("deck.inp", "\n  \r\n\r\r\n**x\n");
    const Loaded l = load(deck);
    EXPECT_EQ(l.lines, (std::vector<std::string>{"", "  ", "\r", "**x"}));
    EXPECT_EQ(l.numbers, (std::vector<int>{1, 2, 3, 4}));
}

TEST(TextHelpers, StripComment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  ** note", ""},       {"**", ""},          {"1, 2 ** not a comment", "1, 2 ** not a comment"},
        {" \t*NODE , NSET=A \r", "*NODE , NSET=A"},     {"   ", ""}, {"  *", "*"}, {"", ""},
        {"* *", "* *"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_comment(in), out) << "[" << in << "]";
}

TEST(TextHelpers, StripQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \"a b\" ", "a b"}, {"'x'", "x"},   {"\"", "\""},     {"'", "'"},   {"\"x'", "\"x'"},
        {"\"\"", ""},         {"''a''", "'a'"}, {"  plain\t", "plain"}, {"\"a", "\"a"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_quotes(in), out) << "[" << in << "]";
}

}  // namespace
}  // namespace quellarion
