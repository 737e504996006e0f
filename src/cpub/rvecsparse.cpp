// Real-vector kernels over index lists and sparse matrix products.
#include "cpub/rvecsparse.h"

#include <cmath>

#include "cpub/rvector.h"
#include "cpub/sysenv.h"
#include "misc/depri.h"

namespace {
// Where the pattern check's assertions report themselves.
constexpr const char *kCheckFile = "src/cpub/rvector";
// These numbers are handed to sysenv_assert as the line to report, together with kCheckFile, so
// the location reported by rvector_checkpattern does not move when this file is edited.
constexpr int32_t kLineWorkSize = 1584;
constexpr int32_t kLineRowLow = 1593;
constexpr int32_t kLineRowHigh = 1594;

// v is packed (read at k) while y is full length (written at idx[k]). Each step reads y back, so a
// repeated index accumulates: v = {1, 2}, idx = {4, 4}, a = 3 adds 9 to y[4]. There is no shortcut
// for a = 0, so a non-finite v[k] then still puts a NaN into y.
template <class I, class J>
void scatteraxpy(I first, I end, const double *v, const J *idx, double *y, double a) {
  for (I k = first; k < end; k++) y[idx[k]] = v[k] * a + y[idx[k]];
}

// Unlike scatteraxpy, a = 0 leaves y untouched whatever v holds, and a = 1 or -1 needs no
// multiplication.
template <class I, class J>
void scatteraxpyspecial(I n, const double *v, const J *idx, double *y, double a) {
  if (n <= 0 || a == 0.0) return;
  if (a == 1.0) {
    for (I k = 0; k < n; k++) y[idx[k]] = y[idx[k]] + v[k];
  } else if (a == -1.0) {
    for (I k = 0; k < n; k++) y[idx[k]] = y[idx[k]] - v[k];
  } else {
    scatteraxpy<I, J>(0, n, v, idx, y, a);
  }
}

// Sums strictly from first to end, so the rounding depends on the order of the list. An empty
// range gives 0.
template <class I, class J>
double sparsedot(I first, I end, const double *v, const J *idx, const double *x) {
  double s = 0.0;
  for (I k = first; k < end; k++) s += v[k] * x[idx[k]];
  return s;
}

// x and y are both full length and share the index. a = 0 is not a special case: the product is
// stored, which is NaN where x is not finite.
void scaledcopy(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y, double a) {
  if (a == 1.0) {
    for (int32_t k = first; k < end; k++) y[idx[k]] = x[idx[k]];
  } else if (a == -1.0) {
    for (int32_t k = first; k < end; k++) y[idx[k]] = -x[idx[k]];
  } else {
    for (int32_t k = first; k < end; k++) y[idx[k]] = x[idx[k]] * a;
  }
}

// One product; B is the type of the column bounds.
template <class B>
void spmv(int32_t trans, int32_t ncols, int32_t nrows, const B *begin, const B *end, double alpha, double beta,
          const int32_t *rowidx, const double *val, const double *x, double *y) {
  // Transposed: y has ncols entries and x has nrows. A column with values 2 and 3 in rows 0 and 2
  // and x = {1, 5, 4} gives s = 2 + 12 = 14; with alpha 0.5, 7 is added to the scaled y[j].
  if (trans) {
    rvector_scale(ncols, y, beta);
    for (int32_t j = 0; j < ncols; j++) {
      double s = 0.0;
      for (B p = begin[j]; p < end[j]; p++) s += val[p] * x[rowidx[p]];
      y[j] = s * alpha + y[j];
    }
  } else {
    // Scaling has to come before the column loop, because several columns can add to the same row
    // and beta must count once per row.
    rvector_scale(nrows, y, beta);
    for (int32_t j = 0; j < ncols; j++) {
      if (begin[j] >= end[j]) continue;
      // alpha is folded into x[j] once per column. A zero factor is not skipped, so a non-finite
      // matrix value still reaches y.
      double f = alpha == 1.0 ? x[j] : alpha == -1.0 ? -x[j] : x[j] * alpha;
      for (B p = begin[j]; p < end[j]; p++) y[rowidx[p]] = val[p] * f + y[rowidx[p]];
    }
  }
}

// Several products; without alpha and beta each is y_k += op(A) x_k.
template <class B>
void spmvmulti(int32_t trans, int32_t m, const double *alpha, int32_t ncols, int32_t nrows, const B *begin,
               const B *end, const int32_t *rowidx, const double *val, const double *const *x, const double *beta,
               double *const *y) {
  // One non-null array is enough to enter this branch, and both are then indexed: pass alpha and
  // beta together or pass null for both.
  if (alpha || beta) {
    for (int32_t k = 0; k < m; k++)
      spmv<B>(trans, ncols, nrows, begin, end, alpha[k], beta[k], rowidx, val, x[k], y[k]);
    return;
  }
  // Two products share one sweep over the matrix, so its indices and values are walked once
  // instead of twice.
  if (m == 2) {
    const double *x0 = x[0], *x1 = x[1];
    double *y0 = y[0], *y1 = y[1];
    if (trans) {
      for (int32_t j = 0; j < ncols; j++) {
        double s0 = 0.0, s1 = 0.0;
        for (B p = begin[j]; p < end[j]; p++) {
          s0 += val[p] * x0[rowidx[p]];
          s1 += val[p] * x1[rowidx[p]];
        }
        y0[j] = s0 * 1.0 + y0[j];
        y1[j] = s1 * 1.0 + y1[j];
      }
    } else {
      // Both results grow side by side, so y[0] must not overlap x[1]: the second product would
      // read partly updated entries, whereas the one-by-one loop below would read finished ones.
      for (int32_t j = 0; j < ncols; j++) {
        double f0 = x0[j], f1 = x1[j];
        for (B p = begin[j]; p < end[j]; p++) {
          y0[rowidx[p]] = val[p] * f0 + y0[rowidx[p]];
          y1[rowidx[p]] = val[p] * f1 + y1[rowidx[p]];
        }
      }
    }
    return;
  }
  // m = 1 runs the same loops as a single product with beta 1, whose scaling does nothing.
  for (int32_t k = 0; k < m; k++) spmv<B>(trans, ncols, nrows, begin, end, 1.0, 1.0, rowidx, val, x[k], y[k]);
}
}  // namespace

