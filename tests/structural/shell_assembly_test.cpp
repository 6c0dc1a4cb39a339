// Small structures solved by a test-only assembler over the shell kernels:
// cantilever strips, a simply supported plate, the Scordelis-Lo roof, an
// axisymmetric cylinder, and the section-point stresses of pure bending.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/model.hpp"
#include "structural/shell_kernels.hpp"
#include "shell_test_support.hpp"

namespace quellarion {
namespace {

using shell_test::P3;
// Solves small shell meshes and compares the displacements or recovered stresses with closed-form
// or reference values. A test lists fixed dofs and nodal loads under the global number 6 * node +
// component (0 to 2 translations, 3 to 5 rotations), then passes them to the solver with a lambda
// that returns one element's stiffness from its node coordinates. The strip tests share the
// clamping and loading helper. The stress tests go on to gather an element's displacements in the
// same order of six per node and recover strains and stresses at a chosen height.
constexpr double kPi = 3.14159265358979323846;

// Clamps all six dofs of the nodes at x = 0 and spreads P over the nodes at x = L. The dof picks
// the kind of load: 2 is a transverse force, 4 a moment about y. The caller must give at least as
// many shares as there are tip nodes, because the index is not checked.
shell_test::Solution cantilever(const shell_test::Mesh& m, const std::function<std::vector<double>(const std::vector<P3>&)>& k,
                                double L, double P, const std::vector<double>& tip_shares, int dof) {
    std::vector<int> fixed;
    std::vector<int> tip;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        if (std::abs(m.nodes[i][0]) < 1e-12)
            for (int d = 0; d < 6; ++d) fixed.push_back(6 * static_cast<int>(i) + d);
        if (std::abs(m.nodes[i][0] - L) < 1e-12) tip.push_back(static_cast<int>(i));
    }
    std::map<int, double> loads;
    // Shares are matched to tip nodes in ascending node order, so {1/6, 2/3, 1/6} puts the large
    // share on the second tip node found.
    for (std::size_t j = 0; j < tip.size(); ++j) loads[6 * tip[j] + dof] = P * tip_shares[j];
    return shell_test::solve(m, k, fixed, loads);
}

// Averages one displacement component over the nodes at x = L. The mesh needs at least one node
// there, or the division is 0 / 0.
double mean_tip(const shell_test::Mesh& m, const Eigen::VectorXd& u, double L, int dof) {
    double s = 0;
    int n = 0;
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (std::abs(m.nodes[i][0] - L) < 1e-12) {
            s += u(6 * static_cast<Eigen::Index>(i) + dof);
            ++n;
        }
    return s / n;
}

TEST(ShellStructures, CantileverStripsGiveTheBeamDeflection) {
    const double L = 10, b = 1, t = 0.1, E = 1e7, P = 1.0;
    // P L^3 / (3 E I) with I = b t^3 / 12: here 1000 / 2500 = 0.4.
    const double exact = P * L * L * L / (3 * E * b * t * t * t / 12);
    const auto strip = [&](double s, double q) { return P3{L * s, b * q, 0.0}; };
    for (bool reduced : {false, true}) {
        const auto m = shell_test::quad_mesh(20, 2, strip);
        // Poisson's ratio is zero so that the strip bends like a beam, without the stiffening a
        // plate gets from restrained curvature across its width. Two linear elements across the
        // width each send half of their edge load to either end, hence the shares 0.25, 0.5, 0.25.
        const auto sol = cantilever(m, [&](const std::vector<P3>& x) {
            return shell_stiffness(KernelContext{}, x, E, 0.0, t, false, reduced, nullptr, nullptr);
        }, L, P, {0.25, 0.5, 0.25}, 2);
        ASSERT_TRUE(sol.ok);
        EXPECT_NEAR(mean_tip(m, sol.u, L, 2), exact, 0.01 * exact) << (reduced ? "S4R" : "S4");
    }
    // One quadratic element spans the width, so a uniform edge load has the consistent weights
    // 1/6, 2/3, 1/6 instead.
    const auto m8 = shell_test::quad8_mesh(10, 1, strip);
    const auto sol8 = cantilever(m8, [&](const std::vector<P3>& x) {
        return shell_stiffness(KernelContext{}, x, E, 0.0, t, false, false, nullptr, nullptr);
    }, L, P, {1.0 / 6, 2.0 / 3, 1.0 / 6}, 2);
    ASSERT_TRUE(sol8.ok);
    EXPECT_NEAR(mean_tip(m8, sol8.u, L, 2), exact, 0.01 * exact) << "S8R";
}

TEST(ShellStructures, SimplySupportedPlateCentreDeflection) {
    const double a = 1, t = 0.01, E = 1e7, nu = 0.3, q = 1.0;
    const double D = E * t * t * t / (12 * (1 - nu * nu));
    const int n = 20;
    const auto m = shell_test::quad_mesh(n, n, [&](double s, double r) { return P3{a * s, a * r, 0.0}; });
    std::vector<int> fixed;
    std::map<int, double> loads;
    const double h = a / n;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const auto& x = m.nodes[i];
        const bool edge_x = std::abs(x[0]) < 1e-12 || std::abs(x[0] - a) < 1e-12;
        const bool edge_y = std::abs(x[1]) < 1e-12 || std::abs(x[1] - a) < 1e-12;
        const int b = 6 * static_cast<int>(i);
        // A simple support holds the deflection and leaves the rotations free.
        if (edge_x || edge_y) fixed.push_back(b + 2);
        // Holding both in-plane translations at one corner, and y at the corner on the other end
        // of the first row, removes the three in-plane rigid motions without stretching the plate.
        // Without them the stiffness would be singular.
        if (i == 0) fixed.insert(fixed.end(), {b, b + 1});
        if (i == static_cast<std::size_t>(n)) fixed.push_back(b + 1);
        // Pressure lumped by tributary area, with h = 0.05: an inner node carries 0.0025 q, an
        // edge node half of that and a corner a quarter, so the total is q a^2.
        loads[b + 2] = -q * h * h * (edge_x ? 0.5 : 1.0) * (edge_y ? 0.5 : 1.0);
    }
    const auto sol = shell_test::solve(m, [&](const std::vector<P3>& x) {
        return shell_stiffness(KernelContext{}, x, E, nu, t, false, false, nullptr, nullptr);
    }, fixed, loads);
    ASSERT_TRUE(sol.ok);
    // Nodes run along x first with n + 1 to a row, so the centre is 10 * 21 + 10 = 220.
    const std::size_t centre = static_cast<std::size_t>((n / 2) * (n + 1) + n / 2);
    const double w = -sol.u(6 * static_cast<Eigen::Index>(centre) + 2);
    // 0.00406 is the thin-plate coefficient for a simply supported square under uniform pressure.
    // Here D is about 0.916 and the deflection about 0.00443.
    const double exact = 0.00406 * q * a * a * a * a / D;
    EXPECT_NEAR(w, exact, 0.015 * exact);
}

