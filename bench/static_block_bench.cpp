// Times the static run on a generated C3D8 block, clamped at x = 0 and pulled
// at x = L: assembly, factorisation, solve and peak memory.
// Usage: static_block_bench [n ...]   (n nodes per edge; default 32 and 46,
// about 0.1 M and 0.3 M equations)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/block_model.hpp"
#include "model/model.hpp"
#include "static/run/static_analysis.hpp"

using namespace quellarion;

namespace {

// The count n is nodes per edge, so the block has n - 1 elements along each edge: n = 32 gives
// 31^3 = 29791 elements and 3 * 32^3 = 98304 displacements. It needs n of at least 2, which main
// checks before the call.
Model block(int n) {
    Model m = test::make_block(n - 1, n - 1, n - 1, 1.0, 1.0, 1.0, 210000.0, 0.3);
    auto id = [n](int i, int j, int k) { return test::block_node(i, j, k, n - 1, n - 1); };
    StepDef s;
    s.name = "PULL";
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j) {
            // Holding all three directions over the whole face rules out rigid-body motion,
            // without which the stiffness would be singular.
            for (int d = 1; d <= 3; ++d) {
                s.boundaries[{id(0, j, k), d}] = BoundaryDef{};
                s.boundary_values[{id(0, j, k), d}] = 0.0;
            }
            // Every node of the loaded face gets the same force, edges and corners included, so
            // the total pull is n * n: 1024 for n = 32.
            s.cloads[{id(n - 1, j, k), 1}] = CloadDef{1.0, ""};
            s.cload_values[{id(n - 1, j, k), 1}] = 1.0;
        }
    m.steps.push_back(s);
    return m;
}

// The BLAS libraries actually mapped into the process (OpenBLAS or not).
void print_loaded_blas() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> libs;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        // Anonymous mappings have no slash and are passed over. A library is mapped in several
        // segments, and the set reduces them to one line per path.
        if (slash != std::string::npos && line.find("blas", slash) != std::string::npos) libs.insert(line.substr(slash));
    }
    for (const std::string& l : libs) std::printf("blas mapped: %s\n", l.c_str());
    const char* w = std::getenv("OMP_WAIT_POLICY");
    std::printf("OMP_WAIT_POLICY=%s\n", w ? w : "(unset)");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
    if (sizes.empty()) sizes = {32, 46};
    const auto dir = std::filesystem::temp_directory_path() / "qlr_static_block_bench";
    for (int n : sizes) {
        // Text that atoi cannot read becomes 0 and is skipped here too, as is n = 1, which would
        // leave no elements.
        if (n < 2) continue;
        const Model m = block(n);
        SolverOptions o;
        o.input = (dir / ("block" + std::to_string(n) + ".inp")).string();
        o.result_dir = (dir / "Result").string();
        o.verbosity = 2;
        o.echo_to_console = false;
        o.legacy_asc2 = false;
        // Whatever the run writes to this stream is dropped at the end of the iteration.
        std::ostringstream sink;
        const SolveSummary s = run_static_analysis_with_model(o, &sink, nullptr, &m);
        std::printf("n=%d ndof=%d elements=%d threads=%d assembly=%.2fs factor=%.2fs solve=%.2fs "
                    "fields=%.2fs triplets=%llu L_entries=%llu peak=%.1f MiB max_u=%.6e\n",
                    n, s.ndof, s.n_elems, s.cpus, s.sparse_assembly_seconds, s.sparse_factor_seconds,
                    s.sparse_solve_seconds, s.field_recovery_seconds,
                    static_cast<unsigned long long>(s.sparse_triplets),
                    static_cast<unsigned long long>(s.sparse_factor_nonzeros),
                    static_cast<double>(s.peak_working_set_bytes) / (1024.0 * 1024.0), s.max_u);
        // Flushed per size, so a finished result shows in a pipe or log while a larger block is
        // still running.
        std::fflush(stdout);
    }
    // Listed after the runs, so that a library loaded only during a solve is seen as well.
    print_loaded_blas();
    return 0;
}
