#pragma once
// Refusals that the frame itself raises and two refusals raised after the last
// deck line (composite shell bindings, contact pair parameters). The refused
// combinations are rows of input/refusal_table; refusals of the keyword line
// being handled go through parser_support.

#include <string>

namespace quellarion {

// Warning text of a definition the solver does not use.
extern const char* const kUnusedDefinitionText;

// Decimal line number, or "未知" when it is below 1.
std::string deck_line_text(int line);

[[noreturn]] void reject_composite_shell_binding(const std::string& source, int line);
[[noreturn]] void reject_contact_pair_parameter(const std::string& deck_path,
                                                const std::string& parameter,
                                                const std::string& text);

}  // namespace quellarion