// Entries of dst outside the list keep their values; for a repeated index the last source value
// stays.
void rvector_scatter(int32_t n, const double *src, const int32_t *idx, double *dst) {
  for (int32_t k = 0; k < n; k++) dst[idx[k]] = src[k];
}

void rvector_gather(int32_t n, const double *src, double *dst, const int32_t *idx) {
  for (int32_t k = 0; k < n; k++) dst[k] = src[idx[k]];
}

// Each entry is cleared as soon as it is read, so a repeated index yields its value once: idx =
// {3, 3} with x[3] = 7 gives dst = {7, 0}.
void rvector_gatherzero(int32_t n, double *x, double *dst, const int32_t *idx) {
  for (int32_t k = 0; k < n; k++) {
    dst[k] = x[idx[k]];
    x[idx[k]] = 0.0;
  }
}

void rvector_setat(int32_t n, double *x, const int32_t *idx, double value) {
  for (int32_t k = 0; k < n; k++) x[idx[k]] = value;
}

// Touches the listed entries only, so resetting a long work vector costs n steps, provided that
// the list covers its nonzeros.
void rvector_zeroat(int32_t n, double *x, const int32_t *idx) {
  for (int32_t k = 0; k < n; k++) x[idx[k]] = 0.0;
}

// marks is indexed by position in x, not by position in the list, so value and mark are reset
// together.
void rvector_zeroatmark(int32_t n, double *x, const int32_t *idx, int32_t *marks) {
  for (int32_t k = 0; k < n; k++) {
    x[idx[k]] = 0.0;
    marks[idx[k]] = 0;
  }
}

void rvector_copyat(int32_t n, const double *x, const int32_t *idx, double *y) { rvector_copyatrange(0, n, x, idx, y); }

// first and end are positions in idx, not in x. With distinct indices, disjoint ranges write
// disjoint entries of y, so a list can be handled in pieces.
void rvector_copyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y) {
  for (int32_t k = first; k < end; k++) y[idx[k]] = x[idx[k]];
}

void rvector_negcopyat(int32_t n, const double *x, const int32_t *idx, double *y) {
  rvector_negcopyatrange(0, n, x, idx, y);
}

