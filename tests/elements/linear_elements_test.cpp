// The linear continuum types through the three dispatchers: rigid-body and
// zero-energy modes, the patch test, free thermal expansion, closed forms and
// pure bending, and the refusals of wrong node counts and bad geometry.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "elements/linear/c3d8i.hpp"
#include "elements/linear/c3d8r.hpp"
#include "elements/shapes/geometry_checks.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/shapes/quadratic_shapes.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "elements/linear/solid_recovery.hpp"
#include "elements/linear/solid_thermal_force.hpp"
#include "materials/material_eval.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

// Decides which rigid modes a type must have, which homogeneous field it is given and which
// elasticity matrix its expected stress uses.
enum class Family { solid, plane_stress, plane_strain, axisymmetric };

// Row-major 6 x 6, with components ordered 11, 22, 33, 12, 13, 23 and engineering shears. For E =
// 1000 and nu = 0.3 the normal diagonal is about 1346.2, the normal coupling 576.9 and the shear
// modulus 384.6.
const Mat6 kD = isotropic_elasticity_matrix(1000.0, 0.3);

// A 1.2 x 0.9 x 1.1 box in the node order of NODE_XI, with each corner but the first moved by up
// to 0.1 per coordinate. The shifts are small enough that the element keeps its orientation.
NodeCoords distorted_hex() {
    NodeCoords c;
    const double wobble[8][3] = {{0, 0, 0},      {0.1, -0.05, 0}, {0.05, 0.1, 0.05}, {-0.1, 0, 0.02},
                                 {0.02, 0.03, 0}, {0.1, 0, -0.1},  {0, 0.1, 0.1},     {-0.05, 0.05, 0}};
    for (int i = 0; i < 8; ++i)
        c.push_back({1.2 * 0.5 * (1 + NODE_XI[i][0]) + wobble[i][0],
                     0.9 * 0.5 * (1 + NODE_XI[i][1]) + wobble[i][1],
                     1.1 * 0.5 * (1 + NODE_XI[i][2]) + wobble[i][2]});
    return c;
}

// Counter-clockwise, with sides that are not parallel. For axisymmetric types x is the radius, so
// r0 = 1 puts the smallest radius at 0.9, while a strongly negative r0 moves the whole element
// across the axis.
NodeCoords quad(double r0 = 0.0) {
    return {{r0 + 0.0, 0.0, 0.0}, {r0 + 2.0, 0.1, 0.0}, {r0 + 2.2, 1.5, 0.0}, {r0 - 0.1, 1.2, 0.0}};
}

NodeCoords tri(double r0 = 0.0) { return {{r0, 0, 0}, {r0 + 1.5, 0.2, 0}, {r0 + 0.3, 1.1, 0}}; }

// Appends one node per edge after the corners, in edge order, with the last edge closing back to
// corner 0. The first edge of tri(), from (0, 0) to (1.5, 0.2), has its middle at (0.75, 0.1) and
// gets the node (0.78, 0.08).
NodeCoords with_midsides(const NodeCoords& corners) {
    NodeCoords c = corners;
    const std::size_t n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = corners[i];
        const auto& b = corners[(i + 1) % n];
        // a little off the straight edge: the element stays isoparametric
        c.push_back({0.5 * (a[0] + b[0]) + 0.03, 0.5 * (a[1] + b[1]) - 0.02, 0.0});
    }
    return c;
}

struct TypeCase {
    std::string type;
    NodeCoords coords;
    Family family;
    int zero_modes;  // zero eigenvalues of the (3n)^2 stiffness, z DOFs included
    bool hybrid = false;
};

// One distorted element per type, shared by most tests below. The mode counts include the unused
// third DOFs: CPS4 has 3 in-plane rigid modes and 4 free z DOFs, hence 7; CAX4 has 1 axial
// translation and 4 third DOFs, hence 5, and the reduced CAX4R adds three hourglass modes for 8.
std::vector<TypeCase> linear_types() {
    const NodeCoords tet = {{0, 0, 0}, {1.1, 0.1, 0}, {0.2, 0.9, 0.1}, {0.1, 0.2, 1.2}};
    const NodeCoords wedge = {{0, 0, 0},       {1, 0.1, 0},      {0.1, 1, 0.05},
                              {0.05, 0, 1},    {1.1, 0.15, 1.1}, {0.1, 1.05, 0.95}};
    const NodeCoords hex = distorted_hex();
    // plane strain: 3 in-plane rigid modes and the uniform z motion (the z DOFs
    // carry the out-of-plane shear); plane stress: 3 and every z DOF;
    // axisymmetric: the axial translation and every third DOF.
    return {
        {"C3D4", tet, Family::solid, 6},
        {"C3D6", wedge, Family::solid, 6},
        {"C3D8R", hex, Family::solid, 6},
        {"C3D8RH", hex, Family::solid, 6},
        {"C3D8I", hex, Family::solid, 6},
        {"C3D8IH", hex, Family::solid, 6},
        {"CPE3", tri(), Family::plane_strain, 4},
        {"CPE4", quad(), Family::plane_strain, 4},
        {"CPE4R", quad(), Family::plane_strain, 5},  // the z hourglass has no control
        {"CPE4I", quad(), Family::plane_strain, 4},
        {"CPS3", tri(), Family::plane_stress, 6},
        {"CPS4", quad(), Family::plane_stress, 7},
        {"CPS4R", quad(), Family::plane_stress, 7},
        {"CPS4I", quad(), Family::plane_stress, 7},
        {"CPS6", with_midsides(tri()), Family::plane_stress, 9},
        {"CPS6M", with_midsides(tri()), Family::plane_stress, 9},
        {"CPS8", with_midsides(quad()), Family::plane_stress, 11},
        {"CPS8R", with_midsides(quad()), Family::plane_stress, 12},  // one spurious mode
        {"CAX3", tri(1.0), Family::axisymmetric, 5},   // one-point: a spurious rotation
        {"CAX4", quad(1.0), Family::axisymmetric, 5},
        {"CAX4R", quad(1.0), Family::axisymmetric, 8},  // three hourglass modes
    };
}

