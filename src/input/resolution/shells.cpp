/*
 * Prepares shell sections and rejects shell input the solver does not take. One phase rewrites
 * eligible homogeneous sections as single-layer composites; two others check composite candidates,
 * first their layers and analysis type, then the instance sets they are bound to. The last two
 * record whether a temperature field is applied and examine the shell elements themselves. They
 * communicate through the model's section maps, keyed by bare set name, "part::set" or
 * "instance.set", so an entry under the wrong form goes unseen. Refusals are thrown at the first
 * problem, while warnings collect in the model.
 */
#include "input/resolution/shells.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/resolution/steps.hpp"
#include "input/checks/rejection_policy.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/model_queries.hpp"
#include "model/ply_stiffness.hpp"
#include "model/section_lookup.hpp"

namespace quellarion {

namespace {

// An empty table passes as well as one with a single row; two or more rows fail.
bool single_row_anisotropic(const Material& m) { return m.anisotropic && m.anisotropic_table.size() <= 1; }

bool plastic(const Material& m) { return !m.plastic_points.empty(); }

// Temperatures given anywhere in the deck, resolved yet or still pending:
// these phases run before the temperature records reach the model.
bool deck_has_temperatures(const ParseState& state) {
    // Looks at the model's own temperatures, the pending records outside steps and those of the
    // steps. Initial temperatures count too, even if nothing changes them later.
    const StepParseState& ss = step_parse_state(state);
    if (!state.model.temperatures.empty() || !state.model.initial_temperatures.empty() ||
        !ss.base_scalars.empty())
        return true;
    for (const DeckStepContext& c : ss.step_contexts)
        if (!c.scalars.empty()) return true;
    return false;
}

// Reports at the candidate's own section card. It does not return, so callers can use iterators
// afterwards that they tested in the condition before it.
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

bool same_layers(const std::vector<std::pair<double, double>>& a,
                 const std::vector<std::pair<double, double>>& b) {
    return a == b;  // thickness and angle exactly equal, layer by layer
}

// A missing or non-finite thickness is a mismatch. The tolerance is 1e-10 up to t = 1 and grows
// with t above that: for t = 5 it is 5e-10.
bool within_thickness(const Model& model, const std::string& set, double t) {
    const auto it = model.section_thicknesses.find(set);
    return it != model.section_thicknesses.end() && std::isfinite(it->second) &&
           std::abs(it->second - t) <= 1e-10 * std::max(t, 1.0);
}

// Two questions in turn. The elastic law must be plain isotropic, lamina or single-row
// anisotropic. Then a material listed in nonlinear_material_names is refused, unless it is also
// listed for expansion, no temperature is given in the deck, and it has no plastic, hyperfoam or
// hyperelastic data. A material absent from the model's map can still pass through the plain
// isotropic list.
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

// Part sections are kept under "P::E" and instance sets under "P-1.E", so the two cannot be
// confused; a section outside parts uses the set name alone.
std::string composite_key(const std::string& part, const std::string& elset) {
    return part.empty() ? elset : part + "::" + elset;
}

// Gives an eligible section one layer of its full thickness at angle 0, so that it is treated as a
// composite from then on. Candidates that do not qualify are skipped without a message and stay
// homogeneous.
void phase_homogeneous_shells_to_composites(ParseState& state) {
    if (state.switches.keep_homogeneous_shells) return;
    const bool debug = state.switches.debug_composites;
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
        // Both flags describe the whole deck, not this section, so either one leaves the remaining
        // candidates homogeneous as well.
        if (ss.any_step_nlgeom || ss.not_plain_static) continue;
        // Thermal expansion is the only further behaviour the composite takes,
        // and only while no temperature acts.
        if (extra && (ss.expansion_material_names.count(m.name) == 0 || temperatures)) continue;
        // The part name is passed on only for a section read inside a part; otherwise the key is
        // the bare set name.
        const std::string key = composite_key(c.in_part ? c.part : "", c.elset);
        // Layers already stored under this key stay, so a real composite section is not
        // overwritten, and of two candidates with one key the first is kept.
        if (model.shell_layers.count(key) != 0) continue;
        model.shell_layers[key] = {{c.thickness, 0.0}};
        model.shell_layer_materials[key] = {c.material};
        if (!c.in_part) {
            model.composite_sets.insert(c.elset);
            if (!c.orientation.empty()) model.section_orientations[c.elset] = c.orientation;
            continue;
        }
        // The part entry alone reaches no element set of the model, so it is copied to the set of
        // each instance of that part: "P::E" becomes "P-1.E", "P-2.E" and so on.
        for (const InstanceDef& inst : state.instances) {
            if (inst.part != c.part) continue;
            const std::string ik = inst.name + "." + c.elset;
            // An instance without this set is skipped, since a section entry must belong to an
            // existing set; one that already has layers keeps them.
            if (model.elsets.count(ik) == 0 || model.shell_layers.count(ik) != 0) continue;
            model.shell_layers[ik] = model.shell_layers[key];
            model.shell_layer_materials[ik] = model.shell_layer_materials[key];
            model.composite_sets.insert(ik);
            if (!c.orientation.empty()) model.section_orientations[ik] = c.orientation;
        }
        // The part keeps the orientation under the bare set name as well, whether or not an
        // instance took the section.
        const auto part = state.parts.find(c.part);
        if (!c.orientation.empty() && part != state.parts.end())
            part->second.section_orientations[c.elset] = c.orientation;
    }
}

// Loops over the composite candidates, so a deck without them passes even with NLGEOM or a
// non-static step. The model's layer maps must be filled before this runs, because missing layers
// end the checks for that candidate.
void phase_composite_shell_checks(const ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    const Model& model = state.model;
    const bool temperatures = deck_has_temperatures(state);
    for (const CompositeShellCandidate& x : ss.composite_shell_candidates) {
        const std::string key = composite_key(x.part, x.elset);
        if (!x.part.empty()) {
            const auto own = model.shell_layers.find(key);
            // Looks for the same set name used by a section of another part. If P::E has one layer
            // of 0.1 and Q::E one of 0.2, the deck is refused; equal layers pass. A homogeneous
            // section without layers in the other part is not compared.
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
        for (const std::string& m : layers->second)
            if (!layer_material_supported(state, temperatures, m))
                refuse_composite(x, "复合壳仅支持所有铺层使用同一温度无关、无其他材料行为的各向同性线弹性材料");
    }
}

// Confirms that a candidate reached the model as intended: its set exists and is filled, carries
// the expected material and total thickness, is marked composite, and holds S3 or S4 elements
// alone. A candidate from a part is tested once for each instance of that part.
void phase_composite_shell_binding(const ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    const Model& model = state.model;
    for (const CompositeShellCandidate& x : ss.composite_shell_candidates) {
        // The code after each refuse() dereferences the iterators just tested, so this call has to
        // leave the function by throwing.
        const auto refuse = [&x]() { reject_composite_shell_binding(x.source, x.line); };
        std::vector<std::string> bound;
        if (x.part.empty()) {
            bound.push_back(x.elset);
        } else {
            for (const InstanceDef& inst : state.instances)
                if (inst.part == x.part) bound.push_back(inst.name + "." + x.elset);
        }
        // A section in a part that is never instanced is refused too, because nothing in the model
        // carries it.
        if (bound.empty()) refuse();
        const double t = x.total_thickness;
        for (const std::string& n : bound) {
            const auto set = model.elsets.find(n);
            if (set == model.elsets.end() || set->second.empty()) refuse();
            const auto material = model.section_materials.find(n);
            if (material == model.section_materials.end() || material->second != x.material) refuse();
            if (!within_thickness(model, n, t) || model.composite_sets.count(n) == 0) refuse();
            // The set removes repeated ids and gives quick membership tests for the overlap search
            // below.
            const std::set<std::int32_t> members(set->second.begin(), set->second.end());
            for (std::int32_t id : members) {
                const auto e = model.elements.find(id);
                if (e == model.elements.end() || (e->second.type != "S3" && e->second.type != "S4")) refuse();
            }
            // No other section may give these elements another material or thickness.
            for (const auto& [s, mat] : model.section_materials) {
                // For a section from a part the comparison is limited to names with a dot, as the
                // sets being tested have the form "instance.set"; bare names are passed over.
                if (!x.part.empty() && s.find('.') == std::string::npos) continue;
                const auto other = model.elsets.find(s);
                if (other == model.elsets.end() || other->second.empty()) continue;
                const bool overlaps = std::any_of(other->second.begin(), other->second.end(),
                                                  [&](std::int32_t id) { return members.count(id) != 0; });
                if (!overlaps) continue;
                // Sharing elements is accepted when the other section has the same material, the
                // same thickness within tolerance and the composite mark. The section under test
                // meets itself in this loop and passes, having met these conditions above.
                if (mat != x.material || !within_thickness(model, s, t) || model.composite_sets.count(s) == 0)
                    refuse();
            }
        }
    }
}

namespace {

using P3 = std::array<double, 3>;

// Length of the cross product: twice the area of the triangle spanned by a and b, and zero when
// they are parallel.
double cross_length(const P3& a, const P3& b) {
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    return std::sqrt(x * x + y * y + z * z);
}

P3 diff(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The normal the shell kernels build their frame from; zero for a collapsed element.
bool shell_collapsed(const Model& model, const Element& e) {
    std::vector<P3> x;
    for (std::int32_t id : e.nodes) {
        const auto it = model.nodes.find(id);
        if (it == model.nodes.end()) return false;  // refused elsewhere
        x.push_back(it->second);
    }
    // Two coordinates are enough for this line element. Distances are summed from the first node,
    // so one node apart from it makes the sum positive. Writing the test as !(len > ...) also
    // counts NaN as collapsed.
    if (e.type == "SAX2") {
        double len = 0.0;
        for (std::size_t i = 1; i < x.size(); ++i) len += std::hypot(x[i][0] - x[0][0], x[i][1] - x[0][1]);
        return !(len > 1e-30);
    }
    if (x.size() < 3) return true;
    // scale is the largest distance from the first node, the element's own measure of size; zero
    // means that the nodes coincide.
    double scale = 0.0;
    for (const P3& p : x) scale = std::max(scale, std::sqrt(std::pow(p[0] - x[0][0], 2) + std::pow(p[1] - x[0][1], 2) +
                                                         std::pow(p[2] - x[0][2], 2)));
    if (!(scale > 0.0)) return true;
    // Four nodes use the two diagonals, other counts the first three nodes. For a unit square the
    // diagonals are (1, 1, 0) and (-1, 1, 0), so n = 2, and with scale * scale = 2 the limit is
    // 2e-12.
    const double n = x.size() == 4 ? cross_length(diff(x[2], x[0]), diff(x[3], x[1]))
                                   : cross_length(diff(x[1], x[0]), diff(x[2], x[0]));
    // Both sides grow with length squared, so the verdict does not depend on the unit of length or
    // the element's size.
    return !(n > 1e-12 * scale * scale);
}

bool quadratic_shell(const std::string& t) { return t == "S8R" || t == "S8R5" || t == "STRI65" || t == "SAX2"; }

// The element's own source and line are reported; the throw keeps the caller from going on with an
// element it has just refused.
[[noreturn]] void refuse_shell(const Element& e, InputErrorCode code, const std::string& parameter,
                               const std::string& detail) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = "*ELEMENT";
    d.parameter = parameter;
    d.source = e.source;
    d.line = e.line;
    d.detail = detail;
    throw InputError(std::move(d));
}

}  // namespace

// Initial temperatures alone leave the flag false; one record not marked initial, inside a step or
// outside, sets it. phase_shell_elements reads the flag, so this has to run before it.
void phase_shell_temperature_field(ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    bool applied = false;
    for (const PendingScalar& s : ss.base_scalars) applied = applied || !s.initial;
    for (const DeckStepContext& c : ss.step_contexts)
        for (const PendingScalar& s : c.scalars) applied = applied || !s.initial;
    state.model.temperature_field_applied = applied;
}

// Walks the shells in id order, so the first element that fails decides which error is reported.
// Refusals about the element come before the laminate check, and the warnings for missing
// thickness and missing recovery come last.
void phase_shell_elements(ParseState& state) {
    Model& model = state.model;
    if (!final_element_types(state).any(is_shell)) return;
    // One NLGEOM step is enough, since the same elements serve the whole analysis; the steps are
    // not judged separately.
    bool nlgeom = model.nlgeom;
    for (const StepDef& s : model.steps) nlgeom = nlgeom || s.nlgeom;
    bool temperature_change = !model.temperatures_unchanged || model.temperature_field_applied;
    // These hold the set names already handled, so a set of thousands of elements gives one
    // warning of each kind and one laminate check. Elements whose set name is empty share a single
    // entry.
    std::set<std::string> thickness_warned, recovery_warned, laminate_checked;
    for (const auto& [id, e] : model.elements) {
        if (!is_shell(e.type)) continue;
        const std::string set = elset_of_element(model, id);
        const Material* mat = nullptr;
        const bool has_mat = try_material_of_element(model, id, mat) && mat != nullptr;
        if (quadratic_shell(e.type)) {
            if (nlgeom)
                refuse_shell(e, InputErrorCode::UNSUPPORTED_PARAMETER, "TYPE=" + e.type,
                             "单元类型 " + e.type + " 只按线弹性求解，不能用于 NLGEOM 分析步（单元 " +
                                 std::to_string(id) + "）");
            if (has_mat && plastic(*mat))
                refuse_shell(e, InputErrorCode::UNSUPPORTED_PARAMETER, "TYPE=" + e.type,
                             "单元类型 " + e.type + " 只按线弹性求解，不能用塑性材料 " + mat->name + "（单元 " +
                                 std::to_string(id) + "）");
        }
        if (shell_collapsed(model, e))
            refuse_shell(e, InputErrorCode::INVALID_ELEMENT_GEOMETRY, "TYPE=" + e.type,
                         "壳单元 " + std::to_string(id) + " 退化（节点共线或重合，没有法向），不能求解");
        // The insert stands last in the chain, so a set is marked as checked only once an element
        // with 3 or 4 nodes and complete layer data has turned up.
        if ((e.nodes.size() == 3 || e.nodes.size() == 4) && model.shell_layers.count(set) != 0 && model.shell_layer_materials.count(set) != 0 &&
            laminate_checked.insert(set).second) {
            const auto& mats = model.shell_layer_materials.at(set);
            const auto& plies = model.shell_layers.at(set);
            std::string bad;
            // With 2 materials for 3 plies, bad is filled here and the loop below does not run.
            // Surplus materials are not an error by number, but they are tested like the rest.
            if (mats.size() < plies.size()) bad = "（铺层材料少于铺层）";
            for (std::size_t k = 0; k < mats.size() && bad.empty(); ++k) {
                const auto m = model.materials.find(mats[k]);
                std::array<double, 9> Q{};
                double g13 = 0, g23 = 0;
                // The stiffness values are discarded; what counts is whether ply_material_Q can
                // produce them. The first material that is missing or fails ends the loop and is
                // named in the error.
                if (m == model.materials.end() || !ply_material_Q(m->second, Q, g13, g23)) bad = mats[k];
            }
            if (!bad.empty()) {
                InputDiagnostic d;
                d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
                d.keyword = "*SHELL SECTION";
                d.parameter = "COMPOSITE";
                d.source = e.source;
                d.line = e.line;
                d.detail = "复合壳 ELSET " + set + " 的铺层材料 " + bad + " 不能给出平面应力铺层刚度";
                throw InputError(std::move(d));
            }
        }
        // The set is marked only after the thickness lookup fails. This does not stop the run: the
        // warning tells the user which value is assumed.
        if (find_section_value(model.section_thicknesses, set) == nullptr && thickness_warned.insert(set).second) {
            InputWarning w;
            w.keyword = "*ELEMENT";
            w.source = e.source;
            w.line = e.line;
            w.message = "壳单元集 " + (set.empty() ? std::string("(无)") : set) + " 没有截面厚度，按 1.0 计算";
            model.warnings.push_back(std::move(w));
        }
        // STRI65 and SAX2 are reported whatever the load, S8R and S8R5 only when
        // temperature_change holds. The warning gives the type and line of the first such element
        // in the set.
        const bool zero_recovery = e.type == "STRI65" || e.type == "SAX2" ||
                                   ((e.type == "S8R" || e.type == "S8R5") && temperature_change);
        if (zero_recovery && recovery_warned.insert(set).second) {
            InputWarning w;
            w.keyword = "*ELEMENT";
            w.source = e.source;
            w.line = e.line;
            w.message = "单元集 " + (set.empty() ? std::string("(无)") : set) + " 的 " + e.type +
                        " 单元不恢复单元节点应变与应力（输出为零）";
            model.warnings.push_back(std::move(w));
        }
    }
}

}  // namespace quellarion
