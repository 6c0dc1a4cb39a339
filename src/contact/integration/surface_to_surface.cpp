/*
 * Integrates contact between a slave and a master surface over the slave area. Each slave face of
 * three or more points is cut into one sub-cell per corner, integrated by clipping against the
 * master faces or, failing that, by Gauss quadrature, and condensed into one averaged record. The
 * records around a slave node are then grouped by normal and shell side into weighted points,
 * which are evaluated into the pair. Two-point faces skip the records and are evaluated at once.
 * The pair's counters are zeroed first, friction is applied last, and the mixed-state query reads
 * the counters afterwards.
 */
#include "contact/integration/surface_to_surface.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <tuple>

#include "base/vec3.hpp"
#include "contact/geometry/cell_clipping.hpp"
#include "contact/geometry/master_face_grid.hpp"
#include "contact/geometry/projections.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

namespace {

// Three-point Gauss rule on [-1, 1]; the weights sum to 2, the length of that interval, which is
// why the segment weights below carry a division by 2.
constexpr double kSegmentAbscissa[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
constexpr double kSegmentWeight[3] = {0.5555555555555556, 0.8888888888888888, 0.5555555555555556};
// Four-point Gauss rule on [-1, 1], used in both directions of a triangle's sub-cell, so 16 points
// with weights summing to 4.
constexpr double kCellAbscissa[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563,
                                     0.8611363115940526};
constexpr double kCellWeight[4] = {0.3478548451374539, 0.6521451548625461, 0.6521451548625461,
                                   0.3478548451374539};
// Two-point Gauss abscissa, 1/sqrt(3); both weights are 1 and so do not appear in the quadrant
// formula.
constexpr double kQuadrantAbscissa = 0.5773502691896258;
// Parametric corners of the bilinear face map.
constexpr double kCornerXi[4] = {-1.0, 1.0, 1.0, -1.0};
constexpr double kCornerEta[4] = {-1.0, -1.0, 1.0, 1.0};

// One integration point of a slave sub-cell.
struct CellPoint {
    // Index into the master face list, not an element number.
    std::int32_t face = 0;
    // Slave area the point stands for, not a normalised quadrature weight.
    double weight = 0.0;
    // Negative when the point lies behind the master face.
    double gap = 0.0;
    // One weight per slave face node, in the order of the face's node_ids.
    std::vector<double> slave_weights;
    V3 normal{};
    std::vector<double> master_weights;
};

bool plane_solid(const std::string& t) {
    return is_plane_stress(t) ||
           element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE3, ElementKind::CPE4I, ElementKind::CPE4R);
}

// The fallback decides what a missing section means: callers pass 1 for plane solids, to work per
// unit thickness, and 0 for shells, whose offset then vanishes.
double element_section_thickness(const Model& model, std::int32_t eid, double fallback) {
    const auto it = model.section_thicknesses.find(elset_of_element(model, eid));
    return it == model.section_thicknesses.end() ? fallback : it->second;
}

// A vector too short to have a direction becomes zero instead of NaN. A slave face with such a
// normal fails every facing test of the clipping and ends up in the quadrature.
V3 unit_or_zero(const V3& v) {
    const double length = norm(v);
    return length < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(v, 1.0 / length);
}

V3 mean_of(const std::vector<V3>& points) {
    V3 m{0.0, 0.0, 0.0};
    for (const V3& p : points) m = add(m, p);
    return points.empty() ? m : scale(m, 1.0 / static_cast<double>(points.size()));
}

V3 midpoint(const V3& a, const V3& b) { return scale(add(a, b), 0.5); }

V3 combine4(const std::array<double, 4>& n, const V3& a, const V3& b, const V3& c, const V3& d) {
    V3 x{};
    for (int k = 0; k < 3; ++k) x[k] = n[0] * a[k] + n[1] * b[k] + n[2] * c[k] + n[3] * d[k];
    return x;
}

// The four weights sum to 1 for any parameters: at the centre each is 0.25, and at (-1, -1) the
// first is 0.25 * 2 * 2 = 1 and the rest are 0.
std::array<double, 4> bilinear(double xi, double eta) {
    std::array<double, 4> n{};
    for (int i = 0; i < 4; ++i) n[i] = 0.25 * (1.0 + kCornerXi[i] * xi) * (1.0 + kCornerEta[i] * eta);
    return n;
}

// Position and Jacobian vectors of the bilinear map of four points.
void bilinear_map(const std::array<V3, 4>& c, double xi, double eta, V3& x, V3& dxi, V3& deta) {
    const std::array<double, 4> n = bilinear(xi, eta);
    std::array<double, 4> nx{}, ne{};
    for (int i = 0; i < 4; ++i) {
        // Derivatives of the weights above; the cross product of the two mapped vectors has as its
        // length the surface area per unit of parameter area.
        nx[i] = 0.25 * kCornerXi[i] * (1.0 + kCornerEta[i] * eta);
        ne[i] = 0.25 * kCornerEta[i] * (1.0 + kCornerXi[i] * xi);
    }
    x = combine4(n, c[0], c[1], c[2], c[3]);
    dxi = combine4(nx, c[0], c[1], c[2], c[3]);
    deta = combine4(ne, c[0], c[1], c[2], c[3]);
}

// The pair context of one slave face.
struct SlaveFace {
    std::int32_t element = 0;
    std::int32_t face_no = 0;
    // Position in the slave surface's face list. It goes into the sub-cell's key, so reordering
    // the list changes the keys.
    std::int64_t ordinal = 0;
    // Runs parallel to points, entry by entry; weights computed from the points are assigned to
    // nodes by that shared index.
    std::vector<std::int32_t> node_ids;
    std::vector<V3> points;
    // Unit normal, turned away from the element's centroid for solids and left as the node order
    // gives it for shells; may be zero for a degenerate face.
    V3 ns{};
    // Stays false for two-point faces, which have no normal here.
    bool ns_valid = false;
    // Vector from the shell's mid-surface to its contact side, half the thickness long; zero for
    // all other elements.
    V3 shell_offset{};
};

// The mean of the points and the largest distance from it.
std::pair<V3, double> bounding_ball(const std::vector<V3>& points) {
    // Not the smallest ball, but one that surely holds all the points, which is what the
    // separation test needs. An empty list gives radius 0.
    const V3 centre = mean_of(points);
    double radius = 0.0;
    for (const V3& p : points) radius = std::max(radius, norm(sub(p, centre)));
    return {centre, radius};
}

// Whether two balls whose centres lie apart by d are seen apart along the
// unit normal n by far more than the clipping's tolerance: their shadows
// across n, and so the shadows of all they hold, do not meet.
bool clear_across(const V3& d, const V3& n, double radii) {
    // The part of d along n is removed first. With d = (3, 0, 5), n = (0, 0, 1) and radii summing
    // to 2, the distance across is 3 and the balls are clear; with d = (1, 0, 5) it is 1 and they
    // are not, however far apart they are along n.
    const V3 across = sub(d, scale(n, dot(d, n)));
    return norm(across) > (1.0 + 1e-6) * radii + 1e-300;
}

// Cuts slave faces into sub-cells and integrates them over the master faces. It keeps references
// to the search and the geometry, which must outlive it and stay unchanged, since the data per
// master face are computed once. Its const methods write to mutable caches and a scratch list, so
// one object must not serve two threads; each thread takes a copy.
class SubCellBuilder {
public:
    // The normal and the flatness of every master face, once per pair.
    SubCellBuilder(const MasterSearch& search, const SurfaceToSurfaceGeometry& g)
        : search_(search), g_(g), faces_(search.master.faces) {
        // No normal has been tested yet; the flag is needed because a zero normal could otherwise
        // match the zero stored in the cache.
        convex_known_.assign(faces_.size(), false);
        convex_normal_.assign(faces_.size(), V3{0.0, 0.0, 0.0});
        convex_.assign(faces_.size(), false);
        normals_.reserve(faces_.size());
        planar_.reserve(faces_.size());
        centres_.reserve(faces_.size());
        radii_.reserve(faces_.size());
        for (const MasterFaceData& m : faces_) {
            const V3 nm = master_face_normal(m);
            normals_.push_back(nm);
            const auto [centre, radius] = bounding_ball(m.coords);
            centres_.push_back(centre);
            radii_.push_back(radius);
            // The grid leaves out a face whose widened box is empty.
            bool unboxed = false;
            // The widened box is inverted in this direction, for instance when the box was never
            // filled from coordinates. Such faces are put back into the candidate list by hand.
            for (int d = 0; d < 3; ++d)
                unboxed = unboxed || m.bbox_min[d] - g_.search_radius > m.bbox_max[d] + g_.search_radius;
            if (unboxed) unboxed_.push_back(static_cast<std::int32_t>(centres_.size() - 1));
            double dmax = 0.0;
            for (const V3& q : m.coords) dmax = std::max(dmax, norm(sub(q, m.coords[0])));
            // A corner may leave the plane through the first corner by one percent of the largest
            // distance from it: 0.1 for a face 10 long. The second term keeps the limit above zero
            // for a face shrunk to a point.
            const double tol = 0.01 * dmax + 1e-12 * g_.typical_length;
            planar_.push_back(std::all_of(m.coords.begin(), m.coords.end(), [&](const V3& q) {
                return std::abs(dot(sub(q, m.coords[0]), nm)) <= tol;
            }));
        }
    }

