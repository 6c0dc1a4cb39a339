// Runs that are interrupted, that cannot write where they were asked to, and
// decks whose file names are not UTF-8, through the built program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/json_check.hpp"
#include "driver/live_results.hpp"
#include "results/program_test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::JsonCheck;
using qlr_test::ProgramRun;
using qlr_test::RunningProgram;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

// A cantilever block of n x n x n C3D8 bricks, held at x = 0, pulled at x = 1.
std::string block_deck(int n) {
    const qlr_test::BrickBar bar{n, n, n, 1.0, 1.0, 1.0};
    std::ostringstream d;
    d << "*HEADING\nblock\n" << bar.mesh("C3D8", "ALL") << bar.end_nset("FIX", 0) << bar.end_nset("TIP", n)
      << "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000., 0.3\n*SOLID SECTION, ELSET=ALL, MATERIAL=STEEL\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nFIX, 1, 3\n*CLOAD\nTIP, 1, 1.\n*END STEP\n";
    return d.str();
}

// Files under their final result names: none may exist after a failed run.
const char* const kResultNames[] = {".asc2", "_U.csv", "_NT.csv", "_PEEQ.csv", ".sta"};

class RunSafety : public qlr_test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        env = {"TMPDIR=" + tmp.string()};
    }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // The one fallback summary with this file name under TMPDIR, or "".
    std::string fallback_summary(const std::string& name) const {
        for (const auto& e : fs::recursive_directory_iterator(tmp))
            if (e.path().filename() == name) return slurp(e.path());
        return "";
    }
    // Checks the FAILED record an interrupted run must leave behind.
    void expect_cancelled_record(const std::string& stem, const std::string& phase) {
        const std::string message = "[RESOURCE_LIMIT_EXCEEDED] phase=" + phase + "；用户取消求解";
        const std::string manifest = slurp(rd() / (stem + ".results.json"));
        EXPECT_TRUE(JsonCheck::valid(manifest)) << manifest;
        EXPECT_NE(manifest.find("\"status\":\"FAILED\",\"error\":\"" + message + "\""), std::string::npos)
            << manifest;
        const std::string summary = slurp(rd() / (stem + ".summary.json"));
        EXPECT_TRUE(JsonCheck::valid(summary)) << summary;
        EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"stage\": \"SOLVE\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"error_code\": \"RESOURCE_LIMIT_EXCEEDED\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"message\": \"" + message + "\""), std::string::npos) << summary;
        for (const char* suffix : kResultNames)
            EXPECT_FALSE(fs::exists(rd() / (stem + suffix))) << stem + suffix;
        for (const auto& e : fs::directory_iterator(rd()))
            EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        // The earlier run's COMPLETED summary was moved aside, not left beside.
        EXPECT_EQ(slurp(rd() / (stem + ".summary.json.failed-stale")), "{\"status\": \"COMPLETED\"}\n");
    }
    fs::path tmp;
    std::vector<std::string> env;
};

// Enough equations for the sparse path; the test holds the run at the phase
// it wants by filling the pipe of its standard output, so the size does not
// need to buy time. Small enough that the phase after the held line ends well
// within the cancel watchdog's grace, even on a busy machine.
constexpr int kBlock = 10;

