/*
 * Scans the materials first, so that a model without a plastic one returns before any element's
 * material is looked up.
 */
#include "model/has_plastic_material.hpp"

#include "model/element_lookup.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

bool is_plastic(const Material& material) {
    // Creep alone also sets inelastic, so the hardening points are needed to tell plasticity
    // apart.
    return material.inelastic && !material.plastic_points.empty();
}

}  // namespace

bool has_plastic_material(const Model& model) {
    bool any = false;
    for (const auto& [name, material] : model.materials) any = any || is_plastic(material);
    if (!any) return false;
    for (const auto& [id, element] : model.elements) {
        const Material* material = nullptr;
        if (try_material_of_element(model, id, material) && is_plastic(*material)) return true;
    }
    return false;
}

}  // namespace quellarion
