// The finite-strain 4-node plane elements: the plane-stress thickness under a
// finite stretch, a rigid turn, the tangents against differences of the
// element's own force (also the split tangent of plane-stress plasticity),
// the continuation's blend and path-parameter sensitivity, and the output
// states rebuilt from the displacements against the kernel's own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "elements/plane/plane_continuation_inputs.hpp"
#include "elements/plane/plane_finite_states.hpp"
#include "elements/plane/plane_finite_strain.hpp"
#include "elements/plane/plane_finite_strain_point.hpp"
#include "fixtures/nlsolid_support.hpp"

namespace quellarion {
namespace {

using namespace nlsolid_test;

const NodeCoords kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// u of the homogeneous in-plane deformation F (3 x 3, row-major, F33 ignored).
std::vector<double> homogeneous(const NodeCoords& X, const std::array<double, 4>& F) {
    std::vector<double> u(12, 0.0);
    for (int a = 0; a < 4; ++a) {
        u[3 * a] = (F[0] - 1.0) * X[a][0] + F[1] * X[a][1];
        u[3 * a + 1] = F[2] * X[a][0] + (F[3] - 1.0) * X[a][1];
    }
    return u;
}

// Largest |A - B| over the in-plane entries, relative to the largest |B|.
double tangent_miss(const std::vector<double>& A, const std::vector<double>& B) {
    double worst = 0.0, scale = 0.0;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            if (r % 3 == 2 || c % 3 == 2) continue;
            worst = std::max(worst, std::abs(A[12 * r + c] - B[12 * r + c]));
            scale = std::max(scale, std::abs(B[12 * r + c]));
        }
    return worst / scale;
}

// K of the element by central differences of its whole force (step 1e-7).
std::vector<double> element_difference(const Call& call) {
    std::vector<double> K(144, 0.0);
    const double h = 1e-7;
    for (int j = 0; j < 12; ++j) {
        if (j % 3 == 2) continue;
        std::vector<double> up = call.u, um = call.u;
        up[j] += h;
        um[j] -= h;
        const Result p = call.run_at(up, false), m = call.run_at(um, false);
        for (int r = 0; r < 12; ++r) K[12 * r + j] = (p.f[r] - m.f[r]) / (2.0 * h);
    }
    return K;
}

TEST(PlaneFiniteStrain, PlaneStressThicknessUnderAFiniteStretch) {
    // Stretched 1.2 along x and 0.97 along y in one increment: the thickness
    // follows the logarithmic stretches, the 33 stress stays 0, and the right
    // edge carries the first Piola-Kirchhoff stress P11 = J sigma11 / l1.
    const double l1 = 1.2, l2 = 0.97;
    Call call("CPS4", elastic_material(), true);
    call.coords = kSquare;
    call.u = homogeneous(kSquare, {l1, 0.0, 0.0, l2});
    const Result r = call.run(false);
    const double ln_h = -kNu / (1.0 - kNu) * (std::log(l1) + std::log(l2));
    ASSERT_EQ(r.state.point_states.size(), 4u);
    for (const GaussPointState& p : r.state.point_states) {
        EXPECT_NEAR(p.strain[2], ln_h, 1e-14);
        EXPECT_NEAR(p.strain[0], std::log(l1), 1e-14);
        EXPECT_NEAR(p.strain[1], std::log(l2), 1e-14);
        EXPECT_EQ(p.stress[2], 0.0);
        EXPECT_NEAR(p.stress[0], r.state.point_states[0].stress[0], 1e-9);
    }
    const double s11 = r.state.point_states[0].stress[0];
    EXPECT_GT(s11, 0.1 * kE);
    const double J = l1 * l2 * std::exp(ln_h);
    EXPECT_NEAR(r.f[3] + r.f[6], J * s11 / l1, 1e-9 * s11);
    EXPECT_NEAR(r.f[0] + r.f[9], -J * s11 / l1, 1e-9 * s11);
    for (int a = 0; a < 4; ++a) EXPECT_EQ(r.f[3 * a + 2], 0.0);
}

TEST(PlaneFiniteStrain, RigidTurnGivesNoForce) {
    const double t = 0.9;
    const std::array<double, 4> R = {std::cos(t), -std::sin(t), std::sin(t), std::cos(t)};
    for (const char* type : {"CPE4", "CPS4", "CPE4I"})
        for (bool plastic : {false, true}) {
            Call call(type, plastic ? plastic_material() : elastic_material(), true);
            call.u = homogeneous(call.coords, R);
            const Result r = call.run(false);
            EXPECT_LT(max_abs(r.f), 1e-9 * kE) << type << (plastic ? " plastic" : "");
            for (const GaussPointState& p : r.state.point_states) {
                for (double s : p.stress) EXPECT_LT(std::abs(s), 1e-8 * kE) << type;
                EXPECT_EQ(p.peeq, 0.0) << type;
            }
        }
}

TEST(PlaneFiniteStrain, TangentsMatchDifferencesOfTheElementForce) {
    struct Case {
        const char* type;
        bool plastic;
        bool split;        // the split tangent of plane-stress plasticity
        double amplitude;  // of the stretch, shear and turn
        double tolerance;  // of the largest miss relative to the largest entry
    };
    // The split tangent holds the thickness at its value at u: close to the
    // force's derivative at moderate plastic strains, not exact.
    const Case cases[] = {
        {"CPE4", false, false, 0.08, 1e-5}, {"CPS4", false, false, 0.08, 1e-5},
        {"CPE4", true, false, 0.08, 1e-3},  {"CPS4", true, false, 0.08, 1e-3},
        {"CPS4", true, true, 0.003, 1e-2},
    };
    for (const Case& c : cases) {
        Call call(c.type, c.plastic ? plastic_material() : elastic_material(), true);
        call.switches.cps4_hw_split_tangent = c.split;
        const double a0 = c.amplitude;
        for (int a = 0; a < 4; ++a) {
            const double x = call.coords[a][0], y = call.coords[a][1];
            call.u_prev[3 * a] = 0.02 * a0 * x;
            call.u[3 * a] = a0 * x + 0.4 * a0 * y + 0.05 * a0 * std::sin(1.3 * a);
            call.u[3 * a + 1] = 0.6 * a0 * x - 0.25 * a0 * y + 0.04 * a0 * std::cos(2.1 * a);
        }
        const Result r = call.run();
        const std::string name = std::string(c.type) + (c.plastic ? " plastic" : " elastic") +
                                 (c.split ? " split" : "");
        if (c.plastic) {
            EXPECT_GT(r.state.point_states[0].peeq, 0.0) << name;
        }
        EXPECT_LT(tangent_miss(r.K, element_difference(call)), c.tolerance) << name;
        if (c.split) {
            // And it is not the difference tangent itself.
            Call plain = call;
            plain.switches.cps4_hw_split_tangent = false;
            EXPECT_GT(tangent_miss(r.K, plain.run().K), 1e-6) << name;
        }
    }
}

TEST(PlaneFiniteStrain, SplitTangentAuditsOnlyWrite) {
    Call call("CPS4", plastic_material(), true);
    call.switches.cps4_hw_split_tangent = true;
    for (int a = 0; a < 4; ++a) call.u[3 * a] = 0.01 * call.coords[a][0];
    const Result quiet = call.run();
    call.switches.cps4_tangent_audit2 = true;
    call.switches.cps4_tangent_audit3 = true;
    testing::internal::CaptureStderr();
    const Result audited = call.run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(quiet.state.point_states[0].peeq, 0.0);
    EXPECT_EQ(audited.K, quiet.K);
    EXPECT_EQ(audited.f, quiet.f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(err.find("CPS4 HW alg gp" + std::to_string(k) + ": alg-vs-fd="), std::string::npos) << err;
        EXPECT_NE(err.find(" (gp " + std::to_string(k) + ")\n"), std::string::npos) << err;
    }
}

TEST(PlaneFiniteStrain, InvertedOrDegenerateElementsAreRefused) {
    Call flat("CPS4", elastic_material(), true);
    flat.coords = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    try {
        flat.run();
        FAIL() << "a flat element must be refused";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "CPE4/CPS4: invalid Jacobian");
    }
    Call folded("CPE4", elastic_material(), true);
    folded.u = homogeneous(folded.coords, {-0.5, 0.0, 0.0, 1.0});
    try {
        folded.run();
        FAIL() << "an inverted element must be refused";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "CPE4/CPS4: non-positive deformation Jacobian");
    }
}

