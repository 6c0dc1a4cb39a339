/*
 * Flattens a model into arrays for the rigid-body modes. Coordinates and rotation flags are both
 * indexed by a node's position in dofs.node_ids, so the two line up entry by entry, while the
 * transforms are built from the whole model.
 */
#include "assembly/rigid_mode_nodes.hpp"

#include <cstddef>
#include <cstdint>

#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

// The shells (axisymmetric ones too) and the beams: every row of the three families.
bool carries_rotations(const Element& e) {
    const ElementFamily f = traits_of(e).family;
    return f == ElementFamily::shell || f == ElementFamily::axisymmetric_shell || f == ElementFamily::beam;
}

}  // namespace

RigidModeNodes rigid_mode_nodes(const Model& model, const DofMap& dofs) {
    const std::size_t nodes = dofs.node_ids.size();
    RigidModeNodes out;
    out.coordinates.reserve(nodes);
    for (std::size_t k = 0; k < nodes; ++k) out.coordinates.push_back(model.nodes.at(dofs.node_ids[k]));
    out.carries_rotations.assign(nodes, 0);
    // With any other DOF count the elements are not visited and every flag stays 0.
    if (dofs.dofs_per_node == 6) {
        for (const auto& [eid, element] : model.elements) {
            if (!carries_rotations(element)) continue;
            // at() throws when the layout lacks a node of the shell or beam.
            for (std::int32_t node : element.nodes)
                out.carries_rotations[static_cast<std::size_t>(dofs.node_index.at(node))] = 1;
        }
    }
    out.transforms = build_node_transforms(model);
    return out;
}

}  // namespace quellarion
