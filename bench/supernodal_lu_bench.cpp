// Times the multifrontal LU (solvers/supernodal_lu.hpp), or with --llt the
// multifrontal Cholesky (solvers/supernodal_llt.hpp, the values made
// symmetric), on the pattern of the
// nonlinear block: 4N x N x N hexahedra, 3 unknowns a node, every node coupled
// with its 27 neighbours in 3 x 3 blocks, the nodes of one end fixed and the
// far end's z prescribed (unit diagonal rows and columns, as the sparse factor
// makes them), unsymmetric values with a dominant diagonal. One analysis per
// size, then factors and solves at each thread count: min / median / max
// seconds a factor, the GFlop/s of the median, seconds a solve (with its
// refinement), and the largest difference of the solutions between thread
// counts. As in the program, large blocks stay in the heap and the freed heap
// goes back to the system before a factor of 128 MB or more, whose pages are
// then faulted in again.
// Usage: supernodal_lu_bench [--llt] [--threads a,b,...] [--repeat k] [N ...]
//   default N = 4 8 16, threads 1,4; k factors and solves each (default by size).
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/heap_release.hpp"
#include "solvers/supernodal_llt.hpp"
#include "solvers/supernodal_lu.hpp"

using namespace quellarion;

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

struct Matrix {
    int n = 0;
    std::vector<int> outer, inner;
    std::vector<double> values;
};

// A value in [-1, 1) from a position, the same on every run.
double noise(std::uint64_t a, std::uint64_t b) {
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0;
}

Matrix block_matrix(int N, bool symmetric) {
    const int nx = 4 * N, ny = N, nz = N;
    const int s = N + 1;
    const int nodes = (nx + 1) * s * s;
    Matrix a;
    a.n = 3 * nodes;
    auto node = [&](int i, int j, int k) { return i * s * s + j * s + k; };
    std::vector<unsigned char> fixed(static_cast<std::size_t>(a.n), 0);
    for (int j = 0; j <= ny; ++j)
        for (int k = 0; k <= nz; ++k) {
            for (int d = 0; d < 3; ++d) fixed[3 * node(0, j, k) + d] = 1;
            fixed[3 * node(nx, j, k) + 2] = 1;
        }
    a.outer.assign(static_cast<std::size_t>(a.n) + 1, 0);
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nz; ++k) {
                const int b = node(i, j, k);
                for (int d = 0; d < 3; ++d) {
                    const int col = 3 * b + d;
                    if (fixed[col]) {
                        a.inner.push_back(col);
                        a.values.push_back(1.0);
                        a.outer[col + 1] = static_cast<int>(a.inner.size());
                        continue;
                    }
                    double off = 0.0;
                    std::size_t diagonal = 0;
                    // Rows ascending: the neighbours in node order.
                    for (int ii = std::max(0, i - 1); ii <= std::min(nx, i + 1); ++ii)
                        for (int jj = std::max(0, j - 1); jj <= std::min(ny, j + 1); ++jj)
                            for (int kk = std::max(0, k - 1); kk <= std::min(nz, k + 1); ++kk) {
                                const int c = node(ii, jj, kk);
                                for (int e = 0; e < 3; ++e) {
                                    const int row = 3 * c + e;
                                    if (fixed[row]) continue;
                                    if (row == col) diagonal = a.values.size();
                                    const double v = row == col     ? 0.0
                                                     : symmetric ? noise(std::min(row, col), std::max(row, col))
                                                                 : noise(row, col);
                                    off += std::abs(v);
                                    a.inner.push_back(row);
                                    a.values.push_back(v);
                                }
                            }
                    a.values[diagonal] = 1.2 * off + 1.0;
                    a.outer[col + 1] = static_cast<int>(a.inner.size());
                }
            }
    return a;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

