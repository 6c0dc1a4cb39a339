/*
 * Builds JSON string literals from byte strings. quote_with walks the input once, asks
 * utf8_sequence_length how many bytes belong together, and copies or escapes them. quote and
 * quote_text differ only in the function they pass for bytes below 0x20.
 */
#include "base/json_quote.hpp"

#include <cstddef>

namespace quellarion {

namespace {

const char kHex[] = "0123456789abcdef";

void escape_byte(std::string& out, unsigned char c) {
    out += "\\u00";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence that starts at s[i] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
std::size_t utf8_sequence_length(const std::string& s, std::size_t i) {
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    const std::size_t left = s.size() - i;
    if (c < 0x80) return 1;
    // The length test stands first so that short-circuiting keeps a truncated sequence from being
    // read past its end.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(at(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !continuation(at(i + 1)) || !continuation(at(i + 2))) return 0;
        if (c == 0xE0 && at(i + 1) < 0xA0) return 0;  // overlong
        if (c == 0xED && at(i + 1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !continuation(at(i + 1)) || !continuation(at(i + 2)) ||
            !continuation(at(i + 3)))
            return 0;
        if (c == 0xF0 && at(i + 1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && at(i + 1) > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// control(out, c) writes a byte 0x00-0x1F in the form of the caller.
template <class Control>
std::string quote_with(const std::string& s, Control control) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            escape_byte(out, c);
            ++i;
        } else if (n > 1) {
            out.append(s, i, n);
            i += n;
        } else {
            // Only single ASCII bytes get here, so a quote or backslash can never be part of a
            // longer sequence.
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
            } else if (c < 0x20) {
                control(out, c);
            } else {
                out.push_back(static_cast<char>(c));
            }
            ++i;
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string quote(const std::string& s) { return quote_with(s, escape_byte); }

std::string quote_text(const std::string& s) {
    return quote_with(s, [](std::string& out, unsigned char c) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            // quote_with passes only bytes below 0x20, so printable text never reaches this
            // branch.
            default: out.push_back(' '); break;
        }
    });
}

}  // namespace quellarion
