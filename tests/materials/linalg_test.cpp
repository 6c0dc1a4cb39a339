#include "materials/linalg.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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


// Dense systems whose rows end early: each is made from a chosen x (b = A x),
// solved, and checked against x; the bits must be those of elimination over
// whole rows, signed zeros included.
struct DenseCase {
    const char* name;
    int n;
    std::function<double(int, int)> a;  // entry (i, j)

    Matrix matrix() const {
        const std::size_t N = static_cast<std::size_t>(n);
        Matrix K{n, n, std::vector<double>(N * N)};
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) K.data[static_cast<std::size_t>(i) * N + j] = a(i, j);
        return K;
    }
};

// Gaussian elimination with partial pivoting over whole rows: the bits a
// solve over the rows' non-zero reach must reproduce.
std::vector<double> whole_row_elimination(Matrix K, std::vector<double> f) {
    const std::size_t N = static_cast<std::size_t>(K.rows);
    double* a = K.data.data();
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < N; ++i)
            if (std::abs(a[i * N + k]) > std::abs(a[p * N + k])) p = i;
        for (std::size_t j = k; j < N; ++j) std::swap(a[k * N + j], a[p * N + j]);
        std::swap(f[k], f[p]);
        for (std::size_t i = k + 1; i < N; ++i) {
            const double factor = a[i * N + k] / a[k * N + k];
            a[i * N + k] = 0.0;
            if (factor == 0.0) continue;
            for (std::size_t j = k + 1; j < N; ++j) a[i * N + j] -= factor * a[k * N + j];
            f[i] -= factor * f[k];
        }
    }
    std::vector<double> x(N, 0.0);
    for (std::size_t i = N; i-- > 0;) {
        double s = f[i];
        for (std::size_t j = i + 1; j < N; ++j) s -= a[i * N + j] * x[j];
        x[i] = s / a[i * N + i];
    }
    return x;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<DenseCase> dense_cases() {
    auto band = [](int half, double diag) {
        return [half, diag](int i, int j) -> double {
            if (std::abs(i - j) > half) return 0.0;
            return i == j ? diag + 0.1 * i : 1.0 / (1.0 + i + 2 * j);
        };
    };
    return {
        {"1x1", 1, [](int, int) { return -4.0; }},
        {"full unsymmetric", 7, [](int i, int j) { return std::sin(1.0 + 3 * i + 7 * j) + (i == j ? 0.5 : 0.0); }},
        {"banded, diagonally dominant", 12, band(2, 5.0)},
        // A weak diagonal: column k's pivot is a lower row with a longer tail.
        {"banded, pivots swap a longer tail up", 12, band(2, 1e-3)},
        // Rows above end late, rows below end early: the pivot row's tail is
        // shorter than the row it swaps with.
        {"pivot with a shorter tail swaps down", 6,
         [](int i, int j) -> double {
             if (i == 0) return j == 0 ? 1e-3 : 1.0 + j;  // whole row, tiny pivot
             if (i == 1) return j <= 1 ? 3.0 + j : 0.0;  // large pivot, ends at column 1
             return i == j ? 2.0 : (j == i - 1 ? -1.0 : 0.0);
         }},
        // The first row is full: eliminating with it fills every row to the end.
        {"fill-in extends every row", 9,
         [](int i, int j) -> double {
             if (i == 0) return 1.0 + 0.25 * j;
             if (j == 0) return 4.0 + i;  // wins the first pivot search
             return i == j ? 3.0 : (std::abs(i - j) == 1 ? -1.0 : 0.0);
         }},
        // Lower rows start late (skipped by early pivots) and interior zeros
        // inside a row's reach.
        {"rows starting late, zeros inside the reach", 10,
         [](int i, int j) -> double {
             if (j < i - 3 || j > i + 1) return 0.0;
             if ((i + j) % 4 == 1 && i != j) return 0.0;
             return i == j ? 0.5 : std::cos(1.0 + i - 2.0 * j);
         }},
        // Negative zeros in the matrix and a zero solution entry: the sign of
        // every zero must be that of the whole-row elimination.
        {"signed zeros", 6,
         [](int i, int j) -> double {
             if (i == j) return i % 2 ? -2.0 : 3.0;
             if (j == i + 1) return -1.0;
             if (j == i - 1) return 0.5;
             return (i + j) % 3 == 0 ? -0.0 : 0.0;
         }},
        // A -0.0 of row 1 right of the pivot row's end meets a negative factor.
        {"negative zero past the pivot row's end", 3,
         [](int i, int j) -> double {
             static const double a[3][3] = {{2, 1, 0}, {-1, 3, -0.0}, {0, 1, 4}};
             return a[i][j];
         }},
        // Many pivot panels, a last one cut short, and pivots chosen off the
        // diagonal throughout.
        {"wide band over many panels", 41,
         [](int i, int j) -> double {
             if (std::abs(i - j) > 6 || (i * 7 + j) % 11 == 0) return 0.0;
             return std::sin(0.3 + 1.7 * i - 0.9 * j) + (i == j ? 0.05 : 0.0);
         }},
        // Every row ends at its diagonal: the back substitution meets only the
        // +0.0 tails.
        {"diagonal", 4, [](int i, int j) { return i == j ? 1.0 + i : 0.0; }},
    };
}

