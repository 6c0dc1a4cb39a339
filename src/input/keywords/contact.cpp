// Surface interactions: *SURFACE INTERACTION and the property keywords that
// write into the current one (*SURFACE BEHAVIOR, *FRICTION, *COHESIVE
// BEHAVIOR, the three damage keywords), and the step keyword *CHANGE
// FRICTION with the *FRICTION that follows it.

#include <string>
#include <vector>

#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

std::string normalised(const std::string& text) { return ascii_upper(strip_quotes(text)); }

// Moves the deck position past the data block when the handler ends, so that
// its refusals still name the keyword line.
struct ResumeAfter {
    ParseState& state;
    std::size_t next;
    ~ResumeAfter() { state.line_index = next; }
};

std::string normalised_param(const ParseState& state, const std::string& name) {
    return normalised(param_value(state, name, ""));
}

// Friction parameters whose behaviour is not built, in the order they are tried.
const char* const kRefusedFrictionParameters[] = {
    "ROUGH", "LAGRANGE", "EXPONENTIAL DECAY", "TAUMAX", "ANISOTROPIC",
    "DEPENDENCIES", "USER", "TEST DATA", "SHEAR STRESS LIMIT"};

void refuse_unbuilt_friction_parameters(const ParseState& state) {
    for (const char* name : kRefusedFrictionParameters)
        if (has_param(state, name)) reject_unimplemented_parameter(state, "*FRICTION", name);
}

SurfaceInteractionDef* current_interaction(ParseState& state) {
    if (!state.current_interaction) return nullptr;
    return &state.model.interactions[*state.current_interaction];
}

// A property keyword inside a step without *CHANGE FRICTION would rewrite the
// model-level interaction, and with it every step, earlier ones included.
void refuse_interaction_change_in_step(ParseState& state, const std::string& keyword) {
    if (current_step(state) == nullptr || !state.current_interaction) return;
    refuse_on_current_line(state, InputErrorCode::UNSUPPORTED_PARAMETER, keyword, "INSIDE STEP",
                           keyword_line_prefix(state) + " 位于 *STEP 之内且前面没有 *CHANGE FRICTION；它会改写接触属性 " +
                               *state.current_interaction + " 在所有分析步（含之前的分析步）中的定义，不能这样求解");
}

// Puts the deck position on one data line while a refusal or a warning
// names it, then back where it was.
struct AtDataLine {
    ParseState& state;
    std::size_t kept;
    AtDataLine(ParseState& s, std::size_t index) : state(s), kept(s.line_index) { s.line_index = index; }
    ~AtDataLine() { state.line_index = kept; }
    AtDataLine(const AtDataLine&) = delete;
    AtDataLine& operator=(const AtDataLine&) = delete;
};

// A contact number the deck gives: a field that is not one finite number
// would otherwise leave the default in its place, so that another model
// than the deck's is solved. Refused at the data line as the parameter named.
double contact_number(ParseState& state, std::size_t line_index, const std::string& keyword,
                      const std::string& parameter, const std::string& field) {
    double v = 0.0;
    if (try_exact_finite_float(strip_quotes(field), v)) return v;
    const AtDataLine at{state, line_index};
    reject_unimplemented_parameter(state, keyword, parameter);
}

// A value of SLIP TOLERANCE / ELASTIC SLIP that parses and is positive.
bool positive_param(const ParseState& state, const std::string& name, double& value) {
    if (!has_param(state, name)) return false;
    double v = 0.0;
    if (!try_float(strip_quotes(param_value(state, name, "")), v) || !(v > 0.0)) return false;
    value = v;
    return true;
}

void handle_surface_interaction(ParseState& state) {
    const std::string name = normalised_param(state, "NAME");
    SurfaceInteractionDef fresh;
    fresh.name = name;
    state.model.interactions[name] = fresh;
    state.current_interaction = name;
    state.line_index = collect_data_lines(state, state.line_index + 1).next;
}

std::string pressure_overclosure_law(const ParseState& state, bool augmented) {
    if (has_param(state, "PRESSURE-OVERCLOSURE")) return normalised_param(state, "PRESSURE-OVERCLOSURE");
    if (augmented) return "HARD";
    if (!has_param(state, "PENALTY")) return "PENALTY";
    const std::string v = normalised_param(state, "PENALTY");
    if (v.empty() || v == "LINEAR") return "LINEAR";
    if (v == "HARD" || v == "EXPONENTIAL" || v == "TABULAR") return v;
    return "PENALTY";
}

