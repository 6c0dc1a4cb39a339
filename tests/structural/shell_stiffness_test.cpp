// Linear shell matrices: six zero-energy modes for every type and shape,
// membrane and bending patch tests on distorted patches, frame and warp rules.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "model/model.hpp"
#include "structural/shell_kernels.hpp"
#include "structural/shell_stiffness.hpp"
#include "shell_test_support.hpp"

namespace quellarion {
namespace {

using shell_test::P3;
using shell_test::zero_modes;

// One isotropic section serves the file. With sides near 1, T = 0.05 gives thin elements; the
// stiffness checks compare against the largest entry or against E * T, not against fixed values.
const double E = 210e3, NU = 0.3, T = 0.05;

// A geometry with the two flags that shell_stiffness takes. The node count matters as well: the
// six-node entry passes triangle = false, like the quadrilaterals.
struct Shape {
    const char* name;
    std::vector<P3> x;
    bool triangle, reduced;
};

// The order matters for the first entry: the composite test takes shapes()[0] as the flat
// four-node element for its refusal check.
std::vector<Shape> shapes() {
    const std::vector<P3> flat = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // This quadrilateral is not planar either: its fourth node lies about 0.14 off the plane of
    // the first three, far more than in the warped one.
    const std::vector<P3> skew = {{0.1, 0.05, 0.2}, {1.3, 0.2, 0.25}, {1.1, 1.2, 0.3}, {-0.1, 0.9, 0.1}};
    const std::vector<P3> warped = {{0, 0, 0}, {1, 0, 0.02}, {1.1, 1, -0.03}, {0, 0.9, 0.04}};
    const std::vector<P3> tri = {{0, 0, 0}, {1.2, 0.1, 0.3}, {0.3, 0.9, -0.2}};
    // Three corners come first, then the mid-side nodes. Nodes 3 and 5 sit 0.1 inside their
    // straight edges, (1, 0.1) instead of (1, 0), so two edges are curved.
    const std::vector<P3> tri6 = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0.1, 0}, {1, 1, 0}, {0.1, 1, 0}};
    return {{"S4 flat", flat, false, false},   {"S4 skew", skew, false, false},
            {"S4 warped", warped, false, false}, {"S4R flat", flat, false, true},
            {"S4R skew", skew, false, true},   {"S4R warped", warped, false, true},
            {"S3", tri, true, false},          {"S3R", tri, true, true},
            {"STRI65", tri6, false, false}};
}

TEST(ShellStiffness, EveryElementHasExactlySixZeroEnergyModes) {
    for (const Shape& s : shapes()) {
        // With null model and set pointers the isotropic section E, NU, T is used; the composite
        // test passes both pointers instead.
        const std::vector<double> K = shell_stiffness(KernelContext{}, s.x, E, NU, T, s.triangle, s.reduced, nullptr, nullptr);
        // The count must be exact. Fewer than six means a rigid motion meets resistance, more
        // means a deformation that costs no energy, which would leave an assembled system
        // singular.
        EXPECT_EQ(zero_modes(K), 6) << s.name;
        EXPECT_LT(shell_test::asymmetry(K), 1e-10) << s.name;
        // Rigid motions cost nothing.
        const std::size_t n = s.x.size();
        // The eigenvalue count does not say which motions are free. This vector mixes all three
        // translations and all three rotations, so K * u near zero ties the free modes to rigid
        // motion.
        std::vector<double> u(6 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto r = shell_test::rigid_dofs(s.x[i], {0.1, -0.2, 0.3}, {0.01, 0.02, -0.03});
            for (int j = 0; j < 6; ++j) u[6 * i + j] = r[j];
        }
        double fmax = 0.0, kmax = 0.0;
        for (std::size_t r = 0; r < 6 * n; ++r) {
            double f = 0.0;
            for (std::size_t c = 0; c < 6 * n; ++c) {
                f += K[r * 6 * n + c] * u[c];
                kmax = std::max(kmax, std::abs(K[r * 6 * n + c]));
            }
            fmax = std::max(fmax, std::abs(f));
        }
        // Scaling by the largest entry keeps the limit independent of units and thickness;
        // round-off in the cancelling products grows with that entry too.
        EXPECT_LT(fmax, 1e-9 * kmax) << s.name;
    }
}

