// Solves a generated C3D8 block (4n x n x n bricks, clamped at x = 0, a
// transverse load at x = L) with the multigrid backend through both front
// ends, with the rigid near-nullspace, and prints assembly, CSR conversion,
// setup and solve times, iterations and the peak memory of the process.
// Usage: multigrid_bench [n]   (default 43: about 1 M DOF)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/coloured_csr_assembly.hpp"
#include "assembly/rigid_mode_nodes.hpp"
#include "assembly/triplet_assembly.hpp"
#include "driver/resource_monitor.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "solvers/multigrid_solve.hpp"

using namespace quellarion;

namespace {

// The argument is a steady_clock start, so a change of the system time during a run cannot distort
// or negate the interval.
double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Numbers nodes and elements from 1 with x running fastest. For n = 43 the grid has 173 x 44 x 44
// = 334,928 nodes, which at three DOFs each gives 1,004,784 unknowns.
Model block_model(int n) {
    const int nx = 4 * n, ny = n, nz = n;
    // A step in y skips a whole line of nx + 1 nodes and a step in z a whole layer. For n = 1,
    // where nx = 4, nid(0, 1, 0) is 6 and nid(0, 0, 1) is 11.
    auto nid = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
    Model m;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) m.nodes[nid(i, j, k)] = {4.0 * i / nx, 1.0 * j / ny, 1.0 * k / nz};
    int e = 1;
    std::vector<std::int32_t>& set = m.elsets["BLOCK"];
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                Element el;
                el.type = "C3D8";
                // Counter-clockwise round the lower z face, then the same round the upper one. The
                // C3D8 node order needs this, as another order would give a twisted or inverted
                // brick.
                el.nodes = {nid(i, j, k),     nid(i + 1, j, k),     nid(i + 1, j + 1, k),     nid(i, j + 1, k),
                            nid(i, j, k + 1), nid(i + 1, j, k + 1), nid(i + 1, j + 1, k + 1), nid(i, j + 1, k + 1)};
                m.elements[e] = el;
                set.push_back(e++);
            }
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = 2.1e5;
    steel.poisson_ratio = 0.3;
    m.materials["STEEL"] = steel;
    // The set name and the material name are the only links between elements, section and
    // material, so they must match the keys used above.
    m.section_materials["BLOCK"] = "STEEL";
    return m;
}

void report(const char* form, double assembly, const SparseSolveDiagnostics& d, double solve) {
    // The peak is that of the whole process and cannot fall, so the figure printed for the second
    // form also covers whatever the first one used.
    std::printf("%-8s assembly=%.3f s csr_conversion=%.3f s setup=%.3f s iterations_time=%.3f s "
                "residual_check=%.3f s solve_total=%.3f s iterations=%llu estimated_residual=%.3e "
                "relative_residual=%.3e solver_bytes=%llu peak_working_set=%.2f GB\n",
                form, assembly, d.csr_conversion_seconds, d.amgcl_setup_seconds, d.amgcl_iteration_seconds,
                d.amgcl_residual_check_seconds, solve, static_cast<unsigned long long>(d.amgcl_iterations),
                d.amgcl_estimated_residual, d.relative_residual,
                static_cast<unsigned long long>(d.amgcl_solver_bytes),
                static_cast<double>(process_peak_working_set_bytes()) / 1e9);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 43;
    // The last argument overwrites a value already in the environment, so the caller's shell
    // cannot change the nullspace. It is set before either solve.
    setenv("QLR_AMGCL_NULLSPACE", "rigid", 1);
    const Model model = block_model(n);
    const DofMap dofs = build_dof_map(model);
    std::printf("block %dx%dx%d C3D8: %d DOF\n", 4 * n, n, n, dofs.ndof);
    std::vector<int> fixed;
    std::vector<double> values;
    std::vector<double> f(static_cast<std::size_t>(dofs.ndof), 0.0);
    const int nx = 4 * n;
    for (const auto& [id, x] : model.nodes) {
        const int base = dofs.node_index.at(id) * 3;
        // An exact comparison is enough, because the nodes with i = 0 get 4.0 * 0 / nx, which is
        // exactly zero.
        if (x[0] == 0.0) {
            for (int a = 0; a < 3; ++a) {
                fixed.push_back(base + a);
                values.push_back(0.0);
            }
        } else if (std::abs(x[0] - 4.0) < 1e-12) {
            // Offset 2 is the z direction. Every tip node gets the same unit load, so the total
            // grows with the mesh: n = 43 loads 44 x 44 = 1936 nodes.
            f[static_cast<std::size_t>(base + 2)] = -1.0;
        }
    }
    (void)nx;
    // Built once, outside both timed blocks, and handed to both solves, so its cost appears in
    // none of the printed times.
    const NearNullspace ns = build_rigid_near_nullspace(rigid_mode_nodes(model, dofs), dofs);
    // Stays empty: the clamped DOFs reach the solver through fixed and values, not as constraint
    // lines.
    AffineConstraints none;
    {
        auto t0 = std::chrono::steady_clock::now();
        TripletList trips;
        assemble_sparse_trips(KernelContext{}, model, dofs, none, trips);
        const double assembly = since(t0);
        SparseSolveDiagnostics d;
        // The clock restarts after the assembly time is taken. The second reading is an argument
        // of report, so it is taken before anything is printed.
        t0 = std::chrono::steady_clock::now();
        solve_sparse_amgcl(dofs.ndof, std::move(trips), f, fixed, values, &d, &ns, MultigridSwitches{});
        report("triplet", assembly, d, since(t0));
    }
    {
        auto t0 = std::chrono::steady_clock::now();
        // Same model, load and clamps as the block above, but the matrix is assembled straight
        // into CSR, so the two printed lines compare the front ends alone.
        CsrMatrix A = assemble_direct_csr(KernelContext{}, model, dofs, none);
        const double assembly = since(t0);
        SparseSolveDiagnostics d;
        t0 = std::chrono::steady_clock::now();
        solve_sparse_amgcl_csr(std::move(A), f, fixed, values, &d, &ns, MultigridSwitches{});
        report("csr", assembly, d, since(t0));
    }
    return 0;
}
