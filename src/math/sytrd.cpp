// Reduction to tridiagonal form through LAPACKE (both builds).
#include "math/sytrd.h"

#include <lapacke.h>

#include "cpub/sysenv.h"

int32_t sytrd_dsytrd(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, double *d, double *e,
                     double *tau) {
  char ul = uplo == MATHENV_LOWER ? 'L' : 'U';
  double query = 0.0;
  // The work-array form: the high-level routine refuses matrices with NaN.
  lapack_int info = LAPACKE_dsytrd_work(LAPACK_COL_MAJOR, ul, n, A, lda, d, e, tau, &query, -1);
  sysenv_assert(T->sys, __FILE__, __LINE__, info == 0);
  lapack_int lwork = (lapack_int)query;
  if (lwork < 1) lwork = 1;
  double *work = T->allocdbl(T, __FILE__, __LINE__, lwork);
  if (!work) return 1;
  info = LAPACKE_dsytrd_work(LAPACK_COL_MAJOR, ul, n, A, lda, d, e, tau, work, lwork);
  T->freedbl(T, __FILE__, __LINE__, &work);
  sysenv_assert(T->sys, __FILE__, __LINE__, info == 0);
  return 0;
}