// The count is taken on the assembled patch, so a free mode that one element has alone but its
// neighbours block does not fail the test.
TEST(ShellStiffness, EightNodeElementsOnATwoByTwoPatchHaveSixZeroModes) {
    // The quadratic and mixed terms distort the elements and curve some edges, while z = 0 keeps
    // the patch flat. For example (s, t) = (1, 1) maps to (2.2, 1.6).
    const auto mesh = shell_test::quad8_mesh(2, 2, [](double s, double t) {
        return P3{2 * s + 0.2 * t * s, 1.5 * t + 0.1 * s * s, 0.0};
    });
    const auto kernel = [](const std::vector<P3>& x) {
        return shell_stiffness(KernelContext{}, x, E, NU, T, false, false, nullptr, nullptr);
    };
    // A 2 x 2 mesh has 5 * 5 grid points less 4 element centres, so 21 nodes and N = 126.
    const std::size_t N = 6 * mesh.nodes.size();
    std::vector<double> K(N * N, 0.0);
    for (const auto& e : mesh.elements) {
        std::vector<P3> x;
        for (int id : e) x.push_back(mesh.nodes[static_cast<std::size_t>(id)]);
        const auto k = kernel(x);
        // Eight nodes with six DOFs make 48 rows. r / 6 is the local node and r % 6 its DOF: r =
        // 13 is DOF 1 of local node 2 and goes to global row 6 * e[2] + 1. Adding, not assigning,
        // joins elements at shared nodes.
        for (std::size_t r = 0; r < 48; ++r)
            for (std::size_t c = 0; c < 48; ++c)
                K[(6 * e[r / 6] + r % 6) * N + 6 * e[c / 6] + c % 6] += k[r * 48 + c];
    }
    EXPECT_EQ(zero_modes(K), 6);
}

TEST(ShellStiffness, CompositeElementsHaveSixZeroModes) {
    Model m;
    Material ply;
    ply.name = "PLY";
    ply.lamina = true;
    ply.lamina_constants = {140e3, 10e3, 0.3, 5e3, 5e3, 3.5e3};
    m.materials["PLY"] = ply;
    // The 0/45/90 stack is not symmetric about its middle, so membrane and bending terms can
    // couple; the six zero modes have to survive that.
    m.shell_layers["C"] = {{0.02, 0}, {0.02, 45}, {0.02, 90}};
    m.shell_layer_materials["C"] = {"PLY", "PLY", "PLY"};
    // The set is passed by address, so the string has to outlive the calls below.
    const std::string set = "C";
    for (const Shape& s : shapes()) {
        // STRI65 is the one shape with six nodes, so the other eight run with the laminate.
        if (s.x.size() == 6) continue;
        const auto K = shell_stiffness(KernelContext{}, s.x, E, NU, T, s.triangle, s.reduced, &m, &set);
        EXPECT_EQ(zero_modes(K), 6) << s.name;
    }
    // A laminate that cannot be built is refused, not replaced by the isotropic section.
    m.shell_layer_materials["C"] = {"PLY", "MISSING", "PLY"};
    EXPECT_THROW(shell_stiffness(KernelContext{}, shapes()[0].x, E, NU, T, false, false, &m, &set), std::runtime_error);
}

// Patch of five elements in the unit square with an inner distorted element.
struct Patch {
    // Nodes 0 to 3 are the outer corners and 4 to 7 the inner nodes. check_patch splits its matrix
    // at DOF 24 and relies on this order.
    std::vector<P3> nodes;
    // Two meshes over the same nodes: five quadrilaterals, or the ten triangles made from them.
    std::vector<std::vector<int>> quads, tris;
};

Patch patch() {
    Patch p;
    p.nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.2, 0.25, 0}, {0.75, 0.15, 0}, {0.8, 0.7, 0}, {0.3, 0.8, 0}};
    // The node lists all run counterclockwise, so the element normals point along +z and rotations
    // keep one sign across the patch.
    p.quads = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};
    for (const auto& q : p.quads) {
        // Cutting along the diagonal q[0]-q[2] keeps the counterclockwise order in both halves.
        p.tris.push_back({q[0], q[1], q[2]});
        p.tris.push_back({q[0], q[2], q[3]});
    }
    return p;
}

