/*
 * Sums the external loads of a step into one vector indexed by global DOF. Concentrated loads go
 * in first, in the axes their nodes are solved in; face pressures and body forces follow, by way
 * of a second vector that is turned into node axes when the model has transforms. Pretension,
 * connector and coupling boundary loads are then added to the result, and an optional
 * inertia-relief projection comes last. Each contribution adds to what is already there, so loads
 * on the same DOF accumulate.
 */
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
#include "assembly/node_transforms.hpp"
#include "model/dof_map.hpp"
#include "base/input_diagnostics.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "assembly/connector_equations.hpp"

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
        // DOFs are numbered from 1 in the key and from 0 in the vector: node index 4 with 6 DOFs a
        // node and dof 2 lands at 4 * 6 + 2 - 1 = 25.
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

void add_body_force_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                          const AssemblySwitches& switches) {
    // One cache serves every body force of this call and dies with it, so nothing kept in it
    // carries over to a later assembly.
    BodyLoadCache cache;
    for (const auto& b : model.body_forces) add_body_force_load(f, model, dof_map, b, cache, switches);
}

// Pressures and body forces come out in global components; a node with a
// *TRANSFORM is solved in its own axes, so its share is turned into them.
// Concentrated loads are given in those axes already.
void rotate_to_node_axes(std::vector<double>& f, const NodeTransforms& transforms, const DofMap& map) {
    const int dpn = map.dofs_per_node;
    // With fewer than 3 DOFs a node there is no full vector to rotate.
    if (dpn < 3) return;
    for (const auto& [node, T] : transforms) {
        const auto it = map.node_index.find(node);
        if (it == map.node_index.end()) continue;
        const std::size_t o = static_cast<std::size_t>(it->second) * static_cast<std::size_t>(dpn);
        // Rotates whole triples only, and at most two of them: 6 DOFs a node give blocks 0 and 3,
        // while 3 to 5 give block 0 alone.
        for (std::size_t block = 0; block + 3 <= static_cast<std::size_t>(dpn) && block < 6; block += 3) {
            if (o + block + 2 >= f.size()) break;
            const auto v = global_to_local_node_vector(transforms, node, {f[o + block], f[o + block + 1], f[o + block + 2]});
            for (std::size_t k = 0; k < 3; ++k) f[o + block + k] = v[k];
        }
    }
}

}  // namespace

std::vector<double> assemble_mechanical_load(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                             bool include_follower_pressures,
                                             const StepLoadContext& step) {
    // A named local, so the scope lasts until the function returns and spans all the load routines
    // below.
    ElementPropertyScope scope(model, use_element_property_index(ctx, model));
    // A DOF count of zero or less gives an empty vector; a negative one cast straight to size_t
    // would ask for a huge allocation.
    std::vector<double> f(static_cast<std::size_t>(dof_map.ndof > 0 ? dof_map.ndof : 0), 0.0);
    add_concentrated_loads(f, model, dof_map);
    if (model.transforms.empty()) {
        add_face_pressure_loads(f, model, dof_map, include_follower_pressures);
        add_body_force_loads(f, model, dof_map, *ctx.assembly);
    } else {
        // Kept apart from f because f already holds concentrated loads in node axes, which a
        // rotation of the sum would turn a second time.
        std::vector<double> g(f.size(), 0.0);
        add_face_pressure_loads(g, model, dof_map, include_follower_pressures);
        add_body_force_loads(g, model, dof_map, *ctx.assembly);
        if (step.node_transforms) {
            rotate_to_node_axes(g, *step.node_transforms, dof_map);
        } else {
            rotate_to_node_axes(g, build_node_transforms(model), dof_map);
        }
        for (std::size_t i = 0; i < f.size(); ++i) f[i] += g[i];
    }
    add_pretension_loads(f, model, dof_map);
    add_connector_loads(f, model, dof_map);
    add_coupling_boundary_loads(f, model, dof_map);
    // Must stay last: the projection has to see the complete load, and anything added after it
    // would go unprojected.
    if (step.inertia_relief) inertia_relief_project_load(*step.inertia_relief, f);
    return f;
}

void add_pretension_loads(std::vector<double>& f, const Model& model, const DofMap& dof_map) {
    const int dpn = dof_map.dofs_per_node;
    for (const auto& p : model.pretensions) {
        const double l = std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] +
                                   p.normal[2] * p.normal[2]);
        double unit[3] = {0.0, 0.0, 0.0};
        // A normal shorter than 1e-30 leaves the direction zero, so the record adds no force
        // instead of dividing by almost nothing. Otherwise only its direction counts: normal (0,
        // 3, 4) has length 5 and gives (0, 0.6, 0.8), so a force of 100 adds 0, 60 and 80.
        if (!(l < 1e-30)) {
            for (int c = 0; c < 3; ++c) unit[c] = p.normal[c] / l;
        }
        auto it = dof_map.node_index.find(p.node);
        // A pretension on a node outside the DOF map is passed over, whereas a nonzero
        // concentrated load there throws.
        if (it == dof_map.node_index.end()) continue;
        for (int c = 1; c <= 3 && c <= dpn; ++c) {
            const auto g = static_cast<std::size_t>(it->second * dpn + c - 1);
            if (g < f.size()) f[g] += p.force * unit[c - 1];
        }
    }
}

}  // namespace quellarion
