// Heat runs through the built program: detection, result files, the analytic
// bar profiles on the dense and the sparse path, and failed runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../driver/program_run.hpp"
#include "../results/program_test_support.hpp"
#include "base/input_diagnostics.hpp"
#include "heat/heat_analysis.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
using qlr_test::BrickBar;
using qlr_test::run_program;
using qlr_test::slurp;
using quellarion::HeatOptions;
using quellarion::InputError;
using quellarion::run_heat_analysis;

namespace {

const fs::path kHeatDecks = fs::path(QLR_TEST_DECKS) / "heat";

// node id -> temperature from a _T.csv table, checking its format.
std::map<int, double> read_t_csv(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "node,T") << p;
    static const std::regex row(R"(-?[0-9]+,-?[0-9]\.[0-9]{12}e[+-][0-9]{2,3})");
    std::map<int, double> t;
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, row)) << line;
        const std::size_t comma = line.find(',');
        const int id = std::stoi(line.substr(0, comma));
        EXPECT_TRUE(t.empty() || id > t.rbegin()->first);
        t[id] = std::stod(line.substr(comma + 1));
    }
    return t;
}

// A DC3D8 bar [0, L] x [0, 1] x [0, 1] of nx x ny x nz bricks, conductivity k,
// 100 at x = 0 and at x = L either 20 or a film (sink 20, coefficient h).
std::string bar_deck(int nx, int ny, int nz, double L, double k, bool film, double h) {
    const BrickBar bar{nx, ny, nz, L, 1, 1};
    std::ostringstream d;
    d << "*HEADING\ngenerated heat bar\n" << bar.mesh("DC3D8", "BAR") << bar.end_nset("COLD", 0)
      << bar.end_nset("FAR_NODES", nx) << bar.far_elset("FAR") << "*MATERIAL, NAME=M\n*CONDUCTIVITY\n" << k
      << "\n*SOLID SECTION, ELSET=BAR, MATERIAL=M\n*STEP\n*BOUNDARY\nCOLD, 11, 11, 100.\n";
    if (film) d << "*FILM\nFAR, F4, 20., " << h << "\n";
    else d << "FAR_NODES, 11, 11, 20.\n";
    d << "*END STEP\n";
    return d.str();
}

// The exact far-end temperature of a bar with a film end.
double film_end_temperature(double k, double L, double h) { return (k * 100.0 / L + h * 20.0) / (k / L + h); }

// Checks a bar of (nx + 1) nodes along x against the linear profile from 100
// at x = 0 to t_end at x = L (ids as bar_deck numbers them).
void expect_linear_profile(const std::map<int, double>& t, int nx, std::size_t nodes, double t_end) {
    ASSERT_EQ(t.size(), nodes);
    for (const auto& [id, value] : t) {
        const int i = (id - 1) % (nx + 1);
        EXPECT_NEAR(value, 100.0 + (t_end - 100.0) * i / nx, 1e-9) << "node " << id;
    }
}

class HeatProgram : public qlr_test::ProgramTest {
protected:
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
};

struct ShippedHeatDeck {
    const char* stem;
    double t_end;  // temperature at x = L
    int bcs;
    int films;
};

