/*
 * Turns the load, support, temperature and film records gathered from a deck into entries on
 * nodes, elements and faces, first for the model as a whole and then step by step, and afterwards
 * fills in defaults. The phases share one StepParseState, which holds the pending records, and
 * write their results into the Model. Sets, surfaces and amplitudes are looked up by name here, so
 * they must exist before a phase needs them. Model-level phases and the survey belong before
 * phase_steps, which moves the step definitions into the model and empties the pending list.
 * Problems are reported through refuse, which throws, so a phase can stop with the model partly
 * filled.
 */
#include "input/resolution/steps.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/element_faces.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"
#include "model/amplitudes.hpp"
#include "model/built_kernels.hpp"
#include "model/element_predicates.hpp"
#include "model/model_queries.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// Throws on every path, so callers carry on without a return after it. A site without a source
// file is reported against the deck path, which also covers a default DeckSite.
[[noreturn]] void refuse(InputErrorCode code, const std::string& keyword, const std::string& parameter,
                         const DeckSite& site, const std::string& deck_path, const std::string& detail) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = keyword;
    d.parameter = parameter;
    d.source = site.source.empty() ? deck_path : site.source;
    d.line = site.line;
    d.detail = detail;
    throw InputError(std::move(d));
}

// Node ids a boundary or load target names; nullopt when it names nothing.
std::optional<std::vector<std::int32_t>> target_nodes(const ParseState& state, const std::string& target) {
    const std::string t = strip_quotes(target);
    std::int32_t id = 0;
    // A plain number is only translated to its assembly id; whether such a node exists is not
    // tested here. existing_target_nodes filters for that, while apply_scalar takes the id as it
    // is.
    if (parse_whole_int(t, id)) return std::vector<std::int32_t>{assembly_node_id(state, id)};
    // A failed set lookup arrives as an exception. It is swallowed so that the name can still be
    // tried as a node of an instance.
    try {
        return resolve_nset(state.model, state.raw_nsets, t);
    } catch (const std::exception&) {
    }
    try {
        // An id of zero or less counts as not found and falls through to nullopt.
        const std::int32_t n = resolve_inst_node(state.instance_node_maps, t);
        if (n > 0) return std::vector<std::int32_t>{n};
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The nodes of a *BOUNDARY or *CLOAD target that exist; a target that names
// no existing node would drop the condition and is refused.
std::vector<std::int32_t> existing_target_nodes(const ParseState& state, const std::string& keyword,
                                                const std::string& target, const DeckSite& site) {
    const auto ids = target_nodes(state, target);
    if (!ids)
        refuse(InputErrorCode::INVALID_INPUT, keyword, "", site, state.deck_path,
               keyword + " 目标 " + target + " 不是已定义的节点或节点集，不能静默丢弃");
    // Missing nodes are left out one at a time, and only an empty result is refused. A set of
    // nodes 5 and 9 in a model that has only node 5 yields just 5.
    std::vector<std::int32_t> out;
    for (std::int32_t n : *ids)
        if (state.model.nodes.count(n) != 0) out.push_back(n);
    if (out.empty())
        refuse(InputErrorCode::INVALID_INPUT, keyword, "", site, state.deck_path,
               keyword + " 目标 " + target + " 不含任何已定义的节点，不能静默丢弃");
    return out;
}

// Whether the amplitude evaluation can honour the curve; any other curve
// would be evaluated as 1 (or as a table of its raw numbers).
bool amplitude_evaluable(const AmplitudeDef& a) {
    // The definition is compared exactly as stored, in upper case, and the three spellings of the
    // smooth step are equivalent. The parametric curves need at least five or four numbers, the
    // tabular ones at least one table entry.
    const std::string& d = a.definition;
    if (d == "MODULATED") return a.parameters.size() >= 5;
    if (d == "DECAY" || d == "PERIODIC") return a.parameters.size() >= 4;
    if (d == "TABULAR" || d == "SMOOTH STEP" || d == "SMOOTHSTEP" || d == "SMOOTH_STEP") return !a.table.empty();
    return false;
}

// A misspelt amplitude would apply the full load: refused, as is a curve
// that cannot be evaluated.
const AmplitudeDef* amplitude_of(const ParseState& state, const std::string& keyword,
                                 const std::string& name, const DeckSite& site) {
    // No name means no curve, which is not an error; null is the answer only in this case, since
    // an unknown name throws.
    if (name.empty()) return nullptr;
    // Quotes are removed and the name upper-cased before the search, so "ramp" in quotes finds
    // RAMP.
    const auto it = state.model.amplitudes.find(ascii_upper(strip_quotes(name)));
    if (it == state.model.amplitudes.end())
        refuse(InputErrorCode::INVALID_INPUT, keyword, "AMPLITUDE", site, state.deck_path,
               keyword + " 引用的幅值曲线 " + name + " 未定义");
    if (!amplitude_evaluable(it->second))
        refuse(InputErrorCode::UNSUPPORTED_PARAMETER, keyword, "AMPLITUDE", site, state.deck_path,
               keyword + " 引用的幅值曲线 " + name + "（DEFINITION=" + it->second.definition +
                   "）数据不足或类型尚未实现，不能按满载荷处理");
    return &it->second;
}

// Model-level loads are reduced to a single number: the curve's value at the model's time period,
// or 1 without a curve. An unknown or unusable curve is refused on the way.
double model_amplitude_factor(const ParseState& state, const std::string& keyword, const std::string& name,
                              const DeckSite& site) {
    const AmplitudeDef* a = amplitude_of(state, keyword, name, site);
    return a == nullptr ? 1.0 : a->eval(state.model.time_period);
}

// Step counterpart of model_amplitude_factor: the step's start time is passed along with its
// period, because steps follow one another on a common time axis. Without a name the null curve is
// handed on to amplitude_factor.
double step_amplitude_factor(const ParseState& state, const std::string& keyword, const std::string& name,
                             const DeckSite& site, double period, double step_start) {
    return amplitude_factor(amplitude_of(state, keyword, name, site), period, step_start);
}

// Turns a prescribed velocity or acceleration into the displacement reached after the period, for
// constant motion from rest: v*T and a*T*T/2. With a period of 4 the factors are 4 and 8. Other
// types are taken as displacements already and keep factor 1.
double motion_scale(const std::string& type, double period) {
    if (type == "VELOCITY") return period;
    if (type == "ACCELERATION") return 0.5 * period * period;
    return 1.0;
}

// An absent or unreadable field counts as 0. Callers that must tell a written 0 from a missing one
// pass read, as the gravity direction does.
double field_number(const std::vector<std::string>& f, std::size_t i, bool* read = nullptr) {
    double v = 0.0;
    const bool ok = i < f.size() && try_float(f[i], v);
    if (read != nullptr) *read = ok;
    return ok ? v : 0.0;
}

// Element ids of a *DLOAD or *FILM target. A plain number that names no set
// is an element id as written, which flattening may have moved; set members
// already carry model ids.
std::vector<std::int32_t> element_targets(const ParseState& state, const std::string& target) {
    // The set lookup comes first even for a plain number, and what it throws goes to the caller.
    // Both callers turn that into a refusal that names the deck line.
    std::vector<std::int32_t> ids = resolve_elset(state.model, state.raw_elsets, target);
    const std::string t = strip_quotes(target);
    const std::string u = ascii_upper(t);
    std::int32_t id = 0;
    // A set whose name is a number wins over the element with that number, so the name must be
    // absent from both tables, as written and in upper case, before it is read as an element id.
    if (parse_whole_int(t, id) && state.model.elsets.count(t) == 0 && state.model.elsets.count(u) == 0 &&
        state.raw_elsets.count(t) == 0 && state.raw_elsets.count(u) == 0)
        ids = {assembly_element_id(state, id)};
    return ids;
}

// Accepts P and P1 to P6 only; P7 or PX is left to the check for unknown load types.
bool is_pressure_type(const std::string& y) {
    return y == "P" || (y.size() == 2 && y[0] == 'P' && y[1] >= '1' && y[1] <= '6');
}

// A face the element does not have would carry its load nowhere.
void refuse_missing_faces(const ParseState& state, const std::string& keyword, const DeckSite& site,
                          const std::vector<FacePressure>& pressures, std::size_t from) {
    // The caller passes the list size from before its record was expanded, so only that record's
    // entries are tested and a refusal points at the right deck line.
    for (std::size_t i = from; i < pressures.size(); ++i) {
        const FacePressure& p = pressures[i];
        const auto e = state.model.elements.find(p.element);
        // An element the model lacks has no type to look up, so it is passed over here.
        if (e == state.model.elements.end()) continue;
        std::vector<std::int32_t> local;
        try {
            local = element_face_local_nodes(e->second.type, p.face);
        } catch (const std::exception&) {
            // A type for which the face lookup throws is treated like one that lacks the face, so
            // both end in the same refusal.
            local.clear();
        }
        if (local.empty())
            refuse(InputErrorCode::INVALID_INPUT, keyword, "", site, state.deck_path,
                   "单元 " + std::to_string(p.element) + "（" + e->second.type + "）没有第 " +
                       std::to_string(p.face) + " 面，" + keyword + " 的面载荷无处作用");
    }
}

// A load on a surface without element faces (a node-based one, or one whose
// rows gave none) has nowhere to act and would be dropped unseen.
void refuse_faceless_surface(const ParseState& state, const std::string& keyword, const std::string& name,
                             const SurfaceDef& surface, const DeckSite& site) {
    if (!surface.faces.empty()) return;
    refuse(InputErrorCode::INVALID_INPUT, keyword, name, site, state.deck_path,
           keyword + " 目标面 " + name + " 没有任何单元面，载荷无处作用，不能静默丢弃");
}

// Expands one record into body forces or face pressures. Both lists are only appended to, never
// reordered, because phase_steps uses their earlier sizes to find the entries this call added. A
// surface name is tried first as written, then in upper case.
void resolve_pending_dload(const ParseState& state, const PendingDload& r, std::vector<BodyForce>& forces,
                           std::vector<FacePressure>& pressures) {
    const Model& model = state.model;
    const std::vector<std::string>& f = r.fields;
    const std::size_t first_pressure = pressures.size();
    const SurfaceDef* surf = nullptr;
    if (auto it = model.surfaces.find(r.target); it != model.surfaces.end()) surf = &it->second;
    else if (auto iu = model.surfaces.find(ascii_upper(r.target)); iu != model.surfaces.end()) surf = &iu->second;
    // Only pressures act on a surface; any other type on a surface name is
    // resolved as an element set and refused there.
    if (surf != nullptr && is_pressure_type(r.type)) {
        refuse_faceless_surface(state, "*DLOAD", r.target, *surf, r.site);
        const double magnitude = field_number(f, 2);
        for (std::size_t i = 0; i < surf->faces.size(); ++i) {
            FacePressure p;
            p.element = surf->faces[i].first;
            // Face number 0 in a surface is taken as face 1.
            p.face = surf->faces[i].second == 0 ? 1 : surf->faces[i].second;
            // A negative sign puts the pressure on the other side of the face. Signs may be fewer
            // than faces; a face without one counts as positive.
            p.side = i < surf->face_signs.size() && surf->face_signs[i] < 0 ? -1 : 1;
            p.magnitude = magnitude;
            pressures.push_back(p);
        }
        refuse_missing_faces(state, "*DLOAD", r.site, pressures, first_pressure);
        return;
    }
    std::vector<std::int32_t> ids;
    const std::string ut = ascii_upper(r.target);
    // An empty target or one of these names takes every element directly from the model, without
    // consulting the element sets.
    if (r.target.empty() || ut == "ALL" || ut == "ALL_ELEMENT" || ut == "ALLELEMENTS") {
        for (const auto& [id, e] : model.elements) ids.push_back(id);
    } else {
        try {
            ids = element_targets(state, r.target);
        } catch (const std::exception&) {
            refuse(InputErrorCode::INVALID_INPUT, "*DLOAD", "", r.site, state.deck_path,
                   "*DLOAD 目标单元集 " + r.target + " 无法解析");
        }
    }
    static const char* const kTypes[] = {"GRAV", "BX", "BY", "BZ", "CENTRIF", "ROTA", "P",
                                         "P1",   "P2", "P3", "P4", "P5",      "P6"};
    // The type is tested before the element loop, so an unknown one is refused even if the target
    // holds no elements. The loop's last branch also relies on it: after pressures, GRAV and BX to
    // BZ, only CENTRIF and ROTA can remain.
    bool known = false;
    for (const char* t : kTypes) known = known || r.type == t;
    if (!known)
        refuse(InputErrorCode::UNSUPPORTED_PARAMETER, "*DLOAD", r.type, r.site, state.deck_path,
               "*DLOAD 载荷类型 " + r.type + " 尚未实现，不能静默丢弃");
    for (std::int32_t id : ids) {
        if (is_pressure_type(r.type)) {
            FacePressure p;
            p.element = id;
            // A plain P has no face number and goes to face 1.
            p.face = r.type == "P" ? 1 : parse_face_id(r.type);
            p.magnitude = field_number(f, 2);
            // On shells and these two membrane types a plain P acts on the opposite side, hence
            // -1. The numbered types P1 to P6 leave the side at its default.
            if (r.type == "P") {
                const auto e = model.elements.find(id);
                if (e != model.elements.end() &&
                    (is_shell(e->second.type) || e->second.type == "M3D3" || e->second.type == "M3D4"))
                    p.side = -1;
            }
            pressures.push_back(p);
            // Pressures need no mass, so they skip the body-load test that follows.
            continue;
        }
        // A type without a mass rule would take no share of the load.
        if (const auto e = model.elements.find(id); e != model.elements.end() &&
                                                    !body_load_kernel_built(e->second.type) &&
                                                    !massless_by_design(e->second.type))
            refuse(InputErrorCode::UNSUPPORTED_KEYWORD, "*DLOAD", "TYPE=" + e->second.type, r.site, state.deck_path,
                   "单元类型 " + e->second.type + "（单元 " + std::to_string(id) + "）尚无体载荷核，不能求解");
        BodyForce b;
        b.element = id;
        // The z axis stands unless the record has at least eight fields; with six or seven, only
        // the point on the axis is read.
        b.axis_direction = {0.0, 0.0, 1.0};
        const double v = field_number(f, 2);
        if (r.type == "GRAV") {
            bool r3 = false, r4 = false, r5 = false;
            std::array<double, 3> d{field_number(f, 3, &r3), field_number(f, 4, &r4), field_number(f, 5, &r5)};
            // Only when none of the three components can be read does gravity point along -z: a
            // magnitude of 9.81 alone gives (0, 0, -9.81). With one component present the missing
            // ones are 0, so 9.81 followed by 1 gives (9.81, 0, 0).
            if (!r3 && !r4 && !r5) d = {0.0, 0.0, -1.0};
            // The direction is not normalised; its length multiplies the magnitude. A magnitude of
            // 10 with direction (0, 0, -2) results in (0, 0, -20).
            b.direction = {v * d[0], v * d[1], v * d[2]};
            b.mass_proportional = true;
        } else if (r.type == "BX" || r.type == "BY" || r.type == "BZ") {
            // The second letter gives the component: X is 0, Y is 1 and Z is 2. The subtraction
            // stays in range because the type has passed the test above.
            b.direction[static_cast<std::size_t>(r.type[1] - 'X')] = v;
        } else {
            b.mass_proportional = true;
            if (r.type == "CENTRIF") {
                b.centrifugal = true;
                b.magnitude = v;
            } else {
                b.rotary = true;
                b.rotary_magnitude = v;
            }
            // Fields 3 to 5 are the axis point and fields 6 to 8 its direction. The point is read
            // only if all three fields are present, and an unreadable one among them counts as 0.
            // With exactly eight fields the direction's third component is 0.
            if (f.size() >= 6) b.axis_point = {field_number(f, 3), field_number(f, 4), field_number(f, 5)};
            if (f.size() >= 9) b.axis_direction = {field_number(f, 6), field_number(f, 7), field_number(f, 8)};
            else if (f.size() == 8) b.axis_direction = {field_number(f, 6), field_number(f, 7), 0.0};
        }
        forces.push_back(b);
    }
    refuse_missing_faces(state, "*DLOAD", r.site, pressures, first_pressure);
}

// Makes one pressure entry for every face of the surface, each carrying the record's magnitude,
// shear data, direction and amplitude name. The callers have already checked the amplitude, so it
// is copied here without a lookup.
void resolve_dsload(const ParseState& state, const PendingDsload& r, std::vector<FacePressure>& out) {
    const auto it = state.model.surfaces.find(r.surface);
    if (it == state.model.surfaces.end())
        refuse(InputErrorCode::UNSUPPORTED_PARAMETER, "*DSLOAD", r.surface, r.site, state.deck_path,
               "*DSLOAD 目标面 " + r.surface + " 未定义（原先静默丢弃载荷）");
    const SurfaceDef& s = it->second;
    refuse_faceless_surface(state, "*DSLOAD", r.surface, s, r.site);
    const std::size_t first_pressure = out.size();
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
        FacePressure p;
        p.element = s.faces[i].first;
        p.face = s.faces[i].second;
        p.side = i < s.face_signs.size() && s.face_signs[i] < 0 ? -1 : 1;
        p.magnitude = r.magnitude;
        p.traction = r.traction;
        p.shear = r.shear;
        p.direction = r.direction;
        p.amplitude = r.amplitude;
        out.push_back(p);
    }
    refuse_missing_faces(state, "*DSLOAD", r.site, out, first_pressure);
}

// "F3" and "S3" name face 3; a bare number is the face itself.
std::int32_t film_face(const std::string& label) {
    const std::string u = ascii_upper(label);
    // The F form is read here and anything else goes to parse_face_id, including a lone F or an F
    // followed by something other than a number. In both branches face 0 becomes 1.
    if (u.size() > 1 && u[0] == 'F') {
        std::int32_t n = 0;
        if (parse_whole_int(u.substr(1), n)) return n == 0 ? 1 : n;
    }
    const std::int32_t n = parse_face_id(u);
    return n == 0 ? 1 : n;
}

// A surface is tried before an element set of the same name. Its faces come from the surface
// itself and the record's face label is then ignored; for elements, one face from the label serves
// the whole target.
std::vector<FilmCondition> resolve_film(const ParseState& state, const PendingSfilm& r) {
    std::vector<FilmCondition> out;
    if (const auto it = state.model.surfaces.find(r.target); it != state.model.surfaces.end()) {
        refuse_faceless_surface(state, "*SFILM", r.target, it->second, r.site);
        for (const auto& [element, face] : it->second.faces) out.push_back({element, face, r.film});
        return out;
    }
    std::vector<std::int32_t> ids;
    try {
        ids = element_targets(state, r.target);
    } catch (const std::exception&) {
        // A film on nothing would silently lose the heat exchange.
        refuse(InputErrorCode::INVALID_INPUT, "*SFILM", "", r.site, state.deck_path,
               "*SFILM/*FILM 目标 " + r.target + " 不是已定义的面或单元集");
    }
    const std::int32_t face = film_face(r.face);
    for (std::int32_t id : ids) out.push_back({id, face, r.film});
    return out;
}

// Values are assigned, so for a node named twice the later record wins. The ids are not checked
// against the model's nodes, which is why phase_section_defaults also has to deal with
// temperatures on nodes the model lacks. Only the step phase passes defs, to keep the amplitude
// name beside the value.
void apply_scalar(const ParseState& state, const PendingScalar& s, std::map<std::int32_t, double>& values,
                  std::map<std::int32_t, TempDef>* defs) {
    const auto ids = target_nodes(state, s.target);
    // A temperature on a misspelt set would leave the load out unseen.
    if (!ids) {
        const std::string keyword = s.initial ? "*INITIAL CONDITIONS" : "*TEMPERATURE";
        refuse(InputErrorCode::INVALID_INPUT, keyword, s.initial ? "TYPE=TEMPERATURE" : "", s.site,
               state.deck_path, keyword + " 目标 " + s.target + " 不是已定义的节点或节点集，不能静默丢弃");
    }
    for (std::int32_t n : *ids) {
        values[n] = s.value;
        if (defs != nullptr) (*defs)[n] = TempDef{s.value, s.amplitude};
    }
}

}  // namespace

