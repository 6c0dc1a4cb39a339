/*
 * Rejects a parsed model whose mix of elements, materials, contact and step options has not been
 * matched against Abaqus results. The combination gate gathers model-wide facts once in a
 * GateFacts and hands them to a fixed series of checks; the first check that fails ends the phase
 * by throwing, so their order decides which message the user sees. Separate phases limit element
 * types and check creep materials, and the last one only appends warnings. Each phase opens an
 * ElementPropertyScope before it looks up the material of an element. Most checks just read the
 * model, but the cohesive contact check switches pairs to small sliding, and the creep phase
 * rewrites the plasticity data of the materials it accepts.
 */
#include "input/end_of_deck_gate.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/end_of_deck.hpp"
#include "input/end_of_deck_steps.hpp"
#include "input/rejection_policy.hpp"
#include "materials/material_eval.hpp"
#include "model/built_kernels.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// Shared reason text for combinations that are turned away simply because no reference result
// exists, with no measured deviation to quote.
const char* const kUnbenchmarkedCooperation = "无金标";

// Answers that several checks need, computed once per gate run so that they do not each walk the
// steps and materials again. The census pointer is borrowed, so the census has to outlive this
// struct.
struct GateFacts {
    bool nlgeom_anywhere = false;
    bool has_contact_pairs = false;
    bool any_viscoelastic = false;
    bool any_creep = false;
    // The model's element types: checks that act on some types only skip
    // their walk over the elements when none of them is present.
    const ElementTypeCensus* types = nullptr;
};

// Every flag is an "anywhere in the deck" answer. One NLGEOM step out of three sets
// nlgeom_anywhere for the whole model, and a creep material sets any_creep even if no element uses
// it.
GateFacts gate_facts(const Model& model, const ElementTypeCensus& types) {
    GateFacts f;
    f.types = &types;
    f.nlgeom_anywhere = model.nlgeom;
    for (const StepDef& s : model.steps) f.nlgeom_anywhere = f.nlgeom_anywhere || s.nlgeom;
    f.has_contact_pairs = !model.contact_pairs.empty();
    for (const auto& [name, m] : model.materials) {
        f.any_viscoelastic = f.any_viscoelastic || m.viscoelastic;
        f.any_creep = f.any_creep || m.creep;
    }
    return f;
}

// The coefficient test is written as a negated equality, so a NaN coefficient counts as expansion
// too instead of slipping through as zero.
bool has_expansion(const Material& m) {
    return !(m.expansion_coefficient == 0.0) || !m.expansion_table.empty() || m.orthotropic_expansion;
}

// The 1e200 limit separates a true yield stress from the 1e300 placeholder that
// phase_creep_material_rules writes. Only the first plastic point is looked at: a first stress of
// 250 is real hardening, 1e300 is not.
bool real_hardening(const Material& m) {
    return m.inelastic && !m.plastic_points.empty() && m.plastic_points.front().stress < 1e200;
}

// A table with a single row is a constant, so dependence on temperature starts at two rows.
bool temperature_dependent_elastic(const Material& m) {
    return m.youngs_modulus_table.size() >= 2 || m.poisson_ratio_table.size() >= 2;
}

// The hybrid variant keeps the type string C3D8 and differs only in the flag, so comparing the
// type alone would let it pass as the plain brick.
bool plain_c3d8(const Element& e) { return e.type == "C3D8" && !e.hybrid; }

// Gives null when no material can be found for the element. Callers must test for that, and they
// differ in what it means: most skip the element, a few refuse it.
const Material* material_of(const Model& model, std::int32_t id) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, id, m)) return nullptr;
    return m;
}

// A node without an initial condition starts at 0, so prescribing 20 on such a node counts as a
// temperature change of 20.
double initial_temperature(const Model& model, std::int32_t node) {
    const auto it = model.initial_temperatures.find(node);
    return it == model.initial_temperatures.end() ? 0.0 : it->second;
}

// Compares prescribed temperatures with the initial value of the same node, not with each other.
// Initial 20 and a step value of 20 is no change; initial 20 and a step value of 80 is one. Nodes
// without a prescribed value are not looked at.
bool temperature_change(const Model& model) {
    for (const auto& [node, t] : model.temperatures)
        if (std::fabs(t - initial_temperature(model, node)) > 1e-12) return true;
    for (const StepDef& s : model.steps)
        for (const auto& [node, t] : s.temperature_values)
            if (std::fabs(t - initial_temperature(model, node)) > 1e-12) return true;
    return false;
}

// DIRECT disqualifies a step here as well, although its procedure is still STATIC. Checks that
// accept fixed increments therefore test the fields themselves.
bool plain_static_step(const StepDef& s) {
    return !s.visco && !s.stabilize && !s.direct && s.procedure == "STATIC";
}

// Callers rely on this not returning: several use a pointer right after the branch that refuses
// its null case. The function it calls must therefore throw on every path, because returning from
// a noreturn function is undefined.
[[noreturn]] void refuse(const Model& model, const std::string& keyword, const std::string& parameter,
            const std::string& feature, const std::string& reason) {
    reject_unbenchmarked_combination(model.deck_path, keyword, parameter, feature, reason);
}

[[noreturn]] void refuse_direct(const Model& model, const std::string& keyword, const std::string& parameter,
                                const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
    d.keyword = keyword;
    d.parameter = parameter;
    d.source = model.deck_path;
    d.line = 0;
    d.detail = detail;
    throw InputError(std::move(d));
}

// Makes two independent walks, both only under NLGEOM. The first concerns expanding solids and
// runs only if some temperature really changes; the second concerns C3D8I and applies whether or
// not temperatures change.
void check_c3d8i_and_expansion(const Model& model, const GateFacts& f) {
    if (!f.nlgeom_anywhere) return;
    if (temperature_change(model)) {
        for (const auto& [id, e] : model.elements) {
            if (!is_solid(e.type)) continue;
            const Material* m = material_of(model, id);
            if (m == nullptr || !has_expansion(*m)) continue;
            // The accepted case is the narrow one: a non-hybrid C3D8 with constant isotropic
            // elasticity and constant isotropic expansion. One-row tables still pass as constants;
            // a second row in any of the three tables makes the element fail.
            const bool plain = plain_c3d8(e) && !m->inelastic && !m->creep && !m->viscoelastic && !m->hyperelastic &&
                               !m->hyperfoam && !m->anisotropic && !m->orthotropic_expansion &&
                               m->youngs_modulus_table.size() < 2 && m->poisson_ratio_table.size() < 2 &&
                               m->expansion_table.size() < 2;
            if (!plain)
                refuse(model, "*EXPANSION", "NLGEOM",
                       e.type + " + NLGEOM + *EXPANSION + 温度变化（非 C3D8 常各向同性线弹性）",
                       "仅 C3D8 常各向同性线弹性已通过 k29_th 对标，C3D8R(E 43%)/塑性(S 2.4%) 等仍拒绝（KG-029）");
        }
    }
    for (const auto& [id, e] : model.elements) {
        if (e.type != "C3D8I" || e.hybrid) continue;
        const Material* m = material_of(model, id);
        // Hyperelastic and hyperfoam C3D8I elements are left alone here, since the refusal below
        // is about departures from linear elasticity in the other materials.
        if (m == nullptr || m->hyperelastic || m->hyperfoam) continue;
        if (m->anisotropic || m->orthotropic_expansion || temperature_dependent_elastic(*m) ||
            !(m->expansion_coefficient == 0.0) || m->expansion_table.size() >= 2 ||
            (m->inelastic && !m->plastic_points.empty()) || m->creep || m->viscoelastic || m->hill)
            refuse(model, "*ELEMENT", "TYPE=C3D8I",
                   "C3D8I + NLGEOM + 非纯线弹性材料（塑性/热膨胀/温度相关/蠕变/黏弹/各向异性）",
                   "退回 C3D8 F-bar 无不兼容模态，KG-027");
    }
}

