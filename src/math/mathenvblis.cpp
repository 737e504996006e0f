// The BLIS-bound build of the kernel table (AMD family 17h-19h processors).
// Only this file includes blis.h: its prototypes clash with cblas.h and
// lapacke.h. Every level-3 call runs single-threaded on the calling strand;
// the parallel kernels split the work themselves.
#include <blis.h>

#include <mutex>

#include "cpub/sysenv.h"
#include "math/mathenvcpu.h"
#include "math/potrf.h"

namespace {

// In these four mappings a code other than the tested constant falls to the default: no transpose,
// upper, left and non-unit. No error is raised for an unlisted code.
inline trans_t blistrans(int32_t t) { return t == MATHENV_TRANS ? BLIS_TRANSPOSE : BLIS_NO_TRANSPOSE; }
inline uplo_t blisuplo(int32_t u) { return u == MATHENV_LOWER ? BLIS_LOWER : BLIS_UPPER; }
inline side_t blisside(int32_t s) { return s == MATHENV_RIGHT ? BLIS_RIGHT : BLIS_LEFT; }
inline diag_t blisdiag(int32_t d) { return d == MATHENV_UNIT ? BLIS_UNIT_DIAG : BLIS_NONUNIT_DIAG; }

// Row and column strides of a matrix with leading dimension ld.
inline void strides(int32_t layout, int32_t ld, inc_t *rs, inc_t *cs) {
  // Entry (i, j) lies at i*rs + j*cs. With ld = 5, entry (2, 3) is at 2 + 3*5 = 17 column-major
  // and at 2*5 + 3 = 13 row-major, so one BLIS call serves both layouts.
  if (layout == MATHENV_COLMAJOR) {
    *rs = 1;
    *cs = ld;
  } else {
    *rs = ld;
    *cs = 1;
  }
}

// BLAS addresses a vector with a negative increment from its far end.
inline double *vstart(int32_t n, const double *x, int32_t inc) {
  double *p = const_cast<double *>(x);
  // BLIS steps from the pointer it is given, so the shift to the far end has to happen here. For n
  // = 4 and inc = -2 the start is p + 6 and the entries visited are 6, 4, 2, 0. An empty vector
  // keeps its pointer, and the product is formed in 64 bits so that it cannot overflow.
  return (inc < 0 && n > 0) ? p + (int64_t)(n - 1) * (-(int64_t)inc) : p;
}

// BLIS's context, queried once. The table checks every argument itself, so BLIS's own checks
// are switched off with it: both were paid again in every call.
std::once_flag g_blisonce;
// Written once inside blisinit and then read by the kernels below without a lock, which is why a
// table is handed out after blisinit has run.
cntx_t *g_cntx = nullptr;

void blisinit() {
  // Concurrent creators wait here until the context is set; later ones skip the block.
  std::call_once(g_blisonce, [] {
    bli_error_checking_level_set(BLIS_NO_ERROR_CHECKING);
    g_cntx = bli_gks_query_cntx();
  });
}

// A run-time record that keeps BLIS on the calling thread.
inline rntm_t serial_rntm() {
  // Returned by value, so each level-3 call has its own record on its own stack and strands
  // running at the same time share none.
  rntm_t r = BLIS_RNTM_INITIALIZER;
  bli_rntm_set_num_threads(1, &r);
  return r;
}

void daxpy(int32_t n, const double *x, int32_t incx, double *y, int32_t incy, double alpha) {
  // With BLIS's own checks off, a negative n has to be stopped here.
  if (n <= 0) return;
  bli_daxpyv_ex(BLIS_NO_CONJUGATE, n, &alpha, vstart(n, x, incx), incx, vstart(n, y, incy), incy, g_cntx, nullptr);
}

// The dot product of the BLIS build is the table's own loop.
double ddot(int32_t n, const double *x, int32_t incx, const double *y, int32_t incy) {
  return mathenvcpu_ddot64(n, x, incx, y, incy);
}

void dgemv(const mathenv *, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha, const double *A,
           int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy) {
  // The flag belongs to the calling thread and is cleared first so that it describes this call
  // alone. There is no status argument: after a rejected call y is unchanged and mathenv_blaserror
  // returns 1 on the same thread.
  blaserr_clear();
  if (!mathenvcpu_checkgemv(layout, m, n, lda, incx, incy)) return;
  inc_t rs, cs;
  strides(layout, lda, &rs, &cs);
  // These lengths serve to find the far ends of x and y. m and n describe A as stored, so a 3 by 5
  // A reads 5 entries of x and writes 3 of y, and the reverse when transposed.
  int32_t nx = trans == MATHENV_TRANS ? m : n, ny = trans == MATHENV_TRANS ? n : m;
  bli_dgemv_ex(blistrans(trans), BLIS_NO_CONJUGATE, m, n, &alpha, const_cast<double *>(A), rs, cs,
               vstart(nx, x, incx), incx, &beta, vstart(ny, y, incy), incy, g_cntx, nullptr);
}

void dsyr(const mathenv *, int32_t layout, int32_t uplo, int32_t n, double alpha, const double *x, int32_t incx,
          double *A, int32_t lda) {
  blaserr_clear();
  if (!mathenvcpu_checksyr(n, incx, lda)) return;
  inc_t rs, cs;
  strides(layout, lda, &rs, &cs);
  bli_dsyr_ex(blisuplo(uplo), BLIS_NO_CONJUGATE, n, &alpha, vstart(n, x, incx), incx, A, rs, cs, g_cntx, nullptr);
}

void dtrsv(const mathenv *, int32_t layout, int32_t uplo, int32_t trans, int32_t diag, int32_t n, const double *A,
           int32_t lda, double *x, int32_t incx) {
  blaserr_clear();
  if (!mathenvcpu_checktrsv(n, lda, incx)) return;
  inc_t rs, cs;
  strides(layout, lda, &rs, &cs);
  // BLIS's solve scales the right-hand side by a factor passed by address; 1.0 gives the plain
  // solve, which overwrites x.
  double one = 1.0;
  bli_dtrsv_ex(blisuplo(uplo), blistrans(trans), blisdiag(diag), n, &one, const_cast<double *>(A), rs, cs,
               vstart(n, x, incx), incx, g_cntx, nullptr);
}

void dgemm(const mathenv *, int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k,
           double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C,
           int32_t ldc, int32_t *status) {
  // This return comes before the flag is cleared, so for an empty C both the flag and the status
  // word stay as they were.
  if (m <= 0 || n <= 0) return;
  blaserr_clear();
  // The order matters: the small loops check no arguments themselves, so they come second. When
  // they return 1, C is complete, and a BLIS call on top would apply beta twice.
  if (mathenvcpu_checkgemm(layout, transa, transb, m, n, k, lda, ldb, ldc) &&
      !mathenvcpu_smallgemm(layout, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc)) {
    inc_t rsa, csa, rsb, csb, rsc, csc;
    strides(layout, lda, &rsa, &csa);
    strides(layout, ldb, &rsb, &csb);
    strides(layout, ldc, &rsc, &csc);
    rntm_t r = serial_rntm();
    bli_dgemm_ex(blistrans(transa), blistrans(transb), m, n, k, &alpha, const_cast<double *>(A), rsa, csa,
                 const_cast<double *>(B), rsb, csb, &beta, C, rsc, csc, g_cntx, &r);
  }
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dsyrk(const mathenv *, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
           const double *A, int32_t lda, double beta, double *C, int32_t ldc, int32_t *status) {
  blaserr_clear();
  // The -1 stands for the absent B: it skips the check of ldb.
  if (mathenvcpu_checksyrk("dsyrk", layout, trans, n, k, lda, -1, ldc)) {
    inc_t rsa, csa, rsc, csc;
    strides(layout, lda, &rsa, &csa);
    strides(layout, ldc, &rsc, &csc);
    rntm_t r = serial_rntm();
    bli_dsyrk_ex(blisuplo(uplo), blistrans(trans), n, k, &alpha, const_cast<double *>(A), rsa, csa, &beta, C, rsc,
                 csc, g_cntx, &r);
  }
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dsyr2k(const mathenv *, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
            const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C, int32_t ldc,
            int32_t *status) {
  blaserr_clear();
  if (mathenvcpu_checksyrk("dsyr2k", layout, trans, n, k, lda, ldb, ldc)) {
    inc_t rsa, csa, rsb, csb, rsc, csc;
    strides(layout, lda, &rsa, &csa);
    strides(layout, ldb, &rsb, &csb);
    strides(layout, ldc, &rsc, &csc);
    rntm_t r = serial_rntm();
    // BLIS forms alpha*op(A)*op(B)^T + alpha*op(B)*op(A)^T with op applied to both.
    bli_dsyr2k_ex(blisuplo(uplo), blistrans(trans), blistrans(trans), n, k, &alpha, const_cast<double *>(A), rsa,
                  csa, const_cast<double *>(B), rsb, csb, &beta, C, rsc, csc, g_cntx, &r);
  }
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dtrmm(const mathenv *, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
           int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb, int32_t *status) {
  blaserr_clear();
  // B is input and output at once, so exactly one of the small loop and BLIS may run; doing both
  // would multiply by A twice.
  if (mathenvcpu_checktrxm("dtrmm", layout, side, m, n, lda, ldb) &&
      !mathenvcpu_smalltrmm(layout, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb)) {
    inc_t rsa, csa, rsb, csb;
    strides(layout, lda, &rsa, &csa);
    strides(layout, ldb, &rsb, &csb);
    rntm_t r = serial_rntm();
    bli_dtrmm_ex(blisside(side), blisuplo(uplo), blistrans(trans), blisdiag(diag), m, n, &alpha,
                 const_cast<double *>(A), rsa, csa, B, rsb, csb, g_cntx, &r);
  }
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

void dtrsm(const mathenv *, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
           int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb, int32_t *status) {
  blaserr_clear();
  // As in dtrmm, a return of 1 from the small loop means that B already holds the solution.
  if (mathenvcpu_checktrxm("dtrsm", layout, side, m, n, lda, ldb) &&
      !mathenvcpu_smalltrsm(layout, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb)) {
    inc_t rsa, csa, rsb, csb;
    strides(layout, lda, &rsa, &csa);
    strides(layout, ldb, &rsb, &csb);
    rntm_t r = serial_rntm();
    bli_dtrsm_ex(blisside(side), blisuplo(uplo), blistrans(trans), blisdiag(diag), m, n, &alpha,
                 const_cast<double *>(A), rsa, csa, B, rsb, csb, g_cntx, &r);
  }
  if (blaserr_isset()) mathenvcpu_statusset(status, MATHENV_ST_BLAS);
}

}  // namespace

bool mathenvcpu_blisorderknown() {
  // The static is set on the first call, under the language's own lock, and later calls reuse the
  // answer.
  static const bool known = bli_arch_query_id() == BLIS_ARCH_ZEN3;
  return known;
}

mathenv *mathenvcpu_createblis(sysenv *sys, bufenv *pool) {
  mathenv *T = SYSENV_CALLOC(sys, mathenv, 1);
  if (!T) return nullptr;
  mathenvcpu_serialblas();  // the eigen kernels call the linked LAPACK
  blisinit();
  // The common entries go in first, because they include a ddot that this build replaces below.
  // Entries such as daxpy and dgemm are not filled by it and would stay zero without the
  // assignments that follow.
  mathenvcpu_fillcommon(T, sys, pool);
  T->daxpy = daxpy;
  T->ddot = ddot;
  T->dgemv = dgemv;
  T->dsymv = mathenvcpu_dsymvown;
  T->dsyr = dsyr;
  T->dtrsv = dtrsv;
  T->dgemm = dgemm;
  T->potrf = potrf_unblocked;
  T->dsyrk = dsyrk;
  T->dsyr2k = dsyr2k;
  T->dtrmm = dtrmm;
  T->dtrsm = dtrsm;
  return T;
}

void mathenvcpu_freeblis(mathenv **T) {
  // The allocator is read out of the table before the table is released. The pool is not freed
  // here.
  sysenv *sys = (*T)->sys;
  SYSENV_FREE(sys, *T);
}
