// Parallel triangular product.
#include "math/trmm.h"

#include <lapacke.h>

#include "cpub/sysenv.h"
#include "math/mathenvcpu.h"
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

void trmm_lowercongruence(const mathenv *, int32_t n, const double *L, int32_t ldl, double *A, int32_t lda,
                          int32_t *status) {
  if (n <= 0) return;
  // Type 2 with the lower triangle overwrites A by L^T*A*L; L is only read.
  const lapack_int info = LAPACKE_dsygst_work(LAPACK_COL_MAJOR, 2, 'L', n, A, lda, L, ldl);
  if (info != 0) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}
