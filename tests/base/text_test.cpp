/*
 * Checks that case folding changes only ASCII letters and passes multi-byte UTF-8 characters
 * through, and that trimming strips blanks, vertical tab and form feed included, from both ends
 * but keeps inner ones.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"

namespace quellarion {
namespace {

TEST(Text, CaseFoldingChangesAsciiOnly) {
    const std::string utf8 = "abc-XYZ_09 \xc3\xa9\xe4\xb8\xad\xc3\x89";
    EXPECT_EQ(ascii_upper(utf8), "ABC-XYZ_09 \xc3\xa9\xe4\xb8\xad\xc3\x89");
    EXPECT_EQ(ascii_lower(utf8), "abc-xyz_09 \xc3\xa9\xe4\xb8\xad\xc3\x89");
}

TEST(Text, TrimBlanks) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {" \t\r\n", ""}, {"  a b\t", "a b"}, {"\va\f", "a"}, {"x", "x"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_blanks(in), out) << "[" << in << "]";
}

}  // namespace
}  // namespace quellarion
