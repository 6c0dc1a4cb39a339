#include "contact/geometry/master_search.hpp"

#include <algorithm>
#include <cmath>

#include "base/vec3.hpp"
#include "contact/geometry/projections.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

namespace {

// A point beyond a free or crease edge by less than this share of the edge
// still bears on the face: a slave node on a shared outer edge sits a little
// outside the master's edge whenever the two bodies stretch differently, and
// projecting a penetrated node along a face that the load tilts moves it
// sideways; a node that drops out there swaps the active set every iteration.
constexpr double kFeatureEdgeReach = 1e-2;

// The foot of a 3-D face lies beside the point when the projection was
// clamped to the face's edge. The face whose foot lies least beside the point
// wins before any depth is compared (equal within this share of the face's
// size): the gap clamped to a neighbour's edge adds the sideways offset times
// that face's tilt, which can pass for a deeper penetration and pull a node
// off the face under it, back and forth from one iteration to the next.
constexpr double kBesideTolerance = 1e-6;

// A segment the point lies over (its foot on the segment, not on the line
// beyond an end, within this share of its length) wins before any depth is
// compared. Where a flattened contact zone bends the master's nodes a little
// in or out, the extension of the neighbour past a shared node can pass for a
// deeper penetration; taking it moves the point's force onto that neighbour's
// far node with weights beyond 0 and 1, and back on the next iteration.
constexpr double kSegmentOverTolerance = 1e-9;

bool in_box(const MasterFaceData& f, const V3& x, double r) {
    for (int d = 0; d < 3; ++d)
        if (x[d] < f.bbox_min[d] - r || x[d] > f.bbox_max[d] + r) return false;
    return true;
}

bool plane_solid(const std::string& t) {
    return is_plane_stress(t) ||
           element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE3, ElementKind::CPE4I, ElementKind::CPE4R);
}

V3 corner_mean(const MasterFaceData& f) {
    V3 m{0.0, 0.0, 0.0};
    for (const V3& p : f.coords) m = add(m, p);
    return scale(m, 1.0 / static_cast<double>(f.coords.size()));
}

}  // namespace

