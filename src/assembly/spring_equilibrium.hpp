#pragma once
// Equilibrium of a linear step whose springs follow force tables: a dense
// Newton iteration on the element stiffness plus the spring tangent.
#include <vector>

#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct DofMap;

// The displacement (not yet distributed) in equilibrium with the sum of the
// three loads, prescribed DOFs held at their values. Throws std::runtime_error
// for a model without tabled springs, std::invalid_argument for vectors not of
// the equation count, and SolutionValidationError (RESIDUAL_OUT_OF_RANGE) when
// 40 iterations do not converge. QLR_DEBUG_SPRING traces the iterations on the
// error stream.
std::vector<double> solve_linear_nonlinear_spring_equilibrium(
    const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& load1,
    const std::vector<double>& load2, const std::vector<double>& load3,
    const std::vector<int>& prescribed_dofs, const std::vector<double>& prescribed_values);

}  // namespace quellarion