// Imposes a linear field on the boundary nodes and checks the inner nodes follow.
void check_patch(const std::vector<std::vector<int>>& elems, bool triangle, bool reduced, bool bending) {
    const Patch p = patch();
    // The exact field gives the boundary values and also the expected inner values. DOFs it does
    // not set stay zero, and on the boundary those zeros are prescribed as well.
    const auto exact = [&](const P3& x) {
        std::array<double, 6> u{};
        if (!bending) {
            // The field has constant strains: e11 = 1e-3, e22 = 3e-4 and g12 = 2e-4 - 5e-4 =
            // -3e-4.
            u[0] = 1e-3 * x[0] + 2e-4 * x[1];
            u[1] = -5e-4 * x[0] + 3e-4 * x[1];
            u[5] = 0.5 * (-5e-4 - 2e-4);  // drilling follows the in-plane rotation
        } else {
            // w quadratic with constant curvature, rotations matching its slopes.
            const double a = 1e-3, b = -6e-4, c = 4e-4;
            // At inner node 4, (0.2, 0.25), this gives w = 2e-5 - 1.875e-5 + 2e-5 = 2.125e-5,
            // theta_x = -1.5e-4 + 8e-5 = -7e-5 and theta_y = -(2e-4 + 1e-4) = -3e-4.
            u[2] = 0.5 * a * x[0] * x[0] + 0.5 * b * x[1] * x[1] + c * x[0] * x[1];
            u[3] = b * x[1] + c * x[0];     // theta_x = dw/dy
            u[4] = -(a * x[0] + c * x[1]);  // theta_y = -dw/dx
        }
        return u;
    };
    const int N = 6 * static_cast<int>(p.nodes.size());
    const auto kernel = [&](const std::vector<P3>& x) {
        return shell_stiffness(KernelContext{}, x, E, NU, T, triangle, reduced, nullptr, nullptr);
    };
    std::vector<double> K(static_cast<std::size_t>(N) * N, 0.0);
    for (const auto& e : elems) {
        std::vector<P3> x;
        for (int id : e) x.push_back(p.nodes[static_cast<std::size_t>(id)]);
        const auto k = kernel(x);
        const std::size_t n = 6 * e.size();
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < n; ++c)
                K[(6 * e[r / 6] + r % 6) * N + 6 * e[c / 6] + c % 6] += k[r * n + c];
    }
    // Boundary nodes 0..3 prescribed, inner nodes 4..7 solved.
    const Eigen::MatrixXd Km = shell_test::dense(K);
    // 24 is four boundary nodes times six DOFs; the other 24 rows belong to the inner nodes.
    Eigen::VectorXd ub = Eigen::VectorXd::Zero(24);
    for (int i = 0; i < 4; ++i) {
        const auto v = exact(p.nodes[static_cast<std::size_t>(i)]);
        for (int j = 0; j < 6; ++j) ub(6 * i + j) = v[static_cast<std::size_t>(j)];
    }
    const Eigen::MatrixXd Kii = Km.block(24, 24, 24, 24), Kib = Km.block(24, 0, 24, 24);
    Eigen::VectorXd u = Eigen::VectorXd::Zero(N);
    // The inner nodes carry no load, so their rows read Kii * ui + Kib * ub = 0. An element that
    // cannot hold a constant strain state gives inner values off the exact field.
    u.tail(24) = Kii.fullPivLu().solve(-Kib * ub);
    for (int i = 4; i < 8; ++i) {
        const auto ue = exact(p.nodes[static_cast<std::size_t>(i)]);
        // Bending checks w and the two bending rotations. The membrane case checks u and v, with
        // component 1 repeated to fill the third slot; the drilling rotation is not compared.
        const int comps[3] = {bending ? 2 : 0, bending ? 3 : 1, bending ? 4 : 1};
        for (int j : comps) EXPECT_NEAR(u(6 * i + j), ue[static_cast<std::size_t>(j)], 1e-7) << "node " << i << " dof " << j;
    }
}

TEST(ShellStiffness, MembranePatchTests) {
    const Patch p = patch();
    // The flags after the elements are triangle, reduced and bending, so these calls cover S4, S4R
    // and S3. S3R has no call: the frame test below asks for the same matrix from both triangle
    // types.
    check_patch(p.quads, false, false, false);
    check_patch(p.quads, false, true, false);
    check_patch(p.tris, true, false, false);
}

TEST(ShellStiffness, BendingPatchTests) {
    const Patch p = patch();
    check_patch(p.quads, false, false, true);
    check_patch(p.quads, false, true, true);
}

