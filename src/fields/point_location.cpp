/*
 * Places a point relative to one solid element and interpolates a nodal scalar there. The type
 * string selects a family, and the family selects a shape function and a locator, which finds the
 * parent coordinates, how far they leave the parent domain and a physical distance. locate_family
 * then applies the tolerance, evaluates the shape functions at the unclamped coordinates and
 * writes the outputs. The Newton solver, the image and the interpolation share one scratch buffer
 * per thread, so each must use its shape values before another of them runs.
 */
#include "fields/point_location.hpp"

#include <algorithm>
#include <cmath>

#include "base/vec3.hpp"
#include "fields/solid_shapes.hpp"
#include "model/element_traits.hpp"
#include "materials/linalg.hpp"

namespace quellarion {
namespace {

using heat::Vec3;
using Coords = std::vector<std::array<double, 3>>;
using ShapeFn = void (*)(double, double, double, std::vector<double>&, std::vector<Vec3>&);

// Slack that lets points on a face (up to rounding) count as on the element.
constexpr double kSlack = 1e-15;

// none stands for types that have no locator; nodes_needed gives it 0 nodes, and locate_family
// rejects it on that count.
enum class Family { none, tet4, wedge6, hex8, tet10, wedge15, hex20 };

Family family_of(const std::string& t) {
    switch (element_traits(t).shape) {
        case ElementShape::tet4: return Family::tet4;
        case ElementShape::wedge6: return Family::wedge6;
        case ElementShape::hex8: return Family::hex8;
        case ElementShape::tet10: return Family::tet10;
        case ElementShape::wedge15: return Family::wedge15;
        case ElementShape::hex20: return Family::hex20;
        default: return Family::none;
    }
}

// Per-thread scratch so that repeated calls from the mapper do not allocate.
struct Scratch {
    std::vector<double> N;
    std::vector<Vec3> dN;
};
// Every caller on a thread gets the same buffers. A reference held across a call to image or
// invert_parent sees overwritten values, although the vectors keep their capacity.
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

using vec3::dot;
using vec3::sub;
double dist(const Vec3& a, const Vec3& b) {
    const Vec3 d = sub(a, b);
    return std::sqrt(dot(d, d));
}
Vec3 axpy(const Vec3& a, double s, const Vec3& d) {
    return {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]};
}

// Projects p on the line through a and b, then clamps the parameter to the segment. With a =
// (0,0,0), b = (2,0,0) and p = (3,1,0), t is 6/4 = 1.5, clamped to 1, so the distance is measured
// to b and is sqrt(2).
double point_segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = sub(b, a);
    const double ll = dot(ab, ab);
    // A segment this short counts as the single point a, which also avoids a division by zero.
    if (ll <= 1e-30) return dist(p, a);
    const double t = std::clamp(dot(sub(p, a), ab) / ll, 0.0, 1.0);
    return dist(p, axpy(a, t, ab));
}

// Tests which feature of the triangle is nearest to p, in the order corner a, corner b, edge ab,
// corner c, edge ac, edge bc, and last the interior. Each test relies on the earlier ones having
// failed, so the order must stay.
double point_triangle_distance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab = sub(b, a), ac = sub(c, a);
    auto edge_min = [&] {
        return std::min({point_segment_distance(p, b, c), point_segment_distance(p, a, c),
                         point_segment_distance(p, a, b)});
    };
    const Vec3 n = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                    ab[0] * ac[1] - ab[1] * ac[0]};
    // A triangle without area has no usable normal, so its edges alone decide. The limit grows
    // with the squared edge lengths once their product exceeds 1, and stays at 1e-30 below that.
    if (dot(n, n) <= 1e-30 * std::max(1.0, dot(ab, ab) * dot(ac, ac))) return edge_min();

    const Vec3 ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return dist(p, a);
    const Vec3 bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return dist(p, b);
    // vc is the unnormalised barycentric weight of c; zero or less means p projects on or beyond
    // edge ab. For a = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (1,-1,0), d1 = 2, d2 = -2, d3 =
    // -2, d4 = -2 and vc = -8. The edge parameter is 2/4, the nearest point (1,0,0) and the
    // distance 1.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return dist(p, axpy(a, d1 / (d1 - d3), ab));
    const Vec3 cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return dist(p, c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return dist(p, axpy(a, d2 / (d2 - d6), ac));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        // den equals the squared length of edge bc, because both differences are projections on
        // that edge.
        const double den = (d4 - d3) + (d5 - d6);
        if (den > 0) return dist(p, axpy(b, (d4 - d3) / den, sub(c, b)));
        return dist(p, b);
    }
    // The three weights sum to the squared length of the normal; dividing by it gives the foot of
    // the perpendicular from p.
    const double sum = va + vb + vc;
    if (std::abs(sum) > 1e-30) return dist(p, axpy(axpy(a, vb / sum, ab), vc / sum, ac));
    return edge_min();
}

