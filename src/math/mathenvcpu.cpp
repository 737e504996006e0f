// Kernels of the math environment that are the same code in both builds:
// memory helpers, work-buffer slices, the status-word protocol, the level-1
// kernels, dense matrix helpers, the parallel matrix-vector and matrix-matrix
// products, and the BLAS argument rules that both builds apply per call.
#include "math/mathenvcpu.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/sysenv.h"
#include "math/eig.h"
#include "math/potrf.h"
#include "math/psyrk.h"
#include "math/sparseblas.h"
#include "math/syrk.h"
#include "math/sytrd.h"
#include "math/trmm.h"
#include "math/trsm.h"

namespace {

// ---------------------------------------------------------------------------
// Memory helpers and work-buffer slices.
// ---------------------------------------------------------------------------

int32_t padld(const mathenv *T, int32_t n) {
  // Orders 0 and 1 need no padding. With the alignunit of 2 set in mathenvcpu_fillcommon, n = 5
  // gives 5 + 1 = 6 and n = 6 stays 6.
  if (n <= 1) return n;
  int32_t u = T->alignunit;
  int32_t p = n + n % u;
  // A leading dimension that is a multiple of 2048 doubles puts neighbouring columns on the same
  // cache sets. So n = 2047 is first padded to 2048 and then moved on to 2050.
  if (p % 2048 == 0) p += u;
  return p;
}

double *callocdbl(const mathenv *T, const char *file, int32_t line, int64_t n) {
  return static_cast<double *>(sysenv_calloc(T->sys, file, line, (uint64_t)n, sizeof(double)));
}

double *callocdblsys(const void *holder, const char *file, int32_t line, int64_t n) {
  // The holder is read as a pointer to its own first field, so that field must be the sysenv
  // pointer. This lets an object that has no table allocate through the same entry.
  sysenv *sys = *static_cast<sysenv *const *>(holder);
  return static_cast<double *>(sysenv_calloc(sys, file, line, (uint64_t)n, sizeof(double)));
}

double *allocdbl(const mathenv *T, const char *file, int32_t line, int64_t n) {
  return static_cast<double *>(sysenv_alloc(T->sys, file, line, (uint64_t)n, sizeof(double)));
}

void freedbl(const mathenv *T, const char *file, int32_t line, double **p) {
  // A null *p is accepted and does nothing. After a release the caller's pointer is cleared, so a
  // second call on the same variable is harmless.
  if (*p) {
    sysenv_assert(T->sys, __FILE__, __LINE__, line >= 0);
    sysenv_free(T->sys, file, line, *p);
    *p = nullptr;
  }
}

void bufslice(const mathenv *T, const char *file, int32_t line, int64_t *offset, int32_t, double *buf, int64_t size,
              double **out) {
  *out = nullptr;
  // Slices are cut one after another from a single buffer, and *offset, counted in doubles, moves
  // past each. The remaining room is not tested here, so the caller must have sized the buffer for
  // the slices and their gaps.
  if (buf) {
    double *p = buf + *offset;
    // With alignunit 2 the alignment is 16 bytes. A slice that would start at an address ending in
    // 8 gets a gap of (16 - 8) / 8 = 1 double, so a slice can use up to one double more than its
    // size.
    uint64_t align = 8u * (uint64_t)T->alignunit;
    uint64_t a = sysenv_ptrtouint(p) % align;
    int64_t gap = a == 0 ? 0 : (int64_t)((align - a) / 8);
    *out = p + gap;
    *offset += size + gap;
  } else if (size != 0) {
    // A null buffer is accepted for an empty slice, which gives a null pointer and leaves the
    // offset alone; any other size ends here.
    sysenv_fatalerror(T->sys, file, line, "buf==NULL && slicesize!=0 slicesize: %llu", (unsigned long long)size);
  }
}

void bufslicemn(const mathenv *T, const char *file, int32_t line, int64_t *offset, int32_t ignored, double *buf,
                int64_t m, int64_t n, double **out) {
  // The product is formed in 64 bits, as m and n are already int64_t.
  bufslice(T, file, line, offset, ignored, buf, m * n, out);
}

// ---------------------------------------------------------------------------
// Status word.
// ---------------------------------------------------------------------------

void statusinit(const mathenv *T, int32_t, int32_t *status) {
  // The word is used with four-byte atomic operations, which need it aligned to four bytes.
  sysenv_assert(T->sys, __FILE__, __LINE__, sysenv_ptrtouint(status) % 4 == 0);
  __atomic_store_n(status, 0, __ATOMIC_SEQ_CST);
}

int32_t statusget(const mathenv *, int32_t *status) { return __atomic_load_n(status, __ATOMIC_SEQ_CST); }

int32_t statusreset(const mathenv *, int32_t *status) {
  // A plain read and a plain write, not one atomic step. Call it when no task can still be setting
  // the word, or a code stored between the two would be lost.
  int32_t v = *status;
  *status = 0;
  return v;
}

int32_t statuspeek(const mathenv *, const int32_t *status) { return *status; }

// ---------------------------------------------------------------------------
// Level-1 kernels. Element i of a strided vector is x[i*inc]; loops run in
// index order. Unit-stride reductions keep four partial sums.
// ---------------------------------------------------------------------------

template <typename I>
void scalcopy(I n, const double *x, I incx, double *y, I incy, double alpha) {
  // y := alpha*x. The increments index straight from the given pointers, so a negative one walks
  // to lower addresses and the caller must pass the address of entry 0.
  if (n < 1) return;
  if (incx == 1 && incy == 1) {
    // For unit strides alpha = 0 stores zeros without reading x, so a NaN in x does not reach y.
    // The strided loop at the end multiplies in that case too.
    if (alpha == 0.0) {
      memset(y, 0, (size_t)n * sizeof(double));
    } else if (alpha == 1.0) {
      // memmove rather than memcpy, so x and y may overlap or be the same.
      memmove(y, x, (size_t)n * sizeof(double));
    } else if (alpha == -1.0) {
      for (I i = 0; i < n; ++i) y[i] = -x[i];
    } else {
      for (I i = 0; i < n; ++i) y[i] = alpha * x[i];
    }
    return;
  }
  for (I i = 0; i < n; ++i) y[i * incy] = alpha * x[i * incx];
}

void dscalcopy(int32_t n, const double *x, int32_t incx, double *y, int32_t incy, double alpha) {
  scalcopy<int64_t>(n, x, incx, y, incy, alpha);
}
void dscalcopy64(int64_t n, const double *x, int64_t incx, double *y, int64_t incy, double alpha) {
  scalcopy<int64_t>(n, x, incx, y, incy, alpha);
}

void daxpby(int32_t n, const double *x, int32_t incx, double *y, int32_t incy, double alpha, double beta) {
  if (n < 1) return;
  if (incx == 1 && incy == 1) {
    // beta = 0 means that y is output alone: it is not read, so it may hold uninitialised data or
    // NaN. The strided branch keeps the same rule.
    if (beta == 0.0) {
      scalcopy<int64_t>(n, x, 1, y, 1, alpha);
    } else if (alpha == 0.0) {
      mathenvcpu_dscal(n, y, 1, beta);
    } else {
      for (int32_t i = 0; i < n; ++i) y[i] = beta * y[i] + alpha * x[i];
    }
    return;
  }
  int64_t ix = incx, iy = incy;
  if (beta == 0.0) {
    for (int64_t i = 0; i < n; ++i) y[i * iy] = alpha * x[i * ix];
  } else {
    for (int64_t i = 0; i < n; ++i) y[i * iy] = beta * y[i * iy] + alpha * x[i * ix];
  }
}

void dcopy64(int64_t n, const double *x, int64_t incx, double *y, int64_t incy) {
  if (n < 1) return;
  if (incx == 1 && incy == 1) {
    // Overlapping ranges are handled for unit strides; the strided loop copies in index order and
    // gives no such guarantee.
    memmove(y, x, (size_t)n * sizeof(double));
    return;
  }
  for (int64_t i = 0; i < n; ++i) y[i * incy] = x[i * incx];
}
void dcopy(int32_t n, const double *x, int32_t incx, double *y, int32_t incy) { dcopy64(n, x, incx, y, incy); }

double ddot(int32_t n, const double *x, int32_t incx, const double *y, int32_t incy) {
  return mathenvcpu_ddot64(n, x, incx, y, incy);
}

void dfill64(int64_t n, double *x, int64_t incx, double value) {
  for (int64_t i = 0; i < n; ++i) x[i * incx] = value;
}

int32_t allfinite64(int64_t n, const double *x) {
  // The scan stops at the first infinity or NaN, leaving i below n. An empty vector counts as
  // finite, since i == n == 0.
  int64_t i = 0;
  while (i < n && std::isfinite(x[i])) ++i;
  return i == n ? 1 : 0;
}

double dmax(const mathenv *T, int32_t n, const double *x, int32_t incx) {
  // A maximum needs at least one entry, so an empty vector is an assertion failure and not a zero,
  // unlike in damax64.
  sysenv_assert(T->sys, __FILE__, __LINE__, n > 0 && incx > 0);
  double m = x[0];
  for (int64_t i = 1; i < n; ++i)
    if (x[i * incx] > m) m = x[i * incx];
  return m;
}

double dmin(const mathenv *T, int32_t n, const double *x, int32_t incx) {
  sysenv_assert(T->sys, __FILE__, __LINE__, n > 0 && incx > 0);
  double m = x[0];
  for (int64_t i = 1; i < n; ++i)
    if (x[i * incx] < m) m = x[i * incx];
  return m;
}

double damax64(int64_t n, const double *x, int64_t incx) {
  // The result is 0.0 for an empty vector or a non-positive increment, the same value that a zero
  // vector gives.
  if (n < 1 || incx < 1) return 0.0;
  double m = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double a = fabs(x[i * incx]);
    if (a > m) m = a;  // NaN compares false and is passed over
  }
  return m;
}
double damax(int32_t n, const double *x, int32_t incx) { return damax64(n, x, incx); }