TEST(ShellStructures, ScordelisLoRoof) {
    const double R = 25, Lh = 25, t = 0.25, E = 4.32e8, g = 90.0, phi = 40.0 * kPi / 180.0;
    const int n = 20;
    // One quarter of the roof: s runs from midspan (x = 0) to the diaphragm, r from the crown to
    // the free edge at 40 degrees.
    const auto m = shell_test::quad_mesh(n, n, [&](double s, double r) {
        const double th = phi * r;
        return P3{Lh * s, R * std::sin(th), R * std::cos(th)};
    });
    std::vector<int> fixed;
    std::map<int, double> loads;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const auto& x = m.nodes[i];
        const int b = 6 * static_cast<int>(i);
        // A symmetry plane fixes the translation across it and the two rotations about the axes
        // lying in it. The diaphragm holds y and z and leaves the axial motion and the rotations
        // free.
        if (std::abs(x[0]) < 1e-9) fixed.insert(fixed.end(), {b, b + 4, b + 5});          // symmetry x = 0
        if (std::abs(x[1]) < 1e-9) fixed.insert(fixed.end(), {b + 1, b + 3, b + 5});      // symmetry at the crown
        if (std::abs(x[0] - Lh) < 1e-9) fixed.insert(fixed.end(), {b + 1, b + 2});        // diaphragm
    }
    for (const auto& e : m.elements) {
        std::vector<P3> x;
        for (int id : e) x.push_back(m.nodes[static_cast<std::size_t>(id)]);
        // Element area from the diagonals.
        const P3 d1{x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
        const P3 d2{x[3][0] - x[1][0], x[3][1] - x[1][1], x[3][2] - x[1][2]};
        const P3 c{d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
        // Half the length of the diagonals' cross product is the area of a flat quadrilateral.
        const double area = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        // The roof is loaded by its own weight, so the force acts along global -z and not along
        // the shell normal. Neighbouring elements add up at shared nodes, hence the subtraction in
        // place.
        for (int id : e) loads[6 * id + 2] -= g * area / 4;
    }
    const auto sol = shell_test::solve(m, [&](const std::vector<P3>& x) {
        return shell_stiffness(KernelContext{}, x, E, 0.0, t, false, false, nullptr, nullptr);
    }, fixed, loads);
    ASSERT_TRUE(sol.ok);
    // The first node of the last row, 20 * 21 = 420.
    const std::size_t edge_mid = static_cast<std::size_t>(n * (n + 1));  // x = 0, free edge
    const double w = -sol.u(6 * static_cast<Eigen::Index>(edge_mid) + 2);
    EXPECT_NEAR(w, 0.3024, 0.04 * 0.3024);
}

TEST(ShellStructures, Sax2OpenCylinderUnderRingForces) {
    const double R = 10, H = 5, t = 0.1, E = 1e5, nu = 0.3, p = 2.0;
    const int ne = 5;
    shell_test::Mesh m;
    // The nodes lie on one meridian at radius R, with the axial coordinate second. Consecutive
    // three-node elements share their end nodes, which gives 11 nodes for 5 elements.
    for (int i = 0; i <= 2 * ne; ++i) m.nodes.push_back({R, H * i / (2.0 * ne), 0.0});
    for (int e = 0; e < ne; ++e) m.elements.push_back({2 * e, 2 * e + 1, 2 * e + 2});
    std::map<int, double> loads;
    const double Le = H / ne;
    for (int e = 0; e < ne; ++e) {
        // The force is taken over the full circumference: 2 * 2 pi * 10 * 1, about 125.7 per
        // element. A third of it goes to the two ends together and two thirds to the middle; an
        // end shared by two elements collects both parts.
        const double ring = p * 2 * kPi * R * Le;
        loads[6 * (2 * e)] += ring / 6;
        loads[6 * (2 * e + 1)] += 2 * ring / 3;
        loads[6 * (2 * e + 2)] += ring / 6;
    }
    // Axial translation of the first node is the single fixed dof. The ends stay free to expand,
    // so no edge bending disturbs the uniform radial displacement.
    const auto sol = shell_test::solve(m, [&](const std::vector<P3>& x) { return sax2_stiffness(x, E, nu, t); },
                                       {1}, loads);
    ASSERT_TRUE(sol.ok);
    // With no axial force the hoop stress is p R / t, so the radius grows by p R^2 / (E t) = 200 /
    // 10000 = 0.02, whatever nu is.
    const double exact = p * R * R / (E * t);
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        EXPECT_NEAR(sol.u(6 * static_cast<Eigen::Index>(i)), exact, 1e-6 * exact) << i;
}

TEST(ShellStructures, PureBendingGivesSixMOverTSquaredAtTheFaces) {
    const double L = 4, b = 1, t = 0.2, E = 1e6, M = 3.0;
    const auto m = shell_test::quad_mesh(8, 2, [&](double s, double q) { return P3{L * s, b * q, 0.0}; });
    // Tip moment about y spread over the three tip nodes.
    const auto sol = cantilever(m, [&](const std::vector<P3>& x) {
        return shell_stiffness(KernelContext{}, x, E, 0.0, t, false, false, nullptr, nullptr);
    }, L, M * b, {0.25, 0.5, 0.25}, 4);
    ASSERT_TRUE(sol.ok);
    Model model = shell_test::shell_model(m.nodes, m.elements, "S4", E, 0.0, t);
    const Element& e = model.elements.at(5);
    // Model node ids start at 1 while the solution vector counts from 0, hence id - 1.
    std::vector<double> ue;
    for (std::int32_t id : e.nodes)
        for (int d = 0; d < 6; ++d) ue.push_back(sol.u(6 * (id - 1) + d));
    // The moment M is per unit width, which is why the load above is M * b. The face stress is 6 *
    // 3 / 0.04 = 450.
    const double expect = 6 * M / (t * t);
    // The position is a fraction of the thickness from the mid-surface, so -0.5 and 0.5 are the
    // two faces.
    for (double g : {-0.5, 0.5}) {
        std::vector<std::array<double, 6>> strain(4), stress(4);
        ASSERT_TRUE(shell_nodal_strain_stress(KernelContext{}, model, 5, e, ue, strain, stress, g));
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(std::abs(stress[k][0]), expect, 0.01 * expect);
            EXPECT_NEAR(stress[k][1], 0.0, 0.01 * expect);
        }
        // The magnitude check above ignores the sign, so the opposite face is recovered too and
        // must have the opposite sign.
        const double sign = stress[0][0] > 0 ? 1.0 : -1.0;
        std::vector<std::array<double, 6>> s2(4), st2(4);
        ASSERT_TRUE(shell_nodal_strain_stress(KernelContext{}, model, 5, e, ue, s2, st2, -g));
        EXPECT_LT(st2[0][0] * sign, 0.0);
    }
    // No position given: the bottom face for S4.
    std::vector<std::array<double, 6>> s0(4), st0(4), sb(4), stb(4);
    shell_nodal_strain_stress(KernelContext{}, model, 5, e, ue, s0, st0, std::numeric_limits<double>::quiet_NaN());
    shell_nodal_strain_stress(KernelContext{}, model, 5, e, ue, sb, stb, -0.5);
    EXPECT_EQ(st0[0][0], stb[0][0]);
}

}  // namespace
}  // namespace quellarion

