#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "input/tokens.hpp"

namespace quellarion {
namespace {

using Fields = std::vector<std::string>;

TEST(Tokens, Splitting) {
    struct Case { std::string line; Fields tokens, keep; };
    const std::vector<Case> cases = {
        {"*NODE , NSET = A ,", {"*NODE", "NSET = A"}, {"*NODE", "NSET = A", ""}},
        {",,", {}, {"", "", ""}},
        {"", {}, {""}},
        {" \t ", {}, {""}},
        {",,5", {"5"}, {"", "", "5"}},
        {"\"a,b\"", {"\"a", "b\""}, {"\"a", "b\""}},
        {"1,\t2 \r", {"1", "2"}, {"1", "2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_tokens(c.line), c.tokens) << c.line;
        EXPECT_EQ(split_csv_keep_empty(c.line), c.keep) << c.line;
        EXPECT_EQ(split_comma_preserve(c.line), c.keep) << c.line;
    }
}

TEST(Tokens, TryFloat) {
    struct Case { std::string token; bool ok; double value; };
    const std::vector<Case> cases = {
        {" 1.5", true, 1.5},  {"12abc", true, 12.0}, {"3mm", true, 3.0},   {"-2.5e3", true, -2500.0},
        {"0x10", false, 7.0}, {"1.5D3", true, 1.5},  {"", false, 7.0},     {"abc", false, 7.0},
        {"1e400", false, 7.0}, {"-1e400", false, 7.0}, {"1e-400", false, 7.0}, {"  ", false, 7.0},
    };
    for (const auto& c : cases) {
        double v = 7.0;
        EXPECT_EQ(try_float(c.token, v), c.ok) << c.token;
        EXPECT_EQ(v, c.value) << c.token;
    }
    // Only decimal spellings are numbers in a deck.
    for (const char* token : {"inf", "-Infinity", "nan", "NaN(1)", "0x1", "-0X1p3", "INFLOW"}) {
        double v = 7.0;
        EXPECT_FALSE(try_float(token, v)) << token;
        EXPECT_EQ(v, 7.0) << token;
    }
}

TEST(Tokens, NonDecimalNumberIsTheWholeTokenOnly) {
    for (const char* token : {"inf", " -INF ", "nan", "NaN(1)", "0x1", "0x1F", "+0x1.8p1", "infinity"})
        EXPECT_TRUE(is_non_decimal_number(token)) << token;
    // Names that begin like one, decimals, and texts the library cannot read.
    for (const char* token : {"INFLOW", "NANO", "0x1g", "1.5", "-2e3", "", "abc", "1e400"})
        EXPECT_FALSE(is_non_decimal_number(token)) << token;
}

TEST(Tokens, TryIntNeverOverflows) {
    struct Case { std::string token; bool ok; int value; };
    const std::vector<Case> cases = {
        {"2.7", true, 2},          {"-2.7", true, -2},        {"12A", true, 12},
        {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN},
        {"2147483647.9", true, INT_MAX}, {"-2147483648.9", true, INT_MIN},
        {"2147483648", false, 5},  {"-2147483649", false, 5}, {"1e300", false, 5},
        {"inf", false, 5},         {"-infinity", false, 5},   {"nan", false, 5},
        {"", false, 5},            {"x1", false, 5},          {"-0.5", true, 0},
    };
    for (const auto& c : cases) {
        int v = 5;
        EXPECT_EQ(try_int(c.token, v), c.ok) << c.token;
        EXPECT_EQ(v, c.value) << c.token;
    }
}

TEST(Tokens, TruncateToInt) {
    int v = 9;
    EXPECT_TRUE(truncate_to_int(-7.9, v));
    EXPECT_EQ(v, -7);
    for (double bad : std::vector<double>{NAN, INFINITY, -INFINITY, 2147483648.0, -2147483649.0, 1e19}) {
        v = 9;
        EXPECT_FALSE(truncate_to_int(bad, v)) << bad;
        EXPECT_EQ(v, 9);
    }
}

TEST(Tokens, TryExactFiniteFloat) {
    struct Case { std::string token; bool ok; double value; };
    const std::vector<Case> cases = {
        {"2.1D+5", true, 2.1e5},  {"2.1d-3", true, 2.1e-3}, {"1D3", true, 1000.0},
        {"1.D3", true, 1000.0},   {"-3.0e2", true, -300.0}, {"  4", true, 4.0},
        {"1.0,", false, 1.0},     {"1.0x", false, 1.0},     {"1.0 ", false, 1.0},
        {"1e400", false, HUGE_VAL}, {"inf", false, 7.0}, {"NaN", false, 7.0}, {"0x1", false, 7.0},
        {"", false, 7.0},         {"abc", false, 7.0},      {"xD3", false, 7.0},
        {"1xD3", false, 1.0},     {"D3", false, 7.0},       {"1D", false, 1.0},
        {"1D2D3", false, 100.0},
    };
    for (const auto& c : cases) {
        double v = 7.0;
        EXPECT_EQ(try_exact_finite_float(c.token, v), c.ok) << c.token;
        // A converted prefix is stored even when the token is refused.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v)) << c.token;
        else
            EXPECT_DOUBLE_EQ(v, c.value) << c.token;
    }
}

}  // namespace
}  // namespace quellarion
