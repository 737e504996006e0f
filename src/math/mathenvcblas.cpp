// The CBLAS/LAPACKE-bound build of the kernel table (every processor that
// does not get the BLIS build). Only this file and the eigenvalue modules
// include cblas.h and lapacke.h; blis.h clashes with them.
//
#include <cblas.h>
#include <lapacke.h>

#include <mutex>

#include "cpub/sysenv.h"
#include "math/mathenvcpu.h"
#include "math/potrf.h"

namespace {

// Codes other than the tested constant map to row-major, no transpose, upper, left and non-unit,
// without an error.
inline CBLAS_ORDER cblaslayout(int32_t l) { return l == MATHENV_COLMAJOR ? CblasColMajor : CblasRowMajor; }
inline CBLAS_TRANSPOSE cblastrans(int32_t t) { return t == MATHENV_TRANS ? CblasTrans : CblasNoTrans; }
inline CBLAS_UPLO cblasuplo(int32_t u) { return u == MATHENV_LOWER ? CblasLower : CblasUpper; }
inline CBLAS_SIDE cblasside(int32_t s) { return s == MATHENV_RIGHT ? CblasRight : CblasLeft; }
inline CBLAS_DIAG cblasdiag(int32_t d) { return d == MATHENV_UNIT ? CblasUnit : CblasNonUnit; }

void daxpy(int32_t n, const double *x, int32_t incx, double *y, int32_t incy, double alpha) {
  if (n <= 0) return;
  // The pointers go through unshifted: CBLAS itself starts a vector with a negative increment at
  // its far end, so shifting here would do it twice.
  cblas_daxpy(n, alpha, x, incx, y, incy);
}

double ddot(int32_t n, const double *x, int32_t incx, const double *y, int32_t incy) {
  if (n <= 0) return 0.0;
  return cblas_ddot(n, x, incx, y, incy);
}

void dgemv(const mathenv *, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha, const double *A,
           int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy) {
  // Clearing first keeps a failure of an earlier call on this thread from being read as one of
  // this call. On rejection y is left alone and mathenv_blaserror tells the caller.
  blaserr_clear();
  if (!mathenvcpu_checkgemv(layout, m, n, lda, incx, incy)) return;
  int32_t nx = trans == MATHENV_TRANS ? m : n, ny = trans == MATHENV_TRANS ? n : m;
  // mathenvcpu_dscal addresses entry i as y[i*incy] from the pointer it gets, unlike CBLAS, so a
  // negative incy needs the shift to the far end. With ny = 3 and incy = -2 it starts at y + 4 and
  // scales entries 4, 2 and 0.
  if (nx == 0) {
    // An empty product: y := beta*y (the library would leave y alone).
    mathenvcpu_dscal(ny, incy < 0 ? y + (int64_t)(ny - 1) * -(int64_t)incy : y, incy, beta);
    return;
  }
  cblas_dgemv(cblaslayout(layout), cblastrans(trans), m, n, alpha, A, lda, x, incx, beta, y, incy);
}

void dsymv(int32_t n, double alpha, const double *A, int32_t lda, const double *x, int32_t incx, double beta,
           double *y, int32_t incy) {
  // This kernel has neither a table argument nor a status word. Bad arguments return with y
  // unchanged and do not touch the thread's flag. The storage is fixed: column-major, lower
  // triangle.
  if (n < 0 || lda < (n > 1 ? n : 1) || incx == 0 || incy == 0) return;
  cblas_dsymv(CblasColMajor, CblasLower, n, alpha, A, lda, x, incx, beta, y, incy);
}

void dsyr(const mathenv *, int32_t layout, int32_t uplo, int32_t n, double alpha, const double *x, int32_t incx,
          double *A, int32_t lda) {
  blaserr_clear();
  // The leading dimension is tested against n without regard to layout, since A is square.
  if (!mathenvcpu_checksyr(n, incx, lda)) return;
  cblas_dsyr(cblaslayout(layout), cblasuplo(uplo), n, alpha, x, incx, A, lda);
}

void dtrsv(const mathenv *, int32_t layout, int32_t uplo, int32_t trans, int32_t diag, int32_t n, const double *A,
           int32_t lda, double *x, int32_t incx) {
  blaserr_clear();
  // The solve works in place: x enters as the right-hand side and leaves as the solution.
  if (!mathenvcpu_checktrsv(n, lda, incx)) return;
  cblas_dtrsv(cblaslayout(layout), cblasuplo(uplo), cblastrans(trans), cblasdiag(diag), n, A, lda, x, incx);
}

void dgemm(const mathenv *, int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k,
           double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C,
           int32_t ldc, int32_t *status) {
  // An empty product leaves the flag and the status word untouched, since it returns before either
  // is used.
  if (m <= 0 || n <= 0) return;
  blaserr_clear();
  // The small loops run after the check because they test no arguments themselves. They return 0
  // before writing to C, so the library then starts from unchanged data.
  if (mathenvcpu_checkgemm(layout, transa, transb, m, n, k, lda, ldb, ldc) &&
      !mathenvcpu_smallgemm(layout, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc))
    cblas_dgemm(cblaslayout(layout), cblastrans(transa), cblastrans(transb), m, n, k, alpha, A, lda, B, ldb, beta,
                C, ldc);
  // An earlier nonzero code in the status word survives this, because mathenvcpu_statusset stores
  // a code over zero alone.
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dsyrk(const mathenv *, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
           const double *A, int32_t lda, double beta, double *C, int32_t ldc, int32_t *status) {
  blaserr_clear();
  // Passing -1 for ldb tells the shared check that there is no second matrix.
  if (mathenvcpu_checksyrk("dsyrk", layout, trans, n, k, lda, -1, ldc))
    cblas_dsyrk(cblaslayout(layout), cblasuplo(uplo), cblastrans(trans), n, k, alpha, A, lda, beta, C, ldc);
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dsyr2k(const mathenv *, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
            const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C, int32_t ldc,
            int32_t *status) {
  blaserr_clear();
  // A and B have the same shape here, so the check applies the same rule to lda and ldb.
  if (mathenvcpu_checksyrk("dsyr2k", layout, trans, n, k, lda, ldb, ldc))
    cblas_dsyr2k(cblaslayout(layout), cblasuplo(uplo), cblastrans(trans), n, k, alpha, A, lda, B, ldb, beta, C,
                 ldc);
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dtrmm(const mathenv *, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
           int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb, int32_t *status) {
  blaserr_clear();
  // The small loop and the library both overwrite B, so the library call is reached when the loop
  // declined and B is still unchanged.
  if (mathenvcpu_checktrxm("dtrmm", layout, side, m, n, lda, ldb) &&
      !mathenvcpu_smalltrmm(layout, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb))
    cblas_dtrmm(cblaslayout(layout), cblasside(side), cblasuplo(uplo), cblastrans(trans), cblasdiag(diag), m, n,
                alpha, A, lda, B, ldb);
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dtrsm(const mathenv *, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
           int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb, int32_t *status) {
  blaserr_clear();
  // The solution replaces B. A rejected call leaves B as it was and reports through the status
  // word.
  if (mathenvcpu_checktrxm("dtrsm", layout, side, m, n, lda, ldb) &&
      !mathenvcpu_smalltrsm(layout, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb))
    cblas_dtrsm(cblaslayout(layout), cblasside(side), cblasuplo(uplo), cblastrans(trans), cblasdiag(diag), m, n,
                alpha, A, lda, B, ldb);
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

// Shared by both table builders, so the setting is made once however many tables of either kind
// are created.
std::once_flag g_serialblas;

}  // namespace

void mathenvcpu_serialblas(void) {
  // The OpenBLAS thread count holds for the whole process, not for one table. Parallel work is
  // split above the library, and threads inside it as well would multiply the worker count.
  std::call_once(g_serialblas, [] { openblas_set_num_threads(1); });
}

mathenv *mathenvcpu_createcblas(sysenv *sys, bufenv *pool) {
  mathenv *T = SYSENV_CALLOC(sys, mathenv, 1);
  if (!T) return nullptr;
  mathenvcpu_serialblas();
  // The shared entries come first and the library-bound ones overwrite or complete them; ddot is
  // set twice, and the later assignment counts. The two builds share the kernels' signatures, so
  // callers need not know which one they hold.
  mathenvcpu_fillcommon(T, sys, pool);
  T->daxpy = daxpy;
  T->ddot = ddot;
  T->dgemv = dgemv;
  T->dsymv = dsymv;
  T->dsyr = dsyr;
  T->dtrsv = dtrsv;
  T->dgemm = dgemm;
  T->potrf = potrf_lapack;
  T->dsyrk = dsyrk;
  T->dsyr2k = dsyr2k;
  T->dtrmm = dtrmm;
  T->dtrsm = dtrsm;
  return T;
}

void mathenvcpu_freecblas(mathenv **T) {
  // The allocator pointer lives inside the table, so it is saved before the table goes away.
  sysenv *sys = (*T)->sys;
  SYSENV_FREE(sys, *T);
}
