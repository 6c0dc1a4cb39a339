/*
 * Checks the discrete parts of a parsed deck (connectors, springs, point and nonstructural masses,
 * beam end releases) and expands set-based data to single elements. DiscreteParseState keeps the
 * deck positions of the keywords, so that a refusal can name its source line. Input that cannot be
 * solved ends in refuse_at, which does not return; milder findings are appended to model.warnings.
 * The phases fill the model's springs and element masses and the step state's bound connector
 * elements. phase_springs has to run before refuse_discrete_records_without_kernel, which judges
 * by the springs it produced.
 */
#include "input/resolution/discrete.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/text.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/resolution/sets.hpp"
#include "model/connection_types.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

// Since this never returns, callers go on to use an iterator or pointer right after the check that
// refuses a missing one.
[[noreturn]] void refuse_at(InputErrorCode code, const ParseState& state, const std::string& keyword,
                            const std::string& parameter, const std::string& source, std::int32_t line,
                            const std::string& detail) {
    refuse_at_deck_line(state, code, keyword, parameter, source, line, detail);
}

// Takes keyword, source and line from a recorded site, for checks that run long after the keyword
// was read.
[[noreturn]] void refuse_at(InputErrorCode code, const ParseState& state, const std::string& parameter,
                            const KeywordSite& site, const std::string& detail) {
    refuse_at(code, state, site.keyword, parameter, site.source, site.line, detail);
}

// Zero and negative entries count as absent, so a behavior given only zero damping is treated as
// undamped.
bool any_positive(const std::array<double, 6>& values) {
    for (double v : values)
        if (v > 0.0) return true;
    return false;
}

// The same element sets also key the section lookup of the model.
KeywordSite section_site(const DiscreteParseState& ds, const std::string& elset) {
    const auto it = ds.connector_section_sites.find(elset);
    if (it != ds.connector_section_sites.end()) return it->second;
    return KeywordSite{"*CONNECTOR SECTION", "", 0};
}

// Records the CONN3D2 members of the set as bound to a section. Ids without an element and
// elements of other types are passed over; only a missing set is refused. The set is looked up in
// upper case, while the site is looked up by the name as given.
void bind_connector_elements(ParseState& state, const std::string& elset) {
    const DiscreteParseState& ds = discrete_parse_state(state);
    const Model& model = state.model;
    const auto set = model.elsets.find(ascii_upper(elset));
    if (set == model.elsets.end())
        refuse_at(InputErrorCode::INVALID_INPUT, state, "ELSET", section_site(ds, elset),
                  "连接器截面引用不存在的单元集 " + elset);
    StepParseState& ss = step_parse_state(state);
    for (std::int32_t id : set->second) {
        const auto e = model.elements.find(id);
        if (e != model.elements.end() && e->second.type == "CONN3D2") ss.bound_connector_elements.insert(id);
    }
}

// Points the refusal at the element's own line, because the releases are judged element by
// element.
[[noreturn]] void refuse_release(const ParseState& state, InputErrorCode code, const std::string& parameter,
                                 const Element& e, const std::string& detail) {
    refuse_at(code, state, "*RELEASE", parameter, e.source, e.line, detail);
}

// Serves both the loads held by the model and those of each step; the caller passes one pair of
// lists at a time.
void refuse_release_of_distributed_load(const ParseState& state, std::int32_t id, const Element& e,
                                        const std::vector<BodyForce>& body_forces,
                                        const std::vector<FacePressure>& face_pressures) {
    for (const BodyForce& f : body_forces)
        if (f.element == id)
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "DLOAD", e, "RELEASE分布载荷消元尚未验证");
    for (const FacePressure& p : face_pressures)
        if (p.element == id)
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "DSLOAD", e, "RELEASE分布载荷消元尚未验证");
}

}  // namespace

// Creates the record on first use, so no phase depends on another having set it up. Later calls
// return the same object.
DiscreteParseState& discrete_parse_state(ParseState& state) {
    if (!state.discrete_state) state.discrete_state = std::make_shared<DiscreteParseState>();
    return *state.discrete_state;
}

// Even this const form may create the record, which is why it needs a ParseState that was not
// itself defined const.
const DiscreteParseState& discrete_parse_state(const ParseState& state) {
    // Only ever reached through a ParseState that parse_inp owns non-const.
    return discrete_parse_state(const_cast<ParseState&>(state));
}

