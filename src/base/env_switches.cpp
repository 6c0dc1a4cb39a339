#include "base/env_switches.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quellarion {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool env_flag_begins_with_1(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] == '1';
}

bool env_flag_set(const char* name) { return std::getenv(name) != nullptr; }

bool env_flag_nonzero(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

double env_positive_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const double x = std::strtod(v, &end);
    if (end == v || *end != '\0' || errno == ERANGE || !std::isfinite(x) || x <= 0.0) return fallback;
    return x;
}

double env_leading_positive_number(const char* name, double fallback) {
    const std::optional<double> x = env_real_prefix(name);
    return x && *x > 0.0 ? *x : fallback;
}

std::int64_t env_leading_positive_integer(const char* name, std::int64_t fallback) {
    const std::optional<long> x = env_whole_prefix(name);
    return x && *x > 0 ? static_cast<std::int64_t>(*x) : fallback;
}

std::int64_t env_int_in_range(const char* name, std::int64_t lo, std::int64_t hi,
                              std::int64_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(v, &end, 10);
    if (end == v || *end != '\0' || errno == ERANGE || x < lo || x > hi) return fallback;
    return static_cast<std::int64_t>(x);
}

std::optional<double> env_real_prefix(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    char* end = nullptr;
    const double x = std::strtod(v, &end);
    if (end == v || !std::isfinite(x)) return std::nullopt;
    return x;
}

std::optional<long> env_whole_prefix(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    char* end = nullptr;
    const long x = std::strtol(v, &end, 10);
    if (end == v) return std::nullopt;
    return x;
}

std::string env_word(const char* name, std::initializer_list<const char*> words,
                     const std::string& fallback, const std::string& refusal) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == '\0') return fallback;
    const std::string word(v);
    for (const char* w : words) {
        if (word == w) return word;
    }
    throw std::invalid_argument(refusal);
}

}  // namespace quellarion
