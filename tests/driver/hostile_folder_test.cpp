// Result folders made hostile (pipes, devices and links where result files
// go, debris of killed runs, a full disk), cancel requests the run cannot
// honour at once, and results that are not finite, through the built program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// A block of n x n x n C3D8 bricks, held at x = 0, pulled at x = 1.
std::string block_deck(int n) {
    const qlr_test::BrickBar bar{n, n, n, 1.0, 1.0, 1.0};
    std::ostringstream d;
    d << "*HEADING\nblock\n" << bar.mesh("C3D8", "ALL") << bar.end_nset("FIX", 0) << bar.end_nset("TIP", n)
      << "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000., 0.3\n*SOLID SECTION, ELSET=ALL, MATERIAL=STEEL\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nFIX, 1, 3\n*CLOAD\nTIP, 1, 1.\n*END STEP\n";
    return d.str();
}

// A unit cube under NLGEOM in increments of `dt` of a unit period.
std::string incremental_cube_deck(double dt, int max_increments) {
    std::ostringstream d;
    d << "*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
      << "5, 0., 0., 1.\n6, 1., 0., 1.\n7, 1., 1., 1.\n8, 0., 1., 1.\n"
      << "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n*NSET, NSET=BASE\n1, 2, 3, 4\n"
      << "*MATERIAL, NAME=STEEL\n*ELASTIC\n200000., 0.3\n*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n"
      << "*STEP, NLGEOM, INC=" << max_increments << "\n*STATIC\n" << dt << ", 1., 1e-7, " << dt << "\n"
      << "*BOUNDARY\nBASE, 1, 3\n*CLOAD\n7, 3, 100.\n*END STEP\n";
    return d.str();
}

// run_program under an address-space limit of `mib` MiB.
ProgramRun run_limited(const fs::path& cwd, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, long mib, unsigned seconds = 0) {
    const fs::path out = cwd / ".qlr_limited_stdout", err = cwd / ".qlr_limited_stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        const rlimit limit{static_cast<rlim_t>(mib) << 20, static_cast<rlim_t>(mib) << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        // Kept across exec: a run that never ends is ended by SIGALRM.
        if (seconds > 0) alarm(seconds);
        qlr_test::detail::exec_program(cwd, args, env);
    }
    ProgramRun r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) qlr_test::detail::fill_status(r, status);
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

const char* const kResultNames[] = {".asc2", "_U.csv", "_NT.csv", "_PEEQ.csv", ".sta"};

class HostileFolder : public qlr_test::ProgramTest {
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
    // Every file below root whose name ends in ".tmp".
    static std::vector<std::string> temporaries(const fs::path& root) {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(it->path().string());
        }
        return found;
    }
    // The run, ended by itself within `seconds` (else killed and failed).
    ProgramRun bounded_run(const std::vector<std::string>& args, double seconds) {
        RunningProgram p(dir, args, env);
        const bool ended = p.exits_within(seconds);
        EXPECT_TRUE(ended) << "still running after " << seconds << " s";
        if (!ended) kill(p.pid(), SIGKILL);
        return p.finish();
    }
    fs::path tmp;
    std::vector<std::string> env;
};

