#pragma once
// ASCII case folding and blank trimming; deck words and option values are
// compared through these so that no byte of a UTF-8 name is altered.
#include <string>
#include <string_view>

namespace quellarion {

std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
// Without leading and trailing white space (the C locale's isspace set).
std::string trim_blanks(std::string_view text);

}  // namespace quellarion
