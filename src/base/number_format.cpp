#include "base/number_format.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace quellarion {

namespace {

// printf spells the values to_chars leaves to the implementation the same way
// everywhere this program runs, but the spelling is fixed here so that no
// library change can alter a result file: "nan", "-nan", "inf", "-inf".
std::size_t special(char* at, double value) {
    const bool neg = std::signbit(value);
    const char* text = std::isnan(value) ? (neg ? "-nan" : "nan") : (neg ? "-inf" : "inf");
    const std::size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    return n;
}

// Writes the conversion into at (room for 400 characters), returns its length.
std::size_t convert(char* at, double value, std::chars_format form, int precision) {
    if (!std::isfinite(value)) return special(at, value);
    // The largest "%.<p>f" of a double has 309 integer digits; callers use small p.
    const auto r = std::to_chars(at, at + 400, value, form, precision < 0 ? 6 : precision);
    return static_cast<std::size_t>(r.ptr - at);
}

// A fast "%.<p>e" for 1 <= p <= 15 that gives printf's characters for every
// double. The decimal digits come from x = |v| * 10^(p-e) in long double; that
// product is not exact, so whenever its error could change a digit the exact
// conversion (to_chars, round half to even like glibc printf) decides.
//
// Error bound, u = 2^-64 (x87 extended precision, round to nearest): 10^k is
// exact for |k| <= 27 (5^27 < 2^64); every other entry of the table below is
// built by at most 13 correctly rounded operations on exact values, and the
// product with |v| is one more rounding, so x = x_true * (1 + d) with
// |d| <= (1+u)^14 - 1 < 15u. With x below 10^(p+1) the absolute error is under
// 15u * 10^(p+1) < 2^-60 * 10^(p+1). The margin kept from a tie, 2^-56 *
// 10^(p+1), is 16 times that: 1.4e-11 for p = 5, 1.4e-4 for p = 12.
//
// Near a decade boundary the error may put x on the wrong side of 10^p or
// 10^(p+1); the text is the same either way (an x just under the boundary
// rounds up onto it and carries), so only the nearest-integer test matters.
constexpr int kFastMaxDigits = 15;
constexpr int kPowerRange = 330;  // |k| of 10^k needed by any normal double and p <= 15

struct PowerTable {
    long double at[2 * kPowerRange + 1];
};

constexpr PowerTable make_powers() {
    PowerTable t{};
    long double exact[28] = {1.0L};
    for (int k = 1; k <= 27; ++k) exact[k] = exact[k - 1] * 10.0L;
    long double* zero = t.at + kPowerRange;
    for (int k = 0; k <= 27; ++k) zero[k] = exact[k];
    for (int k = 28; k <= kPowerRange; ++k) zero[k] = zero[k - 27] * exact[27];
    for (int k = 1; k <= 27; ++k) zero[-k] = 1.0L / exact[k];
    for (int k = 28; k <= kPowerRange; ++k) zero[-k] = zero[-(k - 27)] / exact[27];
    return t;
}

constexpr PowerTable kPowers = make_powers();

constexpr long double power_of_ten(int k) { return kPowers.at[kPowerRange + k]; }

constexpr std::uint64_t kTens[17] = {1ULL,
                                     10ULL,
                                     100ULL,
                                     1000ULL,
                                     10000ULL,
                                     100000ULL,
                                     1000000ULL,
                                     10000000ULL,
                                     100000000ULL,
                                     1000000000ULL,
                                     10000000000ULL,
                                     100000000000ULL,
                                     1000000000000ULL,
                                     10000000000000ULL,
                                     100000000000000ULL,
                                     1000000000000000ULL,
                                     10000000000000000ULL};

struct TieLimits {
    long double at[kFastMaxDigits + 1];
};

constexpr TieLimits make_tie_limits() {
    TieLimits t{};
    for (int p = 1; p <= kFastMaxDigits; ++p)
        t.at[p] = 0.5L - static_cast<long double>(kTens[p + 1]) * 0x1p-56L;
    return t;
}

// The largest distance from the nearest integer that is safely not a tie.
constexpr TieLimits kTieLimits = make_tie_limits();

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The bound needs every long double operation rounded to 64 bits, and the
// integer is read from the low 8 bytes (x87 layout); a changed x87 precision
// control word would break the bound, so the fast path checks once.
bool extended_precision_in_effect() {
    if constexpr (std::numeric_limits<long double>::digits != 64 ||
                  std::numeric_limits<long double>::radix != 2 || std::endian::native != std::endian::little) {
        return false;
    } else {
        volatile long double one = 1.0L;
        volatile long double tiny = 0x1p-63L;
        const long double sum = one + tiny;
        return sum - one == tiny;
    }
}

// Zero until set, so a conversion made before it is set takes the exact path.
const bool kFastPath = extended_precision_in_effect();

// The p+1 digits m and decimal exponent e of "%.<p>e" for a finite positive
// normal a; false when only the exact conversion can tell.
inline bool scientific_digits(double a, int p, std::uint64_t& m, int& e) {
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0) return false;  // subnormal
    // floor(log10(2^b)) for |b| < 1650, then one step up if a reaches 10^(e+1);
    // an approximate 10^(e+1) only sends the result through the fix-up below.
    e = ((biased - 1023) * 78913) >> 18;
    e += static_cast<long double>(a) >= power_of_ten(e + 1) ? 1 : 0;
    const long double low = static_cast<long double>(kTens[p]);
    const long double high = static_cast<long double>(kTens[p + 1]);
    long double x = a * power_of_ten(p - e);
    if (x < low || x >= high) [[unlikely]] {
        e += x < low ? -1 : 1;
        x = a * power_of_ten(p - e);
        if (x < low || x >= high) return false;
    }
    // Adding 2^63 leaves the nearest integer to x in the low 64 bits of the
    // significand (x < 2^54) and, subtracted again, exactly that integer.
    constexpr long double kShift = 0x1p63L;
    const long double shifted = x + kShift;
    std::uint64_t significand;
    std::memcpy(&significand, &shifted, sizeof significand);
    const long double rest = x - (shifted - kShift);
    if (rest > kTieLimits.at[p] || rest < -kTieLimits.at[p]) return false;
    m = significand - (1ULL << 63);
    if (m == kTens[p + 1]) {
        m = kTens[p];
        ++e;
    }
    return true;
}

