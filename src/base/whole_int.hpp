#pragma once
// A name that is a number: node ids written where a set name may stand.
#include <string>

namespace quellarion {

// The whole text as a base-10 int: leading blanks and a sign allowed, nothing
// after the digits, within the int range.
bool read_whole_int(const std::string& text, int& value);

}  // namespace quellarion