    // The sub-cells of a face of three or four points.
    void face(const SlaveFace& f, std::vector<FsDualSubCell>& out) const {
        if (f.points.size() == 3)
            triangle(f, out);
        else
            quadrilateral(f, out);
    }

    void triangle(const SlaveFace& f, std::vector<FsDualSubCell>& out) const {
        // Joining the centroid to the edge midpoints splits the triangle into three quadrilaterals
        // of equal area: one of area 6 gives three cells of 2.
        const V3 centroid = mean_of(f.points);
        for (int i = 0; i < 3; ++i) {
            const V3& p = f.points[static_cast<std::size_t>(i)];
            const V3& next = f.points[static_cast<std::size_t>((i + 1) % 3)];
            const V3& prev = f.points[static_cast<std::size_t>((i + 2) % 3)];
            // The corners run round the cell without crossing, as both the clipping and the
            // bilinear map of the quadrature need.
            const ContactPolygon cell{p, midpoint(p, next), centroid, midpoint(prev, p)};
            const auto weights_at = [&](const V3& x) {
                const std::array<double, 3> w = triangle_weights(f.points[0], f.points[1], f.points[2], x);
                return std::vector<double>(w.begin(), w.end());
            };
            std::vector<CellPoint> points;
            // Clipping is tried first and quadrature covers the rest. A clip that returns true
            // with no points is still an answer: the cell meets no master face.
            if (!(f.ns_valid && g_.clip_sub_cells && clip_cell(f, cell, weights_at, points))) {
                // A clip that failed may have stored points for some faces already; keeping them
                // would count that area twice.
                points.clear();
                cell_quadrature(f, cell, weights_at, points);
            }
            condense(f, i, points, out);
        }
    }

    void quadrilateral(const SlaveFace& f, std::vector<FsDualSubCell>& out) const {
        const std::array<V3, 4> c{f.points[0], f.points[1], f.points[2], f.points[3]};
        const auto face_weights = [&](double xi, double eta) {
            const std::array<double, 4> n = bilinear(xi, eta);
            return std::vector<double>(n.begin(), n.end());
        };
        const auto map_point = [&](double xi, double eta) {
            V3 x{}, a{}, b{};
            bilinear_map(c, xi, eta, x, a, b);
            return x;
        };
        // The clip works on flat convex cells, so a warped or re-entrant quadrilateral goes to
        // quadrature for all four of its cells.
        const bool clip = f.ns_valid && g_.clip_sub_cells && f.points.size() == 4 && planar_face(f) &&
                          is_convex_projection(f.points, f.ns);
        // Slave weights of a clipped point: the face weights of its foot on the slave face itself.
        const auto projected_weights = [&](const V3& x) {
            std::vector<double> w;
            V3 n{};
            double gap = 0.0;
            // Empty weights mark a point without a foot on the slave face, and the overlap
            // integration then drops that point.
            if (!project_node_to_face_3d(x, f.points, w, n, gap)) w.clear();
            return w;
        };
        for (int i = 0; i < 4; ++i) {
            const double xc = kCornerXi[i], ec = kCornerEta[i];
            // Neighbours are taken round the face, i + 1 and i + 3 modulo 4, which relies on the
            // order of the corner tables. For corner 0 at (-1, -1) the cell runs through (-1, -1),
            // (0, -1), (0, 0) and (-1, 0).
            const double xn = kCornerXi[(i + 1) % 4], en = kCornerEta[(i + 1) % 4];
            const double xp = kCornerXi[(i + 3) % 4], ep = kCornerEta[(i + 3) % 4];
            const ContactPolygon cell{map_point(xc, ec), map_point(0.5 * (xc + xn), 0.5 * (ec + en)),
                                      map_point(0.0, 0.0), map_point(0.5 * (xc + xp), 0.5 * (ec + ep))};
            std::vector<CellPoint> points;
            if (!(clip && clip_cell(f, cell, projected_weights, points))) {
                points.clear();
                // The smaller of the corner's parameter and 0 is the lower bound of its quadrant:
                // corner 1 at (1, -1) gives xi0 = 0 and eta0 = -1, hence [0, 1] x [-1, 0].
                quadrant_quadrature(f, c, cell, std::min(xc, 0.0), std::min(ec, 0.0), face_weights, points);
            }
            condense(f, i, points, out);
        }
    }

private:
    // Every point within 0.05 of the face's size of the plane through its
    // centroid normal to ns.
    bool planar_face(const SlaveFace& f) const {
        // Written as a negated comparison so that a NaN normal is refused as well as a zero one.
        if (!(norm(f.ns) > 1e-14)) return false;
        double dmax = 0.0;
        for (const V3& p : f.points) dmax = std::max(dmax, norm(sub(p, f.points[0])));
        const V3 centre = mean_of(f.points);
        const double tol = 0.05 * dmax + 1e-12 * g_.typical_length;
        return std::all_of(f.points.begin(), f.points.end(),
                           [&](const V3& p) { return std::abs(dot(sub(p, centre), f.ns)) <= tol; });
    }

