#pragma once
// Developer switches are environment variables; each rule of reading one has
// a single helper here. The switch_* rules read a value already looked up (the
// run reads every switch once, through a lookup, into typed records: see
// driver/developer_switches); the env_* forms look the variable up themselves.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace quellarion {

// The raw value of a switch, or nullopt when it is not set.
using SwitchValue = std::optional<std::string>;
// Name -> value: the process environment in a run, a table in tests.
using SwitchLookup = std::function<SwitchValue(const char* name)>;

// The raw value, or nullopt when the variable is not set.
std::optional<std::string> env_value(const char* name);
// env_value as a lookup.
SwitchLookup process_environment_lookup();

// On when the value begins with "1" ("10" and "1abc" too; " 1" and "01" not).
bool switch_flag_begins_with_1(const SwitchValue& v);
// On when the variable is set at all, even to an empty value.
bool switch_flag_set(const SwitchValue& v);
// On when set to a non-empty value that does not begin with "0".
bool switch_flag_nonzero(const SwitchValue& v);
// The whole value read as a finite number greater than zero, else the default.
double switch_positive_number(const SwitchValue& v, double fallback);
// switch_real_prefix when it is greater than zero, else the default.
double switch_leading_positive_number(const SwitchValue& v, double fallback);
// The default when unset; else switch_real_prefix, 0 when the value has no
// leading finite number (the shells' numeric switches: "abc" and "" give 0).
double switch_leading_number_or_zero(const SwitchValue& v, double fallback);
// switch_whole_prefix when it is greater than zero, else the default.
std::int64_t switch_leading_positive_integer(const SwitchValue& v, std::int64_t fallback);
// The whole value read as a decimal integer within [lo, hi], else the default.
std::int64_t switch_int_in_range(const SwitchValue& v, std::int64_t lo, std::int64_t hi,
                                 std::int64_t fallback);
// The leading number of the value (strtod; trailing text ignored) when at least
// one character was consumed and the number is finite; nullopt otherwise.
std::optional<double> switch_real_prefix(const SwitchValue& v);
// The leading base-10 whole number of the value (strtol; trailing text ignored)
// when at least one character was consumed; nullopt otherwise.
std::optional<long> switch_whole_prefix(const SwitchValue& v);

// A word switch read ahead of its use: a word outside the list is refused where
// the switch is used, not where it is read, so that the run fails at the same
// point as when the switch was read there.
struct WordSwitch {
    std::string word;     // the value, or the default when unset or empty
    std::string refusal;  // not empty: the value was no word of the list

    // The word; throws std::invalid_argument(refusal) for a refused value.
    const std::string& value() const;
};
WordSwitch switch_word(const SwitchValue& v, std::initializer_list<const char*> words,
                       const std::string& fallback, const std::string& refusal);

bool env_flag_begins_with_1(const char* name);
bool env_flag_set(const char* name);
bool env_flag_nonzero(const char* name);
double env_positive_number(const char* name, double fallback);
double env_leading_positive_number(const char* name, double fallback);
std::int64_t env_leading_positive_integer(const char* name, std::int64_t fallback);
std::int64_t env_int_in_range(const char* name, std::int64_t lo, std::int64_t hi,
                              std::int64_t fallback);
std::optional<double> env_real_prefix(const char* name);
std::optional<long> env_whole_prefix(const char* name);
// The value when it is one of the words (exactly), the default when unset or
// empty; any other word throws std::invalid_argument with the given message.
std::string env_word(const char* name, std::initializer_list<const char*> words,
                     const std::string& fallback, const std::string& refusal);

}  // namespace quellarion
