#pragma once
// Keyword interpreter: reads an input deck (with its includes) into a Model.
#include <string>

#include "input/input_switches.hpp"
#include "model/model.hpp"

namespace quellarion {

// Constraints the run would not apply (in a heat deck, every one but *TIE)
// are refused after the last line, once their records are built; `keep`
// leaves them in the model, for tests of the records themselves.
enum class UnsolvedRecords { refuse, keep };

// Reads the deck at deck_path under the reader's switches (the run's; the
// default is no switch set). Throws InputError for any refused deck; other
// exceptions of the deck reader (unreadable file, unknown set member) pass out.
Model parse_inp(const std::string& deck_path, UnsolvedRecords unsolved = UnsolvedRecords::refuse,
                const InputSwitches& switches = kNoInputSwitches);

struct ParseState;
// The deck loop alone, over the lines already in state: every keyword line
// handed to its handler, no end-of-deck phase. parse_inp is this followed by
// run_end_of_deck_phases (end_of_deck.hpp).
void read_deck_keywords(ParseState& state);

// parse_inp of a deck whose lines (load_inp_lines) and switches are in state
// already: the keywords, then the end-of-deck phases, on the deck at deck_path.
Model parse_loaded_inp(ParseState& state, const std::string& deck_path);

}  // namespace quellarion
