#pragma once
// Nodal *TRANSFORM axes and the rotation of element matrices and vectors into them.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace quellarion {

struct Model;
struct Element;
struct DofMap;

// Node id -> 3 x 3 axes of the node (row-major); nodes without a transform are absent.
using NodeTransforms = std::map<std::int32_t, std::array<double, 9>>;

NodeTransforms build_node_transforms(const Model& model);

// Rotates the row and column blocks of every transformed node: K <- T^T K T.
void transform_element_stiffness(const Model& model, const Element& element,
                                 const NodeTransforms& transforms, int dofs_per_node,
                                 std::vector<double>& ke);
// Each transformed node's triplets v become R^T v.
void transform_element_vector(const Model& model, const Element& element,
                              const NodeTransforms& transforms, int dofs_per_node,
                              std::vector<double>& fe);
// The reverse: each transformed node's triplets v (local axes) become T v.
void untransform_element_vector(const Model& model, const Element& element,
                                const NodeTransforms& transforms, int dofs_per_node,
                                std::vector<double>& ve);
// Node coordinates plus its displacement in global components; transforms:
// the model's (build_node_transforms).
std::array<double, 3> current_node_position(const Model& model, const NodeTransforms& transforms,
                                            const DofMap& dof_map, const std::vector<double>& u,
                                            std::int32_t node_id);
std::array<double, 3> global_to_local_node_vector(const NodeTransforms& transforms,
                                                  std::int32_t node_id,
                                                  const std::array<double, 3>& v);

}  // namespace quellarion
