// *BOUNDARY and the load keywords. Every data line becomes a pending record
// resolved after the last line, when sets, surfaces, instances and
// amplitudes are complete; a target that is still unknown then is refused.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/keywords/section.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

DeckSite here(const ParseState& state) {
    return {line_source_file(state, state.line_index), current_line_number(state)};
}

bool op_new(const ParseState& state) { return param_upper(state, "OP", "") == "NEW"; }

[[noreturn]] void reject_field(const ParseState& state, const std::string& parameter,
                               const std::string& field, const std::string& what) {
    reject_invalid_input(state, state.keyword, parameter,
                         "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword +
                             " 的" + what + "「" + field + "」无法读取，不能静默替换为默认值");
}

std::int32_t read_dof(const ParseState& state, const std::string& field) {
    double v = 0.0;
    int dof = 0;
    if (!try_exact_finite_float(field, v) || v != std::trunc(v) || !truncate_to_int(v, dof))
        reject_field(state, "DOF", field, "自由度");
    return dof;
}

double read_value(const ParseState& state, const std::string& field, const std::string& what) {
    double v = 0.0;
    if (!try_exact_finite_float(field, v)) reject_field(state, "DATA", field, what);
    return v;
}

// No element type has a DOF above 6; 11 is the temperature. A DOF outside
// them would hold nothing, and a range reaching the int limits would never
// end the loops that apply it.
void refuse_unbuilt_dofs(const DataLine& at, std::int32_t first, std::int32_t last) {
    const bool mechanical = first >= 1 && last <= 6;
    const bool temperature = first == 11 && last == 11;
    if (mechanical || temperature) return;
    at.refuse(at.head() + " 的自由度范围 " + std::to_string(first) + " 至 " + std::to_string(last) +
              " 超出可约束的自由度（1 至 6，温度为 11）");
}

// A load on a DOF no element type has would be lost, or refused only when the
// run assembles it, after -check had passed the deck.
void refuse_unloadable_dof(const DataLine& at, std::int32_t dof) {
    if (dof >= 1 && dof <= 6) return;
    at.refuse(at.head() + " 的自由度 " + std::to_string(dof) + " 超出可加载的自由度（1 至 6）");
}

bool is_named_form(const std::string& u) {
    return u == "ENCASTRE" || u == "PINNED" || u.find("SYMM") != std::string::npos;
}

// Parameters outside the list would change what the keyword means (USER,
// FOLLOWER, ...); taking them as read would solve another model.
void refuse_other_parameters(const ParseState& state, std::initializer_list<const char*> accepted) {
    for (const auto& [name, value] : state.params) {
        bool ok = false;
        for (const char* a : accepted) ok = ok || name == a;
        if (!ok) reject_unimplemented_parameter(state, state.keyword, name);
    }
}

void handle_boundary(ParseState& state) {
    refuse_other_parameters(state, {"OP", "TYPE", "AMPLITUDE", "FIXED"});
    DeckStepContext* step = current_step(state);
    if (step != nullptr && op_new(state)) step->def.boundary_op_new = true;
    const std::string type = param_upper(state, "TYPE", "DISPLACEMENT");
    if (type != "DISPLACEMENT" && type != "VELOCITY" && type != "ACCELERATION")
        reject_unimplemented_parameter(state, state.keyword, "TYPE");
    const std::string amplitude = param_value(state, "AMPLITUDE", "");
    const bool fixed = has_param(state, "FIXED");

    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (std::size_t li = 0; li < block.lines.size(); ++li) {
        const std::string& line = block.lines[li];
        const std::vector<std::string> f = split_csv_keep_empty(line);
        // A node without a DOF would be passed over and the support lost.
        if (f.size() < 2)
            reject_invalid_input(state, state.keyword, "DOF",
                                 "输入文件第 " + current_line_text(state) + " 行关键字 *BOUNDARY 的数据行「" +
                                     line + "」没有给出自由度");
        PendingBoundary b;
        b.target = f[0];
        b.site = here(state);
        const std::string second = ascii_upper(strip_quotes(f[1]));
        if (is_named_form(second)) {
            if (named_boundary_dofs(second).empty())
                reject_invalid_input(state, state.keyword, "DATA",
                                     "输入文件第 " + current_line_text(state) +
                                         " 行关键字 *BOUNDARY 的边界类型 " + second +
                                         " 不是 ENCASTRE/PINNED/XSYMM/YSYMM/ZSYMM/XASYMM/YASYMM/ZASYMM 之一");
            b.bc_name = second;
        } else {
            b.first_dof = read_dof(state, f[1]);
            b.last_dof = b.first_dof;
            if (f.size() >= 3 && !f[2].empty()) {
                b.last_dof = read_dof(state, f[2]);
                // Raising it to the first DOF would hold a different DOF range.
                if (b.last_dof < b.first_dof)
                    reject_invalid_input(state, state.keyword, "DOF",
                                         "输入文件第 " + current_line_text(state) +
                                             " 行关键字 *BOUNDARY 的最后自由度 " + std::to_string(b.last_dof) +
                                             " 小于第一自由度 " + std::to_string(b.first_dof));
            }
            refuse_unbuilt_dofs(DataLine{state, block.indices[li]}, b.first_dof, b.last_dof);
            if (f.size() >= 4 && !f[3].empty()) b.value = read_value(state, f[3], "边界值");
            b.type = type;
            b.amplitude = amplitude;
            b.fixed = fixed;
        }
        if (step != nullptr) step->boundaries.push_back(std::move(b));
        else step_parse_state(state).base_boundaries.push_back(std::move(b));
    }
    state.line_index = block.next;
}