// Keeps the first occurrence: once a site is recorded, later keywords leave it alone. It reads the
// current parser position, so it must be called while that keyword is being processed.
void note_first_site(const ParseState& state, KeywordSite& site) {
    if (site.seen()) return;
    site.keyword = state.keyword;
    site.source = line_source_file(state, state.line_index);
    site.line = current_line_number(state);
}

// Orientations live in two containers and either one will do. The caller has to pass the name
// already in upper case.
bool connector_orientation_defined(const Model& model, const std::string& upper_name) {
    return model.orientations.count(upper_name) != 0 || model.orients.count(upper_name) != 0;
}

// Admits connector damping only in the analyses its increments handle, and marks the step state
// when the run is not a plain static one. The tests go from the analysis as a whole, through the
// loads, to each section.
void phase_viscous_connectors(ParseState& state) {
    const Model& model = state.model;
    const DiscreteParseState& ds = discrete_parse_state(state);
    StepParseState& ss = step_parse_state(state);
    // A recorded source file doubles as the sign that the deck has connector damping at all.
    const bool damping = !ds.first_connector_damping_source.empty();
    const KeywordSite site{"*CONNECTOR DAMPING", ds.first_connector_damping_source, ds.first_connector_damping_line};
    const auto refuse_analysis = [&] {
        refuse_at(InputErrorCode::UNSUPPORTED_PARAMETER, state, "ANALYSIS", site,
                  "连接器黏性阻尼当前仅支持普通线弹性 STATIC，非线性或其他分析明确拒绝");
    };
    // The mark is set for any other procedure, with or without damping; only damping turns it into
    // a refusal.
    if (model.procedure != "STATIC") {
        if (damping) refuse_analysis();
        ss.not_plain_static = true;
        return;
    }
    if (!damping) return;
    // Or-ing in the old value keeps a mark set earlier; assigning only the two new conditions
    // could clear it.
    ss.not_plain_static = ss.not_plain_static || ss.perturbation_seen || ss.any_step_nlgeom;
    bool plastic = false;
    for (const auto& [name, m] : model.materials) plastic = plastic || m.inelastic || m.creep;
    // A table or a stop takes the step to the Newton path, whose residual
    // carries no damping term: the damping would silently do nothing there.
    // The damped increments solve tabled springs with their first slope.
    bool nonlinear_discrete = false;
    for (const auto& [name, b] : model.connector_behaviors)
        for (std::size_t c = 0; c < 6; ++c)
            nonlinear_discrete = nonlinear_discrete || !b.tables[c].empty() || b.lower_given[c] || b.upper_given[c];
    for (const auto& [name, prop] : ds.spring_properties) nonlinear_discrete = nonlinear_discrete || !prop.table.empty();
    if (ss.not_plain_static || !model.contact_pairs.empty() || plastic || nonlinear_discrete) refuse_analysis();
    // Distributed loads can sit in the base lists or in any step, so both places are searched
    // before the load history is accepted.
    bool distributed = !ss.base_dloads.empty() || !ss.base_dsloads.empty();
    for (const DeckStepContext& c : ss.step_contexts) distributed = distributed || !c.dloads.empty() || !c.dsloads.empty();
    if (distributed)
        refuse_at(InputErrorCode::UNSUPPORTED_PARAMETER, state, "LOAD", site,
                  "黏性连接器当前静力增量仅验证节点载荷和位移边界；分布载荷历史尚未验收，明确拒绝");
    for (const auto& [elset, section] : model.connector_sections) {
        if (section.behavior.empty()) continue;
        const auto b = model.connector_behaviors.find(ascii_upper(section.behavior));
        if (b == model.connector_behaviors.end())
            refuse_at(InputErrorCode::INVALID_INPUT, state, "*CONNECTOR SECTION", "BEHAVIOR", site.source, site.line,
                      "连接器截面引用不存在的行为 " + section.behavior);
        // The limit on connection types holds for damped behaviors only; a section whose behavior
        // has no positive damping may use other types here.
        if (!any_positive(b->second.damping)) continue;
        const std::vector<std::string>& t = section.connection_types;
        // Exactly two types, in either order. CARTESIAN alone, or CARTESIAN with another partner,
        // is refused.
        const bool validated = t.size() == 2 && ((t[0] == "CARTESIAN" && t[1] == "CARDAN") ||
                                                 (t[0] == "CARDAN" && t[1] == "CARTESIAN"));
        if (!validated)
            refuse_at(InputErrorCode::UNSUPPORTED_PARAMETER, state, "CONNECTION TYPE", site,
                      "当前黏性连接器仅验证本例 CARTESIAN,CARDAN 组合，其余连接类型明确拒绝");
    }
}

