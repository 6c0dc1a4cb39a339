#pragma once
// A RIKS step the arc-length continuation does not take is solved by load
// increments; the reader says so, and why, once per step.
#include "input/deck/parse_state.hpp"

namespace quellarion {

// One warning (keyword *STATIC, the step's *STATIC line) per RIKS step that
// is not geometrically nonlinear, has more than 800 equations, a contact pair,
// or a spring-continuation switch on.
void warn_riks_steps_by_load_control(ParseState& state);

}  // namespace quellarion