void handle_surface_behavior(ParseState& state) {
    const bool augmented = has_param(state, "AUGMENTED LAGRANGE") || has_param(state, "AUGMENTED");
    const std::string law = pressure_overclosure_law(state, augmented);
    if (augmented && law == "LINEAR")
        reject_unimplemented_parameter(state, "*SURFACE BEHAVIOR", "AUGMENTED LAGRANGE WITH LINEAR");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ResumeAfter resume{state, block.next};
    SurfaceInteractionDef* inter = current_interaction(state);
    if (inter == nullptr) return;
    refuse_interaction_change_in_step(state, "*SURFACE BEHAVIOR");
    inter->pressure_overclosure = law;
    if (augmented) inter->augmented_lagrange = true;
    if (has_param(state, "PENALTY")) inter->penalty_given = true;
    if (has_param(state, "NO SEPARATION")) inter->no_separation = true;

    const char* const k = "*SURFACE BEHAVIOR";
    if (law == "EXPONENTIAL") {
        if (block.lines.empty()) return;
        const std::size_t at = block.indices.front();
        const std::vector<std::string> f = split_tokens(block.lines.front());
        if (!f.empty()) inter->exponential_clearance = inter->law_value = contact_number(state, at, k, "EXPONENTIAL DATA", f[0]);
        if (f.size() >= 2) inter->exponential_pressure = contact_number(state, at, k, "EXPONENTIAL DATA", f[1]);
        if (f.size() >= 3) inter->exponential_max_stiffness = contact_number(state, at, k, "EXPONENTIAL DATA", f[2]);
        return;
    }
    if (law == "TABULAR") {
        // Pressure first, overclosure second, as the deck line gives them.
        inter->tabular_first.clear();
        inter->tabular_second.clear();
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            const std::vector<std::string> f = split_tokens(block.lines[i]);
            // A row short of its overclosure would drop its pressure from the table.
            if (f.size() < 2) {
                const AtDataLine here{state, block.indices[i]};
                reject_unimplemented_parameter(state, k, "TABULAR DATA");
            }
            inter->tabular_first.push_back(contact_number(state, block.indices[i], k, "TABULAR DATA", f[0]));
            inter->tabular_second.push_back(contact_number(state, block.indices[i], k, "TABULAR DATA", f[1]));
        }
        if (inter->tabular_first.size() < 2) reject_unimplemented_parameter(state, k, "TABULAR DATA");
        return;
    }
    if (augmented || block.lines.empty()) return;
    const std::vector<std::string> f = split_tokens(block.lines.front());
    // A stiffness that is not positive keeps its meaning: the pair's own stiffness.
    if (f.empty()) return;
    inter->penalty_stiffness = contact_number(state, block.indices.front(), k, "PENALTY STIFFNESS", f[0]);
    const std::size_t at = block.indices.front();
    state.contact_stiffness_sites[*state.current_interaction] = {line_source_file(state, at),
                                                  at < state.line_numbers.size() ? state.line_numbers[at] : 0};
}

void friction_in_change_context(ParseState& state, DeckStepContext& step, const DataBlock& block) {
    refuse_unbuilt_friction_parameters(state);
    FrictionChange& change = step.def.friction_changes[state.friction_change_target];
    double v = 0.0;
    if (positive_param(state, "SLIP TOLERANCE", v)) change.slip_tolerance = v;
    if (positive_param(state, "ELASTIC SLIP", v)) change.elastic_slip = v;
    if (block.lines.size() >= 2) reject_unimplemented_parameter(state, "*FRICTION", "MULTIPLE DATA LINES");
    if (block.lines.size() == 1) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        double mu = 0.0;
        if (f.empty() || !try_float(f[0], mu) || !(mu >= 0.0))
            reject_unimplemented_parameter(state, "*FRICTION", "FRICTION COEFFICIENT");
        for (std::size_t i = 1; i < f.size(); ++i)
            if (!strip_quotes(f[i]).empty()) reject_unimplemented_parameter(state, "*FRICTION", "SHEAR STRESS LIMIT");
        change.friction_given = true;
        change.friction = mu;
    }
    state.friction_change_target.clear();
}

