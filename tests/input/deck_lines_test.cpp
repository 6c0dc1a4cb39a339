/*
 * Exercises the reader that flattens a deck and its nested includes into one list of lines, each
 * with its source file and line number. The helpers turn a load into either the three lists or one
 * error string, so tests compare whole results. Decks come from fixtures or from a scratch
 * directory that lives as long as one test scope. A recorder of walk events compares the watched
 * load with a separate walk and a plain load. The comment and quote stripping helpers are checked
 * at the end.
 */
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const std::string kDir = std::string(QLR_TEST_DECKS) + "/include/deck_lines";

// Parallel lists: entry i of each describes the same line, so their sizes must agree.
struct Loaded {
    std::vector<std::string> lines, files;
    std::vector<int> numbers;
};

Loaded load(const std::string& path) {
    Loaded l;
    // The last argument is the include depth to start from; 0 stands for the deck itself.
    load_inp_lines(path, l.lines, l.files, l.numbers, 0);
    EXPECT_EQ(l.lines.size(), l.files.size());
    EXPECT_EQ(l.lines.size(), l.numbers.size());
    return l;
}

// The message of a refused load; for a refused include its place and detail.
std::string load_error(const std::string& path) {
    Loaded l;
    try {
        load_inp_lines(path, l.lines, l.files, l.numbers, 0);
    } catch (const InputError& e) {
        const InputDiagnostic& d = e.diagnostic;
        // Code, keyword and parameter are the same for each refused include, so they are checked
        // here; only place and detail go into the returned string.
        EXPECT_EQ(d.code, InputErrorCode::INVALID_INPUT);
        EXPECT_EQ(d.keyword, "*INCLUDE");
        EXPECT_EQ(d.parameter, "INPUT");
        return d.source + ":" + std::to_string(d.line) + " " + d.detail;
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so that a missing refusal shows up as a text mismatch in
    // the caller.
    return "<no error>";
}

// A scratch directory removed at the end of the test.
struct ScratchDir {
    fs::path dir;
    ScratchDir() {
        // The running test's name keeps directories of different tests apart. It needs a current
        // test, so construct this only inside a test body, and only one at a time, since a second
        // would wipe the first.
        dir = fs::temp_directory_path() /
              ("qlr_deck_lines_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ScratchDir() {
        // The overload with an error code does not throw on a failed removal, which would be fatal
        // in a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = (dir / name).string();
        // Binary mode keeps CR and LF bytes as given. The temporary stream closes at the end of
        // the statement, so the file is complete before its path is returned.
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
        "*NODE", "1, 0., 0., 0."};
    const std::vector<std::string> files = {deck, deck, part, nested, nested, part, deck, deck};
    // An include line yields no entry but still counts: part.inp goes from 1 to 3 around its
    // include of nested.inp, and the deck from 2 to 4.
    const std::vector<int> numbers = {1, 2, 1, 1, 2, 3, 4, 5};
    EXPECT_EQ(l.lines, lines);
    EXPECT_EQ(l.files, files);
    EXPECT_EQ(l.numbers, numbers);
}

TEST(DeckLines, SelfIncludeIsRefusedAtOnce) {
    // self.inp includes itself on its first line.
    EXPECT_EQ(load_error(kDir + "/self.inp"),
              kDir + "/self.inp:1 INCLUDE 循环引用: " + kDir + "/self.inp");
    std::vector<std::string> lines, files;
    std::vector<int> numbers;
    // Here the starting depth alone decides: 13 is refused and 12 is still accepted for the same
    // file.
    EXPECT_THROW(load_inp_lines(kDir + "/sub/nested.inp", lines, files, numbers, 13), std::runtime_error);
    EXPECT_NO_THROW(load_inp_lines(kDir + "/sub/nested.inp", lines, files, numbers, 12));
}

TEST(DeckLines, IncludeValueRules) {
    EXPECT_EQ(load_error(kDir + "/bare_value.inp"), kDir + "/bare_value.inp:1 *INCLUDE 缺少 INPUT");
    const Loaded l = load(kDir + "/other_name.inp");
    EXPECT_EQ(l.lines, (std::vector<std::string>{"** nested", "3, 2., 0., 0.", "*END STEP"}));
    EXPECT_EQ(l.numbers, (std::vector<int>{1, 2, 2}));
}

TEST(DeckLines, UnreadableDeck) {
    // A deck that cannot be opened has no include line to blame, so its message comes without
    // place or file system reason, unlike a failed include.
    EXPECT_EQ(load_error(kDir + "/no_such.inp"), "无法打开 inp: " + kDir + "/no_such.inp");
    EXPECT_EQ(load_error(kDir + "/sub"), "无法打开 inp: " + kDir + "/sub");
}

TEST(DeckLines, IncludeThatCannotBeReadNamesTheFileSystemError) {
    ScratchDir s;
    fs::create_directories(s.dir / "d");
    const std::string dir = s.dir.string();
    // Relative values resolve against the deck's directory, absolute ones stand as they are.
    // Devices are refused for not being regular files: /dev/zero would never reach an end, and
    // /dev/null is refused too although it reads as empty.
    const struct {
        std::string value, error;
    } cases[] = {
        {"d", "无法打开 inp: " + dir + "/d: Is a directory"},
        {"gone.inp", "无法打开 inp: " + dir + "/gone.inp: No such file or directory"},
        {"/dev/zero", "无法打开 inp: /dev/zero: 不是普通文件"},
        {"/dev/null", "无法打开 inp: /dev/null: 不是普通文件"},
    };
    for (const auto& c : cases) {
        const std::string deck = s.write("deck.inp", "*HEADING\n*INCLUDE, INPUT=" + c.value + "\n");
        EXPECT_EQ(load_error(deck), deck + ":2 " + c.error);
    }
}

TEST(DeckLines, IncludeCycleThroughTwoFilesAndOtherSpellings) {
    ScratchDir s;
    const std::string a = s.write("a.inp", "*NODE\n*INCLUDE, INPUT=b.inp\n");
    const std::string b = s.write("b.inp", "** b\n*INCLUDE, INPUT=./a.inp\n");
    // The cycle is found although "./a.inp" is spelled differently from the deck's path; the
    // message keeps the spelling as joined.
    EXPECT_EQ(load_error(a), s.dir.string() + "/b.inp:2 INCLUDE 循环引用: " + s.dir.string() + "/./a.inp");
    // The same file twice in a row, not nested, is no cycle.
    s.write("c.inp", "1, 0, 0, 0\n");
    const std::string d = s.write("d.inp", "*INCLUDE, INPUT=c.inp\n*INCLUDE, INPUT=c.inp\n");
    EXPECT_EQ(load(d).lines, (std::vector<std::string>{"1, 0, 0, 0", "1, 0, 0, 0"}));
}

// Every event of a walk, in order, as text.
class Recorder : public DeckVisitor {
public:
    std::vector<std::string> events;
    void line(const std::string& text, const std::string& file, int number) override {
        events.push_back("line " + file + ":" + std::to_string(number) + " " + text);
    }
    void include(const IncludeLine& inc) override {
        events.push_back("include " + inc.file + ":" + std::to_string(inc.number) + " " + inc.value + " [" +
                         inc.refusal + "]");
    }
    void read_failed(const std::string& path, const IncludeLine* site, const std::string& message) override {
        // The site may be null, so its file is added only when there is one.
        events.push_back("failed " + path + (site != nullptr ? " at " + site->file : std::string()) + " " + message);
    }
};

// One walk for the lines and a watcher gives the lines (and the failure) of
// load_inp_lines and shows the watcher what a walk of its own shows it, also
// past an include that stops the lines.
TEST(DeckLines, WatchedLoadGivesBothWalks) {
    ScratchDir s;
    s.write("inner.inp", "2, 1., 0., 0.\n");
    const std::vector<std::string> decks = {
        kDir + "/main.inp", kDir + "/self.inp", kDir + "/bare_value.inp", kDir + "/other_name.inp",
        kDir + "/no_such.inp",
        s.write("stopped.inp", "*NODE\n*INCLUDE, INPUT=inner.inp\n*INCLUDE, INPUT=gone.inp\n3, 2., 0., 0.\n"
                               "*INCLUDE, INPUT=inner.inp\n*INCLUDE\n"),
    };
    for (const std::string& deck : decks) {
        Recorder alone;
        std::string error;
        const bool opened = walk_deck(deck, 0, alone, error);
        Loaded l;
        LineFiles files;
        Recorder watcher;
        // The failure is handed back instead of thrown, which lets the walk finish for the
        // watcher.
        std::exception_ptr failure;
        EXPECT_EQ(load_inp_lines_watched(deck, l.lines, files, l.numbers, watcher, failure), opened) << deck;
        // Copied out entry by entry to compare with the plain vector of file names below.
        for (std::size_t i = 0; i < files.size(); ++i) l.files.push_back(files[i]);
        EXPECT_EQ(watcher.events, alone.events) << deck;
        std::string watched_error = "<no error>";
        try {
            // Rethrowing a null exception pointer is undefined, hence the test. The handlers build
            // the same text as load_error, so the two compare directly.
            if (failure) std::rethrow_exception(failure);
        } catch (const InputError& e) {
            watched_error = e.diagnostic.source + ":" + std::to_string(e.diagnostic.line) + " " + e.diagnostic.detail;
        } catch (const std::runtime_error& e) {
            watched_error = e.what();
        }
        EXPECT_EQ(watched_error, load_error(deck)) << deck;
        Loaded plain;
        // A refused deck throws here too. The error was compared above, so it is dropped, and the
        // lines gathered before it are what counts.
        try {
            load_inp_lines(deck, plain.lines, plain.files, plain.numbers, 0);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(l.lines, plain.lines) << deck;
        EXPECT_EQ(l.files, plain.files) << deck;
        EXPECT_EQ(l.numbers, plain.numbers) << deck;
    }
}

// "f<i>.inp", the file at include level i of a chain.
std::string chain_file(int i) { return std::string("f").append(std::to_string(i)).append(".inp"); }

TEST(DeckLines, NestingLimitAtAndOnePastTheDeepestLevel) {
    // With 12 as the limit, the first round reaches f12.inp and reads its leaf; the second needs
    // f13.inp and is refused.
    for (const int deepest : {kMaxIncludeDepth, kMaxIncludeDepth + 1}) {
        ScratchDir s;
        // deck -> f1 -> ... -> f<deepest>
        for (int i = 1; i < deepest; ++i)
            s.write(chain_file(i), std::string("*INCLUDE, INPUT=").append(chain_file(i + 1)));
        s.write(chain_file(deepest), "leaf\n");
        const std::string deck = s.write("deck.inp", "*INCLUDE, INPUT=f1.inp\n");
        if (deepest == kMaxIncludeDepth) {
            EXPECT_EQ(load(deck).lines, (std::vector<std::string>{"leaf"}));
        } else {
            const std::string dir = s.dir.string() + "/";
            // The place is the include line in the last file still allowed, f12.inp, and the
            // detail names the file one level too deep.
            EXPECT_EQ(load_error(deck), dir + chain_file(deepest - 1) + ":1 INCLUDE 嵌套过深: " + dir +
                                            chain_file(deepest));
        }
    }
    EXPECT_EQ(kMaxIncludeDepth, 12);
}

TEST(DeckLines, LongLinesAndManyLinesReadWhole) {
    ScratchDir s;
    std::string huge(3 << 20, 'x');
    std::string text = "a\n" + huge + "\n";
    for (int i = 0; i < 100000; ++i) text += "1,2\n";
    text += "tail";
    const Loaded l = load(s.write("deck.inp", text));
    // One "a", one line of 3 MiB, 100000 short lines and an unterminated tail make 100003; a
    // reader with a fixed buffer would split the long line and shift the count.
    ASSERT_EQ(l.lines.size(), 100003u);
    EXPECT_EQ(l.lines[1], huge);
    EXPECT_EQ(l.lines.back(), "tail");
    EXPECT_EQ(l.numbers.back(), 100003);
}

TEST(DeckLines, SeparatorOfIncludeDirectory) {
    ScratchDir s;
    // On this system a backslash is an ordinary file-name byte, so a deck
    // spelled "<dir>/a\b\deck.inp" lives in <dir> under that whole name.
    s.write("a\\b\\inc.inp", "from backslash dir\n");
    const std::string deck = s.write("a\\b\\deck.inp", "*INCLUDE,INPUT=inc.inp\n");
    const Loaded l = load(deck);
    ASSERT_EQ(l.lines.size(), 1u);
    // The directory is cut after the last backslash, which stays as written. Cutting at the slash
    // alone would look for inc.inp directly in the scratch directory, where there is none.
    EXPECT_EQ(l.files[0], s.dir.string() + "/a\\b\\inc.inp");

    // Absolute value used unchanged; a trailing slash on the value's dir is not doubled.
    const std::string inc = s.write("inc2.inp", "abs\n");
    // The quotes around the value must be gone before the path is used.
    const std::string deck2 = s.write("deck2.inp", "*INCLUDE, INPUT='" + inc + "'\n");
    EXPECT_EQ(load(deck2).files, (std::vector<std::string>{inc}));
    const Loaded l3 = load(s.dir.string() + "//deck2.inp");
    EXPECT_EQ(l3.files, (std::vector<std::string>{inc}));
}

TEST(DeckLines, EmptyAndBlankLinesAreCounted) {
    ScratchDir s;
    const std::string deck = s.write("deck.inp", "\n  \r\n\r\r\n**x\n");
    const Loaded l = load(deck);
    // One CR before the LF belongs to the line end: "\r\r\n" leaves a single "\r". The final
    // newline does not open a fifth line.
    EXPECT_EQ(l.lines, (std::vector<std::string>{"", "  ", "\r", "**x"}));
    EXPECT_EQ(l.numbers, (std::vector<int>{1, 2, 3, 4}));
}

TEST(TextHelpers, StripComment) {
    // Two asterisks make a comment only as the first non-blank characters; later in a line they
    // are data. Other lines just lose their outer blanks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  ** note", ""},       {"**", ""},          {"1, 2 ** not a comment", "1, 2 ** not a comment"},
        {" \t*NODE , NSET=A \r", "*NODE , NSET=A"},     {"   ", ""}, {"  *", "*"}, {"", ""},
        {"* *", "* *"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_comment(in), out) << "[" << in << "]";
}

TEST(TextHelpers, StripQuotes) {
    // After trimming, one matching pair is removed and no more: ''a'' keeps its inner quotes. A
    // lone quote is not a pair with itself, and mixed quotes stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \"a b\" ", "a b"}, {"'x'", "x"},   {"\"", "\""},     {"'", "'"},   {"\"x'", "\"x'"},
        {"\"\"", ""},         {"''a''", "'a'"}, {"  plain\t", "plain"}, {"\"a", "\"a"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_quotes(in), out) << "[" << in << "]";
}

}  // namespace
}  // namespace quellarion
