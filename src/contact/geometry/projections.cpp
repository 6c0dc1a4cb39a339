/*
 * Finds the foot of a point on a segment, a triangle or a bilinear quadrilateral, with a unit
 * normal and the signed gap along it. Segments and triangles are solved in closed form,
 * quadrilaterals by Newton iteration. Degenerate shapes and feet beyond the 0.15 margin return
 * false, by which time some outputs may already be written, so a caller reads them only on true.
 * No state is kept between calls.
 */
#include "contact/geometry/projections.hpp"

#include <cmath>

#include "base/vec3.hpp"

namespace quellarion {

using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;

bool project_node_to_segment_2d(const ContactPoint3& p, const ContactPoint3& a, const ContactPoint3& b,
                                double& xi, ContactPoint3& normal, double& gap,
                                bool clamp_to_segment) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double length_sq = dx * dx + dy * dy;
    // The length is squared here, so this turns away segments shorter than 1e-12 before the
    // divisions below.
    if (length_sq < 1e-24) return false;
    const double length = std::sqrt(length_sq);
    const double tx = dx / length;
    const double ty = dy / length;
    normal = {ty, -tx, 0.0};
    const double s = ((p[0] - a[0]) * tx + (p[1] - a[1]) * ty) / length;
    // The margin is tested on the unclamped fraction, so clamping moves a foot but never admits
    // more points.
    if (s < -0.15 || s > 1.15) return false;
    double foot_s = s;
    if (clamp_to_segment) foot_s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    xi = 2.0 * foot_s - 1.0;
    const double fx = a[0] + foot_s * dx;
    const double fy = a[1] + foot_s * dy;
    // Clamping slides the foot along the tangent only, so it leaves the gap unchanged. With a =
    // (0,0), b = (2,0) and p = (1,-0.5) the normal is (0,-1) and the gap is 0.5.
    gap = (p[0] - fx) * normal[0] + (p[1] - fy) * normal[1];
    return true;
}

