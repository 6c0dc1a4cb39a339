/*
 * Solves a 1 x 1 x 10 elastic bar of C3D8 elements with the static solver and compares its
 * displacements with closed-form answers; other cases check how limits and unsolvable input are
 * refused. bar_model turns a BarDeck into a Model in memory, a test may edit that Model, and
 * StaticRun::run solves it in a scratch folder and reads back the log and displacement table.
 * Several tests use nx = 4 and nx = 70, which fall on either side of the switch near 800 equations
 * from dense to sparse. Counts of "phase=" lines in the log tell whether a matrix was factored
 * again or reused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../results/program_test_support.hpp"
#include "base/input_diagnostics.hpp"
#include "results/solution_validation.hpp"
#include "model/model.hpp"
#include "static/newton/linear_backends.hpp"
#include "static/state/run_state.hpp"
#include "static/run/static_analysis.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

using qlr_test::read_u_csv;
using qlr_test::slurp;

// The cross-section is 1 x 1, so the tip displacement under the full load is F L / (E A) = 1000 *
// 10 / 200000 = 0.05 and the axial strain is 0.005.
constexpr double kE = 200000.0;
constexpr double kF = 1000.0;  // total axial load
constexpr double kL = 10.0;

// The defaults give one step, 20 nodes and 60 equations. The equation count is 3 * (4 * (nx + 1) +
// orphans), which the tests use to choose between the dense and the sparse form.
struct BarDeck {
    int nx = 4;
    double nu = 0.3;
    int orphans = 0;          // extra nodes no element uses
    int steps = 1;
    // A factor on kF, not an increment: the default puts 2000 on the bar in step 2, not 3000.
    double step2_load = 2.0;  // load factor of a second step
    bool step2_extra_support = false;
    std::vector<std::string> step2_removed;
    // Copied in after BAR is built, so an entry named BAR would replace the set that carries the
    // section material.
    std::map<std::string, std::vector<std::int32_t>> extra_elsets;
};

// Numbers nodes from 1, four to a cross-section, with j and k either 0 or 1. Section i holds 4i +
// 1 to 4i + 4, so the far corner of a four-element bar is 1 + 16 + 2 + 1 = 20.
int nid(int i, int j, int k) { return 1 + 4 * i + 2 * j + k; }

// A 1 x 1 bar along x made of nx C3D8 elements: ux held on x = 0, symmetry
// pins on y = 0 and z = 0 of that face, F spread over the four end nodes.
Model bar_model(const BarDeck& d) {
    Model m;
    const double h = kL / d.nx;
    for (int i = 0; i <= d.nx; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) m.nodes[nid(i, j, k)] = {i * h, double(j), double(k)};
    // Orphans raise the equation count by three each without touching the bar; their numbers start
    // far above those of the bar's own nodes.
    for (int o = 0; o < d.orphans; ++o) m.nodes[100000 + o] = {kL + 5 + o, 5.0, 5.0};
    for (int i = 0; i < d.nx; ++i) {
        Element e;
        e.type = "C3D8";
        // C3D8 order: the z = 0 face counterclockwise seen from +z, then the z = 1 face the same
        // way. Another order can turn the element inside out and make its Jacobian negative.
        e.nodes = {nid(i, 0, 0), nid(i + 1, 0, 0), nid(i + 1, 1, 0), nid(i, 1, 0),
                   nid(i, 0, 1), nid(i + 1, 0, 1), nid(i + 1, 1, 1), nid(i, 1, 1)};
        m.elements[i + 1] = e;
        m.elsets["BAR"].push_back(i + 1);
    }
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = kE;
    steel.poisson_ratio = d.nu;
    m.materials["STEEL"] = steel;
    m.section_materials["BAR"] = "STEEL";
    // Later steps list no supports of their own unless step2_extra_support asks for one, so the
    // two-step tests rely on the supports of step 1 staying in force.
    for (int st = 0; st < d.steps; ++st) {
        StepDef s;
        s.name = "S" + std::to_string(st + 1);
        auto fix = [&](int node, int dof) {
            // A support sits in two maps under the same key of node and 1-based direction. Tests
            // that edit supports must change both.
            s.boundaries[{node, dof}] = BoundaryDef{};
            s.boundary_values[{node, dof}] = 0.0;
        };
        if (st == 0) {
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) fix(nid(0, j, k), 1);
            // Together with ux on the root face these four pins stop rigid motion, yet leave the y
            // = 1 and z = 1 sides free to contract, so the stress stays uniaxial.
            fix(nid(0, 0, 0), 2);
            fix(nid(0, 0, 0), 3);
            fix(nid(0, 0, 1), 2);
            fix(nid(0, 1, 0), 3);
        }
        if (st == 1 && d.step2_extra_support) fix(nid(d.nx, 0, 0), 2);
        if (st == 1) s.removed_elsets = d.step2_removed;
        // Equal shares on the four corners are the consistent nodal loads of a uniform end
        // traction, which keeps the stress constant along the bar: 250 each in step 1, 500 each in
        // step 2 by default.
        const double f = (st == 0 ? 1.0 : d.step2_load) * kF / 4.0;
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                s.cloads[{nid(d.nx, j, k), 1}] = CloadDef{f, ""};
                s.cload_values[{nid(d.nx, j, k), 1}] = f;
            }
        m.steps.push_back(s);
    }
    for (const auto& [name, ids] : d.extra_elsets) m.elsets[name] = ids;
    return m;
}

// What a test can look at after a run that finished: u maps a node number to its global
// displacement in the last frame, and dir is the scratch folder for tests that open further files.
struct RunResult {
    SolveSummary summary;
    std::string log;
    std::map<int, std::array<double, 3>> u;
    std::string dir;
};



// Owns the folders the runs write to. They are dropped in TearDown, so a path kept in a RunResult
// is good only within the test that made it.
class StaticRun : public ::testing::Test {
protected:
    // One scratch folder per run, all removed when the test ends.
    std::string make_dir(const std::string& name) {
        scratch_.push_back(std::make_unique<qlr_test::ScratchDir>("qlr_static_" + name + "_"));
        return scratch_.back()->path().string();
    }
    void TearDown() override { scratch_.clear(); }

    // Solves the model and reads the results back from disk. The model goes in by pointer and no
    // deck is written at the input path, whose stem names the result files. A refusal reaches the
    // caller as the exception the solver threw, so tests can check its type and code.
    RunResult run(const std::string& name, const Model& model,
                  const std::function<void(SolverOptions&)>& tweak = {}) {
        RunResult r;
        r.dir = make_dir(name);
        const std::string deck_path = r.dir + "/" + name + ".inp";
        SolverOptions o;
        o.input = deck_path;
        o.result_dir = r.dir + "/Result";
        o.verbosity = 2;
        o.echo_to_console = false;
        // Applied after the defaults so that a test can override them. Lowering the verbosity
        // below 2 also removes the "phase=" lines that many tests count.
        if (tweak) tweak(o);
        try {
            r.summary = run_static_analysis_with_model(o, nullptr, nullptr, &model);
        } catch (...) {
            r.log = slurp(r.dir + "/Result/" + name + ".log");
            throw;
        }
        r.log = slurp(r.dir + "/Result/" + name + ".log");
        // With several steps this table holds the last one; the frames of single steps are in
        // files with _Step-n in their names.
        r.u = read_u_csv(r.dir + "/Result/" + name + "_U.csv");
        return r;
    }

private:
    std::vector<std::unique_ptr<qlr_test::ScratchDir>> scratch_;
};

// Moves on by one character after a hit, so overlapping hits count as well: "aa" occurs twice in
// "aaa".
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Under uniform stress one corner stands for the whole end face; this is the one at y = z = 1.
double tip_ux(const RunResult& r, int nx) { return r.u.at(nid(nx, 1, 1))[0]; }

}  // namespace

// C3D8 reproduces a constant stress state exactly, so even four elements must meet 0.05 within
// 1e-12. The lateral value at y = 1 is -0.3 * 0.005 = -0.0015.
TEST_F(StaticRun, DenseBarMatchesFLOverEA) {
    BarDeck d;
    const RunResult r = run("bar_dense", bar_model(d));
    EXPECT_EQ(r.summary.status, "COMPLETED");
    EXPECT_EQ(r.summary.n_inc, 1);
    EXPECT_NEAR(tip_ux(r, d.nx), kF * kL / kE, 1e-12);
    EXPECT_EQ(count_of(r.log, "phase=sparse_factor"), 0) << "60 equations take the dense form";
    // Uniaxial stress: the lateral contraction is nu * strain.
    EXPECT_NEAR(r.u.at(nid(d.nx, 1, 1))[1], -0.3 * kF / kE, 1e-12);
}

TEST_F(StaticRun, SparseBarPast800EquationsMatchesDense) {
    BarDeck d;
    // 71 sections of four nodes with three directions each.
    d.nx = 70;  // 852 equations
    const RunResult r = run("bar_sparse", bar_model(d));
    EXPECT_EQ(r.summary.ndof, 852);
    EXPECT_EQ(count_of(r.log, "phase=sparse_factor"), 1);
    EXPECT_NEAR(tip_ux(r, d.nx), kF * kL / kE, 1e-10);
    EXPECT_GT(r.summary.min_sparse_relative_pivot, 0.0);
    EXPECT_LE(r.summary.max_linear_relative_residual, 1e-8);
    // More nonzeros than equations means that the factor holds more than its diagonal.
    EXPECT_GT(r.summary.sparse_factor_nonzeros, 852u);
}

TEST_F(StaticRun, DenseAndSparseAgreeAtThe800Boundary) {
    BarDeck d;
    // 66 sections give 264 * 3 = 792 equations. Orphans then add three at a time, so 798 and 801
    // are the nearest counts on each side of 800.
    d.nx = 65;  // 264 element nodes
    d.orphans = 2;  // 798 equations: dense
    const RunResult dense = run("bar_798", bar_model(d));
    d.orphans = 3;  // 801 equations: sparse
    const RunResult sparse = run("bar_801", bar_model(d));
    EXPECT_EQ(dense.summary.ndof, 798);
    EXPECT_EQ(sparse.summary.ndof, 801);
    EXPECT_EQ(count_of(dense.log, "phase=sparse_factor"), 0);
    EXPECT_EQ(count_of(sparse.log, "phase=sparse_factor"), 1);
    ASSERT_FALSE(dense.u.empty());
    // Walks the nodes of the dense run because the sparse model has one orphan more, which has no
    // counterpart to compare with.
    for (const auto& [node, v] : dense.u) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(sparse.u.at(node)[c], v[c], 1e-8) << node;
    }
}

// The steps differ only in load, so matrix and held DOFs stay the same: one assembly, one
// factorisation and two solves.
TEST_F(StaticRun, SecondStepWithSameMatrixReusesTheFactorisation) {
    BarDeck d;
    d.nx = 70;
    d.steps = 2;
    const RunResult r = run("bar_reuse", bar_model(d));
    EXPECT_EQ(r.summary.n_inc, 2);
    EXPECT_EQ(count_of(r.log, "phase=sparse_factor"), 1);
    EXPECT_EQ(count_of(r.log, "phase=sparse_assembly"), 1);
    EXPECT_EQ(count_of(r.log, "phase=sparse_solve"), 2);
    // The load of step 2 replaces that of step 1: 2000 gives 0.1, while adding both would give
    // 0.15.
    EXPECT_NEAR(tip_ux(r, d.nx), 2.0 * kF * kL / kE, 1e-10);
    // Per-frame tables appear with two frames.
    EXPECT_TRUE(fs::exists(r.dir + "/Result/bar_reuse_Step-2_U.csv"));
}

TEST_F(StaticRun, ChangedSupportOrWorkingSetLimitFactorsAgain) {
    BarDeck d;
    d.nx = 70;
    d.steps = 2;
    // Holding uy of node 281 in step 2 changes the set of held DOFs, so the factor of step 1 no
    // longer fits.
    d.step2_extra_support = true;
    const RunResult support = run("bar_support", bar_model(d));
    EXPECT_EQ(count_of(support.log, "phase=sparse_factor"), 2);

    d.step2_extra_support = false;
    // 1e9 MB is too large to refuse this run. The second factorisation shows that having a
    // working-set limit at all turns the reuse off.
    const RunResult limited =
        run("bar_wslimit", bar_model(d), [](SolverOptions& o) { o.max_working_set_mb = 1e9; });
    EXPECT_EQ(count_of(limited.log, "phase=sparse_factor"), 2);
}

TEST_F(StaticRun, TripletLimitRefusesAfterTheAssemblyLine) {
    BarDeck d;
    d.nx = 4;
    // Any triplet limit forces the sparse form; a limit of 1 is far below the count.
    try {
        run("bar_trip", bar_model(d), [](SolverOptions& o) { o.max_sparse_triplets = 1; });
        FAIL() << "triplet limit not enforced";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
        EXPECT_NE(std::string(e.what()).find("phase=sparse_assembly triplets="), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(" limit=1"), std::string::npos);
    }
}

TEST_F(StaticRun, TripletLimitAtTheExactCountPasses) {
    const Model m = bar_model(BarDeck{});
    // The limit is far above the need but still moves the 60-equation bar to the sparse form, so
    // the summary reports the exact triplet count n for the runs below.
    const RunResult probe = run("bar_trip_probe", m, [](SolverOptions& o) { o.max_sparse_triplets = 1u << 30; });
    const std::uint64_t n = probe.summary.sparse_triplets;
    ASSERT_GT(n, 0u);
    // The limit is inclusive: n triplets pass under a limit of n, and the run after this one is
    // refused under n - 1.
    const RunResult exact = run("bar_trip_exact", m, [&](SolverOptions& o) { o.max_sparse_triplets = n; });
    EXPECT_EQ(exact.summary.status, "COMPLETED");
    EXPECT_NEAR(tip_ux(exact, 4), kF * kL / kE, 1e-12);
    try {
        run("bar_trip_less", m, [&](SolverOptions& o) { o.max_sparse_triplets = n - 1; });
        FAIL() << "one triplet over the limit passed";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
        EXPECT_NE(std::string(e.what()).find("triplets=" + std::to_string(n) + " limit=" + std::to_string(n - 1)),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(StaticRun, TimeLimitRefusesAtThePhaseGuard) {
    BarDeck d;
    try {
        run("bar_time", bar_model(d), [](SolverOptions& o) { o.max_solve_seconds = 1e-12; });
        FAIL() << "time limit not enforced";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
        // rfind from position 0 can match only at the start, so the message must begin with the
        // code and name tie_constraints as the phase where the limit struck.
        EXPECT_EQ(std::string(e.what()).rfind("[RESOURCE_LIMIT_EXCEEDED] phase=tie_constraints", 0), 0u)
            << e.what();
    }
}

TEST_F(StaticRun, WorkingSetLimitRefuses) {
    BarDeck d;
    try {
        // About one byte, less than any running process occupies.
        run("bar_mem", bar_model(d), [](SolverOptions& o) { o.max_working_set_mb = 1e-6; });
        FAIL() << "memory limit not enforced";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::RESOURCE_LIMIT_EXCEEDED);
    }
}

TEST_F(StaticRun, CheckOnlyWritesSummaryAndStatusWithoutSolving) {
    BarDeck d;
    const std::string dir = make_dir("bar_check");
    const Model m = bar_model(d);
    SolverOptions o;
    o.input = dir + "/bar_check.inp";
    o.result_dir = dir + "/Result";
    o.check_only = true;
    o.echo_to_console = false;
    // Called directly because run() goes on to read the _U.csv table, which a check-only run does
    // not write.
    const SolveSummary s = run_static_analysis_with_model(o, nullptr, nullptr, &m);
    EXPECT_EQ(s.status, "CHECK_ONLY");
    EXPECT_EQ(s.n_inc, 0);
    const std::string json = slurp(dir + "/Result/bar_check.summary.json");
    EXPECT_NE(json.find("CHECK_ONLY"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir + "/Result/bar_check.sta"));
    EXPECT_FALSE(fs::exists(dir + "/Result/bar_check_U.csv"));
}

TEST_F(StaticRun, UnavailableBackendsRefusedBeforeAnyFile) {
    for (SparseBackend b : {SparseBackend::mkl, SparseBackend::mumps}) {
        const std::string dir = make_dir("backend");
        SolverOptions o;
        // Neither a deck nor a model is supplied, so the backend must be refused before the input
        // is read; the last check shows that the result folder has not been created either.
        o.input = dir + "/none.inp";
        o.result_dir = dir + "/Result";
        o.sparse_backend = b;
        try {
            run_static_analysis(o, nullptr, nullptr);
            FAIL();
        } catch (const SolutionValidationError& e) {
            EXPECT_EQ(e.code, SolutionErrorCode::DIRECT_BACKEND_UNAVAILABLE);
        }
        EXPECT_FALSE(fs::exists(dir + "/Result"));
    }
}

TEST_F(StaticRun, LoadWithoutAnySupportIsRefused) {
    Model m = bar_model(BarDeck{});
    // Both support maps are emptied while the load stays, which leaves the bar free to move as a
    // rigid body.
    m.steps[0].boundaries.clear();
    m.steps[0].boundary_values.clear();
    try {
        run("bar_free", m);
        FAIL();
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
        EXPECT_NE(std::string(e.what()).find("user_support_dof=0"), std::string::npos);
    }
}

TEST_F(StaticRun, ElementRemovalFixesOrphanNodesAndKeepsTheirLastDisplacement) {
    // Step 2 removes the last element: its free end nodes become orphans, fixed
    // for the step, and keep their step-1 displacement in the frame; the load on
    // them disappears for the step.
    BarDeck d;
    d.nx = 4;
    d.steps = 2;
    d.step2_load = 1.0;
    // Element 4 lies between sections 3 and 4, from x = 7.5 to x = 10.
    d.extra_elsets["TIP"] = {4};
    d.step2_removed = {"TIP"};
    const RunResult r = run("bar_remove", bar_model(d));
    EXPECT_EQ(r.summary.n_inc, 2);
    EXPECT_NEAR(r.u.at(nid(4, 1, 1))[0], kF * kL / kE, 1e-12);
    // Section 3 stood at 0.0375 after step 1. With the load gone along with the removed end, the
    // other three elements spring back to zero.
    EXPECT_NEAR(r.u.at(nid(3, 1, 1))[0], 0.0, 1e-12);
}

namespace {

// The (j, k) pairs of the end face. The equation tests take (1, 1) as master and skip it when they
// list the slaves.
const std::vector<std::pair<int, int>> kTipFace = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// The whole load on one tip node and nothing else on the face.
void load_one_tip_node(Model& m, int nx) {
    StepDef& s = m.steps[0];
    // A load sits in two maps, like a support, so both are cleared before the single entry goes
    // in; otherwise one of them would keep the four shares of 250.
    s.cloads.clear();
    s.cload_values.clear();
    s.cloads[{nid(nx, 1, 1), 1}] = CloadDef{kF, ""};
    s.cload_values[{nid(nx, 1, 1), 1}] = kF;
}

}  // namespace

// Tying the tip face's ux together spreads a load on one node as the uniform
// stress state would: every tip node moves F L / (E A), densely and sparsely.
TEST_F(StaticRun, EquationsTieTheTipFace) {
    // 60 equations run dense and 852 sparse, so one body covers the constraint handling of both
    // forms. Later tests use the same pair of sizes.
    for (int nx : {4, 70}) {
        BarDeck d;
        d.nx = nx;
        Model m = bar_model(d);
        load_one_tip_node(m, nx);
        for (const auto& [j, k] : kTipFace) {
            if (j == 1 && k == 1) continue;
            // The first term is the slave. 2 u_s - 2 u_m = 0 gives a weight of -(-2) / 2 = 1, so
            // coefficients other than one also check the division by the slave's own.
            m.equations.push_back(EquationDef{{{nid(nx, j, k), 1, 2.0}, {nid(nx, 1, 1), 1, -2.0}}});
        }
        // A repeated equation changes nothing.
        m.equations.push_back(m.equations.front());
        const RunResult r = run("bar_eq_" + std::to_string(nx), m);
        // Four equations go in, counting the repeated one, and three constraints come out.
        EXPECT_EQ(count_of(r.log, "affine_constraints=3"), 1) << r.log;
        EXPECT_EQ(count_of(r.log, "phase=sparse_factor"), nx > 4 ? 1 : 0);
        for (const auto& [j, k] : kTipFace) EXPECT_NEAR(r.u.at(nid(nx, j, k))[0], kF * kL / kE, 1e-10) << nx;
        EXPECT_NEAR(r.u.at(nid(nx, 1, 1))[1], -0.3 * kF / kE, 1e-10);
        const std::string dump = slurp(r.dir + "/Result/bar_eq_" + std::to_string(nx) + "_constraints.csv");
        EXPECT_EQ(dump.rfind("slave_node,slave_dof,master_node,master_dof,weight\n", 0), 0u);
        // The header and three rows. For nx = 4 the row sought next is 17,1,20,1 with weight 1.
        EXPECT_EQ(count_of(dump, "\n"), 4);
        EXPECT_NE(dump.find("\n" + std::to_string(nid(nx, 0, 0)) + ",1," + std::to_string(nid(nx, 1, 1)) +
                            ",1,1.000000000000e+00\n"),
                  std::string::npos)
            << dump;
    }
}

// A support on an equation's slave DOF cannot act on its own: one that agrees
// with its master passes, one that contradicts it stops the run instead of
// being silently replaced by the master's value.
TEST_F(StaticRun, SupportOnAnEquationSlaveMustAgreeWithItsMaster) {
    for (int nx : {4, 70}) {
        BarDeck d;
        d.nx = nx;
        Model m = bar_model(d);
        // Root face: both ends of the equation are held at ux = 0.
        m.equations.push_back(EquationDef{{{nid(0, 1, 1), 1, 1.0}, {nid(0, 0, 0), 1, -1.0}}});
        for (const auto& [j, k] : kTipFace) {
            if (j == 1 && k == 1) continue;
            m.equations.push_back(EquationDef{{{nid(nx, j, k), 1, 1.0}, {nid(nx, 1, 1), 1, -1.0}}});
        }
        const RunResult ok = run("bar_eq_bc_" + std::to_string(nx), m);
        EXPECT_NEAR(ok.u.at(nid(nx, 0, 0))[0], kF * kL / kE, 1e-10);

        // Contradicts the tie: the slave is to stand at 0.001, while its master has no support and
        // moves to 0.05 under the load.
        m.steps[0].boundaries[{nid(nx, 0, 0), 1}] = BoundaryDef{0.001, "DISPLACEMENT", "", false};
        m.steps[0].boundary_values[{nid(nx, 0, 0), 1}] = 0.001;
        try {
            run("bar_eq_bc_bad_" + std::to_string(nx), m);
            // Records the failure and lets the loop go on to the next size, where FAIL would leave
            // the test function.
            ADD_FAILURE() << "contradicting support solved, nx=" << nx;
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT);
            EXPECT_EQ(e.diagnostic.keyword, "*BOUNDARY");
            EXPECT_NE(e.diagnostic.detail.find("node=" + std::to_string(nid(nx, 0, 0)) + " dof=1 boundary=1.000000000000e-03"),
                      std::string::npos)
                << e.diagnostic.detail;
        }
    }
}

// A rigid end plate driven through its reference node: with nu = 0 the plate
// does not resist the uniform stress state, so the bar stretches by F L / (E A).
TEST_F(StaticRun, RigidBodyEndPlateCarriesTheLoad) {
    for (int nx : {4, 70}) {
        BarDeck d;
        d.nx = nx;
        d.nu = 0.0;
        Model m = bar_model(d);
        const std::int32_t ref = 900000;
        // The reference node sits at the centre of the face, so an axial force on it causes no
        // bending moment.
        m.nodes[ref] = {kL, 0.5, 0.5};
        for (const auto& [j, k] : kTipFace) m.nsets["PLATE"].push_back(nid(nx, j, k));
        m.rigid_bodies.push_back(RigidBodyDef{ref, "PLATE", ""});
        StepDef& s = m.steps[0];
        s.cloads.clear();
        s.cload_values.clear();
        s.cloads[{ref, 1}] = CloadDef{kF, ""};
        s.cload_values[{ref, 1}] = kF;
        const RunResult r = run("bar_rb_" + std::to_string(nx), m);
        EXPECT_EQ(r.summary.status, "COMPLETED");
        EXPECT_EQ(count_of(r.log, "phase=sparse_factor"), nx > 4 ? 1 : 0);
        EXPECT_NEAR(r.u.at(ref)[0], kF * kL / kE, 1e-10) << nx;
        for (const auto& [j, k] : kTipFace) {
            EXPECT_NEAR(r.u.at(nid(nx, j, k))[0], kF * kL / kE, 1e-10) << nx;
            EXPECT_NEAR(r.u.at(nid(nx, j, k))[1], 0.0, 1e-10) << nx;
        }
    }
}

// The tip nodes solve in local axes (local 2 = global -x): loads and supports
// on them are local, results come out global. A FIXED support in step 2 holds
// the local value the solve left, so the stretch stays once the load is gone.
TEST_F(StaticRun, TransformedTipNodesLoadedAndHeldInTheirAxes) {
    for (int nx : {4, 70}) {
        BarDeck d;
        d.nx = nx;
        d.steps = 2;
        Model m = bar_model(d);
        for (const auto& [j, k] : kTipFace) m.nsets["TIP"].push_back(nid(nx, j, k));
        // Local 1 is global y and local 2 is global -x; their cross product makes local 3 global
        // z.
        m.transforms.push_back(TransformDef{"TIP", "R", {0, 1, 0}, {-1, 0, 0}});
        for (StepDef& s : m.steps) {
            s.cloads.clear();
            s.cload_values.clear();
        }
        for (const auto& [j, k] : kTipFace) {
            // -250 along local 2 is +250 along global x, so the four nodes again carry 1000 in
            // tension.
            m.steps[0].cloads[{nid(nx, j, k), 2}] = CloadDef{-kF / 4, ""};
            m.steps[0].cload_values[{nid(nx, j, k), 2}] = -kF / 4;
            BoundaryDef held;
            held.fixed = true;
            m.steps[1].boundaries[{nid(nx, j, k), 2}] = held;
            // Not the value that is held: with fixed set, local 2 stays at the -0.05 reached in
            // step 1. Taking this 0.0 would push the tip back to its starting place.
            m.steps[1].boundary_values[{nid(nx, j, k), 2}] = 0.0;
        }
        // Step 2 lists no loads, so this drops those of step 1 and leaves the FIXED supports alone
        // to keep the stretch.
        m.steps[1].cload_op_new = true;
        const std::string name = "bar_tr_" + std::to_string(nx);
        const RunResult r = run(name, m);
        EXPECT_EQ(r.summary.n_inc, 2);
        const auto step1 = read_u_csv(r.dir + "/Result/" + name + "_Step-1_U.csv");
        for (const auto& [j, k] : kTipFace) {
            EXPECT_NEAR(step1.at(nid(nx, j, k))[0], kF * kL / kE, 1e-10) << nx;
            EXPECT_NEAR(r.u.at(nid(nx, j, k))[0], kF * kL / kE, 1e-10) << nx;
        }
        EXPECT_NEAR(step1.at(nid(nx, 1, 1))[1], -0.3 * kF / kE, 1e-10);
    }
}

// Free thermal expansion u = alpha dT X, with the tip nodes solved in rotated
// axes: their share of the thermal load must be turned into those axes too.
TEST_F(StaticRun, ThermalExpansionOfTransformedNodes) {
    constexpr double alpha = 1e-5, dT = 100.0;
    for (int nx : {4, 70}) {
        BarDeck d;
        d.nx = nx;
        Model m = bar_model(d);
        m.materials["STEEL"].expansion_coefficient = alpha;
        StepDef& s = m.steps[0];
        // Without the end load only the temperature acts.
        s.cloads.clear();
        s.cload_values.clear();
        for (const auto& [id, x] : m.nodes) s.temperatures[id] = TempDef{dT, ""};
        for (const auto& [j, k] : kTipFace) m.nsets["TIP"].push_back(nid(nx, j, k));
        m.transforms.push_back(TransformDef{"TIP", "R", {0, 1, 0}, {-1, 0, 0}});
        const RunResult r = run("bar_thermal_tr_" + std::to_string(nx), m);
        for (const auto& [id, x] : m.nodes) {
            // alpha dT is 0.001, so the corner at (10, 1, 1) moves by (0.01, 0.001, 0.001). This
            // field is zero in each held direction on the root face, so the supports cause no
            // stress.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.u.at(id)[c], alpha * dT * x[c], 1e-10) << nx << " node " << id;
        }
    }
}

// The progress report at the default verbosity, line by line; no detail line
// (level 2) gets through, and -q leaves an empty log.
TEST_F(StaticRun, ProgressReportAtTheDefaultVerbosity) {
    Model m = bar_model(BarDeck{});
    m.warnings.push_back(InputWarning{"*DASHPOT", "", 0, "ignored"});
    m.warnings.push_back(InputWarning{"*CONTACT DAMPING", "a.inp", 7, "ignored too"});
    const RunResult r = run("bar_report", m, [](SolverOptions& o) { o.verbosity = 1; });
    std::vector<std::string> lines;
    std::istringstream in(r.log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const std::string dir = r.dir + "/Result";
    const std::vector<std::string> head = {
        "=== Quellarion | 静力分析 ===",
        "输入: " + r.dir + "/bar_report.inp",
        "输出: " + dir,
        "[预处理] 开始读取模型",
        "[WARN] keyword=*DASHPOT source=null line=null detail=ignored",
        "[WARN] keyword=*CONTACT DAMPING source=a.inp line=7 detail=ignored too",
        "[预处理] 模型: 节点 20 | 单元 4 | 材料 1 | 分析步 1",
        "[预处理] 单元类型: C3D8 4",
    };
    // After the fixed head come the DOF line, the end of preprocessing, four solve lines, the end
    // of the step, the end of the solve and the final status: nine lines. Asserting the count
    // first keeps the indexing below in range.
    ASSERT_EQ(lines.size(), head.size() + 9) << r.log;
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]);
    // Lines that end in counts or timings not fixed here are matched by their beginning only.
    EXPECT_EQ(lines[head.size()].rfind("[预处理] 自由度 60 | 约束自由度 ", 0), 0u) << lines[head.size()];
    EXPECT_EQ(lines[head.size() + 1].rfind("[预处理] 完成: 解析 ", 0), 0u);
    const std::vector<std::string> solve = {
        "[求解] 开始",
        "[求解] 共 1 个分析步",
        "[求解] 步 1/1 S1 | STATIC | NLGEOM=NO | 步时长 1.000000 | 起始总时刻 0.000000",
        "[求解] S1 | 增量 1 | 目标步时刻 1.000000 | 总时刻 1.000000",
    };
    for (std::size_t i = 0; i < solve.size(); ++i) EXPECT_EQ(lines[head.size() + 2 + i], solve[i]);
    EXPECT_EQ(lines[head.size() + 6].rfind("[完成] S1 | 步时刻 1 | 总时刻 1 | 用时 ", 0), 0u)
        << lines[head.size() + 6];
    EXPECT_EQ(lines[head.size() + 7].rfind("[完成] 求解 ", 0), 0u);
    EXPECT_EQ(lines.back(), "COMPLETED  result_dir=" + dir);
    // Fragments of the level 2 detail lines, none of which may appear at level 1.
    for (const char* detail : {"phase=", "affine_constraints=", "geometry_preflight", "max|U|=",
                               "solution_validation", "wrote "}) {
        EXPECT_EQ(r.log.find(detail), std::string::npos) << detail;
    }

    const RunResult quiet = run("bar_quiet", m, [](SolverOptions& o) { o.verbosity = 0; });
    EXPECT_TRUE(fs::exists(quiet.dir + "/Result/bar_quiet.log"));
    // Quiet, the .log keeps the warnings and nothing else.
    EXPECT_EQ(quiet.log, head[4] + "\n" + head[5] + "\n");
    EXPECT_EQ(quiet.summary.status, "COMPLETED");
}

TEST_F(StaticRun, ChangedTemperatureFactorsAgain) {
    BarDeck d;
    d.nx = 70;
    d.steps = 2;
    Model m = bar_model(d);
    for (const auto& [id, x] : m.nodes) m.steps[1].temperatures[id] = TempDef{50.0, ""};
    // Thermal loading is skipped, yet the temperature change between the steps alone must prevent
    // the reuse of the first factor.
    const RunResult r = run("bar_temp", m, [](SolverOptions& o) { o.skip_thermal = true; });
    EXPECT_EQ(count_of(r.log, "phase=sparse_factor"), 2);
}

// Constraint kinds and step paths this build cannot solve stop with a code
// rather than a solution that ignores them.
TEST_F(StaticRun, UnbuiltFeaturesAreRefusedWithACode) {
    // One row for each refusal: change spoils a sound bar, code is the expected diagnostic and
    // says a part of its message.
    struct Case {
        const char* name;
        std::function<void(Model&, SolverOptions&)> change;
        InputErrorCode code;
        const char* says;
    };
    const std::vector<Case> cases = {
        // Ties, couplings and embedded elements are built now (tests/assembly).
        // A small RIKS step is continued by arc length, whose corrector has
        // no load stiffness for pressures that follow the faces.
        {"nlgeom_riks_follower_pressure",
         [](Model& m, SolverOptions&) {
             // Both flags are needed to reach the arc-length path, and the pressure on element 4
             // then supplies the follower load it refuses.
             m.steps[0].nlgeom = m.steps[0].riks = true;
             FacePressure p;
             p.element = 4;
             p.face = 2;
             p.magnitude = 10.0;
             m.steps[0].face_pressures.push_back(p);
         },
         InputErrorCode::UNSUPPORTED_PARAMETER, "not implemented: follower pressure loads in the static arc-length "
                                                "continuation of NLGEOM step 'S1'"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so the changes of one case cannot leak into the next.
        Model m = bar_model(BarDeck{});
        SolverOptions extra;
        c.change(m, extra);
        try {
            // change has worked on a separate options object, since run() builds its own;
            // sparse_backend is the one field copied across.
            run(std::string("bar_refuse_") + c.name, m, [&](SolverOptions& o) { o.sparse_backend = extra.sparse_backend; });
            ADD_FAILURE() << c.name << " solved";
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, c.code) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// Neither solution form may hold a prescribed DOF at a value nobody gave.
TEST(StaticLinearSolve, PrescribedDofWithoutValueRefusedOnEveryForm) {
    const Model m = bar_model(BarDeck{});
    for (bool dense : {true, false}) {
        // The state is put together by hand and the linear solve called directly, so the check
        // reaches the solver's own guard without a result folder.
        RunState run;
        run.model = m;
        run.dof_map = build_dof_map(m);
        run.dense = dense;
        run.options.echo_to_console = false;
        PrescribedDofs p;
        p.dofs = {0, 1, 2, 5};
        // Values pair with DOFs by position. Three values for four DOFs leave DOF 5 without one,
        // and the message must name it.
        p.values = {0.0, 0.0, 0.0};
        const std::vector<double> F(static_cast<std::size_t>(run.dof_map.ndof), 1.0);
        AffineConstraints c;
        try {
            solve_linear_system(run, m, m.steps[0], c, F, p);
            ADD_FAILURE() << "dense=" << dense;
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_INPUT);
            EXPECT_NE(std::string(e.what()).find("dof=5"), std::string::npos) << e.what();
        }
    }
}
