#pragma once
// What a step's working model contains that decides its path, its increment
// controls and its loads: asked once when the step is set up, then read by
// everything that used to ask the model again.

namespace quellarion {

struct Model;

struct AnalysisFeatures {
    bool nlgeom = false;
    // An element (not a spring, connector or rigid element) on a material
    // with a hardening curve (model_uses_plastic_elements).
    bool plastic_elements = false;
    // An element whose section material has a hardening curve (has_plastic_material).
    bool plastic_material = false;
    bool creep_material = false;   // a material with *CREEP
    bool visco_material = false;   // a material with *VISCOELASTIC
    // *CREEP or Prony terms: the step's time controls depend on the rate.
    bool rate_dependent_material = false;
    bool springs = false;
    bool nonlinear_springs = false;      // a spring with a force table
    bool nonlinear_connectors = false;   // a connector with a table or a stop
    bool connector_damping = false;      // a connector behaviour with damping
    bool connector_sections = false;
    bool contact_pairs = false;
    bool expanding_material = false;     // thermal expansion in some material
    bool structural_field_gps = false;   // elements recovered from integration points
};

AnalysisFeatures analysis_features(const Model& working);

}  // namespace quellarion