// Tries the exact name first, then a set whose name ends in a dot plus the name, so CORE finds
// PART-1.CORE. With several such sets the first one in map order wins. The result points into the
// model's own map and is null if nothing matches.
const std::vector<std::int32_t>* reactivated_set(const Model& model, const std::string& name) {
    if (const auto it = model.elsets.find(name); it != model.elsets.end()) return &it->second;
    const std::string tail = "." + name;
    // The length test comes first because the subtraction in compare would wrap around for a set
    // name shorter than the tail. It also demands at least one character before the dot.
    for (const auto& [set, ids] : model.elsets)
        if (set.size() > name.size() + 1 && set.compare(set.size() - tail.size(), tail.size(), tail) == 0) return &ids;
    return nullptr;
}

// Elements brought back by ADD must be C3D8 or C3D4 with a constant linear elastic material, no
// expansion and no initial stress. An unknown set name is refused, whereas an id in the set that
// has no element is passed over.
void check_model_change(const Model& model, const GateFacts& f) {
    const char* const k = "*MODEL CHANGE";
    for (const StepDef& s : model.steps) {
        if (s.added_elsets.empty()) continue;
        if (f.nlgeom_anywhere)
            refuse(model, k, "ADD", "*MODEL CHANGE, ADD + NLGEOM", "大变形无应变重激活需按当前构形重建参考构形，未实现");
        if (f.has_contact_pairs) refuse(model, k, "ADD", "*MODEL CHANGE, ADD + 接触", kUnbenchmarkedCooperation);
        for (const std::string& name : s.added_elsets) {
            const std::vector<std::int32_t>* ids = reactivated_set(model, name);
            // refuse does not return, so ids is non-null in the loop that follows.
            if (ids == nullptr) refuse(model, k, "ADD", "*MODEL CHANGE, ADD " + name, "单元集不存在");
            for (std::int32_t id : *ids) {
                const auto it = model.elements.find(id);
                if (it == model.elements.end()) continue;
                const Element& e = it->second;
                if (e.type != "C3D8" && e.type != "C3D4")
                    refuse(model, k, "ADD", "*MODEL CHANGE, ADD + " + e.type, "只对 C3D8/C3D4 有金标");
                const Material* m = material_of(model, id);
                // Here an element without a material is refused, unlike in most of the other
                // checks, because its behaviour on reactivation cannot be judged.
                if (m == nullptr || m->hyperelastic || m->hyperfoam || m->anisotropic || m->inelastic || m->creep ||
                    m->viscoelastic || temperature_dependent_elastic(*m) || has_expansion(*m))
                    refuse(model, k, "ADD", "*MODEL CHANGE, ADD + 非线弹性/热膨胀材料", "重激活单元状态与热应变参考未实现");
                if (model.initial_stresses.count(id) != 0)
                    refuse(model, k, "ADD", "*MODEL CHANGE, ADD + *INITIAL CONDITIONS, TYPE=STRESS",
                           kUnbenchmarkedCooperation);
            }
        }
    }
}

// Whether a perturbation step occurred comes from the step parse state, passed in as a flag. Such
// a step is accepted only as the sole step of a model with linear materials, no NLGEOM and no
// contact pairs.
void check_perturbation(const Model& model, const GateFacts& f, bool perturbation_seen) {
    if (!perturbation_seen) return;
    const char* const k = "*STEP";
    if (model.steps.size() > 1)
        refuse(model, k, "PERTURBATION", "*STEP, PERTURBATION + 多个分析步", "摄动步载荷不累积，QLR 按普通步累积");
    // All materials in the deck count, even those no element refers to, so an unused hyperelastic
    // card is enough for the refusal.
    bool nonlinear = f.any_creep || f.any_viscoelastic;
    for (const auto& [name, m] : model.materials)
        nonlinear = nonlinear || m.inelastic || m.hyperelastic || m.hyperfoam || m.mullins;
    if (nonlinear)
        refuse(model, k, "PERTURBATION", "*STEP, PERTURBATION + 非线性材料", "摄动步按基态线性化材料，QLR 按非线性求解");
    if (f.nlgeom_anywhere) refuse(model, k, "PERTURBATION", "*STEP, PERTURBATION + NLGEOM=YES", "摄动步忽略 NLGEOM");
    if (f.has_contact_pairs)
        refuse(model, k, "PERTURBATION", "*STEP, PERTURBATION + *CONTACT PAIR", "摄动步接触状态冻结");
}

// The viscous stabilization is built for small-strain steps only: under
// NLGEOM the refusal names the step's *STATIC line.
void check_stabilize_and_visco(const Model& model, const GateFacts& f, const std::vector<DeckSite>& static_sites) {
    for (std::size_t i = 0; i < model.steps.size(); ++i) {
        const StepDef& s = model.steps[i];
        // Stabilization is tested before VISCO, so a step with both is judged by the stabilization
        // rules alone.
        if (s.stabilize) {
            if (f.nlgeom_anywhere) {
                InputDiagnostic d;
                d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
                d.keyword = "*STATIC";
                d.parameter = "STABILIZE";
                d.source = model.deck_path;
                // The site list is read with the step's own index, so it has to be in step order.
                // When an entry is absent or has no line number, the diagnostic keeps the deck
                // path as its source.
                if (i < static_sites.size() && static_sites[i].line > 0) {
                    d.source = static_sites[i].source;
                    d.line = static_sites[i].line;
                }
                d.detail = "组合「*STATIC, STABILIZE + NLGEOM=YES」尚未通过 Abaqus 对标（覆盖矩阵 mx_stab_n1* 差 2.6%~3.9%），明确拒绝";
                throw InputError(std::move(d));
            }
            if (f.has_contact_pairs)
                refuse(model, "*STATIC", "STABILIZE", "*STATIC, STABILIZE + *CONTACT PAIR", "覆盖矩阵 mx_stab_n0c 差 1.5%");
            // Only the default factor 0.0002 is accepted, within 1e-12 to absorb number parsing;
            // 0.0005 is refused. A step with continue_step set is exempt from this test, whatever
            // factor it holds.
            if (!s.continue_step && std::fabs(s.stabilize_factor - 0.0002) > 1e-12)
                refuse(model, "*STATIC", "STABILIZE", "*STATIC, STABILIZE=<耗散能分数>（非默认值）",
                       "Abaqus 按收敛历史自适应调整阻尼，QLR 为常值，stab_frac_lin_pr 差 4.5%");
        } else if (s.visco) {
            if (f.has_contact_pairs)
                refuse(model, "*VISCO", "CONTACT", "*VISCO + *CONTACT PAIR", "覆盖矩阵 mx_visco/crp/ve_n0c 差 1.5%~1.9%");
            // This uses the temperatures_unchanged flag stored in the model and not the
            // node-by-node comparison of temperature_change.
            if (f.nlgeom_anywhere && !model.temperatures_unchanged)
                refuse(model, "*VISCO", "TEMPERATURE", "*VISCO + NLGEOM=YES + 温度变化", "NLGEOM 的 E 不含热应变，visco_cs00811");
        }
    }
}

// The accepted case is C3D8 with linear elastic viscoelasticity. The material walk refuses on any
// material in the deck that is not linear elastic, while the element walk looks only at elements
// whose own material is viscoelastic.
void check_viscoelastic_nlgeom(const Model& model, const GateFacts& f) {
    if (!f.nlgeom_anywhere || !f.any_viscoelastic) return;
    const auto refuse_v3 = [&model] {
        refuse(model, "*VISCOELASTIC", "NLGEOM", "*VISCOELASTIC + NLGEOM=YES（非 C3D8 或含塑性/蠕变）",
               "只有 C3D8 线弹性黏弹 mx_ve_n1 通过；mx_ve_n1p 无金标");
    };
    for (const auto& [name, m] : model.materials)
        if (m.hyperelastic || m.hyperfoam || m.anisotropic || m.inelastic || m.creep || temperature_dependent_elastic(m))
            refuse_v3();
    for (const auto& [id, e] : model.elements) {
        const Material* m = material_of(model, id);
        if (m != nullptr && m->viscoelastic && !plain_c3d8(e)) refuse_v3();
    }
}