bool find_contact_master_face(const MasterSearch& s, const V3& x, std::int32_t& face_index, double& gap,
                              V3& normal, std::vector<double>& weights,
                              const std::optional<V3>& direction) {
    face_index = -1;
    gap = 1e30;
    normal = {0.0, 0.0, 0.0};
    weights.clear();
    const double tie = std::max(1e-4, s.typical_length) * 1e-12;
    double best_distance = 0.0;
    double best_beside = 0.0;  // how far the accepted 3-D face's foot lies beside the point
    bool best_over = false;    // the accepted segment's foot lies on it, not on its extension
    bool found = false;
    std::vector<double> w;
    const auto& faces = s.master.faces;
    const std::int32_t* cell_begin = nullptr;
    const std::int32_t* cell_end = nullptr;
    const bool use_grid = s.grid != nullptr && s.grid->radius == s.search_radius &&
                          master_grid_candidates(*s.grid, x, cell_begin, cell_end);
    const std::size_t count = use_grid ? static_cast<std::size_t>(cell_end - cell_begin) : faces.size();
    for (std::size_t visit = 0; visit < count; ++visit) {
        const std::size_t i = use_grid ? static_cast<std::size_t>(cell_begin[visit]) : visit;
        const MasterFaceData& f = faces[i];
        if (!in_box(f, x, s.search_radius)) continue;
        if (f.coords.size() == 2) {
            double xi = 0.0, g = 0.0;
            V3 n{};
            if (!project_node_to_segment_2d(x, f.coords[0], f.coords[1], xi, n, g, s.clamp_segments)) continue;
            if (f.side < 0 || element_traits(f.element_type).is_one_of(ElementKind::R2D2, ElementKind::B21)) {
                n = scale(n, -1.0);
                g = -g;
            }
            if (f.has_centroid && plane_solid(f.element_type)) {
                const V3 mid = scale(add(f.coords[0], f.coords[1]), 0.5);
                if (dot(sub(mid, f.centroid), n) < 0.0) {
                    n = scale(n, -1.0);
                    g = -g;
                }
            }
            if (direction && dot(n, *direction) > -0.1) continue;
            const double sp = (xi + 1.0) / 2.0;
            const V3 foot = add(scale(f.coords[0], 1.0 - sp), scale(f.coords[1], sp));
            const double d = std::hypot(x[0] - foot[0], x[1] - foot[1], x[2]);
            const bool over = sp >= -kSegmentOverTolerance && sp <= 1.0 + kSegmentOverTolerance;
            bool accept = !found || (over && !best_over);
            if (!accept && over == best_over)
                accept = g < gap - 1e-14 || (std::abs(g - gap) <= tie && d < best_distance);
            if (!accept) continue;
            found = true;
            best_over = over;
            face_index = static_cast<std::int32_t>(i);
            gap = g;
            normal = {n[0], n[1], 0.0};
            weights = {1.0 - sp, sp};
            best_distance = d;
            continue;
        }
        if (f.coords.size() < 3) continue;
        double g = 0.0;
        V3 n{};
        if (!project_node_to_face_3d(x, f.coords, w, n, g)) continue;
        const V3 plane = cross(sub(f.coords[1], f.coords[0]), sub(f.coords.back(), f.coords[0]));
        const double plane_length = norm(plane);
        if (plane_length < 1e-30) continue;
        const V3 pn = scale(plane, 1.0 / plane_length);
        const V3 xp = sub(x, scale(pn, dot(sub(x, f.coords[0]), pn)));
        bool outside = false;
        for (std::size_t k = 0; k < f.coords.size() && !outside; ++k) {
            if (k >= f.feature_edges.size() || !f.feature_edges[k]) continue;
            const V3& a = f.coords[k];
            const V3& b = f.coords[(k + 1) % f.coords.size()];
            const V3 edge = sub(b, a);
            outside = dot(cross(edge, sub(xp, a)), pn) < -kFeatureEdgeReach * norm(edge);
        }
        if (outside) continue;
        if (f.side < 0) {
            n = scale(n, -1.0);
            g = -g;
        }
        if (f.has_centroid && dot(sub(corner_mean(f), f.centroid), n) < 0.0) {
            n = scale(n, -1.0);
            g = -g;
        }
        if (f.has_centroid || !s.face_tests_need_centroid) {
            if (direction && dot(n, *direction) > -0.1) continue;
            if (g < -0.8 * s.typical_length) continue;
        }
        if (g < 0.0) {
            const auto it = s.master.faces_by_element.find(f.element);
            bool behind_other = false;
            if (it != s.master.faces_by_element.end()) {
                const double tau = 1e-9 * std::max(s.typical_length, 1e-4);
                for (const std::int32_t other : it->second) {
                    if (other == static_cast<std::int32_t>(i)) continue;
                    const MasterFaceData& o = faces[static_cast<std::size_t>(other)];
                    const V3 on = master_face_normal(o);
                    const double e = dot(sub(x, o.coords[0]), on);
                    if (e < 0.0 && -e < -g - tau) {
                        behind_other = true;
                        break;
                    }
                }
            }
            if (behind_other) continue;
        }
        V3 foot{0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < w.size(); ++k) foot = add(foot, scale(f.coords[k], w[k]));
        const V3 offset = sub(x, foot);
        const double d = norm(offset);
        const double beside = norm(sub(offset, scale(n, dot(offset, n))));
        const double beside_tie = kBesideTolerance * norm(sub(f.bbox_max, f.bbox_min));
        bool accept = !found || beside < best_beside - beside_tie;
        double diff = 0.0;
        if (!accept && !(beside > best_beside + beside_tie)) {
            if (s.general_contact_pair) {
                accept = std::abs(gap) - 1e-14 > std::abs(g);
                diff = std::abs(std::abs(g) - std::abs(gap));
            } else {
                accept = g < gap - 1e-14;
                diff = std::abs(g - gap);
            }
            if (!accept && diff <= tie && d < best_distance) accept = true;
        }
        if (!accept) continue;
        found = true;
        face_index = static_cast<std::int32_t>(i);
        gap = g;
        normal = n;
        weights = w;
        best_distance = d;
        best_beside = beside;
    }
    return found;
}

}  // namespace quellarion
