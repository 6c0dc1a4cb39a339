#pragma once
// Integration points per element type and the zeroed inelastic state of a
// model at the start of a nonlinear run.
#include <string>

namespace quellarion {

struct Model;
struct PlasticState;

// Points of the element kernels per exact type name; 8 for any type not listed.
int get_num_gauss_points(const std::string& type);

// Replaces every element entry of the state by zeroed points (Anand points
// start at their initial deformation resistance). Element scalars are kept.
void init_plastic_state(const Model& model, PlasticState& state);

}  // namespace quellarion