double dasum64(int64_t n, const double *x, int64_t incx) {
  if (n < 1 || incx < 1) return 0.0;
  if (incx == 1) {
    double s[4] = {0, 0, 0, 0};
    int64_t i = 0;
    // For n = 7 the block takes entries 0 to 3, one per partial sum, and entries 4, 5 and 6 go
    // into s[0]. Regrouping would change the rounding, so results would no longer match bit for
    // bit.
    for (; i + 4 <= n; i += 4)
      for (int j = 0; j < 4; ++j) s[j] += fabs(x[i + j]);
    for (; i < n; ++i) s[0] += fabs(x[i]);
    return (s[0] + s[1]) + (s[2] + s[3]);
  }
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += fabs(x[i * incx]);
  return s;
}
double dasum(int32_t n, const double *x, int32_t incx) { return dasum64(n, x, incx); }

double dnrm2(int32_t n, const double *x, int32_t incx) { return mathenvcpu_dnrm264(n, x, incx); }

double dsum64(int64_t n, const double *x, int64_t incx) {
  if (n < 1) return 0.0;
  if (incx == 1) {
    double s[4] = {0, 0, 0, 0};
    int64_t i = 0;
    // Same grouping as in dasum64, so the unit-stride sum can differ in its last bits from the
    // strided loop below, which adds strictly in order.
    for (; i + 4 <= n; i += 4)
      for (int j = 0; j < 4; ++j) s[j] += x[i + j];
    for (; i < n; ++i) s[0] += x[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
  }
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i * incx];
  return s;
}
double dsum(int32_t n, const double *x, int32_t incx) { return dsum64(n, x, incx); }

double dsumsq64(int64_t n, const double *x, int64_t incx) {
  if (n < 1) return 0.0;
  // No scaling against overflow or underflow is done here; mathenvcpu_dnrm264 inspects this result
  // and rescales when it is unusable.
  if (incx == 1) {
    double s[4] = {0, 0, 0, 0};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (int j = 0; j < 4; ++j) s[j] += x[i + j] * x[i + j];
    for (; i < n; ++i) s[0] += x[i] * x[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
  }
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i * incx] * x[i * incx];
  return s;
}
double dsumsq(int32_t n, const double *x, int32_t incx) { return dsumsq64(n, x, incx); }

