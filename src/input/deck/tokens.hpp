#pragma once
// Comma splitting and the three number readers every deck routine uses.

#include <string>
#include <string_view>
#include <vector>

namespace quellarion {

// Non-empty trimmed fields between commas (not quote-aware).
std::vector<std::string> split_tokens(const std::string& line);
// Every trimmed field, empty ones included: n commas give n + 1 fields.
std::vector<std::string> split_csv_keep_empty(const std::string& line);
// The split_csv_keep_empty fields as views into line, into a reused list.
void split_csv_views(std::string_view line, std::vector<std::string_view>& fields);
// Same list as split_csv_keep_empty.
std::vector<std::string> split_comma_preserve(const std::string& line);

// The number readers take decimal spellings only: hexadecimal, "inf" and
// "nan" are no numbers in a deck.
// A whole token that the C library would read as a number but that is no
// decimal number: handlers refuse it where a number is required.
bool is_non_decimal_number(const std::string& token);

// Lenient: reads the longest decimal numeric prefix (strtod rules). False and value
// unchanged when nothing converts or on a range error.
bool try_float(const std::string& token, double& value);
// As try_float, truncated toward zero. A non-finite value or one outside the
// int range is not a number here: false and value unchanged.
bool try_int(const std::string& token, int& value);
// Strict: the whole token is one finite number; a Fortran D/d exponent is
// accepted. value receives any converted prefix even when false is returned.
bool try_exact_finite_float(const std::string& token, double& value);
bool try_exact_finite_float(std::string_view token, double& value);

// The one conversion from a lenient double to an int: truncates toward zero;
// false (value unchanged) for NaN, infinities and values outside the int range.
bool truncate_to_int(double number, int& value);

}  // namespace quellarion
