/*
 * Builds small symmetric matrices with known solutions and checks a sparse Cholesky solver on
 * them, first directly and then behind SparseFactor. Entries are gathered in a map, turned into
 * compressed columns, and multiplied by a chosen solution to give the right-hand side. The direct
 * tests call analyse on the pattern, then factor on the values, then solve; one analysis can serve
 * several factors. A pivot that is not positive makes factor return false, while SparseFactor
 * moves on to a general LU and throws when that fails too. Answers are compared bit for bit across
 * thread counts and storage reuse, and within a tolerance against the known solution.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/solution_error.hpp"
#include "solvers/sparse_solve.hpp"
#include "solvers/supernodal_llt.hpp"
#include "csc_fixtures.hpp"

using namespace quellarion;
using namespace quellarion::testing_csc;

namespace {

using Entries = std::map<std::pair<int, int>, double>;

// Sets a(i, j) and a(j, i).
void couple(Entries& e, int i, int j, double v) {
    // Values add up, so coupling the same pair twice doubles it. The diagonal is written once, or
    // it would count twice.
    e[{i, j}] += v;
    if (i != j) e[{j, i}] += v;
}

// A diagonally dominant symmetric matrix of an nx x ny x nz grid, dofs
// unknowns a node coupled in a small block and to the six neighbours: the
// pattern of a mesh's stiffness, positive definite.
Csc spd_grid(int nx, int ny, int nz, int dofs) {
    Entries e;
    // The index i runs fastest: with nx = 5, node(1, 2, 0) is 2 * 5 + 1 = 11.
    auto node = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int a = node(i, j, k);
                for (int d = 0; d < dofs; ++d) {
                    // The margin of dominance is thin. With 3 dofs, the first row of an interior
                    // node holds 7.0 against 0.3 + 0.6 + 6 * 1.0 = 6.9. A fourth dof would raise
                    // that sum to 7.8, and the matrix would no longer be diagonally dominant.
                    couple(e, a * dofs + d, a * dofs + d, 7.0 + 0.5 * d);
                    for (int c = d + 1; c < dofs; ++c) couple(e, a * dofs + d, a * dofs + c, 0.3 * (c - d));
                }
                // Looking only towards higher indices visits each edge once. couple writes both
                // directions, so looking back as well would double every coupling between nodes.
                const int up[3][3] = {{i + 1, j, k}, {i, j + 1, k}, {i, j, k + 1}};
                for (const auto& p : up) {
                    if (p[0] >= nx || p[1] >= ny || p[2] >= nz) continue;
                    const int b = node(p[0], p[1], p[2]);
                    for (int d = 0; d < dofs; ++d) couple(e, a * dofs + d, b * dofs + d, -1.0 + 0.1 * d);
                }
            }
    return to_csc(nx * ny * nz * dofs, e);
}

// Dense, symmetric and positive definite: one front, in column tiles when n
// is large.
Csc spd_dense(int n) {
    Entries e;
    // The couplings fall off as 1/2, 1/3, 1/4 from the diagonal. For n = 450 they add up to about
    // 10 in a middle row, well below the 30 on the diagonal, which keeps the matrix positive
    // definite.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) couple(e, i, j, i == j ? 30.0 : 1.0 / (1.0 + i - j));
    return to_csc(n, e);
}

}  // namespace

TEST(SupernodalLlt, SolvesSpdMatricesToTheirKnownSolutionWithTheSameBitsOnAnyThreads) {
    struct Case {
        std::string name;
        Csc a;
    };
    const std::vector<Case> cases = {
        {"scalar grid", spd_grid(11, 9, 8, 1)},
        {"3 dofs a node", spd_grid(9, 6, 5, 3)},
        {"a line of nodes", spd_grid(40, 1, 1, 3)},
        {"one equation", to_csc(1, {{{0, 0}, 4.0}})},
        {"fronts in column tiles", spd_grid(15, 12, 11, 3)},
        {"one dense front in tiles", spd_dense(450)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> x_true = known_solution(c.a.n);
        const std::vector<double> b = multiply(c.a, x_true);
        SupernodalLlt llt;
        // The analysis reads the pattern alone and is made once per matrix; the factors for 1, 2
        // and 4 threads below all start from it.
        ASSERT_TRUE(llt.analyse(c.a.n, c.a.outer.data(), c.a.inner.data()));
        EXPECT_GT(llt.flops_estimate(), 0.0);
        std::vector<double> first;
        for (int threads : {1, 2, 4}) {
            ASSERT_TRUE(llt.factor(c.a.values.data(), threads)) << "threads " << threads;
            // At least the lower triangle, at most the dense one.
            const std::uint64_t lower = (c.a.values.size() + static_cast<std::size_t>(c.a.n)) / 2;
            // Both triangles are stored, so adding n to the entry count and halving gives one
            // triangle with its diagonal. For the dense case that is (202500 + 450) / 2 = 101475,
            // equal to the upper bound 450 * 451 / 2, so the two checks together pin the count
            // exactly.
            EXPECT_GE(llt.nonzeros(), lower);
            EXPECT_LE(llt.nonzeros(), static_cast<std::uint64_t>(c.a.n) * (c.a.n + 1) / 2);
            std::vector<double> x(static_cast<std::size_t>(c.a.n));
            llt.solve(b.data(), x.data());
            EXPECT_LT(max_error(x, x_true), 1e-12) << "threads " << threads;
            if (first.empty()) first = x;
            // Exact equality is intended: the answer from one thread is the reference, and a
            // change in the order of floating-point sums between thread counts could show up here.
            EXPECT_EQ(x, first) << "threads " << threads;
        }
    }
}

TEST(SupernodalLlt, AFactorOnKeptStorageGivesTheBitsOfAFreshOne) {
    // The second factor writes the pages the first left full of its values.
    const Csc base = spd_grid(19, 16, 13, 3);
    Csc other = base;
    // The change depends on the value alone, so equal mirrored entries stay equal and the matrix
    // stays symmetric. It is at most 1 percent and leaves the pattern as it was, so the analysis
    // of base serves other too.
    for (double& v : other.values) v *= 1.0 + 1e-2 * std::sin(3.0 * v);
    const std::vector<double> b = multiply(other, known_solution(other.n));
    for (int threads : {1, 4}) {
        SupernodalLlt kept, fresh;
        kept.set_keep_storage(true);
        ASSERT_TRUE(kept.analyse(base.n, base.outer.data(), base.inner.data()));
        ASSERT_TRUE(fresh.analyse(base.n, base.outer.data(), base.inner.data()));
        ASSERT_TRUE(kept.factor(base.values.data(), threads));
        // Releasing drops the factor but not the analysis: the next factor runs without another
        // analyse. set_keep_storage was called before the first factor, so that its pages are
        // there to be written again.
        kept.release_numeric();
        ASSERT_TRUE(kept.factor(other.values.data(), threads));
        ASSERT_TRUE(fresh.factor(other.values.data(), threads));
        std::vector<double> x(static_cast<std::size_t>(base.n)), y(x.size());
        kept.solve(b.data(), x.data());
        fresh.solve(b.data(), y.data());
        // The fresh solver has never seen the values of base, so an entry left over from them in
        // the kept storage could make the two answers differ.
        EXPECT_EQ(x, y) << "threads " << threads;
    }
}

TEST(SupernodalLlt, PivotsAndEntriesAreThoseOfTheFactor) {
    // A diagonal matrix: L is its square root, the pivots are its entries.
    Entries e;
    for (int i = 0; i < 50; ++i) e[{i, i}] = 2.0 + i;
    const Csc d = to_csc(50, e);
    SupernodalLlt llt;
    ASSERT_TRUE(llt.analyse(d.n, d.outer.data(), d.inner.data()));
    ASSERT_TRUE(llt.factor(d.values.data(), 1));
    // Pivots are reported on the scale of the matrix, not of L: the extremes are 2 + 0 and 2 + 49,
    // where L itself holds their square roots. The tolerances leave room for rounding.
    EXPECT_NEAR(llt.smallest_pivot(), 2.0, 1e-14);
    EXPECT_NEAR(llt.largest_pivot(), 51.0, 1e-13);
    // A dense matrix fills all of L.
    const Csc a = spd_dense(450);
    // The same object takes a new pattern of another size, so this analysis has to replace the one
    // for 50 equations.
    ASSERT_TRUE(llt.analyse(a.n, a.outer.data(), a.inner.data()));
    ASSERT_TRUE(llt.factor(a.values.data(), 4));
    EXPECT_EQ(llt.nonzeros(), 450u * 451u / 2u);
    llt.release_numeric();
    EXPECT_FALSE(llt.factored());
    EXPECT_EQ(llt.nonzeros(), 0u);
}

TEST(SupernodalLlt, RefusesAPivotThatIsNotPositive) {
    struct Case {
        std::string name;
        Csc a;
    };
    Csc indefinite_tiles = spd_dense(450);
    for (int q = indefinite_tiles.outer[300]; q < indefinite_tiles.outer[301]; ++q) {
        // A negative diagonal entry rules out positive definiteness whatever order the equations
        // are eliminated in, so the refusal does not depend on the ordering chosen. Column 300
        // lies inside the dense front.
        if (indefinite_tiles.inner[q] == 300) indefinite_tiles.values[q] = -5.0;
    }
    Csc zero_in_grid = spd_grid(8, 7, 6, 3);
    // Only the column is cleared, so row 100 keeps its couplings and the matrix is no longer
    // symmetric. Its diagonal entry is zero whichever triangle is read, and Cholesky updates can
    // only subtract from it, so the pivot cannot become positive.
    for (int q = zero_in_grid.outer[100]; q < zero_in_grid.outer[101]; ++q) zero_in_grid.values[q] = 0.0;
    Csc nan_pivot = spd_grid(6, 5, 4, 1);
    for (int q = nan_pivot.outer[30]; q < nan_pivot.outer[31]; ++q) {
        // Every ordered comparison with a NaN is false, so a check written as pivot <= 0 would let
        // this one through.
        if (nan_pivot.inner[q] == 30) nan_pivot.values[q] = std::nan("");
    }
    // In the first case the second pivot is 1 - 2 * 2 = -3, although both diagonal entries are
    // positive; in the second the very first pivot is 0.
    const std::vector<Case> cases = {
        {"indefinite", to_csc(2, {{{0, 0}, 1.0}, {{0, 1}, 2.0}, {{1, 0}, 2.0}, {{1, 1}, 1.0}})},
        {"zero pivot", to_csc(2, {{{0, 0}, 0.0}, {{0, 1}, 1.0}, {{1, 0}, 1.0}, {{1, 1}, 0.0}})},
        {"negative pivot in a tiled front", indefinite_tiles},
        {"zero column in a grid", zero_in_grid},
        {"pivot not a number", nan_pivot},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 4}) {
            // A new solver for each run, so that the empty state checked below comes from the
            // refusal and not from an earlier factor.
            SupernodalLlt llt;
            ASSERT_TRUE(llt.analyse(c.a.n, c.a.outer.data(), c.a.inner.data())) << c.name;
            EXPECT_FALSE(llt.factor(c.a.values.data(), threads)) << c.name << " threads " << threads;
            // A refused factor leaves nothing behind: the part computed before the bad pivot must
            // not pass for a usable factor.
            EXPECT_FALSE(llt.factored()) << c.name;
            EXPECT_EQ(llt.nonzeros(), 0u) << c.name;
        }
    }
}

namespace {

// What one pass through SparseFactor gives. After a refusal only the text is set; the other fields
// keep their defaults and x stays empty.
struct Route {
    bool general = false;
    double pivot_ratio = 0.0;
    std::uint64_t factor_nonzeros = 0;
    std::string refusal;  // the text of a refused factor
    std::vector<double> x;
};

// Factors t (with or without a kept analysis) and solves for x_true.
Route route_of(int n, const TripletList& t, bool keep, const std::vector<double>& x_true, const Csc& a) {
    SparseFactor f;
    f.set_keep_analysis(keep);
    Route r;
    try {
        f.factor(n, t, {}, false);
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
        r.refusal = e.what();
        return r;
    }
    r.general = f.uses_general_solver();
    r.pivot_ratio = f.diagnostics().min_sparse_relative_pivot;
    r.factor_nonzeros = f.diagnostics().factor_nonzeros;
    // The right-hand side is formed from a while the factor came from t, so both must describe the
    // same matrix.
    r.x = f.solve(multiply(a, x_true), {});
    return r;
}

}  // namespace

TEST(SupernodalLlt, TheSparseFactorTakesTheLuWhereTheCholeskyIsRefusedAsBefore) {
    struct Case {
        std::string name;
        Csc a;
        bool general;
        double ratio = 0.0;  // the pivot ratio when it does not depend on the order
    };
    Entries diagonal;
    for (int i = 0; i < 50; ++i) diagonal[{i, i}] = 2.0 + i;
    Csc tiny_ratio = spd_grid(5, 4, 3, 1);  // positive, but one pivot of 1e-15 against 7
    for (int q = tiny_ratio.outer[17]; q < tiny_ratio.outer[18]; ++q) {
        // Equation 17 is cut off from the others by zeroing its couplings in both triangles, while
        // the pattern stays. Its pivot is then 7e-15 in any order, about 1e-15 of the largest, yet
        // the system still has an accurate solution for the LU to find.
        if (tiny_ratio.inner[q] != 17) {
            for (int p = tiny_ratio.outer[tiny_ratio.inner[q]]; p < tiny_ratio.outer[tiny_ratio.inner[q] + 1]; ++p)
                if (tiny_ratio.inner[p] == 17) tiny_ratio.values[p] = 0.0;
            tiny_ratio.values[q] = 0.0;
        } else {
            tiny_ratio.values[q] = 7e-15;
        }
    }
    Csc singular = spd_grid(5, 4, 3, 1);
    for (int q = singular.outer[9]; q < singular.outer[10]; ++q) {
        // Row and column 9 are both cleared, diagonal included, so the matrix is exactly singular
        // and the LU must fail as well.
        const int i = singular.inner[q];
        singular.values[q] = 0.0;
        for (int p = singular.outer[i]; p < singular.outer[i + 1]; ++p)
            if (singular.inner[p] == 9) singular.values[p] = 0.0;
    }
    const std::vector<Case> cases = {
        {"positive definite", spd_grid(6, 5, 4, 3), false},
        {"diagonal", to_csc(50, diagonal), false, 2.0 / 51.0},
        {"indefinite", to_csc(2, {{{0, 0}, 1.0}, {{0, 1}, 2.0}, {{1, 0}, 2.0}, {{1, 1}, 1.0}}), true},
        {"zero pivot", to_csc(2, {{{0, 0}, 0.0}, {{0, 1}, 1.0}, {{1, 0}, 1.0}, {{1, 1}, 0.0}}), true},
        {"tiny pivot ratio", tiny_ratio, true},
        {"singular", singular, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> x_true = known_solution(c.a.n);
        const TripletList t = to_triplets(c.a);
        // The one-off factor (CHOLMOD's Cholesky) is the reference.
        const Route once = route_of(c.a.n, t, false, x_true, c.a);
        // The two routes differ in the keep flag alone, so a difference in outcome comes from the
        // solver behind it.
        const Route kept = route_of(c.a.n, t, true, x_true, c.a);
        EXPECT_EQ(kept.refusal, once.refusal);
        if (c.name == "singular") {
            EXPECT_EQ(kept.refusal, "[SINGULAR_OR_MECHANISM] 稀疏 LDLT/LU 分解均失败 ndof=" + std::to_string(c.a.n));
            // A refused route has no solution or diagnostics to compare.
            continue;
        }
        EXPECT_EQ(kept.general, c.general);
        EXPECT_EQ(once.general, c.general);
        EXPECT_LT(max_error(kept.x, x_true), 1e-9);
        if (c.general) {
            // On the LU route the Cholesky figures must read zero, not values left from the
            // refused attempt.
            EXPECT_EQ(kept.pivot_ratio, 0.0);
            EXPECT_EQ(kept.factor_nonzeros, 0u);
        } else {
            // The tiny ratio case, near 1e-15, lies below this bound and goes to the LU; a factor
            // that is kept lies above it.
            EXPECT_GT(kept.pivot_ratio, 1e-14);
            EXPECT_LE(kept.pivot_ratio, 1.0);
            if (c.ratio > 0.0) {
                EXPECT_NEAR(kept.pivot_ratio, c.ratio, 1e-15);
                EXPECT_NEAR(once.pivot_ratio, c.ratio, 1e-15);
            }
            EXPECT_GT(kept.factor_nonzeros, 0u);
        }
    }
}

TEST(SupernodalLlt, TheSparseFactorKeepsOneAnalysisOverASequenceOfValues) {
    // Large enough for a team: the factor's threads follow its operations.
    const Csc big = spd_grid(19, 16, 13, 3);
    // A line of 6,000 equations: above the equations of a shared CHOLMOD
    // factor, but few operations.
    const Csc line = spd_grid(2000, 1, 1, 3);
    struct Case {
        const Csc* a;
        int threads;  // of the factor, with a team of 4
    };
    // The cases hold pointers to the two matrices above, and each round changes its own copy.
    for (const Case& c : {Case{&big, 4}, Case{&line, 1}}) {
        SparseFactor f;
        f.set_keep_analysis(true);
        f.set_threads(4);
        std::vector<double> previous;
        for (int round = 0; round < 3; ++round) {
            Csc a = *c.a;
            // Rounds scale all values by 1.0, 1.1 and 1.2: the values change, the pattern does
            // not, so the first analysis fits all three.
            for (double& v : a.values) v *= 1.0 + 0.1 * round;
            const std::vector<double> x_true = known_solution(a.n);
            ASSERT_TRUE(f.factor(a.n, to_triplets(a), {}, false));
            const SparseSolveDiagnostics d = f.diagnostics();
            EXPECT_FALSE(f.uses_general_solver());
            EXPECT_EQ(d.analysis_reused, round > 0) << round;
            EXPECT_EQ(d.factor_threads, c.threads) << a.n;
            EXPECT_GT(d.min_sparse_relative_pivot, 0.0);
            const std::vector<double> x = f.solve(multiply(a, x_true), {});
            EXPECT_LT(max_error(x, x_true), 1e-12) << round;
            // Read afresh, because d was copied before the solve and the residual belongs to the
            // solve.
            EXPECT_LT(f.diagnostics().relative_residual, 1e-14);
            // Released between rounds, which must not cost the analysis: the next round still
            // expects to reuse it, and the count after three rounds is 1.
            f.release_diagnostics_matrix();
        }
        EXPECT_EQ(f.analyses(), 1u);
    }
}
