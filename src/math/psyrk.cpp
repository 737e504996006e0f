// Parallel symmetric rank-k update.
#include "math/psyrk.h"

#include "cpub/parallel.h"
#include "cpub/sysenv.h"
#include "math/syrk.h"

namespace {

// Keeps a thread count at 1 or more when an integer division gave 0.
inline int32_t atleastone(int32_t v) { return v > 1 ? v : 1; }

}  // namespace

// Splits C into the leading block C11 (the larger share), the rectangle C21
// and the trailing block C22; the three updates run in parallel.
void psyrk_parallel(const mathenv *T, int32_t nthreads, int32_t layout, int32_t uplo, int32_t trans, int32_t n,
                    int32_t k, double alpha, const double *A, int32_t lda, double beta, double *C, int32_t ldc,
                    int32_t *status) {
  if (nthreads <= 0) nthreads = 2 * parallel_getnumworkers();
  // o = n stands for no split, so a single thread falls through to the serial update below.
  int32_t o = n;
  if (nthreads >= 2) {
    int32_t u = T->blockunit;
    // r is half of n rounded down to a multiple of the block unit and becomes the order of C22.
    // With u = 16 and n = 100, r = 48 and o = 52; n < 2u gives r = 0 and hence no split.
    int32_t r = u * (n / (2 * u));
    o = r > n - r ? r : n - r;
  }
  if (o == 0 || o >= n || n < 32) {
    T->dsyrk(T, layout, uplo, trans, n, k, alpha, A, lda, beta, C, ldc, status);
    return;
  }
  // The rectangle is placed below the diagonal, so only a lower triangle can be split; the serial
  // path above passes uplo on as given.
  sysenv_assert(T->sys, __FILE__, __LINE__, uplo == MATHENV_LOWER);
  bool col = layout == MATHENV_COLMAJOR;
  // The rows of op(A) are contiguous runs along the leading dimension or not.
  bool rowstep1 = col == (trans != MATHENV_TRANS);
  // A2 is row o of op(A): o elements on where the rows step by one, o leading dimensions on
  // otherwise.
  const double *A2 = A + (rowstep1 ? (int64_t)o : (int64_t)o * lda);
  int32_t other = trans == MATHENV_TRANS ? MATHENV_NOTRANS : MATHENV_TRANS;
  int32_t quarter = atleastone(nthreads / 4);
  // C21 costs about twice as much as either triangle, so it gets about half the threads: 8 split
  // into 4, 2 and 2.
  mathenv_pdgemmrec g = {T,  atleastone(nthreads - 2 * (nthreads / 4)), layout, trans, other, n - o, o, k, alpha, A2, lda, A,
                  lda, beta, C + (col ? (int64_t)o : (int64_t)o * ldc), ldc, status};
  psyrk_rec c11 = {T, quarter, layout, uplo, trans, o, k, alpha, A, lda, beta, C, ldc, status};
  psyrk_rec c22 = {T, quarter, layout, uplo, trans, n - o, k, alpha, A2, lda, beta, C + o + (int64_t)o * ldc, ldc,
                   status};
  // The rectangle runs through the table's product task.
  parallel_taskfn fns[3] = {T->pdgemmtask, psyrk_task, psyrk_task};
  void *data[3] = {&g, &c11, &c22};
  // The blocks of C are disjoint, and the records live on this stack frame, so they must outlast
  // all three tasks.
  parallel_invoke(3, fns, data);
}

void psyrk_task(void *record) {
  auto *r = static_cast<psyrk_rec *>(record);
  psyrk_parallel(r->T, r->nthreads, r->layout, r->uplo, r->trans, r->n, r->k, r->alpha, r->A, r->lda, r->beta, r->C,
                 r->ldc, r->status);
}

void psyrk_driver(const mathenv *T, int32_t nthreads, int32_t layout, int32_t uplo, int32_t trans, int32_t n,
                  int32_t k, int32_t l, double alpha, const double *A, int32_t lda, double beta, double *C,
                  int32_t ldc, int32_t *status) {
  bool col = layout == MATHENV_COLMAJOR;
  if (!col && ldc < l) sysenv_fatalerror(T->sys, __FILE__, __LINE__, "n: %d k: %d l: %d ldC: %d", n, k, l, ldc);
  if (n <= 64 && k <= 4) {
    // The kernel takes l itself and so covers triangle and rectangle in one call.
    syrk_kernel(T, layout, uplo, trans, n, k, alpha, beta, l, A, lda, C, ldc, status);
    return;
  }
  if (n < l) sysenv_fatalerror(T->sys, __FILE__, __LINE__, "n: %d k: %d l: %d\n", n, k, l);
  if (l < 1) return;
  psyrk_parallel(T, nthreads, layout, uplo, trans, l, k, alpha, A, lda, beta, C, ldc, status);
  // With l = n there are no rows below the triangle.
  if (uplo == MATHENV_LOWER && l >= n) return;
  sysenv_assert(T->sys, __FILE__, __LINE__,
                trans == MATHENV_NOTRANS && uplo == MATHENV_LOWER &&
                    (layout == MATHENV_COLMAJOR || layout == MATHENV_ROWMAJOR));
  // Rows l to n - 1 of A times the transposed first l rows; n = 100 and l = 30 give a 70 x 30
  // product.
  T->pdgemm(T, nthreads, layout, MATHENV_NOTRANS, MATHENV_TRANS, n - l, l, k, alpha,
            A + (col ? (int64_t)l : (int64_t)l * lda), lda, A, lda, beta, C + (col ? (int64_t)l : (int64_t)l * ldc),
            ldc, status);
}
