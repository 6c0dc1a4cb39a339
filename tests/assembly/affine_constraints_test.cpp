#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "assembly/affine_constraints.hpp"
#include "assembly/dense_assembly.hpp"
#include "assembly/dof_map.hpp"
#include "assembly/triplet_assembly.hpp"
#include "block_model.hpp"

namespace quellarion {
namespace {

TEST(AffineConstraints, EmptySetIsTheIdentity) {
    const AffineConstraints c;
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.is_constrained(3));
    EXPECT_EQ(c.resolve(3), (std::vector<std::pair<int, double>>{{3, 1.0}}));
    EXPECT_EQ(c.inhomogeneity(3), 0.0);
    TripletList t;
    c.add_to_triplets(t, 1, 2, 5.0);
    c.add_to_triplets(t, -1, 2, 5.0);
    c.add_to_triplets(t, 1, 2, 1e-31);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].row, 1);
    EXPECT_EQ(t[0].col, 2);
    EXPECT_EQ(t[0].value, 5.0);
}

TEST(AffineConstraints, LoadOnASlaveSplitsOverItsMasters) {
    AffineConstraints c;
    c.lines[2] = {{{0, 0.5}, {1, 0.5}}, 0.0};
    std::vector<double> out;
    apply_affine_load(c, {0.0, 0.0, 8.0, 1e-31, 1.0}, out);
    EXPECT_EQ(out, (std::vector<double>{4.0, 4.0, 0.0, 0.0, 1.0}));

    TripletList t;
    c.add_to_triplets(t, 2, 2, 4.0);
    ASSERT_EQ(t.size(), 4u);
    double sum = 0.0;
    for (const auto& e : t) {
        EXPECT_LT(e.row, 2);
        EXPECT_LT(e.col, 2);
        sum += e.value;
    }
    EXPECT_DOUBLE_EQ(sum, 4.0);
}

TEST(AffineConstraints, CloseSubstitutesChainsAndRefusesCycles) {
    AffineConstraints c;
    c.lines[3] = {{{2, 2.0}}, 1.0};          // u3 = 1 + 2 u2
    c.lines[2] = {{{0, 0.5}, {1, 0.5}}, 0.5};  // u2 = 0.5 + (u0 + u1) / 2
    c.close();
    EXPECT_EQ(c.resolve(3), (std::vector<std::pair<int, double>>{{0, 1.0}, {1, 1.0}}));
    EXPECT_DOUBLE_EQ(c.inhomogeneity(3), 2.0);

    AffineConstraints cyc;
    cyc.lines[0] = {{{1, 1.0}}, 0.0};
    cyc.lines[1] = {{{0, 1.0}}, 0.0};
    EXPECT_THROW(cyc.close(), std::runtime_error);
}

TEST(AffineConstraints, CondenseMovesTheSlaveOntoItsMaster) {
    // u1 = u0 + 0.1 on K = [[2,-1,0],[-1,2,-1],[0,-1,2]], f = (0, 1, 0).
    AffineConstraints c;
    c.lines[1] = {{{0, 1.0}}, 0.1};
    Matrix K;
    K.rows = K.cols = 3;
    K.data = {2, -1, 0, -1, 2, -1, 0, -1, 2};
    std::vector<double> f = {0, 1, 0};
    c.condense(K, f);
    // T = [[1,0],[1,0],[0,1]] over masters (0, 2); g = (0, 0.1, 0).
    EXPECT_EQ(K.data, (std::vector<double>{2, 0, -1, 0, 1, 0, -1, 0, 2}));
    // T^T (f - K g): f - K g = (0.1, 0.8, 0.1) -> (0.9, 0, 0.1).
    EXPECT_NEAR(f[0], 0.9, 1e-15);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_NEAR(f[2], 0.1, 1e-15);
}

TEST(AffineConstraints, TripletAndDenseRoadsAgreeWithConstraints) {
    const Model m = test::make_block(2, 1, 1, 2.0, 1.0, 1.0);
    const DofMap map = build_dof_map(m);
    // Tie x of node 3 to node 2 and y of node 6 to half of nodes 1 and 4.
    AffineConstraints c;
    c.lines[3 * map.node_index.at(3)] = {{{3 * map.node_index.at(2), 1.0}}, 0.0};
    c.lines[3 * map.node_index.at(6) + 1] = {
        {{3 * map.node_index.at(1) + 1, 0.5}, {3 * map.node_index.at(4) + 1, 0.5}}, 0.0};
    c.close();

    TripletList trips;
    assemble_sparse_trips(m, map, c, trips);
    const int n = map.ndof;
    std::vector<double> Kt(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<int> slave_diag_entries(static_cast<std::size_t>(n), 0);
    for (const auto& t : trips) {
        Kt[static_cast<std::size_t>(t.row) * n + t.col] += t.value;
        if (c.is_constrained(t.row) || c.is_constrained(t.col)) {
            EXPECT_EQ(t.row, t.col);
            EXPECT_EQ(t.value, 1.0);
            ++slave_diag_entries[static_cast<std::size_t>(t.row)];
        }
    }
    for (const auto& [s, line] : c.lines) EXPECT_EQ(slave_diag_entries[static_cast<std::size_t>(s)], 1);

    Matrix K = assemble_stiffness(m, map, false);
    std::vector<double> f(static_cast<std::size_t>(n), 0.0);
    apply_constraints_and_transforms(K, f, m, map, &c);
    double scale = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < Kt.size(); ++i) {
        scale = std::max(scale, std::abs(K.data[i]));
        diff = std::max(diff, std::abs(K.data[i] - Kt[i]));
    }
    EXPECT_LT(diff, 1e-12 * scale);
}

}  // namespace
}  // namespace quellarion
