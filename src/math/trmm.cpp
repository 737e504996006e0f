// Parallel triangular product.
#include "math/trmm.h"

#include "cpub/sysenv.h"
#include "math/trblock.h"

void trmm_parallel(const mathenv *T, int32_t nthreads, int32_t layout, int32_t side, int32_t uplo, int32_t trans,
                   int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                   int32_t ldb, int32_t *status) {
  if (nthreads == 1) {
    T->dtrmm(T, layout, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb, status);
    return;
  }
  // The blocked form is column-major only (an empty B has no block to run).
  sysenv_assert(T->sys, __FILE__, __LINE__, layout == MATHENV_COLMAJOR || (side == MATHENV_RIGHT ? m : n) <= 0);
  trblock_parallel(T, T->dtrmm, nthreads, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb, status);
}
