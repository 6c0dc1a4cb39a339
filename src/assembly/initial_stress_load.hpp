#pragma once
// Equivalent nodal forces of the element initial stresses.
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;
struct KernelContext;

// One double per global DOF: minus the internal force the initial stresses
// would produce at zero displacement. Two-node beams take the axial stress times
// their section area; other structural elements add nothing; every continuum
// element takes minus the integral of B^T s over its own rule, plane types
// times their section thickness once.
std::vector<double> assemble_initial_stress_load(const KernelContext& ctx, const Model& model, const DofMap& dof_map);

}  // namespace quellarion
