#pragma once
// *FASTENER points become distributing couplings to nearby surface nodes.

#include "input/resolution/sets.hpp"

namespace quellarion {

struct Model;

// Appends one distributing coupling per fastening point to model.couplings.
// Throws InputError (INVALID_INPUT, keyword "*FASTENER") when a fastener
// names an undefined property, element set or surface.
void expand_fasteners_to_couplings(Model& model, const RawSetMap& raw_elsets);

}  // namespace quellarion
