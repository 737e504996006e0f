// Parallel triangular product: B := alpha*op(A)*B (side left) or
// alpha*B*op(A) (side right), the independent rows or columns of B split
// over the workers.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

void trmm_parallel(const mathenv *T, int32_t nthreads, int32_t layout, int32_t side, int32_t uplo, int32_t trans,
                   int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                   int32_t ldb, int32_t *status);

// The lower triangle of the congruence L^T*A*L in place, with A symmetric by
// its lower triangle and L lower triangular (both n x n, column-major), by
// LAPACK's reduction to standard form: about n^3 operations where two
// triangular products take 2n^3. Status 7 for arguments LAPACK refuses.
void trmm_lowercongruence(const mathenv *T, int32_t n, const double *L, int32_t ldl, double *A, int32_t lda,
                          int32_t *status);
