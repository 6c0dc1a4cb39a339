/*
 * Maps source temperatures to target nodes by node id, through source elements, from the nearest
 * point or by inverse-distance weighting, and moves the results into and out of the model. The two
 * point searches share one scheme: sources are flattened into an array and sorted into a uniform
 * grid, then rings of cells around the target are scanned outwards. The scan stops once no
 * unvisited point can improve the result. The public functions resolve the mode first and refuse
 * empty point sets, which the grid relies on.
 */
#include "fields/temperature.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "model/model.hpp"
#include "model/step_node_temperatures.hpp"

namespace quellarion {

namespace {

struct SrcPt {
    double x, y, z, t;
};

// Points sorted by cell in compressed form: the points of cell c are the entries of point_index
// from cell_start[c] up to, but not including, cell_start[c + 1].
struct UniformGrid {
    std::array<double, 3> origin{0.0, 0.0, 0.0};
    std::array<double, 3> cell_size{1.0, 1.0, 1.0};
    std::array<int, 3> cells{1, 1, 1};
    // Has one entry more than there are cells, so the last cell also has an end.
    std::vector<int> cell_start;
    std::vector<int> point_index;
};

struct Hit {
    double d2;
    double t;
    int index;
};

// Orders by distance, then by index, so that equal distances rank the same way whatever order the
// cells are visited in.
bool hit_less(const Hit& a, const Hit& b) {
    if (a.d2 != b.d2) return a.d2 < b.d2;
    return a.index < b.index;
}

// A point's position in the result is the index that the grid and the tie-breaks use. A coordinate
// without a temperature is kept with 0.0 and can be found like any other.
std::vector<SrcPt> source_points(const NodeCoordMap& coords, const NodeScalarMap& temps) {
    std::vector<SrcPt> pts;
    pts.reserve(coords.size());
    for (const auto& [id, x] : coords) {
        auto it = temps.find(id);
        pts.push_back(SrcPt{x[0], x[1], x[2], it == temps.end() ? 0.0 : it->second});
    }
    return pts;
}

double coord(const SrcPt& p, int a) { return a == 0 ? p.x : (a == 1 ? p.y : p.z); }

// Clamped in floating point first: a far target (or a NaN) must not reach the
// integer conversion out of range.
int cell_on_axis(const UniformGrid& g, int a, double v) {
    const double f = std::floor((v - g.origin[a]) / g.cell_size[a]);
    // Written as a negation so that NaN lands in cell 0 together with values below the origin.
    if (!(f >= 0.0)) return 0;
    // The upper bound of the box belongs to the last cell: with origin 0, size 0.5 and 4 cells, v
    // = 2.0 gives 4 and becomes 3.
    if (f >= static_cast<double>(g.cells[a] - 1)) return g.cells[a] - 1;
    return static_cast<int>(f);
}

// z varies fastest. With cells (4, 3, 2), the cell (1, 2, 1) is (1 * 3 + 2) * 2 + 1 = 11.
int linear_cell(const UniformGrid& g, int ix, int iy, int iz) {
    return (ix * g.cells[1] + iy) * g.cells[2] + iz;
}

// Sizes the cells for about six points each, then places the points with a counting sort.
UniformGrid build_grid(const std::vector<SrcPt>& pts) {
    UniformGrid g;
    std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const SrcPt& p : pts) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], coord(p, a));
            hi[a] = std::max(hi[a], coord(p, a));
        }
    }
    std::array<double, 3> e{};
    double E = 0.0;
    for (int a = 0; a < 3; ++a) {
        // The floor keeps flat directions from giving a zero volume or a zero cell size.
        e[a] = std::max(hi[a] - lo[a], 1e-30);
        E = std::max(E, e[a]);
    }
    const double n = static_cast<double>(pts.size());
    // Edge of a cube holding six points on average. A 10 x 10 x 10 box with 6000 points gives
    // cbrt(1000 / 1000) = 1 and thus 10 cells per axis.
    const double d = std::cbrt(e[0] * e[1] * e[2] / std::max(1.0, n / 6.0));
    for (int a = 0; a < 3; ++a) {
        // An axis negligible against the longest one is not divided.
        if (E * 1e-12 > e[a]) {
            g.cells[a] = 1;
            g.cell_size[a] = e[a];
        } else {
            const double want = e[a] / std::max(d, 1e-30);
            // Capped before rounding, so a huge ratio never reaches the integer conversion. A flat
            // 10 x 10 cloud of 600 points has d = 1e-10 and asks for 1e11 cells per long axis; it
            // gets 128.
            long c = (want >= 128.0) ? 128 : std::lround(want);
            if (!(want >= 0.0)) c = 1;
            c = std::clamp(c, 1L, 128L);
            g.cells[a] = static_cast<int>(c);
            g.cell_size[a] = e[a] / static_cast<double>(c);
        }
        g.origin[a] = lo[a];
    }
    // At most 128 cubed, or 2097152, which fits an int.
    const int ncell = g.cells[0] * g.cells[1] * g.cells[2];
    std::vector<int> cell_of(pts.size());
    std::vector<int> count(static_cast<std::size_t>(ncell), 0);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const int c = linear_cell(g, cell_on_axis(g, 0, pts[i].x), cell_on_axis(g, 1, pts[i].y),
                                  cell_on_axis(g, 2, pts[i].z));
        cell_of[i] = c;
        ++count[static_cast<std::size_t>(c)];
    }
    // Running sums of the counts: 2, 0, 3 become 0, 2, 2, 5, and the empty cell has equal start
    // and end.
    g.cell_start.assign(static_cast<std::size_t>(ncell) + 1, 0);
    for (int c = 0; c < ncell; ++c)
        g.cell_start[static_cast<std::size_t>(c) + 1] = g.cell_start[static_cast<std::size_t>(c)] + count[static_cast<std::size_t>(c)];
    g.point_index.assign(pts.size(), 0);
    // A separate write position per cell, because cell_start must keep its values. Going through
    // the points in order keeps the indices of a cell ascending.
    std::vector<int> fill(g.cell_start.begin(), g.cell_start.end() - 1);
    for (std::size_t i = 0; i < pts.size(); ++i)
        g.point_index[static_cast<std::size_t>(fill[static_cast<std::size_t>(cell_of[i])]++)] = static_cast<int>(i);
    return g;
}

