#pragma once
// The number texts of the result files, one home for each rule.
#include <string>

namespace quellarion {

// printf "%.<digits>e": 1.5 with 12 digits -> "1.500000000000e+00".
std::string format_scientific(double value, int digits);
// printf "%.<precision>g": at most that many significant digits, no trailing zeros.
std::string format_general(double value, int precision);
// printf "% .5e" padded with blanks on the right to width (never cut).
std::string format_asc2_value(double value, int width = 15);

}  // namespace quellarion
