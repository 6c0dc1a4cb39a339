/*
 * Recursive descent over one text: a single cursor, i_, moves forward through a borrowed string
 * and nothing is built or stored. The value step picks a routine from the first byte, and objects
 * and arrays call back into it for their members, so nesting in the text becomes call depth. On
 * success each routine leaves the cursor just past what it matched; on failure it returns false
 * with the cursor wherever it stopped, and that false is passed straight up without a retry.
 */
#pragma once
// A small strict JSON checker for the files the program writes: one value,
// RFC 8259 grammar, strings of well-formed UTF-8 without raw control bytes.
#include <cctype>
#include <cstddef>
#include <string>

namespace qlr_test {

class JsonCheck {
public:
    // True when text is one JSON value (surrounding blanks allowed).
    static bool valid(const std::string& text) {
        JsonCheck c(text);
        c.blank();
        if (!c.value()) return false;
        c.blank();
        // Anything left over fails the text: "1 2" stops with i_ at 2 while the size is 3.
        return c.i_ == c.s_.size();
    }

private:
    explicit JsonCheck(const std::string& s) : s_(s) {}
    bool more() const { return i_ < s_.size(); }
    // Reads without a bounds check, so callers test more() first. The unsigned result keeps bytes
    // from 0x80 up positive for the range tests and for isdigit.
    unsigned char at() const { return static_cast<unsigned char>(s_[i_]); }
    void blank() {
        while (more() && (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r')) ++i_;
    }
    bool literal(const char* w) {
        const std::string t(w);
        // compare() clamps to the end of the text, so a cut-off "tru" is a mismatch and not an
        // overrun.
        if (s_.compare(i_, t.size(), t) != 0) return false;
        i_ += t.size();
        return true;
    }
    bool value() {
        if (!more()) return false;
        switch (at()) {
            case '{': return object();
            case '[': return array();
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Any other byte lands here, and number() rejects it unless it is '-' or a digit.
            default: return number();
        }
    }
    bool object() {
        ++i_;
        blank();
        if (more() && at() == '}') return ++i_, true;
        for (;;) {
            blank();
            if (!more() || at() != '"' || !string()) return false;
            blank();
            if (!more() || at() != ':') return false;
            ++i_;
            blank();
            if (!value()) return false;
            blank();
            if (!more()) return false;
            if (at() == '}') return ++i_, true;
            if (at() != ',') return false;
            // The next round demands a quoted key, so {"a":1,} fails at the brace.
            ++i_;
        }
    }
    bool array() {
        ++i_;
        blank();
        if (more() && at() == ']') return ++i_, true;
        for (;;) {
            blank();
            if (!value()) return false;
            blank();
            if (!more()) return false;
            if (at() == ']') return ++i_, true;
            if (at() != ',') return false;
            // A value must follow the comma: in [1,] the ']' reaches number() and fails.
            ++i_;
        }
    }
    static bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }
    bool string() {
        ++i_;
        while (more()) {
            const unsigned char c = at();
            if (c == '"') return ++i_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (!more()) return false;
                const char e = s_[i_];
                if (e == 'u') {
                    // i_ is on the 'u', so the last hex digit sits at i_ + 4 and must be inside
                    // the text.
                    if (i_ + 4 >= s_.size()) return false;
                    for (int k = 1; k <= 4; ++k)
                        if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
                    i_ += 5;
                    continue;
                }
                if (std::string("\"\\/bfnrt").find(e) == std::string::npos) return false;
                ++i_;
                continue;
            }
            // Sequence length from the lead byte; 0 marks bytes that cannot start a character,
            // such as stray continuations, 0xC0, 0xC1 and those above 0xF4.
            std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                         : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            if (n == 0 || i_ + n > s_.size()) return false;
            for (std::size_t k = 1; k < n; ++k)
                if (!cont(static_cast<unsigned char>(s_[i_ + k]))) return false;
            const unsigned char c1 = n > 1 ? static_cast<unsigned char>(s_[i_ + 1]) : 0;
            // Some leads narrow the second byte: E0 and F0 would otherwise admit overlong forms
            // (E0 80 80), ED surrogates, and F4 code points above U+10FFFF.
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
                (c == 0xF4 && c1 > 0x8F))
                return false;
            i_ += n;
        }
        return false;
    }
    bool number() {
        const std::size_t start = i_;
        if (more() && at() == '-') ++i_;
        if (!more() || !std::isdigit(at())) return false;
        // A leading zero stands alone: for "01" the cursor stops at the 1, which the caller then
        // refuses.
        if (at() == '0') ++i_;
        else while (more() && std::isdigit(at())) ++i_;
        if (more() && at() == '.') {
            ++i_;
            if (!more() || !std::isdigit(at())) return false;
            while (more() && std::isdigit(at())) ++i_;
        }
        if (more() && (at() == 'e' || at() == 'E')) {
            ++i_;
            if (more() && (at() == '+' || at() == '-')) ++i_;
            if (!more() || !std::isdigit(at())) return false;
            while (more() && std::isdigit(at())) ++i_;
        }
        return i_ > start;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace qlr_test
