// Flat S4 plate of about 0.25 M DOF: the linear assembly time at 1 and 4
// threads (through the program's assembly, when it takes shells) and the rate
// of the layered shell kernel: elastic at rest, plastic with the tangent, and
// plastic under NLGEOM.
// Usage: shell_bench [elements per edge, default 203 (about 0.25 M DOF)]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/triplet_assembly.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "structural/shell_kernels.hpp"

namespace {

using namespace quellarion;

// Unit square with nodes and elements numbered from 1, row by row in x. The default n = 203 gives
// 204 x 204 = 41,616 nodes and, at six DOFs each, 249,696 unknowns.
Model make_plate(int n) {
    Model m;
    const double h = 1.0 / n;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.nodes[j * (n + 1) + i + 1] = {i * h, j * h, 0.0};
    std::vector<std::int32_t> ids;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i + 1;
            Element e;
            e.type = "S4";
            // Counter-clockwise seen from +z, so all normals point the same way. For n = 2 the
            // first element is {1, 2, 5, 4}.
            e.nodes = {a, a + 1, a + n + 2, a + n + 1};
            const std::int32_t id = j * n + i + 1;
            m.elements[id] = e;
            ids.push_back(id);
        }
    m.elsets["PLATE"] = ids;
    Material mat;
    mat.name = "STEEL";
    mat.youngs_modulus = 210000.0;
    mat.poisson_ratio = 0.3;
    m.materials["STEEL"] = mat;
    m.section_materials["PLATE"] = "STEEL";
    m.section_thicknesses["PLATE"] = 0.01;
    return m;
}

// Evaluates elements 1 to count, which relies on the consecutive ids from make_plate. The forces,
// matrices and states are discarded; only the time counts.
void kernel_rate(const char* label, const Model& m, int count, bool tangent, double scale, int threads) {
    omp_set_num_threads(threads);
    const auto t0 = std::chrono::steady_clock::now();
    // An exception may not leave an OpenMP region, so each iteration catches its own and stores it
    // here, to be rethrown after the loop.
    std::exception_ptr error;
#pragma omp parallel for schedule(dynamic, 64)
    for (int id = 1; id <= count; ++id) {
        try {
            const Element& e = m.elements.at(id);
            std::vector<double> u0(24, 0.0), u(24, 0.0);
            for (std::size_t i = 0; i < 4; ++i) {
                const auto& x = m.nodes.at(e.nodes[i]);
                // A stretch of 3e-3 along x plus bending to w = -x^2 / 2. With scale 1 the stretch
                // alone is above the yield strain of 250 / 210000, about 1.2e-3; scale 0 leaves
                // the plate at rest.
                u[6 * i] = scale * 3e-3 * x[0];
                u[6 * i + 2] = -scale * 0.5 * x[0] * x[0];
                // The rotation about y equals -dw/dx, so the bending brings no transverse shear at
                // the nodes.
                u[6 * i + 4] = scale * x[0];
            }
            // Both states are new in each iteration, so every element starts without plastic
            // history and the result does not depend on the order of the threads.
            ElementState old, fresh;
            std::vector<double> f, K;
            shell_element_plastic_internal(KernelContext{}, m, id, e, u0, u, old, fresh, f, K, {}, {}, tangent);
        } catch (...) {
#pragma omp critical
            // Several threads may fail at once. The critical section orders the writes, and the
            // last one stored is the one reported.
            error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("kernel %-26s threads=%d elements=%d seconds=%.3f elements_per_second=%.0f\n", label, threads, count,
                s, count / s);
}

void assembly(const Model& model, int threads) {
    omp_set_num_threads(threads);
    // The DOF map is built before the clock starts, so the rate covers the assembly alone.
    const DofMap map = build_dof_map(model);
    const AffineConstraints none;
    TripletList trips;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        assemble_sparse_trips(KernelContext{}, model, map, none, trips);
    } catch (const std::exception& e) {
        // A refusal by the assembly is printed and ends only this measurement; the kernel rates
        // are still taken.
        std::printf("assembly threads=%d: not available (%s)\n", threads, e.what());
        return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("assembly threads=%d elements=%zu ndof=%d seconds=%.3f elements_per_second=%.0f\n", threads,
                model.elements.size(), map.ndof, s, static_cast<double>(model.elements.size()) / s);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 203;
    // Stops zero or text arguments here, before make_plate would divide by n.
    if (n < 1) {
        std::fprintf(stderr, "elements per edge must be positive\n");
        return 2;
    }
    Model elastic = make_plate(n);
    std::printf("plate %dx%d S4, %zu nodes, %zu DOF\n", n, n, elastic.nodes.size(), 6 * elastic.nodes.size());
    assembly(elastic, 1);
    assembly(elastic, 4);
    const int all = static_cast<int>(elastic.elements.size());
    // The plastic runs use at most 10,000 of the 41,209 default elements. The printed rate is per
    // element, so it can still be set beside the elastic one.
    const int some = std::min(all, 10000);
    // A copy, so the hardening curve added here does not reach the elastic model, which is used
    // again in the loop below. The NLGEOM model is copied afterwards to inherit the curve.
    Model plastic = elastic;
    plastic.materials["STEEL"].inelastic = true;
    plastic.materials["STEEL"].plastic_points = {{250.0, 0.0, 0.0}, {300.0, 0.1, 0.0}};
    Model nlgeom = plastic;
    nlgeom.nlgeom = true;
    for (int threads : {1, 4}) {
        kernel_rate("elastic at rest", elastic, all, true, 0.0, threads);
        kernel_rate("plastic with tangent", plastic, some, true, 1.0, threads);
        kernel_rate("plastic under NLGEOM", nlgeom, some, true, 1.0, threads);
    }
    return 0;
}