// If the deck has both creep and viscoelastic materials, the message names *CREEP. The facts are
// model-wide, so the two features need not meet at the same elements.
void check_rate_dependent_contact(const Model& model, const GateFacts& f) {
    if (!(f.any_creep || f.any_viscoelastic) || !f.has_contact_pairs) return;
    const std::string keyword = f.any_creep ? "*CREEP" : "*VISCOELASTIC";
    refuse(model, keyword, "CONTACT", keyword + " + *CONTACT PAIR", "覆盖矩阵 mx_crp/ve_n0c 差 1.5%~1.9%");
}

bool any_positive(const std::array<double, 6>& values) {
    for (double v : values)
        if (v > 0.0) return true;
    return false;
}

bool any_true(const std::array<bool, 6>& values) {
    for (bool v : values)
        if (v) return true;
    return false;
}

bool any_step_not_plain_static(const Model& model) {
    for (const StepDef& s : model.steps)
        if (!plain_static_step(s)) return true;
    return false;
}

// Makes three passes: behaviors with nonlinear elasticity tables, sections of type BUSHING, then
// behaviors with stops. A behavior with both tables and stops is thus reported under its tables
// first. The first and third passes judge the behavior definition itself, without asking which
// elements use it.
void check_connectors(const Model& model, const GateFacts& f) {
    const std::string nonplain = "非普通 *STATIC 步（VISCO/STABILIZE/DIRECT/HEAT）";
    for (const auto& [name, b] : model.connector_behaviors) {
        bool tables = false;
        // An array of empty tables means plain linear elasticity; one filled component is enough
        // to make the behavior nonlinear.
        for (const auto& t : b.tables) tables = tables || !t.empty();
        if (!tables) continue;
        const char* const k = "*CONNECTOR ELASTICITY";
        const std::string head = "*CONNECTOR ELASTICITY, NONLINEAR + ";
        if (f.nlgeom_anywhere) refuse(model, k, "NONLINEAR", head + "NLGEOM=YES", "无金标（有限转动下分量方向）");
        if (f.has_contact_pairs) refuse(model, k, "NONLINEAR", head + "*CONTACT PAIR", kUnbenchmarkedCooperation);
        if (any_positive(b.damping)) refuse(model, k, "NONLINEAR", head + "*CONNECTOR DAMPING", kUnbenchmarkedCooperation);
        if (b.constitutive_reference)
            refuse(model, k, "NONLINEAR", head + "*CONNECTOR CONSTITUTIVE REFERENCE", kUnbenchmarkedCooperation);
        if (any_step_not_plain_static(model)) refuse(model, k, "NONLINEAR", head + nonplain, kUnbenchmarkedCooperation);
    }
    for (const auto& [key, section] : model.connector_sections) {
        bool bushing = false;
        for (const std::string& t : section.connection_types) bushing = bushing || t == "BUSHING";
        if (!bushing) continue;
        std::string upper = section.behavior;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The upper-case form is tried first and the name as written second, so the lookup works
        // whichever way the behavior map was keyed. A section whose behavior is not found passes.
        auto it = model.connector_behaviors.find(upper);
        if (it == model.connector_behaviors.end()) it = model.connector_behaviors.find(section.behavior);
        if (it != model.connector_behaviors.end() && it->second.constitutive_reference)
            refuse(model, "*CONNECTOR CONSTITUTIVE REFERENCE", "BUSHING", "BUSHING + *CONNECTOR CONSTITUTIVE REFERENCE",
                   "CS01678 无摩擦变体 S 差 2.4%");
    }
    for (const auto& [name, b] : model.connector_behaviors) {
        // A stop counts as present once either limit is given for any of the six components.
        if (!any_true(b.lower_given) && !any_true(b.upper_given)) continue;
        const char* const k = "*CONNECTOR STOP";
        if (f.nlgeom_anywhere) refuse(model, k, "NLGEOM", "*CONNECTOR STOP + NLGEOM=YES", kUnbenchmarkedCooperation);
        if (f.has_contact_pairs) refuse(model, k, "CONTACT", "*CONNECTOR STOP + *CONTACT PAIR", kUnbenchmarkedCooperation);
        if (any_positive(b.damping))
            refuse(model, k, "DAMPING", "*CONNECTOR STOP + *CONNECTOR DAMPING", kUnbenchmarkedCooperation);
        if (any_step_not_plain_static(model))
            refuse(model, k, "STEP", "*CONNECTOR STOP + " + nonplain, kUnbenchmarkedCooperation);
    }
}

// Every face element of the surface that exists satisfies the test.
template <typename Test>
const Element* first_face_element_failing(const Model& model, const std::string& surface, Test test) {
    // Hands back the first offending element so the caller can name its type. Null means nothing
    // failed, which includes an unknown surface, a surface without faces and faces whose element
    // does not exist.
    const auto s = model.surfaces.find(surface);
    if (s == model.surfaces.end()) return nullptr;
    for (const auto& [id, face] : s->second.faces) {
        const auto e = model.elements.find(id);
        if (e != model.elements.end() && !test(e->second)) return &e->second;
    }
    return nullptr;
}

// Takes the model by non-const reference because an accepted pair is changed at the end of the
// loop. Pairs whose interaction is unknown or has no cohesive behavior are left as they are.
void check_cohesive_contact(Model& model) {
    const char* const k = "*COHESIVE BEHAVIOR";
    for (ContactPairDef& pair : model.contact_pairs) {
        const auto it = model.interactions.find(pair.interaction);
        if (it == model.interactions.end() || !it->second.cohesive_given) continue;
        const SurfaceInteractionDef& inter = it->second;
        // Only surface-to-surface pairs are refused for finite sliding. A node-to-surface pair
        // with finite sliding passes this test and is then treated as small sliding below.
        if (!pair.small_sliding && pair.type.find("SURFACE TO SURFACE") != std::string::npos)
            refuse(model, k, "TYPE", "*COHESIVE BEHAVIOR + 有限滑移面-面接触对",
                   "Abaqus/Standard 本身也不允许（pre：SURFACE-BASED COHESIVE BEHAVIOR CANNOT BE USED WITH "
                   "FINITE-SLIDING, SURFACE-TO-SURFACE CONTACT PAIRS）");
        if (pair.adjust_given) refuse(model, k, "ADJUST", "*COHESIVE BEHAVIOR + *CONTACT PAIR, ADJUST", "无 Abaqus 金标");
        if (inter.augmented_lagrange || inter.pressure_overclosure == "EXPONENTIAL")
            refuse(model, k, "PRESSURE-OVERCLOSURE", "*COHESIVE BEHAVIOR + 非默认压力-过盈", "无 Abaqus 金标");
        // The fields are tested directly because plain_static_step would also turn away DIRECT
        // steps, which cohesive contact accepts.
        for (const StepDef& s : model.steps)
            if (s.procedure != "STATIC" || s.visco || s.stabilize)
                refuse(model, k, "STEP", "*COHESIVE BEHAVIOR + 非普通 *STATIC 分析步", "无 Abaqus 金标");
        // The slave surface is checked before the master, so with bad elements on both sides the
        // message names the slave's type.
        for (const std::string* surface : {&pair.slave, &pair.master})
            if (const Element* e = first_face_element_failing(model, *surface, plain_c3d8))
                refuse(model, k, "ELEMENT TYPE", "*COHESIVE BEHAVIOR + " + e->type + " 接触面", "只有 C3D8 接触面通过对标");
        // Set last, after the pair has passed everything, because the sliding test at the top must
        // see the value the deck gave.
        pair.small_sliding = true;
    }
}

// The material rule applies only under NLGEOM and covers every material in the deck. The element
// rule applies always, but only to slave surfaces; masters are not restricted here.
void check_clearances(const Model& model, const GateFacts& f) {
    if (model.clearances.empty()) return;
    for (const auto& [name, m] : model.materials)
        if ((m.hyperelastic || m.hyperfoam || m.anisotropic || m.creep || m.viscoelastic ||
             temperature_dependent_elastic(m)) &&
            f.nlgeom_anywhere)
            refuse(model, "*CLEARANCE", "NLGEOM", "*CLEARANCE + NLGEOM=YES + 非支持本构材料", "只对线弹性及常规弹塑性 C3D8 对标");
    const auto brick = [](const Element& e) { return e.type == "C3D8" || e.type == "C3D8R" || e.type == "C3D8I"; };
    for (const ClearanceDef& c : model.clearances)
        if (const Element* e = first_face_element_failing(model, c.slave, brick))
            refuse(model, "*CLEARANCE", "ELEMENT TYPE", "*CLEARANCE + " + e->type + " 从面",
                   "只有 C3D8/C3D8R/C3D8I 从面允许尝试 *CLEARANCE");
}