void handle_cload(ParseState& state) {
    refuse_other_parameters(state, {"OP", "AMPLITUDE"});
    DeckStepContext* step = current_step(state);
    if (step != nullptr && op_new(state)) step->def.cload_op_new = true;
    const std::string amplitude = param_value(state, "AMPLITUDE", "");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (std::size_t li = 0; li < block.lines.size(); ++li) {
        const std::vector<std::string> f = split_tokens(block.lines[li]);
        if (f.size() < 3) continue;
        PendingCload c;
        c.target = f[0];
        c.dof = read_dof(state, f[1]);
        refuse_unloadable_dof(DataLine{state, block.indices[li]}, c.dof);
        c.value = read_value(state, f[2], "载荷值");
        c.amplitude = amplitude;
        c.site = here(state);
        if (step != nullptr) step->cloads.push_back(std::move(c));
        else step_parse_state(state).base_cloads.push_back(std::move(c));
    }
    state.line_index = block.next;
}

void handle_dload(ParseState& state) {
    refuse_other_parameters(state, {"OP", "AMPLITUDE"});
    DeckStepContext* step = current_step(state);
    if (step != nullptr && op_new(state)) step->def.dload_op_new = true;
    const std::string amplitude = param_value(state, "AMPLITUDE", "");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        std::vector<std::string> f = split_csv_keep_empty(line);
        if (f.size() < 2) continue;
        for (std::size_t k = 2; k < f.size(); ++k) refuse_non_decimal_number(state, f[k]);
        PendingDload d;
        d.target = strip_quotes(f[0]);
        d.type = ascii_upper(strip_quotes(f[1]));
        d.fields = std::move(f);
        d.amplitude = amplitude;
        d.site = here(state);
        if (step != nullptr) step->dloads.push_back(std::move(d));
        else step_parse_state(state).base_dloads.push_back(std::move(d));
    }
    state.line_index = block.next;
}

void handle_dsload(ParseState& state) {
    for (const auto& [name, value] : state.params)
        if (name != "OP" && name != "AMPLITUDE") reject_unimplemented_parameter(state, state.keyword, name);
    DeckStepContext* step = current_step(state);
    if (step != nullptr && op_new(state)) step->def.dsload_op_new = true;
    const std::string amplitude = param_value(state, "AMPLITUDE", "");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.size() < 3) continue;
        PendingDsload d;
        const std::string type = ascii_upper(strip_quotes(f[1]));
        if (type == "P") {
            read_float(state, f[2], d.magnitude);
        } else if (type == "TRVEC" || type == "TRSHR") {
            d.traction = true;
            d.shear = type == "TRSHR";
            read_float(state, f[2], d.magnitude);
            for (std::size_t k = 0; k < 3 && 3 + k < f.size(); ++k) read_float(state, f[3 + k], d.direction[k]);
        } else {
            reject_unimplemented_parameter(state, state.keyword, type);
        }
        d.surface = ascii_upper(strip_quotes(f[0]));
        d.amplitude = amplitude;
        d.site = here(state);
        if (step != nullptr) step->dsloads.push_back(std::move(d));
        else step_parse_state(state).base_dsloads.push_back(std::move(d));
    }
    state.line_index = block.next;
}

void handle_sfilm(ParseState& state) {
    DeckStepContext* step = current_step(state);
    if (step != nullptr && op_new(state)) step->def.film_op_new = true;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.size() < 4) continue;
        PendingSfilm s;
        s.target = ascii_upper(strip_quotes(f[0]));
        s.face = ascii_upper(strip_quotes(f[1]));
        read_float(state, f[2], s.film[0]);
        read_float(state, f[3], s.film[1]);
        s.site = here(state);
        if (step != nullptr) step->sfilms.push_back(std::move(s));
        else step_parse_state(state).base_sfilms.push_back(std::move(s));
    }
    state.line_index = block.next;
}

}  // namespace

std::vector<std::int32_t> named_boundary_dofs(const std::string& name) {
    const std::string u = ascii_upper(name);
    if (u == "ENCASTRE") return {1, 2, 3, 4, 5, 6};
    if (u == "PINNED") return {1, 2, 3};
    if (u == "XSYMM") return {1, 5, 6};
    if (u == "YSYMM") return {2, 4, 6};
    if (u == "ZSYMM") return {3, 4, 5};
    if (u == "XASYMM") return {2, 3, 4};
    if (u == "YASYMM") return {1, 3, 5};
    if (u == "ZASYMM") return {1, 2, 6};
    return {};
}

void register_boundary_load_keywords(KeywordHandlerTable& table) {
    table.add("*BOUNDARY", handle_boundary);
    table.add("*CLOAD", handle_cload);
    table.add("*DLOAD", handle_dload);
    table.add("*DSLOAD", handle_dsload);
    table.add("*SFILM", handle_sfilm);
    table.add("*FILM", handle_sfilm);
}

}  // namespace quellarion
