// Parallel triangular solve.
#include "math/trsm.h"

#include "cpub/sysenv.h"
#include "math/trblock.h"

void trsm_parallel(const mathenv *T, int32_t nthreads, int32_t layout, int32_t side, int32_t uplo, int32_t trans,
                   int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                   int32_t ldb, int32_t *status) {
  if (nthreads == 1) {
    T->dtrsm(T, layout, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb, status);
    return;
  }
  if (layout != MATHENV_COLMAJOR) {
    // Row-major op(A)*X = alpha*B is the column-major X*A^T = alpha*B on the
    // same arrays; only the left-side, untransposed form is supported.
    sysenv_assert(T->sys, __FILE__, __LINE__, side == MATHENV_LEFT);
    sysenv_assert(T->sys, __FILE__, __LINE__, trans == MATHENV_NOTRANS);
    int32_t other = uplo == MATHENV_LOWER ? MATHENV_UPPER : MATHENV_LOWER;
    trsm_parallel(T, nthreads, MATHENV_COLMAJOR, MATHENV_RIGHT, other, MATHENV_NOTRANS, diag, n, m, alpha, A, lda, B,
                  ldb, status);
    return;
  }
  trblock_parallel(T, T->dtrsm, nthreads, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb, status);
}
