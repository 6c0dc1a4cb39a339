#pragma once
// Exact integration of one quadrant of a flat, convex four-node slave face over
// its overlap with the master faces that face it squarely: each clipped piece
// is split into triangles and a 7-point rule is projected onto the slave face
// and then onto the master face. It declines where an oblique, curved or
// non-convex master face is near, or where clipped pieces overlap partly.
#include <array>
#include <cstdint>
#include <vector>

#include "contact/geometry/anchor_master_faces.hpp"

namespace quellarion {

// One projected quadrature point of a slave cell.
struct AnchorHit {
    std::int32_t face = -1;  // index in the master face list
    double weight = 0.0;     // area weight
    double gap = 0.0;
    std::vector<double> slave_weights;
    std::array<double, 3> normal{};
    std::vector<double> master_weights;
};

struct SlaveQuadrant {
    const std::vector<std::array<double, 3>>& face_points;  // exactly four
    std::array<double, 3> normal{};                         // unit, oriented
    std::vector<std::array<double, 3>> polygon;             // corners in corner-test order
    std::array<double, 3> box_min{};
    std::array<double, 3> box_max{};
};

// True when the quadrant is handled; its points are then in hits.
bool integrate_clipped_quadrant(const AnchorMasterFaces& faces, const SlaveQuadrant& quadrant,
                                std::vector<AnchorHit>& hits);

}  // namespace quellarion
