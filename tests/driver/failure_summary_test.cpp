/*
 * Drives the failure-summary writers against real files and compares the JSON bytes, the returned
 * ArtifactResult and the log lines exactly. The plain writer is tested first, then the path on
 * which a failed primary write moves on to a fallback location, and then the cases where that
 * location is blocked as well. Obstacles are regular files, symlinks or directories placed where a
 * directory or file is needed. kInfo is the shared input and kInfoJson its expected rendering, so
 * the two must change together. The fixture alters TMPDIR for the whole process, so these tests
 * cannot run on parallel threads of one process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/failure_summary.hpp"
#include "base/input_diagnostics.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

namespace {

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened yields an
// empty string, which then fails the caller's comparison instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets its own scratch directory and its own temporary directory,
// so the fallback location is under the test's control.
class FailureSummary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qlr_fs_XXXXXX").string();
        // mkdtemp replaces the trailing X characters inside tmpl itself, so dir may be taken from
        // tmpl only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        const char* old = std::getenv("TMPDIR");
        // Kept apart from the value, because an unset TMPDIR and one set to an empty string have
        // to be restored differently. The value is copied before setenv, which may invalidate the
        // pointer from getenv.
        had_tmpdir = old != nullptr;
        if (old) old_tmpdir = old;
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        if (had_tmpdir) setenv("TMPDIR", old_tmpdir.c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ec;
        // Gives the owner full access to the scratch directory again so that remove_all can enter
        // it. The error_code overloads keep a cleanup problem from throwing out of the teardown.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir, tmp;
    bool had_tmpdir = false;
    std::string old_tmpdir;
    std::ostringstream sink;  // keeps expected "[ERROR] " lines off the test output
};

// The message mixes the characters that need care in JSON: tab, newline, a control byte, quotes
// and a backslash, plus non-ASCII text.
const FailureInfo kInfo{"PARSE", "INVALID_INPUT",
                        "[INVALID_INPUT] bad\tline\n\x01 \"q\" \\ 单元", "*ELEMENT",
                        "/w/beam.inp", 12};

// Tab and newline become \t and \n, quotes and the backslash gain a backslash, and the Chinese
// text stays raw UTF-8. The byte \x01 turns into a space, which with the space already after it
// makes the two spaces before the quoted q. Key order and indentation are part of the expectation,
// and the line number is unquoted.
const char* const kInfoJson =
    "{\n"
    "  \"inp\": \"/w/beam.inp\",\n"
    "  \"name_prefix\": \"beam\",\n"
    "  \"result_dir\": \"Result\",\n"
    "  \"status\": \"FAILED\",\n"
    "  \"stage\": \"PARSE\",\n"
    "  \"error_code\": \"INVALID_INPUT\",\n"
    "  \"message\": \"[INVALID_INPUT] bad\\tline\\n  \\\"q\\\" \\\\ 单元\",\n"
    "  \"keyword\": \"*ELEMENT\",\n"
    "  \"source\": \"/w/beam.inp\",\n"
    "  \"line\": 12\n"
    "}\n";

}  // namespace

TEST_F(FailureSummary, ExactText) {
    const fs::path p = dir / "beam.summary.json";
    std::ostringstream log;
    const ArtifactResult r =
        write_failed_summary_json(p.string(), "/w/beam.inp", "beam", "Result", kInfo, &log);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.path, p.string());
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(read_file(p), kInfoJson);
    EXPECT_EQ(log.str(), "");
}

TEST_F(FailureSummary, EmptyValuesAreNull) {
    const fs::path p = dir / "sub" / "deeper" / "x.summary.json";  // parents are created
    // A line of 0 means no line is known and is written as null, like the empty strings. The call
    // below also shows that a null log pointer is accepted.
    const FailureInfo info{"SOLVE", "SOLVER_ERROR", "", "", "", 0};
    ASSERT_TRUE(write_failed_summary_json(p.string(), "", "", "", info, nullptr).ok);
    EXPECT_EQ(read_file(p),
              "{\n"
              "  \"inp\": null,\n"
              "  \"name_prefix\": null,\n"
              "  \"result_dir\": null,\n"
              "  \"status\": \"FAILED\",\n"
              "  \"stage\": \"SOLVE\",\n"
              "  \"error_code\": \"SOLVER_ERROR\",\n"
              "  \"message\": null,\n"
              "  \"keyword\": null,\n"
              "  \"source\": null,\n"
              "  \"line\": null\n"
              "}\n");
}

TEST_F(FailureSummary, ReplacesEarlierSummary) {
    const fs::path p = dir / "beam.summary.json";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the writer runs. Appending to it would break the exact comparison below.
    std::ofstream(p) << "{\"status\": \"COMPLETED\", \"padding\": \"..............................\"}";
    ASSERT_TRUE(write_failed_summary_json(p.string(), "/w/beam.inp", "beam", "Result", kInfo,
                                          nullptr)
                    .ok);
    EXPECT_EQ(read_file(p), kInfoJson);
}

// None of these failures relies on permission bits, so they also occur when the tests run as root.
// The last case has a valid parent directory and therefore gets past the parent check, failing
// only at the open.
TEST_F(FailureSummary, PrimaryFailures) {
    std::ofstream(dir / "plain") << "x";
    struct Case {
        std::string path;
        std::string detail;
    };
    const Case cases[] = {
        {"", "摘要路径为空"},
        {(dir / "plain" / "s.json").string(), "摘要父路径不是目录"},
        {dir.string(), "ofstream 打开失败"},  // a directory cannot be opened as a file
    };
    for (const Case& c : cases) {
        std::ostringstream log;
        const ArtifactResult r = write_failed_summary_json(c.path, "i", "p", "d", kInfo, &log);
        // One text serves both channels: the result carries it bare, the log adds the "[ERROR] "
        // prefix and a newline.
        const std::string msg = "失败摘要写入失败 path=" + c.path + " detail=" + c.detail;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.message, msg);
        EXPECT_EQ(log.str(), "[ERROR] " + msg + "\n");
    }
}

// A regular file named Result blocks the primary path. The summary must then land in
// <root>/<claim>/beam.summary.json with the same content it would have had, and the result counts
// as a success with an empty message.
TEST_F(FailureSummary, FallbackWhenResultDirectoryUnwritable) {
    std::ofstream(dir / "Result") << "not a directory";
    const std::string primary = (dir / "Result" / "beam.summary.json").string();
    std::ostringstream log;
    const ArtifactResult r = write_failed_summary_with_fallback(
        primary, "/w/beam.inp", "beam", "Result", kInfo, &log, "");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");

    const fs::path root = tmp / "Quellarion_failed_summaries";
    EXPECT_EQ(failed_summary_fallback_directory(), root.string());
    const fs::path file(r.path);
    EXPECT_EQ(file.filename(), "beam.summary.json");
    EXPECT_EQ(file.parent_path().parent_path(), root);
    const std::string claim = file.parent_path().filename().string();
    // beam_<ticks>_<serial>.claim
    ASSERT_GT(claim.size(), 11u);
    EXPECT_EQ(claim.rfind("beam_", 0), 0u) << claim;
    EXPECT_EQ(claim.substr(claim.size() - 6), ".claim") << claim;
    // Five characters of "beam_" and six of ".claim" make the 11 removed here. For example,
    // "beam_123_4.claim" has 16 characters, so the middle is the 5 from index 5, "123_4", with its
    // only underscore at index 3. The size assertion above keeps the unsigned subtractions from
    // wrapping.
    const std::string middle = claim.substr(5, claim.size() - 11);
    const auto sep = middle.find('_');
    ASSERT_NE(sep, std::string::npos) << claim;
    EXPECT_EQ(middle.find_first_not_of("0123456789_"), std::string::npos) << claim;
    EXPECT_EQ(middle.find('_', sep + 1), std::string::npos) << claim;
    EXPECT_EQ(read_file(file), kInfoJson);

    // The shared root and the claim are private to this user.
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Even a rescued summary logs three error lines in this order: the primary failure, the
    // attempt with its path, and the outcome.
    EXPECT_EQ(log.str(),
              "[ERROR] 失败摘要写入失败 path=" + primary + " detail=摘要父路径不是目录\n"
              "[ERROR] 原失败摘要写入失败，尝试 fallback 绝对路径=" + r.path + "\n"
              "[ERROR] 原结果目录摘要不可写，FAILED 摘要已写入 fallback 绝对路径=" + r.path + "\n");
}

TEST_F(FailureSummary, EmptySummaryPathGoesToFallbackWithSanitisedPrefix) {
    struct Case {
        const char* prefix;
        const char* file;
    };
    // Each forbidden character becomes one underscore and runs are not merged: the seven between q
    // and z give seven underscores. Replacing the slash also keeps the prefix from adding a
    // directory level. An empty prefix falls back to "input".
    const Case cases[] = {{"a:b/c", "a_b_c.summary.json"},
                          {"", "input.summary.json"},
                          {"q\"*<>?\\|z", "q_______z.summary.json"}};
    std::string previous_claim;
    for (const Case& c : cases) {
        const ArtifactResult r =
            write_failed_summary_with_fallback("", "/w/x.inp", c.prefix, "R", kInfo, &sink, "");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(fs::path(r.path).filename(), c.file);
        EXPECT_TRUE(fs::exists(r.path));
        EXPECT_NE(fs::path(r.path).parent_path().string(), previous_claim);
        previous_claim = fs::path(r.path).parent_path().string();
    }
}

TEST_F(FailureSummary, ForeignSharedRootIsNotUsed) {
    // Someone else's link in the shared temporary directory must not receive our files.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, tmp / "Quellarion_failed_summaries");
    const ArtifactResult r =
        write_failed_summary_with_fallback("", "/w/b.inp", "b", "R", kInfo, &sink, "");
    ASSERT_TRUE(r.ok) << r.message;
    // When the shared root is rejected, the fallback root is the same name with the effective user
    // id appended.
    const fs::path per_user = tmp / ("Quellarion_failed_summaries_" + std::to_string(geteuid()));
    EXPECT_EQ(fs::path(r.path).parent_path().parent_path(), per_user);
    // Checks that not even an empty claim directory was created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(FailureSummary, SharedRootOwnedByAnotherUserIsNotUsed) {
    // Only a privileged process can give a directory away. Root could still write into it, so it
    // is the owner, not a failed write, that must rule the directory out; the expected root then
    // ends in "_0".
    if (geteuid() != 0) GTEST_SKIP() << "needs to hand a directory to another user";
    const fs::path shared = tmp / "Quellarion_failed_summaries";
    fs::create_directories(shared);
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    const ArtifactResult r =
        write_failed_summary_with_fallback("", "/w/b.inp", "b", "R", kInfo, &sink, "");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(fs::path(r.path).parent_path().parent_path(),
              tmp / ("Quellarion_failed_summaries_" + std::to_string(geteuid())));
    EXPECT_TRUE(fs::is_empty(shared));
}

// Regular files occupy both the shared and the per-user root, so no claim directory can be made.
// The result names the per-user root, the last candidate, and joins both causes. No attempt line
// is logged, since no fallback file path was ever obtained.
TEST_F(FailureSummary, ClaimFailureIsDoubleFailure) {
    const std::string per_user = "Quellarion_failed_summaries_" + std::to_string(geteuid());
    std::ofstream(tmp / "Quellarion_failed_summaries") << "file";
    std::ofstream(tmp / per_user) << "file";
    std::ostringstream log;
    const ArtifactResult r =
        write_failed_summary_with_fallback("", "/w/b.inp", "b", "R", kInfo, &log, "");
    EXPECT_FALSE(r.ok);
    const std::string first = "失败摘要写入失败 path= detail=摘要路径为空";
    const std::string claim = "fallback claim 失败 path=" + (tmp / per_user).string() +
                              " detail=fallback 根路径不是目录";
    EXPECT_EQ(r.path, (tmp / per_user).string());
    EXPECT_EQ(r.message, "双重失败：" + first + "；" + claim);
    EXPECT_EQ(log.str(), "[ERROR] " + first + "\n[ERROR] " + claim + "\n");
}

TEST_F(FailureSummary, BothWritesFail) {
    std::ofstream(dir / "plain") << "x";
    const std::string primary = (dir / "plain" / "a.json").string();
    const std::string fallback = (dir / "plain" / "b.json").string();
    std::ostringstream log;
    // An explicit fallback path is used as given, without a claim directory. Unlike a failed
    // claim, this logs the attempt before the second write and ends with a line naming both paths.
    const ArtifactResult r =
        write_failed_summary_with_fallback(primary, "i", "p", "d", kInfo, &log, fallback);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.path, fallback);
    const std::string m1 = "失败摘要写入失败 path=" + primary + " detail=摘要父路径不是目录";
    const std::string m2 = "失败摘要写入失败 path=" + fallback + " detail=摘要父路径不是目录";
    EXPECT_EQ(r.message, "双重失败：" + m1 + "；" + m2);
    EXPECT_EQ(log.str(), "[ERROR] " + m1 + "\n" +
                             "[ERROR] 原失败摘要写入失败，尝试 fallback 绝对路径=" + fallback + "\n" +
                             "[ERROR] " + m2 + "\n" +
                             "[ERROR] 失败摘要双重失败：原路径=" + primary + "；fallback=" + fallback +
                             "\n");
}

// The path stays open until a non-empty one arrives: the first failure has none, "/p1" fills it,
// and "/p2" no longer changes it. Messages are joined in call order, with no separator before the
// first.
TEST(ArtifactResultTest, AppendFailureKeepsFirstPathAndJoinsMessages) {
    ArtifactResult r;
    append_failure(r, ArtifactResult{false, "", "a"});
    append_failure(r, ArtifactResult{false, "/p1", "b"});
    append_failure(r, ArtifactResult{false, "/p2", "c"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.path, "/p1");
    EXPECT_EQ(r.message, "a；b；c");
}
