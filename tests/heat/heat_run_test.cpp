/*
 * Exercises the heat analysis path end to end: run_heat_analysis is driven through HeatOptions
 * against a scratch directory, and the files it leaves behind are read back and compared as text.
 * Other cases skip the driver and feed hand-built or parsed models straight to the solver, the
 * ASC2 writer and the heat-deck detection. Each test works in its own fresh_dir and deletes it as
 * its last step, so a fatal assertion that returns early leaves the directory on disk. Output
 * names come from the input's stem, which is why the fixtures revolve around "plate".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/input_diagnostics.hpp"
#include "driver/live_results.hpp"
#include "heat/heat_analysis.hpp"
#include "heat/heat_solver.hpp"
#include "results/thermal_asc2.hpp"
#include "heat/thermal_field.hpp"
#include "heat/heat_run.hpp"
#include "input/deck/inp_parser.hpp"
#include "heat_model_builder.hpp"
#include "scoped_env.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

// The process id keeps simultaneous test processes apart, and the tag keeps tests within one
// process apart, so two tests must not share a tag. Removing the directory first clears what an
// earlier aborted process with the same id may have left. The path comes from temp_directory_path,
// which reads TMPDIR on POSIX, so call this before overriding that variable.
fs::path fresh_dir(const std::string& tag) {
    const fs::path d = fs::temp_directory_path() / ("qlr_heat_run_" + std::to_string(::getpid()) + tag);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// A file that cannot be opened yields an empty string, not an error. An expectation of ""
// therefore does not prove that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

TEST(HeatRun, FailedRunQuarantinesAndWritesFailureSummary) {
    const fs::path d = fresh_dir("fail");
    const fs::path rd = d / "Result";
    fs::create_directories(rd);
    // The old outputs must share the input's stem, "plate", to count as belonging to this run.
    // Each temporary stream is closed at the end of its statement, so the content is on disk
    // before the run starts.
    std::ofstream(rd / "plate_U.csv") << "old\n";
    std::ofstream(rd / "plate.ntfield") << "old\n";
    HeatOptions o;
    o.input = (d / "plate.inp").string();  // does not exist
    o.result_dir = rd.string();
    o.verbosity = 0;
    // The directory has to exist before TMPDIR points at it, since temp_directory_path reports an
    // error for a path that is not a directory.
    fs::create_directories(d / "tmp");
    const test::ScopedEnv tmpdir("TMPDIR", (d / "tmp").string());
    try {
        run_heat_analysis(o, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The original error must reach the caller unchanged even though the failure handling has
        // also moved files and written a summary.
        EXPECT_EQ(std::string(e.what()), "找不到输入: " + o.input);
    }
    // Old results lose their normal name so they cannot be mistaken for output of the failed run.
    // The suffix goes after the full file name: plate_U.csv becomes plate_U.csv.failed-stale,
    // extension kept.
    EXPECT_FALSE(fs::exists(rd / "plate_U.csv"));
    EXPECT_TRUE(fs::exists(rd / "plate_U.csv.failed-stale"));
    EXPECT_TRUE(fs::exists(rd / "plate.ntfield.failed-stale"));
    const std::string summary = slurp(rd / "plate.summary.json");
    EXPECT_NE(summary.find("FAILED"), std::string::npos);
    // The summary is expected to mention SOLVE even though the cause here is an input file that
    // was not found.
    EXPECT_NE(summary.find("SOLVE"), std::string::npos);
    EXPECT_NE(slurp(rd / "plate.results.json").find("FAILED"), std::string::npos);
    fs::remove_all(d);
}

TEST(HeatRun, SummaryOnResultPathIsAConflict) {
    const fs::path d = fresh_dir("conflict");
    const fs::path rd = d / "Result";
    HeatOptions o;
    o.input = (d / "plate.inp").string();
    o.result_dir = rd.string();
    // With t_csv left unset, the temperature table defaults to <result_dir>/<stem>_T.csv, here
    // Result/plate_T.csv. Pointing the summary at that same path creates the clash.
    o.summary_json = (rd / "plate_T.csv").string();
    o.verbosity = 0;
    fs::create_directories(d / "tmp");
    const test::ScopedEnv tmpdir("TMPDIR", (d / "tmp").string());
    try {
        run_heat_analysis(o, nullptr);
        FAIL();
    } catch (const InputError& e) {
        // plate.inp was never created in this test, so getting the conflict rather than the
        // missing-input error shows that output paths are checked before the input is looked for.
        EXPECT_EQ(e.diagnostic.code, InputErrorCode::OUTPUT_PATH_CONFLICT);
        EXPECT_EQ(e.diagnostic.detail, "输出路径冲突：角色 summary 与 default_t_csv 使用同一绝对路径 " +
                                           o.summary_json);
    }
    EXPECT_FALSE(fs::exists(rd / "plate_T.csv"));
    fs::remove_all(d);
}

TEST(HeatRun, ThermalAsc2Blocks) {
    const fs::path d = fresh_dir("asc2");
    Model m = test::bar_model(1, 1.0, 1.0);
    // Both end sections are held at 25, so the whole bar settles at 25 and the maximum equals the
    // minimum. The expected text then pins the tie rule: both extremes report node 1.
    test::fix_section(m, 1, 0, 25.0);
    test::fix_section(m, 1, 1, 25.0);
    const auto T = solve_heat_conduction(m);
    const ThermalFieldResult r = compute_thermal_field_result(m, T, 1.0, 1);
    const std::string p = (d / "a.asc2").string();
    write_thermal_asc2(p, m, {r});
    const std::string text = slurp(p);
    // rfind with position 0 can match only at index 0, which makes this a starts-with check.
    EXPECT_EQ(text.rfind("Output results at nodes:\nIncrement Number: 1               Step Time: "
                         "1.00000000e+00 \nNodeId         GTxx           GTyy           GTzz           \n",
                         0),
              0u);
    EXPECT_NE(text.find("NodeId         Temp1          \n"), std::string::npos);
    EXPECT_NE(text.find("Maximum         2.50000e+01   \nNode           1              \n"
                        "Minimum         2.50000e+01   \nNode           1              \n"),
              std::string::npos);
    EXPECT_NE(text.find("ElementId      NodeId         HFxx"), std::string::npos);
    EXPECT_THROW(write_thermal_asc2("/nonexistent-dir/a.asc2", m, {r}), std::runtime_error);
    fs::remove_all(d);
}

TEST(HeatRun, DeckDetectionCountsOnlyDisplacementBoundaries) {
    // The parsed boundary map holds the fixed temperatures (DOF 11) too.
    const fs::path d = fresh_dir("detect");
    const std::string base = slurp(fs::path(QLR_TEST_DECKS) / "heat" / "c3d8_fixed_only.inp");
    const std::size_t step = base.find("*STEP");
    ASSERT_NE(step, std::string::npos);
    struct Case {
        const char* name;
        std::string text;
        bool heat;
    };
    const std::vector<Case> cases = {
        {"fixed_only", base, true},
        {"with_displacement", base.substr(0, step) + "*BOUNDARY\nCOLD_END, 1, 1, 0.\n" + base.substr(step), false},
        {"in_step_displacement",
         base.substr(0, base.find("*END STEP")) + "COLD_END, 2, 2, 0.\n*END STEP\n", false},
    };
    for (const Case& c : cases) {
        const fs::path p = d / (std::string(c.name) + ".inp");
        std::ofstream(p, std::ios::binary) << c.text;
        const Model m = parse_inp(p.string());
        // The map is non-empty in all three cases, including the heat deck, so is_heat_model
        // cannot decide by emptiness and has to look at which DOFs are constrained.
        EXPECT_FALSE(m.node_values_a.empty()) << c.name;
        EXPECT_EQ(is_heat_model(m), c.heat) << c.name;
    }
    fs::remove_all(d);
}

TEST(HeatRun, ThermalAsc2ExactTextWithMissingEntriesAndWithoutNodes) {
    const fs::path d = fresh_dir("asc2exact");
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {1, 0, 0};
    Element e;
    e.type = "DC3D4";
    // Connectivity is deliberately not in ascending order: nodal rows come out as 1, 2 but the
    // element rows follow the element's own order, 2 then 1.
    e.nodes = {2, 1};
    m.elements[7] = e;
    ThermalFieldResult r;
    r.increment = 3;
    r.time = 0.25;
    // Node 2 gets no temperature or gradient and no flux is set at all. Missing entries must print
    // as zeros, and those zeros take part in the extremes: for GTzz the values are -2 and 0, so
    // the maximum is 0 at node 2 and the minimum -2 at node 1. GTyy is 0 at both nodes, and the
    // tie goes to node 1.
    r.temperature[1] = 5.0;
    r.nodal_gradient[1] = {1.0, 0.0, -2.0};
    r.elnodal_gradient[{7, 1}] = {0.5, 0.0, 0.0};
    const std::string p = (d / "exact.asc2").string();
    write_thermal_asc2(p, m, {r});
    const std::string frame = "Increment Number: 3               Step Time: 2.50000000e-01 \n";
    // The leading blank is the sign column; a negative value such as -2.00000e+00 fills it, so
    // columns stay aligned.
    const std::string zeros3 = " 0.00000e+00    0.00000e+00    0.00000e+00   \n";
    EXPECT_EQ(slurp(p),
              "Output results at nodes:\n" + frame +
                  "NodeId         GTxx           GTyy           GTzz           \n"
                  "1               1.00000e+00    0.00000e+00   -2.00000e+00   \n"
                  "2              " + zeros3 +
                  "\n"
                  "Maximum         1.00000e+00    0.00000e+00    0.00000e+00   \n"
                  "Node           1              1              2              \n"
                  "Minimum         0.00000e+00    0.00000e+00   -2.00000e+00   \n"
                  "Node           2              1              1              \n"
                  "\n"
                  "NodeId         HFxx           HFyy           HFzz           \n"
                  "1              " + zeros3 + "2              " + zeros3 +
                  "\n"
                  "Maximum        " + zeros3 + "Node           1              1              1              \n"
                  "Minimum        " + zeros3 + "Node           1              1              1              \n"
                  "\n"
                  "NodeId         Temp1          \n"
                  "1               5.00000e+00   \n"
                  "2               0.00000e+00   \n"
                  "\n"
                  "Maximum         5.00000e+00   \n"
                  "Node           1              \n"
                  "Minimum         0.00000e+00   \n"
                  "Node           2              \n"
                  "\n"
                  "Output results at nodes of element:\n" + frame +
                  "ElementId      NodeId         GTxx           GTyy           GTzz           \n"
                  "7              2              " + zeros3 +
                  "7              1               5.00000e-01    0.00000e+00    0.00000e+00   \n"
                  "\n"
                  "ElementId      NodeId         HFxx           HFyy           HFzz           \n"
                  "7              2              " + zeros3 + "7              1              " + zeros3 + "\n");

    const std::string empty_path = (d / "empty.asc2").string();
    // Rows are driven by the model's nodes, so the values stored in r for node 1 are not printed.
    // With nothing to compare, the extremes keep their starting values of -1e300 and 1e300 with
    // node 0.
    write_thermal_asc2(empty_path, Model{}, {r});
    const std::string extremes1 =
        "\n"
        "Maximum        -1.00000e+300  \n"
        "Node           0              \n"
        "Minimum         1.00000e+300  \n"
        "Node           0              \n"
        "\n";
    const std::string extremes3 =
        "\n"
        "Maximum        -1.00000e+300  -1.00000e+300  -1.00000e+300  \n"
        "Node           0              0              0              \n"
        "Minimum         1.00000e+300   1.00000e+300   1.00000e+300  \n"
        "Node           0              0              0              \n"
        "\n";
    EXPECT_EQ(slurp(empty_path),
              "Output results at nodes:\n" + frame + "NodeId         GTxx           GTyy           GTzz           \n" +
                  extremes3 + "NodeId         HFxx           HFyy           HFzz           \n" + extremes3 +
                  "NodeId         Temp1          \n" + extremes1 + "Output results at nodes of element:\n" + frame +
                  "ElementId      NodeId         GTxx           GTyy           GTzz           \n\n"
                  "ElementId      NodeId         HFxx           HFyy           HFzz           \n\n");
    // No results means no frame headers either, and the text from the previous write to this path
    // must be gone.
    write_thermal_asc2(empty_path, m, {});
    EXPECT_EQ(slurp(empty_path), "");
    fs::remove_all(d);
}

TEST(HeatRun, SummaryJsonEscapesPathsAndQuietRunPrintsNothing) {
    const fs::path d = fresh_dir("escape");
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "heat" / "bar_fixed_ends.inp", d / "plate.inp");
    // The literal is split because a hex escape takes as many hex digits as follow: "\x01c" would
    // be the single character 0x1c instead of 0x01 followed by c.
    const fs::path rd = d / "r\"q\\b\x01" "c";
    HeatOptions o;
    o.input = (d / "plate.inp").string();
    o.result_dir = rd.string();
    o.verbosity = 0;
    std::ostringstream console;
    const HeatSummary s = run_heat_analysis(o, &console);
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(s.status, "COMPLETED");
    EXPECT_EQ(s.T_min, 20.0);
    EXPECT_EQ(s.T_max, 100.0);
    EXPECT_EQ(s.nodes, 44);
    EXPECT_EQ(s.elements, 10);
    EXPECT_EQ(s.temperature_bcs, 8);
    // Expected JSON form of the directory name: the quote and the backslash each gain a backslash,
    // while the control byte 0x01 turns into a space.
    const std::string escaped = (d / "r\\\"q\\\\b c").string();
    EXPECT_EQ(slurp(rd / "plate.summary.json"),
              "{\n  \"analysis\": \"HEAT\",\n  \"status\": \"COMPLETED\",\n  \"T_min\": 20, \"T_max\": 100,\n"
              "  \"asc2\": \"" + escaped + "/plate.asc2\",\n  \"ntfield\": \"" + escaped + "/plate.ntfield\"\n}\n");
    // The returned summary holds the raw path; escaping applies only to the JSON text.
    EXPECT_EQ(s.t_csv, (rd / "plate_T.csv").string());
    fs::remove_all(d);
}

TEST(HeatRun, UnwritableTableAndSummaryNameTheirLabels) {
    const fs::path d = fresh_dir("labels");
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "heat" / "bar_fixed_ends.inp", d / "plate.inp");
    fs::create_directories(d / "tmp");
    const test::ScopedEnv tmpdir("TMPDIR", (d / "tmp").string());
    const std::string missing = (d / "no-such-dir" / "out").string();
    struct Case {
        // A pointer to member lets both cases share one loop body, with each case redirecting a
        // different output option.
        std::string HeatOptions::*member;
        std::string message;
    };
    const std::vector<Case> cases = {
        {&HeatOptions::t_csv, "无法打开传热 CSV输出: " + missing},
        {&HeatOptions::summary_json, "无法打开传热成功摘要输出: " + missing},
    };
    for (const Case& c : cases) {
        HeatOptions o;
        o.input = (d / "plate.inp").string();
        o.result_dir = (d / "Result").string();
        o.verbosity = 0;
        // The parent directory of this path does not exist, so opening it fails. Options are
        // rebuilt on each pass, so only one output is unwritable at a time and the message must
        // carry that output's label.
        o.*(c.member) = missing;
        try {
            run_heat_analysis(o, nullptr);
            // Non-fatal, unlike FAIL(), so the remaining case still runs.
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(fs::exists(d / "Result" / "plate.ntfield")) << c.message;  // moved aside again
    }
    fs::remove_all(d);
}

TEST(HeatRun, HeldLockStopsTheRunWithoutTouchingAnything) {
    const fs::path d = fresh_dir("busy");
    const fs::path rd = d / "Result";
    fs::create_directories(rd);
    fs::copy_file(fs::path(QLR_TEST_DECKS) / "heat" / "bar_fixed_ends.inp", d / "plate.inp");
    std::ofstream(rd / "plate.ntfield") << "other run\n";
    std::ofstream(rd / "plate.results.json") << "{\"status\":\"RUNNING\"}\n";
    HeatOptions o;
    o.input = (d / "plate.inp").string();
    o.result_dir = rd.string();
    o.verbosity = 0;
    // The lock is taken with the same result directory and input as the run, and the handle must
    // stay alive across the call for the run to find it busy.
    const OutputLockHandle held = LiveResults::acquire_output_lock(o.result_dir, o.input);
    EXPECT_THROW(run_heat_analysis(o, nullptr), LiveResultsBusyError);
    // Unlike other failures, a busy lock must not trigger the stale-file handling: the files
    // belong to whoever holds the lock, so nothing is renamed, the RUNNING status stays and no
    // failure summary appears.
    EXPECT_EQ(slurp(rd / "plate.ntfield"), "other run\n");
    EXPECT_FALSE(fs::exists(rd / "plate.ntfield.failed-stale"));
    EXPECT_EQ(slurp(rd / "plate.results.json"), "{\"status\":\"RUNNING\"}\n");
    EXPECT_FALSE(fs::exists(rd / "plate.summary.json"));
    fs::remove_all(d);
}
