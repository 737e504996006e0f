// Serial rank-k updates: the record form of the table's dsyrk and the
// kernel for a lower trapezoidal panel.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

// Arguments of the table's dsyrk, in slot order, for fork-join.
struct mathenvcpu_dsyrkrec {
  const mathenv *T;
  int32_t layout, uplo, trans, n, k;
  double alpha;
  const double *A;
  int32_t lda;
  double beta;
  double *C;
  int32_t ldc;
  int32_t *status;
};
void mathenvcpu_dsyrktask(void *record);

// C := alpha*A*A^T + beta*C on an n x l lower trapezoidal panel: the l x l
// triangle on top, the (n - l) x l rectangle below it (A holds n rows of k).
void syrk_kernel(const mathenv *T, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
                 double beta, int32_t l, const double *A, int32_t lda, double *C, int32_t ldc, int32_t *status);
