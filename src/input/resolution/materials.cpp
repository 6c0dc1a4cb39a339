/*
 * Refuses decks whose materials ask for something the chosen elements, steps or constraints cannot
 * solve. The functions take a const ParseState, add nothing to it, and stop at the first violation
 * through refuse, so the order of the checks decides which message the user sees.
 * run_end_of_deck_phases calls the foam and hyperelastic requirements before contact resolution,
 * the hyperelastic element types after it, and the remaining two checks near the end, once sets,
 * sections and steps are final. Materials reach elements either through element_materials, built
 * here from the section entries, or through the shared lookup try_material_of_element.
 */
#include "input/resolution/materials.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/text.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/deck/keyword_canon.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/checks/rejection_policy.hpp"
#include "model/built_kernels.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/plane_stress_contact.hpp"

namespace quellarion {

namespace {

// Never returns, so callers need no return or else after a refusal; code following a call may rely
// on the refused condition being false.
[[noreturn]] void refuse(const ParseState& state, InputErrorCode code, const std::string& keyword,
                         const std::string& parameter, const DeckSite& site, const std::string& detail) {
    refuse_at_deck_line(state, code, keyword, parameter, site.source, site.line, detail);
}

// The site of the first material in name order, or the deck without a line.
DeckSite first_site(const ParseState& state, const std::map<std::string, DeckSite>& sites) {
    if (sites.empty()) return {state.deck_path, 0};
    return sites.begin()->second;
}

// A material flagged as both foam and hyperelastic is left to the hyperelastic checks alone.
bool pure_hyperfoam(const Material& m) { return m.hyperfoam && !m.hyperelastic; }

// A coefficient that is not a number counts as an expansion.
bool expands(const Material& m) { return m.expansion_coefficient != 0.0 || std::isnan(m.expansion_coefficient); }

// One list serves both foam and hyperelastic materials, so a type added here is admitted by both
// checks. The match is exact and case-sensitive.
bool hyper_capable(const std::string& type) {
    static const std::set<std::string> kTypes = {"C3D4",  "C3D6",   "C3D8",   "C3D8R", "C3D8I",
                                                 "C3D8RH", "C3D8IH", "C3D10", "DC3D10"};
    return kTypes.count(type) != 0;
}

// Narrower than hyper_capable: tetrahedra and wedges may carry foam, but not once a foam in the
// model expands with temperature.
bool thermal_foam_capable(const std::string& type) {
    static const std::set<std::string> kTypes = {"C3D8", "C3D8R", "C3D8I", "C3D8RH", "C3D8IH"};
    return kTypes.count(type) != 0;
}

// The material of each element: section entries in set-name order, the
// first whose set holds the element and whose material exists (as written,
// else upper-cased). Elements without one are left out.
std::map<std::int32_t, const Material*> element_materials(const Model& model) {
    // The pointers borrow from model.materials and stay valid only while those entries remain in
    // the model.
    std::map<std::int32_t, const Material*> out;
    for (const auto& [set_name, material_name] : model.section_materials) {
        const auto set = model.elsets.find(set_name);
        if (set == model.elsets.end()) continue;
        auto mat = model.materials.find(material_name);
        if (mat == model.materials.end()) mat = model.materials.find(ascii_upper(material_name));
        if (mat == model.materials.end()) continue;
        // emplace leaves an existing entry alone, which is what makes the first section win. If
        // sets A and B both hold element 7, it keeps A's material; assigning through [] would give
        // it B's.
        for (std::int32_t id : set->second) out.emplace(id, &mat->second);
    }
    return out;
}

void hyperfoam_requirements(const ParseState& state) {
    const Model& model = state.model;
    bool any = false, thermal = false;
    for (const auto& [name, m] : model.materials) {
        if (!pure_hyperfoam(m)) continue;
        any = true;
        // Gathered over the whole model: one expanding foam puts the elements of every pure foam
        // under the narrower type list. A one-row expansion table does not count by itself, so
        // with a coefficient of 0 and no orthotropic expansion the foam stays non-thermal, while
        // two rows count whatever the coefficient is.
        thermal = thermal || expands(m) || m.orthotropic_expansion || m.expansion_table.size() >= 2;
    }
    if (!any) return;
    // One site serves every foam refusal below, so the line reported may belong to a different
    // foam than the one that broke the rule.
    const DeckSite site = first_site(state, step_parse_state(state).hyperfoam_definition_sites);
    const auto refuse_foam = [&](const std::string& parameter, const std::string& detail) {
        refuse(state, InputErrorCode::UNSUPPORTED_PARAMETER, "*HYPERFOAM", parameter, site, detail);
    };
    for (const StepDef& step : model.steps) {
        if (!step.nlgeom) refuse_foam("NLGEOM", "存在泡沫材料定义时要求 NLGEOM=YES");
        if (step.procedure != "STATIC") refuse_foam("ANALYSIS", "泡沫仅支持静力步");
    }
    // The model flag is required besides the flag of each step; with an empty step list the loop
    // above tests nothing and this is the only NLGEOM check.
    if (!model.nlgeom) refuse_foam("NLGEOM", "存在泡沫材料定义时要求 NLGEOM=YES");
    if (!model.contact_pairs.empty() || !model.ties.empty() || !model.rigid_bodies.empty())
        refuse_foam("CONSTRAINT", "泡沫不支持接触、TIE 或刚体");
    const std::map<std::int32_t, const Material*> materials = element_materials(model);
    // Gives null both for an element without a material and for one whose material is not a pure
    // foam, so the loops below pass over either.
    const auto foam_of = [&](std::int32_t id) -> const Material* {
        const auto it = materials.find(id);
        return it != materials.end() && pure_hyperfoam(*it->second) ? it->second : nullptr;
    };
    // A separate pass ahead of the general type check: an expanding foam on C3D4 is refused here
    // under TEMPERATURE, although hyper_capable would accept that type.
    if (thermal) {
        for (const auto& [id, e] : model.elements)
            if (foam_of(id) != nullptr && !thermal_foam_capable(e.type))
                refuse_foam("TEMPERATURE", "热泡沫本刀仅支持 C3D8、C3D8R、C3D8I 及 C3D8RH/C3D8IH 类型名");
    }
    for (const auto& [id, e] : model.elements) {
        const Material* m = foam_of(id);
        if (m == nullptr) continue;
        if (!hyper_capable(e.type))
            refuse_foam("ELEMENT TYPE", "泡沫本刀仅支持 C3D8、C3D8R、C3D8I、C3D4、C3D6 及 C3D10");
        // Tested through the elements, so a foam with such a combination that no element uses is
        // not refused here.
        if (m->inelastic || m->anisotropic || m->hill)
            refuse_foam("MATERIAL", "本刀泡沫不支持塑性、各向异性或势函数");
    }
}

bool any_hyperelastic(const Model& model) {
    for (const auto& [name, m] : model.materials)
        if (m.hyperelastic) return true;
    return false;
}

DeckSite hyper_site(const ParseState& state) {
    return first_site(state, step_parse_state(state).hyperelastic_definition_sites);
}

void hyperelastic_requirements(const ParseState& state) {
    const Model& model = state.model;
    if (!any_hyperelastic(model)) return;
    const DeckSite site = hyper_site(state);
    const auto refuse_hyper = [&](const std::string& parameter, const std::string& detail) {
        refuse(state, InputErrorCode::UNSUPPORTED_PARAMETER, "*HYPERELASTIC", parameter, site, detail);
    };
    for (const StepDef& step : model.steps) {
        if (!step.nlgeom || !model.nlgeom) refuse_hyper("NLGEOM", "存在超弹性材料时要求 NLGEOM=YES");
        if (step.procedure != "STATIC") refuse_hyper("ANALYSIS", "超弹性仅支持静力步");
    }
    // Covers an empty step list, where the loop above never looks at the model flag.
    if (model.steps.empty() && !model.nlgeom) refuse_hyper("NLGEOM", "存在超弹性材料时要求 NLGEOM=YES");
    // Goes by material rather than by element: a forbidden combination is refused even if no
    // element uses the material.
    for (const auto& [name, m] : model.materials) {
        if (!m.hyperelastic) continue;
        if (m.inelastic || m.anisotropic || m.hill)
            refuse_hyper("MATERIAL", "超弹性不支持塑性、各向异性或势函数");
        // Stricter than the foam rule: a single table row is enough, even with a coefficient of 0.
        if (expands(m) || !m.expansion_table.empty() || m.orthotropic_expansion)
            refuse_hyper("TEMPERATURE", "超弹性热膨胀尚未实现");
    }
}

}  // namespace

void phase_hyper_requirements(const ParseState& state) {
    hyperfoam_requirements(state);
    hyperelastic_requirements(state);
}

// Kept apart from phase_hyper_requirements because it runs later, after the contact phases;
// whatever those refuse is reported before an element type.
void phase_hyperelastic_element_types(const ParseState& state) {
    const Model& model = state.model;
    if (!any_hyperelastic(model)) return;
    const std::map<std::int32_t, const Material*> materials = element_materials(model);
    for (const auto& [id, e] : model.elements) {
        const auto it = materials.find(id);
        if (it == materials.end() || !it->second->hyperelastic || hyper_capable(e.type)) continue;
        refuse(state, InputErrorCode::UNSUPPORTED_PARAMETER, "*HYPERELASTIC", "ELEMENT TYPE", hyper_site(state),
               "超弹性暂仅支持 C3D8/C3D8R/C3D8I/C3D4/C3D6/C3D10 及其杂交元");
    }
}

namespace {

// Continuum types whose nonlinear kernel solves this material faithfully:
// every 3-D path runs the full return mapping (plasticity, creep,
// viscoelasticity); the plane-stress return knows plasticity only, and the
// linear plane elements and the linear fallback nothing of a history. The
// layered shells, the fibre beams and the trusses know plasticity only.
bool inelastic_continuum_built(const std::string& t, const Material& m, bool nlgeom) {
    // A false result is not yet a refusal. A purely elastic material on a shell also gets false,
    // and the caller then skips it because it finds no creep, viscoelasticity or plasticity to
    // report.
    const bool plastic = m.inelastic && !m.plastic_points.empty();
    const bool rate = m.creep || m.viscoelastic;
    if (t == "C3D8" || t == "C3D8I" || t == "C3D8IH" || t == "C3D8R" || t == "C3D8RH" ||
        t == "C3D4" || t == "C3D6" || t == "C3D10" || t == "C3D10M")
        return true;
    if (t == "CPE3") return true;
    // Creep without plasticity on CPE4R passes only with NLGEOM; in a small-strain deck both
    // operands are false and the element is refused.
    if (t == "CPE4R") return plastic || nlgeom;
    // The reverse of CPE4R for NLGEOM: a plastic CPE4 passes in a small-strain deck and fails as
    // soon as NLGEOM is on.
    if (t == "CPE4" || t == "CPE4I") return plastic && !nlgeom;
    if (t == "CPS4R" || t == "CPS3") return plastic && !rate;
    if (t == "CPS4" || t == "CPS6" || t == "CPS8") return plastic && !rate && !nlgeom;
    return plastic && !rate && plastic_structural_kernel_built(t);
}

}  // namespace

void refuse_unbuilt_material_behaviours(const ParseState& state) {
    const Model& model = state.model;
    bool any = false;
    for (const auto& [name, m] : model.materials)
        any = any || (m.inelastic && !m.plastic_points.empty()) || m.creep || m.viscoelastic;
    if (!any) return;
    // Elements of a rigid body and discrete elements carry no material response.
    std::set<std::int32_t> rigid;
    for (const RigidBodyDef& body : model.rigid_bodies) {
        const auto set = model.elsets.find(body.elset);
        if (set != model.elsets.end()) rigid.insert(set->second.begin(), set->second.end());
    }
    const StepParseState& ss = step_parse_state(state);
    // One answer for the whole deck: a single NLGEOM step makes the kernel check treat all
    // elements as geometrically nonlinear.
    bool nlgeom = model.nlgeom;
    for (const StepDef& step : model.steps) nlgeom = nlgeom || step.nlgeom;
    const ElementPropertyScope scope(model, true);
    for (const auto& [id, e] : model.elements) {
        const std::string& t = e.type;
        if (t == "SPRING1" || t == "SPRING2" || t == "SPRINGA" || t == "CONN3D2" || rigid.count(id) != 0) continue;
        const Material* m = nullptr;
        // An element without a material is passed over here; refuse_unbuilt_static_features, which
        // phase_unbuilt_features calls first, has already refused it.
        if (!try_material_of_element(model, id, m) || m == nullptr) continue;
        // Hyperelastic and foam materials never take this exit, so adding creep, viscoelasticity
        // or plasticity to one is refused on any element type that gets this far.
        if (!m->hyperelastic && !m->hyperfoam && inelastic_continuum_built(t, *m, nlgeom)) continue;
        const char* keyword = nullptr;
        const char* what = nullptr;
        const std::map<std::string, DeckSite>* sites = nullptr;
        // The order picks the keyword when behaviours combine. Plasticity with creep on CPS4R is
        // reported at *CREEP, which is the part that type cannot solve, since it accepts
        // plasticity alone.
        if (m->creep) {
            keyword = "*CREEP", what = "蠕变", sites = &ss.creep_sites;
        } else if (m->viscoelastic) {
            keyword = "*VISCOELASTIC", what = "黏弹性", sites = &ss.viscoelastic_sites;
        } else if (m->inelastic && !m->plastic_points.empty()) {
            keyword = "*PLASTIC", what = "塑性", sites = &ss.plastic_sites;
        } else {
            continue;
        }
        const auto site = sites->find(m->name);
        refuse(state, InputErrorCode::UNSUPPORTED_KEYWORD, keyword, "",
               site == sites->end() ? DeckSite{state.deck_path, 0} : site->second,
               "材料 " + m->name + " 的 " + keyword + "（" + what + "）需要增量（非线性）求解，尚未实现，不能求解（单元 " +
                   std::to_string(id) + "）：单元类型 " + t + " 没有该材料的非线性单元核");
    }
}

}  // namespace quellarion

