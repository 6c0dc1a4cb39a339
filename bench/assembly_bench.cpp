// Assembles the triplet stiffness of a generated C3D8 block and prints the
// element rate and the peak resident memory, with 1 thread and with all threads,
// and the speed-up between the two.
// Usage: bench_assembly [elements per edge, default 68 (about 1 M DOF)]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "model/dof_map.hpp"
#include "assembly/triplet_assembly.hpp"
#include "fixtures/block_model.hpp"
#include "model/model.hpp"

namespace {

using namespace quellarion;

Model make_block(int n) { return test::make_block(n, n, n, n, n, n, 210000.0, 0.3); }

// Peak resident set in MiB since the last reset.
double peak_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1.0;
}

void reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

double run(const Model& model, const DofMap& map, int threads) {
    omp_set_num_threads(threads);
    reset_peak();
    const double before = peak_mib();
    const AffineConstraints none;
    TripletList trips;
    const auto t0 = std::chrono::steady_clock::now();
    assemble_sparse_trips(KernelContext{}, model, map, none, trips);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("threads=%d elements=%zu ndof=%d triplets=%zu seconds=%.3f elements_per_second=%.0f "
                "peak_mib=%.0f (model %.0f)\n",
                threads, model.elements.size(), map.ndof, trips.size(), s,
                static_cast<double>(model.elements.size()) / s, peak_mib(), before);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 68;
    if (n < 1) {
        std::fprintf(stderr, "elements per edge must be positive\n");
        return 2;
    }
    const Model model = make_block(n);
    const DofMap map = build_dof_map(model);
    const double one = run(model, map, 1);
    const int all = omp_get_num_procs();
    const double many = run(model, map, all);
    std::printf("speed-up from 1 to %d threads: %.2fx\n", all, many > 0.0 ? one / many : 0.0);
    return 0;
}