// Negation also flips the sign of zero: 0.0 is stored as -0.0.
void rvector_negcopyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y) {
  for (int32_t k = first; k < end; k++) y[idx[k]] = -x[idx[k]];
}

void rvector_scaledcopyat(int32_t n, const double *x, const int32_t *idx, double *y, double a) {
  scaledcopy(0, n, x, idx, y, a);
}

void rvector_scaledcopyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y,
                               double a) {
  scaledcopy(first, end, x, idx, y, a);
}

// Here src is packed and read at k, whereas rvector_scaledcopyat reads its source at idx[k].
void rvector_scaledscatter(int32_t n, const double *src, const int32_t *idx, double *dst, double a) {
  if (a == 1.0) {
    for (int32_t k = 0; k < n; k++) dst[idx[k]] = src[k];
  } else if (a == -1.0) {
    for (int32_t k = 0; k < n; k++) dst[idx[k]] = -src[k];
  } else {
    for (int32_t k = 0; k < n; k++) dst[idx[k]] = src[k] * a;
  }
}

// Works in place, so an index listed twice is scaled twice. With a = 0 the entries are multiplied,
// not overwritten, and a NaN stays.
void rvector_scaleat(int32_t n, double *x, const int32_t *idx, double a) {
  if (a == 1.0) return;
  for (int32_t k = 0; k < n; k++) x[idx[k]] = x[idx[k]] * a;
}

void rvector_scatteraxpy(int32_t n, const double *values, const int32_t *idx, double *y, double a) {
  scatteraxpyspecial<int32_t, int32_t>(n, values, idx, y, a);
}

void rvector_scatteraxpylong(int64_t n, const double *values, const int64_t *idx, double *y, double a) {
  scatteraxpyspecial<int64_t, int64_t>(n, values, idx, y, a);
}

// Goes straight to the general loop: unlike rvector_scatteraxpy it has no early return for a = 0.
void rvector_scatteraxpyrange(int32_t first, int32_t end, const double *values, const int32_t *idx, double *y,
                              double a) {
  scatteraxpy<int32_t, int32_t>(first, end, values, idx, y, a);
}

// x is full length here and read at the same index as y. a = 0 returns before x is read, while
// rvector_axpyatrange always multiplies.
void rvector_axpyat(int32_t n, const double *x, const int32_t *idx, double *y, double a) {
  if (n <= 0 || a == 0.0) return;
  if (a == 1.0) {
    for (int32_t k = 0; k < n; k++) y[idx[k]] = y[idx[k]] + x[idx[k]];
  } else if (a == -1.0) {
    for (int32_t k = 0; k < n; k++) y[idx[k]] = y[idx[k]] - x[idx[k]];
  } else {
    rvector_axpyatrange(0, n, x, idx, y, a);
  }
}

void rvector_axpyatrange(int32_t first, int32_t end, const double *x, const int32_t *idx, double *y, double a) {
  for (int32_t k = first; k < end; k++) y[idx[k]] = x[idx[k]] * a + y[idx[k]];
}

namespace {

// y += a x, with a = 1 and a = -1 as an exact sum or difference and a = 0
// leaving y as it is (even when x is not finite).
inline void addscaled(double &y, double x, double a) {
  if (a == 1.0)
    y = y + x;
  else if (a == -1.0)
    y = y - x;
  else if (a != 0.0)
    y = x * a + y;
}

}  // namespace

// x[i] must be read before it is cleared, and x and y must be different vectors, or the sum would
// be wiped. A repeated index adds its value once, since the second read finds 0.
void rvector_addclearat(int32_t n, double *x, const int32_t *idx, double *y, double a) {
  for (int32_t k = 0; k < n; k++) {
    int32_t i = idx[k];
    addscaled(y[i], x[i], a);
    x[i] = 0.0;
  }
}

