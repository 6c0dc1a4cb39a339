#pragma once
// A deck and its *INCLUDE files as one flat list of physical lines, each with
// the file and 1-based line it came from; and the small text helpers.

#include <string>
#include <vector>

namespace quellarion {

// Appends the lines of path (includes expanded in place) to the three
// parallel lists. depth is the include nesting level of path (0 for the deck).
// Throws std::runtime_error for too deep nesting, an unopenable file and an
// *INCLUDE without a value.
void load_inp_lines(const std::string& path, std::vector<std::string>& lines,
                    std::vector<std::string>& line_files, std::vector<int>& line_numbers,
                    int depth = 0);

// Trimmed line, or "" for a comment line ("**" after leading blanks).
std::string strip_comment(const std::string& text);
// Trimmed text without one pair of matching outer quotes (" or ').
std::string strip_quotes(const std::string& text);

}  // namespace quellarion
