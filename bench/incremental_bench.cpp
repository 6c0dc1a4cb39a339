// Times an incremental static step on a generated C3D8 block, clamped at
// x = 0 and pulled at x = L in ten increments: per increment the Newton
// iterations, the assembly, factorisation, solve and working-set copy seconds
// and the peak memory. Kinds: "elastic" (Cholesky), "elastic-lu" (the same
// tangents factored by the general LU, as NLGEOM tangents are), "plastic"
// (bilinear hardening, yielding from the fourth increment) and "nlgeom";
// a kind whose kernels are not built reports the refusal.
// Usage: incremental_bench [kind[:n] ...]   (n nodes per edge; default
// elastic:32 elastic:16 elastic-lu:16 plastic:32 nlgeom:16; n = 32 is about
// 0.1 M equations)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/block_model.hpp"
#include "driver/resource_monitor.hpp"
#include "model/model.hpp"
#include "static/run/increment_loop.hpp"
#include "static/run/static_analysis.hpp"

using namespace quellarion;

namespace {

Model block(int n, const std::string& kind) {
    Model m = test::make_block(n - 1, n - 1, n - 1, 1.0, 1.0, 1.0, 210000.0, 0.3);
    auto id = [n](int i, int j, int k) { return test::block_node(i, j, k, n - 1, n - 1); };
    if (kind == "plastic") {
        Material& steel = m.materials["STEEL"];
        steel.inelastic = true;
        steel.plastic_points = {PlasticPoint{250.0, 0.0}, PlasticPoint{350.0, 0.1}};
    }
    StepDef s;
    s.name = "PULL";
    s.nlgeom = kind == "nlgeom";
    m.nlgeom = s.nlgeom;
    s.initial_increment = 0.1;
    s.max_increment = 0.1;
    s.max_increments = 100;
    // A uniform end stress of 600 pulls the plastic block to 2.4 x yield.
    const double per_node = 600.0 / ((n - 1) * (n - 1)) * (kind == "nlgeom" ? 100.0 : 1.0);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j) {
            for (int d = 1; d <= 3; ++d) {
                s.boundaries[{id(0, j, k), d}] = BoundaryDef{};
                s.boundary_values[{id(0, j, k), d}] = 0.0;
            }
            const double w = (j == 0 || j == n - 1 ? 0.5 : 1.0) * (k == 0 || k == n - 1 ? 0.5 : 1.0);
            s.cloads[{id(n - 1, j, k), 1}] = CloadDef{w * per_node, ""};
            s.cload_values[{id(n - 1, j, k), 1}] = w * per_node;
        }
    m.steps.push_back(s);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> runs;
    for (int a = 1; a < argc; ++a) runs.emplace_back(argv[a]);
    if (runs.empty()) runs = {"elastic:32", "elastic:16", "elastic-lu:16", "plastic:32", "nlgeom:16"};
    const auto dir = std::filesystem::temp_directory_path() / "qlr_incremental_bench";
    for (const std::string& entry : runs) {
        const auto colon = entry.find(':');
        const std::string kind = entry.substr(0, colon);
        const int n = colon == std::string::npos ? 32 : std::atoi(entry.c_str() + colon + 1);
        if (n < 2) continue;
        const Model m = block(n, kind == "elastic-lu" ? "elastic" : kind);
        IncrementTestHooks hooks;
        hooks.force_incremental = true;
        hooks.general_lu = kind == "elastic-lu";
        hooks.on_accepted = [](const IncrementTimings& t) {
            std::printf("  inc %2d iterations %d assembly %.3fs factor %.3fs solve %.3fs copy %.3fs peak %.1f MiB\n",
                        t.increment, t.iterations, t.assembly, t.factor, t.solve, t.copy,
                        static_cast<double>(process_peak_working_set_bytes()) / (1024.0 * 1024.0));
            std::fflush(stdout);
        };
        SolverOptions o;
        o.input = (dir / ("block_" + kind + std::to_string(n) + ".inp")).string();
        o.result_dir = (dir / "Result").string();
        o.verbosity = 1;
        o.echo_to_console = false;
        o.legacy_asc2 = false;
        std::ostringstream sink;
        std::printf("%s n=%d\n", kind.c_str(), n);
        std::fflush(stdout);
        try {
            const SolveSummary s = run_static_analysis_with_model(o, &sink, nullptr, &m, &hooks);
            std::printf("%s n=%d ndof=%d increments=%d threads=%d peak=%.1f MiB max_u=%.6e\n", kind.c_str(), n,
                        s.ndof, s.n_inc, s.cpus, static_cast<double>(s.peak_working_set_bytes) / (1024.0 * 1024.0),
                        s.max_u);
        } catch (const std::exception& e) {
            std::printf("%s n=%d refused: %s\n", kind.c_str(), n, e.what());
        }
        std::fflush(stdout);
    }
    return 0;
}
