/*
 * Copies the text and alters only ASCII letters, or cuts blanks at both ends, independent of the
 * locale.
 */
#include "base/text.hpp"

namespace quellarion {

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string trim_blanks(std::string_view text) {
    const char* blanks = " \t\n\v\f\r";
    const auto b = text.find_first_not_of(blanks);
    // All-blank text must leave here, since npos would spoil the length below. For " ab ", b=1 and
    // e=2 give length 2.
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(blanks);
    return std::string(text.substr(b, e - b + 1));
}

}  // namespace quellarion
