/*
 * Reads a deck into three parallel lists, replacing each readable *INCLUDE line by the lines of
 * its target. load_inp_lines strips a line only to recognise an include, resolves the target
 * against the directory of the including file, and calls itself one level deeper. The lists
 * therefore follow reading order, and line numbers restart in each file.
 */
#include "input/deck_lines.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "input/keyword_canon.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// A directory opens as a stream on POSIX but reads as nothing; it is not a
// readable deck file.
bool open_for_reading(std::ifstream& in, const std::string& path) {
    // With an error code the query does not throw; a path that cannot be examined goes on to open,
    // whose result decides.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    in.open(path, std::ios::binary);
    return static_cast<bool>(in);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string include_directory(const std::string& path) {
    const std::size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return ".";
    return path.substr(0, sep);
}

std::string resolve_include(const std::string& dir, const std::string& value) {
    // A drive prefix such as "C:" or a leading slash of either kind marks the value as absolute,
    // and it is used as written.
    const bool absolute = (value.size() >= 2 && value[1] == ':') ||
                          (!value.empty() && (value[0] == '/' || value[0] == '\\'));
    if (absolute || dir.empty() || dir == ".") return value;
    const char back = dir.back();
    if (back == '/' || back == '\\') return dir + value;
    // Keeps the separator style of the directory: "decks/a" joins with "/", "decks\a" with "\".
    const char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + value;
}

// The include target of a keyword line, or false when the line is no include.
bool include_value(const std::string& stripped, std::string& value) {
    std::string keyword;
    std::map<std::string, std::string> params;
    try {
        parse_keyword(stripped, keyword, params);
    } catch (const std::exception&) {
        return false;
    }
    if (keyword != "*INCLUDE") return false;
    std::string v;
    const auto it = params.find("INPUT");
    if (it != params.end()) v = it->second;
    // Without an INPUT value, a sole parameter supplies the target whatever its key is.
    if (v.empty() && params.size() == 1) v = params.begin()->second;
    v = strip_quotes(v);
    // Thrown outside the try block above, so it reaches the caller instead of turning into "no
    // include".
    if (v.empty()) throw std::runtime_error("*INCLUDE 缺少 INPUT");
    value = std::move(v);
    return true;
}

}  // namespace

void load_inp_lines(const std::string& path, std::vector<std::string>& lines,
                    std::vector<std::string>& line_files, std::vector<int>& line_numbers,
                    int depth) {
    // Also ends an include cycle, which would otherwise never stop.
    if (depth >= 13) throw std::runtime_error("INCLUDE 嵌套过深: " + path);
    std::ifstream in;
    if (!open_for_reading(in, path)) throw std::runtime_error("无法打开 inp: " + path);
    const std::string dir = include_directory(path);

    std::string line;
    int counter = 0;
    while (std::getline(in, line)) {
        ++counter;
        // The file is opened in binary mode, so a CRLF line ending still carries its "\r" here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string stripped = strip_comment(line);
        if (!stripped.empty() && stripped[0] == '*') {
            std::string value;
            if (include_value(stripped, value)) {
                const std::string resolved = resolve_include(dir, value);
                bool readable = false;
                {
                    std::ifstream probe;
                    readable = open_for_reading(probe, resolved);
                }
                // An include whose target cannot be opened is not expanded; its own line is then
                // stored below like any other.
                if (readable) {
                    load_inp_lines(resolved, lines, line_files, line_numbers, depth + 1);
                    continue;
                }
            }
        }
        // The line is stored unstripped, comments and blanks included. The three appends belong
        // together, because one index must address the same line in all lists.
        lines.push_back(line);
        line_files.push_back(path);
        line_numbers.push_back(counter);
    }
}

std::string strip_comment(const std::string& text) {
    std::size_t p = 0;
    while (p < text.size() && is_blank(text[p])) ++p;
    // Only a leading "**" makes a comment; one later in the line stays part of the text.
    if (p + 1 < text.size() && text[p] == '*' && text[p + 1] == '*') return std::string();
    std::size_t end = text.size();
    while (end > p && is_blank(text[end - 1])) --end;
    return text.substr(p, end - p);
}

std::string strip_quotes(const std::string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    // The length check keeps a lone quote from matching itself as both ends. Blanks inside the
    // removed quotes stay.
    if (e - b >= 2 && text[b] == text[e - 1] && (text[b] == '"' || text[b] == '\'')) {
        ++b;
        --e;
    }
    return text.substr(b, e - b);
}

}  // namespace quellarion
