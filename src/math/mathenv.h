// The math environment: the table of dense and sparse kernels that every
// environment and task owns. Numerical code never calls a BLAS or LAPACK
// routine directly; it takes the kernel from its slot and calls it, passing
// the table first wherever the slot's argument list begins with it:
//
//   T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, m, n, k,
//            1.0, A, lda, B, ldb, 0.0, C, ldc, &status);
//
// Two builds of the table exist with the same slots: one bound to BLIS (AMD
// family 17h-19h processors) and one bound to the standard CBLAS/LAPACKE
// routines (every other processor). The table is filled once at creation
// and never changes, so it is shared read-only by every thread.
#pragma once
#include <cstdint>

struct sysenv;
struct bufenv;
struct mathenv;

// Dense argument codes (the kernels' own, not the CBLAS enumerations).
enum : int32_t {
  MATHENV_ROWMAJOR = 8,
  MATHENV_COLMAJOR = 16,
  MATHENV_TRANS = 128,
  MATHENV_NOTRANS = 256,
  MATHENV_LOWER = 512,
  MATHENV_UPPER = 1024,
  MATHENV_LEFT = 32,
  MATHENV_RIGHT = 64,
  MATHENV_UNIT = 2,
  MATHENV_NONUNIT = 4,
};

// Codes of the kernel status word: a caller-owned int32 that kernels set by
// compare-and-swap from 0, so the first error recorded stays.
enum : int32_t {
  MATHENV_ST_OK = 0,
  MATHENV_ST_SPACE = 1,       // a work array could not be had
  MATHENV_ST_ARGUMENT = 2,    // the Cholesky routine got an illegal argument
  MATHENV_ST_NOTPOSDEF = 3,   // the matrix is not positive definite
  MATHENV_ST_SVD = 4,         // the singular value decomposition did not converge
  MATHENV_ST_EIGEN = 5,       // an eigenvalue routine failed
  MATHENV_ST_BLAS = 7,        // a BLAS routine refused its arguments
};

// The processor class that gets the BLIS-bound build.
enum : int32_t { MATHENV_CPU_BLIS = 10010 };

// Opaque plan of the partitioned sparse product.
struct sparseblas_plan;

// The arguments of one parallel product, for the pdgemmtask entry.
struct mathenv_pdgemmrec {
  const mathenv *T;
  int32_t nthreads, layout, transa, transb, m, n, k;
  double alpha;
  const double *A;
  int32_t lda;
  const double *B;
  int32_t ldb;
  double beta;
  double *C;
  int32_t ldc;
  int32_t *status;
};

struct mathenv {
  sysenv *sys;   // every allocation, assertion and fatal error goes through it
  bufenv *pool;  // temporary arrays of the kernels
  int32_t alignunit;  // 2 doubles: work-buffer slices start on 16-byte boundaries
  int32_t blockunit;  // 8 rows or columns: granularity of the parallel splits

  // Memory and work buffers.
  int32_t (*padld)(const mathenv *T, int32_t n);
  double *(*callocdbl)(const mathenv *T, const char *file, int32_t line, int64_t n);
  double *(*callocdblsys)(const void *holder, const char *file, int32_t line, int64_t n);
  double *(*allocdbl)(const mathenv *T, const char *file, int32_t line, int64_t n);
  void (*freedbl)(const mathenv *T, const char *file, int32_t line, double **p);
  void (*bufslice)(const mathenv *T, const char *file, int32_t line, int64_t *offset, int32_t ignored,
                   double *buf, int64_t size, double **out);
  void (*bufslicedbl)(const mathenv *T, const char *file, int32_t line, int64_t *offset, int32_t ignored,
                      double *buf, int64_t size, double **out);
  void (*bufslicemn)(const mathenv *T, const char *file, int32_t line, int64_t *offset, int32_t ignored,
                     double *buf, int64_t m, int64_t n, double **out);
  void (*bufslicemndbl)(const mathenv *T, const char *file, int32_t line, int64_t *offset, int32_t ignored,
                        double *buf, int64_t m, int64_t n, double **out);
  void *empty12;

