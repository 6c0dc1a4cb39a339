#include <gtest/gtest.h>

#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "results/solution_validation.hpp"
#include "solvers/sparse_solve.hpp"
#include "solvers/triplet_columns.hpp"
#include "support/test_support.hpp"

using namespace quellarion;

namespace {

// 1-D chain of springs k between n DOFs, plus a spring to ground at DOF 0.
TripletList chain(int n, double k) {
    TripletList t;
    t.push_back({0, 0, k});
    for (int i = 0; i + 1 < n; ++i) {
        t.push_back({i, i, k});
        t.push_back({i + 1, i + 1, k});
        t.push_back({i, i + 1, -k});
        t.push_back({i + 1, i, -k});
    }
    return t;
}

SolutionErrorCode code_of(const std::function<void()>& f, std::string* what = nullptr) {
    try {
        f();
    } catch (const SolutionValidationError& e) {
        if (what) *what = e.what();
        return e.code;
    }
    ADD_FAILURE() << "no SolutionValidationError";
    return SolutionErrorCode::NONFINITE_RESULT;
}

}  // namespace

TEST(SparseFactor, DuplicatesAreSummedAndSolutionMatchesHandComputed) {
    // Same chain, every entry split in three triplets.
    TripletList split;
    for (const Triplet& t : chain(4, 6.0)) {
        for (int r = 0; r < 3; ++r) split.push_back({t.row, t.col, t.value / 3.0});
    }
    SparseFactor f;
    ASSERT_TRUE(f.factor(4, split, {}, false));
    EXPECT_TRUE(f.valid());
    EXPECT_FALSE(f.uses_general_solver());
    const auto d = f.diagnostics();
    EXPECT_EQ(d.triplets, split.size());
    EXPECT_EQ(d.matrix_nonzeros, 10u);
    EXPECT_GE(d.factor_nonzeros, 4u);
    EXPECT_GT(d.min_sparse_relative_pivot, 1e-14);
    EXPECT_LE(d.min_sparse_relative_pivot, 1.0);
    // Unit load at the free end of a grounded chain: u_i = (i + 1) / k.
    const auto u = f.solve({0, 0, 0, 1.0}, {});
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(u[i], (i + 1) / 6.0, 1e-12);
    EXPECT_LE(f.diagnostics().relative_residual, 1e-12);
}

TEST(SparseFactor, PrescribedDofsAreLiftedAndExact) {
    // Free DOF 1 coupled to prescribed DOF 0 (value g) through -k: k u1 = f + k g.
    SparseFactor f;
    TripletList t = {{0, 0, 5.0}, {1, 1, 5.0}, {0, 1, -5.0}, {1, 0, -5.0}, {1, 1, 5.0}};
    ASSERT_TRUE(f.factor(3, t, {0, 2}, false));  // DOF 2 has no triplets at all
    const auto u = f.solve({100.0, 10.0, 7.0}, {0.4, -3.0});
    EXPECT_DOUBLE_EQ(u[0], 0.4);
    EXPECT_DOUBLE_EQ(u[2], -3.0);
    EXPECT_NEAR(u[1], (10.0 + 5.0 * 0.4) / 10.0, 1e-14);
}

TEST(SparseFactor, DofListedTwiceTakesTheLaterValue) {
    SparseFactor f;
    ASSERT_TRUE(f.factor(2, {{1, 1, 2.0}}, {0, 0}, false));
    EXPECT_DOUBLE_EQ(f.solve({0.0, 2.0}, {1.0, 9.0})[0], 9.0);
}

TEST(SparseFactor, OutOfRangeTripletsIgnoredEvenWhenNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TripletList t = chain(3, 1.0);
    t.push_back({3, 0, nan});
    t.push_back({0, -1, nan});
    SparseFactor f;
    EXPECT_TRUE(f.factor(3, t, {}, false));
}