// The continuation's inputs: with the force blend the kernel starts from the
// committed points blended toward the HW reference; the path sensitivity is
// the derivative of the force along the blend toward the path reference.
TEST(PlaneFiniteStrain, ContinuationBlendAndPathSensitivity) {
    const Material m = plastic_material();
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    const NodeCoords X = element_coords("CPS4");
    std::vector<double> u0(12, 0.0), u(12, 0.0);
    for (int a = 0; a < 4; ++a) {
        u0[3 * a] = 0.003 * X[a][0];
        u[3 * a] = 0.0034 * X[a][0] + 0.0004 * X[a][1];
        u[3 * a + 1] = -0.001 * X[a][1];
    }
    ElementState committed, reference;
    committed.point_states.resize(4);
    reference.point_states.resize(4);
    for (int k = 0; k < 4; ++k) {
        committed.point_states[k].stress = {260.0 + k, 10.0, 0.0, 5.0, 0.0, 0.0};
        committed.point_states[k].peeq = 0.002;
        reference.point_states[k].stress = {180.0, -20.0 + k, 0.0, 15.0, 0.0, 0.0};
        reference.point_states[k].peeq = 0.0005;
    }
    const auto force_from = [&](const ElementState& old, const PlaneContinuationInputs* in,
                                std::vector<double>* dgamma, const KernelContext& ctx) {
        ElementState out;
        std::vector<double> f;
        cpe4_cps4_nlgeom_internal(ctx, true, D, m, X, u0, u, old, out, f, nullptr, {}, dgamma, in);
        return f;
    };
    const KernelContext plain;
    const double eta = 0.35;
    ElementState blended = committed;
    for (int k = 0; k < 4; ++k) blended.point_states[k] = blend_gp_state(committed.point_states[k],
                                                                         reference.point_states[k], eta);
    PlaneContinuationInputs in;
    in.hw_reference = &reference;
    in.hw_eta = eta;
    EXPECT_EQ(force_from(committed, &in, nullptr, plain), force_from(committed, nullptr, nullptr, plain))
        << "the HW blend alone changes the force";
    in.force_blend = true;
    EXPECT_EQ(force_from(committed, &in, nullptr, plain), force_from(blended, nullptr, nullptr, plain));
    in.committed_points = true;
    EXPECT_EQ(force_from(committed, &in, nullptr, plain), force_from(committed, nullptr, nullptr, plain));

    SpringContinuationSwitches sw;
    sw.path.cps4_tangent = true;
    KernelContext ctx;
    ctx.springs = &sw;
    PlaneContinuationInputs path;
    path.force_blend = true;
    path.path_reference = &reference;
    path.path_gamma = 0.4;
    std::vector<double> dgamma(12, 0.0);
    force_from(committed, &path, &dgamma, ctx);
    const double d = 1e-4;
    ElementState plus = committed, minus = committed;
    for (int k = 0; k < 4; ++k) {
        plus.point_states[k] = blend_gp_state(committed.point_states[k], reference.point_states[k], 0.4 + d);
        minus.point_states[k] = blend_gp_state(committed.point_states[k], reference.point_states[k], 0.4 - d);
    }
    const std::vector<double> fp = force_from(plus, nullptr, nullptr, plain);
    const std::vector<double> fm = force_from(minus, nullptr, nullptr, plain);
    double scale = 0.0;
    for (double v : dgamma) scale = std::max(scale, std::abs(v));
    EXPECT_GT(scale, 1.0);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(dgamma[i], (fp[i] - fm[i]) / (2 * d), 2e-3 * scale) << i;
    // Not asked for: without the switch, or without the element's reference.
    std::vector<double> untouched(12, 0.0);
    force_from(committed, &path, &untouched, plain);
    path.path_reference = nullptr;
    force_from(committed, &path, &untouched, ctx);
    EXPECT_EQ(max_abs(untouched), 0.0);
}

