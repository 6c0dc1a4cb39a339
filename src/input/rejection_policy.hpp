#pragma once
// Refusals that the frame itself raises and the refusals raised after the last
// deck line (source: the deck itself, no line). Refusals of the keyword line
// being handled go through parser_support.

#include <string>

namespace quellarion {

// Warning text of a definition the solver does not use.
extern const char* const kUnusedDefinitionText;

// Decimal line number, or "未知" when it is below 1.
std::string deck_line_text(int line);

[[noreturn]] void reject_unbenchmarked_combination(const std::string& deck_path,
                                                   const std::string& keyword,
                                                   const std::string& parameter,
                                                   const std::string& feature,
                                                   const std::string& reason);
[[noreturn]] void reject_composite_shell_binding(const std::string& source, int line);
[[noreturn]] void reject_contact_pair_parameter(const std::string& deck_path,
                                                const std::string& parameter,
                                                const std::string& text);
[[noreturn]] void reject_creep_parameter(const std::string& deck_path,
                                         const std::string& parameter,
                                         const std::string& text);
[[noreturn]] void reject_element_parameter(const std::string& deck_path,
                                           const std::string& parameter,
                                           const std::string& text,
                                           const std::string& detail);

}  // namespace quellarion
