/*
 * Pins down the text of the result writers: the asc2 report, the CSV tables, the JSON summary and
 * the status file. Most tests fill a small Model and FieldResult or SolveSummary by hand, write
 * into a directory owned by the running test, read the file back and compare it whole or by
 * telling rows. Two tests go further: one drives the writers into failing writes, partly in a
 * forked child, and the last recovers frames from displacement fields and compares five files with
 * stored golden copies. Column widths, digits and key order are therefore fixed here, and a
 * deliberate format change has to be made in these tests as well.
 */
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <type_traits>
#include <sstream>
#include <unistd.h>

#include "driver/solver_options.hpp"
#include "model/model.hpp"
#include "results/csv_tables.hpp"
#include "base/number_format.hpp"
#include "results/postprocess.hpp"
#include "results/summary_json.hpp"
#include "results/write_asc2.hpp"
#include "results_fixtures.hpp"
#include "support/test_support.hpp"
#include "results/solve_summary.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

using qlr_test::slurp;

// Gives a test its own scratch directory, so file names such as "a.asc2" need not be unique across
// tests.
class Writers : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test processes running side by side out of each other's
        // files.
        dir = fs::temp_directory_path() /
              ("qlr_results_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run can leave a directory behind and process ids are reused, so old content is
        // cleared before the test starts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// Returns the exception's text, or an empty string if f returns normally, so comparing with an
// expected message also fails when nothing was thrown.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// An asc2 value fills a 15-character column: a sign or blank, the number, then padding. The
// three-digit exponent of 1e-300 uses up one padding blank, so the width holds. format_general
// drops trailing zeros and changes to exponent form for very small or large values: 2.5e12 has
// exponent 12, which reaches the precision of 12, and prints as 2.5e+12.
TEST(NumberFormat, Rules) {
    EXPECT_EQ(format_asc2_value(1.5), " 1.50000e+00   ");
    EXPECT_EQ(format_asc2_value(-0.00225), "-2.25000e-03   ");
    EXPECT_EQ(format_asc2_value(1e-300), " 1.00000e-300  ");
    EXPECT_EQ(format_scientific(0.0, 12), "0.000000000000e+00");
    EXPECT_EQ(format_scientific(-0.0025, 12), "-2.500000000000e-03");
    EXPECT_EQ(format_scientific(0.0, 6), "0.000000e+00");
    EXPECT_EQ(format_general(0.0, 12), "0");
    EXPECT_EQ(format_general(0.1, 12), "0.1");
    EXPECT_EQ(format_general(1e-8, 12), "1e-08");
    EXPECT_EQ(format_general(2.5e12, 12), "2.5e+12");
    EXPECT_EQ(format_general(1.0 / 3.0, 12), "0.333333333333");
}

TEST_F(Writers, Asc2OfEmptyFrameOnNodesOnlyModel) {
    Model m;
    // Node 12 is entered before node 3, and the rows must still come out as 3, 12: numeric order,
    // neither insertion order nor text order, which would put "12" first.
    m.nodes[12] = {0, 0, 0};
    m.nodes[3] = {1, 0, 0};
    // The frame has no nodal entries, so the rows below also show that a missing value is written
    // as zero instead of dropping the node.
    FieldResult fr;
    fr.time = 1.0;
    fr.increment = 1;
    write_asc2_frame(path("a.asc2"), m, fr);
    const std::string text = slurp(dir / "a.asc2");
    const std::string frame = "Increment Number: 1               Step Time: 1.00000000e+00 \n";
    const std::string z = " 0.00000e+00   ";
    // -(0 + 0 + 0) / 3 is a negative zero: the pressure column prints it signed.
    auto rows = [&](int values) {
        // Builds the two node rows of a block with the given number of value columns. Index 12 is
        // the pressure column and exists in the 13-column stress block alone, hence the test on
        // values.
        std::string s;
        for (const char* id : {"3              ", "12             "}) {
            s += id;
            for (int i = 0; i < values; ++i) s += (values == 13 && i == 12) ? "-0.00000e+00   " : z;
            s += "\n";
        }
        return s;
    };
    // The model has no elements, so the element blocks consist of this heading and the stress
    // heading below, with no rows, but they are still written.
    const std::string e_el =
        "ElementId      NodeId         Exx            Eyy            Ezz            Exy            "
        "Exz            Eyz            EPrin1         EPrin2         EPrin3         \n";
    const std::string s_el =
        "ElementId      NodeId         Sxx            Syy            Szz            Sxy            "
        "Sxz            Syz            SvonMises      SPrin1         SPrin2         SPrin3         "
        "SInv3          STresca        SPress         \n";
    // Fixes the order of the blocks: nodal displacement, strain and stress, then section point
    // SNEG, SPOS, and last the plain element-nodal results. Readers that search for these headings
    // depend on the exact wording.
    const std::string expected =
        "Output results at nodes:\n" + frame +
        "NodeId         Ux             Uy             Uz             \n" + rows(3) + "\n" +
        "NodeId         Exx            Eyy            Ezz            Exy            Exz            "
        "Eyz            EPrin1         EPrin2         EPrin3         \n" +
        rows(9) + "\n" +
        "NodeId         Sxx            Syy            Szz            Sxy            Sxz            "
        "Syz            SvonMises      SPrin1         SPrin2         SPrin3         SInv3          "
        "STresca        SPress         \n" +
        rows(13) + "\n" +
        "Output results at nodes of element, section point SNEG (number 1):\n" + frame + e_el +
        "\n" + s_el + "\n" +
        "Output results at nodes of element, section point SPOS (number 5):\n" + frame + e_el +
        "\n" + s_el + "\n" + "Output results at nodes of element:\n" + frame + e_el + "\n" +
        s_el + "\n";
    EXPECT_EQ(text, expected);

    // Two frames are two complete sequences; no frames give an empty file.
    write_asc2(path("b.asc2"), m, {fr, fr});
    EXPECT_EQ(slurp(dir / "b.asc2"), expected + expected);
    write_asc2(path("c.asc2"), m, {});
    EXPECT_EQ(slurp(dir / "c.asc2"), "");
}

TEST_F(Writers, Asc2RowRules) {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {1, 0, 0};
    Element beam;
    beam.type = "B21";
    beam.nodes = {1, 2};
    m.elements[5] = beam;
    Element solid;
    solid.type = "C3D8";
    // Two node ids are enough here, since the rows looked for need ids and stored tensors, not a
    // complete brick.
    solid.nodes = {1, 2};
    m.elements[6] = solid;
    // Makes node 2 appear under the id 99 in the element rows checked at the end of this test.
    m.node_links[2] = 99;
    // A default-constructed pair is enough to switch the contact block on; the frame holds no
    // contact values, so the block shows zeros.
    m.contact_pairs.resize(1);
    FieldResult fr;
    fr.nodal_e[1] = {0.001, 0, 0, 0, 0, 0};
    // The tensor stored for node 1 has the largest eigenvalue 0.001, so finding 0.5 in the EPrin1
    // column proves that the stored value takes precedence.
    fr.nodal_eprin1[1] = 0.5;  // written instead of the principal value
    fr.nodal_mises[1] = 7.0;   // likewise for von Mises
    // Both elements get the same compressive strain so that the element type alone makes the
    // difference. The eigenvalues are -0.001, 0 and 0: the beam must print -0.001 as EPrin1, the
    // solid the largest one, 0.
    fr.elnodal_e[{5, 1}] = {-0.001, 0, 0, 0, 0, 0};
    fr.elnodal_e[{6, 2}] = {-0.001, 0, 0, 0, 0, 0};
    write_asc2_frame(path("r.asc2"), m, fr);
    const std::string text = slurp(dir / "r.asc2");
    // Matches the row from its id up to EPrin1 and leaves the columns after it unchecked.
    EXPECT_NE(text.find("1              " + format_asc2_value(0.001) + format_asc2_value(0) +
                        format_asc2_value(0) + format_asc2_value(0) + format_asc2_value(0) +
                        format_asc2_value(0) + format_asc2_value(0.5)),
              std::string::npos);
    EXPECT_NE(text.find("1              " + format_asc2_value(0) + format_asc2_value(0) +
                        format_asc2_value(0) + format_asc2_value(0) + format_asc2_value(0) +
                        format_asc2_value(0) + format_asc2_value(7.0)),
              std::string::npos);
    // The contact block is there for a model with a contact pair, all zeros.
    EXPECT_NE(text.find("NodeId         COpen          CPres          CShear1        CShear2        "
                        "CNormF         CArea          CSlip1         CSlip2         CStatus        \n"
                        "1              " +
                        std::string(" 0.00000e+00   ") + " 0.00000e+00   "),
              std::string::npos);
    // B21 reports the signed uniaxial strain as EPrin1, C3D8 its largest eigenvalue 0;
    // the pretension substitution renames node 2 as 99.
    const std::string strain_cols = format_asc2_value(-0.001) + format_asc2_value(0) +
                                    format_asc2_value(0) + format_asc2_value(0) +
                                    format_asc2_value(0) + format_asc2_value(0);
    EXPECT_NE(text.find("5              1              " + strain_cols + format_asc2_value(-0.001)),
              std::string::npos);
    EXPECT_NE(text.find("6              99             " + strain_cols + format_asc2_value(0)),
              std::string::npos);
}

TEST_F(Writers, Asc2ShellSectionPointsFollowTheFlip) {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {1, 0, 0};
    m.nodes[3] = {1, 1, 0};
    m.nodes[4] = {0, 1, 0};
    Element flat;
    flat.type = "S4";
    flat.nodes = {1, 2, 3, 4};
    m.elements[1] = flat;
    // Fourth node folded across: the diagonals' normal points the other way.
    m.nodes[5] = {2, -1, 0};
    Element folded;
    folded.type = "S4";
    folded.nodes = {1, 2, 3, 5};
    m.elements[2] = folded;
    FieldResult fr;
    // Both elements store the same pair of values, +1 at the top and -1 at the bottom, so a
    // difference between their rows can come only from the flip.
    for (int e = 1; e <= 2; ++e) {
        for (int n : m.elements[e].nodes) {
            fr.section_tensors_1[{e, n}] = {1, 0, 0, 0, 0, 0};  // top stress
            fr.section_tensors_3[{e, n}] = {-1, 0, 0, 0, 0, 0}; // bottom stress
        }
    }
    // A value of 3 occurs nowhere else in the frame, so its row would betray the shell if it
    // entered the plain element-nodal block.
    fr.elnodal_s[{1, 1}] = {3, 0, 0, 0, 0, 0};
    write_asc2_frame(path("s.asc2"), m, fr);
    const std::string text = slurp(dir / "s.asc2");
    // These positions bound the blocks. A row is searched from the start of its block and must be
    // found before the next heading.
    const std::size_t sneg = text.find("section point SNEG");
    const std::size_t spos = text.find("section point SPOS");
    const std::size_t el = text.find("Output results at nodes of element:\n");
    // Fourteen blanks complete the 15-character id column for one-digit ids; longer ids would need
    // less padding. The match ends at the first value, Sxx.
    auto row = [](int e, int n, double s) {
        return std::to_string(e) + std::string(14, ' ') + std::to_string(n) + std::string(14, ' ') +
               format_asc2_value(s);
    };
    // If the row is missing, find returns npos, the largest size_t, so the less-than comparison
    // fails in that case too.
    EXPECT_LT(text.find(row(1, 1, -1), sneg), spos);
    EXPECT_LT(text.find(row(2, 1, 1), sneg), spos);
    EXPECT_LT(text.find(row(1, 1, 1), spos), el);
    EXPECT_LT(text.find(row(2, 1, -1), spos), el);
    // Shells with section-point results are left out of the element-nodal block.
    EXPECT_EQ(text.find(row(1, 1, 3), el), std::string::npos);
}

TEST_F(Writers, CsvTables) {
    Model m;
    // Ids are entered as 10, 9, -2 and must be written as -2, 9, 10, which also covers a negative
    // id.
    m.nodes[10] = {0, 0, 0};
    m.nodes[9] = {0, 0, 0};
    m.nodes[-2] = {0, 0, 0};
    // Nodes 10 and -2 have no temperature, and the table must show them as zero.
    m.temperatures[9] = 20.5;
    FieldResult fr;
    fr.nodal_u[10] = {1.5, -0.0025, 0};
    fr.nodal_u[9] = {0, 0, 0};
    fr.nodal_u[-2] = {0, 0, 1e-20};
    fr.elnodal_peeq[{3, 10}] = 0.125;
    fr.contact_cstatus[9] = 2.0;

    write_u_csv(path("u.csv"), m, fr);
    EXPECT_EQ(slurp(dir / "u.csv"),
              "node,ux,uy,uz\n"
              "-2,0.000000000000e+00,0.000000000000e+00,1.000000000000e-20\n"
              "9,0.000000000000e+00,0.000000000000e+00,0.000000000000e+00\n"
              "10,1.500000000000e+00,-2.500000000000e-03,0.000000000000e+00\n");
    write_t_csv(path("t.csv"), m);
    EXPECT_EQ(slurp(dir / "t.csv"),
              "node,T\n-2,0.000000000000e+00\n9,2.050000000000e+01\n10,0.000000000000e+00\n");
    // Unlike the node tables, this one has a row per stored entry, with no zero rows for other
    // nodes; it takes no model from which to list them.
    write_peeq_csv(path("p.csv"), fr);
    EXPECT_EQ(slurp(dir / "p.csv"), "elem,node,peeq\n3,10,1.250000000000e-01\n");
    write_contact_csv(path("c.csv"), m, fr);
    const std::string zero = "0.000000000000e+00";
    std::string z8;
    // Eight zero columns before cstatus, the one contact value set here, and just for node 9.
    for (int i = 0; i < 8; ++i) z8 += zero + ",";
    EXPECT_EQ(slurp(dir / "c.csv"),
              "node,copen,cpres,cshear1,cshear2,cnormf,carea,cslip1,cslip2,cstatus\n"
              "-2," + z8 + zero + "\n9," + z8 + "2.000000000000e+00\n10," + z8 + zero + "\n");

    // A node without a displacement entry is an error, not a zero row.
    fr.nodal_u.erase(9);
    EXPECT_THROW(write_u_csv(path("u2.csv"), m, fr), std::out_of_range);
    // A model without nodes gives the header only.
    write_t_csv(path("t0.csv"), Model{});
    EXPECT_EQ(slurp(dir / "t0.csv"), "node,T\n");
}

// Runs each writer through three failures: a directory that does not exist, a device as the
// target, and a write the system rejects. The message must name the path, and no result or
// temporary file may remain.
TEST_F(Writers, EveryWriterFailsLoudly) {
    Model m;
    m.nodes[1] = {0, 0, 0};
    FieldResult fr;
    fr.nodal_u[1] = {0, 0, 0};
    SolveSummary s;
    SolverOptions o;
    const std::string missing = path("no/such/dir/out.txt");
    // Wrapping the writers as functions of the path alone lets one loop apply the same checks to
    // all of them. A new writer joins by adding an entry.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> writers = {
        {"asc2", [&](const std::string& p) { write_asc2_frame(p, m, fr); }},
        {"u", [&](const std::string& p) { write_u_csv(p, m, fr); }},
        {"t", [&](const std::string& p) { write_t_csv(p, m); }},
        {"peeq", [&](const std::string& p) { write_peeq_csv(p, fr); }},
        {"contact", [&](const std::string& p) { write_contact_csv(p, m, fr); }},
        {"json", [&](const std::string& p) { write_summary_json(p, s, o.input); }},
        {"sta", [&](const std::string& p) { write_sta(p, s); }},
    };
    const std::string limited = path("limited.txt");
    for (const auto& [name, w] : writers) {
        EXPECT_EQ(message_of([&] { w(missing); }), "无法写入: " + missing) << name;
        // A device is no result file: refused, nothing made beside it, never replaced.
        if (fs::exists("/dev/full")) {
            EXPECT_EQ(message_of([&] { w("/dev/full"); }), "无法写入: /dev/full") << name;
            EXPECT_TRUE(fs::is_character_file("/dev/full")) << name;
            EXPECT_FALSE(fs::exists("/dev/full.tmp")) << name;
        }
        // A write the system refuses (here beyond the file size limit) names
        // the system's reason; the child process keeps the limit to itself.
        int fds[2];
        // The child's message comes back through this pipe, because changes to its own memory are
        // invisible to the parent after fork.
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // A file size limit of zero makes the first byte written to a regular file fail. The
            // pipe is not a regular file, so the report to the parent still gets through.
            const rlimit none{0, 0};
            // By default SIGXFSZ terminates the process. When it is ignored, write returns an
            // error with the reason "File too large", which is the text expected below.
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &none);
            const std::string m = message_of([&] { w(limited); });
            // _exit leaves at once, without flushing stdio buffers copied from the parent or
            // running its exit handlers, and keeps the child from continuing with the remaining
            // tests.
            if (write(fds[1], m.data(), m.size()) < 0) _exit(2);
            _exit(0);
        }
        // The parent has to close its own copy of the write end; otherwise read would not see the
        // end of the data and the loop below would wait forever.
        close(fds[1]);
        std::string got;
        char buf[512];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int status = 0;
        // Reaps the child after the pipe has been drained. Waiting first could hang if the message
        // ever outgrew the pipe's buffer.
        waitpid(pid, &status, 0);
        EXPECT_EQ(got, "写入失败: " + limited + ": File too large") << name;
        // The name.tmp file is checked as well, so neither a partial result nor a leftover
        // temporary file may survive the failed write.
        EXPECT_FALSE(fs::exists(limited)) << name;
        EXPECT_FALSE(fs::exists(limited + ".tmp")) << name;
    }
}

