/*
 * Checks the eight-node hexahedron kernels against answers known in closed form: rigid motion,
 * linear displacement, free expansion, uniaxial tension, a patch test and trilinear extrapolation.
 * Element matrices are flat and row-major, 24 by 24, and degree of freedom 3 * node + direction is
 * used throughout. Strain recovery takes the element's mean volumetric matrix as an input, so
 * mean_dilatation_Bvol has to run on the same coordinates before strain_stress_at. Most tests use
 * the distorted element, because a cube would hide errors that cancel by symmetry.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <stdexcept>
#include <string>

#include "elements/linear/c3d8.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/linear/solid_dispatch.hpp"
#include "materials/material_eval.hpp"

namespace quellarion {
namespace {

// Maps the reference corners from -1..1 to 0..1 and keeps their numbering, so the Jacobian stays
// positive.
Hex8Coords unit_cube() {
    Hex8Coords X{};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) X[i][k] = 0.5 * (1.0 + NODE_XI[i][k]);
    return X;
}

// A visibly distorted but valid hexahedron.
Hex8Coords distorted() {
    Hex8Coords X = unit_cube();
    const double shift[8][3] = {{0.05, -0.02, 0.03}, {0.2, 0.1, -0.05}, {0.15, 0.3, 0.1},
                                {-0.1, 0.05, 0.0},  {0.0, -0.1, 0.2},  {0.3, 0.0, 0.25},
                                {0.1, 0.2, 0.4},    {-0.05, 0.1, 0.1}};
    // Doubling the cube first keeps the largest shift, 0.4, small against an edge of 2, so the
    // corners move without turning the element inside out.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) X[i][k] = 2.0 * X[i][k] + shift[i][k];
    return X;
}

Mat6 steel() { return isotropic_elasticity_matrix(200e3, 0.3); }

// Copies entry by entry because Eigen stores matrices by column by default; mapping the row-major
// array directly would transpose a non-symmetric K.
Eigen::MatrixXd to_eigen(const Hex8K& K) {
    Eigen::MatrixXd M(24, 24);
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) M(i, j) = K[24 * i + j];
    return M;
}

// Displacement u = A x + c evaluated at the corners.
Hex8Vec linear_field(const Hex8Coords& X, const double A[3][3], const double c[3]) {
    // Direction r of node i sits at 3 * i + r, so the z displacement of node 6 is entry 20.
    Hex8Vec u{};
    for (int i = 0; i < 8; ++i)
        for (int r = 0; r < 3; ++r)
            u[3 * i + r] = c[r] + A[r][0] * X[i][0] + A[r][1] * X[i][1] + A[r][2] * X[i][2];
    return u;
}

TEST(Hex8, UnitCubeJacobianAndGradients) {
    const Hex8Coords X = unit_cube();
    for (const auto& p : gauss_points()) {
        Hex8Grad g{};
        double detJ = 0;
        jacobian_and_dNdx(X, p[0], p[1], p[2], g, detJ);
        // The cube is half as long as the reference element in each direction: 0.5 * 0.5 * 0.5 =
        // 0.125.
        EXPECT_NEAR(detJ, 0.125, 1e-15);
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            // The shape functions sum to one everywhere, so their gradients must cancel.
            for (int i = 0; i < 8; ++i) s += g[i][k];
            EXPECT_NEAR(s, 0.0, 1e-14);
        }
    }
    const auto pts = gauss_points();
    ASSERT_EQ(pts.size(), 8u);
    EXPECT_EQ(pts[1][0], GAUSS_1D[1]);  // xi fastest
    EXPECT_EQ(pts[4][2], GAUSS_1D[1]);  // zeta slowest
    const auto N = shape_functions(0.3, -0.2, 0.7);
    double sum = 0;
    for (double v : N) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST(Hex8, MirroredElementRefused) {
    Hex8Coords X = unit_cube(), M{};
    for (int i = 0; i < 4; ++i) {
        // Swapping the first four nodes with the last four leaves the corners of the cube in place
        // but reverses its orientation, which makes the determinant negative.
        M[i] = X[i + 4];
        M[i + 4] = X[i];
    }
    Hex8B Bm{};
    try {
        mean_dilatation_Bvol(M, Bm);
        FAIL();
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Jacobian 非正，请检查单元连通性");
    }
    Hex8Grad g{};
    // Starts at zero so that the last check can pass only if the call stored a value before it
    // threw.
    double detJ = 0;
    EXPECT_THROW(jacobian_and_dNdx(M, 0, 0, 0, g, detJ), std::domain_error);
    EXPECT_LT(detJ, 0.0);  // written before the check
}

TEST(C3D8, SymmetricWithExactlySixRigidModes) {
    const Hex8K K = element_stiffness(distorted(), steel());
    const Eigen::MatrixXd M = to_eigen(K);
    EXPECT_LT((M - M.transpose()).cwiseAbs().maxCoeff(), 1e-9 * M.cwiseAbs().maxCoeff());
    // The solver reads one triangle only; averaging with the transpose lets both halves count.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (M + M.transpose()));
    const auto ev = es.eigenvalues();
    // Zero eigenvalues come back as round-off in proportion to the largest one, so the limit is
    // relative.
    const double tol = 1e-10 * ev.maxCoeff();
    int zeros = 0;
    for (int i = 0; i < 24; ++i) {
        EXPECT_GT(ev(i), -tol);
        if (std::abs(ev(i)) < tol) ++zeros;
    }
    // Three translations and three rotations. Fewer zeros would mean that a rigid motion costs
    // energy, more that some deformation costs none.
    EXPECT_EQ(zeros, 6);
    // rows sum to zero (translation)
    for (int i = 0; i < 24; ++i) {
        double s[3] = {0, 0, 0};
        // Sums the columns of each direction separately, which is the force caused by moving all
        // nodes by one unit along x, y or z.
        for (int j = 0; j < 24; ++j) s[j % 3] += K[24 * i + j];
        for (double v : s) EXPECT_NEAR(v, 0.0, 1e-9 * M.cwiseAbs().maxCoeff());
    }
}

TEST(C3D8, RigidBodyMotionsGiveZeroForceStrainStress) {
    const Hex8Coords X = distorted();
    const Mat6 D = steel();
    const Hex8K K = element_stiffness(X, D);
    const double scale = to_eigen(K).cwiseAbs().maxCoeff();
    // small rotation (skew A) plus translation
    const double A[3][3] = {{0, -0.3, 0.2}, {0.3, 0, -0.1}, {-0.2, 0.1, 0}};
    const double c[3] = {1.0, -2.0, 0.5};
    // The strain is linear in the gradient, so a skew A gives none, whatever its size: -0.3 + 0.3
    // = 0 for the xy shear.
    const Hex8Vec u = linear_field(X, A, c);
    for (int i = 0; i < 24; ++i) {
        double f = 0;
        for (int j = 0; j < 24; ++j) f += K[24 * i + j] * u[j];
        EXPECT_NEAR(f, 0.0, 1e-10 * scale);
    }
    Hex8B Bm{};
    mean_dilatation_Bvol(X, Bm);
    Vec6 eps{}, sig{};
    // The zero expansion vector and zero temperatures switch off the thermal part.
    strain_stress_at(X, u, D, Vec6{}, {}, 0.1, -0.4, 0.7, Bm, eps, sig);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(eps[k], 0.0, 1e-14);
        EXPECT_NEAR(sig[k], 0.0, 1e-8);
    }
}

TEST(C3D8, LinearFieldGivesItsConstantStrain) {
    const Hex8Coords X = distorted();
    const Mat6 D = steel();
    const double A[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {0, 7e-4, 4e-4}};
    const double c[3] = {0.1, 0.2, 0.3};
    const Hex8Vec u = linear_field(X, A, c);
    // Order is xx, yy, zz, xy, xz, yz, with shear as the full sum of both gradients: xy = 2e-4 +
    // 5e-4 = 7e-4.
    const Vec6 expect = {A[0][0], A[1][1], A[2][2], A[0][1] + A[1][0], A[0][2] + A[2][0],
                         A[1][2] + A[2][1]};
    Hex8B Bm{};
    mean_dilatation_Bvol(X, Bm);
    // The volume strain of a linear field is the same everywhere, so replacing its local value by
    // the element mean must not change the result at any of the points.
    for (const auto& p : gauss_points()) {
        Vec6 eps{}, sig{};
        strain_stress_at(X, u, D, Vec6{}, {}, p[0], p[1], p[2], Bm, eps, sig);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(eps[k], expect[k], 1e-15);
    }
}

TEST(C3D8, FreeThermalExpansionIsStressFreeAndMatchesThermalForce) {
    const Hex8Coords X = distorted();
    const Mat6 D = steel();
    const double a = 1.2e-5, dT = 80.0;
    std::array<double, 8> temps{};
    temps.fill(dT);
    const double A[3][3] = {{a * dT, 0, 0}, {0, a * dT, 0}, {0, 0, a * dT}};
    const double c[3] = {0, 0, 0};
    const Hex8Vec u = linear_field(X, A, c);
    Hex8B Bm{};
    mean_dilatation_Bvol(X, Bm);
    // Strain per degree, as the temperatures are passed separately. A uniform 80 interpolates to
    // 80 at any point, which gives 1.2e-5 * 80 = 9.6e-4.
    const Vec6 alpha = thermal_strain_vector(a, 1.0);
    Vec6 eps{}, sig{};
    strain_stress_at(X, u, D, alpha, temps, -0.5, 0.2, 0.9, Bm, eps, sig);
    // The strain returned is the total one; the thermal part is taken off only for the stress,
    // which therefore vanishes.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(eps[k], a * dT, 1e-16);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(sig[k], 0.0, 1e-9);
    // The restrained-expansion force equals K u_free.
    const Hex8K K = element_stiffness(X, D);
    const Hex8Vec f = element_thermal_force(X, D, a, temps);
    // The scalar and the vector form of the coefficient have to agree to the last bit, hence the
    // exact comparison below.
    const Hex8Vec fv = element_thermal_force(X, D, alpha, temps);
    for (int i = 0; i < 24; ++i) {
        double ku = 0;
        for (int j = 0; j < 24; ++j) ku += K[24 * i + j] * u[j];
        // The absolute term covers entries where ku is close to zero and a relative limit would
        // shrink to nothing.
        EXPECT_NEAR(f[i], ku, 1e-8 * std::abs(ku) + 1e-9);
        EXPECT_EQ(f[i], fv[i]);
    }
}

// Unit cube under uniaxial stress s along x: u_x = s/E x, lateral -nu s/E.
TEST(C3D8, UnitCubeUniaxialStress) {
    const double E = 210e3, nu = 0.3, s = 100.0;
    const Hex8Coords X = unit_cube();
    const Mat6 D = isotropic_elasticity_matrix(E, nu);
    const Eigen::MatrixXd K = to_eigen(element_stiffness(X, D));
    Eigen::VectorXd f = Eigen::VectorXd::Zero(24);
    // The loaded face has area 1, so the total force of 100 is shared as 25 at each of its four
    // nodes.
    for (int i = 0; i < 8; ++i)
        if (X[i][0] > 0.5) f(3 * i) = s / 4.0;
    // supports: x on face x=0, y on face y=0, z on face z=0
    std::vector<int> fixed;
    // Holding each face only along its normal removes the rigid motions and leaves the lateral
    // contraction free. That holds 12 degrees of freedom and leaves 12 to solve for.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            if (X[i][k] < 0.5) fixed.push_back(3 * i + k);
    std::vector<int> freed;
    for (int d = 0; d < 24; ++d)
        if (std::find(fixed.begin(), fixed.end(), d) == fixed.end()) freed.push_back(d);
    // Rows and columns of the held degrees of freedom are dropped. Their displacement is zero, so
    // they add nothing to the right-hand side.
    Eigen::MatrixXd Kf(freed.size(), freed.size());
    Eigen::VectorXd ff(freed.size());
    for (std::size_t a = 0; a < freed.size(); ++a) {
        ff(a) = f(freed[a]);
        for (std::size_t b = 0; b < freed.size(); ++b) Kf(a, b) = K(freed[a], freed[b]);
    }
    const Eigen::VectorXd uf = Kf.ldlt().solve(ff);
    Hex8Vec u{};
    for (std::size_t a = 0; a < freed.size(); ++a) u[freed[a]] = uf(a);
    // e = 100 / 210000, about 4.76e-4, and the lateral strain is -0.3 times that, about -1.43e-4.
    const double e = s / E;
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(u[3 * i + 0], e * X[i][0], 1e-12);
        EXPECT_NEAR(u[3 * i + 1], -nu * e * X[i][1], 1e-12);
        EXPECT_NEAR(u[3 * i + 2], -nu * e * X[i][2], 1e-12);
    }
    Hex8B Bm{};
    mean_dilatation_Bvol(X, Bm);
    Vec6 eps{}, sig{};
    strain_stress_at(X, u, D, Vec6{}, {}, 0.3, 0.3, -0.3, Bm, eps, sig);
    EXPECT_NEAR(sig[0], s, 1e-9);
    for (int k = 1; k < 6; ++k) EXPECT_NEAR(sig[k], 0.0, 1e-9);
    EXPECT_NEAR(eps[1], -nu * e, 1e-14);
}

// Patch test: 2x2x2 distorted block, boundary nodes follow a linear field, the
// free interior node must land on it, and every element shows the same strain.
TEST(C3D8, PatchTestOnDistortedMesh) {
    // i runs fastest and k slowest, so the interior node (1, 1, 1) is number 1 + 3 + 9 = 13.
    auto node = [](int i, int j, int k) { return i + 3 * j + 9 * k; };
    std::vector<std::array<double, 3>> xyz(27);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) xyz[node(i, j, k)] = {double(i), double(j), double(k)};
    xyz[node(1, 1, 1)] = {1.23, 0.81, 1.17};  // interior node off centre
    xyz[node(1, 0, 1)] = {0.9, 0.0, 1.2};     // boundary nodes moved in their faces
    xyz[node(2, 1, 1)] = {2.0, 1.3, 0.85};
    xyz[node(1, 1, 2)] = {0.8, 1.1, 2.0};
    const Mat6 D = isotropic_elasticity_matrix(1000.0, 0.25);
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(81, 81);
    std::vector<std::array<int, 8>> conn;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                std::array<int, 8> c{};
                // Each comparison adds 0 or 1, so the corners come out in NODE_XI order, the order
                // the element kernels expect.
                for (int n = 0; n < 8; ++n)
                    c[n] = node(i + (NODE_XI[n][0] > 0), j + (NODE_XI[n][1] > 0),
                                k + (NODE_XI[n][2] > 0));
                conn.push_back(c);
            }
    for (const auto& c : conn) {
        NodeCoords xs;
        for (int n : c) xs.push_back(xyz[n]);
        // Goes through the dispatcher by element name instead of calling the kernel directly, so
        // the patch test covers that route too.
        const std::vector<double> ke = solid_element_stiffness(KernelContext{}, "C3D8", xs, D, false, 0, false);
        ASSERT_EQ(ke.size(), 576u);
        // a / 3 is the local node and a % 3 the direction: a = 23 is z at local node 7. Entries
        // are added up because neighbouring elements share nodes; the interior node collects from
        // all eight.
        for (int a = 0; a < 24; ++a)
            for (int b = 0; b < 24; ++b) K(3 * c[a / 3] + a % 3, 3 * c[b / 3] + b % 3) += ke[24 * a + b];
    }
    const double A[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {0, 7e-4, 4e-4}};
    Eigen::VectorXd u(81);
    for (int n = 0; n < 27; ++n)
        for (int r = 0; r < 3; ++r)
            u(3 * n + r) = A[r][0] * xyz[n][0] + A[r][1] * xyz[n][1] + A[r][2] * xyz[n][2];
    const int in = node(1, 1, 1);
    // Solve the interior rows with the boundary prescribed.
    Eigen::Matrix3d Kii = K.block(3 * in, 3 * in, 3, 3);
    // K * u includes the interior node's own share. Adding Kii times its values takes that share
    // out again, so the solve depends on the boundary values alone and cannot simply return the
    // answer it was given.
    Eigen::VectorXd rhs = -K.middleRows(3 * in, 3) * u + Kii * u.segment(3 * in, 3);
    const Eigen::Vector3d ui = Kii.ldlt().solve(rhs);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(ui(r), u(3 * in + r), 1e-14);
    // The prescribed field is in equilibrium: interior nodal forces vanish.
    const Eigen::VectorXd r = K * u;
    // Only the interior rows are checked; the boundary rows carry the reactions that hold the
    // prescribed field.
    EXPECT_LT(r.segment(3 * in, 3).cwiseAbs().maxCoeff(), 1e-12);
    const Vec6 expect_eps = {A[0][0], A[1][1], A[2][2], A[0][1] + A[1][0], A[0][2] + A[2][0],
                             A[1][2] + A[2][1]};
    for (const auto& c : conn) {
        Hex8Coords X{};
        Hex8Vec ue{};
        for (int n = 0; n < 8; ++n) {
            X[n] = xyz[c[n]];
            for (int r2 = 0; r2 < 3; ++r2) ue[3 * n + r2] = u(3 * c[n] + r2);
        }
        // The mean matrix depends on the element's shape, so each distorted element needs its own.
        Hex8B Bm{};
        mean_dilatation_Bvol(X, Bm);
        Vec6 eps{}, sig{};
        strain_stress_at(X, ue, D, Vec6{}, {}, 0.2, -0.6, 0.4, Bm, eps, sig);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(eps[k], expect_eps[k], 1e-15);
    }
}

TEST(Hex8, ExtrapolationReproducesTrilinearFields) {
    const auto pts = gauss_points();
    std::vector<double> gp, out;
    // Values are stored point by point, so component c of point g is at 3 * g + c; the output has
    // the same layout by node.
    for (const auto& p : pts) {
        gp.push_back(7.5);                                  // constant
        gp.push_back(p[0] * p[1] * p[2]);                   // xi eta zeta
        gp.push_back(1 + 2 * p[0] - p[1] + 0.5 * p[0] * p[2]);  // trilinear
    }
    // Eight points determine a trilinear function uniquely, so the corner values must be exact up
    // to round-off, though the corners lie outside the points.
    extrapolate_gauss_to_nodes(gp, 3, out);
    ASSERT_EQ(out.size(), 24u);
    for (int n = 0; n < 8; ++n) {
        const auto& x = NODE_XI[n];
        EXPECT_NEAR(out[3 * n], 7.5, 1e-14);
        EXPECT_NEAR(out[3 * n + 1], x[0] * x[1] * x[2], 1e-14);
        EXPECT_NEAR(out[3 * n + 2], 1 + 2 * x[0] - x[1] + 0.5 * x[0] * x[2], 1e-14);
    }
    // Literal values for corners 0 and 6, where the product of the coordinates is -1 and 1, also
    // tie down the node order without relying on NODE_XI.
    EXPECT_NEAR(out[1], -1.0, 1e-14);
    EXPECT_NEAR(out[3 * 6 + 1], 1.0, 1e-14);
    // With no components the 24 earlier results must be cleared, not left in place.
    extrapolate_gauss_to_nodes(gp, 0, out);
    EXPECT_TRUE(out.empty());
    // never read past the input or the fixed buffers
    EXPECT_THROW(extrapolate_gauss_to_nodes(gp, 4, out), std::runtime_error);
    // Here the input is long enough, 8 * 17 values, so it is the number of components that is
    // refused. The call above fails for the other reason: four components need 32 values and gp
    // holds 24.
    EXPECT_THROW(extrapolate_gauss_to_nodes(std::vector<double>(8 * 17), 17, out),
                 std::runtime_error);
}

}  // namespace
}  // namespace quellarion

namespace quellarion {
namespace {

// K = sum Bbar^T D Bbar detJ from the building blocks, for a symmetric D and for a
// non-symmetric anisotropic D (used as given).
TEST(C3D8, StiffnessEqualsBuildingBlocks) {
    Hex8Coords X = distorted();
    Mat6 Dn = isotropic_elasticity_matrix(100, 0.2);
    // Entry 1 is row 0, column 1; its mirror, entry 6, keeps its old value.
    Dn[1] += 7.0;  // D12 != D21
    for (const Mat6& D : {isotropic_elasticity_matrix(100, 0.2), Dn}) {
        const Hex8K K = element_stiffness(X, D);
        Hex8B Bm{};
        mean_dilatation_Bvol(X, Bm);
        std::array<double, 576> ref{};
        for (const auto& p : gauss_points()) {
            Hex8Grad g{};
            double detJ = 0;
            jacobian_and_dNdx(X, p[0], p[1], p[2], g, detJ);
            // Bm belongs to the whole element, while B and Bv are rebuilt from the gradients at
            // each point before B_bar combines the three.
            Hex8B B{}, Bv{}, Bb{};
            B_matrix(g, B);
            B_volumetric(g, Bv);
            B_bar(B, Bv, Bm, Bb);
            // B has 6 rows of 24 entries, hence the stride of 24. No weight appears because both
            // weights of the two-point Gauss rule are 1.
            for (int a = 0; a < 24; ++a)
                for (int b = 0; b < 24; ++b)
                    for (int k = 0; k < 6; ++k)
                        for (int l = 0; l < 6; ++l)
                            ref[24 * a + b] +=
                                Bb[24 * k + a] * D[6 * k + l] * Bb[24 * l + b] * detJ;
        }
        for (int i = 0; i < 576; ++i) EXPECT_NEAR(K[i], ref[i], 1e-10);
    }
    // Entries 1 and 24 are (0, 1) and (1, 0). A kernel that computed one triangle and mirrored it
    // would make them equal and lose the asymmetry of D.
    const Hex8K Kn = element_stiffness(X, Dn);
    EXPECT_NE(Kn[1], Kn[24]);
}

}  // namespace
}  // namespace quellarion