    // Whether the master face is a convex projection along the slave face's
    // normal: once per normal, for the sub-cells of a face share it, and so
    // do the faces of a flat slave surface.
    bool convex_along(std::size_t index, const SlaveFace& f) const {
        // One normal is remembered per master face and compared exactly, so a slave face with
        // another normal replaces the entry and the test runs again.
        if (!convex_known_[index] || convex_normal_[index] != f.ns) {
            convex_known_[index] = true;
            convex_normal_[index] = f.ns;
            convex_[index] = is_convex_projection(faces_[index].coords, f.ns);
        }
        return convex_[index];
    }

    // Exact integration of the cell over the master faces it overlaps; false
    // when the clipping is not trusted and the cell needs quadrature.
    template <class Weights>
    bool clip_cell(const SlaveFace& f, const ContactPolygon& cell, const Weights& slave_weights_at,
                   std::vector<CellPoint>& points) const {
        // Scale for judging overlaps: slivers and coincident faces are measured against the area
        // of the whole cell.
        const double cell_area = planar_polygon_area(cell);
        V3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
        for (const V3& p : cell)
            for (int d = 0; d < 3; ++d) {
                lo[d] = std::min(lo[d], p[d]);
                hi[d] = std::max(hi[d], p[d]);
            }
        const double R = g_.search_radius;
        const auto [cell_centre, cell_radius] = bounding_ball(cell);
        const double ns_length = norm(f.ns);
        // The clipping's tolerance is measured along f.ns: the shortcut is
        // taken only where it is about a unit long.
        const bool ns_unit = ns_length > 0.5 && ns_length < 2.0;
        const V3 unit_ns = ns_unit ? scale(f.ns, 1.0 / ns_length) : V3{0.0, 0.0, 0.0};
        std::vector<ContactPolygon> accepted;
        std::vector<V3> accepted_points;
        bool reached = false;
        bool uncertain = false;
        // The faces whose widened box can meet the cell's, in scan order.
        std::vector<std::int32_t>& near = candidates_;
        // The grid serves only if it was built with the same radius, as its cells hold boxes
        // widened by it. If it is missing or declines, all faces are scanned.
        const bool gridded = search_.grid != nullptr && search_.grid->radius == R &&
                             master_grid_box_candidates(*search_.grid, lo, hi, near);
        if (gridded && !unboxed_.empty()) {
            near.insert(near.end(), unboxed_.begin(), unboxed_.end());
            // Ascending order is restored after the insertion because an overlap is compared with
            // those accepted before it: of two coincident faces the first visited is integrated.
            std::sort(near.begin(), near.end());
        }
        const std::size_t count = gridded ? near.size() : faces_.size();
        for (std::size_t at = 0; at < count; ++at) {
            const std::size_t index = gridded ? static_cast<std::size_t>(near[at]) : at;
            const MasterFaceData& m = faces_[index];
            // Two-point master faces have no area to clip against.
            if (m.coords.size() < 3) continue;
            bool outside = false;
            for (int d = 0; d < 3 && !outside; ++d)
                outside = m.bbox_min[d] - R > hi[d] || m.bbox_max[d] + R < lo[d];
            if (outside) continue;
            const V3& nm = normals_[index];
            if (norm(nm) < 1e-14) continue;
            // Cosine between the normals, -1 for faces looking straight at each other.
            const double c = dot(nm, f.ns);
            // Facing within about 5.7 degrees (cosine 0.995) is close enough to clip. A face
            // tilted further but still facing the cell, down to a cosine of 0.1, makes the whole
            // cell uncertain, so that quadrature takes it; the rest are side or averted faces and
            // are ignored.
            if (c > -0.995) {
                if (c < -0.1) uncertain = true;
                continue;
            }
            // A warped face, or one not convex as seen along the slave normal, cannot be clipped
            // reliably, so the cell falls to quadrature even if other faces were clipped.
            if (!planar_[index] || !convex_along(index, f)) {
                uncertain = true;
                continue;
            }
            // Set before the overlap is known: a suitable face nearby that does not cover the cell
            // still lets the clip report an empty result as final.
            reached = true;
            // Most faces in the box lie beside the cell: their clip is empty.
            // Those whose ball lies clear of the cell's across the normal
            // are passed over without a test, as the test would.
            if (ns_unit && clear_across(sub(centres_[index], cell_centre), unit_ns,
                                                  cell_radius + radii_[index]))
                continue;
            if (planar_cell_misses_face(cell, m.coords, f.ns)) continue;
            const ContactPolygon overlap = clip_planar_cell_to_face(cell, m.coords, f.ns);
            // Neighbouring faces that share an edge with the cell leave slivers of rounding size,
            // which are not worth integrating.
            if (planar_polygon_area(overlap) <= 1e-12 * cell_area) continue;
            const int kind = projection_overlap_kind(overlap, m.coords[0], accepted, accepted_points, f.ns, cell_area);
            if (kind == 1) continue;  // already integrated on a coincident face
            if (kind == 2) {
                // The new overlap conflicts with earlier ones in a way the clip cannot settle, so
                // everything gathered is dropped and quadrature takes the cell.
                points.clear();
                return false;
            }
            integrate_overlap(static_cast<std::int32_t>(index), nm, overlap, slave_weights_at, points);
            accepted.push_back(overlap);
            accepted_points.push_back(m.coords[0]);
        }
        // With no suitable face met, or one that was skipped as uncertain, the points gathered
        // here are not used: the caller clears them and starts the quadrature.
        return reached && !uncertain;
    }

    template <class Weights>
    void integrate_overlap(std::int32_t index, const V3& nm, const ContactPolygon& overlap,
                           const Weights& slave_weights_at, std::vector<CellPoint>& points) const {
        const MasterFaceData& m = faces_[static_cast<std::size_t>(index)];
        const double L = g_.typical_length;
        const auto others = search_.master.faces_by_element.find(m.element);
        std::vector<double> mw;
        // The overlap is split into a fan of triangles about its first corner; a polygon of five
        // corners gives three. An overlap of fewer than three corners gives none.
        for (std::size_t k = 1; k + 1 < overlap.size(); ++k) {
            const V3& a = overlap[0];
            const V3& b = overlap[k];
            const V3& c = overlap[k + 1];
            const double area = 0.5 * norm(cross(sub(b, a), sub(c, a)));
            if (area < 1e-16) continue;
            for (int r = 0; r < 3; ++r) {
                // Barycentric (2/3, 1/6, 1/6) and its rotations.
                const V3& major = r == 0 ? a : (r == 1 ? b : c);
                // Half the major corner plus a sixth of each corner: the major one gets 1/2 + 1/6
                // = 2/3 and the others 1/6. The three points share the triangle's area equally and
                // integrate quadratic functions exactly.
                const V3 x = add(scale(major, 0.5), scale(add(add(a, b), c), 1.0 / 6.0));
                V3 n{};
                double gap = 0.0;
                if (!project_node_to_face_3d(x, m.coords, mw, n, gap)) continue;
                // The projection may return the normal of either side. It is turned to agree with
                // the face's stored normal, and the gap changes sign with it, so that negative
                // keeps meaning penetration.
                if (dot(n, nm) < 0.0) {
                    n = scale(n, -1.0);
                    gap = -gap;
                }
                // A point deeper than 0.8 of the typical length is taken to belong to another part
                // of the body: for a length of 10, a gap of -8.5 is dropped and one of -7 kept.
                if (gap < -0.8 * L) continue;
                if (gap < 0.0 && others != search_.master.faces_by_element.end() &&
                    closer_to_other_face(index, others->second, x, gap))
                    continue;
                std::vector<double> sw = slave_weights_at(x);
                if (sw.empty()) continue;
                // The master weights are copied, not moved, because the buffer is filled again for
                // the next point.
                points.push_back({index, area / 3.0, gap, std::move(sw), n, mw});
            }
        }
    }

