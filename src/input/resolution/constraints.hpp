#pragma once
// End-of-deck phases of the coupling, fastener, tie and orientation records:
// what their keywords held back, resolved once the sets, surfaces and nodes
// of the whole deck are known (run_end_of_deck_phases calls them in order).

#include "input/deck/parse_state.hpp"

namespace quellarion {

// *DISTRIBUTING COUPLING records become couplings; the reference node is the
// first node of the first element of the set.
void phase_distributing_couplings(ParseState& state);
// *FASTENER records become distributing couplings.
void phase_fasteners(ParseState& state);
// Reference nodes, coupled node sets and surfaces of *COUPLING and
// *KINEMATIC COUPLING; anything that names nothing is refused.
void phase_coupling_references(ParseState& state);
// Cyclic-symmetry ties become equations (cyclic_symmetry.cpp).
void phase_cyclic_ties(ParseState& state);
// Axes of the *ORIENTATION records given by nodes (keywords_orientation.cpp).
void phase_node_orientations(ParseState& state);
// In a heat deck every constraint but *TIE (which the conduction solver
// couples) is refused with the keyword line that made the first of them,
// unless the parse keeps them (UnsolvedRecords::keep).
void refuse_unsolved_constraints(const ParseState& state);

}  // namespace quellarion