TEST(PlaneFiniteStates, EqualTheKernelsOwnStatesOfAnElasticIncrement) {
    // One small increment from the reference: the rebuilt log strain is the
    // kernel's, the rebuilt stress agrees to the strain's second order.
    for (const char* type : {"CPE4", "CPS4"}) {
        Call call(type, elastic_material(), true);
        for (int a = 0; a < 4; ++a) {
            const double x = call.coords[a][0], y = call.coords[a][1];
            call.u[3 * a] = 0.004 * x + 0.002 * y + 0.0005 * x * y;
            call.u[3 * a + 1] = 0.001 * x - 0.003 * y;
        }
        const Result r = call.run(false);
        std::vector<GaussPointState> rebuilt(2);
        const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
        cpe4_nlgeom_refresh_gp_states(type, call.coords, call.u, D, 0.0, {}, rebuilt);
        ASSERT_EQ(rebuilt.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            const GaussPointState& a = r.state.point_states[k];
            const GaussPointState& b = rebuilt[k];
            for (int i = 0; i < 6; ++i) {
                EXPECT_NEAR(a.strain[i], b.strain[i], 1e-12) << type << " point " << k << " strain " << i;
                EXPECT_NEAR(a.stress[i], b.stress[i], 2e-3 * std::abs(a.stress[0]) + 1e-9)
                    << type << " point " << k << " stress " << i;
            }
        }
    }
}

