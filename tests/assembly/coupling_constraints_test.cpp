// Couplings: kinematic lines checked against rigid motions of the reference
// node, distributing lines against the rigid fit and consistent face loads,
// the finite-rotation correction and the boundary penalty on a reference node.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "model/kernel_context.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_boundary.hpp"
#include "assembly/coupling_constraints.hpp"
#include "fixtures/block_model.hpp"
#include "materials/linalg.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using test::make_block;
using V3 = std::array<double, 3>;

DofMap map_with(const Model& m, int dofs_per_node) {
    DofMap d = build_dof_map(m);
    d.dofs_per_node = dofs_per_node;
    d.ndof = static_cast<std::int32_t>(d.node_ids.size()) * dofs_per_node;
    return d;
}

AffineConstraints built(const Model& m, const DofMap& map, const std::vector<double>* u = nullptr) {
    AffineConstraints c;
    populate_affine_constraints(KernelContext{}, c, m, map, u);
    c.close();
    return c;
}

// Corners 1..4 of the unit square in z = 0 around reference node 9 at its centre.
Model square_coupling(bool kinematic) {
    Model m;
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}}, {9, {0.5, 0.5, 0}}};
    CouplingDef c;
    c.ref_node = 9;
    c.kinematic = kinematic;
    c.nodes = {1, 2, 3, 4};
    m.couplings.push_back(c);
    return m;
}

double at(const std::vector<double>& u, const DofMap& map, int node, int dof) {
    return u[static_cast<std::size_t>(gdof(map, node, dof))];
}

TEST(CouplingConstraints, KinematicCouplingInASolidModelTiesTranslationsOnly) {
    const Model m = square_coupling(true);
    const DofMap map = map_with(m, 3);
    const AffineConstraints c = built(m, map);
    EXPECT_EQ(c.lines.size(), 12u);
    for (int n = 1; n <= 4; ++n)
        for (int d = 1; d <= 3; ++d) {
            const auto line = c.resolve(gdof(map, n, d));
            ASSERT_EQ(line.size(), 1u);
            EXPECT_EQ(line[0].first, gdof(map, 9, d));
            EXPECT_EQ(line[0].second, 1.0);
        }
}

// In a shell model the corners follow a small rigid rotation of the reference
// node; rotation lines only for rotation-carrying corners.
TEST(CouplingConstraints, KinematicCouplingCarriesReferenceRotation) {
    Model m = square_coupling(true);
    Element shell;
    shell.type = "S4";
    shell.nodes = {1, 2, 3, 4};
    m.elements[1] = shell;
    m.couplings[0].nodes.push_back(5);
    m.nodes[5] = {2.0, 0.5, 0.0};  // on no shell: translations only
    const DofMap map = map_with(m, 6);
    const AffineConstraints c = built(m, map);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    const V3 t{0.1, 0.2, -0.3}, w{0.01, -0.02, 0.03};
    for (int d = 0; d < 3; ++d) {
        u[static_cast<std::size_t>(gdof(map, 9, d + 1))] = t[static_cast<std::size_t>(d)];
        u[static_cast<std::size_t>(gdof(map, 9, d + 4))] = w[static_cast<std::size_t>(d)];
    }
    c.distribute(u);
    for (int n : {1, 2, 3, 4, 5}) {
        const V3& x = m.nodes.at(n);
        const V3 a{x[0] - 0.5, x[1] - 0.5, x[2]};
        const V3 expect{t[0] + w[1] * a[2] - w[2] * a[1], t[1] + w[2] * a[0] - w[0] * a[2],
                        t[2] + w[0] * a[1] - w[1] * a[0]};
        for (int d = 1; d <= 3; ++d) EXPECT_NEAR(at(u, map, n, d), expect[static_cast<std::size_t>(d - 1)], 1e-15) << n;
        if (n == 5) continue;
        for (int d = 4; d <= 6; ++d) EXPECT_NEAR(at(u, map, n, d), w[static_cast<std::size_t>(d - 4)], 1e-15) << n;
    }
    EXPECT_FALSE(c.is_constrained(gdof(map, 5, 4)));
}

TEST(CouplingConstraints, ShortNodeMaskListFallsBackToTheCouplingMask) {
    Model m = square_coupling(true);
    m.couplings[0].dof_mask = 0x07;
    m.couplings[0].node_masks = {0x01};  // node 1: DOF 1 only
    const DofMap map = map_with(m, 3);
    const AffineConstraints c = built(m, map);
    EXPECT_TRUE(c.is_constrained(gdof(map, 1, 1)));
    EXPECT_FALSE(c.is_constrained(gdof(map, 1, 2)));
    EXPECT_TRUE(c.is_constrained(gdof(map, 2, 3)));
}

