// The Discrete Kirchhoff Triangle's centroid curvatures: exact for every
// quadratic deflection with its Kirchhoff rotations (the patch test), zero
// for rigid motions and for a collapsed triangle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "structural/s3_dkt_curvature.hpp"

namespace quellarion {
namespace {

using Corners = std::array<std::array<double, 2>, 3>;

// Corner values of w = a x^2 + b x y + c y^2 + d x + e y + f with the
// rotations of a Kirchhoff plate: theta1 = dw/dy, theta2 = -dw/dx.
std::array<double, 9> kirchhoff_dofs(const Corners& xy, const std::array<double, 6>& w) {
    std::array<double, 9> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double x = xy[i][0], y = xy[i][1];
        out[3 * i] = w[0] * x * x + w[1] * x * y + w[2] * y * y + w[3] * x + w[4] * y + w[5];
        out[3 * i + 1] = w[1] * x + 2 * w[2] * y + w[4];
        out[3 * i + 2] = -(2 * w[0] * x + w[1] * y + w[3]);
    }
    return out;
}

TEST(S3DktCurvature, QuadraticDeflectionsGiveTheirConstantCurvatures) {
    const Corners shapes[] = {
        {{{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}}},
        {{{0.1, 0.2}, {2.3, 0.4}, {0.7, 1.9}}},
        {{{-1.0, 0.5}, {0.2, -0.8}, {0.4, 3.0}}},  // slender
    };
    const std::array<double, 6> fields[] = {
        {1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0, 0.0, 0.0},
        {0.3, -0.7, 1.1, 0.4, -0.2, 0.9},
    };
    for (const Corners& xy : shapes) {
        for (const auto& w : fields) {
            const auto k = s3_dkt_curvature_centroid(xy, kirchhoff_dofs(xy, w));
            // k11 = d theta2/dx = -w_xx, k22 = -d theta1/dy = -w_yy, k12 = -2 w_xy.
            EXPECT_NEAR(k[0], -2 * w[0], 1e-12);
            EXPECT_NEAR(k[1], -2 * w[2], 1e-12);
            EXPECT_NEAR(k[2], -2 * w[1], 1e-12);
        }
    }
}

TEST(S3DktCurvature, RigidMotionsAndCollapsedTrianglesBendNothing) {
    const Corners xy{{{0.1, 0.2}, {2.3, 0.4}, {0.7, 1.9}}};
    const auto rigid = s3_dkt_curvature_centroid(xy, kirchhoff_dofs(xy, {0.0, 0.0, 0.0, 0.2, -0.3, 0.5}));
    for (double k : rigid) EXPECT_NEAR(k, 0.0, 1e-14);
    const Corners line{{{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}}};
    const auto none = s3_dkt_curvature_centroid(line, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0});
    for (double k : none) EXPECT_EQ(k, 0.0);
}

// A corner deflection alone bends the triangle (the linear rotation field
// would not see it), and the unit triangle's three corners share it by
// symmetry: lifting all three together is a rigid motion.
TEST(S3DktCurvature, CornerDeflectionBendsTheTriangle) {
    const Corners xy{{{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}}};
    std::array<double, 3> sum{};
    for (std::size_t i = 0; i < 3; ++i) {
        std::array<double, 9> dofs{};
        dofs[3 * i] = 1.0;
        const auto k = s3_dkt_curvature_centroid(xy, dofs);
        EXPECT_GT(std::abs(k[0]) + std::abs(k[1]) + std::abs(k[2]), 1e-3) << i;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += k[c];
    }
    for (double k : sum) EXPECT_NEAR(k, 0.0, 1e-12);
}

}  // namespace
}  // namespace quellarion
