/*
 * Checks the path functions on text with either kind of slash, and the directory functions on a
 * real temporary directory. The text cases run mostly from tables of input and expected result.
 * path_absolute_normalized is tried with a given base, with the current directory and with a
 * current directory that has been removed; that last case changes the state of the whole process
 * and has to put it back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/path_util.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

namespace {

struct StringCase {
    const char* in;
    const char* out;
};

fs::path make_temp_dir() {
    // mkdtemp replaces the six X in place, so tmpl must be writable and holds the real name
    // afterwards. The caller removes the directory.
    std::string tmpl = (fs::temp_directory_path() / "qlr_path_XXXXXX").string();
    const char* d = mkdtemp(tmpl.data());
    EXPECT_NE(d, nullptr);
    return fs::path(tmpl);
}

}  // namespace

TEST(PathUtil, Join) {
    struct Case {
        const char* a;
        const char* b;
        const char* out;
    };
    // A slash goes in between when both parts have text and the first does not already end in a
    // slash of either kind.
    const Case cases[] = {
        {"Result", "beam.asc2", "Result/beam.asc2"},
        {"Result/", "x", "Result/x"},
        {"Result\\", "x", "Result\\x"},
        {"", "x", "x"},
        {"Result", "", "Result"},
        {"", "", ""},
        {"a", "/abs", "a//abs"},  // the second part is appended as it is
    };
    for (const Case& c : cases) EXPECT_EQ(path_join(c.a, c.b), c.out) << c.a << " + " << c.b;
}

TEST(PathUtil, Dirname) {
    // The last separator of either kind is the cut, so a/b\c gives a/b. Without one the result is
    // a dot, and a lone leading separator is kept as the root.
    const StringCase cases[] = {
        {"beam.inp", "."},      {"/beam.inp", "/"},   {"\\beam.inp", "\\"},
        {"d\\e\\f.inp", "d\\e"}, {"a/b/", "a/b"},      {"C:\\x", "C:"},
        {"", "."},              {"a/b\\c", "a/b"},
    };
    for (const StringCase& c : cases) EXPECT_EQ(path_dirname(c.in), c.out) << c.in;
}

TEST(PathUtil, BasenameAndStem) {
    struct Case {
        const char* in;
        const char* base;
        const char* stem;
    };
    // The stem ends at the last dot of the base name; the dot in the directory of /w/dir.d/model
    // does not count.
    const Case cases[] = {
        {"beam.inp", "beam.inp", "beam"},
        {"a.b.inp", "a.b.inp", "a.b"},
        {"model", "model", "model"},
        {".inp", ".inp", ""},
        {"C:\\runs\\case.final.inp", "case.final.inp", "case.final"},
        {"/w/dir.d/model", "model", "model"},
        {"dir/", "", ""},
        {"dir\\", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_basename(c.in), c.base) << c.in;
        EXPECT_EQ(path_stem(c.in), c.stem) << c.in;
    }
}

TEST(PathUtil, AbsoluteNormalized) {
    struct Case {
        const char* path;
        const char* base;
        const char* out;
    };
    // An absolute path ignores the base, and dots in the base are resolved too. An empty path
    // stays empty and does not become the base.
    const Case cases[] = {
        {"sub/../x.inp", "/work", "/work/x.inp"},
        {"./a/./b/../c", "/work/", "/work/a/c"},
        {"/data/m.inp", "/work", "/data/m.inp"},
        {"/data//./m.inp", "/work", "/data/m.inp"},
        {"x.inp", "/work/sub/..", "/work/x.inp"},
        {"", "/work", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_absolute_normalized(c.path, c.base), c.out) << c.path << " @ " << c.base;
}

TEST(PathUtil, AbsoluteNormalizedRelativeToCurrentDirectory) {
    const std::string cwd = path_current_directory();
    EXPECT_EQ(path_absolute_normalized("x.inp", ""), path_join(cwd, "x.inp"));
    // A relative base is taken below the current directory.
    EXPECT_EQ(path_absolute_normalized("x.inp", "rel"), cwd + "/rel/x.inp");
    // once is /w/b/c.inp; normalising it again must change nothing, whatever the base.
    const std::string once = path_absolute_normalized("a/../b/./c.inp", "/w");
    EXPECT_EQ(path_absolute_normalized(once, "/elsewhere"), once);
}

TEST(PathUtil, EmptyPathNeedsNoCurrentDirectory) {
    const fs::path dir = make_temp_dir();
    const fs::path old = fs::current_path();
    // Removing the directory the process stands in makes the lookup of the current directory fail.
    // An empty path must therefore return before that lookup.
    fs::current_path(dir);
    fs::remove(dir);
    EXPECT_EQ(path_absolute_normalized("", ""), "");
    EXPECT_THROW(path_current_directory(), std::runtime_error);
    try {
        path_absolute_normalized("x", "");
        ADD_FAILURE() << "expected a throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("无法获取路径基准目录: ", 0), 0u) << e.what();
    }
    fs::current_path(old);
}

TEST(PathUtil, CompareKey) {
    // Paths that differ in letter case, slash kind or dot parts share one key.
    EXPECT_EQ(path_compare_key("/Work/Result/A.ASC2"), path_compare_key("/work/./result/a.asc2"));
    EXPECT_EQ(path_compare_key("/w/a\\b"), path_compare_key("/w/a/b"));
    EXPECT_EQ(path_compare_key("/w/x/../Y"), "/w/y");
    // Only ASCII letters are folded.
    EXPECT_NE(path_compare_key("/w/\xC3\x84"), path_compare_key("/w/\xC3\xA4"));
    EXPECT_EQ(path_compare_key(""), "");
}

TEST(PathUtil, EnsureDirAndExistsFile) {
    const fs::path dir = make_temp_dir();
    const std::string deep = (dir / "a" / "b" / "c").string();
    EXPECT_TRUE(ensure_dir(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(ensure_dir(deep));  // already there
    EXPECT_FALSE(path_exists_file(deep));

    const std::string file = (dir / "f.txt").string();
    // The unnamed stream closes at the end of the statement, so the file is written before the
    // check.
    std::ofstream(file) << "x";
    EXPECT_TRUE(path_exists_file(file));
    EXPECT_FALSE(ensure_dir(file));
    EXPECT_FALSE(ensure_dir(file + "/sub"));
    EXPECT_FALSE(path_exists_file((dir / "missing").string()));

    // path_dirname gives a dot for a bare file name, and ensure_dir accepts that result.
    EXPECT_TRUE(ensure_dir(""));
    EXPECT_TRUE(ensure_dir("."));
    fs::remove_all(dir);
}
