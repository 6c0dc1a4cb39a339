#include "assembly/load_vector.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "assembly/body_loads.hpp"
#include "assembly/coupling_boundary.hpp"
#include "assembly/face_pressure.hpp"
#include "assembly/follower_pressure.hpp"
#include "assembly/inertia_relief.hpp"
#include "model/dof_map.hpp"
#include "base/input_diagnostics.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "structural/connectors.hpp"

namespace quellarion {

namespace {

[[noreturn]] void refuse_cload(const Model& model, std::int32_t node, std::int32_t dof,
                               const std::string& why) {
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_INPUT;
    d.keyword = "*CLOAD";
    d.source = model.deck_path;
    d.detail = why + " node=" + std::to_string(node) + " dof=" + std::to_string(dof);
    throw InputError(d);
}

// A load that the DOF map cannot carry is refused rather than dropped; a zero
// value carries nothing and is passed over.
void add_concentrated_loads(std::vector<double>& f, const Model& model, const DofMap& map) {
    const int dpn = map.dofs_per_node;
    for (const auto& [key, value] : model.cload_values) {
        const auto [node, dof] = key;
        if (value == 0.0) continue;
        auto it = map.node_index.find(node);
        if (it == map.node_index.end()) refuse_cload(model, node, dof, "集中载荷作用于不存在的节点");
        if (dof < 1 || dof > dpn) {
            refuse_cload(model, node, dof,
                         "集中载荷作用于模型不具有的自由度（每节点 " + std::to_string(dpn) +
                             " 个自由度）");
        }
        f[static_cast<std::size_t>(it->second * dpn + dof - 1)] += value;
    }
}

// In an NLGEOM step on the incremental path the follower pressures are applied
// per iteration on the deformed faces; every other record acts on the
// reference geometry here.
void add_face_pressure_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                             bool include_follower_pressures) {
    for (const auto& p : model.face_pressures) {
        if (!include_follower_pressures && is_follower_pressure(model, p)) continue;
        add_face_pressure_load(f, model, dof_map, p);
    }
}

void add_body_force_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map) {
    BodyLoadCache cache;
    for (const auto& b : model.body_forces) add_body_force_load(f, model, dof_map, b, cache);
}

}  // namespace

std::vector<double> assemble_mechanical_load(const Model& model, const DofMap& dof_map,
                                             bool include_follower_pressures) {
    ElementPropertyScope scope(model, use_element_property_index(model));
    std::vector<double> f(static_cast<std::size_t>(dof_map.ndof > 0 ? dof_map.ndof : 0), 0.0);
    add_concentrated_loads(f, model, dof_map);
    add_face_pressure_loads(f, model, dof_map, include_follower_pressures);
    add_body_force_loads(f, model, dof_map);
    add_pretension_loads(f, model, dof_map);
    add_connector_loads(f, model, dof_map);
    add_coupling_boundary_loads(f, model, dof_map);
    inertia_relief_project_load(model, f);
    return f;
}

void add_pretension_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map) {
    const int dpn = dof_map.dofs_per_node;
    for (const auto& p : model.pretensions) {
        const double l = std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] +
                                   p.normal[2] * p.normal[2]);
        double unit[3] = {0.0, 0.0, 0.0};
        if (!(l < 1e-30)) {
            for (int c = 0; c < 3; ++c) unit[c] = p.normal[c] / l;
        }
        auto it = dof_map.node_index.find(p.node);
        if (it == dof_map.node_index.end()) continue;
        for (int c = 1; c <= 3 && c <= dpn; ++c) {
            const auto g = static_cast<std::size_t>(it->second * dpn + c - 1);
            if (g < f.size()) f[g] += p.force * unit[c - 1];
        }
    }
}

}  // namespace quellarion
