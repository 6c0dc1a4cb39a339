/*
 * Chooses and computes the stiffness matrix of one element and answers the questions assembly asks
 * about elements. Structural types go to their own routine, hybrid hexahedra to a formulation in E
 * and nu, and the remaining solids to a general routine fed with a constitutive matrix and
 * hourglass settings. Nodal transforms are applied last on each path. The callers are expected to
 * filter out elements that bear no stiffness beforehand.
 */
#include "assembly/element_stiffness.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "assembly/element_dofs.hpp"
#include "assembly/rigid_bodies.hpp"
#include "elements/linear/hex8_hybrid.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "structural/structural_elements.hpp"

namespace quellarion {

namespace {

bool has_plastic_definition(const Material& m) {
    return m.inelastic && !m.plastic_points.empty();
}

bool is_c3d8r_type(const Element& e) { return traits_of(e).is_one_of(ElementKind::C3D8R, ElementKind::C3D8RH); }

}  // namespace

bool scaled_by_plane_thickness(const std::string& t) {
    return is_plane_stress(t) ||
           element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE3, ElementKind::CPE4I, ElementKind::CPE4R);
}

// Gives 1.0 both for types that do not scale with thickness and for sections that state none, so
// callers can multiply without a check.
double plane_thickness_factor(const Model& model, std::int32_t element_id, const std::string& type) {
    if (!scaled_by_plane_thickness(type)) return 1.0;
    const auto it = model.section_thicknesses.find(elset_of_element(model, element_id));
    return it == model.section_thicknesses.end() ? 1.0 : it->second;
}

// Springs, connectors, masses and rigid or coupling elements have no matrix here, nor do ordinary
// elements that belong to a rigid body.
bool is_stiffness_bearing(const Model& model, std::int32_t element_id, const Element& element) {
    const ElementTraits& t = traits_of(element);
    if (t.is_one_of(ElementKind::SPRING1, ElementKind::SPRING2, ElementKind::SPRINGA, ElementKind::CONN3D2)) return false;
    if (t.is_one_of(ElementKind::MASS, ElementKind::R2D2, ElementKind::R3D4, ElementKind::R3D3, ElementKind::ROTARYI,
                    ElementKind::DCOUP3D)) {
        return false;
    }
    return !is_rigid_body_element(model, element_id);
}

const Material& material_of_element(const Model& model, std::int32_t element_id) {
    const Material* material = nullptr;
    // Throwing here means callers can use the returned reference without a null check.
    if (!try_material_of_element(model, element_id, material) || material == nullptr) {
        throw std::runtime_error("单元未找到材料截面: " + std::to_string(element_id));
    }
    return *material;
}

// The order of the tests sets the precedence: an explicit enhanced flag wins for any type, then a
// differing choice on the section, then the switch in the context. Only if none decides do
// hyperelastic and hyperfoam materials default to enhanced.
bool c3d8r_effective_enhanced(const KernelContext& ctx, const Element& element, const Material& material) {
    if (element.hourglass_enhanced) return true;
    if (!is_c3d8r_type(element)) return false;
    // A HOURGLASS choice other than ENHANCED on the section controls means stiffness.
    if (element.hourglass_given) return false;
    if (ctx.assembly->hyper_hourglass_stiffness) return false;
    return material.hyperelastic || material.hyperfoam;
}

// Ratio of the shear modulus at T0 to that at the current temperature. With G0 = 80 and G = 40 the
// factor is 2, which brings an hourglass stiffness proportional to G back to its value at T0.
double c3d8r_hourglass_initial_modulus_factor(const KernelContext& ctx, const Model& model, const Element& element,
                                              const Material& material) {
    if (!is_c3d8r_type(element)) return 1.0;
    if (c3d8r_effective_enhanced(ctx, element, material) || material.hyperfoam) return 1.0;
    const double T0 = element_mean_temperature(model, element, true);
    const double T = element_prop_temperature(model, element);
    // Written as a negated comparison so that a NaN temperature also ends in the neutral factor
    // 1.0.
    if (!(std::abs(T - T0) > 1e-30)) return 1.0;
    const Mat6 D0 = eval_elasticity_matrix(material, T0);
    const Mat6 D = eval_elasticity_matrix(material, T);
    // Entries 21, 28 and 35 are the last three diagonal terms of the 6 x 6 matrix stored by rows,
    // such as 3 * 6 + 3 = 21; their mean serves as shear modulus.
    const double G0 = (D0[21] + D0[28] + D0[35]) / 3.0;
    const double G = (D[21] + D[28] + D[35]) / 3.0;
    if (G0 > 0.0 && G > 0.0) return G0 / G;
    return 1.0;
}

