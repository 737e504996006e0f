// Extended-precision vector kernels. The loops take two entries a step (four
// in the sparse axpys) with a remainder step; reductions add in index order
// into one extended sum.
#include "math/lrvector.h"

#include <cstring>

#include "cpub/sysenv.h"

namespace {
// A NaN fails the comparison and comes back unchanged.
inline lrreal lrabs(lrreal v) { return v < 0 ? -v : v; }
}  // namespace

lrreal *lrvector_alloc(sysenv *sys, int64_t n) {
  // A negative count is clamped to 0 before the unsigned cast, which would otherwise turn it into
  // an enormous request.
  return static_cast<lrreal *>(sysenv_calloc(sys, __FILE__, __LINE__, (uint64_t)(n > 0 ? n : 0), sizeof(lrreal)));
}

// Clears the caller's pointer after the release, so a second call on the same variable does
// nothing. x itself must not be null.
void lrvector_free(sysenv *sys, lrreal **x) {
  if (*x) {
    sysenv_free(sys, __FILE__, __LINE__, *x);
    *x = nullptr;
  }
}

void lrvector_fromreal(int64_t n, const double *x, lrreal *y) {
  int64_t i = 0;
  // With n = 5 the pairs are 0-1 and 2-3, and the line after the loop handles entry 4.
  for (; i + 1 < n; i += 2) {
    y[i] = x[i];
    y[i + 1] = x[i + 1];
  }
  if (i < n) y[i] = x[i];
}

// Narrowing rounds each value to double, and a magnitude beyond the double range becomes infinite.
void lrvector_toreal(int64_t n, const lrreal *x, double *y) {
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    y[i] = (double)x[i];
    y[i + 1] = (double)x[i + 1];
  }
  if (i < n) y[i] = (double)x[i];
}

void lrvector_copy(int64_t n, const lrreal *x, lrreal *y) {
  // A negative n fails this test, so it never reaches the size_t cast. Above 6 entries x and y
  // must not overlap, as memcpy requires.
  if (n > 6) {
    memcpy(y, x, sizeof(lrreal) * (size_t)n);
    return;
  }
  for (int64_t i = 0; i < n; ++i) y[i] = x[i];
}

void lrvector_zero(int64_t n, lrreal *x) {
  for (int64_t i = 0; i < n; ++i) x[i] = 0;
}

lrreal lrvector_maxabs(int64_t n, const lrreal *x) {
  lrreal m = 0;
  for (int64_t i = 0; i < n; ++i) {
    lrreal v = lrabs(x[i]);
    m = m > v ? m : v;
  }
  return m;
}

// Scaling by 0 leaves a NaN or infinite entry as NaN, which is why lrvector_spmv clears y instead
// when b is 0.
void lrvector_scale(int64_t n, lrreal *x, lrreal a) {
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    x[i] *= a;
    x[i + 1] *= a;
  }
  if (i < n) x[i] *= a;
}

// x and y may be the same array, since each entry is read before it is written.
void lrvector_scaledcopy(int64_t n, const lrreal *x, lrreal *y, lrreal a) {
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    y[i] = a * x[i];
    y[i + 1] = a * x[i + 1];
  }
  if (i < n) y[i] = a * x[i];
}

void lrvector_scaledfromreal(int64_t n, const double *x, lrreal *y, lrreal a) {
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    y[i] = a * x[i];
    y[i + 1] = a * x[i + 1];
  }
  if (i < n) y[i] = a * x[i];
}

void lrvector_axpy(int64_t n, const lrreal *x, lrreal *y, lrreal a) {
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    y[i] += a * x[i];
    y[i + 1] += a * x[i + 1];
  }
  if (i < n) y[i] += a * x[i];
}

void lrvector_axpyreal(int64_t n, const double *x, lrreal *y, lrreal a) {
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    y[i] += a * x[i];
    y[i + 1] += a * x[i + 1];
  }
  if (i < n) y[i] += a * x[i];
}

namespace {
// The four updates are separate statements, so a position repeated in idx accumulates every
// contribution.
template <typename V>
void sparseaxpy(int64_t n, const V *values, const int32_t *idx, lrreal *y, lrreal a) {
  int64_t k = 0;
  for (; k + 3 < n; k += 4) {
    y[idx[k]] += a * values[k];
    y[idx[k + 1]] += a * values[k + 1];
    y[idx[k + 2]] += a * values[k + 2];
    y[idx[k + 3]] += a * values[k + 3];
  }
  for (; k < n; ++k) y[idx[k]] += a * values[k];
}

// One running sum in index order gives the same rounding as a plain loop; splitting it into
// partial sums could change the last bits.
template <typename V>
lrreal sparsedot(int64_t n, const V *values, const int32_t *idx, const lrreal *y) {
  lrreal s = 0;
  int64_t k = 0;
  for (; k + 1 < n; k += 2) {
    s += (lrreal)values[k] * y[idx[k]];
    s += (lrreal)values[k + 1] * y[idx[k + 1]];
  }
  if (k < n) s += (lrreal)values[k] * y[idx[k]];
  return s;
}
}  // namespace

void lrvector_sparseaxpy(int64_t n, const lrreal *values, const int32_t *idx, lrreal *y, lrreal a) {
  sparseaxpy(n, values, idx, y, a);
}
void lrvector_sparseaxpyreal(int64_t n, const double *values, const int32_t *idx, lrreal *y, lrreal a) {
  sparseaxpy(n, values, idx, y, a);
}

lrreal lrvector_dotreal(int64_t n, const double *x, const lrreal *y) {
  lrreal s = 0;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    s += (lrreal)x[i] * y[i];
    s += (lrreal)x[i + 1] * y[i + 1];
  }
  if (i < n) s += (lrreal)x[i] * y[i];
  return s;
}

lrreal lrvector_sparsedot(int64_t n, const lrreal *values, const int32_t *idx, const lrreal *y) {
  return sparsedot(n, values, idx, y);
}
lrreal lrvector_sparsedotreal(int64_t n, const double *values, const int32_t *idx, const lrreal *y) {
  return sparsedot(n, values, idx, y);
}

// Separate starts and ends allow gaps between columns: starts {0, 4} with ends {2, 5} uses
// positions 0, 1 and 4. x must not overlap y, which changes while x is still being read.
void lrvector_spmv(int32_t ncols, int32_t nrows, lrreal *y, const int64_t *starts, const int64_t *ends,
                   const int32_t *rows, lrreal b, lrreal a, const double *values, const lrreal *x) {
  if (b == 0)
    lrvector_zero(nrows, y);  // a cleared y, whatever it held (also NaN)
  else
    lrvector_scale(nrows, y, b);
  for (int32_t j = 0; j < ncols; ++j)
    lrvector_sparseaxpyreal(ends[j] - starts[j], values + starts[j], rows + starts[j], y, a * x[j]);
}

// The scalars trade roles compared with lrvector_spmv: here a scales the old y and b the product.
// y has ncols entries and x is indexed by row. a = 0 does not clear y, so a NaN already there
// survives; y must hold finite values on entry.
void lrvector_spmvtrans(int32_t ncols, int32_t, lrreal *y, const int64_t *starts, const int64_t *ends,
                        const int32_t *rows, lrreal a, lrreal b, const double *values, const lrreal *x) {
  for (int32_t j = 0; j < ncols; ++j)
    y[j] = a * y[j] + b * sparsedot(ends[j] - starts[j], values + starts[j], rows + starts[j], x);
}