void handle_friction(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ResumeAfter resume{state, block.next};
    DeckStepContext* step = current_step(state);
    if (!state.friction_change_target.empty() && step != nullptr)
        return friction_in_change_context(state, *step, block);
    SurfaceInteractionDef* inter = current_interaction(state);
    if (inter == nullptr) return;
    // A rough or otherwise unbuilt friction law must never be solved as plain Coulomb friction.
    refuse_unbuilt_friction_parameters(state);
    refuse_interaction_change_in_step(state, "*FRICTION");
    double v = 0.0;
    if (positive_param(state, "SLIP TOLERANCE", v)) inter->slip_tolerance = v;
    if (positive_param(state, "ELASTIC SLIP", v)) inter->elastic_slip = v;
    if (block.lines.empty()) return;
    const std::size_t at = block.indices.front();
    const std::vector<std::string> f = split_tokens(block.lines.front());
    if (f.empty()) return;
    // A coefficient that is not a number, or a negative one, would run frictionless.
    const double mu = contact_number(state, at, "*FRICTION", "FRICTION COEFFICIENT", f[0]);
    if (!(mu >= 0.0)) {
        const AtDataLine here{state, at};
        reject_unimplemented_parameter(state, "*FRICTION", "FRICTION COEFFICIENT");
    }
    inter->friction = mu;
    // The stick slope: no friction formulation here reads it, so a sound
    // slope is read over with a word and any other is refused.
    if (f.size() >= 2 && !strip_quotes(f[1]).empty()) {
        const double slope = contact_number(state, at, "*FRICTION", "STICK SLOPE", f[1]);
        const AtDataLine here{state, at};
        if (!(slope > 0.0)) reject_unimplemented_parameter(state, "*FRICTION", "STICK SLOPE");
        push_keyword_warning(state, "*FRICTION",
                             "数据行第 2 个值（粘滞斜率 stick slope = " + strip_quotes(f[1]) +
                                 "）未被使用，已忽略该值继续求解");
    }
}

void handle_change_friction(ParseState& state) {
    DeckStepContext* step = current_step(state);
    if (step == nullptr) reject_unimplemented_parameter(state, "*CHANGE FRICTION", "OUTSIDE STEP");
    for (const auto& [name, value] : state.params)
        if (name != "INTERACTION" && name != "RESET") reject_unimplemented_parameter(state, "*CHANGE FRICTION", name);
    const std::string name = normalised_param(state, "INTERACTION");
    if (name.empty() || state.model.interactions.count(name) == 0)
        reject_unimplemented_parameter(state, "*CHANGE FRICTION", "INTERACTION");
    if (has_param(state, "RESET")) step->def.friction_reset = true;
    step->def.friction_changes.try_emplace(name);
    state.friction_change_target = name;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (!block.lines.empty()) reject_unimplemented_parameter(state, "*CHANGE FRICTION", "DATA LINES");
    const ResumeAfter resume{state, block.next};
}

void handle_cohesive_behavior(ParseState& state) {
    const char* const k = "*COHESIVE BEHAVIOR";
    SurfaceInteractionDef* inter = current_interaction(state);
    if (inter == nullptr) reject_unimplemented_parameter(state, k, "OUTSIDE SURFACE INTERACTION");
    std::string eligibility;
    for (const auto& [name, value] : state.params) {
        if (name == "ELIGIBILITY") {
            eligibility = normalised(value);
            if (eligibility != "ORIGINAL CONTACTS" && eligibility != "ANY")
                reject_unimplemented_parameter(state, k, "ELIGIBILITY");
        } else if (name == "TYPE") {
            if (normalised(value) != "UNCOUPLED") reject_unimplemented_parameter(state, k, "TYPE");
        } else {
            reject_unimplemented_parameter(state, k, name);
        }
    }
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ResumeAfter resume{state, block.next};
    inter->cohesive_given = true;
    inter->cohesive_original_contacts_only = eligibility == "ORIGINAL CONTACTS";
    if (block.lines.size() >= 2) reject_unimplemented_parameter(state, k, "DEPENDENCIES");
    double stiff[3] = {0.0, 0.0, 0.0};
    if (block.lines.size() == 1) {
        const std::vector<std::string> f = split_tokens(block.lines.front());
        if (f.size() != 3) reject_unimplemented_parameter(state, k, "STIFFNESS");
        for (int i = 0; i < 3; ++i)
            if (!try_float(f[i], stiff[i]) || !(stiff[i] > 0.0)) reject_unimplemented_parameter(state, k, "STIFFNESS");
    }
    inter->cohesive_knn = stiff[0];
    inter->cohesive_kss = stiff[1];
    inter->cohesive_ktt = stiff[2];
}