// Nodes of an element at the natural positions `nat` mapped by x = A xi + c,
// plus, when curved, a smooth quadratic perturbation that bends edges and faces.
template <std::size_t N>
NodeCoords mapped(const std::array<std::array<double, 3>, N>& nat, bool curved) {
    // The determinant is about 1.22, so the map shears and stretches but does not mirror: node
    // orderings stay valid.
    const double A[3][3] = {{1.1, 0.15, -0.1}, {-0.05, 0.9, 0.1}, {0.1, -0.1, 1.2}};
    NodeCoords c;
    for (const auto& p : nat) {
        std::array<double, 3> x{0.3, -0.2, 0.1};
        // Without curving, the identity replaces A and the natural shape is only translated by
        // (0.3, -0.2, 0.1).
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) x[i] += (curved ? A[i][j] : (i == j ? 1.0 : 0.0)) * p[j];
        if (curved) {
            // The added terms use the natural coordinates p, not the mapped x, so the order of
            // these updates does not matter.
            x[0] += 0.06 * p[1] * p[1] - 0.04 * p[2] * p[0];
            x[1] += 0.05 * p[0] * p[2];
            x[2] += -0.05 * p[0] * p[0] + 0.03 * p[1] * p[2];
        }
        c.push_back(x);
    }
    return c;
}

// Unit square, counter-clockwise; r0 = 1 keeps an axisymmetric element off negative radii.
NodeCoords square(double r0 = 0.0) { return {{r0, 0, 0}, {r0 + 1, 0, 0}, {r0 + 1, 1, 0}, {r0, 1, 0}}; }

// Every continuum type on a regular and on a distorted shape (hybrid types are
// their base type with the hybrid flag). A type keeps its rigid-body modes only
// (6 in space; plane stress 3 plus the 2n free z DOFs, plane strain 3 plus the
// uniform z motion; axisymmetric the axial motion plus the n third DOFs), except
// where its integration rule leaves hourglass modes by design: CPE4R (z),
// CPS8R, CAX4R and CAX3 (one point), C3D20R (the 2 x 2 x 2 rule).
std::vector<TypeCase> zero_mode_types() {
    // Starts from the distorted linear types, then adds regular shapes and the quadratic solids.
    // The mode count of a type is the same on both shapes, since neither regularity nor curvature
    // may add or remove a zero-energy mode.
    std::vector<TypeCase> cases = linear_types();
    const NodeCoords tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const NodeCoords wedge = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    NodeCoords cube, hex = distorted_hex();
    for (const auto& x : NODE_XI) cube.push_back({0.5 * (1 + x[0]), 0.5 * (1 + x[1]), 0.5 * (1 + x[2])});
    cases.insert(cases.end(), {
        {"C3D4", tet, Family::solid, 6},
        {"C3D6", wedge, Family::solid, 6},
        {"C3D8", cube, Family::solid, 6},
        {"C3D8", hex, Family::solid, 6},
        {"C3D8R", cube, Family::solid, 6},
        {"C3D8RH", cube, Family::solid, 6},
        {"C3D8I", cube, Family::solid, 6},
        {"C3D8IH", cube, Family::solid, 6},
        {"CPE4", square(), Family::plane_strain, 4},
        {"CPS4", square(), Family::plane_stress, 7},
        {"CAX4", square(1.0), Family::axisymmetric, 5},
    });
    for (bool curved : {false, true}) {
        // The same three meshes serve the plain and the hybrid entry of a type, so a differing
        // mode count can only come from the formulation.
        const NodeCoords t10 = mapped(TET10_NAT, curved), w15 = mapped(WEDGE15_NAT, curved),
                         h20 = mapped(HEX20_NAT, curved);
        cases.insert(cases.end(), {
            {"C3D10", t10, Family::solid, 6},
            {"C3D10", t10, Family::solid, 6, true},
            {"C3D10M", t10, Family::solid, 6},
            {"C3D15", w15, Family::solid, 6},
            {"C3D15", w15, Family::solid, 6, true},
            {"C3D20", h20, Family::solid, 6},
            {"C3D20", h20, Family::solid, 6, true},
            {"C3D20R", h20, Family::solid, 12},  // six modes of the 2 x 2 x 2 rule
            {"C3D20R", h20, Family::solid, 12, true},
        });
    }
    return cases;
}

// Takes the order from the length of the row-major list, 576 entries giving 24. Rounding before
// the cast guards against a square root that lands just below the integer.
Eigen::MatrixXd as_matrix(const std::vector<double>& K) {
    const int m = static_cast<int>(std::lround(std::sqrt(static_cast<double>(K.size()))));
    Eigen::MatrixXd M(m, m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) M(i, j) = K[static_cast<std::size_t>(m * i + j)];
    return M;
}

// The solver reads one triangle only, so the matrix is averaged with its transpose first. Zero is
// judged relative to the largest magnitude in the spectrum; an all-zero matrix gives top = 0 and,
// with the strict comparison, a count of 0.
int zero_eigenvalues(const Eigen::MatrixXd& K) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (K + K.transpose()));
    const double top = es.eigenvalues().cwiseAbs().maxCoeff();
    int n = 0;
    for (int i = 0; i < K.rows(); ++i) n += std::abs(es.eigenvalues()(i)) < 1e-9 * top;
    return n;
}

// Displacements u = f(x) at the nodes, node-major.
std::vector<double> field(const NodeCoords& c,
                          const std::function<std::array<double, 3>(const std::array<double, 3>&)>& f) {
    // Three values per node, z included for plane types as well, which matches the 3n size of the
    // stiffness.
    std::vector<double> u;
    for (const auto& x : c)
        for (double v : f(x)) u.push_back(v);
    return u;
}

// The motions that must cost no energy, as nodal vectors. The free third DOFs of plane and
// axisymmetric types are not listed; they show up only in the eigenvalue count.
std::vector<std::vector<double>> rigid_modes(const NodeCoords& c, Family f) {
    using P = std::array<double, 3>;
    // A radial translation is not rigid here: it changes the hoop strain u_r / r. Only the axial
    // shift is left.
    if (f == Family::axisymmetric) return {field(c, [](const P&) { return P{0, 1, 0}; })};
    // Two translations and the infinitesimal rotation about z. Being linear in x, the rotation has
    // zero strain exactly, with no second-order remainder.
    std::vector<std::vector<double>> m = {field(c, [](const P&) { return P{1, 0, 0}; }),
                                          field(c, [](const P&) { return P{0, 1, 0}; }),
                                          field(c, [](const P& x) { return P{-x[1], x[0], 0}; })};
    if (f == Family::solid) {
        // In space the z translation and the rotations about x and y complete the six.
        m.push_back(field(c, [](const P&) { return P{0, 0, 1}; }));
        m.push_back(field(c, [](const P& x) { return P{0, -x[2], x[1]}; }));
        m.push_back(field(c, [](const P& x) { return P{x[2], 0, -x[0]}; }));
    }
    return m;
}

