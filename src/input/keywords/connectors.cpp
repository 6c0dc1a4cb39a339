// Connector sections and behaviours: *CONNECTOR SECTION, *CONNECTOR BEHAVIOR
// and the behaviour keywords that directly follow it (*CONNECTOR ELASTICITY,
// *CONNECTOR DAMPING, *CONNECTOR STOP, *CONNECTOR CONSTITUTIVE REFERENCE).
// References between sections, behaviours, element sets and orientations are
// checked after the last line.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/discrete.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

std::string normalised(const std::string& text) { return ascii_upper(strip_quotes(text)); }

[[noreturn]] void refuse(const ParseState& state, const std::string& parameter) {
    reject_unimplemented_parameter(state, state.keyword, parameter);
}

// The first parameter (in name order) outside the allowed list is refused.
void refuse_other_parameters(const ParseState& state, const std::vector<std::string>& allowed) {
    for (const auto& [name, value] : state.params)
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) refuse(state, name);
}

// LINEAR or CONSTANT; anything else is refused.
bool linear_extrapolation(const ParseState& state) {
    const std::string v = normalised(param_value(state, "EXTRAPOLATION", ""));
    if (v == "LINEAR") return true;
    if (v != "CONSTANT") refuse(state, "EXTRAPOLATION");
    return false;
}

// 0-based component of COMPONENT (a whole number 1 to 6, quotes not stripped).
std::size_t component(const ParseState& state) {
    double v = 0.0;
    if (!has_param(state, "COMPONENT") || !try_exact_finite_float(param_value(state, "COMPONENT", ""), v) ||
        v != std::trunc(v) || v < 1.0 || v > 6.0)
        refuse(state, "COMPONENT");
    return static_cast<std::size_t>(v) - 1;
}

// The behaviour the current keyword addresses; nullptr when none is found.
ConnectorElas* current_behavior(ParseState& state) {
    if (state.current_connector_behavior.empty()) return nullptr;
    const auto it = state.model.connector_behaviors.find(state.current_connector_behavior);
    return it == state.model.connector_behaviors.end() ? nullptr : &it->second;
}

ConnectorElas& found_behavior(ParseState& state) {
    ConnectorElas* b = current_behavior(state);
    if (b == nullptr) refuse(state, "BEHAVIOR");
    return *b;
}

// Both spellings of a behaviour name hold the same data.
void mirror_behavior(ParseState& state) {
    const std::string& name = state.current_connector_behavior;
    const std::string upper = ascii_upper(name);
    if (upper == name) return;
    state.model.connector_behaviors[upper] = state.model.connector_behaviors.at(name);
}

// Fields 2 and 3 of a one-line coefficient may only hold zero (no frequency
// or temperature dependence is built).
void refuse_dependence(const ParseState& state, const std::vector<std::string>& f) {
    for (std::size_t i = 1; i < f.size(); ++i) {
        double v = 0.0;
        if (!f[i].empty() && !(try_exact_finite_float(f[i], v) && v == 0.0)) refuse(state, "FREQUENCY/TEMPERATURE");
    }
}

// The coefficient of a one-line behaviour keyword: a finite number of at
// least 0, in one to three fields.
double coefficient(const ParseState& state, const DataBlock& block, const std::string& parameter) {
    if (block.lines.size() != 1 || state.current_connector_behavior.empty()) refuse(state, "TABLE/BEHAVIOR");
    const std::vector<std::string> f = split_comma_preserve(block.lines.front());
    double v = 0.0;
    if (f.empty() || f.size() > 3 || !try_exact_finite_float(f[0], v) || v < 0.0) refuse(state, parameter);
    refuse_dependence(state, f);
    return v;
}

void handle_connector_section(ParseState& state) {
    DiscreteParseState& ds = discrete_parse_state(state);
    note_first_site(state, ds.first_connector_section);
    ConnectorSectionDef section;
    section.elset = normalised(param_value(state, "ELSET", ""));
    section.behavior = strip_quotes(param_value(state, "BEHAVIOR", ""));
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (!block.lines.empty()) {
        for (const std::string& field : split_tokens(block.lines[0])) {
            const std::string type = normalised(field);
            if (!type.empty()) section.connection_types.push_back(type);
        }
    }
    if (block.lines.size() >= 2) {
        const std::vector<std::string> f = split_tokens(block.lines[1]);
        if (!f.empty()) section.orientation = strip_quotes(f[0]);
        // A second orientation other than the first would be dropped.
        if (f.size() > 2 || (f.size() == 2 && normalised(f[1]) != ascii_upper(section.orientation)))
            refuse(state, "SECOND ORIENTATION");
    }
    if (block.lines.size() >= 3) refuse(state, "DATA ROWS");
    state.model.connector_section_materials[section.elset] =
        !section.behavior.empty() ? section.behavior
                                  : (section.connection_types.empty() ? std::string() : section.connection_types[0]);
    KeywordSite site;
    note_first_site(state, site);
    ds.connector_section_sites[section.elset] = std::move(site);
    state.model.connector_sections[section.elset] = std::move(section);
    state.line_index = block.next;
}

void handle_connector_behavior(ParseState& state) {
    note_first_site(state, discrete_parse_state(state).first_connector_behavior);
    const std::string name = has_param(state, "NAME") ? strip_quotes(param_value(state, "NAME", "")) : "CONN";
    state.current_connector_behavior = name;
    refuse_other_parameters(state, {"NAME", "EXTRAPOLATION"});
    ConnectorElas b;
    b.name = name;
    if (has_param(state, "EXTRAPOLATION")) b.extrapolation_linear = linear_extrapolation(state);
    state.model.connector_behaviors[ascii_upper(name)] = b;
    state.model.connector_behaviors[name] = std::move(b);
}