TEST_F(HeatProgram, ShippedDecksAreDetectedAndWriteEveryFile) {
    const std::vector<ShippedHeatDeck> decks = {
        {"bar_fixed_ends", 20.0, 8, 0},
        {"bar_film_end", film_end_temperature(2.0, 10.0, 0.5), 4, 1},
        {"c3d8_steady", 20.0, 8, 0},  // C3D8 elements, told apart by the procedure
        {"c3d8_fixed_only", 20.0, 8, 0},  // C3D8 elements, told apart by DOF 11 alone
    };
    for (const ShippedHeatDeck& c : decks) {
        SCOPED_TRACE(c.stem);
        const std::string stem = c.stem;
        fs::copy_file(kHeatDecks / (stem + ".inp"), dir / (stem + ".inp"));
        const auto r = run_program(dir, {stem + ".inp"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string asc2 = (rd() / (stem + ".asc2")).string();
        const std::string ntfield = (rd() / (stem + ".ntfield")).string();
        char range[128];
        std::snprintf(range, sizeof range, "T=[%g,%g]", std::min(c.t_end, 100.0), 100.0);
        EXPECT_NE(r.out.find("[INFO] HEAT COMPLETED  " + std::string(range) + "  asc2=" + asc2 +
                             "  ntfield=" + ntfield + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\n=== Quellarion | 稳态热分析 ===\n输入: " + (dir / (stem + ".inp")).string() +
                             "\n输出: " + rd().string() + "\n[预处理] 开始读取模型\n"),
                  std::string::npos)
            << r.out;
        const std::string mem = R"(峰值内存 (\d+\.\d MiB|不可用))";
        char t_end[64];
        std::snprintf(t_end, sizeof t_end, "%.6f", std::min(c.t_end, 100.0));
        const std::regex tail(
            R"(\[预处理\] 模型: 节点 44 \| 单元 10 \| 材料 1 \| 分析步 1\n\[预处理\] 温度边界 )" +
            std::to_string(c.bcs) + " \\| 表面换热 " + std::to_string(c.films) + R"( \| 用时 \d+\.\d\d s \| )" + mem +
            R"(\n\[求解\] 步 1/1 CONDUCT \| 稳态热传导 \| 无物理时间推进\n\[完成\] 求解 \d+\.\d\d s \| 总计 )"
            R"(\d+\.\d\d s \| )" + mem + R"( \| 温度范围 \[)" + std::string(t_end) + R"(,100\.000000\]\n\[INFO\] HEAT )");
        EXPECT_TRUE(std::regex_search(r.out, tail)) << r.out;

        expect_linear_profile(read_t_csv(rd() / (stem + "_T.csv")), 10, 44, c.t_end);
        char t_min[64];
        std::snprintf(t_min, sizeof t_min, "%.12g", c.t_end);
        EXPECT_EQ(slurp(rd() / (stem + ".summary.json")),
                  "{\n  \"analysis\": \"HEAT\",\n  \"status\": \"COMPLETED\",\n  \"T_min\": " + std::string(t_min) +
                      ", \"T_max\": 100,\n  \"asc2\": \"" + asc2 + "\",\n  \"ntfield\": \"" + ntfield + "\"\n}\n");
        const std::string nt = slurp(ntfield);
        EXPECT_NE(nt.find("_Title: " + stem + " heat\n"), std::string::npos);

        // A heat run writes no static result files.
        for (const char* suffix : {".sta", ".log", "_U.csv", "_NT.csv"})
            EXPECT_FALSE(fs::exists(rd() / (stem + suffix))) << suffix;

        const std::string manifest = slurp(rd() / (stem + ".results.json"));
        EXPECT_NE(manifest.find("\"status\":\"COMPLETED\""), std::string::npos);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(manifest, m, std::regex(R"re("file":"([^"]+frame-0\.asc2)")re"))) << manifest;
        EXPECT_EQ(slurp(rd() / m[1].str()), slurp(asc2));  // the live frame is the thermal ASC2 text
    }
}

TEST_F(HeatProgram, DenseAndSparsePathsGiveTheExactFilmProfile) {
    const double k = 2.0, L = 10.0, h = 0.5;
    const double exact = film_end_temperature(k, L, h);
    // 44 nodes solve on the dense path, 31 x 6 x 6 = 1116 on the sparse one.
    write("dense.inp", bar_deck(10, 1, 1, L, k, true, h));
    write("sparse.inp", bar_deck(30, 5, 5, L, k, true, h));
    ASSERT_EQ(run_program(dir, {"-q", "dense.inp"}).code, 0);
    const auto r = run_program(dir, {"-q", "sparse.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::map<int, double> dense = read_t_csv(rd() / "dense_T.csv");
    const std::map<int, double> sparse = read_t_csv(rd() / "sparse_T.csv");
    expect_linear_profile(dense, 10, 44, exact);
    expect_linear_profile(sparse, 30, 1116, exact);
    EXPECT_NEAR(dense.at(11), sparse.at(31), 1e-9);  // the two far ends
    EXPECT_NEAR(dense.at(11), 300.0 / 7.0, 1e-9);
}

TEST_F(HeatProgram, WithoutLegacySwitchNoAsc2IsLeftButTheSummaryNamesIt) {
    fs::copy_file(kHeatDecks / "bar_fixed_ends.inp", dir / "bar_fixed_ends.inp");
    std::ofstream(rd() / "bar_fixed_ends.asc2") << "old\n";
    const auto r = run_program(dir, {"-q", "--no-legacy-asc2", "bar_fixed_ends.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(rd() / "bar_fixed_ends.asc2"));
    EXPECT_EQ(slurp(rd() / "bar_fixed_ends.asc2.failed-stale"), "old\n");
    EXPECT_NE(slurp(rd() / "bar_fixed_ends.summary.json")
                  .find("\"asc2\": \"" + (rd() / "bar_fixed_ends.asc2").string() + "\""),
              std::string::npos);
    EXPECT_TRUE(fs::exists(rd() / "bar_fixed_ends.ntfield"));
    EXPECT_TRUE(fs::exists(rd() / "bar_fixed_ends_T.csv"));
}

TEST_F(HeatProgram, QuietRunIgnoresTheStaticOutputOptions) {
    fs::copy_file(kHeatDecks / "bar_film_end.inp", dir / "bar_film_end.inp");
    const auto r = run_program(dir, {"-q", "--summary-json", "s.json", "--log", "run.log", "bar_film_end.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("稳态热分析"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[INFO] HEAT"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "s.json"));
    EXPECT_FALSE(fs::exists(dir / "run.log"));
    EXPECT_NE(slurp(rd() / "bar_film_end.summary.json").find("\"status\": \"COMPLETED\""), std::string::npos);
}

TEST_F(HeatProgram, FilmsAloneNeedTheAnalysisKind) {
    // C3D8 elements, a film and nothing else: not a heat deck by itself.
    const BrickBar bar{4, 1, 1, 4, 1, 1};
    write("films.inp", "*HEADING\nfilms only\n" + bar.mesh("C3D8", "BAR") + bar.far_elset("FAR") +
                           "*MATERIAL, NAME=M\n*CONDUCTIVITY\n2.\n*ELASTIC\n1000., 0.3\n"
                           "*SOLID SECTION, ELSET=BAR, MATERIAL=M\n*STEP\n*FILM\nFAR, F4, 20., 0.5\n*END STEP\n");
    const auto by_itself = run_program(dir, {"films.inp"});
    EXPECT_EQ(by_itself.out.find("稳态热分析"), std::string::npos) << by_itself.out;
    EXPECT_FALSE(fs::exists(rd() / "films_T.csv"));
    const auto told = run_program(dir, {"-analysis", "heat", "films.inp"});
    ASSERT_EQ(told.code, 0) << told.err;
    EXPECT_NE(told.out.find("[INFO] HEAT COMPLETED  T=[20,20]"), std::string::npos) << told.out;
    for (const auto& [id, t] : read_t_csv(rd() / "films_T.csv")) EXPECT_NEAR(t, 20.0, 1e-9) << id;
}

TEST_F(HeatProgram, DeckWarningsArePrintedBeforeTheModelLine) {
    std::string deck = slurp(kHeatDecks / "bar_fixed_ends.inp");
    const std::size_t at = deck.find("*MATERIAL");
    const std::string line = std::to_string(std::count(deck.begin(), deck.begin() + at, '\n') + 1);
    deck.insert(at, "*ELEMENT, TYPE=DASHPOTA, ELSET=D\n100, 1, 2\n");
    write("warned.inp", deck);
    const auto r = run_program(dir, {"warned.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\n[WARN] keyword=*ELEMENT source=" + (dir / "warned.inp").string() + " line=" + line +
                         " detail=TYPE=DASHPOTA 阻尼单元在静力分析中不传力，已忽略\n[预处理] 模型: 节点 44 | "),
              std::string::npos)
        << r.out;
}

TEST_F(HeatProgram, StressDeckToldToRunAsHeatIsRefused) {
    const BrickBar bar{2, 1, 1, 2, 1, 1};
    write("beam.inp", "*HEADING\nstress only\n" + bar.mesh("C3D8", "BAR") + bar.end_nset("FIX", 0) +
                          "*MATERIAL, NAME=M\n*ELASTIC\n1000., 0.3\n*SOLID SECTION, ELSET=BAR, MATERIAL=M\n"
                          "*STEP\n*STATIC\n*BOUNDARY\nFIX, 1, 3, 0.\n*END STEP\n");
    const auto r = run_program(dir, {"-analysis", "heat", "beam.inp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "[ERROR] 不是传热模型：需要 *HEAT TRANSFER 或 DC3D* + 温度 BC/SFILM\n");
    EXPECT_NE(r.out.find("[预处理] 开始读取模型\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[预处理] 模型:"), std::string::npos) << r.out;
    const std::string summary = slurp(rd() / "beam.summary.json");
    EXPECT_NE(summary.find("\"stage\": \"SOLVE\""), std::string::npos) << summary;
    EXPECT_FALSE(fs::exists(rd() / "beam_T.csv"));
}

TEST_F(HeatProgram, ConstraintsOfADeckDetectedAsHeatAreRefused) {
    // Fixed temperatures alone make this C3D8 deck a heat run, which would
    // otherwise solve it as if the equation were not there.
    std::string deck = slurp(kHeatDecks / "c3d8_fixed_only.inp");
    const std::string step = "*STEP, NAME=Conduct";
    ASSERT_NE(deck.find(step), std::string::npos);
    deck.insert(deck.find(step), "*EQUATION\n2\n11, 1, 1., 22, 1, -1.\n");
    write("tied.inp", deck);
    const auto r = run_program(dir, {"-q", "tied.inp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[UNSUPPORTED_KEYWORD]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("传热分析不施加 *EQUATION 约束"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(rd() / "tied_T.csv"));
}

// A 2 x 2 x 2 block tied under a 4 x 4 x 2 block: the upper block's bottom
// nodes at quarter points hang between the master nodes. With the outer faces
// held at T = 10 + 30x + 20y + 100z the exact field is that linear field,
// across the tie too; uncoupled, the free nodes would take other values.
TEST_F(HeatProgram, TiedNonMatchingInterfaceCarriesTheLinearField) {
    const std::string deck = slurp(kHeatDecks / "tied_refined_interface.inp");
    write("tied.inp", deck);
    const auto r = run_program(dir, {"-q", "tied.inp"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::map<int, double> t = read_t_csv(rd() / "tied_T.csv");
    ASSERT_EQ(t.size(), 102u);
    std::istringstream nodes(deck.substr(deck.find("*NODE\n") + 6));
    std::string line;
    int checked = 0;
    while (std::getline(nodes, line) && line[0] != '*') {
        int id = 0;
        double x = 0, y = 0, z = 0;
        char c = 0;
        std::istringstream(line) >> id >> c >> x >> c >> y >> c >> z;
        EXPECT_NEAR(t.at(id), 10.0 + 30.0 * x + 20.0 * y + 100.0 * z, 1e-9) << "node " << id;
        ++checked;
    }
    EXPECT_EQ(checked, 102);

    // The conduction solver couples ties only: a coupling stays refused.
    std::string coupled = deck;
    coupled.insert(coupled.find("*STEP"), "*KINEMATIC COUPLING, REF NODE=14\n1032\n");
    write("coupled.inp", coupled);
    const auto refused = run_program(dir, {"-q", "coupled.inp"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("[UNSUPPORTED_KEYWORD]"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("传热分析不施加 *KINEMATIC COUPLING 约束"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(rd() / "coupled_T.csv"));
}

TEST_F(HeatProgram, FailedRunMovesResultsAsideAndWritesItsFailureSummary) {
    // A DC3D8 deck without any temperature condition: chosen as a heat run by
    // its elements and refused by the solver.
    std::string deck = bar_deck(4, 1, 1, 4.0, 1.0, false, 0.0);
    deck = deck.substr(0, deck.find("*BOUNDARY")) + "*END STEP\n";
    write("plate.inp", deck);
    for (const char* stale : {"plate_U.csv", "plate_NT.csv", "plate.ntfield", "plate_T.csv", "plate.asc2"})
        std::ofstream(rd() / stale) << "old\n";
    const auto r = run_program(dir, {"-q", "plate.inp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "[ERROR] 传热模型无温度边界或表面换热条件\n");
    for (const char* stale : {"plate_U.csv", "plate_NT.csv", "plate.ntfield", "plate_T.csv", "plate.asc2"}) {
        EXPECT_FALSE(fs::exists(rd() / stale)) << stale;
        EXPECT_EQ(slurp(rd() / (std::string(stale) + ".failed-stale")), "old\n") << stale;
    }
    const std::string summary = slurp(rd() / "plate.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"stage\": \"SOLVE\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"message\": \"传热模型无温度边界或表面换热条件\""), std::string::npos) << summary;
    const std::string manifest = slurp(rd() / "plate.results.json");
    EXPECT_NE(manifest.find("\"status\":\"FAILED\""), std::string::npos);
    EXPECT_NE(manifest.find("\"error\":\"传热模型无温度边界或表面换热条件\""), std::string::npos);
}

TEST_F(HeatProgram, StaleResultThatCannotBeMovedAsideStopsTheRun) {
    fs::copy_file(kHeatDecks / "bar_fixed_ends.inp", dir / "bar_fixed_ends.inp");
    const fs::path blocker = rd() / "bar_fixed_ends_T.csv";
    fs::create_directories(blocker);  // a directory where the table goes
    const auto r = run_program(dir, {"-q", "bar_fixed_ends.inp"});
    EXPECT_EQ(r.code, 1);
    const std::string failure = "结果字段隔离失败 path=" + blocker.string() + " detail=目标不是普通文件";
    EXPECT_NE(r.err.find("[ERROR] 结果字段隔离失败：" + failure + "\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(blocker));
    EXPECT_FALSE(fs::exists(rd() / "bar_fixed_ends.ntfield"));  // the body never ran
    const std::string summary = slurp(rd() / "bar_fixed_ends.summary.json");
    EXPECT_NE(summary.find("\"stage\": \"SOLVE\""), std::string::npos) << summary;
    EXPECT_NE(slurp(rd() / "bar_fixed_ends.results.json").find("\"status\":\"FAILED\""), std::string::npos);
}

TEST_F(HeatProgram, DeckOnItsOwnResultPathIsAConflictAndStaysInPlace) {
    // A deck named bar.asc2 inside the result directory is the run's own
    // default ASC2 path.
    const std::string deck = slurp(kHeatDecks / "bar_fixed_ends.inp");
    std::ofstream(rd() / "bar.asc2", std::ios::binary) << deck;
    const auto r = run_program(dir, {"-q", "-out", "Result", "Result/bar.asc2"});
    EXPECT_EQ(r.code, 1);
    const std::string path = (rd() / "bar.asc2").string();
    const std::string text = "[OUTPUT_PATH_CONFLICT] source=" + path +
                             " line=null detail=输出路径冲突：角色 input 与 default_asc2 使用同一绝对路径 " + path;
    EXPECT_EQ(r.err, "[ERROR] " + text + "\n");
    EXPECT_EQ(slurp(rd() / "bar.asc2"), deck);
    EXPECT_FALSE(fs::exists(rd() / "bar.asc2.failed-stale"));
    EXPECT_FALSE(fs::exists(rd() / "bar.results.json"));  // refused before the manifest opens
    const std::string summary = slurp(rd() / "bar.summary.json");
    EXPECT_NE(summary.find("\"stage\": \"PARSE\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"error_code\": \"OUTPUT_PATH_CONFLICT\""), std::string::npos) << summary;
}

TEST_F(HeatProgram, InvertedElementIsRefusedBeforeTheSolve) {
    // Element 1 with its two x-faces swapped has a negative Jacobian everywhere.
    std::string deck = bar_deck(2, 1, 1, 2.0, 1.0, false, 0.0);
    const std::string good = "1, 1, 2, 5, 4, 7, 8, 11, 10\n";
    ASSERT_NE(deck.find(good), std::string::npos);
    deck.replace(deck.find(good), good.size(), "1, 2, 1, 4, 5, 8, 7, 10, 11\n");
    write("flip.inp", deck);
    // -check refuses it as the run does.
    const auto check = run_program(dir, {"-q", "-check", "flip.inp"});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.err.find("[ERROR] [INVALID_ELEMENT_GEOMETRY]"), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("eid=1 etype=DC3D8 Jacobian 非正"), std::string::npos) << check.err;
    const auto r = run_program(dir, {"-q", "flip.inp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("[ERROR] [INVALID_ELEMENT_GEOMETRY]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("eid=1 etype=DC3D8 Jacobian 非正"), std::string::npos) << r.err;
    const std::string summary = slurp(rd() / "flip.summary.json");
    EXPECT_NE(summary.find("\"stage\": \"PREFLIGHT\""), std::string::npos) << summary;
    EXPECT_FALSE(fs::exists(rd() / "flip_T.csv"));
    EXPECT_FALSE(fs::exists(rd() / "flip.ntfield"));
}

TEST_F(HeatProgram, FailureRecordNeverOverwritesAnotherRolesFile) {
    // The first conflict (deck and ASC2 output) does not name the summary, but
    // the summary path is also the existing custom temperature table.
    const fs::path outside = dir / "mine";
    fs::create_directories(outside);
    std::ofstream(dir / "plate.inp") << "*HEADING\n";
    std::ofstream(outside / "t.csv") << "keep\n";
    HeatOptions o;
    o.input = (dir / "plate.inp").string();
    o.result_dir = rd().string();
    o.asc2_out = o.input;
    o.t_csv = (outside / "t.csv").string();
    o.summary_json = o.t_csv;
    o.verbosity = 0;
    const fs::path fallback_tmp = dir / "tmp";
    fs::create_directories(fallback_tmp);
    {
        const quellarion::test::ScopedEnv tmpdir("TMPDIR", fallback_tmp.string());
        try {
            run_heat_analysis(o, nullptr);
            ADD_FAILURE() << "conflict not refused";
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.detail, "输出路径冲突：角色 input 与 asc2_out 使用同一绝对路径 " + o.input);
        }
    }
    EXPECT_EQ(slurp(outside / "t.csv"), "keep\n");
    EXPECT_EQ(slurp(dir / "plate.inp"), "*HEADING\n");
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(fallback_tmp))
        found = found || e.path().filename() == "plate.summary.json";
    EXPECT_TRUE(found);
}

}  // namespace

namespace {

class HeatChecks : public HeatProgram {};

// -check reads and checks a heat deck and stops: no solve, no result files,
// the summary and the manifest say CHECK_ONLY, and the exit code is 0.
TEST_F(HeatChecks, CheckOnlyStopsAfterReadingAndWritesNoResults) {
    fs::copy_file(kHeatDecks / "c3d8_steady.inp", dir / "c3d8_steady.inp");
    const auto r = run_program(dir, {"-check", "c3d8_steady.inp"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("[预处理] 模型: 节点 44 | 单元 10 | 材料 1 | 分析步 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n[完成] 仅检查模型，未求解\n[INFO] HEAT CHECK_ONLY  T=[0,0]  asc2=  ntfield=\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("[求解]"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(rd() / "c3d8_steady.summary.json"),
              "{\n  \"analysis\": \"HEAT\",\n  \"status\": \"CHECK_ONLY\",\n  \"T_min\": 0, \"T_max\": 0,\n"
              "  \"asc2\": \"\",\n  \"ntfield\": \"\"\n}\n");
    EXPECT_NE(slurp(rd() / "c3d8_steady.results.json").find("\"status\":\"CHECK_ONLY\""), std::string::npos);
    for (const char* suffix : {".asc2", ".ntfield", "_T.csv", ".sta", ".log", "_U.csv", "_NT.csv"})
        EXPECT_FALSE(fs::exists(rd() / (std::string("c3d8_steady") + suffix))) << suffix;

    // A deck the solver would refuse is refused by -check as well.
    std::string deck = bar_deck(4, 1, 1, 4.0, 1.0, false, 0.0);
    deck = deck.substr(0, deck.find("*BOUNDARY")) + "*END STEP\n";
    write("plate.inp", deck);
    const auto bad = run_program(dir, {"-q", "-check", "plate.inp"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "[ERROR] 传热模型无温度边界或表面换热条件\n");
    EXPECT_NE(slurp(rd() / "plate.summary.json").find("\"status\": \"FAILED\""), std::string::npos);
}

// A conductivity whose assembled entries overflow: both solve paths stop with
// the static path's code for non-finite values, before any result file.
TEST_F(HeatChecks, OverflowingSystemFailsWithTheNonFiniteCode) {
    struct Case {
        const char* stem;
        int nx;  // 4: 45 nodes, dense; 100: 909 nodes, sparse
        const char* detail;
    };
    const std::vector<Case> cases = {{"dense", 4, "稠密刚度矩阵含非有限项"}, {"sparse", 100, "传热稀疏矩阵含非有限项"}};
    for (const Case& c : cases) {
        write(std::string(c.stem) + ".inp", bar_deck(c.nx, 2, 2, c.nx, 1e308, false, 0.0));
        const auto r = run_program(dir, {"-q", std::string(c.stem) + ".inp"});
        EXPECT_EQ(r.code, 1) << c.stem << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("[ERROR] [NONFINITE_RESULT] " + std::string(c.detail)), std::string::npos)
            << c.stem << "\n" << r.err;
        const std::string summary = slurp(rd() / (std::string(c.stem) + ".summary.json"));
        EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"error_code\": \"NONFINITE_RESULT\""), std::string::npos) << summary;
        EXPECT_FALSE(fs::exists(rd() / (std::string(c.stem) + "_T.csv"))) << c.stem;
        EXPECT_FALSE(fs::exists(rd() / (std::string(c.stem) + ".ntfield"))) << c.stem;
    }
}

// Two bricks held at 100 and 20 with a middle node thrown to y = 1e20:
// the system's residual is small, yet its field leaves the range the held
// temperatures allow (no heat sources): the run fails with the out-of-range
// code and writes no field, on both solve paths; the sound bar stays within it.
TEST_F(HeatChecks, FieldOutsideTheHeldTemperaturesFailsTheRun) {
    std::string deck = bar_deck(2, 1, 1, 2.0, 1.0, false, 0.0);
    const std::string middle = "\n5, 1, 1, 0\n";
    ASSERT_NE(deck.find(middle), std::string::npos) << deck;
    deck.replace(deck.find(middle), middle.size(), "\n5, 1, 1e20, 0\n");
    write("far.inp", deck);
    const auto r = run_program(dir, {"-q", "far.inp"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("[ERROR] [NONFINITE_RESULT] 传热温度解超出边界温度范围（模型没有热源，温度应在固定温度与换热环境温度之间） node="),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("边界温度范围=[2.000000000000e+01, 1.000000000000e+02]"), std::string::npos) << r.err;
    const std::string summary = slurp(rd() / "far.summary.json");
    EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
    EXPECT_EQ(summary.find("COMPLETED"), std::string::npos) << summary;
    EXPECT_FALSE(fs::exists(rd() / "far_T.csv"));
    EXPECT_FALSE(fs::exists(rd() / "far.ntfield"));

    write("bar.inp", bar_deck(2, 1, 1, 2.0, 1.0, false, 0.0));
    const auto ok = run_program(dir, {"-q", "bar.inp"});
    EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
    expect_linear_profile(read_t_csv(rd() / "bar_T.csv"), 2, 12, 20.0);
}

// A film on a face the conduction solver does not build is refused by -check
// as by the run, before any solve.
TEST_F(HeatChecks, UnbuiltFilmFaceIsRefusedByTheCheck) {
    std::string deck = bar_deck(2, 1, 1, 2.0, 1.0, true, 5.0);
    const std::string film = "FAR, F4, 20.";
    ASSERT_NE(deck.find(film), std::string::npos) << deck;
    deck.replace(deck.find(film), film.size(), "FAR, F9, 20.");
    write("face.inp", deck);
    for (const bool check : {true, false}) {
        std::vector<std::string> args = {"-q", "face.inp"};
        if (check) args.insert(args.begin(), "-check");
        const auto r = run_program(dir, args);
        EXPECT_EQ(r.code, 1) << check << r.out << r.err;
        EXPECT_NE(r.err.find("表面换热面号无效: element=2 type=DC3D8 face=9"), std::string::npos) << check << r.err;
    }
}

// A temperature file row that does not read stops a static run with the file,
// line and column, where it used to leave its node at 0.
TEST_F(HeatChecks, BadTemperatureRowStopsTheStaticRun) {
    const fs::path deck = fs::path(QLR_TEST_DECKS) / "static" / "bar_axial.inp";
    fs::copy_file(deck, dir / "bar_axial.inp");
    struct Case {
        const char* file;
        const char* text;
        std::string message;  // after the path
    };
    const std::vector<Case> cases = {
        {"warm.temp", "1 20\n2 warm\n", " line=2 column=2 value=warm"},
        {"half.temp", "1 20\n2.5 30\n", " line=2 column=1 id=2.5"},
        {"gap.csv", "x,y,z,temperature\n0,0,0,20\n1,0,0,\n", " line=3 column=4 value="},
    };
    const std::vector<std::string> heads = {"temp 温度不是有限数: ", "temp 节点号不是整数: ",
                                            "CSV 温度不是有限数: "};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        write(c.file, c.text);
        const auto r = run_program(dir, {"-q", "-inp", "bar_axial.inp", "--temp", c.file});
        EXPECT_EQ(r.code, 1) << c.file << "\n" << r.out << r.err;
        const std::string text = heads[i] + (dir / c.file).string() + c.message;
        EXPECT_EQ(r.err, "[ERROR] " + text + "\n") << c.file;
        const std::string summary = slurp(rd() / "bar_axial.summary.json");
        EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
        EXPECT_FALSE(fs::exists(rd() / "bar_axial_U.csv")) << c.file;
    }
}

}  // namespace
