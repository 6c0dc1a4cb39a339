#pragma once
// Shared machinery of the hyperfoam test-data fits: the zero-lateral uniaxial
// term basis, the linear modulus solve for fixed exponents, the small
// Gauss-Jordan elimination and the two uniaxial fits on moduli and exponents.
//
// Every fit returns the hyperfoam coefficient vector: 3N doubles, N pairs
// (mu, alpha) ordered by ascending alpha, then N Poisson entries left at zero
// for the caller to fill.
#include <algorithm>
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