    // A penetrating point that lies nearer to another face of the same master
    // element belongs to that face.
    bool closer_to_other_face(std::int32_t index, const std::vector<std::int32_t>& siblings, const V3& x,
                              double gap) const {
        // Keeps rounding from handing a point over when two faces are equally near; the floor of
        // 1e-4 holds for very small models.
        const double tol = 1e-9 * std::max(g_.typical_length, 1e-4);
        for (const std::int32_t other : siblings) {
            if (other == index) continue;
            const MasterFaceData& f = faces_[static_cast<std::size_t>(other)];
            // Distance to the plane of the other face, not to its outline; negative means behind
            // it.
            const double d = dot(sub(x, f.coords[0]), normals_[static_cast<std::size_t>(other)]);
            // With a gap of -0.3 and the point 0.1 behind the other face, 0.1 < 0.3 and the point
            // is left to that face, which is integrated in its own turn if it faces the cell.
            if (d < 0.0 && -d < -gap - tol) return true;
        }
        return false;
    }

    std::optional<V3> search_direction(const SlaveFace& f) const {
        // Without a slave normal the master search runs without a preferred direction.
        return f.ns_valid ? std::optional<V3>(f.ns) : std::nullopt;
    }

    template <class Weights>
    void cell_quadrature(const SlaveFace& f, const ContactPolygon& cell, const Weights& slave_weights_at,
                         std::vector<CellPoint>& points) const {
        const std::array<V3, 4> c{cell[0], cell[1], cell[2], cell[3]};
        const std::optional<V3> direction = search_direction(f);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                V3 x{}, a{}, b{};
                bilinear_map(c, kCellAbscissa[i], kCellAbscissa[j], x, a, b);
                // Area of the point: the parameter weights sum to 4, and the cross product turns
                // them into surface area. On a unit square cell its length is 0.25, so the weights
                // add up to 1.
                const double w = kCellWeight[i] * kCellWeight[j] * norm(cross(a, b));
                CellPoint p;
                // Points that find no master face are left out, so the cell's area later counts
                // just the part that has a partner.
                if (!find_contact_master_face(search_, x, p.face, p.gap, p.normal, p.master_weights, direction) ||
                    p.face < 0)
                    continue;
                p.weight = w;
                p.slave_weights = slave_weights_at(x);
                points.push_back(std::move(p));
            }
    }

    // Gauss squares over the quadrant [xi0, xi0 + 1] x [eta0, eta0 + 1] of the
    // face's parameters: one square where the corners agree on one master face.
    template <class Weights>
    void quadrant_quadrature(const SlaveFace& f, const std::array<V3, 4>& c, const ContactPolygon& corners,
                             double xi0, double eta0, const Weights& face_weights,
                             std::vector<CellPoint>& points) const {
        const std::optional<V3> direction = search_direction(f);
        int found = 0;
        std::vector<std::int32_t> distinct;
        // The four corners are probes: they decide how finely to integrate but add nothing to the
        // result.
        for (const V3& x : corners) {
            std::int32_t face = -1;
            double gap = 0.0;
            V3 n{};
            std::vector<double> w;
            if (!find_contact_master_face(search_, x, face, gap, n, w, direction) || face < 0) continue;
            ++found;
            if (std::find(distinct.begin(), distinct.end(), face) == distinct.end()) distinct.push_back(face);
        }
        // One square of 2 x 2 points is enough when all corners hit the same face, and is also
        // used when none hits, as inner points still may. A mixed answer means a master edge
        // crosses the cell, so 4 x 4 squares with 64 points are used.
        const int squares = (found == 0 || found == 4) && distinct.size() < 2 ? 1 : 4;
        // Half the width of a square in parameters. With four squares it is 0.125, and the centres
        // lie at 0.125, 0.375, 0.625 and 0.875 from the quadrant's lower bound.
        const double half = 1.0 / (2.0 * squares);
        for (int p = 0; p < squares; ++p)
            for (int q = 0; q < squares; ++q) {
                const double xc = xi0 + (2.0 * p + 1.0) * half;
                const double ec = eta0 + (2.0 * q + 1.0) * half;
                for (const double gx : {-kQuadrantAbscissa, kQuadrantAbscissa})
                    for (const double ge : {-kQuadrantAbscissa, kQuadrantAbscissa}) {
                        const double xi = xc + gx * half;
                        const double eta = ec + ge * half;
                        V3 x{}, a{}, b{};
                        bilinear_map(c, xi, eta, x, a, b);
                        CellPoint point;
                        if (!find_contact_master_face(search_, x, point.face, point.gap, point.normal,
                                                      point.master_weights, direction) ||
                            point.face < 0)
                            continue;
                        // The Gauss weights are 1, so half * half is left from the scaling: 4
                        // points of 0.25 or 64 of 1/64, a parameter area of 1 for the quadrant
                        // either way.
                        point.weight = half * half * norm(cross(a, b));
                        // The parameters of the point are known here, so no projection onto the
                        // slave face is needed.
                        point.slave_weights = face_weights(xi, eta);
                        points.push_back(std::move(point));
                    }
            }
    }