// A lower bound on the distance from q to any point outside the scanned block.
double unscanned_gap(const UniformGrid& g, const std::array<double, 3>& q, const std::array<int, 3>& c,
                     int ring) {
    bool all = true;
    std::array<int, 3> lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::max(c[a] - ring, 0);
        hi[a] = std::min(c[a] + ring, g.cells[a] - 1);
        if (!(c[a] - ring <= 0 && c[a] + ring >= g.cells[a] - 1)) all = false;
    }
    // The block covers the whole grid, so nothing is left to find; callers recognise this by a
    // value above 1e299.
    if (all) return 1e300;
    double gap = 1e300;
    for (int a = 0; a < 3; ++a) {
        const double top = g.origin[a] + g.cells[a] * g.cell_size[a];
        // All points lie in the box, and moving q to the nearest place in the box cannot increase
        // its distance to them, so the bound also holds for targets outside.
        const double qa = std::clamp(q[a], g.origin[a], top);
        // Only sides with cells beyond them count. With unit cells from 0 to 10, q = 3.4, cell 3
        // and ring 1, the block spans 2 to 5; the gaps are 1.4 and 1.6, and 1.4 is returned.
        if (lo[a] >= 1) gap = std::min(gap, qa - (g.origin[a] + lo[a] * g.cell_size[a]));
        if (hi[a] < g.cells[a] - 1) gap = std::min(gap, (g.origin[a] + (hi[a] + 1) * g.cell_size[a]) - qa);
    }
    // Rounding at a cell border can make the gap slightly negative; 0 is still a valid lower
    // bound.
    return gap < 0.0 ? 0.0 : gap;
}