// Equal weights, reference at the centroid: u_ref is the corner mean, and
// theta_ref recovers a rigid rotation of the corners exactly.
TEST(CouplingConstraints, DistributingReferenceFollowsTheRigidFit) {
    const Model m = square_coupling(false);
    const DofMap map = map_with(m, 6);
    const AffineConstraints c = built(m, map);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    const V3 t{0.1, 0.2, -0.3}, w{0.01, -0.02, 0.03};
    for (int n = 1; n <= 4; ++n) {
        const V3& x = m.nodes.at(n);
        const V3 a{x[0] - 0.5, x[1] - 0.5, x[2]};
        const V3 v{t[0] + w[1] * a[2] - w[2] * a[1], t[1] + w[2] * a[0] - w[0] * a[2], t[2] + w[0] * a[1] - w[1] * a[0]};
        for (int d = 1; d <= 3; ++d) u[static_cast<std::size_t>(gdof(map, n, d))] = v[static_cast<std::size_t>(d - 1)];
    }
    c.distribute(u);
    for (int d = 1; d <= 3; ++d) EXPECT_NEAR(at(u, map, 9, d), t[static_cast<std::size_t>(d - 1)], 1e-14);
    // The regularisation eps = 1e-8 trace/3 shifts the fitted rotation by that much.
    for (int d = 4; d <= 6; ++d) EXPECT_NEAR(at(u, map, 9, d), w[static_cast<std::size_t>(d - 4)], 1e-9);
}

TEST(CouplingConstraints, AllZeroWeightsAddNoLine) {
    Model m = square_coupling(false);
    m.couplings[0].weights = {0.0, 0.0, 0.0, 0.0};
    const DofMap map = map_with(m, 3);
    EXPECT_TRUE(built(m, map).empty());
}

// An end face of 2 x 2 quadrilaterals coupled by face-measure weights: a force
// on the reference node reaches the face nodes as the consistent loads of a
// uniform traction (1/16 corners, 1/8 edge middles, 1/4 centre).
TEST(CouplingConstraints, DistributingEndFacePassesForceAsConsistentFaceLoads) {
    Model m = make_block(1, 2, 2, 1, 2, 2);
    std::vector<std::pair<std::int32_t, std::int32_t>> faces;
    for (const auto& [eid, e] : m.elements) faces.emplace_back(eid, 4);  // x = 1 faces
    m.surfaces["END"] = SurfaceDef{"END", faces, std::vector<std::int32_t>(faces.size(), 1), {}};
    m.nodes[900] = {1.0, 1.0, 1.0};
    CouplingDef cp;
    cp.ref_node = 900;
    cp.surface = "END";
    cp.dof_mask = 0x07;
    m.couplings.push_back(cp);
    const auto [nodes, weights] = extract_coupling_nodes_and_weights(m, m.couplings[0]);
    ASSERT_EQ(nodes.size(), 9u);
    const DofMap map = map_with(m, 3);
    const AffineConstraints c = built(m, map);
    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    const double F = 1600.0;
    c.add_to_vector(f, gdof(map, 900, 1), F);
    double total = 0.0;
    for (std::int32_t n : nodes) {
        const V3& x = m.nodes.at(n);
        const int mid = (x[1] == 1.0) + (x[2] == 1.0);
        const double share = mid == 2 ? 0.25 : mid == 1 ? 0.125 : 0.0625;
        EXPECT_NEAR(at(f, map, n, 1), share * F, 1e-9) << n;
        EXPECT_NEAR(at(f, map, n, 2), 0.0, 1e-9) << n;
        total += at(f, map, n, 1);
    }
    EXPECT_NEAR(total, F, 1e-9);
}