  // Kernel status word.
  void (*statusinit)(const mathenv *T, int32_t ignored, int32_t *status);
  int32_t (*statusget)(const mathenv *T, int32_t *status);
  int32_t (*statusreset)(const mathenv *T, int32_t *status);
  int32_t (*statuspeek)(const mathenv *T, const int32_t *status);

  // Level-1 kernels.
  void (*dscalcopy)(int32_t n, const double *x, int32_t incx, double *y, int32_t incy, double alpha);
  void (*dscalcopy64)(int64_t n, const double *x, int64_t incx, double *y, int64_t incy, double alpha);
  void (*daxpy)(int32_t n, const double *x, int32_t incx, double *y, int32_t incy, double alpha);
  void (*daxpy64)(int64_t n, const double *x, int64_t incx, double *y, int64_t incy, double alpha);
  void (*daxpby)(int32_t n, const double *x, int32_t incx, double *y, int32_t incy, double alpha, double beta);
  void (*dcopy)(int32_t n, const double *x, int32_t incx, double *y, int32_t incy);
  void (*dcopy64)(int64_t n, const double *x, int64_t incx, double *y, int64_t incy);
  double (*ddot)(int32_t n, const double *x, int32_t incx, const double *y, int32_t incy);
  double (*ddot64)(int64_t n, const double *x, int64_t incx, const double *y, int64_t incy);
  void (*dfill64)(int64_t n, double *x, int64_t incx, double value);
  int32_t (*allfinite64)(int64_t n, const double *x);
  double (*dmax)(const mathenv *T, int32_t n, const double *x, int32_t incx);
  double (*dmin)(const mathenv *T, int32_t n, const double *x, int32_t incx);
  double (*damax)(int32_t n, const double *x, int32_t incx);
  double (*damax64)(int64_t n, const double *x, int64_t incx);
  double (*dasum)(int32_t n, const double *x, int32_t incx);
  double (*dasum64)(int64_t n, const double *x, int64_t incx);
  double (*dnrm2)(int32_t n, const double *x, int32_t incx);
  double (*dnrm264)(int64_t n, const double *x, int64_t incx);
  void (*dpermute)(const mathenv *T, int32_t n, double *x, const int32_t *perm, int32_t *status);
  void (*dpermute64)(const mathenv *T, int64_t n, double *x, const int64_t *perm, int32_t *status);
  void (*dscal)(int32_t n, double *x, int32_t incx, double alpha);
  void (*dscal64)(int64_t n, double *x, int64_t incx, double alpha);
  int32_t (*dsort)(const mathenv *T, int32_t n, double *x);
  double (*dsum)(int32_t n, const double *x, int32_t incx);
  double (*dsum64)(int64_t n, const double *x, int64_t incx);
  double (*dsumsq)(int32_t n, const double *x, int32_t incx);
  double (*dsumsq64)(int64_t n, const double *x, int64_t incx);
  void (*swapi64)(int64_t i, int64_t j, int64_t *a);
  void (*ddiv)(int32_t n, double *x, int32_t incx, const double *y, int32_t incy);
  void (*dmulscal)(int32_t n, double *x, int32_t incx, const double *y, int32_t incy, double alpha);
  void (*dzero)(int64_t n, double *x, int64_t incx);
  int32_t (*alldzero64)(int64_t n, const double *x, int64_t incx);