TEST(SparseFactor, RefusalTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int ndof;
        TripletList trips;
        bool general;
        SolutionErrorCode code;
        const char* text;
    };
    TripletList with_nan = chain(3, 1.0);
    with_nan.push_back({2, 1, nan});
    TripletList free_dof = chain(2, 1.0);  // DOF 2 without stiffness
    const std::vector<Case> cases = {
        {"nan inside", 3, with_nan, false, SolutionErrorCode::NONFINITE_RESULT,
         "稀疏刚度矩阵含非有限项 row=2 col=1"},
        {"mechanism", 3, free_dof, false, SolutionErrorCode::SINGULAR_OR_MECHANISM,
         "稀疏 LDLT/LU 分解均失败 ndof=3"},
        {"mechanism general", 3, free_dof, true, SolutionErrorCode::SINGULAR_OR_MECHANISM,
         "稀疏 LU 分解失败 ndof=3"},
    };
    for (const auto& c : cases) {
        SparseFactor f;
        std::string what;
        EXPECT_EQ(code_of([&] { f.factor(c.ndof, c.trips, {}, c.general); }, &what), c.code) << c.name;
        EXPECT_NE(what.find(c.text), std::string::npos) << c.name << ": " << what;
        EXPECT_FALSE(f.valid()) << c.name;
        EXPECT_THROW(f.solve(std::vector<double>(c.ndof, 0.0), {}), std::runtime_error) << c.name;
    }
}

TEST(SparseFactor, TinyPivotRatioFallsBackToLu) {
    // Symmetric, indefinite, with pivots 1 and -1e-15.
    SparseFactor f;
    ASSERT_TRUE(f.factor(2, {{0, 0, 1.0}, {1, 1, -1e-15}}, {}, false));
    EXPECT_TRUE(f.uses_general_solver());
    EXPECT_EQ(f.diagnostics().min_sparse_relative_pivot, 0.0);
    EXPECT_EQ(f.diagnostics().factor_nonzeros, 0u);
    const auto u = f.solve({1.0, -1e-15}, {});
    EXPECT_NEAR(u[0], 1.0, 1e-12);
    EXPECT_NEAR(u[1], 1.0, 1e-9);
}

TEST(SparseFactor, UnsymmetricRefusedUnlessGeneral) {
    const TripletList t = {{0, 0, 4.0}, {1, 1, 3.0}, {1, 0, 1.0}, {0, 1, 2.0}};
    SparseFactor sym;
    ASSERT_TRUE(sym.factor(2, t, {}, false));
    EXPECT_EQ(code_of([&] { sym.solve({1.0, 1.0}, {}); }), SolutionErrorCode::RESIDUAL_OUT_OF_RANGE);
    EXPECT_GT(sym.diagnostics().relative_residual, 1e-8);

    SparseFactor gen;
    ASSERT_TRUE(gen.factor(2, t, {}, true));
    EXPECT_TRUE(gen.uses_general_solver());
    const auto u = gen.solve({6.0, 4.0}, {});  // [4 2; 1 3] u = (6, 4) -> (1, 1)
    EXPECT_NEAR(u[0], 1.0, 1e-13);
    EXPECT_NEAR(u[1], 1.0, 1e-13);
}

TEST(SparseFactor, NonFiniteRightHandSideRefused) {
    SparseFactor f;
    ASSERT_TRUE(f.factor(2, chain(2, 1.0), {}, false));
    std::string what;
    EXPECT_EQ(code_of([&] { f.solve({0.0, std::numeric_limits<double>::infinity()}, {}); }, &what),
              SolutionErrorCode::NONFINITE_RESULT);
    EXPECT_NE(what.find("稀疏右端项含非有限值 dof=1"), std::string::npos);
    EXPECT_TRUE(f.valid());
}

TEST(SparseFactor, ReleaseAndMoveLeaveNoUsableState) {
    SparseFactor f;
    ASSERT_TRUE(f.factor(2, chain(2, 1.0), {}, false));
    SparseFactor g(std::move(f));
    EXPECT_FALSE(f.valid());  // NOLINT: moved-from state is specified
    EXPECT_EQ(f.diagnostics().triplets, 0u);
    EXPECT_THROW(f.solve({0, 0}, {}), std::runtime_error);
    EXPECT_TRUE(g.valid());
    g.release_diagnostics_matrix();
    EXPECT_FALSE(g.valid());
    EXPECT_THROW(g.solve({0, 0}, {}), std::runtime_error);
    // A failed factor after a good one leaves nothing usable.
    SparseFactor h;
    ASSERT_TRUE(h.factor(2, chain(2, 1.0), {}, false));
    EXPECT_ANY_THROW(h.factor(3, chain(2, 1.0), {}, false));
    EXPECT_THROW(h.solve({0, 0, 0}, {}), std::runtime_error);
}

