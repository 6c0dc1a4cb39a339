#pragma once
// The multigrid backend of the static run: conjugate gradients preconditioned
// by smoothed-aggregation algebraic multigrid, on a system given as triplets or
// as a directly assembled CSR matrix. Every returned solution has passed a
// finiteness test and a true relative residual test at 1e-8.
#include <vector>

#include "model/csr_matrix.hpp"
#include "model/triplet_list.hpp"
#include "solvers/multigrid_nullspace.hpp"
#include "solvers/multigrid_switches.hpp"
#include "solvers/sparse_solve.hpp"

namespace quellarion {

// n must be a positive multiple of 3 with rhs of n entries. Prescribed DOFs pair
// with their values by position; a DOF listed without a value throws
// MissingPrescribedValue. out receives the diagnostics on success only; ns
// (may be null) selects the scalar-form coarsening and its near-nullspace;
// switches carry the QLR_AMGCL_* settings of the run.
// Throws std::invalid_argument and SolutionValidationError.
std::vector<double> solve_sparse_amgcl(int n, TripletList triplets, const std::vector<double>& rhs,
                                       const std::vector<int>& prescribed,
                                       const std::vector<double>& values,
                                       SparseSolveDiagnostics* out, const NearNullspace* ns,
                                       const MultigridSwitches& switches);

// The same on a CSR matrix, whose structure is checked and whose prescribed
// rows and columns are eliminated in place.
std::vector<double> solve_sparse_amgcl_csr(CsrMatrix A, const std::vector<double>& rhs,
                                           const std::vector<int>& prescribed,
                                           const std::vector<double>& values,
                                           SparseSolveDiagnostics* out, const NearNullspace* ns,
                                           const MultigridSwitches& switches);

}  // namespace quellarion