    void condense(const SlaveFace& f, int local, const std::vector<CellPoint>& points,
                  std::vector<FsDualSubCell>& out) const {
        // No points means no master opposite the cell, and then no record is written for this
        // corner.
        if (points.empty()) return;
        std::vector<std::pair<std::int32_t, double>> by_face;  // first appearance order
        double total = 0.0;
        for (const CellPoint& p : points) {
            total += p.weight;
            auto it = std::find_if(by_face.begin(), by_face.end(), [&](const auto& e) { return e.first == p.face; });
            if (it == by_face.end())
                by_face.emplace_back(p.face, p.weight);
            else
                it->second += p.weight;
        }
        if (total < 1e-16) return;
        std::size_t dominant = 0;
        // Strictly greater, so of two faces with equal area the one met first wins.
        for (std::size_t k = 1; k < by_face.size(); ++k)
            if (by_face[k].second > by_face[dominant].second) dominant = k;
        // The dominant face just names the record; the nodes and weights below are gathered from
        // all the faces the points hit.
        const MasterFaceData& master = faces_[static_cast<std::size_t>(by_face[dominant].first)];
        FsDualSubCell cell;
        cell.slave_node = f.node_ids[static_cast<std::size_t>(local)];
        cell.slave_face_nodes = f.node_ids;
        const std::size_t weight_count = f.points.size() == 3 ? 3 : 4;
        // Six-point or longer lists would not match the weights, so the count is fixed to the
        // corners the weights were computed for.
        cell.slave_weights.assign(weight_count, 0.0);
        cell.master_element = master.element;
        cell.master_face_no = master.face_no;
        cell.slave_element = f.element;
        cell.slave_face_no = f.face_no;
        V3 normal_sum{0.0, 0.0, 0.0};
        double gap_sum = 0.0;
        cell.min_gap = 1e300;
        cell.max_gap = -1e300;
        for (const CellPoint& p : points) {
            const MasterFaceData& face = faces_[static_cast<std::size_t>(p.face)];
            for (std::size_t k = 0; k < weight_count && k < p.slave_weights.size(); ++k) {
                // Accumulated times area here and divided by the total after the loop, so the
                // slave weights of the record are averages.
                cell.slave_weights[k] += p.weight * p.slave_weights[k];
                // A node's entry starts as a zero vector and collects the point normals weighted
                // by area and by the node's share.
                V3& d = cell.slave_direction[f.node_ids[k]];
                d = add(d, scale(p.normal, p.weight * p.slave_weights[k]));
            }
            for (std::size_t k = 0; k < face.node_ids.size() && k < p.master_weights.size(); ++k) {
                // Master weights and both sets of directions stay integrals over the area, unlike
                // the slave weights. Records can then be merged by plain addition, and the
                // division by area comes when the contact point is made.
                cell.master_node_weight[face.node_ids[k]] += p.weight * p.master_weights[k];
                V3& d = cell.master_direction[face.node_ids[k]];
                d = add(d, scale(p.normal, p.weight * p.master_weights[k]));
            }
            normal_sum = add(normal_sum, scale(p.normal, p.weight));
            gap_sum += p.weight * p.gap;
            cell.min_gap = std::min(cell.min_gap, p.gap);
            cell.max_gap = std::max(cell.max_gap, p.gap);
        }
        for (double& w : cell.slave_weights) w /= total;
        // Normals that cancel each other leave a zero vector here, not an error.
        cell.normal = unit_or_zero(normal_sum);
        cell.mean_gap = gap_sum / total;
        cell.area = total;
        cell.shell_offset = f.shell_offset;
        // Distinct for every corner of every face, since the corner number stays below 16: face 0,
        // corner 0 gives 17, and face 2, corner 3 gives 32 + 17 + 3 = 52. It depends on the face's
        // position in the list and not on the geometry.
        cell.cell_key = f.ordinal * 16 + 17 + local;
        out.push_back(std::move(cell));
    }

    const MasterSearch& search_;
    const SurfaceToSurfaceGeometry& g_;
    const std::vector<MasterFaceData>& faces_;
    // One entry per master face, as for the flatness, centres and radii below; all are indexed
    // like faces_.
    std::vector<V3> normals_;
    std::vector<bool> planar_;
    std::vector<V3> centres_;  // of each master face's bounding ball
    std::vector<double> radii_;
    // Indices of the master faces the grid does not hold, ascending.
    std::vector<std::int32_t> unboxed_;
    // Scratch list of one clip, kept to reuse its memory.
    mutable std::vector<std::int32_t> candidates_;
    // With the two lists below, the last slave normal tested on each master face and its outcome.
    mutable std::vector<bool> convex_known_;
    mutable std::vector<V3> convex_normal_;
    mutable std::vector<bool> convex_;
};

// Parameter intervals of the segment that two-node master faces cover.
std::vector<std::pair<double, double>> segment_coverage(const Model& model, const SlaveFace& f,
                                                        const MasterSurfaceData& master, double R) {
    const V3& p0 = f.points[0];
    const V3& p1 = f.points[1];
    const double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
    const double l2 = dx * dx + dy * dy;
    const bool plane = plane_solid(model.elements.at(f.element).type);
    const bool has_segments = std::any_of(master.faces.begin(), master.faces.end(), [](const MasterFaceData& m) {
        return m.node_ids.size() == 2 && m.coords.size() == 2;
    });
    // Coverage makes sense for plane solids against two-point master faces. In other cases, and
    // for a segment of no length, the whole segment is reported as covered.
    if (!(plane && std::sqrt(l2) > 1e-16 && has_segments)) return {{0.0, 1.0}};
    const double bx0 = std::min(p0[0], p1[0]) - R, bx1 = std::max(p0[0], p1[0]) + R;
    const double by0 = std::min(p0[1], p1[1]) - R, by1 = std::max(p0[1], p1[1]) + R;
    std::vector<std::pair<double, double>> list;
    for (const MasterFaceData& m : master.faces) {
        if (m.node_ids.size() != 2 || m.coords.size() != 2) continue;
        const double mx0 = std::min(m.coords[0][0], m.coords[1][0]), mx1 = std::max(m.coords[0][0], m.coords[1][0]);
        const double my0 = std::min(m.coords[0][1], m.coords[1][1]), my1 = std::max(m.coords[0][1], m.coords[1][1]);
        if (mx1 < bx0 || mx0 > bx1 || my1 < by0 || my0 > by1) continue;
        // Parameters of the master ends along the slave segment, 0 at its first point. For a
        // segment from (0, 0) to (4, 0) and a master from (3, 0.1) to (1, 0.1) they are 12/16 =
        // 0.75 and 4/16 = 0.25, so the interval is [0.25, 0.75] whichever way the master runs.
        double s[2];
        for (int k = 0; k < 2; ++k)
            s[k] = ((m.coords[k][0] - p0[0]) * dx + (m.coords[k][1] - p0[1]) * dy) / l2;
        const double lo = std::max(0.0, std::min(s[0], s[1]));
        const double hi = std::min(1.0, std::max(s[0], s[1]));
        // A master standing upright on the segment, or lying wholly beyond an end, covers nothing.
        if (lo + 1e-12 < hi) list.emplace_back(lo, hi);
    }
    // Merging compares each interval with the last merged one alone, so they must come in order of
    // their start. [0, 0.5] and [0.5, 1] become [0, 1].
    std::sort(list.begin(), list.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& iv : list) {
        if (!merged.empty() && iv.first <= merged.back().second + 1e-9)
            merged.back().second = std::max(merged.back().second, iv.second);
        else
            merged.push_back(iv);
    }
    return merged;
}

