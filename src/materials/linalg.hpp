#pragma once
// Small dense kernels shared by element kernels, material updates and small
// global solves. Plain arrays, no state, no allocation except in solve_dense.
#include <array>
#include <vector>

namespace quellarion {

// Voigt 6-vector (11, 22, 33, 12, 13, 23) and 6x6 row-major constitutive matrix.
using Vec6 = std::array<double, 6>;
using Mat6 = std::array<double, 36>;
using Mat3 = std::array<std::array<double, 3>, 3>;

// Dense row-major matrix of the small systems; element (i, j) is data[i * cols + j].
struct Matrix {
    int rows = 0;
    int cols = 0;
    std::vector<double> data;
};

double det3(const Mat3& a);
// False (output untouched) when |det| < 1e-30.
bool inv3(const Mat3& a, Mat3& out);
bool inv3(const double a[9], double out[9]);
// Gauss-Jordan with partial pivoting; false (output untouched) on a pivot below 1e-30.
bool inv6(const double a[36], double out[36]);
// Eigenvalues of a symmetric 3x3 matrix, ascending (Jacobi rotations).
void eigvalsh3(const Mat3& a, double out[3]);
// Von Mises equivalent of a stress 6-vector with tensor shears.
double mises6(const double s[6]);

// Gaussian elimination with partial pivoting on the copies it receives. Throws
// SolutionValidationError on a non-finite entry or a near-zero pivot. A row's
// work ends where its entries can no longer be non-zero, so a banded system
// costs its band; the result is bit for bit that of elimination over whole rows.
// A system of 128 equations or more whose band is wide goes to LAPACK on one
// thread instead (Cholesky when exactly symmetric, else LU with partial
// pivoting); where that factor meets a doubtful pivot, the elimination decides.
std::vector<double> solve_dense(Matrix K, std::vector<double> f);

}  // namespace quellarion