// The state is created on first use, so callers can take the reference without a null test, even
// for a deck that never opens a step.
StepParseState& step_parse_state(ParseState& state) {
    if (!state.step_state) state.step_state = std::make_shared<StepParseState>();
    return *state.step_state;
}

// Shares the creating overload, so a call through a const reference may still allocate the step
// state.
const StepParseState& step_parse_state(const ParseState& state) {
    // Only ever reached through a ParseState that parse_inp owns non-const.
    return step_parse_state(const_cast<ParseState&>(state));
}

// Null when no step is open. After phase_steps it is null as well, since the list of contexts is
// then empty.
DeckStepContext* current_step(ParseState& state) {
    StepParseState& ss = step_parse_state(state);
    if (!ss.step_open || ss.step_contexts.empty()) return nullptr;
    return &ss.step_contexts.back();
}

// Both flags are computed from scratch, so a repeated call gives the same answer while the
// contexts exist. A single step with another procedure is enough to set not_plain_static, and so
// is the model's own procedure. Run after phase_steps, it would find no contexts and miss what the
// steps say.
void phase_step_survey(ParseState& state) {
    StepParseState& ss = step_parse_state(state);
    ss.any_step_nlgeom = false;
    for (const DeckStepContext& c : ss.step_contexts) ss.any_step_nlgeom = ss.any_step_nlgeom || c.def.nlgeom;
    ss.not_plain_static = state.model.procedure != "STATIC";
    for (const DeckStepContext& c : ss.step_contexts)
        ss.not_plain_static = ss.not_plain_static || c.def.procedure != "STATIC";
}

