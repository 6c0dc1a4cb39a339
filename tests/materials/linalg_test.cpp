#include "materials/linalg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "results/solution_validation.hpp"

namespace quellarion {
namespace {

TEST(Inv3, RefusesNearSingularAndKeepsOutput) {
    // det = 1e-31 fails, 1e-30 succeeds.
    Mat3 a{{{1e-31, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Mat3 out{{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}};
    EXPECT_FALSE(inv3(a, out));
    EXPECT_EQ(out[1][1], 7.0);
    a[0][0] = 1e-30;
    EXPECT_TRUE(inv3(a, out));
    EXPECT_DOUBLE_EQ(out[0][0], 1e30);
}

TEST(Inv3, InverseTimesMatrixIsIdentity) {
    const Mat3 a{{{4, 1, 2}, {0.5, 3, -1}, {2, -2, 5}}};
    Mat3 inv{};
    ASSERT_TRUE(inv3(a, inv));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[i][k] * inv[k][j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
        }
    double flat[9], flat_inv[9];
    for (int i = 0; i < 9; ++i) flat[i] = a[i / 3][i % 3];
    ASSERT_TRUE(inv3(flat, flat_inv));
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(flat_inv[i], inv[i / 3][i % 3]);
}

TEST(Inv6, ZeroColumnFailsPermutationExact) {
    double a[36] = {}, out[36];
    for (int i = 1; i < 6; ++i) a[6 * i + i] = 1.0;
    out[0] = 42;
    EXPECT_FALSE(inv6(a, out));
    EXPECT_EQ(out[0], 42);
    // permutation: row i has a 1 in column (i + 2) mod 6
    double p[36] = {};
    for (int i = 0; i < 6; ++i) p[6 * i + (i + 2) % 6] = 1.0;
    ASSERT_TRUE(inv6(p, out));
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(out[6 * i + j], p[6 * j + i]);
}

TEST(Eigvalsh3, DiagonalAndCoupled) {
    double ev[3];
    eigvalsh3(Mat3{{{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}}, ev);
    EXPECT_EQ(ev[0], 1);
    EXPECT_EQ(ev[1], 2);
    EXPECT_EQ(ev[2], 3);
    eigvalsh3(Mat3{{{2, 1, 0}, {1, 2, 0}, {0, 0, 5}}}, ev);
    EXPECT_NEAR(ev[0], 1, 1e-13);
    EXPECT_NEAR(ev[1], 3, 1e-13);
    EXPECT_NEAR(ev[2], 5, 1e-13);
    eigvalsh3(Mat3{{{4, 1, -2}, {1, 3, 0.5}, {-2, 0.5, 1}}}, ev);
    // trace and determinant are invariants
    EXPECT_NEAR(ev[0] + ev[1] + ev[2], 8.0, 1e-12);
    EXPECT_NEAR(ev[0] * ev[1] * ev[2], det3(Mat3{{{4, 1, -2}, {1, 3, 0.5}, {-2, 0.5, 1}}}),
                1e-12);
}

TEST(Mises6, UniaxialAndShear) {
    const double u[6] = {-5, 0, 0, 0, 0, 0};
    const double s[6] = {0, 0, 0, 2, 0, 0};
    EXPECT_DOUBLE_EQ(mises6(u), 5.0);
    EXPECT_DOUBLE_EQ(mises6(s), 2.0 * std::sqrt(3.0));
}

Matrix mat(int n, std::initializer_list<double> v) { return Matrix{n, n, std::vector<double>(v)}; }

TEST(SolveDense, SolvesWithPivoting) {
    EXPECT_EQ(solve_dense(mat(1, {4}), {2}), std::vector<double>{0.5});
    EXPECT_TRUE(solve_dense(Matrix{}, {}).empty());
    // zero leading entry needs a row swap
    const auto x = solve_dense(mat(3, {0, 2, 1, 1, 1, 1, 2, 1, 3}), {5, 5, 12});
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NEAR(x[0], 1, 1e-14);
    EXPECT_NEAR(x[1], 1, 1e-14);
    EXPECT_NEAR(x[2], 3, 1e-14);
}

TEST(SolveDense, CallerMatrixSurvives) {
    Matrix K = mat(2, {2, 1, 1, 3});
    std::vector<double> f{1, 2};
    solve_dense(K, f);
    EXPECT_EQ(K.data, (std::vector<double>{2, 1, 1, 3}));
    EXPECT_EQ(f, (std::vector<double>{1, 2}));
}

TEST(SolveDense, SizeMismatch) {
    try {
        solve_dense(Matrix{2, 3, std::vector<double>(6, 1.0)}, {1, 2});
        FAIL();
    } catch (const SolutionValidationError&) {
        FAIL() << "wrong type";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "solve_dense: 维度不一致");
    }
    EXPECT_THROW(solve_dense(mat(2, {1, 0, 0, 1}), {1}), std::runtime_error);
    // data shorter than rows x cols must not be read past its end
    EXPECT_THROW(solve_dense(Matrix{2, 2, {1, 0, 0}}, {1, 1}), std::runtime_error);
}

TEST(SolveDense, NonFiniteNamesRowAndColumn) {
    Matrix K = mat(3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    K.data[2 * 3 + 0] = std::nan("");
    try {
        solve_dense(K, {1, 1, 1});
        FAIL();
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::NONFINITE_RESULT);
        EXPECT_NE(std::string(e.what()).find("稠密刚度矩阵含非有限项 row=2 col=0"),
                  std::string::npos)
            << e.what();
    }
}

TEST(SolveDense, ZeroPivotMessage) {
    try {
        solve_dense(mat(3, {2, 0, 0, 0, 4, 0, 0, 0, 0}), {1, 1, 1});
        FAIL();
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
        const std::string m = e.what();
        EXPECT_NE(m.find("稠密刚度矩阵出现近零主元 pivot=0.000000000000e+00 "
                         "pivot_limit=1.000000000000e-30 matrix_scale=4.000000000000e+00 "
                         "dof=2；请检查位移边界是否约束全部刚体模态"),
                  std::string::npos)
            << m;
    }
}

}  // namespace
}  // namespace quellarion
