/*
 * Checks stress and strain invariants of six-component symmetric tensors against states with known
 * closed-form answers. The fourth component is the in-plane shear, and principal values are
 * expected largest first. The flag passed to the principal solver marks the shears as engineering
 * strains.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "results/invariants.hpp"

using namespace quellarion;

namespace {

using V6 = std::array<double, 6>;

// Compares slot by slot, so the right values in the wrong order fail.
void expect_triple(const std::array<double, 3>& got, double a, double b, double c) {
    EXPECT_NEAR(got[0], a, 1e-12);
    EXPECT_NEAR(got[1], b, 1e-12);
    EXPECT_NEAR(got[2], c, 1e-12);
}

TEST(Invariants, UniaxialStressBothSigns) {
    for (double s : {250.0, -250.0}) {
        const V6 v{s, 0, 0, 0, 0, 0};
        // Descending order moves the loaded value: 250 comes first, -250 last, behind the two
        // zeros.
        if (s > 0) expect_triple(principal_values(v, false), s, 0, 0);
        else expect_triple(principal_values(v, false), 0, 0, s);
        EXPECT_DOUBLE_EQ(von_mises(v), std::abs(s));
        EXPECT_DOUBLE_EQ(tresca(v), std::abs(s));
        EXPECT_DOUBLE_EQ(pressure(v), -s / 3);
        EXPECT_DOUBLE_EQ(inv3_stress(v), 0.0);
    }
}

TEST(Invariants, EngineeringShearIsHalvedOnlyForStrain) {
    const V6 g{0, 0, 0, 0.004, 0, 0};
    // Pure shear has principals of plus and minus the tensor shear, here 0.004 / 2.
    expect_triple(principal_values(g, true), 0.002, 0, -0.002);
    expect_triple(principal_values(g, false), 0.004, 0, -0.004);
}

TEST(Invariants, Hydrostatic) {
    const V6 p{-3, -3, -3, 0, 0, 0};
    EXPECT_NEAR(von_mises(p), 0.0, 1e-15);
    EXPECT_NEAR(tresca(p), 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(pressure(p), 3.0);
    EXPECT_NEAR(inv3_stress(p), -27.0, 1e-12);
}

TEST(Invariants, GeneralTensorAgainstKnownEigenvalues) {
    // Rotated diag(3, 1, -2) about z by 30 degrees: eigenvalues survive rotation.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const double a = 3, b = 1;
    // Gives 2.5, 1.5, -2 and shear 0.866; in plane, mean 2 and radius 1 return 3 and 1.
    const V6 t{a * c * c + b * s * s, a * s * s + b * c * c, -2, (a - b) * c * s, 0, 0};
    expect_triple(principal_values(t, false), 3, 1, -2);
    EXPECT_NEAR(tresca(t), 5, 1e-12);
    EXPECT_NEAR(inv3_stress(t), -6, 1e-12);
    // Mises from principal values: sqrt(((3-1)^2 + (1+2)^2 + (-2-3)^2) / 2).
    EXPECT_NEAR(von_mises(t), std::sqrt((4.0 + 9.0 + 25.0) / 2), 1e-12);
}

TEST(Invariants, Eprin1IgnoresTypeAndPoisson) {
    const V6 e{0.001, -0.0003, 0.0002, 0.0004, -0.0001, 0.0002};
    const double ref = principal_values(e, true)[0];
    for (const char* type : {"C3D8", "CPS4", "S4R", "B21"}) {
        // Exact equality: type and Poisson's ratio may not change even the last bit.
        for (double nu : {0.0, 0.3, 0.49}) EXPECT_EQ(eprin1_from_strain(e, type, nu), ref);
    }
}

TEST(Invariants, CircularSectionPrincipals) {
    expect_triple(circular_section_principals(0.0, 0.0), 0, 0, 0);
    expect_triple(circular_section_principals(5.0, 0.0), 5, 0, 0);
    expect_triple(circular_section_principals(-5.0, 0.0), 0, 0, -5);
    for (double zero : {0.0, -0.0}) {
        for (double tau : {2.0, -2.0}) expect_triple(circular_section_principals(zero, tau), 2, 0, -2);
    }
    // (sigma +- sqrt(sigma^2 + 4 tau^2)) / 2 with a tiny second root kept accurate.
    const auto r = circular_section_principals(1e8, 1e-2);
    EXPECT_DOUBLE_EQ(r[0], 1e8);
    // The small root is about -tau^2 / sigma = -1e-4 / 1e8. Subtracting two doubles near 1e8,
    // spaced about 1.5e-8 apart, would lose it entirely.
    EXPECT_NEAR(r[2], -1e-12, 1e-26);
}

}  // namespace
