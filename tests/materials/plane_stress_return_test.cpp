/*
 * Drives the plane stress and beam fiber stress updates through loading, reversal and failure,
 * comparing them with closed-form bilinear results. Each update reads an old Gauss point state and
 * writes a new one, so a caller can retry an increment from the same start and commit the new
 * state once satisfied. The tests share one set of elastic and hardening constants. The tangents
 * are checked too, against the elastic matrix, central differences or the hand-derived modulus.
 */
#include "materials/plane_stress_return.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

constexpr double kE = 200000.0;
constexpr double kNu = 0.3;
constexpr double kSy = 200.0;
constexpr double kH = 1000.0;

// Row-major elastic matrix for the components 11, 22, 12 with engineering shear. The factor c is
// 200000 / 0.91, about 219780.
Mat3x3 plane_stress_D() {
    const double c = kE / (1 - kNu * kNu);
    return {c, c * kNu, 0, c * kNu, c, 0, 0, 0, kE / (2 * (1 + kNu))};
}

Material bilinear(const std::string& hardening) {
    Material m;
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    m.inelastic = true;
    m.hardening = hardening;
    // Yield stress rises from 200 at zero plastic strain to 1200 at 1.0, so the plastic modulus is
    // kH throughout that range.
    m.plastic_points = {{kSy, 0, 0}, {kSy + kH, 1.0, 0}};
    return m;
}

// Uniaxial stress in plane stress: de22 solved so that s22 stays zero.
double uniaxial(const Material& m, GaussPointState& st, double target) {
    const Mat3x3 D = plane_stress_D();
    const int steps = 200;
    // The target is a total strain measured from where st stands, so a second call with the same
    // state continues the path, including a reversal.
    const double d = (target - st.strain[0]) / steps;
    for (int k = 0; k < steps; ++k) {
        // The elastic contraction is the first guess for the transverse increment. During yielding
        // the contraction is larger, and the loop below corrects it.
        Vec3 de{d, -kNu * d, 0}, s{};
        Mat3x3 C{};
        GaussPointState next;
        for (int it = 0; it < 30; ++it) {
            // Each trial starts again from the unchanged st. Feeding next back in would count the
            // plastic flow of rejected guesses.
            plane_stress_return_mapping(D, de, st, m, 20, s, next, C);
            if (std::abs(s[1]) < 1e-9) break;
            // Newton step on the transverse strain: C[4] is the derivative of s22 with respect to
            // de22.
            de[1] -= s[1] / C[4];
        }
        EXPECT_LT(std::abs(s[1]), 1e-7);
        st = next;
    }
    return st.stress[0];
}

TEST(PlaneStressReturn, UniaxialLoadReverseMatchesBilinearByHand) {
    // Elastic and plastic compliance in series give about 995.02, so s1 = 200 + 995.02 * 0.009,
    // about 208.96.
    const double Et = kE * kH / (kE + kH);
    const double s1 = kSy + Et * (0.01 - kSy / kE);
    // Kinematic hardening keeps the elastic range at 2 * kSy. Reverse yield comes at strain 0.01 -
    // 0.002 = 0.008, and the other 0.013 follows the slope Et, giving about -203.98.
    const double k2 = s1 - 2 * kSy - Et * ((0.01 - 2 * kSy / kE) - (-0.005));
    const double ep1 = 0.01 - s1 / kE;
    // Isotropic hardening has grown the surface to s1, so reverse yield waits until -s1, at strain
    // ep1 - s1 / kE, about 0.00791. The end stress is about -221.80.
    const double i2 = -(s1 + Et * ((ep1 - s1 / kE) + 0.005));
    for (const char* hardening : {"ISOTROPIC", "KINEMATIC"}) {
        GaussPointState st;
        const Material m = bilinear(hardening);
        EXPECT_NEAR(uniaxial(m, st, 0.01), s1, 1e-6 * kSy) << hardening;
        EXPECT_NEAR(uniaxial(m, st, -0.005), std::string(hardening) == "KINEMATIC" ? k2 : i2,
                    1e-6 * kSy)
            << hardening;
        EXPECT_EQ(st.stress[2], 0.0);
        // Plastic flow is incompressible: the out-of-plane plastic strain balances.
        EXPECT_NEAR(st.plastic_strain[0] + st.plastic_strain[1] + st.plastic_strain[2], 0, 1e-15);
    }
}

TEST(PlaneStressReturn, PureShearOnPerfectPlasticityGivesSyOverRoot3) {
    Material m = bilinear("ISOTROPIC");
    // A single point leaves no hardening, so yield stays at 200 and the shear stress settles at
    // 200 / sqrt(3), about 115.47.
    m.plastic_points = {{kSy, 0, 0}};
    GaussPointState old, nw;
    Vec3 s{};
    Mat3x3 C{};
    plane_stress_return_mapping(plane_stress_D(), {0, 0, 0.02}, old, m, 20, s, nw, C);
    EXPECT_NEAR(s[2], kSy / std::sqrt(3.0), 1e-8);
    EXPECT_NEAR(s[0], 0, 1e-8);
    // Shear is entry 2 of the in-plane vector but entry 3 of the six-component state.
    EXPECT_NEAR(nw.stress[3], s[2], 0);
    EXPECT_GT(nw.peeq, 0.0);
}