// Arm (1, 0, 0), reference rotation pi/2 about z, no reference translation:
// the corrected displacement is (-1, 1, 0); the rotation DOFs take theta.
TEST(CouplingConstraints, FiniteRotationCorrectionTurnsTheArmExactly) {
    Model m;
    m.nlgeom = true;
    m.nodes = {{1, {0, 0, 0}}, {2, {1, 0, 0}}};
    CouplingDef cp;
    cp.ref_node = 1;
    cp.kinematic = true;
    cp.nodes = {2};
    m.couplings.push_back(cp);
    const DofMap map = map_with(m, 6);
    std::vector<double> u(12, 0.0);
    u[static_cast<std::size_t>(gdof(map, 1, 6))] = std::numbers::pi / 2;
    std::vector<int> touched;
    correct_finite_rotation_couplings(m, map, u, &touched);
    EXPECT_NEAR(at(u, map, 2, 1), -1.0, 1e-15);
    EXPECT_NEAR(at(u, map, 2, 2), 1.0, 1e-15);
    EXPECT_NEAR(at(u, map, 2, 3), 0.0, 1e-15);
    EXPECT_NEAR(at(u, map, 2, 6), std::numbers::pi / 2, 1e-15);
    EXPECT_EQ(touched.size(), 6u);
    // The lines rebuilt with u use the turned arm (0, 1, 0): u_2,1 = u_1,1 - theta_z.
    const AffineConstraints c = built(m, map, &u);
    const auto line = c.resolve(gdof(map, 2, 1));
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[1].first, gdof(map, 1, 6));
    EXPECT_NEAR(line[1].second, -1.0, 1e-15);
    // Without NLGEOM nothing changes.
    m.nlgeom = false;
    std::vector<double> v(12, 0.0);
    v[static_cast<std::size_t>(gdof(map, 1, 6))] = 1.0;
    correct_finite_rotation_couplings(m, map, v);
    EXPECT_EQ(at(v, map, 2, 1), 0.0);
}

// E = 2e5, L = 1: a *BOUNDARY of 0.1 on DOF 2 of a distributing reference node
// puts 0.1 x 2e10 on the load and 2e10 through the constraint on the stiffness.
TEST(CouplingConstraints, BoundaryOnAReferenceNodeIsAPenaltySpring) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.nodes[9] = {0.5, 0.5, 1.0};
    CouplingDef cp;
    cp.ref_node = 9;
    cp.nodes = {5, 6, 7, 8};
    m.couplings.push_back(cp);
    m.boundary_values[{9, 2}] = 0.1;
    const DofMap map = map_with(m, 3);
    ASSERT_DOUBLE_EQ(typical_modulus(m) * 1e5 * typical_length(m), 2e10);
    const AffineConstraints c = built(m, map);
    const int f = gdof(map, 9, 2);
    ASSERT_TRUE(c.is_constrained(f));
    std::vector<double> F(static_cast<std::size_t>(map.ndof), 0.0);
    add_coupling_boundary_loads(F, m, map);
    EXPECT_DOUBLE_EQ(F[static_cast<std::size_t>(f)], 0.1 * 2e10);
    TripletList trips;
    add_coupling_boundary_triplets(trips, m, map, c);
    // The spring lands on the masters: the sum of the spread entries is 2e10.
    double sum = 0.0;
    for (const auto& t : trips) sum += t.value;
    EXPECT_NEAR(sum, 2e10, 1e-3);
    Matrix K{map.ndof, map.ndof, std::vector<double>(static_cast<std::size_t>(map.ndof * map.ndof), 0.0)};
    add_coupling_boundary_stiffness(K, m, map);
    EXPECT_DOUBLE_EQ(K.data[static_cast<std::size_t>(f * map.ndof + f)], 2e10);
    std::vector<double> R(static_cast<std::size_t>(map.ndof), 0.0), u(R.size(), 0.0);
    u[static_cast<std::size_t>(f)] = 0.05;
    add_coupling_boundary_internal_force(KernelContext{}, R, m, map, c, u);
    EXPECT_DOUBLE_EQ(R[static_cast<std::size_t>(f)], 2e10 * 0.05);
    // A kinematic reference DOF is a master, prescribed directly: no spring.
    Model kin = m;
    kin.couplings[0].kinematic = true;
    const AffineConstraints ck = built(kin, map);
    ASSERT_FALSE(ck.is_constrained(f));
    TripletList direct;
    add_coupling_boundary_triplets(direct, kin, map, ck);
    EXPECT_TRUE(direct.empty());
    AssemblySwitches residual_off;
    residual_off.coupling_boundary_residual_off = true;
    KernelContext off_ctx;
    off_ctx.assembly = &residual_off;
    std::vector<double> off(R.size(), 0.0);
    add_coupling_boundary_internal_force(off_ctx, off, m, map, c, u);
    EXPECT_EQ(off[static_cast<std::size_t>(f)], 0.0);
}

}  // namespace
}  // namespace quellarion