// The record's initial flag chooses the map. Both are completed later by phase_section_defaults,
// which fills the gaps, so these values have to be in place by then.
void phase_base_temperatures(ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    for (const PendingScalar& s : ss.base_scalars) {
        apply_scalar(state, s, s.initial ? state.model.initial_temperatures : state.model.temperatures, nullptr);
    }
}

void phase_base_dsloads(ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    for (const PendingDsload& d : ss.base_dsloads) {
        // Called only for its refusal; the returned curve is not needed because the amplitude name
        // travels with each pressure entry.
        amplitude_of(state, "*DSLOAD", d.amplitude, d.site);
        resolve_dsload(state, d, state.model.face_pressures);
    }
}

// Films are appended to the model's list, which phase_steps extends with those of the second and
// later steps.
void phase_base_films(ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    for (const PendingSfilm& s : ss.base_sfilms) {
        for (const FilmCondition& c : resolve_film(state, s)) state.model.films.push_back(c);
    }
}

// Pressures from these records share model.face_pressures with the distributed surface loads, so
// both phases must append and neither may clear the list.
void phase_base_dloads(ParseState& state) {
    const StepParseState& ss = step_parse_state(state);
    for (const PendingDload& d : ss.base_dloads) {
        amplitude_of(state, "*DLOAD", d.amplitude, d.site);
        resolve_pending_dload(state, d, state.model.body_forces, state.model.face_pressures);
    }
}

