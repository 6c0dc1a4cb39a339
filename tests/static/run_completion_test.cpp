/*
 * Builds a finished run by hand in a temporary directory, without solving anything, and passes it
 * to finish_static_run. Each test first edits the run's last frame, then checks the returned
 * summary or which CSV tables now exist on disk. The frame's contents alone vary between cases, so
 * they decide the outcome.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "static/run/run_completion.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

// A finished one-frame run whose last frame carries the given plastic strains;
// the completion decides the maximum and which tables exist.
struct FinishedRun {
    fs::path dir;
    RunState run;
    explicit FinishedRun(const std::string& tag) {
        dir = fs::temp_directory_path() / ("qlr_completion_" + tag + "_" + std::to_string(::getpid()));
        // A directory left under the same name would make the file-existence checks see old
        // tables.
        fs::remove_all(dir);
        fs::create_directories(dir);
        SolverOptions& o = run.options;
        o.result_dir = dir.string();
        o.u_csv = (dir / "r_U.csv").string();
        o.nt_csv = (dir / "r_NT.csv").string();
        o.summary_json = (dir / "r.summary.json").string();
        o.asc2_enabled = false;
        o.sta_enabled = false;
        run.logger.verbosity = 0;
        // Only this copy gets an input name; run.options.input stays as it was.
        SolverOptions named = o;  // the files of a deck r.inp
        named.input = (dir / "r.inp").string();
        run.paths = static_run_paths(named);
        run.run_start = run.solve_clock = std::chrono::steady_clock::now();
        run.model.nodes[1] = {0.0, 0.0, 0.0};
        run.model.nodes[2] = {1.0, 0.0, 0.0};
        FieldResult f;
        f.nodal_u[1] = {0.0, 0.0, 0.0};
        f.nodal_u[2] = {1e-3, 0.0, 0.0};
        run.frames.push_back(f);
    }
    ~FinishedRun() { fs::remove_all(dir); }
};

TEST(RunCompletion, PlasticMaximumPrefersElementNodalValuesAndGatesTheTable) {
    struct Case {
        const char* what;
        std::map<ElementNodeKey, double> elnodal;
        std::map<std::int32_t, double> nodal;
        double max_peeq;
        bool table;
    };
    // In the first row the nodal value at node 1 is 0.02 but an element-nodal value reaches 0.04,
    // so 0.04 is reported. In the second, the one element-nodal entry is 0, so the maximum comes
    // from the nodal 0.01, yet the table is still written because that entry exists.
    const Case cases[] = {
        {"element-nodal peak beats the nodal mean", {{{1, 1}, 0.04}, {{1, 2}, 0.0}}, {{1, 0.02}, {2, 0.0}}, 0.04, true},
        {"all element-nodal zero falls back to nodal", {{{1, 1}, 0.0}}, {{1, 0.01}}, 0.01, true},
        {"nodal values alone write no table", {}, {{1, 0.03}}, 0.03, false},
        {"nothing plastic", {}, {}, 0.0, false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop: the destructor clears the directory before the next case
        // reuses the same tag and path.
        FinishedRun r("peeq");
        r.run.frames.back().elnodal_peeq = c.elnodal;
        r.run.frames.back().nodal_peeq = c.nodal;
        const SolveSummary s = finish_static_run(r.run);
        EXPECT_EQ(s.status, "COMPLETED") << c.what;
        EXPECT_DOUBLE_EQ(s.max_peeq, c.max_peeq) << c.what;
        EXPECT_EQ(fs::exists(r.dir / "r_PEEQ.csv"), c.table) << c.what;
        EXPECT_FALSE(fs::exists(r.dir / "r_CONTACT.csv")) << c.what;
    }
}

TEST(RunCompletion, ContactTableNeedsPressuresOrPairs) {
    {
        FinishedRun r("copen");
        r.run.frames.back().contact_copen[2] = 0.5;  // openings alone are no contact result
        finish_static_run(r.run);
        EXPECT_FALSE(fs::exists(r.dir / "r_CONTACT.csv"));
    }
    {
        FinishedRun r("cpres");
        // A single nodal pressure is enough for the table.
        r.run.frames.back().contact_cpres[2] = 3.0;
        finish_static_run(r.run);
        EXPECT_TRUE(fs::exists(r.dir / "r_CONTACT.csv"));
    }
}

}  // namespace
}  // namespace quellarion
