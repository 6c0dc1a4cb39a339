/*
 * Checks how leftover result files are moved aside under ".failed-stale" names, or deleted, by
 * calling the functions directly on files in a scratch folder. A call reports ok, the first path
 * that failed and the joined messages, and writes the messages to a log stream if one is given.
 * Most texts are compared word for word, so changing a message means changing these tests. The
 * permission tests make the call in a forked child with lowered rights, because root is not held
 * back by directory permissions; the child answers only through its exit code.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/quarantine.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates no parent folders, so tests that write into a subfolder must make it first.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class Quarantine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qlr_q_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // A test may have changed the permissions of dir, so the owner's rights are put back
        // before the removal.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Only builds the path, as the string the functions take; nothing has to exist there.
    std::string at(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

}  // namespace

TEST_F(Quarantine, NothingToDo) {
    std::ostringstream log;
    // An empty list, empty names, a missing file and a missing parent folder all count as success
    // and leave the log empty.
    for (const std::vector<std::string>& list :
         {std::vector<std::string>{}, std::vector<std::string>{"", ""},
          std::vector<std::string>{at("missing.asc2"), at("nodir/missing.asc2")}}) {
        const ArtifactResult r = quarantine_exact_result_files(list, &log);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.path, "");
        EXPECT_EQ(r.message, "");
    }
    EXPECT_EQ(log.str(), "");
}

TEST_F(Quarantine, NamesCountUpAndEarlierCopiesStay) {
    const std::string p = at("r.asc2");
    // Each round finds one more name taken: round 0 gets the plain suffix, round 1 gets ".1" and
    // round 3 gets ".3". No earlier copy may be overwritten.
    for (int run = 0; run < 4; ++run) {
        write_file(p, "run " + std::to_string(run));
        std::ostringstream log;
        const ArtifactResult r = quarantine_exact_result_files({p}, &log);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(log.str(), "");
        EXPECT_FALSE(fs::exists(p));
    }
    EXPECT_EQ(read_file(p + ".failed-stale"), "run 0");
    EXPECT_EQ(read_file(p + ".failed-stale.1"), "run 1");
    EXPECT_EQ(read_file(p + ".failed-stale.2"), "run 2");
    EXPECT_EQ(read_file(p + ".failed-stale.3"), "run 3");
}

TEST_F(Quarantine, GapInNamesIsFilledFirst) {
    const std::string p = at("r_U.csv");
    // With the plain name and ".2" taken, the new copy must become ".1": the first free name is
    // used, not the one after the highest.
    write_file(p + ".failed-stale", "old0");
    write_file(p + ".failed-stale.2", "old2");
    write_file(p, "new");
    ASSERT_TRUE(quarantine_exact_result_files({p}, nullptr).ok);
    EXPECT_EQ(read_file(p + ".failed-stale.1"), "new");
    EXPECT_EQ(read_file(p + ".failed-stale"), "old0");
    EXPECT_EQ(read_file(p + ".failed-stale.2"), "old2");
}

TEST_F(Quarantine, Failures) {
    // A plain file serves as the parent of one entry and a directory as another entry, which gives
    // two different failures ahead of the one good file.
    write_file(at("plain"), "x");
    fs::create_directories(at("adir"));
    write_file(at("ok.asc2"), "ok");
    const std::vector<std::string> list = {at("plain/x.asc2"), at("adir"), at("ok.asc2")};
    std::ostringstream log;
    const ArtifactResult r = quarantine_exact_result_files(list, &log);
    const std::string m1 = "结果字段隔离失败 path=" + at("plain/x.asc2") + " detail=字段父路径不是目录";
    const std::string m2 = "结果字段隔离失败 path=" + at("adir") + " detail=目标不是普通文件";
    EXPECT_FALSE(r.ok);
    // The path is that of the first failure only, while the message joins both with a full-width
    // semicolon and the log gives each its own line.
    EXPECT_EQ(r.path, at("plain/x.asc2"));
    EXPECT_EQ(r.message, m1 + "；" + m2);
    EXPECT_EQ(log.str(), "[ERROR] " + m1 + "\n[ERROR] " + m2 + "\n");
    // The failures stop nothing: the later file is still moved aside.
    EXPECT_TRUE(fs::is_directory(at("adir")));
    EXPECT_EQ(read_file(at("ok.asc2.failed-stale")), "ok");
}

TEST_F(Quarantine, AllNamesTaken) {
    const std::string p = at("r.asc2");
    write_file(p, "current");
    write_file(p + ".failed-stale", "");
    // Together with the plain suffix this takes 10000 names, the whole range that is tried. A
    // larger range would find a free name and break the test.
    for (int i = 1; i <= 9999; ++i) write_file(p + ".failed-stale." + std::to_string(i), "");
    std::ostringstream log;
    const ArtifactResult r = quarantine_exact_result_files({p}, &log);
    const std::string m = "结果字段隔离失败 path=" + p + " detail=failed-stale 名称耗尽或源文件未移除";
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, m);
    // With no name left, the source must stay where it is with its content intact.
    EXPECT_EQ(read_file(p), "current");
}

// Runs body in a child process as an unprivileged user (the super-user is not
// bound by directory permissions); returns the child's exit code.
template <class Body>
int run_unprivileged(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, since a process that has given up root may no longer change
        // it. Code 100 means that lowering the rights failed, so bodies should return smaller
        // numbers.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // _exit ends the child without returning into the test. Otherwise it would run the
        // fixture's TearDown, delete the folder the parent still uses, and print test output a
        // second time.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 101 stands for a child that did not exit normally, for example one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(Quarantine, ReadOnlyDirectory) {
    const std::string p = at("ro/r.asc2");
    fs::create_directories(at("ro"));
    write_file(p, "keep");
    // mkdtemp makes the folder accessible to its owner only; the child's user must be able to pass
    // through it.
    fs::permissions(dir, fs::perms::all);
    // The file itself is open to everyone, so only the missing write permission on its directory
    // can cause the failure.
    fs::permissions(p, fs::perms::all);
    fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // A failed EXPECT in the child would be recorded only in the child's memory, so each check has
    // its own return code, which the parent compares with 0.
    const int rc = run_unprivileged([&] {
        std::ostringstream log;
        const ArtifactResult r = quarantine_exact_result_files({p}, &log);
        if (r.ok) return 1;
        if (r.path != p) return 2;
        const std::string m1 = "结果字段隔离失败 path=" + p + " detail=原子占位到 " + p +
                               ".failed-stale 失败：hard_link=";
        // Both the hard link and the copy must have been tried, and the message must name both
        // errors.
        if (r.message.rfind(m1, 0) != 0 || r.message.find("；copy=") == std::string::npos) return 3;
        const std::string m2 =
            "；结果字段隔离失败 path=" + p + " detail=failed-stale 名称耗尽或源文件未移除";
        // The size is checked first because the unsigned subtraction below would wrap for a
        // shorter message.
        if (r.message.size() < m2.size() ||
            r.message.compare(r.message.size() - m2.size(), m2.size(), m2) != 0)
            return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(p), "keep");
    EXPECT_FALSE(fs::exists(p + ".failed-stale"));
}

TEST_F(Quarantine, SourceThatCannotBeRemovedKeepsItsCopy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a file owned by another user";
    // In a sticky directory only the owner may remove a file, but anyone may copy it.
    const std::string p = at("sticky/r.asc2");
    fs::create_directories(at("sticky"));
    fs::permissions(dir, fs::perms::all);
    fs::permissions(at("sticky"), fs::perms::all | fs::perms::sticky_bit);
    write_file(p, "data");
    // The file belongs to root and others may read it, so the child can copy its content but not
    // delete it from the sticky directory.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
    const int rc = run_unprivileged([&] {
        const ArtifactResult r = quarantine_exact_result_files({p}, nullptr);
        if (r.ok) return 1;
        const std::string m1 = "结果字段隔离失败 path=" + p + " detail=已保留隔离副本 " + p +
                               ".failed-stale，但删除源文件失败：";
        const std::string m2 =
            "；结果字段隔离失败 path=" + p + " detail=failed-stale 名称耗尽或源文件未移除";
        if (r.message.rfind(m1, 0) != 0) return 2;
        if (r.message.find(m2) == std::string::npos) return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(p), "data");
    // The copy is kept although the source could not be deleted, so the data exists under both
    // names and the call still reports failure.
    EXPECT_EQ(read_file(p + ".failed-stale"), "data");
}

TEST_F(Quarantine, InputsAreNeverMoved) {
    const std::string deck = at("beam.inp");
    const std::string field = at("beam.ntfield");
    write_file(deck, "*NODE");
    write_file(field, "T");
    write_file(at("beam.asc2"), "old");
    // The deck reached the list under another spelling of its path.
    const std::vector<std::string> list = {(dir / "." / "BEAM.INP").string(), field,
                                           at("beam.asc2")};
    // The third argument lists the inputs to protect; the empty entry in it must do no harm.
    // Leaving a protected file in place is not a failure, so ok stays true and the real result
    // after it is still moved.
    const ArtifactResult r = quarantine_exact_result_files(list, nullptr, {deck, "", field});
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(read_file(deck), "*NODE");
    EXPECT_EQ(read_file(field), "T");
    EXPECT_FALSE(fs::exists(at("beam.asc2")));
    EXPECT_TRUE(fs::exists(at("beam.asc2.failed-stale")));
}

TEST_F(Quarantine, RemoveExact) {
    write_file(at("a.csv"), "a");
    fs::create_directories(at("full"));
    // A plain remove would delete an empty directory; the file inside makes the removal fail.
    write_file(at("full/x"), "x");
    std::ostringstream log;
    const ArtifactResult r =
        remove_exact_result_files({at("a.csv"), at("missing"), "", at("full")}, &log);
    EXPECT_FALSE(fs::exists(at("a.csv")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.path, at("full"));
    // Only the beginning is compared, because the text after "detail=" is left open here.
    EXPECT_EQ(r.message.rfind("结果字段删除失败 path=" + at("full") + " detail=", 0), 0u) << r.message;
    EXPECT_TRUE(fs::exists(at("full/x")));
}
