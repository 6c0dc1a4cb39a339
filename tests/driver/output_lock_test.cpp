#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/input_diagnostics.hpp"
#include "driver/output_lock.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

namespace {

class LockDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qlr_lock_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

std::string busy_message(const std::string& lock) {
    return "结果目录正在使用或不可写，请为本次任务选择独立目录: " + lock;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Exit code of a child process that tries to take the lock: 0 taken, 1 busy.
int child_tries_lock(const std::string& lock) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            OutputLockHandle h = lock_output_file(lock);
            _exit(0);
        } catch (const LiveResultsBusyError&) {
            _exit(1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

}  // namespace

TEST_F(LockDir, SecondAcquireFailsInSameProcessUntilReleased) {
    const std::string lock = (dir / "beam.results.lock").string();
    OutputLockHandle first = lock_output_file(lock);
    OutputLockHandle share = first;  // a second share keeps the lock held
    try {
        lock_output_file(lock);
        ADD_FAILURE() << "second acquire succeeded";
    } catch (const LiveResultsBusyError& e) {
        EXPECT_EQ(std::string(e.what()), busy_message(lock));
    }
    first.reset();
    EXPECT_THROW(lock_output_file(lock), LiveResultsBusyError);
    share.reset();
    EXPECT_NO_THROW(lock_output_file(lock));
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(fs::file_size(lock), 0u);
}

TEST_F(LockDir, ExcludesOtherProcesses) {
    const std::string lock = (dir / "beam.results.lock").string();
    {
        OutputLockHandle held = lock_output_file(lock);
        EXPECT_EQ(child_tries_lock(lock), 1);
    }
    EXPECT_EQ(child_tries_lock(lock), 0);
    // Different stems share a directory freely.
    OutputLockHandle a = lock_output_file(lock);
    EXPECT_NO_THROW(lock_output_file((dir / "other.results.lock").string()));
}

TEST_F(LockDir, UnopenableLockFileIsBusy) {
    const std::string lock = (dir / "missing" / "x.results.lock").string();
    try {
        lock_output_file(lock);
        ADD_FAILURE() << "lock in a missing directory succeeded";
    } catch (const LiveResultsBusyError& e) {
        EXPECT_EQ(std::string(e.what()), busy_message(lock));
    }
}

TEST_F(LockDir, AtomicReplace) {
    const fs::path target = dir / "m.json";
    std::ofstream(target) << "old";
    std::ofstream(dir / "m.json.tmp") << "new";
    atomic_replace_file((dir / "m.json.tmp").string(), target.string());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::exists(dir / "m.json.tmp"));

    // A missing target directory fails at once, and the temporary file stays.
    std::ofstream(dir / "n.tmp") << "x";
    const std::string missing = (dir / "nodir" / "n.json").string();
    const auto t0 = std::chrono::steady_clock::now();
    try {
        atomic_replace_file((dir / "n.tmp").string(), missing);
        ADD_FAILURE() << "replace into a missing directory succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法原子发布结果: " + missing);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(dir / "n.tmp"));
}

// Moves made together end as the same moves one after the other: those before
// a failing one are made, the failing one and the rest are not.
TEST_F(LockDir, ReplacementsMadeTogether) {
    fs::create_directories(dir / "sub");
    const auto p = [&](const std::string& name) { return (dir / name).string(); };
    std::ofstream(p("a")) << "old a";
    for (const char* name : {"a.tmp", "b.tmp", "sub/c.tmp"}) std::ofstream(p(name)) << name;
    atomic_replace_files({{p("a.tmp"), p("a")}, {p("b.tmp"), p("b")}, {p("sub/c.tmp"), p("sub/c")}});
    EXPECT_EQ(read_file(p("a")), "a.tmp");
    EXPECT_EQ(read_file(p("b")), "b.tmp");
    EXPECT_EQ(read_file(p("sub/c")), "sub/c.tmp");
    EXPECT_FALSE(fs::exists(p("a.tmp")) || fs::exists(p("b.tmp")) || fs::exists(p("sub/c.tmp")));

    for (const char* name : {"d.tmp", "f.tmp"}) std::ofstream(p(name)) << name;
    try {
        // e.tmp was never written.
        atomic_replace_files({{p("d.tmp"), p("d")}, {p("e.tmp"), p("e")}, {p("f.tmp"), p("f")}});
        ADD_FAILURE() << "a missing temporary was moved";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法原子发布结果: " + p("e"));
    }
    EXPECT_EQ(read_file(p("d")), "d.tmp");
    EXPECT_FALSE(fs::exists(p("e")) || fs::exists(p("f")));
    EXPECT_TRUE(fs::exists(p("f.tmp")));
    EXPECT_NO_THROW(atomic_replace_files({}));
}

// A file moved on again is one move from its first name to its last; moves of
// other files stay as they are, in order.
TEST(MoveChains, AChainIsOneMoveFromItsFirstNameToItsLast) {
    const std::vector<FileReplacement> joined =
        joined_move_chains({{"f.tmp.tmp", "f.tmp"}, {"f.tmp", "f"}, {"g.tmp", "g"}, {"h.tmp", "h"}, {"h", "i"}});
    EXPECT_EQ(joined, (std::vector<FileReplacement>{{"f.tmp.tmp", "f"}, {"g.tmp", "g"}, {"h.tmp", "i"}}));
    EXPECT_TRUE(joined_move_chains({}).empty());
}

// A recorder takes the moves in order and makes none of them; made later, they
// leave what the calls would have left at once.
TEST_F(LockDir, RecordedReplacementsAreMadeLater) {
    std::ofstream(dir / "a.tmp.tmp") << "a";
    std::ofstream(dir / "b.tmp") << "b";
    const std::string a_tmp_tmp = (dir / "a.tmp.tmp").string(), a_tmp = (dir / "a.tmp").string();
    const std::string a = (dir / "a").string(), b_tmp = (dir / "b.tmp").string(), b = (dir / "b").string();
    std::vector<FileReplacement> outer_moves, inner_moves;
    {
        ReplacementRecorder outer;
        atomic_replace_file(a_tmp_tmp, a_tmp);
        {
            ReplacementRecorder inner;
            atomic_replace_file(b_tmp, b);
            // Written in place: nothing to move, nothing recorded.
            atomic_replace_file(b, b);
            inner_moves = inner.take();
            EXPECT_TRUE(inner.take().empty());
        }
        atomic_replace_file(a_tmp, a);
        outer_moves = outer.take();
    }
    EXPECT_EQ(inner_moves, (std::vector<FileReplacement>{{b_tmp, b}}));
    EXPECT_EQ(outer_moves, (std::vector<FileReplacement>{{a_tmp_tmp, a_tmp}, {a_tmp, a}}));
    EXPECT_TRUE(fs::exists(a_tmp_tmp));
    EXPECT_FALSE(fs::exists(a_tmp) || fs::exists(a) || fs::exists(b));

    // Without a recorder the calls move at once again.
    for (const auto& [from, to] : outer_moves) atomic_replace_file(from, to);
    for (const auto& [from, to] : inner_moves) atomic_replace_file(from, to);
    EXPECT_EQ(read_file(a), "a");
    EXPECT_EQ(read_file(b), "b");
    EXPECT_FALSE(fs::exists(a_tmp_tmp) || fs::exists(a_tmp) || fs::exists(b_tmp));
}