// The exact text is also a key: dependent_support_warning rebuilds it to recognise a warning. Both
// must go through this function, or a change of wording would break the match.
std::string dependent_support_warning_text(std::int32_t line, std::int32_t node, std::int32_t dof) {
    return "输入文件第 " + deck_line_text(line) + " 行 *BOUNDARY 作用于 *EQUATION 的从属自由度 node=" +
           std::to_string(node) + " dof=" + std::to_string(dof) +
           "：该自由度由约束方程决定，若求解结果与边界值矛盾，求解将在此行拒绝";
}

// Finds the warning for one node and DOF by rebuilding its text with the warning's own line number
// and comparing the whole string. Null means no such warning was given. The pointer refers into
// model.warnings, so use it before that list changes.
const InputWarning* dependent_support_warning(const Model& model, std::int32_t node, std::int32_t dof) {
    for (const InputWarning& w : model.warnings)
        if (w.keyword == "*BOUNDARY" && w.message == dependent_support_warning_text(w.line, node, dof)) return &w;
    return nullptr;
}

namespace {

// DOFs that an *EQUATION makes dependent (its first term).
std::set<NodeDofKey> equation_dependent_dofs(const Model& model) {
    // An equation with fewer than two terms ties its DOF to no other and is left out. For one
    // whose terms are node 5 DOF 1 and node 9 DOF 1, only the pair (5, 1) is recorded.
    std::set<NodeDofKey> out;
    for (const EquationDef& eq : model.equations)
        if (eq.terms.size() >= 2) out.insert({eq.terms.front().node, eq.terms.front().dof});
    return out;
}

// A support on such a DOF cannot act: the equation sets the DOF from its
// other terms. Whether the two agree is known only once solved, so the deck
// line is named here and the run refuses a contradiction with this line.
void warn_dependent_support(Model& model, const std::set<NodeDofKey>& dependent, std::set<NodeDofKey>& warned,
                            std::int32_t n, std::int32_t d, const ParseState& state, const DeckSite& site) {
    // The insertion into warned comes last, so it records only dependent DOFs and its result tells
    // whether this is the first time. Each calling phase has its own set, so a DOF is warned about
    // once per phase, with the first deck line that supports it.
    if (dependent.empty() || dependent.count({n, d}) == 0 || !warned.insert({n, d}).second) return;
    InputWarning w;
    w.keyword = "*BOUNDARY";
    w.source = site.source.empty() ? state.deck_path : site.source;
    w.line = site.line;
    w.message = dependent_support_warning_text(site.line, n, d);
    model.warnings.push_back(std::move(w));
}

}  // namespace

