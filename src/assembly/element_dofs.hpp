#pragma once
// The two lookups of every element loop: global DOF list and node coordinates.
#include <vector>

#include "elements/linear/solid_dispatch.hpp"

namespace quellarion {

struct Model;
struct Element;
struct DofMap;

// count DOFs per node (3 for continuum matrices even in a 6-DOF model), nodes in
// connectivity order. Throws std::out_of_range for a node without an index.
void fill_edofs(const DofMap& dof_map, const Element& element, int count, std::vector<int>& out);
// Appends one (x, y, z) per element node. Throws std::out_of_range for a missing node.
void fill_coords(const Model& model, const Element& element, NodeCoords& out);

}  // namespace quellarion
