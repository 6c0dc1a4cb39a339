#pragma once
// What the assemblies ask of *RIGID BODY definitions.
#include <cstdint>

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;

// True when the element lies in the element set of some rigid body.
bool is_rigid_body_element(const Model& model, std::int32_t element_id);

// Rigid bodies act through the constraints; nothing is added to the matrix.
void apply_rigid_body_penalties(Matrix& K, const Model& model, const DofMap& dof_map);

}  // namespace quellarion