// The n digits of x, leading zeros included, at at[0..n). The groups are
// split by division first so that the pairs do not wait on one another.
inline void put_pair(char* at, std::uint32_t x) { std::memcpy(at, kPairs + 2 * x, 2); }

inline void put_up_to_4(char* at, std::uint32_t x, int n) {
    if (n == 4) {
        put_pair(at, x / 100);
        put_pair(at + 2, x % 100);
    } else if (n == 3) {
        at[0] = static_cast<char>('0' + x / 100);
        put_pair(at + 1, x % 100);
    } else if (n == 2) {
        put_pair(at, x);
    } else if (n == 1) {
        at[0] = static_cast<char>('0' + x);
    }
}

inline void put_up_to_8(char* at, std::uint32_t x, int n) {
    if (n > 4) {
        put_up_to_4(at, x / 10000, n - 4);
        put_up_to_4(at + n - 4, x % 10000, 4);
    } else {
        put_up_to_4(at, x, n);
    }
}

inline void put_digits(char* at, std::uint64_t x, int n) {
    if (n > 8) {
        put_up_to_8(at, static_cast<std::uint32_t>(x / 100000000U), n - 8);
        put_up_to_8(at + n - 8, static_cast<std::uint32_t>(x % 100000000U), 8);
    } else {
        put_up_to_8(at, static_cast<std::uint32_t>(x), n);
    }
}

// "d.ddd" from the p+1 digits m, then "e+XX" (three digits from 100 on).
inline char* put_mantissa_exponent(char* at, std::uint64_t m, int p, int e) {
    const std::uint64_t lead = m / kTens[p];
    at[0] = static_cast<char>('0' + lead);
    at[1] = '.';
    put_digits(at + 2, m - lead * kTens[p], p);
    at += p + 2;
    *at++ = 'e';
    *at++ = e < 0 ? '-' : '+';
    // The hundreds digit is written always and kept only when not zero.
    const unsigned magnitude = static_cast<unsigned>(e < 0 ? -e : e);
    const unsigned hundreds = magnitude / 100;
    *at = static_cast<char>('0' + hundreds);
    at += hundreds != 0 ? 1 : 0;
    std::memcpy(at, kPairs + 2 * (magnitude - 100 * hundreds), 2);
    return at + 2;
}

