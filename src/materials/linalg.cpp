#include "materials/linalg.hpp"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/solution_error.hpp"

// The system's LAPACK (OpenBLAS at run time) for the dense systems that it
// eliminates far faster than the banded loops below.
extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, std::size_t);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info, std::size_t);
void openblas_set_num_threads(int) __attribute__((weak));
}

namespace quellarion {

double det3(const Mat3& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

bool inv3(const Mat3& a, Mat3& out) {
    const double d = det3(a);
    if (std::abs(d) < 1e-30) return false;
    out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / d;
    out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / d;
    out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / d;
    out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / d;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / d;
    out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / d;
    out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / d;
    out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / d;
    out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / d;
    return true;
}

bool inv3(const double a[9], double out[9]) {
    Mat3 m{}, r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = a[3 * i + j];
    if (!inv3(m, r)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = r[i][j];
    return true;
}

bool inv6(const double a[36], double out[36]) {
    double w[6][12];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 12; ++j) w[i][j] = j < 6 ? a[6 * i + j] : (j - 6 == i ? 1.0 : 0.0);
    for (int k = 0; k < 6; ++k) {
        int p = k;
        double best = std::abs(w[k][k]);
        for (int i = k + 1; i < 6; ++i)
            if (std::abs(w[i][k]) > best) {
                best = std::abs(w[i][k]);
                p = i;
            }
        if (!(best >= 1e-30)) return false;
        if (p != k)
            for (int j = 0; j < 12; ++j) std::swap(w[k][j], w[p][j]);
        const double piv = w[k][k];
        for (int j = 0; j < 12; ++j) w[k][j] /= piv;
        for (int i = 0; i < 6; ++i) {
            if (i == k) continue;
            const double f = w[i][k];
            if (f == 0.0) continue;
            for (int j = 0; j < 12; ++j) w[i][j] -= f * w[k][j];
        }
    }
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) out[6 * i + j] = w[i][j + 6];
    return true;
}

void eigvalsh3(const Mat3& in, double out[3]) {
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = in[std::min(i, j)][std::max(i, j)];
    for (int it = 0; it < 50; ++it) {
        int p = 0, q = 1;
        double m = std::abs(a[0][1]);
        if (std::abs(a[0][2]) > m) {
            p = 0;
            q = 2;
            m = std::abs(a[0][2]);
        }
        if (std::abs(a[1][2]) > m) {
            p = 1;
            q = 2;
            m = std::abs(a[1][2]);
        }
        if (m < 1e-14) break;
        const int r = 3 - p - q;
        const double theta = 0.5 * std::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
        const double c = std::cos(theta), s = std::sin(theta);
        const double app = a[p][p], aqq = a[q][q], apq = a[p][q];
        a[p][p] = c * c * app - 2.0 * s * c * apq + s * s * aqq;
        a[q][q] = s * s * app + 2.0 * s * c * apq + c * c * aqq;
        a[p][q] = a[q][p] = 0.0;
        const double arp = a[r][p], arq = a[r][q];
        a[r][p] = a[p][r] = c * arp - s * arq;
        a[r][q] = a[q][r] = s * arp + c * arq;
    }
    out[0] = a[0][0];
    out[1] = a[1][1];
    out[2] = a[2][2];
    std::sort(out, out + 3);
}

double mises6(const double s[6]) {
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double d0 = s[0] - m, d1 = s[1] - m, d2 = s[2] - m;
    return std::sqrt(1.5 * (d0 * d0 + d1 * d1 + d2 * d2) +
                     3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
}

namespace {

std::string sci12(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12e", v);
    return buf;
}

constexpr std::uint64_t kPlusZero = 0, kMinusZero = std::uint64_t{1} << 63,
                        kExponent = std::uint64_t{0x7ff} << 52;

struct RowScan {
    double largest = 0.0;  // largest magnitude of the finite entries
    bool finite = true;
    bool minus_zero = false;
};

// Four running maxima keep the scan off one long dependency chain; a maximum
// does not depend on the order it is taken in.
RowScan scan_row(const double* r, std::size_t n) {
    double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
    std::uint64_t nonfinite = 0, minus_zero = 0;
    auto take = [&](double v, double& m) {
        const std::uint64_t u = std::bit_cast<std::uint64_t>(v);
        const bool finite = (u & kExponent) != kExponent;
        nonfinite |= !finite;
        minus_zero |= u == kMinusZero;
        if (finite) m = std::max(m, std::abs(v));
    };
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        take(r[j], m0);
        take(r[j + 1], m1);
        take(r[j + 2], m2);
        take(r[j + 3], m3);
    }
    for (; j < n; ++j) take(r[j], m0);
    RowScan out;
    out.largest = std::max(std::max(m0, m1), std::max(m2, m3));
    out.finite = nonfinite == 0;
    out.minus_zero = minus_zero != 0;
    return out;
}

// Row r takes kPanel pivot rows (stride apart) over [from, to), pivot by
// pivot for each entry. The rows never overlap.
template <std::size_t kPanel>
void update_by_panel(double* __restrict r, const double* __restrict pivots, std::size_t stride, const double* l,
                     std::size_t from, std::size_t to) {
    double f[kPanel];
    for (std::size_t s = 0; s < kPanel; ++s) f[s] = l[s];
    for (std::size_t j = from; j < to; ++j) {
        double v = r[j];
        for (std::size_t s = 0; s < kPanel; ++s) v -= f[s] * pivots[s * stride + j];
        r[j] = v;
    }
}

// From this many equations a system whose elimination would cost a large
// share of a dense factor's is factored by LAPACK: below it every route
// takes microseconds, and small systems keep the elimination's own bits.
constexpr std::size_t kLapackFrom = 128;

// LAPACK's blocked kernels run some 4 times as many operations a second as
// the banded elimination (one thread, n = 300 to 738, bench/dense_solve_bench):
// a symmetric system goes to the Cholesky factor (n^3 / 3 operations) when
// the elimination would take more than this share of n^3, a general one to
// the LU (2 n^3 / 3) above twice that share.
constexpr double kCholeskyShare = 0.1;

// LAPACK on the calling thread only: the bits then do not depend on the
// thread count, and a system of at most some hundred equations gains little
// from a team (OpenBLAS sizes its team by the OpenMP maximum).
class OneBlasThread {
public:
    OneBlasThread() : previous_(omp_get_max_threads()) {
        omp_set_num_threads(1);
        if (openblas_set_num_threads) openblas_set_num_threads(1);
    }
    ~OneBlasThread() {
        omp_set_num_threads(previous_);
        if (openblas_set_num_threads) openblas_set_num_threads(previous_);
    }
    OneBlasThread(const OneBlasThread&) = delete;
    OneBlasThread& operator=(const OneBlasThread&) = delete;

private:
    int previous_;
};

// The operations of the banded elimination for rows spanning [first, end):
// each pivot k updates the rows below it that reach column k over the pivot
// row's own reach (fill within the profile left out).
double elimination_operations(const std::vector<std::size_t>& first, const std::vector<std::size_t>& end) {
    const std::size_t n = first.size();
    std::vector<std::int64_t> starts(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i] < i) {
            ++starts[first[i]];
            --starts[i];
        }
    }
    double ops = 0.0;
    std::int64_t below = 0;
    for (std::size_t k = 0; k < n; ++k) {
        below += starts[k];
        if (end[k] > k) ops += 2.0 * static_cast<double>(below) * static_cast<double>(end[k] - k);
    }
    return ops;
}

