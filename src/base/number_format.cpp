#include "base/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quellarion {

namespace {

// printf spells the values to_chars leaves to the implementation the same way
// everywhere this program runs, but the spelling is fixed here so that no
// library change can alter a result file: "nan", "-nan", "inf", "-inf".
std::size_t special(char* at, double value) {
    const bool neg = std::signbit(value);
    const char* text = std::isnan(value) ? (neg ? "-nan" : "nan") : (neg ? "-inf" : "inf");
    const std::size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    return n;
}

// Writes the conversion into at (room for 400 characters), returns its length.
std::size_t convert(char* at, double value, std::chars_format form, int precision) {
    if (!std::isfinite(value)) return special(at, value);
    // The largest "%.<p>f" of a double has 309 integer digits; callers use small p.
    const auto r = std::to_chars(at, at + 400, value, form, precision < 0 ? 6 : precision);
    return static_cast<std::size_t>(r.ptr - at);
}

void append_converted(std::string& out, double value, std::chars_format form, int precision) {
    char buf[400];
    out.append(buf, convert(buf, value, form, precision));
}

}  // namespace

void append_scientific(std::string& out, double value, int digits) {
    append_converted(out, value, std::chars_format::scientific, digits);
}

void append_general(std::string& out, double value, int precision) {
    append_converted(out, value, std::chars_format::general, precision);
}

void append_fixed(std::string& out, double value, int digits) {
    append_converted(out, value, std::chars_format::fixed, digits);
}

void append_asc2_value(std::string& out, double value, int width) {
    char buf[401];  // the blank, then room for any conversion
    // The space flag: a blank where a minus sign would stand.
    buf[0] = ' ';
    const std::size_t n = convert(buf + 1, value, std::chars_format::scientific, 5);
    const bool signed_text = buf[1] == '-';
    const char* text = signed_text ? buf + 1 : buf;
    const std::size_t len = signed_text ? n : n + 1;
    out.append(text, len);
    if (static_cast<int>(len) < width) out.append(static_cast<std::size_t>(width) - len, ' ');
}

void append_padded_integer(std::string& out, std::int64_t value, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const auto len = static_cast<std::size_t>(r.ptr - buf);
    out.append(buf, len);
    if (static_cast<int>(len) < width) out.append(static_cast<std::size_t>(width) - len, ' ');
}

void append_integer(std::string& out, std::int64_t value) { append_padded_integer(out, value, 0); }

std::string format_scientific(double value, int digits) {
    std::string s;
    append_scientific(s, value, digits);
    return s;
}

std::string format_general(double value, int precision) {
    std::string s;
    append_general(s, value, precision);
    return s;
}

std::string format_fixed(double value, int digits) {
    std::string s;
    append_fixed(s, value, digits);
    return s;
}

std::string format_asc2_value(double value, int width) {
    std::string s;
    append_asc2_value(s, value, width);
    return s;
}

}  // namespace quellarion