// A pipe or a device where a result file goes is refused before anything is
// written: no open of it can wait, and the folder gets no manifest.
TEST_F(HostileFolder, PipesAndDevicesWhereResultsGoAreRefusedAtTheStart) {
    write("block.inp", block_deck(1));
    struct Case {
        std::string fifo;  // made a named pipe, relative to dir ("" for none)
        std::vector<std::string> extra;
        std::string role;
        std::string path;
    };
    const std::string d = dir.string();
    const std::vector<Case> cases = {
        {"Result/block.summary.json", {}, "summary", d + "/Result/block.summary.json"},
        {"Result/block.log", {}, "log", d + "/Result/block.log"},
        {"Result/block.results.json", {}, "live_manifest", d + "/Result/block.results.json"},
        {"Result/block_U.csv", {}, "default_u_csv", d + "/Result/block_U.csv"},
        {"pipe.csv", {"--u-csv", "pipe.csv"}, "u_csv", d + "/pipe.csv"},
        {"", {"--log", "/dev/null"}, "log", "/dev/null"},
    };
    for (const Case& c : cases) {
        fs::remove_all(rd());
        fs::create_directories(rd());
        if (!c.fifo.empty()) {
            ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0) << c.fifo;
        }
        std::vector<std::string> args = {"-q", "block.inp"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun r = bounded_run(args, 30);
        EXPECT_EQ(r.code, 2) << c.role;
        EXPECT_EQ(r.err, "[ERROR] 输出路径不是普通文件（角色 " + c.role + "）: " + c.path + "\n");
        EXPECT_FALSE(fs::exists(rd() / "block.results.json") && c.role != "live_manifest") << c.role;
        EXPECT_FALSE(fs::exists(rd() / "block.runs")) << c.role;
        if (!c.fifo.empty()) {
            EXPECT_TRUE(fs::is_fifo(dir / c.fifo)) << c.role;
            fs::remove(dir / c.fifo);
        }
    }
}

// A link where a result file, its temporary or the lock goes is replaced by
// the run's own file, never followed: nothing appears outside the folder.
TEST_F(HostileFolder, LinksWhereResultsGoAreReplacedNeverFollowed) {
    write("block.inp", block_deck(2));
    write("bad.inp", "*NODE\n1, 0., 0., 0.\n*ELEMENT, TYPE=C3D8\n1, 1\n");
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    write("elsewhere/summary.json", "keep\n");
    const std::vector<std::pair<std::string, std::string>> links = {
        {"block_U.csv", "u.csv"},               // dangling
        {"block.log", "log"},                    // dangling, written in place
        {"block.summary.json", "summary.json"},  // an existing file
        {"block_NT.csv.tmp", "nt.tmp"},          // a temporary's name
        {"block.results.lock", "lock"},
        {"bad.summary.json", "bad.json"},        // the failure summary's
    };
    for (const auto& [name, target] : links) fs::create_symlink(elsewhere / target, rd() / name);

    const ProgramRun ok = run_program(dir, {"-q", "block.inp"}, env);
    EXPECT_EQ(ok.code, 0) << ok.err;
    const ProgramRun bad = run_program(dir, {"-q", "bad.inp"}, env);
    EXPECT_EQ(bad.code, 1) << bad.err;

    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(elsewhere)) outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"summary.json"});
    EXPECT_EQ(slurp(elsewhere / "summary.json"), "keep\n");
    for (const char* name : {"block_U.csv", "block.log", "block.summary.json", "block.results.lock", "bad.summary.json"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rd() / name))) << name;
    }
    EXPECT_EQ(slurp(rd() / "block_U.csv").rfind("node,ux,uy,uz\n", 0), 0u);
    EXPECT_NE(slurp(rd() / "block.summary.json").find("\"status\": \"COMPLETED\""), std::string::npos);
    EXPECT_NE(slurp(rd() / "bad.summary.json").find("\"status\": \"FAILED\""), std::string::npos);
    EXPECT_TRUE(temporaries(rd()).empty()) << temporaries(rd()).front();
}