// Calls visit(point index) for every point of ring r around c, cells x-major,
// points of a cell in ascending index.
template <class Visit>
void scan_ring(const UniformGrid& g, const std::array<int, 3>& c, int r, Visit&& visit) {
    auto cell = [&](int ix, int iy, int iz) {
        const int lc = linear_cell(g, ix, iy, iz);
        for (int k = g.cell_start[static_cast<std::size_t>(lc)]; k < g.cell_start[static_cast<std::size_t>(lc) + 1]; ++k)
            visit(g.point_index[static_cast<std::size_t>(k)]);
    };
    const int x0 = std::max(c[0] - r, 0), x1 = std::min(c[0] + r, g.cells[0] - 1);
    const int y0 = std::max(c[1] - r, 0), y1 = std::min(c[1] + r, g.cells[1] - 1);
    const int z0 = std::max(c[2] - r, 0), z1 = std::min(c[2] + r, g.cells[2] - 1);
    for (int ix = x0; ix <= x1; ++ix) {
        for (int iy = y0; iy <= y1; ++iy) {
            // A column on the x or y rim of the ring is visited in full, an inner one only at its
            // two ends, so no cell of an earlier ring is repeated. Ring 1 away from the borders
            // has 8 full columns of 3 cells plus 2 ends, 26 in all.
            if (std::abs(ix - c[0]) == r || std::abs(iy - c[1]) == r) {
                for (int iz = z0; iz <= z1; ++iz) cell(ix, iy, iz);
            } else {
                if (c[2] - r >= 0) cell(ix, iy, c[2] - r);
                if (r > 0 && c[2] + r <= g.cells[2] - 1) cell(ix, iy, c[2] + r);
            }
        }
    }
}

std::array<int, 3> cell_of_point(const UniformGrid& g, const std::array<double, 3>& q) {
    return {cell_on_axis(g, 0, q[0]), cell_on_axis(g, 1, q[1]), cell_on_axis(g, 2, q[2])};
}

double dist2(const SrcPt& p, const std::array<double, 3>& q) {
    const double dx = p.x - q[0], dy = p.y - q[1], dz = p.z - q[2];
    return dx * dx + dy * dy + dz * dz;
}

NodeScalarMap map_nearest(const NodeCoordMap& targets, const std::vector<SrcPt>& pts) {
    const UniformGrid g = build_grid(pts);
    // Ring R - 1 around any cell reaches the whole grid, so the loop cannot end with cells
    // unvisited.
    const int R = std::max({g.cells[0], g.cells[1], g.cells[2]});
    NodeScalarMap out;
    for (const auto& [id, q] : targets) {
        double best = 1e300;
        int best_index = -1;
        double value = 0.0;
        const std::array<int, 3> c = cell_of_point(g, q);
        for (int r = 0; r < R; ++r) {
            scan_ring(g, c, r, [&](int i) {
                const double d2 = dist2(pts[static_cast<std::size_t>(i)], q);
                // The first point is taken whatever its distance, so best_index is valid from then
                // on; among visited points at equal distance the lower index wins.
                if (best_index < 0 || d2 < best || (d2 == best && i < best_index)) {
                    best = d2;
                    best_index = i;
                    value = pts[static_cast<std::size_t>(i)].t;
                }
            });
            const double gap = unscanned_gap(g, q, c, r);
            // Squares are compared to avoid a root. With a gap of 1.4 a best squared distance of
            // 1.5 ends the search, as it is below 1.96, while 2.5 needs another ring.
            if (gap > 1e299 || (gap >= 0.0 && best <= gap * gap)) break;
        }
        out.emplace_hint(out.end(), id, value);
    }
    return out;
}

