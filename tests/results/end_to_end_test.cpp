// Static runs through the built program: every result file of a run, checked
// against each other, against their line formats and against beam theory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../driver/program_run.hpp"
#include "program_test_support.hpp"

namespace fs = std::filesystem;
using qlr_test::BrickBar;
using qlr_test::run_program;
using qlr_test::slurp;

namespace {

using Table = std::map<int, std::vector<double>>;

// getline drops the newline and yields no extra line after a final one, so "a\nb" and "a\nb\n"
// both give two lines. A check for the closing newline has to look at the text itself, as read_csv
// does.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// Reads a "node,..." table and checks every line's format on the way.
Table read_csv(const fs::path& p, const std::string& header, std::size_t columns) {
    const std::string text = slurp(p);
    EXPECT_FALSE(text.empty()) << p;
    // The expectation above records a failure but does not stop the function, and back() and
    // front() below need something to read.
    if (text.empty()) return {};
    EXPECT_EQ(text.back(), '\n') << p;
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(lines.front(), header) << p;
    // An integer id, then values with one digit before the point, twelve after it and a signed
    // exponent, as in 5,1.600000000000e-02. Texts such as nan or inf do not match and are
    // reported.
    static const std::regex row(R"(-?[0-9]+(,-?[0-9]\.[0-9]{12}e[+-][0-9]{2,3})+)");
    Table t;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], row)) << p << ": " << lines[i];
        std::stringstream ss(lines[i]);
        std::string f;
        std::getline(ss, f, ',');
        const int id = std::stoi(f);
        // The map is sorted, so its last key is the largest id so far, and a repeated id fails as
        // well as a smaller one. The check has to come before t[id] below, which inserts the id
        // and would make it the last key itself.
        EXPECT_TRUE(t.empty() || id > t.rbegin()->first) << "ascending ids in " << p;
        while (std::getline(ss, f, ',')) t[id].push_back(std::stod(f));
        EXPECT_EQ(t[id].size(), columns) << p << ": " << lines[i];
    }
    return t;
}

// "key": value pairs of the summary JSON, in file order; checks the layout.
std::vector<std::pair<std::string, std::string>> read_summary(const fs::path& p) {
    const std::vector<std::string> lines = lines_of(slurp(p));
    std::vector<std::pair<std::string, std::string>> kv;
    // front() and back() need at least one line, and the braces take two. The empty result makes
    // later lookups fail with a message of their own.
    if (lines.size() < 2) {
        ADD_FAILURE() << "summary too short: " << p;
        return kv;
    }
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    // The value group is lazy, so a trailing comma goes to the third group and not into the value.
    // The raw string needs the delimiter re because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain one.
    static const std::regex pair(R"re(  "([a-zA-Z0-9_]+)": (.*?)(,?))re");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, pair)) {
            ADD_FAILURE() << "bad summary line: " << lines[i];
            continue;
        }
        EXPECT_EQ(m[3].str().empty(), i + 2 == lines.size()) << "comma rule: " << lines[i];
        kv.emplace_back(m[1].str(), m[2].str());
    }
    return kv;
}

// Returns the text as written, so strings keep their quotes. A missing key is reported and gives
// an empty string, on which std::stod throws.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& kv, const std::string& key) {
    for (const auto& [k, v] : kv)
        if (k == key) return v;
    ADD_FAILURE() << "no key " << key;
    return "";
}

// The frame files named by a live-results manifest, relative to its directory.
std::vector<std::string> manifest_frames(const std::string& manifest) {
    // Matches are collected in the order of the text, and callers rely on that when they take
    // frames[0] as the first frame. The pattern allows no blanks around the colon.
    std::vector<std::string> out;
    static const std::regex file(R"re("file":"([^"]+)")re");
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), file); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

// Adds the quotes without escaping anything, so the argument must not contain quotes or
// backslashes.
std::string quoted(const std::string& s) {
    std::string q(1, '"');
    q += s;
    q += '"';
    return q;
}

std::string e5(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "% .5e", v);
    std::string s = buf;
    s.resize(std::max<std::size_t>(s.size(), 15), ' ');
    return s;
}

