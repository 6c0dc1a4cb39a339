/*
 * Parses with strtol and accepts only a complete, in-range number; value stays untouched on
 * failure.
 */
#include "base/whole_int.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quellarion {

bool read_whole_int(const std::string& text, int& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace quellarion