bool exactly_symmetric(const double* a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (a[i * n + j] != a[j * n + i]) return false;
    return true;
}

// K x = f by LAPACK: the Cholesky factor of a symmetric matrix, the LU with
// partial pivoting (the elimination's own rule) of another. False, with x
// untouched, where the factor meets a pivot that the elimination might
// refuse (not positive or not above 1e-30 in magnitude, or not finite) or
// gives a solution that is not finite: the elimination then decides, with
// its own messages.
bool solve_by_lapack(const std::vector<double>& K, const std::vector<double>& f, std::size_t N, bool symmetric,
                     std::vector<double>& x) {
    const int n = static_cast<int>(N);
    const int one = 1;
    int info = 0;
    std::vector<double> b = f;
    const OneBlasThread scope;
    if (symmetric) {
        // Row-major and column-major are the same for a symmetric matrix.
        std::vector<double> a = K;
        dpotrf_("L", &n, a.data(), &n, &info, 1);
        if (info != 0) return false;
        for (std::size_t k = 0; k < N; ++k) {
            const double d = a[k * N + k] * a[k * N + k];
            if (!std::isfinite(d) || !(d > 1e-30)) return false;
        }
        dpotrs_("L", &n, &one, a.data(), &n, b.data(), &n, &info, 1);
    } else {
        std::vector<double> a(N * N);
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < N; ++j) a[j * N + i] = K[i * N + j];
        std::vector<int> pivots(N);
        dgetrf_(&n, &n, a.data(), &n, pivots.data(), &info);
        if (info != 0) return false;
        for (std::size_t k = 0; k < N; ++k) {
            const double d = std::abs(a[k * N + k]);
            if (!std::isfinite(d) || !(d > 1e-30)) return false;
        }
        dgetrs_("N", &n, &one, a.data(), &n, pivots.data(), b.data(), &n, &info, 1);
    }
    if (info != 0) return false;
    for (double v : b)
        if (!std::isfinite(v)) return false;
    x = std::move(b);
    return true;
}

}  // namespace

