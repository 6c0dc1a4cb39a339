/*
 * Checks which output paths a static and a heat run derive from their options. The tests only
 * compare strings and create no files. In the static cases normalize_solver_options first makes
 * the relative paths absolute below /w, then static_run_paths builds the names from the result
 * folder and the deck's stem. The heat test passes absolute paths and needs no such step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_paths.hpp"
#include "driver/solver_options.hpp"

using namespace quellarion;

namespace {

// Keeps the order of the roles, so comparing the lists checks their order too.
std::vector<std::string> role_names(const RunPaths& p) {
    std::vector<std::string> r;
    for (const NamedOutputPath& e : p.roles) r.push_back(e.role);
    return r;
}

}  // namespace

// Options as the command line gives them, normalised below /w as the program does.
TEST(RunPaths, StaticRunFiles) {
    struct Case {
        const char* what;
        const char* input;
        const char* out;  // -out, "" for none
        bool csv;
        const char* u_csv;  // --u-csv, "" for none
        const char* summary_json;
        // The expected values; an empty string means that the run has no such file.
        std::string result_dir, prefix, summary, log, asc2, u, sta, table3;
    };
    const Case cases[] = {
        {"default folder", "deck.inp", "", true, "", "", "/w/Result", "deck", "/w/Result/deck.summary.json",
         "/w/Result/deck.log", "/w/Result/deck.asc2", "/w/Result/deck_U.csv", "/w/Result/deck.sta",
         "/w/Result/deck_Step-3_U.csv"},
        {"-out given", "deck.inp", "res/a", true, "", "", "/w/res/a", "deck", "/w/res/a/deck.summary.json",
         "/w/res/a/deck.log", "/w/res/a/deck.asc2", "/w/res/a/deck_U.csv", "/w/res/a/deck.sta",
         "/w/res/a/deck_Step-3_U.csv"},
        {"stem with dots keeps all but the last", "sub/beam.v2.final.inp", "", true, "", "", "/w/Result",
         "beam.v2.final", "/w/Result/beam.v2.final.summary.json", "/w/Result/beam.v2.final.log",
         "/w/Result/beam.v2.final.asc2", "/w/Result/beam.v2.final_U.csv", "/w/Result/beam.v2.final.sta",
         "/w/Result/beam.v2.final_Step-3_U.csv"},
        {"tables off: no displacement table", "deck.inp", "", false, "", "", "/w/Result", "deck",
         "/w/Result/deck.summary.json", "/w/Result/deck.log", "/w/Result/deck.asc2", "", "/w/Result/deck.sta",
         "/w/Result/deck_Step-3_U.csv"},
        {"given files are kept", "deck.inp", "", false, "u.csv", "s/sum.json", "/w/Result", "deck",
         "/w/s/sum.json", "/w/Result/deck.log", "/w/Result/deck.asc2", "/w/u.csv", "/w/Result/deck.sta",
         "/w/Result/deck_Step-3_U.csv"},
    };
    // A file given by the user outranks the csv switch: with tables off, u_csv is empty by
    // default, but --u-csv u.csv still gives /w/u.csv.
    for (const Case& c : cases) {
        SolverOptions o;
        o.input = c.input;
        o.result_dir = c.out;
        o.csv_enabled = c.csv;
        o.u_csv = c.u_csv;
        o.summary_json = c.summary_json;
        const RunPaths p = static_run_paths(normalize_solver_options(o, "/w"));
        EXPECT_EQ(p.result_dir, c.result_dir) << c.what;
        EXPECT_EQ(p.name_prefix, c.prefix) << c.what;
        EXPECT_EQ(p.summary_json, c.summary) << c.what;
        EXPECT_EQ(p.log, c.log) << c.what;
        EXPECT_EQ(p.asc2, c.asc2) << c.what;
        EXPECT_EQ(p.u_csv, c.u) << c.what;
        EXPECT_EQ(p.sta, c.sta) << c.what;
        // The table of a single frame keeps its name when tables are switched off; the argument 3
        // becomes "_Step-3".
        EXPECT_EQ(p.frame_table(3), c.table3) << c.what;
        // Must stop the test on failure, since inputs[0] is read next.
        ASSERT_EQ(p.inputs.size(), 1u) << c.what;
        // The input keeps its subfolder, as in /w/sub/beam.v2.final.inp, while the results of that
        // deck go straight into /w/Result.
        EXPECT_EQ(p.inputs[0], "/w/" + std::string(c.input)) << c.what;
    }
}

// The heat run names its own files and roles: no log unless given, no
// .sta or plastic table, its custom outputs under their own role names.
TEST(RunPaths, HeatAndStaticFileSetsDiffer) {
    HeatOptions h;
    h.input = "/w/plate.inp";
    h.result_dir = "/w/R";
    h.t_csv = "/w/t.csv";
    const RunPaths heat = heat_run_paths(h);
    EXPECT_EQ(heat.summary_json, "/w/R/plate.summary.json");
    EXPECT_EQ(heat.log, "");
    EXPECT_EQ(heat.asc2, "/w/R/plate.asc2");
    EXPECT_EQ(heat.ntfield, "/w/R/plate.ntfield");
    EXPECT_EQ(heat.t_csv, "/w/t.csv");
    EXPECT_EQ(heat.sta, "");
    // The given t_csv comes in addition to default_t_csv and does not replace it, so both paths
    // stay in the list.
    const std::vector<std::string> heat_roles = {"input",          "summary",        "live_manifest",
                                                 "default_asc2",   "default_ntfield", "default_t_csv",
                                                 "default_u_csv",  "default_nt_csv",  "t_csv"};
    EXPECT_EQ(role_names(heat), heat_roles);

    SolverOptions s;
    s.input = h.input;
    s.result_dir = h.result_dir;
    const RunPaths stat = static_run_paths(s);
    // The same deck and folder give both kinds of run the same summary path.
    EXPECT_EQ(stat.summary_json, heat.summary_json);
    EXPECT_EQ(stat.log, "/w/R/plate.log");
    EXPECT_EQ(stat.ntfield, "");
    EXPECT_EQ(role_names(stat).back(), "sta");
}
