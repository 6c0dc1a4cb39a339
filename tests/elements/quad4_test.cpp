/*
 * Checks a four-node quadrilateral's shape functions, plane Jacobian, gradients and surface map
 * against results known in closed form. The tests work from quad4_shape at a natural point; where
 * a geometry is needed, its derivative arrays go on to quad4_jacobian together with a corner list,
 * and the Jacobian then feeds the gradients or serves as the reference for the surface map. Corner
 * lists and sample points are shared constants, so editing one changes what several tests cover.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "elements/shapes/quad4.hpp"

namespace quellarion {
namespace {

using Corners = std::vector<std::array<double, 2>>;

// A parallelogram (affine image of the square), a general convex quadrilateral
// and a clockwise listing: the map's derivatives must reproduce any linear
// field exactly, whatever the shape or the orientation.
const std::vector<Corners> kShapes = {
    {{0.0, 0.0}, {2.0, 0.5}, {2.5, 2.0}, {0.5, 1.5}},
    {{0.0, 0.0}, {3.0, -0.2}, {2.2, 1.7}, {-0.4, 1.1}},
    {{0.0, 0.0}, {0.0, 1.0}, {1.5, 1.2}, {1.0, 0.0}},
};
const std::vector<std::array<double, 2>> kPoints = {{0.0, 0.0}, {-0.577, 0.3}, {0.9, -0.8}, {1.0, 1.0}};

// At corner c, function c must be exactly 1 and the others exactly 0. The derivative sums vanish
// because the functions add up to the constant 1, whose slope is zero.
TEST(Quad4, ShapesInterpolateTheCornersAndSumToOne) {
    for (std::size_t c = 0; c < 4; ++c) {
        double N[4], dxi[4], deta[4];
        quad4_shape(QUAD4_XI[c][0], QUAD4_XI[c][1], N, dxi, deta);
        double sum_dxi = 0.0, sum_deta = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(N[i], i == c ? 1.0 : 0.0) << c << " " << i;
            sum_dxi += dxi[i];
            sum_deta += deta[i];
        }
        EXPECT_EQ(sum_dxi, 0.0);
        EXPECT_EQ(sum_deta, 0.0);
    }
    for (const auto& p : kPoints) {
        double N[4], dxi[4], deta[4], dxi2[4], deta2[4];
        quad4_shape(p[0], p[1], N, dxi, deta);
        quad4_shape_derivatives(p[0], p[1], dxi2, deta2);
        EXPECT_DOUBLE_EQ(N[0] + N[1] + N[2] + N[3], 1.0);
        for (int i = 0; i < 4; ++i) {
            // Exact equality: a caller that needs only derivatives may use the shorter routine and
            // get the same numbers.
            EXPECT_EQ(dxi[i], dxi2[i]);
            EXPECT_EQ(deta[i], deta2[i]);
        }
    }
}

TEST(Quad4, GradientsReproduceLinearFieldsAndTheInverseInvertsJ) {
    const double a = 0.7, bx = -1.3, by = 2.1;  // f = a + bx x + by y
    for (std::size_t s = 0; s < kShapes.size(); ++s) {
        const Corners& X = kShapes[s];
        for (const auto& p : kPoints) {
            double N[4], dxi[4], deta[4], gx[4], gy[4];
            quad4_shape(p[0], p[1], N, dxi, deta);
            const Quad4Jacobian J = quad4_jacobian(X, dxi, deta);
            // For the first shape, a parallelogram of area 2.75, det is 2.75 / 4 = 0.6875 at every
            // point. The assertion stops the test before it divides by a vanishing det.
            ASSERT_GT(std::abs(J.det), 1e-3) << s;
            EXPECT_EQ(J.det < 0.0, s == 2) << "a clockwise listing has a negative det";
            quad4_gradients(J, dxi, deta, gx, gy);
            double fx = 0.0, fy = 0.0;
            for (int i = 0; i < 4; ++i) {
                // Nodal values of the linear field; weighting them with gx and gy must give back
                // its slopes bx and by.
                const double f = a + bx * X[i][0] + by * X[i][1];
                fx += gx[i] * f;
                fy += gy[i] * f;
            }
            EXPECT_NEAR(fx, bx, 1e-12) << s;
            EXPECT_NEAR(fy, by, 1e-12) << s;
            // The inverse is row-major, so J times inv must give the identity: entries 0 and 2
            // form its first column, 1 and 3 its second.
            const std::array<double, 4> inv = J.inverse();
            EXPECT_NEAR(J.J11 * inv[0] + J.J12 * inv[2], 1.0, 1e-12);
            EXPECT_NEAR(J.J11 * inv[1] + J.J12 * inv[3], 0.0, 1e-12);
            EXPECT_NEAR(J.J21 * inv[0] + J.J22 * inv[2], 0.0, 1e-12);
            EXPECT_NEAR(J.J21 * inv[1] + J.J22 * inv[3], 1.0, 1e-12);
        }
    }
}

TEST(Quad4, SurfacePointMatchesThePlaneMapLiftedIntoSpace) {
    // The second plane shape tilted out of the x-y plane: z = 0.5 x - 0.25 y.
    const Corners& P = kShapes[1];
    std::vector<std::array<double, 3>> X;
    // The height is linear in x and y, and interpolation is linear in the corners, so the same
    // height relation must hold at interpolated points and for the tangents.
    for (const auto& c : P) X.push_back({c[0], c[1], 0.5 * c[0] - 0.25 * c[1]});
    for (const auto& p : kPoints) {
        const Quad4SurfacePoint q = quad4_surface_point(X, p[0], p[1]);
        double N[4], dxi[4], deta[4];
        quad4_shape(p[0], p[1], N, dxi, deta);
        const Quad4Jacobian J = quad4_jacobian(P, dxi, deta);
        EXPECT_NEAR(q.t1[0], J.J11, 1e-14);
        EXPECT_NEAR(q.t1[1], J.J12, 1e-14);
        EXPECT_NEAR(q.t2[0], J.J21, 1e-14);
        EXPECT_NEAR(q.t2[1], J.J22, 1e-14);
        EXPECT_NEAR(q.t1[2], 0.5 * J.J11 - 0.25 * J.J12, 1e-14);
        EXPECT_NEAR(q.x[2], 0.5 * q.x[0] - 0.25 * q.x[1], 1e-14);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(q.N[i], N[i]);
    }
}

}  // namespace
}  // namespace quellarion
