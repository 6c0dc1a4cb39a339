#include "static/newton/newton_dofs.hpp"

#include <cstdint>

#include "assembly/coupling_constraints.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

// Shells and beams: the elements with rotational DOFs.
bool rotation_element_type(const Element& e) {
    const ElementFamily f = traits_of(e).family;
    return f == ElementFamily::shell || f == ElementFamily::axisymmetric_shell || f == ElementFamily::beam;
}

}  // namespace

NewtonDofs newton_dofs(const Model& model, const DofMap& map, const PrescribedDofs& prescribed,
                       const std::vector<int>* rotation_corrected) {
    const int ndof = map.ndof;
    const int dpn = map.dofs_per_node;
    const std::size_t n = static_cast<std::size_t>(ndof);
    NewtonDofs sets;
    sets.dofs_per_node = dpn;
    sets.prescribed.assign(n, 0);
    for (int d : prescribed.dofs) {
        if (d >= 0 && d < ndof) sets.prescribed[static_cast<std::size_t>(d)] = 1;
    }
    sets.rotational_active.assign(n, 0);
    if (dpn > 3) {
        for (const auto& [eid, e] : model.elements) {
            if (!rotation_element_type(e)) continue;
            for (std::int32_t node : e.nodes) {
                auto it = map.node_index.find(node);
                if (it == map.node_index.end()) continue;
                for (int c = 3; c < dpn; ++c) sets.rotational_active[static_cast<std::size_t>(it->second) * dpn + c] = 1;
            }
        }
        // A reference node carries the moments of its coupling or rigid body.
        std::vector<std::int32_t> references;
        for (const CouplingDef& c : model.couplings) references.push_back(c.ref_node);
        for (const RigidBodyDef& b : model.rigid_bodies) references.push_back(b.ref_node);
        for (std::int32_t node : references) {
            auto it = map.node_index.find(node);
            if (node < 1 || it == map.node_index.end()) continue;
            for (int c = 3; c < dpn; ++c) sets.rotational_active[static_cast<std::size_t>(it->second) * dpn + c] = 1;
        }
    }
    sets.rotation_corrected.assign(n, 0);
    if (rotation_corrected) {
        for (int d : *rotation_corrected) {
            if (d >= 0 && d < ndof) sets.rotation_corrected[static_cast<std::size_t>(d)] = 1;
        }
    }
    return sets;
}

void place_prescribed_values(std::vector<double>& x, const PrescribedDofs& prescribed, const AffineConstraints& C,
                             const Model& model, const DofMap& map) {
    for (std::size_t k = 0; k < prescribed.dofs.size(); ++k) {
        x[static_cast<std::size_t>(prescribed.dofs[k])] = prescribed.values[k];
    }
    C.distribute(x);
    correct_finite_rotation_couplings(model, map, x);
}

}  // namespace quellarion
