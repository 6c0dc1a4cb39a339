#pragma once
// Cyclic-symmetry ties: each slave node, turned by one sector about the
// cyclic axis, is mapped onto the nearest master face and its displacement
// tied to the face's, turned back by the sector angle.

#include <array>
#include <cstdint>
#include <vector>

namespace quellarion {

struct Model;
struct SurfaceDef;

// Node ids of one master face, cut to its corners (6 -> 3, 8 -> 4).
using MFace = std::vector<std::int32_t>;

// Ascending, duplicate-free node ids of a surface: its node list and every
// node of its element faces.
std::vector<std::int32_t> surface_node_ids(const Model& model, const SurfaceDef& surface);
// The element faces of a surface as corner-node lists, in face order; faces
// of undefined elements and faces of fewer than 2 nodes left out.
std::vector<MFace> surface_faces(const Model& model, const SurfaceDef& surface);

// Shape-function values of a face of n nodes at (xi, eta): a line (n = 2),
// a triangle (n = 3) or a bilinear quadrilateral; returns the interpolated point.
std::array<double, 3> face_shape_weights(const Model& model, const MFace& face, double xi, double eta,
                                         std::vector<double>& weights);
// Distance from q to its closest-point projection on the face; weights
// receive the face's shape-function values there.
double project_point_to_face(const Model& model, const MFace& face, const std::array<double, 3>& q,
                             std::vector<double>& weights);

}  // namespace quellarion