// The false argument selects the ordinary hourglass form; true would make C3D8R use the
// incompatible-mode stiffness, as a test below shows. hg scales the hourglass part.
std::vector<double> stiffness(const TypeCase& t, double hg = 1.0) {
    return solid_element_stiffness(KernelContext{}, t.type, t.coords, kD, false, hg, t.hybrid);
}

// Returns a marker text when nothing is thrown, so a missing refusal shows up as a message
// mismatch instead of passing.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no throw>";
}

TEST(LinearElements, RigidBodyAndZeroEnergyModes) {
    for (const TypeCase& t : zero_mode_types()) {
        // Several entries share a type, so the x of the last node is added to tell the shapes
        // apart in a failure.
        const std::string name = t.type + (t.hybrid ? " hybrid" : "") + " " + std::to_string(t.coords.size()) + " nodes at " +
                                 std::to_string(t.coords.back()[0]);
        const Eigen::MatrixXd K = as_matrix(stiffness(t));
        ASSERT_EQ(K.rows(), static_cast<int>(3 * t.coords.size())) << name;
        const double scale = K.cwiseAbs().maxCoeff();
        // Symmetry has to be checked on its own, because zero_eigenvalues averages K with its
        // transpose and would hide a skew part.
        EXPECT_LT((K - K.transpose()).cwiseAbs().maxCoeff(), 1e-10 * scale) << name;
        for (const auto& r : rigid_modes(t.coords, t.family)) {
            const Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(r.data(), K.rows());
            EXPECT_LT((K * v).cwiseAbs().maxCoeff(), 1e-10 * scale) << name;
        }
        // An exact count works both ways: a higher number means a soft spurious mode, a lower one
        // a rigid or free motion that meets resistance. The products above only rule out the
        // second for the listed motions.
        EXPECT_EQ(zero_eigenvalues(K), t.zero_modes) << name;
    }
}

// Nearly incompressible: the hybrid forms keep their rigid-body modes only and
// no other mode is left soft against the bulk stiffness, while the B-bar alone
// gave a constant-pressure tetrahedron three and the reduced brick four more.
TEST(LinearElements, HybridQuadraticSolidsKeepOnlyTheirRigidModesNearIncompressibility) {
    // At nu = 0.4999 the ratio of the first Lame constant to the shear modulus is 2 nu / (1 - 2
    // nu), about 5000.
    const Mat6 D = isotropic_elasticity_matrix(1000.0, 0.4999);
    for (bool curved : {false, true}) {
        struct Case {
            std::string type;
            NodeCoords coords;
            int zero;
        };
        // The reduced brick is expected to keep its 12 modes: the hybrid form adds no hourglass
        // control to the 2 x 2 x 2 rule.
        for (const Case& c : {Case{"C3D10", mapped(TET10_NAT, curved), 6}, Case{"C3D15", mapped(WEDGE15_NAT, curved), 6},
                              Case{"C3D20", mapped(HEX20_NAT, curved), 6}, Case{"C3D20R", mapped(HEX20_NAT, curved), 12}}) {
            const Eigen::MatrixXd Kh = as_matrix(solid_element_stiffness(KernelContext{}, c.type, c.coords, D, false, 1.0, true));
            // Counted against the shear scale of the element, not its bulk scale.
            const Eigen::MatrixXd Ks = as_matrix(solid_element_stiffness(KernelContext{}, c.type, c.coords, kD, false, 1.0, false));
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (Kh + Kh.transpose()));
            // Ks uses nu = 0.3 and no hybrid term. A limit taken from the top of Kh would be
            // thousands of times larger and could count modes that do have shear stiffness as
            // zero.
            const double shear_scale = Ks.cwiseAbs().maxCoeff();
            int small = 0;
            for (int i = 0; i < Kh.rows(); ++i) small += std::abs(es.eigenvalues()(i)) < 1e-6 * shear_scale;
            EXPECT_EQ(small, c.zero) << c.type << (curved ? " curved" : " straight");
        }
    }
}

// A homogeneous strain: every type reports it exactly at every node, with its stress.
TEST(LinearElements, PatchTestRecoversTheConstantStrain) {
    using P = std::array<double, 3>;
    for (const TypeCase& t : linear_types()) {
        std::vector<double> u;
        Vec6 strain{};
        Mat6 Dr = kD;
        if (t.family == Family::solid) {
            // A full displacement gradient without symmetry, so it carries rotation as well as
            // strain; the rotation and the shift of 0.01 must leave no trace in the result.
            const double A[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -7e-4, 1e-4}, {-2e-4, 6e-4, 4e-4}};
            u = field(t.coords, [&](const P& x) {
                P v{};
                for (int i = 0; i < 3; ++i) v[i] = 0.01 + A[i][0] * x[0] + A[i][1] * x[1] + A[i][2] * x[2];
                return v;
            });
            // Engineering shears, the sum of both off-diagonal terms: component 12 is 2e-4 + 5e-4
            // = 7e-4.
            strain = {A[0][0], A[1][1], A[2][2], A[0][1] + A[1][0], A[0][2] + A[2][0], A[1][2] + A[2][1]};
        } else if (t.family == Family::axisymmetric) {
            // u_r = a r, u_z = b z + c r + d: strain (a, b, a, c)
            u = field(t.coords, [](const P& x) { return P{1e-3 * x[0], -4e-4 * x[1] + 3e-4 * x[0] + 0.2, 0}; });
            // The hoop strain u_r / r equals the radial one because u_r is proportional to r. The
            // constant 0.2 in u_z is a rigid shift.
            strain = {1e-3, -4e-4, 1e-3, 3e-4, 0, 0};
        } else {
            u = field(t.coords, [](const P& x) {
                return P{0.01 + 1e-3 * x[0] + 2e-4 * x[1], -0.02 + 5e-4 * x[0] - 7e-4 * x[1], 0};
            });
            // The 33 entry is expected to be zero for plane stress too: recovery reports no
            // thickness strain there, although the material would contract.
            strain = {1e-3, -7e-4, 0, 7e-4, 0, 0};
            // Plane strain keeps the full matrix and so expects a 33 stress, 576.9 * (1e-3 -
            // 7e-4), about 0.173; the reduced matrix is for plane stress only.
            if (t.family == Family::plane_stress) Dr = plane_stress_D(kD);
        }
        Vec6 stress{};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) stress[i] += Dr[6 * i + j] * strain[j];
        if (t.family != Family::solid) stress[4] = stress[5] = 0.0;
        std::vector<Vec6> e, s;
        // Zero expansion and an empty temperature list: the strain comes from the displacements
        // alone.
        solid_nodal_strain_stress(KernelContext{}, t.type, t.coords, u, kD, Vec6{}, {}, e, s);
        ASSERT_EQ(e.size(), t.coords.size()) << t.type;
        for (std::size_t n = 0; n < e.size(); ++n)
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(e[n][k], strain[k], 1e-12) << t.type << " node " << n << " comp " << k;
                EXPECT_NEAR(s[n][k], stress[k], 1e-9) << t.type << " node " << n << " comp " << k;
            }
    }
}

