// Cost per value of the two hot number texts of the result writers, the
// "% .5e" field of the .asc2 tables and the "%.12e" field of the CSV tables,
// against the to_chars conversion they used before and against snprintf.
// Usage: number_format_bench [values per mix, default 2000000]
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/number_format.hpp"

namespace {

using namespace quellarion;
using Clock = std::chrono::steady_clock;

// Displacements near 1e-3, stresses 1e-2..1e3, strains near 1e-6, a tenth zeros.
std::vector<double> result_mix(std::size_t n) {
    // The fixed seed gives the same values on each run, so timings of separate runs can be
    // compared.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The index picks the class, so in every ten values one is zero, three are displacements,
        // three stresses and three strains, interleaved rather than in blocks.
        switch (i % 10) {
            case 0: v[i] = 0.0; break;
            case 1: case 2: case 3: v[i] = 1e-3 * unit(rng); break;
            // The first draw sets the exponent, from 5 * 0 - 2 = -2 to 5 * 1 - 2 = 3, and the
            // second only the sign.
            case 4: case 5: case 6: v[i] = std::pow(10.0, 5.0 * std::fabs(unit(rng)) - 2.0) * (unit(rng) < 0 ? -1 : 1); break;
            default: v[i] = 1e-6 * unit(rng); break;
        }
    }
    return v;
}

// Magnitudes log-uniform over 1e-300..1e300, either sign.
std::vector<double> random_exponents(std::size_t n) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> exponent(-300.0, 300.0);
    std::vector<double> v(n);
    // The sign alternates with the index, so both branches of the blank-or-minus handling are
    // taken equally often.
    for (std::size_t i = 0; i < n; ++i) v[i] = std::pow(10.0, exponent(rng)) * (i % 2 ? -1.0 : 1.0);
    return v;
}

// The field as it was made before: to_chars, then the blank of the space flag.
void old_asc2(std::string& out, double v) {
    char buf[40];
    buf[0] = ' ';
    char* end = std::to_chars(buf + 1, buf + 40, v, std::chars_format::scientific, 5).ptr;
    // A negative number starts at its minus and drops the blank; any other keeps it. So 1.5 gives
    // " 1.50000e+00" and -1.5 gives "-1.50000e+00", both 12 characters long.
    char* first = buf[1] == '-' ? buf + 1 : buf;
    out.append(first, static_cast<std::size_t>(end - first));
}

void old_sci12(std::string& out, double v) {
    char buf[40];
    // The longest finite text has a sign, 14 characters of mantissa and a five-character exponent,
    // 20 in all, so the buffer of 40 cannot run out.
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + 40, v, std::chars_format::scientific, 12).ptr - buf));
}

void printf_asc2(std::string& out, double v) {
    char buf[40];
    // snprintf returns the length without the terminating null, which is just what has to be
    // appended.
    out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "% .5e", v)));
}

void printf_sci12(std::string& out, double v) {
    char buf[40];
    out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.12e", v)));
}

void new_asc2(std::string& out, double v) { append_asc2_value(out, v, 0); }

// Rows of one id and nine fields of width 15, as the stress tables are written,
// timed per value.
void old_rows(std::string& out, const std::vector<double>& v) {
    // A row takes 15 characters for the id, 9 x 15 for the fields and one newline, 151 in all.
    char row[256];
    // Only full rows are written. With 2,000,000 values that makes 222,222 rows and leaves out the
    // last two values; new_rows has the same bound, which the text comparison relies on.
    for (std::size_t first = 0; first + 9 <= v.size(); first += 9) {
        // The id is the index of the row's first value, so it grows by nine from row to row.
        char* at = std::to_chars(row, row + 24, static_cast<long long>(first)).ptr;
        while (at - row < 15) *at++ = ' ';
        for (int i = 0; i < 9; ++i) {
            char* field = at;
            at[0] = ' ';
            char* end = std::to_chars(at + 1, at + 32, v[first + i], std::chars_format::scientific, 5).ptr;
            if (at[1] == '-') {
                // Moves a negative number one place left over the blank, so its minus stands in
                // the field's first column. The ranges overlap, which rules out memcpy. For -1.5,
                // 12 characters move and end steps back from at + 13 to at + 12.
                std::memmove(at, at + 1, static_cast<std::size_t>(end - at - 1));
                --end;
            }
            while (end - field < 15) *end++ = ' ';
            at = end;
        }
        *at++ = '\n';
        out.append(row, static_cast<std::size_t>(at - row));
    }
}