// Fixed summary shared by the JSON, status and golden tests. It holds awkward values: backslash
// paths, a path with a space, a third that cannot be printed exactly, and 2^64 - 1, which would
// lose digits on the way through a double. Changing a number here also changes the golden files.
SolveSummary sample_summary() {
    SolveSummary s;
    s.name_prefix = "two_hex";
    s.result_dir = "C:\\runs\\Result";
    s.status = "COMPLETED";
    s.cpus = 4;
    s.n_nodes = 12;
    s.n_elems = 2;
    s.ndof = 36;
    s.n_fixed = 12;
    s.n_cload = 0;
    s.n_inc = 2;
    s.max_u = 0.00200001;
    s.max_mises = 1.0 / 3.0;
    s.characteristic_length = std::sqrt(6.0);
    s.max_displacement_span = 2.5e12;
    s.sparse_triplets = 18446744073709551615ull;
    s.amgcl_nullspace_mode = "rigid";
    s.amgcl_diagonal_scaling = true;
    s.out_asc2 = "C:\\runs\\Result\\two_hex.asc2";
    s.out_sta = "/tmp/x y/two_hex.sta";
    return s;
}

TEST_F(Writers, SummaryJsonKeysInOrderAndNonFiniteAsNull) {
    SolveSummary s = sample_summary();
    SolverOptions o;
    o.input = "C:\\runs\\two_hex.inp";
    write_summary_json(path("s.json"), s, o.input);
    const std::string text = slurp(dir / "s.json");
    // rfind with start position 0 can match at the very beginning only, so this is a prefix test.
    // It also shows the backslashes of the input path turned into slashes.
    EXPECT_EQ(text.rfind("{\n  \"inp\": \"C:/runs/two_hex.inp\",\n  \"name_prefix\": ", 0), 0u);
    const std::string tail = "  \"out_sta\": \"/tmp/x y/two_hex.sta\"\n}\n";
    // Guards the subtraction below: for a shorter text the unsigned difference would wrap around
    // and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // JSON has no notation for NaN or infinity, so these must become null to keep the file
    // parseable. In the bounding box just the infinite component is replaced and its neighbours
    // keep their numbers.
    s.max_u = std::numeric_limits<double>::quiet_NaN();
    s.max_mises = std::numeric_limits<double>::infinity();
    s.transformed_node_bbox = std::array<std::array<double, 3>, 2>{{{0, -1.5, 2}, {1, 2, -std::numeric_limits<double>::infinity()}}};
    s.result_dir = "quote\"and\ttab";
    write_summary_json(path("n.json"), s, o.input);
    const std::string bad = slurp(dir / "n.json");
    EXPECT_NE(bad.find("  \"max_u\": null,\n"), std::string::npos);
    EXPECT_NE(bad.find("  \"max_mises\": null,\n"), std::string::npos);
    EXPECT_NE(bad.find("  \"transformed_node_bbox\": [[0, -1.5, 2], [1, 2, null]],\n"), std::string::npos);
    EXPECT_NE(bad.find("  \"result_dir\": \"quote\\\"and\\u0009tab\",\n"), std::string::npos);
    // The search covers the whole file, so a future key or string containing these letters would
    // fail here as well.
    EXPECT_EQ(bad.find("nan"), std::string::npos);
    EXPECT_EQ(bad.find("inf"), std::string::npos);
}