// Permutes x in place through a temporary from the table's pool.
template <typename I>
void permute(const mathenv *T, I n, double *x, const I *perm, int32_t *status) {
  if (n < 1) return;
  void *block = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)n * sizeof(double));
  // When the pool has no room, x is unchanged and the status word reports it.
  if (!block) {
    mathenvcpu_statusset(status, MATHENV_ST_SPACE);
    return;
  }
  double *tmp = static_cast<double *>(block);
  // Entry i takes the value at perm[i]: x = {10, 20, 30} with perm = {2, 0, 1} becomes {30, 10,
  // 20}. The temporary is needed because x is overwritten while later entries still have to be
  // read.
  for (I i = 0; i < n; ++i) tmp[i] = x[perm[i]];
  dcopy64(n, tmp, 1, x, 1);
  bufenv_free(__FILE__, __LINE__, T->pool, &block);
}
void dpermute(const mathenv *T, int32_t n, double *x, const int32_t *perm, int32_t *status) {
  permute<int32_t>(T, n, x, perm, status);
}
void dpermute64(const mathenv *T, int64_t n, double *x, const int64_t *perm, int32_t *status) {
  permute<int64_t>(T, n, x, perm, status);
}

void dscal64(int64_t n, double *x, int64_t incx, double alpha) {
  // Unlike mathenvcpu_dscal, this has no shortcut for alpha = 0, so a NaN times zero stays NaN.
  for (int64_t i = 0; i < n; ++i) x[i * incx] *= alpha;
}

// Ascending in-place sort on an explicit stack of segment boundaries.
int32_t dsort(const mathenv *T, int32_t n, double *x) {
  if (n <= 1) return 0;
  // n boundaries are enough. When a segment is pushed, each one below it holds at least one
  // element and the new one at least two, so t segments with their t + 1 boundaries cover at least
  // t + 1 of the n elements.
  void *block = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)n * sizeof(int32_t));
  // The return value is the error report here, 1 for no memory with x unsorted; there is no status
  // word.
  if (!block) return 1;
  int32_t *b = static_cast<int32_t *>(block);
  int32_t t = 1;
  b[0] = 0;
  b[1] = n;
  // The segment on top of the stack is [b[t-1], b[t]). Whatever lies between stacked segments, or
  // above the top one, is already in its final place, so popping a segment needs no merge.
  while (t > 0) {
    int32_t i = b[t - 1], e = b[t];
    if (e - i < 2) {
      --t;
      continue;
    }
    double v = x[(i + e) / 2];
    int32_t k = e;
    // Elements from k up are greater than v and those before j are not. For {3, 1, 2} the pivot is
    // 1: the 3 is swapped with it, giving {1, 3, 2} and k = 1, and {3, 2} is then sorted as its
    // own segment.
    for (int32_t j = i; j < k; ++j) {
      if (x[j] > v) {
        // Find the nearest element <= v below the current upper end.
        int32_t q = k - 1;
        while (q > j && x[q] > v) --q;
        // No element after j is small enough to swap, so x[j] itself begins the upper part.
        if (q == j) {
          k = j;
          break;
        }
        double s = x[j];
        x[j] = x[q];
        x[q] = s;
        k = q;
      }
    }
    if (k == e) {
      // Nothing exceeded v: gather the elements equal to v at the end.
      int32_t last = e;
      // v is then the largest value of the segment, so its copies belong at the end and can be
      // dropped from the work. j stays put after a swap because the element brought in has not
      // been tested. A v that equals itself removes at least one element, which is what makes the
      // loop end.
      for (int32_t j = i; j < last;) {
        if (x[j] == v) {
          --last;
          double s = x[j];
          x[j] = x[last];
          x[last] = s;
        } else {
          ++j;
        }
      }
      b[t] = last;
    } else {
      // The lower part replaces the current segment. An upper part of one element is already in
      // place and is not pushed.
      b[t] = k;
      if (e - k >= 2) b[++t] = e;
    }
  }
  bufenv_free(__FILE__, __LINE__, T->pool, &block);
  return 0;
}

void swapi64(int64_t i, int64_t j, int64_t *a) {
  int64_t s = a[i];
  a[i] = a[j];
  a[j] = s;
}

void ddiv(int32_t n, double *x, int32_t incx, const double *y, int32_t incy) {
  int64_t ix = incx, iy = incy;
  // There is no test for a zero divisor: the result follows floating-point rules, an infinity or
  // NaN.
  for (int64_t i = 0; i < n; ++i) x[i * ix] /= y[i * iy];
}

void dmulscal(int32_t n, double *x, int32_t incx, const double *y, int32_t incy, double alpha) {
  if (n < 1) return;
  if (incx == 1 && incy == 1) {
    if (alpha == 1.0) {
      for (int32_t i = 0; i < n; ++i) x[i] = y[i] * x[i];
    } else if (alpha == -1.0) {
      for (int32_t i = 0; i < n; ++i) x[i] = -(y[i] * x[i]);
    } else {
      // The product is grouped as (alpha*y)*x, as in the strided loop, so both round alike.
      for (int32_t i = 0; i < n; ++i) x[i] = alpha * y[i] * x[i];
    }
    return;
  }
  int64_t ix = incx, iy = incy;
  for (int64_t i = 0; i < n; ++i) x[i * ix] = alpha * y[i * iy] * x[i * ix];
}

int32_t alldzero64(int64_t n, const double *x, int64_t incx) {
  // Negative zero counts as zero, a NaN does not, and an empty vector returns 1.
  for (int64_t i = 0; i < n; ++i)
    if (x[i * incx] != 0.0) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Dense matrix helpers.
// ---------------------------------------------------------------------------

// Element (i, j) of a matrix in the given layout.
inline int64_t at(int32_t layout, int64_t i, int64_t j, int64_t ld) {
  return layout == MATHENV_COLMAJOR ? i + j * ld : i * ld + j;
}

void dgeadd(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha, const double *A,
            int32_t lda, double *B, int32_t ldb) {
  sysenv_assert(T->sys, __FILE__, __LINE__, layout == MATHENV_COLMAJOR || layout == MATHENV_ROWMAJOR);
  // m and n describe A, so B is n by m in this branch. Entry (i, j) of A is added to entry (j, i)
  // of B.
  if (trans == MATHENV_TRANS) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) B[at(layout, j, i, ldb)] += alpha * A[at(layout, i, j, lda)];
    return;
  }
  int32_t len = layout == MATHENV_COLMAJOR ? m : n;
  int32_t cnt = layout == MATHENV_COLMAJOR ? n : m;
  // When neither matrix has padding, the whole area is one vector of m*n entries. The count needs
  // 64 bits, hence daxpy64 and not daxpy.
  if (len == lda && len == ldb) {
    T->daxpy64((int64_t)m * n, A, 1, B, 1, alpha);
    return;
  }
  for (int64_t j = 0; j < cnt; ++j) T->daxpy(len, A + j * lda, 1, B + j * ldb, 1, alpha);
}

