#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "results/solution_validation.hpp"
#include "solvers/sparse_solve.hpp"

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