namespace quellarion {
namespace {

// One S8R on a piece of the twisted strip (x along the axis, the width turning
// by 0.3 rad over the element's length of 2): strains recovered on the curved
// element's own tangent frames. A rigid motion leaves none; a pull of the
// mid-line along x gives E eps there (nu = 0), whatever the warp.
TEST(ShellStructures, WarpedS8rRecoversItsStrainsOnItsTangentFrames) {
    const double L = 2.0, W = 1.1, twist = 0.3, E = 1e6, t = 0.1;
    // Corners counter-clockwise, then the mid-sides. Entries 5 and 7 have a zero second coordinate
    // and so lie on the mid-line.
    const double nat[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    std::vector<shell_test::P3> x;
    for (const auto& p : nat) {
        const double s = L * (p[0] + 1) / 2, y = W * p[1] / 2, th = twist * s / L;
        x.push_back({s, y * std::cos(th), y * std::sin(th)});
    }
    Model model = shell_test::shell_model(x, {{0, 1, 2, 3, 4, 5, 6, 7}}, "S8R", E, 0.0, t);
    const Element& e = model.elements.at(1);
    const double eps = 1e-4;
    const shell_test::P3 w{0.3, -0.2, 0.5}, c{0.01, 0.02, -0.03};
    std::vector<double> rigid, pull;
    for (const auto& p : x) {
        // The rigid field is the translation c plus the cross product of w with the position, and
        // the nodal rotations must be the same w. With rotations left out, the shell would see
        // transverse shear.
        const shell_test::P3 r{w[1] * p[2] - w[2] * p[1], w[2] * p[0] - w[0] * p[2], w[0] * p[1] - w[1] * p[0]};
        for (int k = 0; k < 3; ++k) rigid.push_back(1e-3 * (c[k] + r[k]));
        for (int k = 0; k < 3; ++k) rigid.push_back(1e-3 * w[k]);
        pull.insert(pull.end(), {eps * p[0], 0.0, 0.0, 0.0, 0.0, 0.0});
    }
    for (double g : {-0.5, 0.0, 0.5}) {
        SCOPED_TRACE(g);
        std::vector<std::array<double, 6>> strain(8), stress(8);
        ASSERT_TRUE(shell_nodal_strain_stress(KernelContext{}, model, 1, e, rigid, strain, stress, g));
        for (int k = 0; k < 8; ++k)
            for (int c6 = 0; c6 < 6; ++c6) EXPECT_NEAR(strain[k][c6], 0.0, 1e-12) << k << " " << c6;
    }
    std::vector<std::array<double, 6>> strain(8), stress(8);
    ASSERT_TRUE(shell_nodal_strain_stress(KernelContext{}, model, 1, e, pull, strain, stress, 0.0));
    // The stress is E eps p p, p the tangent part of x: at the points, off the
    // mid-line by y_g = W / (2 sqrt 3), the normal leans on x by y_g twist / L, so
    // |p|^2 = 1 - lc there. The mid-side nodes 5 and 7 (indices) on the mid-line
    // take the points' mean: p_x^2 = (1 - lc)^2; the shears that change sign
    // across the mid-line vanish there.
    const double lean = W / (2 * std::sqrt(3.0)) * twist / L, lc = lean * lean / (1 + lean * lean);
    for (int k : {5, 7}) {
        EXPECT_NEAR(strain[k][0], eps * (1 - lc) * (1 - lc), 1e-4 * eps) << k;
        EXPECT_NEAR(stress[k][0], E * eps * (1 - lc) * (1 - lc), 1e-4 * E * eps) << k;
        // The trace of E eps p p is E eps |p|^2, so the sum carries one factor (1 - lc) where the
        // x component carries two.
        EXPECT_NEAR(stress[k][0] + stress[k][1] + stress[k][2], E * eps * (1 - lc), 1e-4 * E * eps) << k;
        EXPECT_NEAR(stress[k][3], 0.0, 1e-9 * E * eps) << k;
        EXPECT_NEAR(stress[k][4], 0.0, 1e-9 * E * eps) << k;
    }
}

}  // namespace
}  // namespace quellarion
