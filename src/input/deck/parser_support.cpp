/*
 * Gathers the data lines below a keyword line and builds the errors and warnings that keyword
 * handlers raise. The collectors scan forward from a given index and hand back the position where
 * the scan stopped. The refusals share diagnostic_here, which takes file and line from
 * state.line_index, so that index must still stand on the offending keyword line when they run.
 * Refusals leave by throwing InputError, while a warning is stored in the model and parsing goes
 * on.
 */
#include "input/deck/parser_support.hpp"

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {
namespace {

// Numbers start at 1, so the 0 that current_line_number gives for an index outside the list prints
// as "未知".
std::string line_text(std::int32_t line) {
    return line >= 1 ? std::to_string(line) : std::string("未知");
}

InputDiagnostic diagnostic_here(const ParseState& state, InputErrorCode code,
                                const std::string& keyword, const std::string& parameter) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = keyword;
    d.parameter = parameter;
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    return d;
}

}  // namespace

DataBlock collect_data_lines(const ParseState& state, std::size_t start) {
    DataBlock block;
    std::size_t k = start;
    for (; k < state.lines.size(); ++k) {
        std::string s = strip_comment(state.lines[k]);
        // The test runs on the stripped text, so a keyword after leading blanks still ends the
        // block. Without such a line the loop runs out and next becomes the line count.
        if (!s.empty() && s[0] == '*') break;
        if (!s.empty()) {
            block.lines.push_back(std::move(s));
            block.indices.push_back(k);
        }
    }
    block.next = k;
    return block;
}

DataViews collect_data_views(const ParseState& state, std::size_t start) {
    DataViews block;
    std::size_t k = start;
    for (; k < state.lines.size(); ++k) {
        const std::string_view s = comment_stripped_view(state.lines[k]);
        if (!s.empty() && s[0] == '*') break;
        if (!s.empty()) {
            // The view borrows the characters of state.lines, so the block must not outlive that
            // list or a change to it.
            block.lines.push_back(s);
            block.indices.push_back(k);
        }
    }
    block.next = k;
    return block;
}

std::string line_source_file(const ParseState& state, std::size_t index) {
    return index < state.line_files.size() ? state.line_files[index] : state.deck_path;
}

std::int32_t current_line_number(const ParseState& state) {
    return state.line_index < state.line_numbers.size() ? state.line_numbers[state.line_index] : 0;
}

void reject_unsupported_keyword(const ParseState& state, const std::string& keyword) {
    InputDiagnostic d = diagnostic_here(state, InputErrorCode::UNSUPPORTED_KEYWORD, keyword, "");
    d.detail = "输入文件第 " + line_text(d.line) + " 行包含不支持的关键字 " + keyword +
               "，该输入关键字没有实际处理分支，不能继续求解";
    throw InputError(d);
}

void reject_unimplemented_parameter(const ParseState& state, const std::string& keyword,
                                    const std::string& parameter) {
    InputDiagnostic d =
        diagnostic_here(state, InputErrorCode::UNSUPPORTED_PARAMETER, keyword, parameter);
    d.detail = "输入文件第 " + line_text(d.line) + " 行关键字 " + keyword + " 的关键参数 " +
               parameter + " 尚未实现，不能静默丢弃";
    throw InputError(d);
}

void parse_data_value(const ParseState& state, const std::string& token, double& value) {
    // Success is the only way to return. On failure the non-decimal check gets the first chance to
    // refuse, and whatever it lets pass is refused as "DATA".
    if (try_exact_finite_float(token, value)) return;
    refuse_non_decimal_number(state, token);
    reject_unimplemented_parameter(state, state.keyword, "DATA");
}

void push_keyword_warning(ParseState& state, const std::string& keyword, const std::string& text) {
    InputWarning w;
    w.keyword = keyword;
    w.source = line_source_file(state, state.line_index);
    w.line = current_line_number(state);
    w.message = "输入文件第 " + line_text(w.line) + " 行包含关键字 " + keyword + "，" + text;
    state.model.warnings.push_back(std::move(w));
}

std::vector<std::int32_t> resolve_node_reference(const ParseState& state,
                                                 const std::string& reference) {
    return resolve_node_reference(state.model, state.raw_nsets, state.instance_node_maps,
                                  reference);
}

}  // namespace quellarion
