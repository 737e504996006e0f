// Kernels of the math environment that both builds of the table share, the
// status-word protocol, the per-call BLAS argument checks and the entry
// points of the two builds. Callers reach every kernel through the table
// (math/mathenv.h); these declarations are for the builds and the tests.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

// The two builds of the table (mathenvblis.cpp, mathenvcblas.cpp).
// Whether BLIS runs the micro-kernels whose summation order the sparse
// factor's own small kernels reproduce (those chosen on zen3 processors).
bool mathenvcpu_blisorderknown();
mathenv *mathenvcpu_createblis(sysenv *sys, bufenv *pool);
void mathenvcpu_freeblis(mathenv **T);
mathenv *mathenvcpu_createcblas(sysenv *sys, bufenv *pool);
void mathenvcpu_freecblas(mathenv **T);

// Tells the linked BLAS and LAPACK, once per process, to run on the calling
// thread only: the parallel kernels of the table split the work over the
// workers themselves, and the eigen kernels run in parallel branches, so a
// threaded library underneath would oversubscribe the cores.
void mathenvcpu_serialblas(void);

// Fills every slot that is the same code in both builds; the builds then
// set their own library-bound slots.
void mathenvcpu_fillcommon(mathenv *T, sysenv *sys, bufenv *pool);

// Records code in the status word unless an earlier code is there (atomic
// compare-and-swap from 0; the first error wins).
void mathenvcpu_statusset(int32_t *status, int32_t code);

// Argument errors of BLAS routines. The flag belongs to the calling thread
// and to one kernel call: every library-bound kernel clears it, checks its
// arguments by the BLAS rules (blaserr_set on the first bad one, with the
// routine's name and the argument's position) and skips the library call
// when it is set. A bad call therefore never poisons later calls.
void blaserr_clear(void);
void blaserr_set(const char *routine, int32_t position);
int32_t blaserr_isset(void);

// The BLAS argument rules, shared by both builds so that they refuse the same
// calls. Sizes are the kernel's own; codes as in mathenv.h. Each returns 1
// when the arguments are acceptable, else records the error (blaserr_set) and
// returns 0.
int32_t mathenvcpu_checkgemv(int32_t layout, int32_t m, int32_t n, int32_t lda, int32_t incx, int32_t incy);
int32_t mathenvcpu_checkgemm(int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k,
                             int32_t lda, int32_t ldb, int32_t ldc);
int32_t mathenvcpu_checksyrk(const char *routine, int32_t layout, int32_t trans, int32_t n, int32_t k,
                             int32_t lda, int32_t ldb, int32_t ldc);
int32_t mathenvcpu_checktrxm(const char *routine, int32_t layout, int32_t side, int32_t m, int32_t n, int32_t lda,
                             int32_t ldb);
int32_t mathenvcpu_checksyr(int32_t n, int32_t incx, int32_t lda);
int32_t mathenvcpu_checktrsv(int32_t n, int32_t lda, int32_t incx);

// Common slots, exposed for the builds.
void mathenvcpu_dscal(int32_t n, double *x, int32_t incx, double alpha);
void mathenvcpu_dzero(int64_t n, double *x, int64_t incx);
double mathenvcpu_ddot64(int64_t n, const double *x, int64_t incx, const double *y, int64_t incy);
void mathenvcpu_daxpy64(int64_t n, const double *x, int64_t incx, double *y, int64_t incy, double alpha);
double mathenvcpu_dnrm264(int64_t n, const double *x, int64_t incx);
// Small column-major level-3 products in plain loops. Below a few thousand
// multiply-adds the library's fixed cost per call (object set-up, packing,
// thread dispatch) outweighs the work, and the semidefinite blocks of many
// problems are of order 2 to 20. Each returns 1 when it did the product
// (column-major and small enough; arguments already checked), else 0 and
// touches nothing. BLAS semantics: beta 0 overwrites C, alpha 0 reads neither
// A nor B.
int32_t mathenvcpu_smallgemm(int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k,
                             double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta,
                             double *C, int32_t ldc);
int32_t mathenvcpu_smalltrmm(int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
                             int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb);
int32_t mathenvcpu_smalltrsm(int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
                             int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb);
void mathenvcpu_dsymvown(int32_t n, double alpha, const double *A, int32_t lda, const double *x, int32_t incx,
                         double beta, double *y, int32_t incy);
