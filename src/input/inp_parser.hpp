#pragma once
// Keyword interpreter: reads an input deck (with its includes) into a Model.
#include <string>

#include "model/model.hpp"

namespace quellarion {

// Reads the deck at deck_path. Throws InputError for any refused deck; other
// exceptions of the deck reader (unreadable file, unknown set member) pass out.
Model parse_inp(const std::string& deck_path);

}  // namespace quellarion