// The first displacement block of an ASC2 text, node id to the three values;
// checks each row against the displacement table it must agree with.
void expect_asc2_displacements_match(const std::string& asc2, const Table& u) {
    const std::vector<std::string> lines = lines_of(asc2);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Output results at nodes:");
    EXPECT_EQ(lines[2], "NodeId         Ux             Uy             Uz             ");
    std::size_t i = 3;
    // The map yields ascending ids, so the text must list the same nodes in the same order, one
    // line each.
    for (const auto& [id, values] : u) {
        ASSERT_LT(i, lines.size());
        std::string id_field = std::to_string(id);
        id_field.resize(std::max<std::size_t>(id_field.size(), 15), ' ');
        const std::string expected = id_field + e5(values[0]) + e5(values[1]) + e5(values[2]);
        EXPECT_EQ(lines[i], expected);
        ++i;
    }
    // The line after the last node must exist and be empty, so a surplus row in the text fails
    // too.
    ASSERT_LT(i, lines.size());
    EXPECT_EQ(lines[i], "");
}

// A C3D8 cantilever [0, 10] x [0, 1] x [0, 1], clamped at x = 0, a total load
// of -45 in z spread evenly over the tip nodes; steel as in the example deck.
std::string cantilever_deck(const BrickBar& bar) {
    // The load is divided by the number of tip nodes, which keeps the total at -45 on each mesh:
    // nine nodes carry -5 each, fifteen carry -3 each.
    std::ostringstream d;
    d << "*HEADING\nrefined cantilever\n" << bar.mesh("C3D8", "BEAM") << bar.end_nset("FIXED", 0)
      << bar.end_nset("TIP", bar.nx)
      << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n*SOLID SECTION, ELSET=BEAM, MATERIAL=STEEL\n"
      << "*STEP\n*STATIC\n*BOUNDARY\nFIXED, ENCASTRE\n*CLOAD\nTIP, 3, " << -45.0 / bar.end_node_count()
      << "\n*END STEP\n";
    return d.str();
}

// Mean z displacement of the nodes at x = L.
double mean_tip_w(const Table& u, const BrickBar& bar) {
    // Averages over the whole end face, since single nodes of the section may move slightly
    // differently. A node missing from the table makes at() throw.
    double s = 0;
    for (int k = 0; k <= bar.nz; ++k)
        for (int j = 0; j <= bar.ny; ++j) s += u.at(bar.node(bar.nx, j, k))[2];
    return s / bar.end_node_count();
}

class StaticProgram : public qlr_test::ProgramTest {
protected:
    // Copies the deck into the test's own folder, so the program can be given the bare file name
    // and the original stays untouched. An earlier copy is replaced instead of raising an error.
    fs::path deck(const fs::path& from) {
        fs::copy_file(from, dir / from.filename(), fs::copy_options::overwrite_existing);
        return dir / from.filename();
    }
};

const fs::path kDecks = QLR_TEST_DECKS;

