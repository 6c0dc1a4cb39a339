#pragma once
// Small read-only questions about a Model that many later phases ask.

#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct SurfaceDef;
struct DofMap;

// Global equation index of a node's DOF (1..dofs_per_node), or -1 when the DOF
// is out of range or the node is not numbered.
std::int32_t gdof(const DofMap& dof_map, std::int32_t node_id, std::int32_t dof);

// Mean first-edge length of the first 33 elements (ascending id) with two or
// more nodes; 1.0 when nothing counts. Throws std::out_of_range for a missing node.
double typical_length(const Model& model);
// Constant Young's modulus of the first material (by name), at least 1.0;
// 1e6 without materials.
double typical_modulus(const Model& model);
// Diagonal of the nodes' bounding box; 1.0 without nodes.
double model_extent_diagonal(const Model& model);
// Sets rotations_needed for shells, beams, CONN3D2, couplings or rigid bodies;
// never clears it.
void finalize_model_flags(Model& model);

// The element set the element gets its section through (section maps first,
// then any set that lists it); "" when no set lists the element.
std::string elset_of_element(const Model& model, std::int32_t element_id);

// 0-based local nodes of a 1-based face: corners then mid-side nodes. Empty for
// unknown types and faces out of range. Throws std::runtime_error for a
// membrane face other than 1.
std::vector<std::int32_t> element_face_local_nodes(const std::string& type, std::int32_t face);

// The surface's stored node ids (as stored) followed by the not yet seen nodes
// of its element faces.
std::vector<std::int32_t> surface_nodes(const Model& model, const SurfaceDef& surface);

// True when the node set and the surface exist, the surface has nodes and every
// node of the set is one of them.
bool node_set_inside_surface(const Model& model, const std::string& nset, const std::string& surface);

}  // namespace quellarion