TEST_F(RunSafety, SigintDuringTheFactorisationEndsFailedAtItsGuard) {
    write("block.inp", block_deck(kBlock));
    write("Result/block.summary.json", "{\"status\": \"COMPLETED\"}\n");
    write("Result/block.asc2", "earlier run");
    RunningProgram p(dir, {"-v", "--cpus", "3", "block.inp"}, env);
    // The next line is written after the assembly's guard, right before the
    // factorisation starts: the full pipe holds the run there.
    ASSERT_TRUE(p.wait_for("[求解] STEP-1 | 增量 1", 120)) << p.out();
    p.fill_pipe();
    ASSERT_TRUE(p.wait_blocked_on_output(120));
    ASSERT_EQ(p.out().find("phase=sparse_assembly"), std::string::npos) << "too late";
    // Running: the earlier summary and results are no longer under their names.
    EXPECT_FALSE(fs::exists(rd() / "block.summary.json"));
    EXPECT_FALSE(fs::exists(rd() / "block.asc2"));
    ASSERT_EQ(kill(p.pid(), SIGINT), 0);
    const ProgramRun r = p.finish();
    EXPECT_EQ(r.code, 1) << r.err;
    // The run stops at the guard before the factorisation; on a machine so busy
    // that the assembly outlasts the cancel watchdog's grace, the watchdog
    // writes the same record under its own phase.
    const std::string phase =
        r.err.find("phase=cancel_watchdog") != std::string::npos ? "cancel_watchdog" : "sparse_factor";
    if (phase == "sparse_factor") {
        EXPECT_NE(r.out.find("phase=sparse_assembly"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find("[ERROR] [RESOURCE_LIMIT_EXCEEDED] phase=" + phase + "；用户取消求解\n"),
              std::string::npos)
        << r.err;
    expect_cancelled_record("block", phase);
    EXPECT_EQ(slurp(rd() / "block.asc2.failed-stale"), "earlier run");
}

TEST_F(RunSafety, SigtermDuringResultWritingLeavesNoFileUnderAFinalName) {
    write("block.inp", block_deck(kBlock));
    // The window between the .asc2 file and the last cancel point is a few
    // lines long; on a busy machine the run may pass it before the pipe is
    // full. Such a try shows nothing about the window: it is run again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(rd());
        write("Result/block.summary.json", "{\"status\": \"COMPLETED\"}\n");
        RunningProgram p(dir, {"-v", "--cpus", "3", "block.inp"}, env);
        ASSERT_TRUE(p.wait_for("phase=solution_validation", 120)) << p.out();
        // Next the run puts the .asc2 file in place (at once: it is the published
        // frame's file) and writes a line, then the tables and another line before
        // its last cancel point: with the pipe full one of those lines holds the
        // run after the .asc2 file and before that point.
        p.fill_pipe();
        ASSERT_TRUE(p.wait_blocked_on_output(120));
        const bool held_in_window = fs::exists(rd() / "block.asc2");
        ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
        const ProgramRun r = p.finish();
        if (!held_in_window || r.code == 0) continue;
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("[ERROR] [RESOURCE_LIMIT_EXCEEDED] phase=result_output；用户取消求解\n"),
                  std::string::npos)
            << r.err;
        expect_cancelled_record("block", "result_output");
        // The complete .asc2 file was moved aside with the failure, not cut off.
        EXPECT_NE(slurp(rd() / "block.asc2.failed-stale").size(), 0u);
        return;
    }
    FAIL() << "no try held the run between its .asc2 file and its last cancel point";
}

TEST_F(RunSafety, ASecondSignalEndsTheProcessAtOnce) {
    write("block.inp", block_deck(kBlock));
    RunningProgram p(dir, {"-v", "--cpus", "3", "block.inp"}, env);
    ASSERT_TRUE(p.wait_for("[求解] 开始", 120)) << p.out();
    p.fill_pipe();
    ASSERT_TRUE(p.wait_blocked_on_output(120));
    ASSERT_EQ(kill(p.pid(), SIGINT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(kill(p.pid(), SIGINT), 0);
    const ProgramRun r = p.finish();
    EXPECT_EQ(r.signal, SIGINT) << r.code << r.err;
    EXPECT_FALSE(fs::exists(rd() / "block.summary.json"));
}

TEST_F(RunSafety, SignalledHeatRunEndsFailed) {
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "heat" / "c3d8_steady.inp", dir / "hot.inp");
    write("Result/hot.summary.json", "{\"status\": \"COMPLETED\"}\n");
    // The pipe is full before the run starts: its banner holds it until the
    // signal is in.
    RunningProgram p(dir, {"-analysis", "heat", "hot.inp"}, env);
    p.fill_pipe();
    ASSERT_TRUE(p.wait_blocked_on_output(60));
    ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
    const ProgramRun r = p.finish();
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("[ERROR] [RESOURCE_LIMIT_EXCEEDED] phase=preprocessing；用户取消求解\n"),
              std::string::npos)
        << r.err;
    const std::string summary = slurp(rd() / "hot.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(slurp(rd() / "hot.results.json").find("\"status\":\"FAILED\""), std::string::npos);
    EXPECT_EQ(slurp(rd() / "hot.summary.json.failed-stale"), "{\"status\": \"COMPLETED\"}\n");
    for (const char* suffix : {".asc2", ".ntfield", "_T.csv"})
        EXPECT_FALSE(fs::exists(rd() / (std::string("hot") + suffix))) << suffix;
}

// The displacement tables a run of the deck keeps for its final files, one
// per accepted increment or arc step, under their temporary names.
std::size_t spooled_tables(const fs::path& result_dir, const std::string& stem) {
    const std::string head = stem + "_Step-", tail = "_U.csv.tmp";
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(result_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        n += name.rfind(head, 0) == 0 && name.size() > tail.size() &&
             name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    }
    return n;
}

