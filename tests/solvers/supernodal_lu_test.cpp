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
#include "solvers/supernodal_lu.hpp"
#include "csc_fixtures.hpp"

using namespace quellarion;
using namespace quellarion::testing_csc;

namespace {

// Convection-diffusion on an nx x ny x nz grid, dofs unknowns per node coupled
// in a small unsymmetric block: the pattern and the matrix of a 3-D mesh with
// an unsymmetric tangent. With one_way, some couplings have no transpose.
Csc grid(int nx, int ny, int nz, int dofs, bool one_way = false) {
    const int nodes = nx * ny * nz;
    const int n = nodes * dofs;
    std::map<std::pair<int, int>, double> e;
    auto node = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int a = node(i, j, k);
                const int nb[6][3] = {{i - 1, j, k}, {i + 1, j, k}, {i, j - 1, k}, {i, j + 1, k}, {i, j, k - 1}, {i, j, k + 1}};
                for (int d = 0; d < dofs; ++d)
                    for (int c = 0; c < dofs; ++c) e[{a * dofs + d, a * dofs + c}] += d == c ? 7.0 : 0.3 * (d - c + 0.5);
                for (int t = 0; t < 6; ++t) {
                    const auto& p = nb[t];
                    if (p[0] < 0 || p[1] < 0 || p[2] < 0 || p[0] >= nx || p[1] >= ny || p[2] >= nz) continue;
                    const int b = node(p[0], p[1], p[2]);
                    const double wind = t % 2 == 0 ? -1.3 : -0.7;
                    for (int d = 0; d < dofs; ++d) e[{a * dofs + d, b * dofs + d}] += wind;
                }
            }
    if (one_way) {
        for (int r = 0; r + 37 < n; r += 11) e[{r, r + 37}] += 0.05;
    }
    return to_csc(n, e);
}

// An arrow: every leaf couples only to the hub, with a small diagonal, so a
// leaf's front holds its pivot beside a multiplier of 1e4.
Csc arrow(int n) {
    std::map<std::pair<int, int>, double> e;
    const int hub = n - 1;
    for (int i = 0; i < hub; ++i) {
        e[{i, i}] = 1e-4;
        e[{i, hub}] = 1.0;
        e[{hub, i}] = 1.0;
    }
    e[{hub, hub}] = 1.0;
    return to_csc(n, e);
}

// Dense, its diagonal zero: one front whose pivots must all leave the
// diagonal, across its column tiles when n is large.
Csc zero_diagonal(int n) {
    std::map<std::pair<int, int>, double> e;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) e[{i, j}] = i == j ? 0.0 : 1.0 / (1.0 + std::abs(i - j)) + (i < j ? 0.1 : 0.0);
    return to_csc(n, e);
}

// Two dense blocks of `block` unknowns, each coupled to a separator of 10:
// each block is a front of its own above the separator's rows, with pivots
// of size `pivot` beside couplings of 1.
Csc two_blocks(int block, double pivot) {
    std::map<std::pair<int, int>, double> e;
    const int n = 2 * block + 10;
    for (int b = 0; b < 2; ++b) {
        const int at = b * block;
        for (int i = 0; i < block; ++i) {
            for (int j = 0; j < block; ++j)
                e[{at + i, at + j}] = i == j ? pivot : pivot * 0.3 / (1.0 + std::abs(i - j)) * (i < j ? 1.0 : -0.5);
            for (int h = 2 * block; h < n; ++h) {
                e[{at + i, h}] = 1.0 / (1.0 + h - 2 * block);
                e[{h, at + i}] = 0.5;
            }
        }
    }
    for (int h = 2 * block; h < n; ++h) e[{h, h}] = 4.0 * block;
    return to_csc(n, e);
}

}  // namespace

TEST(SupernodalLu, SolvesMeshMatricesToTheirKnownSolution) {
    struct Case {
        std::string name;
        Csc a;
        double error = 1e-12;  // the forward error allowed (the dense one is less well conditioned)
    };
    const std::vector<Case> cases = {
        {"scalar grid", grid(11, 9, 8, 1)},
        {"3 dofs a node", grid(9, 6, 5, 3)},
        {"unsymmetric pattern", grid(10, 7, 6, 2, true)},
        {"a line of nodes", grid(40, 1, 1, 3)},
        {"one equation", to_csc(1, {{{0, 0}, 4.0}})},
        {"fronts in column tiles", grid(15, 12, 11, 3)},
        {"unsymmetric pattern in tiles", grid(14, 12, 10, 3, true)},
        {"pivots across the tiles of one front", zero_diagonal(450), 1e-10},
        {"two tiled fronts below a separator", two_blocks(400, 1.0)},
    };
    for (const Case& c : cases) {
        const std::vector<double> x_true = known_solution(c.a.n);
        const std::vector<double> b = multiply(c.a, x_true);
        for (int threads : {1, 2, 4}) {
            SupernodalLu lu;
            ASSERT_TRUE(lu.analyse(c.a.n, c.a.outer.data(), c.a.inner.data())) << c.name;
            EXPECT_GT(lu.flops_estimate(), 0.0) << c.name;
            ASSERT_TRUE(lu.factor(c.a.values.data(), threads)) << c.name << " threads " << threads;
            EXPECT_GE(lu.nonzeros(), static_cast<std::uint64_t>(c.a.values.size())) << c.name;
            std::vector<double> x(static_cast<std::size_t>(c.a.n));
            const double relative = lu.solve(c.a.values.data(), b.data(), x.data());
            EXPECT_LT(relative, 1e-14) << c.name << " threads " << threads;
            EXPECT_LT(max_error(x, x_true), c.error) << c.name << " threads " << threads;
        }
    }
}

