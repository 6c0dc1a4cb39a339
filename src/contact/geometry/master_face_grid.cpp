/*
 * Sorts master faces into a regular grid so that a point or box query reads a few cells instead of
 * the whole surface. Each face is entered in the cells its box, widened by the radius, reaches.
 * Building takes two passes over the faces, one to count entries per cell and one to write them
 * into a single flat array that cell_start divides. Queries map coordinates with the same cell
 * function as the build, which is what keeps faces from being missed. The lists hold candidates
 * only: a listed face need not be near the point.
 */
#include "contact/geometry/master_face_grid.hpp"

#include <algorithm>
#include <cmath>

namespace quellarion {

namespace {

// Monotone in v (each rounded step is), so a point inside a widened box
// always falls in a cell that the box was entered into.
std::int32_t cell_of(const MasterFaceGrid& g, int d, double v) {
    // Values beyond the grid are clamped to the border cells, so each finite coordinate has a
    // cell. The clamp is done before the cast because a huge double does not fit the integer.
    const double c = std::floor((v - g.origin[d]) * g.inverse_cell[d]);
    const double top = static_cast<double>(g.cells[d] - 1);
    return static_cast<std::int32_t>(c < 0.0 ? 0.0 : (c > top ? top : c));
}

std::int32_t flat(const MasterFaceGrid& g, std::int32_t i, std::int32_t j, std::int32_t k) {
    return i + g.cells[0] * (j + g.cells[1] * k);
}

}  // namespace

MasterFaceGrid build_master_face_grid(const MasterSurfaceData& master, double radius) {
    MasterFaceGrid g;
    g.radius = radius;
    // Leaving early keeps the grid marked unusable, and queries then return false.
    if (!std::isfinite(radius)) return g;
    std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    double extent_sum = 0.0;
    std::size_t boxed = 0;
    for (const MasterFaceData& f : master.faces) {
        bool empty = false;
        for (int d = 0; d < 3; ++d) {
            // One box with a non-finite bound gives up the whole grid; skipping just that face
            // would silently drop it from the candidates.
            if (!std::isfinite(f.bbox_min[d]) || !std::isfinite(f.bbox_max[d])) return g;
            // A box still inverted after widening, such as one at its 1e30 start values, belongs
            // to a face without extent and is entered nowhere.
            empty = empty || f.bbox_min[d] - radius > f.bbox_max[d] + radius;
        }
        if (empty) continue;
        double extent = 0.0;
        for (int d = 0; d < 3; ++d) {
            lo[d] = std::min(lo[d], f.bbox_min[d] - radius);
            hi[d] = std::max(hi[d], f.bbox_max[d] + radius);
            extent = std::max(extent, f.bbox_max[d] - f.bbox_min[d] + 2.0 * radius);
        }
        extent_sum += extent;
        ++boxed;
    }
    g.usable = true;
    if (boxed == 0) {
        // Two equal offsets describe one empty list: the grid can answer, and the answer is no
        // face.
        g.cell_start.assign(2, 0);
        return g;
    }
    // Cells a quarter of the mean widened box: few cells per face, few extra candidates.
    const double cell = extent_sum / static_cast<double>(boxed) / 4.0;
    // Caps memory at about eight cells per face, with at least 64 allowed: 100 faces may use 800
    // cells.
    const double limit = std::max(64.0, 8.0 * static_cast<double>(boxed));
    double total = 1.0;
    for (int d = 0; d < 3; ++d) {
        const double span = hi[d] - lo[d];
        const double n = cell > 0.0 ? std::clamp(std::ceil(span / cell), 1.0, 1024.0) : 1.0;
        g.cells[d] = static_cast<std::int32_t>(n);
        total *= n;
    }
    // Halving rounds up and stops at 1, so the loop ends. With a limit of 800, 20 x 20 x 20 = 8000
    // cells become 10 x 10 x 10 = 1000 and then 5 x 5 x 5 = 125.
    while (total > limit) {
        total = 1.0;
        for (int d = 0; d < 3; ++d) {
            g.cells[d] = std::max(1, (g.cells[d] + 1) / 2);
            total *= g.cells[d];
        }
    }
    for (int d = 0; d < 3; ++d) {
        g.origin[d] = lo[d];
        const double span = hi[d] - lo[d];
        // A direction without extent gets factor 0, which puts each coordinate in cell 0 and
        // avoids a division by zero.
        g.inverse_cell[d] = span > 0.0 ? static_cast<double>(g.cells[d]) / span : 0.0;
    }
    const std::size_t ncell = static_cast<std::size_t>(g.cells[0]) * g.cells[1] * g.cells[2];
    // The preset ranges run from 0 to -1, so both passes skip empty faces without a further test.
    std::vector<std::array<std::int32_t, 6>> ranges(master.faces.size(), {0, -1, 0, -1, 0, -1});
    std::vector<std::int32_t> count(ncell + 1, 0);
    for (std::size_t i = 0; i < master.faces.size(); ++i) {
        const MasterFaceData& f = master.faces[i];
        bool empty = false;
        for (int d = 0; d < 3; ++d) empty = empty || f.bbox_min[d] - radius > f.bbox_max[d] + radius;
        if (empty) continue;
        auto& r = ranges[i];
        for (int d = 0; d < 3; ++d) {
            r[2 * d] = cell_of(g, d, f.bbox_min[d] - radius);
            r[2 * d + 1] = cell_of(g, d, f.bbox_max[d] + radius);
        }
        for (std::int32_t k = r[4]; k <= r[5]; ++k)
            for (std::int32_t j = r[2]; j <= r[3]; ++j)
                for (std::int32_t c = r[0]; c <= r[1]; ++c) ++count[static_cast<std::size_t>(flat(g, c, j, k)) + 1];
    }
    // Counts were stored one place up, so the running sum turns them into start offsets: cells
    // with 2, 0 and 3 faces hold 0, 2, 0, 3 and become 0, 2, 2, 5.
    for (std::size_t c = 0; c < ncell; ++c) count[c + 1] += count[c];
    // Copied before the second pass, which advances count as the write position of each cell.
    g.cell_start = count;
    g.faces.resize(static_cast<std::size_t>(count[ncell]));
    // Faces are entered in ascending index, so every cell lists them in scan order.
    for (std::size_t i = 0; i < master.faces.size(); ++i) {
        const auto& r = ranges[i];
        for (std::int32_t k = r[4]; k <= r[5]; ++k)
            for (std::int32_t j = r[2]; j <= r[3]; ++j)
                for (std::int32_t c = r[0]; c <= r[1]; ++c)
                    g.faces[static_cast<std::size_t>(count[static_cast<std::size_t>(flat(g, c, j, k))]++)] =
                        static_cast<std::int32_t>(i);
    }
    return g;
}

bool master_grid_candidates(const MasterFaceGrid& grid, const std::array<double, 3>& x,
                            const std::int32_t*& begin, const std::int32_t*& end) {
    // False means the grid cannot answer and leaves begin and end untouched; true with begin equal
    // to end means no candidates. The pointers refer into grid.faces and end with it.
    if (!grid.usable || !std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) return false;
    const std::int32_t c = flat(grid, cell_of(grid, 0, x[0]), cell_of(grid, 1, x[1]), cell_of(grid, 2, x[2]));
    begin = grid.faces.data() + grid.cell_start[static_cast<std::size_t>(c)];
    end = grid.faces.data() + grid.cell_start[static_cast<std::size_t>(c) + 1];
    return true;
}

bool master_grid_box_candidates(const MasterFaceGrid& grid, const std::array<double, 3>& lo,
                                const std::array<double, 3>& hi, std::vector<std::int32_t>& out) {
    // Cleared first, so a false return leaves an empty list that must not be read as finding no
    // face.
    out.clear();
    if (!grid.usable) return false;
    for (int d = 0; d < 3; ++d)
        if (!std::isfinite(lo[d]) || !std::isfinite(hi[d]) || lo[d] > hi[d]) return false;
    std::array<std::int32_t, 6> r{};
    std::int64_t cells = 1;
    for (int d = 0; d < 3; ++d) {
        // Both ends of the range are included. As cell_of never decreases with its argument, a
        // widened face box that meets the query box shares at least one of these cells.
        r[2 * d] = cell_of(grid, d, lo[d]);
        r[2 * d + 1] = cell_of(grid, d, hi[d]);
        cells *= r[2 * d + 1] - r[2 * d] + 1;
    }
    // Beyond a few cells their lists repeat each other's faces.
    if (cells > 64) return false;
    // Each cell lists its faces in ascending index: the lists are merged.
    for (std::int32_t k = r[4]; k <= r[5]; ++k)
        for (std::int32_t j = r[2]; j <= r[3]; ++j)
            for (std::int32_t i = r[0]; i <= r[1]; ++i) {
                const std::size_t c = static_cast<std::size_t>(flat(grid, i, j, k));
                const std::ptrdiff_t middle = static_cast<std::ptrdiff_t>(out.size());
                out.insert(out.end(), grid.faces.begin() + grid.cell_start[c], grid.faces.begin() + grid.cell_start[c + 1]);
                // out is sorted after each step, and the new part is sorted as stored, which is
                // what the merge requires.
                std::inplace_merge(out.begin(), out.begin() + middle, out.end());
            }
    // A face spanning several cells appears once per cell. unique removes only adjacent repeats,
    // so it depends on the merged order.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

}  // namespace quellarion
