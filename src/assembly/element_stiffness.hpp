#pragma once
// Which elements carry stiffness and how one element's linear stiffness is obtained;
// shared by the triplet and the dense assembly.
#include <cstdint>
#include <string>
#include <vector>

#include "assembly/node_transforms.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct Element;
struct Material;

// Springs, connectors, masses, rigid elements and elements of rigid bodies carry none.
bool is_stiffness_bearing(const Model& model, std::int32_t element_id, const Element& element);

// The DOFs per node of the element's matrix: 6 for beams and shells, else 3.
int element_ke_dofs_per_node(const Element& element);

// Writes the element matrix (replacing ke) and returns its DOFs per node (3 or 6).
int assembly_element_ke(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                        const NodeTransforms& transforms, std::vector<double>& ke);

// Plane-stress and plane-strain types: their kernels work per unit thickness and
// every element matrix and load of theirs is scaled by the set's plane thickness.
bool scaled_by_plane_thickness(const std::string& type);
// The thickness that scales the element's matrices and loads: its set's plane
// thickness for those types, else 1.
double plane_thickness_factor(const Model& model, std::int32_t element_id, const std::string& type);

bool c3d8r_effective_enhanced(const KernelContext& ctx, const Element& element, const Material& material);
double c3d8r_hourglass_initial_modulus_factor(const KernelContext& ctx, const Model& model, const Element& element,
                                              const Material& material);

// Throws std::runtime_error "单元未找到材料截面: <id>" when the element has no material.
const Material& material_of_element(const Model& model, std::int32_t element_id);

bool model_uses_plastic_elements(const Model& model);
bool model_has_structural_field_gps(const Model& model);

}  // namespace quellarion
