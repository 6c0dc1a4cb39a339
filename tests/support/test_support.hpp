#pragma once
// What the tests of every room share: one scratch-folder helper, one way to run
// the built program (to its end, or started and followed while it runs) and
// one reader of _U.csv tables.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qlr_test {

// Built with the address sanitizer: its shadow memory and its leak check at
// exit change what a run's limits and timings may be.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A fresh folder in the temporary directory, named by tag, the process id and
// the running test, removed with everything in it when the helper goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = tag + std::to_string(::getpid());
        if (t) name += std::string("_") + t->test_suite_name() + "_" + t->name();
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised test names
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes text to name inside the folder and returns the file's path.
    std::string file(const std::string& name, const std::string& text) const {
        const std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ProgramRun {
    int code = -1;    // exit code; -1 when the program did not exit by itself
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
    double seconds = 0.0;  // wall time of the child
    long max_rss_kb = 0;   // the child's peak resident set
    double cpu_seconds = 0.0;  // the child's user plus system time
};

namespace detail {

// In the child: cwd, environment additions, argv[0] "quellarion", then exec.
[[noreturn]] inline void exec_program(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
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

inline void fill_status(ProgramRun& r, int status) {
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

}  // namespace detail

// Runs the program in cwd to its end; env entries "NAME=value" are added to
// its environment. Standard output and error are captured.
inline ProgramRun run_program(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}) {
    const std::filesystem::path out_file = cwd / ".qlr_test_stdout";
    const std::filesystem::path err_file = cwd / ".qlr_test_stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        detail::exec_program(cwd, args, env);
    }
    const auto started = std::chrono::steady_clock::now();
    ProgramRun r;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        detail::fill_status(r, status);
        r.max_rss_kb = usage.ru_maxrss;
        r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
    std::filesystem::remove(err_file, ec);
    return r;
}

// The program started in cwd with its standard output on a pipe that the test
// reads, so that the test can act when a given line appears. fill_pipe() fills
// that pipe to the brim: the program's next line then blocks until finish()
// drains it, which holds the program at a known point.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {})
        : err_file_(cwd / ".qlr_test_stderr") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int e = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (e < 0) _exit(127);
            dup2(fds[1], 1);
            dup2(e, 2);
            close(fds[0]);
            close(fds[1]);
            detail::exec_program(cwd, args, env);
        }
        read_fd_ = fds[0];
        // A second open of the pipe's write end: its non-blocking mode must
        // not reach the program's own descriptor.
        fill_fd_ = open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), O_WRONLY | O_NONBLOCK);
        close(fds[1]);
    }
    ~RunningProgram() {
        if (pid_ > 0 && !reaped_) {
            if (!exited_) kill(pid_, SIGKILL);
            finish();
        }
        if (read_fd_ >= 0) close(read_fd_);
        if (fill_fd_ >= 0) close(fill_fd_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }

    // Reads standard output until it holds text (true) or the time is up or
    // the output ends (false).
    bool wait_for(const std::string& text, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{read_fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(read_fd_, buf, sizeof buf);
            if (n <= 0) return false;
            out_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    void fill_pipe() {
        if (fill_fd_ < 0) return;
        const char filler[4096] = {};
        while (write(fill_fd_, filler, sizeof filler) > 0) {
        }
        while (write(fill_fd_, filler, 1) == 1) {
        }
        filler_ = true;
    }

    // After fill_pipe: waits until the program's main thread sleeps in a write
    // to the full pipe (true), or the time is up (false).
    bool wait_blocked_on_output(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        const std::string wchan = "/proc/" + std::to_string(pid_) + "/wchan";
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(wchan);
            std::string where;
            std::getline(in, where);
            // "pipe_write", or "anon_pipe_write" on newer kernels.
            const std::string tail = "pipe_write";
            if (where.size() >= tail.size() && where.compare(where.size() - tail.size(), tail.size(), tail) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Waits up to seconds for the program to end by itself, without reading
    // its output (a full pipe stays full); true when it ended. finish() then
    // reports how.
    bool exits_within(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pid_ > 0 && !exited_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exited_;
    }

    // Drains standard output to its end and waits for the program.
    ProgramRun finish() {
        if (fill_fd_ >= 0) {
            close(fill_fd_);
            fill_fd_ = -1;
        }
        char buf[65536];
        ssize_t n;
        while ((n = read(read_fd_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<std::size_t>(n));
        ProgramRun r;
        int status = 0;
        if (exited_) detail::fill_status(r, status_);
        else if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) detail::fill_status(r, status);
        reaped_ = true;
        if (filler_) out_.erase(std::remove(out_.begin(), out_.end(), '\0'), out_.end());
        r.out = out_;
        r.err = slurp(err_file_);
        std::error_code ec;
        std::filesystem::remove(err_file_, ec);
        return r;
    }

private:
    std::filesystem::path err_file_;
    pid_t pid_ = -1;
    int read_fd_ = -1;
    int fill_fd_ = -1;
    bool reaped_ = false;
    bool exited_ = false;
    int status_ = 0;
    bool filler_ = false;
    std::string out_;
};

// The displacements of a written _U.csv table by node id (header skipped).
inline std::map<int, std::array<double, 3>> read_u_csv(const std::string& path) {
    std::map<int, std::array<double, 3>> out;
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string a, b, c, d;
        std::getline(ls, a, ',');
        std::getline(ls, b, ',');
        std::getline(ls, c, ',');
        std::getline(ls, d, ',');
        out[std::stoi(a)] = {std::stod(b), std::stod(c), std::stod(d)};
    }
    return out;
}

}  // namespace qlr_test
