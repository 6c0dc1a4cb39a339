#pragma once
// Surface-to-surface anchors: a quadrature over each slave face, every point
// projected onto the master, the points of one cell (a Gauss point of a
// segment, a vertex region of a triangle, a quadrant of a quadrilateral)
// summed into one anchor with the cell's area, mean master point and mean gap.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "contact/geometry/anchor_master_faces.hpp"
#include "model/state_records.hpp"

namespace quellarion {

struct Model;
struct SurfaceDef;

// A triangle vertex whose face could not be integrated: a node-to-surface
// anchor unless another anchor already stands for the node.
struct TriangleVertexFallback {
    double area = 0.0;
    bool has_normal = false;
    std::array<double, 3> point{};
    std::array<double, 3> normal{};
    std::array<double, 3> offset{};
    std::int64_t anchor_id = 0;
};

using TriangleVertexFallbacks = std::map<std::int32_t, TriangleVertexFallback>;

// Appends the quadrature anchors of every slave face, in creation order.
void build_slave_face_anchors(const Model& model, const SurfaceDef& slave, const AnchorMasterFaces& faces,
                              const std::set<SolidFaceKey>& interior_faces,
                              std::vector<SmallSlidingPoint>& anchors, TriangleVertexFallbacks& fallbacks);

}  // namespace quellarion