void integrate_segment(PairEvaluation& pe, const SlaveFace& f, const MasterSearch& search, double R) {
    const Model& model = pe.model;
    const std::string& type = model.elements.at(f.element).type;
    const double thickness = plane_solid(type) ? element_section_thickness(model, f.element, 1.0) : 1.0;
    const V3& p0 = f.points[0];
    const V3& p1 = f.points[1];
    const double length = std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
    const auto coverage = segment_coverage(model, f, search.master, R);
    // Gauss points are used when the segment is covered in one piece from end to end, or when the
    // master ends short of both slave ends. With one end covered and the other not, with a hole
    // between two covered ends, or with no coverage, the contact is taken at the two nodes.
    const bool gauss = !coverage.empty() &&
                       ((coverage.size() == 1 && coverage[0].first <= 1e-9 && coverage[0].second >= 0.999999999) ||
                        (coverage.front().first > 1e-9 && coverage.back().second < 0.999999999));
    const SlaveSegmentContext context{search, std::nullopt, f.element, f.face_no, f.node_ids, f.shell_offset};
    if (gauss) {
        for (std::size_t k = 0; k < coverage.size(); ++k) {
            const auto [lo, hi] = coverage[k];
            for (int j = 0; j < 3; ++j) {
                // Moves the abscissa from [-1, 1] to the interval, as a parameter along the
                // segment.
                const double s = lo + (hi - lo) * (1.0 + kSegmentAbscissa[j]) / 2.0;
                const V3 x = add(scale(p0, 1.0 - s), scale(p1, s));
                // The rule's weights sum to 2, so the points of an interval add up to its area:
                // for [0.25, 0.75] on a length of 4 with unit thickness, 0.5 * 4 = 2.
                const double w = (hi - lo) * thickness * length / 2.0 * kSegmentWeight[j];
                evaluate_segment_contact_point(pe, context, x, {1.0 - s, s}, w,
                                               static_cast<std::int32_t>(3 * k) + j);
            }
        }
        return;
    }
    // Each end carries half the segment's area with all the weight on its own node. The numbers
    // 100 and 101 tell these points from the Gauss points, which count from 0.
    for (int e = 0; e < 2; ++e)
        evaluate_segment_contact_point(pe, context, e == 0 ? p0 : p1, e == 0 ? std::vector<double>{1.0, 0.0}
                                                                             : std::vector<double>{0.0, 1.0},
                                       thickness * length / 2.0, 100 + e);
}

// Face nodes and current positions, with shells moved to their contact side;
// false for faces the route passes over.
bool slave_face_of(const Model& model, const SurfaceDef& slave, std::size_t ordinal,
                   const SurfaceToSurfaceGeometry& g, SlaveFace& f) {
    // The lists in f are appended to, so the caller must pass a fresh SlaveFace for each face.
    const auto [eid, face] = slave.faces[ordinal];
    const auto it = model.elements.find(eid);
    if (it == model.elements.end()) return false;
    const Element& e = it->second;
    const std::vector<std::int32_t> pos =
        e.nodes.size() == 2 ? std::vector<std::int32_t>{0, 1} : element_face_local_nodes(e.type, face);
    if (pos.size() < 2) return false;
    // A solid face shared with a neighbouring element lies inside the body and cannot touch the
    // master.
    if (is_solid(e.type) && pos.size() >= 3 && g.interior_faces.count(make_solid_face_key(e, pos))) return false;
    f.element = eid;
    f.face_no = face;
    f.ordinal = static_cast<std::int64_t>(ordinal);
    for (const std::int32_t k : pos) {
        if (k < 0 || k >= static_cast<std::int32_t>(e.nodes.size())) continue;
        f.node_ids.push_back(e.nodes[static_cast<std::size_t>(k)]);
        f.points.push_back(g.position(e.nodes[static_cast<std::size_t>(k)]));
    }
    if (f.points.size() < 2) return false;
    if (is_shell(e.type)) {
        // A missing sign counts as the positive side.
        const int side = ordinal < slave.face_signs.size() && slave.face_signs[ordinal] < 0 ? -1 : 1;
        const double t = element_section_thickness(model, eid, 0.0);
        if (f.points.size() >= 3) {
            // Taken from the mid-surface points, before they are moved to the contact side below.
            const V3 n0 = unit_or_zero(cross(sub(f.points[1], f.points[0]), sub(f.points.back(), f.points[0])));
            // With side -1 and a thickness of 0.2 the offset is -0.1 times the normal.
            f.shell_offset = scale(n0, side * t / 2.0);
        }
        offset_shell_surface_coords(f.points, side, t);
    }
    if (f.points.size() >= 3) {
        f.ns_valid = true;
        const std::vector<V3>& p = f.points;
        // A quadrilateral uses its diagonals, which gives a mean normal even when the four points
        // do not lie in one plane.
        f.ns = unit_or_zero(p.size() == 3 ? cross(sub(p[1], p[0]), sub(p[2], p[0]))
                                          : cross(sub(p[2], p[0]), sub(p[3], p[1])));
        if ((is_solid(e.type) || plane_solid(e.type)) && e.nodes.size() >= 4) {
            std::vector<V3> element_points;
            for (const std::int32_t n : e.nodes) element_points.push_back(g.position(n));
            // Seen from the element's centroid, the face's centroid lies outward; a normal
            // pointing the other way is turned. The facing test of the clipping depends on this
            // sense.
            if (dot(f.ns, sub(mean_of(p), mean_of(element_points))) < 0.0) f.ns = scale(f.ns, -1.0);
        }
    }
    return true;
}

double offset_length(const FsDualSubCell& c) { return norm(c.shell_offset); }

std::vector<V3> directions_of(const std::vector<std::int32_t>& nodes, const std::map<std::int32_t, V3>& sums,
                              double area) {
    std::vector<V3> list;
    for (const std::int32_t n : nodes) {
        const auto it = sums.find(n);
        // All or nothing: one node without a direction empties the list, so that the entries can
        // be matched to the nodes by index.
        if (it == sums.end()) return {};
        list.push_back(scale(it->second, 1.0 / area));
    }
    return list;
}

// The point of a group of sub-cells: master weights and per-node directions
// per unit area, each slave node paired with its own direction.
WeightedContactPoint point_of(const std::vector<std::int32_t>& slave_nodes, const std::vector<double>& slave_weights,
                              const std::map<std::int32_t, double>& master_node_weight,
                              const std::map<std::int32_t, V3>& slave_direction,
                              const std::map<std::int32_t, V3>& master_direction, double area) {
    WeightedContactPoint w;
    w.slave_nodes = slave_nodes;
    w.slave_weights = slave_weights;
    for (const auto& [node, weight] : master_node_weight) {
        w.master_nodes.push_back(node);
        w.master_weights.push_back(weight / area);
    }
    std::vector<V3> sd = directions_of(slave_nodes, slave_direction, area);
    std::vector<V3> md = directions_of(w.master_nodes, master_direction, area);
    // Directions per node are passed on when both sides have them in full; otherwise the point
    // keeps none and has just its common normal.
    if (!sd.empty() && !md.empty()) {
        w.slave_normals = std::move(sd);
        w.master_normals = std::move(md);
    }
    w.area = area;
    return w;
}

// Linear means small displacements, no inelastic or rate-dependent material and material tables of
// at most one row, so that no property varies along a table.
bool model_is_linear(const Model& model) {
    if (model.nlgeom) return false;
    for (const auto& [name, m] : model.materials) {
        if (m.inelastic || m.creep || m.hyperelastic || m.hyperfoam || m.viscoelastic) return false;
        if (m.youngs_modulus_table.size() > 1 || m.poisson_ratio_table.size() > 1 || m.expansion_table.size() > 1 ||
            m.anisotropic_table.size() > 1)
            return false;
        for (const auto& t : m.expansion_ortho_tables)
            if (t.size() > 1) return false;
    }
    return true;
}

}  // namespace