  // Dense matrix helpers and level-2 kernels.
  void (*dgeadd)(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha,
                 const double *A, int32_t lda, double *B, int32_t ldb);
  void (*dgecopy)(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, const double *A,
                  int32_t lda, double *B, int32_t ldb);
  void (*dunpackl)(const mathenv *T, int32_t mode, int32_t n, const double *P, double *A, int32_t lda,
                   double alpha);
  void (*dgemv)(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha,
                const double *A, int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy);
  void (*pdgemv)(const mathenv *T, int32_t nthreads, int32_t layout, int32_t trans, int32_t m, int32_t n,
                 double alpha, const double *A, int32_t lda, const double *x, int32_t incx, double beta, double *y,
                 int32_t incy, int32_t *status);
  void (*dsymv)(int32_t n, double alpha, const double *A, int32_t lda, const double *x, int32_t incx, double beta,
                double *y, int32_t incy);
  void (*dsyr)(const mathenv *T, int32_t layout, int32_t uplo, int32_t n, double alpha, const double *x,
               int32_t incx, double *A, int32_t lda);
  void (*dtrsv)(const mathenv *T, int32_t layout, int32_t uplo, int32_t trans, int32_t diag, int32_t n,
                const double *A, int32_t lda, double *x, int32_t incx);
  void (*dgetranscopy)(const mathenv *T, int32_t layout, int32_t m, int32_t n, const double *A, int32_t lda,
                       double *B, int32_t ldb);
  void (*dgezero)(const mathenv *T, int32_t m, int32_t n, double *A, int32_t lda);
  void *empty60;

  // Level-3 kernels, factorizations and eigen decompositions.
  void (*dgemm)(const mathenv *T, int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k,
                double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C,
                int32_t ldc, int32_t *status);
  void (*dsyevr)(const mathenv *T, int32_t uplo, double *result, int32_t n, double *A, int32_t lda,
                 int32_t *status);
  void (*dsyevd)(const mathenv *T, int32_t uplo, const double *A, double *Z, double *w, int32_t n,
                 int32_t *status);
  void (*dgesdd)(const mathenv *T, char jobz, int32_t m, int32_t n, double *A, int32_t lda, double *S, double *U,
                 int32_t ldu, double *VT, int32_t ldvt, int32_t *status);
  void (*potrf)(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, int32_t *status);
  void (*dsyrk)(const mathenv *T, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
                const double *A, int32_t lda, double beta, double *C, int32_t ldc, int32_t *status);
  void (*dsyrktask)(void *record);
  void (*syrkkernel)(const mathenv *T, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k,
                     double alpha, double beta, int32_t l, const double *A, int32_t lda, double *C, int32_t ldc,
                     int32_t *status);
  void (*dsyr2k)(const mathenv *T, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k,
                 double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C,
                 int32_t ldc, int32_t *status);
  void (*dtrmm)(const mathenv *T, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag,
                int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb,
                int32_t *status);
  void (*dtrsm)(const mathenv *T, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag,
                int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb,
                int32_t *status);
  void (*pdaxpy64)(const mathenv *T, int32_t nthreads, int64_t n, const double *x, int64_t incx, double *y,
                   int64_t incy, double alpha);
  double (*pddot64)(const mathenv *T, int32_t nthreads, int64_t n, const double *x, int64_t incx, const double *y,
                    int64_t incy);
  void (*pdgemm)(const mathenv *T, int32_t nthreads, int32_t layout, int32_t transa, int32_t transb, int32_t m,
                 int32_t n, int32_t k, double alpha, const double *A, int32_t lda, const double *B, int32_t ldb,
                 double beta, double *C, int32_t ldc, int32_t *status);
  void (*pdgemmtask)(void *record);  // a mathenv_pdgemmrec: pdgemm as a parallel task
  void (*potrfblocked)(const mathenv *T, int32_t nthreads, int32_t uplo, int32_t n, double *A, int32_t lda,
                       int32_t *status);
  void (*psyrk)(const mathenv *T, int32_t nthreads, int32_t layout, int32_t uplo, int32_t trans, int32_t n,
                int32_t k, double alpha, const double *A, int32_t lda, double beta, double *C, int32_t ldc,
                int32_t *status);
  void (*psyrktask)(void *record);
  void (*psyrkdriver)(const mathenv *T, int32_t nthreads, int32_t layout, int32_t uplo, int32_t trans, int32_t n,
                      int32_t k, int32_t l, double alpha, const double *A, int32_t lda, double beta, double *C,
                      int32_t ldc, int32_t *status);
  void (*ptrmm)(const mathenv *T, int32_t nthreads, int32_t layout, int32_t side, int32_t uplo, int32_t trans,
                int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                int32_t ldb, int32_t *status);
  void (*ptrsm)(const mathenv *T, int32_t nthreads, int32_t layout, int32_t side, int32_t uplo, int32_t trans,
                int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                int32_t ldb, int32_t *status);

