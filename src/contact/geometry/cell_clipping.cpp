/*
 * Measures flat contact cells and cuts them by master faces, working in 3-D with side tests taken
 * along a direction n. Clipping walks the face's edges and passes the shrinking polygon from one
 * edge to the next; the miss test applies the same side rule to the uncut cell to settle empty
 * results early. The overlap classification clips against each face in turn and compares areas.
 * Tolerances scale with the cell's spread or area, so results do not hinge on the model's unit of
 * length.
 */
#include "contact/geometry/cell_clipping.hpp"

#include <algorithm>
#include <cmath>

#include "base/vec3.hpp"

namespace quellarion {

namespace {

using P = ContactPoint3;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::sub;

// Largest distance of any point from the first: the cell's own length scale.
double spread_from_first(const ContactPolygon& polygon) {
    double g = 0.0;
    for (const P& q : polygon) g = std::max(g, norm(sub(q, polygon.front())));
    return g;
}

}  // namespace

double planar_polygon_area(const ContactPolygon& polygon) {
    if (polygon.size() < 3) return 0.0;
    const P& p0 = polygon.front();
    double area = 0.0;
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i)
        area += 0.5 * norm(cross(sub(polygon[i], p0), sub(polygon[i + 1], p0)));
    return area;
}

bool is_convex_projection(const ContactPolygon& polygon, const ContactPoint3& n) {
    const std::size_t m = polygon.size();
    if (m < 3) return false;
    const double d = spread_from_first(polygon);
    // Points that all coincide have no turns to judge.
    if (d < 1e-14) return false;
    // The turn value s is a product of two lengths, hence the square of the spread: for d = 10 and
    // unit n, turns up to 1e-10 count as straight.
    const double tol = 1e-12 * d * d;
    int sign = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const P& a = polygon[k];
        const P& b = polygon[(k + 1) % m];
        const P& c = polygon[(k + 2) % m];
        const double s = dot(cross(sub(b, a), sub(c, b)), n);
        if (std::abs(s) <= tol) continue;
        const int this_sign = s > 0.0 ? 1 : -1;
        if (sign != 0 && this_sign != sign) return false;
        sign = this_sign;
    }
    return sign != 0;
}

namespace {

// +1 when the face's fan area vector points along n, else -1.
double face_orientation(const ContactPolygon& face, const ContactPoint3& n) {
    // The summed cross products give twice the area vector; only its sign against n is used. A
    // face seen edge-on gives 0 and counts as +1.
    P area_vector{0.0, 0.0, 0.0};
    for (std::size_t i = 1; i + 1 < face.size(); ++i) {
        const P c = cross(sub(face[i], face[0]), sub(face[i + 1], face[0]));
        for (int k = 0; k < 3; ++k) area_vector[k] += c[k];
    }
    return dot(n, area_vector) >= 0.0 ? 1.0 : -1.0;
}

}  // namespace

bool planar_cell_misses_face(const ContactPolygon& cell, const ContactPolygon& face, const ContactPoint3& n) {
    const std::size_t m = face.size();
    if (m < 3 || cell.empty()) return true;
    const double sigma = face_orientation(face, n);
    const double g = spread_from_first(cell);
    // The clipped polygon's points are convex combinations of the cell's, and
    // the side value is affine: all outside one edge leaves nothing inside it.
    for (std::size_t j = 0; j < m; ++j) {
        const P& fj = face[j];
        const P edge = sub(face[(j + 1) % m], fj);
        // This must stay the same tolerance as in clip_planar_cell_to_face; a stricter one here
        // would reject cells that the clipping still keeps.
        const double tau = -1e-12 * norm(edge) * g;
        bool all_outside = true;
        for (const P& q : cell)
            if (sigma * dot(n, cross(edge, sub(q, fj))) >= tau) {
                all_outside = false;
                break;
            }
        if (all_outside) return true;
    }
    return false;
}

ContactPolygon clip_planar_cell_to_face(const ContactPolygon& cell, const ContactPolygon& face,
                                        const ContactPoint3& n) {
    const std::size_t m = face.size();
    if (m < 3) return {};
    // The face's orientation against n makes the inside test order-free.
    const double sigma = face_orientation(face, n);
    // The spread comes from the cell as given, not from the shrinking work polygon, so the
    // tolerance does not tighten from edge to edge.
    const double g = cell.empty() ? 0.0 : spread_from_first(cell);

    ContactPolygon work = cell;
    ContactPolygon next;
    for (std::size_t j = 0; j < m && !work.empty(); ++j) {
        const P& fj = face[j];
        const P edge = sub(face[(j + 1) % m], fj);
        const double tau = -1e-12 * norm(edge) * g;
        auto side = [&](const P& q) { return sigma * dot(n, cross(edge, sub(q, fj))); };
        next.clear();
        const std::size_t w = work.size();
        for (std::size_t r = 0; r < w; ++r) {
            const P& R = work[r];
            const P& W = work[(r + 1) % w];
            const double dr = side(R);
            const double dw = side(W);
            const bool r_in = dr >= tau;
            const bool w_in = dw >= tau;
            if (r_in != w_in) {
                // The edge is cut where the side value reaches zero: dr = 3 and dw = -1 give 0.75
                // of the way from R to W. The divisor cannot vanish, as the two values lie on
                // different sides of tau. A point inside only by tolerance has a slightly negative
                // value, which would put lambda outside 0 to 1 without the clamp.
                const double lambda = std::clamp(dr / (dr - dw), 0.0, 1.0);
                next.push_back({R[0] + lambda * (W[0] - R[0]), R[1] + lambda * (W[1] - R[1]),
                                R[2] + lambda * (W[2] - R[2])});
            }
            // W follows the crossing point, which keeps the output in boundary order. R is not
            // added here, because it was the W of the edge before.
            if (w_in) next.push_back(W);
        }
        work.swap(next);
    }
    return work;
}

int projection_overlap_kind(const ContactPolygon& cell, const ContactPoint3& p,
                            const std::vector<ContactPolygon>& faces,
                            const std::vector<ContactPoint3>& face_points, const ContactPoint3& n,
                            double cell_area) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const double a = planar_polygon_area(clip_planar_cell_to_face(cell, faces[i], n));
        // Slivers that merely touch along an edge are passed over. The negated test also skips an
        // area that is not a number.
        if (!(a > 1e-8 * cell_area)) continue;
        const double scale = std::sqrt(std::max(cell_area, 0.0));
        // The square root of the area serves as the cell's length, since the distance to the plane
        // is a length. A face without a matching point counts as off the plane.
        const bool on_plane =
            i < face_points.size() && std::abs(dot(sub(p, face_points[i]), n)) <= 1e-8 * scale;
        const bool covers = planar_polygon_area(cell) - a <= 1e-8 * cell_area;
        // The first face with a real overlap decides; later faces are not looked at, so the order
        // of faces can change the result between 1 and 2.
        return on_plane && covers ? 1 : 2;
    }
    return 0;
}

}  // namespace quellarion