// The displacement of free expansion balances the element's own thermal load
// and leaves no stress, for an orthotropic expansion with shear terms too.
TEST(LinearElements, FreeThermalExpansionIsStressFree) {
    using P = std::array<double, 3>;
    const double dT = 40.0;
    for (const TypeCase& t : linear_types()) {
        if (t.family == Family::plane_strain) continue;  // its 33 strain is held
        Vec6 alpha{};
        if (t.family == Family::solid) alpha = {1e-5, 2e-5, 3e-5, 4e-6, -2e-6, 6e-6};
        // The 33 expansion of 7e-5 must drop out, since nothing restrains the thickness in plane
        // stress.
        if (t.family == Family::plane_stress) alpha = {1e-5, 2e-5, 7e-5, 4e-6, 0, 0};
        // Radial and hoop expansion have to be equal. A field u_r = a r gives the same strain in
        // both directions, so different values could not expand freely and would leave stress.
        if (t.family == Family::axisymmetric) alpha = {1e-5, 2e-5, 1e-5, 0, 0, 0};
        // Tensor form of the expansion, with engineering shears halved. For the solid, u_x gains
        // 40 * 2e-6 * y and u_y gains 40 * 2e-6 * x, which add up to the shear strain 40 * 4e-6 =
        // 1.6e-4.
        const double E[3][3] = {{alpha[0], alpha[3] / 2, alpha[4] / 2},
                                {alpha[3] / 2, alpha[1], alpha[5] / 2},
                                {alpha[4] / 2, alpha[5] / 2, alpha[2]}};
        // Plane and axisymmetric types keep a zero third displacement.
        const int dims = t.family == Family::solid ? 3 : 2;
        const std::vector<double> u = field(t.coords, [&](const P& x) {
            P v{};
            for (int i = 0; i < dims; ++i)
                for (int j = 0; j < dims; ++j) v[i] += dT * E[i][j] * x[j];
            return v;
        });
        const std::vector<double> T(t.coords.size(), dT);
        const std::vector<double> f = solid_element_thermal_force(KernelContext{}, t.type, t.coords, kD, alpha, T, false);
        const Eigen::MatrixXd K = as_matrix(stiffness(t));
        const Eigen::VectorXd Ku = K * Eigen::Map<const Eigen::VectorXd>(u.data(), K.rows());
        double fmax = 0.0;
        for (double v : f) fmax = std::max(fmax, std::abs(v));
        // Without this, a load and a displacement response that were both zero would satisfy the
        // balance below.
        EXPECT_GT(fmax, 0.0) << t.type;
        // The stiffness and the thermal load are built by separate dispatchers; they balance only
        // if both integrate the element consistently. The tolerance follows the largest load, as
        // the entries differ in size between types.
        for (int i = 0; i < K.rows(); ++i) EXPECT_NEAR(Ku(i), f[static_cast<std::size_t>(i)], 1e-9 * fmax) << t.type << " " << i;
        std::vector<Vec6> e, s;
        solid_nodal_strain_stress(KernelContext{}, t.type, t.coords, u, kD, alpha, T, e, s);
        for (const Vec6& sn : s)
            for (double v : sn) EXPECT_NEAR(v, 0.0, 1e-9) << t.type;
    }
}

// Plane strain holds its 33 strain: the free in-plane expansion leaves the
// stress D (0, 0, -a T) at every node.
TEST(LinearElements, PlaneStrainFreeExpansionKeepsTheOutOfPlaneStress) {
    using P = std::array<double, 3>;
    const double a = 1e-5, dT = 50.0;
    for (const TypeCase& t : linear_types()) {
        if (t.family != Family::plane_strain) continue;
        // The in-plane strain 5e-4 equals the free expansion and cancels it, so the elastic strain
        // left over is -5e-4 in the 33 direction alone.
        const std::vector<double> u = field(t.coords, [&](const P& x) { return P{a * dT * x[0], a * dT * x[1], 0}; });
        std::vector<Vec6> e, s;
        solid_nodal_strain_stress(KernelContext{}, t.type, t.coords, u, kD, Vec6{a, a, a, 0, 0, 0},
                                  std::vector<double>(t.coords.size(), dT), e, s);
        for (const Vec6& sn : s) {
            // Entries 2, 8 and 14 are the 33 column of the row-major matrix. The in-plane stresses
            // come to about -0.288 and the 33 stress to about -0.673.
            EXPECT_NEAR(sn[0], -kD[2] * a * dT, 1e-9) << t.type;
            EXPECT_NEAR(sn[1], -kD[8] * a * dT, 1e-9) << t.type;
            EXPECT_NEAR(sn[2], -kD[14] * a * dT, 1e-9) << t.type;
            EXPECT_NEAR(sn[3], 0.0, 1e-9) << t.type;
        }
    }
}

