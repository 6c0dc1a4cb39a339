#pragma once
// The number texts of the result files, one home for each rule. Each text is
// exactly what the named printf conversion gives (C locale); the append forms
// write into a caller's buffer so that large tables need no string per value.
#include <cstdint>
#include <string>

namespace quellarion {

// printf "%.<digits>e": 1.5 with 12 digits -> "1.500000000000e+00".
void append_scientific(std::string& out, double value, int digits);
// printf "%.<precision>g": at most that many significant digits, no trailing zeros.
void append_general(std::string& out, double value, int precision);
// printf "%.<digits>f".
void append_fixed(std::string& out, double value, int digits);
// printf "% .5e" padded with blanks on the right to width (never cut).
void append_asc2_value(std::string& out, double value, int width = 15);
// A decimal integer padded with blanks on the right to width (never cut).
void append_padded_integer(std::string& out, std::int64_t value, int width);
// A decimal integer.
void append_integer(std::string& out, std::int64_t value);
// One result-table row: the id fields, then the value fields, then a line
// feed, each field as append_padded_integer / append_asc2_value give it at
// width; the row is formatted in place and appended once.
void append_asc2_row(std::string& out, const std::int64_t* ids, int id_count, const double* values,
                     int value_count, int width = 15);
// The 12-digit scientific field of the CSV tables: "%.12e".
void append_scientific12(std::string& out, double value);

std::string format_scientific(double value, int digits);
std::string format_general(double value, int precision);
std::string format_fixed(double value, int digits);
std::string format_asc2_value(double value, int width = 15);

}  // namespace quellarion
