// Each nonlinear continuum path through the solid entry: no force without
// deformation, none for a free thermal stretch, rigid rotations turn force
// and stress, the tangent matches central differences of the force, and the
// incompatible-mode kernels reduce to the linear element when elastic.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "elements/linear/c3d8i.hpp"
#include "fixtures/nlsolid_support.hpp"

namespace quellarion {
namespace {

using namespace nlsolid_test;

// One row of kPaths. The type string goes to Call unchanged, nlgeom is passed on to the entry, and
// plastic chooses plastic_material() over elastic_material().
struct PathCase {
    const char* type;
    bool nlgeom;
    bool plastic;
};

// Every path that keeps a history or a thermal force.
const PathCase kPaths[] = {
    {"C3D8", false, true},  {"C3D8", true, true},   {"C3D8I", false, true}, {"C3D8I", true, true},
    {"C3D8I", false, false}, {"C3D8R", false, true}, {"C3D8R", true, true},  {"C3D8R", true, false},
    {"C3D4", false, true},  {"C3D4", true, true},
    {"C3D6", false, true},  {"C3D6", true, true},   {"C3D10", false, true}, {"C3D10", true, true},
    {"CPE4", false, true},  {"CPE4I", false, true}, {"CPS4", false, true},  {"CPS4R", false, true},
    {"CPE4R", false, true}, {"CPE4R", true, false}, {"CPE3", false, false}, {"CPS3", false, true},
    {"CPS6", false, true},  {"CPS8", false, true},  {"CPS4", false, false}, {"CPE4", false, false},
    {"CPE4I", false, false}, {"CPS3", false, false}, {"CPS8", false, false}, {"C3D20", false, false},
    {"CPE4", true, true},   {"CPS4", true, true},   {"CPE4", true, false},  {"CPS4", true, false},
    {"CPE4I", true, false},
};

// Labels a row in failure messages, since the tests loop over the whole table; {"C3D8", true,
// true} reads "C3D8 NLGEOM plastic".
std::string name_of(const PathCase& c) {
    return std::string(c.type) + (c.nlgeom ? " NLGEOM" : "") + (c.plastic ? " plastic" : " elastic");
}

// A uniaxial stretch in x beyond yield with a little of everything else.
std::vector<double> yielding_displacement(const NodeCoords& X, bool plane) {
    // Plane types keep three components per node as well, so entry 3 * a + k has the same meaning
    // for every element.
    std::vector<double> u(3 * X.size(), 0.0);
    for (std::size_t a = 0; a < X.size(); ++a) {
        // The mean strain of 0.004 is about three times the yield strain kYield / kE = 0.00125.
        // The term that varies with the node number makes the field non-uniform, so deformation
        // beyond a constant strain is tested too.
        u[3 * a] = 0.004 * X[a][0] + 0.0003 * std::sin(1.7 * a);
        u[3 * a + 1] = -0.0011 * X[a][1] + 0.0002 * std::cos(2.3 * a);
        u[3 * a + 2] = plane ? 0.0 : -0.0009 * X[a][2] + 0.0001 * std::sin(0.9 * a + 0.3);
    }
    return u;
}

// Call starts with u, u_prev and the old state at rest, so any force found here is produced by the
// kernel itself.
TEST(NonlinearSolidPaths, NoDeformationGivesNoForce) {
    for (const PathCase& c : kPaths) {
        Call call(c.type, c.plastic ? plastic_material() : elastic_material(), c.nlgeom);
        const Result r = call.run();
        ASSERT_EQ(r.f.size(), 3 * call.coords.size()) << name_of(c);
        EXPECT_LT(max_abs(r.f), 1e-9) << name_of(c);
        // The tangent must be present even at zero strain. With a modulus of 2e5 and edges of
        // about 1 its largest entry lies far above 1e3, so a forgotten matrix fails here.
        EXPECT_GT(max_abs(r.K), 1e3) << name_of(c);
    }
}

// The nodes are moved exactly as far as the heated material wants to expand. The thermal strain
// then cancels the total strain, and both the force and the plastic strain must stay at zero.
TEST(NonlinearSolidPaths, FreeThermalStretchGivesNoForce) {
    const double alpha = 1.2e-5, dT = 80.0;
    for (const PathCase& c : kPaths) {
        Material m = c.plastic ? plastic_material() : elastic_material();
        m.expansion_coefficient = alpha;
        Call call(c.type, m, c.nlgeom);
        const std::size_t n = call.coords.size();
        call.T.assign(n, 20.0 + dT);
        call.dT.assign(n, dT);
        call.dT_total.assign(n, dT);
        // Plane strain holds the thickness: the free in-plane strain is larger.
        const std::string t = c.type;
        // The free strain is 1.2e-5 * 80 = 9.6e-4.
        double e = alpha * dT;
        // With zero strain in z the thickness stress is -E * alpha * dT, and its Poisson effect
        // adds nu * alpha * dT in the plane: 9.6e-4 * 1.3 = 1.248e-3. That stress is 192 in size,
        // still below kYield, so no yielding is expected.
        if (t.rfind("CPE", 0) == 0) e *= 1.0 + kNu;
        // The stretch whose strain increment the path measures as e.
        double stretch = 1.0 + e;
        // Each strain measure is inverted so that the path sees exactly e. A log strain needs
        // exp(e); an increment taken over the midpoint configuration, 2(s - 1) / (s + 1) = e,
        // needs s = (2 + e) / (2 - e), about 1.00096046 for e = 9.6e-4. CPE4R keeps 1 + e under
        // NLGEOM.
        if (c.nlgeom && t == "C3D10") stretch = std::exp(e);
        else if (c.nlgeom && t != "CPE4R") stretch = (2.0 + e) / (2.0 - e);
        // Plane types move in x and y only; their z displacement stays at the zero set by the
        // constructor.
        for (std::size_t a = 0; a < n; ++a)
            for (int k = 0; k < (is_plane(t) ? 2 : 3); ++k)
                call.u[3 * a + k] = (stretch - 1.0) * call.coords[a][k];
        const Result r = call.run(false);
        // The bound is relative to the stress a fully blocked expansion would give: kE * e = 192
        // allows about 1.9e-4.
        EXPECT_LT(max_abs(r.f), 1e-6 * kE * e) << name_of(c);
        for (const GaussPointState& p : r.state.point_states)
            EXPECT_EQ(p.peeq, 0.0) << name_of(c);
    }
}

// Compares the returned tangent, column by column, with forces from runs at slightly shifted
// displacements. The state that goes in is the same for each run, so plastic history does not
// build up between them.
TEST(NonlinearSolidPaths, TangentMatchesCentralDifferences) {
    for (const PathCase& c : kPaths) {
        // The quadratic tetrahedron takes the small-strain material tangent of
        // its log strain: close, not consistent.
        const bool approximate = c.nlgeom && std::string(c.type) == "C3D10";
        Call call(c.type, c.plastic ? plastic_material() : elastic_material(), c.nlgeom);
        call.u = yielding_displacement(call.coords, is_plane(c.type));
        const Result r = call.run();
        // Guards against an empty check: if no point yielded, only the elastic tangent would be
        // compared.
        if (c.plastic) {
            double peeq = 0.0;
            for (const GaussPointState& p : r.state.point_states) peeq = std::max(peeq, p.peeq);
            EXPECT_GT(peeq, 0.0) << name_of(c) << ": the check must be made in the plastic range";
        }
        const std::size_t m = call.u.size();
        // A central difference cancels the first-order error, so a step of 1e-8 on elements of
        // about unit size leaves mainly rounding error.
        const double h = 1e-8;
        double err = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            // The z components of plane types are not degrees of freedom of the problem, so their
            // columns are left out.
            if (is_plane(c.type) && j % 3 == 2) continue;
            std::vector<double> up = call.u, um = call.u;
            up[j] += h;
            um[j] -= h;
            // run_at is const and starts from u_prev and old_state of the call, not from the
            // result r, so both forces belong to the same increment.
            const Result fp = call.run_at(up, false), fm = call.run_at(um, false);
            // K is stored by rows: entry i * m + j is the change of force i with displacement j.
            for (std::size_t i = 0; i < m; ++i)
                err = std::max(err, std::abs((fp.f[i] - fm.f[i]) / (2 * h) - r.K[i * m + j]));
        }
        // The error is measured against the largest entry of K, because small entries would make
        // an entrywise relative bound meaningless.
        EXPECT_LT(err, (approximate ? 5e-2 : 2e-4) * max_abs(r.K)) << name_of(c);
    }
}

// A quarter turn has only entries 0 and ±1, so the rotation matrix itself adds no rounding error;
// it takes x to y and y to -x.
Eigen::Matrix3d rotation_z90() {
    Eigen::Matrix3d R;
    R << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    return R;
}

// Two increments: the first strains the element elastically, the second turns the strained body
// without further strain. Force and stress must turn along with it, and no plastic strain may
// appear.
TEST(NonlinearSolidPaths, RigidRotationTurnsForceAndStress) {
    const char* types[] = {"C3D8", "C3D8I", "C3D8R", "C3D4", "C3D6", "C3D10", "CPE4", "CPS4"};
    const Eigen::Matrix3d R = rotation_z90();
    for (const char* t : types) {
        Call call(t, plastic_material(), true);
        const std::size_t n = call.coords.size();
        for (std::size_t a = 0; a < n; ++a) {
            // A stretch of 0.001 stays under the yield strain of 0.00125.
            call.u[3 * a] = 0.001 * call.coords[a][0];  // elastic stretch
            // Adds shear, so that the sign change of the shear stress under the turn is really
            // tested.
            call.u[3 * a + 1] = 0.0004 * call.coords[a][0];
        }
        const Result first = call.run(false);
        Call turned = call;
        // The second increment starts where the first one ended; displacement and state have to be
        // handed over together.
        turned.u_prev = call.u;
        turned.old_state = first.state;
        for (std::size_t a = 0; a < n; ++a) {
            const Eigen::Vector3d X(call.coords[a][0], call.coords[a][1], call.coords[a][2]);
            const Eigen::Vector3d x = X + Eigen::Vector3d(call.u[3 * a], call.u[3 * a + 1], call.u[3 * a + 2]);
            // Displacements are total, measured from the reference position X. The node at (1, 0,
            // 0) moves to (1.001, 0.0004, 0), turns to (-0.0004, 1.001, 0) and so gets u =
            // (-1.0004, 1.001, 0).
            const Eigen::Vector3d y = R * x - X;
            for (int k = 0; k < 3; ++k) turned.u[3 * a + k] = y(k);
        }
        const Result second = turned.run(false);
        const double scale = max_abs(first.f);
        // The later bounds scale with the first force, so a vanishing force must fail here.
        ASSERT_GT(scale, 1.0) << t;
        for (std::size_t a = 0; a < n; ++a) {
            const Eigen::Vector3d f1(first.f[3 * a], first.f[3 * a + 1], first.f[3 * a + 2]);
            const Eigen::Vector3d f2(second.f[3 * a], second.f[3 * a + 1], second.f[3 * a + 2]);
            EXPECT_LT((f2 - R * f1).norm(), 1e-6 * scale) << t << " node " << a;
        }
        ASSERT_EQ(second.state.point_states.size(), first.state.point_states.size()) << t;
        for (std::size_t p = 0; p < first.state.point_states.size(); ++p) {
            const auto& s1 = first.state.point_states[p].stress;
            const auto& s2 = second.state.point_states[p].stress;
            EXPECT_NEAR(s2[0], s1[1], 1e-6 * kYield) << t;  // 11 <- 22 under a quarter turn
            EXPECT_NEAR(s2[1], s1[0], 1e-6 * kYield) << t;
            // For R s R^T with a quarter turn about z the 12 component changes sign, since R takes
            // 1 to 2 and 2 to -1.
            EXPECT_NEAR(s2[3], -s1[3], 1e-6 * kYield) << t;
            EXPECT_EQ(second.state.point_states[p].peeq, 0.0) << t;
        }
    }
}

// With the material elastic, the enhanced-strain inelastic kernel is the
// linear incompatible-mode element on a distorted hexahedron.
TEST(NonlinearSolidPaths, EnhancedStrainKernelElasticLimitIsTheLinearElement) {
    // The plastic material selects the inelastic kernel, while the displacements of at most 2e-5
    // keep the strains far below yield; the peeq check below confirms it.
    Call call("C3D8I", plastic_material(), false);
    for (std::size_t i = 0; i < call.u.size(); ++i) call.u[i] = 2e-5 * std::sin(0.7 * i + 0.1);
    const Result r = call.run();
    ASSERT_EQ(r.state.enhanced_modes.size(), 13u);
    for (const GaussPointState& p : r.state.point_states) EXPECT_EQ(p.peeq, 0.0);
    const Mat6 D = isotropic_elasticity_matrix(kE, kNu);
    const std::vector<double> K = c3d8i_stiffness(call.coords, D);
    const double scale = max_abs(K);
    // 576 = 24 * 24 entries, from eight nodes with three displacements each.
    for (std::size_t i = 0; i < 576; ++i) EXPECT_NEAR(r.K[i], K[i], 1e-8 * scale) << i;
    for (std::size_t i = 0; i < 24; ++i) {
        double ku = 0.0;
        // Starting from rest, an elastic element must return f = K u.
        for (std::size_t j = 0; j < 24; ++j) ku += K[24 * i + j] * call.u[j];
        EXPECT_NEAR(r.f[i], ku, 1e-7 * max_abs(r.f)) << i;
    }
    // The converged modes are the next call's start: the same displacement
    // again gives the same force with no mode change.
    Call again = call;
    // With u_prev equal to u the increment is zero, so force and modes must come from the stored
    // state alone.
    again.u_prev = call.u;
    again.old_state = r.state;
    const Result r2 = again.run(false);
    for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(r2.f[i], r.f[i], 1e-7 * max_abs(r.f));
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_NEAR(r2.state.enhanced_modes[i], r.state.enhanced_modes[i], 1e-12);
}

// One C3D8I element bent purely (linear displacements along the length)
// carries the exact bending energy: its shear-locking-free stiffness.
TEST(NonlinearSolidPaths, IncompatibleModeElementBendsExactly) {
    Call call("C3D8I", elastic_material(), false);
    // Without a Poisson effect the cross-section keeps its shape and the plain beam energy is
    // exact. Call computes D at run time, so this change still takes effect.
    call.material.poisson_ratio = 0.0;
    const double L = 2.0, H = 0.5, B = 0.4, kappa = 1e-3;
    call.coords = {{0, 0, -H / 2}, {L, 0, -H / 2}, {L, B, -H / 2}, {0, B, -H / 2},
                   {0, 0, H / 2},  {L, 0, H / 2},  {L, B, H / 2},  {0, B, H / 2}};
    for (std::size_t a = 0; a < 8; ++a) {
        const double x = call.coords[a][0], z = call.coords[a][2];
        // This field has strain -kappa * z along x and no shear, since -kappa * x from u_x cancels
        // kappa * x from u_z.
        call.u[3 * a] = -kappa * x * z;
        call.u[3 * a + 2] = 0.5 * kappa * x * x;
    }
    const Result r = call.run(false);
    // For a linear response the strain energy is half of force times displacement.
    double work = 0.0;
    for (std::size_t i = 0; i < 24; ++i) work += 0.5 * r.f[i] * call.u[i];
    const double exact = 0.5 * kE * (B * H * H * H / 12.0) * kappa * kappa * L;
    EXPECT_NEAR(work, exact, 1e-9 * exact);
}

TEST(NonlinearSolidPaths, CreepingIncompatibleElementSolvesItsThirteenModes) {
    Material m = plastic_material();
    m.creep = true;
    // With the yield stress out of reach, inelastic strain can come only from creep.
    m.plastic_points = {PlasticPoint{1e30, 0.0, 0.0}};  // never reached
    m.creep_law = 0;
    m.creep_constant(creep_a) = 1e-12;
    Call call("C3D8I", m, false);
    call.u = yielding_displacement(call.coords, false);
    const Result r = call.run();
    ASSERT_EQ(r.state.enhanced_modes.size(), 13u);
    // Thirteen stored zeros would satisfy the size check, so at least one mode must have moved.
    double amplitude = 0.0;
    for (double a : r.state.enhanced_modes) amplitude = std::max(amplitude, std::abs(a));
    EXPECT_GT(amplitude, 0.0);
    EXPECT_EQ(r.state.point_states.size(), 8u);
}

// Unsupported input must end in an exception of the expected type, and where the text is compared
// it must match exactly. FAIL() sits inside each try so that a run that returns normally is
// reported.
TEST(NonlinearSolidPaths, RefusalsOfTheEntry) {
    Material foam = elastic_material();
    foam.hyperfoam = true;
    Call small("C3D8", foam, false);
    try {
        small.run();
        FAIL() << "a foam without NLGEOM must be refused";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "泡沫本刀仅支持 C3D8、C3D8R 与 C3D8I 大变形");
    }
    {
        // The 4-node plane types under NLGEOM have their finite-strain kernel.
        Call nl("CPS4", plastic_material(), true);
        EXPECT_NO_THROW(nl.run());
    }
    // The linear fallback never solves a history as elasticity.
    Call fallback("C3D20", plastic_material(), false);
    EXPECT_THROW(fallback.run(), std::runtime_error);
    Material creep = plastic_material();
    creep.creep = true;
    Call cps("CPS4", creep, false);
    EXPECT_THROW(cps.run(), std::runtime_error);
    // A point without a reference Jacobian refuses the element instead of
    // dropping its share of the stiffness.
    Call wedge("C3D6", plastic_material(), false);
    // Placing the upper triangle on the lower one gives a wedge of zero height, whose Jacobian
    // determinant vanishes.
    wedge.coords[3] = wedge.coords[0];
    wedge.coords[4] = wedge.coords[1];
    wedge.coords[5] = wedge.coords[2];
    try {
        wedge.run();
        FAIL() << "a flat wedge must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "C3D6 Jacobian 异常");
    }
    Call tet("C3D10", plastic_material(), true);
    // With each z at zero the ten nodes lie in one plane, so the volume is zero.
    for (auto& x : tet.coords) x[2] = 0.0;
    try {
        tet.run();
        FAIL() << "a flat tetrahedron must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "C3D10 Jacobian 不可逆");
    }
}

}  // namespace
}  // namespace quellarion
