// Serial rank-k updates.
#include "math/syrk.h"

#include "cpub/sysenv.h"

void mathenvcpu_dsyrktask(void *record) {
  auto *r = static_cast<mathenvcpu_dsyrkrec *>(record);
  r->T->dsyrk(r->T, r->layout, r->uplo, r->trans, r->n, r->k, r->alpha, r->A, r->lda, r->beta, r->C, r->ldc,
              r->status);
}

void syrk_kernel(const mathenv *T, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
                 double beta, int32_t l, const double *A, int32_t lda, double *C, int32_t ldc, int32_t *status) {
  sysenv_assert(T->sys, __FILE__, __LINE__, n >= l);
  // An empty panel leaves C untouched, not even scaled by beta.
  if (l < 1) return;
  bool col = layout == MATHENV_COLMAJOR;
  // A row-major panel stores only l entries per row, so ldc may be smaller than n there;
  // column-major needs room for all n rows.
  if (uplo == MATHENV_LOWER) sysenv_assert(T->sys, __FILE__, __LINE__, ldc >= (col ? n : l));
  T->dsyrk(T, layout, uplo, trans, l, k, alpha, A, lda, beta, C, ldc, status);
  if (l == n) return;
  sysenv_assert(T->sys, __FILE__, __LINE__, uplo == MATHENV_LOWER && trans == MATHENV_NOTRANS);
  // Both offsets skip l rows, in 64-bit arithmetic. With n = 5 and l = 2, rows 2 to 4 of A times
  // the transposed rows 0 and 1 fill the 3 x 2 rectangle.
  T->dgemm(T, layout, MATHENV_NOTRANS, MATHENV_TRANS, n - l, l, k, alpha, A + (col ? (int64_t)l : (int64_t)l * lda),
           lda, A, lda, beta, C + (col ? (int64_t)l : (int64_t)l * ldc), ldc, status);
}