// Resolves supports and then concentrated loads at model level. Supports overwrite, so the last
// record for a DOF holds; loads add up. It must run while the step contexts still exist, because
// the refusal of loads outside a step depends on that list.
void phase_base_boundaries(ParseState& state) {
    Model& model = state.model;
    const StepParseState& ss = step_parse_state(state);
    // A period of zero or less is replaced by 1, so that a prescribed velocity does not shrink to
    // nothing.
    const double p = model.time_period > 0.0 ? model.time_period : 1.0;
    const std::set<NodeDofKey> dependent = equation_dependent_dofs(model);
    std::set<NodeDofKey> warned;
    for (const PendingBoundary& b : ss.base_boundaries) {
        const std::vector<std::int32_t> nodes = existing_target_nodes(state, "*BOUNDARY", b.target, b.site);
        // A named condition fixes its DOFs at zero; the record's value, type, amplitude and DOF
        // range play no part.
        if (!b.bc_name.empty()) {
            for (std::int32_t n : nodes)
                for (std::int32_t d : named_boundary_dofs(b.bc_name)) {
                    model.boundary_values[{n, d}] = 0.0;
                    warn_dependent_support(model, dependent, warned, n, d, state, b.site);
                }
            // The whole map is copied, not just the DOFs of this record, so entries made earlier
            // in boundary_values reach the base values too.
            for (const auto& [key, value] : model.boundary_values) model.base_boundary_values[key] = value;
            continue;
        }
        // Type and amplitude multiply: velocity 2 over a period of 5, with the curve at 0.5,
        // prescribes 2 * 5 * 0.5 = 5.
        const double scale = motion_scale(b.type, p) * model_amplitude_factor(state, "*BOUNDARY", b.amplitude, b.site);
        for (std::int32_t n : nodes) {
            for (std::int32_t d = b.first_dof; d <= b.last_dof; ++d) {
                // Only DOFs 1 to 6 and 11 are accepted and the others in a range are skipped, so a
                // range of 1 to 11 sets seven DOFs. A range whose last DOF lies below its first
                // sets none.
                if (!((d >= 1 && d <= 6) || d == 11)) continue;
                model.boundary_values[{n, d}] = b.value * scale;
                model.base_boundary_values[{n, d}] = b.value * scale;
                warn_dependent_support(model, dependent, warned, n, d, state, b.site);
                if (d == 11) model.node_values_a[n] = b.value;
            }
        }
    }
    // Model-level concentrated loads, with every target and amplitude known.
    // They act through the default step; a deck with its own steps would
    // never apply them.
    if (!ss.step_contexts.empty() && !ss.base_cloads.empty())
        refuse(InputErrorCode::INVALID_INPUT, "*CLOAD", "OUTSIDE STEP", ss.base_cloads.front().site, state.deck_path,
               "*CLOAD 位于任何 *STEP 之外，而输入含有分析步：该集中载荷不属于任何分析步，不能静默丢弃");
    for (const PendingCload& c : ss.base_cloads) {
        const std::vector<std::int32_t> nodes = existing_target_nodes(state, "*CLOAD", c.target, c.site);
        const double factor = model_amplitude_factor(state, "*CLOAD", c.amplitude, c.site);
        // Loads on the same node and DOF accumulate: records of 10 and 5 with factor 1 give 15.
        for (std::int32_t n : nodes) model.cload_values[{n, c.dof}] += c.value * factor;
    }
}

