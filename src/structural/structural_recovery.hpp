#pragma once
// Nodal strains and stresses of one structural element from its displacements:
// membranes (in their local frame), shells, beams and trusses (global axes).
#include <array>
#include <cstdint>
#include <vector>

#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct Element;

// Both outputs are resized to the node count and zeroed first; types without a
// branch (B32 among them) keep zeros. thickness_position is the fraction of the
// shell thickness, NaN for the default section point.
void structural_nodal_strain_stress(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                                    const std::vector<double>& ue, std::vector<std::array<double, 6>>& strain,
                                    std::vector<std::array<double, 6>>& stress, double thickness_position);

}  // namespace quellarion
