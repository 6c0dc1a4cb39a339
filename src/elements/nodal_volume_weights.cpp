/*
 * Splits the volume of an element among its nodes, by a closed formula where one is used and by
 * numerical integration of the shape functions otherwise. The entry function matches the type name
 * together with the node count and then calls the helper for that shape. Types outside its lists
 * are offered to the quadratic body force routine, whose answer to a unit load holds the same
 * integrals.
 */
#include "elements/nodal_volume_weights.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "elements/continuum_ops.hpp"
#include "elements/hex8.hpp"
#include "elements/plane_quadratic.hpp"
#include "elements/plane_quads.hpp"
#include "elements/quadratic_body_force.hpp"

namespace quellarion {

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool is_one_of(const std::string& t, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return t == n; });
}

// One sixth of the triple product of the three edges leaving a; the absolute value makes the node
// order irrelevant. Perpendicular unit edges give 1/6.
double tet_volume(const std::array<double, 3>& a, const std::array<double, 3>& b,
                  const std::array<double, 3>& c, const std::array<double, 3>& d) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double s[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const double det = u[0] * (v[1] * s[2] - v[2] * s[1]) - u[1] * (v[0] * s[2] - v[2] * s[0]) +
                       u[2] * (v[0] * s[1] - v[1] * s[0]);
    return std::abs(det) / 6.0;
}

void hex8_weights(const NodeCoords& c, std::vector<double>& w) {
    Hex8Coords X{};
    for (std::size_t i = 0; i < 8; ++i) X[i] = c[i];
    w.assign(8, 0.0);
    for (const auto& p : gauss_points()) {
        Hex8Grad g{};
        double detJ = 0.0;
        jacobian_and_dNdx(X, p[0], p[1], p[2], g, detJ);
        const auto N = shape_functions(p[0], p[1], p[2]);
        // No weight factor appears because each point of the 2 x 2 x 2 Gauss rule has weight 1. In
        // a unit cube detJ is 1/8 and the values of N[k] over the eight points add up to 1, so
        // each node gets 1/8.
        for (std::size_t k = 0; k < 8; ++k) w[k] += N[k] * detJ;
    }
}

// 2 x 2 points over the bilinear quadrilateral; axisymmetric types weigh 2 pi r.
void quad4_weights(const NodeCoords& c, bool axisymmetric, std::vector<double>& w) {
    w.assign(4, 0.0);
    for (double xi : GAUSS_1D) {
        for (double eta : GAUSS_1D) {
            GradList g;
            double N[4];
            const double detJ = std::abs(cpe4_dNdx(c, xi, eta, g, N));
            double r = 0.0;
            for (int k = 0; k < 4; ++k) r += N[k] * c[static_cast<std::size_t>(k)][0];
            // The clamp stops a point at negative radius from taking volume away; the factor 1
            // leaves plane types as an area.
            const double f = axisymmetric ? kTwoPi * std::max(r, 0.0) : 1.0;
            for (int k = 0; k < 4; ++k) w[static_cast<std::size_t>(k)] += N[k] * detJ * f;
        }
    }
}

