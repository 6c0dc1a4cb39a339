#include "materials/return_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "materials/hardening.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

constexpr double kE = 200000.0;
constexpr double kNu = 0.3;
constexpr double kSy = 200.0;
constexpr double kH = 1000.0;

Material bilinear(const std::string& hardening, bool hill = false) {
    Material m;
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    m.inelastic = true;
    m.hardening = hardening;
    m.plastic_points = {{kSy, 0, 0}, {kSy + kH, 1.0, 0}};
    if (hill) {
        m.hill = true;
        m.hill_rows = {{{1, 1, 1, 1, 1, 1}, 0}};
    }
    return m;
}

// Drives the axial strain through `targets` in small steps, holding the
// lateral stresses at zero by Newton iterations on the returned tangent.
std::vector<double> uniaxial_path(const Material& m, const std::vector<double>& targets,
                                  GaussPointState& st) {
    const Mat6 D = isotropic_elasticity_matrix(m.youngs_modulus, m.poisson_ratio);
    std::vector<double> out;
    double eps = st.strain[0];
    for (double target : targets) {
        const int steps = 200;
        const double d = (target - eps) / steps;
        for (int k = 0; k < steps; ++k) {
            Vec6 de{d, -kNu * d, -kNu * d, 0, 0, 0};
            Vec6 s{};
            GaussPointState next;
            Mat6 C{};
            for (int it = 0; it < 30; ++it) {
                radial_return_mapping(KernelContext{}, D, de, st, m, 20, s, next, C);
                if (std::abs(s[1]) + std::abs(s[2]) < 1e-9) break;
                // Solve the 2x2 lateral block C[1..2][1..2] dl = -s[1..2].
                const double a = C[7], b = C[8], c = C[13], e = C[14];
                const double det = a * e - b * c;
                de[1] += (-s[1] * e + s[2] * b) / det;
                de[2] += (-s[2] * a + s[1] * c) / det;
            }
            EXPECT_LT(std::abs(s[1]) + std::abs(s[2]), 1e-6);
            st = next;
        }
        eps = target;
        out.push_back(st.stress[0]);
    }
    return out;
}

TEST(ReturnMapping, UniaxialLoadReverseReloadMatchesBilinearByHand) {
    const double Et = kE * kH / (kE + kH);
    const double ey = kSy / kE;
    // Isotropic: the yield stress grows with the accumulated plastic strain.
    const double s1 = kSy + Et * (0.01 - ey);
    const double ep1 = 0.01 - s1 / kE;
    const double e_rev = ep1 - s1 / kE;  // reverse yield at -s1
    const double s2 = -(s1 + Et * (e_rev - (-0.005)));
    const double ep2 = -0.005 - s2 / kE;
    const double e_rel = ep2 + (-s2) / kE;  // reload yield at +|s2|
    const double s3 = -s2 + Et * (0.01 - e_rel);
    // Kinematic: the elastic range stays 2 sy and moves with the back stress.
    const double k2 = s1 - 2 * kSy - Et * ((0.01 - 2 * kSy / kE) - (-0.005));
    const double k3 = k2 + 2 * kSy + Et * (0.01 - (-0.005 + 2 * kSy / kE));
    struct Case {
        Material m;
        double a, b, c;
    } cases[] = {{bilinear("ISOTROPIC"), s1, s2, s3},
                 {bilinear("ISOTROPIC", true), s1, s2, s3},
                 {bilinear("KINEMATIC"), s1, k2, k3},
                 {bilinear("KINEMATIC", true), s1, k2, k3}};
    for (const Case& c : cases) {
        GaussPointState st;
        const auto s = uniaxial_path(c.m, {0.01, -0.005, 0.01}, st);
        EXPECT_NEAR(s[0], c.a, 1e-6 * kSy) << c.m.hardening << c.m.hill;
        EXPECT_NEAR(s[1], c.b, 1e-6 * kSy) << c.m.hardening << c.m.hill;
        EXPECT_NEAR(s[2], c.c, 1e-6 * kSy) << c.m.hardening << c.m.hill;
    }
}

