#pragma once
// What the rigid-body modes of a model need of its mesh, node by node in the
// order of a DOF layout, so that the multigrid coarsening reads no Model.
#include <array>
#include <vector>

#include "assembly/node_transforms.hpp"

namespace quellarion {

struct Model;
struct DofMap;

struct RigidModeNodes {
    std::vector<std::array<double, 3>> coordinates;  // one per node of the layout, in its order
    std::vector<char> carries_rotations;             // a shell or beam node of a six-DOF layout
    NodeTransforms transforms;                       // the nodes' own axes
};

// Throws std::out_of_range for a node of the layout without coordinates, or a
// shell or beam node outside a six-DOF layout.
RigidModeNodes rigid_mode_nodes(const Model& model, const DofMap& dofs);

}  // namespace quellarion
