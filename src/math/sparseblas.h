// Sparse kernels of the math environment: a compressed vector (values and
// positions) against a dense vector, reductions over an index subset of a
// dense vector, gathers and scatters, the transpose of a compressed matrix,
// the sparse matrix-vector product and its partition plan for parallel runs.
// Callers reach them through the table (math/mathenv.h).
#pragma once
#include <cstdint>

#include "math/mathenv.h"

// Partition plan of a row- or column-compressed pattern (the values come
// with every product).
struct sparseblas_plan {
  int32_t nthreads;
  int32_t layout;
  int32_t nrows;
  int32_t ncols;
  const int32_t *lengths;  // the caller's pattern, referenced
  const int64_t *starts;
  const int32_t *indices;
  int64_t nchunks;  // row chunks (row-compressed plans only)
  int32_t *bounds;  // nchunks + 1 row boundaries, owned; NULL for column plans
};

void mathenvcpu_daxpyi(int32_t nz, const double *x, const int32_t *idx, double *y, double alpha);
void mathenvcpu_dgthr(int32_t nz, const double *y, double *x, const int32_t *idx);
void mathenvcpu_dsctr(int32_t nz, const double *x, const int32_t *idx, double *y);
void sparseblas_daxpyi64(int64_t nz, const double *x, const int64_t *idx, double *y, double alpha);
double sparseblas_ddoti(int32_t nz, const double *x, const int32_t *idx, const double *y);
double sparseblas_ddoti64(int64_t nz, const double *x, const int64_t *idx, const double *y);
double sparseblas_ddotsub(int32_t n, const double *x, const double *y, const int32_t *idx);
double sparseblas_damaxsub(int32_t n, const double *x, const int32_t *idx);
double sparseblas_dasumsub(int32_t n, const double *x, const int32_t *idx);
double sparseblas_dnrm2sub(int32_t n, const double *x, const int32_t *idx);
double sparseblas_dnrm2sub64(int64_t n, const double *x, const int64_t *idx);
double sparseblas_dsumsqsub(int32_t n, const double *x, const int32_t *idx);
double sparseblas_dsumsqsub64(int64_t n, const double *x, const int64_t *idx);
void sparseblas_dgthr64(int64_t nz, const double *y, double *x, const int64_t *idx);
void sparseblas_ptrgthrz(int32_t n, void **src, void **dst, const int32_t *idx);
void sparseblas_dgthrmat(const mathenv *T, int32_t ignored1, int32_t ncols, int32_t ignored2, int32_t nz,
                         const int32_t *idx, int32_t trans, const double *Y, int32_t ldy, double *X, int32_t ldx);
void sparseblas_dscalsub(int32_t n, double *x, const int32_t *idx, double alpha);
void sparseblas_dzerosub(int32_t n, double *x, const int32_t *idx);
// The transpose slot: the nrows vectors of a compressed matrix's transpose,
// counts[r] their lengths. values may be NULL (pattern only).
void sparseblas_transpose(const mathenv *T, int32_t nrows, int32_t ncols, const int32_t *lengths,
                          const int64_t *starts, const int32_t *indices, const double *values, int32_t *counts,
                          int64_t *outstarts, int32_t *outindices, double *outvalues);
// The same visiting the columns in order[0 .. ncols) (ascending when NULL);
// the entries of column order[k] get index k.
void sparseblas_transposeorder(int32_t nrows, int32_t ncols, const int32_t *lengths, const int64_t *starts,
                               const int32_t *indices, const double *values, const int32_t *order, int32_t *counts,
                               int64_t *outstarts, int32_t *outindices, double *outvalues);
void sparseblas_dspmv(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, const int32_t *lengths,
                      double alpha, double beta, const int64_t *starts, const int32_t *indices, const double *values,
                      const double *x, double *y);
int32_t sparseblas_plancreate(const mathenv *T, int32_t nthreads, int32_t layout, int32_t nrows, int32_t ncols,
                              const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                              sparseblas_plan **plan);
int32_t sparseblas_planmv(const mathenv *T, const sparseblas_plan *plan, int32_t trans, const double *values,
                          const double *x, double *y, double alpha, double beta);
void sparseblas_planfree(const mathenv *T, sparseblas_plan **plan);

// Fills the sparse slots that both builds share.
void sparseblas_fill(mathenv *T);
