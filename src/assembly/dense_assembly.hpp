#pragma once
// Dense global stiffness of small systems and its reduction by the constraints.
#include <vector>

#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct DofMap;
class AffineConstraints;

// Unconstrained global stiffness; springs left out when leave_out_springs is true.
Matrix assemble_stiffness(const KernelContext& ctx, const Model& model, const DofMap& dof_map, bool leave_out_springs);

// Adds the element matrix at its DOFs; a matrix that is not n x n is refused.
void scatter_ke(Matrix& K, const std::vector<int>& edofs, const std::vector<double>& ke);

// Condenses K and f by the constraints, then stabilises rows without stiffness. An
// empty caller set is filled and closed and stays filled; none: a local set is used.
void apply_constraints_and_transforms(const KernelContext& ctx, Matrix& K, std::vector<double>& f, const Model& model,
                                      const DofMap& dof_map,
                                      AffineConstraints* constraints = nullptr);

}  // namespace quellarion
