// scripts/setup.sh run on stand-in source trees: a build that fails must fail
// the script with the compiler's message shown; one that builds is quiet; extra
// cmake arguments reconfigure an existing build folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::slurp;

namespace {

// Two parent_path() calls climb from the decks folder to the root: /r/tests/decks gives /r/tests,
// then /r. A trailing slash in the macro would use up one of them.
const fs::path kSetup = fs::path(QLR_TEST_DECKS).parent_path().parent_path() / "scripts" / "setup.sh";

struct ScriptRun {
    int code = -1;
    std::string output;
};

class SetupScript : public ::testing::Test {
protected:
    // A source tree holding a copy of the script and a one-file project.
    void make_tree(const std::string& source) {
        fs::create_directories(tree.path() / "scripts");
        // run() passes only the build folder on the command line, so the copy's place inside the
        // tree is what ties the script to this project.
        fs::copy_file(kSetup, tree.path() / "scripts" / "setup.sh");
        tree.file("CMakeLists.txt",
                  "cmake_minimum_required(VERSION 3.20)\nproject(standin LANGUAGES CXX)\n"
                  "option(STANDIN_FLAG \"a flag\" OFF)\nadd_executable(standin main.cpp)\n");
        tree.file("main.cpp", source);
    }
    ScriptRun run(const std::string& extra = "") {
        const fs::path out = tree.path() / "script.out";
        // The paths are quoted, but extra is left bare so that the shell splits it into separate
        // arguments, or into none when empty. Since 2>&1 follows the file redirection, both
        // streams land in script.out, which each run overwrites.
        const std::string cmd = "QLR_BUILD_JOBS=1 bash '" + (tree.path() / "scripts" / "setup.sh").string() + "' '" +
                                (tree.path() / "build").string() + "' " + extra + " >'" + out.string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, whose exit code is readable only after a normal exit;
        // any other end becomes -1, which no exit code can equal.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out)};
    }
    qlr_test::ScratchDir tree{"qlr_setup_"};
};

TEST_F(SetupScript, FailedBuildFailsTheScriptAndShowsTheCompilerError) {
    make_tree("int main() { return undeclared_name_in_standin; }\n");
    const ScriptRun r = run();
    EXPECT_NE(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("undeclared_name_in_standin"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("setup.sh: build failed"), std::string::npos) << r.output;
}

TEST_F(SetupScript, GoodBuildIsQuietAndExtraArgumentsReconfigure) {
    make_tree("int main() { return 0; }\n");
    const ScriptRun first = run();
    EXPECT_EQ(first.code, 0) << first.output;
    EXPECT_TRUE(fs::exists(tree.path() / "build" / "standin"));
    const ScriptRun again = run();
    EXPECT_EQ(again.code, 0) << again.output;
    EXPECT_EQ(again.output, "") << "nothing to do is said with silence";
    // The option defaults to OFF, so ON in the cache shows that the argument reached cmake
    // although the folder was already configured.
    const ScriptRun flagged = run("-DSTANDIN_FLAG=ON");
    EXPECT_EQ(flagged.code, 0) << flagged.output;
    EXPECT_NE(slurp(tree.path() / "build" / "CMakeCache.txt").find("STANDIN_FLAG:BOOL=ON"), std::string::npos);
}

}  // namespace