// Weights of the point in the plane of the triangle, from the normal equations of its two edges;
// the distance from the plane drops out. For corners (0,0,0), (1,0,0), (0,1,0) and x = (0.25, 0.5,
// 7) the result is 0.25, 0.25, 0.5. Outside the triangle a weight turns negative, and the sum
// stays 1.
std::array<double, 3> triangle_weights(const V3& p0, const V3& p1, const V3& p2, const V3& x) {
    const V3 e1 = sub(p1, p0);
    const V3 e2 = sub(p2, p0);
    const V3 d = sub(x, p0);
    const double a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2);
    const double det = a * c - b * b;
    // A triangle without area, or with NaN coordinates, puts all the weight on its first corner.
    if (!(std::abs(det) > 1e-30)) return {1.0, 0.0, 0.0};
    const double w1 = (c * dot(e1, d) - b * dot(e2, d)) / det;
    const double w2 = (a * dot(e2, d) - b * dot(e1, d)) / det;
    return {1.0 - w1 - w2, w1, w2};
}

namespace {

// Below this many slave faces the sub-cells are not worth waking a team for.
constexpr std::size_t kSharedFacesFrom = 512;
// Pieces are handed out one at a time, so threads with cheap faces take more of them: 512 faces
// make 8 pieces.
constexpr std::size_t kFacesPerPiece = 64;

// The sub-cells of the 3-D faces in pieces of consecutive faces, each piece
// by one thread with a builder of its own (the builder's caches change no
// result), joined in face order: the list a single walk gives. Empty and
// false where a face is a segment, whose evaluation goes into the pair.
bool build_sub_cells_shared(const Model& model, const SurfaceDef& slave, const SubCellBuilder& builder,
                            const SurfaceToSurfaceGeometry& g, std::vector<FsDualSubCell>& cells) {
    const std::size_t faces = slave.faces.size();
    // Rounded up, so 130 faces give three pieces, the last with 2 faces.
    const std::size_t pieces = (faces + kFacesPerPiece - 1) / kFacesPerPiece;
    std::vector<std::vector<FsDualSubCell>> piece_cells(pieces);
    std::vector<std::exception_ptr> failures(pieces);
    // Raised by the first thread that meets a two-point face. The others may see it late and do
    // needless work, but the result is judged after the parallel region has ended.
    std::atomic<bool> segment{false};
#pragma omp parallel
    {
        // Each thread needs its own copy because the const methods write to the caches. The
        // position function, the search and the model are still shared and so must bear concurrent
        // calls.
        const SubCellBuilder own = builder;
#pragma omp for schedule(dynamic, 1)
        for (long long piece = 0; piece < static_cast<long long>(pieces); ++piece) {
            const std::size_t k = static_cast<std::size_t>(piece);
            // An exception must not leave an OpenMP region, so it is stored under its piece and
            // thrown again outside.
            try {
                const std::size_t end = std::min(faces, (k + 1) * kFacesPerPiece);
                for (std::size_t ordinal = k * kFacesPerPiece; ordinal < end && !segment.load(std::memory_order_relaxed);
                     ++ordinal) {
                    SlaveFace f;
                    if (!slave_face_of(model, slave, ordinal, g, f)) continue;
                    if (f.points.size() == 2) {
                        segment.store(true, std::memory_order_relaxed);
                        break;
                    }
                    own.face(f, piece_cells[k]);
                }
            } catch (...) {
                failures[k] = std::current_exception();
            }
        }
    }
    // The failure of the lowest piece is the one reported, whichever thread failed first.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    // The output list is untouched up to here, so the caller can start over with the single walk.
    if (segment.load()) return false;
    std::size_t total = 0;
    for (const auto& list : piece_cells) total += list.size();
    cells.reserve(total);
    for (auto& list : piece_cells) {
        for (FsDualSubCell& c : list) cells.push_back(std::move(c));
        // Swapping with an empty list frees the piece's memory right away, so the joined list and
        // all the pieces are not held in full together.
        std::vector<FsDualSubCell>().swap(list);
    }
    return true;
}

}  // namespace

std::vector<FsDualSubCell> build_dual_sub_cells(PairEvaluation& pe, const SurfaceDef& slave,
                                                const MasterSearch& search, const SurfaceToSurfaceGeometry& g) {
    std::vector<FsDualSubCell> cells;
    const SubCellBuilder builder(search, g);
    // On false the walk below does the whole surface again from its first face.
    if (slave.faces.size() >= kSharedFacesFrom && omp_get_max_threads() > 1 &&
        build_sub_cells_shared(pe.model, slave, builder, g, cells))
        return cells;
    for (std::size_t ordinal = 0; ordinal < slave.faces.size(); ++ordinal) {
        SlaveFace f;
        if (!slave_face_of(pe.model, slave, ordinal, g, f)) continue;
        if (f.points.size() == 2)
            integrate_segment(pe, f, search, g.search_radius);
        else
            builder.face(f, cells);
    }
    return cells;
}

