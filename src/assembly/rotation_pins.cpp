/*
 * Holds at zero the rotations that nothing in a solid model stiffens or prescribes. It first
 * collects the exempt nodes from boundary values, springs, beams, shells and reference nodes, then
 * walks the layout and appends pins for the rest. dofs and values grow in step, so entry i of one
 * belongs to entry i of the other.
 */
#include "assembly/rotation_pins.hpp"

#include <cstdint>
#include <set>
#include <unordered_set>

#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

void append_inactive_solid_rotation_pins(const Model& model, const DofMap& dof_map,
                                         std::vector<int>& dofs, std::vector<double>& values) {
    if (dof_map.dofs_per_node <= 5 || !model_has_3d_solids(model)) return;
    std::unordered_set<int> existing(dofs.begin(), dofs.end());
    std::set<std::int32_t> exempt;
    auto mapped = [&](std::int32_t n) { return dof_map.node_index.count(n) != 0; };
    auto rotational = [](std::int32_t d) { return d >= 4 && d <= 6; };
    for (const auto& [key, value] : model.boundary_values) {
        // One prescribed rotation exempts the whole node: a value on DOF 5 leaves 4 and 6 unpinned
        // too.
        if (rotational(key.second) && mapped(key.first)) exempt.insert(key.first);
    }
    for (const SpringDef& s : model.springs) {
        if (rotational(s.dof1) && mapped(s.node1)) exempt.insert(s.node1);
        if (rotational(s.dof2) && mapped(s.node2)) exempt.insert(s.node2);
    }
    for (const auto& [id, e] : model.elements) {
        if (!is_beam(e.type) && !is_shell(e.type)) continue;
        for (std::int32_t n : e.nodes) {
            if (mapped(n)) exempt.insert(n);
        }
    }
    for (const CouplingDef& c : model.couplings) {
        // A reference node of 0 counts as none.
        if (c.ref_node != 0 && mapped(c.ref_node)) exempt.insert(c.ref_node);
    }
    for (const RigidBodyDef& r : model.rigid_bodies) {
        if (r.ref_node != 0 && mapped(r.ref_node)) exempt.insert(r.ref_node);
    }
    for (std::int32_t n : dof_map.node_ids) {
        if (exempt.count(n)) continue;
        for (int d = 4; d <= 6; ++d) {
            const int g = gdof(dof_map, n, d);
            // A negative number means no equation to pin; a failed insert means the DOF is already
            // listed.
            if (g < 0 || !existing.insert(g).second) continue;
            dofs.push_back(g);
            values.push_back(0.0);
        }
    }
}

}  // namespace quellarion
