#pragma once
// Sizes of contact faces measured from the model's initial coordinates, the
// keys of solid faces, and the offset of shell faces to their outer surfaces.
// Missing elements and degenerate faces measure 0; a face node without
// coordinates throws std::out_of_range.
#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quellarion {

struct Model;
struct Element;
struct SurfaceDef;

using SolidFaceKey = std::array<std::int32_t, 4>;

// Edge length of a 2-node face, square root of the area of a 3- or 4-node face.
double contact_facet_characteristic_length(const Model& model, std::int32_t element_id,
                                           std::int32_t face);
// Length that scales the friction slip tolerance of a slave node with contact area A.
double plane_friction_characteristic_length(const Model& model, double area,
                                            std::int32_t element_id, std::int32_t face);
// The element's extent normal to the face (volume over face area, or area times
// thickness over edge length in plane); the length that sets default stiffnesses.
double contact_face_normal_length(const Model& model, std::int32_t element_id, std::int32_t face);
// Sorted node ids of a 3- or 4-node face (fourth 0 for triangles); all 0 otherwise.
SolidFaceKey make_solid_face_key(const Element& element, const std::vector<std::int32_t>& positions);
// Faces shared by two solid elements lying on opposite sides of them.
std::set<SolidFaceKey> build_interior_solid_faces(const Model& model);
// Every node of the surface with the first face of the surface that holds
// it: node -> (element, face).
using SlaveFacesOfNodes = std::unordered_map<std::int32_t, std::pair<std::int32_t, std::int32_t>>;
SlaveFacesOfNodes first_slave_faces_of_nodes(const Model& model, const SurfaceDef& surface);
// Moves a shell face by side * t / 2 along its right-hand normal.
void offset_shell_surface_coords(std::vector<std::array<double, 3>>& points, int side,
                                 double thickness);

}  // namespace quellarion