TEST(SupernodalLu, SameThreadsGiveTheSameBitsAndANewMatrixOfThePatternReusesTheAnalysis) {
    Csc a = grid(12, 10, 9, 2);
    const std::vector<double> b = multiply(a, known_solution(a.n));
    SupernodalLu lu;
    ASSERT_TRUE(lu.analyse(a.n, a.outer.data(), a.inner.data()));
    std::vector<double> first(static_cast<std::size_t>(a.n)), again(first.size());
    ASSERT_TRUE(lu.factor(a.values.data(), 4));
    lu.solve(a.values.data(), b.data(), first.data());
    ASSERT_TRUE(lu.factor(a.values.data(), 4));
    lu.solve(a.values.data(), b.data(), again.data());
    EXPECT_EQ(first, again);

    EXPECT_TRUE(lu.analysed_for(a.n, a.outer.data(), a.inner.data()));
    Csc other = grid(12, 10, 9, 2, true);
    EXPECT_FALSE(lu.analysed_for(other.n, other.outer.data(), other.inner.data()));

    // Other values on the same pattern: factored without a new analysis.
    for (double& v : a.values) v *= 1.0 + 1e-3 * std::cos(v);
    const std::vector<double> x_true = known_solution(a.n);
    const std::vector<double> b2 = multiply(a, x_true);
    ASSERT_TRUE(lu.factor(a.values.data(), 2));
    std::vector<double> x(static_cast<std::size_t>(a.n));
    lu.solve(a.values.data(), b2.data(), x.data());
    EXPECT_LT(max_error(x, x_true), 1e-12);
}

TEST(SupernodalLu, TheBitsDoNotDependOnTheThreadCount) {
    // Tiled fronts, fronts in one piece, pivots across tiles, and a factor
    // large enough for the threads to share its solves.
    const std::vector<Csc> cases = {grid(15, 12, 11, 3), grid(12, 10, 9, 2, true), zero_diagonal(450),
                                    grid(19, 16, 13, 3)};
    for (const Csc& a : cases) {
        const std::vector<double> x_true = known_solution(a.n);
        const std::vector<double> b = multiply(a, x_true);
        SupernodalLu lu;
        ASSERT_TRUE(lu.analyse(a.n, a.outer.data(), a.inner.data()));
        std::vector<double> first;
        for (int threads : {1, 2, 3, 4}) {
            ASSERT_TRUE(lu.factor(a.values.data(), threads)) << a.n << " threads " << threads;
            std::vector<double> x(static_cast<std::size_t>(a.n));
            lu.solve(a.values.data(), b.data(), x.data());
            EXPECT_LT(max_error(x, x_true), 1e-10) << a.n << " threads " << threads;
            if (first.empty()) first = x;
            EXPECT_EQ(x, first) << a.n << " threads " << threads;
        }
    }
}

TEST(SupernodalLu, AFactorOnKeptStorageGivesTheBitsOfAFreshOne) {
    // The second factor writes the pages (the factor's and its contributions'
    // pool) that the first left full of its own values.
    for (const Csc& base : {grid(19, 16, 13, 3), grid(12, 10, 9, 2, true)}) {
        Csc other = base;
        for (double& v : other.values) v *= 1.0 + 1e-2 * std::sin(3.0 * v);
        const std::vector<double> b = multiply(other, known_solution(other.n));
        for (int threads : {1, 4}) {
            SupernodalLu kept, fresh;
            kept.set_keep_storage(true);
            ASSERT_TRUE(kept.analyse(base.n, base.outer.data(), base.inner.data()));
            ASSERT_TRUE(fresh.analyse(base.n, base.outer.data(), base.inner.data()));
            ASSERT_TRUE(kept.factor(base.values.data(), threads));
            kept.release_numeric();
            EXPECT_FALSE(kept.factored());
            ASSERT_TRUE(kept.factor(other.values.data(), threads));
            ASSERT_TRUE(fresh.factor(other.values.data(), threads));
            std::vector<double> x(static_cast<std::size_t>(base.n)), y(x.size());
            kept.solve(other.values.data(), b.data(), x.data());
            fresh.solve(other.values.data(), b.data(), y.data());
            EXPECT_EQ(x, y) << base.n << " threads " << threads;
        }
    }
}

