// Sparse kernels of the math environment.
#include "math/sparseblas.h"

#include <cfloat>
#include <cmath>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/sysenv.h"

namespace {

// Updates run one after another, so an index listed twice in idx receives both contributions.
// Entries of y not named in idx keep their values.
template <typename I>
void axpyi(I nz, const double *x, const I *idx, double *y, double alpha) {
  // A zero alpha leaves y untouched even where x holds NaN or infinity, because no product is
  // formed.
  if (nz < 1 || alpha == 0.0) return;
  if (alpha == -1.0) {
    for (I k = 0; k < nz; ++k) y[idx[k]] -= x[k];
  } else if (alpha == 1.0) {
    for (I k = 0; k < nz; ++k) y[idx[k]] += x[k];
  } else {
    for (I k = 0; k < nz; ++k) y[idx[k]] += alpha * x[k];
  }
}

// Even positions add into s[0] and odd ones into s[1]; an odd nz leaves its last term to s[0].
// With nz = 5, s[0] takes terms 0, 2 and 4 and s[1] takes 1 and 3. This split fixes the order of
// rounding. A count below 1 gives 0.
template <typename I>
double doti(I nz, const double *x, const I *idx, const double *y) {
  double s[2] = {0.0, 0.0};
  I k = 0;
  for (; k + 2 <= nz; k += 2) {
    s[0] += x[k] * y[idx[k]];
    s[1] += x[k + 1] * y[idx[k + 1]];
  }
  for (; k < nz; ++k) s[0] += x[k] * y[idx[k]];
  return s[0] + s[1];
}

// The plain sum may overflow or underflow; nrm2sub checks its result before using it.
template <typename I>
double sumsqsub(I n, const double *x, const I *idx) {
  double s = 0.0;
  for (I k = 0; k < n; ++k) s += x[idx[k]] * x[idx[k]];
  return s;
}

// Returns 0 for an empty subset. A NaN entry is passed over because its comparison with m is
// false, so callers that care about NaN must test for it separately.
template <typename I>
double amaxsub(I n, const double *x, const I *idx) {
  double m = 0.0;
  for (I k = 0; k < n; ++k) {
    double a = fabs(x[idx[k]]);
    m = a > m ? a : m;
  }
  return m;
}

// The norm over an index subset, scaled like the dense norm when the plain
// sum of squares overflows or loses its precision to underflow.
template <typename I>
double nrm2sub(I n, const double *x, const I *idx) {
  double s = sumsqsub(n, x, idx);
  // NaN has to leave here, since amaxsub would skip it and the scaled path relies on that maximum.
  if (std::isnan(s)) return s;
  // The bound is 2^-970, about 1e-292. A nonzero sum below it may include squares that were
  // rounded in the subnormal range, so it goes on to the scaled path.
  if (std::isfinite(s) && (s >= DBL_MIN / DBL_EPSILON || s == 0.0)) return sqrt(s);
  // Dividing by the largest magnitude keeps the quotients at most 1, so their squares cannot
  // overflow. For entries 3e200 and 4e200 the plain sum is infinite; here amax = 4e200, t = 0.5625
  // + 1 = 1.5625 and the result is 4e200 * 1.25 = 5e200.
  double amax = amaxsub(n, x, idx);
  // An infinite maximum is already the norm; scaling by it would compute infinity / infinity and
  // give NaN.
  if (amax == 0.0 || std::isinf(amax)) return amax;
  double t = 0.0, up = 0x1p+600;
  bool tiny = std::isinf(1.0 / amax);
  for (I k = 0; k < n; ++k) {
    double v = tiny ? (x[idx[k]] * up) / (amax * up) : x[idx[k]] / amax;
    t += v * v;
  }
  return amax * sqrt(t);
}

// y := alpha*op(A)*x + beta*y for the column-compressed m x n matrix A.
void dcscmv(const mathenv *T, int32_t trans, int32_t m, int32_t n, const int32_t *lengths, double alpha, double beta,
            const int64_t *starts, const int32_t *indices, const double *values, const double *x, double *y) {
  if (trans != MATHENV_TRANS) {
    // In this branch y has m entries and is scaled once, before the columns are added; with n = 0
    // it is still scaled by beta.
    if (m <= 0) return;
    T->dscal(m, y, 1, beta);
    for (int32_t j = 0; j < n; ++j)
      T->daxpyi(lengths[j], values + starts[j], indices + starts[j], y, alpha * x[j]);
    return;
  }
  if (n <= 0) return;
  for (int32_t j = 0; j < n; ++j) {
    double d = doti<int32_t>(lengths[j], values + starts[j], indices + starts[j], x);
    // With beta zero the old y[j] is not read, so y may be uninitialised or hold NaN.
    y[j] = beta == 0.0 ? alpha * d : alpha * d + beta * y[j];
  }
}

// One record is shared by the chunk tasks of a single sparseblas_planmv call. It lives on that
// call's stack, and the tasks only read its fields; what they write through y lies in separate
// ranges per chunk.
struct planrec {
  const mathenv *T;
  const sparseblas_plan *plan;
  const double *values;
  const double *x;
  double *y;  // the product (rows) or the chunk accumulators (columns)
  double alpha;
};

// y[i] += alpha * (row i . x) for the rows of one chunk.
void planrowtask(int64_t t, void *data) {
  auto *r = static_cast<planrec *>(data);
  const sparseblas_plan *p = r->plan;
  // Chunk t owns the half-open row range bounds[t] to bounds[t + 1], so no two tasks write the
  // same y[i]. The factor beta has already been applied by sparseblas_planmv.
  for (int32_t i = p->bounds[t]; i < p->bounds[t + 1]; ++i)
    r->y[i] = r->alpha * doti<int32_t>(p->lengths[i], r->values + p->starts[i], p->indices + p->starts[i], r->x) +
              r->y[i];
}

// The chunk's own vector accumulates alpha * x[i] * (row i) for its rows.
void plancoltask(int64_t t, void *data) {
  auto *r = static_cast<planrec *>(data);
  const sparseblas_plan *p = r->plan;
  // Rows of different chunks can hit the same column, hence a vector of ncols entries per chunk.
  // With ncols = 1000, chunk 2 starts at offset 2000. The product is taken in 64 bits because it
  // can exceed the int32_t range.
  double *acc = r->y + t * (int64_t)p->ncols;
  for (int32_t i = p->bounds[t]; i < p->bounds[t + 1]; ++i)
    r->T->daxpyi(p->lengths[i], r->values + p->starts[i], p->indices + p->starts[i], acc, r->alpha * r->x[i]);
}

}  // namespace

