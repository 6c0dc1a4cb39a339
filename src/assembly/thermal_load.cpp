/*
 * Adds up, element by element, the nodal forces that stand for thermal strain. The loop collects
 * the temperature change at an element's nodes through node_change, passes over materials that
 * has_expansion finds without expansion, then takes one of two ways: a membrane's internal force
 * at zero displacement is subtracted, a solid's thermal force is scaled by its thickness and
 * added. Both ways place their values through the DOF list from fill_edofs into one vector indexed
 * by global DOF.
 */
#include "assembly/thermal_load.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "model/dof_map.hpp"
#include "assembly/element_dofs.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/rigid_bodies.hpp"
#include "elements/linear/solid_thermal_force.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "structural/membranes.hpp"

namespace quellarion {

namespace {

// A node without a current temperature stays at its initial one, and a node without an initial
// temperature starts at 0. The given value counts only where the model itself has a change: from
// 20 to 120 with 50 given yields 50, but 20 with no current temperature yields 0 even when 50 is
// given.
double node_change(const Model& model, const std::map<std::int32_t, double>& given, std::int32_t node) {
    auto i0 = model.initial_temperatures.find(node);
    const double t0 = i0 == model.initial_temperatures.end() ? 0.0 : i0->second;
    auto it = model.temperatures.find(node);
    const double t = it == model.temperatures.end() ? t0 : it->second;
    double d = t - t0;
    auto g = given.find(node);
    if (g != given.end() && std::abs(d) >= 1e-30) d = g->second;
    return d;
}

bool has_expansion(const Material& m, double T) {
    return m.orthotropic_expansion || std::abs(eval_alpha(m, T)) >= 1e-30 ||
           std::abs(m.expansion_coefficient) >= 1e-30;
}

}  // namespace

std::vector<double> assemble_thermal_load(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                                          const std::map<std::int32_t, double>& delta_temperature) {
    ElementPropertyScope scope(model, use_element_property_index(ctx, model));
    std::vector<double> f(static_cast<std::size_t>(dof_map.ndof > 0 ? dof_map.ndof : 0), 0.0);
    NodeCoords coords;
    std::vector<double> dT;
    std::vector<int> edofs;
    for (const auto& [id, e] : model.elements) {
        // Membranes are let past the structural skip because they have their own branch below.
        const bool membrane = traits_of(e).is_one_of(ElementKind::M3D3, ElementKind::M3D4);
        if (!membrane && is_structural_skip_solid(e.type)) continue;
        if (is_rigid_body_element(model, id)) continue;
        const Material* m = nullptr;
        if (!try_material_of_element(model, id, m)) continue;
        dT.clear();
        bool any_change = false;
        for (std::int32_t n : e.nodes) {
            dT.push_back(node_change(model, delta_temperature, n));
            if (dT.back() != 0.0) any_change = true;
        }
        const double Te = element_prop_temperature(model, e);
        if (!has_expansion(*m, Te)) continue;
        if (membrane) {
            if (!any_change) continue;
            // The membrane's force of the temperature change at rest; the load is its negative.
            std::vector<double> fm;
            membrane_kernel(model, id, e, std::vector<double>(3 * e.nodes.size(), 0.0), dT, false, fm,
                            nullptr, nullptr);
            fill_edofs(dof_map, e, 3, edofs);
            for (std::size_t i = 0; i < edofs.size() && i < fm.size(); ++i) {
                if (edofs[i] >= 0) f[static_cast<std::size_t>(edofs[i])] -= fm[i];
            }
            continue;
        }
        const Mat6 D = get_element_constitutive_matrix(model, id, e, *m);
        fill_coords(model, e, coords);
        // The strain of a unit temperature change; dT brings in the actual change at the nodes.
        const Vec6 alpha = get_element_thermal_strain(model, id, e, *m, 1.0);
        std::vector<double> fe = solid_element_thermal_force(ctx, e.type, coords, D, alpha, dT, e.hybrid);
        // the same thickness as the element's stiffness, plane strain included
        const double thickness = plane_thickness_factor(model, id, e.type);
        if (thickness != 1.0)
            for (double& v : fe) v *= thickness;
        fill_edofs(dof_map, e, 3, edofs);
        for (std::size_t i = 0; i < edofs.size() && i < fe.size(); ++i) {
            // A negative entry has no row in f and is passed over.
            if (edofs[i] >= 0) f[static_cast<std::size_t>(edofs[i])] += fe[i];
        }
    }
    return f;
}

}  // namespace quellarion
