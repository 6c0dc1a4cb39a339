#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/number_format.hpp"

namespace quellarion {
namespace {

std::string printf_text(const char* format, double v) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, v);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string padded(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Values where a hand-made conversion goes wrong: signs of zero, the ends of the
// range, subnormals, rounding carried into the next decade, halfway cases,
// integers beyond 2^53, and the non-finite values.
std::vector<double> awkward_values() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 2.5, 1.0 / 3.0, -2.0 / 3.0,
            1e-300, -1e-300, 1e300, -1e300, 1e308, std::numeric_limits<double>::max(),
            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(), 2.2250738585072009e-308 / 3.0,
            9.999995e5, 9.9999995e5, 9.999999999999995e-5, 99999.95, 0.999995, 9.5, 0.95,
            1.0000000000000001e-05, 123456789012345678.0, 9007199254740993.0, 1e15, 1e16,
            1e17, 1e-5, 1e-4, 123456.5, 1.25e-7, 6.02214076e23, -4.2e-17, 1e21, 1e22,
            inf, -inf, nan, -nan};
}

TEST(NumberFormat, MatchesPrintfForEveryConversionTheWritersUse) {
    struct Case {
        const char* format;
        std::string (*ours)(double);
    };
    const Case cases[] = {
        {"%.12e", [](double v) { return format_scientific(v, 12); }},
        {"%.8e", [](double v) { return format_scientific(v, 8); }},
        {"%.17e", [](double v) { return format_scientific(v, 17); }},
        {"%.5e", [](double v) { return format_scientific(v, 5); }},
        {"%.12g", [](double v) { return format_general(v, 12); }},
        {"%.17g", [](double v) { return format_general(v, 17); }},
        {"%.6g", [](double v) { return format_general(v, 6); }},
        {"%.1g", [](double v) { return format_general(v, 1); }},
        {"%f", [](double v) { return format_fixed(v, 6); }},
        {"%.2f", [](double v) { return format_fixed(v, 2); }},
        {"%.1f", [](double v) { return format_fixed(v, 1); }},
        {"%.0f", [](double v) { return format_fixed(v, 0); }},
    };
    for (const Case& c : cases) {
        for (double v : awkward_values()) {
            EXPECT_EQ(c.ours(v), printf_text(c.format, v)) << c.format << " of " << printf_text("%a", v);
        }
    }
}

TEST(NumberFormat, ResultFileFieldIsPrintfSpaceFlagPaddedOnTheRight) {
    for (double v : awkward_values()) {
        const std::string expected = printf_text("% .5e", v);
        EXPECT_EQ(format_asc2_value(v), padded(expected, 15)) << printf_text("%a", v);
        EXPECT_EQ(format_asc2_value(v, 4), expected) << "a field is never cut";
    }
    EXPECT_EQ(format_asc2_value(-0.0), "-0.00000e+00   ");
    EXPECT_EQ(format_asc2_value(9.999995e5), " 1.00000e+06   ");
    EXPECT_EQ(format_asc2_value(std::numeric_limits<double>::quiet_NaN()), " nan           ");
}

TEST(NumberFormat, AppendFormsExtendTheBufferWithoutTouchingItsContent) {
    std::string buf = "x=";
    append_scientific(buf, 1.5, 3);
    buf += ',';
    append_general(buf, 0.1, 17);
    buf += ',';
    append_padded_integer(buf, -42, 6);
    append_integer(buf, 1234567890123LL);
    buf += ',';
    append_asc2_value(buf, 2.0, 13);
    buf += '|';
    EXPECT_EQ(buf, "x=1.500e+00,0.10000000000000001,-42   1234567890123, 2.00000e+00 |");
}

// A row is its fields side by side, each as printf gives it, then a line feed;
// the widths cover the usual 15, a field narrower than its text and one wide
// enough to take the slow path.
TEST(NumberFormat, RowIsItsFieldsAsPrintfGivesThem) {
    const std::vector<double> values = awkward_values();
    const std::int64_t ids[] = {0, -7, 12, 2147483647, -9223372036854775807LL - 1};
    for (int width : {15, 4, 0, 90}) {
        for (std::size_t first = 0; first < values.size(); first += 9) {
            const int value_count = static_cast<int>(std::min<std::size_t>(13, values.size() - first));
            for (int id_count : {0, 1, 2, 5}) {
                std::string expected = "row:";
                char field[128];
                for (int i = 0; i < id_count; ++i) {
                    std::snprintf(field, sizeof field, "%-*lld", width, static_cast<long long>(ids[i]));
                    expected += field;
                }
                for (int i = 0; i < value_count; ++i) {
                    std::snprintf(field, sizeof field, "%-*s", width, printf_text("% .5e", values[first + i]).c_str());
                    expected += field;
                }
                expected += '\n';
                std::string got = "row:";
                append_asc2_row(got, ids, id_count, values.data() + first, value_count, width);
                EXPECT_EQ(got, expected) << "width " << width << " ids " << id_count << " from " << first;
            }
        }
    }
}

TEST(NumberFormat, TableFieldIsPrintfWithTwelveDigits) {
    for (double v : awkward_values()) {
        std::string got = "|";
        append_scientific12(got, v);
        EXPECT_EQ(got.substr(1), printf_text("%.12e", v)) << printf_text("%a", v);
        EXPECT_EQ(got[0], '|');
    }
}

}  // namespace
}  // namespace quellarion
