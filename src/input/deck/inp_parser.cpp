/*
 * Walks the loaded lines of a deck once and turns each keyword block into changes of a Model.
 * parse_inp loads the lines, parse_loaded_inp runs the keyword loop and then the end-of-deck
 * phases, and moves the Model out. The steps share one ParseState, whose line_index is the cursor:
 * the loop leaves it on the last physical line of a keyword, and the branch that takes the keyword
 * must move it past the block. Handlers come from a table built once, and a keyword without one is
 * warned about or refused. Context that spans several keywords is reset before a keyword is
 * dispatched.
 */
#include "input/deck/inp_parser.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/deck/keyword_canon.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parse_state.hpp"
#include "input/deck/parser_support.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

// emplace never overwrites, so a second registration of a keyword stops with an exception instead
// of making the result depend on registration order.
void KeywordHandlerTable::add(const std::string& keyword, KeywordHandler handler) {
    if (!handlers_.emplace(keyword, handler).second)
        throw std::logic_error("keyword handler registered twice: " + keyword);
}

// Null means no handler; dispatch_keyword counts on it to fall through to its warning and refusal
// branches.
KeywordHandler KeywordHandlerTable::find(const std::string& keyword) const {
    const auto it = handlers_.find(keyword);
    return it == handlers_.end() ? nullptr : it->second;
}

namespace {

void handle_physical_constants(ParseState& state) {
    // Parameters in ascending name order: the map is ordered.
    for (const auto& [name, value] : state.params) {
        if (name != "ABSOLUTE ZERO") reject_unimplemented_parameter(state, "*PHYSICAL CONSTANTS", name);
        double v = 0.0;
        // The quotes come off first, so a quoted number is read like a bare one. A value that does
        // not convert is refused under the parameter's name.
        if (!try_exact_finite_float(strip_quotes(value), v))
            reject_unimplemented_parameter(state, "*PHYSICAL CONSTANTS", "ABSOLUTE ZERO");
        state.model.absolute_zero = v;
        // Records that the deck gave the value, so a given 0 can be told from none at all.
        state.model.absolute_zero_given = true;
    }
    state.line_index = collect_data_lines(state, state.line_index + 1).next;
}

// The groups fill one table and lookup goes by name, so their order does not matter. A keyword
// claimed by two groups ends in the exception thrown by add.
KeywordHandlerTable build_keyword_handler_table() {
    KeywordHandlerTable table;
    table.add("*PHYSICAL CONSTANTS", handle_physical_constants);
    register_mesh_keywords(table);
    register_set_keywords(table);
    register_assembly_keywords(table);
    register_step_keywords(table);
    register_boundary_load_keywords(table);
    register_temperature_keywords(table);
    register_material_keywords(table);
    register_plasticity_keywords(table);
    register_creep_keywords(table);
    register_hyperelastic_keywords(table);
    register_hyperfoam_keywords(table);
    register_section_keywords(table);
    register_beam_section_keywords(table);
    register_constraint_keywords(table);
    register_spring_keywords(table);
    register_pretension_keywords(table);
    register_connector_keywords(table);
    register_orientation_keywords(table);
    register_tie_keywords(table);
    register_coupling_keywords(table);
    register_contact_keywords(table);
    register_contact_pair_keywords(table);
    return table;
}

// The static local is built on the first call and is constant afterwards. A double registration
// therefore shows at the first table lookup, not at program start.
const KeywordHandlerTable& keyword_handler_table() {
    static const KeywordHandlerTable table = build_keyword_handler_table();
    return table;
}

// Collecting starts one line below the cursor, so line_index must still be on the last physical
// line of the keyword.
void skip_data_block(ParseState& state) {
    state.line_index = collect_data_lines(state, state.line_index + 1).next;
}

// The keywords that leave the current connector behavior open. In dispatch_keyword any other
// keyword closes it, so *CONNECTOR STOP after a *NODE block finds no current behavior.
bool continues_connector_behavior(const std::string& k) {
    return k == "*CONNECTOR BEHAVIOR" || k == "*CONNECTOR ELASTICITY" ||
           k == "*CONNECTOR DAMPING" || k == "*CONNECTOR STOP" ||
           k == "*CONNECTOR CONSTITUTIVE REFERENCE";
}

bool is_constraint_keyword(const std::string& k) {
    return k == "*MPC" || k == "*TIE" || k == "*EQUATION" || k == "*COUPLING" ||
           k == "*FASTENER" || k == "*RIGID BODY" || k == "*EMBEDDED ELEMENT" ||
           k == "*PRE-TENSION SECTION";
}

[[noreturn]] void reject_post_output(const ParseState& state) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
    d.keyword = "*POST OUTPUT";
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    d.detail = "输入包含不支持的关键字 *POST OUTPUT，该输入关键字没有实际处理分支，不能继续求解";
    throw InputError(std::move(d));
}

