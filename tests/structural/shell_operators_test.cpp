// Four-node shell operators: the geometric membrane factor and its refusals,
// the director shear forms, invert4, assumed shear under rigid rotation, and
// the butterfly switches.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "structural/shell_s4_operators.hpp"

namespace quellarion {
namespace {

// Returns an empty string when f does not throw, so comparing with the expected message also
// proves that the refusal took place. Other exception types pass through and fail the test.
std::string failure_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(GeometricMembrane, DistortionFactorAndItsRefusals) {
    // Right angles leave the factor at exactly 1.
    EXPECT_DOUBLE_EQ(s4_geometric_membrane_factor({{0, 0}, {2, 0}, {2, 1}, {0, 1}}), 1.0);
    // A parallelogram with sides (1, 0) and (1, 1), so its corner angle is 45 degrees; the factor
    // is about 0.586.
    const double f45 = s4_geometric_membrane_factor({{0, 0}, {1, 0}, {2, 1}, {1, 1}});
    EXPECT_NEAR(f45, 2.0 - std::sqrt(2.0), 1e-15);
    // The side (3, 1) leans to about 18 degrees, yet the expected value is the same as at 45
    // degrees: the factor does not keep falling with the skew.
    EXPECT_NEAR(s4_geometric_membrane_factor({{0, 0}, {1, 0}, {4, 1}, {3, 1}}), 2.0 - std::sqrt(2.0), 1e-15);
    MembraneBSet B{};
    EXPECT_EQ(failure_text([&] { s4_geometric_membrane_B({{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}, 0.3, B); }),
              "S4 geometric membrane requires four nodes");
    // All four points coincide, so the edges have no length either; the message shows that the
    // diagonals are tested first.
    EXPECT_EQ(failure_text([&] { s4_geometric_membrane_effective_B({{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0.3, B); }),
              "S4 geometric membrane diagonal is degenerate");
    // Only nodes 1 and 2 coincide. Both diagonals keep a length, so the call gets past that check
    // and stops at the edge.
    EXPECT_EQ(failure_text([&] { s4_geometric_membrane_effective_B({{0, 0}, {1, 0}, {1, 0}, {0, 1}}, 0.3, B); }),
              "S4 geometric membrane edge is degenerate");
    // A rectangle: the shear row is the mean at every point and rigid/constant
    // strain fields are reproduced exactly.
    s4_geometric_membrane_effective_B({{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 0.3, B);
    // Displacement along x only: 2e-3 over a length of 2 gives e11 = 1e-3, with no other strain.
    const double ux[4] = {0, 2e-3, 2e-3, 0};  // e11 = 1e-3
    for (int g = 0; g < 4; ++g) {
        double e11 = 0, e22 = 0, g12 = 0;
        for (int i = 0; i < 4; ++i) {
            // Each point holds three rows of eight entries, for e11, e22 and the shear, starting
            // at 0, 8 and 16. Within a row the x and y entries of a node alternate, so ux uses the
            // even ones.
            e11 += B[g][2 * i] * ux[i];
            e22 += B[g][8 + 2 * i] * ux[i];
            g12 += B[g][16 + 2 * i] * ux[i];
        }
        EXPECT_NEAR(e11, 1e-3, 1e-15);
        EXPECT_NEAR(e22, 0.0, 1e-15);
        EXPECT_NEAR(g12, 0.0, 1e-15);
        for (int c = 0; c < 8; ++c) EXPECT_NEAR(B[g][16 + c], B[0][16 + c], 1e-15);
    }
    // An isotropic A gives the ratios nu.
    const double nu = 0.25, C = 1.0 / (1 - nu * nu);
    const double A[9] = {C, nu * C, 0, nu * C, C, 0, 0, 0, 0.5 * (1 - nu) * C};
    MembraneBSet Bn{}, Ba{};
    const std::vector<Pt2> P = {{0, 0}, {1.5, 0.2}, {1.2, 1.1}, {0.1, 0.9}};
    s4_geometric_membrane_effective_B(P, nu, Bn);
    // The Poisson argument is deliberately 0 here. The match with Bn can only hold if the ratios
    // come from A, where A12 / A11 = 0.25.
    s4_geometric_membrane_effective_B(P, 0.0, Ba, A);
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 24; ++c) EXPECT_NEAR(Ba[g][c], Bn[g][c], 1e-12);
}

// The z offsets keep the four nodes out of one plane, so the operators are tried on a warped
// element.
std::vector<Pt3> skew_quad() { return {{0, 0, 0}, {1.2, 0.1, 0.05}, {1.3, 1.0, -0.02}, {-0.1, 0.95, 0.03}}; }

TEST(DirectorShear, IsotropicFormEqualsAnisotropicWithDiagonalStiffness) {
    const auto X = skew_quad();
    // Shear stiffness per unit width, 5/6 * G * t with G = E / (2 (1 + nu)), which is about 32.05.
    const double E = 1000, nu = 0.3, t = 0.1, k = 0.8333333333333334 * E * t / (2 * (1 + nu));
    const double D[4] = {k, 0, 0, k};
    const auto Ki = s4_director_shear_stiffness(X, E, nu, t);
    const auto Ka = s4_director_shear_stiffness_aniso(X, D, {1, 0, 0}, {0, 1, 0}, true);
    // Compared bit for bit, so merely reordering the factors of k could make this fail.
    EXPECT_EQ(Ki, Ka);
    // Rigid translations and small rigid rotations lie in its null space.
    for (const auto& mot : {std::array<double, 6>{1, 2, 3, 0, 0, 0}, std::array<double, 6>{0, 0, 0, 0.01, -0.02, 0.03}}) {
        std::vector<double> u(24);
        for (int i = 0; i < 4; ++i) {
            const Pt3& x = X[static_cast<std::size_t>(i)];
            // Small rigid motion, the translation plus omega x X, with the nodal rotations set to
            // the same omega. If the two disagreed the directors would tilt against the surface
            // and shear would appear.
            u[6 * i] = mot[0] + mot[4] * x[2] - mot[5] * x[1];
            u[6 * i + 1] = mot[1] + mot[5] * x[0] - mot[3] * x[2];
            u[6 * i + 2] = mot[2] + mot[3] * x[1] - mot[4] * x[0];
            for (int j = 0; j < 3; ++j) u[6 * i + 3 + j] = mot[3 + j];
        }
        for (int r = 0; r < 24; ++r) {
            double f = 0;
            for (int c = 0; c < 24; ++c) f += Ki[24 * r + c] * u[c];
            EXPECT_NEAR(f, 0.0, 1e-9 * k);
        }
    }
    // Opposite directors on an edge are refused.
    const Pt3 flipped[4] = {{0, 0, 1}, {0, 0, -1}, {0, 0, 1}, {0, 0, 1}};
    // The first two directors are +z and -z; their sum is zero, which leaves the edge between them
    // without a normal.
    EXPECT_EQ(failure_text([&] { s4_director_shear_stiffness(X, E, nu, t, flipped); }),
              "S4 director shear edge normal is degenerate");
}

TEST(Invert4, IdentitySingularAndGeneral) {
    const double I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double inv[16] = {};
    ASSERT_TRUE(invert4(I, inv));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], I[i]);
    // The first column is all zeros, so there is no pivot from the start.
    const double Z[16] = {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 1, 1};
    double keep[16] = {5};
    EXPECT_FALSE(invert4(Z, keep));
    // On failure the first output entry must still be the 5 placed there.
    EXPECT_EQ(keep[0], 5.0);
    // The leading entry is 0 although the matrix can be inverted, so elimination without a row
    // exchange would divide by zero.
    const double A[16] = {0, 2, 1, 0, 3, 1, 0, 1, 1, 0, 4, 2, 2, 1, 1, 5};
    ASSERT_TRUE(invert4(A, inv));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += A[4 * r + k] * inv[4 * k + c];
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-14);
        }
}

// With D = diag(k, k) the anisotropic form differs from the isotropic one
// only through the butterfly switches.
std::vector<Pt3> flat_skew_quad() { return {{0, 0, 0}, {1.2, 0.1, 0}, {1.3, 1.0, 0}, {-0.1, 0.95, 0}}; }
// On a square both covariant directions have the same length, so with equal diagonal stiffnesses
// the directional switch has nothing to tell apart.
std::vector<Pt3> unit_square() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}; }