TEST(LinearElements, ScalarExpansionEqualsTheIsotropicVector) {
    // Eight values cover the largest node count in linear_types; smaller elements take a prefix.
    // They differ from node to node, so the interpolation of temperature is exercised as well.
    const std::vector<double> T = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const TypeCase& t : linear_types()) {
        const std::vector<double> Tn(T.begin(), T.begin() + static_cast<long>(t.coords.size()));
        // Overload with one coefficient; the next call passes it as three equal normal components
        // with zero shear.
        const auto fs = solid_element_thermal_force(KernelContext{}, t.type, t.coords, kD, 2e-5, Tn, false);
        const auto fv = solid_element_thermal_force(KernelContext{}, t.type, t.coords, kD, Vec6{2e-5, 2e-5, 2e-5, 0, 0, 0}, Tn, false);
        ASSERT_EQ(fs.size(), 3 * t.coords.size()) << t.type;
        for (std::size_t i = 0; i < fs.size(); ++i) EXPECT_DOUBLE_EQ(fs[i], fv[i]) << t.type;
    }
}

// The bilinear plane-stress square of unit thickness in closed form.
TEST(LinearElements, Cps4UnitSquareClosedForm) {
    const double E = 1000.0, nu = 0.3;
    const NodeCoords sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const auto K = solid_element_stiffness(KernelContext{}, "CPS4", sq, isotropic_elasticity_matrix(E, nu), false, 1, false);
    // Plane-stress factor, about 1098.9 here. The first diagonal term is then 1098.9 * (0.5 -
    // 0.05), about 494.5.
    const double c = E / (1 - nu * nu);
    // The symmetry of the square leaves eight distinct coefficients; idx says which one stands at
    // each place of the 8 x 8 in-plane matrix.
    const double k[8] = {0.5 - nu / 6, 0.125 + nu / 8, -0.25 - nu / 12, -0.125 + 3 * nu / 8,
                         -0.25 + nu / 12, -0.125 - nu / 8, nu / 6, 0.125 - 3 * nu / 8};
    const int idx[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 7, 6, 5, 4, 3, 2}, {2, 7, 0, 5, 6, 3, 4, 1},
                           {3, 6, 5, 0, 7, 2, 1, 4}, {4, 5, 6, 7, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 7, 6},
                           {6, 3, 4, 1, 2, 7, 0, 5}, {7, 2, 1, 4, 3, 6, 5, 0}};
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            // Maps the two-DOF numbering of the table to the three-DOF layout: index 5 is y of
            // node 2 and lands on row 7.
            const int ra = 3 * (a / 2) + a % 2, rb = 3 * (b / 2) + b % 2;
            EXPECT_NEAR(K[12 * ra + rb], c * k[idx[a][b]], 1e-10) << a << "," << b;
        }
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 12; ++b)
            if (a % 3 == 2 || b % 3 == 2) {
                // Exactly zero, not merely small: plane stress must put nothing in the z rows and
                // columns.
                EXPECT_EQ(K[12 * a + b], 0.0);
            }
}

// Pure bending of one element: the incompatible modes take up the quadratic
// part, so the stress is exactly E' kappa y with no shear; the plain bilinear
// element locks in shear for the same nodal displacements.
TEST(LinearElements, IncompatibleModesBendExactly) {
    using P = std::array<double, 3>;
    const double E = 1000.0, nu = 0.3, kappa = 1e-3;
    const Mat6 D = isotropic_elasticity_matrix(E, nu);
    const NodeCoords rect = {{0, -0.5, 0}, {3, -0.5, 0}, {3, 0.5, 0}, {0, 0.5, 0}};
    struct Case {
        std::string type;
        double E_eff, nu_eff;
    };
    // Plane strain bends like plane stress with E / (1 - nu^2), about 1098.9, and nu / (1 - nu),
    // about 0.4286, so both types share one displacement formula.
    for (const Case& c : {Case{"CPS4I", E, nu}, Case{"CPE4I", E / (1 - nu * nu), nu / (1 - nu)}}) {
        const auto u = field(rect, [&](const P& x) {
            // Gives a 11 strain of kappa y and a 22 strain of -nu_eff kappa y. The shear cancels,
            // since du_x/dy = kappa x and du_y/dx = -kappa x.
            return P{kappa * x[0] * x[1], -kappa * x[0] * x[0] / 2 - c.nu_eff * kappa * x[1] * x[1] / 2, 0};
        });
        std::vector<Vec6> e, s;
        solid_nodal_strain_stress(KernelContext{}, c.type, rect, u, D, Vec6{}, {}, e, s);
        for (std::size_t n = 0; n < 4; ++n) {
            // At y = 0.5 that is 0.5 for CPS4I and about 0.549 for CPE4I.
            EXPECT_NEAR(s[n][0], c.E_eff * kappa * rect[n][1], 1e-10) << c.type << " " << n;
            EXPECT_NEAR(s[n][1], 0.0, 1e-10) << c.type << " " << n;
            EXPECT_NEAR(s[n][3], 0.0, 1e-10) << c.type << " " << n;
        }
        solid_nodal_strain_stress(KernelContext{}, "CPS4", rect, u, D, Vec6{}, {}, e, s);
        // In a bilinear field u_y drops by 4.5 kappa over the length 3, while du_x/dy vanishes at
        // x = 0. Node 0 is left with a shear strain of -1.5 kappa, a stress of about -0.58 against
        // the limit of 0.05.
        EXPECT_GT(std::abs(s[0][3]), 0.1 * E * kappa * 0.5);
    }
    // The brick: u = k x z, v = -nu k y z, w = -k x^2/2 + nu k (y^2 - z^2)/2.
    NodeCoords box;
    // Length 3 from x = 0, with y from -0.4 to 0.4 and z from -0.5 to 0.5; the neutral plane z = 0
    // runs through the middle.
    for (const auto& x : NODE_XI) box.push_back({1.5 * (1 + x[0]), 0.4 * x[1], 0.5 * x[2]});
    const auto u = field(box, [&](const P& x) {
        return P{kappa * x[0] * x[2], -nu * kappa * x[1] * x[2],
                 -kappa * x[0] * x[0] / 2 + nu * kappa * (x[1] * x[1] - x[2] * x[2]) / 2};
    });
    std::vector<Vec6> e, s;
    solid_nodal_strain_stress(KernelContext{}, "C3D8I", box, u, D, Vec6{}, {}, e, s);
    // Bending acts in z here, so the 11 stress is 0.5 at the upper nodes and -0.5 at the lower
    // ones, and the other five components vanish.
    for (std::size_t n = 0; n < 8; ++n)
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(s[n][k], k == 0 ? E * kappa * box[n][2] : 0.0, 1e-10) << n << " " << k;
}

