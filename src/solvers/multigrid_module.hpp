#pragma once
// The seam between the program and its multigrid module. PETSc and Open MPI
// come with about a hundred shared libraries that only the multigrid backend
// needs, so they live in a small module next to the program, loaded on first
// use: a run on the direct backend never loads them.
#include <cstdint>
#include <string>
#include <vector>

#include "model/csr_matrix.hpp"

namespace quellarion {

// File name of the module, looked for in the directory of the running program.
inline constexpr const char* kMultigridModuleFile = "libquellarion_multigrid.so";

// The module's row and entry index type (PETSc's, 32 bits in its build).
using MultigridIndex = std::int32_t;

// One conjugate-gradient solve from x = 0 on the hierarchy of the matrix A
// with its rows and columns scaled by scale (empty: unscaled).
struct MultigridRunInput {
    const CsrMatrix* matrix = nullptr;
    const std::vector<double>* scale = nullptr;
    const std::vector<double>* rhs = nullptr;
    // mode_count near-nullspace vectors, node-major (entry i * mode_count + j).
    const std::vector<double>* modes = nullptr;
    int mode_count = 0;
    int matrix_block = 3;
    double tol = 1e-8;
    std::int64_t maxiter = 0;
    bool verbose = false;
    bool damped_jacobi = false;
};

struct MultigridRunOutput {
    std::vector<double> x;
    std::uint64_t iterations = 0;
    double estimate = 0.0;
    double setup_seconds = 0.0;  // hierarchy and smoothers
    double iteration_seconds = 0.0;
    std::uint64_t solver_bytes = 0;
    std::string solver_report;
    // Empty on success, else why the solve failed (nothing above is then set).
    std::string error;
};

// The module's one entry, found by this name; it never throws.
extern "C" void quellarion_multigrid_run(const MultigridRunInput* in, MultigridRunOutput* out);
using MultigridRunEntry = void (*)(const MultigridRunInput*, MultigridRunOutput*);

// The entry of the module, loaded once per process. Throws
// SolutionValidationError DIRECT_BACKEND_UNAVAILABLE naming the file and why
// it did not load when the module is missing or unusable.
MultigridRunEntry multigrid_module_entry();

}  // namespace quellarion