// What a released factor keeps is its analysis only: the matrix's values
// and rows, and the entries held for the right-hand side, go back to the heap
// for the next assembly.
TEST(SparseFactor, ReleasedFactorHoldsNoMatrix) {
    if (qlr_test::kSanitized) GTEST_SKIP() << "the sanitizer's allocator counts its own heap";
    const int n = 200000;
    TripletList t = chain(n, 1.0);
    const std::vector<int> prescribed = {0, n / 2};
    SparseFactor f;
    const std::size_t before = mallinfo2().uordblks;
    ASSERT_TRUE(f.factor(n, std::move(t), prescribed, false));
    const std::size_t factored = mallinfo2().uordblks;
    f.release_diagnostics_matrix();
    const std::size_t released = mallinfo2().uordblks;
    // The matrix alone: 3 n entries of 12 bytes; the mask and the list of
    // prescribed DOFs stay.
    const std::size_t size = static_cast<std::size_t>(n);
    ASSERT_GT(factored, before + 36u * size);
    EXPECT_LT(released, before + 4u * size) << "bytes held after release: " << released - before;
}

TEST(SparseFactor, ZeroSystemHasZeroResidual) {
    SparseFactor f;
    ASSERT_TRUE(f.factor(3, chain(3, 2.0), {}, false));
    const auto u = f.solve({0, 0, 0}, {});
    for (double v : u) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(f.diagnostics().relative_residual, 0.0);
}

TEST(SparseFactor, LargerChainUsesParallelSortAndMatchesDirect) {
    const int n = 3000;
    SparseFactor f;
    ASSERT_TRUE(f.factor(n, chain(n, 2.0), {}, false));
    std::vector<double> rhs(n, 0.0);
    rhs[n - 1] = 1.0;
    const auto u = solve_sparse_cg(n, chain(n, 2.0), rhs, {}, {});
    const auto v = f.solve(rhs, {});
    for (int i = 0; i < n; i += 500) {
        EXPECT_NEAR(u[i], (i + 1) / 2.0, 1e-6);  // condition number ~ n^2
        EXPECT_EQ(u[i], v[i]);
    }
}

TEST(SparseFactor, PrescribedDofWithoutValueRefused) {
    SparseFactor f;
    ASSERT_TRUE(f.factor(3, chain(3, 1.0), {0, 2}, false));
    try {
        f.solve({0, 0, 0}, {0.5});
        FAIL() << "a prescribed DOF without a value was held at 0";
    } catch (const MissingPrescribedValue& e) {
        EXPECT_EQ(e.dof, 2);
    }
}

TEST(SparseFactor, FactorThreadsShareTheSupernodalTeam) {
    struct Case {
        int requested;
        int expected;
    };
    for (const Case c : std::vector<Case>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {8, 4}, {64, 4}}) {
        EXPECT_EQ(factor_thread_count(c.requested), c.expected) << c.requested;
    }
    const int previous = omp_get_max_threads();
    omp_set_num_threads(2);
    EXPECT_EQ(factor_thread_count(0), 2);
    omp_set_num_threads(8);
    EXPECT_EQ(factor_thread_count(0), 4);
    omp_set_num_threads(previous);
}

// An unsymmetric chain: the coupling to the next DOF is weaker than the one
// to the previous, so only the general factorisation takes it.
static TripletList unsymmetric_chain(int n) {
    TripletList t;
    for (int i = 0; i < n; ++i) t.push_back({i, i, 4.0});
    for (int i = 0; i + 1 < n; ++i) {
        t.push_back({i, i + 1, -1.0});
        t.push_back({i + 1, i, -1.5});
    }
    return t;
}