// Expands each spring property into one SpringDef per SPRING1, SPRING2 or SPRINGA element of its
// set. Other members of the set are passed over without a message.
void phase_springs(ParseState& state) {
    Model& model = state.model;
    for (const auto& [name, prop] : discrete_parse_state(state).spring_properties) {
        // The forms the rule reads in its own way, said once per property.
        bool warned = false;
        // The flag lives outside the element loop, so a set of 500 springs with the same gap in
        // its data yields one warning, not 500.
        const auto warn_once = [&](const std::string& text) {
            if (warned) return;
            warned = true;
            InputWarning w;
            w.keyword = "*SPRING";
            w.source = prop.source.empty() ? state.deck_path : prop.source;
            w.line = prop.line;
            w.message = "输入文件第 " + deck_line_text(prop.line) + " 行：*SPRING（ELSET=" + name + "）" + text;
            model.warnings.push_back(std::move(w));
        };
        std::vector<std::int32_t> ids;
        // A set that cannot be resolved leaves ids empty and adds no springs here. If the whole
        // deck ends up without springs, refuse_discrete_records_without_kernel reports it.
        try {
            ids = resolve_elset(model, state.raw_elsets, name);
        } catch (const std::exception&) {
        }
        for (std::int32_t id : ids) {
            const auto it = model.elements.find(id);
            if (it == model.elements.end()) continue;
            const Element& e = it->second;
            if (e.type != "SPRING1" && e.type != "SPRING2" && e.type != "SPRINGA") continue;
            SpringDef s;
            // Node 0 stands for a missing end.
            s.node1 = e.nodes.empty() ? 0 : e.nodes[0];
            s.node2 = e.nodes.size() < 2 ? 0 : e.nodes[1];
            const bool axial = e.type == "SPRINGA";
            // A DOF outside 1 to 6 names no equation: the spring would add nothing.
            const auto bad = [](std::int32_t d) { return d < 1 || d > 6; };
            // The second degree of freedom matters only when a SPRING2 has both nodes. With dof1 =
            // 3 and dof2 = 0, a SPRING1 passes while a two-node SPRING2 is refused for its second
            // node.
            const bool two_node = e.type == "SPRING2" && e.nodes.size() >= 2;
            if (!axial && (bad(prop.dof1) || (two_node && bad(prop.dof2)))) {
                // When both are out of range the first is reported, and the message below makes
                // the same choice.
                const std::int32_t dof = bad(prop.dof1) ? prop.dof1 : prop.dof2;
                refuse_at_deck_line(state, InputErrorCode::INVALID_INPUT, "*SPRING", "DATA", prop.source, prop.line,
                                    "输入文件第 " + deck_line_text(prop.line) + " 行：*SPRING（ELSET=" + name +
                                        "）给 " + e.type + " 单元 " + std::to_string(id) + " 的" +
                                        (bad(prop.dof1) ? "第一" : "第二") + "节点自由度 " + std::to_string(dof) +
                                        " 不在 1 到 6 之间，弹簧不会作用于任何自由度");
            }
            // The missing stiffness is tested first, so it takes the single warning when the DOF
            // line is missing too. SPRINGA is left out of the second case because it takes no DOF
            // from the data.
            if (!prop.stiffness_line) {
                warn_once("没有数据行，刚度取 0，弹簧不传力");
            } else if (!axial && prop.table.empty() && !prop.dof_line) {
                warn_once("只有刚度行、没有自由度行，" + e.type + " 单元按第 1 自由度作用");
            }
            // An axial spring works along the line between its nodes rather than in a fixed
            // direction. 0 cannot be confused with a real DOF, which runs from 1 to 6.
            s.dof1 = axial ? 0 : prop.dof1;
            s.dof2 = axial ? 0 : prop.dof2;
            s.stiffness = prop.stiffness;
            // Decided by the node count, not by the type name: a spring with fewer than two nodes
            // has no partner to react against.
            s.grounded = e.nodes.size() < 2;
            s.table = prop.table;
            s.element = id;
            model.springs.push_back(std::move(s));
        }
    }
}

