#pragma once
// What parse_inp does after the last deck line: the fixed sequence of phases
// that resolve the references held back while reading, complete defaults and
// apply the refusals that need the whole model.

#include <cstdint>

#include "input/deck/parse_state.hpp"

namespace quellarion {

// Runs every phase once, in order. The first refusal throws.
void run_end_of_deck_phases(ParseState& state);

// Places parts and instances into the model (once; later calls do nothing)
// and records which assembly-level ids the instances took.
void flatten_parts_and_instances(ParseState& state);

// The model id of a node or element the deck names by a plain number outside
// any part: the id itself unless flattening moved it.
std::int32_t assembly_node_id(const ParseState& state, std::int32_t written_id);
std::int32_t assembly_element_id(const ParseState& state, std::int32_t written_id);

// The element types of the model, taken at the first call. Only for the phases
// after the assembly-level elements are placed: from there on no phase adds an
// element or changes a type.
const ElementTypeCensus& final_element_types(const ParseState& state);

}  // namespace quellarion
