/*
 * Checks the thermal load of a heated cube at two levels: the nodal force vector taken straight
 * from assembly, and the displacements of a complete static run read back from its CSV file. The
 * cube's supports do not hinder expansion, so the exact answer is expansion coefficient times
 * temperature change times coordinate. The run tests share a helper that owns a temporary
 * directory, and they vary where the temperatures come from: initial values, step values, a mapped
 * file or the step's own definitions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../results/program_test_support.hpp"
#include "model/dof_map.hpp"
#include "assembly/thermal_load.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "static/run/static_analysis.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

using qlr_test::read_u_csv;

// At a change of 100 the far corner must move 1e-5 x 100 x 2 = 0.002 along each axis.
constexpr double kL = 2.0;
constexpr double kAlpha = 1.0e-5;

// One C3D8 cube of edge kL, ids 1-8 in element order, held 3-2-1 so that it
// may expand freely.
Model cube(double alpha = kAlpha) {
    Model m;
    const double c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    Element e;
    e.type = "C3D8";
    for (int i = 0; i < 8; ++i) {
        m.nodes[i + 1] = {kL * c[i][0], kL * c[i][1], kL * c[i][2]};
        e.nodes.push_back(i + 1);
    }
    m.elements[1] = e;
    m.elsets["CUBE"] = {1};
    Material mat;
    mat.name = "M";
    mat.youngs_modulus = 1000.0;
    mat.poisson_ratio = 0.3;
    mat.expansion_coefficient = alpha;
    m.materials["M"] = mat;
    // The material is found through the set name, so an element added to CUBE later takes M as
    // well.
    m.section_materials["CUBE"] = "M";
    StepDef s;
    s.name = "Heat";
    auto fix = [&](int node, int dof) {
        s.boundaries[{node, dof}] = BoundaryDef{};
        s.boundary_values[{node, dof}] = 0.0;
    };
    // Node 1 stops the translations, node 2 on the x axis the turns about y and z, node 4 on the y
    // axis the turn about x. Each held component belongs to a zero coordinate, where free
    // expansion is zero too.
    fix(1, 1), fix(1, 2), fix(1, 3), fix(2, 2), fix(2, 3), fix(4, 3);
    m.steps.push_back(s);
    return m;
}


// Owns a directory named after the test and the process id, so parallel test processes stay apart.
// It is emptied before use and deleted with the object.
struct CubeRun {
    fs::path dir;
    explicit CubeRun(const std::string& name) {
        dir = fs::temp_directory_path() / ("qlr_thermal_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~CubeRun() { fs::remove_all(dir); }
    std::map<int, std::array<double, 3>> run(const Model& m, const std::function<void(SolverOptions&)>& tweak = {}) {
        SolverOptions o;
        o.input = (dir / "cube.inp").string();
        o.result_dir = (dir / "Result").string();
        o.echo_to_console = false;
        // The tweak comes last so that it can override the defaults set above.
        if (tweak) tweak(o);
        // The model goes in by pointer and no cube.inp is written here; the result file read below
        // carries that name's stem.
        const SolveSummary s = run_static_analysis_with_model(o, nullptr, nullptr, &m);
        // A fatal ASSERT needs a function returning void, so this one only records the failure and
        // carries on.
        EXPECT_EQ(s.status, "COMPLETED");
        return read_u_csv((dir / "Result" / "cube_U.csv").string());
    }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string p = (dir / name).string();
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

void expect_free_expansion(const std::map<int, std::array<double, 3>>& u, const Model& m, double dT) {
    // Stops this helper before at() could throw on a missing node; the calling test still
    // continues.
    ASSERT_EQ(u.size(), 8u);
    for (const auto& [id, x] : m.nodes)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(u.at(id)[c], kAlpha * dT * x[c], 1e-12) << id << "/" << c;
}

}  // namespace

TEST(ThermalLoad, UniformHeatingBalancesAndRespectsTheModelChange) {
    Model m = cube();
    const DofMap map = build_dof_map(m);
    // No temperatures at all: nothing.
    for (double v : assemble_thermal_load(KernelContext{}, m, map, {})) EXPECT_EQ(v, 0.0);
    for (const auto& [id, x] : m.nodes) m.temperatures[id] = 50.0;
    const auto f = assemble_thermal_load(KernelContext{}, m, map, {});
    double sum[3] = {0, 0, 0}, norm = 0.0;
    // Three DOFs per node make i % 3 the direction. The sum of magnitudes gives the balance check
    // a relative tolerance.
    for (std::size_t i = 0; i < f.size(); ++i) sum[i % 3] += f[i], norm += std::abs(f[i]);
    EXPECT_GT(norm, 0.0);
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-12 * norm);
    // Node 7 sits at the far corner: pushed outwards in every direction.
    for (int c = 0; c < 3; ++c) EXPECT_GT(f[static_cast<std::size_t>(6 * 3 + c)], 0.0);
    // The caller's change replaces the model's, but only where that is not zero.
    std::map<std::int32_t, double> given;
    for (const auto& [id, x] : m.nodes) given[id] = 100.0;
    const auto g = assemble_thermal_load(KernelContext{}, m, map, given);
    // The load is linear in the change, so 100 in place of 50 doubles it; adding the two would
    // have given three times.
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(g[i], 2.0 * f[i], 1e-12 * norm);
    Model z = m;
    // The caller still asks for 100 here, yet a zero in the model keeps the load at zero.
    for (const auto& [id, x] : z.nodes) z.temperatures[id] = 0.0;
    for (double v : assemble_thermal_load(KernelContext{}, z, map, given)) EXPECT_EQ(v, 0.0);
    // No expansion coefficient: no load.
    Model n = m;
    n.materials["M"].expansion_coefficient = 0.0;
    for (double v : assemble_thermal_load(KernelContext{}, n, map, given)) EXPECT_EQ(v, 0.0);
}

// A membrane's temperature change loads its own nodes with a self-balanced
// force, the negative of the kernel's thermal force at rest.
TEST(ThermalLoad, MembraneTemperatureChangeLoadsItsNodes) {
    Model m = cube();
    Element mem;
    mem.type = "M3D4";
    mem.nodes = {1, 2, 3, 4};
    m.elements[2] = mem;
    // Membership in CUBE gives the membrane its material.
    m.elsets["CUBE"].push_back(2);
    const DofMap map = build_dof_map(m);
    for (double v : assemble_thermal_load(KernelContext{}, m, map, {})) EXPECT_EQ(v, 0.0);  // no temperature change
    // The cube's own load uses the map of the full model, so both vectors have the same length and
    // order and can be subtracted.
    const std::vector<double> cube_only = [&] {
        Model c = m;
        c.elements.erase(2);
        c.temperatures[1] = 10.0;
        return assemble_thermal_load(KernelContext{}, c, map, {});
    }();
    m.temperatures[1] = 10.0;
    const std::vector<double> f = assemble_thermal_load(KernelContext{}, m, map, {});
    double sum[3] = {0, 0, 0}, extra = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Contributions of elements add up, so the difference is the membrane's share alone.
        const double d = f[i] - cube_only[i];
        sum[i % 3] += d;
        extra = std::max(extra, std::abs(d));
    }
    // Without this, a membrane adding no load would also pass the balance check.
    EXPECT_GT(extra, 0.0);
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-12 * extra);
}

TEST(ThermalLoad, FreeCubeExpandsByAlphaDeltaTL) {
    CubeRun r("step");
    Model m = cube();
    for (const auto& [id, x] : m.nodes) {
        // Only the difference counts: 120 - 20 = 100.
        m.initial_temperatures[id] = 20.0;
        m.steps[0].temperature_values[id] = 120.0;
    }
    expect_free_expansion(r.run(m), m, 100.0);
    // Without the thermal load the cube stays put.
    const auto still = r.run(m, [](SolverOptions& o) { o.skip_thermal = true; });
    for (const auto& [id, u] : still)
        for (double v : u) EXPECT_EQ(v, 0.0);
}

TEST(ThermalLoad, FreeCubeExpandsUnderMappedTemperatures) {
    CubeRun r("mapped");
    const Model m = cube();
    std::string rows;
    // One line per node, id and temperature, such as "7 100".
    for (const auto& [id, x] : m.nodes) rows += std::to_string(id) + " 100\n";
    const std::string temp = r.file("t.temp", rows);
    expect_free_expansion(r.run(m, [&](SolverOptions& o) { o.temp_input = temp; }), m, 100.0);
    // Kept initial temperatures are the reference; a second step without
    // temperatures of its own keeps the mapped field.
    Model k = cube();
    // With this reference kept, the change is 100 - 20 = 80 and the far corner moves 0.0016
    // instead of 0.002.
    for (const auto& [id, x] : k.nodes) k.initial_temperatures[id] = 20.0;
    // The copy carries the supports along, so the second step is held like the first.
    StepDef second = k.steps[0];
    second.name = "Again";
    k.steps.push_back(second);
    expect_free_expansion(r.run(k,
                                [&](SolverOptions& o) {
                                    o.temp_input = temp;
                                    o.zero_initial_temperatures = false;
                                }),
                          k, 80.0);
    // The mapped field replaces what the deck gave the first step at the same
    // nodes, as it replaces the model's own map.
    Model d = cube();
    // If the step's 300 won over the file's 100, the far corner would move 0.006 rather than
    // 0.002.
    for (const auto& [id, x] : d.nodes) d.steps[0].temperatures[id] = TempDef{300.0, ""};
    expect_free_expansion(r.run(d, [&](SolverOptions& o) { o.temp_input = temp; }), d, 100.0);
}