// The sparse level-1 routines the linked BLAS libraries lack: own loops in
// both builds.
void mathenvcpu_daxpyi(int32_t nz, const double *x, const int32_t *idx, double *y, double alpha) {
  axpyi<int32_t>(nz, x, idx, y, alpha);
}
void mathenvcpu_dgthr(int32_t nz, const double *y, double *x, const int32_t *idx) {
  for (int32_t k = 0; k < nz; ++k) x[k] = y[idx[k]];
}
// The reverse of dgthr. If idx repeats a position, the last entry written stays.
void mathenvcpu_dsctr(int32_t nz, const double *x, const int32_t *idx, double *y) {
  for (int32_t k = 0; k < nz; ++k) y[idx[k]] = x[k];
}

void sparseblas_daxpyi64(int64_t nz, const double *x, const int64_t *idx, double *y, double alpha) {
  axpyi<int64_t>(nz, x, idx, y, alpha);
}
double sparseblas_ddoti(int32_t nz, const double *x, const int32_t *idx, const double *y) {
  return doti<int32_t>(nz, x, idx, y);
}
double sparseblas_ddoti64(int64_t nz, const double *x, const int64_t *idx, const double *y) {
  return doti<int64_t>(nz, x, idx, y);
}
// Here x and y are both full vectors read at the same positions, whereas in sparseblas_ddoti x is
// packed and only y is indexed.
double sparseblas_ddotsub(int32_t n, const double *x, const double *y, const int32_t *idx) {
  double s = 0.0;
  for (int32_t k = 0; k < n; ++k) s += x[idx[k]] * y[idx[k]];
  return s;
}
double sparseblas_damaxsub(int32_t n, const double *x, const int32_t *idx) { return amaxsub<int32_t>(n, x, idx); }
double sparseblas_dasumsub(int32_t n, const double *x, const int32_t *idx) {
  double s = 0.0;
  for (int32_t k = 0; k < n; ++k) s += fabs(x[idx[k]]);
  return s;
}
double sparseblas_dnrm2sub(int32_t n, const double *x, const int32_t *idx) { return nrm2sub<int32_t>(n, x, idx); }
double sparseblas_dnrm2sub64(int64_t n, const double *x, const int64_t *idx) { return nrm2sub<int64_t>(n, x, idx); }
double sparseblas_dsumsqsub(int32_t n, const double *x, const int32_t *idx) { return sumsqsub<int32_t>(n, x, idx); }
double sparseblas_dsumsqsub64(int64_t n, const double *x, const int64_t *idx) {
  return sumsqsub<int64_t>(n, x, idx);
}
void sparseblas_dgthr64(int64_t nz, const double *y, double *x, const int64_t *idx) {
  for (int64_t k = 0; k < nz; ++k) x[k] = y[idx[k]];
}
// Moves the pointers instead of copying them: the source slot is cleared, so a pointer ends up in
// one array only. A position repeated in idx therefore yields null the second time.
void sparseblas_ptrgthrz(int32_t n, void **src, void **dst, const int32_t *idx) {
  for (int32_t k = 0; k < n; ++k) {
    dst[k] = src[idx[k]];
    src[idx[k]] = nullptr;
  }
}
// Gathers the same nz rows from every column of Y into the packed columns of X. The column counter
// is 64 bits wide so that c * ldy and c * ldx do not overflow. Only the untransposed form is
// accepted.
void sparseblas_dgthrmat(const mathenv *T, int32_t, int32_t ncols, int32_t, int32_t nz, const int32_t *idx,
                         int32_t trans, const double *Y, int32_t ldy, double *X, int32_t ldx) {
  sysenv_assert(T->sys, __FILE__, __LINE__, trans != MATHENV_TRANS);
  for (int64_t c = 0; c < ncols; ++c) T->dgthr(nz, Y + c * ldy, X + c * ldx, idx);
}
// A position listed twice is scaled twice, so idx should hold distinct entries.
void sparseblas_dscalsub(int32_t n, double *x, const int32_t *idx, double alpha) {
  for (int32_t k = 0; k < n; ++k) x[idx[k]] *= alpha;
}
void sparseblas_dzerosub(int32_t n, double *x, const int32_t *idx) {
  for (int32_t k = 0; k < n; ++k) x[idx[k]] = 0.0;
}

