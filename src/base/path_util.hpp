#pragma once
// Every file name the solver reads or writes is built with these functions.
// Paths are UTF-8 byte strings; the string functions treat both "/" and "\"
// as separators.
#include <string>

namespace quellarion {

std::string path_join(const std::string& a, const std::string& b);
std::string path_dirname(const std::string& path);
std::string path_basename(const std::string& path);
std::string path_stem(const std::string& path);

// True when the path names an existing regular file (following links).
bool path_exists_file(const std::string& path);
// True when the path exists as a directory afterwards; creates missing levels.
bool ensure_dir(const std::string& path);

// The process's current directory, absolute and lexically normal.
// Throws std::runtime_error when it cannot be read.
std::string path_current_directory();
// Absolute, lexically normal form of path; a relative path is taken below
// base (the current directory when base is empty). Empty path -> "".
std::string path_absolute_normalized(const std::string& path, const std::string& base);
// Two paths denote the same file for the solver exactly when their keys are equal.
std::string path_compare_key(const std::string& path);

}  // namespace quellarion