// Image of parent coordinates under the element's isoparametric map.
Vec3 image(int n, ShapeFn shape, const Coords& x, const Vec3& xi) {
    Scratch& s = scratch();
    shape(xi[0], xi[1], xi[2], s.N, s.dN);
    Vec3 out{0, 0, 0};
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) out[c] += s.N[i] * x[i][c];
    return out;
}

// Uses the same shape function that located the point. Coordinates outside the parent domain are
// not clamped, so such a point gets an extrapolated value.
double interpolate(int n, ShapeFn shape, const std::vector<double>& v, const Vec3& xi) {
    Scratch& s = scratch();
    shape(xi[0], xi[1], xi[2], s.N, s.dN);
    double out = 0.0;
    for (int i = 0; i < n; ++i) out += s.N[i] * v[i];
    return out;
}

// Newton inversion of the isoparametric map. After the iteration budget the
// last iterate is returned and left to the acceptance rules.
bool invert_parent(int n, ShapeFn shape, const Coords& x, const Vec3& p, Vec3& xi) {
    // xi is both the starting guess and the result, so the caller must set it to a point inside
    // the parent domain first.
    Scratch& s = scratch();
    for (int it = 0; it < 25; ++it) {
        shape(xi[0], xi[1], xi[2], s.N, s.dN);
        // The residual is image minus target; starting from -p lets the loop below add the image
        // and the Jacobian in one pass.
        Vec3 r{-p[0], -p[1], -p[2]};
        Mat3 J{};
        for (int i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                r[a] += s.N[i] * x[i][a];
                for (int k = 0; k < 3; ++k) J[a][k] += x[i][a] * s.dN[i][k];
            }
        // Tested before the step, so a start that already fits returns at once and xi is the point
        // the residual belongs to. The limit is an absolute length in the units of the
        // coordinates.
        if (std::sqrt(dot(r, r)) < 1e-10) return true;
        Mat3 Ji{};
        // Without an inverse there is no Newton step, and the element is reported as not located.
        if (!inv3(J, Ji)) return false;
        for (int k = 0; k < 3; ++k) xi[k] -= dot(Ji[k], r);
    }
    return true;
}

// What a locator hands to the acceptance test: the raw parent coordinates, the largest amount by
// which they leave the parent domain, and the physical distance. The last two are 0 inside.
struct Located {
    Vec3 xi{};
    double excess = 0.0;
    double distance = 0.0;
};