// A rerun in a folder an earlier run was killed in: the earlier record (its
// COMPLETED summary and thousands of tables) is moved aside before the new
// manifest appears, and every temporary of the deck's names is gone.
TEST_F(HostileFolder, RerunMovesTheOldRecordAsideBeforeItsManifestAndSweepsDebris) {
    write("block.inp", block_deck(1));
    constexpr int kTables = 3000;
    write("Result/block.summary.json", "{\"status\": \"COMPLETED\"}\n");
    write("Result/block_U.csv", "old\n");
    for (int k = 1; k <= kTables; ++k) write("Result/block_Step-" + std::to_string(k) + "_U.csv", "old\n");
    const std::string old_run = "1000-1";
    write("Result/block.results.json", "{\"schema\":\"quellarion.results.v1\",\"run_id\":\"" + old_run +
                                           "\",\"status\":\"RUNNING\",\"frames\":[]}\n");
    const std::vector<std::string> debris = {
        "Result/block.asc2.tmp", "Result/block_U.csv.tmp", "Result/block.summary.json.tmp",
        "Result/block_Step-7_U.csv.tmp", "Result/block.results.json.999-5.tmp",
        "Result/block.runs/" + old_run + "/frame-0.asc2.tmp.tmp", "Result/block.runs/" + old_run + "/frame-1.asc2.tmp"};
    for (const std::string& p : debris) write(p, "debris");

    const int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, rd().c_str(), IN_DELETE | IN_MOVED_TO), 0);
    const ProgramRun r = run_program(dir, {"-q", "block.inp"}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    // Linear in the number of old tables: a few seconds at most even here.
    EXPECT_LT(r.seconds, 20.0);

    std::vector<std::pair<std::uint32_t, std::string>> events;
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
        for (char* p = buf.data(); p < buf.data() + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            EXPECT_FALSE(e->mask & IN_Q_OVERFLOW);
            events.emplace_back(e->mask, e->len ? std::string(e->name) : std::string());
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(fd);
    std::size_t manifest = events.size();
    for (std::size_t i = 0; i < events.size() && manifest == events.size(); ++i)
        if ((events[i].first & IN_MOVED_TO) && events[i].second == "block.results.json") manifest = i;
    ASSERT_LT(manifest, events.size());
    int old_removed_before = 0;
    bool summary_first = false;
    for (std::size_t i = 0; i < manifest; ++i) {
        if (!(events[i].first & IN_DELETE)) continue;
        const std::string& name = events[i].second;
        if (name == "block.summary.json") summary_first = old_removed_before == 0;
        if (name == "block.summary.json" || name == "block_U.csv" ||
            (name.rfind("block_Step-", 0) == 0 && name.size() > 6 && name.compare(name.size() - 6, 6, "_U.csv") == 0))
            ++old_removed_before;
    }
    EXPECT_TRUE(summary_first);
    EXPECT_EQ(old_removed_before, kTables + 2);

    for (const std::string& p : debris) EXPECT_FALSE(fs::exists(dir / p)) << p;
    EXPECT_TRUE(temporaries(rd()).empty()) << temporaries(rd()).front();
    EXPECT_EQ(slurp(rd() / "block.summary.json.failed-stale"), "{\"status\": \"COMPLETED\"}\n");
    EXPECT_EQ(slurp(rd() / ("block_Step-" + std::to_string(kTables) + "_U.csv.failed-stale")), "old\n");
    EXPECT_FALSE(fs::exists(rd() / "block_Step-1_U.csv"));
    EXPECT_NE(slurp(rd() / "block.summary.json").find("\"status\": \"COMPLETED\""), std::string::npos);
}

// The run is held in a write to its full output pipe, where no phase boundary
// comes: the cancel request still ends it, FAILED with its record, within
// about a second.
TEST_F(HostileFolder, CancelEndsARunHeldAwayFromAnyBoundary) {
    write("block.inp", block_deck(8));
    write("Result/block.summary.json", "{\"status\": \"COMPLETED\"}\n");
    RunningProgram p(dir, {"-v", "--cpus", "2", "block.inp"}, env);
    ASSERT_TRUE(p.wait_for("[求解] 开始", 120)) << p.out();
    p.fill_pipe();
    ASSERT_TRUE(p.wait_blocked_on_output(120));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
    const bool ended = p.exits_within(10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const ProgramRun r = p.finish();
    ASSERT_TRUE(ended);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(r.code, 1);
    const std::string message = "[RESOURCE_LIMIT_EXCEEDED] phase=cancel_watchdog；用户取消求解";
    EXPECT_NE(r.err.find("[ERROR] " + message + "\n"), std::string::npos) << r.err;
    const std::string manifest = slurp(rd() / "block.results.json");
    EXPECT_TRUE(JsonCheck::valid(manifest)) << manifest;
    EXPECT_NE(manifest.find("\"status\":\"FAILED\",\"error\":\"" + message + "\""), std::string::npos) << manifest;
    const std::string summary = slurp(rd() / "block.summary.json");
    EXPECT_TRUE(JsonCheck::valid(summary)) << summary;
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"error_code\": \"RESOURCE_LIMIT_EXCEEDED\""), std::string::npos) << summary;
    EXPECT_EQ(slurp(rd() / "block.summary.json.failed-stale"), "{\"status\": \"COMPLETED\"}\n");
    for (const char* suffix : kResultNames) EXPECT_FALSE(fs::exists(rd() / (std::string("block") + suffix))) << suffix;
    EXPECT_TRUE(temporaries(rd()).empty()) << temporaries(rd()).front();
}