// Hands the keyword to exactly one of: a frame refusal, the skip rules, its
// handler, the unused-definition warning, or the unsupported-keyword refusal.
void dispatch_keyword(ParseState& state) {
    const std::string& k = state.keyword;
    // Kept to see after the handler call whether the handler moved the cursor itself.
    const std::size_t entry_index = state.line_index;
    if (!continues_connector_behavior(k)) state.current_connector_behavior.clear();
    if (k != "*FRICTION" && k != "*CHANGE FRICTION") state.friction_change_target.clear();
    // Set ahead of the branches below, so the flag does not depend on which of them takes the
    // keyword.
    if (is_constraint_keyword(k)) state.model.has_constraints = true;

    if (k == "*POST OUTPUT") reject_post_output(state);
    if (k == "*HEADING") return skip_data_block(state);
    // The ignored-request test that follows sees the keyword without its parameters, so READ has
    // to be looked at first.
    if (k == "*RESTART" && has_param(state, "READ"))
        reject_unimplemented_parameter(state, "*RESTART", "READ");
    if (is_ignored_output_request_keyword(k)) {
        state.model.skipped_keywords.push_back(k);
        return skip_data_block(state);
    }
    // The table is asked before the unused-definition list: a keyword found in both is handled,
    // not skipped with a warning.
    if (const KeywordHandler handler = keyword_handler_table().find(k)) {
        handler(state);
        // A handler that leaves line_index on its keyword line resumes after it.
        if (state.line_index == entry_index) ++state.line_index;
        return;
    }
    // *PARAMETER is no mere unused definition: reading over it would turn
    // every later <name> reference into a default.
    if (is_unused_definition_keyword(k) && k != "*PARAMETER" && k != "*PHYSICAL CONSTANTS") {
        push_keyword_warning(state, k, kUnusedDefinitionText);
        return skip_data_block(state);
    }
    reject_unsupported_keyword(state, k);
}

// Joins a keyword line continued by a trailing comma; leaves line_index on
// its last physical line.
std::string joined_keyword_line(ParseState& state, std::string text) {
    // "*ELEMENT, TYPE=C3D8," followed by "ELSET=E1" becomes "*ELEMENT, TYPE=C3D8, ELSET=E1". The
    // test runs again on the joined text, so a chain of continued lines is followed to its end.
    while (!text.empty() && text.back() == ',') {
        std::size_t next = state.line_index + 1;
        if (next >= state.lines.size()) break;
        const std::string more = strip_comment(state.lines[next]);
        // A blank or comment line does not end the continuation; the cursor passes it and the next
        // line is tried.
        if (more.empty()) {
            state.line_index = next;
            continue;
        }
        // A new keyword ends the joining in spite of the comma. The cursor stays before it, so the
        // main loop still reads it.
        if (more[0] == '*') break;
        text += ' ';
        text += more;
        state.line_index = next;
    }
    return text;
}

}  // namespace

void read_deck_keywords(ParseState& state) {
    state.line_index = 0;
    while (state.line_index < state.lines.size()) {
        // Data lines between keywords are skipped without a trimmed copy.
        const std::string& raw = state.lines[state.line_index];
        const std::size_t first = raw.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos || raw[first] != '*') {
            ++state.line_index;
            continue;
        }
        std::string text = strip_comment(raw);
        if (text.empty() || text[0] != '*') {
            ++state.line_index;
            continue;
        }
        text = joined_keyword_line(state, std::move(text));
        try {
            parse_keyword(text, state.keyword, state.params);
        } catch (const std::exception& e) {
            // A malformed keyword line is refused with its place in the deck, which the exception
            // from parse_keyword is not relied on to carry.
            InputDiagnostic d;
            d.code = InputErrorCode::INVALID_INPUT;
            d.source = line_source_file(state, state.line_index);
            d.line = current_line_number(state);
            d.detail = e.what();
            throw InputError(std::move(d));
        }
        dispatch_keyword(state);
        // Emptied so that nothing of this keyword reaches the next one or the end-of-deck phases.
        state.keyword.clear();
        state.params.clear();
    }
}