void evaluate_dual_sub_cells(PairEvaluation& pe, const std::vector<FsDualSubCell>& cells, double L) {
    std::vector<WeightedContactPoint> gathered;
    // Slave nodes in order of first appearance; the map sorts by node number, and walking it would
    // change the order in which points are evaluated.
    std::vector<std::int32_t> order;
    std::map<std::int32_t, std::vector<std::size_t>> by_node;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        auto [it, fresh] = by_node.try_emplace(cells[k].slave_node);
        if (fresh) order.push_back(cells[k].slave_node);
        it->second.push_back(k);
    }
    const double offset_tol = 1e-9 * std::max(1.0, L);
    for (const std::int32_t node : order) {
        const std::vector<std::size_t>& list = by_node[node];
        std::vector<bool> grouped(list.size(), false);
        // Each round takes the largest sub-cell left as seed and gathers what fits it. The seed
        // passes its own tests, so every round removes at least one and the loop ends.
        for (;;) {
            std::optional<std::size_t> seed;
            for (std::size_t k = 0; k < list.size(); ++k)
                if (!grouped[k] && (!seed || cells[list[k]].area > cells[list[*seed]].area)) seed = k;
            if (!seed) break;
            const FsDualSubCell& s = cells[list[*seed]];
            const double seed_offset = offset_length(s);
            std::vector<std::size_t> group;
            for (std::size_t k = 0; k < list.size(); ++k) {
                if (grouped[k]) continue;
                const FsDualSubCell& c = cells[list[k]];
                // Sub-cells at right angles, as on both sides of a block's edge, have a product of
                // 0 and stay together; those looking opposite ways are kept apart.
                if (dot(c.normal, s.normal) < -0.05) continue;
                // Shell sub-cells are joined when their offsets have the same length and point to
                // the same side, so the top and bottom of a shell never share a lever arm.
                if (std::abs(offset_length(c) - seed_offset) > offset_tol) continue;
                if (seed_offset > 1e-16 && !(dot(c.shell_offset, s.shell_offset) > 0.0)) continue;
                grouped[k] = true;
                group.push_back(list[k]);
            }
            // A lone sub-cell keeps its own averages and key and needs no summing.
            if (group.size() == 1) {
                const FsDualSubCell& c = cells[group[0]];
                WeightedContactPoint w = point_of(c.slave_face_nodes, c.slave_weights, c.master_node_weight,
                                                  c.slave_direction, c.master_direction, c.area);
                w.master_element = c.master_element;
                w.master_face = c.master_face_no;
                w.slave_element = c.slave_element;
                w.slave_face = c.slave_face_no;
                w.normal = c.normal;
                w.gap = c.mean_gap;
                w.lever_arm = c.shell_offset;
                w.output_node = c.slave_node;
                w.point_key = static_cast<std::uint64_t>(c.cell_key);
                w.g_min = c.min_gap;
                w.g_max = c.max_gap;
                gathered.push_back(std::move(w));
                continue;
            }
            double area = 0.0, gap_sum = 0.0;
            V3 n_sum{0.0, 0.0, 0.0}, offset_sum{0.0, 0.0, 0.0};
            double g_min = 1e300, g_max = -1e300;
            std::map<std::int32_t, double> slave_weight, master_weight;
            std::map<std::int32_t, V3> slave_dir, master_dir;
            std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>, double> faces;
            for (const std::size_t k : group) {
                const FsDualSubCell& c = cells[k];
                area += c.area;
                n_sum = add(n_sum, scale(c.normal, c.area));
                gap_sum += c.area * c.mean_gap;
                offset_sum = add(offset_sum, scale(c.shell_offset, c.area));
                g_min = std::min(g_min, c.min_gap);
                g_max = std::max(g_max, c.max_gap);
                for (std::size_t i = 0; i < c.slave_weights.size() && i < c.slave_face_nodes.size(); ++i)
                    slave_weight[c.slave_face_nodes[i]] += c.area * c.slave_weights[i];
                // The master weights and the directions are integrals already and are added as
                // they stand.
                for (const auto& [id, w] : c.master_node_weight) master_weight[id] += w;
                for (const auto& [id, d] : c.slave_direction) slave_dir[id] = add(slave_dir[id], d);
                for (const auto& [id, d] : c.master_direction) master_dir[id] = add(master_dir[id], d);
                faces[{c.master_element, c.master_face_no, c.slave_element, c.slave_face_no}] += c.area;
            }
            const double n_length = norm(n_sum);
            // Normals that cancel give the group no direction, and then it yields no point.
            if (!(area > 1e-16) || !(n_length > 1e-16)) continue;
            std::vector<std::int32_t> slave_nodes;
            std::vector<double> slave_weights;
            for (const auto& [id, w] : slave_weight) {
                slave_nodes.push_back(id);
                slave_weights.push_back(w / area);
            }
            WeightedContactPoint w =
                point_of(slave_nodes, slave_weights, master_weight, slave_dir, master_dir, area);
            auto best = faces.begin();
            for (auto it = faces.begin(); it != faces.end(); ++it)
                if (it->second > best->second) best = it;
            std::tie(w.master_element, w.master_face, w.slave_element, w.slave_face) = best->first;
            w.normal = scale(n_sum, 1.0 / n_length);
            // Divided by the length of the summed normals, not by the area. On a flat patch the
            // two are equal and this is the mean gap. For two unit cells at right angles with gaps
            // of 0.1 it gives 0.2 / 1.414 = 0.141, the distance along the diagonal normal.
            w.gap = gap_sum / n_length;
            w.lever_arm = scale(offset_sum, 1.0 / area);
            w.output_node = node;
            // Bit 61 marks a grouped point and keeps its key away from the small keys of lone
            // sub-cells; the seed's place in the node's list, from bit 48 up, tells several groups
            // of one node apart.
            w.point_key = (static_cast<std::uint64_t>(*seed) << 48) ^
                          ((std::uint64_t{1} << 61) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)));
            w.g_min = g_min;
            w.g_max = g_max;
            gathered.push_back(std::move(w));
        }
    }
    // Evaluated in one thread and in the order gathered, after all groups are complete.
    for (const WeightedContactPoint& w : gathered) evaluate_weighted_contact_point(pe, w);
}

void integrate_surface_to_surface(PairEvaluation& pe, const SurfaceDef& slave, MasterSurfaceData master,
                                  const SurfaceToSurfaceGeometry& g, bool general_contact_pair,
                                  bool clamp_segments) {
    // The counters describe one pass, so they must be zero before segments are evaluated during
    // the build of the sub-cells.
    pe.in_contact = pe.not_in_contact = pe.penetrating = pe.open = pe.hold_count = 0;
    const Model& model = pe.model;
    for (MasterFaceData& f : master.faces) {
        // Shell masters are moved to their contact side in the local copy of the surface; other
        // faces keep their coordinates and boxes.
        if (!is_shell(f.element_type)) continue;
        offset_shell_surface_coords(f.coords, f.side, element_section_thickness(model, f.element, 0.0));
        // The box still fits the mid-surface and must be built again, since the grid and the
        // clip's box test both rely on it.
        f.bbox_min = {1e30, 1e30, 1e30};
        f.bbox_max = {-1e30, -1e30, -1e30};
        for (const V3& p : f.coords)
            for (int d = 0; d < 3; ++d) {
                f.bbox_min[d] = std::min(f.bbox_min[d], p[d]);
                f.bbox_max[d] = std::max(f.bbox_max[d], p[d]);
            }
    }
    // Built after the shells have moved, and with the radius the clip compares against. The search
    // points to this local grid, so it must not outlive the call.
    const MasterFaceGrid grid = build_master_face_grid(master, g.search_radius);
    const MasterSearch search{master, g.search_radius, g.typical_length, general_contact_pair, clamp_segments, &grid};
    const std::vector<FsDualSubCell> cells = build_dual_sub_cells(pe, slave, search, g);
    evaluate_dual_sub_cells(pe, cells, g.typical_length);
    // Friction comes after all points, segments included, have been evaluated.
    apply_aggregated_friction(pe);
}

bool surface_pair_in_mixed_state(const PairEvaluation& pe, std::size_t nodal_count) {
    const PressureLawSettings& law = pe.settings.law_settings;
    bool counts = false;
    if (law.exponential) {
        // Nodes counted neither in nor out of contact; the counters count points and may exceed
        // the nodes, hence the floor at 0. With 10 nodes, 4 in and 3 out, 3 are untouched.
        const long long untouched = std::max<long long>(
            0, static_cast<long long>(nodal_count) - pe.in_contact - pe.not_in_contact);
        // For the exponential law the state is mixed when something touches and something else
        // does not, in a model that is nonlinear anyway.
        counts = !model_is_linear(pe.model) && pe.in_contact >= 1 &&
                 untouched + pe.not_in_contact + pe.hold_count >= 1;
    } else {
        // For the other laws friction must be present, and either the contact counts or the signs
        // of the gaps must be mixed.
        counts = pe.settings.friction_coefficient > 1e-16 &&
                 ((pe.in_contact >= 1 && pe.not_in_contact >= 1) || (pe.penetrating >= 1 && pe.open >= 1));
    }
    // A stiffness or penalty given by the user rules out the mixed state, whatever the counters
    // say.
    return counts && !law.stiffness_given && !law.penalty_parameter_given;
}

}  // namespace quellarion