// Finite displacements whose stresses are too large for the invariants the
// files print: the run fails with its numeric code and writes no result; a
// smaller load completes, with every promised summary number a number.
TEST_F(HostileFolder, ResultsThatAreNotFiniteFailTheRun) {
    const std::string deck = slurp(fs::path(QLR_TEST_DECKS) / "fuzz" / "cload_1e250_cube.inp");
    const std::string load = "7, 1, 1e250\n";
    ASSERT_NE(deck.find(load), std::string::npos);
    struct Case {
        const char* magnitude;
        bool completes;
    };
    for (const Case& c : {Case{"1e250", false}, Case{"1e150", false}, Case{"1e80", true}}) {
        std::string text = deck;
        text.replace(text.find(load), load.size(), std::string("7, 1, ") + c.magnitude + "\n");
        write("cube.inp", text);
        // The finite case moves the cube by far more than its size: a limit
        // that admits it lets the run complete, its measures written as numbers.
        const ProgramRun r =
            c.completes ? run_program(dir, {"-q", "--small-deformation-limit", "1e300", "cube.inp"}, env)
                        : run_program(dir, {"-q", "cube.inp"}, env);
        const std::string summary = slurp(rd() / "cube.summary.json");
        EXPECT_TRUE(JsonCheck::valid(summary)) << summary;
        if (c.completes) {
            EXPECT_EQ(r.code, 0) << c.magnitude << r.err;
            for (const char* key : {"max_u", "max_mises", "characteristic_length", "max_displacement_span",
                                    "max_deformation_ratio"}) {
                const std::string k = std::string("\"") + key + "\": ";
                const auto at = summary.find(k);
                ASSERT_NE(at, std::string::npos) << key;
                EXPECT_NE(summary.compare(at + k.size(), 4, "null"), 0) << key << summary;
            }
            continue;
        }
        EXPECT_EQ(r.code, 1) << c.magnitude;
        EXPECT_NE(r.err.find("[ERROR] [NONFINITE_RESULT] field="), std::string::npos) << c.magnitude << r.err;
        EXPECT_NE(r.err.find(" invariant="), std::string::npos) << c.magnitude << r.err;
        EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"error_code\": \"NONFINITE_RESULT\""), std::string::npos) << summary;
        for (const char* suffix : kResultNames)
            EXPECT_FALSE(fs::exists(rd() / (std::string("cube") + suffix))) << c.magnitude << suffix;
    }
}

