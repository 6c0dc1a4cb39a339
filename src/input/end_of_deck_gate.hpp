#pragma once
// The combinations this build has not validated, refused after the last deck
// line on the finished model, and the element-type limits and material rules
// that follow them.

#include "input/parse_state.hpp"

namespace quellarion {

// Every feature combination outside the validated coverage is refused, the
// first failing check winning. Cohesive contact pairs become small-sliding.
void phase_validated_combination_gate(ParseState& state);

// Quadratic wedges and hexahedra, plane and axisymmetric elements and the
// incompatible-mode plane elements in the combinations their kernels lack.
void phase_element_type_limits(ParseState& state);

// Creep and viscoelastic materials: the combinations refused, the materials
// prepared for the return mapping, their element types checked.
void phase_creep_material_rules(ParseState& state);

// One warning per hybrid type (C3D8RH, C3D8IH) on how it is solved.
void phase_hybrid_element_warning(ParseState& state);

}  // namespace quellarion