// MAX_U carries six decimals, so 0.00200001 prints as 2.000010e-03, and RESULT_DIR keeps its
// backslashes, unlike the input path in the JSON summary. A default summary must still give a
// printable MAX_U.
TEST_F(Writers, StatusFile) {
    SolveSummary s = sample_summary();
    write_sta(path("s.sta"), s);
    EXPECT_EQ(slurp(dir / "s.sta"),
              "DOZERU_DOR\nSTATUS: COMPLETED\nPREFIX: two_hex\nNODES: 12\nELEMENTS: 2\nNDOF: 36\n"
              "INCREMENTS: 2\nMAX_U: 2.000010e-03\nRESULT_DIR: C:\\runs\\Result\n");
    write_sta(path("c.sta"), SolveSummary{});
    EXPECT_NE(slurp(dir / "c.sta").find("MAX_U: 0.000000e+00\n"), std::string::npos);
}

// In UTF-8 no byte of a multi-byte character equals a backslash, so the Chinese folder name has to
// come through unchanged.
TEST(EscapeJsonPath, OnlyBackslashesChange) {
    EXPECT_EQ(escape_json_path("C:\\a\\结果\\b.inp"), "C:/a/结果/b.inp");
    EXPECT_EQ(escape_json_path("/already/fine"), "/already/fine");
}