TEST(PlaneFiniteStates, RebuiltStatesOfTheOutput) {
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    const NodeCoords X = element_coords("CPS4");
    const double alpha = 1e-5;
    {  // no motion, no temperature: nothing; any list comes out with 4 states
        for (std::size_t n : {0u, 2u, 6u}) {
            std::vector<GaussPointState> s(n);
            if (n > 0) s[0].peeq = 3.0;
            cpe4_nlgeom_refresh_gp_states("CPS4", X, std::vector<double>(12, 0.0), D, alpha,
                                          std::vector<double>(4, 0.0), s);
            ASSERT_EQ(s.size(), 4u);
            for (const GaussPointState& p : s) {
                EXPECT_EQ(p.peeq, 0.0);
                for (int i = 0; i < 6; ++i) EXPECT_EQ(p.strain[i], 0.0);
                for (int i = 0; i < 6; ++i) EXPECT_EQ(p.stress[i], 0.0);
            }
        }
    }
    {  // equal biaxial stretch of a plane-stress element
        const double l = 1.05;
        std::vector<double> u = homogeneous(X, {l, 0.0, 0.0, l});
        std::vector<GaussPointState> s;
        cpe4_nlgeom_refresh_gp_states("CPS4", X, u, D, 0.0, {}, s);
        for (const GaussPointState& p : s) {
            EXPECT_NEAR(p.strain[2], -2.0 * kNu / (1.0 - kNu) * std::log(l), 1e-14);
            EXPECT_EQ(p.stress[2], 0.0);
        }
    }
    {  // plane strain heated: the held thickness takes the thermal strain
        std::vector<GaussPointState> s;
        const std::array<double, 4> turn = {std::cos(0.3), -std::sin(0.3), std::sin(0.3), std::cos(0.3)};
        cpe4_nlgeom_refresh_gp_states("CPE4", X, homogeneous(X, turn), D, alpha, std::vector<double>(4, 50.0), s);
        for (const GaussPointState& p : s) {
            EXPECT_NEAR(p.strain[2], -alpha * 50.0, 1e-16);
            const double s33 = D[12] * p.strain[0] + D[13] * p.strain[1] + D[14] * p.strain[2];
            EXPECT_NEAR(p.stress[2], s33, 1e-9);
            EXPECT_NEAR(p.stress[0], p.stress[1], 1e-9);  // the turn leaves the equal stresses equal
        }
    }
    {  // only "CPS4" is plane stress
        std::vector<GaussPointState> s;
        cpe4_nlgeom_refresh_gp_states("cps4", X, homogeneous(X, {1.02, 0.0, 0.0, 1.0}), D, 0.0, {}, s);
        EXPECT_EQ(s[0].strain[2], 0.0);
        EXPECT_GT(std::abs(s[0].stress[2]), 1.0);
        Vec6 strain{}, stress{};
        cpe4_nlgeom_le_stress_at("CPS4", X, homogeneous(X, {1.02, 0.0, 0.0, 1.0}), D, 0.0, 0.0, 0.0, 0.0,
                                 strain, stress);
        EXPECT_LT(strain[2], 0.0);
        EXPECT_EQ(stress[2], 0.0);
    }
}

}  // namespace
}  // namespace quellarion
