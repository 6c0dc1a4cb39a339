/*
 * Gives keyword handlers their access to the parse state: parameter lookup, the stores of the
 * current scope, number reading and limits on ids. The refusals meet in two functions that fill an
 * InputDiagnostic and throw InputError, one for the line being handled and one for a line recorded
 * earlier. Data problems go through reject_invalid_input to the first of them, so state.line_index
 * and state.keyword must still describe the keyword at fault when a helper is called.
 */
#include "input/deck/keyword_scope.hpp"

#include <cstdlib>
#include <limits>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/deck/parser_support.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/deck/tokens.hpp"
#include "base/text.hpp"

namespace quellarion {

// The pointers lead into state, so the scope must not outlive it or be kept after *PART opens or
// closes. Adding other parts does not move the open one, since std::map keeps its elements in
// place.
MeshScope current_mesh_scope(ParseState& state) {
    MeshScope scope;
    if (state.part_open) {
        PartMesh& part = state.parts[state.current_part];
        scope.nodes = &part.nodes;
        scope.elements = &part.elements;
        scope.raw_nsets = &part.raw_nsets;
        scope.raw_elsets = &part.raw_elsets;
        scope.surfaces = &part.surfaces;
        scope.system = &state.part_system;
        scope.in_part = true;
    } else {
        // Nodes and elements go straight into the model here, while sets and surfaces wait in the
        // state in their raw or pending form.
        scope.nodes = &state.model.nodes;
        scope.elements = &state.model.elements;
        scope.raw_nsets = &state.raw_nsets;
        scope.raw_elsets = &state.raw_elsets;
        scope.surfaces = &state.pending_surfaces;
        scope.system = &state.model_system;
    }
    return scope;
}

// True for a flag without a value as well, which param_value reports as an empty string.
bool has_param(const ParseState& state, const std::string& name) {
    return state.params.count(name) != 0;
}

std::string param_upper(const ParseState& state, const std::string& name,
                        const std::string& fallback) {
    const auto it = state.params.find(name);
    return it == state.params.end() ? fallback : ascii_upper(it->second);
}

// The fallback stands in for an absent parameter only; one that is present but empty returns "".
std::string param_value(const ParseState& state, const std::string& name,
                        const std::string& fallback) {
    const auto it = state.params.find(name);
    return it == state.params.end() ? fallback : it->second;
}

std::string current_line_text(const ParseState& state) {
    return deck_line_text(current_line_number(state));
}

std::string keyword_line_prefix(const ParseState& state) {
    return "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword;
}

void refuse_on_current_line(const ParseState& state, InputErrorCode code, const std::string& keyword,
                            const std::string& parameter, const std::string& detail) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = keyword;
    d.parameter = parameter;
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    d.detail = detail;
    throw InputError(std::move(d));
}

// Takes file and line from the caller instead of state.line_index, for problems noticed after
// reading has moved on.
void refuse_at_deck_line(const ParseState& state, InputErrorCode code, const std::string& keyword,
                         const std::string& parameter, const std::string& source, std::int32_t line,
                         const std::string& detail) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = keyword;
    d.parameter = parameter;
    d.source = source.empty() ? state.deck_path : source;
    d.line = line;
    d.detail = detail;
    throw InputError(std::move(d));
}

void reject_invalid_input(const ParseState& state, const std::string& keyword,
                          const std::string& parameter, const std::string& detail) {
    refuse_on_current_line(state, InputErrorCode::INVALID_INPUT, keyword, parameter, detail);
}

void refuse_non_decimal_number(const ParseState& state, const std::string& field) {
    if (!is_non_decimal_number(field)) return;
    reject_invalid_input(state, state.keyword, "DATA",
                         "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword +
                             " 的数值「" + field + "」不是十进制有限数（十六进制、inf、nan 不能作为数值）");
}

// The refusal comes before the conversion, so a field such as 0x10 or nan throws and is not
// reported as a missing number.
bool read_float(const ParseState& state, const std::string& field, double& value) {
    refuse_non_decimal_number(state, field);
    return try_float(field, value);
}

bool read_int(const ParseState& state, const std::string& field, int& value) {
    refuse_non_decimal_number(state, field);
    double number = 0.0;
    if (!try_float(field, number)) {
        // strtod reports a range error for huge values: still a number, out of range.
        char* end = nullptr;
        const std::string t = field;
        std::strtod(t.c_str(), &end);
        // strtod leaves end at the start when it converts nothing, so ABC returns false. For 1e999
        // it moves end, and the infinity set below sends the field to the range refusal.
        if (end == t.c_str()) return false;
        number = std::numeric_limits<double>::infinity();
    }
    if (!truncate_to_int(number, value)) {
        reject_invalid_input(state, state.keyword, "",
                             "输入文件第 " + current_line_text(state) + " 行关键字 " +
                                 state.keyword + " 的整数值超出范围: " + field);
    }
    return true;
}

// The id arrives in 64 bits so that a sum can pass the limit without overflowing first: 2147483647
// + 1 is refused here, but added in 32 bits it would overflow before the check. Callers must
// therefore widen before they add. Zero and negative ids within the range pass.
std::int32_t checked_id(const ParseState& state, std::int64_t id) {
    if (id < std::numeric_limits<std::int32_t>::min() ||
        id > std::numeric_limits<std::int32_t>::max()) {
        reject_invalid_input(state, state.keyword, "",
                             "输入文件第 " + current_line_text(state) + " 行关键字 " +
                                 state.keyword + " 生成的编号 " + std::to_string(id) +
                                 " 超出整数范围");
    }
    return static_cast<std::int32_t>(id);
}

void reserve_generated_ids(ParseState& state, std::int64_t count) {
    if (count <= 0) return;
    // Written as a subtraction because generated_ids + count could overflow for a huge count. With
    // 9,999,000 ids already made, 1,000 more just fit and 1,001 are refused.
    if (count > kMaxGeneratedIds - state.generated_ids) {
        reject_invalid_input(state, state.keyword, "",
                             "输入文件第 " + current_line_text(state) + " 行关键字 " +
                                 state.keyword + " 要生成 " + std::to_string(count) +
                                 " 个编号，全卷生成的编号超过上限 " +
                                 std::to_string(kMaxGeneratedIds));
    }
    // Reached only when the request fits, so a refused one leaves the total unchanged.
    state.generated_ids += count;
}

// A set parameter given without a name would collect its ids under "".
std::string set_name_param(const ParseState& state, const std::string& parameter) {
    // The empty fallback makes an absent parameter and one without a value look the same, and both
    // are refused.
    const std::string name = param_upper(state, parameter, "");
    if (name.empty())
        reject_invalid_input(state, state.keyword, parameter,
                             "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword + " 的 " +
                                 parameter + "= 没有给出集合名");
    return name;
}

}  // namespace quellarion