// Late in an arc-length run that creeps along a plateau, thousands of tables
// and hundreds of frames on disk: a SIGTERM still ends it within two seconds, FAILED with
// its record, whether the run or the watchdog writes it (on a slow disk the
// run's own clearing of its tables outlasts the grace).
TEST_F(RunSafety, SigtermLateInALongArcLengthRunEndsFailedWithinTwoSeconds) {
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "driver" / "spring_plateau_riks.inp", dir / "plateau.inp");
    write("Result/plateau.summary.json", "{\"status\": \"COMPLETED\"}\n");
    // A frame file for every tenth arc step: more steps in the time.
    RunningProgram p(dir, {"-q", "--cpus", "2", "--live-output-every", "10", "plateau.inp"}, env);
    constexpr std::size_t kSteps = 500;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (spooled_tables(rd(), "plateau") < kSteps && std::chrono::steady_clock::now() < give_up &&
           !p.exits_within(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(spooled_tables(rd(), "plateau"), kSteps);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
    const bool ended = p.exits_within(10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const ProgramRun r = p.finish();
    ASSERT_TRUE(ended);
    // Two seconds, and the test's own polling on a busy machine.
    EXPECT_LT(seconds, 2.5);
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string phase = r.err.find("phase=cancel_watchdog") != std::string::npos ? "cancel_watchdog" : "increment";
    const std::string message = "[RESOURCE_LIMIT_EXCEEDED] phase=" + phase + "；用户取消求解";
    EXPECT_EQ(r.err, "[ERROR] " + message + "\n");
    const std::string manifest = slurp(rd() / "plateau.results.json");
    EXPECT_TRUE(JsonCheck::valid(manifest)) << manifest.substr(0, 400);
    EXPECT_NE(manifest.find("\"status\":\"FAILED\",\"error\":\"" + message + "\""), std::string::npos)
        << manifest.substr(0, 400);
    const std::string summary = slurp(rd() / "plateau.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"message\": \"" + message + "\""), std::string::npos) << summary;
    for (const char* suffix : kResultNames)
        EXPECT_FALSE(fs::exists(rd() / (std::string("plateau") + suffix))) << suffix;
    EXPECT_EQ(slurp(rd() / "plateau.summary.json.failed-stale"), "{\"status\": \"COMPLETED\"}\n");
}

// A SIGTERM that comes before the program has installed its handler (here:
// at once, held by the mask the program starts with) still ends the run
// FAILED with its record, never silently.
TEST_F(RunSafety, SigtermBeforeTheHandlerEndsFailedWithItsRecord) {
    write("block.inp", block_deck(2));
    write("Result/block.summary.json", "{\"status\": \"COMPLETED\"}\n");
    const fs::path out = dir / ".early_stdout", err = dir / ".early_stderr";
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        qlr_test::detail::exec_program(dir, {"-q", "block.inp"}, env);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = slurp(err);
    // Seen at the first check after the deck was read, or, on a machine too
    // busy for that within the grace, by the watchdog.
    const std::string phase = text.find("phase=cancel_watchdog") != std::string::npos ? "cancel_watchdog"
                                                                                        : "analysis_detection";
    const std::string message = "[RESOURCE_LIMIT_EXCEEDED] phase=" + phase + "；用户取消求解";
    EXPECT_NE(text.find("[ERROR] " + message + "\n"), std::string::npos) << text;
    EXPECT_NE(slurp(rd() / "block.results.json").find("\"status\":\"FAILED\",\"error\":\"" + message + "\""),
              std::string::npos);
    const std::string summary = slurp(rd() / "block.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"error_code\": \"RESOURCE_LIMIT_EXCEEDED\""), std::string::npos) << summary;
    for (const char* suffix : kResultNames) EXPECT_FALSE(fs::exists(rd() / (std::string("block") + suffix))) << suffix;
}