// Kernel round-off (1e-16 stresses where 0 is exact) must not decide a golden file.
double snap(double v) {
    // The limit is absolute, so a genuine value below 1e-12 is lost too. Returning a literal 0.0
    // also removes the sign of a negative zero, which would show in the printed files.
    if (std::abs(v) < 1e-12) return 0.0;
    // Going through text rounds to nine decimals of the mantissa, more than the five the asc2
    // columns print.
    return std::stod(format_scientific(v, 9));
}

// Accepts maps to single numbers as well as to arrays. The branch must be if constexpr, because
// the loop over components would not compile for a double.
template <class Map>
void snap_map(Map& m) {
    for (auto& [key, v] : m) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) v = snap(v);
        else for (double& c : v) c = snap(c);
    }
}

// Snaps the recovered strains, stresses, von Mises values and first principal strains, at nodes
// and at element nodes. A further recovered field that enters the golden files needs a line here.
void snap_frame(FieldResult& f) {
    snap_map(f.nodal_e);
    snap_map(f.nodal_s);
    snap_map(f.nodal_mises);
    snap_map(f.nodal_eprin1);
    snap_map(f.elnodal_e);
    snap_map(f.elnodal_s);
}

// Golden result files of the two-hex model: two frames recovered from the
// displacements, written by the writers of a completed run. Set
// QLR_WRITE_GOLDEN to rewrite them after a deliberate format change.
TEST_F(Writers, TwoHexGoldenFiles) {
    Model m = test::two_hex_model();
    // Gives node n the temperature 10 n, from 10 to 120, so a mixed-up row in the temperature
    // table shows. The recovery below is handed zero temperature changes through no_dT.
    for (auto& [nid, t] : m.temperatures) t = 10.0 * nid;
    const DofMap dm = build_dof_map(m);
    // Uniaxial tension: strain 1e-3 along x and -0.25 * 1e-3 = -2.5e-4 across it. With E = 1000
    // the exact stress is Sxx = 1 and zero elsewhere, where round-off would appear without
    // snapping.
    const auto u1 = test::field_vector(m, dm, [](const std::array<double, 3>& x) {
        return std::array<double, 3>{1e-3 * x[0], -2.5e-4 * x[1], -2.5e-4 * x[2]};
    });
    // Doubles the stretch and adds shear that varies over the element: the xy shear strain is 1e-3
    // z + 4e-4, which is 4e-4 at z = 0 and 1.4e-3 at z = 1.
    const auto u2 = test::field_vector(m, dm, [](const std::array<double, 3>& x) {
        return std::array<double, 3>{2e-3 * x[0] + 1e-3 * x[1] * x[2], -5e-4 * x[1] + 4e-4 * x[0],
                                     -5e-4 * x[2]};
    });
    std::map<std::int32_t, double> no_dT;
    for (const auto& [nid, x] : m.nodes) no_dT[nid] = 0.0;
    std::vector<FieldResult> frames = {compute_fields(KernelContext{}, m, dm, u1, no_dT, 0.5, 1, nullptr),
                                       compute_fields(KernelContext{}, m, dm, u2, no_dT, 1.0, 2, nullptr)};
    // Has to happen before the files are written, since the comparison at the end is exact.
    for (FieldResult& f : frames) snap_frame(f);

    // The sample summary is not derived from the two frames, so its max_u and max_mises need not
    // agree with the tables.
    SolveSummary s = sample_summary();
    SolverOptions o;
    o.input = "C:\\runs\\two_hex.inp";

    write_asc2(path("two_hex.asc2"), m, frames);
    // The displacement table shows the last frame, while the asc2 file holds both.
    write_u_csv(path("two_hex_U.csv"), m, frames.back());
    write_t_csv(path("two_hex_NT.csv"), m);
    write_summary_json(path("two_hex.summary.json"), s, o.input);
    write_sta(path("two_hex.sta"), s);
    const fs::path golden = fs::path(QLR_TEST_DECKS) / "results";
    for (const char* name : {"two_hex.asc2", "two_hex_U.csv", "two_hex_NT.csv",
                             "two_hex.summary.json", "two_hex.sta"}) {
        // Any value of the variable counts, even an empty one. The copy precedes the comparison,
        // so a rewriting run compares the files with themselves and proves nothing; run again
        // without the variable and read the changed files.
        if (std::getenv("QLR_WRITE_GOLDEN")) {
            fs::copy_file(dir / name, golden / name, fs::copy_options::overwrite_existing);
        }
        // Stops at a missing golden file with its name, before the comparison tries to read it.
        ASSERT_TRUE(fs::exists(golden / name)) << name;
        EXPECT_EQ(slurp(dir / name), slurp(golden / name)) << name;
    }
}

}  // namespace
