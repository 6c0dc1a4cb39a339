#pragma once
// Keyword interpreter: reads an input deck (with its includes) into a Model.
#include <string>

#include "model/model.hpp"

namespace quellarion {

// Ties, couplings (fasteners included) and embedded elements that no run
// solves yet are refused after the last line, once their records are built;
// `keep` leaves them in the model, for tests of the records themselves.
enum class UnsolvedRecords { refuse, keep };

// Reads the deck at deck_path. Throws InputError for any refused deck; other
// exceptions of the deck reader (unreadable file, unknown set member) pass out.
Model parse_inp(const std::string& deck_path, UnsolvedRecords unsolved = UnsolvedRecords::refuse);

}  // namespace quellarion
