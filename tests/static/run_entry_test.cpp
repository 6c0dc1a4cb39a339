/*
 * Turns option sets into a list of roles and paths with static_run_paths, then checks what is
 * derived from that list: its order, the conflicts refused before a run, the files that may be
 * moved aside and whether the summary shares its path. No solver runs. Most paths are only strings
 * below a fresh temporary directory; files are created just where their existence decides the
 * result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/path_util.hpp"
#include "static/run/run_entry.hpp"

namespace fs = std::filesystem;
using namespace quellarion;

namespace {

class RunEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and dir can be set
        // only afterwards.
        std::string tmpl = (fs::temp_directory_path() / "qlr_run_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        base.input = at("deck.inp");
        base.result_dir = at("R");
    }
    void TearDown() override {
        // With an error_code a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    void touch(const std::string& p) {
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << "x";
    }
    // Gives the refusal's text, or an empty string when the paths are accepted, so a table row can
    // expect either. The reported line is 0 because the conflict comes from the options, not from
    // a line of the deck.
    std::string conflict_detail(const SolverOptions& o) {
        try {
            const RunPaths p = static_run_paths(o);
            check_output_path_roles(p.roles, p.result_dir);
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, InputErrorCode::OUTPUT_PATH_CONFLICT);
            EXPECT_EQ(e.diagnostic.line, 0);
            return e.diagnostic.detail;
        }
        return "";
    }
    fs::path dir;
    SolverOptions base;
};

}  // namespace

TEST_F(RunEntry, RoleTable) {
    const auto list = static_run_paths(base).roles;
    std::vector<std::string> roles;
    for (const auto& e : list) roles.push_back(e.role);
    const std::vector<std::string> expected = {
        "input", "summary", "log", "live_manifest", "default_asc2", "default_u_csv",
        "default_nt_csv", "default_ntfield", "default_t_csv", "default_peeq_csv",
        "default_contact_csv", "default_connector_csv", "default_constraints_csv", "sta"};
    // Order counts here: the conflict messages below name the two clashing roles in a fixed order,
    // such as input before summary.
    EXPECT_EQ(roles, expected);
    EXPECT_EQ(list[1].path, at("R/deck.summary.json"));
    EXPECT_EQ(list.back().path, at("R/deck.sta"));
    const auto results = unique_result_field_paths(list);
    EXPECT_EQ(results.front(), at("R/deck.asc2"));
    EXPECT_EQ(results.back(), at("R/deck.sta"));
    // The 14 roles less input, summary, log and live_manifest leave 10 result paths.
    EXPECT_EQ(results.size(), 10u);
}

TEST_F(RunEntry, ConflictTable) {
    struct Case {
        const char* what;
        SolverOptions o;
        std::string detail;
    };
    std::vector<Case> cases;
    {
        SolverOptions o = base;
        o.u_csv = at("R/deck_U.csv");
        cases.push_back({"u_csv on default", o,
                         "输出路径冲突：角色 default_u_csv 与 u_csv 使用同一绝对路径 " +
                             at("R/deck_U.csv")});
    }
    {
        SolverOptions o = base;
        o.summary_json = at("deck.inp");
        cases.push_back({"summary on deck", o,
                         "输出路径冲突：角色 input 与 summary 使用同一绝对路径 " + at("deck.inp")});
    }
    {
        SolverOptions o = base;
        o.ntfield_input = at("R/deck.ntfield");
        cases.push_back({"ntfield input is a result", o,
                         "输出路径冲突：角色 ntfield_input 与 default_ntfield 使用同一绝对路径 " +
                             at("R/deck.ntfield")});
    }
    {
        SolverOptions o = base;
        // Differs from R/deck.sta in case and separator yet must clash with it; the message keeps
        // the spelling given for nt_csv.
        o.nt_csv = at("R\\DECK.STA");
        cases.push_back({"case and backslash", o,
                         "输出路径冲突：角色 nt_csv 与 sta 使用同一绝对路径 " + at("R\\DECK.STA")});
    }
    {
        SolverOptions o = base;
        o.u_csv = at("outside/u.csv");
        cases.push_back({"external custom output not there yet", o, ""});
    }
    for (const Case& c : cases) EXPECT_EQ(conflict_detail(c.o), c.detail) << c.what;
}

TEST_F(RunEntry, ExistingExternalCustomOutputIsRefusedAndNeverMoved) {
    SolverOptions o = base;
    o.u_csv = at("outside/u.csv");
    o.nt_csv = at("R/sub/nt.csv");
    // Both files must exist before the check: an absent outside file is accepted, as the last row
    // of ConflictTable shows.
    touch(o.u_csv);
    touch(o.nt_csv);
    // Only u_csv is refused; nt_csv exists too, but lies below the result directory.
    EXPECT_EQ(conflict_detail(o),
              "result_dir 外部自定义字段已存在，拒绝覆盖或移动：角色 u_csv，路径=" + o.u_csv);
    const auto q = solver_quarantine_paths(static_run_paths(o));
    EXPECT_EQ(std::count(q.begin(), q.end(), o.u_csv), 0);
    EXPECT_EQ(std::count(q.begin(), q.end(), o.nt_csv), 1);  // inside the result directory
}

TEST_F(RunEntry, QuarantineListLeavesInputsOut) {
    SolverOptions o = base;
    o.out_asc2 = o.input;  // a deck named like a result file
    // This is also the default path of the displacement table, so an input must stay out of the
    // list even when a result role names the same file.
    o.msh_input = at("R/deck_U.csv");
    const auto q = solver_quarantine_paths(static_run_paths(o));
    EXPECT_EQ(std::count(q.begin(), q.end(), o.input), 0);
    EXPECT_EQ(std::count(q.begin(), q.end(), o.msh_input), 0);
    // An ordinary result is still listed, so the zero counts above do not come from an empty list.
    EXPECT_EQ(std::count(q.begin(), q.end(), at("R/deck.sta")), 1);
}

TEST_F(RunEntry, SummarySharedWithAnotherRole) {
    EXPECT_FALSE(summary_role_shared(static_run_paths(base).roles));
    SolverOptions o = base;
    // The summary clashes with an input here, not with another output, and still counts as shared.
    o.summary_json = at("temps.ntfield");
    o.ntfield_input = at("temps.ntfield");
    EXPECT_TRUE(summary_role_shared(static_run_paths(o).roles));
}