TEST(SparseFactor, SmallLuRunsOnOneThreadWhateverTheTeamAndGivesTheSameBits) {
    // Above the equations where the team is shared, but with a trivial flop
    // count: the LU must not take the team.
    const int n = 6000;
    std::vector<double> rhs(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; i += 7) rhs[static_cast<std::size_t>(i)] = 1.0 + 1e-3 * i;
    const int previous = omp_get_max_threads();
    omp_set_num_threads(8);
    std::vector<std::vector<double>> solutions;
    for (int threads : {1, 4}) {
        SparseFactor f;
        f.set_threads(threads);
        ASSERT_TRUE(f.factor(n, unsymmetric_chain(n), {}, true));
        ASSERT_TRUE(f.uses_general_solver());
        const SparseSolveDiagnostics d = f.diagnostics();
        EXPECT_EQ(d.factor_threads, 1) << threads;
        // A tridiagonal matrix fills nothing: L and U hold its own entries
        // and the zeros of the fronts that join its columns in small groups.
        EXPECT_GE(d.lu_nonzeros, static_cast<std::uint64_t>(3 * n - 2));
        EXPECT_LE(d.lu_nonzeros, static_cast<std::uint64_t>(20 * n));
        // Some hundred operations a column: far too few to share.
        EXPECT_GT(d.lu_flops, 0.0);
        EXPECT_LE(d.lu_flops, 500.0 * n);
        solutions.push_back(f.solve(rhs, {}));
    }
    // The Cholesky of a symmetric chain of the same size is as trivial: it
    // too stays on one thread.
    SparseFactor llt;
    llt.set_threads(4);
    ASSERT_TRUE(llt.factor(n, chain(n, 2.0), {}, false));
    EXPECT_EQ(llt.diagnostics().factor_threads, 1);
    EXPECT_EQ(llt.diagnostics().lu_flops, 0.0);
    omp_set_num_threads(previous);
    ASSERT_EQ(solutions[0].size(), solutions[1].size());
    EXPECT_EQ(std::memcmp(solutions[0].data(), solutions[1].data(), solutions[0].size() * sizeof(double)), 0);
}

TEST(SparseFactor, LuTakesTheTeamOnlyForLargeFactorisations) {
    struct Case {
        int threads;
        double flops;
        int expected;
    };
    for (const Case c : std::vector<Case>{{4, 0.0, 1}, {4, 1.3e9, 1}, {4, 1.9e10, 1}, {4, 7e10, 4},
                                          {2, 7e10, 2}, {1, 7e10, 1}}) {
        EXPECT_EQ(lu_thread_count(c.threads, c.flops), c.expected) << c.threads << " " << c.flops;
    }
}

// A chain whose triplets are split into thousands of pieces (so that the
// counting build cuts them into several ranges), shuffled by a fixed rule,
// with prescribed DOFs and ignored out-of-range entries.
static TripletList split_chain(int n, int pieces) {
    TripletList whole = chain(n, 3.0);
    TripletList t;
    t.reserve(whole.size() * static_cast<std::size_t>(pieces) + 2);
    for (int p = 0; p < pieces; ++p) {
        for (std::size_t k = 0; k < whole.size(); ++k) {
            const Triplet& w = whole[(k * 7919 + static_cast<std::size_t>(p)) % whole.size()];
            t.push_back({w.row, w.col, w.value / pieces * (1.0 + 1e-3 * ((p % 3) - 1))});
        }
    }
    t.push_back({n, 0, std::numeric_limits<double>::quiet_NaN()});
    t.push_back({0, n + 5, 1.0});
    return t;
}

