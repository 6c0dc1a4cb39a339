#pragma once
// Internal force, tangent and fibre states of one beam element (two-node
// fibre path, the large-rotation elastic paths, and the linear three-node
// beam), and the linear stiffness of the three-node Timoshenko beam.
#include <cstdint>
#include <vector>

#include "structural/beam_nlgeom.hpp"

namespace quellarion {

struct Model;
struct Element;
struct ElementState;

// Always fills f_int (6n) and K_t ((6n)^2); throws "B32 弹塑性未实现" and
// "B32 NLGEOM 未实现" for the three-node beam's unbuilt paths.
void beam_element_plastic_internal(const Model& model, std::int32_t element_id,
                                   const Element& element, const std::vector<double>& u_start,
                                   const std::vector<double>& u_trial,
                                   const ElementState& state_old, ElementState& state_new,
                                   std::vector<double>& f_int, std::vector<double>& K_t,
                                   const std::vector<double>& temperatures,
                                   const std::vector<double>& temperature_increments,
                                   bool want_tangent = true);

// The record of a two-node elastic beam whose NLGEOM force and tangent come
// from beam_mean_rotation (B21, B31 without end releases); false for any
// other element, which takes the element routine's other paths.
bool mean_rotation_beam(const Model& model, std::int32_t element_id, const Element& element, BeamElasticData& b);
// The force of such a beam at u (12 entries) as beam_element_plastic_internal
// gives it, without the tangent; turn keeps the frame's rotation between the
// calls of one element.
void mean_rotation_beam_force(const BeamElasticData& b, const std::vector<double>& u, std::vector<double>& f,
                              MeanRotationTurn& turn);

// 18 x 18 row-major, two-point rule, k = 5/6 (B32, B32OS).
std::vector<double> b32_stiffness(const Model& model, std::int32_t element_id,
                                  const Element& element, double E, double nu);

}  // namespace quellarion