// Counting sort of the entries by row: the columns are visited in the given
// order (ascending without one) and entry (r, order[k]) lands in output vector
// r with index k, so within a row the indices come out ascending. Without
// values only the pattern is written.
void sparseblas_transposeorder(int32_t nrows, int32_t ncols, const int32_t *lengths, const int64_t *starts,
                               const int32_t *indices, const double *values, const int32_t *order, int32_t *counts,
                               int64_t *outstarts, int32_t *outindices, double *outvalues) {
  // counts has two uses: first the totals per output row, then the fill position within it. This
  // pass covers all ncols columns whatever the order, so order must be a permutation of them; a
  // repeated column could write beyond its row's space.
  for (int32_t r = 0; r < nrows; ++r) counts[r] = 0;
  for (int32_t j = 0; j < ncols; ++j)
    for (int64_t p = starts[j]; p < starts[j] + lengths[j]; ++p) counts[indices[p]] += 1;
  // Running sum of the totals: counts 2, 0, 3 give outstarts 0, 2, 2. No end offset is stored, so
  // a row's extent comes from outstarts and counts together.
  int64_t s = 0;
  for (int32_t r = 0; r < nrows; ++r) {
    outstarts[r] = s;
    s += counts[r];
  }
  // Restarted as fill positions; once the loop below is done, counts holds the row lengths again.
  for (int32_t r = 0; r < nrows; ++r) counts[r] = 0;
  for (int32_t k = 0; k < ncols; ++k) {
    int32_t j = order ? order[k] : k;
    for (int64_t p = starts[j]; p < starts[j] + lengths[j]; ++p) {
      int32_t r = indices[p];
      int64_t q = outstarts[r] + counts[r];
      counts[r] += 1;
      // The stored index is the place in the order, not the column number. With order 2, 0, 1 the
      // entries of column 2 get index 0.
      outindices[q] = k;
      if (values) outvalues[q] = values[p];
    }
  }
}

