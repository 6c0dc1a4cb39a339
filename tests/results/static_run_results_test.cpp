// The static run's frames through recovery and the result writers, on models
// built in memory (the deck path only names the outputs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "driver/solver_options.hpp"
#include "model/model.hpp"
#include "static/run/static_analysis.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

struct Box {
    Model model;
    std::vector<std::int32_t> root, tip;  // nodes at x = 0 and x = L
};

// nx x ny x nz C3D8 bricks over [0, L] x [0, b] x [0, h], material E, nu = 0.
Box brick_bar(int nx, int ny, int nz, double L, double b, double h, double E) {
    Box box;
    Model& m = box.model;
    auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
    for (int k = 0; k <= nz; ++k) {
        for (int j = 0; j <= ny; ++j) {
            for (int i = 0; i <= nx; ++i) {
                m.nodes[id(i, j, k)] = {L * i / nx, b * j / ny, h * k / nz};
                if (i == 0) box.root.push_back(id(i, j, k));
                if (i == nx) box.tip.push_back(id(i, j, k));
            }
        }
    }
    int eid = 1;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                Element e;
                e.type = "C3D8";
                e.nodes = {id(i, j, k),         id(i + 1, j, k),     id(i + 1, j + 1, k),
                           id(i, j + 1, k),     id(i, j, k + 1),     id(i + 1, j, k + 1),
                           id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
                m.elsets["ALL"].push_back(eid);
                m.elements[eid++] = e;
            }
        }
    }
    m.section_materials["ALL"] = "M";
    Material mat;
    mat.name = "M";
    mat.youngs_modulus = E;
    mat.poisson_ratio = 0.0;
    m.materials["M"] = mat;
    for (const auto& [nid, x] : m.nodes) {
        m.initial_temperatures[nid] = 0.0;
        m.temperatures[nid] = 0.0;
    }
    return box;
}

void add_step(Model& m, const std::map<NodeDofKey, double>& fixed,
              const std::map<NodeDofKey, double>& loads) {
    StepDef st;
    st.name = "Step-1";
    for (const auto& [k, v] : fixed) {
        st.boundary_values[k] = v;
        st.boundaries[k].value = v;
    }
    for (const auto& [k, v] : loads) {
        st.cload_values[k] = v;
        st.cloads[k].value = v;
    }
    m.boundary_values = st.boundary_values;
    m.cload_values = st.cload_values;
    m.steps.push_back(st);
}

class StaticRunResults : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qlr_static_results_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    SolveSummary run(Model& m) {
        m.deck_path = (dir / "bar.inp").string();
        SolverOptions o;
        o.input = m.deck_path;
        o.result_dir = (dir / "Result").string();
        o.verbosity = 0;
        std::ostringstream console;
        return run_static_analysis_with_model(o, &console, nullptr, &m);
    }

    // Mean x (or z) displacement of the listed nodes from the written _U.csv.
    double mean_u(const std::vector<std::int32_t>& nodes, int component) const {
        std::ifstream in(dir / "Result" / "bar_U.csv");
        std::string line;
        std::getline(in, line);
        std::map<std::int32_t, std::array<double, 3>> u;
        while (std::getline(in, line)) {
            std::stringstream ss(line);
            std::string f;
            std::getline(ss, f, ',');
            const int nid = std::stoi(f);
            for (int c = 0; c < 3; ++c) {
                std::getline(ss, f, ',');
                u[nid][c] = std::stod(f);
            }
        }
        double s = 0.0;
        for (std::int32_t n : nodes) s += u.at(n)[component];
        return s / static_cast<double>(nodes.size());
    }

    fs::path dir;
};

TEST_F(StaticRunResults, BarUnderEndLoadMatchesFLoverEA) {
    // L = 4, A = 0.5 x 2 = 1, E = 2000, F = 3: u = F L / (E A) = 0.006.
    Box box = brick_bar(4, 1, 2, 4.0, 0.5, 2.0, 2000.0);
    std::map<NodeDofKey, double> fixed, loads;
    for (std::int32_t n : box.root) fixed[{n, 1}] = 0.0;
    fixed[{box.root.front(), 2}] = 0.0;
    fixed[{box.root.front(), 3}] = 0.0;
    fixed[{box.root[1], 3}] = 0.0;
    // Consistent nodal forces of a uniform traction on the 1 x 2 grid of tip faces.
    for (std::int32_t n : box.tip) {
        const auto& x = box.model.nodes.at(n);
        const bool edge_y = x[1] == 0.0 || x[1] == 0.5;
        const bool edge_z = x[2] == 0.0 || x[2] == 2.0;
        loads[{n, 1}] = 3.0 / 4.0 * (edge_y ? 1.0 : 2.0) * (edge_z ? 0.5 : 1.0);
    }
    add_step(box.model, fixed, loads);
    const SolveSummary s = run(box.model);
    ASSERT_EQ(s.status, "COMPLETED");
    EXPECT_NEAR(mean_u(box.tip, 0), 0.006, 1e-12);
    EXPECT_NEAR(s.max_mises, 3.0, 1e-9);  // uniform stress F / A
    EXPECT_NEAR(s.characteristic_length, std::sqrt(16.0 + 0.25 + 4.0), 1e-12);
    for (const char* f : {"bar.asc2", "bar_U.csv", "bar_NT.csv", "bar.summary.json", "bar.sta"}) {
        EXPECT_TRUE(fs::exists(dir / "Result" / f)) << f;
    }
    std::ifstream sta(dir / "Result" / "bar.sta");
    std::stringstream text;
    text << sta.rdbuf();
    EXPECT_NE(text.str().find("STATUS: COMPLETED\n"), std::string::npos);
}

TEST_F(StaticRunResults, SlenderCantileverConvergesTowardBeamTheory) {
    // P L^3 / (3 E I) + P L / (G A k), L = 10, b = h = 1, E = 1000, nu = 0, P = 0.01.
    const double L = 10, E = 1000, P = 0.01, I = 1.0 / 12.0, G = E / 2, A = 1.0;
    const double exact = P * L * L * L / (3 * E * I) + P * L / (G * A * 5.0 / 6.0);
    double previous_error = 1e30;
    for (int refine : {1, 2}) {
        Box box = brick_bar(10 * refine, 1, 2 * refine, L, 1.0, 1.0, E);
        std::map<NodeDofKey, double> fixed, loads;
        for (std::int32_t n : box.root) {
            for (int d = 1; d <= 3; ++d) fixed[{n, d}] = 0.0;
        }
        for (std::int32_t n : box.tip) loads[{n, 3}] = P / static_cast<double>(box.tip.size());
        add_step(box.model, fixed, loads);
        const SolveSummary s = run(box.model);
        ASSERT_EQ(s.status, "COMPLETED");
        const double w = mean_u(box.tip, 2);
        const double error = std::abs(w - exact) / exact;
        EXPECT_LT(w, 1.05 * exact);  // a displacement element is too stiff, never softer
        EXPECT_LT(error, previous_error);
        previous_error = error;
    }
    // Full integration locks in shear on coarse meshes: about 29 % low with two
    // elements through the depth, under 10 % with four.
    EXPECT_LT(previous_error, 0.1);
}

}  // namespace