  // Sparse kernels: a compressed vector (values x, positions idx) against a
  // dense vector, reductions over an index subset, gathers and scatters.
  void (*daxpyi)(int32_t nz, const double *x, const int32_t *idx, double *y, double alpha);
  void (*daxpyi64)(int64_t nz, const double *x, const int64_t *idx, double *y, double alpha);
  double (*ddoti)(int32_t nz, const double *x, const int32_t *idx, const double *y);
  double (*ddoti64)(int64_t nz, const double *x, const int64_t *idx, const double *y);
  double (*ddotsub)(int32_t n, const double *x, const double *y, const int32_t *idx);
  double (*damaxsub)(int32_t n, const double *x, const int32_t *idx);
  double (*dasumsub)(int32_t n, const double *x, const int32_t *idx);
  double (*dnrm2sub)(int32_t n, const double *x, const int32_t *idx);
  double (*dnrm2sub64)(int64_t n, const double *x, const int64_t *idx);
  double (*dsumsqsub)(int32_t n, const double *x, const int32_t *idx);
  double (*dsumsqsub64)(int64_t n, const double *x, const int64_t *idx);
  void (*dgthr)(int32_t nz, const double *y, double *x, const int32_t *idx);
  void (*dgthr64)(int64_t nz, const double *y, double *x, const int64_t *idx);
  void (*ptrgthrz)(int32_t n, void **src, void **dst, const int32_t *idx);
  void (*dgthrmat)(const mathenv *T, int32_t ignored1, int32_t ncols, int32_t ignored2, int32_t nz,
                   const int32_t *idx, int32_t trans, const double *Y, int32_t ldy, double *X, int32_t ldx);
  void (*dscalsub)(int32_t n, double *x, const int32_t *idx, double alpha);
  void (*dsctr)(int32_t nz, const double *x, const int32_t *idx, double *y);
  void (*dzerosub)(int32_t n, double *x, const int32_t *idx);
  void (*transpose)(const mathenv *T, int32_t nrows, int32_t ncols, const int32_t *lengths, const int64_t *starts,
                    const int32_t *indices, const double *values, int32_t *counts, int64_t *outstarts,
                    int32_t *outindices, double *outvalues);
  void (*dspmv)(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, const int32_t *lengths,
                double alpha, double beta, const int64_t *starts, const int32_t *indices, const double *values,
                const double *x, double *y);
  int32_t (*plancreate)(const mathenv *T, int32_t nthreads, int32_t layout, int32_t nrows, int32_t ncols,
                        const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                        sparseblas_plan **plan);
  int32_t (*planmv)(const mathenv *T, const sparseblas_plan *plan, int32_t trans, const double *values,
                    const double *x, double *y, double alpha, double beta);
  void (*planfree)(const mathenv *T, sparseblas_plan **plan);

  // Reduction to tridiagonal form.
  int32_t (*dsytrd)(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, double *d, double *e,
                    double *tau);
};

// Makes the table for the processor class that sys reports (class 10010 gets
// the BLIS-bound build); NULL when memory runs out.
mathenv *mathenv_create(sysenv *sys, bufenv *pool);
// Frees the table and sets *T to NULL; a NULL table does nothing.
void mathenv_free(mathenv **T);
// 1 when the calling thread's latest library call refused its arguments.
int32_t mathenv_blaserror(void);
