// Real-vector kernels over index lists and the products of a
// column-compressed sparse matrix with one or several vectors.
//
// A sparse vector is n values with n positions; updates apply in list order,
// so repeated positions accumulate. Dense work vectors are nonzero only at
// listed positions and are cleared to +0.0 after use. The scalars 0, 1 and -1
// are recognised by exact comparison; products are rounded before they are
// added, and reductions add left to right into one accumulator from +0.0.
// Range forms use the list positions [first, end).
#pragma once
#include <cstdint>

struct sysenv;

// Scatter, gather and updates.
void rvector_scatter(int32_t n, const double *src, const int32_t *idx, double *dst);
void rvector_gather(int32_t n, const double *src, double *dst, const int32_t *idx);
void rvector_gatherzero(int32_t n, double *x, double *dst, const int32_t *idx);
void rvector_setat(int32_t n, double *x, const int32_t *idx, double value);
void rvector_zeroat(int32_t n, double *x, const int32_t *idx);
void rvector_zeroatmark(int32_t n, double *x, const int32_t *idx, int32_t *marks);
void rvector_copyat(int32_t n, const double *x, const int32_t *idx, double *y);
void rvector_copyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y);
void rvector_negcopyat(int32_t n, const double *x, const int32_t *idx, double *y);
void rvector_negcopyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y);
void rvector_scaledcopyat(int32_t n, const double *x, const int32_t *idx, double *y, double a);
void rvector_scaledcopyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y, double a);
void rvector_scaledscatter(int32_t n, const double *src, const int32_t *idx, double *dst, double a);
void rvector_scaleat(int32_t n, double *x, const int32_t *idx, double a);
void rvector_scatteraxpy(int32_t n, const double *values, const int32_t *idx, double *y, double a);
void rvector_scatteraxpylong(int64_t n, const double *values, const int64_t *idx, double *y, double a);
void rvector_scatteraxpyrange(int32_t first, int32_t end, const double *values, const int32_t *idx, double *y,
                              double a);
void rvector_axpyat(int32_t n, const double *x, const int32_t *idx, double *y, double a);
void rvector_axpyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y, double a);
void rvector_addclearat(int32_t n, double *x, const int32_t *idx, double *y, double a);
// As rvector_addclearat; also clears the marks and lists offset + i at out[*count + k]; *count grows by n.
void rvector_addclearatlist(int32_t n, double *x, const int32_t *idx, int32_t *marks, double *y, int32_t *count,
                            double a, int32_t *out, int32_t offset);
void rvector_scatterbelow(int32_t n, double *y, const double *x, int32_t limit, const int32_t *idx);
// Keeps the positions with abs(x[i]) > tolerance (and NaN entries); clears the others.
void rvector_dropsmall(int32_t *n, double *x, int32_t *idx, int32_t *marks, double tolerance);

// Reductions over lists.
double rvector_sparsedot(int32_t n, const double *values, const int32_t *idx, const double *x);
double rvector_sparsedotlong(int64_t n, const double *values, const int64_t *idx, const double *x);
double rvector_sparsedotrange(int32_t first, int32_t end, const double *values, const int32_t *idx, const double *x);
double rvector_dotat(int32_t n, const double *x, const double *y, const int32_t *idx);
double rvector_dotatrange(int32_t first, int32_t end, const double *x, const double *y, const int32_t *idx);
double rvector_sumat(int32_t n, const double *x, const int32_t *idx);
double rvector_sumabsat(int32_t n, const double *x, const int32_t *idx);
double rvector_sumsqat(int32_t n, const double *x, const int32_t *idx);
double rvector_norm2at(int32_t n, const double *x, const int32_t *idx);
double rvector_sumsqatrange(int32_t first, int32_t end, const double *x, const int32_t *idx);
double rvector_maxabsat(int32_t n, const double *x, const int32_t *idx);
double rvector_maxat(int32_t n, const double *x, const int32_t *idx);
double rvector_minat(int32_t n, const double *x, const int32_t *idx);

// Sparse matrix products: column j has the entries p in [begin[j], end[j]),
// row rowidx[p] and value val[p]. y = beta y + alpha A x, or with trans
// y = beta y + alpha A' x; beta = 0 overwrites y whatever it held.
void rvector_spmv(sysenv *sys, int32_t trans, int32_t ncols, int32_t nrows, const int64_t *begin, const int64_t *end,
                  double alpha, double beta, const int32_t *rowidx, const double *val, const double *x, double *y);
void rvector_spmvi32(int32_t trans, int32_t ncols, int32_t nrows, const int32_t *begin, const int32_t *end,
                     const int32_t *rowidx, double alpha, double beta, const double *val, const double *x, double *y);
// m products at once; alpha and beta arrays are given together, or both NULL for y_k += op(A) x_k.
void rvector_spmvmulti(sysenv *sys, int32_t trans, int32_t m, const double *alpha, int32_t ncols, int32_t nrows,
                       const int64_t *begin, const int64_t *end, const int32_t *rowidx, const double *val,
                       const double *const *x, const double *beta, double *const *y);
void rvector_spmvmultii32(int32_t trans, int32_t m, const double *alpha, int32_t ncols, int32_t nrows,
                          const int32_t *begin, const int32_t *end, const int32_t *rowidx, const double *val,
                          const double *const *x, const double *beta, double *const *y);
// Debugging: stops on a row index out of range or repeated within a column.
// work holds worksize int32 (at least nrows) and is all zero again on return.
void rvector_checkpattern(const char *file, int32_t line, sysenv *sys, int32_t ncols, int32_t nrows,
                          const int64_t *begin, const int64_t *end, const int32_t *rowidx, const void *unused,
                          int32_t worksize, int32_t *work);
