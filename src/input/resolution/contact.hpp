#pragma once
// Contact after the last deck line: master face sides, the general-contact
// expansion, clearances and interferences bound to their pairs, the element
// faces that contact accepts, and the default contact formulations.

#include "input/deck/parse_state.hpp"

namespace quellarion {

// Binds one interference to every pair it names. With apply the pair takes
// its data; with require a deck whose pairs it does not name is refused.
void match_contact_interference(Model& model, const ContactInterferenceDef& interference, bool apply,
                                bool require);

// A pair on an undefined or empty surface is refused at its data line; then
// master face sides and open face signs, the general contact expanded and
// clearances and interferences bound to their pairs (a clearance that makes
// its pair small-sliding leaves a warning).
void phase_contact_resolution(ParseState& state);

// Quadratic solids and nearly incompressible or hyperelastic materials under
// a contact surface are refused.
void phase_contact_face_checks(ParseState& state);

// Pairs whose formulation the deck left open get the validated one; a slave
// surface of nodes only is node to surface.
void phase_contact_formulation_defaults(ParseState& state);

// No contact solver is built: a stress deck with contact pairs (given or from
// general contact) is refused at its first contact keyword after every other
// check, unless the caller keeps unsolved records.
void refuse_unsolved_contact(const ParseState& state);

// A contact stiffness the deck gives that exceeds the structure's own stiffness
// (the largest Young's modulus over the typical element length) a
// million million times leaves the Newton iteration no digit to converge on:
// warned at its data line, so a run that then cuts back names its cause.
void warn_contact_stiffness_beyond_structure(ParseState& state);
// A *CLEARANCE data line of a pair that is solved names an existing node of
// the slave surface, or a node set with nodes on it (a warning names the
// first node off it); refused at the data line otherwise.
void check_clearance_rows(ParseState& state);

}  // namespace quellarion