void dgecopy(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, const double *A, int32_t lda,
             double *B, int32_t ldb) {
  sysenv_assert(T->sys, __FILE__, __LINE__, layout == MATHENV_COLMAJOR || layout == MATHENV_ROWMAJOR);
  if (trans == MATHENV_TRANS) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) B[at(layout, j, i, ldb)] = A[at(layout, i, j, lda)];
    return;
  }
  // len is the run that is contiguous in memory, a column or a row by layout, and cnt is how many
  // such runs there are.
  int32_t len = layout == MATHENV_COLMAJOR ? m : n;
  int32_t cnt = layout == MATHENV_COLMAJOR ? n : m;
  if (len == lda && len == ldb) {
    dcopy64((int64_t)m * n, A, 1, B, 1);
    return;
  }
  for (int64_t j = 0; j < cnt; ++j) dcopy(len, A + j * lda, 1, B + j * ldb, 1);
}

void dunpackl(const mathenv *T, int32_t mode, int32_t n, const double *P, double *A, int32_t lda, double alpha) {
  sysenv_assert(T->sys, __FILE__, __LINE__, mode == MATHENV_NOTRANS);
  int64_t start = 0;
  // P holds the columns of the lower triangle back to back, from the diagonal down. For n = 3 they
  // start at 0, 3 and 5 with lengths 3, 2 and 1. The strict upper triangle of A is not written.
  for (int64_t j = 0; j < n; ++j) {
    int32_t len = (int32_t)(n - j);
    dcopy(len, P + start, 1, A + j + j * lda, 1);
    mathenvcpu_dscal(len, A + j + j * lda, 1, alpha);
    start += len;
  }
}

void dgetranscopy(const mathenv *T, int32_t layout, int32_t m, int32_t n, const double *A, int32_t lda, double *B,
                  int32_t ldb) {
  sysenv_assert(T->sys, __FILE__, __LINE__, layout == MATHENV_COLMAJOR);
  // A is m by n and B is n by m, both column-major. They must not overlap, since entries are
  // written while others are still to be read.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < m; ++j) B[i + j * ldb] = A[j + i * lda];
}

void dgezero(const mathenv *T, int32_t m, int32_t n, double *A, int32_t lda) {
  sysenv_assert(T->sys, __FILE__, __LINE__, lda >= m);
  if (m < 1 || n < 1) return;
  // Without padding one memset clears everything; otherwise the columns are cleared one by one so
  // that rows m to lda - 1 keep their contents.
  if (lda == m) {
    memset(A, 0, (size_t)m * (size_t)n * sizeof(double));
    return;
  }
  for (int64_t j = 0; j < n; ++j) memset(A + j * lda, 0, (size_t)m * sizeof(double));
}

// ---------------------------------------------------------------------------
// Parallel matrix-vector and matrix-matrix products.
// ---------------------------------------------------------------------------

struct pdgemvrec {
  // Carries one pdgemv call through the single pointer that a parallel task receives.
  const mathenv *T;
  int32_t nthreads, layout, trans, m, n;
  double alpha;
  const double *A;
  int32_t lda;
  const double *x;
  int32_t incx;
  double beta;
  double *y;
  int32_t incy;
  int32_t *status;
};

void pdgemv(const mathenv *T, int32_t nthreads, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha,
            const double *A, int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy,
            int32_t *status);

void pdgemvtask(void *record) {
  auto *r = static_cast<pdgemvrec *>(record);
  pdgemv(r->T, r->nthreads, r->layout, r->trans, r->m, r->n, r->alpha, r->A, r->lda, r->x, r->incx, r->beta, r->y,
         r->incy, r->status);
}

// Row-major products without transposition split their rows in two: the
// leading part (a multiple of the block unit, at most half) recurses with
// half the workers, the rest is one serial call.
void pdgemv(const mathenv *T, int32_t nthreads, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha,
            const double *A, int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy,
            int32_t *status) {
  // Small or unsuited products go to the serial kernel: 100 by 100 is exactly 10000 and still runs
  // serially. The transposed and column-major cases are excluded because splitting the stored rows
  // would not split y there.
  if (nthreads == 1 || (int64_t)m * n <= 10000 || layout != MATHENV_ROWMAJOR || trans == MATHENV_TRANS) {
    T->dgemv(T, layout, trans, m, n, alpha, A, lda, x, incx, beta, y, incy);
    return;
  }
  int32_t u = T->blockunit;
  // With blockunit 8 and m = 100, s = 8 * (100 / 16) = 48, leaving 52 rows for the second task. At
  // m = 16 or fewer there is no split.
  int32_t s = m <= 2 * u ? m : u * (m / (2 * u));
  int32_t half = nthreads / 2 > 1 ? nthreads / 2 : 1;
  // The call repeats with fewer workers until nthreads reaches 1 and the serial branch takes it.
  if (s == m) {
    pdgemv(T, half, layout, trans, m, n, alpha, A, lda, x, incx, beta, y, incy, status);
    return;
  }
  // Both tasks read all of x and write separate parts of y, so they need no lock. The records live
  // on this stack frame, so parallel_invoke must not return before both tasks have finished.
  pdgemvrec rec[2] = {
      {T, half, layout, trans, s, n, alpha, A, lda, x, incx, beta, y, incy, status},
      {T, 1, layout, trans, m - s, n, alpha, A + (int64_t)s * lda, lda, x, incx, beta, y + (int64_t)s * incy, incy,
       status},
  };
  parallel_taskfn fns[2] = {pdgemvtask, pdgemvtask};
  void *data[2] = {&rec[0], &rec[1]};
  parallel_invoke(2, fns, data);
}

void pdgemm(const mathenv *T, int32_t nthreads, int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n,
            int32_t k, double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta,
            double *C, int32_t ldc, int32_t *status);

// One half of a split product: straight back into the splitting.
void pdgemmhalf(void *record) {
  auto *r = static_cast<mathenv_pdgemmrec *>(record);
  pdgemm(r->T, r->nthreads, r->layout, r->transa, r->transb, r->m, r->n, r->k, r->alpha, r->A, r->lda, r->B, r->ldb,
         r->beta, r->C, r->ldc, r->status);
}

