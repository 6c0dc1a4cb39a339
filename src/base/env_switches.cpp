/*
 * Turns the text of environment variables into flags, numbers and words. The env_ readers fetch a
 * variable and pass the copy to the switch_ rule of the same name, except env_flag_set, which
 * tests the pointer alone. Whole-value number rules reject trailing text; the leading-number rules
 * accept it and share switch_real_prefix and switch_whole_prefix. An unusable number ends as the
 * default, zero or nullopt, while an unlisted word throws once value() is called.
 */
#include "base/env_switches.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quellarion {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    // Copied at once, because a later setenv or putenv may change the storage getenv points into.
    return std::string(v);
}

SwitchLookup process_environment_lookup() { return [](const char* name) { return env_value(name); }; }

bool switch_flag_begins_with_1(const SwitchValue& v) { return v && !v->empty() && (*v)[0] == '1'; }

bool switch_flag_set(const SwitchValue& v) { return v.has_value(); }

bool switch_flag_nonzero(const SwitchValue& v) { return v && !v->empty() && (*v)[0] != '0'; }

double switch_positive_number(const SwitchValue& v, double fallback) {
    if (!v || v->empty()) return fallback;
    const char* s = v->c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a stale ERANGE would reject a
    // good value.
    errno = 0;
    const double x = std::strtod(s, &end);
    // "2.5" passes; "2.5x" stops at the x, "1e999" sets ERANGE, and "nan" needs the isfinite test
    // because NaN <= 0.0 is false.
    if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(x) || x <= 0.0) return fallback;
    return x;
}

double switch_leading_positive_number(const SwitchValue& v, double fallback) {
    const std::optional<double> x = switch_real_prefix(v);
    // "4abc" gives 4, while "0", "-3" and "abc" give the fallback.
    return x && *x > 0.0 ? *x : fallback;
}

double switch_leading_number_or_zero(const SwitchValue& v, double fallback) {
    if (!v) return fallback;
    return switch_real_prefix(v).value_or(0.0);
}

std::int64_t switch_leading_positive_integer(const SwitchValue& v, std::int64_t fallback) {
    const std::optional<long> x = switch_whole_prefix(v);
    return x && *x > 0 ? static_cast<std::int64_t>(*x) : fallback;
}

std::int64_t switch_int_in_range(const SwitchValue& v, std::int64_t lo, std::int64_t hi,
                                 std::int64_t fallback) {
    if (!v || v->empty()) return fallback;
    const char* s = v->c_str();
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(s, &end, 10);
    // With lo 1 and hi 8, "8" gives 8 but "9" and "8x" give the fallback, which is itself not
    // checked against the range.
    if (end == s || *end != '\0' || errno == ERANGE || x < lo || x > hi) return fallback;
    return static_cast<std::int64_t>(x);
}

std::optional<double> switch_real_prefix(const SwitchValue& v) {
    if (!v) return std::nullopt;
    const char* s = v->c_str();
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    // An overflowing "1e999" comes back infinite, so this test covers it without errno.
    if (end == s || !std::isfinite(x)) return std::nullopt;
    return x;
}

std::optional<long> switch_whole_prefix(const SwitchValue& v) {
    if (!v) return std::nullopt;
    const char* s = v->c_str();
    char* end = nullptr;
    const long x = std::strtol(s, &end, 10);
    // Only an absent number is refused here; strtol clamps one too large for long to LONG_MAX or
    // LONG_MIN.
    if (end == s) return std::nullopt;
    return x;
}

const std::string& WordSwitch::value() const {
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    return word;
}

WordSwitch switch_word(const SwitchValue& v, std::initializer_list<const char*> words,
                       const std::string& fallback, const std::string& refusal) {
    if (!v || v->empty()) return WordSwitch{fallback, ""};
    for (const char* w : words) {
        if (*v == w) return WordSwitch{*v, ""};
    }
    // The refusal text doubles as the error mark, so it must not be empty or value() would hand
    // out the unlisted word.
    return WordSwitch{*v, refusal};
}

bool env_flag_begins_with_1(const char* name) { return switch_flag_begins_with_1(env_value(name)); }

bool env_flag_set(const char* name) { return std::getenv(name) != nullptr; }

bool env_flag_nonzero(const char* name) { return switch_flag_nonzero(env_value(name)); }

double env_positive_number(const char* name, double fallback) {
    return switch_positive_number(env_value(name), fallback);
}

double env_leading_positive_number(const char* name, double fallback) {
    return switch_leading_positive_number(env_value(name), fallback);
}

std::int64_t env_leading_positive_integer(const char* name, std::int64_t fallback) {
    return switch_leading_positive_integer(env_value(name), fallback);
}

std::int64_t env_int_in_range(const char* name, std::int64_t lo, std::int64_t hi,
                              std::int64_t fallback) {
    return switch_int_in_range(env_value(name), lo, hi, fallback);
}

std::optional<double> env_real_prefix(const char* name) { return switch_real_prefix(env_value(name)); }

std::optional<long> env_whole_prefix(const char* name) { return switch_whole_prefix(env_value(name)); }

std::string env_word(const char* name, std::initializer_list<const char*> words,
                     const std::string& fallback, const std::string& refusal) {
    // value() refers into a temporary that dies with this statement, so the word is returned as a
    // copy.
    return switch_word(env_value(name), words, fallback, refusal).value();
}

}  // namespace quellarion
