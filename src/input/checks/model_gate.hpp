#pragma once
// What follows the refusal table on the finished model: the cohesive pairs
// and the creep materials made ready for the run, and the hybrid warning.

#include "input/deck/parse_state.hpp"

namespace quellarion {

// Cohesive contact pairs are solved as small-sliding.
void phase_cohesive_pairs_small_sliding(ParseState& state);

// Creep and viscoelastic materials an element uses are prepared for the
// return mapping (the table has refused the combinations they lack).
void phase_creep_material_preparation(ParseState& state);

// One warning per hybrid type (C3D8RH, C3D8IH) on how it is solved.
void phase_hybrid_element_warning(ParseState& state);

}  // namespace quellarion