// Spreads each set mass over the elements of its set, then checks the rotary inertia sets, and
// last warns of MASS elements left without a value.
void phase_element_masses(ParseState& state) {
    Model& model = state.model;
    const DiscreteParseState& ds = discrete_parse_state(state);
    // Turns the lookup's exception into a refusal at the keyword that named the set, so callers
    // need no error path of their own.
    const auto resolve = [&](const std::string& name, const KeywordSite& where) {
        try {
            return resolve_elset(model, state.raw_elsets, name);
        } catch (const std::exception&) {
            refuse_at(InputErrorCode::INVALID_INPUT, state, "ELSET", where, where.keyword + " 引用未定义的单元集 " + name);
        }
    };
    for (const auto& [name, mass] : model.set_masses) {
        const auto site = ds.mass_sites.find(name);
        // If this set has no site of its own, the first *MASS keyword is named instead.
        const KeywordSite where = site == ds.mass_sites.end() ? ds.first_mass : site->second;
        for (std::int32_t id : resolve(name, where)) {
            // Only a point-mass element carries the value: on any other
            // element it would weigh nothing.
            const auto e = model.elements.find(id);
            if (e != model.elements.end() && !traits_of(e->second).is(ElementKind::MASS))
                refuse_at(InputErrorCode::INVALID_INPUT, state, "ELSET", where,
                          "输入文件第 " + deck_line_text(where.line) + " 行的 *MASS（ELSET=" + name + "）作用于单元 " +
                              std::to_string(id) + "（" + e->second.type + "），*MASS 只给 MASS 单元质量");
            // Assignment replaces rather than adds: an element in two sets, first 2.0 and then 3.0
            // in iteration order, ends with 3.0.
            model.element_masses[id] = mass;
        }
    }
    // Only the check is wanted here; the resolved ids are discarded.
    for (const auto& [name, where] : ds.rotary_inertia_sites) resolve(name, where);
    // Has to follow the loop over the set masses, since a missing entry in element_masses is what
    // marks a MASS element as unweighted.
    for (const auto& [id, e] : model.elements) {
        if (!traits_of(e).is(ElementKind::MASS) || model.element_masses.count(id) != 0) continue;
        InputWarning w;
        w.keyword = "*ELEMENT";
        w.source = e.source.empty() ? state.deck_path : e.source;
        w.line = e.line;
        w.message = "MASS 单元 " + std::to_string(id) + " 没有 *MASS 给出的质量，不承受体载荷，也不计入惯性释放的质量";
        model.warnings.push_back(std::move(w));
    }
}

// Checks only, and leaves the masses as they are: the named set must exist, and a mass per area or
// per length must land on elements that have such a measure.
void phase_nonstructural_masses(ParseState& state) {
    const Model& model = state.model;
    const DiscreteParseState& ds = discrete_parse_state(state);
    for (std::size_t i = 0; i < model.nonstructural_masses.size(); ++i) {
        const NonstructMass& m = model.nonstructural_masses[i];
        // Sites are matched to masses by index. The bounds test supplies a bare keyword site when
        // the list of sites is shorter.
        const KeywordSite where =
            i < ds.nonstructural_mass_sites.size() ? ds.nonstructural_mass_sites[i] : KeywordSite{"*NONSTRUCTURAL MASS", "", 0};
        // An empty name or "ALL" means every element, even if no set of that name exists. In that
        // case set may be the end iterator, so it must not be dereferenced; the branch on all
        // below takes care of that.
        const bool all = m.elset.empty() || m.elset == "ALL";
        const auto set = model.elsets.find(m.elset);
        if (!all && set == model.elsets.end())
            refuse_at(InputErrorCode::INVALID_INPUT, state, "ELSET", where,
                      "*NONSTRUCTURAL MASS 引用未定义的单元集 " + m.elset);
        // Comes after the set check, so an undefined set is refused whatever the unit, while other
        // units need no test of the element type.
        if (m.per != NonstructPer::area && m.per != NonstructPer::length) continue;
        // A mass per area belongs on surfaces, one per length on lines: on
        // another element it would be read as a density.
        const auto fits = [&m](const Element& e) {
            const ElementTraits& t = traits_of(e);
            // Must stay ahead of the shape tests; otherwise a mixed set would be refused for
            // members that carry no body load.
            if (!t.has(kBodyLoadKernel)) return true;  // takes no share
            if (m.per == NonstructPer::area)
                return is_shell(e.type) || t.is_one_of(ElementKind::M3D3, ElementKind::M3D4);
            return is_beam(e.type) || t.is_one_of(ElementKind::T3D2, ElementKind::T2D2);
        };
        const auto check = [&](std::int32_t id, const Element& e) {
            if (fits(e)) return;
            refuse_at(InputErrorCode::INVALID_INPUT, state, "UNITS", where,
                      "输入文件第 " + deck_line_text(where.line) + " 行的 *NONSTRUCTURAL MASS 按" +
                          (m.per == NonstructPer::area ? "单位面积（只用于壳和膜单元）" : "单位长度（只用于梁和桁架单元）") +
                          "给出，不能作用于单元 " + std::to_string(id) + "（" + e.type + "）");
        };
        if (all) {
            for (const auto& [id, e] : model.elements) check(id, e);
        } else {
            for (std::int32_t id : set->second)
                if (const auto e = model.elements.find(id); e != model.elements.end()) check(id, e->second);
        }
    }
}