TEST(ReturnMapping, KinematicBackStressMovesYieldStaysInitial) {
    GaussPointState st;
    const Material m = bilinear("KINEMATIC");
    uniaxial_path(m, {0.01}, st);
    const double ep = st.plastic_strain[0];
    EXPECT_NEAR(st.back_stress[0], 2.0 / 3.0 * kH * ep, 1e-8);
    EXPECT_NEAR(st.back_stress[1], -1.0 / 3.0 * kH * ep, 1e-8);
    Vec6 rel{};
    for (int i = 0; i < 6; ++i) rel[i] = st.stress[i] - st.back_stress[i];
    EXPECT_NEAR(von_mises_stress(rel), kSy, 1e-6);
}

TEST(ReturnMapping, ElasticMaterialReturnsTrialAndD) {
    Material m;
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    m.plastic_points = {{kSy, 0, 0}};  // points without the plastic flag stay elastic
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    GaussPointState old;
    old.stress = {1, 2, 3, 4, 5, 6};
    old.peeq = 0.25;
    const Vec6 de{0.05, -0.01, 0.02, 0.03, 0, 0.01};
    Vec6 s{};
    GaussPointState nw;
    Mat6 C{};
    radial_return_mapping(KernelContext{}, D, de, old, m, 20, s, nw, C);
    for (int i = 0; i < 6; ++i) {
        double expect = old.stress[i];
        for (int j = 0; j < 6; ++j) expect += D[6 * i + j] * de[j];
        EXPECT_NEAR(s[i], expect, 1e-9);
        EXPECT_NEAR(nw.strain[i], de[i], 1e-15);
    }
    EXPECT_EQ(C, D);
    EXPECT_EQ(nw.peeq, 0.25);
    EXPECT_EQ(old.strain[0], 0.0);  // committed state untouched
}

TEST(ReturnMapping, PerfectPlasticityStaysOnYield) {
    Material m = bilinear("ISOTROPIC");
    m.plastic_points = {{250, 0, 0}};
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    for (Vec6 de : {Vec6{0.05, 0, 0, 0, 0, 0}, Vec6{0.01, -0.02, 0.005, 0.03, -0.01, 0.02}}) {
        GaussPointState old, nw;
        Vec6 s{};
        Mat6 C{};
        radial_return_mapping(KernelContext{}, D, de, old, m, 20, s, nw, C);
        EXPECT_NEAR(von_mises_stress(s), 250, 1e-9);
        // peeq is the equivalent of the plastic strain increment (radial flow).
        Vec6 ep_tensor = nw.plastic_strain;
        for (int i = 3; i < 6; ++i) ep_tensor[i] *= 0.5;
        double e2 = 0;
        for (int i = 0; i < 3; ++i) e2 += ep_tensor[i] * ep_tensor[i];
        for (int i = 3; i < 6; ++i) e2 += 2 * ep_tensor[i] * ep_tensor[i];
        EXPECT_NEAR(nw.peeq, std::sqrt(2.0 / 3.0 * e2), 1e-12);
        EXPECT_NEAR(nw.plastic_strain[0] + nw.plastic_strain[1] + nw.plastic_strain[2], 0, 1e-14);
    }
}

Material anisotropic_hill() {
    Material m = bilinear("ISOTROPIC", true);
    m.plastic_points = {{kSy, 0, 0}, {kSy + 2000, 0.05, 0}, {kSy + 2500, 0.5, 0}};
    m.hill_rows = {{{1.1, 0.9, 1.0, 0.95, 1.05, 1.2}, 0}};
    return m;
}