namespace {

// The type an *ELEMENT refusal after the last line is about: its TYPE=
// parameter, else the type that opens its detail ("C3D6 + *PLASTIC ...").
std::string refused_element_type(const InputDiagnostic& d) {
    if (d.parameter.rfind("TYPE=", 0) == 0) return d.parameter.substr(5);
    std::size_t end = std::string::npos;
    // The earliest stop wins; npos is the largest value, so a stop that is absent never does.
    // "C3D6 + *PLASTIC" is cut at its first space and gives "C3D6".
    for (const char* stop : {" ", "+", "（", "("}) end = std::min(end, d.detail.find(stop));
    return end == std::string::npos ? std::string() : d.detail.substr(0, end);
}

// A refusal raised after the last line without a line of its own is placed
// at the first line of its keyword (for *ELEMENT, the first block of the type
// it names), as every refusal from the deck names a line.
void place_at_first_keyword_line(const ParseState& state, InputDiagnostic& d) {
    const std::string type = d.keyword == "*ELEMENT" ? refused_element_type(d) : std::string();
    // The line count stands for "not found", as no line has that index.
    std::size_t first_of_keyword = state.lines.size();
    std::string keyword;
    std::map<std::string, std::string> params;
    for (std::size_t i = 0; i < state.lines.size(); ++i) {
        const std::string& raw = state.lines[i];
        const std::size_t at = raw.find_first_not_of(" \t\n\v\f\r");
        if (at == std::string::npos || raw[at] != '*') continue;
        const std::string text = strip_comment(raw);
        if (text.empty() || text[0] != '*') continue;
        try {
            parse_keyword(text, keyword, params);
        } catch (const std::exception&) {
            // Lines are parsed here without their continuations, and one that fails is passed
            // over, so the search never replaces the refusal being placed.
            continue;
        }
        if (keyword != d.keyword) continue;
        // Kept as the fallback for a type that no block names. With *ELEMENT blocks of C3D8 at
        // index 10 and C3D6 at index 40, a refusal of C3D6 gets 40 and one of C3D4 gets 10.
        if (first_of_keyword == state.lines.size()) first_of_keyword = i;
        if (type.empty()) break;
        const auto t = params.find("TYPE");
        if (t != params.end() && ascii_upper(strip_quotes(t->second)) == type) {
            first_of_keyword = i;
            break;
        }
    }
    // With no match the diagnostic stays without a line, and parse_loaded_inp then rethrows the
    // original.
    if (first_of_keyword == state.lines.size()) return;
    d.source = line_source_file(state, first_of_keyword);
    d.line = state.line_numbers[first_of_keyword];
}

}  // namespace

Model parse_loaded_inp(ParseState& state, const std::string& deck_path) {
    state.deck_path = deck_path;
    state.model.deck_path = deck_path;
    read_deck_keywords(state);
    try {
        run_end_of_deck_phases(state);
    } catch (const InputError& e) {
        // A refusal that has its line, or has no keyword to search for, passes on unchanged.
        if (e.diagnostic.line >= 1 || e.diagnostic.keyword.empty()) throw;
        InputDiagnostic d = e.diagnostic;
        place_at_first_keyword_line(state, d);
        if (d.line < 1) throw;
        throw InputError(std::move(d));
    }
    // The model is moved out, so state.model must not be read after this call.
    return std::move(state.model);
}

Model parse_inp(const std::string& deck_path, UnsolvedRecords unsolved, const InputSwitches& switches) {
    ParseState state;
    state.switches = switches;
    state.keep_unsolved_records = unsolved == UnsolvedRecords::keep;
    load_inp_lines(deck_path, state.lines, state.line_files, state.line_numbers);
    return parse_loaded_inp(state, deck_path);
}

}  // namespace quellarion
