// The hourglass shape vectors of the one-point hexahedron are blind to every
// linear field, also on a distorted element, and its uniform gradients
// reproduce linear fields exactly.
#include <gtest/gtest.h>

#include <cmath>

#include "elements/linear/c3d8r.hpp"
#include "elements/nonlinear/c3d8r_hourglass.hpp"

namespace quellarion {
namespace {

Hex8Coords distorted() {
    return {{{0, 0, 0}, {1.2, 0.1, -0.05}, {1.1, 1.0, 0.1}, {-0.1, 0.9, 0.0},
             {0.05, -0.1, 1.0}, {1.0, 0.0, 1.2}, {1.3, 1.1, 0.9}, {0.0, 1.0, 1.1}}};
}

TEST(HourglassVectors, OrthogonalToLinearFieldsOnADistortedElement) {
    const Hex8Coords X = distorted();
    Hex8Gamma g{};
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_hg_gamma(X, g, b, V);
    EXPECT_GT(V, 0.0);
    for (int i = 0; i < 4; ++i) {
        double constant = 0.0, norm = 0.0;
        double linear[3] = {0, 0, 0};
        for (int a = 0; a < 8; ++a) {
            constant += g[i][a];
            norm += g[i][a] * g[i][a];
            for (int k = 0; k < 3; ++k) linear[k] += g[i][a] * X[a][k];
        }
        EXPECT_GT(norm, 1.0) << "mode " << i;
        EXPECT_NEAR(constant, 0.0, 1e-12) << "mode " << i;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(linear[k], 0.0, 1e-12) << "mode " << i << " axis " << k;
    }
    // Uniform gradients differentiate linear fields exactly.
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            double s = 0.0;
            for (int a = 0; a < 8; ++a) s += b[a][k] * X[a][l];
            EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-12);
        }
}

TEST(HourglassVectors, UniformStrainGradientIsTheVolumeMean) {
    const Hex8Coords X = distorted();
    Hex8Grad b1{}, b2{};
    double V1 = 0.0, V2 = 0.0;
    c3d8r_uniform_gradient(X, b1, V1);
    c3d8r_uniform_strain_gradient(X, b2, V2);
    EXPECT_NEAR(V1, V2, 1e-12);
    for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(b1[a][k], b2[a][k], 1e-12);
    Hex8Coords inverted = X;
    std::swap(inverted[0], inverted[6]);
    EXPECT_THROW(c3d8r_uniform_strain_gradient(inverted, b2, V2), std::domain_error);
}

}  // namespace
}  // namespace quellarion