TEST(SparseFactor, CountingBuildGivesTheSameBitsForAnyThreadCount) {
    const int n = 2000;
    const TripletList t = split_chain(n, 50);  // about 400,000 entries
    ASSERT_GT(t.size(), 5u * 65536u);
    const std::vector<int> prescribed = {0, 7, n - 1};
    const std::vector<double> values = {0.0, 0.25, -1.5};
    std::vector<double> rhs(n, 0.0);
    for (int i = 0; i < n; i += 13) rhs[static_cast<std::size_t>(i)] = 1.0 + i * 1e-3;
    const int previous = omp_get_max_threads();
    std::vector<std::vector<double>> solutions;
    std::vector<std::uint64_t> nonzeros;
    for (int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        SparseFactor f;
        f.set_threads(1);
        ASSERT_TRUE(f.factor(n, t, prescribed, false)) << threads;
        solutions.push_back(f.solve(rhs, values));
        nonzeros.push_back(f.diagnostics().matrix_nonzeros);
    }
    omp_set_num_threads(previous);
    for (std::size_t k = 1; k < solutions.size(); ++k) {
        EXPECT_EQ(nonzeros[k], nonzeros[0]);
        ASSERT_EQ(solutions[k].size(), solutions[0].size());
        for (std::size_t i = 0; i < solutions[0].size(); ++i) {
            ASSERT_EQ(std::memcmp(&solutions[k][i], &solutions[0][i], sizeof(double)), 0) << k << " " << i;
        }
    }
    EXPECT_EQ(solutions[0][7], 0.25);
    EXPECT_EQ(solutions[0][static_cast<std::size_t>(n) - 1], -1.5);
}

TEST(SparseFactor, FirstNonFiniteEntryInInputOrderIsNamedForAnyThreadCount) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TripletList t = split_chain(1000, 100);  // about 400,000 entries
    const TripletList clean = t;
    // Later in the list, in another range: 5/6 then 2/3 at one third.
    t[t.size() * 5 / 6] = {5, 6, std::numeric_limits<double>::infinity()};
    t[t.size() / 3] = {2, 3, nan};
    // The same rows and columns as the clean list, whose conversion a kept
    // factor holds: only values turn non-finite.
    TripletList values_only = clean;
    values_only[t.size() * 5 / 6].value = std::numeric_limits<double>::infinity();
    values_only[t.size() / 3].value = nan;
    const std::string named = "稀疏刚度矩阵含非有限项 row=" + std::to_string(clean[t.size() / 3].row) +
                              " col=" + std::to_string(clean[t.size() / 3].col);
    const int previous = omp_get_max_threads();
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        SparseFactor f;
        std::string what;
        EXPECT_EQ(code_of([&] { f.factor(1000, t, {}, false); }, &what), SolutionErrorCode::NONFINITE_RESULT);
        EXPECT_NE(what.find("稀疏刚度矩阵含非有限项 row=2 col=3"), std::string::npos) << threads << ": " << what;

        SparseFactor kept;
        kept.set_keep_analysis(true);
        ASSERT_TRUE(kept.factor(1000, clean, {}, false));
        EXPECT_EQ(code_of([&] { kept.factor(1000, values_only, {}, false); }, &what),
                  SolutionErrorCode::NONFINITE_RESULT);
        EXPECT_NE(what.find(named), std::string::npos) << threads << ": " << what;
    }
    omp_set_num_threads(previous);
}

namespace {

// Grid Laplacian of g x g DOFs with springs to ground; `scale` varies the
// values, `extra` couples the first and the last DOF (another pattern).
TripletList grid(int g, double scale, bool extra = false) {
    TripletList t;
    const auto id = [g](int i, int j) { return i + g * j; };
    for (int j = 0; j < g; ++j) {
        for (int i = 0; i < g; ++i) {
            const int a = id(i, j);
            t.push_back({a, a, 0.1 + 0.01 * scale * ((a * 7) % 5)});
            for (const int b : {i + 1 < g ? id(i + 1, j) : -1, j + 1 < g ? id(i, j + 1) : -1}) {
                if (b < 0) continue;
                const double k = scale * (1.0 + 0.1 * ((a + b) % 3));
                t.push_back({a, a, k});
                t.push_back({b, b, k});
                t.push_back({a, b, -k});
                t.push_back({b, a, -k});
            }
        }
    }
    if (extra) {
        const int last = g * g - 1;
        t.push_back({0, 0, 0.5});
        t.push_back({last, last, 0.5});
        t.push_back({0, last, -0.5});
        t.push_back({last, 0, -0.5});
    }
    return t;
}

struct Solved {
    std::vector<double> u;
    bool reused = false;
};

Solved solve_with(SparseFactor& f, int n, const TripletList& t, const std::vector<int>& prescribed) {
    EXPECT_TRUE(f.factor(n, t, prescribed, false));
    std::vector<double> rhs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) rhs[static_cast<std::size_t>(i)] = std::sin(0.37 * i);
    Solved s;
    s.reused = f.diagnostics().analysis_reused;
    s.u = f.solve(rhs, std::vector<double>(prescribed.size(), 0.25));
    return s;
}

}  // namespace

