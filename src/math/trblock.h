// Blocked parallel form of the triangular kernels (product and solve), which
// share one signature: the independent rows (side right) or columns (side
// left) of a column-major B are split into blocks over the workers and the
// kernel runs on each block.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

using trkernel = decltype(mathenv::dtrmm);

// nthreads <= 0 uses the default split depth.
void trblock_parallel(const mathenv *T, trkernel kernel, int32_t nthreads, int32_t side, int32_t uplo, int32_t trans,
                      int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                      int32_t ldb, int32_t *status);