// The table's task entry runs the product through the table's pdgemm, so
// that a table overriding the entry sees the call.
void pdgemmtask(void *record) {
  auto *r = static_cast<mathenv_pdgemmrec *>(record);
  r->T->pdgemm(r->T, r->nthreads, r->layout, r->transa, r->transb, r->m, r->n, r->k, r->alpha, r->A, r->lda, r->B,
               r->ldb, r->beta, r->C, r->ldc, r->status);
}

// Splits the longer of the rows and columns of C in two halves that run in
// parallel, each with half the workers, until the product is small.
void pdgemm(const mathenv *T, int32_t nthreads, int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n,
            int32_t k, double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta,
            double *C, int32_t ldc, int32_t *status) {
  int32_t mn = m < n ? m : n;
  if (k < mn) mn = k;
  // The smallest of m, n and k counts, as a thin product gains little from a split. A 32 by 32 by
  // 32 product is exactly 32768 and stays serial.
  if (nthreads == 1 || mn <= 8 || (int64_t)m * n * k <= 32768) {
    T->dgemm(T, layout, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc, status);
    return;
  }
  int32_t u = T->blockunit;
  int32_t half = nthreads / 2 > 1 ? nthreads / 2 : 1;
  bool col = layout == MATHENV_COLMAJOR;
  // Both records start as the full product; the branch below changes the size and the pointers of
  // the split dimension. Both halves share one status word, where the first code stored stays.
  mathenv_pdgemmrec rec[2] = {
      {T, half, layout, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc, status},
      {T, half, layout, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc, status},
  };
  if (n < m) {
    // m = 100 gives s = 48 and halves of 48 and 52 rows. For m = 15, s is 0: the first half
    // returns at once as empty, and the second repeats the product with half the workers, so the
    // recursion still ends.
    int32_t s = u * (m / (2 * u));
    rec[0].m = s;
    rec[1].m = m - s;
    // op(A) moves by s rows.
    bool step1 = col == (transa != MATHENV_TRANS);
    // A step of one row is one entry in an untransposed column-major A and lda entries in a
    // row-major one; transposing A swaps the two.
    rec[1].A = A + (step1 ? (int64_t)s : (int64_t)s * lda);
    rec[1].C = C + (col ? (int64_t)s : (int64_t)s * ldc);
  } else {
    int32_t s = u * (n / (2 * u));
    rec[0].n = s;
    rec[1].n = n - s;
    // op(B) moves by s columns.
    bool stepld = col == (transb != MATHENV_TRANS);
    // A step of one column is ldb entries in an untransposed column-major B and one entry in a
    // row-major one, again swapped by a transpose. C is not transposed, so its step depends on
    // layout alone.
    rec[1].B = B + (stepld ? (int64_t)s * ldb : (int64_t)s);
    rec[1].C = C + (col ? (int64_t)s * ldc : (int64_t)s);
  }
  parallel_taskfn fns[2] = {pdgemmhalf, pdgemmhalf};
  void *data[2] = {&rec[0], &rec[1]};
  parallel_invoke(2, fns, data);
}

void pdaxpy64(const mathenv *, int32_t, int64_t n, const double *x, int64_t incx, double *y, int64_t incy,
              double alpha) {
  // The worker count is ignored: the vector is handled serially, with the same result for any
  // count.
  mathenvcpu_daxpy64(n, x, incx, y, incy, alpha);
}

double pddot64(const mathenv *, int32_t, int64_t n, const double *x, int64_t incx, const double *y, int64_t incy) {
  return mathenvcpu_ddot64(n, x, incx, y, incy);
}

// ---------------------------------------------------------------------------
// The per-call BLAS argument flag.
// ---------------------------------------------------------------------------

thread_local int32_t tls_blaserr = 0;

inline int32_t maxone(int32_t v) { return v > 1 ? v : 1; }

// Leading dimension rule for a matrix stored with r rows and c columns.
inline bool ldok(int32_t layout, int32_t r, int32_t c, int32_t ld) {
  // A 3 by 5 matrix needs ld of at least 3 column-major and 5 row-major, and an empty one still
  // needs 1.
  return ld >= maxone(layout == MATHENV_COLMAJOR ? r : c);
}

}  // namespace

// ---------------------------------------------------------------------------
// Exposed helpers.
// ---------------------------------------------------------------------------

