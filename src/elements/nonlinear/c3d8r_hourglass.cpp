/*
 * Builds the shape vectors that measure hourglass deformation of an eight-node brick, and a
 * volume-averaged gradient operator. The vectors need the gradients of the same geometry, which
 * are either computed first or handed in by the caller.
 */
#include "elements/nonlinear/c3d8r_hourglass.hpp"

#include <stdexcept>

#include "elements/linear/c3d8r.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

void c3d8r_hg_gamma(const Hex8Coords& X, Hex8Gamma& gamma, Hex8Grad& b, double& V) {
    c3d8r_uniform_gradient(X, b, V);
    c3d8r_hg_gamma_from_gradients(X, b, gamma);
}

void c3d8r_hg_gamma_from_gradients(const Hex8Coords& X, const Hex8Grad& b, Hex8Gamma& gamma) {
    for (int i = 0; i < 4; ++i) {
        double h[8];
        for (int a = 0; a < 8; ++a) {
            const double xi = NODE_XI[a][0], eta = NODE_XI[a][1], zeta = NODE_XI[a][2];
            h[a] = i == 0 ? xi * eta : i == 1 ? xi * zeta : i == 2 ? eta * zeta : xi * eta * zeta;
        }
        // hx projects h onto the coordinates. Subtracting b hx below makes gamma give zero for a
        // linear displacement field, which holds only if b belongs to this X.
        double hx[3] = {0.0, 0.0, 0.0};
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 3; ++k) hx[k] += h[c] * X[c][k];
        for (int a = 0; a < 8; ++a)
            gamma[i][a] = h[a] - (b[a][0] * hx[0] + b[a][1] * hx[1] + b[a][2] * hx[2]);
    }
}

void c3d8r_uniform_strain_gradient(const Hex8Coords& X, Hex8Grad& b, double& V) {
    b = Hex8Grad{};
    V = 0.0;
    for (const auto& p : gauss_points()) {
        const Hex8Grad dN = shape_derivatives_natural(p[0], p[1], p[2]);
        Mat3 J{};
        for (int a = 0; a < 8; ++a)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) J[r][c] += X[a][r] * dN[a][c];
        const double det = det3(J);
        Mat3 Ji{};
        // The negated comparison also rejects a NaN determinant. After a throw, b and V hold
        // partial sums.
        if (!(det > 0.0) || !inv3(J, Ji))
            throw std::domain_error("C3D8R: non-positive Jacobian in uniform strain operator");
        // grad N = J^-T dN/dxi, weighted by det J.
        for (int a = 0; a < 8; ++a)
            for (int k = 0; k < 3; ++k) {
                double g = 0.0;
                for (int m = 0; m < 3; ++m) g += Ji[m][k] * dN[a][m];
                b[a][k] += det * g;
            }
        // The Gauss weights are 1: for a unit cube, eight determinants of 0.125 sum to V = 1.
        V += det;
    }
    for (auto& row : b)
        for (double& v : row) v /= V;
}

}  // namespace quellarion