// Parent coordinates, excess and distance of the tetrahedra: the straight one
// measures the exact distance to its faces, the quadratic one the distance to
// the projected combination of its corners.
bool locate_tet(const Coords& x, const Vec3& p, bool quadratic, Located& out) {
    if (!quadratic) {
        // The map of a straight tetrahedron is affine with the edges from corner 0 as columns, so
        // one solve is exact and no iteration is needed.
        Mat3 J{};
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 3; ++k) J[a][k] = x[k + 1][a] - x[0][a];
        Mat3 Ji{};
        if (!inv3(J, Ji)) return false;
        const Vec3 d = sub(p, x[0]);
        for (int k = 0; k < 3; ++k) out.xi[k] = dot(Ji[k], d);
    } else {
        // Newton starts at the centroid, where all four barycentric coordinates are equal.
        out.xi = {0.25, 0.25, 0.25};
        if (!invert_parent(10, heat::tet10_shape, x, p, out.xi)) return false;
    }
    // Barycentric coordinates; the point is inside when none is negative. For xi = (0.5, 0.6, 0.2)
    // the first is -0.3, so the excess is 0.3.
    const double L[4] = {1.0 - out.xi[0] - out.xi[1] - out.xi[2], out.xi[0], out.xi[1], out.xi[2]};
    const double m = std::min({L[0], L[1], L[2], L[3]});
    // A NaN in any coordinate reaches L[0], and as the first entry it survives std::min, since
    // comparisons with NaN are false. Infinities end up as a non-finite minimum too.
    if (!std::isfinite(m)) return false;
    out.excess = std::max(0.0, -m);
    if (m >= 0) {
        out.distance = 0.0;
        return true;
    }
    if (!quadratic) {
        out.distance = std::min({point_triangle_distance(p, x[1], x[2], x[3]),
                                 point_triangle_distance(p, x[0], x[3], x[2]),
                                 point_triangle_distance(p, x[0], x[1], x[3]),
                                 point_triangle_distance(p, x[0], x[2], x[1])});
        return true;
    }
    // Negative coordinates are cut to 0 and the rest rescaled to sum to 1. The values -0.3, 0.5,
    // 0.6, 0.2 sum to 1.3 after the cut and give weights 0, 0.385, 0.462, 0.154 on the four
    // corners; the midside nodes take no part.
    double lam[4], s = 0.0;
    for (int k = 0; k < 4; ++k) {
        lam[k] = std::max(L[k], 0.0);
        s += lam[k];
    }
    if (!(s >= 1e-30)) return false;
    Vec3 q{0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) q[c] += lam[k] / s * x[k][c];
    out.distance = dist(p, q);
    return true;
}

// The cross-section uses triangle coordinates u, v and w = 1 - u - v, and z runs from -1 to 1
// along the axis. The search starts at the middle of both.
bool locate_wedge(int n, ShapeFn shape, const Coords& x, const Vec3& p, Located& out) {
    out.xi = {1.0 / 3.0, 1.0 / 3.0, 0.0};
    if (!invert_parent(n, shape, x, p, out.xi)) return false;
    const double u = out.xi[0], v = out.xi[1], w = 1.0 - u - v, z = out.xi[2];
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(z)) return false;
    // The worst single violation counts, not their sum: u = 1.2, v = 0.1, w = -0.3 and z = 1.5
    // give 0.5.
    out.excess = std::max({0.0, -u, -v, -w, std::abs(z) - 1.0});
    if (u >= 0 && v >= 0 && w >= 0 && std::abs(z) <= 1.0) {
        out.distance = 0.0;
        return true;
    }
    const double up = std::max(u, 0.0), vp = std::max(v, 0.0), wp = std::max(w, 0.0);
    const double s = up + vp + wp;
    if (!(s >= 1e-30)) return false;
    // The triangle part is cut and rescaled, the axis clamped. The example above becomes u =
    // 0.923, v = 0.077, z = 1. Its image lies on the element, so the distance found is never below
    // the true one, but it can be above it.
    const Vec3 proj = {up / s, vp / s, std::clamp(z, -1.0, 1.0)};
    out.distance = dist(p, image(n, shape, x, proj));
    return true;
}

bool locate_hex(int n, ShapeFn shape, const Coords& x, const Vec3& p, Located& out) {
    out.xi = {0.0, 0.0, 0.0};
    if (!invert_parent(n, shape, x, p, out.xi)) return false;
    // Checked one by one because std::max can drop a NaN, depending on its position in the list.
    for (double c : out.xi)
        if (!std::isfinite(c)) return false;
    const double amax =
        std::max({std::abs(out.xi[0]), std::abs(out.xi[1]), std::abs(out.xi[2])});
    out.excess = std::max(0.0, amax - 1.0);
    if (amax <= 1.0) {
        out.distance = 0.0;
        return true;
    }
    // Each axis is clamped on its own: (1.5, 0, -0.2) has excess 0.5 and projects to (1, 0, -0.2).
    const Vec3 cl = {std::clamp(out.xi[0], -1.0, 1.0), std::clamp(out.xi[1], -1.0, 1.0),
                     std::clamp(out.xi[2], -1.0, 1.0)};
    out.distance = dist(p, image(n, shape, x, cl));
    return true;
}

