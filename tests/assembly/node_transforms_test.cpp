/*
 * Checks the local axes given to nodes by transform definitions, and that solving in those axes
 * yields the same motion as solving in global ones. The stiffness assembly takes the transforms
 * from the model itself, while the caller has to rotate the load vector before the solve and turn
 * the displacements back after it. A separate test covers the small stiffness put on rows that
 * carry none, using a hand-filled matrix.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/dense_assembly.hpp"
#include "assembly/dense_solve.hpp"
#include "model/dof_map.hpp"
#include "assembly/node_transforms.hpp"
#include "fixtures/block_model.hpp"
#include "materials/linalg.hpp"
#include "model/model_queries.hpp"
#include "static/step/frame_publication.hpp"

namespace quellarion {
namespace {

using A9 = std::array<double, 9>;
using V3 = std::array<double, 3>;

// T from its three columns (the local axes in global components).
A9 cols(const V3& c1, const V3& c2, const V3& c3) {
    // Stored row by row: the first three entries are the x components of the three axes, so going
    // from global to local multiplies by the transpose.
    return {c1[0], c2[0], c3[0], c1[1], c2[1], c3[1], c1[2], c2[2], c3[2]};
}

void expect_near(const A9& got, const A9& want) {
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
}

// An empty or unknown type behaves as "R". The first axis follows the first point, here y; the
// third is the cross product of both, y x (-x) = z. A global x vector therefore reads (0, -1, 0)
// locally, and a node without a transform, such as 7, gets its vector back unchanged.
TEST(NodeTransforms, RectangularAxesForEveryOtherType) {
    for (const char* type : {"R", "", "X"}) {
        Model m;
        m.nodes[1] = {0, 0, 0};
        m.nsets["N"] = {1, 99};  // 99 has no coordinates and still gets the axes
        m.transforms.push_back(TransformDef{"N", type, {0, 1, 0}, {-1, 0, 0}});
        const NodeTransforms t = build_node_transforms(m);
        ASSERT_EQ(t.size(), 2u) << type;
        expect_near(t.at(1), cols({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}));
        const V3 local = global_to_local_node_vector(t, 1, {1, 0, 0});
        EXPECT_NEAR(local[0], 0.0, 1e-15);
        EXPECT_NEAR(local[1], -1.0, 1e-15);
        EXPECT_NEAR(local[2], 0.0, 1e-15);
        EXPECT_EQ(global_to_local_node_vector(t, 7, {1, 2, 3}), (V3{1, 2, 3}));
    }
}

// Cylindrical axes are radial, tangential and axial, so they depend on each node's position. Node
// 2 lies on the axis and has no radial direction; it falls back to y as its first axis. Node 3
// would have y as its radial axis too, so getting the global axes there proves that the later
// definition replaced the first. The unknown set adds no node.
TEST(NodeTransforms, CylindricalAxesAndLaterDefinitionWins) {
    Model m;
    m.nodes[1] = {2, 0, 5};
    m.nodes[2] = {0, 0, 3};  // on the axis
    m.nodes[3] = {0, 4, 0};
    m.nsets["C"] = {1, 2, 3};
    m.nsets["LATE"] = {3};
    m.transforms.push_back(TransformDef{"C", "C", {0, 0, 0}, {0, 0, 1}});
    m.transforms.push_back(TransformDef{"LATE", "R", {1, 0, 0}, {0, 1, 0}});
    m.transforms.push_back(TransformDef{"NO_SUCH_SET", "R", {0, 1, 0}, {1, 0, 0}});
    const NodeTransforms t = build_node_transforms(m);
    ASSERT_EQ(t.size(), 3u);
    expect_near(t.at(1), cols({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    expect_near(t.at(2), cols({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}));
    expect_near(t.at(3), cols({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
}

// Solving with element matrices rotated into local axes and turning the
// result back gives the solution in global axes.
TEST(NodeTransforms, LocalAxisSolutionRoundTrips) {
    const Model plain = test::make_block(2, 1, 1, 2.0, 1.0, 1.0);
    Model local = plain;
    local.nsets["TIP"] = {3, 6, 9, 12};  // the x = 2 face
    local.nsets["MID"] = {2};
    // The second point is not of unit length and leans out of the xy plane, so the third axis is
    // tilted and all three components mix at the tip.
    local.transforms.push_back(TransformDef{"TIP", "R", {0.6, 0.8, 0}, {-0.8, 0.6, 0.3}});
    local.transforms.push_back(TransformDef{"MID", "C", {0, 0.5, 0.5}, {2, 0.5, 0.5}});
    const DofMap map = build_dof_map(plain);
    std::vector<int> fixed;
    // The held nodes on the x = 0 face carry no transform, so the same zero constraints apply in
    // both solves.
    for (std::int32_t n : {1, 4, 7, 10})
        for (int d = 1; d <= 3; ++d) fixed.push_back(gdof(map, n, d));
    const std::vector<double> zeros(fixed.size(), 0.0);

    std::vector<double> f(static_cast<std::size_t>(map.ndof), 0.0);
    for (std::int32_t n : {3, 6, 9, 12}) {
        f[static_cast<std::size_t>(gdof(map, n, 1))] = 100.0;
        f[static_cast<std::size_t>(gdof(map, n, 2))] = -40.0 + n;
        f[static_cast<std::size_t>(gdof(map, n, 3))] = 25.0;
    }
    f[static_cast<std::size_t>(gdof(map, 2, 2))] = 30.0;
    const std::vector<double> ug = solve_linear(assemble_stiffness(KernelContext{}, plain, map, false), f, fixed, zeros);

    const NodeTransforms t = build_node_transforms(local);
    std::vector<double> fl = f;
    // The three translations of a node are consecutive in the vector, so its first DOF locates
    // them all.
    for (const auto& [n, T] : t) {
        const std::size_t o = static_cast<std::size_t>(gdof(map, n, 1));
        const V3 v = global_to_local_node_vector(t, n, {fl[o], fl[o + 1], fl[o + 2]});
        for (std::size_t k = 0; k < 3; ++k) fl[o + k] = v[k];
    }
    std::vector<double> ul = solve_linear(assemble_stiffness(KernelContext{}, local, map, false), fl, fixed, zeros);
    // Were no node transformed, both solves would agree trivially and the comparison below would
    // prove nothing.
    EXPECT_GT(std::abs(ul[static_cast<std::size_t>(gdof(map, 3, 1))] -
                       ug[static_cast<std::size_t>(gdof(map, 3, 1))]),
              1e-6)
        << "the local solution differs before it is turned back";
    untransform_node_displacements(ul, build_node_transforms(local), map);
    // The tolerance is relative to the largest global displacement.
    double scale = 0.0;
    for (double v : ug) scale = std::max(scale, std::abs(v));
    for (std::size_t i = 0; i < ug.size(); ++i) EXPECT_NEAR(ul[i], ug[i], 1e-10 * scale) << i;

    // The current position of a transformed node uses its global displacement.
    std::vector<double> ul2 = solve_linear(assemble_stiffness(KernelContext{}, local, map, false), fl, fixed, zeros);
    // Needs displacements still in local axes; ul was already turned back in place, hence the
    // second solve.
    const V3 x = current_node_position(local, build_node_transforms(local), map, ul2, 3);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(x[k], plain.nodes.at(3)[k] + ug[static_cast<std::size_t>(gdof(map, 3, 1)) + k],
                    1e-10 * scale);
    }
}

// Two nodes of six DOFs each. A row whose sum is below 2^-46 of the largest entry, about 1.4e-12
// here, gets 1e-10 of that entry, 1e-8, added on its diagonal.
TEST(NodeTransforms, StabiliseUnusedRotations) {
    DofMap six;
    six.dofs_per_node = 6;
    Matrix K;
    K.rows = K.cols = 12;
    K.data.assign(144, 0.0);
    auto at = [&](int i, int j) -> double& { return K.data[static_cast<std::size_t>(i) * 12 + j]; };
    for (int i = 0; i < 3; ++i) at(i, i) = 100.0;                 // node 0 translations
    at(3, 3) = 100.0 * std::ldexp(1.0, -46);                    // rotation at the tolerance: kept
    at(4, 4) = 0.0;                                              // idle rotation
    at(5, 5) = 1e-20;                                            // tiny rotation
    // These diagonals are zero, but the coupling gives the rows stiffness, so they must stay
    // untouched.
    at(6, 7) = at(7, 6) = 1.0;                                   // row sum above the tolerance
    // Rows 8..11: 8 is an empty translational row, 9..11 empty rotations.
    stabilize_unused_rotations(K, six);
    const double add = 1e-10 * 100.0;
    EXPECT_EQ(at(0, 0), 100.0);
    EXPECT_EQ(at(3, 3), 100.0 * std::ldexp(1.0, -46));
    EXPECT_EQ(at(4, 4), add);
    // The stiffness is added, not assigned: doubles near 1e-8 are fine enough to keep the 1e-20,
    // so the exact comparison tells the two apart.
    EXPECT_EQ(at(5, 5), 1e-20 + add);
    EXPECT_EQ(at(6, 6), 0.0);
    EXPECT_EQ(at(7, 7), 0.0);
    // Row 8 is a translation and is filled like the empty rotations after it.
    for (int i = 8; i < 12; ++i) EXPECT_EQ(at(i, i), add) << i;
}

}  // namespace
}  // namespace quellarion