TEST(SolveDense, RowsEndingEarlySolveTheirKnownSolution) {
    for (const DenseCase& c : dense_cases()) {
        const std::size_t N = static_cast<std::size_t>(c.n);
        const Matrix K = c.matrix();
        // x holds a zero and negative entries, so zero signs reach the result.
        std::vector<double> x(N), b(N, 0.0);
        for (std::size_t i = 0; i < N; ++i) x[i] = i == 1 ? 0.0 : std::cos(0.7 * static_cast<double>(i)) - 0.3;
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < N; ++j) b[i] += K.data[i * N + j] * x[j];
        const std::vector<double> got = solve_dense(K, b);
        const std::vector<double> whole = whole_row_elimination(K, b);
        ASSERT_EQ(got.size(), N) << c.name;
        for (std::size_t i = 0; i < N; ++i) {
            EXPECT_NEAR(got[i], x[i], 1e-11) << c.name << " x[" << i << "]";
            EXPECT_TRUE(same_bits(got[i], whole[i]))
                << c.name << " x[" << i << "] " << got[i] << " vs whole rows " << whole[i];
        }
    }
}

TEST(SolveDense, ZeroRightHandSideKeepsTheSignsOfZero) {
    // With b = 0 every x is a signed zero decided by the matrix's zeros.
    for (const DenseCase& c : dense_cases()) {
        const std::size_t N = static_cast<std::size_t>(c.n);
        const Matrix K = c.matrix();
        for (unsigned signs = 0; signs < 8; ++signs) {
            std::vector<double> b(N);
            for (std::size_t i = 0; i < N; ++i) b[i] = (signs >> (i % 3)) & 1u ? -0.0 : 0.0;
            const std::vector<double> got = solve_dense(K, b), whole = whole_row_elimination(K, b);
            for (std::size_t i = 0; i < N; ++i)
                EXPECT_TRUE(same_bits(got[i], whole[i])) << c.name << " signs " << signs << " x[" << i << "]";
        }
    }
}

TEST(SolveDense, SingularBandedSystemNamesItsPivot) {
    // A free chain of three springs: the last pivot is exactly zero.
    try {
        solve_dense(mat(3, {1, -1, 0, -1, 2, -1, 0, -1, 1}), {1, 0, -1});
        FAIL();
    } catch (const SolutionValidationError& e) {
        EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
        EXPECT_NE(std::string(e.what()).find("稠密刚度矩阵出现近零主元 pivot=0.000000000000e+00 "
                                             "pivot_limit=1.000000000000e-30 matrix_scale=2.000000000000e+00 "
                                             "dof=2；请检查位移边界是否约束全部刚体模态"),
                  std::string::npos)
            << e.what();
    }
}