// Central differences of the returned stress against the returned tangent,
// from a committed plastic state, for several increments.
void expect_tangent_matches_differences(const Material& m, const GaussPointState& old,
                                        const Vec6& de, double tol) {
    const Mat6 D = isotropic_elasticity_matrix(m.youngs_modulus, m.poisson_ratio);
    Vec6 s{};
    GaussPointState nw;
    Mat6 C{};
    radial_return_mapping(KernelContext{}, D, de, old, m, 20, s, nw, C);
    ASSERT_GT(nw.peeq, old.peeq);  // the check is about the plastic tangent
    const double h = 1e-8;
    for (int j = 0; j < 6; ++j) {
        Vec6 dp = de, dm = de, sp{}, sm{};
        dp[j] += h;
        dm[j] -= h;
        Mat6 unused{};
        GaussPointState scratch;
        radial_return_mapping(KernelContext{}, D, dp, old, m, 20, sp, scratch, unused);
        radial_return_mapping(KernelContext{}, D, dm, old, m, 20, sm, scratch, unused);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(C[6 * i + j], (sp[i] - sm[i]) / (2 * h), tol * kE) << i << "," << j;
    }
}

TEST(ReturnMapping, ConsistentTangentAgainstCentralDifferences) {
    GaussPointState pre;
    pre.stress = {150, -20, 10, 30, 0, -15};
    pre.peeq = 0.002;
    const Vec6 incs[] = {{0.004, -0.001, -0.001, 0, 0, 0},
                         {0.001, 0.002, -0.003, 0.004, -0.002, 0.003}};
    Material curved = bilinear("ISOTROPIC");
    curved.plastic_points = {{kSy, 0, 0}, {kSy + 400, 0.004, 0}, {kSy + 600, 0.5, 0}};
    for (const Vec6& de : incs) {
        expect_tangent_matches_differences(bilinear("ISOTROPIC"), pre, de, 1e-6);
        expect_tangent_matches_differences(curved, pre, de, 1e-6);
        expect_tangent_matches_differences(anisotropic_hill(), pre, de, 1e-6);
    }
}

TEST(ReturnMapping, KinematicTangentIsSymmetricDifferenceOfStress) {
    GaussPointState pre;
    pre.back_stress = {20, -10, -10, 5, 0, 0};
    const Vec6 de{0.003, -0.001, -0.0005, 0.001, 0, 0};
    const Material m = bilinear("KINEMATIC");
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    Vec6 s{};
    GaussPointState nw;
    Mat6 C{};
    radial_return_mapping(KernelContext{}, D, de, pre, m, 20, s, nw, C);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(C[6 * i + j], C[6 * j + i]);
    // The linear kinematic return has the classical tangent D - (Dn)(Dn)^T/(n.Dn + hk).
    Vec6 x{};
    for (int i = 0; i < 6; ++i) x[i] = nw.stress[i] - nw.back_stress[i];
    Mat6 P{};
    bool used = false;
    eval_hill_P(m, 20, P, used);
    const double q = hill_equivalent_stress(x, P);
    Vec6 n{}, Dn{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) n[i] += P[6 * i + j] * x[j] / q;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) Dn[i] += D[6 * i + j] * n[j];
    double nDn = 0;
    for (int i = 0; i < 6; ++i) nDn += n[i] * Dn[i];
    // Radial return of linear kinematic hardening: the continuum tangent is
    // only the limit; the algorithmic one adds the (P - nn)/q term, so compare
    // the tangent's action along the flow direction, which both share.
    Vec6 Cn{}, ref{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            Cn[i] += C[6 * i + j] * n[j];
            ref[i] += (D[6 * i + j] - Dn[i] * Dn[j] / (nDn + kH)) * n[j];
        }
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(Cn[i], ref[i], 1e-4 * kE);
}