TEST(LinearElements, C3d8rHourglassModes) {
    NodeCoords cube;
    for (const auto& x : NODE_XI) cube.push_back({0.5 * (1 + x[0]), 0.5 * (1 + x[1]), 0.5 * (1 + x[2])});
    const TypeCase c{"C3D8R", cube, Family::solid, 6};
    EXPECT_EQ(zero_eigenvalues(as_matrix(stiffness(c, 1.0))), 6);
    // One integration point supplies six independent strains for 24 DOFs, which leaves 18 zero
    // modes: 6 rigid and 12 hourglass.
    EXPECT_EQ(zero_eigenvalues(as_matrix(stiffness(c, 0.0))), 18);
    EXPECT_EQ(zero_eigenvalues(as_matrix(stiffness(c, -1.0))), 18);  // a negative factor adds nothing
    // the factor scales the hourglass part only
    const TypeCase d{"C3D8R", distorted_hex(), Family::solid, 6};
    // K0 is the plain one-point stiffness. Doubling the factor must double the difference to it,
    // on a distorted shape too.
    const auto K0 = stiffness(d, 0.0), K1 = stiffness(d, 1.0), K2 = stiffness(d, 2.0);
    for (std::size_t i = 0; i < K0.size(); ++i) EXPECT_NEAR(K2[i] - K0[i], 2 * (K1[i] - K0[i]), 1e-9);
    // the enhanced variant is the incompatible-mode stiffness, whatever the factor
    const auto Ke = solid_element_stiffness(KernelContext{}, "C3D8R", d.coords, kD, true, 7.0, false);
    const auto Ki = solid_element_stiffness(KernelContext{}, "C3D8I", d.coords, kD, false, 1.0, false);
    // Exact equality, not a tolerance: even rounding that differs between the two types would
    // fail.
    for (std::size_t i = 0; i < Ke.size(); ++i) EXPECT_EQ(Ke[i], Ki[i]);
    // hourglass stiffness does no work on a linear field
    std::vector<double> u;
    // Stretches, a contraction and coupled x-z terms, all linear in position. A distorted brick is
    // the harder case, because plain hourglass patterns are not orthogonal to linear fields there.
    for (const auto& x : d.coords) u.insert(u.end(), {0.1 * x[0] + 0.2 * x[2], -0.3 * x[1], 0.05 * x[0]});
    const Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(u.data(), 24);
    EXPECT_LT(((as_matrix(K2) - as_matrix(K0)) * v).cwiseAbs().maxCoeff(), 1e-10);
    // recovery reports the one uniform value at every node
    std::vector<Vec6> e, s;
    solid_nodal_strain_stress(KernelContext{}, "C3D8R", d.coords, u, kD, Vec6{}, {}, e, s);
    for (std::size_t n = 1; n < 8; ++n) EXPECT_EQ(s[n], s[0]);
}

TEST(LinearElements, Cps4rHourglassNeedsAnIsotropicPlane) {
    const NodeCoords sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const Mat6 Dps = plane_stress_D(kD);
    // Calls the kernel directly with a matrix already reduced to plane stress, which allows a
    // material that the dispatcher tests do not use.
    const auto K = stiff_cps4r(sq, Dps);
    // u_x = (1, -1, 1, -1): energy c (sum gamma^2)^2 with c = 0.000625 G
    double energy = 0.0;
    // Alternating signs give zero strain at the centre, so the one-point part stores nothing and
    // the energy comes from the hourglass term alone.
    const double h[4] = {1, -1, 1, -1};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) energy += h[i] * K[12 * (3 * i) + 3 * j] * h[j];
    // Entry 21 is row 3, column 3, the shear modulus. The sum of squares is 4, squared 16, so the
    // energy is 0.01 * 384.6, about 3.85.
    EXPECT_NEAR(energy, 0.000625 * Dps[21] * 16, 1e-12);
    Mat6 ortho = Dps;
    ortho[0] *= 2.0;  // no longer isotropic in the plane: both hourglass modes stay free
    // Three in-plane rigid modes, four z DOFs and the two hourglass modes make 9, against 7 with
    // the control active.
    EXPECT_EQ(zero_eigenvalues(as_matrix(stiff_cps4r(sq, ortho))), 9);
}

// A clockwise listing integrates with |det J| to the same element.
TEST(LinearElements, ClockwiseListingGivesTheSameElement) {
    for (const std::string type : {"CPS4", "CPE4", "CPE4R", "CPS4I", "CPE4I", "CAX4", "CAX4R", "CPS3", "CAX3"}) {
        const bool three = type.back() == '3';
        NodeCoords ccw = three ? tri(1.0) : quad(1.0);
        // Reversal changes both the sense of rotation and the starting node: node i becomes node n
        // - 1 - i.
        NodeCoords cw(ccw.rbegin(), ccw.rend());
        const std::size_t n = ccw.size();
        const auto Ka = solid_element_stiffness(KernelContext{}, type, ccw, kD, false, 1, false);
        const auto Kb = solid_element_stiffness(KernelContext{}, type, cw, kD, false, 1, false);
        std::vector<double> T(n);
        for (std::size_t i = 0; i < n; ++i) T[i] = 10.0 + 3.0 * static_cast<double>(i);
        // The temperatures are reversed along with the nodes so that each point in space keeps its
        // value; a uniform field would not reveal a mix-up.
        const std::vector<double> Tb(T.rbegin(), T.rend());
        const auto fa = solid_element_thermal_force(KernelContext{}, type, ccw, kD, 1e-5, T, false);
        const auto fb = solid_element_thermal_force(KernelContext{}, type, cw, kD, 1e-5, Tb, false);
        for (std::size_t i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                const std::size_t j = n - 1 - i;  // node i of ccw is node j of cw
                EXPECT_NEAR(fa[3 * i + a], fb[3 * j + a], 1e-12) << type;
                // Columns are mapped the same way as rows. With four nodes, the block for nodes
                // (0, 1) is compared with the block for nodes (3, 2).
                for (std::size_t k = 0; k < n; ++k)
                    for (int b = 0; b < 3; ++b)
                        EXPECT_NEAR(Ka[(3 * i + a) * 3 * n + 3 * k + b], Kb[(3 * j + a) * 3 * n + 3 * (n - 1 - k) + b], 1e-9)
                            << type;
            }
    }
}

