#pragma once
// One numbering of the global degrees of freedom, shared by every assembler,
// load builder and boundary routine of a static run.
#include <cstdint>
#include <map>
#include <vector>

namespace quellarion {

struct Model;

struct DofMap {
    std::vector<std::int32_t> node_ids;              // ascending; position = node index
    std::map<std::int32_t, std::int32_t> node_index; // node id -> node index
    std::int32_t ndof = 0;                           // node count x dofs_per_node
    std::int32_t dofs_per_node = 3;                  // 3 or 6 for the whole model
};

// Numbers the model's nodes and decides 3 or 6 DOFs per node.
DofMap build_dof_map(const Model& model);

}  // namespace quellarion
