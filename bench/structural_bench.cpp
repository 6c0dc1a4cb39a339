// A space frame of B31 beams on an n x n x n node grid (n = 33 gives about
// 100 k elements): the linear stiffness assembly at 1 and 4 threads (the two
// triplet lists must be identical) and one internal-force-and-tangent
// evaluation with a plastic fibre material.
// Usage: structural_bench [nodes per edge, default 33]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "assembly/affine_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "materials/plastic_state_init.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace {

using namespace quellarion;

// Each node is joined only to its next neighbour in +x, +y and +z, so every grid edge becomes one
// beam and none is made twice. That gives 3 * (n - 1) * n * n elements: 104544 for n = 33.
Model space_frame(int n) {
    Model m;
    // Ids start at 1 with i running fastest; for n = 3, node (2, 1, 0) is 1 + 2 + 3 = 6. This
    // leaves 0 free to mark a missing neighbour below.
    auto id = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) m.nodes[id(i, j, k)] = {1.0 * i, 1.0 * j, 1.0 * k};
    std::int32_t e = 0;
    std::vector<std::int32_t> all;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int here = id(i, j, k);
                const int next[3] = {i + 1 < n ? id(i + 1, j, k) : 0, j + 1 < n ? id(i, j + 1, k) : 0,
                                     k + 1 < n ? id(i, j, k + 1) : 0};
                for (int to : next) {
                    if (to == 0) continue;
                    Element el;
                    el.type = "B31";
                    el.nodes = {here, to};
                    m.elements[++e] = el;
                    all.push_back(e);
                }
            }
    // The section maps below are keyed by this set's name, so the names must agree.
    m.elsets["FRAME"] = all;
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = 210000.0;
    steel.poisson_ratio = 0.3;
    m.materials["STEEL"] = steel;
    m.section_materials["FRAME"] = "STEEL";
    m.section_areas["FRAME"] = 0.01;
    m.beam_i11["FRAME"] = 1e-5;
    m.beam_i22["FRAME"] = 2e-5;
    m.beam_torsion_constant["FRAME"] = 1.5e-5;
    m.beam_shapes["FRAME"] = "RECT";
    // Not parallel to x, y or z, so this one direction can orient the cross-section of beams along
    // all three axes.
    m.beam_n1["FRAME"] = {0.3, 0.4, -1.0};
    finalize_model_flags(m);
    return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Only the assembly is timed; the sort comes after the clock is read. Threads may append triplets
// in any order, and several beams contribute to the same row and column, so the value is the last
// sort key: it puts such duplicates in one definite order for the comparison in main.
TripletList stiffness(const Model& m, const DofMap& map, int threads, double& seconds) {
    // The setting outlasts this call, so the plastic evaluation in main runs with the count of the
    // last call, 4.
    omp_set_num_threads(threads);
    const AffineConstraints none;
    TripletList trips;
    const auto t0 = std::chrono::steady_clock::now();
    assemble_sparse_trips(KernelContext{}, m, map, none, trips);
    seconds = seconds_since(t0);
    std::sort(trips.begin(), trips.end(), [](const Triplet& a, const Triplet& b) {
        return std::tie(a.row, a.col, a.value) < std::tie(b.row, b.col, b.value);
    });
    return trips;
}

}  // namespace

int main(int argc, char** argv) {
    // Unreadable text gives 0 and is raised to 2, the smallest grid with beams: one cube of 12
    // edges.
    const int n = argc > 1 ? std::max(2, std::atoi(argv[1])) : 33;
    Model m = space_frame(n);
    const DofMap map = build_dof_map(m);
    std::printf("space frame: nodes=%zu B31 elements=%zu ndof=%d\n", m.nodes.size(), m.elements.size(), map.ndof);
    double s1 = 0.0, s4 = 0.0;
    const TripletList k1 = stiffness(m, map, 1, s1);
    const TripletList k4 = stiffness(m, map, 4, s4);
    // Sizes are compared first so that the loop can index both lists. Values must match exactly,
    // with no tolerance, which is possible because the contributions are compared singly and not
    // as sums.
    bool same = k1.size() == k4.size();
    for (std::size_t i = 0; same && i < k1.size(); ++i)
        same = k1[i].row == k4[i].row && k1[i].col == k4[i].col && k1[i].value == k4[i].value;
    std::printf("linear stiffness assembly: threads=1 seconds=%.3f  threads=4 seconds=%.3f  triplets=%zu "
                "identical=%s\n",
                s1, s4, k1.size(), same ? "yes" : "NO");

    // The material turns plastic only now, after both linear assemblies have used it as elastic.
    Material& steel = m.materials["STEEL"];
    steel.inelastic = true;
    // The yield stress rises from 250 to 300 over a plastic strain of 0.1. With the modulus of
    // 210000, yielding starts at a strain of about 1.2e-3.
    steel.plastic_points = {{250.0, 0.0, 0.0}, {300.0, 0.1, 0.0}};
    PlasticState committed, trial;
    init_plastic_state(m, committed);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    // A repeatable, uneven field within 1e-3 of zero. The ends of a unit-long beam can differ by
    // up to 2e-3, enough to take some fibres past yield while others stay elastic.
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = 1e-3 * std::sin(0.37 * static_cast<double>(i));
    const std::vector<double> u_start(u.size(), 0.0);
    std::vector<double> f;
    TripletList K;
    const AffineConstraints none;
    // f, K and trial start empty, so the time includes their first allocation.
    const auto t0 = std::chrono::steady_clock::now();
    assemble_internal_force_and_tangent_trips(KernelContext{}, m, map, none, u_start, u, committed, trial, f, K, 1.0, 1.0, true,
                                              false);
    const double sf = seconds_since(t0);
    // Counted from the trial state, which holds the outcome of this evaluation; committed is the
    // state it started from.
    std::size_t yielded = 0;
    for (const auto& [id, es] : trial.elements)
        for (const GaussPointState& p : es.point_states) yielded += p.peeq > 0.0 ? 1 : 0;
    std::printf("plastic fibre force and tangent: seconds=%.3f triplets=%zu yielded_fibres=%zu\n", sf, K.size(),
                yielded);
    // Only a mismatch between the two stiffness lists fails the run; the timings and the yielded
    // count are just reported.
    return same ? 0 : 1;
}