// Only elements that use the damaged material are restricted by type. Contact is refused
// model-wide, even if the contact surfaces lie on other materials.
void check_mullins(const Model& model, const GateFacts& f) {
    for (const auto& [name, m] : model.materials) {
        if (!m.mullins) continue;
        const char* const k = "*MULLINS EFFECT";
        if (!m.hyperelastic) refuse(model, k, "MATERIAL", "*MULLINS EFFECT + 非 *HYPERELASTIC 材料", "只实现了超弹性的 Ogden-Roberts 损伤");
        if (f.has_contact_pairs) refuse(model, k, "CONTACT", "*MULLINS EFFECT + *CONTACT PAIR", "无 Abaqus 金标");
        for (const auto& [id, e] : model.elements) {
            const Material* em = material_of(model, id);
            // Elements are matched to the material by its name, not by address, so m.name has to
            // be unique among the materials for the match to be exact.
            if (em == nullptr || em->name != m.name) continue;
            const std::string& t = e.type;
            // The rigid types are on the list so that a rigid body sharing the material name does
            // not cause a refusal. The general tet10 test would admit C3D10M, so that type is
            // taken out by name.
            const bool ok = t == "R3D4" || t == "R3D3" || t == "R2D2" || t == "C3D8" || is_tet4(t) ||
                            (is_tet10(t) && t != "C3D10M");
            if (!ok) refuse(model, k, "ELEMENT TYPE", "*MULLINS EFFECT + " + t, "只对 C3D8/C3D8H/C3D4/C3D10 对标");
        }
    }
}

void check_multi_material_composites(const Model& model, const GateFacts& f) {
    bool multi = false;
    // Counts layers, not distinct materials: a section with two layers of the same material is
    // treated as a composite as well.
    for (const auto& [set, layers] : model.shell_layers) multi = multi || layers.size() >= 2;
    if (!multi) return;
    if (f.has_contact_pairs) refuse(model, "*SHELL SECTION", "COMPOSITE", "多材料复合壳 + *CONTACT PAIR", "无 Abaqus 金标");
    for (const auto& [id, e] : model.elements) {
        if (e.type != "S3") continue;
        // Contact is refused if any composite section exists, but S3 is refused only when the
        // element's own section has two or more layers.
        const auto it = model.shell_layers.find(elset_of_element(model, id));
        if (it != model.shell_layers.end() && it->second.size() >= 2)
            refuse(model, "*SHELL SECTION", "COMPOSITE", "多材料复合壳 + S3",
                   "S3 弯曲基线本身差 5%（compref_s3_bend），comp_s3_bend 差 5%");
    }
}

// Needs the parse state and not just the model, because the cyclic ties are still held there as
// pending entries. Any shell in the model is refused, whether or not it touches the tied surfaces.
void check_cyclic_symmetry(const ParseState& state, const GateFacts& f) {
    const Model& model = state.model;
    if (state.cyclic_tie_pendings.empty()) return;
    if (f.nlgeom_anywhere) refuse(model, "*TIE", "NLGEOM", "*TIE, CYCLIC SYMMETRY + NLGEOM=YES", "循环对称只支持小变形");
    for (const auto& [id, e] : model.elements)
        if (is_shell(e.type))
            refuse(model, "*TIE", "ELEMENT TYPE", "循环对称 + 壳单元 " + e.type, "cyc_s4 的 U/S/E 差 19%~57%");
}

bool standard_beam_shape(const std::string& shape) {
    return shape == "CIRC" || shape == "RECT" || shape == "I" || shape == "PIPE" || shape == "BOX";
}

void check_end_release_of(const Model& model, const GateFacts& f, std::int32_t id, const Element& e) {
    {
        // Zero in both entries means nothing is released at either end, and such an element is not
        // looked at further.
        if (e.end_releases[0] == 0 && e.end_releases[1] == 0) return;
        if (f.has_contact_pairs) refuse(model, "*RELEASE", "CONTACT", "*RELEASE + *CONTACT PAIR", "梁端释放与接触无金标");
        const auto shape = model.beam_shapes.find(elset_of_element(model, id));
        // A missing shape is refused like a general one, since stress recovery at the section
        // points depends on knowing the shape.
        if (shape == model.beam_shapes.end() || !standard_beam_shape(shape->second))
            refuse(model, "*RELEASE", "OUTPUT", "*RELEASE + 梁应力/应变输出（非标准截面）",
                   "通用/任意截面（GENERAL/ARB）梁截面点包络应力恢复尚未与 *RELEASE 对标");
    }
}

bool is_offset_connection(const std::string& t) {
    static const std::set<std::string> types = {"CARTESIAN", "TRANSLATOR", "SLOT"};
    return types.count(t) != 0;
}

// Elements whose section lists one of these types count as a source of rotational stiffness for
// all their nodes in check_connector_node_a_rotation. The comparison is exact, so names must
// arrive in upper case.
bool is_rotation_connection(const std::string& t) {
    static const std::set<std::string> types = {"BEAM",     "WELD",        "REVOLUTE",        "CARDAN",   "ROTATION",
                                                "HINGE",    "CYLINDRICAL", "UJOINT",          "UNIVERSAL", "ALIGN",
                                                "FLEXION-TORSION", "EULER", "CONSTANT VELOCITY", "PLANAR"};
    return types.count(t) != 0;
}