// Lets end releases through only for the case the solver covers: two-node beams with a constant,
// linear elastic material, small displacements, plain static steps and no distributed load on the
// released element. The first condition that fails stops the run.
void phase_release_checks(ParseState& state) {
    const Model& model = state.model;
    if (!final_element_types(state).any_end_release) return;
    std::unique_ptr<ElementPropertyScope> scope;
    for (const auto& [id, e] : model.elements) {
        // Each entry is a bit mask for one end of the beam; 0 at both ends means nothing is
        // released.
        if (e.end_releases[0] == 0 && e.end_releases[1] == 0) continue;
        const bool beam = e.type == "B31" || e.type == "B33" || e.type == "B21" || e.type == "B23";
        if (!beam || e.nodes.size() != 2)
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "ELEMENT TYPE", e,
                           "RELEASE仅支持两节点梁单元(B31/B33/B21/B23)");
        if (model.nlgeom)
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "NLGEOM", e, "RELEASE仅支持小变形（NLGEOM=NO）");
        // Bit 0 is the twist about the beam axis. Released at both ends, the beam could spin about
        // its own axis with no stiffness against it. The masks {1, 2} pass, but {3, 5} is refused
        // because both contain bit 0.
        if ((e.end_releases[0] & 1) != 0 && (e.end_releases[1] & 1) != 0)
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "T", e,
                           "RELEASE两端同时扭转释放的内部零模态未支持");
        // Built at the first element that needs a material and kept for the rest of the loop, so
        // decks refused earlier do not pay for it and later elements share it.
        if (!scope) scope = std::make_unique<ElementPropertyScope>(model, true);
        const Material* material = nullptr;
        if (!try_material_of_element(model, id, material) || material == nullptr)
            refuse_release(state, InputErrorCode::INVALID_INPUT, "", e, "RELEASE单元无材料");
        const Material& m = *material;
        // A modulus or Poisson table with one row is still a constant and passes; two rows mean a
        // varying value. Thermal expansion is stricter: a single table row or a nonzero
        // coefficient is enough to refuse.
        const bool plain = !m.inelastic && !m.creep && !m.anisotropic && !m.hill && !m.orthotropic_expansion &&
                           !m.hyperfoam && !m.hyperelastic && m.youngs_modulus_table.size() < 2 &&
                           m.poisson_ratio_table.size() < 2 && m.expansion_coefficient == 0.0 &&
                           m.expansion_table.empty();
        if (!plain)
            refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "MATERIAL", e,
                           "RELEASE仅支持恒等向无热胀线弹性材料");
        refuse_release_of_distributed_load(state, id, e, model.body_forces, model.face_pressures);
        // Each step can bring its own NLGEOM flag, procedure and loads, so passing the checks on
        // the model alone is not enough.
        for (const StepDef& step : model.steps) {
            if (step.nlgeom)
                refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "NLGEOM", e,
                               "RELEASE仅支持小变形（NLGEOM=NO）");
            // A step that removes or adds element sets is refused even if the released beam is in
            // none of them.
            if (step.procedure != "STATIC" || !step.removed_elsets.empty() || !step.added_elsets.empty())
                refuse_release(state, InputErrorCode::UNSUPPORTED_PARAMETER, "STEP", e, "RELEASE仅支持普通静力无重激活");
            refuse_release_of_distributed_load(state, id, e, step.body_forces, step.face_pressures);
        }
    }
}

