#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "results/checked_output.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

// A result file carries its final name only once it is complete.
TEST(CheckedOutput, WritesUnderTheTemporaryNameUntilFinished) {
    const qlr_test::ScratchDir d("qlr_checked_");
    const std::string target = (d / "r_U.csv").string();
    d.file("r_U.csv", "earlier run\n");
    std::ofstream out = open_checked_output(target);
    out << "node,ux\n1,0\n";
    EXPECT_EQ(qlr_test::slurp(target), "earlier run\n");
    EXPECT_TRUE(fs::exists(target + ".tmp"));
    finish_checked_output(out, target);
    EXPECT_EQ(qlr_test::slurp(target), "node,ux\n1,0\n");
    EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST(CheckedOutput, FailedWriteLeavesTheTargetAndNoTemporary) {
    const qlr_test::ScratchDir d("qlr_checked_");
    const std::string target = (d / "r.asc2").string();
    d.file("r.asc2", "earlier run\n");
    std::ofstream out = open_checked_output(target);
    out << "half";
    out.setstate(std::ios::badbit);  // as a full disk leaves it
    try {
        finish_checked_output(out, target);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "写入失败: " + target);
    }
    EXPECT_EQ(qlr_test::slurp(target), "earlier run\n");
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    EXPECT_THROW(open_checked_output((d / "no_such_dir" / "x.csv").string()), std::runtime_error);
}

// A link at the target, or at the temporary's name, is replaced by the
// finished file and never written through.
TEST(CheckedOutput, LinksAtTheTargetOrItsTemporaryAreReplacedNotFollowed) {
    const qlr_test::ScratchDir d("qlr_checked_");
    const std::string real = d.file("real.csv", "elsewhere\n");
    const std::string link = (d / "link.csv").string();
    fs::create_symlink(real, link);
    fs::create_symlink(d / "hijack.csv", link + ".tmp");  // dangling
    std::ofstream out = open_checked_output(link);
    out << "data\n";
    finish_checked_output(out, link);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(qlr_test::slurp(link), "data\n");
    EXPECT_EQ(qlr_test::slurp(real), "elsewhere\n");
    EXPECT_FALSE(fs::exists(d / "hijack.csv"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link + ".tmp")));
}

// Early disk writes change nothing in what the file holds, and a target that is
// not a regular file (here a named pipe, whose second opening for writing could
// wait for a reader) is left alone.
TEST(CheckedOutput, EarlyWritebackKeepsTheTextAndLeavesOtherTargetsAlone) {
    const qlr_test::ScratchDir d("qlr_checked_");
    const std::string target = (d / "r.asc2").string();
    std::ofstream out = open_checked_output(target);
    {
        const EarlyWriteback writeback(target);
        out << std::string(1 << 20, 'a') << std::flush;
        writeback.start();
        out << "end\n";
        writeback.start();
    }
    finish_checked_output(out, target);
    EXPECT_EQ(qlr_test::slurp(target), std::string(1 << 20, 'a') + "end\n");

    const std::string pipe = (d / "pipe.asc2").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const EarlyWriteback none(pipe);  // would block here if it opened the pipe
    none.start();
    EXPECT_FALSE(fs::exists(pipe + ".tmp"));
}