TEST(SupernodalLu, PivotsAcrossTheRowsOfOneFront) {
    // Dense with a zero diagonal: one front, whose pivots must leave the diagonal.
    const int n = 60;
    std::map<std::pair<int, int>, double> e;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) e[{i, j}] = i == j ? 0.0 : 1.0 / (1.0 + std::abs(i - j)) + (i < j ? 0.1 : 0.0);
    const Csc a = to_csc(n, e);
    const std::vector<double> x_true = known_solution(n);
    const std::vector<double> b = multiply(a, x_true);
    SupernodalLu lu;
    ASSERT_TRUE(lu.analyse(n, a.outer.data(), a.inner.data()));
    ASSERT_TRUE(lu.factor(a.values.data(), 1));
    std::vector<double> x(static_cast<std::size_t>(n));
    EXPECT_LT(lu.solve(a.values.data(), b.data(), x.data()), 1e-14);
    EXPECT_LT(max_error(x, x_true), 1e-11);
}

TEST(SupernodalLu, RefusesAPivotBelowTheThresholdAndASingularMatrix) {
    const Csc weak = arrow(300);
    SupernodalLu lu;
    ASSERT_TRUE(lu.analyse(weak.n, weak.outer.data(), weak.inner.data()));
    EXPECT_FALSE(lu.factor(weak.values.data(), 1));
    EXPECT_FALSE(lu.factored());
    EXPECT_EQ(lu.nonzeros(), 0u);

    // A zero column.
    Csc singular = grid(6, 5, 4, 1);
    for (int q = singular.outer[7]; q < singular.outer[8]; ++q) singular.values[q] = 0.0;
    for (int threads : {1, 4}) {
        SupernodalLu s;
        ASSERT_TRUE(s.analyse(singular.n, singular.outer.data(), singular.inner.data()));
        EXPECT_FALSE(s.factor(singular.values.data(), threads)) << threads;
    }

    // The same in fronts factored in column tiles: pivots of 1e-4 against
    // couplings of 1 to the separator, and a zero column in a block.
    const Csc weak_tiles = two_blocks(400, 1e-4);
    Csc singular_tiles = two_blocks(400, 1.0);
    for (int q = singular_tiles.outer[250]; q < singular_tiles.outer[251]; ++q) singular_tiles.values[q] = 0.0;
    for (const Csc* a : std::vector<const Csc*>{&weak_tiles, &singular_tiles}) {
        for (int threads : {1, 4}) {
            SupernodalLu s;
            ASSERT_TRUE(s.analyse(a->n, a->outer.data(), a->inner.data()));
            EXPECT_FALSE(s.factor(a->values.data(), threads)) << threads;
            EXPECT_FALSE(s.factored());
        }
    }
    // With pivots of 1 it factors.
    const Csc fine = two_blocks(400, 1.0);
    SupernodalLu s;
    ASSERT_TRUE(s.analyse(fine.n, fine.outer.data(), fine.inner.data()));
    EXPECT_TRUE(s.factor(fine.values.data(), 4));
}

TEST(SupernodalLu, TheSparseFactorSolvesWhatAFrontRefusesWithTheGeneralLu) {
    // Large enough for the multifrontal LU; the arrow's fronts refuse their
    // pivots and the general LU solves it all the same.
    const Csc a = arrow(5000);
    const std::vector<double> x_true = known_solution(a.n);
    const std::vector<double> b = multiply(a, x_true);
    SparseFactor f;
    f.set_keep_analysis(true);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(f.factor(a.n, to_triplets(a), {}, true));
        EXPECT_TRUE(f.uses_general_solver());
        const std::vector<double> x = f.solve(b, {});
        EXPECT_LT(max_error(x, x_true), 1e-9) << round;
    }
    // The multifrontal analysis is made once, and so is the general one.
    EXPECT_EQ(f.analyses(), 2u);

    const Csc g = grid(17, 16, 15, 1, true);
    ASSERT_GE(g.n, 4000);
    const std::vector<double> gx = known_solution(g.n);
    SparseFactor h;
    ASSERT_TRUE(h.factor(g.n, to_triplets(g), {}, true));
    EXPECT_LT(max_error(h.solve(multiply(g, gx), {}), gx), 1e-12);
    EXPECT_LT(h.diagnostics().relative_residual, 1e-14);
    EXPECT_GT(h.diagnostics().lu_nonzeros, 0u);

    // A singular matrix is refused as before.
    Csc s = grid(17, 16, 15, 1);
    for (int q = s.outer[100]; q < s.outer[101]; ++q) s.values[q] = 0.0;
    SparseFactor z;
    try {
        z.factor(s.n, to_triplets(s), {}, true);
        ADD_FAILURE() << "no refusal";
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
        EXPECT_EQ(std::string(e.what()), "[SINGULAR_OR_MECHANISM] 稀疏 LU 分解失败 ndof=" + std::to_string(s.n));
    }
}