NodeScalarMap map_idw(const NodeCoordMap& targets, const std::vector<SrcPt>& pts, int idw_k, double power) {
    const UniformGrid g = build_grid(pts);
    const int R = std::max({g.cells[0], g.cells[1], g.cells[2]});
    // Limited to the number of points, since the early stop below waits for k hits; requests below
    // 1 count as 1.
    const std::size_t k =
        static_cast<std::size_t>(std::max(1, std::min<int>(idw_k, static_cast<int>(pts.size()))));
    // Zero, negative and NaN powers all fall back to 2.
    const double p = power > 0.0 ? power : 2.0;
    NodeScalarMap out;
    // A max-heap under hit_less: the worst of the kept hits is at the front, ready to be compared
    // and replaced. Its storage is reused for each target.
    std::vector<Hit> heap;
    heap.reserve(k);
    for (const auto& [id, q] : targets) {
        heap.clear();
        const std::array<int, 3> c = cell_of_point(g, q);
        for (int r = 0; r < R; ++r) {
            scan_ring(g, c, r, [&](int i) {
                const Hit h{dist2(pts[static_cast<std::size_t>(i)], q), pts[static_cast<std::size_t>(i)].t, i};
                if (heap.size() < k) {
                    heap.push_back(h);
                    std::push_heap(heap.begin(), heap.end(), hit_less);
                } else if (hit_less(h, heap.front())) {
                    std::pop_heap(heap.begin(), heap.end(), hit_less);
                    heap.back() = h;
                    std::push_heap(heap.begin(), heap.end(), hit_less);
                }
            });
            const double gap = unscanned_gap(g, q, c, r);
            if (gap > 1e299) break;
            // Holding k hits is not enough; the worst of them must also be no farther than the
            // nearest possible unvisited point.
            if (heap.size() == k && gap >= 0.0 && heap.front().d2 <= gap * gap) break;
        }
        double value = 0.0;
        bool exact = false;
        for (const Hit& h : heap) {
            // A target within 1e-15 of a source takes its temperature directly, because the weight
            // would divide by zero or swamp the rest.
            if (h.d2 <= 1e-30) {
                value = h.t;
                exact = true;
                break;
            }
        }
        if (!exact) {
            double sw = 0.0, swt = 0.0;
            for (const Hit& h : heap) {
                // Distances 1 and 2 with power 2 give weights 1 and 0.25; temperatures 100 and 50
                // then average to 112.5 / 1.25 = 90.
                const double w = 1.0 / std::pow(std::sqrt(h.d2), p);
                sw += w;
                swt += w * h.t;
            }
            if (sw > 0.0 && std::isfinite(sw) && std::isfinite(swt)) {
                value = swt / sw;
            } else if (!heap.empty()) {
                // Weights beyond the double range (large powers): the same ratio,
                // taken relative to the nearest hit.
                double dmin = 1e300;
                for (const Hit& h : heap) dmin = std::min(dmin, std::sqrt(h.d2));
                sw = swt = 0.0;
                for (const Hit& h : heap) {
                    // The nearest hit has weight 1 and the others at most 1, so the sum neither
                    // overflows nor vanishes. At distance 1e-4 and power 100 the plain weight
                    // would be 1e400, beyond a double.
                    const double w = std::pow(dmin / std::sqrt(h.d2), p);
                    sw += w;
                    swt += w * h.t;
                }
                value = sw > 0.0 ? swt / sw : 0.0;
            }
        }
        out.emplace_hint(out.end(), id, value);
    }
    return out;
}

}  // namespace

// An explicit mode passes through even if its data is missing; map_temperature_field raises the
// errors. Resolving twice is harmless, as a resolved mode comes back unchanged.
TempMapMode resolve_temp_map_mode(TempMapMode mode, bool has_elements, bool has_coords) {
    if (mode != TempMapMode::Auto) return mode;
    if (has_elements) return TempMapMode::Fem;
    if (has_coords) return TempMapMode::Nearest;
    return TempMapMode::NodeId;
}

