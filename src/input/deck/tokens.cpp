/*
 * Splits deck lines at commas and turns tokens into numbers. Two number paths exist: try_float and
 * try_int accept a numeric prefix, while try_exact_finite_float wants the whole token. Both rest
 * on strtod_prefix followed by decimal_spelling, which throws out what strtod reads beyond decimal
 * notation. The strict reader first tries plain_decimal, a fast path that may decline a token but
 * leaves the final refusal to the strtod path.
 */
#include "input/deck/tokens.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quellarion {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string& s, std::size_t begin, std::size_t end) {
    while (begin < end && is_blank(s[begin])) ++begin;
    while (end > begin && is_blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

std::vector<std::string> split_commas(const std::string& line, bool keep_empty) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Running i up to size() treats the end of the line as one last comma, so the final field is
    // stored too. "1, ,3" gives "1", "" and "3", and without keep_empty the middle one is dropped.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ',') {
            std::string field = trimmed(line, start, i);
            if (keep_empty || !field.empty()) out.push_back(std::move(field));
            start = i + 1;
        }
    }
    return out;
}

bool strtod_prefix(const std::string& text, double& number, std::size_t& consumed, bool& range_error) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise be
    // taken for this token's.
    errno = 0;
    number = std::strtod(begin, &end);
    range_error = errno == ERANGE;
    consumed = static_cast<std::size_t>(end - begin);
    return end != begin;
}

// Only digits, a point, an exponent and signs make a deck number; the C
// library also reads hexadecimal, "inf" and "nan".
bool decimal_spelling(const std::string& text, std::size_t consumed) {
    for (std::size_t i = 0; i < consumed; ++i) {
        const char c = text[i];
        // Blanks are let through because strtod skips leading ones and consumed counts them.
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-' ||
              is_blank(c)))
            return false;
    }
    return true;
}

// strtod on the token, decimal spellings only; reports how many characters were consumed.
bool convert_prefix(const std::string& text, double& number, std::size_t& consumed, bool& range_error) {
    if (!strtod_prefix(text, number, consumed, range_error)) return false;
    return decimal_spelling(text, consumed);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The plain spelling nearly every deck number has: an optional sign, digits
// with at most one point, an optional e/E exponent with digits. Such a token
// is converted by from_chars, which rounds as strtod does; a result that
// overflows or underflows, and every other spelling, goes the strtod way so
// that its rules (and its range errors) stay the only ones.
bool plain_decimal(std::string_view t, double& number) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    // from_chars accepts no leading "+", so the conversion starts behind the sign and the sign is
    // applied at the end.
    const std::size_t body = i;
    std::size_t digits = 0;
    bool nonzero = false;
    const auto read_digits = [&]() {
        for (; i < n && is_digit(t[i]); ++i, ++digits)
            if (t[i] != '0') nonzero = true;
    };
    read_digits();
    if (i < n && t[i] == '.') {
        ++i;
        read_digits();
    }
    // "5." and ".5" pass here, but a lone "." or "-" has no digit.
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t exponent = i;
        while (i < n && is_digit(t[i])) ++i;
        if (i == exponent) return false;
    }
    if (i != n) return false;
    // Zero needs its own exit, since isnormal below is false for it. The sign is kept, so "-0.0"
    // gives negative zero.
    if (!nonzero) {
        number = negative ? -0.0 : 0.0;
        return true;
    }
    double v = 0.0;
    const char* first = t.data() + body;
    const char* last = t.data() + n;
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // Subnormal results are declined too, so a token such as "1e-310" is left to strtod and its
    // range check.
    if (ec != std::errc() || ptr != last || !std::isnormal(v)) return false;
    number = negative ? -v : v;
    return true;
}

}  // namespace

bool is_non_decimal_number(const std::string& token) {
    double number = 0.0;
    std::size_t consumed = 0;
    bool range_error = false;
    if (!strtod_prefix(token, number, consumed, range_error)) return false;
    std::size_t end = token.size();
    while (end > consumed && is_blank(token[end - 1])) --end;
    // Trailing blanks are ignored but other text is not: "0x10 " is reported, while "0x10 mm" and
    // "12" are not.
    return consumed == end && !decimal_spelling(token, consumed);
}

std::vector<std::string> split_tokens(const std::string& line) { return split_commas(line, false); }

void split_csv_views(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ',') {
            std::size_t b = start;
            std::size_t e = i;
            while (b < e && is_blank(line[b])) ++b;
            while (e > b && is_blank(line[e - 1])) --e;
            // The views point into the caller's text and are valid only as long as it is.
            fields.push_back(line.substr(b, e - b));
            start = i + 1;
        }
    }
}

std::vector<std::string> split_csv_keep_empty(const std::string& line) { return split_commas(line, true); }

std::vector<std::string> split_comma_preserve(const std::string& line) { return split_commas(line, true); }

bool try_float(const std::string& token, double& value) {
    double number = 0.0;
    std::size_t consumed = 0;
    bool range_error = false;
    // A prefix is enough: "12abc" reads as 12, and "1.5D3" as 1.5 because strtod stops at the D.
    if (!convert_prefix(token, number, consumed, range_error) || range_error) return false;
    value = number;
    return true;
}

bool truncate_to_int(double number, int& value) {
    // NaN must be stopped first: both range comparisons below are false for it, and the cast would
    // be undefined.
    if (!std::isfinite(number)) return false;
    const double t = std::trunc(number);
    // INT_MIN is exactly representable; INT_MAX + 1 is the first value out of range.
    if (t < static_cast<double>(INT_MIN) || t >= static_cast<double>(INT_MAX) + 1.0) return false;
    value = static_cast<int>(t);
    return true;
}

bool try_int(const std::string& token, int& value) {
    double number = 0.0;
    if (!try_float(token, number)) return false;
    return truncate_to_int(number, value);
}

bool try_exact_finite_float(const std::string& token, double& value) {
    // The explicit string_view selects the other overload; passing the token itself would call
    // this one again.
    return try_exact_finite_float(std::string_view(token), value);
}

bool try_exact_finite_float(std::string_view token, double& value) {
    if (plain_decimal(token, value)) return true;
    // strtod needs a terminated string, which a view does not promise, and the exponent letter is
    // edited in place.
    std::string copy(token);
    for (std::size_t i = 1; i < copy.size(); ++i) {
        const char c = copy[i];
        if (c != 'D' && c != 'd') continue;
        const char prev = copy[i - 1];
        // Only the first D that follows a digit, sign or point is replaced, so "1.5D3" becomes
        // "1.5E3" and reads as 1500.
        if (is_digit(prev) || prev == '+' || prev == '-' || prev == '.') {
            copy[i] = c == 'D' ? 'E' : 'e';
            break;
        }
    }
    double number = 0.0;
    std::size_t consumed = 0;
    bool range_error = false;
    if (!convert_prefix(copy, number, consumed, range_error)) return false;
    value = number;
    // Leading blanks pass because strtod consumes them, but a trailing blank leaves consumed short
    // of the size and the token is refused.
    return !range_error && consumed == copy.size() && std::isfinite(number);
}

}  // namespace quellarion
