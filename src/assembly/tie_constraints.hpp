#pragma once
// The *TIE section of the constraint build: each slave node of a tie follows
// the master surface through exact lines (coincident node, face weights,
// mortar weights, 3x3 blocks that let a gap turn with the face, master
// rotations, or the nearest master node of a node-based surface).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct DofMap;
struct SurfaceDef;
struct ConstraintBuildSets;
class AffineConstraints;

struct FaceProjection {
    std::vector<double> weights;  // one per face node used
    std::array<double, 3> position{};
    std::array<double, 3> tangent_xi{};
    std::array<double, 3> tangent_eta{};
    double distance = 1e300;
    // Natural coordinates of the point: (xi, eta) on a quadrilateral, (r, s) on
    // a triangle, (t, 0) on a segment.
    double xi = 0.0, eta = 0.0;
};

// Projection of p onto the face with its own shape functions: the eight-node
// quadrilateral and the six-node triangle of quadratic elements (corners first,
// then the mid-side nodes edge by edge), the bilinear quadrilateral of the first
// four nodes of other faces of four or more nodes, the plane of a triangle or a
// segment; false when the face is degenerate or a node has no coordinates. With
// extrapolation the point may lie a little off the face (natural coordinates up
// to 4).
// With `quadratic_edges` a face of three nodes is the quadratic edge of a plane
// element (end, mid-side, end), projected with its own shape functions.
bool project_onto_face(const Model& model, const std::vector<std::int32_t>& face,
                       const std::array<double, 3>& p, bool extrapolate, FaceProjection& out,
                       bool quadratic_edges = false);

// True when the model's faces of three nodes are the edges of quadratic plane
// elements: plane elements and no solid or shell of three dimensions.
bool faces_are_plane_edges(const Model& model);

// Node lists of the surface's element faces (faces of fewer than two nodes dropped).
std::vector<std::vector<std::int32_t>> surface_face_node_lists(const Model& model,
                                                               const SurfaceDef& surface);

void add_tie_constraints(AffineConstraints& constraints, const Model& model, const DofMap& dof_map,
                         ConstraintBuildSets& sets);

// Debug trace nodes: the built-in ids plus those listed in extra (the
// QLR_TIE_DEBUG_NODES text: ids separated by commas, semicolons or blanks).
std::vector<std::int32_t> tie_debug_node_ids(const std::string& extra);

}  // namespace quellarion