// Turns each pending step context into a finished StepDef at the end of model.steps, in deck
// order. Contexts are consumed on the way, so the phase is meant to run once, after the phases
// that still look at them.
void phase_steps(ParseState& state) {
    Model& model = state.model;
    StepParseState& ss = step_parse_state(state);
    double cumulative = 0.0;
    const std::set<NodeDofKey> dependent = equation_dependent_dofs(model);
    std::set<NodeDofKey> warned;
    for (std::size_t index = 0; index < ss.step_contexts.size(); ++index) {
        DeckStepContext& ctx = ss.step_contexts[index];
        StepDef& step = ctx.def;
        const double period = step.time_period > 0.0 ? step.time_period : 1.0;
        // A step starts where the earlier ones end, and a period that is not positive counts as 1.
        // Periods 1, 0 and 2 therefore give start times 0, 1 and 2.
        const double start_time = cumulative;
        cumulative = start_time + period;
        for (const PendingBoundary& b : ctx.boundaries) {
            const std::vector<std::int32_t> nodes = existing_target_nodes(state, "*BOUNDARY", b.target, b.site);
            if (!b.bc_name.empty()) {
                for (std::int32_t n : nodes) {
                    for (std::int32_t d : named_boundary_dofs(b.bc_name)) {
                        step.boundary_values[{n, d}] = 0.0;
                        // The default definition stands beside the zero value, so both maps hold
                        // an entry for the same DOF.
                        step.boundaries[{n, d}] = BoundaryDef{};
                        warn_dependent_support(model, dependent, warned, n, d, state, b.site);
                    }
                }
                continue;
            }
            // Same product as at model level, but with this step's own period and with the curve
            // taken relative to the step's start.
            const double scale = motion_scale(b.type, period) *
                                 step_amplitude_factor(state, "*BOUNDARY", b.amplitude, b.site, period, start_time);
            for (std::int32_t n : nodes) {
                for (std::int32_t d = b.first_dof; d <= b.last_dof; ++d) {
                    if (d >= 1 && d <= 6) {
                        step.boundary_values[{n, d}] = b.value * scale;
                        // The value as written is kept here with its type and amplitude name, next
                        // to the already scaled number in boundary_values.
                        step.boundaries[{n, d}] = BoundaryDef{b.value, b.type, b.amplitude, b.fixed};
                        warn_dependent_support(model, dependent, warned, n, d, state, b.site);
                    } else if (d == 11) {
                        // DOF 11 is stored as written, without the scale, and gets no BoundaryDef.
                        // The value also goes to the model's node_values_a, where a later step
                        // overwrites an earlier one.
                        step.boundary_values[{n, 11}] = b.value;
                        model.node_values_a[n] = b.value;
                    }
                }
            }
        }
        // Nonzero loads on DOFs above 3 are set aside with their record, because the contexts
        // holding them are cleared at the end of the phase.
        for (const PendingCload& c : ctx.cloads)
            if (c.dof > 3 && c.value != 0.0) ss.rotation_cloads.push_back(c);
        for (const PendingCload& c : ctx.cloads) {
            const std::vector<std::int32_t> nodes = existing_target_nodes(state, "*CLOAD", c.target, c.site);
            const double factor = step_amplitude_factor(state, "*CLOAD", c.amplitude, c.site, period, start_time);
            for (std::int32_t n : nodes) {
                step.cload_values[{n, c.dof}] += c.value * factor;
                step.cloads[{n, c.dof}] = CloadDef{c.value, c.amplitude};
            }
        }
        for (const PendingScalar& s : ctx.scalars) {
            // Only the check matters here: the value is stored unscaled and TempDef keeps the
            // amplitude name.
            amplitude_of(state, "*TEMPERATURE", s.amplitude, s.site);
            apply_scalar(state, s, step.temperature_values, &step.temperatures);
        }
        for (const PendingDload& d : ctx.dloads) {
            amplitude_of(state, "*DLOAD", d.amplitude, d.site);
            // resolve_pending_dload does not pass on the amplitude, so the list sizes are noted
            // first and only the new entries are stamped. If pressures grow from 3 to 5, indices 3
            // and 4 get this record's name; starting at 0 would overwrite the names of earlier
            // records.
            const std::size_t bf = step.body_forces.size();
            const std::size_t fp = step.face_pressures.size();
            resolve_pending_dload(state, d, step.body_forces, step.face_pressures);
            for (std::size_t i = bf; i < step.body_forces.size(); ++i) step.body_forces[i].amplitude = d.amplitude;
            for (std::size_t i = fp; i < step.face_pressures.size(); ++i) step.face_pressures[i].amplitude = d.amplitude;
        }
        for (const PendingDsload& d : ctx.dsloads) {
            amplitude_of(state, "*DSLOAD", d.amplitude, d.site);
            resolve_dsload(state, d, step.face_pressures);
        }
        for (const PendingSfilm& s : ctx.sfilms) {
            for (const FilmCondition& c : resolve_film(state, s)) {
                step.films.push_back(c);
                // The first step's films reach the model when it is merged
                // into the model level; adding them here too would double them.
                if (index != 0) model.films.push_back(c);
            }
        }
        // The definition is moved, so ctx.def must not be read after this line.
        model.steps.push_back(std::move(step));
    }
    // The contexts now hold moved-from definitions. Clearing them keeps later code from reading
    // those; the steps are to be found in model.steps from here on.
    ss.step_contexts.clear();
}