// "%.<p>e" (1 <= p <= 15) at at, with the space flag a blank where a minus
// would stand; returns the end. Needs room for 32 characters. Inlined so that
// the hot callers get the digit code for their constant p.
[[gnu::always_inline]] inline char* put_scientific(char* at, double value, int p, bool space_flag) {
    // Without a branch: the sign of result values is as good as random.
    const bool negative = std::signbit(value);
    *at = negative ? '-' : ' ';
    at += negative || space_flag ? 1 : 0;
    const double a = std::fabs(value);
    if (!std::isfinite(a)) return at + special(at, a);
    if (kFastPath) {
        std::uint64_t m = 0;
        int e = 0;
        if (a == 0.0 || scientific_digits(a, p, m, e)) return put_mantissa_exponent(at, m, p, e);
    }
    return std::to_chars(at, at + 31, a, std::chars_format::scientific, p).ptr;
}

// "% .5e" at at, padded to width; returns the end. Needs room for 32 characters
// or width, whichever is more.
char* put_asc2_value(char* at, double value, int width) {
    if (width <= 16) {
        // Blanks first and the text over them: one fixed-size store pads the
        // usual field; the text is at most 13 characters.
        std::memset(at, ' ', 16);
        char* end = put_scientific(at, value, 5, true);
        return end - at < width ? at + width : end;
    }
    char* end = put_scientific(at, value, 5, true);
    for (auto k = end - at; k < width; ++k) *end++ = ' ';
    return end;
}

char* put_padded_integer(char* at, std::int64_t value, int width) {
    char* end = std::to_chars(at, at + 24, value).ptr;
    for (auto k = end - at; k < width; ++k) *end++ = ' ';
    return end;
}

void append_converted(std::string& out, double value, std::chars_format form, int precision) {
    char buf[400];
    out.append(buf, convert(buf, value, form, precision));
}

}  // namespace

void append_scientific(std::string& out, double value, int digits) {
    if (digits < 1 || digits > kFastMaxDigits) {
        append_converted(out, value, std::chars_format::scientific, digits);
        return;
    }
    char buf[32];
    out.append(buf, static_cast<std::size_t>(put_scientific(buf, value, digits, false) - buf));
}

void append_general(std::string& out, double value, int precision) {
    append_converted(out, value, std::chars_format::general, precision);
}

void append_fixed(std::string& out, double value, int digits) {
    append_converted(out, value, std::chars_format::fixed, digits);
}

void append_asc2_value(std::string& out, double value, int width) {
    // The usual narrow field is padded in place, a wider one after.
    char buf[32];
    const std::size_t n = static_cast<std::size_t>(put_asc2_value(buf, value, width <= 16 ? width : 0) - buf);
    out.append(buf, n);
    if (static_cast<int>(n) < width) out.append(static_cast<std::size_t>(width) - n, ' ');
}

void append_asc2_row(std::string& out, const std::int64_t* ids, int id_count, const double* values,
                     int value_count, int width) {
    // A field takes at most 32 characters or its width; a row too wide for the
    // stack buffer takes the slow path.
    constexpr int kRoom = 1024;
    const int field = std::max(width, 32);
    if ((id_count + value_count) * field + 1 > kRoom) {
        for (int i = 0; i < id_count; ++i) append_padded_integer(out, ids[i], width);
        for (int i = 0; i < value_count; ++i) append_asc2_value(out, values[i], width);
        out += '\n';
        return;
    }
    char row[kRoom];
    char* at = row;
    for (int i = 0; i < id_count; ++i) at = put_padded_integer(at, ids[i], width);
    for (int i = 0; i < value_count; ++i) at = put_asc2_value(at, values[i], width);
    *at++ = '\n';
    out.append(row, static_cast<std::size_t>(at - row));
}

void append_scientific12(std::string& out, double value) {
    char buf[32];
    out.append(buf, static_cast<std::size_t>(put_scientific(buf, value, 12, false) - buf));
}

void append_padded_integer(std::string& out, std::int64_t value, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const auto len = static_cast<std::size_t>(r.ptr - buf);
    out.append(buf, len);
    if (static_cast<int>(len) < width) out.append(static_cast<std::size_t>(width) - len, ' ');
}

void append_integer(std::string& out, std::int64_t value) { append_padded_integer(out, value, 0); }

std::string format_scientific(double value, int digits) {
    std::string s;
    append_scientific(s, value, digits);
    return s;
}

std::string format_general(double value, int precision) {
    std::string s;
    append_general(s, value, precision);
    return s;
}

std::string format_fixed(double value, int digits) {
    std::string s;
    append_fixed(s, value, digits);
    return s;
}

std::string format_asc2_value(double value, int width) {
    std::string s;
    append_asc2_value(s, value, width);
    return s;
}

}  // namespace quellarion