// Each output file that no run could write is refused at once, before the
// result directory or anything else is touched.
TEST_F(RunSafety, BadOutputFilePathsAreRefusedBeforeAnyWork) {
    write("bar.inp", block_deck(1));
    write("plain_file", "x");
    fs::create_directories(dir / "a_dir");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string d = dir.string();
    const std::vector<Case> cases = {
        {{"--summary-json", "missing/s.json"}, "[ERROR] --summary-json 的目录不存在或不是目录: " + d + "/missing"},
        {{"--summary-json", "a_dir"}, "[ERROR] --summary-json 指向目录而不是文件: " + d + "/a_dir"},
        {{"--log", "plain_file/x.log"}, "[ERROR] --log 的目录不存在或不是目录: " + d + "/plain_file"},
        {{"--u-csv", "missing/u.csv"}, "[ERROR] --u-csv 的目录不存在或不是目录: " + d + "/missing"},
        {{"--nt-csv", "a_dir"}, "[ERROR] --nt-csv 指向目录而不是文件: " + d + "/a_dir"},
    };
    fs::remove_all(rd());
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-inp", "bar.inp", "-out", "Out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun r = run_program(dir, args, env);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "Out")) << c.message;
        EXPECT_FALSE(fs::exists(dir / "missing")) << c.message;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.message;
    }
    // A file inside the result directory the run creates is fine.
    const ProgramRun ok = run_program(dir, {"-q", "-inp", "bar.inp", "-out", "Out", "--summary-json",
                                            "Out/s.json", "--u-csv", "u.csv"}, env);
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(slurp(dir / "Out/s.json").find("\"status\": \"COMPLETED\""), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "u.csv"));
}

// A folder this user cannot write: exit 1, and the failure summary in the
// fallback place. As root the program runs as the unprivileged "nobody".
TEST_F(RunSafety, UnwritableResultFolderWritesTheFallbackSummary) {
    write("bar.inp", block_deck(1));
    fs::create_directories(dir / "locked");
    std::vector<std::string> args = {"-inp", (dir / "bar.inp").string(), "-out", (dir / "locked").string()};
    ProgramRun r;
    if (geteuid() == 0) {
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(tmp, fs::perms::all);
        fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                              QLR_PROGRAM};
        as_nobody.insert(as_nobody.end(), args.begin(), args.end());
        std::ostringstream cmd;
        for (const std::string& a : as_nobody) cmd << "'" << a << "' ";
        const fs::path err = dir / "nobody.err";
        const int status = std::system(("cd '" + dir.string() + "' && TMPDIR='" + tmp.string() + "' " +
                                        cmd.str() + " >/dev/null 2>'" + err.string() + "'")
                                           .c_str());
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = slurp(err);
    } else {
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        r = run_program(dir, args, env);
        fs::permissions(dir / "locked", fs::perms::owner_all);
    }
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("[ERROR] 结果目录正在使用或不可写，请为本次任务选择独立目录: " +
                         (dir / "locked/bar.results.lock").string()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("FAILED 摘要已写入 fallback 绝对路径="), std::string::npos) << r.err;
    const std::string summary = fallback_summary("bar.summary.json");
    EXPECT_TRUE(JsonCheck::valid(summary)) << summary;
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

// A deck file name holding a byte that is not UTF-8 (Latin-1 e-acute): every
// JSON file that carries the path stays valid JSON, the byte written \u00e9.
TEST_F(RunSafety, NonUtf8DeckNameKeepsEveryJsonFileValid) {
    const std::string stem = "b\xe9" "am";
    struct Case {
        std::string deck;
        std::vector<std::string> extra;
        int code;
        const char* status;
    };
    const std::vector<Case> cases = {
        {block_deck(1), {}, 0, "COMPLETED"},
        {"*HEADING\n*NODE\n1, 0., 0., 0.\n", {}, 1, "FAILED"},                  // refused at detection
        {block_deck(1), {"-analysis", "static", "--sparse-backend", "mkl"}, 1, "FAILED"},  // in the run
    };
    for (const Case& c : cases) {
        fs::remove_all(rd());
        write(stem + ".inp", c.deck);
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(stem + ".inp");
        const ProgramRun r = run_program(dir, args, env);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& name : {stem + ".summary.json", stem + ".results.json"}) {
            const std::string json = slurp(rd() / name);
            EXPECT_TRUE(JsonCheck::valid(json)) << c.status << " " << json;
            EXPECT_NE(json.find("b\\u00e9am.inp"), std::string::npos) << json;
            EXPECT_NE(json.find(c.status), std::string::npos) << json;
        }
    }
    // The heat run's summary too.
    fs::remove_all(rd());
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "heat" / "c3d8_steady.inp", dir / (stem + "_heat.inp"));
    const ProgramRun h = run_program(dir, {"-q", stem + "_heat.inp"}, env);
    EXPECT_EQ(h.code, 0) << h.err;
    for (const std::string& name : {stem + "_heat.summary.json", stem + "_heat.results.json"}) {
        const std::string json = slurp(rd() / name);
        EXPECT_TRUE(JsonCheck::valid(json)) << json;
        EXPECT_NE(json.find("b\\u00e9am_heat"), std::string::npos) << json;
    }
}

}  // namespace
