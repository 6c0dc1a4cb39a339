#pragma once
// End-of-deck checks of material behaviours: the requirements of hyperfoam
// and hyperelastic models, and the behaviours whose solution this build
// does not have yet.

#include "input/deck/parse_state.hpp"

namespace quellarion {

// Analysis, constraint, material and element-type requirements of pure
// hyperfoam materials, then the analysis and material requirements of
// hyperelastic ones. Refusals name the first material (by name) that has a
// definition site.
void phase_hyper_requirements(const ParseState& state);

// Element types of the elements whose material is hyperelastic.
void phase_hyperelastic_element_types(const ParseState& state);

// Plastic, creep and viscoelastic materials are solved by the element types
// with an inelastic kernel for them (inelastic_continuum_built); any other
// element that uses one is refused at the material's keyword line.
void refuse_unbuilt_material_behaviours(const ParseState& state);

// What the incremental path refuses of a model, refused where the deck shows
// it: plane-stress types it integrates as plane strain, and initial stresses,
// which it leaves out.
void refuse_unsolvable_incremental_models(const ParseState& state);

}  // namespace quellarion
