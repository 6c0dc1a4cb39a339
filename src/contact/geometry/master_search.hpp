#pragma once
// The master face a contact point lies over: on 3-D faces the one whose foot
// lies least beside the point (a face it lies over before one it reaches only
// past an edge), on segments one whose foot lies on it before one reached on
// its extension, then the most penetrated candidate (nearest foot on a tie);
// never clearly beyond a free or crease edge, never facing the wrong way,
// never deeper than 0.8 of the typical length.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "contact/geometry/master_face_grid.hpp"
#include "contact/geometry/surface_preparation.hpp"

namespace quellarion {

struct MasterSearch {
    const MasterSurfaceData& master;
    double search_radius = 0.2;
    double typical_length = 1.0;
    bool general_contact_pair = false;
    bool clamp_segments = false;
    // Built for this master and radius; null (or another radius) scans every face.
    const MasterFaceGrid* grid = nullptr;
    // Anchors built from the undeformed mesh: on 3-D faces the reference
    // normal and the depth limit hold only where the face knows its element.
    bool face_tests_need_centroid = false;
};

bool find_contact_master_face(const MasterSearch& search, const std::array<double, 3>& x,
                              std::int32_t& face_index, double& gap, std::array<double, 3>& normal,
                              std::vector<double>& weights,
                              const std::optional<std::array<double, 3>>& direction = std::nullopt);

}  // namespace quellarion