TEST(SparseFactor, KeptAnalysisServesOnlyTheSamePatternAndGivesTheSameBits) {
    const int g = 40, n = g * g;
    const std::vector<int> none, fixed = {0, 17, n - 1};
    struct Factorisation {
        const char* name;
        TripletList triplets;
        std::vector<int> prescribed;
        bool reused;  // with the one before it in the sequence
    };
    const Factorisation sequence[] = {
        {"first", grid(g, 1.0), none, false},
        {"new values, same pattern", grid(g, 3.0), none, true},
        {"again", grid(g, 0.5), none, true},
        {"an added coupling", grid(g, 2.0, true), none, false},
        {"same again", grid(g, 1.5, true), none, true},
        {"prescribed DOFs change the pattern", grid(g, 1.5, true), fixed, false},
        {"and keep it", grid(g, 4.0, true), fixed, true},
    };
    SparseFactor kept;
    kept.set_keep_analysis(true);
    for (const Factorisation& f : sequence) {
        SCOPED_TRACE(f.name);
        // A factor of its own analysis, and the one-off factor (another
        // Cholesky, so the same solution to round-off).
        SparseFactor fresh, once;
        fresh.set_keep_analysis(true);
        const Solved expected = solve_with(fresh, n, f.triplets, f.prescribed);
        EXPECT_FALSE(expected.reused);
        const Solved got = solve_with(kept, n, f.triplets, f.prescribed);
        EXPECT_EQ(got.reused, f.reused);
        ASSERT_EQ(got.u.size(), expected.u.size());
        EXPECT_EQ(std::memcmp(got.u.data(), expected.u.data(), got.u.size() * sizeof(double)), 0);
        const Solved one_off = solve_with(once, n, f.triplets, f.prescribed);
        double difference = 0.0, largest = 0.0;
        for (std::size_t i = 0; i < got.u.size(); ++i) {
            difference = std::max(difference, std::abs(got.u[i] - one_off.u[i]));
            largest = std::max(largest, std::abs(one_off.u[i]));
        }
        EXPECT_LE(difference, 1e-10 * largest);
        // The factorisation goes, the order stays.
        kept.release_diagnostics_matrix();
        EXPECT_FALSE(kept.valid());
        EXPECT_THROW(kept.solve(std::vector<double>(n, 1.0), {}), std::runtime_error);
    }

    // An LU factorisation in between drops the analysis.
    ASSERT_TRUE(kept.factor(n, grid(g, 1.0), none, true));
    EXPECT_FALSE(solve_with(kept, n, grid(g, 1.0), none).reused);
    EXPECT_TRUE(solve_with(kept, n, grid(g, 2.0), none).reused);

    // Without the setting nothing is kept.
    SparseFactor plain;
    solve_with(plain, n, grid(g, 1.0), none);
    EXPECT_FALSE(solve_with(plain, n, grid(g, 2.0), none).reused);
}

namespace {

// The converted matrix's pattern of a triplet list: every entry in a free row
// and column, a unit diagonal for each prescribed DOF.
void converted_pattern(const TripletList& t, int n, const std::vector<int>& prescribed, ColumnPattern& p) {
    std::vector<unsigned char> held(static_cast<std::size_t>(n), 0);
    for (const int d : prescribed) held[static_cast<std::size_t>(d)] = 1;
    std::vector<std::vector<int>> columns(static_cast<std::size_t>(n));
    for (const Triplet& e : t) {
        if (!held[e.row] && !held[e.col]) columns[static_cast<std::size_t>(e.col)].push_back(e.row);
    }
    p.starts.assign(1, 0);
    p.rows.clear();
    for (int c = 0; c < n; ++c) {
        std::vector<int>& rows = columns[static_cast<std::size_t>(c)];
        if (held[c]) rows = {c};
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        p.rows.insert(p.rows.end(), rows.begin(), rows.end());
        p.starts.push_back(static_cast<int>(p.rows.size()));
    }
}

}  // namespace

