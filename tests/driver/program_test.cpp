/*
 * Starts the built program as a child process in a scratch folder and checks its exit code, both
 * output streams and the files it leaves behind. A test writes its decks with write, starts the
 * program with run, then reads the results back with slurp. TMPDIR points into the same scratch
 * folder, so a summary that falls back to the temporary directory can be found there. Many tests
 * use a deck without elements, which makes the run fail early and lets the failure paths be
 * checked without a solve.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.hpp"
#include "driver/live_results.hpp"
#include "driver/program_run.hpp"

namespace fs = std::filesystem;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

// Two keywords and no *ELEMENT: it can be read but is refused at the precheck, which reports 2
// keywords of 2 kinds.
const char* const kNoElementDeck = "*HEADING\n*NODE\n1, 0., 0., 0.\n";

// getline drops the line ends and a final newline adds no empty entry: "a\nb\n" gives {"a", "b"},
// so back() is the last real line. An empty string gives an empty vector, on which back() must not
// be called.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> r;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

class CliProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable buffer; dir is taken from
        // that buffer only afterwards.
        std::string tmpl = (fs::temp_directory_path() / "qlr_prog_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = fs::path(tmpl);
        // Lies inside dir, so TearDown removes it too, and a test can tell from it whether a
        // fallback file was written.
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        env = {"TMPDIR=" + tmp.string()};
    }
    void TearDown() override {
        // With an error_code a failed clean-up does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The name may hold folders, which are created first. The temporary stream closes at the end
    // of its statement, so the text is in the file before a program is started. The returned
    // absolute path is what the messages are compared with.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    qlr_test::ProgramRun run(const std::vector<std::string>& args) {
        return run_program(dir, args, env);
    }
    // Built by the function declared in the driver's own header, so the tests check that the whole
    // help text arrives on the right stream, not its wording.
    std::string help() const {
        std::ostringstream s;
        quellarion::usage("quellarion", s);
        return s.str();
    }
    fs::path dir, tmp;
    std::vector<std::string> env;
};

// The day takes two characters, the first of which may be a space, as in __DATE__. The pattern
// ends with the newline, so a regex_match over the whole output also proves that nothing but the
// banner was printed.
const std::regex kBanner(
    "版本号：Quellarion 1\\.8\\.5 \\| 编译时间戳：[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} "
    "[0-9]{2}:[0-9]{2}:[0-9]{2}（构建机本地时间）\n");

}  // namespace

TEST_F(CliProgram, BannerHelpAndVersion) {
    // Without arguments the help goes to stderr with exit code 2; when asked for with -h it is the
    // same text with code 0.
    const auto none = run({});
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(std::regex_match(none.out, kBanner)) << none.out;
    EXPECT_EQ(none.err, help());

    // x.inp does not exist, yet the code is 0 and not the 3 of a missing deck: -h is answered
    // before the input is looked for.
    const auto h = run({"-inp", "x.inp", "-h"});
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.err, help());

    const auto v = run({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(std::regex_match(v.out, kBanner));
    EXPECT_EQ(v.err, "");
}

TEST_F(CliProgram, MissingDeckNamesTheAbsolutePath) {
    // The folder sub does not exist either; the message must show the path with "sub/.." folded
    // away.
    const auto r = run({"sub/../none.inp"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "[ERROR] input not found: " + (dir / "none.inp").string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "Result"));
}

TEST_F(CliProgram, DeckWithoutElementsIsRefusedAndStaleResultsMovedAside) {
    const std::string deck = write("plate.inp", kNoElementDeck);
    write("R/plate.asc2", "old");
    // Takes the first quarantine name, so that plate.asc2 has to move to ".failed-stale.1" while
    // plate.sta, with no earlier copy, gets the plain suffix.
    write("R/plate.asc2.failed-stale", "older");
    write("R/plate.sta", "old sta");
    write("R/plate_CONTACT.csv", "old contact");
    const auto r = run({"-inp", "plate.inp", "-out", "R"});
    EXPECT_EQ(r.code, 1);

    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[1], "[预检查] 输入摘要: 关键字 2 个（2 种）, *INCLUDE 0 个");
    EXPECT_EQ(out.back(),
              "[预检查] 判定: 拒绝 | 错误码 INVALID_INPUT | 关键字 *ELEMENT | 位置 " + deck +
                  ":(模型级检查) | 说明 输入没有任何单元，无法求解（可能是 *INCLUDE "
                  "片段或依赖其他作业的文件）");
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty());
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(err.back().rfind("[ERROR] [INVALID_INPUT] keyword=*ELEMENT", 0), 0u) << r.err;

    // The two JSON files are spaced differently: the summary has a blank after the colon, the
    // results manifest has none. The searched texts must follow that.
    const std::string summary = slurp(dir / "R/plate.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"stage\": \"PARSE\""), std::string::npos);
    EXPECT_NE(summary.find("\"error_code\": \"INVALID_INPUT\""), std::string::npos);
    EXPECT_NE(slurp(dir / "R/plate.results.json").find("\"status\":\"FAILED\""),
              std::string::npos);

    EXPECT_FALSE(fs::exists(dir / "R/plate.asc2"));
    EXPECT_EQ(slurp(dir / "R/plate.asc2.failed-stale"), "older");
    EXPECT_EQ(slurp(dir / "R/plate.asc2.failed-stale.1"), "old");
    EXPECT_EQ(slurp(dir / "R/plate.sta.failed-stale"), "old sta");
    EXPECT_EQ(slurp(dir / "R/plate_CONTACT.csv.failed-stale"), "old contact");
    EXPECT_EQ(slurp(deck), kNoElementDeck);
}

TEST_F(CliProgram, QuietFailureWritesPrecheckLinesOnlyToTheLog) {
    write("plate.inp", kNoElementDeck);
    // An existing log shows that --log appends: "earlier" must still be its first line after the
    // run.
    write("logs/run.log", "earlier\n");
    const auto r = run({"-q", "-inp", "plate.inp", "--log", "logs/run.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(std::regex_match(r.out, kBanner)) << r.out;
    const auto log = lines_of(slurp(dir / "logs/run.log"));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "earlier");
    // The precheck follows directly on the old text, so the banner, which stdout still shows, is
    // not copied to the log.
    EXPECT_EQ(log[1].rfind("[预检查] 输入摘要: ", 0), 0u);
    EXPECT_EQ(log.back().rfind("[预检查] 判定: 拒绝 | 错误码 INVALID_INPUT", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "Result/plate.summary.json"));
}

TEST_F(CliProgram, FailedDetectionNeverWritesOverInputs) {
    const std::string deck = write("plate.inp", kNoElementDeck);
    write("t.ntfield", "field");
    // Both outputs are aimed at inputs of the same run: the log at the deck, the summary at the
    // -ntfield file. Neither may change, although the run fails and has a failure to record.
    const auto r = run({"-inp", "plate.inp", "--log", "plate.inp", "--summary-json", "t.ntfield",
                        "-ntfield", "t.ntfield"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(slurp(deck), kNoElementDeck);
    EXPECT_EQ(slurp(dir / "t.ntfield"), "field");
    // The summary went to the fallback place instead.
    bool found = false;
    // The search is recursive so that the test does not depend on which subfolder of TMPDIR is
    // used.
    for (const auto& e : fs::recursive_directory_iterator(tmp))
        found = found || e.path().filename() == "plate.summary.json";
    EXPECT_TRUE(found) << r.err;
}

// The busy folder is left untouched; the failure summary goes to the fallback
// place (under TMPDIR), never into the busy folder.
TEST_F(CliProgram, BusyLockMovesNothingAndSummaryGoesToTheFallback) {
    write("plate.inp", kNoElementDeck);
    write("R/plate.asc2", "old");
    // Held by the test process itself until the end of the test, so the child finds the folder in
    // use. The expected lock file carries the deck's stem, which is why cube.inp needs a second
    // lock further down.
    const auto lock = quellarion::LiveResults::acquire_output_lock((dir / "R").string(),
                                                                   (dir / "plate.inp").string());
    // Returns an empty string if no such file exists; the checks on its content then fail instead
    // of passing unnoticed.
    const auto fallback_summary = [&](const std::string& name) {
        std::string found;
        for (const auto& e : fs::recursive_directory_iterator(tmp))
            if (e.path().filename() == name) found = slurp(e.path());
        return found;
    };
    const auto r = run({"-inp", "plate.inp", "-out", "R"});
    EXPECT_EQ(r.code, 1);
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty()) << r.err;
    // Here the lock message is the first line on stderr and the fallback notice comes later; in
    // the static run below the lock message is the last line.
    EXPECT_EQ(err[0], "[ERROR] 结果目录正在使用或不可写，请为本次任务选择独立目录: " +
                          (dir / "R/plate.results.lock").string());
    EXPECT_NE(r.err.find("[ERROR] 原结果目录摘要不可写，FAILED 摘要已写入 fallback 绝对路径="),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("[预检查] 判定: 拒绝"), std::string::npos);
    EXPECT_EQ(slurp(dir / "R/plate.asc2"), "old");
    EXPECT_FALSE(fs::exists(dir / "R/plate.summary.json"));
    EXPECT_FALSE(fs::exists(dir / "R/plate.results.json"));
    const std::string plate = fallback_summary("plate.summary.json");
    EXPECT_NE(plate.find("\"status\": \"FAILED\""), std::string::npos) << plate;
    EXPECT_NE(plate.find("\"stage\": \"PARSE\""), std::string::npos) << plate;

    // A static run is refused the same way.
    write("cube.inp", kNoElementDeck);
    const auto lock2 = quellarion::LiveResults::acquire_output_lock((dir / "R").string(),
                                                                    (dir / "cube.inp").string());
    const auto s = run({"-analysis", "static", "-inp", "cube.inp", "-out", "R"});
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(lines_of(s.err).back(), "[ERROR] 结果目录正在使用或不可写，请为本次任务选择独立目录: " +
                                          (dir / "R/cube.results.lock").string())
        << s.err;
    EXPECT_FALSE(fs::exists(dir / "R/cube.summary.json"));
    EXPECT_FALSE(fs::exists(dir / "R/cube.results.json"));
    const std::string cube = fallback_summary("cube.summary.json");
    EXPECT_NE(cube.find("\"status\": \"FAILED\""), std::string::npos) << cube;
    // The closing quote is left out because more text follows within the message.
    EXPECT_NE(cube.find("\"message\": \"结果目录正在使用或不可写"), std::string::npos) << cube;
}

TEST_F(CliProgram, OutputPathConflicts) {
    const std::string deck = write("plate.inp", kNoElementDeck);
    write("R/plate.asc2", "old");
    // R/plate_U.csv is also the name the run gives its own displacement table for this deck and
    // folder, so two roles claim one path.
    const auto r = run({"-analysis", "static", "-inp", "plate.inp", "-out", "R", "--u-csv",
                        "R/plate_U.csv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("输出路径冲突：角色 default_u_csv 与 u_csv 使用同一绝对路径 "),
              std::string::npos)
        << r.err;
    const std::string summary = slurp(dir / "R/plate.summary.json");
    EXPECT_NE(summary.find("\"error_code\": \"OUTPUT_PATH_CONFLICT\""), std::string::npos);
    EXPECT_NE(summary.find("\"stage\": \"PARSE\""), std::string::npos);
    // The earlier result is moved aside even though the run stops at the path conflict.
    EXPECT_EQ(slurp(dir / "R/plate.asc2.failed-stale"), "old");

    // An existing custom output outside the result directory is left alone.
    write("ext/u.csv", "mine");
    // A fresh file in R, so the second run shows both treatments: results inside the folder are
    // moved, the custom file outside it stays.
    write("R/plate.sta", "old sta");
    const auto e = run({"-analysis", "static", "-inp", "plate.inp", "-out", "R", "--u-csv",
                        "ext/u.csv"});
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.err.find("result_dir 外部自定义字段已存在，拒绝覆盖或移动：角色 u_csv，路径=" +
                         (dir / "ext/u.csv").string()),
              std::string::npos)
        << e.err;
    EXPECT_EQ(slurp(dir / "ext/u.csv"), "mine");
    EXPECT_FALSE(fs::exists(dir / "ext/u.csv.failed-stale"));
    EXPECT_EQ(slurp(dir / "R/plate.sta.failed-stale"), "old sta");
    EXPECT_FALSE(fs::exists(dir / "R/plate.results.json.tmp"));
    EXPECT_EQ(slurp(deck), kNoElementDeck);
}

// A --summary-json no run could write is refused before any work.
TEST_F(CliProgram, UnwritableSummaryIsRefusedBeforeTheRun) {
    write("plate.inp", kNoElementDeck);
    // A plain file where a directory is needed, so no summary could be created below it.
    write("blocker", "a file, not a directory");
    const auto r = run({"-inp", "plate.inp", "--summary-json", "blocker/s.json"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "[ERROR] --summary-json 的目录不存在或不是目录: " + (dir / "blocker").string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "Result"));
    // Not even a fallback summary is written: the refusal counts as a command line error, code 2,
    // not as a failed run, code 1.
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(CliProgram, StaticCheckOnlyRun) {
    // One unit cube with a material and a section but no *STEP: enough for -check, which solves
    // nothing and so reports max|U|=0.
    write("cube.inp",
          "*NODE\n1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n5,0,0,1\n6,1,0,1\n7,1,1,1\n8,0,1,1\n"
          "*ELEMENT, TYPE=C3D8, ELSET=E\n1,1,2,3,4,5,6,7,8\n"
          "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=E, MATERIAL=M\n");
    const auto r = run({"-analysis", "static", "-check", "-inp", "cube.inp"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("[完成] 仅检查模型，未求解\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[INFO] CHECK_ONLY  max|U|=0  result_dir=" + (dir / "Result").string() +
                         "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(slurp(dir / "Result/cube.results.json").find("\"status\":\"CHECK_ONLY\""),
              std::string::npos);
    EXPECT_NE(slurp(dir / "Result/cube.log").find("[完成] 仅检查模型，未求解"), std::string::npos);

    // Refused backends fail the run, with a summary.
    const auto m = run({"-analysis", "static", "--sparse-backend", "MKL", "-inp", "cube.inp"});
    EXPECT_EQ(m.code, 1);
    EXPECT_NE(m.err.find("DIRECT_BACKEND_UNAVAILABLE"), std::string::npos) << m.err;
    // The same result folder is used again, so finding stage SOLVE also shows that the summary
    // belongs to this second run.
    EXPECT_NE(slurp(dir / "Result/cube.summary.json").find("\"stage\": \"SOLVE\""),
              std::string::npos);
}

namespace {

// A cube whose node set is given twice: the second card replaces the first,
// which the reader says with a warning.
const char* const kRedefinedSetDeck =
    "*NODE\n1,0,0,0\n2,1,0,0\n3,1,1,0\n4,0,1,0\n5,0,0,1\n6,1,0,1\n7,1,1,1\n8,0,1,1\n"
    "*ELEMENT, TYPE=C3D8, ELSET=E\n1,1,2,3,4,5,6,7,8\n"
    "*NSET, NSET=BASE\n1, 2\n*NSET, NSET=BASE\n1, 2, 3, 4\n"
    "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=E, MATERIAL=M\n"
    "*STEP\n*STATIC\n*BOUNDARY\nBASE, 1, 3\n*CLOAD\n7, 3, 1.\n*END STEP\n";

}  // namespace

// The .log keeps every warning of the run, quiet or not; the console shows
// them unless the run is quiet.
TEST_F(CliProgram, ReaderWarningsReachTheLogAlsoWhenQuiet) {
    const std::string deck = write("cube.inp", kRedefinedSetDeck);
    const std::string warning = "[WARN] keyword=*NSET source=" + deck + " line=14 detail=集合 BASE 再次定义";
    // Both runs write the same Result/cube.log. The "written once" check therefore also fails if
    // the second run's log still holds the warning of the first.
    for (const bool quiet : {true, false}) {
        std::vector<std::string> args = {"cube.inp"};
        if (quiet) args.insert(args.begin(), "-q");
        const auto r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string log = slurp(dir / "Result/cube.log");
        const auto at = log.find(warning);
        EXPECT_NE(at, std::string::npos) << quiet << log;
        // If the first search found nothing, at + 1 wraps round to 0 and this only searches again
        // from the start.
        EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << "written once: " << log;
        // Compares two truth values: the console shows the warning exactly when the run is not
        // quiet.
        EXPECT_EQ(r.out.find(warning) != std::string::npos, !quiet) << r.out;
    }
}
