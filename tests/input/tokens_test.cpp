/*
 * Checks how a deck line is cut at commas and how its fields become numbers. Tables drive most
 * tests: a row holds a text, the expected verdict and the expected result. The number readers
 * report success and write through a reference, so the output starts from a known value that shows
 * whether a refused token wrote to it. try_float and try_int accept trailing text, while
 * try_exact_finite_float needs the whole token.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input/deck/tokens.hpp"

namespace quellarion {
namespace {

using Fields = std::vector<std::string>;

TEST(Tokens, Splitting) {
    struct Case { std::string line; Fields tokens, keep; };
    // Blanks, tabs and the carriage return are trimmed at the ends of a field, while inner blanks
    // stay, as in NSET = A. Quotes protect no comma. Two commas bound three fields, and an empty
    // line still keeps one empty field.
    const std::vector<Case> cases = {
        {"*NODE , NSET = A ,", {"*NODE", "NSET = A"}, {"*NODE", "NSET = A", ""}},
        {",,", {}, {"", "", ""}},
        {"", {}, {""}},
        {" \t ", {}, {""}},
        {",,5", {"5"}, {"", "", "5"}},
        {"\"a,b\"", {"\"a", "b\""}, {"\"a", "b\""}},
        {"1,\t2 \r", {"1", "2"}, {"1", "2"}},
    };
    // Starts non-empty so that a splitter which appends instead of replacing the old content fails
    // on the first row.
    std::vector<std::string_view> views{"left over"};
    for (const auto& c : cases) {
        EXPECT_EQ(split_tokens(c.line), c.tokens) << c.line;
        EXPECT_EQ(split_csv_keep_empty(c.line), c.keep) << c.line;
        EXPECT_EQ(split_comma_preserve(c.line), c.keep) << c.line;
        split_csv_views(c.line, views);
        EXPECT_EQ(Fields(views.begin(), views.end()), c.keep) << c.line;
    }
}

TEST(Tokens, TryFloat) {
    struct Case { std::string token; bool ok; double value; };
    // Reading stops where the number cannot continue: 12abc gives 12, and 1.5D3 gives 1.5 because
    // D is no exponent mark here. Overflow (1e400) and underflow (1e-400) are refused. Refused
    // rows expect the 7.0 that v held before the call.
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
    // Outer blanks are tolerated, but the rest must be consumed: 0x1F passes since F is a hex
    // digit, 0x1g below does not.
    for (const char* token : {"inf", " -INF ", "nan", "NaN(1)", "0x1", "0x1F", "+0x1.8p1", "infinity"})
        EXPECT_TRUE(is_non_decimal_number(token)) << token;
    // Names that begin like one, decimals, and texts the library cannot read.
    for (const char* token : {"INFLOW", "NANO", "0x1g", "1.5", "-2e3", "", "abc", "1e400"})
        EXPECT_FALSE(is_non_decimal_number(token)) << token;
}

TEST(Tokens, TryIntNeverOverflows) {
    struct Case { std::string token; bool ok; int value; };
    // The fraction is cut towards zero before the range counts: 2147483647.9 becomes INT_MAX and
    // passes, while 2147483648 is one too large and leaves the 5 in place.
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
    // Converting a NaN or an out-of-range double to int is undefined in C++, so the range has to
    // be tested before the cast. 2147483648.0 and -2147483649.0 are the nearest whole numbers
    // outside a 32-bit int.
    for (double bad : std::vector<double>{NAN, INFINITY, -INFINITY, 2147483648.0, -2147483649.0, 1e19}) {
        v = 9;
        EXPECT_FALSE(truncate_to_int(bad, v)) << bad;
        EXPECT_EQ(v, 9);
    }
}

TEST(Tokens, TryExactFiniteFloat) {
    struct Case { std::string token; bool ok; double value; };
    // D counts as an exponent mark here, but just once: 1D2D3 reads as 1e2, stores 100 and is
    // refused for the D3 left over. A leading blank passes, a trailing one does not. Where nothing
    // converts, as in xD3, v stays 7.0.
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

// The spellings of deck numbers, each with the value the compiler gives the
// same literal (or refused): plain decimals, signs, points at either end,
// exponents, long mantissas, the edges of the double range and what is
// no number at all. Views into a longer line must read only their own text.
TEST(Tokens, ExactFloatSpellings) {
    struct Case { const char* token; bool ok; double value; };
    // The smallest normal double, 2.2250738585072014e-308, passes, while the subnormal 1e-310 is
    // refused. A zero mantissa is accepted even with the exponent -999, and keeps its sign.
    const std::vector<Case> cases = {
        {"0", true, 0.0},          {"-0", true, -0.0},          {"+0.000e12", true, 0.0},
        {"-0.0E-999", true, -0.0}, {"7", true, 7.0},            {"+7", true, 7.0},
        {"-12.5", true, -12.5},    {"5.", true, 5.0},           {".5", true, 0.5},
        {"-.5e1", true, -5.0},     {"+.25E+2", true, 25.0},     {"0.1", true, 0.1},
        {"1.0e0", true, 1.0},      {"007.50", true, 7.5},       {"1E5", true, 1e5},
        {"0.30000000000000004", true, 0.30000000000000004},
        {"0.1000000000000000055511151231257827", true, 0.1},
        {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
        {"9007199254740993", true, 9007199254740992.0},  // a tie rounds to even
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
        {"1e-300", true, 1e-300},  {"4.0D2", true, 400.0},      {"-1.5d-1", true, -0.15},
        {"1.8e308", false, 0.0},   {"-1e400", false, 0.0},      {"1e-310", false, 0.0},
        {"4.9e-324", false, 0.0},  {"1e-400", false, 0.0},      {".", false, 0.0},
        {"-", false, 0.0},         {"+", false, 0.0},           {"e5", false, 0.0},
        {"1e", false, 0.0},        {"1e+", false, 0.0},         {"1.2.3", false, 0.0},
        {"+-1", false, 0.0},       {"--1", false, 0.0},         {"1 2", false, 0.0},
        {"1,2", false, 0.0},       {"0x10", false, 0.0},        {"inf", false, 0.0},
        {"nan", false, 0.0},       {"1f", false, 0.0},          {"", false, 0.0},
    };
    for (const auto& c : cases) {
        // The 9 sits right behind the view, so a reader that ran past its end would take 1e as 1e9
        // and accept it.
        const std::string line = std::string(c.token) + "9,";
        const std::string_view view(line.data(), std::strlen(c.token));
        double from_string = 3.0;
        double from_view = 3.0;
        EXPECT_EQ(try_exact_finite_float(std::string(c.token), from_string), c.ok) << c.token;
        EXPECT_EQ(try_exact_finite_float(view, from_view), c.ok) << c.token;
        if (!c.ok) continue;
        // Bit for bit: a last-digit slip or a lost sign of zero is a fault.
        EXPECT_EQ(std::memcmp(&from_string, &c.value, sizeof(double)), 0) << c.token;
        EXPECT_EQ(std::memcmp(&from_view, &c.value, sizeof(double)), 0) << c.token;
    }
}

}  // namespace
}  // namespace quellarion
