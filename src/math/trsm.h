// Parallel triangular solve: op(A)*X = alpha*B (side left) or
// X*op(A) = alpha*B (side right), X over B, the independent rows or columns
// of B split over the workers.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

void trsm_parallel(const mathenv *T, int32_t nthreads, int32_t layout, int32_t side, int32_t uplo, int32_t trans,
                   int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                   int32_t ldb, int32_t *status);
