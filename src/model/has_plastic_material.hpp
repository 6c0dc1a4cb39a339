#pragma once
// Whether some element of the model uses a material with a hardening curve.

namespace quellarion {

struct Model;

// True when a material is inelastic with plastic points and at least one
// element's section material (try_material_of_element) is such a material.
bool has_plastic_material(const Model& model);

}  // namespace quellarion
