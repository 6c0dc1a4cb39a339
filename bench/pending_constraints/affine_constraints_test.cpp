/*
 * Checks linear constraints between DOFs, from the equations as entered to their effect on
 * matrices, triplets and vectors. An equation is added as DOFs, coefficients and a right-hand
 * side, and is turned into a line that gives one DOF, the slave, in terms of others plus a
 * constant. The tests call close after the last equation and before they read lines or apply them,
 * since closing replaces masters that are slaves themselves. The expected numbers are small enough
 * to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "driver/input_diagnostics.hpp"
#include "materials/linalg.hpp"

using namespace quellarion;

namespace {

using Terms = std::vector<std::pair<int, double>>;

// A free DOF comes back as itself with factor 1, so an empty result means a DOF fixed to its
// constant, not an unconstrained one.
Terms line_of(const AffineConstraints& c, int dof) { return c.resolve(dof); }

}  // namespace

TEST(AffineConstraints, EquationBecomesLine) {
    AffineConstraints c;
    // 2 u3 - 4 u7 = 6 divided by the slave's coefficient gives u3 = 2 u7 + 3.
    c.add_equation({3, 7}, {2.0, -4.0}, 6.0);
    c.close();
    EXPECT_EQ(line_of(c, 3), (Terms{{7, 2.0}}));
    EXPECT_DOUBLE_EQ(c.inhomogeneity(3), 3.0);
    EXPECT_EQ(line_of(c, 7), (Terms{{7, 1.0}}));  // free
}

TEST(AffineConstraints, TinyTermsNeverSlave) {
    AffineConstraints c;
    // DOF 1 comes first, but solving for it would divide by 1e-17 and give huge factors. The slave
    // has to be DOF 2, with the dominant coefficient.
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
    // Putting u2 into the first line gives u1 = (2 u3 + 4) + 1 = 2 u3 + 5, so DOF 2 no longer
    // appears as a master.
    EXPECT_EQ(line_of(c, 1), (Terms{{3, 2.0}}));
    EXPECT_DOUBLE_EQ(c.inhomogeneity(1), 5.0);
    EXPECT_EQ(line_of(c, 2), (Terms{{3, 2.0}}));
    // Only the free u3 = 1.5 matters here. distribute overwrites the zeros of the slaves with u2 =
    // 2 * 1.5 + 4 = 7 and u1 = 2 * 1.5 + 5 = 8.
    std::vector<double> u = {0, 0, 0, 1.5};
    c.distribute(u);
    EXPECT_DOUBLE_EQ(u[2], 7.0);
    EXPECT_DOUBLE_EQ(u[1], 8.0);
}

// A repeated or reversed equation must not fix both DOFs (a cycle would).
TEST(AffineConstraints, DuplicateAndReversedEquationsKeepOneLine) {
    struct Case {
        std::vector<int> dofs;
        std::vector<double> coefs;
    };
    // The second equation is in turn an exact copy, the same with its sides swapped, and that one
    // scaled by 3. All of them reduce to 0 = 0 against the first.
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
    // With u1 = u2 already held, the left side cancels and 0 = 2 remains. The error comes from
    // add_equation itself, before close.
    EXPECT_THROW(c.add_equation({2, 1}, {1.0, -1.0}, 2.0), InputError);
}

TEST(AffineConstraints, SecondEquationOnSlaveTakesNextDof) {
    AffineConstraints c;
    c.add_equation({1, 2}, {1.0, -1.0}, 0.0);
    // DOF 1 is already a slave, so its line is put in first. What remains is u2 - u3 = 0, which
    // makes u3 the new slave and keeps both equations in force.
    c.add_equation({1, 3}, {1.0, -1.0}, 0.0);  // u1 = u3 too
    c.close();
    EXPECT_EQ(line_of(c, 1), (Terms{{2, 1.0}}));
    EXPECT_EQ(line_of(c, 3), (Terms{{2, 1.0}}));
}

TEST(AffineConstraints, ReversedScaledEquationSolvesCorrectly) {
    AffineConstraints c;
    c.add_equation({2, 3}, {1.0, -2.0}, 0.0);  // u2 = 2 u3
    // With u2 = 2 u3 put in, -u3 = 1 remains. That leaves u3 no masters, only the constant -1, and
    // u2 then follows as -2.
    c.add_equation({3, 2}, {1.0, -1.0}, 1.0);  // u3 - u2 = 1 -> u3 = -1
    c.close();
    EXPECT_TRUE(line_of(c, 3).empty());
    EXPECT_DOUBLE_EQ(c.inhomogeneity(3), -1.0);
    std::vector<double> u(4, 0.0);
    c.distribute(u);
    EXPECT_DOUBLE_EQ(u[2], -2.0);
}

// Compares condense with the products written out: T^T K T for the matrix and T^T (f - K g) for
// the load, where u = T u_free + g.
TEST(AffineConstraints, CondenseMatchesHandComputedTtKT) {
    // u0 = 0.5 u1 + 0.5 u2 + 1 on four DOFs.
    AffineConstraints c;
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
    // The constant of the line for u0. It moves K g = (4, -1, 0, 0) to the right-hand side, so the
    // load on u1 becomes 0.5 * (1 - 4) + (2 + 1) = 1.5.
    const double g[4] = {1, 0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            double v = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) v += T[i][a] * K0[i][j] * T[j][b];
            // The free DOFs u1 to u3 keep their places in the full matrix, hence the shift by one
            // against the reduced indices.
            EXPECT_NEAR(K.data[(a + 1) * 4 + (b + 1)], v, 1e-14) << a << "," << b;
        }
        double fv = 0;
        const double f0[4] = {1, 2, 3, 4};
        for (int i = 0; i < 4; ++i) {
            double kg = 0;
            for (int j = 0; j < 4; ++j) kg += K0[i][j] * g[j];
            fv += T[i][a] * (f0[i] - kg);
        }
        EXPECT_NEAR(f[a + 1], fv, 1e-14);
    }
    // The slave's row stays in the system as 1 * u0 = 0, which keeps the matrix regular without
    // coupling u0 to the rest.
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
    // The factor 3 enters once for the row and once for the column: 3 * 2 * 3 = 18. A vector entry
    // below takes it only once.
    EXPECT_DOUBLE_EQ(t[0].value, 18.0);
    // Even after the factor 9 this is too small to store, so the list must not grow.
    c.add_to_triplets(t, 0, 0, 1e-31);
    EXPECT_EQ(t.size(), 1u);
    std::vector<double> f(2, 0.0);
    c.add_to_vector(f, 0, 1.0);
    EXPECT_EQ(f, (std::vector<double>{0.0, 3.0}));
}