TEST(ReturnMapping, ShearModulusFallbacks) {
    // D44 <= 0: 3G from E and nu, else 3. Perfect plasticity still lands on q = sy.
    Material m = bilinear("ISOTROPIC");
    m.plastic_points = {{1.0, 0, 0}};
    Mat6 D{};
    for (int i = 0; i < 3; ++i) D[7 * i] = 10;
    const Vec6 de{1, 0, 0, 0, 0, 0};
    GaussPointState old, nw;
    Vec6 s{};
    Mat6 C{};
    radial_return_mapping(KernelContext{}, D, de, old, m, 20, s, nw, C);
    EXPECT_NEAR(nw.peeq, (10 - 1.0) / (3 * kE / (2 * (1 + kNu))), 1e-12);
    m.youngs_modulus = 0;
    radial_return_mapping(KernelContext{}, D, de, old, m, 20, s, nw, C);
    EXPECT_NEAR(nw.peeq, (10 - 1.0) / 3.0, 1e-12);
}

// Yield falls from kSy with the plastic strain: loading and unloading
// stiffnesses differ in sign.
Material softening() {
    Material m = bilinear("ISOTROPIC");
    m.plastic_points = {{kSy, 0, 0}, {0.9 * kSy, 1.0, 0}};
    return m;
}

// A point that yielded in the last increment and starts the next one on its
// surface: the mean of the elastic tangent and the plastic one at no plastic
// flow, D - (D n)(D n)^T / (n . D n + H), with n the flow direction. Away
// from the surface and for the returns whose tangent is already a difference
// quotient, C stays as the return made it.
TEST(ReturnMapping, TangentOnTheYieldSurfaceIsTheMeanOfBothSides) {
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    const Vec6 load{0.004, -0.001, -0.0015, 0.002, 0, -0.001};
    struct Case {
        const char* name;
        Material m;
        double scale;  // the strain increment after the yielded one, in load
        bool on_surface;
    } cases[] = {{"Mises, on the surface", bilinear("ISOTROPIC"), 0.0, true},
                 {"Hill, on the surface", anisotropic_hill(), 0.0, true},
                 {"Mises, loading", bilinear("ISOTROPIC"), 0.5, false},
                 {"Mises, unloading", bilinear("ISOTROPIC"), -0.1, false},
                 {"kinematic, on the surface", bilinear("KINEMATIC"), 0.0, false},
                 {"softening, on the surface", softening(), 0.0, false}};
    for (const Case& c : cases) {
        GaussPointState yielded, nw;
        Vec6 s{};
        Mat6 C{};
        radial_return_mapping(KernelContext{}, D, load, GaussPointState{}, c.m, 20, s, yielded, C);
        ASSERT_GT(yielded.peeq, 0.0) << c.name;
        Vec6 de{};
        for (int i = 0; i < 6; ++i) de[i] = c.scale * load[i];
        radial_return_mapping(KernelContext{}, D, de, yielded, c.m, 20, s, nw, C);
        const Mat6 returned = C;
        EXPECT_EQ(yield_surface_mean_tangent(D, de, yielded, c.m, 20, C), c.on_surface) << c.name;
        if (!c.on_surface) {
            EXPECT_EQ(C, returned) << c.name;
            continue;
        }
        Mat6 P{};
        bool hill = false;
        eval_hill_P(c.m, 20, P, hill);
        const double q = hill_equivalent_stress(yielded.stress, P);
        double sy = 0.0, H = 0.0;
        interp_hardening(c.m, yielded.peeq, 20, sy, H);
        Vec6 n{}, Dn{};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) n[i] += P[6 * i + j] * yielded.stress[j] / q;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) Dn[i] += D[6 * i + j] * n[j];
        double nDn = 0.0;
        for (int i = 0; i < 6; ++i) nDn += n[i] * Dn[i];
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                // To first order in the difference step: the plastic side
                // flows a little over it; either side alone is far off.
                const double mean = D[6 * i + j] - 0.5 * Dn[i] * Dn[j] / (nDn + H);
                EXPECT_NEAR(C[6 * i + j], mean, 5e-5 * kE) << c.name << " " << i << "," << j;
                EXPECT_EQ(C[6 * i + j], C[6 * j + i]) << c.name;
            }
    }
}

}  // namespace
}  // namespace quellarion