void handle_connector_elasticity(ParseState& state) {
    bool extrapolate_linear = false;
    for (const auto& [name, value] : state.params) {
        if (name == "EXTRAPOLATION") {
            extrapolate_linear = linear_extrapolation(state);
        } else if (name != "COMPONENT" && name != "NONLINEAR") {
            refuse(state, name);
        }
    }
    const bool extrapolation_given = has_param(state, "EXTRAPOLATION");
    const std::size_t c = component(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (has_param(state, "NONLINEAR")) {
        ConnectorElas& b = found_behavior(state);
        ConnectorElas::Table rows;
        for (const std::string& line : block.lines) {
            const std::vector<std::string> f = split_comma_preserve(line);
            double force = 0.0, motion = 0.0;
            if (f.size() < 2 || !try_exact_finite_float(f[0], force) || !try_exact_finite_float(f[1], motion))
                refuse(state, "NONLINEAR TABLE");
            for (std::size_t i = 2; i < f.size(); ++i) {
                double v = 0.0;
                if (!f[i].empty() && !(try_exact_finite_float(f[i], v) && v == 0.0)) refuse(state, "TEMPERATURE/FIELD");
            }
            rows.emplace_back(force, motion);
        }
        if (rows.empty()) refuse(state, "NONLINEAR TABLE");
        std::stable_sort(rows.begin(), rows.end(), [](const auto& l, const auto& r) { return l.second < r.second; });
        b.tables[c] = std::move(rows);
        b.linear_extrapolation[c] = extrapolation_given ? extrapolate_linear : b.extrapolation_linear;
        b.stiffness[c] = 0.0;
        if (c == 0) b.stiffness1 = 0.0;
    } else {
        const double k = coefficient(state, block, "STIFFNESS");
        ConnectorElas& b = found_behavior(state);
        b.stiffness[c] = k;
        if (c == 0) b.stiffness1 = k;
    }
    mirror_behavior(state);
    state.line_index = block.next;
}

void handle_connector_damping(ParseState& state) {
    refuse_other_parameters(state, {"BEHAVIOR", "COMPONENT", "DEPENDENCIES", "FREQUENCY", "TEMPERATURE", "TYPE"});
    if (has_param(state, "BEHAVIOR") && state.current_connector_behavior.empty())
        state.current_connector_behavior = strip_quotes(param_value(state, "BEHAVIOR", ""));
    if (has_param(state, "TYPE") && normalised(param_value(state, "TYPE", "")) != "VISCOUS") refuse(state, "TYPE");
    const std::size_t c = component(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const double value = coefficient(state, block, "COEFFICIENT");
    found_behavior(state).damping[c] = value;
    mirror_behavior(state);
    DiscreteParseState& ds = discrete_parse_state(state);
    if (ds.first_connector_damping_source.empty()) {
        ds.first_connector_damping_source = line_source_file(state, state.line_index);
        ds.first_connector_damping_line = current_line_number(state);
    }
    state.line_index = block.next;
}

void handle_connector_stop(ParseState& state) {
    refuse_other_parameters(state, {"COMPONENT"});
    const std::size_t c = component(state);
    ConnectorElas& b = found_behavior(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (block.lines.size() != 1) refuse(state, "DATA ROWS");
    const std::vector<std::string> f = split_comma_preserve(block.lines.front());
    double v = 0.0;
    if (!f.empty() && !f[0].empty()) {
        if (!try_exact_finite_float(f[0], v)) refuse(state, "LOWER");
        b.stop_lower[c] = v;
        b.lower_given[c] = true;
    }
    if (f.size() > 1 && !f[1].empty()) {
        if (!try_exact_finite_float(f[1], v)) refuse(state, "UPPER");
        b.stop_upper[c] = v;
        b.upper_given[c] = true;
    }
    mirror_behavior(state);
    state.line_index = block.next;
}

void handle_connector_constitutive_reference(ParseState& state) {
    refuse_other_parameters(state, {});
    ConnectorElas& b = found_behavior(state);
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (block.lines.size() >= 2) refuse(state, "DATA ROWS");
    const std::vector<std::string> f =
        block.lines.empty() ? std::vector<std::string>{} : split_comma_preserve(block.lines.front());
    if (f.size() > 6) refuse(state, "COMPONENTS");
    b.constitutive_reference = true;
    b.reference.fill(0.0);
    b.reference_given.fill(false);
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i].empty()) continue;
        double v = 0.0;
        if (!try_exact_finite_float(f[i], v)) refuse(state, "REFERENCE VALUE");
        // Rotational components are written in degrees.
        b.reference[i] = i >= 3 ? v * 0.017453292519943295 : v;
        b.reference_given[i] = true;
    }
    mirror_behavior(state);
    state.line_index = block.next;
}

}  // namespace

void register_connector_keywords(KeywordHandlerTable& table) {
    table.add("*CONNECTOR SECTION", handle_connector_section);
    table.add("*CONNECTOR BEHAVIOR", handle_connector_behavior);
    table.add("*CONNECTOR ELASTICITY", handle_connector_elasticity);
    table.add("*CONNECTOR DAMPING", handle_connector_damping);
    table.add("*CONNECTOR STOP", handle_connector_stop);
    table.add("*CONNECTOR CONSTITUTIVE REFERENCE", handle_connector_constitutive_reference);
}

}  // namespace quellarion
