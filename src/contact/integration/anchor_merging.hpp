#pragma once
// The last steps of a surface-to-surface anchor build: triangle vertices the
// quadrature could not integrate become node anchors, then the anchors of one
// owner node that describe the same contact (normals not opposed, one shell
// offset) merge into one area-weighted anchor.
#include <vector>

#include "contact/integration/anchor_quadrature.hpp"

namespace quellarion {

void add_vertex_fallback_anchors(const AnchorMasterFaces& faces, const TriangleVertexFallbacks& fallbacks,
                                 std::vector<SmallSlidingPoint>& anchors);

// Anchors without an owner keep their order ahead of the merged groups. An
// anchor no seed of its node takes stays as it is, after its node's merged ones.
void merge_anchors_by_owner(std::vector<SmallSlidingPoint>& anchors, double typical_length);

}  // namespace quellarion
