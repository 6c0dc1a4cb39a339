/*
 * Declares the Fortran entry points of the dense LU, Cholesky, triangular and matrix-product
 * kernels for direct calls from C++. Apart from the trailing string lengths every argument goes by
 * pointer, matrices are column-major with a leading dimension, and results overwrite an argument
 * in place.
 */
#pragma once
// The BLAS and LAPACK routines the multifrontal factors call, those of the
// system (the string lengths are those a Fortran build expects after the
// arguments).
#include <cstddef>

extern "C" {
// ipiv counts rows from 1; a positive info reports an exactly zero pivot, though the factorisation
// has still run to its end.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// k1 and k2 count from 1 and are inclusive: the first 8 interchanges are k1 = 1, k2 = 8.
void dlaswp_(const int* n, double* a, const int* lda, const int* k1, const int* k2, const int* ipiv,
             const int* incx);
// A positive info means the matrix is not positive definite and the factorisation stopped early.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
// One trailing length per character argument, in their order: four here, each 1 for a single
// letter.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info, std::size_t,
             std::size_t);
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, std::size_t, std::size_t);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t, std::size_t);
}
