/*
 * Pins how normalize_solver_options makes the paths in a SolverOptions absolute and which words
 * parse_temp_map_mode accepts. The input and base_dir are resolved against the caller's directory,
 * and the other relative paths then hang from the resolved base. The function returns a new
 * struct, so the tests can compare it with its argument or pass it in again.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/path_util.hpp"
#include "driver/solver_options.hpp"

using namespace quellarion;

TEST(SolverOptions, NormaliseDefaults) {
    SolverOptions o;
    const SolverOptions n = normalize_solver_options(o, "/w/case");
    EXPECT_EQ(n.result_dir, "/w/case/Result");
    // An unset path has to stay empty; joining "" to /w/case would make it look as if it had been
    // chosen.
    for (const std::string* p : {&n.input, &n.out_asc2, &n.ntfield_input, &n.msh_input,
                                 &n.temp_input, &n.base_dir, &n.u_csv, &n.nt_csv,
                                 &n.summary_json, &n.log})
        EXPECT_EQ(*p, "");
}

TEST(SolverOptions, InputFollowsCallerDirectoryOthersFollowBase) {
    SolverOptions o;
    o.input = "deck.inp";
    o.base_dir = "../base";
    o.result_dir = "out";
    o.ntfield_input = "t.ntfield";
    // An absolute path ignores the base but is still folded: "/./" goes, and "x/.." cancels out.
    o.u_csv = "/abs/./x/../u.csv";
    o.log = "logs/run.log";
    o.summary_json = "s.json";
    const SolverOptions n = normalize_solver_options(o, "/w/case");
    EXPECT_EQ(n.input, "/w/case/deck.inp");
    EXPECT_EQ(n.base_dir, "/w/base");
    EXPECT_EQ(n.result_dir, "/w/base/out");
    EXPECT_EQ(n.ntfield_input, "/w/base/t.ntfield");
    EXPECT_EQ(n.u_csv, "/abs/u.csv");
    EXPECT_EQ(n.log, "/w/base/logs/run.log");
    EXPECT_EQ(n.summary_json, "/w/base/s.json");
    // The argument is left alone; a second pass changes nothing.
    EXPECT_EQ(o.input, "deck.inp");
    // Any path still relative after the first pass would now pick up /elsewhere.
    const SolverOptions again = normalize_solver_options(n, "/elsewhere");
    EXPECT_EQ(again.input, n.input);
    EXPECT_EQ(again.base_dir, n.base_dir);
    EXPECT_EQ(again.result_dir, n.result_dir);
    EXPECT_EQ(again.u_csv, n.u_csv);
    EXPECT_EQ(again.log, n.log);
}

TEST(SolverOptions, EmptyCallerDirectoryIsCurrentDirectory) {
    SolverOptions o;
    o.input = "a/b.inp";
    const SolverOptions n = normalize_solver_options(o, "");
    EXPECT_EQ(n.input, path_join(path_current_directory(), "a/b.inp"));
    // A relative caller directory is itself taken from the current one, so "rel" ends up in the
    // middle of the path.
    const SolverOptions r = normalize_solver_options(o, "rel");
    EXPECT_EQ(r.input, path_join(path_current_directory(), "rel/a/b.inp"));
}

TEST(SolverOptions, TempMapModes) {
    struct Case {
        const char* word;
        TempMapMode mode;
    };
    for (const Case& c : {Case{"auto", TempMapMode::Auto}, Case{"AUTO", TempMapMode::Auto},
                          Case{"id", TempMapMode::NodeId}, Case{"NodeId", TempMapMode::NodeId},
                          Case{"node-id", TempMapMode::NodeId}, Case{"fem", TempMapMode::Fem},
                          Case{"interp", TempMapMode::Fem}, Case{"Interpolate", TempMapMode::Fem},
                          Case{"nn", TempMapMode::Nearest}, Case{"nearest", TempMapMode::Nearest},
                          Case{"IDW", TempMapMode::Idw}})
        EXPECT_EQ(parse_temp_map_mode(c.word), c.mode) << c.word;
    try {
        // A hyphen is accepted inside the word but a space is not, and the message repeats the
        // word as typed.
        parse_temp_map_mode("Node id");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "未知 --temp-map: Node id（auto|nodeid|fem|nearest|idw）");
    }
}
