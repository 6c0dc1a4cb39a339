#pragma once
// Developer switches are environment variables; each rule of reading one has
// a single helper here, and each switch is named at one place in the code.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace quellarion {

// The raw value, or nullopt when the variable is not set.
std::optional<std::string> env_value(const char* name);

// On when the value begins with "1" ("10" and "1abc" too; " 1" and "01" not).
bool env_flag_begins_with_1(const char* name);
// On when the variable is set at all, even to an empty value.
bool env_flag_set(const char* name);
// On when set to a non-empty value that does not begin with "0".
bool env_flag_nonzero(const char* name);

// The whole value read as a finite number greater than zero, else the default.
double env_positive_number(const char* name, double fallback);
// env_real_prefix when it is greater than zero, else the default.
double env_leading_positive_number(const char* name, double fallback);
// env_whole_prefix when it is greater than zero, else the default.
std::int64_t env_leading_positive_integer(const char* name, std::int64_t fallback);
// The whole value read as a decimal integer within [lo, hi], else the default.
std::int64_t env_int_in_range(const char* name, std::int64_t lo, std::int64_t hi,
                              std::int64_t fallback);
// The leading number of the value (strtod; trailing text ignored) when at least
// one character was consumed and the number is finite; nullopt otherwise.
std::optional<double> env_real_prefix(const char* name);
// The leading base-10 whole number of the value (strtol; trailing text ignored)
// when at least one character was consumed; nullopt otherwise.
std::optional<long> env_whole_prefix(const char* name);
// The value when it is one of the words (exactly), the default when unset or
// empty; any other word throws std::invalid_argument with the given message.
std::string env_word(const char* name, std::initializer_list<const char*> words,
                     const std::string& fallback, const std::string& refusal);

}  // namespace quellarion