// Only beams and shells among the structural types carry rotations; the other structural types and
// solids use 3.
int element_ke_dofs_per_node(const Element& element) {
    return is_structural_skip_solid(element.type) && (is_beam(element.type) || is_shell(element.type)) ? 6 : 3;
}

// Fills ke and returns its DOFs per node. The DOF list must be built with this number, not with
// that of the model, or the sizes will not agree.
int assembly_element_ke(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                        const NodeTransforms& transforms, std::vector<double>& ke) {
    if (is_structural_skip_solid(element.type)) {
        ke = structural_element_stiffness(ctx, model, element_id, element);
        const int d = element_ke_dofs_per_node(element);
        if (!transforms.empty()) transform_element_stiffness(model, element, transforms, d, ke);
        return d;
    }

    // Reused per thread so that the hot loop does not allocate per element.
    thread_local NodeCoords coords;
    if (element_uses_c3d8_hybrid_up(model, element_id, element)) {
        const Material& material = material_of_element(model, element_id);
        double E = 0.0, nu = 0.0;
        eval_elastic(material, element_prop_temperature(model, element), E, nu);
        fill_coords(model, element, coords);
        ke = c3d8_up_hybrid_stiffness(coords, E, nu);
    } else {
        const Material& material = material_of_element(model, element_id);
        const Mat6 D = get_element_constitutive_matrix(model, element_id, element, material);
        fill_coords(model, element, coords);
        const double hg = c3d8r_hourglass_initial_modulus_factor(ctx, model, element, material) *
                          element.hourglass_scale;
        const bool enhanced = c3d8r_effective_enhanced(ctx, element, material);
        solid_element_stiffness(ctx, element.type, coords, D, enhanced, hg, element.hybrid, ke);
        if (scaled_by_plane_thickness(element.type)) {
            auto it = model.section_thicknesses.find(elset_of_element(model, element_id));
            if (it != model.section_thicknesses.end() && it->second != 1.0) {
                // The matrix is linear in thickness, so a thickness of 0.5 halves each entry.
                for (double& v : ke) v *= it->second;
            }
        }
    }
    if (!transforms.empty()) transform_element_stiffness(model, element, transforms, 3, ke);
    return 3;
}

bool model_uses_plastic_elements(const Model& model) {
    // Every element's material is one of the model's: without a plastic one
    // no element needs the walk below (a search of the sections each).
    bool any_plastic = false;
    for (const auto& [name, m] : model.materials) any_plastic = any_plastic || has_plastic_definition(m);
    if (!any_plastic) return false;
    for (const auto& [id, e] : model.elements) {
        if (traits_of(e).is_one_of(ElementKind::SPRING1, ElementKind::SPRING2, ElementKind::SPRINGA,
                                   ElementKind::CONN3D2))
            continue;
        if (is_rigid_body_element(model, id)) continue;
        const Material* material = nullptr;
        try {
            material = &material_of_element(model, id);
        } catch (const std::exception&) {
            // An element without a material must not end this query, so the exception is swallowed
            // and the search goes on.
            continue;
        }
        if (has_plastic_definition(*material)) return true;
    }
    return false;
}

bool model_has_structural_field_gps(const Model& model) {
    for (const auto& [id, e] : model.elements) {
        if (is_structural_skip_solid(e.type)) return true;
    }
    return false;
}

}  // namespace quellarion
