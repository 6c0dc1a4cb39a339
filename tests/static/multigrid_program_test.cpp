/*
 * Runs the program on a generated brick bar and judges the multigrid backend by exit code,
 * messages, displacement table and summary JSON. The fixture writes the deck into a scratch
 * folder, and its run helper starts the program with extra arguments and environment settings,
 * then loads the results into memory. The parameterized test solves the bar twice, first with no
 * backend option as the reference, then with amgcl under one set of switches, and compares
 * displacements and reported figures. The other tests provoke refusals or watch the temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program_run.hpp"
#include "fixtures/block_deck.hpp"

namespace {

namespace fs = std::filesystem;

// A C3D8 bar of 31 x 2 x 2 bricks (864 equations, past the dense limit):
// the root clamped, one root node pulled sideways by a prescribed 0.001,
// the tip loaded across and along.
// With `checkered` every node carries a unit load of alternating sign: the
// response stays local, so the residual of a loose iteration shows.
std::string bar_deck(bool checkered) {
    const int nx = 31, ny = 2, nz = 2;
    // Node numbers run along x first, then y, then z, from 1. With 32 nodes along x and 3 along y,
    // nid(0, 1, 1) = 1 + 32 * (1 + 3) = 129, the centre of the root face, whose displacement the
    // agreement test looks up by that number.
    auto nid = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
    std::ostringstream d;
    d << "*HEADING\nmultigrid bar\n" << quellarion::test::brick_mesh_lines(nx, ny, nz, 0.5, 0.5, 0.5, "BAR");
    d << "*MATERIAL, NAME=M\n*ELASTIC\n2.0e5, 0.3\n*SOLID SECTION, ELSET=BAR, MATERIAL=M\n";
    d << "*STEP\n*STATIC\n*BOUNDARY\n";
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j) {
            // The centre root node is left out here because its DOF 2 takes 0.001 instead of zero;
            // it gets its own three lines after the loop, so no DOF is constrained twice.
            if (j == 1 && k == 1) continue;
            d << nid(0, j, k) << ", 1, 3\n";
        }
    d << nid(0, 1, 1) << ", 1, 1\n" << nid(0, 1, 1) << ", 3, 3\n" << nid(0, 1, 1) << ", 2, 2, 0.001\n";
    d << "*CLOAD\n";
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j) {
            if (!checkered) {
                d << nid(nx, j, k) << ", 3, 1.0\n";
                continue;
            }
            // i starts at 1, so the clamped root face carries no load. Neighbours along any axis
            // differ by one in i + j + k and so pull in opposite directions.
            for (int i = 1; i <= nx; ++i) d << nid(i, j, k) << ", 3, " << ((i + j + k) % 2 ? 1.0 : -1.0) << "\n";
        }
    d << "*END STEP\n";
    return d.str();
}

// u maps a node number to its three displacements. u and summary stay empty when the program
// fails, so a test has to assert the exit code before it reads them.
struct BarRun {
    qlr_test::ProgramRun run;
    std::map<int, std::array<double, 3>> u;
    std::string summary;
};

class MultigridProgram : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<qlr_test::ScratchDir>("qlr_multigrid_");
        std::ofstream(scratch_->path() / "bar.inp") << bar_deck(false);
    }
    // Runs bar.inp as it stands in the scratch folder, so a test may overwrite the deck first.
    // Successive runs share the output folder R; since the results are read into the returned
    // struct at once, an earlier BarRun stays valid after a later run.
    BarRun run(const std::vector<std::string>& extra_args, const std::vector<std::string>& env) {
        std::vector<std::string> args = {"-inp", "bar.inp", "-out", "R"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        BarRun r;
        r.run = qlr_test::run_program(scratch_->path(), args, env);
        if (r.run.code == 0) {
            r.u = qlr_test::read_u_csv((scratch_->path() / "R" / "bar_U.csv").string());
            r.summary = qlr_test::slurp(scratch_->path() / "R" / "bar.summary.json");
        }
        return r;
    }
    std::unique_ptr<qlr_test::ScratchDir> scratch_;
};

// A missing key gives NaN, which fails equality and ordering checks alike, so an absent figure
// cannot pass unnoticed. stod stops at the first character that is not part of the number, such as
// the comma after it.
double number_of(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\": ";
    const auto p = json.find(k);
    if (p == std::string::npos) return std::nan("");
    return std::stod(json.substr(p + k.size()));
}

// Reads a bare true or false, or else a quoted string. For a value starting with "csr", the
// closing quote is found at index 4 and substr(1, 3) gives csr. A missing key gives "?", which
// matches none of the expected words.
std::string word_of(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\": ";
    const auto p = json.find(k);
    if (p == std::string::npos) return "?";
    const std::string rest = json.substr(p + k.size());
    if (rest.rfind("true", 0) == 0) return "true";
    if (rest.rfind("false", 0) == 0) return "false";
    const auto q = rest.find('"', 1);
    return rest.substr(1, q - 1);
}

// The fields are the literal words put into the environment variables, and they also form the test
// name. That is why the block size is text here and is converted only when compared with the
// summary.
struct Config {
    const char* assembly;
    const char* nullspace;
    const char* scaling;
    const char* block;
    const char* relaxation;
};

}  // namespace

class MultigridForms : public MultigridProgram, public ::testing::WithParamInterface<Config> {};

TEST_P(MultigridForms, AgreesWithTheDirectBackend) {
    const BarRun direct = run({}, {});
    ASSERT_EQ(direct.run.code, 0) << direct.run.out << direct.run.err;
    double umax = 0.0;
    for (const auto& [n, u] : direct.u) umax = std::max({umax, std::abs(u[0]), std::abs(u[1]), std::abs(u[2])});
    // Makes sure the loads move the bar by more than the prescribed 0.001; otherwise that one
    // entry could set the scale of the comparison below.
    ASSERT_GT(umax, 1e-3);
    {
        const Config& c = GetParam();
        const std::string tag = std::string(c.assembly) + "/" + c.nullspace + "/" + c.scaling + "/" + c.block + "/" + c.relaxation;
        const BarRun r = run({"--sparse-backend", "amgcl"},
                          {std::string("QLR_AMGCL_ASSEMBLY=") + c.assembly, std::string("QLR_AMGCL_NULLSPACE=") + c.nullspace,
                           std::string("QLR_AMGCL_SCALING=") + c.scaling, std::string("QLR_AMGCL_BLOCK_SIZE=") + c.block,
                           std::string("QLR_AMGCL_RELAXATION=") + c.relaxation});
        ASSERT_EQ(r.run.code, 0) << tag << r.run.out << r.run.err;
        // Equal sizes together with at(), which throws on an unknown node, mean that both runs
        // report the same set of nodes.
        ASSERT_EQ(r.u.size(), direct.u.size());
        double diff = 0.0;
        for (const auto& [n, u] : direct.u)
            for (int a = 0; a < 3; ++a) diff = std::max(diff, std::abs(r.u.at(n)[a] - u[a]));
        EXPECT_LE(diff, 1e-6 * umax) << tag;
        EXPECT_EQ(r.u.at(1 + 32 * 4)[1], 0.001) << tag << ": a prescribed entry is its value exactly";
        const std::string& s = r.summary;
        // "auto" counts as csr: for this deck the summary must name csr as the form chosen.
        const bool csr = std::string(c.assembly) != "triplet";
        EXPECT_EQ(word_of(s, "amgcl_assembly"), csr ? "csr" : "triplet") << tag;
        EXPECT_GT(number_of(s, "amgcl_iterations"), 0) << tag;
        EXPECT_LE(number_of(s, "amgcl_estimated_residual"), 1e-8) << tag;
        EXPECT_GT(number_of(s, "amgcl_estimated_residual"), 0.0) << tag;
        EXPECT_GT(number_of(s, "amgcl_setup_seconds"), 0.0) << tag;
        EXPECT_GT(number_of(s, "amgcl_iteration_seconds"), 0.0) << tag;
        EXPECT_GT(number_of(s, "amgcl_residual_check_seconds"), 0.0) << tag;
        EXPECT_GT(number_of(s, "sparse_csr_conversion_seconds"), 0.0) << tag;
        EXPECT_EQ(number_of(s, "sparse_csr_offset_bytes"), 8) << tag;
        EXPECT_GT(number_of(s, "amgcl_solver_bytes"), 864 * 32) << tag;
        // 864 * 27 = 23328, so the matrix must average more than 27 stored entries per equation.
        EXPECT_GT(number_of(s, "sparse_matrix_nonzeros"), 864 * 27) << tag;
        EXPECT_EQ(number_of(s, "amgcl_block_size"), std::stod(c.block)) << tag;
        EXPECT_EQ(word_of(s, "amgcl_diagonal_scaling"), std::string(c.scaling) == "diagonal" ? "true" : "false") << tag;
        const bool rigid = std::string(c.nullspace) == "rigid";
        EXPECT_EQ(word_of(s, "amgcl_nullspace_mode"), c.nullspace) << tag;
        EXPECT_EQ(number_of(s, "amgcl_nullspace_cols"), rigid ? 6 : 0) << tag;
        // Six columns over 864 equations at 8 bytes an entry make 41472 bytes. The scalar and none
        // modes must report zero columns and zero bytes.
        EXPECT_EQ(number_of(s, "amgcl_nullspace_bytes"), rigid ? 864 * 6 * 8 : 0) << tag;
        if (csr) {
            EXPECT_GT(number_of(s, "csr_assembly_colors"), 1) << tag;
            EXPECT_GT(number_of(s, "csr_numeric_assembly_seconds"), 0.0) << tag;
            // Direct CSR assembly must report no triplets at all, whereas the triplet form below
            // must report more than 23328.
            EXPECT_EQ(number_of(s, "sparse_triplets"), 0) << tag;
        } else {
            EXPECT_GT(number_of(s, "sparse_triplets"), 864 * 27) << tag;
        }
    }
}

// Eight picks out of the 72 combinations of these words; each word appears in at least one of
// them. "auto" is tried once, together with block size 6.
INSTANTIATE_TEST_SUITE_P(
    FrontEndsNullspacesScalingBlocks, MultigridForms,
    ::testing::Values(Config{"triplet", "none", "none", "3", "spai0"}, Config{"csr", "none", "diagonal", "3", "spai0"},
                      Config{"triplet", "scalar", "none", "3", "spai0"},
                      Config{"csr", "scalar", "none", "3", "damped_jacobi"},
                      Config{"triplet", "rigid", "diagonal", "3", "damped_jacobi"},
                      Config{"csr", "rigid", "none", "3", "spai0"}, Config{"auto", "rigid", "diagonal", "6", "spai0"},
                      Config{"triplet", "none", "none", "6", "spai0"}),
    [](const ::testing::TestParamInfo<Config>& info) {
        const Config& c = info.param;
        // Test names must be unique and made of letters, digits and underscores, hence no slashes
        // as in the trace tag. The seventh entry becomes auto_rigid_diagonal_b6_spai0.
        return std::string(c.assembly) + "_" + c.nullspace + "_" + c.scaling + "_b" + c.block + "_" + c.relaxation;
    });

// The solver is told to stop at 1e-4 while the residual check keeps its limit of 1e-8, so the run
// must end with an error instead of returning the loose solution. The alternating loads replace
// the deck from SetUp; the temporary stream closes at the end of its statement, so the file is
// complete before the program starts.
TEST_F(MultigridProgram, LooseToleranceFailsTheTrueResidualTest) {
    std::ofstream(scratch_->path() / "bar.inp") << bar_deck(true);
    const BarRun r = run({"--sparse-backend", "amgcl"}, {"QLR_AMGCL_TOL=1e-4"});
    EXPECT_EQ(r.run.code, 1);
    const std::regex line(R"(\[ERROR\] \[RESIDUAL_OUT_OF_RANGE\] AMGCL 实际残差超限 relative_residual=\d\.\d{6}e[-+]\d\d limit=1e-8 iterations=\d+)");
    EXPECT_TRUE(std::regex_search(r.run.out + r.run.err, line)) << r.run.out << r.run.err;
}

TEST_F(MultigridProgram, SwitchWordsAreCheckedBeforeAssembly) {
    // Switch words are matched exactly: upper-case CSR is refused although csr is valid, and so is
    // rigid6 although it begins with a valid word.
    const struct { const char* env; const char* message; } cases[] = {
        {"QLR_AMGCL_ASSEMBLY=CSR", "QLR_AMGCL_ASSEMBLY只能为auto、csr或triplet"},
        {"QLR_AMGCL_NULLSPACE=rigid6", "QLR_AMGCL_NULLSPACE只能为none、scalar或rigid"},
    };
    for (const auto& c : cases) {
        const BarRun r = run({"--sparse-backend", "amgcl"}, {c.env});
        EXPECT_NE(r.run.code, 0) << c.env;
        EXPECT_NE((r.run.out + r.run.err).find(c.message), std::string::npos) << c.env << r.run.out << r.run.err;
    }
    // A triplet limit has no meaning when CSR assembly is forced, so the pair is refused with a
    // message instead of the limit being ignored.
    const BarRun r = run({"--sparse-backend", "amgcl", "--max-sparse-triplets", "10"}, {"QLR_AMGCL_ASSEMBLY=csr"});
    EXPECT_NE((r.run.out + r.run.err).find("显式CSR范围不支持，或设置了仅适用于三元组的容量限制"), std::string::npos)
        << r.run.out << r.run.err;
}

// Open MPI's per-user session folder under the temporary directory is made and
// removed by whichever process comes first and last: a run sharing it could
// abort when a neighbour ended at the wrong moment. A run keeps to a folder of
// its own: it solves though the shared name is taken by a plain file, and it
// leaves nothing behind.
TEST_F(MultigridProgram, KeepsOpenMpiSessionFilesToItselfAndCleansUp) {
    const fs::path tmp = scratch_->path() / "tmp";
    fs::create_directories(tmp);
    char host[256] = {};
    // The zeroed buffer and the size less one keep the name terminated even if it is cut short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const fs::path shared = tmp / ("ompi." + std::string(host) + "." + std::to_string(getuid()));
    std::ofstream(shared) << "not a folder\n";
    const BarRun r = run({"--sparse-backend", "amgcl"}, {"TMPDIR=" + tmp.string()});
    ASSERT_EQ(r.run.code, 0) << r.run.out << r.run.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    // Comparing the whole listing checks two things at once: the run left nothing new in the
    // directory, and the plain file holding the shared name is still there.
    EXPECT_EQ(left, std::vector<std::string>{shared.filename().string()});
}