TEST(DirectorShear, ButterflySwitchesActOnTheAnisotropicFormOnly) {
    const struct {
        const char* name;
        bool directional;
        double multiplier;
        std::vector<Pt3> X;
        bool equals_isotropic;
    } cases[] = {
        {"no switch", false, 1.0, flat_skew_quad(), true},
        {"multiplier 0: the higher-order term is off", false, 0.0, flat_skew_quad(), false},
        {"negative multiplier: no square root, the term is off", false, -4.0, flat_skew_quad(), false},
        {"dir on a square: equal covariant diagonal, H unchanged", true, 1.0, unit_square(), true},
    };
    const double D[4] = {3.0, 0.0, 0.0, 3.0};
    for (const auto& c : cases) {
        ShellSwitches sw;
        sw.directional_butterfly = c.directional;
        sw.butterfly_multiplier = c.multiplier;
        // The two calls differ only in the flag, which selects the isotropic form when true; the
        // switches are passed to both.
        const auto a = s4_director_shear_stiffness_aniso(c.X, D, {1, 0, 0}, {0, 1, 0}, false, sw);
        const auto b = s4_director_shear_stiffness_aniso(c.X, D, {1, 0, 0}, {0, 1, 0}, true, sw);
        double top = 0.0, diff = 0.0;
        bool finite = true;
        for (std::size_t i = 0; i < a.size(); ++i) {
            top = std::max(top, std::abs(b[i]));
            diff = std::max(diff, std::abs(a[i] - b[i]));
            // Tracked separately because std::max(diff, x) keeps diff when x is NaN, so a NaN
            // entry would not show in diff. The multiplier of -4 is the case that could produce
            // one through a square root.
            finite = finite && std::isfinite(a[i]);
        }
        EXPECT_TRUE(finite) << c.name;
        // Tests both directions: cases marked false must differ by more than rounding, which
        // proves that the switch has an effect.
        EXPECT_EQ(diff <= 1e-12 * top, c.equals_isotropic) << c.name;
        // The isotropic form ignores the switches.
        EXPECT_EQ(b, s4_director_shear_stiffness_aniso(c.X, D, {1, 0, 0}, {0, 1, 0}, true)) << c.name;
    }
}

}  // namespace
}  // namespace quellarion