// Systems large and wide enough for the LAPACK factors: a stiffness-like
// symmetric matrix (every DOF coupled to the next n / 2, dominant diagonal)
// and an unsymmetric one of the same band.
Matrix wide_band(int n, bool symmetric) {
    const std::size_t N = static_cast<std::size_t>(n);
    Matrix K{n, n, std::vector<double>(N * N, 0.0)};
    for (std::size_t i = 0; i < N; ++i) {
        double row = 0.0;
        for (std::size_t j = 0; j < N; ++j) {
            if (i == j || (i > j ? i - j : j - i) > N / 2) continue;
            const double lo = std::min(i, j), hi = std::max(i, j);
            const double v = -1.0 / (1.0 + 0.5 * lo + 0.25 * hi) + (symmetric ? 0.0 : 0.01 * std::sin(1.0 * i + 2.0 * j));
            K.data[i * N + j] = v;
            row += std::abs(v);
        }
        K.data[i * N + i] = row + 1.0 + 0.01 * static_cast<double>(i);
    }
    return K;
}

TEST(SolveDense, WideSystemsSolveTheirKnownSolution) {
    for (const bool symmetric : {true, false}) {
        for (const int n : {128, 300}) {
            const std::size_t N = static_cast<std::size_t>(n);
            const Matrix K = wide_band(n, symmetric);
            std::vector<double> x(N), b(N, 0.0);
            for (std::size_t i = 0; i < N; ++i) x[i] = std::cos(0.7 * static_cast<double>(i)) - 0.3;
            for (std::size_t i = 0; i < N; ++i)
                for (std::size_t j = 0; j < N; ++j) b[i] += K.data[i * N + j] * x[j];
            const std::vector<double> got = solve_dense(K, b);
            const std::vector<double> elimination = whole_row_elimination(K, b);
            ASSERT_EQ(got.size(), N);
            for (std::size_t i = 0; i < N; ++i) {
                EXPECT_NEAR(got[i], x[i], 1e-12) << "n=" << n << " symmetric=" << symmetric << " x[" << i << "]";
                EXPECT_NEAR(got[i], elimination[i], 1e-12) << "n=" << n << " symmetric=" << symmetric;
            }
        }
    }
}

TEST(SolveDense, WideSystemGivesTheSameBitsForAnyThreadCount) {
    const int before = omp_get_max_threads();
    for (const bool symmetric : {true, false}) {
        const Matrix K = wide_band(400, symmetric);
        const std::vector<double> b(400, 1.0);
        omp_set_num_threads(1);
        const std::vector<double> one = solve_dense(K, b);
        omp_set_num_threads(8);
        const std::vector<double> eight = solve_dense(K, b);
        EXPECT_EQ(omp_get_max_threads(), 8) << "the caller's thread count is restored";
        for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same_bits(one[i], eight[i])) << i;
    }
    omp_set_num_threads(before);
}

TEST(SolveDense, WideSystemWithAFreeDofNamesItsPivot) {
    // The last DOF has no stiffness at all: the factor refuses it, and the
    // elimination names it as for any other system.
    for (const bool symmetric : {true, false}) {
        Matrix K = wide_band(200, symmetric);
        for (int j = 0; j < 200; ++j) K.data[199 * 200 + j] = K.data[j * 200 + 199] = 0.0;
        try {
            solve_dense(K, std::vector<double>(200, 1.0));
            FAIL() << "symmetric=" << symmetric;
        } catch (const SolutionValidationError& e) {
            EXPECT_EQ(e.code, SolutionErrorCode::SINGULAR_OR_MECHANISM);
            EXPECT_NE(std::string(e.what()).find("pivot=0.000000000000e+00 pivot_limit=1.000000000000e-30"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(" dof=199；"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quellarion
