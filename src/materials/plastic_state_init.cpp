/*
 * Builds the starting point states of a nonlinear run. The element map is emptied and refilled
 * with one entry per model element, whose point count comes from the type table. The points start
 * value-initialised, and only those of an element whose material has creep law 3 then get a
 * computed anand_s. That value depends on the element's mean temperature, so the temperatures must
 * be in the model before the call.
 */
#include "materials/plastic_state_init.hpp"

#include <algorithm>
#include <map>

#include "materials/creep.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"

namespace quellarion {

int get_num_gauss_points(const std::string& type) {
    static const std::map<std::string, int> counts = {
        {"C3D8R", 1},  {"C3D4", 1},   {"CPE3", 1},   {"CPS3", 1},   {"CAX3", 1},
        {"C3D6", 2},   {"CPE4", 4},   {"CPS4", 4},   {"CAX4", 4},   {"CPE4I", 4},
        {"CPS4I", 4},  {"CAX4R", 4},  {"C3D10", 4},  {"C3D10M", 4}, {"C3D15", 6},
        {"C3D20", 27}, {"S4", 20},    {"S3", 5},     {"S4R", 5},    {"S3R", 5},
        {"B31", 25},   {"B21", 25},   {"B33", 25},   {"B23", 25},
    };
    const auto it = counts.find(type);
    return it == counts.end() ? 8 : it->second;
}

void init_plastic_state(const Model& model, PlasticState& state) {
    state.elements.clear();
    // Without such a material no element's lookup can find one (a frame's
    // recovery starts its states afresh every frame).
    const bool anand = std::any_of(model.materials.begin(), model.materials.end(), [](const auto& entry) {
        return entry.second.creep && entry.second.creep_law == 3;
    });
    for (const auto& [id, element] : model.elements) {
        std::vector<GaussPointState> points(
            static_cast<std::size_t>(get_num_gauss_points(element.type)));
        const Material* material = nullptr;
        if (anand && try_material_of_element(model, id, material) && material && material->creep &&
            material->creep_law == 3) {
            // The constants are adjusted on a copy, since the model is read only and other
            // elements may use the same material at other temperatures.
            Material at_temperature = *material;
            apply_creep_constants_at_temperature(
                at_temperature, element_mean_temperature(model, element, true));
            // The floor keeps the starting resistance above zero when the constant is zero or
            // negative.
            const double s0 = std::max(at_temperature.creep_constant(anand_s0), 1e-30);
            for (GaussPointState& p : points) p.anand_s = s0;
        }
        // The ids ascend: each goes in at the end.
        state.elements.emplace_hint(state.elements.end(), id, ElementState{})->second.point_states = std::move(points);
    }
}

}  // namespace quellarion
