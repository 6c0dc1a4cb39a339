/*
 * Checks the constraint set that expresses slave DOFs through masters plus a constant. The cases
 * write lines directly or through add_equation, close the set where chains must be resolved, and
 * then test what resolve, condense, distribute and the triplet, vector and load helpers make of
 * it. Expected values are worked out by hand, except in one case that compares the sparse and
 * dense assembly on a small block.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/kernel_context.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/dense_assembly.hpp"
#include "model/dof_map.hpp"
#include "assembly/triplet_assembly.hpp"
#include "fixtures/block_model.hpp"
#include "base/input_diagnostics.hpp"
#include "materials/linalg.hpp"

namespace quellarion {
namespace {

TEST(AffineConstraints, EmptySetIsTheIdentity) {
    const AffineConstraints c;
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.is_constrained(3));
    // A DOF without a line stands for itself with weight 1.
    EXPECT_EQ(c.resolve(3), (std::vector<std::pair<int, double>>{{3, 1.0}}));
    EXPECT_EQ(c.inhomogeneity(3), 0.0);
    TripletList t;
    c.add_to_triplets(t, 1, 2, 5.0);
    // Of the three additions one is stored: a negative row marks no equation, and 1e-31 counts as
    // zero.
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
    // The 8 on slave 2 becomes 4 on each master and leaves 0 behind. The 1e-31 on DOF 3 is
    // expected as an exact 0, while the free DOF 4 keeps its load.
    apply_affine_load(c, {0.0, 0.0, 8.0, 1e-31, 1.0}, out);
    EXPECT_EQ(out, (std::vector<double>{4.0, 4.0, 0.0, 0.0, 1.0}));

    TripletList t;
    // Row and column are both replaced by the two masters, which gives four entries of 4 x 0.5 x
    // 0.5 = 1. Their sum stays 4 because the weights add up to 1.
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

TEST(AffineConstraints, CloseSubstitutesChainsAndEmptiesCycles) {
    AffineConstraints c;
    c.lines[3] = {{{2, 2.0}}, 1.0};          // u3 = 1 + 2 u2
    c.lines[2] = {{{0, 0.5}, {1, 0.5}}, 0.5};  // u2 = 0.5 + (u0 + u1) / 2
    c.close();
    EXPECT_TRUE(c.closed);
    // Substitution gives u3 = 1 + 2 (0.5 + (u0 + u1) / 2) = 2 + u0 + u1.
    EXPECT_EQ(c.resolve(3), (std::vector<std::pair<int, double>>{{0, 1.0}, {1, 1.0}}));
    EXPECT_DOUBLE_EQ(c.inhomogeneity(3), 2.0);

    // Lines written by hand in a loop: the self-references drop out and both
    // slaves end fixed at their inhomogeneities.
    AffineConstraints cyc;
    cyc.lines[0] = {{{1, 1.0}}, 0.5};
    cyc.lines[1] = {{{0, 1.0}}, 0.25};
    cyc.close();
    EXPECT_TRUE(cyc.resolve(0).empty());
    EXPECT_TRUE(cyc.resolve(1).empty());
    // These values depend on DOF 0 being closed first: 0.5 + 0.25 = 0.75, then 0.25 + 0.75 = 1.0
    // for DOF 1. Starting with DOF 1 would give 1.25 and 0.75.
    EXPECT_DOUBLE_EQ(cyc.inhomogeneity(0), 0.75);
    EXPECT_DOUBLE_EQ(cyc.inhomogeneity(1), 1.0);
}

TEST(AffineConstraints, CondenseMovesTheSlaveOntoItsMaster) {
    // u1 = u0 + 0.1 on K = [[2,-1,0],[-1,2,-1],[0,-1,2]], f = (0, 1, 0).
    AffineConstraints c;
    c.lines[1] = {{{0, 1.0}}, 0.1};
    Matrix K;
    K.rows = K.cols = 3;
    K.data = {2, -1, 0, -1, 2, -1, 0, -1, 2};
    // Entries past the matrix are not part of the system and stay as they are.
    std::vector<double> f = {0, 1, 0, 7};
    c.condense(K, f);
    EXPECT_EQ(f[3], 7.0);
    // T = [[1,0],[1,0],[0,1]] over masters (0, 2); g = (0, 0.1, 0).
    EXPECT_EQ(K.data, (std::vector<double>{2, 0, -1, 0, 1, 0, -1, 0, 2}));
    // T^T (f - K g): f - K g = (0.1, 0.8, 0.1) -> (0.9, 0, 0.1).
    EXPECT_NEAR(f[0], 0.9, 1e-15);
    // The slave keeps its row, with 1 on the diagonal and no load, so the matrix keeps its size
    // and does not turn singular.
    EXPECT_EQ(f[1], 0.0);
    EXPECT_NEAR(f[2], 0.1, 1e-15);
}

// Sparse assembly applies the lines while adding entries; dense assembly builds the full matrix
// and condenses it afterwards. Both must give the same matrix.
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
    assemble_sparse_trips(KernelContext{}, m, map, c, trips);
    const int n = map.ndof;
    std::vector<double> Kt(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<int> slave_diag_entries(static_cast<std::size_t>(n), 0);
    for (const auto& t : trips) {
        Kt[static_cast<std::size_t>(t.row) * n + t.col] += t.value;
        // Entries that touch a slave may be nothing but its unit diagonal. They are counted
        // because triplets at one position add up, and a second one would make the diagonal 2.
        if (c.is_constrained(t.row) || c.is_constrained(t.col)) {
            EXPECT_EQ(t.row, t.col);
            EXPECT_EQ(t.value, 1.0);
            ++slave_diag_entries[static_cast<std::size_t>(t.row)];
        }
    }
    for (const auto& [s, line] : c.lines) EXPECT_EQ(slave_diag_entries[static_cast<std::size_t>(s)], 1);

    Matrix K = assemble_stiffness(KernelContext{}, m, map, false);
    std::vector<double> f(static_cast<std::size_t>(n), 0.0);
    apply_constraints_and_transforms(KernelContext{}, K, f, m, map, &c);
    double scale = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < Kt.size(); ++i) {
        scale = std::max(scale, std::abs(K.data[i]));
        diff = std::max(diff, std::abs(K.data[i] - Kt[i]));
    }
    // The bound is relative to the largest stiffness entry, since the two roads add the same terms
    // in a different order.
    EXPECT_LT(diff, 1e-12 * scale);
}

using Terms = std::vector<std::pair<int, double>>;

Terms line_of(const AffineConstraints& c, int dof) { return c.resolve(dof); }

TEST(AffineConstraints, EquationBecomesLine) {
    AffineConstraints c;
    // 2 u3 - 4 u7 = 6 is divided by the coefficient of its slave, which gives u3 = 3 + 2 u7.
    c.add_equation({3, 7}, {2.0, -4.0}, 6.0);
    c.close();
    EXPECT_EQ(line_of(c, 3), (Terms{{7, 2.0}}));
    EXPECT_DOUBLE_EQ(c.inhomogeneity(3), 3.0);
    EXPECT_EQ(line_of(c, 7), (Terms{{7, 1.0}}));  // free
}

TEST(AffineConstraints, TinyTermsNeverSlave) {
    AffineConstraints c;
    // DOF 1 comes first but must not be the slave: dividing by 1e-17 would blow up the other
    // weights. DOF 2 is taken, and what remains of its line is too small to keep.
    c.add_equation({1, 2, 3}, {1e-17, 1.0, -1e-17}, 0.0);
    c.close();
    EXPECT_FALSE(c.is_constrained(1));
    ASSERT_TRUE(c.is_constrained(2));
    EXPECT_TRUE(line_of(c, 2).empty()) << "1e-17 terms are below the storage threshold";
}

TEST(AffineConstraints, ChainClosure) {
    AffineConstraints c;
    c.add_equation({1, 2}, {1.0, -1.0}, 1.0);  // u1 = u2 + 1
    c.add_equation({2, 3}, {1.0, -2.0}, 4.0);  // u2 = 2 u3 + 4
    c.close();
    // u1 = (2 u3 + 4) + 1 = 2 u3 + 5, so no line refers to another slave after closing.
    EXPECT_EQ(line_of(c, 1), (Terms{{3, 2.0}}));
    EXPECT_DOUBLE_EQ(c.inhomogeneity(1), 5.0);
    EXPECT_EQ(line_of(c, 2), (Terms{{3, 2.0}}));
    std::vector<double> u = {0, 0, 0, 1.5};
    c.distribute(u);
    // With u3 = 1.5 the lines give u2 = 3 + 4 = 7 and u1 = 3 + 5 = 8.
    EXPECT_DOUBLE_EQ(u[2], 7.0);
    EXPECT_DOUBLE_EQ(u[1], 8.0);
}

// A repeated or reversed equation must not fix both DOFs (a cycle would).
TEST(AffineConstraints, DuplicateAndReversedEquationsKeepOneLine) {
    struct Case {
        std::vector<int> dofs;
        std::vector<double> coefs;
    };
    // The second equation is in turn the same, the same with its sign reversed, and that one times
    // three. With u1 replaced by u2 each reads 0 = 0 and must add nothing.
    for (const Case& second : {Case{{1, 2}, {1.0, -1.0}}, Case{{2, 1}, {1.0, -1.0}}, Case{{2, 1}, {3.0, -3.0}}}) {
        AffineConstraints c;
        c.add_equation({1, 2}, {1.0, -1.0}, 0.0);
        c.add_equation(second.dofs, second.coefs, 0.0);
        c.close();
        EXPECT_EQ(c.lines.size(), 1u);
        EXPECT_EQ(line_of(c, 1), (Terms{{2, 1.0}}));
        EXPECT_FALSE(c.is_constrained(2));
    }
}

TEST(AffineConstraints, ContradictingEquationRefused) {
    AffineConstraints c;
    c.add_equation({1, 2}, {1.0, -1.0}, 0.0);
    // With u1 = u2 already stored this reads 0 = 2, which no displacement can meet, so the call
    // itself throws without waiting for close.
    EXPECT_THROW(c.add_equation({2, 1}, {1.0, -1.0}, 2.0), InputError);
}

TEST(AffineConstraints, SecondEquationOnSlaveTakesNextDof) {
    AffineConstraints c;
    c.add_equation({1, 2}, {1.0, -1.0}, 0.0);
    // u1 already has a line, so the equation becomes u2 - u3 = 0. The slave is then u3, and u2
    // stays the free master of both.
    c.add_equation({1, 3}, {1.0, -1.0}, 0.0);  // u1 = u3 too
    c.close();
    EXPECT_EQ(line_of(c, 1), (Terms{{2, 1.0}}));
    EXPECT_EQ(line_of(c, 3), (Terms{{2, 1.0}}));
}

TEST(AffineConstraints, ReversedScaledEquationSolvesCorrectly) {
    AffineConstraints c;
    c.add_equation({2, 3}, {1.0, -2.0}, 0.0);  // u2 = 2 u3
    // Replacing u2 by 2 u3 leaves -u3 = 1. The unknown sits on both sides, so its coefficients
    // must be summed before the division.
    c.add_equation({3, 2}, {1.0, -1.0}, 1.0);  // u3 - u2 = 1 -> u3 = -1
    c.close();
    EXPECT_TRUE(line_of(c, 3).empty());
    EXPECT_DOUBLE_EQ(c.inhomogeneity(3), -1.0);
    std::vector<double> u(4, 0.0);
    c.distribute(u);
    EXPECT_DOUBLE_EQ(u[2], -2.0);
}

// u1 = u2, then u2 - u1 + u3 = 0: once u1 is replaced by its line the u2 terms
// cancel, so u3 (not u2) must become the slave, held at 0.
TEST(AffineConstraints, SlaveIsChosenAfterSubstitution) {
    AffineConstraints c;
    c.add_equation({1, 2}, {1.0, -1.0}, 0.0);
    c.add_equation({2, 1, 3}, {1.0, -1.0, 1.0}, 0.0);
    c.close();
    EXPECT_EQ(line_of(c, 1), (Terms{{2, 1.0}}));
    EXPECT_FALSE(c.is_constrained(2));
    ASSERT_TRUE(c.is_constrained(3));
    EXPECT_TRUE(line_of(c, 3).empty());
    // The 0 and 9 on the slaves are stale values that distribute must overwrite from the master u2
    // = 4.
    std::vector<double> u = {0, 0, 4.0, 9.0};
    c.distribute(u);
    EXPECT_EQ(u, (std::vector<double>{0, 4.0, 4.0, 0.0}));
}

TEST(AffineConstraints, EquationOnOneDofFixesIt) {
    for (const auto& [dofs, coefs] : std::vector<std::pair<std::vector<int>, std::vector<double>>>{
             {{5, 5}, {2.0, -2.0}}, {{5}, {2.0}}, {{-1, 5}, {1.0, 2.0}}}) {
        AffineConstraints c;
        c.add_equation(dofs, coefs, 3.0);
        c.close();
        ASSERT_TRUE(c.is_constrained(5));
        EXPECT_TRUE(line_of(c, 5).empty());
        EXPECT_DOUBLE_EQ(c.inhomogeneity(5), 1.5);
    }
    AffineConstraints none;
    none.add_equation({}, {}, 1.0);
    // Empty lists, lists of unequal length and coefficients that all count as zero add no line and
    // do not throw, even with a right side of 1.
    none.add_equation({1, 2}, {1.0}, 1.0);
    none.add_equation({1, 2}, {1e-17, -1e-18}, 1.0);
    EXPECT_TRUE(none.empty());
}

TEST(AffineConstraints, CondenseMatchesHandComputedTtKT) {
    // u0 = 0.5 u1 + 0.5 u2 + 1 on four DOFs.
    AffineConstraints c;
    // Divided by 2, the equation puts weight 0.5 on both masters and leaves the constant 1.
    c.add_equation({0, 1, 2}, {2.0, -1.0, -1.0}, 2.0);
    c.close();
    Matrix K;
    K.rows = K.cols = 4;
    K.data = {4, -1, 0, 0, -1, 4, -1, 0, 0, -1, 4, -1, 0, 0, -1, 4};
    std::vector<double> f = {1, 2, 3, 4};
    c.condense(K, f);
    // T maps (u1, u2, u3) to (u0..u3): column of u1 = (0.5, 1, 0, 0), u2 = (0.5, 0, 1, 0).
    const double T[4][3] = {{0.5, 0.5, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double K0[4][4] = {{4, -1, 0, 0}, {-1, 4, -1, 0}, {0, -1, 4, -1}, {0, 0, -1, 4}};
    // g holds the constants of the lines, so K g is the force the prescribed offset causes; it
    // must leave the load before the load is projected.
    const double g[4] = {1, 0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            double v = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) v += T[i][a] * K0[i][j] * T[j][b];
            // The reduced system has three unknowns but stays in the full matrix, so reduced index
            // a is found at DOF a + 1.
            EXPECT_NEAR(K.data[(a + 1) * 4 + (b + 1)], v, 1e-14) << a << "," << b;
        }
        double fv = 0;
        const double f0[4] = {1, 2, 3, 4};
        for (int i = 0; i < 4; ++i) {
            double kg = 0;
            for (int j = 0; j < 4; ++j) kg += K0[i][j] * g[j];
            fv += T[i][a] * (f0[i] - kg);
        }
        // f - K g = (-3, 3, 3, 4), which projects to 1.5, 1.5 and 4 on DOFs 1 to 3.
        EXPECT_NEAR(f[a + 1], fv, 1e-14);
    }
    EXPECT_EQ(K.data[0], 1.0);
    EXPECT_EQ(K.data[1], 0.0);
    EXPECT_EQ(f[0], 0.0);
}

TEST(AffineConstraints, TripletsAndVectorsMapThroughLines) {
    AffineConstraints c;
    c.add_equation({0, 1}, {1.0, -3.0}, 0.0);  // u0 = 3 u1
    c.close();
    TripletList t;
    c.add_to_triplets(t, 0, 0, 2.0);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].row, 1);
    EXPECT_EQ(t[0].col, 1);
    // The weight 3 enters once for the row and once for the column: 2 x 3 x 3 = 18. The load below
    // has one index and is scaled once, to 3.
    EXPECT_DOUBLE_EQ(t[0].value, 18.0);
    c.add_to_triplets(t, 0, 0, 1e-31);
    EXPECT_EQ(t.size(), 1u);
    std::vector<double> f(2, 0.0);
    c.add_to_vector(f, 0, 1.0);
    EXPECT_EQ(f, (std::vector<double>{0.0, 3.0}));
}

}  // namespace
}  // namespace quellarion
