#pragma once
// Shared machinery of the hyperfoam test-data fits: the zero-lateral uniaxial
// term basis, the linear modulus solve for fixed exponents, the small
// Gauss-Jordan elimination and the two uniaxial fits on moduli and exponents.
//
// Every fit returns the hyperfoam coefficient vector: 3N doubles, N pairs
// (mu, alpha) ordered by ascending alpha, then N Poisson entries left at zero
// for the caller to fill.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace quellarion {

// Insertion sort of a few entries of a fixed array: std::sort on a prefix of a
// short std::array trips a false array-bounds warning of the compiler.
template <class It, class Less>
void sort_few(It first, It last, Less less) {
    for (It i = first; i != last; ++i)
        for (It j = i; j != first && less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
}

// Largest term count any fit accepts; fixed arrays are sized for it.
inline constexpr int kFoamMaxTerms = 6;

// Builds the coefficient vector from n moduli and exponents, each modulus
// staying with its own exponent.
std::vector<double> foam_coefficient_vector(const double* mu, const double* alpha, int n);

// Gauss-Jordan elimination with partial pivoting (the first of equal pivots)
// on an n x (n + 1) row-major augmented matrix; the solution is left in the
// last column. False when a pivot has |p| <= pivot_tol. Rows holding an exact
// zero in the pivot column are left untouched.
bool foam_gauss_jordan(double* aug, int n, double pivot_tol);

// One damped Gauss-Newton (Levenberg) step on m parameters p from the
// residuals r of `rows` data points: solves (sum_k J_k^T J_k + damping I) delta
// = sum_k J_k^T r_k, with jacobian_row(k, J_k) filling the m derivatives of
// residual k, and gives trial = p - delta and step = |delta|^2. False when
// the elimination meets a pivot <= pivot_tol (trial and step then unset).
template <class JacobianRow>
bool foam_damped_step(std::size_t rows, int m, const std::vector<double>& r, double damping,
                      double pivot_tol, const double* p, JacobianRow&& jacobian_row, double* trial,
                      double& step) {
    const int w = m + 1;
    std::vector<double> aug(static_cast<std::size_t>(m * w), 0.0);
    std::vector<double> jrow(static_cast<std::size_t>(m), 0.0);
    for (std::size_t k = 0; k < rows; ++k) {
        jacobian_row(k, jrow.data());
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) aug[i * w + j] += jrow[i] * jrow[j];
            aug[i * w + m] += jrow[i] * r[k];
        }
    }
    for (int i = 0; i < m; ++i) aug[i * w + i] += damping;
    if (!foam_gauss_jordan(aug.data(), m, pivot_tol)) return false;
    step = 0.0;
    for (int i = 0; i < m; ++i) {
        const double delta = aug[i * w + m];
        trial[i] = p[i] - delta;
        step += delta * delta;
    }
    return true;
}

// Nominal uniaxial stress of one term with mu = 1 and no lateral contraction:
// 2 (lambda^alpha - 1) / (alpha lambda).
double foam_uniaxial_basis(double lambda, double alpha);

// Moduli minimising sum_k (T_model(L_k) / T_k - 1)^2 for fixed exponents.
// False on a non-finite basis value or a pivot <= 1e-18 (mu then undefined).
bool foam_uniaxial_moduli(const std::vector<double>& T, const std::vector<double>& L,
                          const double* alpha, int n, double* mu);

// Levenberg-damped Gauss-Newton on moduli and exponents from the start
// exponents; bound > 0 clamps every exponent into [-bound, bound].
std::vector<double> fit_uniaxial_lm(const std::vector<double>& T, const std::vector<double>& L,
                                    const std::vector<double>& start, int n, double bound);

// Multi-start coordinate search over the exponents, moduli solved linearly.
std::vector<double> fit_uniaxial_pattern(const std::vector<double>& T,
                                         const std::vector<double>& L, int n);

}  // namespace quellarion