void sparseblas_transpose(const mathenv *, int32_t nrows, int32_t ncols, const int32_t *lengths, const int64_t *starts,
                          const int32_t *indices, const double *values, int32_t *counts, int64_t *outstarts,
                          int32_t *outindices, double *outvalues) {
  sparseblas_transposeorder(nrows, ncols, lengths, starts, indices, values, nullptr, counts, outstarts, outindices,
                            outvalues);
}

void sparseblas_dspmv(const mathenv *T, int32_t layout, int32_t trans, int32_t m, int32_t n, const int32_t *lengths,
                      double alpha, double beta, const int64_t *starts, const int32_t *indices, const double *values,
                      const double *x, double *y) {
  if (layout == MATHENV_ROWMAJOR) {
    // A row-compressed A is the column-compressed A^T.
    int32_t other = trans == MATHENV_TRANS ? MATHENV_NOTRANS : MATHENV_TRANS;
    // Both the sizes and the transpose flag are swapped. For a 3 x 5 row-compressed A without
    // transposition, dcscmv sees a 5 x 3 matrix to be transposed, and y gets 3 entries, one dot
    // product per row.
    dcscmv(T, other, n, m, lengths, alpha, beta, starts, indices, values, x, y);
    return;
  }
  dcscmv(T, trans, m, n, lengths, alpha, beta, starts, indices, values, x, y);
}

int32_t sparseblas_plancreate(const mathenv *T, int32_t nthreads, int32_t layout, int32_t nrows, int32_t ncols,
                              const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                              sparseblas_plan **plan) {
  *plan = nullptr;
  sparseblas_plan *p = SYSENV_ALLOC(T->sys, sparseblas_plan, 1);
  if (!p) return 1;
  p->nthreads = nthreads;
  p->layout = layout;
  p->nrows = nrows;
  p->ncols = ncols;
  // The pattern arrays are borrowed, not copied: they must outlive the plan and stay unchanged,
  // since the chunk bounds are derived from lengths. Values are passed anew to each
  // sparseblas_planmv call.
  p->lengths = lengths;
  p->starts = starts;
  p->indices = indices;
  // Set before the plan is handed out, so that sparseblas_planfree can release it even if the
  // allocation of bounds fails.
  p->nchunks = 0;
  p->bounds = nullptr;
  *plan = p;
  // Column layout needs no chunks, because sparseblas_planmv sends it to the serial product.
  if (layout != MATHENV_ROWMAJOR) return 0;
  int64_t nnz = 0;
  for (int32_t j = 0; j < nrows; ++j) nnz += lengths[j];
  int64_t workers = nthreads > 1 ? nthreads : 1;  // a count below 1 makes one chunk
  // Smallest target for the entries of a chunk. The factor 8 on ncols keeps the work of a chunk
  // large against zeroing and adding its ncols-long vector in the transposed product.
  int64_t cap = 8 * (int64_t)ncols > 1000000 ? 8 * (int64_t)ncols : 1000000;
  // With ncols = 1000 and 4 workers, 10 million entries give c = 2.5 million and 4 chunks; 2.5
  // million entries give c = 1 million and only 2 chunks.
  int64_t c = nnz / workers > cap ? nnz / workers : cap;
  int64_t nchunks = nnz / c > 1 ? nnz / c : 1;
  if (nchunks > workers) nchunks = workers;
  p->bounds = SYSENV_ALLOC(T->sys, int32_t, nchunks + 1);
  // On this failure the plan is already stored in the caller's pointer and still has to be freed.
  if (!p->bounds) return 1;
  p->bounds[0] = 0;
  int64_t t = 0, gathered = 0;
  for (int32_t j = 0; j < nrows && t < nchunks; ++j) {
    // A chunk closes before row j once it has gathered c entries. Rows are not split, so a chunk
    // can exceed c by part of its last row.
    if (gathered >= c) {
      ++t;
      p->bounds[t] = j;
      gathered = 0;
    }
    gathered += lengths[j];
  }
  // Long rows can use up the entries early and leave fewer chunks than planned. If t reached
  // nchunks instead, the bound written there is replaced by nrows below, and the remaining rows
  // join the last chunk.
  p->nchunks = t + 1 < nchunks ? t + 1 : nchunks;
  p->bounds[p->nchunks] = nrows;
  return 0;
}