NodeScalarMap map_temperature_field(const NodeCoordMap& targets, const NodeCoordMap& source_coords,
                                    const std::map<std::int32_t, Element>& source_elements,
                                    const NodeScalarMap& source_temps, const TempMapOptions& options,
                                    FemMapStats* stats) {
    // Cleared before any branch, so modes other than Fem and calls that throw leave zeroed or
    // default statistics, not those of an earlier call.
    if (stats) *stats = FemMapStats{};
    const TempMapMode mode =
        resolve_temp_map_mode(options.mode, !source_elements.empty(), !source_coords.empty());
    switch (mode) {
        case TempMapMode::NodeId: {
            NodeScalarMap out;
            for (const auto& [id, x] : targets) {
                auto it = source_temps.find(id);
                out.emplace_hint(out.end(), id, it == source_temps.end() ? 0.0 : it->second);
            }
            return out;
        }
        case TempMapMode::Fem: {
            if (source_elements.empty())
                throw std::runtime_error("fem 插值需要源单元连接；点云请用 --temp-map nearest 或 idw");
            const FemFieldMapper mapper(source_coords, source_elements, options);
            std::vector<std::int32_t> ids;
            std::vector<double> values;
            const FemMapStats s = mapper.map_scalar(targets, source_temps, ids, values);
            if (stats) *stats = s;
            NodeScalarMap out;
            // Pairs ids with values up to the shorter of the two lists.
            for (std::size_t i = 0; i < ids.size() && i < values.size(); ++i) out[ids[i]] = values[i];
            // A mapper that skipped a target must not leave it without a value.
            for (const auto& [id, x] : targets) out.emplace(id, 0.0);
            return out;
        }
        case TempMapMode::Nearest: {
            const std::vector<SrcPt> pts = source_points(source_coords, source_temps);
            if (pts.empty()) throw std::runtime_error("nearest 需要源点坐标+温度");
            return map_nearest(targets, pts);
        }
        case TempMapMode::Idw: {
            const std::vector<SrcPt> pts = source_points(source_coords, source_temps);
            if (pts.empty()) throw std::runtime_error("idw 需要源点坐标+温度");
            return map_idw(targets, pts, options.idw_k, options.idw_power);
        }
        default: break;
    }
    // Auto was resolved above, so only a value with no case in the switch arrives here.
    throw std::runtime_error("未实现的温度映射");
}

NodeScalarMap map_temperature_field(const NodeCoordMap& targets, const NodeCoordMap& source_coords,
                                    const std::map<std::int32_t, Element>& source_elements,
                                    const NodeScalarMap& source_temps, const TempMapOptions& options) {
    return map_temperature_field(targets, source_coords, source_elements, source_temps, options, nullptr);
}

NodeScalarMap map_temperature_field(const NodeCoordMap& targets, const NodeCoordMap& source_coords,
                                    const std::map<std::int32_t, Element>& source_elements,
                                    const NodeScalarMap& source_temps, double exterior_tol) {
    TempMapOptions o;
    // Fixed to Fem, so unlike Auto this overload throws when there are no source elements.
    o.mode = TempMapMode::Fem;
    o.exterior_tol = exterior_tol;
    o.absolute_exterior_tol = 0.0;
    o.idw_k = 8;
    o.idw_power = 2.0;
    return map_temperature_field(targets, source_coords, source_elements, source_temps, o, nullptr);
}

// Counts the targets that the NodeId branch fills with 0 for want of a source entry.
std::uint64_t node_id_mapping_misses(const NodeCoordMap& targets, const NodeScalarMap& source_temps) {
    std::uint64_t misses = 0;
    for (const auto& [id, x] : targets)
        if (!source_temps.count(id)) ++misses;
    return misses;
}

void apply_mapped_to_step(Model& model, const NodeScalarMap& mapped) {
    // Overwrites or adds the mapped nodes; temperatures of other nodes stay in the model.
    for (const auto& [id, t] : mapped) model.temperatures[id] = t;
}

// Temperature change from the initial state at fraction x of the step, linear between start and
// end. With initial 20, start 20, end 120 and x = 0.25 it is 15 + 30 - 20 = 25. x is not clamped,
// so values outside 0 to 1 extrapolate.
NodeScalarMap nodal_delta_temperature(const Model& model, double x) {
    NodeScalarMap out;
    AscendingStepNodeTemperatures temperatures(model);
    for (const auto& [n, xyz] : model.nodes) {
        const StepNodeTemperatures t = temperatures.at(n);
        out.emplace_hint(out.end(), n, (1.0 - x) * t.start + x * t.end - t.initial);
    }
    return out;
}

// A zero denominator yields the full factor 1 instead of a division by zero; otherwise 0.5 over 2
// gives 0.25.
double load_factor(double a, double b) { return b == 0.0 ? 1.0 : a / b; }

}  // namespace quellarion