TEST(ShellStiffness, FrameWarpAndDegenerateShapes) {
    std::array<double, 3> e1{}, e3{};
    std::vector<double> h;
    // The three outputs are overwritten and reused by the later calls. The sides lie on the axes,
    // so the frame and the zero heights are compared exactly.
    s4_mean_frame({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, e1, e3, h);
    EXPECT_EQ(e1, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(e3, (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(h, (std::vector<double>{0, 0, 0, 0}));
    // Three nodes on one line, the fourth off it: the diagonals still give a frame.
    s4_mean_frame({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, e1, e3, h);
    // The diagonals (2, 0, 0) and (-1, 1, 0) have the cross product (0, 0, 2), so the normal is
    // along z; abs leaves its sign open.
    EXPECT_NEAR(std::abs(e3[2]), 1.0, 1e-15);
    // A twisted quadrilateral has non-zero heights.
    s4_mean_frame({{0, 0, 0}, {1, 0, 0.1}, {1, 1, 0}, {0, 1, 0.1}}, e1, e3, h);
    // The corner z values alternate between 0 and 0.1 about a mean of 0.05, so neighbouring
    // corners lie at equal distances on opposite sides of the mean plane.
    EXPECT_NEAR(h[0], -h[1], 1e-15);
    EXPECT_GT(std::abs(h[0]), 0.01);
    // Collapsed elements have no stiffness and are refused.
    EXPECT_THROW(shell_stiffness(KernelContext{}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, E, NU, T, false, false, nullptr, nullptr),
                 std::runtime_error);
    EXPECT_THROW(shell_stiffness(KernelContext{}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, E, NU, T, true, false, nullptr, nullptr),
                 std::runtime_error);
    // S3 and S3R give one matrix.
    const std::vector<P3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.2}};
    // The vectors are compared bit for bit, so the reduced flag may not even change the order of
    // operations for a triangle.
    EXPECT_EQ(shell_stiffness(KernelContext{}, tri, E, NU, T, true, false, nullptr, nullptr),
              shell_stiffness(KernelContext{}, tri, E, NU, T, true, true, nullptr, nullptr));
    // A flat element in the XY plane: the global matrix is the local one, and
    // a lift of 1e-5 stays flat while 1e-3 makes the element warped (another matrix).
    const std::vector<P3> sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<P3> lo = sq, hi = sq;
    lo[2][2] = 1e-5;
    hi[2][2] = 1e-3;
    const auto K0 = shell_stiffness(KernelContext{}, sq, E, NU, T, false, false, nullptr, nullptr);
    const auto Klo = shell_stiffness(KernelContext{}, lo, E, NU, T, false, false, nullptr, nullptr);
    const auto Khi = shell_stiffness(KernelContext{}, hi, E, NU, T, false, false, nullptr, nullptr);
    double dlo = 0, dhi = 0, kmax = 0;
    for (std::size_t i = 0; i < K0.size(); ++i) {
        kmax = std::max(kmax, std::abs(K0[i]));
        dlo = std::max(dlo, std::abs(Klo[i] - K0[i]));
        dhi = std::max(dhi, std::abs(Khi[i] - K0[i]));
    }
    // The lifts differ by a factor of 100. The small one may move an entry by less than a
    // thousandth of the largest, and the large one must move the matrix over 20 times as much.
    EXPECT_LT(dlo, 1e-3 * kmax);
    EXPECT_GT(dhi, 20.0 * dlo);
}

TEST(ShellStiffness, S4RShearCarriesTheThinnessFactor) {
    // The w-w block holds only transverse shear, proportional to t times the
    // factor 1/(1 + 2.5e-5 A/t^2): 0.8 for the unit square at t = 0.01.
    const std::vector<P3> sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Here A / t^2 = 1e4, so the factor is 1 / (1 + 0.25) = 0.8. The thick element has A / t^2 = 1
    // and a factor of 1 / 1.000025.
    const auto thin = shell_stiffness(KernelContext{}, sq, E, NU, 0.01, false, true, nullptr, nullptr);
    const auto thick = shell_stiffness(KernelContext{}, sq, E, NU, 1.0, false, true, nullptr, nullptr);
    // Entry 2 * 24 + 2 is the w-w term of node 0 in the 24 x 24 matrix; the element lies in the XY
    // plane, so global z is w. Dividing by t leaves the two factors, with the ratio 0.8 * 1.000025
    // = 0.80002.
    const double ratio = (thin[2 * 24 + 2] / 0.01) / (thick[2 * 24 + 2] / 1.0);
    EXPECT_NEAR(ratio, 0.8 * (1.0 + 2.5e-5), 1e-12);
}

TEST(ShellStiffness, Sax2CylinderRowsOfInactiveDofsHoldOnlyTheStabiliser) {
    // Three nodes with six DOFs give 18 x 18 entries. For DOFs 2 to 4 of each node the whole row
    // is checked: E * T * 1e-4 = 1.05 on the diagonal and exact zeros elsewhere, so these DOFs
    // neither couple nor leave the matrix singular.
    const auto K = sax2_stiffness({{1, 0, 0}, {1, 0.5, 0}, {1, 1, 0}}, E, NU, T);
    for (int n = 0; n < 3; ++n)
        for (int d = 2; d < 5; ++d)
            for (int c = 0; c < 18; ++c)
                EXPECT_EQ(K[(6 * n + d) * 18 + c], c == 6 * n + d ? E * T * 1e-4 : 0.0);
    EXPECT_LT(shell_test::asymmetry(K), 1e-12);
    // Two nodes instead of three give a zero matrix of the full 18 * 18 = 324 size, not an
    // exception as for the collapsed shells above.
    EXPECT_EQ(sax2_stiffness({{1, 0, 0}, {1, 1, 0}}, E, NU, T), std::vector<double>(324, 0.0));
}

}  // namespace
}  // namespace quellarion