// Completes what the deck may leave out: node temperatures, the sets of all nodes and elements,
// initial stresses and hourglass settings. Temperatures, element sets and section controls must be
// final by now, because they are copied onto nodes and elements here and later changes to them
// would not follow.
void phase_section_defaults(ParseState& state) {
    Model& model = state.model;
    const StepParseState& ss = step_parse_state(state);
    // Every node gets an initial and a current temperature; the ids ascend in
    // all three maps, so one merge walk places them without a search each,
    // lists the nodes for the sets of all nodes and tells whether some current
    // temperature differs from its initial one (0 where none is given).
    std::vector<std::int32_t> all_nodes, all_elements;
    all_nodes.reserve(model.nodes.size());
    bool unchanged = true;
    // A NaN on either side counts as a difference, so the temperatures are then not reported as
    // unchanged.
    const auto same = [](double t, double t0) { return t == t0 && !std::isnan(t) && !std::isnan(t0); };
    // A current temperature of a node the model lacks: no initial one is
    // placed for it, so the one given (if any) is found by a search.
    const auto same_as_given = [&model, &same](std::int32_t id, double t) {
        const auto initial = model.initial_temperatures.find(id);
        return same(t, initial == model.initial_temperatures.end() ? 0.0 : initial->second);
    };
    {
        // Both iterators only move forward. With nodes 1, 2 and 4, no initial temperatures and
        // current ones of 50 at node 2 and 20 at node 3, node 1 receives 0 twice, node 2 differs
        // from its new initial 0, and the entry for 3 is compared with 0 when the walk reaches
        // node 4.
        auto initial = model.initial_temperatures.begin();
        auto current = model.temperatures.begin();
        for (const auto& [id, p] : model.nodes) {
            all_nodes.push_back(id);
            while (initial != model.initial_temperatures.end() && initial->first < id) ++initial;
            // The iterator already stands at the place where the id belongs, so it serves as the
            // hint, and the returned one points to this node's entry. The current temperature
            // below relies on that.
            if (initial == model.initial_temperatures.end() || initial->first != id)
                initial = model.initial_temperatures.emplace_hint(initial, id, 0.0);
            for (; current != model.temperatures.end() && current->first < id; ++current)
                unchanged = unchanged && same_as_given(current->first, current->second);
            // A node without a current temperature takes its initial one, not 0, so it does not
            // count as changed.
            if (current == model.temperatures.end() || current->first != id)
                current = model.temperatures.emplace_hint(current, id, initial->second);
            unchanged = unchanged && same(current->second, initial->second);
            ++current;  // past this node's entry: what the next one skips lies between nodes
        }
        // Entries with ids above the last node are not reached by the loop and still have to be
        // compared.
        for (; current != model.temperatures.end(); ++current)
            unchanged = unchanged && same_as_given(current->first, current->second);
    }
    model.temperatures_unchanged = unchanged;
    // Without any increments given, a single one ending at 1.0 is assumed.
    if (model.increment_end_times.empty()) model.increment_end_times = {1.0};
    all_elements.reserve(model.elements.size());
    for (const auto& [id, e] : model.elements) all_elements.push_back(id);
    // A set named ALL that already exists is kept as it is. These sets must be in place before the
    // initial stresses below, whose target may be ALL.
    if (model.nsets.count("ALL") == 0) model.nsets["ALL"] = all_nodes;
    if (model.elsets.count("ALL") == 0) model.elsets["ALL"] = all_elements;

    for (const PendingInitialStress& rec : ss.pending_initial_stresses) {
        std::vector<std::int32_t> ids;
        double lead = 0.0;
        // A target that reads as a number is taken as an element, even if a set has that name. If
        // it does not fit an int, INT32_MIN stands in, and the loop below passes over ids the
        // model lacks.
        if (try_float(rec.target, lead)) {
            int id = 0;
            ids.push_back(truncate_to_int(lead, id) ? assembly_element_id(state, id) : INT32_MIN);
        } else {
            const auto it = model.elsets.find(rec.target);
            // An initial stress on nothing would vanish from the result.
            if (it == model.elsets.end())
                refuse(InputErrorCode::INVALID_INPUT, "*INITIAL CONDITIONS", "TYPE=STRESS", rec.site, state.deck_path,
                       "初始应力目标单元集 " + rec.target + " 未定义");
            ids = it->second;
        }
        for (std::int32_t id : ids) {
            const auto e = model.elements.find(id);
            if (e == model.elements.end()) continue;
            const std::string& type = e->second.type;
            // Starts at zero, so components a short record does not give stay 0 for the types that
            // accept one.
            std::array<double, 6> s{};
            const std::vector<double>& v = rec.values;
            static const char* const kSolid[] = {"C3D8",  "C3D8R", "C3D8I",  "C3D8RH", "C3D8IH", "C3D4",
                                                 "C3D10", "C3D10M", "DC3D4", "DC3D8",  "DC3D10"};
            bool solid = false;
            for (const char* t : kSolid) solid = solid || type == t;
            if (solid) {
                for (std::size_t k = 0; k < v.size() && k < 6; ++k) s[k] = v[k];
            } else if (type == "CPE4" || type == "CPE4R" || type == "CPE4I") {
                // Plane strain takes up to four values in their own slots, including the third,
                // out-of-plane one; further values are ignored.
                for (std::size_t k = 0; k < v.size() && k < 4; ++k) s[k] = v[k];
            } else if (type == "CPS4" || type == "CPS4R" || type == "CPS4I") {
                // Plane stress has no out-of-plane component, so the third value is the shear and
                // goes to slot 3. A record of 10, 20, 5 becomes 10, 20, 0, 5, 0, 0.
                if (v.size() > 0) s[0] = v[0];
                if (v.size() > 1) s[1] = v[1];
                if (v.size() > 2) s[3] = v[2];
            } else if (is_structural_skip_solid(type)) {
                // Unlike the types above, these are not padded with zeros: fewer than six values
                // is refused.
                if (v.size() < 6)
                    refuse(InputErrorCode::INVALID_INPUT, "*INITIAL CONDITIONS", "TYPE=STRESS", rec.site,
                           state.deck_path,
                           "单元 " + std::to_string(id) + "（" + type + "）的初始应力需要六个分量，只给出 " +
                               std::to_string(v.size()) + " 个");
                for (std::size_t k = 0; k < 6; ++k) s[k] = v[k];
            } else {
                refuse(InputErrorCode::UNSUPPORTED_PARAMETER, "*INITIAL CONDITIONS", "TYPE=STRESS", DeckSite{},
                       state.deck_path,
                       "初始应力目前只支持 C3D8/C3D8R/C3D8I/C3D4/C3D10/CPE4/CPE4R/CPE4I/CPS4/CPS4R/CPS4I，" + type +
                           " 未实现");
            }
            // The whole tensor is replaced, so for an element covered twice the later record holds
            // and nothing is added up.
            model.initial_stresses[id] = s;
        }
    }

    // Plane thickness reaches stiffness, thermal, body, initial-stress and
    // pressure loads alike, so no combination is refused for it any more.
    for (const char* name : {"ALL_NODE", "ALLNODES", "SET_ALL"})
        if (model.nsets.count(name) == 0) model.nsets[name] = all_nodes;

    // Copies the named controls from their set onto the elements themselves. If an element lies in
    // several of these sets, the one visited last decides.
    for (const auto& [elset, controls] : model.section_controls) {
        const auto set = model.elsets.find(elset);
        if (set == model.elsets.end()) continue;
        const auto en = model.hourglass_enhanced.find(controls);
        const auto sc = model.hourglass_scale.find(controls);
        const auto gv = model.hourglass_given.find(controls);
        // Controls without an entry in a table fall back to not enhanced, scale 1 and not given.
        const bool enhanced = en != model.hourglass_enhanced.end() && en->second;
        const double scale = sc == model.hourglass_scale.end() ? 1.0 : sc->second;
        const bool given = gv != model.hourglass_given.end() && gv->second;
        for (std::int32_t id : set->second) {
            const auto e = model.elements.find(id);
            if (e == model.elements.end()) continue;
            // Only these two types receive hourglass settings; other elements in the set are left
            // untouched.
            if (e->second.type != "C3D8R" && e->second.type != "C3D8RH") continue;
            e->second.hourglass_enhanced = enhanced;
            e->second.hourglass_scale = scale;
            e->second.hourglass_given = given;
        }
    }
}

