// Assembles the triplet stiffness of a generated C3D8 block and prints the
// element rate and the peak resident memory, with 1 thread and with all threads.
// Usage: bench_assembly [elements per edge, default 68 (about 1 M DOF)]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/triplet_assembly.hpp"
#include "model/model.hpp"

namespace {

using namespace quellarion;

Model make_block(int n) {
    Model m;
    auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.nodes[id(i, j, k)] = {1.0 * i, 1.0 * j, 1.0 * k};
    std::vector<std::int32_t> all;
    std::int32_t eid = 1;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                Element e;
                e.type = "C3D8";
                e.nodes = {id(i, j, k),         id(i + 1, j, k),         id(i + 1, j + 1, k),
                           id(i, j + 1, k),     id(i, j, k + 1),         id(i + 1, j, k + 1),
                           id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
                m.elements[eid] = std::move(e);
                all.push_back(eid++);
            }
    m.elsets["ALL"] = std::move(all);
    Material mat;
    mat.name = "STEEL";
    mat.youngs_modulus = 210000.0;
    mat.poisson_ratio = 0.3;
    m.materials["STEEL"] = mat;
    m.section_materials["ALL"] = "STEEL";
    return m;
}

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

void run(const Model& model, const DofMap& map, int threads) {
    omp_set_num_threads(threads);
    reset_peak();
    const double before = peak_mib();
    const AffineConstraints none;
    TripletList trips;
    const auto t0 = std::chrono::steady_clock::now();
    assemble_sparse_trips(model, map, none, trips);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("threads=%d elements=%zu ndof=%d triplets=%zu seconds=%.3f elements_per_second=%.0f "
                "peak_mib=%.0f (model %.0f)\n",
                threads, model.elements.size(), map.ndof, trips.size(), s,
                static_cast<double>(model.elements.size()) / s, peak_mib(), before);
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
    run(model, map, 1);
    run(model, map, omp_get_num_procs());
    return 0;
}
