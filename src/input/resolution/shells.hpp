#pragma once
// End-of-deck phases of the shell sections: lamina and single-row
// anisotropic shells become one-layer composites, composite sections are held
// to what the composite formulation handles, and each composite must bind
// its own S3/S4 elements with its material and total thickness.

#include <string>

#include "input/deck/parse_state.hpp"

namespace quellarion {

// Layer key of a composite read outside any part (the set name) or inside
// one ("PART::SET").
std::string composite_key(const std::string& part, const std::string& elset);

// Before the assembly is flattened. Switches (state.switches): QLR_HOMOG_ANISO_ISO (any value)
// turns the conversion off, QLR_COMP_DBG prints each candidate to stderr.
void phase_homogeneous_shells_to_composites(ParseState& state);
// Reuse of one set name across parts with other layers, NLGEOM, analyses
// other than plain static and unsupported layer materials are refused.
void phase_composite_shell_checks(const ParseState& state);
// After the model's element sets exist.
void phase_composite_shell_binding(const ParseState& state);
// While the step records are still pending: whether any *TEMPERATURE data
// (not initial conditions) is applied, the model's temperature_field_applied.
void phase_shell_temperature_field(ParseState& state);
// After the section defaults: shells the kernels cannot solve are refused
// (collapsed elements, unusable composite plies, quadratic and axisymmetric
// shells under NLGEOM or with a plastic material); a shell set without a
// thickness and a set whose element-nodal stresses stay zero are warned once.
void phase_shell_elements(ParseState& state);

}  // namespace quellarion