// A disk that fills up: the failure names the system's reason.
TEST_F(HostileFolder, FullDiskNamesItsReason) {
    write("block.inp", block_deck(8));
    const fs::path small = dir / "small";
    fs::create_directories(small);
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
    const fs::path err = dir / "full.err";
    const fs::path kept = dir / "kept.summary.json";
    // The volume lives as long as the shell: the summary is copied out of it.
    std::ostringstream cmd;
    cmd << "cd '" << dir.string() << "' && TMPDIR='" << tmp.string() << "' unshare -rm sh -c "
        << "'mount -t tmpfs -o size=192k none \"$0\" || exit 99; \"$1\" -q -inp block.inp -out \"$0/Result\"; "
        << "rc=$?; cp \"$0/Result/block.summary.json\" \"$2\" 2>/dev/null; exit $rc' '" << small.string() << "' '"
        << QLR_PROGRAM << "' '" << kept.string() << "' >/dev/null 2>'" << err.string() << "'";
    const int status = std::system(cmd.str().c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "no tmpfs mount here";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = slurp(err);
    const auto last = text.rfind("[ERROR] ");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_NE(text.find(": No space left on device\n", last), std::string::npos) << text;
    // In the folder once the partial files were removed, or in the fallback place.
    std::string summary = slurp(kept);
    for (const auto& e : fs::recursive_directory_iterator(tmp))
        if (e.path().filename() == "block.summary.json") summary = slurp(e.path());
    EXPECT_NE(summary.find("\"error_code\": \"SOLVER_ERROR\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("No space left on device"), std::string::npos) << summary;
}

// A run that fails for want of room leaves its frames; they go when the next
// run into the folder starts, so that a rerun after room was made completes
// (it failed at its third frame while they stayed). The volume is sized by
// a first complete run in it: room for one run and an eighth, taken down to
// nine tenths of a run by a filler for the failing run.
TEST_F(HostileFolder, RerunAfterADiskFullRunCompletes) {
    write("cube.inp", incremental_cube_deck(0.02, 200));
    const fs::path small = dir / "small";
    fs::create_directories(small);
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    const std::string script =
        "mount -t tmpfs -o size=64m none \"$0\" || exit 99; "
        "\"$1\" -q -inp cube.inp -out \"$0/Calibration\" >/dev/null 2>&1 || exit 98; "
        "used=$(df -k --output=used \"$0\" | tail -1); rm -rf \"$0/Calibration\"; "
        "size=$((used + used / 8 + 128)); "
        "mount -o remount,size=${size}k \"$0\" || exit 99; "
        "head -c $(((size - used * 9 / 10) * 1024)) /dev/zero > \"$0/filler\"; "
        "\"$1\" -q -inp cube.inp -out \"$0/Result\" >/dev/null 2>\"$2/first.err\"; first=$?; "
        "ls \"$0/Result/cube.runs\" > \"$2/runs_after_first.txt\"; "
        "rm -f \"$0/filler\"; "
        "\"$1\" -q -inp cube.inp -out \"$0/Result\" >/dev/null 2>\"$2/second.err\"; second=$?; "
        "ls \"$0/Result/cube.runs\" > \"$2/runs_after_second.txt\"; "
        "cp \"$0/Result/cube.summary.json\" \"$2/summary.json\"; "
        "echo \"$first $second\" > \"$2/codes.txt\"";
    std::ostringstream cmd;
    cmd << "cd '" << dir.string() << "' && TMPDIR='" << tmp.string() << "' unshare -rm sh -c '" << script << "' '"
        << small.string() << "' '" << QLR_PROGRAM << "' '" << kept.string() << "' >/dev/null 2>'"
        << (kept / "shell.err").string() << "'";
    const int status = std::system(cmd.str().c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "no tmpfs mount here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << slurp(kept / "shell.err");
    EXPECT_EQ(slurp(kept / "codes.txt"), "1 0\n") << slurp(kept / "first.err") << slurp(kept / "second.err");
    EXPECT_NE(slurp(kept / "first.err").find("No space left on device"), std::string::npos)
        << slurp(kept / "first.err");
    EXPECT_NE(slurp(kept / "summary.json").find("\"status\": \"COMPLETED\""), std::string::npos)
        << slurp(kept / "summary.json");
    // The failed run's folder went; the folder of the run that completed stays.
    const std::string first_run = slurp(kept / "runs_after_first.txt");
    const std::string second_run = slurp(kept / "runs_after_second.txt");
    EXPECT_EQ(std::count(first_run.begin(), first_run.end(), '\n'), 1) << first_run;
    EXPECT_EQ(std::count(second_run.begin(), second_run.end(), '\n'), 1) << second_run;
    EXPECT_NE(first_run, second_run);
}

// The frames of a run that failed (here at the continuation's step limit) or
// was killed (its manifest still says RUNNING) go when the next run starts;
// while a run holds the folder's lock, another is refused and leaves its
// frames alone; a completed run's folder stays for its readers until the run
// after next.
TEST_F(HostileFolder, FramesOfFailedAndKilledRunsGoWithTheNextRun) {
    std::string deck = slurp(fs::path(QLR_TEST_DECKS) / "driver" / "spring_plateau_riks.inp");
    write("plateau.inp", deck);
    const fs::path runs = rd() / "plateau.runs";
    const auto run_dirs = [&runs] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(runs)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    write("Result/plateau.results.json",
          "{\"schema\":\"quellarion.results.v1\",\"run_id\":\"1000-1\",\"status\":\"RUNNING\",\"frames\":[]}\n");
    write("Result/plateau.runs/1000-1/frame-0.asc2", "killed run");

    std::vector<std::string> limited = env;
    limited.push_back("QUELLARION_NLGEOM_ARCLENGTH_MAX_STEPS=20");
    const ProgramRun failed = run_program(dir, {"-q", "plateau.inp"}, limited);
    EXPECT_EQ(failed.code, 1) << failed.err;
    EXPECT_NE(slurp(rd() / "plateau.results.json").find("\"status\":\"FAILED\""), std::string::npos);
    const std::vector<std::string> after_failed = run_dirs();
    ASSERT_EQ(after_failed.size(), 1u);
    EXPECT_NE(after_failed.front(), "1000-1");
    EXPECT_TRUE(fs::exists(runs / after_failed.front() / "frame-0.asc2"));
    {
        // A run of the deck going on in this process: the program is refused
        // and touches none of its frames.
        quellarion::LiveResults going(rd().string(), (dir / "plateau.inp").string(), nullptr);
        std::ofstream(fs::path(going.run_dir) / "frame-0.asc2") << "going";
        EXPECT_EQ(run_dirs(), std::vector<std::string>{going.run_id});
        const ProgramRun busy = run_program(dir, {"-q", "plateau.inp"}, env);
        EXPECT_EQ(busy.code, 1);
        EXPECT_NE(busy.err.find("结果目录正在使用或不可写"), std::string::npos) << busy.err;
        EXPECT_EQ(slurp(fs::path(going.run_dir) / "frame-0.asc2"), "going");
    }
    // That run ended without a close, as a killed one: the next run clears it.
    const std::vector<std::string> killed = run_dirs();
    deck.replace(deck.find("2, 1, 20."), 9, "2, 1, 5.");
    write("plateau.inp", deck);
    for (int k = 0; k < 2; ++k) {
        const ProgramRun done = run_program(dir, {"-q", "plateau.inp"}, env);
        EXPECT_EQ(done.code, 0) << done.err;
    }
    const std::vector<std::string> after = run_dirs();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(std::find(after.begin(), after.end(), killed.front()) == after.end());
    EXPECT_TRUE(temporaries(rd()).empty()) << temporaries(rd()).front();
}

// Two thousand increments end in two thousand tables: they are moved into
// place from a few threads, so an address-space limit that one thread per
// file overruns is no matter.
TEST_F(HostileFolder, ThousandsOfFinalTablesMoveFromABoundedPool) {
    if (qlr_test::kSanitized) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
    write("cube.inp", incremental_cube_deck(0.0005, 5000));
    const ProgramRun r = run_limited(dir, {"-q", "--live-output-every", "500", "cube.inp"}, env, 8192);
    ASSERT_EQ(r.code, 0) << r.signal << r.err;
    EXPECT_EQ(r.err, "");
    for (int k : {1, 1000, 2000}) EXPECT_TRUE(fs::exists(rd() / ("cube_Step-" + std::to_string(k) + "_U.csv"))) << k;
    EXPECT_FALSE(fs::exists(rd() / "cube_Step-2001_U.csv"));
    EXPECT_NE(slurp(rd() / "cube.summary.json").find("\"n_inc\": 2000,"), std::string::npos);
    EXPECT_NE(slurp(rd() / "cube.results.json").find("\"status\":\"COMPLETED\""), std::string::npos);
    EXPECT_TRUE(temporaries(rd()).empty()) << temporaries(rd()).front();
}

// A table that cannot be written among the final ones: the run fails with its
// record, and no table of the group stays under its final name.
TEST_F(HostileFolder, FailureAmongTheFinalTablesLeavesNoneUnderItsName) {
    write("cube.inp", incremental_cube_deck(0.1, 100));
    fs::create_directories(rd() / "cube_Step-5_U.csv.tmp");  // no file can take the name
    const ProgramRun r = run_program(dir, {"-q", "cube.inp"}, env);
    EXPECT_EQ(r.code, 1);
    const std::string message = "无法写入: " + (rd() / "cube_Step-5_U.csv").string();
    EXPECT_EQ(r.err, "[ERROR] " + message + "\n");
    const std::string summary = slurp(rd() / "cube.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"error_code\": \"SOLVER_ERROR\""), std::string::npos) << summary;
    for (int k = 1; k <= 10; ++k) EXPECT_FALSE(fs::exists(rd() / ("cube_Step-" + std::to_string(k) + "_U.csv"))) << k;
    for (const char* suffix : kResultNames) EXPECT_FALSE(fs::exists(rd() / (std::string("cube") + suffix))) << suffix;
    EXPECT_TRUE(fs::exists(rd() / "cube_Step-1_U.csv.failed-stale"));
    EXPECT_NE(slurp(rd() / "cube.results.json").find("\"status\":\"FAILED\""), std::string::npos);
    const std::vector<std::string> left = temporaries(rd());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front(), (rd() / "cube_Step-5_U.csv.tmp").string());
}

// A thread count far beyond the machine's is lowered, with a warning, and the
// run completes under an address-space limit its stacks would overrun.
TEST_F(HostileFolder, ThreadCountBeyondTheMachineIsCapped) {
    if (qlr_test::kSanitized) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
    write("block.inp", block_deck(2));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned cap = 4 * cores;
    // Room for the capped team's reservations (256 MiB a thread) beside the
    // program's own, and still far below what 2000 threads would take.
    const ProgramRun r = run_limited(dir, {"-q", "--cpus", "2000", "block.inp"}, env, 8192 + 256 * cap);
    EXPECT_EQ(r.code, 0) << r.signal << r.err;
    EXPECT_EQ(r.err, "[WARN] 并行线程数 2000 超过逻辑核心数 " + std::to_string(cores) + " 的 4 倍，改用 " +
                         std::to_string(cap) + " 个线程\n");
    EXPECT_NE(slurp(rd() / "block.summary.json").find("\"cpus\": " + std::to_string(cap) + ","), std::string::npos);
    // A count within the cap stands as asked.
    const ProgramRun two = run_program(dir, {"-q", "--cpus", "2", "block.inp"}, env);
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(two.err, "");
    EXPECT_NE(slurp(rd() / "block.summary.json").find("\"cpus\": 2,"), std::string::npos);
}

// OpenBLAS reserves 128 MB of address space per thread, at load for a thread
// per core and again for every thread the run adds, and retries a failed
// reservation for ever: under a limit with no room for them, before main and
// after the option, the process spun at full CPU. The team is lowered to what
// the limit holds, with a warning, and the run completes.
TEST_F(HostileFolder, ThreadCountIsBoundedByTheAddressSpaceLimit) {
    if (qlr_test::kSanitized) GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
    write("block.inp", block_deck(2));
    const ProgramRun r = run_limited(dir, {"-q", "--cpus", "2000", "block.inp"}, env, 1024, 300);
    EXPECT_EQ(r.code, 0) << r.signal << r.err;
    const std::string warning = "所需的地址空间超出上限 1024 MiB 的余量，改用 ";
    const std::size_t at = r.err.find(warning);
    ASSERT_NE(at, std::string::npos) << r.err;
    const int threads = std::atoi(r.err.c_str() + at + warning.size());
    EXPECT_GE(threads, 1);
    EXPECT_LT(threads, 8);
    EXPECT_NE(slurp(rd() / "block.summary.json").find("\"cpus\": " + std::to_string(threads) + ","),
              std::string::npos);
}

}  // namespace
