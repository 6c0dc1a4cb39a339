/*
 * Holds the number formatting functions against printf, whose text for the same double is the
 * expected result. Two value sets feed the comparisons: a short list of awkward doubles, and a
 * larger one that adds halfway cases, powers of ten and close neighbours; a seeded random run
 * covers the range between. Some tests compare single fields, others whole rows of ids and values
 * ended by a line feed. Results are compared as text, so the signs of zero and NaN count too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/number_format.hpp"

namespace quellarion {
namespace {

std::string printf_text(const char* format, double v) {
    // The longest text the callers ask for is %f of the largest double: a sign, 309 digits, the
    // point and 6 decimals make 317 characters. n is used as the length, so a format with longer
    // output needs a larger buffer.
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
    // 9007199254740993.0 is 2^53 + 1, which no double holds; it is stored as 9007199254740992.
    // 9.999995e5 is exact and lies halfway at six digits, where the even choice carries it to
    // 1.00000e+06.
    return {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 2.5, 1.0 / 3.0, -2.0 / 3.0,
            1e-300, -1e-300, 1e300, -1e300, 1e308, std::numeric_limits<double>::max(),
            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(), 2.2250738585072009e-308 / 3.0,
            9.999995e5, 9.9999995e5, 9.999999999999995e-5, 99999.95, 0.999995, 9.5, 0.95,
            1.0000000000000001e-05, 123456789012345678.0, 9007199254740993.0, 1e15, 1e16,
            1e17, 1e-5, 1e-4, 123456.5, 1.25e-7, 6.02214076e23, -4.2e-17, 1e21, 1e22,
            inf, -inf, nan, -nan};
}

// strtod rounds the text to the nearest double, so no error from multiplying by a power of ten
// gets into the test values.
double decimal(const char* text) { return std::strtod(text, nullptr); }

// Every double that a scaled long double product could misplace: the ends of
// the range and the subnormals, the powers of ten, the values at which the
// digits carry into the next decade, exact halfway cases, and the two
// nearest neighbours on each side of all of these.
std::vector<double> edge_values() {
    std::vector<double> centres = awkward_values();
    const double more[] = {std::numeric_limits<double>::denorm_min(), 4.9e-324, 2.2250738585072009e-308,
                           std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 1e-300, 1e300,
                           9.999995e5, 9.9999950000001e-3, 9.9999999999995e7, 1e-310, 1.7976931348623157e308,
                           // halfway at 6 significant digits
                           1234565.0, 1234575.0, 9999995.0, 1000005.0, 617282.5, 123456500.0, 0x1p-9, 3 * 0x1p-9,
                           // halfway at 1, 2 and 7 significant digits
                           0.25, 0.125, 0x1p-10,
                           // halfway at 13 significant digits
                           12345678901235.0, 99999999999995.0, 10000000000005.0, 1234567890123.5, 0x1p-20,
                           // halfway at 16 significant digits
                           1125899906842624.5, 4503599627370495.5};
    centres.insert(centres.end(), std::begin(more), std::end(more));
    char text[64];
    for (int k = -30; k <= 30; ++k) {
        // The mantissas of nines sit where the rounding carries: 9.999995 with five decimals,
        // 9.9999995 with six and 9.9999999999995 with twelve.
        for (const char* mantissa : {"1", "9.999995", "9.9999999999995", "9.9999995", "5", "2.5"}) {
            std::snprintf(text, sizeof text, "%se%d", mantissa, k);
            centres.push_back(decimal(text));
        }
    }
    // The exponent grows from two to three digits at -100 and 100, which lengthens the field.
    // 9.999995e308 is above the largest double and comes back from strtod as infinity.
    for (int k : {-308, -307, -300, -200, -101, -100, -99, 99, 100, 101, 200, 300, 307, 308}) {
        std::snprintf(text, sizeof text, "1e%d", k);
        centres.push_back(decimal(text));
        std::snprintf(text, sizeof text, "9.999995e%d", k);
        centres.push_back(decimal(text));
    }
    // m * 2^-k with m * 5^k of 7, 14 or 17 digits ending in 5: ties at 6, 13 and 16 digits.
    for (int k = 1; k <= 40; ++k) {
        // m * 2^-k equals m * 5^k / 10^k, so the digits of m * 5^k are those of the value; m is
        // odd, hence the last one is 5. For m = 1 and k = 9 they are 1953125, and at five decimals
        // 1.953125e-03 is a tie that goes to the even 1.95312e-03.
        for (std::uint64_t m = 1; m < 40; m += 2) {
            // 39 * 5^40 is about 3.5e29, which overflows 64 bits but fits in 128.
            unsigned __int128 digits = m;
            for (int i = 0; i < k; ++i) digits *= 5;
            int count = 0;
            for (unsigned __int128 d = digits; d != 0; d /= 10) ++count;
            // ldexp changes just the exponent, so the stored value is exactly m * 2^-k and the tie
            // survives.
            if (count == 7 || count == 14 || count == 17) centres.push_back(std::ldexp(static_cast<double>(m), -k));
        }
    }
    std::vector<double> values;
    const double inf = std::numeric_limits<double>::infinity();
    for (double c : centres) {
        values.push_back(c);
        values.push_back(-c);
        if (!std::isfinite(c)) continue;
        // A neighbour of a tie must round to its own side, where the tie itself goes to the even
        // digit. Above the largest double the step gives infinity, which is kept as a value.
        double below = c, above = c;
        for (int step = 0; step < 2; ++step) {
            below = std::nextafter(below, -inf);
            above = std::nextafter(above, inf);
            values.push_back(below);
            values.push_back(above);
        }
    }
    return values;
}

// True when v lies exactly halfway between two texts of "%.<digits>e".
bool is_tie(double v, int digits) {
    char text[1024];  // a double's exact decimal expansion has at most 767 digits
    std::snprintf(text, sizeof text, "%.800e", std::fabs(v));
    const char* mantissa_end = std::strchr(text, 'e');
    // For 999995 and 5 digits the text is 9.99999500...e+05, and index 2 + 5 is the first dropped
    // digit, the 5. Only zeros may follow it, or the value lies above the middle.
    const char* next = text + 2 + digits;  // "d." then the kept digits
    if (*next != '5') return false;
    for (const char* c = next + 1; c < mantissa_end; ++c)
        if (*c != '0') return false;
    return true;
}

TEST(NumberFormat, EdgeValuesMatchPrintfInEveryFieldWithFiveAndTwelveDigits) {
    struct Case {
        const char* format;
        std::string (*printf_form)(double);
        std::string (*ours)(double);
    };
    // Width 0 gives the bare field, and the default width pads it to 15. 0 and 16 digits are
    // listed here because the loop further down covers 1 to 15.
    const Case cases[] = {
        {"%.5e", [](double v) { return printf_text("%.5e", v); }, [](double v) { return format_scientific(v, 5); }},
        {"%.12e", [](double v) { return printf_text("%.12e", v); }, [](double v) { return format_scientific(v, 12); }},
        {"%.12e table", [](double v) { return printf_text("%.12e", v); },
         [](double v) {
             std::string s;
             append_scientific12(s, v);
             return s;
         }},
        {"% .5e", [](double v) { return printf_text("% .5e", v); }, [](double v) { return format_asc2_value(v, 0); }},
        {"% .5e in 15", [](double v) { return padded(printf_text("% .5e", v), 15); },
         [](double v) { return format_asc2_value(v); }},
        {"%.16e", [](double v) { return printf_text("%.16e", v); }, [](double v) { return format_scientific(v, 16); }},
        {"%.0e", [](double v) { return printf_text("%.0e", v); }, [](double v) { return format_scientific(v, 0); }},
    };
    const std::vector<double> values = edge_values();
    for (const Case& c : cases) {
        // %a in the message shows the exact value, which tells neighbouring doubles apart.
        for (double v : values) EXPECT_EQ(c.ours(v), c.printf_form(v)) << c.format << " of " << printf_text("%a", v);
    }
    for (int digits = 1; digits <= 15; ++digits) {
        const std::string format = "%." + std::to_string(digits) + "e";
        for (double v : values) {
            EXPECT_EQ(format_scientific(v, digits), printf_text(format.c_str(), v)) << format << " of " << printf_text("%a", v);
        }
    }
    // The table holds real halfway cases, where only round-half-even decides.
    for (int digits : {5, 12, 15}) {
        // 5, 12 and 15 decimals match the products of 7, 14 and 17 digits that edge_values
        // selects: one digit before the point, the kept decimals and the final 5.
        int ties = 0;
        for (double v : values) ties += is_tie(v, digits) ? 1 : 0;
        EXPECT_GE(ties, 40) << digits << " digits";
    }
}

// Rows of the edge values at widths around the 13 or 14 characters of a field
// and the 16 that one padding store covers.
TEST(NumberFormat, RowsOfEdgeValuesMatchPrintfAtWidthsAroundTheFieldLength) {
    const std::vector<double> values = edge_values();
    const std::int64_t ids[] = {17, -3};
    // A finite field such as " 2.00000e+00" takes 12 characters, or 13 with a three-digit
    // exponent, so width 13 pads the first by one blank and the second not at all.
    for (int width : {0, 12, 13, 14, 15, 16, 17, 40}) {
        for (std::size_t first = 0; first < values.size(); first += 9) {
            // The last row takes what is left, so pointer and count stay inside values.
            const int value_count = static_cast<int>(std::min<std::size_t>(9, values.size() - first));
            std::string expected;
            char field[128];
            for (std::int64_t id : ids) {
                std::snprintf(field, sizeof field, "%-*lld", width, static_cast<long long>(id));
                expected += field;
            }
            for (int i = 0; i < value_count; ++i) {
                std::snprintf(field, sizeof field, "%-*s", width, printf_text("% .5e", values[first + i]).c_str());
                expected += field;
            }
            expected += '\n';
            std::string got;
            append_asc2_row(got, ids, 2, values.data() + first, value_count, width);
            ASSERT_EQ(got, expected) << "width " << width << " from " << first;
        }
    }
}

// Pseudo-random doubles, half from uniform bit patterns (every exponent, the
// subnormals, NaNs with payloads) and half log-uniform over 1e-25..1e35 with
// either sign, against printf in the two hot fields and in "%.<p>e", p 1..15.
TEST(NumberFormat, RandomDoublesMatchPrintf) {
    // The fixed seed gives the same bit patterns on each run, so a mismatch can be repeated.
    std::mt19937_64 rng(20261216);
    std::uniform_real_distribution<double> exponent(-25.0, 35.0);
    constexpr int kCount = 1200000;
    int mismatches = 0;
    std::string ours;
    char expected[64];
    const auto report = [&](const char* format, double v) {
        // Mismatches beyond the tenth are counted but not printed. The lambda reads ours and
        // expected by reference, so it must run before the next conversion overwrites them.
        if (++mismatches <= 10) ADD_FAILURE() << format << " of " << printf_text("%a", v) << ": " << ours << " vs " << expected;
    };
    for (int i = 0; i < kCount; ++i) {
        const std::uint64_t bits = rng();
        double v;
        if (i % 2 == 0) {
            std::memcpy(&v, &bits, sizeof v);
        } else {
            v = std::pow(10.0, exponent(rng));
            // The exponent is drawn separately, which leaves the low bit of bits free to set the
            // sign.
            if (bits & 1) v = -v;
        }
        ours.clear();
        append_asc2_value(ours, v, 0);
        std::snprintf(expected, sizeof expected, "% .5e", v);
        if (ours != expected) report("% .5e", v);
        ours.clear();
        append_scientific12(ours, v);
        std::snprintf(expected, sizeof expected, "%.12e", v);
        if (ours != expected) report("%.12e", v);
        // i % 8 == 1 holds for odd i alone, so these 150000 checks take log-uniform values. The
        // digit count comes from bit 8 upwards, apart from the sign bit.
        if (i % 8 == 1) {
            const int digits = 1 + static_cast<int>((bits >> 8) % 15);
            ours.clear();
            append_scientific(ours, v, digits);
            std::snprintf(expected, sizeof expected, "%.*e", digits, v);
            if (ours != expected) report("%.*e", v);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberFormat, MatchesPrintfForEveryConversionTheWritersUse) {
    struct Case {
        const char* format;
        std::string (*ours)(double);
    };
    // %g drops trailing zeros and changes notation with the size: under %.6g 1e-4 gives 0.0001 and
    // 1e-5 gives 1e-05. The choice follows the rounded value, so 9.5 under %.1g goes up to 10 and
    // prints as 1e+01. 2.5 under %.0f is a tie and prints as 2.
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
    // The minus sign takes the place of the blank. The text has 12 characters, so three blanks
    // fill the width of 15.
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
    // No separator follows the padded integer, so its three blanks up to width 6 must show before
    // the next number.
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
    // The last id is the smallest 64-bit integer, written as a subtraction because
    // 9223372036854775808 does not fit in a long long. Its 20 characters overrun the width of 15.
    const std::int64_t ids[] = {0, -7, 12, 2147483647, -9223372036854775807LL - 1};
    for (int width : {15, 4, 0, 90}) {
        for (std::size_t first = 0; first < values.size(); first += 9) {
            // Rows start 9 values apart but hold up to 13, so neighbouring rows share values; of
            // the 44 values the last row gets 8.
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
        // The bar must still be there afterwards, which shows that the text is appended and not
        // assigned.
        std::string got = "|";
        append_scientific12(got, v);
        EXPECT_EQ(got.substr(1), printf_text("%.12e", v)) << printf_text("%a", v);
        EXPECT_EQ(got[0], '|');
    }
}

}  // namespace
}  // namespace quellarion