// Appends the touched positions to out, shifted by offset. With *count = 3, idx = {4, 1} and
// offset = 10, out[3] = 14, out[4] = 11 and *count becomes 5. out needs room for *count + n
// entries, and nothing tests whether a position is already listed.
void rvector_addclearatlist(int32_t n, double *x, const int32_t *idx, int32_t *marks, double *y, int32_t *count,
                            double a, int32_t *out, int32_t offset) {
  int32_t c = *count;
  for (int32_t k = 0; k < n; k++) {
    int32_t i = idx[k];
    addscaled(y[i], x[i], a);
    x[i] = 0.0;
    marks[i] = 0;
    out[c + k] = offset + i;
  }
  // The guard keeps a negative n from lowering the count.
  if (n > 0) *count = c + n;
}

// The first branch skips the test on each index. It matches the filtered loop only if all listed
// indices are below limit, as they are for a permutation of 0 .. n - 1.
void rvector_scatterbelow(int32_t n, double *y, const double *x, int32_t limit, const int32_t *idx) {
  if (limit >= n) {
    for (int32_t k = 0; k < n; k++) y[idx[k]] = x[k];
    return;
  }
  for (int32_t k = 0; k < n; k++)
    if (idx[k] < limit) y[idx[k]] = x[k];
}

// Compacts idx in place and in order; kept never passes k, so no unread entry is overwritten. With
// x[5] = 1e-12, x[2] = 3, x[7] = 0 and tolerance 1e-9, idx = {5, 2, 7} becomes {2} and *n becomes
// 1.
void rvector_dropsmall(int32_t *n, double *x, int32_t *idx, int32_t *marks, double tolerance) {
  int32_t kept = 0;
  for (int32_t k = 0; k < *n; k++) {
    int32_t i = idx[k];
    // The bound is inclusive, so tolerance 0 drops exact zeros. A NaN fails the comparison and
    // stays listed. Dropped entries become exact zeros, so x holds no leftovers outside the list.
    if (std::fabs(x[i]) <= tolerance) {
      x[i] = 0.0;
      if (marks) marks[i] = 0;
    } else {
      idx[kept++] = i;
    }
  }
  *n = kept;
}

double rvector_sparsedot(int32_t n, const double *values, const int32_t *idx, const double *x) {
  return sparsedot<int32_t, int32_t>(0, n, values, idx, x);
}

double rvector_sparsedotlong(int64_t n, const double *values, const int64_t *idx, const double *x) {
  return sparsedot<int64_t, int64_t>(0, n, values, idx, x);
}

double rvector_sparsedotrange(int32_t first, int32_t end, const double *values, const int32_t *idx,
                              const double *x) {
  return sparsedot<int32_t, int32_t>(first, end, values, idx, x);
}

double rvector_dotat(int32_t n, const double *x, const double *y, const int32_t *idx) {
  return rvector_dotatrange(0, n, x, y, idx);
}

// Both vectors are full length and read at the same index, unlike rvector_sparsedotrange, whose
// values are packed.
double rvector_dotatrange(int32_t first, int32_t end, const double *x, const double *y, const int32_t *idx) {
  double s = 0.0;
  for (int32_t k = first; k < end; k++) s += x[idx[k]] * y[idx[k]];
  return s;
}

double rvector_sumat(int32_t n, const double *x, const int32_t *idx) {
  double s = 0.0;
  for (int32_t k = 0; k < n; k++) s += x[idx[k]];
  return s;
}

double rvector_sumabsat(int32_t n, const double *x, const int32_t *idx) {
  double s = 0.0;
  for (int32_t k = 0; k < n; k++) s += std::fabs(x[idx[k]]);
  return s;
}

double rvector_sumsqat(int32_t n, const double *x, const int32_t *idx) { return rvector_sumsqatrange(0, n, x, idx); }

// The squares are summed without scaling, so the root is infinite once the sum overflows, as with
// an entry of 1e200.
double rvector_norm2at(int32_t n, const double *x, const int32_t *idx) { return std::sqrt(rvector_sumsqat(n, x, idx)); }

double rvector_sumsqatrange(int32_t first, int32_t end, const double *x, const int32_t *idx) {
  double s = 0.0;
  for (int32_t k = first; k < end; k++) s += x[idx[k]] * x[idx[k]];
  return s;
}

double rvector_maxabsat(int32_t n, const double *x, const int32_t *idx) {
  double m = 0.0;
  for (int32_t k = 0; k < n; k++) {
    double a = std::fabs(x[idx[k]]);
    if (!(m > a)) m = a;
  }
  return m;
}

