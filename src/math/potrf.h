// Dense Cholesky factorization: the table's own unblocked loop and the
// recursive blocked parallel factorization.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

// A = L*L^T (uplo lower) or U^T*U (uplo upper) in place, column-major, by a
// right-looking loop of rank-1 updates. Status 2 for an illegal size or
// leading dimension, 3 when a pivot is not positive (or NaN).
void potrf_unblocked(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, int32_t *status);

// The same by LAPACK's blocked factorization (the OpenBLAS table's Cholesky,
// and the one the large semidefinite blocks take on either table).
void potrf_lapack(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, int32_t *status);

// Recursive blocked Cholesky of the lower triangle over nthreads workers;
// small blocks and nthreads = 1 go to the table's unblocked factorization.
void potrf_blocked(const mathenv *T, int32_t nthreads, int32_t uplo, int32_t n, double *A, int32_t lda,
                   int32_t *status);
