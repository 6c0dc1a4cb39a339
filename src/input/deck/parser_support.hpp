#pragma once
// Services every keyword handler shares: its data block, the file and line to
// name, uniform refusals, strict data values and warnings. Every diagnostic
// names the keyword line at state.line_index.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/deck/parse_state.hpp"

namespace quellarion {

struct DataBlock {
    std::vector<std::string> lines;  // comment-stripped, blank lines left out
    std::vector<std::size_t> indices;  // deck line index of each entry of lines
    std::size_t next = 0;            // the next keyword line, or the line count
};

// From start (the line after a keyword line) up to the next line whose
// stripped text begins with "*".
DataBlock collect_data_lines(const ParseState& state, std::size_t start);

// The same block as views into state.lines, for the handlers of large blocks.
struct DataViews {
    std::vector<std::string_view> lines;
    std::vector<std::size_t> indices;
    std::size_t next = 0;
};
DataViews collect_data_views(const ParseState& state, std::size_t start);

// File of a deck line; the deck path for an index outside the lists.
std::string line_source_file(const ParseState& state, std::size_t index);

// Line number of the current line, 0 when the index lies outside the lists.
std::int32_t current_line_number(const ParseState& state);

[[noreturn]] void reject_unsupported_keyword(const ParseState& state, const std::string& keyword);
[[noreturn]] void reject_unimplemented_parameter(const ParseState& state,
                                                 const std::string& keyword,
                                                 const std::string& parameter);

// One finite number (Fortran "D" exponent allowed), else refused as the
// parameter "DATA" of the current keyword.
void parse_data_value(const ParseState& state, const std::string& token, double& value);

// Appends an InputWarning for the current line to state.model.warnings.
void push_keyword_warning(ParseState& state, const std::string& keyword, const std::string& text);

// resolve_node_reference over the state's model, raw node sets and instances.
std::vector<std::int32_t> resolve_node_reference(const ParseState& state,
                                                 const std::string& reference);

}  // namespace quellarion