TEST(PlaneStressReturn, ElasticStepOutOfPlaneStrain) {
    // The trial stress is about (2.2, -59.3, 15.4), well inside the yield surface, so both
    // settings of inelastic must take the elastic path.
    const Vec3 de{1e-4, -3e-4, 2e-4};
    for (bool plastic : {false, true}) {
        Material m = bilinear("ISOTROPIC");
        m.inelastic = plastic;
        GaussPointState old, nw;
        old.strain[2] = 1e-5;
        Vec3 s{};
        Mat3x3 C{};
        plane_stress_return_mapping(plane_stress_D(), de, old, m, 20, s, nw, C);
        // Zero stress through the thickness requires this strain. The old 1e-5 is kept and -0.3 /
        // 0.7 * (-2e-4), about 8.57e-5, is added.
        EXPECT_NEAR(nw.strain[2], 1e-5 - kNu / (1 - kNu) * (de[0] + de[1]), 1e-18);
        EXPECT_EQ(C, plane_stress_D());
        EXPECT_NEAR(nw.strain[3], de[2], 0);
    }
}

TEST(PlaneStressReturn, TangentAgainstCentralDifferences) {
    Material iso = bilinear("ISOTROPIC");
    iso.plastic_points = {{kSy, 0, 0}, {kSy + 400, 0.004, 0}, {kSy + 600, 0.5, 0}};
    Material hill = iso;
    hill.hill = true;
    hill.hill_rows = {{{1.1, 0.9, 1.0, 0.95, 1, 1}, 0}};
    GaussPointState pre;
    pre.stress = {150, -20, 0, 30, 0, 0};
    pre.peeq = 0.001;
    const Mat3x3 D = plane_stress_D();
    for (const Material* m : {&iso, &hill})
        for (const Vec3& de : {Vec3{0.004, -0.001, 0}, Vec3{0.001, 0.002, 0.004}}) {
            Vec3 s{};
            Mat3x3 C{};
            GaussPointState nw;
            plane_stress_return_mapping(D, de, pre, *m, 20, s, nw, C);
            // An elastic step would merely compare the elastic matrix with itself, so plastic flow
            // is required before the tangent is checked.
            ASSERT_GT(nw.peeq, pre.peeq);
            const double h = 1e-7;
            for (int j = 0; j < 3; ++j) {
                Vec3 dp = de, dm = de, sp{}, sm{};
                dp[j] += h;
                dm[j] -= h;
                Mat3x3 unused{};
                GaussPointState scratch;
                // Both perturbed runs start from pre, like the base run, so the quotient
                // differentiates the stress update itself. Column j of C holds the response to
                // strain component j.
                plane_stress_return_mapping(D, dp, pre, *m, 20, sp, scratch, unused);
                plane_stress_return_mapping(D, dm, pre, *m, 20, sm, scratch, unused);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(C[3 * i + j], (sp[i] - sm[i]) / (2 * h), 2e-5 * kE)
                        << i << "," << j;
            }
        }
}

TEST(PlaneStressReturn, UnbracketableYieldIsRefused) {
    Material m = bilinear("ISOTROPIC");
    // An equivalent stress cannot be negative, so the search for matching yield has no solution to
    // close in on once the curve drops below zero.
    m.plastic_points = {{kSy, 0, 0}, {-50, 1e-6, 0}};  // softens below zero
    GaussPointState old, nw;
    Vec3 s{};
    Mat3x3 C{};
    try {
        plane_stress_return_mapping(plane_stress_D(), {0.01, 0, 0}, old, m, 20, s, nw, C);
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "plane stress plastic return could not bracket yield");
    }
}

TEST(BeamFiber, TangentModulusAndKinematicReversal) {
    for (const char* hardening : {"ISOTROPIC", "KINEMATIC"}) {
        const Material m = bilinear(hardening);
        GaussPointState st, nw;
        double s = 0, Et = 0;
        beam_fiber_return_mapping(kE, 0.005, st, m, 20, s, nw, Et);
        const double Eth = kH * kE / (kE + kH);
        EXPECT_NEAR(Et, Eth, 1e-9);
        EXPECT_NEAR(s, kSy + Eth * (0.005 - kSy / kE), 1e-9);
        // Plastic strain is the total strain less its elastic part: stress is about 203.98,
        // leaving 0.005 - 0.00102 = 0.00398.
        EXPECT_NEAR(nw.peeq, (0.005 - s / kE), 1e-12);
        if (std::string(hardening) == "KINEMATIC") {
            // Reverse: elastic until back stress - sy0, then plastic again.
            EXPECT_NEAR(nw.back_stress[0], kH * nw.peeq, 1e-9);
            st = nw;
            const double back = st.back_stress[0];
            // Distance to reverse yield: (3.98 - 200 - 203.98) / 200000 = -0.002. Taking 99.9
            // percent of it stays elastic, while going 0.001 further yields again.
            const double de_elastic = (back - kSy - s) / kE;
            beam_fiber_return_mapping(kE, de_elastic * 0.999, st, m, 20, s, nw, Et);
            EXPECT_EQ(Et, kE);
            // This call also starts from st, not from the elastic trial before it, so the two
            // increments do not add up.
            beam_fiber_return_mapping(kE, de_elastic - 0.001, st, m, 20, s, nw, Et);
            EXPECT_NEAR(Et, Eth, 1e-9);
            EXPECT_NEAR(s, back - kSy - Eth * 0.001, 1e-8);
        }
    }
    // A material without the inelastic flag stays linear however large the strain, here reaching a
    // stress of 10000.
    Material none;
    none.youngs_modulus = kE;
    GaussPointState st, nw;
    double s = 0, Et = 0;
    beam_fiber_return_mapping(kE, 0.05, st, none, 20, s, nw, Et);
    EXPECT_EQ(Et, kE);
    EXPECT_NEAR(s, kE * 0.05, 1e-9);
}

}  // namespace
}  // namespace quellarion
