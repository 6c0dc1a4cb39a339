#pragma once
// The one home of JSON string quoting: the live-results manifest and model
// file, the summary JSON of both runs and the failure summary.
//
// Paths are byte strings and need not be UTF-8. A JSON text must be, so every
// byte that is not part of a well-formed UTF-8 sequence is written as \u00XX,
// its Latin-1 reading (lower-case hex): the output is always valid JSON, stays
// ASCII for such bytes, and the original byte can be read back from the escape.
// Well-formed UTF-8 sequences (Chinese text among them) are copied unchanged.
#include <string>

namespace quellarion {

// Double-quoted JSON string: '"' and '\' are backslash-escaped, bytes 0x00-0x1F
// and bytes outside well-formed UTF-8 become \u00XX, every other byte is copied.
std::string quote(const std::string& s);

// Double-quoted JSON string in the summary files' form: tab, line feed and
// carriage return as \t, \n and \r, other bytes 0x00-0x1F as one blank, '"'
// and '\' backslash-escaped, bytes outside well-formed UTF-8 as \u00XX.
std::string quote_text(const std::string& s);

}  // namespace quellarion
