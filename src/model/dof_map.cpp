/*
 * Gives each node an index in the order of the node ids and settles on one DOF count for the whole
 * model.
 */
#include "model/dof_map.hpp"

#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

bool has_structural_rotations(const Model& model) {
    for (const auto& [id, e] : model.elements) {
        if (is_shell(e.type) || is_beam(e.type) || traits_of(e).is(ElementKind::CONN3D2)) return true;
    }
    return !model.couplings.empty() || !model.rigid_bodies.empty();
}

// A single term on DOF 4 or above is enough, whatever its coefficient.
bool has_rotational_equation(const Model& model) {
    for (const auto& eq : model.equations) {
        for (const auto& t : eq.terms) {
            if (t.dof > 3) return true;
        }
    }
    return false;
}

}  // namespace

DofMap build_dof_map(const Model& model) {
    DofMap map;
    map.node_ids.reserve(model.nodes.size());
    for (const auto& [id, xyz] : model.nodes) map.node_ids.push_back(id);
    for (std::size_t k = 0; k < map.node_ids.size(); ++k) {
        // Ids arrive in ascending order, so the end hint spares a search per insertion; ids 3, 7
        // and 12 get indices 0, 1 and 2.
        map.node_index.emplace_hint(map.node_index.end(), map.node_ids[k],
                                    static_cast<std::int32_t>(k));
    }

    const bool structural = has_structural_rotations(model);
    const bool wants_rotations =
        model.rotations_needed || structural || has_rotational_equation(model);
    if (!wants_rotations) {
        map.dofs_per_node = 3;
    } else if (model_has_3d_solids(model)) {
        // With solids any one reason suffices: a rotational equation alone gives 6 here, but 3 in
        // the branch below.
        map.dofs_per_node = 6;
    } else {
        // Without 3-D solids only genuine rotational members make the model 6-DOF.
        map.dofs_per_node = structural ? 6 : 3;
    }
    map.ndof = static_cast<std::int32_t>(map.node_ids.size()) * map.dofs_per_node;
    return map;
}

}  // namespace quellarion
