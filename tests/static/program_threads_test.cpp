#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the program with the caller's environment minus OMP_WAIT_POLICY and
// GOMP_SPINCOUNT, plus
// `extra`; the OpenMP runtime describes the settings it loaded with on stderr.
std::string program_stderr(const std::vector<std::string>& extra) {
    const std::filesystem::path err =
        std::filesystem::temp_directory_path() / ("qlr_threads_" + std::to_string(getpid()) + ".err");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0 && std::strncmp(*e, "OMP_DISPLAY_ENV=", 16) != 0 &&
            std::strncmp(*e, "GOMP_SPINCOUNT=", 15) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("OMP_DISPLAY_ENV=VERBOSE");
    env.insert(env.end(), extra.begin(), extra.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0) _exit(127);
        dup2(fd, 2);
        dup2(null, 1);
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        char name[] = "quellarion";
        char version[] = "--version";
        char* argv[] = {name, version, nullptr};
        execve(QLR_PROGRAM, argv, envp.data());
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(err);
    std::stringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(err);
    return ss.str();
}

// The spin count of the last OpenMP start-up the process went through.
std::string last_spin_count(const std::string& text) {
    const std::string key = "GOMP_SPINCOUNT = '";
    const auto p = text.rfind(key);
    if (p == std::string::npos) return "";
    const auto q = text.find('\'', p + key.size());
    return text.substr(p + key.size(), q - p - key.size());
}

int startups(const std::string& text) {
    int n = 0;
    for (auto p = text.find("OPENMP DISPLAY ENVIRONMENT BEGIN"); p != std::string::npos;
         p = text.find("OPENMP DISPLAY ENVIRONMENT BEGIN", p + 1))
        ++n;
    return n;
}

// The environment the running program ended up with (and, when asked, the
// name the system shows for it): the run is held while it prints its banner
// into a pipe that is full before it starts.
std::string running_environment(const std::vector<std::string>& extra, std::string* comm = nullptr,
                                 const char* program_name = "quellarion") {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qlr_start_env_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0 && std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0)
            env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    const std::string deck = (std::filesystem::path(QLR_TEST_DECKS).parent_path().parent_path() / "examples" / "cantilever.inp").string();
    const std::string out = (dir / "out").string();
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // A second open of the write end fills the pipe without making the
    // program's own end non-blocking.
    const int fill = open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(fill, 0);
    const char filler[4096] = {};
    while (write(fill, filler, sizeof filler) > 0) {
    }
    while (write(fill, filler, 1) == 1) {
    }
    close(fill);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0) _exit(127);
        dup2(fds[1], 1);
        dup2(null, 2);
        close(fds[0]);
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {program_name, "-inp", deck, "-out", out};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execve(QLR_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    // The environment is read while the program can only be in its banner.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    for (int k = 0; k < 30000; ++k) {
        std::ifstream in(wchan);
        std::string where;
        std::getline(in, where);
        if (where.size() >= 10 && where.compare(where.size() - 10, 10, "pipe_write") == 0) break;
        usleep(1000);
    }
    std::string text;
    if (comm != nullptr) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::getline(in, *comm);
    }
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    char buf[4096];
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::remove_all(dir);
    return text;
}

bool has_entry(const std::string& environ_text, const std::string& entry) {
    return environ_text.find(std::string(1, '\0') + entry + '\0') != std::string::npos ||
           environ_text.rfind(entry + '\0', 0) == 0;
}

}  // namespace

TEST(ProgramThreads, WaitsPassivelyAndLeavesTheHeapAsTheUserChose) {
    const std::string own = running_environment({});
    EXPECT_EQ(own.find("GLIBC_TUNABLES="), std::string::npos);
    EXPECT_TRUE(has_entry(own, "OMP_WAIT_POLICY=passive"));

    const std::string chosen = running_environment({"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "OMP_WAIT_POLICY=active"});
    EXPECT_TRUE(has_entry(chosen, "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"));
    EXPECT_TRUE(has_entry(chosen, "OMP_WAIT_POLICY=active"));
    EXPECT_FALSE(has_entry(chosen, "OMP_WAIT_POLICY=passive"));
}

TEST(ProgramThreads, WaitsPassivelyUnlessTheUserChose) {
    // The program starts itself again before the runtime loads: it starts once.
    // Whether it spins briefly first depends on the machine's load just then.
    const std::string own = program_stderr({});
    EXPECT_EQ(startups(own), 1) << own;
    const std::string spin = last_spin_count(own);
    EXPECT_TRUE(spin == "0" || spin == "1000") << own;

    const std::string own_spin = program_stderr({"GOMP_SPINCOUNT=250"});
    EXPECT_EQ(startups(own_spin), 1) << own_spin;
    EXPECT_EQ(last_spin_count(own_spin), "250") << own_spin;

    const std::string chosen = program_stderr({"OMP_WAIT_POLICY=active"});
    EXPECT_EQ(startups(chosen), 1) << chosen;
    EXPECT_NE(last_spin_count(chosen), "0") << chosen;
}

TEST(ProgramThreads, TheRestartedProgramKeepsTheNameItWasStartedBy) {
    std::string comm;
    const std::string own = running_environment({}, &comm);
    ASSERT_TRUE(has_entry(own, "OMP_WAIT_POLICY=passive")) << "the program did not start itself again";
    EXPECT_EQ(comm, "quellarion");
    // A path's last component; the system keeps 15 bytes of a name.
    running_environment({}, &comm, "/opt/solvers/quellarion-nightly-build");
    EXPECT_EQ(comm, "quellarion-nigh");
}