// Binds the connector elements, checks every section's types, orientation and behavior, and then
// warns of damped behaviors that no section uses.
void phase_connector_sections(ParseState& state) {
    const Model& model = state.model;
    const DiscreteParseState& ds = discrete_parse_state(state);
    std::set<std::string> referenced;
    for (const auto& [elset, section] : model.connector_sections) {
        // Runs before the other checks, so a missing element set is the first thing reported for a
        // section.
        bind_connector_elements(state, elset);
        const KeywordSite site = section_site(ds, elset);
        // A type the kernel does not know would constrain nothing.
        for (const std::string& type : section.connection_types)
            if (!connection_type_kinds(ascii_upper(type)))
                refuse_at(InputErrorCode::UNSUPPORTED_PARAMETER, state, "*CONNECTOR SECTION", "CONNECTION TYPE",
                          site.source, site.line, "连接器截面 " + elset + " 的连接类型 " + type + " 尚无求解实现，不能求解");
        if (!section.orientation.empty()) {
            if (!connector_orientation_defined(model, ascii_upper(section.orientation)))
                refuse_at(InputErrorCode::INVALID_INPUT, state, "ORIENTATION", site,
                          "连接器引用不存在的方向 " + section.orientation);
        } else {
            // These two types measure motion along local axes, so they need an orientation;
            // sections with other types may omit it.
            for (const std::string& type : section.connection_types)
                if (type == "CARTESIAN" || type == "CARDAN")
                    refuse_at(InputErrorCode::INVALID_INPUT, state, "ORIENTATION", site,
                              "CARTESIAN/CARDAN 连接器必须指定局部方向，禁止回退到全局轴");
        }
        if (!section.behavior.empty()) {
            const std::string upper = ascii_upper(section.behavior);
            if (model.connector_behaviors.count(upper) == 0)
                refuse_at(InputErrorCode::INVALID_INPUT, state, "BEHAVIOR", site,
                          "连接器引用不存在的行为 " + section.behavior);
            // Stored in upper case, so that the search for unused behaviors below does not depend
            // on how the section spelled the name.
            referenced.insert(upper);
        }
    }
    // Sections that give a material instead also bind their elements; they go through none of the
    // checks above.
    for (const auto& [elset, behavior] : model.connector_section_materials) bind_connector_elements(state, elset);
    std::set<std::string> reported;
    for (const auto& [name, behavior] : model.connector_behaviors) {
        const std::string upper = ascii_upper(name);
        // The insert comes first on purpose: it notes the name whatever the other tests say, so
        // names differing only in case are handled once. Undamped behaviors that go unused pass
        // without a warning.
        if (!reported.insert(upper).second || referenced.count(upper) != 0 || !any_positive(behavior.damping)) continue;
        InputWarning w;
        w.keyword = "*CONNECTOR DAMPING";
        // The position is that of the first damping keyword in the deck, which may belong to
        // another behavior; the message itself names the one meant.
        w.source = ds.first_connector_damping_source;
        w.line = ds.first_connector_damping_line;
        w.message = "黏性连接器行为 " + upper + " 未被连接器截面引用，不参与当前模型求解";
        state.model.warnings.push_back(std::move(w));
    }
}

// Must be called after phase_springs, since an empty spring list before that phase says nothing. A
// single spring anywhere satisfies the test, and a deck without *SPRING is never refused here.
void refuse_discrete_records_without_kernel(const ParseState& state) {
    const DiscreteParseState& ds = discrete_parse_state(state);
    // Springs have their kernel; a *SPRING that reaches no spring element would
    // add nothing, so it is refused rather than dropped.
    if (ds.first_spring.seen() && state.model.springs.empty()) {
        refuse_at(InputErrorCode::UNSUPPORTED_KEYWORD, state, "", ds.first_spring,
                  "输入文件第 " + deck_line_text(ds.first_spring.line) + " 行的 " + ds.first_spring.keyword +
                      " 定义的弹簧不作用于任何 SPRING1、SPRING2 或 SPRINGA 单元，不能求解");
    }
}

}  // namespace quellarion
