#pragma once
// A uniform bucket grid over the master faces' boxes widened by the search
// radius. A point's cell lists, in ascending face index, every face whose
// widened box can hold the point, so a search over the cell visits the same
// candidates in the same order as a scan of all faces.
#include <array>
#include <cstdint>
#include <vector>

#include "contact/geometry/surface_preparation.hpp"

namespace quellarion {

struct MasterFaceGrid {
    bool usable = false;  // false: a box is not finite, the caller scans every face
    double radius = 0.0;
    std::array<double, 3> origin{};
    std::array<double, 3> inverse_cell{};
    std::array<std::int32_t, 3> cells{1, 1, 1};
    std::vector<std::int32_t> cell_start;  // cell c holds faces[cell_start[c] .. cell_start[c + 1])
    std::vector<std::int32_t> faces;
};

MasterFaceGrid build_master_face_grid(const MasterSurfaceData& master, double radius);

// The faces of x's cell; false when x is not finite or the grid unusable (scan all then).
bool master_grid_candidates(const MasterFaceGrid& grid, const std::array<double, 3>& x,
                            const std::int32_t*& begin, const std::int32_t*& end);

// The faces of every cell that [lo, hi] meets, in ascending face index and
// each once: all faces whose widened box meets the box. False (out left
// empty) when the box is not finite, the grid unusable, or the box spans so
// many cells that a scan of every face is cheaper.
bool master_grid_box_candidates(const MasterFaceGrid& grid, const std::array<double, 3>& lo,
                                const std::array<double, 3>& hi, std::vector<std::int32_t>& out);

}  // namespace quellarion
