/*
 * Translates an element's connectivity into global DOF numbers and nodal coordinates for the
 * assembly loops.
 */
#include "assembly/element_dofs.hpp"

#include <cstddef>

#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {

void fill_edofs(const DofMap& dof_map, const Element& element, int count, std::vector<int>& out) {
    const std::size_t c = count > 0 ? static_cast<std::size_t>(count) : 0;
    out.resize(c * element.nodes.size());
    const int dpn = dof_map.dofs_per_node;
    for (std::size_t j = 0; j < element.nodes.size(); ++j) {
        // With 6 DOFs per node, node index 2 starts at 12; a count of 3 yields 12, 13, 14 and
        // leaves the rotations 15 to 17 out.
        const int base = dof_map.node_index.at(element.nodes[j]) * dpn;
        for (std::size_t k = 0; k < c; ++k) out[j * c + k] = base + static_cast<int>(k);
    }
}

void fill_coords(const Model& model, const Element& element, NodeCoords& out) {
    out.clear();
    out.reserve(element.nodes.size());
    for (std::int32_t id : element.nodes) out.push_back(model.nodes.at(id));
}

}  // namespace quellarion
