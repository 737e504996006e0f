// Parallel symmetric rank-k update C := alpha*op(A)*op(A)^T + beta*C on the
// lower triangle, and its driver for lower trapezoidal panels.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

void psyrk_parallel(const mathenv *T, int32_t nthreads, int32_t layout, int32_t uplo, int32_t trans, int32_t n,
                    int32_t k, double alpha, const double *A, int32_t lda, double beta, double *C, int32_t ldc,
                    int32_t *status);
// psyrk_parallel with its arguments taken from one psyrk_rec.
void psyrk_task(void *record);

struct psyrk_rec {
  const mathenv *T;
  int32_t nthreads, layout, uplo, trans, n, k;
  double alpha;
  const double *A;
  int32_t lda;
  double beta;
  double *C;
  int32_t ldc;
  int32_t *status;
};

// C is n x l: an l x l lower triangle over an (n - l) x l rectangle; A holds
// n rows of k columns (trans not transposed).
void psyrk_driver(const mathenv *T, int32_t nthreads, int32_t layout, int32_t uplo, int32_t trans, int32_t n,
                  int32_t k, int32_t l, double alpha, const double *A, int32_t lda, double beta, double *C,
                  int32_t ldc, int32_t *status);
