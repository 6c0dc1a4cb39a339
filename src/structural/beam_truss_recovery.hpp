#pragma once
// Nodal strain and stress of two-node trusses and beams in global axes.
#include <array>
#include <cstdint>
#include <vector>

#include "model/kernel_switches.hpp"

namespace quellarion {

struct Model;
struct Element;

// Outputs are sized to the node count and zeroed by the caller; nothing is
// written without a material.
void truss_nodal_strain_stress(const Model& model, std::int32_t element_id, const Element& element,
                               const std::vector<double>& u_e, std::vector<std::array<double, 6>>& strain,
                               std::vector<std::array<double, 6>>& stress);
void beam_nodal_strain_stress(const StructuralSwitches& sw, const Model& model, std::int32_t element_id, const Element& element,
                              const std::vector<double>& u_e, std::vector<std::array<double, 6>>& strain,
                              std::vector<std::array<double, 6>>& stress);

}  // namespace quellarion