void cps8_weights(const NodeCoords& c, std::vector<double>& w) {
    // Three-point Gauss rule; the weights add up to 2 in each direction and so to 4, the area of
    // the parent square.
    static const double p[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
    static const double q[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    w.assign(8, 0.0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            GradList g;
            double N[8];
            const double detJ = std::abs(cps8_dNdx(c, p[i], p[j], g, N));
            // Negative shares are normal here: with the standard eight-node functions a square of
            // area 12 gives -1 at each corner and 4 at each midside node, which still adds up to
            // 12.
            for (int k = 0; k < 8; ++k) w[static_cast<std::size_t>(k)] += N[k] * detJ * q[i] * q[j];
        }
    }
}

// Three points of weight 1/6: exact for the quadratic functions of a straight-sided triangle.
void cps6_weights(const NodeCoords& c, std::vector<double>& w) {
    static const double pts[3][2] = {{1.0 / 6.0, 1.0 / 6.0}, {2.0 / 3.0, 1.0 / 6.0}, {1.0 / 6.0, 2.0 / 3.0}};
    w.assign(6, 0.0);
    for (const auto& pt : pts) {
        GradList g;
        double N[6];
        const double detJ = std::abs(cps6_dNdx(c, pt[0], pt[1], g, N));
        // The three weights of 1/6 make 1/2, the parent triangle's area. With the standard
        // six-node functions and straight sides the corners get zero and the midside nodes a third
        // of the area each.
        for (int k = 0; k < 6; ++k) w[static_cast<std::size_t>(k)] += N[k] * detJ / 6.0;
    }
}

void triangle3_weights(const NodeCoords& c, bool axisymmetric, std::vector<double>& w) {
    const double A = 0.5 * std::abs((c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) -
                                    (c[1][1] - c[0][1]) * (c[2][0] - c[0][0]));
    w.assign(3, A / 3.0);
    if (!axisymmetric) return;
    // integral of L_i 2 pi r over the triangle, r linear in the corners
    const double X = c[0][0] + c[1][0] + c[2][0];
    // The integral of L_i L_j is A/12 for different corners and A/6 for the same one, so corner i
    // counts twice. Radii 0, 3, 3 with A = 2 give 2 pi, 3 pi and 3 pi; their sum 8 pi equals 2 pi
    // times mean radius 2 times A.
    for (std::size_t i = 0; i < 3; ++i) w[i] = kTwoPi * A * (X + c[i][0]) / 12.0;
}

}  // namespace

bool element_nodal_volume_weights(const std::string& type, const NodeCoords& c, std::vector<double>& w) {
    const std::size_t n = c.size();
    // The node count is tested with the name because the helpers index fixed node positions
    // without checking the list.
    if (is_one_of(type, {"C3D8", "C3D8R", "DC3D8", "C3D8I", "C3D8RH", "C3D8IH"}) && n == 8) {
        hex8_weights(c, w);
        return true;
    }
    if (is_one_of(type, {"C3D4", "DC3D4"}) && n == 4) {
        w.assign(4, tet_volume(c[0], c[1], c[2], c[3]) / 4.0);
        return true;
    }
    if (is_one_of(type, {"C3D6", "DC3D6"}) && n == 6) {
        // Three tetrahedra fill the wedge without overlap, each using four consecutive nodes. A
        // straight wedge of volume 0.5 gives 1/6 for each, and 1/12 to every node.
        const double V = tet_volume(c[0], c[1], c[2], c[3]) + tet_volume(c[1], c[2], c[3], c[4]) +
                         tet_volume(c[2], c[3], c[4], c[5]);
        w.assign(6, V / 6.0);
        return true;
    }
    if (is_one_of(type, {"CPE4", "CPS4", "CPE4I", "CPS4I", "CPE4R", "CPS4R"}) && n == 4) {
        quad4_weights(c, false, w);
        return true;
    }
    if (is_one_of(type, {"CAX4", "CAX4R"}) && n == 4) {
        quad4_weights(c, true, w);
        return true;
    }
    if (is_one_of(type, {"CPE3", "CPS3", "CAX3"}) && n == 3) {
        triangle3_weights(c, type == "CAX3", w);
        return true;
    }
    if (is_one_of(type, {"CPS8", "CPS8R"}) && n == 8) {
        cps8_weights(c, w);
        return true;
    }
    if (is_one_of(type, {"CPS6", "CPS6M"}) && n == 6) {
        cps6_weights(c, w);
        return true;
    }
    std::vector<double> force;
    // A unit load along x makes the x force at node k equal to the integral of its shape function,
    // so entries 0, 3, 6 and so on are the weights. The size test rejects a result without three
    // components per node, and w stays untouched on failure.
    if (add_quadratic_body_force(type, c, {1.0, 0.0, 0.0}, force) && force.size() == 3 * n) {
        w.assign(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) w[k] = force[3 * k];
        return true;
    }
    return false;
}

}  // namespace quellarion
