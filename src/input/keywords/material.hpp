#pragma once
// What the material keywords share: the material that the last *MATERIAL
// opened and the site of the keyword line being handled.

#include <string>

#include "base/input_diagnostics.hpp"
#include "input/resolution/steps.hpp"
#include "input/deck/parse_state.hpp"
#include "model/material.hpp"

namespace quellarion {

// The record of the current material, nullptr when no *MATERIAL is open.
Material* current_material_record(ParseState& state);

// Source file and line number of the keyword line at state.line_index.
DeckSite keyword_site(const ParseState& state);

// An InputError with the given code, the current keyword, the parameter and
// the detail as given, at the keyword line being handled.
[[noreturn]] void refuse_material_keyword(const ParseState& state, InputErrorCode code,
                                          const std::string& parameter, const std::string& detail);

}  // namespace quellarion