int32_t sparseblas_planmv(const mathenv *T, const sparseblas_plan *plan, int32_t trans, const double *values,
                          const double *x, double *y, double alpha, double beta) {
  int32_t d = plan->nrows, e = plan->ncols;
  if (plan->layout != MATHENV_ROWMAJOR || plan->nthreads == 1) {
    sparseblas_dspmv(T, plan->layout, trans, d, e, plan->lengths, alpha, beta, plan->starts, plan->indices, values,
                     x, y);
    return 0;
  }
  int32_t par = plan->nthreads > 1 ? 1 : 0;
  if (trans != MATHENV_TRANS) {
    // beta must be applied before the tasks start, as planrowtask only adds to y.
    T->dscal(d, y, 1, beta);
    planrec r = {T, plan, values, x, y, alpha};
    parallel_forlong(par, 0, plan->nchunks, 1, planrowtask, &r);
    return 0;
  }
  uint64_t bytes = (uint64_t)plan->nchunks * (uint64_t)(e > 0 ? e : 0) * sizeof(double);
  void *block = bufenv_alloc(__FILE__, __LINE__, T->pool, bytes);
  // y has not been scaled yet at this point, so a failed allocation leaves it unchanged.
  if (!block) return 1;
  double *acc = static_cast<double *>(block);
  // plancoltask only adds, so the accumulators must start at zero.
  T->dzero(plan->nchunks * (int64_t)e, acc, 1);
  planrec r = {T, plan, values, x, acc, alpha};
  parallel_forlong(par, 0, plan->nchunks, 1, plancoltask, &r);
  T->dscal(e, y, 1, beta);
  // The chunk vectors are added in chunk order, so the sum does not depend
  // on the schedule.
  for (int64_t t = 0; t < plan->nchunks; ++t) T->daxpy(e, acc + t * e, 1, y, 1, 1.0);
  bufenv_free(__FILE__, __LINE__, T->pool, &block);
  return 0;
}

// Accepts a null plan, and one without bounds as made for column layout. The borrowed pattern
// arrays remain with the caller.
void sparseblas_planfree(const mathenv *T, sparseblas_plan **plan) {
  if (!*plan) return;
  if ((*plan)->bounds) SYSENV_FREE(T->sys, (*plan)->bounds);
  SYSENV_FREE(T->sys, *plan);
}

// Sets only the sparse entries of the table. The products also call dscal, daxpy and dzero through
// T, which must be set separately before sparseblas_dspmv or sparseblas_planmv runs.
void sparseblas_fill(mathenv *T) {
  T->daxpyi = mathenvcpu_daxpyi;
  T->dgthr = mathenvcpu_dgthr;
  T->dsctr = mathenvcpu_dsctr;
  T->daxpyi64 = sparseblas_daxpyi64;
  T->ddoti = sparseblas_ddoti;
  T->ddoti64 = sparseblas_ddoti64;
  T->ddotsub = sparseblas_ddotsub;
  T->damaxsub = sparseblas_damaxsub;
  T->dasumsub = sparseblas_dasumsub;
  T->dnrm2sub = sparseblas_dnrm2sub;
  T->dnrm2sub64 = sparseblas_dnrm2sub64;
  T->dsumsqsub = sparseblas_dsumsqsub;
  T->dsumsqsub64 = sparseblas_dsumsqsub64;
  T->dgthr64 = sparseblas_dgthr64;
  T->ptrgthrz = sparseblas_ptrgthrz;
  T->dgthrmat = sparseblas_dgthrmat;
  T->dscalsub = sparseblas_dscalsub;
  T->dzerosub = sparseblas_dzerosub;
  T->transpose = sparseblas_transpose;
  T->dspmv = sparseblas_dspmv;
  T->plancreate = sparseblas_plancreate;
  T->planmv = sparseblas_planmv;
  T->planfree = sparseblas_planfree;
}
