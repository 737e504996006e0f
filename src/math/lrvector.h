// Vector kernels on extended-precision reals: every value is an x87 80-bit
// real in a 16-byte slot (long double on x86-64); some kernels take double
// operands beside them. Every sum and product is formed in extended precision.
// A count <= 0 does nothing, and a reduction then returns 0. Sparse matrices
// are column-wise: column j holds positions starts[j] .. ends[j]-1.
#pragma once
#include <cstdint>

struct sysenv;

typedef long double lrreal;
static_assert(sizeof(lrreal) == 16, "extended reals take 16-byte slots");

lrreal *lrvector_alloc(sysenv *sys, int64_t n);  // zeroed; NULL when memory runs out
void lrvector_free(sysenv *sys, lrreal **x);
void lrvector_fromreal(int64_t n, const double *x, lrreal *y);
void lrvector_toreal(int64_t n, const lrreal *x, double *y);
void lrvector_copy(int64_t n, const lrreal *x, lrreal *y);
void lrvector_zero(int64_t n, lrreal *x);
lrreal lrvector_maxabs(int64_t n, const lrreal *x);
void lrvector_scale(int64_t n, lrreal *x, lrreal a);
void lrvector_scaledcopy(int64_t n, const lrreal *x, lrreal *y, lrreal a);
void lrvector_scaledfromreal(int64_t n, const double *x, lrreal *y, lrreal a);
void lrvector_axpy(int64_t n, const lrreal *x, lrreal *y, lrreal a);
void lrvector_axpyreal(int64_t n, const double *x, lrreal *y, lrreal a);
void lrvector_sparseaxpy(int64_t n, const lrreal *values, const int32_t *idx, lrreal *y, lrreal a);
void lrvector_sparseaxpyreal(int64_t n, const double *values, const int32_t *idx, lrreal *y, lrreal a);
lrreal lrvector_dotreal(int64_t n, const double *x, const lrreal *y);
lrreal lrvector_sparsedot(int64_t n, const lrreal *values, const int32_t *idx, const lrreal *y);
lrreal lrvector_sparsedotreal(int64_t n, const double *values, const int32_t *idx, const lrreal *y);
// y = b*y over the nrows rows, then y[rows of j] += (a*x[j]) * A(:, j) for every column j in order.
void lrvector_spmv(int32_t ncols, int32_t nrows, lrreal *y, const int64_t *starts, const int64_t *ends,
                   const int32_t *rows, lrreal b, lrreal a, const double *values, const lrreal *x);
// y[j] = a*y[j] + b*(column j . x) for every column j; the second argument is not read.
void lrvector_spmvtrans(int32_t ncols, int32_t unused, lrreal *y, const int64_t *starts, const int64_t *ends,
                        const int32_t *rows, lrreal a, lrreal b, const double *values, const lrreal *x);
