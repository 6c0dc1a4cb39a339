/*
 * Integrates a slave quadrant by cutting it against nearby master faces that oppose it almost
 * squarely and placing quadrature points in the cut pieces. Each point goes first to the slave
 * face and from there to the master face, which yields the gap and both sets of weights for a hit.
 * Pieces already accepted are kept so that later ones can be checked for overlap. Unsuitable
 * neighbours do not end the scan but turn the final result to false.
 */
#include "contact/integration/anchor_clipped_quadrant.hpp"

#include <algorithm>
#include <cmath>

#include "base/vec3.hpp"
#include "contact/geometry/cell_clipping.hpp"
#include "contact/geometry/projections.hpp"

namespace quellarion {

using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;
using vec3::V3;

namespace {

// Barycentric coordinates of a quadrature point and its share of the triangle's area.
struct TrianglePoint {
    double l1, l2, l3, w;
};

constexpr double kA = 0.7974269853530873, kB = 0.10128650732345633;
constexpr double kC = 0.05971587178976989, kD = 0.47014206410511505;
constexpr double kWb = 0.12593918054482717, kWd = 0.13239415278850616;
// The seven weights add up to 1, so multiplying them by a triangle's area distributes exactly that
// area.
constexpr TrianglePoint kRule[7] = {{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 0.225},
                                    {kA, kB, kB, kWb}, {kB, kA, kB, kWb}, {kB, kB, kA, kWb},
                                    {kC, kD, kD, kWd}, {kD, kC, kD, kWd}, {kD, kD, kC, kWd}};

// Uses the two edges meeting at the first corner. A zero vector marks edges that are parallel or
// vanish, and callers test for it.
V3 plane_normal(const std::vector<V3>& p) {
    const V3 n = cross(sub(p[1], p[0]), sub(p.back(), p[0]));
    const double length = norm(n);
    return length < 1e-30 ? V3{0.0, 0.0, 0.0} : scale(n, 1.0 / length);
}

// Every point within 1e-12 L plus 1 % of the face's reach of its first point's plane.
bool flat(const std::vector<V3>& p, const V3& n, double typical_length) {
    double reach = 0.0;
    for (const V3& q : p) reach = std::max(reach, norm(sub(q, p[0])));
    // With a typical length of 1 and a reach of 2, a corner may lie about 0.02 off the plane.
    const double limit = 1e-12 * typical_length + 0.01 * reach;
    for (const V3& q : p)
        if (std::abs(dot(sub(q, p[0]), n)) > limit) return false;
    return true;
}

V3 mean(const std::vector<V3>& p) {
    V3 m{0.0, 0.0, 0.0};
    for (const V3& q : p) m = add(m, q);
    return scale(m, 1.0 / static_cast<double>(p.size()));
}

}  // namespace

// Hits are appended while the faces are scanned, so a false result can leave points of this
// quadrant behind in the list.
bool integrate_clipped_quadrant(const AnchorMasterFaces& faces, const SlaveQuadrant& q,
                                std::vector<AnchorHit>& hits) {
    const double length = faces.typical_length;
    const std::vector<V3>& slave = q.face_points;
    const V3 slave_plane = plane_normal(slave);
    if (!(norm(slave_plane) > 1e-14) || !flat(slave, slave_plane, length)) return false;
    if (!is_convex_projection(slave, q.normal)) return false;
    const double quadrant_area = planar_polygon_area(q.polygon);
    bool disturbed = false;
    bool clipped = false;
    std::vector<ContactPolygon> accepted;
    std::vector<V3> accepted_points;
    const double tol = faces.box_tolerance;
    std::vector<double> ws, wm;
    for (std::size_t index = 0; index < faces.master.faces.size(); ++index) {
        const MasterFaceData& f = faces.master.faces[index];
        if (f.coords.size() < 3) continue;
        bool apart = false;
        for (int k = 0; k < 3; ++k)
            if (f.bbox_min[k] - tol > q.box_max[k] || f.bbox_max[k] + tol < q.box_min[k]) apart = true;
        if (apart) continue;
        V3 nf = plane_normal(f.coords);
        if (!(norm(nf) >= 1e-14)) continue;
        if (f.side < 0) nf = scale(nf, -1.0);
        // Where a centroid is known it has the last word: whatever the side flip gave, the normal
        // ends up pointing from the centroid towards the face.
        if (f.has_centroid && dot(sub(mean(f.coords), f.centroid), nf) < 0.0) nf = scale(nf, -1.0);
        const double c = dot(nf, q.normal);
        // Exactly opposed normals give -1, and the limit admits about 5.7 degrees of tilt. A face
        // tilted by 60 degrees gives -0.5 and counts as disturbing, while one at 0.3 is passed
        // over.
        if (c > -0.995) {
            // An oblique facing face makes the neighbourhood unfit; one turned away is ignored.
            if (c < -0.1) disturbed = true;
            continue;
        }
        if (!flat(f.coords, plane_normal(f.coords), length) || !is_convex_projection(f.coords, q.normal)) {
            disturbed = true;
            continue;
        }
        const ContactPolygon piece = clip_planar_cell_to_face(q.polygon, f.coords, q.normal);
        // Set before the size check, so a quadrant that merely misses a suitable nearby face still
        // counts as handled, with no hits.
        clipped = true;
        if (planar_polygon_area(piece) <= 1e-12 * quadrant_area) continue;
        const int kind = projection_overlap_kind(piece, f.coords[0], accepted, accepted_points, q.normal,
                                                 quadrant_area);
        if (kind == 1) continue;
        if (kind == 2) return false;
        bool contributed = false;
        // Splits the piece into a fan around its first corner, so four corners give two triangles.
        // Fewer than three corners give none.
        for (std::size_t j = 1; j + 1 < piece.size(); ++j) {
            const V3& k0 = piece[0];
            const V3& ka = piece[j];
            const V3& kb = piece[j + 1];
            const double area = 0.5 * norm(cross(sub(ka, k0), sub(kb, k0)));
            if (area < 1e-16) continue;
            for (const TrianglePoint& r : kRule) {
                const V3 x = add(add(scale(k0, r.l1), scale(ka, r.l2)), scale(kb, r.l3));
                V3 ns{};
                double gs = 0.0;
                if (!project_node_to_face_3d(x, slave, ws, ns, gs)) continue;
                V3 xs{0.0, 0.0, 0.0};
                // The gap is measured from this point rebuilt on the slave face, not from x on the
                // cut piece.
                for (std::size_t i = 0; i < 4 && i < ws.size(); ++i) xs = add(xs, scale(slave[i], ws[i]));
                V3 np{};
                double g = 0.0;
                if (!project_node_to_face_3d(xs, f.coords, wm, np, g)) continue;
                // The projection may return a normal opposite to nf; flipping the sign makes the
                // gap refer to nf, which is the normal stored in the hit.
                if (dot(np, nf) < 0.0) g = -g;
                // For a face with a known centroid, a point lying deeper behind it than 0.8
                // typical lengths is not taken as contact.
                if (f.has_centroid && g < -0.8 * length) continue;
                AnchorHit hit;
                hit.face = static_cast<std::int32_t>(index);
                hit.weight = area * r.w;
                hit.gap = g;
                hit.slave_weights.assign(ws.begin(), ws.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, ws.size())));
                hit.normal = nf;
                hit.master_weights = wm;
                hits.push_back(std::move(hit));
                contributed = true;
            }
        }
        // A piece without a single hit is not remembered, so it cannot cause a later face to be
        // dropped or the quadrant to be refused.
        if (contributed) {
            accepted.push_back(piece);
            accepted_points.push_back(f.coords[0]);
        }
    }
    return !disturbed && clipped;
}

}  // namespace quellarion