TEST(LinearElements, WrongNodeCountsAreRefusedByEveryDispatcher) {
    for (const TypeCase& t : linear_types()) {
        NodeCoords less = t.coords;
        less.pop_back();
        // The stiffness dispatcher supplies the reference text, and the other entry points must
        // repeat it word for word.
        std::string expected;
        try {
            solid_element_stiffness(KernelContext{}, t.type, less, kD, false, 1, false);
        } catch (const std::exception& e) {
            expected = e.what();
        }
        // Only the count is looked for, as the type name in front can be that of the base type.
        EXPECT_NE(expected.find(" 需要 " + std::to_string(t.coords.size()) + " 节点"), std::string::npos)
            << t.type << ": " << expected;
        // Neither this three-value temperature list nor the empty one below is fitted to the node
        // count, so the node message has to win over any complaint about temperatures.
        EXPECT_EQ(message_of([&] { solid_element_thermal_force(KernelContext{}, t.type, less, kD, 1e-5, {1, 1, 1}, false); }),
                  expected) << t.type;
        EXPECT_EQ(message_of([&] { solid_element_thermal_force(KernelContext{}, t.type, less, kD, Vec6{1e-5}, {}, false); }),
                  expected) << t.type;
        std::vector<Vec6> e, s;
        const std::vector<double> u(3 * less.size(), 0.0);
        EXPECT_EQ(message_of([&] { solid_nodal_strain_stress(KernelContext{}, t.type, less, u, kD, Vec6{}, {}, e, s); }),
                  expected) << t.type;
        // a displacement list that does not match the nodes
        const std::vector<double> short_u(3 * t.coords.size() - 1, 0.0);
        EXPECT_EQ(message_of([&] { solid_nodal_strain_stress(KernelContext{}, t.type, t.coords, short_u, kD, Vec6{}, {}, e, s); }),
                  expected) << t.type;
    }
    struct Case {
        std::string type;
        std::size_t nodes;
        std::string message;
    };
    // The nodes all lie at the origin, so the count has to be tested before the geometry. Variants
    // report under their base name: CPS6M as CPS6, CPS8R as CPS8, C3D8RH as C3D8R.
    for (const Case& c : {Case{"C3D8I", 7, "C3D8I 需要 8 节点"}, Case{"CPE4I", 5, "CPE4I 需要 4 节点"},
                          Case{"CPS4I", 3, "CPS4I 需要 4 节点"}, Case{"CAX4R", 3, "CAX4R 需要 4 节点"},
                          Case{"CPS6M", 5, "CPS6 需要 6 节点"}, Case{"CPS8R", 4, "CPS8 需要 8 节点"},
                          Case{"C3D8RH", 9, "C3D8R 需要 8 节点"}, Case{"CAX3", 4, "CAX3 需要 3 节点"}})
        EXPECT_EQ(message_of([&] { solid_element_stiffness(KernelContext{}, c.type, NodeCoords(c.nodes, {0, 0, 0}), kD, false, 1, false); }),
                  c.message);
}

TEST(LinearElements, DegenerateGeometryMessages) {
    NodeCoords mirrored = distorted_hex();
    // Swaps the lower and upper four nodes, which turns the brick inside out and makes its
    // Jacobian negative.
    std::rotate(mirrored.begin(), mirrored.begin() + 4, mirrored.end());
    // The upper triangle coincides with the lower one, so the height and the volume are zero.
    NodeCoords flat_wedge = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const NodeCoords flat_tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const NodeCoords line = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    // Radii run from -5.1 to -2.8. The in-plane shape is sound; it is the negative radius that
    // makes the volume non-positive.
    const NodeCoords negative_r = quad(-5.0);
    struct Case {
        std::string type;
        NodeCoords coords;
        std::string message;
    };
    // CAX3 is expected to report the CPE3 text, and C3D8R a Jacobian message without its type
    // name.
    for (const Case& c : {Case{"C3D8I", mirrored, "C3D8I 体积非正"}, Case{"C3D4", flat_tet, "C3D4 体积过小"},
                          Case{"CPE3", line, "CPE3 面积过小"}, Case{"CAX3", line, "CPE3 面积过小"},
                          Case{"CAX4", negative_r, "CAX4 体积非正"}, Case{"C3D6", flat_wedge, "C3D6 Jacobian 异常"},
                          Case{"C3D8R", mirrored, "Jacobian 非正，请检查单元连通性"}})
        EXPECT_EQ(message_of([&] { solid_element_stiffness(KernelContext{}, c.type, c.coords, kD, false, 1, false); }), c.message)
            << c.type;
    // a collapsed wedge carries no thermal load and reports zeros rather than failing
    const auto f = solid_element_thermal_force(KernelContext{}, "C3D6", flat_wedge, kD, 1e-5, std::vector<double>(6, 10.0), false);
    for (double v : f) EXPECT_EQ(v, 0.0);
    // outside the axis the one-point axisymmetric types integrate nothing
    for (const std::string t : {"CAX4R"}) {
        // The same coordinates make CAX4 throw above; CAX4R returns a matrix of zeros instead.
        const auto K = solid_element_stiffness(KernelContext{}, t, negative_r, kD, false, 1, false);
        for (double v : K) EXPECT_EQ(v, 0.0);
    }
}

TEST(LinearElements, C3d8ihReportsStrainsWithoutTheVolumetricModes) {
    const NodeCoords X = distorted_hex();
    std::vector<double> u;
    // Quadratic displacements, because a homogeneous strain would leave the incompatible modes
    // idle and the two types would agree.
    for (const auto& x : X) u.insert(u.end(), {1e-3 * x[0] * x[1], -2e-3 * x[2] * x[0], 5e-4 * x[1] * x[1]});
    std::vector<Vec6> e1, s1, e2, s2;
    solid_nodal_strain_stress(KernelContext{}, "C3D8I", X, u, kD, Vec6{}, {}, e1, s1);
    solid_nodal_strain_stress(KernelContext{}, "C3D8IH", X, u, kD, Vec6{}, {}, e2, s2, nullptr, true);
    double diff = 0.0;
    for (std::size_t n = 0; n < 8; ++n) {
        // The stresses and shear strains must match between the two types; only the normal strains
        // may differ.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(s1[n][k], s2[n][k], 1e-12);
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(e1[n][k], e2[n][k], 1e-15);
        // The largest difference is kept, since a single node or component may happen to agree.
        for (int k = 0; k < 3; ++k) diff = std::max(diff, std::abs(e1[n][k] - e2[n][k]));
    }
    EXPECT_GT(diff, 1e-8);
}