std::vector<int> parse_list(const std::string& s) {
    std::vector<int> out;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t comma = s.find(',', at);
        out.push_back(std::atoi(s.substr(at, comma - at).c_str()));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    std::vector<int> sizes, thread_counts = {1, 4};
    int repeat = 0;
    bool llt = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--llt") {
            llt = true;
        } else if (arg == "--threads" && i + 1 < argc) {
            thread_counts = parse_list(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else {
            sizes.push_back(std::atoi(arg.c_str()));
        }
    }
    if (sizes.empty()) sizes = {4, 8, 16};
    for (int N : sizes) {
        const Matrix a = block_matrix(N, llt);
        std::vector<double> b(static_cast<std::size_t>(a.n));
        for (int i = 0; i < a.n; ++i) b[i] = noise(i, 7);
        SupernodalLu lu;
        SupernodalLlt cholesky;
        auto t0 = std::chrono::steady_clock::now();
        if (!(llt ? cholesky.analyse(a.n, a.outer.data(), a.inner.data())
                  : lu.analyse(a.n, a.outer.data(), a.inner.data()))) {
            std::printf("N=%d: the analysis failed\n", N);
            return 1;
        }
        const double analysis = seconds_since(t0);
        const double flops = llt ? cholesky.flops_estimate() : lu.flops_estimate();
        const bool large = (llt ? cholesky.bytes_estimate() : lu.bytes_estimate()) >= 128.0 * 1024 * 1024;
        // The residual of the Cholesky's solve (which has none of its own).
        auto residual_of = [&](const std::vector<double>& x) {
            std::vector<double> r(b);
            double scale = 0.0;
            for (int j = 0; j < a.n; ++j)
                for (int q = a.outer[j]; q < a.outer[j + 1]; ++q) {
                    r[a.inner[q]] -= a.values[q] * x[j];
                    scale = std::max(scale, std::abs(a.values[q] * x[j]));
                }
            double most = 0.0;
            for (double v : r) most = std::max(most, std::abs(v));
            return most / scale;
        };
        const int k = repeat > 0 ? repeat : (N <= 4 ? 300 : N <= 8 ? 40 : 5);
        std::printf("N=%d: %d equations, %zu entries, %.3g flops a factor, analysis %.3f s\n", N, a.n,
                    a.values.size(), flops, analysis);
        std::vector<double> first;
        for (int threads : thread_counts) {
            omp_set_num_threads(threads);
            if (openblas_set_num_threads) openblas_set_num_threads(threads);
            std::vector<double> factor_s, solve_s, x(static_cast<std::size_t>(a.n));
            double residual = 0.0;
            for (int r = 0; r < k; ++r) {
                if (large) {
                    lu.release_numeric();
                    cholesky.release_numeric();
                    release_free_heap();
                }
                t0 = std::chrono::steady_clock::now();
                if (!(llt ? cholesky.factor(a.values.data(), threads) : lu.factor(a.values.data(), threads))) {
                    std::printf("  the factor failed at %d threads\n", threads);
                    return 1;
                }
                factor_s.push_back(seconds_since(t0));
                t0 = std::chrono::steady_clock::now();
                if (llt) cholesky.solve(b.data(), x.data());
                else residual = lu.solve(a.values.data(), b.data(), x.data());
                solve_s.push_back(seconds_since(t0));
            }
            double diff = 0.0;
            if (first.empty()) {
                first = x;
            } else {
                for (int i = 0; i < a.n; ++i) diff = std::max(diff, std::abs(x[i] - first[i]));
            }
            if (llt) residual = residual_of(x);
            const Spread f = spread(factor_s), s = spread(solve_s);
            std::printf("  %d threads: factor %.3f / %.3f / %.3f ms (%.1f GFlop/s), solve %.3f / %.3f / %.3f ms, "
                        "entries %llu, residual %.2e, against the first count %.2e\n",
                        threads, 1e3 * f.min, 1e3 * f.median, 1e3 * f.max, flops / f.median * 1e-9, 1e3 * s.min,
                        1e3 * s.median, 1e3 * s.max,
                        static_cast<unsigned long long>(llt ? cholesky.nonzeros() : lu.nonzeros()), residual, diff);
        }
    }
    return 0;
}