std::vector<double> solve_dense(Matrix K, std::vector<double> f) {
    const int n = K.rows;
    if (K.rows != K.cols || n < 0 || static_cast<long long>(f.size()) != n ||
        K.data.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n))
        throw std::runtime_error("solve_dense: 维度不一致");
    if (n == 0) return {};
    const std::size_t N = static_cast<std::size_t>(n);
    // Per row: the first and one past the last column that is not +0.0, and
    // whether a -0.0 sits anywhere in it. Beyond these bounds every entry is
    // +0.0 and stays so, so the elimination skips it without changing a bit.
    std::vector<std::size_t> first(N, N), end(N, 0);
    std::vector<char> negative_zero(N, 0);
    double scale = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double* r = K.data.data() + i * N;
        const RowScan row = scan_row(r, N);
        scale = std::max(scale, row.largest);
        if (!row.finite)
            for (std::size_t j = 0; j < N; ++j)
                if (!std::isfinite(r[j]))
                    throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                                  "稠密刚度矩阵含非有限项 row=" + std::to_string(i) +
                                                      " col=" + std::to_string(j));
        negative_zero[i] = row.minus_zero;
        std::size_t lo = 0, hi = N;
        while (lo < N && std::bit_cast<std::uint64_t>(r[lo]) == kPlusZero) ++lo;
        while (hi > lo && std::bit_cast<std::uint64_t>(r[hi - 1]) == kPlusZero) --hi;
        first[i] = lo;
        end[i] = lo == N ? 0 : hi;
    }
    if (N >= kLapackFrom) {
        const double cube = static_cast<double>(N) * static_cast<double>(N) * static_cast<double>(N);
        const double ops = elimination_operations(first, end);
        if (ops > kCholeskyShare * cube) {
            const bool symmetric = exactly_symmetric(K.data.data(), N);
            std::vector<double> x;
            if ((symmetric || ops > 2.0 * kCholeskyShare * cube) && solve_by_lapack(K.data, f, N, symmetric, x))
                return x;
        }
    }
    double* a = K.data.data();
    // Pivots are taken in panels of kPanel columns. Inside a panel a row's
    // updates by the panel's pivots wait (factor and reach kept per row) until
    // a column or the row itself is needed; the rows below the panel then take
    // all of them in one pass. Every entry still sees the same operations in
    // the same order of pivots as in a step-by-step elimination.
    constexpr std::size_t kPanel = 4;
    std::vector<double> pending(N * kPanel, 0.0);
    std::vector<std::size_t> reach(N * kPanel, 0);
    for (std::size_t k0 = 0; k0 < N; k0 += kPanel) {
        const std::size_t w = std::min(kPanel, N - k0);
        const std::size_t panel_end = k0 + w;
        std::fill(pending.begin() + static_cast<std::ptrdiff_t>(k0 * kPanel), pending.end(), 0.0);
        for (std::size_t t = 0; t < w; ++t) {
            const std::size_t k = k0 + t;
            // Column k of the rows below takes the panel's earlier pivots.
            if (t > 0)
                for (std::size_t i = k; i < N; ++i) {
                    if (first[i] > k) continue;
                    double v = a[i * N + k];
                    for (std::size_t s = 0; s < t; ++s) {
                        const double l = pending[i * kPanel + s];
                        if (l != 0.0 && k < reach[i * kPanel + s]) v -= l * a[(k0 + s) * N + k];
                    }
                    a[i * N + k] = v;
                }
            // A row whose first entry lies right of column k holds +0.0 there: it
            // can neither win the pivot search nor be updated.
            std::size_t p = k;
            double piv = std::abs(a[k * N + k]);
            for (std::size_t i = k + 1; i < N; ++i) {
                if (first[i] > k) continue;
                const double v = std::abs(a[i * N + k]);
                if (v > piv) {
                    piv = v;
                    p = i;
                }
            }
            if (!std::isfinite(piv) || piv <= 1e-30)
                throw SolutionValidationError(
                    SolutionErrorCode::SINGULAR_OR_MECHANISM,
                    "稠密刚度矩阵出现近零主元 pivot=" + sci12(piv) + " pivot_limit=" + sci12(1e-30) +
                        " matrix_scale=" + sci12(scale) + " dof=" + std::to_string(k) +
                        "；请检查位移边界是否约束全部刚体模态");
            if (p != k) {
                const std::size_t swap_end = std::max(end[k], end[p]);
                for (std::size_t j = k; j < swap_end; ++j) std::swap(a[k * N + j], a[p * N + j]);
                std::swap(f[k], f[p]);
                std::swap(first[k], first[p]);
                std::swap(end[k], end[p]);
                std::swap(negative_zero[k], negative_zero[p]);
                for (std::size_t s = 0; s < t; ++s) {
                    std::swap(pending[k * kPanel + s], pending[p * kPanel + s]);
                    std::swap(reach[k * kPanel + s], reach[p * kPanel + s]);
                }
            }
            // The pivot row takes the panel's earlier pivots right of column k.
            double* rk = a + k * N;
            for (std::size_t s = 0; s < t; ++s) {
                const double l = pending[k * kPanel + s];
                if (l == 0.0) continue;
                const double* rs = a + (k0 + s) * N;
                for (std::size_t j = k + 1; j < reach[k * kPanel + s]; ++j) rk[j] -= l * rs[j];
            }
            const double akk = rk[k];
            for (std::size_t i = k + 1; i < N; ++i) {
                if (first[i] > k) continue;
                const double factor = a[i * N + k] / akk;
                a[i * N + k] = 0.0;
                if (factor == 0.0) continue;
                // Against the +0.0 tail of row k an update only turns a -0.0 of
                // row i into +0.0, and a non-finite factor fills the row: both
                // run over the whole reach so the bits stay those of the full row.
                std::size_t stop = end[k];
                if (!std::isfinite(factor)) stop = N;
                else if (negative_zero[i]) stop = std::max(stop, end[i]);
                pending[i * kPanel + t] = factor;
                reach[i * kPanel + t] = stop;
                end[i] = std::max(end[i], stop);
                f[i] -= factor * f[k];
            }
        }
        // The rows below the panel take its pivots right of the panel.
        for (std::size_t i = panel_end; i < N; ++i) {
            if (first[i] >= panel_end) continue;
            double* ri = a + i * N;
            const double* l = pending.data() + i * kPanel;
            const std::size_t* stop = reach.data() + i * kPanel;
            std::size_t done = panel_end;
            if (w == kPanel && std::all_of(l, l + kPanel, [](double v) { return v != 0.0; })) {
                const std::size_t common = *std::min_element(stop, stop + kPanel);
                if (common > panel_end) update_by_panel<kPanel>(ri, a + k0 * N, N, l, panel_end, common);
                done = std::max(done, common);
            }
            for (std::size_t s = 0; s < w; ++s) {
                if (l[s] == 0.0) continue;
                const double* rs = a + (k0 + s) * N;
                for (std::size_t j = done; j < stop[s]; ++j) ri[j] -= l[s] * rs[j];
            }
        }
    }
    std::vector<double> x(N, 0.0);
    bool x_finite = true;
    for (std::size_t ii = N; ii-- > 0;) {
        double s = f[ii];
        const double* r = a + ii * N;
        const std::size_t stop = std::max(end[ii], ii + 1);
        for (std::size_t j = ii + 1; j < stop; ++j) s -= r[j] * x[j];
        // +0.0 times the tail can still flip a -0.0 sum or spread a non-finite x.
        if (s == 0.0 || !x_finite)
            for (std::size_t j = stop; j < N; ++j) s -= r[j] * x[j];
        x[ii] = s / r[ii];
        if (!std::isfinite(x[ii])) x_finite = false;
    }
    return x;
}

}  // namespace quellarion
