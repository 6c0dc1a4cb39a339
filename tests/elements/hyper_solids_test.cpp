/*
 * Checks the foam, hyperelastic and incompatible-mode solid kernels against results known without
 * them: rotation invariance, free thermal expansion, central differences and closed-form stresses.
 * The general tests loop over kernel_cases(), where each row pairs a kernel route with a shape, a
 * material and the properties it can be held to, and send it through run(), which evaluates one
 * increment and returns force, tangent and point states. History passes only through arguments:
 * the state one call returns is given to the next as its old state. The remaining tests call
 * single helpers or compare refusal texts, which must match exactly.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "elements/shapes/hex8.hpp"
#include "elements/hyper/hyper_c3d8i.hpp"
#include "elements/hyper/hyper_c3d8r_foam.hpp"
#include "elements/hyper/hyper_foam_thermal.hpp"
#include "elements/hyper/hyper_solids.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion {
namespace {

using Eigen::Matrix3d;
using Route = HyperSolidRoute;

// Maps the natural corner coordinates -1 and +1 to 0 and size, so the node order is that of
// NODE_XI.
NodeCoords cube(double size = 1.0) {
    NodeCoords X(8);
    for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k) X[a][k] = size * 0.5 * (1.0 + NODE_XI[a][k]);
    return X;
}

// Shifts the corners of the unit cube unevenly by at most 0.1. The Jacobian then varies within the
// element, and terms that cancel on a regular cube show up.
NodeCoords distorted_cube() {
    NodeCoords X = cube();
    const double s[8][3] = {{0.02, -0.01, 0.03}, {0.1, 0.05, -0.02}, {0.05, 0.1, 0.04},
                            {-0.04, 0.02, 0.0},  {0.0, -0.05, 0.1},  {0.1, 0.0, 0.08},
                            {0.04, 0.06, 0.1},   {-0.02, 0.04, 0.05}};
    for (int a = 0; a < 8; ++a)
        for (int k = 0; k < 3; ++k) X[a][k] += s[a][k];
    return X;
}

// A right tetrahedron with unit legs and positive volume 1/6; swapping two of its nodes makes the
// volume negative.
NodeCoords tet4() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
NodeCoords wedge6() {
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
}
// Puts the mid-side nodes exactly halfway along the edges, in the order 0-1, 1-2, 2-0, 0-3, 1-3,
// 2-3. The sides stay straight, so the Jacobian is the same throughout the element.
NodeCoords tet10() {
    const NodeCoords c = tet4();
    auto mid = [&](int a, int b) {
        return std::array<double, 3>{0.5 * (c[a][0] + c[b][0]), 0.5 * (c[a][1] + c[b][1]),
                                     0.5 * (c[a][2] + c[b][2])};
    };
    return {c[0], c[1], c[2], c[3], mid(0, 1), mid(1, 2), mid(2, 0), mid(0, 3), mid(1, 3), mid(2, 3)};
}

Material foam(double mu = 2.0, double alpha = 4.0, double nu = 0.2) {
    Material m;
    m.hyperfoam = true;
    m.hyperfoam_order = 1;
    m.hyperfoam_coefficients = {mu, alpha, nu};
    // Small-strain modulus that fits the one-term foam: the defaults give 2 x 2 x 1.2 = 4.8.
    m.youngs_modulus = 2 * mu * (1 + nu);
    m.poisson_ratio = nu;
    return m;
}

// A Mooney-Rivlin material as the deck reader leaves it (both flags set, the
// one-term foam equivalent beside the polynomial data).
Material mooney() {
    Material m;
    m.hyperelastic = true;
    m.hyperfoam = true;
    m.hyperelastic_model = 0;
    // The exponent lists below make these C10 = 0.5 and C01 = 0.1. Their initial shear modulus 2
    // (0.5 + 0.1) = 1.2 is the first coefficient of the foam equivalent.
    m.poly_c = {0.5, 0.1};
    m.poly_i = {1, 0};
    m.poly_j = {0, 1};
    m.hyper_d = {0.1};
    m.hyperfoam_order = 1;
    m.hyperfoam_coefficients = {1.2, 2.0, 0.45};
    m.youngs_modulus = 3.4;
    m.poisson_ratio = 0.45;
    return m;
}

// Starts from the Mooney-Rivlin data and switches the model number, adding a curve that begins at
// the origin and rises with a falling slope.
Material marlow() {
    Material m = mooney();
    m.hyperelastic_model = 2;
    m.marlow_x = {0.0, 0.1, 0.3, 0.6};
    m.marlow_y = {0.0, 0.3, 0.7, 1.0};
    return m;
}

Material elastic() {
    Material m;
    m.youngs_modulus = 1000.0;
    m.poisson_ratio = 0.3;
    return m;
}

// K stays empty when a run is made without a tangent.
struct Result {
    std::vector<double> f, K;
    ElementState state;
};

// Shape and material are functions, so every use gets a fresh copy that a test may alter. The
// tables fill the flags by position, in the order enhanced, hybrid, thermal_ok, exact_tangent, so
// reordering them would silently change the cases.
struct Case {
    const char* name;
    Route route;
    const char* type;
    std::function<NodeCoords()> coords;
    std::function<Material()> material;
    bool enhanced = false;
    bool hybrid = false;
    bool thermal_ok = true;  // the kernel removes a thermal stretch
    // The enhanced foam hexahedron keeps the initial hourglass stiffness in its
    // tangent while its force uses the modulus at F, by design.
    bool exact_tangent = true;
};

// One increment that starts from zero displacement, even when an old state is given. The material
// comes from the parameter m and not from the case, which lets a test change it. T is passed in
// two places and Z in a third; left empty, they mean a call without temperatures, which a material
// with thermal expansion refuses.
Result run(const Case& c, const NodeCoords& X, const Material& m, const std::vector<double>& u,
           bool tangent = true, const std::vector<double>& T = {},
           const std::vector<double>& Z = {}, const ElementState& old = {},
           const KernelContext& ctx = KernelContext{}) {
    Result r;
    const std::vector<double> u0(u.size(), 0.0);
    hyper_solid_internal_force_and_tangent(ctx, c.route, c.type, X, Mat6{}, m, u0, u, old, r.state,
                                           r.f, tangent ? &r.K : nullptr, T, T, true, Z,
                                           c.enhanced, 1.0, nullptr, 7, c.hybrid);
    return r;
}

// u of the homogeneous map x = A X.
std::vector<double> affine(const NodeCoords& X, const Matrix3d& A) {
    std::vector<double> u;
    for (const auto& p : X) {
        const Eigen::Vector3d x(p[0], p[1], p[2]);
        // Only the change of position is a displacement: with A = 1.05 I, the node at (1, 1, 1)
        // gets 0.05 in each direction.
        const Eigen::Vector3d d = A * x - x;
        u.insert(u.end(), {d(0), d(1), d(2)});
    }
    return u;
}

// Builds the symmetric tensor from the stored order 11, 22, 33, 12, 13, 23.
Matrix3d stress_of(const GaussPointState& s) {
    Matrix3d t;
    t << s.stress[0], s.stress[3], s.stress[4], s.stress[3], s.stress[1], s.stress[5],
        s.stress[4], s.stress[5], s.stress[2];
    return t;
}

// Gives 0 for an empty vector, so a test that needs a real result also checks for a lower bound or
// for the size.
double max_abs(const std::vector<double>& v) {
    double r = 0.0;
    for (double x : v) r = std::max(r, std::abs(x));
    return r;
}

// The names carry meaning: the closed-form foam test leaves out rows whose name contains "mooney".
// The tetrahedra and the wedge use their regular shapes, the hexahedra the distorted cube.
std::vector<Case> kernel_cases() {
    return {
        {"C3D8_foam", Route::c3d8_foam, "C3D8", distorted_cube, [] { return foam(); }},
        {"C3D8_mooney", Route::c3d8_foam, "C3D8", distorted_cube, mooney},
        {"C3D8H_mooney", Route::c3d8_foam, "C3D8H", distorted_cube, mooney, false, true},
        {"C3D8R_foam", Route::c3d8r_foam, "C3D8R", distorted_cube, [] { return foam(); }},
        {"C3D8R_foam_enhanced", Route::c3d8r_foam, "C3D8R", distorted_cube,
         [] { return foam(); }, true, false, true, false},
        {"C3D8I_foam", Route::incompatible_foam, "C3D8I", distorted_cube, [] { return foam(); }},
        {"C3D8I_mooney", Route::incompatible_foam, "C3D8I", distorted_cube, mooney},
        {"C3D8I_elastic", Route::incompatible_elastic, "C3D8I", distorted_cube, elastic, false,
         false, false},
        {"C3D8RH_marlow", Route::marlow_c3d8rh_up, "C3D8RH", distorted_cube, marlow, true, true,
         false},
        {"C3D4_foam", Route::tet_wedge_foam, "C3D4", tet4, [] { return foam(); }},
        {"C3D6_foam", Route::tet_wedge_foam, "C3D6", wedge6, [] { return foam(); }},
        {"C3D10_mooney", Route::tet_wedge_foam, "C3D10", tet10, mooney},
    };
}

// A repeatable displacement without symmetry, made of values no larger than 0.04. That is small
// against the unit edges, so the elements deform without turning inside out.
std::vector<double> generic_u(std::size_t n) {
    std::vector<double> u(n);
    for (std::size_t i = 0; i < n; ++i) u[i] = 0.04 * std::sin(1.7 * double(i) + 0.3);
    return u;
}

TEST(HyperSolids, ZeroDisplacementGivesZeroForceOnEveryKernel) {
    for (const Case& c : kernel_cases()) {
        const NodeCoords X = c.coords();
        const Result r = run(c, X, c.material(), std::vector<double>(3 * X.size(), 0.0), false);
        EXPECT_LT(max_abs(r.f), 1e-10) << c.name;
        // With no points the loop below would pass without checking anything.
        ASSERT_FALSE(r.state.point_states.empty()) << c.name;
        for (const auto& p : r.state.point_states)
            for (double s : p.stress) EXPECT_NEAR(s, 0.0, 1e-10) << c.name;
    }
}

// Stretching and then turning must give the turned result of the stretch alone: Q f for the nodal
// forces and Q sigma Q^T for the Cauchy stress. A kernel that uses a strain measure sensitive to
// rotation fails here.
TEST(HyperSolids, RigidRotationOfAStretchedElementRotatesStressAndForce) {
    Matrix3d Q;
    Q << 0, -1, 0, 1, 0, 0, 0, 0, 1;  // 90 degrees about z
    Matrix3d S = Matrix3d::Identity();
    S(0, 0) = 1.15;
    S(1, 1) = 0.95;
    for (const Case& c : kernel_cases()) {
        const NodeCoords X = c.coords();
        const Material m = c.material();
        const Result a = run(c, X, m, affine(X, S), false);
        const Result b = run(c, X, m, affine(X, Q * S), false);
        // The floor of 1 keeps the tolerance from shrinking to nothing when the forces are small.
        const double scale = std::max(1.0, max_abs(a.f));
        for (std::size_t n = 0; n < X.size(); ++n) {
            const Eigen::Vector3d fa(a.f[3 * n], a.f[3 * n + 1], a.f[3 * n + 2]);
            const Eigen::Vector3d fb(b.f[3 * n], b.f[3 * n + 1], b.f[3 * n + 2]);
            EXPECT_LT((Q * fa - fb).norm(), 1e-8 * scale) << c.name << " node " << n;
        }
        ASSERT_EQ(a.state.point_states.size(), b.state.point_states.size());
        for (std::size_t g = 0; g < a.state.point_states.size(); ++g) {
            const Matrix3d sa = stress_of(a.state.point_states[g]);
            const Matrix3d sb = stress_of(b.state.point_states[g]);
            EXPECT_LT((Q * sa * Q.transpose() - sb).norm(), 1e-8 * std::max(1.0, sa.norm()))
                << c.name << " point " << g;
        }
        // Zero forces would satisfy the rotation check trivially.
        EXPECT_GT(max_abs(a.f), 1e-3) << c.name;
    }
}

TEST(HyperSolids, PureThermalStretchGivesZeroForce) {
    for (const Case& c : kernel_cases()) {
        if (!c.thermal_ok) continue;
        const NodeCoords X = c.coords();
        Material m = c.material();
        m.expansion_coefficient = 1e-3;
        const std::size_t n = X.size();
        const std::vector<double> T(n, 50.0), Z(n, 50.0);
        // An expansion of 1e-3 over 50 degrees gives a stretch of 1.05, exactly the one applied,
        // so nothing is left for the material to resist.
        const Result r = run(c, X, m, affine(X, 1.05 * Matrix3d::Identity()), false, T, Z);
        EXPECT_LT(max_abs(r.f), 1e-9) << c.name;
        // Without the thermal stretch the same expansion is resisted.
        const Result cold = run(c, X, m, affine(X, 1.05 * Matrix3d::Identity()), false,
                                std::vector<double>(n, 0.0), std::vector<double>(n, 0.0));
        EXPECT_GT(max_abs(cold.f), 1e-3) << c.name;
    }
}

// With an isotropic thermal stretch theta, F_m = F / theta, so the switch that
// maps the stress back through F_m instead of F scales the force of the
// tetrahedra and wedges by theta exactly; without a thermal stretch, and on
// the other kernels, it changes nothing.
TEST(HyperSolids, MechanicalGradientSwitchScalesTheThermalTetWedgeForceByTheStretch) {
    ElementSwitches mechanical;
    mechanical.foam_tet_wedge_mechanical_piola = true;
    KernelContext on;
    on.elements = &mechanical;
    const double theta = 1.05;  // 1 + 1e-3 x 50
    for (const Case& c : kernel_cases()) {
        if (!c.thermal_ok) continue;
        const NodeCoords X = c.coords();
        Material m = c.material();
        m.expansion_coefficient = 1e-3;
        const std::size_t n = X.size();
        const std::vector<double> hot(n, 50.0), cold(n, 0.0);
        Matrix3d A;
        // Unequal stretches with shear: the mechanical part of the gradient is then not the
        // identity, and the force to be scaled is well away from zero.
        A << 1.08, 0.03, 0.0, 0.01, 1.02, -0.02, 0.0, 0.04, 0.97;
        const std::vector<double> u = affine(X, A);
        const Result off = run(c, X, m, u, false, hot, hot);
        const Result with = run(c, X, m, u, false, hot, hot, {}, on);
        ASSERT_GT(max_abs(off.f), 1e-3) << c.name;
        const bool tet_wedge = c.route == Route::tet_wedge_foam;
        for (std::size_t i = 0; i < off.f.size(); ++i)
            EXPECT_NEAR(with.f[i], (tet_wedge ? theta : 1.0) * off.f[i], 1e-10 * max_abs(off.f)) << c.name << " " << i;
        // Exact equality holds because the thermal stretch is 1 here, and dividing by 1 changes no
        // bits.
        EXPECT_EQ(run(c, X, m, u, false, cold, cold, {}, on).f, run(c, X, m, u, false, cold, cold).f) << c.name;
    }
}

// Perturbs one displacement at a time and compares the slope of the force with a column of the
// tangent. K is stored by rows, so K[i * n + j] is the change of force i with displacement j.
TEST(HyperSolids, TangentEqualsAnIndependentCentralDifference) {
    for (const Case& c : kernel_cases()) {
        if (!c.exact_tangent) continue;
        const NodeCoords X = c.coords();
        const Material m = c.material();
        const std::vector<double> u = generic_u(3 * X.size());
        const Result r = run(c, X, m, u);
        const std::size_t n = u.size();
        ASSERT_EQ(r.K.size(), n * n) << c.name;
        const double kmax = max_abs(r.K);
        double worst = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<double> up = u, um = u;
            // A central difference has an error of order h^2, here about 1e-10, while the rounding
            // error grows as h shrinks. Both stay far below the tolerance of 1e-4 of the largest
            // entry.
            const double h = 1e-5;
            up[j] += h;
            um[j] -= h;
            const Result a = run(c, X, m, up, false), b = run(c, X, m, um, false);
            for (std::size_t i = 0; i < n; ++i)
                worst = std::max(worst, std::abs((a.f[i] - b.f[i]) / (2 * h) - r.K[i * n + j]));
        }
        EXPECT_LT(worst, 1e-4 * kmax) << c.name;
    }
}

// Uniaxial compression of a foam cube with N = 1 and nu = 0 at a prescribed
// homogeneous stretch: the axial Cauchy stress is (2 mu / alpha)(lambda^alpha - 1)
// / lambda, the lateral stress vanishes, and the face force is the stress.
TEST(HyperSolids, FoamCubeInUniaxialCompressionMatchesClosedForm) {
    const double mu = 2.0, alpha = 4.0, lam = 0.75;
    // With these numbers 2 mu / alpha = 1 and 0.75^4 = 0.3164, so sigma = (0.3164 - 1) / 0.75,
    // about -0.911: negative, as compression must be.
    const double sigma = 2 * mu / alpha * (std::pow(lam, alpha) - 1) / lam;
    Matrix3d S = Matrix3d::Identity();
    S(0, 0) = lam;
    for (const Case& c : kernel_cases()) {
        // The rows that remain have their material replaced by a foam with nu = 0. The elastic and
        // Marlow kernels are left out because this closed form does not describe them.
        if (c.route == Route::incompatible_elastic || c.route == Route::marlow_c3d8rh_up ||
            std::string(c.name).find("mooney") != std::string::npos)
            continue;
        // Hexahedra use the regular cube, so that the force on a face of unit area can be compared
        // with the stress. The tetrahedra and the wedge keep their own node counts and are checked
        // for stress alone.
        const NodeCoords X = c.route == Route::tet_wedge_foam ? c.coords() : cube();
        const Material m = foam(mu, alpha, 0.0);
        const Result r = run(c, X, m, affine(X, S), false);
        for (const auto& p : r.state.point_states) {
            EXPECT_NEAR(p.stress[0], sigma, 1e-10) << c.name;
            EXPECT_NEAR(p.stress[1], 0.0, 1e-10) << c.name;
            EXPECT_NEAR(p.stress[2], 0.0, 1e-10) << c.name;
        }
        if (c.route == Route::tet_wedge_foam) continue;
        // The nodes of the cube lie at x = 0 or 1, so the test against 0.5 picks the four nodes of
        // the loaded face.
        double fx = 0.0;
        for (int a = 0; a < 8; ++a)
            if (X[a][0] > 0.5) fx += r.f[3 * a];
        EXPECT_NEAR(fx, sigma, 1e-10) << c.name;  // unit face, lateral sides unchanged
    }
}

// Mooney-Rivlin block under a homogeneous incompressible stretch: the stress
// difference is 2 (C10 + C01 / lambda)(lambda^2 - 1 / lambda).
TEST(HyperSolids, MooneyRivlinBlockMatchesClosedFormStressDifference) {
    const double lam = 1.3;
    Matrix3d S = Matrix3d::Identity();
    S(0, 0) = lam;
    // The product of the three stretches is 1, so the volume does not change.
    S(1, 1) = S(2, 2) = 1 / std::sqrt(lam);
    const Case c{"C3D8", Route::c3d8_foam, "C3D8", [] { return cube(); }, mooney};
    const Result r = run(c, cube(), mooney(), affine(cube(), S), false);
    // The pressure adds equally to both normal stresses and drops out of the difference. For
    // lambda = 1.3 the expected value is 2 x 0.5769 x 0.9208, about 1.062.
    for (const auto& p : r.state.point_states)
        EXPECT_NEAR(p.stress[0] - p.stress[1], 2 * (0.5 + 0.1 / lam) * (lam * lam - 1 / lam), 1e-9);
}

// Compresses the cube to 0.6 and then evaluates a stretch of 0.8 with and without that history.
// Below the earlier peak energy the stress is the undamaged one times eta.
TEST(HyperSolids, MullinsReloadingFollowsEta) {
    Material m = foam(2.0, 4.0, 0.0);
    m.mullins = true;
    m.mullins_r = 1.5;
    m.mullins_m = 0.05;
    m.mullins_beta = 0.1;
    const Case c{"C3D8", Route::c3d8_foam, "C3D8", [] { return cube(); }, [] { return Material{}; }};
    // Every call goes straight to the stretch lam; the old state alone tells whether the material
    // was loaded before. The material stored in the case is not used.
    auto at = [&](double lam, const ElementState& old) {
        Matrix3d S = Matrix3d::Identity();
        S(0, 0) = lam;
        return run(c, cube(), m, affine(cube(), S), false, {}, {}, old);
    };
    const Result peak = at(0.6, {});
    const double Umax = peak.state.point_states[0].foam_mullins_max_energy;
    EXPECT_GT(Umax, 0.0);
    const Result virgin = at(0.8, {});
    // Starting without history, the largest energy so far is the energy at this stretch, which
    // gives U for the formula below.
    const double U = virgin.state.point_states[0].foam_mullins_max_energy;
    const Result reload = at(0.8, peak.state);
    // Mullins softening with r = 1.5, m = 0.05 and beta = 0.1. At U = Umax the error function is 0
    // and eta is 1, so the reloading curve joins the undamaged one without a jump.
    const double eta = 1 - std::erf((Umax - U) / (0.05 + 0.1 * Umax)) / 1.5;
    EXPECT_NEAR(reload.state.point_states[0].stress[0], eta * virgin.state.point_states[0].stress[0],
                1e-12);
    // Reloading below the peak must carry the old maximum over unchanged; replacing it by the
    // smaller current energy would erase the softening.
    EXPECT_EQ(reload.state.point_states[0].foam_mullins_max_energy, Umax);
    // Beyond the old peak the virgin curve is followed again.
    const Result beyond = at(0.5, peak.state);
    EXPECT_NEAR(beyond.state.point_states[0].stress[0], at(0.5, {}).state.point_states[0].stress[0],
                1e-12);
}

// The committed history travels in the call's arguments: a call that throws
// leaves nothing behind for the next one.
TEST(HyperSolids, AThrowingCallLeavesNoHistoryForTheNext) {
    const Case c{"C3D8", Route::c3d8_foam, "C3D8", [] { return cube(); }, [] { return foam(); }};
    Matrix3d S = Matrix3d::Identity();
    S(0, 0) = 0.8;
    const Result before = run(c, cube(), foam(), affine(cube(), S));
    Matrix3d inv = Matrix3d::Identity();
    // A negative stretch gives the deformation gradient a determinant of -0.5, which the kernel
    // must refuse.
    inv(0, 0) = -0.5;
    EXPECT_THROW(run(c, cube(), foam(), affine(cube(), inv)), std::domain_error);
    const Result after = run(c, cube(), foam(), affine(cube(), S));
    EXPECT_EQ(after.state.point_states[0].stress[0], before.state.point_states[0].stress[0]);
}

// Strongly cancelling coefficients take the extended-precision kernel; its
// stress at a homogeneous stretch matches a long double reference.
TEST(HyperSolids, ExtendedPrecisionSwitchAndReference) {
    Material m;
    m.hyperfoam = true;
    m.hyperfoam_order = 2;
    // With two terms the layout is mu1, alpha1, mu2, alpha2, nu1, nu2. The exponents are equal, so
    // the terms nearly cancel and only 3.0 - 2.99999 = 1e-5 of the stiffness is left, at the cost
    // of about five digits. The coarse variant leaves 0.1 and does not need the switch.
    m.hyperfoam_coefficients = {3.0, 2.0, -2.99999, 2.0, 0.1, 0.1};
    EXPECT_TRUE(incompatible_hyperfoam_needs_precision(m, {}));
    Material coarse = m;
    coarse.hyperfoam_coefficients[2] = -2.9;
    EXPECT_FALSE(incompatible_hyperfoam_needs_precision(coarse, {}));

    const double l1 = 1.0 + 3e-4, l2 = 1.0 - 1e-4;
    Matrix3d S = Matrix3d::Identity();
    S(0, 0) = l1;
    S(1, 1) = l2;
    const Case c{"C3D8I", Route::incompatible_foam, "C3D8I", [] { return cube(); },
                 [] { return Material{}; }};
    const Result r = run(c, cube(), m, affine(cube(), S), false);
    const long double J = static_cast<long double>(l1) * static_cast<long double>(l2);
    // Kirchhoff stress in one principal direction. Near a stretch of 1 the powers differ from 1 by
    // less than 0.001, so expm1 is used to avoid the loss of digits in lam^a - 1.
    auto tau = [&](long double lam) {
        long double t = 0;
        for (int i = 0; i < 2; ++i) {
            const long double mu = m.hyperfoam_coefficients[2 * i], a = 2.0L, nu = 0.1L;
            // For nu = 0.1 this is 0.1 / 0.8 = 0.125, the exponent factor of the volumetric part.
            const long double b = nu / (1 - 2 * nu);
            t += 2 * mu / a * (std::expm1(a * std::log(lam)) - std::expm1(-a * b * std::log(J)));
        }
        return t;
    };
    // Dividing by J turns the Kirchhoff stress into the Cauchy stress that the point state stores.
    // The third direction is not stretched, so its first term is zero and only the volumetric part
    // remains.
    const long double s11 = tau(static_cast<long double>(l1)) / J;
    const long double s33 = tau(1.0L) / J;
    for (const auto& p : r.state.point_states) {
        EXPECT_NEAR(p.stress[0], double(s11), 1e-12 * std::abs(double(s11))) << double(s11);
        EXPECT_NEAR(p.stress[2], double(s33), 1e-11 * std::abs(double(s33)));
    }
}

// Returns the message of a domain_error. When nothing is thrown the result is empty and fails the
// comparison with any real text; other exceptions leave the function and end the test.
std::string domain_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::domain_error& e) {
        return e.what();
    }
    return "";
}

TEST(HyperSolids, FoamChecksRefuseWithTheirTexts) {
    Material m = foam();
    m.hyperfoam_order = 0;
    m.hyperfoam_coefficients = {};
    EXPECT_EQ(domain_text([&] { require_hyperfoam_layout(m); }), "泡沫参数布局无效");
    m.hyperfoam_order = 7;
    // 21 values are the right number for seven terms of three, so the refusal has to come from the
    // order itself.
    m.hyperfoam_coefficients.assign(21, 1.0);
    EXPECT_EQ(domain_text([&] { require_hyperfoam_layout(m); }), "泡沫参数布局无效");
    m = foam();
    // The second temperature row has two coefficients where a one-term foam needs three.
    m.hyperfoam_table = {{0.0, {1, 2, 0}}, {10.0, {1, 2}}};
    EXPECT_EQ(domain_text([&] { require_hyperfoam_layout(m); }), "泡沫温度系数表布局无效");
    m = foam();
    EXPECT_EQ(domain_text([&] {
                  foam_gp_thermal_theta(m, true, 0, 0, 0, std::vector<double>(7, 1.0),
                                        std::vector<double>(8, 0.0));
              }),
              "热泡沫需要完整节点温度与温度差");
    // A rise of 20 then gives a thermal stretch of 1 - 0.1 x 20 = -1, which cannot be divided out
    // of the gradient.
    m.expansion_coefficient = -0.1;
    EXPECT_EQ(domain_text([&] {
                  foam_gp_thermal_theta(m, true, 0, 0, 0, std::vector<double>(8, 20.0),
                                        std::vector<double>(8, 20.0));
              }),
              "热泡沫积分点热伸长必须有限且为正");
    ElementState partial;
    partial.point_states.resize(8);
    // History on only some of the points is refused, as it could neither be continued nor taken as
    // a fresh start. A state with no points at all is a fresh start and returns false without
    // throwing.
    for (int g = 0; g < 3; ++g) partial.point_states[g].has_enhanced_history = true;
    EXPECT_EQ(domain_text([&] { hyperfoam_history_ready(partial); }), "不兼容泡沫真实增强历史缺失");
    partial.point_states.resize(27);
    EXPECT_EQ(domain_text([&] { hyperfoam_history_ready(partial); }), "不兼容泡沫真实增强历史缺失");
    EXPECT_FALSE(hyperfoam_history_ready(ElementState{}));
    // The four nodal values are averaged, (1 + 2 + 3 + 6) / 4 = 3; linear interpolation at this
    // position would give 1.5.
    EXPECT_DOUBLE_EQ(foam_gp_temperature(0.3, 0.1, 0.0, {1, 2, 3, 6}), 3.0);
    // A node list that is too short yields a length of zero rather than an exception.
    EXPECT_EQ(c3d8r_foam_element_length(NodeCoords(3, {1, 1, 1})), 0.0);
    Vec6 e{1, 1, 1, 1, 1, 1};
    subtract_thermal_strain(m, 10.0, 1e-21, e);
    EXPECT_EQ(e[0], 1.0);
}

// Sends faulty input through the common entry, so the texts are those a caller of the solver path
// sees. The displacement vectors are sized to the faulty node lists, which leaves the intended
// fault as the one to be found.
TEST(HyperSolids, EntryRefusesWithTheTextsOfTheHyperSolidPaths) {
    Material hot = foam();
    hot.expansion_coefficient = 1e-4;
    const Case hex{"C3D8", Route::c3d8_foam, "C3D8", [] { return cube(); }, [] { return foam(); }};
    EXPECT_EQ(domain_text([&] { run(hex, cube(), hot, std::vector<double>(24, 0.0)); }),
              "热泡沫需要完整节点温度与温度差");
    const Case tet{"C3D4", Route::tet_wedge_foam, "C3D4", tet4, [] { return foam(); }};
    NodeCoords five = tet4();
    five.push_back({1, 1, 1});
    EXPECT_EQ(domain_text([&] { run(tet, five, foam(), std::vector<double>(15, 0.0)); }),
              "泡沫/超弹四面体或楔形节点数无效");
    NodeCoords flipped = tet4();
    // Exchanging two nodes reverses the orientation and turns the volume from 1/6 to -1/6.
    std::swap(flipped[1], flipped[2]);
    EXPECT_EQ(domain_text([&] { run(tet, flipped, foam(), std::vector<double>(12, 0.0)); }),
              "泡沫 C3D4 参考体积无效");
    // Complete temperatures are required after the reference-volume check.
    EXPECT_EQ(domain_text([&] { run(tet, tet4(), hot, std::vector<double>(12, 0.0)); }),
              "热泡沫需要完整节点温度与温度差");
    const Case wedge{"C3D6", Route::tet_wedge_foam, "C3D6", wedge6, [] { return foam(); }};
    NodeCoords flat = wedge6();
    // Puts the upper triangle onto the lower one, so the wedge has no thickness and its Jacobian
    // determinant is zero.
    for (int a = 3; a < 6; ++a) flat[a][2] = 0.0;
    EXPECT_EQ(domain_text([&] { run(wedge, flat, foam(), std::vector<double>(18, 0.0)); }),
              "泡沫 C3D6 参考积分点无效");
    const Case quad{"C3D10", Route::tet_wedge_foam, "C3D10", tet10, [] { return foam(); }};
    NodeCoords inverted = tet10();
    // Mirroring in z keeps all the lengths but reverses the orientation, so the Jacobian is
    // negative.
    for (auto& p : inverted) p[2] = -p[2];
    EXPECT_EQ(domain_text([&] { run(quad, inverted, foam(), std::vector<double>(30, 0.0)); }),
              "泡沫/超弹 C3D10 雅可比无效");
    const Case inc{"C3D8I", Route::incompatible_elastic, "C3D8I", [] { return cube(); }, elastic};
    ElementState seven;
    seven.point_states.resize(7);
    // Every stored point has its history, yet there are seven of them for an element of eight; the
    // count alone must lead to the refusal.
    for (auto& p : seven.point_states) p.has_enhanced_history = true;
    EXPECT_EQ(domain_text([&] { run(inc, cube(), elastic(), std::vector<double>(24, 0.0), false, {}, {}, seven); }),
              "不兼容常弹性真实增强历史缺失");
    EXPECT_EQ(domain_text([&] { run(inc, NodeCoords(7, {0, 0, 0}), elastic(), std::vector<double>(21, 0.0)); }),
              "不兼容常弹性节点布局无效");
}

// Each hourglass vector must sum to zero and be orthogonal to the nodal coordinates. Translations
// and linear displacement fields then produce no hourglass force, so the stabilisation does not
// stiffen rigid motion or constant strain.
TEST(HyperSolids, HourglassVectorsAreOrthogonalToLinearFieldsOnADistortedElement) {
    const NodeCoords c = distorted_cube();
    Hex8Coords X{};
    for (int a = 0; a < 8; ++a) X[a] = c[a];
    std::array<std::array<double, 8>, 4> gamma{};
    Hex8Grad b{};
    double V = 0.0;
    c3d8r_hg_gamma(X, gamma, b, V);
    for (int i = 0; i < 4; ++i) {
        double s = 0.0, sx[3] = {0, 0, 0};
        for (int a = 0; a < 8; ++a) {
            s += gamma[i][a];
            for (int k = 0; k < 3; ++k) sx[k] += gamma[i][a] * X[a][k];
        }
        EXPECT_NEAR(s, 0.0, 1e-12);
        for (double v : sx) EXPECT_NEAR(v, 0.0, 1e-12);
    }
}

// Second increment of the incompatible elastic element: the stress is the
// midpoint-rotated update of the stored one and the volumetric stretches add up.
TEST(HyperSolids, IncompatibleElasticCarriesItsHistory) {
    const NodeCoords X = cube();
    const Material m = elastic();
    Matrix3d S1 = Matrix3d::Identity();
    S1(0, 0) = 1.01;
    Matrix3d S2 = S1;
    S2(0, 0) = 1.02;
    ElementState first, second;
    std::vector<double> f;
    // The first increment starts from an empty history and its state feeds the second. The
    // previous displacement of the second call must be the end of the first, or the strain
    // increment would be wrong.
    incompatible_elastic_force(X, m, std::vector<double>(24, 0.0), affine(X, S1), ElementState{},
                               first, f, false);
    for (const auto& p : first.point_states) EXPECT_TRUE(p.has_enhanced_history);
    incompatible_elastic_force(X, m, affine(X, S1), affine(X, S2), first, second, f, false);
    const GaussPointState& p = second.point_states[0];
    EXPECT_NEAR(p.deformation_gradient[0], 1.02, 1e-10);
    // Uniaxial strain along x: the increment adds (lambda + 2 mu) D11 to sigma11.
    const double E = 1000.0, nu = 0.3;
    // Modulus for uniaxial strain, lambda + 2 mu = 1000 x 0.7 / (1.3 x 0.4), about 1346.2.
    const double lmu = E * (1 - nu) / ((1 + nu) * (1 - 2 * nu));
    // The increment is measured on the midpoint configuration: growing from 1.01 to 1.02 gives
    // 0.01 / 1.015 = 0.009852. The stress therefore rises by about 13.26.
    const double d11 = (0.01 / 1.01) / (1.0 + 0.5 * 0.01 / 1.01);
    EXPECT_NEAR(p.stress[0], first.point_states[0].stress[0] + lmu * d11, 1e-8);
}

// The difference columns of the incompatible elastic tangent solve their
// modes from the amplitudes of the element's own force: the force they give is
// the one solved from zero, for small and for large steps, from a bent
// element and from a carried history.
TEST(HyperSolids, IncompatibleForceNearTheLastIsTheSameForce) {
    const Material m = elastic();
    NodeCoords distorted = cube();
    distorted[6] = {1.3, 1.2, 1.1};
    distorted[1] = {1.1, -0.1, 0.05};
    Matrix3d S1 = Matrix3d::Identity();
    S1(0, 0) = 1.03;
    S1(0, 2) = 0.08;
    S1(2, 1) = -0.05;
    // Two shapes, each with and without history, two step sizes and three columns make 24
    // comparisons.
    for (const NodeCoords& X : {cube(), distorted}) {
        for (bool history : {false, true}) {
            const std::vector<double> u_start = history ? affine(X, S1) : std::vector<double>(24, 0.0);
            ElementState old_state;
            std::vector<double> f;
            if (history) incompatible_elastic_force(X, m, std::vector<double>(24, 0.0), u_start, {}, old_state, f, false);
            // A bending field on top of the stretch: the modes carry it.
            std::vector<double> u = affine(X, S1);
            // The quadratic term in x cannot be represented by a homogeneous deformation, so the
            // internal modes have non-zero amplitudes to start from.
            for (std::size_t a = 0; a < 8; ++a) u[3 * a + 2] += 0.04 * X[a][0] * X[a][0] + 0.02 * X[a][1];
            IncompatibleModeElement e;
            e.setup_elastic(X, m, u_start, old_state, false);
            ElementState s0;
            std::vector<double> f0;
            // Must come before force_near_last, which starts its solution from the amplitudes
            // found by an earlier force on the same element. Its result also sets the scale for
            // the tolerance.
            e.force(u, s0, f0);
            double scale = 0.0;
            for (double v : f0) scale = std::max(scale, std::abs(v));
            ASSERT_GT(scale, 0.0);
            for (double h : {1e-8, 1e-3}) {
                // Entries 0, 7 and 23 are x of node 0, y of node 2 and z of node 7, so every
                // direction is perturbed once.
                for (std::size_t i : {std::size_t{0}, std::size_t{7}, std::size_t{23}}) {
                    std::vector<double> v = u;
                    v[i] += h;
                    ElementState warm_state, cold_state;
                    std::vector<double> warm, cold;
                    e.force_near_last(v, warm_state, warm);
                    // The reference solves the same displacement from zero amplitudes, with the
                    // same start and history, so only the starting point of the mode solution
                    // differs.
                    incompatible_elastic_force(X, m, u_start, v, old_state, cold_state, cold, false);
                    ASSERT_EQ(warm.size(), cold.size());
                    for (std::size_t r = 0; r < cold.size(); ++r)
                        EXPECT_NEAR(warm[r], cold[r], 1e-7 * scale) << "h=" << h << " column " << i << " row " << r;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quellarion
