// Times the dense solve of the linear step on banded stiffness-like systems
// of the sizes it serves (at most 800 equations): solve_dense as built, and
// LAPACK's LU and Cholesky on one thread beside it.
//   dense_solve_bench [n] [rounds]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "materials/linalg.hpp"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
}

namespace {

using quellarion::Matrix;

// A symmetric positive definite matrix of half bandwidth b whose band is
// three quarters full, row-major.
Matrix banded(int n, int b, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    std::bernoulli_distribution keep(0.75);
    Matrix K{n, n, std::vector<double>(static_cast<std::size_t>(n) * n, 0.0)};
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < std::min(n, i + b + 1); ++j)
            if (keep(rng)) K.data[i * n + j] = K.data[j * n + i] = v(rng);
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += std::abs(K.data[i * n + j]);
        K.data[i * n + i] = s + 1.0;
    }
    return K;
}

template <class F>
double median_ms(int rounds, F&& f) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 738;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    omp_set_num_threads(1);
    std::printf("n = %d, median of %d rounds (ms)\n", n, rounds);
    std::printf("%10s %12s %12s %12s\n", "bandwidth", "solve_dense", "dgetrf", "dpotrf");
    for (int b : {16, 48, 96, 192, 384, n}) {
        if (b > n) continue;
        const Matrix K = banded(n, b, 7u + static_cast<unsigned>(b));
        const std::vector<double> f(static_cast<std::size_t>(n), 1.0);
        const double ge = median_ms(rounds, [&] { (void)quellarion::solve_dense(K, f); });
        std::vector<int> ipiv(static_cast<std::size_t>(n));
        const double lu = median_ms(rounds, [&] {
            std::vector<double> a = K.data;
            int info = 0;
            dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
        });
        const double llt = median_ms(rounds, [&] {
            std::vector<double> a = K.data;
            int info = 0;
            dpotrf_("L", &n, a.data(), &n, &info, 1);
        });
        std::printf("%10d %12.2f %12.2f %12.2f\n", b, ge, lu, llt);
    }
    return 0;
}