SurfaceInteractionDef& damage_interaction(ParseState& state) {
    SurfaceInteractionDef* inter = current_interaction(state);
    if (inter == nullptr) reject_unsupported_keyword(state, state.keyword);
    return *inter;
}

void handle_damage_initiation(ParseState& state) {
    const char* const k = "*DAMAGE INITIATION";
    SurfaceInteractionDef& inter = damage_interaction(state);
    std::string criterion = "MAXS";
    for (const auto& [name, value] : state.params) {
        if (name != "CRITERION") reject_unimplemented_parameter(state, k, name);
        criterion = normalised(value);
    }
    if (criterion != "MAXS") reject_unimplemented_parameter(state, k, "CRITERION");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ResumeAfter resume{state, block.next};
    if (block.lines.size() != 1) reject_unimplemented_parameter(state, k, "DATA LINES");
    inter.damage_initiation_given = true;
    inter.damage_criterion = "MAXS";
    double strengths[3] = {0.0, 0.0, 0.0};
    const std::vector<std::string> f = split_csv_keep_empty(block.lines.front());
    for (std::size_t i = 0; i < 3 && i < f.size(); ++i) {
        if (trim_blanks(f[i]).empty()) continue;
        if (!try_float(f[i], strengths[i])) reject_unimplemented_parameter(state, k, "DATA LINES");
    }
    inter.damage_normal_strength = strengths[0];
    inter.damage_shear_strength = strengths[1];
    inter.damage_second_shear_strength = strengths[2];
}

void handle_damage_evolution(ParseState& state) {
    const char* const k = "*DAMAGE EVOLUTION";
    SurfaceInteractionDef& inter = damage_interaction(state);
    std::string type = "DISPLACEMENT";
    for (const auto& [name, value] : state.params) {
        if (name == "TYPE") {
            type = normalised(value);
        } else if (name == "SOFTENING") {
            if (normalised(value) != "LINEAR") reject_unimplemented_parameter(state, k, "SOFTENING");
        } else {
            reject_unimplemented_parameter(state, k, name);
        }
    }
    if (type != "ENERGY") reject_unimplemented_parameter(state, k, "TYPE");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ResumeAfter resume{state, block.next};
    if (block.lines.size() != 1) reject_unimplemented_parameter(state, k, "DATA LINES");
    const std::vector<std::string> f = split_tokens(block.lines.front());
    double g = 0.0;
    if (f.empty() || !try_float(f[0], g) || !(g > 0.0)) reject_unimplemented_parameter(state, k, "ENERGY");
    inter.fracture_energy = g;
    inter.damage_evolution_given = true;
    inter.damage_evolution_type = "ENERGY";
}

void handle_damage_stabilization(ParseState& state) {
    const char* const k = "*DAMAGE STABILIZATION";
    SurfaceInteractionDef& inter = damage_interaction(state);
    if (!state.params.empty()) reject_unimplemented_parameter(state, k, state.params.begin()->first);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const ResumeAfter resume{state, block.next};
    if (block.lines.size() != 1) reject_unimplemented_parameter(state, k, "DATA LINES");
    const std::vector<std::string> f = split_tokens(block.lines.front());
    double mu = 0.0;
    if (f.size() != 1 || !try_float(f[0], mu) || !(mu >= 0.0)) reject_unimplemented_parameter(state, k, "VISCOSITY");
    inter.damage_viscosity = mu;
    inter.damage_stabilization_given = true;
}

}  // namespace

void register_contact_keywords(KeywordHandlerTable& table) {
    table.add("*SURFACE INTERACTION", handle_surface_interaction);
    table.add("*SURFACE BEHAVIOR", handle_surface_behavior);
    table.add("*FRICTION", handle_friction);
    table.add("*CHANGE FRICTION", handle_change_friction);
    table.add("*COHESIVE BEHAVIOR", handle_cohesive_behavior);
    table.add("*DAMAGE INITIATION", handle_damage_initiation);
    table.add("*DAMAGE EVOLUTION", handle_damage_evolution);
    table.add("*DAMAGE STABILIZATION", handle_damage_stabilization);
}

}  // namespace quellarion
