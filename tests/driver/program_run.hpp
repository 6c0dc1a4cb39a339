#pragma once
// Runs the built program in a directory of the test's choosing and captures
// its exit code, standard output and standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qlr_test {

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
    double seconds = 0.0;  // wall time of the child
    long max_rss_kb = 0;   // the child's peak resident set
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// argv[0] is "quellarion"; env entries "NAME=value" are added to the child's environment.
inline ProgramRun run_program(const std::filesystem::path& cwd,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}) {
    const std::filesystem::path out_file = cwd / ".qlr_test_stdout";
    const std::filesystem::path err_file = cwd / ".qlr_test_stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> argv;
        std::string name = "quellarion";
        argv.push_back(name.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(QLR_PROGRAM, argv.data());
        _exit(127);
    }
    const auto started = std::chrono::steady_clock::now();
    ProgramRun r;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
        r.max_rss_kb = usage.ru_maxrss;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
    std::filesystem::remove(err_file, ec);
    return r;
}

}  // namespace qlr_test
