#pragma once
// Rigid-body modes of a mesh, told to the multigrid coarsening so that it
// aggregates elasticity problems well.
#include <cstdint>
#include <vector>

namespace quellarion {

struct DofMap;
struct RigidModeNodes;

struct NearNullspace {
    std::int32_t cols = 0;           // 6 for the rigid modes; 0 only selects the scalar-form coarsening
    std::int32_t dofs_per_node = 0;  // 3 or 6
    std::vector<double> vectors;     // ndof rows of cols values, row-major
};

// Three unit translations, then rotations by 1/L about x, y, z around the
// bounding-box centre (L the largest extent), in each node's own axes; mesh
// holds the nodes of the layout dofs in its order. Throws std::invalid_argument.
NearNullspace build_rigid_near_nullspace(const RigidModeNodes& mesh, const DofMap& dofs);

// The n x 6 vectors divided row by row by the scale factors (scale empty: 1)
// and normalised per column. Throws std::invalid_argument.
std::vector<double> prepare_near_nullspace(const NearNullspace& ns, int n,
                                           const std::vector<double>& scale);

}  // namespace quellarion
