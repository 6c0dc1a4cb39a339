/*
 * Checks how environment switches turn text into flags, numbers and words. The first and last
 * tests write one shared process variable, let the readers fetch it by name, and unset it at the
 * end so no value leaks into later tests. The middle test passes the value directly and leaves the
 * environment alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "base/env_switches.hpp"

namespace quellarion {
namespace {

constexpr const char* kName = "QLR_TEST_SWITCH_UNDER_TEST";

struct Case {
    const char* value;  // nullptr: unset
    bool begins_with_1, set, nonzero;
    double positive;    // fallback 7
    long long integer;  // range [1, 100], fallback 5
};

// A null pointer removes the variable, while "" leaves it set but empty; the overwrite argument 1
// lets each case replace the one before.
void put(const char* value) {
    if (value) setenv(kName, value, 1);
    else unsetenv(kName);
}

TEST(EnvSwitches, EachRuleReadsItsWay) {
    // The rows separate the rules: "01" gives 1 as a number, yet the nonzero flag is false because
    // of its leading 0. "1000" lies above 100, so the integer falls back to 5 rather than being
    // clamped.
    const Case cases[] = {
        {nullptr, false, false, false, 7, 5}, {"", false, true, false, 7, 5},
        {"1", true, true, true, 1, 1},        {"10", true, true, true, 10, 10},
        {"1abc", true, true, true, 7, 5},     {"01", false, true, false, 1, 1},
        {" 1", false, true, true, 1, 1},      {"0", false, true, false, 7, 5},
        {"nan", false, true, true, 7, 5},     {"inf", false, true, true, 7, 5},
        {"-2", false, true, true, 7, 5},      {"2.5", false, true, true, 2.5, 5},
        {"1000", true, true, true, 1000, 5},  {"1e999", true, true, true, 7, 5},
    };
    for (const Case& c : cases) {
        put(c.value);
        const char* shown = c.value ? c.value : "<unset>";
        EXPECT_EQ(env_flag_begins_with_1(kName), c.begins_with_1) << shown;
        EXPECT_EQ(env_flag_set(kName), c.set) << shown;
        EXPECT_EQ(env_flag_nonzero(kName), c.nonzero) << shown;
        EXPECT_EQ(env_positive_number(kName, 7.0), c.positive) << shown;
        EXPECT_EQ(env_int_in_range(kName, 1, 100, 5), c.integer) << shown;
    }
    unsetenv(kName);
}

TEST(EnvSwitches, LeadingNumberOrZeroKeepsTheDefaultOnlyWhenUnset) {
    // Text after the number is tolerated here, so "0.5x" gives 0.5.
    const struct {
        SwitchValue value;
        double expected;  // fallback 3
    } cases[] = {
        {std::nullopt, 3.0}, {"", 0.0},   {"abc", 0.0}, {"-2.5", -2.5},
        {"0.5x", 0.5},       {"inf", 0.0}, {"1e999", 0.0}, {"0", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(switch_leading_number_or_zero(c.value, 3.0), c.expected) << c.value.value_or("<unset>");
}

TEST(EnvSwitches, WordListRefusesOtherWords) {
    put(nullptr);
    EXPECT_EQ(env_word(kName, {"index", "scan"}, "index", "bad"), "index");
    put("scan");
    EXPECT_EQ(env_word(kName, {"index", "scan"}, "index", "bad"), "scan");
    // Matching is case-sensitive, and an unlisted word throws instead of yielding the default.
    put("SCAN");
    EXPECT_THROW(env_word(kName, {"index", "scan"}, "index", "bad"), std::invalid_argument);
    unsetenv(kName);
}

}  // namespace
}  // namespace quellarion