namespace quellarion {

namespace {

bool plastic_definition(const Material& m) { return m.inelastic && !m.plastic_points.empty(); }

// The incremental path's triggers that the deck shows, as the step path
// decides them: a plastic material on a stiffness element, NLGEOM, contact
// pairs or a nonlinear connector behaviour.
struct IncrementalFacts {
    bool plastic = false;
    bool contact = false;
    bool connectors = false;
    // Plasticity, contact and connectors are facts of the model, so any one of them makes every
    // step incremental; only NLGEOM differs from step to step.
    bool step(const StepDef& s) const { return plastic || contact || connectors || s.nlgeom; }
};

IncrementalFacts incremental_facts(const Model& model) {
    IncrementalFacts f;
    f.contact = !model.contact_pairs.empty();
    // One tabled component or one given limit, in any of the six components of any behaviour, is
    // enough.
    for (const auto& [name, b] : model.connector_behaviors)
        for (std::size_t c = 0; c < 6; ++c)
            f.connectors = f.connectors || !b.tables[c].empty() || b.lower_given[c] || b.upper_given[c];
    bool any = false;
    for (const auto& [name, m] : model.materials) any = any || plastic_definition(m);
    // Contact and connectors are already recorded at this point, so returning early leaves only
    // plastic at false and saves the walk over the elements.
    if (!any) return f;
    std::set<std::int32_t> rigid;
    for (const RigidBodyDef& body : model.rigid_bodies) {
        const auto set = model.elsets.find(body.elset);
        if (set != model.elsets.end()) rigid.insert(set->second.begin(), set->second.end());
    }
    for (const auto& [id, e] : model.elements) {
        const std::string& t = e.type;
        // A plastic material used only by springs, connectors or rigid bodies does not make the
        // steps incremental.
        if (t == "SPRING1" || t == "SPRING2" || t == "SPRINGA" || t == "CONN3D2" || rigid.count(id) != 0) continue;
        const Material* m = nullptr;
        if (try_material_of_element(model, id, m) && m != nullptr && plastic_definition(*m)) {
            f.plastic = true;
            break;
        }
    }
    return f;
}

}  // namespace

void refuse_unsolvable_incremental_models(const ParseState& state) {
    const Model& model = state.model;
    if (model.procedure == "HEAT") return;
    const IncrementalFacts f = incremental_facts(model);
    // Each incremental step with its hard-contact exception decided once.
    std::vector<std::pair<PlaneStressStepFacts, bool>> steps;
    for (const StepDef& s : model.steps) {
        if (!f.step(s)) continue;
        // Filled by position, so the order must follow the declaration of PlaneStressStepFacts.
        // Stabilisation is passed on here although it does not by itself make a step incremental.
        const PlaneStressStepFacts facts{f.contact, s.nlgeom, s.stabilize, f.connectors};
        steps.emplace_back(facts, plane_stress_contact_exception(model, facts));
    }
    // With linear steps only, the initial stresses are taken into account, so their check below is
    // skipped as well.
    if (steps.empty()) return;
    for (const auto& [id, e] : model.elements) {
        if (!is_plane_stress(e.type)) continue;
        // A type can be acceptable in one step and refused in another, so each incremental step is
        // tried; the refusal names the element's own line.
        for (const auto& [facts, exception] : steps) {
            const PlaneStressRefusal refusal = plane_stress_incremental_refusal(e.type, facts, exception);
            if (refusal == PlaneStressRefusal::none) continue;
            refuse(state, InputErrorCode::UNSUPPORTED_PARAMETER, "*ELEMENT", "PLANE STRESS",
                   DeckSite{e.source, e.line}, plane_stress_refusal_text(e.type, refusal));
        }
    }
    if (model.initial_stresses.empty()) return;
    const StepParseState& ss = step_parse_state(state);
    // All refusals below share the site of the first pending card, whichever element they concern.
    const DeckSite site = ss.pending_initial_stresses.empty() ? DeckSite{state.deck_path, 0}
                                                              : ss.pending_initial_stresses.front().site;
    for (const auto& [id, s] : model.initial_stresses) {
        const auto it = model.elements.find(id);
        // Only CPE4 and C3D8 go on to the material test. An id that names no element passes this
        // line and is left to the lookup that follows.
        bool refused = it != model.elements.end() && it->second.type != "CPE4" && it->second.type != "C3D8";
        const Material* m = nullptr;
        if (!refused && !try_material_of_element(model, id, m)) refused = true;
        // Plasticity alone does not refuse the stress: it takes plastic points, ISOTROPIC
        // hardening and a Hill potential together. A C3D8 with plain isotropic plasticity
        // therefore passes.
        if (!refused && m != nullptr) {
            // A stress at the yield stress itself is left to the run, which
            // meets it on the increment path.
            refused = m->hyperelastic || m->hyperfoam || m->creep || m->viscoelastic || m->mullins ||
                      (!m->plastic_points.empty() && m->hardening == "ISOTROPIC" && m->hill);
        }
        if (!refused) continue;
        refuse(state, InputErrorCode::UNSUPPORTED_PARAMETER, "*INITIAL CONDITIONS", "TYPE=STRESS", site,
               "初始应力目前只在线性静力步计入；本步走增量（塑性材料/NLGEOM/接触/稳定化/非线性连接器）路径，"
               "初始应力会被忽略，暂不支持（见 docs/feature_benchmarks/known_gaps.md KG-068）");
    }
}

}  // namespace quellarion
