// Dense Cholesky factorization.
#include "math/potrf.h"

#include <lapacke.h>

#include <cmath>

#include "cpub/sysenv.h"
#include "math/mathenvcpu.h"

void potrf_unblocked(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, int32_t *status) {
  sysenv_assert(T->sys, __FILE__, __LINE__, uplo == MATHENV_LOWER || uplo == MATHENV_UPPER);
  if (n < 0 || lda < (n > 1 ? n : 1)) {
    mathenvcpu_statusset(status, MATHENV_ST_ARGUMENT);
    return;
  }
  bool lower = uplo == MATHENV_LOWER;
  int64_t ld = lda;
  // Step along the stored triangle: down a column (lower) or along a row (upper).
  int32_t inc = lower ? 1 : lda;
  int32_t failed = 0;
  for (int32_t i = 0; i < n; ++i) {
    double *d = A + i + i * ld;
    double c = *d;
    if (std::isnan(c) || c <= 0.0) {
      failed = 1;
      break;
    }
    c = sqrt(c);
    *d = c;
    int32_t rest = n - i - 1;
    if (rest == 0) break;
    double *v = lower ? d + 1 : d + ld;
    T->dscal(rest, v, inc, 1.0 / c);
    T->dsyr(T, MATHENV_COLMAJOR, uplo, rest, -1.0, v, inc, d + 1 + ld, lda);
  }
  if (failed) mathenvcpu_statusset(status, MATHENV_ST_NOTPOSDEF);
}

// Arguments that LAPACK would refuse are caught before the call (code 2), so
// the library prints nothing.
void potrf_lapack(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, int32_t *status) {
  sysenv_assert(T->sys, __FILE__, __LINE__, uplo == MATHENV_LOWER || uplo == MATHENV_UPPER);
  if (n < 0 || lda < (n > 1 ? n : 1)) {
    mathenvcpu_statusset(status, MATHENV_ST_ARGUMENT);
    return;
  }
  if (n == 0) return;
  lapack_int info =
      LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, uplo == MATHENV_LOWER ? 'L' : 'U', n, A, lda);
  if (info < 0) {
    mathenvcpu_statusset(status, MATHENV_ST_ARGUMENT);
    return;
  }
  // Some LAPACK builds pass a NaN pivot through as success; the factor's
  // diagonal tells.
  for (int64_t i = 0; info == 0 && i < n; ++i)
    if (!(A[i + i * (int64_t)lda] > 0.0)) info = 1;
  if (info > 0) mathenvcpu_statusset(status, MATHENV_ST_NOTPOSDEF);
}

// Splits off a leading block of 8*floor(n/16) columns, factors it, solves
// for the block below it, updates the trailing block and factors that.
// Every step is skipped once a step failed; the first code is passed up.
void potrf_blocked(const mathenv *T, int32_t nthreads, int32_t uplo, int32_t n, double *A, int32_t lda,
                   int32_t *status) {
  if (nthreads == 1 || n <= 32) {
    T->potrf(T, uplo, n, A, lda, status);
    return;
  }
  sysenv_assert(T->sys, __FILE__, __LINE__, uplo == MATHENV_LOWER);
  int32_t u = T->blockunit;
  int32_t s = u * (n / (2 * u));
  int64_t ld = lda;
  int32_t local;
  T->statusinit(T, 1, &local);
  potrf_blocked(T, nthreads, uplo, s, A, lda, &local);
  if (T->statusget(T, &local) == 0)
    T->ptrsm(T, nthreads, MATHENV_COLMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, n - s, s,
             1.0, A, lda, A + s, lda, &local);
  if (T->statusget(T, &local) == 0)
    T->psyrk(T, nthreads, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, n - s, s, -1.0, A + s, lda, 1.0,
             A + s + s * ld, lda, &local);
  if (T->statusget(T, &local) == 0) potrf_blocked(T, nthreads, uplo, n - s, A + s + s * ld, lda, &local);
  int32_t code = T->statusget(T, &local);
  if (code != 0) mathenvcpu_statusset(status, code);
}