void mathenvcpu_statusset(int32_t *status, int32_t code) {
  // The exchange succeeds only while the word is 0, so when several tasks fail the first code
  // stays and later ones are dropped.
  int32_t expected = 0;
  __atomic_compare_exchange_n(status, &expected, code, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

void blaserr_clear(void) { tls_blaserr = 0; }
// The routine name and position are accepted but not kept; callers learn that an argument was bad,
// not which.
void blaserr_set(const char *, int32_t) { tls_blaserr |= 1; }
int32_t blaserr_isset(void) { return tls_blaserr ? 1 : 0; }
int32_t mathenv_blaserror(void) { return blaserr_isset(); }

// The positions are those of the CBLAS argument lists (layout first).
int32_t mathenvcpu_checkgemv(int32_t layout, int32_t m, int32_t n, int32_t lda, int32_t incx, int32_t incy) {
  // The first rule broken, in argument order, decides pos. The return value is inverted against
  // it: 1 means that the call may go ahead.
  int32_t pos = 0;
  if (m < 0)
    pos = 3;
  else if (n < 0)
    pos = 4;
  else if (!ldok(layout, m, n, lda))
    pos = 7;
  else if (incx == 0)
    pos = 9;
  else if (incy == 0)
    pos = 12;
  if (pos) blaserr_set("dgemv", pos);
  return pos == 0;
}

int32_t mathenvcpu_checkgemm(int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k,
                             int32_t lda, int32_t ldb, int32_t ldc) {
  // op(A) is m by k and op(B) is k by n, so a transposed A is stored as k by m and a transposed B
  // as n by k. The leading-dimension rule applies to the stored shape.
  bool ta = transa == MATHENV_TRANS, tb = transb == MATHENV_TRANS;
  int32_t pos = 0;
  if (m < 0)
    pos = 4;
  else if (n < 0)
    pos = 5;
  else if (k < 0)
    pos = 6;
  else if (!ldok(layout, ta ? k : m, ta ? m : k, lda))
    pos = 9;
  else if (!ldok(layout, tb ? n : k, tb ? k : n, ldb))
    pos = 11;
  else if (!ldok(layout, m, n, ldc))
    pos = 14;
  if (pos) blaserr_set("dgemm", pos);
  return pos == 0;
}

int32_t mathenvcpu_checksyrk(const char *routine, int32_t layout, int32_t trans, int32_t n, int32_t k, int32_t lda,
                             int32_t ldb, int32_t ldc) {
  // Serves both rank updates. A negative ldb marks the form without B, which skips its test and
  // moves the position of ldc from 13 to 11, as that argument list is two shorter.
  bool t = trans == MATHENV_TRANS;
  int32_t pos = 0;
  if (n < 0)
    pos = 4;
  else if (k < 0)
    pos = 5;
  else if (!ldok(layout, t ? k : n, t ? n : k, lda))
    pos = 8;
  else if (ldb >= 0 && !ldok(layout, t ? k : n, t ? n : k, ldb))
    pos = 10;
  else if (!ldok(layout, n, n, ldc))
    pos = ldb >= 0 ? 13 : 11;
  if (pos) blaserr_set(routine, pos);
  return pos == 0;
}

int32_t mathenvcpu_checktrxm(const char *routine, int32_t layout, int32_t side, int32_t m, int32_t n, int32_t lda,
                             int32_t ldb) {
  // The triangular matrix multiplies rows of length n from the right and columns of length m from
  // the left. It is square, so its leading-dimension rule does not depend on layout.
  int32_t na = side == MATHENV_RIGHT ? n : m;
  int32_t pos = 0;
  if (m < 0)
    pos = 6;
  else if (n < 0)
    pos = 7;
  else if (lda < maxone(na))
    pos = 10;
  else if (!ldok(layout, m, n, ldb))
    pos = 12;
  if (pos) blaserr_set(routine, pos);
  return pos == 0;
}

int32_t mathenvcpu_checksyr(int32_t n, int32_t incx, int32_t lda) {
  int32_t pos = 0;
  // A zero increment is refused because it would make one entry stand for the whole vector.
  if (n < 0)
    pos = 3;
  else if (incx == 0)
    pos = 6;
  else if (lda < maxone(n))
    pos = 8;
  if (pos) blaserr_set("dsyr", pos);
  return pos == 0;
}

int32_t mathenvcpu_checktrsv(int32_t n, int32_t lda, int32_t incx) {
  int32_t pos = 0;
  // The diagonal is not examined, so passing this check says nothing about whether the system can
  // be solved.
  if (n < 0)
    pos = 5;
  else if (lda < maxone(n))
    pos = 7;
  else if (incx == 0)
    pos = 9;
  if (pos) blaserr_set("dtrsv", pos);
  return pos == 0;
}

void mathenvcpu_dzero(int64_t n, double *x, int64_t incx) {
  if (n < 1) return;
  if (incx == 1) {
    memset(x, 0, (size_t)n * sizeof(double));
  } else if (incx == 0) {
    // With a zero increment the n entries are one and the same, so a single store is enough.
    x[0] = 0.0;
  } else {
    for (int64_t i = 0; i < n; ++i) x[i * incx] = 0.0;
  }
}

void mathenvcpu_dscal(int32_t n, double *x, int32_t incx, double alpha) {
  if (n < 1) return;
  // Zero is stored rather than multiplied in, so a NaN or infinity in x is cleared. This gives
  // beta = 0 its usual meaning for callers that scale an output vector.
  if (alpha == 0.0) {
    mathenvcpu_dzero(n, x, incx);
    return;
  }
  int64_t ix = incx;
  for (int64_t i = 0; i < n; ++i) x[i * ix] *= alpha;
}

double mathenvcpu_ddot64(int64_t n, const double *x, int64_t incx, const double *y, int64_t incy) {
  if (n < 1) return 0.0;
  if (incx == 1 && incy == 1) {
    double s[4] = {0, 0, 0, 0};
    int64_t i = 0;
    // The same four-sum grouping as in the other reductions: for n = 6, entries 4 and 5 join s[0].
    // The BLIS table's ddot also lands here, so a change in grouping shows in its results.
    for (; i + 4 <= n; i += 4)
      for (int j = 0; j < 4; ++j) s[j] += x[i + j] * y[i + j];
    for (; i < n; ++i) s[0] += x[i] * y[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
  }
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i * incx] * y[i * incy];
  return s;
}

void mathenvcpu_daxpy64(int64_t n, const double *x, int64_t incx, double *y, int64_t incy, double alpha) {
  if (n < 1) return;
  if (incx == 1 && incy == 1) {
    // This shortcut means that y is untouched even where x holds NaN; the strided loop below does
    // not have it.
    if (alpha == 0.0) return;
    if (alpha == 1.0) {
      for (int64_t i = 0; i < n; ++i) y[i] += x[i];
    } else if (alpha == -1.0) {
      for (int64_t i = 0; i < n; ++i) y[i] -= x[i];
    } else {
      for (int64_t i = 0; i < n; ++i) y[i] += alpha * x[i];
    }
    return;
  }
  for (int64_t i = 0; i < n; ++i) y[i * incy] += alpha * x[i * incx];
}

// The Euclidean norm. The plain sum of squares is tried first; when it
// overflows, or is so small that the squares lost precision to underflow,
// the norm is recomputed on the vector scaled by its largest magnitude.
double mathenvcpu_dnrm264(int64_t n, const double *x, int64_t incx) {
  if (n < 1 || incx < 1) return 0.0;
  double s = dsumsq64(n, x, incx);
  if (std::isnan(s)) return s;
  // DBL_MIN / DBL_EPSILON is 2^-970. Below it, squares that fell into the subnormal range may
  // carry a visible share of the sum, so the quick result is not used.
  if (std::isfinite(s) && s >= DBL_MIN / DBL_EPSILON) return sqrt(s);
  double amax = damax64(n, x, incx);
  // A zero vector reaches this point with s = 0, and returning here avoids 0/0. An infinite entry
  // makes the norm infinite without forming inf/inf.
  if (amax == 0.0 || std::isinf(amax)) return amax;
  double t = 0.0;
  double inv = 1.0 / amax;
  // inv picks the branch; the loops divide by amax directly. The factor 2^600 cancels in the
  // quotient and lifts both operands out of the subnormal range.
  if (std::isinf(inv)) {
    // amax is subnormal: scale up by a power of two first.
    double up = 0x1p+600;
    for (int64_t i = 0; i < n; ++i) {
      double v = (x[i * incx] * up) / (amax * up);
      t += v * v;
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      // For {3e200, 4e200} the squares overflow. Scaled by 4e200 they give 0.5625 + 1 = 1.5625,
      // whose root is 1.25, so the result is 5e200.
      double v = x[i * incx] / amax;
      t += v * v;
    }
  }
  return amax * sqrt(t);
}

namespace {

// Largest product (multiply-adds) and triangle order done in plain loops.
constexpr int64_t kSmallWork = 4096;
// Also the length of the stack array in mathenvcpu_smalltrmm, so raising it grows that frame.
constexpr int32_t kSmallOrder = 32;

// Entry (i, j) of op(A) for a triangular A: zero outside the stored
// triangle, one on a unit diagonal.
inline double tri(const double *A, int64_t lda, bool lower, bool trans, bool unit, int32_t i, int32_t j) {
  // Entry (i, j) of the transpose is entry (j, i) of A, so after the swap the tests below work on
  // stored positions. A unit diagonal is not read from memory.
  if (trans) std::swap(i, j);
  if (i == j) return unit ? 1.0 : A[i + j * lda];
  return (lower ? i > j : i < j) ? A[i + j * lda] : 0.0;
}

}  // namespace

int32_t mathenvcpu_smallgemm(int32_t layout, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k,
                             double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta,
                             double *C, int32_t ldc) {
  // A return of 0 means not handled, with C untouched. 16 by 16 by 16 is exactly 4096 and is done
  // here. k = 0 counts as 1, so an empty product of small size still gets its scaling by beta.
  if (layout != MATHENV_COLMAJOR || (int64_t)m * n * (k > 0 ? k : 1) > kSmallWork) return 0;
  const bool ta = transa == MATHENV_TRANS, tb = transb == MATHENV_TRANS;
  const int64_t la = lda, lb = ldb, lc = ldc;
  for (int32_t j = 0; j < n; j++) {
    double *c = C + j * lc;
    // beta = 0 stores zeros without reading C, so C may be uninitialised. Scaling comes first
    // because the loops below add to c.
    if (beta == 0.0)
      for (int32_t i = 0; i < m; i++) c[i] = 0.0;
    else if (beta != 1.0)
      for (int32_t i = 0; i < m; i++) c[i] *= beta;
    // With alpha = 0 neither A nor B is read, and a NaN in them cannot reach C.
    if (alpha == 0.0) continue;
    if (ta) {
      // c_i += alpha * (column i of A) . (column j of op(B)).
      for (int32_t i = 0; i < m; i++) {
        const double *a = A + i * la;
        double acc = 0.0;
        for (int32_t l = 0; l < k; l++) acc += a[l] * (tb ? B[j + l * lb] : B[l + j * lb]);
        c[i] += alpha * acc;
      }
    } else {
      // Adds multiples of whole columns of A, so the inner loop runs over contiguous entries.
      for (int32_t l = 0; l < k; l++) {
        const double t = alpha * (tb ? B[j + l * lb] : B[l + j * lb]);
        const double *a = A + l * la;
        for (int32_t i = 0; i < m; i++) c[i] += t * a[i];
      }
    }
  }
  return 1;
}

namespace {

// A small trmm or trsm as lines of B (columns on the left side, rows on the
// right) and the matrix M acting on each line: op(A) on the left, op(A)^T on
// the right, where B*op(A) is op(A)^T applied to the rows.
struct smalltri {
  const double *A;
  int64_t la;
  bool lower, tr, unit, left;
  // na is the order of M and the number of entries in a line; lines is how many lines there are.
  int32_t na, lines;
  int64_t step, stride;  // from line to line, from entry to entry
  double M(int32_t i, int32_t l) const {
    return left ? tri(A, la, lower, tr, unit, i, l) : tri(A, la, lower, tr, unit, l, i);
  }
};

// 0 when the product is not small (or not column-major).
int32_t smalltriset(smalltri *t, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
                    int32_t n, const double *A, int32_t lda, int32_t ldb) {
  t->left = side != MATHENV_RIGHT;
  t->na = t->left ? m : n;
  // The order limit is separate from the work limit: for na = 64 and a single line the work is
  // just 64 * 64 = 4096, yet the line would not fit the stack array of the multiply.
  if (layout != MATHENV_COLMAJOR || t->na > kSmallOrder || (int64_t)m * n * t->na > kSmallWork) return 0;
  t->A = A;
  t->la = lda;
  t->lower = uplo == MATHENV_LOWER, t->tr = trans == MATHENV_TRANS, t->unit = diag == MATHENV_UNIT;
  t->lines = t->left ? n : m;
  // For a 3 by 4 B with ldb = 5 and A on the right there are 3 lines, the rows, each starting 1
  // entry after the last, with its 4 entries 5 apart.
  t->step = t->left ? (int64_t)ldb : 1, t->stride = t->left ? 1 : (int64_t)ldb;
  return 1;
}

}  // namespace

int32_t mathenvcpu_smalltrmm(int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
                             int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb) {
  smalltri t;
  if (!smalltriset(&t, layout, side, uplo, trans, diag, m, n, A, lda, ldb)) return 0;
  double x[kSmallOrder];
  // Each line b := alpha*M*b.
  for (int32_t j = 0; j < t.lines; j++) {
    double *b = B + j * t.step;
    // The line is copied first because each result needs the old values of entries that have
    // already been overwritten.
    for (int32_t i = 0; i < t.na; i++) x[i] = b[i * t.stride];
    for (int32_t i = 0; i < t.na; i++) {
      double acc = 0.0;
      // alpha = 0 leaves the sum at zero without reading A, so the line becomes zero even if A
      // holds NaN.
      if (alpha != 0.0)
        for (int32_t l = 0; l < t.na; l++) acc += t.M(i, l) * x[l];
      b[i * t.stride] = alpha * acc;
    }
  }
  return 1;
}

int32_t mathenvcpu_smalltrsm(int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
                             int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb) {
  smalltri t;
  if (!smalltriset(&t, layout, side, uplo, trans, diag, m, n, A, lda, ldb)) return 0;
  // Each line solves M*x = alpha*b in place, forward when M is lower.
  const bool mlower = t.left ? t.lower != t.tr : t.lower == t.tr;
  for (int32_t j = 0; j < t.lines; j++) {
    double *b = B + j * t.step;
    for (int32_t s = 0; s < t.na; s++) {
      const int32_t i = mlower ? s : t.na - 1 - s;
      if (alpha == 0.0) {
        b[i * t.stride] = 0.0;
        continue;
      }
      // alpha is applied as each entry is reached, while the entries subtracted are already
      // solved. For M = {{2, 0}, {1, 4}}, alpha = 1 and b = {4, 10}: the first is 4/2 = 2, the
      // second (10 - 1*2)/4 = 2.
      double acc = alpha * b[i * t.stride];
      if (mlower)
        for (int32_t l = 0; l < i; l++) acc -= t.M(i, l) * b[l * t.stride];
      else
        for (int32_t l = i + 1; l < t.na; l++) acc -= t.M(i, l) * b[l * t.stride];
      // A zero on the diagonal is not tested for; the division then gives an infinity or NaN.
      b[i * t.stride] = t.unit ? acc : acc / t.M(i, i);
    }
  }
  return 1;
}

// y := beta*y + alpha*A*x with A symmetric, column-major, lower triangle.
void mathenvcpu_dsymvown(int32_t n, double alpha, const double *A, int32_t lda, const double *x, int32_t incx,
                         double beta, double *y, int32_t incy) {
  if (n < 1) return;
  // Scaling must come first, since each pass of the loop adds to entries of y further down. x and
  // y must not overlap.
  mathenvcpu_dscal(n, y, incy, beta);
  int64_t ix = incx, iy = incy;
  for (int64_t i = 0; i < n; ++i) {
    const double *col = A + i + i * (int64_t)lda;
    int64_t len = n - i;
    if (incx == 1 && incy == 1) {
      // Column i from the diagonal down serves twice: the dot product gives row i, and the update
      // after it gives the mirrored entries above the diagonal. With A = {{2, 1}, {1, 3}}, x = {1,
      // 2}, alpha = 1 and y = 0: y[0] = 2 + 2 = 4, then y[1] = 1 + 3*2 = 7.
      y[i] += alpha * mathenvcpu_ddot64(len, col, 1, x + i, 1);
      mathenvcpu_daxpy64(len - 1, col + 1, 1, y + i + 1, 1, alpha * x[i]);
    } else {
      double s = 0.0;
      for (int64_t r = 0; r < len; ++r) s += col[r] * x[(i + r) * ix];
      y[i * iy] += alpha * s;
      double a = alpha * x[i * ix];
      // Starts at 1 because the diagonal entry was already counted in s.
      for (int64_t r = 1; r < len; ++r) y[(i + r) * iy] += a * col[r];
    }
  }
}

void mathenvcpu_fillcommon(mathenv *T, sysenv *sys, bufenv *pool) {
  // The table must be zeroed memory, and the caller completes it afterwards. The parallel products
  // here call dgemv and dgemm through the table, so it is not usable until the build has set
  // those.
  T->sys = sys;
  T->pool = pool;
  T->alignunit = 2;
  // The parallel splits above cut at multiples of this, and alignunit governs padding and slice
  // alignment. Both are read from the table at run time.
  T->blockunit = 8;

  T->padld = padld;
  T->callocdbl = callocdbl;
  T->callocdblsys = callocdblsys;
  T->allocdbl = allocdbl;
  T->freedbl = freedbl;
  T->bufslice = bufslice;
  T->bufslicedbl = bufslice;
  T->bufslicemn = bufslicemn;
  T->bufslicemndbl = bufslicemn;

  T->statusinit = statusinit;
  T->statusget = statusget;
  T->statusreset = statusreset;
  T->statuspeek = statuspeek;

  T->dscalcopy = dscalcopy;
  T->dscalcopy64 = dscalcopy64;
  T->daxpy64 = mathenvcpu_daxpy64;
  T->daxpby = daxpby;
  T->dcopy = dcopy;
  T->dcopy64 = dcopy64;
  // Provisional: both builds assign their own ddot after this function returns.
  T->ddot = ddot;
  T->ddot64 = mathenvcpu_ddot64;
  T->dfill64 = dfill64;
  T->allfinite64 = allfinite64;
  T->dmax = dmax;
  T->dmin = dmin;
  T->damax = damax;
  T->damax64 = damax64;
  T->dasum = dasum;
  T->dasum64 = dasum64;
  T->dnrm2 = dnrm2;
  T->dnrm264 = mathenvcpu_dnrm264;
  T->dpermute = dpermute;
  T->dpermute64 = dpermute64;
  T->dscal = mathenvcpu_dscal;
  T->dscal64 = dscal64;
  T->dsort = dsort;
  T->dsum = dsum;
  T->dsum64 = dsum64;
  T->dsumsq = dsumsq;
  T->dsumsq64 = dsumsq64;
  T->swapi64 = swapi64;
  T->ddiv = ddiv;
  T->dmulscal = dmulscal;
  T->dzero = mathenvcpu_dzero;
  T->alldzero64 = alldzero64;

  T->dgeadd = dgeadd;
  T->dgecopy = dgecopy;
  T->dunpackl = dunpackl;
  T->pdgemv = pdgemv;
  T->dgetranscopy = dgetranscopy;
  T->dgezero = dgezero;

  T->dsyevr = mathenvcpu_dsyevr;
  T->dsyevd = eig_dsyevd;
  T->dgesdd = mathenvcpu_dgesdd;
  T->dsyrktask = mathenvcpu_dsyrktask;
  T->syrkkernel = syrk_kernel;
  T->pdaxpy64 = pdaxpy64;
  T->pddot64 = pddot64;
  T->pdgemm = pdgemm;
  T->pdgemmtask = pdgemmtask;
  T->potrfblocked = potrf_blocked;
  T->psyrk = psyrk_parallel;
  T->psyrktask = psyrk_task;
  T->psyrkdriver = psyrk_driver;
  T->ptrmm = trmm_parallel;
  T->ptrsm = trsm_parallel;

  T->dsytrd = sytrd_dsytrd;
  sparseblas_fill(T);
}
