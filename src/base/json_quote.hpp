#pragma once
// JSON string form used by the live-results manifest and model file.
#include <string>

namespace quellarion {

// Double-quoted JSON string: '"' and '\' are backslash-escaped, bytes 0x00-0x1F
// become \u00XX (lower-case hex), every other byte is copied unchanged.
std::string quote(const std::string& s);

}  // namespace quellarion