TEST(LinearElements, PlaneInitialStressForceOnTheUnitSquare) {
    const NodeCoords sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const std::string t : {"CPE4", "CPS4R"}) {
        std::vector<double> f(12, 0.0);
        add_plane_elastic_initial_stress_force(t, sq, Vec6{1, 0, 0, 0, 0, 0}, f);
        // A unit stress on edges of unit length gives a resultant of 1 per edge, shared by its two
        // nodes: -0.5 at x = 0 and 0.5 at x = 1.
        const double expect[4] = {-0.5, 0.5, 0.5, -0.5};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(f[3 * k], expect[k], 1e-14) << t;
            EXPECT_EQ(f[3 * k + 1], 0.0);
            EXPECT_EQ(f[3 * k + 2], 0.0);
        }
    }
    std::vector<double> f(12, 0.0);
    // A 33 stress does no work on in-plane displacements, so it contributes no nodal force.
    add_plane_elastic_initial_stress_force("CPE4", sq, Vec6{0, 0, 5, 0, 0, 0}, f);
    for (double v : f) EXPECT_EQ(v, 0.0);
}

// Folded elements (det J of both signs inside) are refused before assembly; a
// clockwise one is not.
TEST(LinearElements, FoldedElementsAreInvalidGeometry) {
    Model model;
    model.deck_path = "/decks/plate.inp";
    // Nodes 1 to 4 are the corners of a unit square, not in circular order, and node 5 lies inside
    // the triangle 1-2-3.
    model.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {1, 1, 0}}, {5, {0.3, 0.3, 0}}};
    Element clockwise;
    clockwise.type = "CPS4";
    // Visits (0, 0), (0, 1), (1, 1), (1, 0): clockwise, with a Jacobian that is negative
    // throughout but does not change sign.
    clockwise.nodes = {1, 3, 4, 2};
    clockwise.line = 7;
    model.elements[1] = clockwise;
    EXPECT_NO_THROW(validate_initial_element_geometry(model));
    struct Case {
        std::string type;
        std::vector<std::int32_t> nodes;
    };
    // The order 1, 2, 3, 4 crosses the square along its diagonals. In the last case node 5 at
    // (0.3, 0.3) is below the line from node 2 to node 3, which makes its corner re-entrant.
    for (const Case& c : {Case{"CPS4", {1, 2, 3, 4}}, Case{"CAX4R", {1, 2, 3, 4}}, Case{"CPE4I", {1, 2, 3, 4}},
                          Case{"CPS4", {1, 2, 5, 3}}}) {  // bow ties, and a re-entrant corner
        Element bad;
        bad.type = c.type;
        bad.nodes = c.nodes;
        bad.line = 9;
        // Overwrites the previous bad element, while the clockwise one stays in the model; the
        // refusal must therefore name element 2.
        model.elements[2] = bad;
        try {
            validate_initial_element_geometry(model);
            // If the call returns, no catch block runs, so the missing exception has to be
            // reported here.
            ADD_FAILURE() << "no refusal for " << c.type;
        } catch (const InputError& e) {
            EXPECT_EQ(e.diagnostic.code, InputErrorCode::INVALID_ELEMENT_GEOMETRY);
            EXPECT_EQ(e.diagnostic.keyword, "*ELEMENT");
            EXPECT_EQ(e.diagnostic.source, "/decks/plate.inp");
            EXPECT_EQ(e.diagnostic.line, 9);
            // rfind from position 0 is a prefix test. The coordinates of the integration point
            // that follow are left open.
            EXPECT_EQ(e.diagnostic.detail.rfind("eid=2 etype=" + c.type + " natural_ip=(", 0), 0u)
                << e.diagnostic.detail;
            // The box is the same for the four cases; node 5 lies inside it and does not change
            // its limits.
            EXPECT_NE(e.diagnostic.detail.find(" node_bbox=[(0,0,0),(1,1,0)]"), std::string::npos)
                << e.diagnostic.detail;
        }
    }
}

}  // namespace
}  // namespace quellarion

namespace quellarion {
namespace {

// The corner recovery (QLR_C3D8I_CORNER_DIRECT) evaluates at the corners
// instead of extrapolating from the Gauss points; both agree on a linear field.
TEST(LinearElements, C3d8iCornerSwitch) {
    const NodeCoords X = distorted_hex();
    std::vector<double> quadratic, linear;
    for (const auto& x : X) {
        // The strain of this field varies over the brick, so values extrapolated from Gauss points
        // and values taken at the corners can differ.
        quadratic.insert(quadratic.end(), {1e-3 * x[0] * x[0], 2e-3 * x[1] * x[2], 0.0});
        linear.insert(linear.end(), {1e-3 * x[0], 2e-3 * x[2], -1e-3 * x[1]});
    }
    std::vector<Vec6> e0, s0, e1, s1, e2, s2;
    ElementSwitches corner_switches;
    corner_switches.c3d8i_corner_recovery = true;
    KernelContext corners;
    // The context holds a pointer, so corner_switches has to stay alive for the calls made through
    // it.
    corners.elements = &corner_switches;
    solid_nodal_strain_stress(KernelContext{}, "C3D8I", X, quadratic, kD, Vec6{}, {}, e0, s0);
    solid_nodal_strain_stress(KernelContext{}, "C3D8I", X, linear, kD, Vec6{}, {}, e2, s2);
    solid_nodal_strain_stress(corners, "C3D8I", X, quadratic, kD, Vec6{}, {}, e1, s1);
    double diff = 0.0;
    for (std::size_t n = 0; n < 8; ++n)
        for (int k = 0; k < 6; ++k) diff = std::max(diff, std::abs(e1[n][k] - e0[n][k]));
    // Shows that the switch has an effect at all; without it the agreement below would hold
    // trivially.
    EXPECT_GT(diff, 1e-7);
    // Reuses e1 and s1, so the quadratic comparison has to be finished before this call.
    solid_nodal_strain_stress(corners, "C3D8I", X, linear, kD, Vec6{}, {}, e1, s1);
    for (std::size_t n = 0; n < 8; ++n)
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(e1[n][k], e2[n][k], 1e-14);
}

}  // namespace
}  // namespace quellarion