std::string upper_ascii(std::string text) {
    // The cast to unsigned char is required because toupper has undefined behaviour for negative
    // values, which non-ASCII bytes give where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Marks a node as held when a boundary entry exists for degrees of freedom 4 to 6, whatever its
// value, so a rotation fixed at 0 counts. The marker -1 stands for a support that is not an
// element and so differs from a connector's own id.
void collect_rotational_dof_nodes(std::map<std::int32_t, std::set<std::int32_t>>& support,
                                  const std::map<NodeDofKey, double>& values) {
    for (const auto& [key, value] : values)
        if (key.second >= 4 && key.second <= 6) support[key.first].insert(-1);
}

// Node a of a translational connector needs a rotational stiffness from
// something other than the connector itself.
void check_connector_node_a_rotation(const Model& model) {
    // Records for each connector element whether its section includes a rotational type. An
    // element listed by two sections keeps the answer of the one visited last.
    std::map<std::int32_t, bool> section_rotation;
    std::vector<std::pair<std::int32_t, std::string>> offsets;
    for (const auto& [key, section] : model.connector_sections) {
        bool has_offset = false, has_rotation = false;
        for (const std::string& t : section.connection_types) {
            has_offset = has_offset || is_offset_connection(t);
            has_rotation = has_rotation || is_rotation_connection(t);
        }
        // Without an explicit element set the map key serves as the set name. It is looked up as
        // written, then in upper case, and a section whose set is not found is skipped.
        const std::string set_name = section.elset.empty() ? key : section.elset;
        auto set = model.elsets.find(set_name);
        if (set == model.elsets.end()) set = model.elsets.find(upper_ascii(set_name));
        if (set == model.elsets.end()) continue;
        for (std::int32_t id : set->second) {
            section_rotation[id] = has_rotation;
            if (has_offset) offsets.emplace_back(id, set_name);
        }
    }
    if (offsets.empty()) return;
    // Maps each node to everything that can hold its rotation: ids of beams, shells and rotational
    // connectors, or -1 for couplings, rigid bodies and boundary conditions. It is filled
    // completely before any connector is judged, so element order does not matter.
    std::map<std::int32_t, std::set<std::int32_t>> support;
    for (const auto& [id, e] : model.elements) {
        const auto r = section_rotation.find(id);
        if (!is_beam(e.type) && !is_shell(e.type) && (r == section_rotation.end() || !r->second)) continue;
        for (std::int32_t n : e.nodes) support[n].insert(id);
    }
    for (const CouplingDef& c : model.couplings) support[c.ref_node].insert(-1);
    for (const RigidBodyDef& b : model.rigid_bodies) support[b.ref_node].insert(-1);
    collect_rotational_dof_nodes(support, model.base_boundary_values);
    collect_rotational_dof_nodes(support, model.boundary_values);
    for (const StepDef& s : model.steps) collect_rotational_dof_nodes(support, s.boundary_values);
    for (const auto& [id, set_name] : offsets) {
        const auto e = model.elements.find(id);
        if (e == model.elements.end() || e->second.nodes.size() < 2) continue;
        const auto it = support.find(e->second.nodes.front());
        bool held = false;
        if (it != support.end())
            for (std::int32_t by : it->second) held = held || by != id;
        if (!held)
            refuse(model, "*CONNECTOR SECTION", "NODE A ROTATION",
                   "CARTESIAN/TRANSLATOR/SLOT 连接器节点 a 无转动刚度（单元 " + std::to_string(id) + "，ELSET=" + set_name +
                       "）",
                   "Abaqus 奇异，无金标");
    }
}

using Axis = std::array<double, 3>;

// Writes a unit vector from the first node to the second, and leaves axis untouched when it
// returns false. Nodes (0,0,0) and (3,4,0) give length 5 and axis (0.6, 0.8, 0).
bool element_axis(const Model& model, const Element& e, Axis& axis) {
    if (e.nodes.size() != 2) return false;
    const auto a = model.nodes.find(e.nodes[0]);
    const auto b = model.nodes.find(e.nodes[1]);
    if (a == model.nodes.end() || b == model.nodes.end()) return false;
    const Axis d{b->second[0] - a->second[0], b->second[1] - a->second[1], b->second[2] - a->second[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negated comparison so that a NaN length from bad coordinates is rejected
    // together with coincident nodes, before the division below.
    if (!(length > 1e-30)) return false;
    axis = {d[0] / length, d[1] / length, d[2] / length};
    return true;
}

// Looks up the full set name, then the part after the first dot, so PART-1.BEAMS also finds a
// profile stored under BEAMS. Null means that the section has no stored profile, and the profile
// check then skips the element.
const BeamProfileGeom* beam_profile_of(const Model& model, const std::string& set) {
    auto it = model.beam_profiles.find(set);
    if (it == model.beam_profiles.end()) {
        const std::size_t dot = set.find('.');
        if (dot != std::string::npos) it = model.beam_profiles.find(set.substr(dot + 1));
    }
    return it == model.beam_profiles.end() ? nullptr : &it->second;
}

using BeamNodeMap = std::map<std::int32_t, std::vector<std::pair<std::int32_t, Axis>>>;

void check_beam_profile_of(const Model& model, const GateFacts& f, const BeamNodeMap& beam_nodes, std::int32_t id,
                           const Element& e);
void check_end_release_of(const Model& model, const GateFacts& f, std::int32_t id, const Element& e);

// Per element in id order: its beam profile, then its end releases.
void check_beam_profiles_and_releases(const Model& model, const GateFacts& f) {
    // Only beams have a profile to check and only released elements a release.
    if (!f.types->any(is_beam) && !f.types->any_end_release) return;
    // Lists for every node the two-node beams that meet there with their unit axes. It is built
    // before the checks start because a beam has to be compared with neighbours of higher id as
    // well.
    BeamNodeMap beam_nodes;
    for (const auto& [id, e] : model.elements) {
        Axis axis{};
        if (!is_beam(e.type) || e.nodes.size() != 2 || !element_axis(model, e, axis)) continue;
        for (std::int32_t n : e.nodes) beam_nodes[n].emplace_back(id, axis);
    }
    for (const auto& [id, e] : model.elements) {
        check_beam_profile_of(model, f, beam_nodes, id, e);
        check_end_release_of(model, f, id, e);
    }
}

// The order runs from general to special: plasticity is refused for any stored profile, then
// unsymmetric sections in planar beams, then any asymmetry under NLGEOM, and last asymmetry at a
// corner between beams.
void check_beam_profile_of(const Model& model, const GateFacts& f, const BeamNodeMap& beam_nodes, std::int32_t id,
                           const Element& e) {
    {
        if (!is_beam(e.type)) return;
        const BeamProfileGeom* p = beam_profile_of(model, elset_of_element(model, id));
        if (p == nullptr) return;
        const Material* m = material_of(model, id);
        if (m != nullptr && real_hardening(*m))
            refuse(model, "*BEAM SECTION", "PLASTIC", "薄壁梁截面 SECTION=" + p->shape + " + *PLASTIC",
                   "开口/闭口薄壁梁截面弯扭剪应力耦合塑性及大转动弹塑性尚未实现");
        const double area = p->value(BeamProfileGeom::kArea);
        // The square root of the area serves as a length scale, so that the symmetry tolerances do
        // not depend on the unit system. The lower bound keeps the root defined when the area is
        // zero or negative.
        const double s = std::sqrt(std::max(area, 1e-30));
        // Each tolerance has the dimension of its quantity. With area 100 the scale is 10, so the
        // limits are 1e-9 for the first moment, 1e-11 for the shear centre and 1e-8 for the
        // product moment.
        const bool asym2 = std::fabs(p->value(BeamProfileGeom::kFirstMomentX)) > 1e-12 * area * s ||
                           std::fabs(p->value(BeamProfileGeom::kShearCenterX)) > 1e-12 * s ||
                           std::fabs(p->value(BeamProfileGeom::kProductMomentXY)) > 1e-12 * area * area;
        // The product moment is left out here because it already counts in asym2, and wherever
        // asym1 is used the two are joined by "or".
        const bool asym1 = std::fabs(p->value(BeamProfileGeom::kFirstMomentY)) > 1e-12 * area * s ||
                           std::fabs(p->value(BeamProfileGeom::kShearCenterY)) > 1e-12 * s;
        if ((e.type == "B21" || e.type == "B22" || e.type == "B23") && asym2)
            refuse(model, "*BEAM SECTION", "SECTION=" + p->shape, "二维平面梁 + 左右非对称截面", "平面梁要求截面关于局部 2-轴对称");
        if (f.nlgeom_anywhere && (asym2 || asym1))
            refuse(model, "*BEAM SECTION", "NLGEOM", "非对称偏心梁截面 SECTION=" + p->shape + " + NLGEOM=YES",
                   "偏心/剪心耦合大转动梁尚未对标");
        Axis axis{};
        // Only small-strain B33 and B23 beams with an unsymmetric section go on to the corner
        // test. element_axis is evaluated last, so axis is filled whenever the loop below is
        // reached.
        if (f.nlgeom_anywhere || (e.type != "B33" && e.type != "B23") || !(asym2 || asym1) || e.nodes.size() != 2 ||
            !element_axis(model, e, axis))
            return;
        for (std::int32_t n : e.nodes) {
            const auto at = beam_nodes.find(n);
            if (at == beam_nodes.end()) continue;
            for (const auto& [other, other_axis] : at->second) {
                if (other == id) continue;
                const double dot = axis[0] * other_axis[0] + axis[1] * other_axis[1] + axis[2] * other_axis[2];
                // The absolute value makes two beams in line even if their node order is opposite.
                // The limit allows a kink of about 0.08 degrees; a right-angled corner gives 0 and
                // is refused.
                if (std::fabs(dot) < 0.999999)
                    refuse(model, "*BEAM SECTION", "SECTION=" + p->shape, e.type + " 偏心非对称截面 + 折线转角结构",
                           "CS02896 折线转角 B33 端节点 Mises 差 2.9%，尚未对标");
            }
        }
    }
}

// A temperature table is accepted only if one uniform temperature reaches every node of the
// material and the coefficients interpolated there have a zero last third.
void check_hyperfoam_temperature(const Model& model) {
    for (const auto& [name, m] : model.materials) {
        if (!m.hyperfoam || m.hyperelastic || m.hyperfoam_table.empty()) continue;
        // Collects initial, model and step temperatures of all nodes of this material. Values are
        // compared exactly, so 20 at one node and 20.5 at another already makes two entries and a
        // refusal.
        std::set<double> temperatures;
        for (const auto& [id, e] : model.elements) {
            const Material* em = material_of(model, id);
            if (em == nullptr || em->name != m.name) continue;
            for (std::int32_t n : e.nodes) {
                temperatures.insert(initial_temperature(model, n));
                if (const auto t = model.temperatures.find(n); t != model.temperatures.end()) temperatures.insert(t->second);
                for (const StepDef& s : model.steps)
                    if (const auto t = s.temperature_values.find(n); t != s.temperature_values.end())
                        temperatures.insert(t->second);
            }
        }
        if (temperatures.size() >= 2)
            refuse(model, "*HYPERFOAM", "TEMPERATURE", "温度相关 *HYPERFOAM + 温度变化/不均匀", "只对标了恒定均匀温度");
        // At most one value is left at this point. A material that no element uses has none and is
        // evaluated at 0.
        const double T = temperatures.empty() ? 0.0 : *temperatures.begin();
        const auto& rows = m.hyperfoam_table;
        const HyperfoamTempEntry* a = &rows.front();
        const HyperfoamTempEntry* b = &rows.front();
        double w = 0.0;
        // Outside the table the end row is held constant: both pointers go to the same row and w
        // has no effect.
        if (T <= rows.front().temperature) {
            a = b = &rows.front();
        } else if (T >= rows.back().temperature) {
            a = b = &rows.back();
        } else {
            // Finds the first pair of rows around T, which relies on rows sorted by rising
            // temperature. Rows at 20 and 120 with T = 45 give w = 0.25, so the result is a
            // quarter of the upper row plus three quarters of the lower.
            for (std::size_t k = 1; k < rows.size(); ++k) {
                if (rows[k - 1].temperature <= T && T <= rows[k].temperature) {
                    a = &rows[k - 1];
                    b = &rows[k];
                    // Two rows at the same temperature would divide by zero, so the weight is 0
                    // and the lower row is used.
                    w = rows[k - 1].temperature < rows[k].temperature
                            ? (T - rows[k - 1].temperature) / (rows[k].temperature - rows[k - 1].temperature)
                            : 0.0;
                    break;
                }
            }
        }
        const std::size_t n = rows.front().coeffs.size();
        const auto coeff = [](const HyperfoamTempEntry* r, std::size_t c) { return c < r->coeffs.size() ? r->coeffs[c] : 0.0; };
        // Scans the last third of the coefficients, the part the message calls ν; with 6 values
        // that means indices 4 and 5. The first row sets the count, and a shorter row reads as 0
        // for what it lacks.
        for (std::size_t c = (n / 3) * 2; c < n; ++c)
            if (std::fabs(w * coeff(b, c) + (1.0 - w) * coeff(a, c)) > 0.0)
                refuse(model, "*HYPERFOAM", "TEMPERATURE", "温度相关 *HYPERFOAM + 插值后 ν≠0", "hft_interp 的 E 差 54%");
    }
}

// Compares each layer with its mirror image about the middle of the stack, since an unsymmetric
// stack couples membrane and bending action, which is not implemented.
void check_symmetric_layups(const Model& model) {
    for (const auto& [set, layers] : model.shell_layers) {
        const std::size_t n = layers.size();
        if (n < 2) continue;
        const auto names = model.shell_layer_materials.find(set);
        // Material names take part in the comparison only when there is exactly one per layer;
        // otherwise the layer values alone decide.
        const bool with_names = names != model.shell_layer_materials.end() && names->second.size() == n;
        // Stops at the middle: four layers compare 0 with 3 and 1 with 2, three layers compare
        // only 0 with 2. The early exit for fewer than two layers is needed because the unsigned n
        // - 1 would wrap at zero.
        for (std::size_t i = 0; i < n - 1 - i; ++i) {
            const std::size_t j = n - 1 - i;
            const auto& [ti, ai] = layers[i];
            const auto& [tj, aj] = layers[j];
            // The first value is compared with a relative tolerance that never drops below 1e-12,
            // the second with a fixed 1e-9.
            const bool same = std::fabs(ti - tj) <= std::max(ti, 1.0) * 1e-12 && std::fabs(ai - aj) <= 1e-9 &&
                              (!with_names || names->second[i] == names->second[j]);
            if (!same)
                refuse_direct(model, "*SHELL SECTION", "COMPOSITE",
                              "组合「多材料复合壳 + 非对称铺层（膜-弯耦合 B≠0）」尚未实现，明确拒绝");
        }
    }
}

void check_creep_cetol(const Model& model, const GateFacts& f) {
    if (!f.any_creep) return;
    // Fixed increments and steps with creep switched off need no tolerance to steer the increment
    // size, so they are exempt. The negated comparison refuses a negative or NaN CETOL along with
    // a missing one.
    for (const StepDef& s : model.steps)
        if (s.visco && !s.creep_off && !s.direct && !(s.cetol > 0.0))
            refuse_direct(model, "*CREEP", "CETOL",
                          "*CREEP 自动增量的 *VISCO 步需要给出 CETOL（未给 CETOL 时 Abaqus 的增量规则未对标）");
}

// Always prints six decimals, so -0.1 becomes -0.100000. snprintf cuts a very large number at the
// buffer size instead of writing past it.
std::string fixed6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

void check_per_element(const Model& model, const GateFacts& f) {
    // Only an initial stress or a hyperelastic C3D8R can be refused here.
    if (model.initial_stresses.empty() && !f.types->has("C3D8R")) return;
    for (const auto& [id, e] : model.elements) {
        // Plane-strain section thicknesses other than 1 are carried by the
        // plane kernels and their body and thermal loads, so they are not refused.
        const Material* m = material_of(model, id);
        if (m == nullptr) continue;
        const auto s0 = model.initial_stresses.find(id);
        if (s0 != model.initial_stresses.end() && real_hardening(*m)) {
            const auto& s = s0->second;
            // Removes the mean stress to get the deviatoric part. For uniaxial 300 the mean is 100
            // and the deviators are 200, -100 and -100; their squares sum to 60000, and 1.5 times
            // that has the root 300, as expected for Mises.
            const double mean = (s[0] + s[1] + s[2]) / 3.0;
            const double d0 = s[0] - mean, d1 = s[1] - mean, d2 = s[2] - mean;
            const double mises =
                std::sqrt(1.5 * (d0 * d0 + d1 * d1 + d2 * d2 + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
            // The factor just above 1 lets a stress that sits exactly on the yield surface through
            // despite rounding in the root.
            if (mises > m->plastic_points.front().stress * 1.000000000001)
                refuse_direct(model, "*INITIAL CONDITIONS", "TYPE=STRESS",
                              "初始应力 Mises 超过初始屈服应力，Abaqus 处理未对标（k68n_c3d8_yield U 差 6.6%，KG-068）");
        }
        // The continue statements in this block leave the whole element, not just the block. A
        // check added after it would be skipped for those elements, so new checks belong before
        // it.
        if (e.type == "C3D8R" && m->hyperelastic) {
            // Initial shear modulus. Model 0 uses the polynomial terms with exponents adding up to
            // 1, each counted twice, so C10 = 0.4 and C01 = 0.1 give 1.0; model 1 sums the Ogden
            // moduli. Other models are not judged.
            double mu0 = 0.0;
            if (m->hyperelastic_model == 0) {
                // The shortest of the three parallel arrays limits the loop, so a partly filled
                // definition is not read past its end.
                const std::size_t n = std::min({m->poly_c.size(), m->poly_i.size(), m->poly_j.size()});
                for (std::size_t k = 0; k < n; ++k)
                    if (m->poly_i[k] + m->poly_j[k] == 1) mu0 += 2.0 * m->poly_c[k];
            } else if (m->hyperelastic_model == 1) {
                for (double mu : m->ogden_mu) mu0 += mu;
            } else {
                continue;
            }
            // Without a positive first D value there is no finite bulk modulus to work with, so
            // the material is passed over and not refused.
            if (m->hyper_d.empty() || !(mu0 > 0.0) || !(m->hyper_d.front() > 0.0)) continue;
            const double k0 = 2.0 / m->hyper_d.front();
            // Poisson's ratio from bulk and shear modulus. For a shear modulus of 1, D = 2 gives
            // bulk 1 and ratio 0.125, which passes; D = 4 gives bulk 0.5 and ratio -0.1, which is
            // refused.
            const double pr0 = (3.0 * k0 - 2.0 * mu0) / (2.0 * (3.0 * k0 + mu0));
            if (!(pr0 > 0.0))
                refuse_direct(model, "*HYPERELASTIC", "PR0",
                              "超弹性初始泊松比 PR0=" + fixed6(pr0) + " ≤ 0 与 C3D8R 组合未支持");
        }
    }
}

// Does not look at thermal expansion or Hill data, so a material that passes may still have
// either. A one-row modulus table counts as constant.
bool is_plain_linear_elastic(const Material& m, bool allow_viscoelastic) {
    return !m.hyperelastic && !m.hyperfoam && !m.anisotropic && !m.inelastic && !m.creep &&
           (allow_viscoelastic || !m.viscoelastic) && m.youngs_modulus_table.size() <= 1 &&
           m.poisson_ratio_table.size() <= 1;
}

// C3D8IH gets its own rule and skips the rest. The other hybrids keep their base type and are
// recognized by the flag: C3D4 is refused outright, C3D10 only with a hyperelastic or foam
// material, and C3D8 only under NLGEOM with a material that is neither of those nor linear
// elastic.
void check_hybrid_elements(const Model& model, const GateFacts& f) {
    // Conduction has no displacement formulation to choose.
    if (heat_kernels_apply(model, *f.types)) return;
    // Only C3D8IH and elements written as hybrid aliases are looked at.
    if (!f.types->has("C3D8IH") && !f.types->any_hybrid) return;
    for (const auto& [id, e] : model.elements) {
        const Material* m = material_of(model, id);
        const bool hyper = m != nullptr && (m->hyperelastic || m->hyperfoam);
        if (e.type == "C3D8IH") {
            // The null test has to stand before the call that dereferences the material, and it
            // also keeps the elastic evaluation below from running without one.
            bool refused = f.has_contact_pairs || f.nlgeom_anywhere || m == nullptr || hyper ||
                           !is_plain_linear_elastic(*m, false);
            if (!refused) {
                double E = 0.0, nu = 0.0;
                // The ratio is evaluated at the element's own property temperature, so with
                // tabulated elasticity two elements of one material could fall on different sides
                // of 0.49. Here the table has at most one row.
                eval_elastic(*m, element_prop_temperature(model, e), E, nu);
                refused = nu >= 0.49;
            }
            if (refused)
                refuse(model, "*ELEMENT", "ELEMENT TYPE", "C3D8IH（NLGEOM/接触/非线弹性/ν≥0.49）",
                       "Abaqus C3D8IH 与 QLR 差 1.4%~47%（hyb_c3d8ih_nu49/plnl、he_*_c3d8ih）");
            continue;
        }
        if (!e.hybrid) continue;
        if (e.type == "C3D4") refuse(model, "*ELEMENT", "TYPE=C3D4H", "C3D4H", "按 C3D4 位移元求解，hyb_c3d4h_el E 差 9.1%");
        if (e.type == "C3D10" && hyper)
            refuse(model, "*ELEMENT", "TYPE=C3D10H", "C3D10H + 超弹性", "C3D10H 超弹性 u-p 杂交未对标");
        if (e.type == "C3D8" && !hyper && f.nlgeom_anywhere && (m == nullptr || !is_plain_linear_elastic(*m, false)))
            refuse(model, "*ELEMENT", "NLGEOM", "C3D8H（非线弹性、非超弹性材料）+ NLGEOM=YES", "hyb_c3d8h_plnl（塑性）S 差 9.6%");
    }
}

// surface_elements_all_of_type: clears flag unless the surface is made of
// faces whose elements are all rigid (rigid) or all CPE4I.
void surface_elements_all_of_type(const Model& model, const std::string& name, bool rigid, bool& flag) {
    const auto s = model.surfaces.find(name);
    // A surface that is unknown, has no faces or also holds nodes fails at once, since it cannot
    // be shown to consist only of the wanted elements.
    if (s == model.surfaces.end() || s->second.faces.empty() || !s->second.nodes.empty()) {
        flag = false;
        return;
    }
    for (const auto& [id, face] : s->second.faces) {
        const auto e = model.elements.find(id);
        const std::string* t = e == model.elements.end() ? nullptr : &e->second.type;
        const bool ok = t != nullptr && (rigid ? (*t == "R2D2" || *t == "R3D3" || *t == "R3D4") : *t == "CPE4I");
        if (!ok) flag = false;
    }
}

// Works as an allow list: each field must still have the value of plain hard, frictionless,
// finite-sliding penalty contact. An option added to ContactPairDef or SurfaceInteractionDef has
// to be tested here too, or pairs using it would be admitted.
bool cpe4i_admissible_pair(const Model& model, const ContactPairDef& p) {
    if (p.small_sliding || p.clearance_given || p.interference_given || p.adjust_given || p.general_contact_pair ||
        p.method != "PENALTY")
        return false;
    if (p.type != "NODE TO SURFACE" && p.type != "SURFACE TO SURFACE") return false;
    const auto it = model.interactions.find(p.interaction);
    if (it == model.interactions.end()) return false;
    const SurfaceInteractionDef& i = it->second;
    if (i.pressure_overclosure != "HARD" || i.friction != 0.0 || i.penalty_stiffness != 0.0 ||
        i.exponential_clearance != 0.0 || i.exponential_pressure != 0.0 || !i.tabular_first.empty() ||
        i.augmented_lagrange || i.penalty_given || i.cohesive_given || i.no_separation)
        return false;
    // Starts true because the helper can only clear it. One flag can therefore collect both
    // results: the master must be rigid and the slave must be CPE4I.
    bool flag = true;
    surface_elements_all_of_type(model, p.master, true, flag);
    surface_elements_all_of_type(model, p.slave, false, flag);
    return flag;
}

}  // namespace

// Throws at the first check that fails. Put a new check where its message should win over the
// later ones, and keep anything that needs the deck's own sliding choice ahead of the cohesive
// check.
void phase_validated_combination_gate(ParseState& state) {
    Model& model = state.model;
    const GateFacts f = gate_facts(model, final_element_types(state));
    const ElementPropertyScope scope(model, true);
    check_c3d8i_and_expansion(model, f);
    check_model_change(model, f);
    check_perturbation(model, f, step_parse_state(state).perturbation_seen);
    check_stabilize_and_visco(model, f, step_parse_state(state).static_sites);
    check_viscoelastic_nlgeom(model, f);
    check_rate_dependent_contact(model, f);
    check_connectors(model, f);
    check_connector_node_a_rotation(model);
    check_cohesive_contact(model);
    check_clearances(model, f);
    check_mullins(model, f);
    check_multi_material_composites(model, f);
    check_cyclic_symmetry(state, f);
    check_beam_profiles_and_releases(model, f);
    check_hyperfoam_temperature(model);
    check_symmetric_layups(model);
    check_creep_cetol(model, f);
    check_per_element(model, f);
    check_hybrid_elements(model, f);
}

// Runs in three stages: NLGEOM and plasticity limits for higher solids and planar types, contact
// limits for CPE4I and CPS4I, then a material check by section for those same two types.
void phase_element_type_limits(ParseState& state) {
    const Model& model = state.model;
    const ElementPropertyScope scope(model, true);
    bool nlgeom = model.nlgeom;
    for (const StepDef& s : model.steps) nlgeom = nlgeom || s.nlgeom;
    const auto higher_solid = [](const std::string& t) { return is_wedge6(t) || is_hex20(t) || is_wedge15(t); };
    // rfind with start position 0 is a prefix test, so the incompatible-mode types CPE4I and CPS4I
    // fall under it as well.
    const auto planar = [](const std::string& t) {
        return t.rfind("CPE", 0) == 0 || t.rfind("CPS", 0) == 0 || t.rfind("CAX", 0) == 0;
    };
    const ElementTypeCensus& types = final_element_types(state);
    // Without NLGEOM only the higher solids are looked at, with it the planar types too.
    const bool limited =
        types.any([&](const std::string& t) { return higher_solid(t) || (nlgeom && planar(t)); });
    if (limited) {
        for (const auto& [id, e] : model.elements) {
            if (!nlgeom) {
                if (!higher_solid(e.type)) continue;
                const Material* m = material_of(model, id);
                if (m != nullptr && m->inelastic && !m->plastic_points.empty()) {
                    // The material's *PLASTIC card carries what is refused.
                    const auto& sites = step_parse_state(state).plastic_sites;
                    const auto site = sites.find(m->name);
                    InputDiagnostic d;
                    d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
                    d.keyword = "*PLASTIC";
                    d.source = site == sites.end() || site->second.source.empty() ? model.deck_path
                                                                                  : site->second.source;
                    d.line = site == sites.end() ? 0 : site->second.line;
                    d.detail = "材料 " + m->name + " 的 *PLASTIC 用于单元类型 " + e.type + "（单元 " +
                               std::to_string(id) + "，" + (e.source.empty() ? model.deck_path : e.source) +
                               " 第 " + deck_line_text(e.line) + " 行）：" + e.type +
                               " + *PLASTIC 与 Abaqus 差 >1%（k33_c3d20_pl S 1132%、k33_c3d15_pl 1320%、k33_c3d6_pl 68%），暂不支持（KG-030）";
                    throw InputError(std::move(d));
                }
            } else if (planar(e.type) || higher_solid(e.type)) {
                InputDiagnostic d;
                d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
                d.keyword = "*ELEMENT";
                d.parameter = "NLGEOM";
                d.source = e.source.empty() ? model.deck_path : e.source;
                d.line = e.line;
                d.detail = e.type + " 尚无几何非线性实现（NLGEOM=YES 会静默按小变形求解），暂不支持（KG-030）";
                throw InputError(std::move(d));
            }
        }
    }
    const bool has_cpe4i = types.has("CPE4I"), has_cps4i = types.has("CPS4I");
    if (!has_cpe4i && !has_cps4i) return;
    if (nlgeom) reject_element_parameter(model.deck_path, "NLGEOM", has_cpe4i ? "CPE4I" : "CPS4I", "暂不支持几何非线性");
    // Every contact pair in the model must be admissible, including pairs that do not touch a
    // CPE4I element. For CPS4I no contact pair is accepted at all.
    if (has_cpe4i && !model.contact_pairs.empty())
        for (const ContactPairDef& p : model.contact_pairs)
            if (!cpe4i_admissible_pair(model, p))
                reject_element_parameter(model.deck_path, "CONTACT", "CPE4I",
                                         "与接触只放开刚性主面、HARD、无摩擦、有限滑移的线弹性小变形；其余组合尚未对标");
    if (has_cps4i && !model.contact_pairs.empty())
        reject_element_parameter(model.deck_path, "CONTACT", "CPS4I", "与接触（*CONTACT PAIR）的组合尚未对标");
    for (const auto& [set, material_name] : model.section_materials) {
        const auto ids = model.elsets.find(set);
        if (ids == model.elsets.end()) continue;
        bool cpe = false, cps = false;
        for (std::int32_t id : ids->second) {
            const auto e = model.elements.find(id);
            if (e == model.elements.end()) continue;
            cpe = cpe || e->second.type == "CPE4I";
            cps = cps || e->second.type == "CPS4I";
        }
        if (!cpe && !cps) continue;
        // If one set holds both types, the message names CPS4I.
        const std::string t = cps ? "CPS4I" : "CPE4I";
        // The name is tried as written and then in upper case. A section whose material is still
        // not found is skipped here and not reported.
        auto m = model.materials.find(material_name);
        if (m == model.materials.end()) {
            std::string upper = material_name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            m = model.materials.find(upper);
        }
        if (m == model.materials.end()) continue;
        const Material& mat = m->second;
        if (mat.inelastic || mat.hyperelastic || mat.hyperfoam || mat.hill)
            reject_element_parameter(model.deck_path, "MATERIAL", t, "只支持线弹性材料");
        // Thermal expansion of the incompatible-mode plane kernels is built and checked against free expansion.
    }
}

// First checks and rewrites the materials in use, then checks the types of the elements that use
// them. Does nothing if the deck has no creep or viscoelastic material.
void phase_creep_material_rules(ParseState& state) {
    Model& model = state.model;
    bool any = false;
    for (const auto& [name, m] : model.materials) any = any || m.creep || m.viscoelastic;
    if (!any) return;
    const ElementPropertyScope scope(model, true);
    // A material no element uses is never integrated; it stays as read.
    std::set<std::string> used;
    // Must be collected before the loop below, which changes only materials that appear in this
    // set.
    for (const auto& [id, e] : model.elements)
        if (const Material* m = material_of(model, id)) used.insert(m->name);
    for (auto& [name, m] : model.materials) {
        if (used.count(m.name) == 0) continue;
        if (m.creep && m.viscoelastic) reject_creep_parameter(model.deck_path, "MATERIAL", "蠕变与黏弹性不能同时使用");
        if (!m.creep && !m.viscoelastic) continue;
        if (real_hardening(m) || m.hyperelastic || m.hyperfoam || m.hill || m.anisotropic)
            reject_creep_parameter(model.deck_path, "MATERIAL",
                                   "只支持各向同性线弹性 + 蠕变（不与塑性/超弹/各向异性组合；E/nu/α 可随温度表格）");
        // A yield stress never reached routes the material through the return mapping.
        m.inelastic = true;
        m.hardening = "ISOTROPIC";
        // The value 1e300 lies above the limit in real_hardening, so the material is still not
        // taken for a plastic one, and running this phase again would accept it. Code that reads
        // the inelastic flag alone, such as check_viscoelastic_nlgeom, does see it as inelastic.
        m.plastic_points = {PlasticPoint{1e300, 0.0, 0.0}};
    }
    for (const auto& [id, e] : model.elements) {
        const Material* m = material_of(model, id);
        if (m == nullptr || !(m->creep || m->viscoelastic)) continue;
        bool listed = false;
        // The type string is compared without the hybrid flag, so a C3D8 written as hybrid counts
        // as C3D8 here.
        for (const char* t : {"C3D8", "C3D8R", "C3D8I", "C3D8IH", "C3D4", "C3D10", "CAX4", "CAX4R", "CPE3", "CPS3"})
            listed = listed || e.type == t;
        if (!listed)
            reject_creep_parameter(model.deck_path, "ELEMENT",
                                   "蠕变材料只支持 C3D8/C3D8R/C3D8I/C3D8IH/C3D4/C3D10/CAX4/CAX4R/CPE3/CPS3，当前 " + e.type);
    }
}

// Tells the user which formulation really solves C3D8RH and C3D8IH elements, and never rejects
// anything. Each type is reported at most once, so a large mesh does not flood the log.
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
        // Skipped elements do not mark their type as reported, so a later element of the same type
        // with an ordinary material can still raise the warning.
        if (m == nullptr || m->hyperelastic || m->hyperfoam) continue;
        double E = 0.0, nu = 0.0;
        // The ratio of the first suitable element in map order decides the wording for its whole
        // type; others with a different ratio add no second warning.
        eval_elastic(*m, element_prop_temperature(model, e), E, nu);
        reported.insert(e.type);
        InputWarning w;
        w.keyword = "*ELEMENT";
        w.source = model.deck_path;
        w.line = 0;
        // The limit sits slightly below 0.49 so that a ratio meant as 0.49 but rounded down still
        // counts as nearly incompressible. A ratio of 0.3 gets the second message.
        w.message = nu >= 0.48999999899999996
                        ? e.type + " nu>=0.49 使用 C3D8 u-p 常值压力杂交（每单元 1 压力 DOF）"
                        : e.type + " 可压缩材料(nu<0.49) 按对应 C3D8R/C3D8I 位移公式求解，非 Abaqus u-p 杂交";
        warnings.push_back(std::move(w));
    }
    for (InputWarning& w : warnings) model.warnings.push_back(std::move(w));
}

}  // namespace quellarion