TEST_F(StaticProgram, ExampleCantileverWritesEveryResultFile) {
    // Climbs two levels from the deck folder. This needs QLR_TEST_DECKS without a trailing slash,
    // because the first parent_path would otherwise remove just that slash.
    deck(kDecks.parent_path().parent_path() / "examples" / "cantilever.inp");
    const auto r = run_program(dir, {"cantilever.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("[INFO] COMPLETED  max|U|="), std::string::npos);

    const Table u = read_csv(rd() / "cantilever_U.csv", "node,ux,uy,uz", 3);
    const Table t = read_csv(rd() / "cantilever_NT.csv", "node,T", 1);
    // The mesh has 10 x 2 x 2 bricks, hence 11 x 3 x 3 = 99 nodes. The 40 elements and 594
    // freedoms expected further down follow from it as well, with six freedoms counted per node.
    ASSERT_EQ(u.size(), 99u);
    EXPECT_EQ(t.size(), 99u);
    EXPECT_FALSE(fs::exists(rd() / "cantilever_Step-1_U.csv"));  // one frame only
    // Eleven nodes run along x, so every eleventh id from 1 on lies at x = 0. Clamped values are
    // compared with zero exactly, without a tolerance.
    for (int n : {1, 12, 23, 34, 45, 56, 67, 78, 89})
        for (double c : u.at(n)) EXPECT_EQ(c, 0.0) << "clamped node " << n;

    // Beam theory with shear: P L^3 / (3 E I) + P L / (k G A). The shipped mesh
    // has two fully integrated bricks through the depth and locks in shear.
    const double E = 210000, G = E / 2.6, L = 10, P = 45, I = 1.0 / 12;
    // The bending part is 45000 / 52500 = 0.8571 and the shear part 450 / 67308 = 0.0067, together
    // about 0.8638. G is E / (2 (1 + 0.3)), and 5/6 is the shear factor of a rectangular section.
    const double exact = P * L * L * L / (3 * E * I) + P * L / (5.0 / 6.0 * G);
    // The load points along negative z, so the sign is turned to give a positive ratio. The node
    // numbers of BrickBar have to match those of the example deck.
    const double coarse = -mean_tip_w(u, BrickBar{10, 2, 2, 10, 1, 1}) / exact;
    EXPECT_GT(coarse, 0.7);
    EXPECT_LT(coarse, 1.0);

    double max_u = 0;
    for (const auto& [id, v] : u) max_u = std::max(max_u, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    const auto kv = read_summary(rd() / "cantilever.summary.json");
    // Compared as a whole and in file order, so a key added, removed or moved in the summary has
    // to be changed here too.
    const std::vector<std::string> keys = {
        "inp", "name_prefix", "result_dir", "status", "cpus", "n_nodes", "n_elems", "ndof", "n_fixed",
        "n_cload", "n_inc", "n_inc_above_tolerance", "max_u", "max_mises", "max_peeq", "characteristic_length",
        "max_displacement_span", "max_deformation_ratio", "small_deformation_limit",
        "max_linear_relative_residual", "min_sparse_relative_pivot", "linear_relative_residual_limit",
        "tie_constraint_seconds", "sparse_assembly_seconds", "sparse_factor_seconds", "sparse_solve_seconds",
        "field_recovery_seconds", "sparse_triplets", "sparse_matrix_nonzeros", "sparse_factor_nonzeros",
        "amgcl_iterations", "amgcl_estimated_residual", "sparse_csr_conversion_seconds",
        "amgcl_setup_seconds", "amgcl_iteration_seconds", "amgcl_residual_check_seconds",
        "sparse_csr_offset_bytes", "amgcl_solver_bytes", "amgcl_block_size", "amgcl_diagonal_scaling",
        "amgcl_nullspace_cols", "amgcl_nullspace_mode", "amgcl_nullspace_bytes", "amgcl_assembly",
        "csr_assembly_colors", "csr_graph_seconds", "csr_numeric_assembly_seconds", "peak_working_set_bytes",
        "max_abs_T", "nodal_system_definitions", "transformed_nodes", "geometry_checked_elements",
        "geometry_checked_hex8_elements", "geometry_checked_integration_points", "min_initial_detJ",
        "min_initial_detJ_eid", "transformed_node_bbox", "out_asc2", "out_u_csv", "out_nt_csv", "out_log",
        "out_sta"};
    std::vector<std::string> got;
    for (const auto& [k, v] : kv) got.push_back(k);
    EXPECT_EQ(got, keys);
    const std::string rds = rd().string();
    EXPECT_EQ(value_of(kv, "inp"), quoted((dir / "cantilever.inp").string()));
    EXPECT_EQ(value_of(kv, "status"), "\"COMPLETED\"");
    EXPECT_EQ(value_of(kv, "n_nodes"), "99");
    EXPECT_EQ(value_of(kv, "n_elems"), "40");
    EXPECT_EQ(value_of(kv, "ndof"), "594");
    EXPECT_EQ(value_of(kv, "n_inc"), "1");
    EXPECT_EQ(value_of(kv, "transformed_node_bbox"), "null");
    EXPECT_EQ(value_of(kv, "out_u_csv"), quoted(rds + "/cantilever_U.csv"));
    EXPECT_EQ(value_of(kv, "out_sta"), quoted(rds + "/cantilever.sta"));
    const double json_max_u = std::stod(value_of(kv, "max_u"));
    // The tolerance is relative, since the table is rounded to twelve decimals and the maximum is
    // computed again from it.
    EXPECT_NEAR(json_max_u, max_u, 1e-9 * max_u);

    char max_u_text[64];
    // The status file is compared as one complete string, so the number has to be printed here in
    // the very format the file uses.
    std::snprintf(max_u_text, sizeof max_u_text, "%.6e", json_max_u);
    EXPECT_EQ(slurp(rd() / "cantilever.sta"), "DOZERU_DOR\nSTATUS: COMPLETED\nPREFIX: cantilever\nNODES: 99\n"
                                              "ELEMENTS: 40\nNDOF: 594\nINCREMENTS: 1\nMAX_U: " +
                                                  std::string(max_u_text) + "\nRESULT_DIR: " + rds + "\n");

    const std::string asc2 = slurp(rd() / "cantilever.asc2");
    expect_asc2_displacements_match(asc2, u);
    const std::string manifest = slurp(rd() / "cantilever.results.json");
    EXPECT_NE(manifest.find("\"status\":\"COMPLETED\""), std::string::npos);
    const std::vector<std::string> frames = manifest_frames(manifest);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(fs::path(frames[0]).filename(), "frame-0.asc2");
    // With a single frame, the final ASC2 file and the live frame file must hold the same bytes.
    EXPECT_EQ(slurp(rd() / frames[0]), asc2);
}

TEST_F(StaticProgram, CantileverTipDeflectionConvergesUnderRefinement) {
    const double E = 210000, G = E / 2.6, L = 10, P = 45, I = 1.0 / 12;
    const double exact = P * L * L * L / (3 * E * I) + P * L / (5.0 / 6.0 * G);
    // Starts at zero, so the first mesh only has to deflect in the direction of the load; the
    // second then has to beat the first.
    double previous = 0;
    for (const BrickBar& bar : {BrickBar{10, 2, 2, 10, 1, 1}, BrickBar{20, 2, 4, 10, 1, 1}}) {
        // The number of bricks through the depth goes into the name, cant2 and cant4, which keeps
        // the files of the two runs apart.
        const std::string name = "cant" + std::to_string(bar.nz);
        // The unnamed stream is destroyed at the end of this statement, so the deck is flushed and
        // closed before the program reads it.
        std::ofstream(dir / (name + ".inp")) << cantilever_deck(bar);
        const auto r = run_program(dir, {"-q", name + ".inp"});
        ASSERT_EQ(r.code, 0) << r.err;
        const double ratio = -mean_tip_w(read_csv(rd() / (name + "_U.csv"), "node,ux,uy,uz", 3), bar) / exact;
        EXPECT_GT(ratio, previous);  // stiffer on the coarser mesh, never softer than theory
        EXPECT_LT(ratio, 1.02);
        previous = ratio;
    }
    EXPECT_GT(previous, 0.9);  // four bricks through the depth: within 10 %
}

TEST_F(StaticProgram, AxialBarMatchesFLOverEA) {
    deck(kDecks / "static" / "bar_axial.inp");
    const auto r = run_program(dir, {"-q", "bar_axial.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    // F = 4 x 2, L = 4, E = 2000, A = 1: u = 0.016; lateral -nu u / L per unit width.
    const Table u = read_csv(rd() / "bar_axial_U.csv", "node,ux,uy,uz", 3);
    ASSERT_EQ(u.size(), 20u);
    for (const auto& [id, v] : u) {
        // Turns a node id into grid positions for five nodes along x and two each along y and z.
        // Id 8 gives i = 2, j = 1, k = 0, so ux must be 0.008 and uy -0.0012.
        const int i = (id - 1) % 5, j = (id - 1) / 5 % 2, k = (id - 1) / 10;
        EXPECT_NEAR(v[0], 0.004 * i, 1e-12) << id;
        EXPECT_NEAR(v[1], -0.0012 * j, 1e-12) << id;
        EXPECT_NEAR(v[2], -0.0012 * k, 1e-12) << id;
    }
    // The nodal temperature table holds the deck's initial temperatures.
    const Table t = read_csv(rd() / "bar_axial_NT.csv", "node,T", 1);
    ASSERT_EQ(t.size(), 20u);
    for (const auto& [id, v] : t) EXPECT_EQ(v[0], 20.0) << id;
    const auto kv = read_summary(rd() / "bar_axial.summary.json");
    // Compared as text, so the summary has to write the number without decimals.
    EXPECT_EQ(value_of(kv, "max_abs_T"), "20");
    EXPECT_NEAR(std::stod(value_of(kv, "max_mises")), 8.0, 1e-9);  // F / A everywhere
}

TEST_F(StaticProgram, TwoStepsWriteOneTablePerFrame) {
    deck(kDecks / "static" / "bar_two_steps.inp");
    const auto r = run_program(dir, {"-q", "bar_two_steps.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Table s1 = read_csv(rd() / "bar_two_steps_Step-1_U.csv", "node,ux,uy,uz", 3);
    const Table s2 = read_csv(rd() / "bar_two_steps_Step-2_U.csv", "node,ux,uy,uz", 3);
    EXPECT_FALSE(fs::exists(rd() / "bar_two_steps_Step-3_U.csv"));
    // These are the ids with i = 4, the loaded end of the bar at x = 4.
    for (int tip : {5, 10, 15, 20}) {
        EXPECT_NEAR(s1.at(tip)[0], 0.016, 1e-12);
        EXPECT_NEAR(s2.at(tip)[0], 0.032, 1e-12);  // the second step's load replaces the first
    }
    // The table without a step in its name must repeat the last frame byte for byte.
    EXPECT_EQ(slurp(rd() / "bar_two_steps_U.csv"), slurp(rd() / "bar_two_steps_Step-2_U.csv"));
    const auto kv = read_summary(rd() / "bar_two_steps.summary.json");
    EXPECT_EQ(value_of(kv, "n_inc"), "2");
    EXPECT_NE(slurp(rd() / "bar_two_steps.sta").find("\nINCREMENTS: 2\n"), std::string::npos);

    // The final ASC2 file is the live frame files one after the other.
    const std::string manifest = slurp(rd() / "bar_two_steps.results.json");
    const std::vector<std::string> frames = manifest_frames(manifest);
    ASSERT_EQ(frames.size(), 2u);
    const std::string asc2 = slurp(rd() / "bar_two_steps.asc2");
    // Needs the frames in the order of the manifest; swapped frames would give a different text.
    EXPECT_EQ(slurp(rd() / frames[0]) + slurp(rd() / frames[1]), asc2);
    // The helper looks at the first block of the text it gets, so the second step is checked on
    // its own frame file and not on the joined one.
    expect_asc2_displacements_match(slurp(rd() / frames[1]), s2);
    EXPECT_NE(asc2.find("Increment Number: 2               Step Time: 1.00000000e+00 \n"), std::string::npos);
}

// Every part of a run, reading and writing included, reports its seconds in a
// phase line of the detailed log.
TEST_F(StaticProgram, DetailedLogHasAPhaseLineForEveryPart) {
    deck(kDecks / "static" / "bar_two_steps.inp");
    ASSERT_EQ(run_program(dir, {"-v", "bar_two_steps.inp"}).code, 0);
    const std::string log = slurp(rd() / "bar_two_steps.log");
    for (const char* phase : {"read_model", "preprocess", "tie_constraints", "step_setup", "field_recovery",
                              "publish_frame", "solution_validation", "write_results"}) {
        // The leading newline ties the match to the start of a line, so the same words inside
        // another message do not count.
        const std::string head = std::string("\nphase=") + phase + " seconds=";
        const std::size_t at = log.find(head);
        ASSERT_NE(at, std::string::npos) << phase;
        EXPECT_NE(log.find(" peak_working_set_bytes=", at), std::string::npos) << phase;
    }
}

TEST_F(StaticProgram, EarlierPerFrameTablesNeverPassForThisRunsTables) {
    deck(kDecks / "static" / "bar_two_steps.inp");
    std::ofstream(rd() / "bar_two_steps_Step-3_U.csv") << "old\n";   // of a run with more frames
    std::ofstream(rd() / "bar_two_steps_Step-03_U.csv") << "mine\n";  // not a name the run writes
    ASSERT_EQ(run_program(dir, {"-q", "bar_two_steps.inp"}).code, 0);
    EXPECT_FALSE(fs::exists(rd() / "bar_two_steps_Step-3_U.csv"));
    // The stale table is renamed, not deleted: its old text must still be there under the new
    // name.
    EXPECT_EQ(slurp(rd() / "bar_two_steps_Step-3_U.csv.failed-stale"), "old\n");
    EXPECT_EQ(slurp(rd() / "bar_two_steps_Step-03_U.csv"), "mine\n");

    // A failed run leaves none of the completed run's tables looking current.
    // (The table cannot be opened: a folder blocks its temporary name.)
    fs::create_directories(dir / "ext" / "t.csv.tmp");
    const auto r = run_program(dir, {"-q", "--nt-csv", (dir / "ext" / "t.csv").string(), "bar_two_steps.inp"});
    EXPECT_EQ(r.code, 1);
    // The two tables per frame and the final one all have to be moved aside, each under its own
    // name with the suffix added.
    for (const char* f : {"bar_two_steps_Step-1_U.csv", "bar_two_steps_Step-2_U.csv", "bar_two_steps_U.csv"}) {
        EXPECT_FALSE(fs::exists(rd() / f)) << f;
        EXPECT_TRUE(fs::exists(rd() / (std::string(f) + ".failed-stale"))) << f;
    }
}

TEST_F(StaticProgram, CheckOnlyWritesOnlySummaryAndStatus) {
    deck(kDecks / "static" / "bar_axial.inp");
    // The full run comes first, so that the check run finds results it has to move aside.
    ASSERT_EQ(run_program(dir, {"-q", "bar_axial.inp"}).code, 0);
    const auto r = run_program(dir, {"-check", "-q", "bar_axial.inp"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The full run's results are moved aside, none written anew.
    for (const std::string f : {"bar_axial.asc2", "bar_axial_U.csv", "bar_axial_NT.csv", "bar_axial_PEEQ.csv"}) {
        EXPECT_FALSE(fs::exists(rd() / f)) << f;
        EXPECT_TRUE(fs::exists(rd() / (f + ".failed-stale"))) << f;
    }
    const auto kv = read_summary(rd() / "bar_axial.summary.json");
    EXPECT_EQ(value_of(kv, "status"), "\"CHECK_ONLY\"");
    EXPECT_EQ(value_of(kv, "n_inc"), "0");
    EXPECT_EQ(value_of(kv, "max_u"), "0");
    // The two limits are reported although nothing was solved, and they are compared in the exact
    // form in which the summary prints them.
    EXPECT_EQ(value_of(kv, "small_deformation_limit"), "0.1");
    EXPECT_EQ(value_of(kv, "linear_relative_residual_limit"), "1e-08");
    const std::string sta = slurp(rd() / "bar_axial.sta");
    EXPECT_NE(sta.find("STATUS: CHECK_ONLY\n"), std::string::npos);
    EXPECT_NE(sta.find("INCREMENTS: 0\nMAX_U: 0.000000e+00\n"), std::string::npos);
    const std::string manifest = slurp(rd() / "bar_axial.results.json");
    EXPECT_NE(manifest.find("\"status\":\"CHECK_ONLY\""), std::string::npos);
    // The manifest is still written, but it must not name a frame, since no increment was
    // computed.
    EXPECT_TRUE(manifest_frames(manifest).empty());
}

TEST_F(StaticProgram, TableThatCannotBeOpenedFailsTheRun) {
    deck(kDecks / "static" / "bar_axial.inp");
    // Both passes run in the same folder, so the second finds the files of the first.
    // create_directories accepts a folder that already exists.
    for (const char* option : {"--u-csv", "--nt-csv"}) {
        SCOPED_TRACE(option);
        // The folder exists, but a folder blocks the table's temporary name.
        const std::string target = (dir / "ext" / "table.csv").string();
        fs::create_directories(target + ".tmp");
        const auto r = run_program(dir, {"-q", option, target, "bar_axial.inp"});
        EXPECT_EQ(r.code, 1);
        // The message names the requested file and not its temporary name, and the same text must
        // appear again in the summary.
        EXPECT_NE(r.err.find("[ERROR] 无法写入: " + target + "\n"), std::string::npos) << r.err;
        const std::string summary = slurp(rd() / "bar_axial.summary.json");
        // The summary puts a blank after the colon and the manifest does not, so the two searches
        // for FAILED need different texts.
        EXPECT_NE(summary.find("\"status\": \"FAILED\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"message\": \"无法写入: " + target + "\""), std::string::npos) << summary;
        EXPECT_NE(slurp(rd() / "bar_axial.results.json").find("\"status\":\"FAILED\""), std::string::npos);
        // What the failed run wrote before the table is not left looking current.
        EXPECT_FALSE(fs::exists(rd() / "bar_axial.asc2"));
        EXPECT_FALSE(fs::exists(rd() / "bar_axial.sta"));
        EXPECT_TRUE(fs::exists(rd() / "bar_axial.asc2.failed-stale"));
        // The U table comes before the temperatures: it was complete and in
        // place when they failed, and is set aside with the rest.
        if (std::string(option) == "--nt-csv") {
            EXPECT_TRUE(fs::exists(rd() / "bar_axial_U.csv.failed-stale"));
            EXPECT_FALSE(fs::exists(rd() / "bar_axial_U.csv"));
            EXPECT_FALSE(fs::exists(rd() / "bar_axial_U.csv.tmp"));
        }
    }
}

}  // namespace
