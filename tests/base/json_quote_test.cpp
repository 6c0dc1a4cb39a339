#include <gtest/gtest.h>

#include <string>

#include "base/json_quote.hpp"

using namespace quellarion;

namespace {

struct Case {
    std::string in;
    std::string out;  // quote(); quote_text() agrees for these inputs
};

// Bytes outside well-formed UTF-8 are written as \u00XX of their Latin-1
// reading; every well-formed sequence is copied unchanged.
const Case kUtf8Cases[] = {
    {"b\xe9" "am.inp", "\"b\\u00e9am.inp\""},                       // lone Latin-1 byte
    {"\xE5\x8D\x95\xE5\x85\x83", "\"\xE5\x8D\x95\xE5\x85\x83\""},  // Chinese, kept
    {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                  // 4-byte sequence, kept
    {"\xC3", "\"\\u00c3\""},                                       // cut-off sequence at the end
    {"\xC3" "a", "\"\\u00c3a\""},                                  // lead byte without continuation
    {"\x80\xBF", "\"\\u0080\\u00bf\""},                            // stray continuation bytes
    {"\xC0\xAF", "\"\\u00c0\\u00af\""},                            // overlong '/'
    {"\xE0\x80\xAF", "\"\\u00e0\\u0080\\u00af\""},                 // overlong 3-byte form
    {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},                 // surrogate U+D800
    {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},      // above U+10FFFF
    {"\xFF\xFE", "\"\\u00ff\\u00fe\""},                            // never in UTF-8
    {"\xE5\x8D" "x", "\"\\u00e5\\u008dx\""},                       // 3-byte sequence cut short
};

}  // namespace

TEST(JsonQuote, BytesOutsideUtf8BecomeLatin1Escapes) {
    for (const Case& c : kUtf8Cases) {
        EXPECT_EQ(quote(c.in), c.out);
        EXPECT_EQ(quote_text(c.in), c.out);
    }
}

TEST(JsonQuote, SummaryTextFormKeepsShortEscapesAndBlanks) {
    EXPECT_EQ(quote_text("a\tb\nc\rd"), "\"a\\tb\\nc\\rd\"");
    EXPECT_EQ(quote_text(std::string("x\x01y\x00z", 5)), "\"x y z\"");
    EXPECT_EQ(quote_text("\"\\/"), "\"\\\"\\\\/\"");
    EXPECT_EQ(quote("a\tb"), "\"a\\u0009b\"");
}
