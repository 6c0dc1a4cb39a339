#pragma once
// Geometry of the four-node quadrilateral: the bilinear map from the natural
// square (xi, eta) in [-1, 1]^2, its shape functions and natural derivatives,
// the plane Jacobian with its determinant and inverse, and the point and
// tangents of the map onto corners in space. Shared by the plane and
// axisymmetric quadrilaterals, the four-node shells and membranes, ties and
// heat films; each caller keeps its own tolerances and messages.
//
// Every expression here is the one its callers wrote before they shared it:
// results are bitwise those of the copies it replaced.
#include <array>

namespace quellarion {

// Natural corner coordinates (xi, eta) in element node order, counter-clockwise.
inline constexpr std::array<std::array<double, 2>, 4> QUAD4_XI = {
    {{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}};

// N_i = (1 + xi_i xi)(1 + eta_i eta) / 4 and its derivatives along xi and eta.
inline void quad4_shape(double xi, double eta, double N[4], double dN_dxi[4], double dN_deta[4]) {
    for (int i = 0; i < 4; ++i) {
        const double a = QUAD4_XI[i][0], b = QUAD4_XI[i][1];
        N[i] = (1 + xi * a) * (1 + eta * b) / 4.0;
        dN_dxi[i] = a * (1 + eta * b) / 4.0;
        dN_deta[i] = b * (1 + xi * a) / 4.0;
    }
}

// The derivatives alone.
inline void quad4_shape_derivatives(double xi, double eta, double dN_dxi[4], double dN_deta[4]) {
    for (int i = 0; i < 4; ++i) {
        const double a = QUAD4_XI[i][0], b = QUAD4_XI[i][1];
        dN_dxi[i] = a * (1 + eta * b) / 4.0;
        dN_deta[i] = b * (1 + xi * a) / 4.0;
    }
}

// J11 = dx/dxi, J12 = dy/dxi, J21 = dx/deta, J22 = dy/deta; det = J11 J22 - J12 J21.
struct Quad4Jacobian {
    double J11 = 0.0, J12 = 0.0, J21 = 0.0, J22 = 0.0, det = 0.0;

    // Row-major inverse {dxi/dx, dxi/dy, deta/dx, deta/dy} with the given
    // determinant (a caller may have bounded it away from zero).
    std::array<double, 4> inverse(double d) const { return {J22 / d, -J12 / d, -J21 / d, J11 / d}; }
    std::array<double, 4> inverse() const { return inverse(det); }
};

// From the two in-plane tangents (dx/dxi, dy/dxi) and (dx/deta, dy/deta).
inline Quad4Jacobian quad4_jacobian_of(double J11, double J12, double J21, double J22) {
    return {J11, J12, J21, J22, J11 * J22 - J12 * J21};
}

// Jacobian of the map onto the plane corners c[i][0], c[i][1] (any indexable
// list of four points with at least two coordinates).
template <class Corners>
Quad4Jacobian quad4_jacobian(const Corners& c, const double dN_dxi[4], const double dN_deta[4]) {
    double J11 = 0.0, J12 = 0.0, J21 = 0.0, J22 = 0.0;
    for (int i = 0; i < 4; ++i) {
        J11 += dN_dxi[i] * c[i][0];
        J12 += dN_dxi[i] * c[i][1];
        J21 += dN_deta[i] * c[i][0];
        J22 += dN_deta[i] * c[i][1];
    }
    return quad4_jacobian_of(J11, J12, J21, J22);
}

// dN/dx and dN/dy from the natural derivatives; the caller checks det first.
inline void quad4_gradients(const Quad4Jacobian& J, const double dN_dxi[4], const double dN_deta[4],
                            double dN_dx[4], double dN_dy[4]) {
    for (int i = 0; i < 4; ++i) {
        dN_dx[i] = (J.J22 * dN_dxi[i] - J.J12 * dN_deta[i]) / J.det;
        dN_dy[i] = (J.J11 * dN_deta[i] - J.J21 * dN_dxi[i]) / J.det;
    }
}

// The map onto corners X[i] in space at (xi, eta): shape values, the point
// x = sum N_i X_i and the tangents t1 = dx/dxi, t2 = dx/deta.
struct Quad4SurfacePoint {
    double N[4] = {};
    std::array<double, 3> x{}, t1{}, t2{};
};

template <class Corners>
Quad4SurfacePoint quad4_surface_point(const Corners& X, double xi, double eta) {
    Quad4SurfacePoint q;
    double dxi[4], deta[4];
    quad4_shape(xi, eta, q.N, dxi, deta);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) {
            q.x[c] += q.N[i] * X[i][c];
            q.t1[c] += dxi[i] * X[i][c];
            q.t2[c] += deta[i] * X[i][c];
        }
    return q;
}

}  // namespace quellarion