namespace {

// Unit normal of n; false (normal zeroed for a vanishing n) when it has no direction.
bool unit_normal(const ContactPoint3& n, ContactPoint3& normal) {
    const double length = norm(n);
    if (length < 1e-30) {
        normal = {0.0, 0.0, 0.0};
        return false;
    }
    normal = scale(n, 1.0 / length);
    // A NaN fails this comparison, so a normal that is not finite is refused too.
    return norm(normal) >= 1e-14;
}

// Drops p onto the plane, then solves the 2 x 2 normal equations for the shares s and t along the
// two edges from p0.
bool project_to_triangle(const ContactPoint3& p, const ContactPoint3& p0, const ContactPoint3& p1,
                         const ContactPoint3& p2, std::vector<double>& weights,
                         ContactPoint3& normal, double& gap) {
    const ContactPoint3 e1 = sub(p1, p0);
    const ContactPoint3 e2 = sub(p2, p0);
    if (!unit_normal(cross(e1, e2), normal)) return false;
    gap = dot(sub(p, p0), normal);
    const ContactPoint3 q = sub(sub(p, scale(normal, gap)), p0);
    const double a11 = dot(e1, e1);
    const double a12 = dot(e1, e2);
    const double a22 = dot(e2, e2);
    const double det = a11 * a22 - a12 * a12;
    // det is the square of twice the area, so triangles below an area of about 5e-13 stop here, a
    // tighter limit than the one in unit_normal.
    if (std::abs(det) < 1e-24) return false;
    const double r1 = dot(e1, q);
    const double r2 = dot(e2, q);
    double s = (a22 * r1 - a12 * r2) / det;
    double t = (a11 * r2 - a12 * r1) / det;
    double w0 = 1.0 - s - t;
    if (w0 < -0.15 || s < -0.15 || t < -0.15) return false;
    // Clipping a negative weight lifts the sum above 1, hence the division below: (-0.1, 0.6, 0.5)
    // becomes (0, 0.6, 0.5) and then about (0, 0.545, 0.455).
    if (!(w0 > 0.0)) w0 = 0.0;
    if (!(s > 0.0)) s = 0.0;
    if (!(t > 0.0)) t = 0.0;
    const double sum = w0 + s + t;
    if (sum > 0.0) {
        w0 /= sum;
        s /= sum;
        t /= sum;
    }
    weights.assign({w0, s, t});
    return true;
}

// Runs Newton from the face's centre in coordinates from 0 to 1, p0 at (0,0) and p2 at (1,1),
// until the offset is perpendicular to both tangents.
bool project_to_quadrilateral(const ContactPoint3& p, const std::vector<ContactPoint3>& face,
                              std::vector<double>& weights, ContactPoint3& normal, double& gap) {
    const ContactPoint3& p0 = face[0];
    const ContactPoint3& p1 = face[1];
    const ContactPoint3& p2 = face[2];
    const ContactPoint3& p3 = face[3];
    const auto position = [&](double x, double e) {
        return add(add(scale(p0, (1.0 - x) * (1.0 - e)), scale(p1, x * (1.0 - e))),
                   add(scale(p2, x * e), scale(p3, (1.0 - x) * e)));
    };
    const auto d_xi = [&](double e) {
        return add(scale(sub(p1, p0), 1.0 - e), scale(sub(p2, p3), e));
    };
    const auto d_eta = [&](double x) {
        return add(scale(sub(p3, p0), 1.0 - x), scale(sub(p2, p1), x));
    };
    // The twist term makes this a full Newton step on half the squared distance.
    const ContactPoint3 twist = add(sub(p0, p1), sub(p2, p3));
    double xi = 0.5;
    double eta = 0.5;
    bool converged = false;
    for (int it = 0; it < 25 && !converged; ++it) {
        const ContactPoint3 r = sub(p, position(xi, eta));
        const ContactPoint3 a = d_xi(eta);
        const ContactPoint3 b = d_eta(xi);
        const double g1 = dot(r, a);
        const double g2 = dot(r, b);
        if (std::abs(g1) < 1e-14 && std::abs(g2) < 1e-14) {
            converged = true;
            break;
        }
        // Minus the off-diagonal Hessian term, which is why m enters both steps below with a plus
        // sign. On a parallelogram twist is zero and one step reaches the foot.
        const double m = dot(r, twist) - dot(a, b);
        const double aa = dot(a, a);
        const double bb = dot(b, b);
        const double det = aa * bb - m * m;
        if (std::abs(det) < 1e-24) return false;
        const double dxi = (bb * g1 + m * g2) / det;
        const double deta = (m * g1 + aa * g2) / det;
        xi += dxi;
        eta += deta;
        if (std::abs(dxi) < 1e-12 && std::abs(deta) < 1e-12) converged = true;
    }
    if (!converged) return false;
    if (xi < -0.15 || xi > 1.15 || eta < -0.15 || eta > 1.15) return false;
    // The clamp must come before the normal, weights and gap, so that all three belong to the same
    // point on the face.
    xi = xi < 0.0 ? 0.0 : (xi > 1.0 ? 1.0 : xi);
    eta = eta < 0.0 ? 0.0 : (eta > 1.0 ? 1.0 : eta);
    if (!unit_normal(cross(d_xi(eta), d_eta(xi)), normal)) return false;
    weights.assign({(1.0 - xi) * (1.0 - eta), xi * (1.0 - eta), xi * eta, (1.0 - xi) * eta});
    gap = dot(sub(p, position(xi, eta)), normal);
    return true;
}

}  // namespace

bool project_node_to_face_3d(const ContactPoint3& p, const std::vector<ContactPoint3>& face,
                             std::vector<double>& weights, ContactPoint3& normal, double& gap) {
    if (face.size() < 3) return false;
    if (face.size() == 3) return project_to_triangle(p, face[0], face[1], face[2], weights, normal, gap);
    return project_to_quadrilateral(p, face, weights, normal, gap);
}

void default_surface_tangent_basis(const ContactPoint3& n, ContactPoint3& t1, ContactPoint3& t2) {
    // Near the x axis, x less its part along n would almost vanish and leave t1 without a reliable
    // direction.
    const ContactPoint3 ref = std::hypot(n[1], n[2]) < 0.001745329 ? ContactPoint3{0.0, 0.0, 1.0}
                                                                  : ContactPoint3{1.0, 0.0, 0.0};
    const auto normalised = [](const ContactPoint3& v) {
        const double length = norm(v);
        return length < 1e-30 ? ContactPoint3{0.0, 0.0, 0.0} : scale(v, 1.0 / length);
    };
    t1 = normalised(sub(ref, scale(n, dot(ref, n))));
    t2 = normalised(cross(n, t1));
}

}  // namespace quellarion
