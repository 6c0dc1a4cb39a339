#include "base/number_format.hpp"

#include <cstdio>

namespace quellarion {

namespace {

std::string printf_double(const char* format, int digits, double value) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, format, digits, value);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

std::string format_scientific(double value, int digits) {
    return printf_double("%.*e", digits, value);
}

std::string format_general(double value, int precision) {
    return printf_double("%.*g", precision, value);
}

std::string format_asc2_value(double value, int width) {
    std::string s = printf_double("% .*e", 5, value);
    if (static_cast<int>(s.size()) < width) s.append(width - s.size(), ' ');
    return s;
}

}  // namespace quellarion
