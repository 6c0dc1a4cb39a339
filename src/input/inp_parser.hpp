#pragma once
// Keyword interpreter: reads an input deck (with its includes) into a Model.
#include <string>

#include "model/model.hpp"

namespace quellarion {

// Reads the deck at deck_path. Throws InputError for any refused deck; other
// exceptions of the deck reader (unreadable file, unknown set member) pass out.
Model parse_inp(const std::string& deck_path);

struct ParseState;

// The one pass of parse_inp over the deck's keyword lines, without the
// end-of-deck phases: state.model holds what the handlers stored.
void run_keyword_pass(ParseState& state, const std::string& deck_path);

}  // namespace quellarion
