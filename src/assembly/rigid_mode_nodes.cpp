#include "assembly/rigid_mode_nodes.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "model/dof_map.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

bool carries_rotations(const std::string& type) {
    static const std::set<std::string> kTypes = {
        "S3",   "S4",   "S3R",    "S4R",    "S8R", "S8R5", "S9R5", "STRI65", "SAX1", "SAX2",
        "SAXA12", "SAXA22", "B21", "B23",   "B31", "B32",  "B33",  "B31OS",  "B32OS"};
    return kTypes.count(type) != 0;
}

}  // namespace

RigidModeNodes rigid_mode_nodes(const Model& model, const DofMap& dofs) {
    const std::size_t nodes = dofs.node_ids.size();
    RigidModeNodes out;
    out.coordinates.reserve(nodes);
    for (std::size_t k = 0; k < nodes; ++k) out.coordinates.push_back(model.nodes.at(dofs.node_ids[k]));
    out.carries_rotations.assign(nodes, 0);
    if (dofs.dofs_per_node == 6) {
        for (const auto& [eid, element] : model.elements) {
            if (!carries_rotations(element.type)) continue;
            for (std::int32_t node : element.nodes)
                out.carries_rotations[static_cast<std::size_t>(dofs.node_index.at(node))] = 1;
        }
    }
    out.transforms = build_node_transforms(model);
    return out;
}

}  // namespace quellarion
