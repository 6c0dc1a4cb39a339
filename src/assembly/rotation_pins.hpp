#pragma once
// Zero rotations of nodes that only solids use, for a 6-DOF model whose dense
// solve would otherwise meet a zero pivot on them.
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;

// Appends (DOF, 0.0) for DOFs 4-6 of every node that no boundary value or spring
// turns, no beam or shell uses, and that is no coupling or rigid-body reference
// node; DOFs already listed are not appended again. Nothing unless the model
// has 6 DOFs per node and linear 3-D solids. The lists are not re-sorted.
void append_inactive_solid_rotation_pins(const Model& model, const DofMap& dof_map,
                                         std::vector<int>& dofs, std::vector<double>& values);

}  // namespace quellarion
