#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/program_run.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kBarDeck = fs::path(QLR_TEST_DECKS) / "static" / "bar_axial.inp";

// Runs the program file `program` (a copy, say) in cwd; stdout and stderr together.
qlr_test::ProgramRun run_copy(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& args) {
    const fs::path out = cwd / ".qlr_copy_output";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        std::string name = "quellarion";
        argv.push_back(name.data());
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    qlr_test::ProgramRun r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = qlr_test::slurp(out);
    return r;
}

}  // namespace

// PETSc and Open MPI come only with the multigrid module: a run on the direct
// backend never maps them.
TEST(MultigridModule, DirectRunLoadsNoPetsc) {
    qlr_test::ScratchDir dir("qlr_mg_module_");
    fs::copy_file(kBarDeck, dir.path() / "bar.inp");
    const qlr_test::ProgramRun r =
        qlr_test::run_program(dir.path(), {"-inp", "bar.inp", "-out", "R"}, {"LD_DEBUG=files"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_NE(r.err.find("libgomp"), std::string::npos) << "the loader reported no file at all";
    EXPECT_EQ(r.err.find("libpetsc"), std::string::npos);
    EXPECT_EQ(r.err.find("libmpi"), std::string::npos);
    EXPECT_EQ(r.err.find("libquellarion_multigrid"), std::string::npos);
}

// The module is looked for next to the program: without it the multigrid
// backend is refused at the start with its code and the file it looked for;
// placed beside the program, the same run goes ahead.
TEST(MultigridModule, MissingModuleIsRefusedAtTheStart) {
    qlr_test::ScratchDir dir("qlr_mg_module_");
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(QLR_PROGRAM, bin / "quellarion");
    fs::copy_file(kBarDeck, dir.path() / "bar.inp");
    const std::vector<std::string> args = {"-inp", "bar.inp", "-out", "R", "--sparse-backend", "amgcl", "-check"};

    const qlr_test::ProgramRun missing = run_copy(bin / "quellarion", dir.path(), args);
    EXPECT_EQ(missing.code, 1) << missing.out;
    EXPECT_NE(missing.out.find("[DIRECT_BACKEND_UNAVAILABLE] 请求 AMGCL 多重网格后端，但无法加载其模块 " +
                               (bin / "libquellarion_multigrid.so").string() + ": "),
              std::string::npos)
        << missing.out;

    fs::copy_file(fs::path(QLR_PROGRAM).parent_path() / "libquellarion_multigrid.so", bin / "libquellarion_multigrid.so");
    const qlr_test::ProgramRun found = run_copy(bin / "quellarion", dir.path(), args);
    EXPECT_EQ(found.code, 0) << found.out;
    EXPECT_EQ(found.out.find("DIRECT_BACKEND_UNAVAILABLE"), std::string::npos) << found.out;
}
