/*
 * Takes shell sections through three passes that share the layer tables, composite_sets and
 * section_orientations in the model. The first turns homogeneous sections with lamina or
 * anisotropic material into one-layer composites, filed under a part key and again under each
 * instance's set name. The second goes over the sections read as composite and refuses step types,
 * layer materials or reused set names that are not supported. The third confirms that each such
 * section ended up on real S3 or S4 elements with the expected material and total thickness.
 * Refusals are thrown, so the first failing section ends the pass.
 */
#include "input/end_of_deck_shells.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/env_switches.hpp"
#include "base/input_diagnostics.hpp"
#include "input/end_of_deck_steps.hpp"
#include "input/rejection_policy.hpp"

namespace quellarion {

namespace {

// An empty table passes too; only a second row disqualifies the material.
bool single_row_anisotropic(const Material& m) { return m.anisotropic && m.anisotropic_table.size() <= 1; }

bool plastic(const Material& m) { return !m.plastic_points.empty(); }

// Temperatures given anywhere in the deck, resolved yet or still pending:
// these phases run before the temperature records reach the model.
bool deck_has_temperatures(const ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    if (!state.model.temperatures.empty() || !state.model.initial_temperatures.empty() ||
        !ss.base_scalars.empty())
        return true;
    // Only the presence of records counts, so a step that prescribes a temperature of zero still
    // makes this true.
    for (const DeckStepContext& c : ss.step_contexts)
        if (!c.scalars.empty()) return true;
    return false;
}

[[noreturn]] void refuse_composite(const CompositeShellCandidate& c, const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
    d.keyword = "*SHELL SECTION";
    d.parameter = "COMPOSITE";
    d.source = c.source;
    d.line = c.line;
    d.detail = detail;
    throw InputError(std::move(d));
}

// The order of the layers matters, and no tolerance is applied: the same plies listed in reverse
// count as different.
bool same_layers(const std::vector<std::pair<double, double>>& a,
                 const std::vector<std::pair<double, double>>& b) {
    return a == b;  // thickness and angle exactly equal, layer by layer
}

// The tolerance is absolute up to a thickness of 1 and relative above it: 1e-10 for t = 0.5, 2e-10
// for t = 2. A set with no recorded thickness, or a non-finite one, fails.
bool within_thickness(const Model& model, const std::string& set, double t) {
    const auto it = model.section_thicknesses.find(set);
    return it != model.section_thicknesses.end() && std::isfinite(it->second) &&
           std::abs(it->second - t) <= 1e-10 * std::max(t, 1.0);
}

// The material must first be of an accepted kind: plain isotropic elastic, lamina or single-row
// anisotropic. If it is also listed as nonlinear, it passes only when expansion is among its
// behaviours, no temperature is given and it has no plastic, hyperfoam or hyperelastic data. A
// name absent from the model can still pass through the plain elastic table.
bool layer_material_supported(const ParseState& state, bool temperatures, const std::string& name) {
    const StepParseState& ss = step_parse_state(state);
    const auto plain = ss.plain_isotropic_elastic.find(name);
    const auto it = state.model.materials.find(name);
    const Material* m = it == state.model.materials.end() ? nullptr : &it->second;
    const bool kind = (plain != ss.plain_isotropic_elastic.end() && plain->second) ||
                      (m != nullptr && (m->lamina || single_row_anisotropic(*m)));
    if (!kind) return false;
    if (ss.nonlinear_material_names.count(name) == 0) return true;
    return ss.expansion_material_names.count(name) != 0 && !temperatures &&
           (m == nullptr || (!plastic(*m) && !m->hyperfoam && !m->hyperelastic));
}

}  // namespace

// Set SKIN in part PLATE becomes PLATE::SKIN, which stays distinct from the dotted instance name
// PLATE-1.SKIN. Without a part the bare set name is the key.
std::string composite_key(const std::string& part, const std::string& elset) {
    return part.empty() ? elset : part + "::" + elset;
}

// Candidates that do not qualify are skipped rather than refused, and stay homogeneous. Setting
// QLR_HOMOG_ANISO_ISO turns the whole conversion off.
void phase_homogeneous_shells_to_composites(ParseState& state) {
    if (env_flag_set("QLR_HOMOG_ANISO_ISO")) return;
    const bool debug = env_flag_set("QLR_COMP_DBG");
    const StepParseState& ss = step_parse_state(state);
    Model& model = state.model;
    const bool temperatures = deck_has_temperatures(state);
    for (const HomogeneousShellCandidate& c : ss.homogeneous_shell_candidates) {
        const auto found = model.materials.find(c.material);
        if (debug)
            std::fprintf(stderr, "HOMOG %s %s found=%d\n", c.part.c_str(), c.elset.c_str(),
                         found != model.materials.end() ? 1 : 0);
        if (found == model.materials.end()) continue;
        const Material& m = found->second;
        const bool lam = m.lamina;
        const bool eng = single_row_anisotropic(m) && !plastic(m) && !m.hyperelastic && !m.hyperfoam;
        const bool extra = ss.nonlinear_material_names.count(m.name) != 0;
        if (debug)
            std::fprintf(stderr, "HOMOG2 lam=%d eng=%d nl=%d ns=%d extra=%d\n", lam ? 1 : 0, eng ? 1 : 0,
                         ss.any_step_nlgeom ? 1 : 0, ss.not_plain_static ? 1 : 0, extra ? 1 : 0);
        if (!lam && !eng) continue;
        // These are the same two step conditions under which phase_composite_shell_checks refuses
        // a composite, so such a section is left unconverted.
        if (ss.any_step_nlgeom || ss.not_plain_static) continue;
        // Thermal expansion is the only further behaviour the composite takes,
        // and only while no temperature acts.
        if (extra && (ss.expansion_material_names.count(m.name) == 0 || temperatures)) continue;
        const std::string key = composite_key(c.in_part ? c.part : "", c.elset);
        // Layers already filed under this key win, so a second candidate for the same set changes
        // nothing.
        if (model.shell_layers.count(key) != 0) continue;
        // The single layer carries the full thickness at angle zero: a 1.5 thick shell becomes
        // {1.5, 0}.
        model.shell_layers[key] = {{c.thickness, 0.0}};
        model.shell_layer_materials[key] = {c.material};
        // Outside a part the set name is already the one the model uses, so no instance copies are
        // needed.
        if (!c.in_part) {
            model.composite_sets.insert(c.elset);
            if (!c.orientation.empty()) model.section_orientations[c.elset] = c.orientation;
            continue;
        }
        // Elements of a part are reached through sets named instance.set, so each instance of the
        // part gets its own copy of the layers. Instances whose set is missing, or already
        // layered, are passed over.
        for (const InstanceDef& inst : state.instances) {
            if (inst.part != c.part) continue;
            const std::string ik = inst.name + "." + c.elset;
            if (model.elsets.count(ik) == 0 || model.shell_layers.count(ik) != 0) continue;
            model.shell_layers[ik] = model.shell_layers[key];
            model.shell_layer_materials[ik] = model.shell_layer_materials[key];
            model.composite_sets.insert(ik);
            if (!c.orientation.empty()) model.section_orientations[ik] = c.orientation;
        }
        // The part keeps the orientation under its bare set name as well, next to the copies made
        // for the instances.
        const auto part = state.parts.find(c.part);
        if (!c.orientation.empty() && part != state.parts.end())
            part->second.section_orientations[c.elset] = c.orientation;
    }
}

void phase_composite_shell_checks(const ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    const Model& model = state.model;
    const bool temperatures = deck_has_temperatures(state);
    for (const CompositeShellCandidate& x : ss.composite_shell_candidates) {
        const std::string key = composite_key(x.part, x.elset);
        if (!x.part.empty()) {
            const auto own = model.shell_layers.find(key);
            // Looks for other parts that have a section on a set of the same name. If such a part
            // has layers, they must equal this section's layers exactly; a part without layers
            // under that name is no conflict.
            for (const auto& [name, part] : state.parts) {
                if (name == x.part || part.section_materials.count(x.elset) == 0) continue;
                const auto other = model.shell_layers.find(composite_key(name, x.elset));
                if (other == model.shell_layers.end()) continue;
                if (own == model.shell_layers.end() || !same_layers(own->second, other->second))
                    refuse_composite(x, "复合壳截面名跨部件复用，当前输入展平无法保证逐部件厚度与输出侧");
            }
        }
        if (ss.any_step_nlgeom)
            refuse_composite(x, "同材各向同性复合壳目前仅经 NLGEOM=NO 隔离金标验证；大变形明确拒绝");
        if (ss.not_plain_static)
            refuse_composite(x, "同材各向同性复合壳目前仅支持普通静力步，不支持传热或其他分析");
        // The layers of a section read inside a part sit under its part key;
        // looking under the bare name alone would pass them untested.
        const auto layers = model.shell_layer_materials.find(key);
        if (layers == model.shell_layer_materials.end()) continue;
        // Each layer is tested on its own, and one unsupported material refuses the whole section.
        for (const std::string& m : layers->second)
            if (!layer_material_supported(state, temperatures, m))
                refuse_composite(x, "复合壳仅支持所有铺层使用同一温度无关、无其他材料行为的各向同性线弹性材料");
    }
}

// Works on the final model sets, so the instances and their sets must already be in place. The
// bound names are the bare set for a section outside any part, or one instance.set per instance of
// its part.
void phase_composite_shell_binding(const ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    const Model& model = state.model;
    for (const CompositeShellCandidate& x : ss.composite_shell_candidates) {
        // The code after each call uses the iterator just tested, so this must not return.
        const auto refuse = [&x]() { reject_composite_shell_binding(x.source, x.line); };
        std::vector<std::string> bound;
        if (x.part.empty()) {
            bound.push_back(x.elset);
        } else {
            for (const InstanceDef& inst : state.instances)
                if (inst.part == x.part) bound.push_back(inst.name + "." + x.elset);
        }
        // Reached when the section belongs to a part that has no instance.
        if (bound.empty()) refuse();
        const double t = x.total_thickness;
        for (const std::string& n : bound) {
            const auto set = model.elsets.find(n);
            if (set == model.elsets.end() || set->second.empty()) refuse();
            const auto material = model.section_materials.find(n);
            if (material == model.section_materials.end() || material->second != x.material) refuse();
            if (!within_thickness(model, n, t) || model.composite_sets.count(n) == 0) refuse();
            // Drops repeated element ids and makes the overlap test below a quick lookup.
            const std::set<std::int32_t> members(set->second.begin(), set->second.end());
            for (std::int32_t id : members) {
                const auto e = model.elements.find(id);
                if (e == model.elements.end() || (e->second.type != "S3" && e->second.type != "S4")) refuse();
            }
            // No other section may give these elements another material or thickness.
            for (const auto& [s, mat] : model.section_materials) {
                // For a section inside a part, only instance-qualified names are compared; bare
                // names are passed over.
                if (!x.part.empty() && s.find('.') == std::string::npos) continue;
                const auto other = model.elsets.find(s);
                if (other == model.elsets.end() || other->second.empty()) continue;
                const bool overlaps = std::any_of(other->second.begin(), other->second.end(),
                                                  [&](std::int32_t id) { return members.count(id) != 0; });
                if (!overlaps) continue;
                // Overlap alone is allowed. The other section must agree in material, thickness
                // and composite status, which the section itself does when the loop reaches it.
                if (mat != x.material || !within_thickness(model, s, t) || model.composite_sets.count(s) == 0)
                    refuse();
            }
        }
    }
}

}  // namespace quellarion
