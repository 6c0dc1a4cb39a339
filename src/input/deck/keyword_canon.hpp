#pragma once
// One canonical spelling for every keyword line: upper-case keyword with
// single blanks, multi-word spellings restored, and its ordered parameters.

#include <map>
#include <string>

namespace quellarion {

struct CanonicalInputKeyword {
    std::string keyword;                        // e.g. "*SOLID SECTION"
    std::map<std::string, std::string> params;  // upper-case name -> value as written
};

// Throws std::runtime_error("空关键字") when the line holds no field.
CanonicalInputKeyword canonicalize_input_keyword(const std::string& line);

// Canonicalises line into keyword and replaces params wholly.
void parse_keyword(const std::string& line, std::string& keyword,
                   std::map<std::string, std::string>& params);

// Output requests (skipped by the interpreter); false for an empty keyword.
bool is_ignored_output_request_keyword(const std::string& keyword_or_line);
// Definitions the solver does not use (skipped with a warning).
bool is_unused_definition_keyword(const std::string& keyword_or_line);

}  // namespace quellarion