// Starting from the first listed entry, not from 0, gives the right result when all entries are
// negative. An empty list returns 0, which looks the same as a true maximum of 0.
double rvector_maxat(int32_t n, const double *x, const int32_t *idx) {
  if (n <= 0) return 0.0;
  double m = x[idx[0]];
  for (int32_t k = 1; k < n; k++)
    if (x[idx[k]] > m) m = x[idx[k]];
  return m;
}

double rvector_minat(int32_t n, const double *x, const int32_t *idx) {
  if (n <= 0) return 0.0;
  double m = x[idx[0]];
  for (int32_t k = 1; k < n; k++)
    if (x[idx[k]] < m) m = x[idx[k]];
  return m;
}

// Column j occupies begin[j] up to but not including end[j]. With two separate arrays the columns
// may have gaps between them or stand in any order. sys is not read.
void rvector_spmv(sysenv *sys, int32_t trans, int32_t ncols, int32_t nrows, const int64_t *begin, const int64_t *end,
                  double alpha, double beta, const int32_t *rowidx, const double *val, const double *x, double *y) {
  spmv<int64_t>(trans, ncols, nrows, begin, end, alpha, beta, rowidx, val, x, y);
}

// Takes rowidx before alpha and beta, whereas rvector_spmv takes it after them.
void rvector_spmvi32(int32_t trans, int32_t ncols, int32_t nrows, const int32_t *begin, const int32_t *end,
                     const int32_t *rowidx, double alpha, double beta, const double *val, const double *x,
                     double *y) {
  spmv<int32_t>(trans, ncols, nrows, begin, end, alpha, beta, rowidx, val, x, y);
}

// With null alpha and beta each product is simply added to its y.
void rvector_spmvmulti(sysenv *sys, int32_t trans, int32_t m, const double *alpha, int32_t ncols, int32_t nrows,
                       const int64_t *begin, const int64_t *end, const int32_t *rowidx, const double *val,
                       const double *const *x, const double *beta, double *const *y) {
  spmvmulti<int64_t>(trans, m, alpha, ncols, nrows, begin, end, rowidx, val, x, beta, y);
}

void rvector_spmvmultii32(int32_t trans, int32_t m, const double *alpha, int32_t ncols, int32_t nrows,
                          const int32_t *begin, const int32_t *end, const int32_t *rowidx, const double *val,
                          const double *const *x, const double *beta, double *const *y) {
  spmvmulti<int32_t>(trans, m, alpha, ncols, nrows, begin, end, rowidx, val, x, beta, y);
}

// Checks that row indices lie in 0 .. nrows - 1 and that no row occurs twice within a column. work
// serves as one flag per row, hence the size check before the first write.
void rvector_checkpattern(const char *file, int32_t line, sysenv *sys, int32_t ncols, int32_t nrows,
                          const int64_t *begin, const int64_t *end, const int32_t *rowidx, const void *unused,
                          int32_t worksize, int32_t *work) {
  sysenv_assert(sys, kCheckFile, kLineWorkSize, worksize >= nrows);
  // From here on all flags are 0 whenever a new column starts.
  for (int32_t i = 0; i < nrows; i++) work[i] = 0;
  for (int32_t j = 0; j < ncols; j++) {
    for (int64_t p = begin[j]; p < end[j]; p++) {
      int32_t r = rowidx[p];
      sysenv_assert(sys, kCheckFile, kLineRowLow, 0 <= r);
      sysenv_assert(sys, kCheckFile, kLineRowHigh, r < nrows);
      // A set flag means the row was already met in this column: rows {4, 1, 4} are caught at the
      // third entry.
      if (work[r] == 1) {
        // The column's row list is printed first, because the error call may not return.
        depri_printi32vec(sys, "sub", end[j] - begin[j], rowidx + begin[j]);
        sysenv_fatalerror(sys, file, line, "duplicate elememt in %d at %d ptr: %lld %lld", j, r, (long long)begin[j],
                          (long long)end[j]);
      }
      work[r] = 1;
    }
    // Walking the column again clears just the flags it set. The same row may then occur in the
    // next column, and the whole check costs about nrows plus two passes over the entries.
    for (int64_t p = begin[j]; p < end[j]; p++) work[rowidx[p]] = 0;
  }
}
