/*
 * Turns the initial stresses of the elements into nodal forces that oppose them. Each stressed
 * element takes one of three ways: a two-node beam gets a pair of axial forces, other structural
 * elements are passed over, and continuum elements get a force vector from a kernel suited to
 * their type. That vector is scaled by the plane thickness and scattered to the global DOFs.
 * Entries that name an absent element are skipped.
 */
#include "assembly/initial_stress_load.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "assembly/element_dofs.hpp"
#include "assembly/element_stiffness.hpp"
#include "elements/plane/plane_incompatible.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/linear/solid_thermal_force.hpp"
#include "materials/material_eval.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// The section area of a beam's set; an instance-qualified set name falls back
// to the part after its first point.
bool beam_area(const Model& model, std::int32_t id, double& area) {
    const std::string set = elset_of_element(model, id);
    auto it = model.section_areas.find(set);
    if (it == model.section_areas.end()) {
        const auto dot = set.find('.');
        // The full name is tried first. Only the first point splits it: "A.B.C" is looked up again
        // as "B.C".
        if (dot != std::string::npos) it = model.section_areas.find(set.substr(dot + 1));
    }
    if (it == model.section_areas.end()) return false;
    area = it->second;
    return true;
}

void add_beam_axial(std::vector<double>& f, const Model& model, const DofMap& map, std::int32_t id,
                    const Element& e, double s11) {
    double A = 0.0;
    // A beam without a positive area adds nothing and raises no error.
    if (!beam_area(model, id, A) || !(A > 0.0)) return;
    const auto& x0 = model.nodes.at(e.nodes[0]);
    const auto& x1 = model.nodes.at(e.nodes[1]);
    const double d[3] = {x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]};
    const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(L > 0.0)) return;
    for (int c = 0; c < 3; ++c) {
        const int g0 = gdof(map, e.nodes[0], c + 1);
        const int g1 = gdof(map, e.nodes[1], c + 1);
        // Tension pulls the ends towards each other: A = 2 and s11 = 100 on a beam along +x give v
        // = 200, added at the first node and taken off at the second. The length only normalises
        // the direction.
        const double v = A * s11 * d[c] / L;
        if (g0 >= 0) f[static_cast<std::size_t>(g0)] += v;
        if (g1 >= 0) f[static_cast<std::size_t>(g1)] -= v;
    }
}

// Minus the integral of B^T s over the element, per unit thickness for plane types.
bool continuum_force(const KernelContext& ctx, const Model& model, std::int32_t id, const Element& e, const NodeCoords& coords,
                     const Vec6& s, std::vector<double>& fe) {
    const std::string& t = e.type;
    const ElementTraits& traits = traits_of(e);
    if (traits.is_one_of(ElementKind::CPE4I, ElementKind::CPS4I)) {
        const Material* m = nullptr;
        // This branch is the only one that needs the material's stiffness; without a material the
        // element is left out of the load.
        if (!try_material_of_element(model, id, m)) return false;
        fe = initial_force_cpe4i(t, coords, get_element_constitutive_matrix(model, id, e, *m), s);
        return true;
    }
    if (traits.is_one_of(ElementKind::CPE4, ElementKind::CPE4R, ElementKind::CPS4, ElementKind::CPS4R)) {
        // The kernel adds to what fe holds, so the previous element's values must be cleared
        // first.
        fe.assign(3 * coords.size(), 0.0);
        add_plane_elastic_initial_stress_force(t, coords, s, fe);
        for (double& v : fe) v = -v;
        return true;
    }
    // With D = I and a "thermal strain" of -s at unit change, the thermal kernel
    // integrates -B^T s with the element's own rule and components.
    Mat6 identity{};
    // Step 7 walks the diagonal of a 6 x 6 matrix stored in a row: 0, 7, 14 up to 35.
    for (int i = 0; i < 6; ++i) identity[static_cast<std::size_t>(7 * i)] = 1.0;
    const Vec6 minus_s{-s[0], -s[1], -s[2], -s[3], -s[4], -s[5]};
    // A change of 1 at every node interpolates to 1 throughout the element, so the stress is
    // uniform.
    fe = solid_element_thermal_force(ctx, t, coords, identity, minus_s, std::vector<double>(coords.size(), 1.0),
                                     false);
    return true;
}

}  // namespace

std::vector<double> assemble_initial_stress_load(const KernelContext& ctx, const Model& model, const DofMap& dof_map) {
    std::vector<double> f(static_cast<std::size_t>(dof_map.ndof > 0 ? dof_map.ndof : 0), 0.0);
    if (model.initial_stresses.empty()) return f;
    NodeCoords coords;
    std::vector<double> fe;
    std::vector<int> edofs;
    for (const auto& [id, stress] : model.initial_stresses) {
        auto it = model.elements.find(id);
        if (it == model.elements.end()) continue;
        const Element& e = it->second;
        // Has to precede the structural skip, which would otherwise drop these beams too.
        if (is_beam(e.type) && e.nodes.size() == 2) {
            add_beam_axial(f, model, dof_map, id, e, stress[0]);
            continue;
        }
        if (is_structural_skip_solid(e.type)) continue;
        fill_coords(model, e, coords);
        const Vec6 s{stress[0], stress[1], stress[2], stress[3], stress[4], stress[5]};
        // On success fe has been wholly overwritten, so reusing the buffer carries nothing over
        // between elements.
        if (!continuum_force(ctx, model, id, e, coords, s, fe)) continue;
        // the same thickness as the element's stiffness, once
        const double thickness = plane_thickness_factor(model, id, e.type);
        // The plane kernels work per unit thickness: at 0.5, a force of -40 becomes -20.
        if (thickness != 1.0)
            for (double& v : fe) v *= thickness;
        // Three DOFs per node, plane types included, to match the layout of fe.
        fill_edofs(dof_map, e, 3, edofs);
        for (std::size_t i = 0; i < edofs.size() && i < fe.size(); ++i) {
            if (edofs[i] >= 0) f[static_cast<std::size_t>(edofs[i])] += fe[i];
        }
    }
    return f;
}

}  // namespace quellarion