int nodes_needed(Family f) {
    switch (f) {
        case Family::tet4: return 4;
        case Family::wedge6: return 6;
        case Family::hex8: return 8;
        case Family::tet10: return 10;
        case Family::wedge15: return 15;
        case Family::hex20: return 20;
        case Family::none: break;
    }
    return 0;
}

bool locate_family(Family f, const Coords& x, const std::vector<double>& v, const Vec3& p,
                   double a, double& value_out, double b, double* distance_out) {
    const int n = nodes_needed(f);
    // Longer arrays are accepted and their extra entries ignored; shorter ones would be read past
    // the end.
    if (n == 0 || static_cast<int>(x.size()) < n || static_cast<int>(v.size()) < n) return false;
    Located loc;
    ShapeFn shape = nullptr;
    bool ok = false;
    switch (f) {
        case Family::tet4: ok = locate_tet(x, p, false, loc); shape = heat::tet4_shape; break;
        case Family::tet10: ok = locate_tet(x, p, true, loc); shape = heat::tet10_shape; break;
        case Family::wedge6: shape = heat::wedge6_shape; ok = locate_wedge(n, shape, x, p, loc); break;
        case Family::wedge15: shape = heat::wedge15_shape; ok = locate_wedge(n, shape, x, p, loc); break;
        case Family::hex8: shape = heat::hex8_shape; ok = locate_hex(n, shape, x, p, loc); break;
        case Family::hex20: shape = heat::hex20_shape; ok = locate_hex(n, shape, x, p, loc); break;
        case Family::none: break;
    }
    if (!ok) return false;
    // Exactly one criterion applies. With b = 0.01 a point at distance 0.008 is accepted whatever
    // its excess; b = -1 ignores the distance and compares the excess with a.
    const bool accepted = b >= 0 ? loc.distance <= b + kSlack : loc.excess <= a + kSlack;
    if (!accepted) return false;
    // Outputs are written only from here on, so every rejection above leaves the caller's
    // variables unchanged.
    value_out = interpolate(n, shape, v, loc.xi);
    if (distance_out) *distance_out = loc.distance;
    return true;
}

bool is_quadratic(Family f) {
    return f == Family::tet10 || f == Family::wedge15 || f == Family::hex20;
}

}  // namespace

bool interpolate_quadratic_solid(const std::string& type, const Coords& coords,
                                 const std::vector<double>& values, const Vec3& point,
                                 double parent_tol, double& value_out, double distance_tol,
                                 double* distance_out) {
    const Family f = family_of(type);
    // Linear families stop here, even though locate_family could handle them.
    if (!is_quadratic(f)) return false;
    return locate_family(f, coords, values, point, parent_tol, value_out, distance_tol,
                         distance_out);
}

bool interpolate_quadratic_solid(const std::string& type, const Coords& coords,
                                 const std::vector<double>& values, const Vec3& point,
                                 double parent_tol, double& value_out, double distance_tol) {
    return interpolate_quadratic_solid(type, coords, values, point, parent_tol, value_out,
                                       distance_tol, nullptr);
}

bool solid_interpolate_scalar(const std::string& type, const Coords& coords,
                              const std::vector<double>& values, const Vec3& point,
                              double parent_tol, double& value_out, double distance_tol,
                              double* distance_out) {
    const Family f = family_of(type);
    // Both branches end in locate_family with the same arguments, so the results follow one set of
    // acceptance rules.
    if (is_quadratic(f))
        return interpolate_quadratic_solid(type, coords, values, point, parent_tol, value_out,
                                           distance_tol, distance_out);
    return locate_family(f, coords, values, point, parent_tol, value_out, distance_tol,
                         distance_out);
}

bool solid_interpolate_scalar(const std::string& type, const Coords& coords,
                              const std::vector<double>& values, const Vec3& point,
                              double parent_tol, double& value_out, double distance_tol) {
    return solid_interpolate_scalar(type, coords, values, point, parent_tol, value_out,
                                    distance_tol, nullptr);
}

}  // namespace quellarion
