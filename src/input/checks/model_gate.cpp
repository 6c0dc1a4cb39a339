/*
 * Adjusts the parsed model in place before it is solved: cohesive contact pairs become
 * small-sliding, used creep and viscoelastic materials get a yield point, and warnings about
 * hybrid bricks are queued. The functions share nothing but the model inside ParseState. The two
 * that resolve an element's material open an ElementPropertyScope before the first lookup.
 */
#include "input/checks/model_gate.hpp"

#include <set>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/resolution/model_resolution.hpp"
#include "materials/material_eval.hpp"
#include "model/element_lookup.hpp"

namespace quellarion {

namespace {

const Material* material_of(const Model& model, std::int32_t id) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, id, m)) return nullptr;
    return m;
}

}  // namespace

void phase_cohesive_pairs_small_sliding(ParseState& state) {
    Model& model = state.model;
    for (ContactPairDef& pair : model.contact_pairs) {
        const auto it = model.interactions.find(pair.interaction);
        // A pair that names an undefined interaction is left as it is.
        if (it == model.interactions.end() || !it->second.cohesive_given) continue;
        pair.small_sliding = true;
    }
}

void phase_creep_material_preparation(ParseState& state) {
    Model& model = state.model;
    bool any = false;
    for (const auto& [name, m] : model.materials) any = any || m.creep || m.viscoelastic;
    if (!any) return;
    const ElementPropertyScope scope(model, true);
    // A material no element uses is never integrated; it stays as read.
    std::set<std::string> used;
    for (const auto& [id, e] : model.elements)
        if (const Material* m = material_of(model, id)) used.insert(m->name);
    for (auto& [name, m] : model.materials) {
        if (used.count(m.name) == 0 || (!m.creep && !m.viscoelastic)) continue;
        // A yield stress never reached routes the material through the return mapping.
        m.inelastic = true;
        m.hardening = "ISOTROPIC";
        // Replaces any points already present. The refusal table's real_hardening treats a first
        // stress of 1e200 or more as no plasticity, so this value is not mistaken for a yield
        // curve.
        m.plastic_points = {PlasticPoint{1e300, 0.0, 0.0}};
    }
}

void phase_hybrid_element_warning(ParseState& state) {
    Model& model = state.model;
    if (!final_element_types(state).has("C3D8RH") && !final_element_types(state).has("C3D8IH")) return;
    const ElementPropertyScope scope(model, true);
    std::set<std::string> reported;
    std::vector<InputWarning> warnings;
    for (const auto& [id, e] : model.elements) {
        if (e.type != "C3D8RH" && e.type != "C3D8IH") continue;
        if (reported.count(e.type) != 0) continue;
        const Material* m = material_of(model, id);
        if (m == nullptr || m->hyperelastic || m->hyperfoam) continue;
        double E = 0.0, nu = 0.0;
        eval_elastic(*m, element_prop_temperature(model, e), E, nu);
        // The type is marked only once a suitable element is found, so a hyperelastic element met
        // first does not hide a later elastic one.
        reported.insert(e.type);
        InputWarning w;
        w.keyword = "*ELEMENT";
        w.source = model.deck_path;
        w.line = 0;
        // The limit is 0.49 less 1e-9, so a ratio that rounding leaves just below 0.49 still gets
        // the first text.
        w.message = nu >= 0.48999999899999996
                        ? e.type + " nu>=0.49 使用 C3D8 u-p 常值压力杂交（每单元 1 压力 DOF）"
                        : e.type + " 可压缩材料(nu<0.49) 按对应 C3D8R/C3D8I 位移公式求解，非 Abaqus u-p 杂交";
        warnings.push_back(std::move(w));
    }
    for (InputWarning& w : warnings) model.warnings.push_back(std::move(w));
}

}  // namespace quellarion