// An analysis found beforehand serves the factor whose matrix has exactly
// the foreseen pattern, and gives the bits of the factor's own; any other
// foresight falls away.
TEST(SparseFactor, ForeseenAnalysisServesOnlyItsOwnPatternAndGivesTheSameBits) {
    const int g = 40, n = g * g;
    // Neither end of the added coupling: it stays in the matrix.
    const std::vector<int> prescribed = {17, 33, n - 2};
    const TripletList matrix = grid(g, 1.5, true);
    struct Case {
        const char* name;
        std::function<bool(ColumnPattern&)> make;
        bool serves;
    };
    const Case cases[] = {
        {"the matrix's own pattern",
         [&](ColumnPattern& p) {
             converted_pattern(matrix, n, prescribed, p);
             return true;
         },
         true},
        {"the pattern without one coupling",
         [&](ColumnPattern& p) {
             converted_pattern(grid(g, 1.5, false), n, prescribed, p);
             return true;
         },
         false},
        {"another size",
         [&](ColumnPattern& p) {
             converted_pattern(grid(g - 1, 1.5, true), (g - 1) * (g - 1), {0}, p);
             return true;
         },
         false},
        {"given up", [](ColumnPattern&) { return false; }, false},
        {"failed on the way", [](ColumnPattern&) -> bool { throw std::bad_alloc(); }, false},
    };
    for (const bool keep : {false, true}) {
        SparseFactor own;
        own.set_keep_analysis(keep);
        const Solved expected = solve_with(own, n, matrix, prescribed);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", analysis kept" : ""));
            SparseFactor f;
            f.set_keep_analysis(keep);
            f.foresee_analysis(c.make);
            const Solved got = solve_with(f, n, matrix, prescribed);
            EXPECT_EQ(f.diagnostics().analysis_foreseen, c.serves);
            EXPECT_EQ(f.analyses(), 1u);
            ASSERT_EQ(got.u.size(), expected.u.size());
            EXPECT_EQ(std::memcmp(got.u.data(), expected.u.data(), got.u.size() * sizeof(double)), 0);
            // The next factor of the pattern keeps it or analyses anew, as without.
            const Solved again = solve_with(f, n, grid(g, 2.5, true), prescribed);
            EXPECT_EQ(again.reused, keep);
            EXPECT_FALSE(f.diagnostics().analysis_foreseen);
        }
    }
    // Dropped, a foresight serves no factor.
    SparseFactor dropped;
    dropped.foresee_analysis(cases[0].make);
    dropped.drop_foresight();
    solve_with(dropped, n, matrix, prescribed);
    EXPECT_FALSE(dropped.diagnostics().analysis_foreseen);
}

// A Newton sequence's multifrontal LU reports its own residual test of the
// solution; the one-off factor measures it again. Both take the same
// solution, and both figures are the round-off of one solve.
TEST(SparseFactor, KeptLuReportsItsOwnResidualTest) {
    const int n = 3000;
    std::vector<double> rhs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) rhs[static_cast<std::size_t>(i)] = std::cos(0.1 * i);
    const std::vector<int> prescribed = {5, 1200};
    std::vector<double> solutions[2];
    double residuals[2] = {1.0, 1.0};
    for (const bool keep : {false, true}) {
        SparseFactor f;
        f.set_keep_analysis(keep);
        ASSERT_TRUE(f.factor(n, unsymmetric_chain(n), prescribed, true));
        ASSERT_TRUE(f.uses_general_solver());
        solutions[keep] = f.solve(rhs, {0.5, -0.25});
        residuals[keep] = f.diagnostics().relative_residual;
    }
    ASSERT_EQ(solutions[0].size(), solutions[1].size());
    EXPECT_EQ(std::memcmp(solutions[0].data(), solutions[1].data(), solutions[0].size() * sizeof(double)), 0);
    for (const double r : residuals) {
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1e-14);
    }
}
