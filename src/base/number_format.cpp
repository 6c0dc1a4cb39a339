#include "base/number_format.hpp"

#include <algorithm>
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

// "% .5e" at at, padded to width; returns the end. Needs room for 32 characters
// or width, whichever is more.
char* put_asc2_value(char* at, double value, int width) {
    // The space flag: a blank where a minus sign would stand.
    at[0] = ' ';
    char* end = std::isfinite(value)
                    ? std::to_chars(at + 1, at + 32, value, std::chars_format::scientific, 5).ptr
                    : at + 1 + special(at + 1, value);
    if (at[1] == '-') {
        std::memmove(at, at + 1, static_cast<std::size_t>(end - at - 1));
        --end;
    }
    for (auto k = end - at; k < width; ++k) *end++ = ' ';
    return end;
}

char* put_padded_integer(char* at, std::int64_t value, int width) {
    char* end = std::to_chars(at, at + 24, value).ptr;
    for (auto k = end - at; k < width; ++k) *end++ = ' ';
    return end;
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
    const std::size_t n = static_cast<std::size_t>(put_asc2_value(buf, value, 0) - buf);
    out.append(buf, n);
    if (static_cast<int>(n) < width) out.append(static_cast<std::size_t>(width) - n, ' ');
}

void append_asc2_row(std::string& out, const std::int64_t* ids, int id_count, const double* values,
                     int value_count, int width) {
    // A field takes at most 32 characters or its width; a row too wide for the
    // stack buffer takes the slow path.
    constexpr int kRoom = 1024;
    const int field = std::max(width, 32);
    if ((id_count + value_count) * field + 1 > kRoom) {
        for (int i = 0; i < id_count; ++i) append_padded_integer(out, ids[i], width);
        for (int i = 0; i < value_count; ++i) append_asc2_value(out, values[i], width);
        out += '\n';
        return;
    }
    char row[kRoom];
    char* at = row;
    for (int i = 0; i < id_count; ++i) at = put_padded_integer(at, ids[i], width);
    for (int i = 0; i < value_count; ++i) at = put_asc2_value(at, values[i], width);
    *at++ = '\n';
    out.append(row, static_cast<std::size_t>(at - row));
}

void append_scientific12(std::string& out, double value) {
    // The zeros of an elastic run's tables are by far the most common value.
    if (value == 0.0 && !std::signbit(value)) {
        out.append("0.000000000000e+00", 18);
        return;
    }
    append_converted(out, value, std::chars_format::scientific, 12);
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