// Checks that connectors have a section and decides whether the model needs rotational DOFs. The
// flag is only ever raised here, never lowered, so the tests can stand in any order.
void phase_connectors_and_rotations(ParseState& state) {
    Model& model = state.model;
    const StepParseState& ss = step_parse_state(state);
    const auto rotating = [](const std::string& type) { return is_shell(type) || is_beam(type) || type == "CONN3D2"; };
    // Only connectors are bound and only these types turn: without them the walk finds nothing.
    if (final_element_types(state).any(rotating)) {
        for (const auto& [id, e] : model.elements) {
            if (e.type == "CONN3D2") {
                // Connector sections must have been bound before this phase. The refusal uses the
                // source and line stored with the element, not those of a section.
                if (ss.bound_connector_elements.count(id) == 0) {
                    DeckSite site{e.source, e.line};
                    refuse(InputErrorCode::INVALID_INPUT, "*CONNECTOR SECTION", "ELSET", site, state.deck_path,
                           "连接器单元 " + std::to_string(id) + " 未绑定截面，禁止继承无关截面");
                }
                model.wired_connector_elements.push_back(id);
            }
            if (rotating(e.type)) model.rotations_needed = true;
        }
    }
    // Set even when the walk was skipped, because then no element had a type it looks for.
    model.element_pass_done = true;
    // Couplings and rigid bodies ask for rotations by their mere presence, whatever DOFs they
    // name.
    if (!model.couplings.empty() || !model.rigid_bodies.empty()) model.rotations_needed = true;
    for (const EquationDef& eq : model.equations)
        for (const auto& term : eq.terms)
            if (term.dof >= 4) model.rotations_needed = true;
    // One end on a rotational DOF is enough. The limit is the same as for the equation terms: 3
    // does not raise the flag, 4 does.
    for (const SpringDef& s : model.springs)
        if (s.dof1 >= 4 || s.dof2 >= 4) model.rotations_needed = true;
    // Any DOF above 3 (rotations, and DOF 11 as well) asks for the wide map.
    for (const auto& [key, value] : model.base_boundary_values)
        if (key.second >= 4) model.rotations_needed = true;
    // Supports given inside steps are seen only through model.steps, so phase_steps must have
    // filled it; otherwise a rotation fixed in a step alone would not raise the flag.
    for (const StepDef& st : model.steps)
        for (const auto& [key, value] : st.boundary_values)
            if (key.second >= 4) model.rotations_needed = true;
}

}  // namespace quellarion