void new_rows(std::string& out, const std::vector<double>& v) {
    for (std::size_t first = 0; first + 9 <= v.size(); first += 9) {
        // Must equal the id that old_rows writes, or the two texts would differ in the first
        // column.
        const std::int64_t id = static_cast<std::int64_t>(first);
        append_asc2_row(out, &id, 1, v.data() + first, 9, 15);
    }
}

// Like time_pass, but for a function that writes the whole table. The time per value therefore
// includes a ninth of the cost of the id and the newline.
double time_rows(void (*rows)(std::string&, const std::vector<double>&), const std::vector<double>& v,
                 std::string& text) {
    // Larger than any real pass, so the first pass always replaces it.
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass) {
        text.clear();
        const auto t0 = Clock::now();
        rows(text, v);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best) best = s;
    }
    return 1e9 * best / static_cast<double>(v.size());
}
void new_sci12(std::string& out, double v) { append_scientific12(out, v); }

// Best of three passes, in ns per value; the text is kept so that the passes
// can be compared.
double time_pass(void (*convert)(std::string&, double), const std::vector<double>& v, std::string& text) {
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass) {
        // Clearing leaves the text of the last pass alone for the caller to compare. The string
        // normally keeps its storage, so the later passes are spared the growth that the first one
        // pays for.
        text.clear();
        const auto t0 = Clock::now();
        for (double x : v) convert(text, x);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best) best = s;
    }
    // Seconds to nanoseconds per value: 0.1 s over 2,000,000 values is 50 ns.
    return 1e9 * best / static_cast<double>(v.size());
}

bool row(const char* mix, const char* field, void (*old_form)(std::string&, double),
         void (*new_form)(std::string&, double), void (*printf_form)(std::string&, double),
         const std::vector<double>& v) {
    std::string a, b, c;
    const double old_ns = time_pass(old_form, v, a);
    const double new_ns = time_pass(new_form, v, b);
    const double printf_ns = time_pass(printf_form, v, c);
    // The three texts are compared as whole strings, so one differing character anywhere in the
    // mix is enough to fail the row.
    const bool same = a == b && b == c;
    std::printf("%-17s %-6s to_chars %6.1f  new %6.1f  snprintf %6.1f ns/value  %s\n", mix, field, old_ns,
                new_ns, printf_ns, same ? "same text" : "TEXT DIFFERS");
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    const std::vector<double> mix = result_mix(n);
    const std::vector<double> wide = random_exponents(n);
    bool same = true;
    // The &= operator does not short-circuit, so the later rows are still timed and printed after
    // a mismatch.
    same &= row("result mix", "% .5e", old_asc2, new_asc2, printf_asc2, mix);
    same &= row("result mix", "%.12e", old_sci12, new_sci12, printf_sci12, mix);
    same &= row("random exponents", "% .5e", old_asc2, new_asc2, printf_asc2, wide);
    same &= row("random exponents", "%.12e", old_sci12, new_sci12, printf_sci12, wide);
    for (const auto* data : {&mix, &wide}) {
        std::string a, b;
        const double old_ns = time_rows(old_rows, *data, a);
        const double new_ns = time_rows(new_rows, *data, b);
        same &= a == b;
        std::printf("%-17s %-6s to_chars %6.1f  new %6.1f ns/value  %s\n", data == &mix ? "result mix" : "random exponents",
                    "rows", old_ns, new_ns, a == b ? "same text" : "TEXT DIFFERS");
    }
    // A difference in any text makes the exit status 1, so a script can use the run as a check of
    // the format as well as of its speed.
    return same ? 0 : 1;
}
