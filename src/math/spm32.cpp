// Column-compressed sparse matrix with 32-bit row indices.
#include "math/spm32.h"

#include <cmath>

#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "math/matrixio.h"
#include "math/sparseblas.h"
#include "misc/depri.h"
#include "misc/dupsub.h"

// Builds, frees, transposes, multiplies, analyses and prints a sparse matrix held as per-column
// lengths and starts over shared index and value arrays. The creator checks its allocations
// together; duplication and the transpositions then fill whole matrices through the counting-sort
// kernels. The column kernels pass one column's slice to the math environment, and the two
// products are built from them. None of the operations grows the arrays, so a target's capacity
// must suffice beforehand. The analyses run in work arrays supplied by the caller, whose sizes
// matter.
spm32 *spm32_create(sysenv *sys, mathenv *T, int32_t ncol, int32_t nrow, int64_t capacity) {
  spm32 *A = SYSENV_CALLOC(sys, spm32, 1);
  if (!A) return nullptr;
  SYSENV_ASSERT(sys, T != nullptr);
  A->sys = sys;
  A->T = T;
  A->ncol = ncol;
  A->nrow = nrow;
  A->capacity = capacity;
  A->nzs = SYSENV_CALLOC(sys, int32_t, ncol);
  A->start = SYSENV_CALLOC(sys, int64_t, ncol);
  A->sub = SYSENV_CALLOC(sys, int32_t, capacity);
  A->val = SYSENV_CALLOC(sys, double, capacity);
  // A NULL array counts as a failure only where entries were asked for, so a matrix with no
  // columns or zero capacity is still valid. The free call resets A, which makes the return below
  // yield NULL.
  if ((ncol > 0 && (!A->nzs || !A->start)) || (capacity > 0 && (!A->sub || !A->val))) spm32_free(&A);
  return A;
}

void spm32_free(spm32 **pA) {
  spm32 *A = *pA;
  if (!A) return;
  // The environment pointer lives inside the matrix, so it is read out before the struct is
  // released.
  sysenv *sys = A->sys;
  SYSENV_FREE(sys, A->nzs);
  SYSENV_FREE(sys, A->start);
  SYSENV_FREE(sys, A->sub);
  SYSENV_FREE(sys, A->val);
  SYSENV_FREE(sys, A);
  *pA = nullptr;
}

spm32 *spm32_duplicate(int32_t transpose, const spm32 *A) {
  if (transpose) {
    // Passing on the full capacity, not the element count, is what satisfies the capacity check in
    // spm32_transpose.
    spm32 *At = spm32_create(A->sys, A->T, spm32_getnumrow(A), spm32_getnumcol(A), A->capacity);
    if (At) spm32_transpose(A, At);
    return At;
  }
  spm32 *B = spm32_create(A->sys, A->T, A->ncol, A->nrow, A->capacity);
  if (!B) return nullptr;
  for (int32_t j = 0; j < A->ncol; j++) {
    B->nzs[j] = A->nzs[j];
    B->start[j] = A->start[j];
    // Only the occupied slice of each column is copied. Offsets stay the same on both sides, so
    // gaps survive and B needs A's full capacity.
    ivector_copyi32(A->nzs[j], A->sub + A->start[j], B->sub + A->start[j]);
    A->T->dcopy64(A->nzs[j], A->val + A->start[j], 1, B->val + A->start[j], 1);
  }
  return B;
}

int32_t spm32_getnumcol(const spm32 *A) { return A->ncol; }
int32_t spm32_getnumrow(const spm32 *A) { return A->nrow; }
int32_t *spm32_getcollen(const spm32 *A) { return A->nzs; }
int64_t *spm32_getcolbeg(const spm32 *A) { return A->start; }
int32_t *spm32_getsub(const spm32 *A) { return A->sub; }
double *spm32_getval(const spm32 *A) { return A->val; }
int32_t spm32_getcolnz(const spm32 *A, int32_t j) { return A->nzs[j]; }
int32_t *spm32_getcolsub(const spm32 *A, int32_t j) { return A->sub + A->start[j]; }
double *spm32_getcolval(const spm32 *A, int32_t j) { return A->val + A->start[j]; }
// Counts stored elements, explicit zeros included, by a pass over the columns on each call. The
// 64-bit sum can exceed the int32 range of a single length.
int64_t spm32_getnumnz(const spm32 *A) {
  int64_t nz = 0;
  for (int32_t j = 0; j < A->ncol; j++) nz += A->nzs[j];
  return nz;
}

// ---------------------------------------------------------------------------
// Transpositions: the counting sort of the kernel table, with the target's
// length array as the counter.

static void checktransposeshape(const spm32 *A, const spm32 *At) {
  // Capacities are compared, not element counts: a source of capacity 10 holding 4 elements still
  // needs a target of capacity 10.
  SYSENV_ASSERT(At->sys, At->ncol == A->nrow && At->nrow == A->ncol && At->capacity >= A->capacity);
}

// Source columns are visited in ascending order, so row indices ascend in each target column.
// Transposing twice therefore sorts the rows within the columns, which spm32_aatcount requires.
void spm32_transpose(const spm32 *A, spm32 *At) {
  checktransposeshape(A, At);
  A->T->transpose(A->T, A->nrow, A->ncol, A->nzs, A->start, A->sub, A->val, At->nzs, At->start, At->sub, At->val);
}

// With order = {2, 0, 1}, elements of column 2 come first in each target column and carry row
// index 0.
void spm32_transposeperm(const spm32 *A, const int32_t *order, spm32 *At) {
  checktransposeshape(A, At);
  sparseblas_transposeorder(A->nrow, A->ncol, A->nzs, A->start, A->sub, A->val, order, At->nzs, At->start, At->sub,
                            At->val);
}

void spm32_transposefrom(int32_t ncol, int32_t nrow, const int32_t *lengths, const int64_t *starts,
                         const int32_t *idx, const double *values, spm32 *At) {
  int64_t nz = 0;
  // Plain arrays have no capacity to compare, so the target is checked against the actual number
  // of elements.
  for (int32_t j = 0; j < ncol; j++) nz += lengths[j];
  SYSENV_ASSERT(At->sys, At->nrow == ncol && At->ncol == nrow && At->capacity >= nz);
  if (nrow <= 0) return;
  sparseblas_transposeorder(nrow, ncol, lengths, starts, idx, values, nullptr, At->nzs, At->start, At->sub,
                            values ? At->val : nullptr);
}

void spm32_transposeto(const spm32 *A, int32_t nrow, int32_t ncol, int32_t *outlengths, int64_t *outstarts,
                       int32_t *outidx, double *outvalues) {
  // The output arrays carry no sizes to check: the caller must provide nrow lengths and starts,
  // and room for spm32_getnumnz(A) indices and values.
  SYSENV_ASSERT(A->sys, nrow == A->nrow && ncol == A->ncol);
  // Without source columns only the lengths are set; outstarts is left unwritten.
  if (A->ncol <= 0) {
    for (int32_t r = 0; r < nrow; r++) outlengths[r] = 0;
    return;
  }
  sparseblas_transposeorder(A->nrow, A->ncol, A->nzs, A->start, A->sub, outvalues ? A->val : nullptr, nullptr,
                            outlengths, outstarts, outidx, outvalues);
}

// ---------------------------------------------------------------------------
// Column kernels.

double spm32_dotcol(const spm32 *A, int32_t j, const double *x) {
  return A->T->ddoti(A->nzs[j], A->val + A->start[j], A->sub + A->start[j], x);
}

void spm32_axpycol(const spm32 *A, int32_t j, double *y, double a) {
  A->T->daxpyi(A->nzs[j], A->val + A->start[j], A->sub + A->start[j], y, a);
}

// The inverse of spm32_scattercol: A's values in column j are replaced by the entries of y at the
// column's rows, and the pattern stays as it is.
void spm32_gathercol(spm32 *A, int32_t j, const double *y) {
  A->T->dgthr(A->nzs[j], y, A->val + A->start[j], A->sub + A->start[j]);
}

void spm32_scattercol(const spm32 *A, int32_t j, double *y) {
  // The other column kernels leave the range of j to the caller.
  SYSENV_ASSERT(A->sys, j >= 0 && j < A->ncol);
  A->T->dsctr(A->nzs[j], A->val + A->start[j], A->sub + A->start[j], y);
}

// The elements stay in the pattern with value zero, so the length and spm32_getnumnz do not
// change.
void spm32_zerocol(spm32 *A, int32_t j) { A->T->dzero(A->nzs[j], A->val + A->start[j], 1); }

void spm32_zerovals(spm32 *A) {
  for (int32_t j = 0; j < A->ncol; j++) spm32_zerocol(A, j);
}

void spm32_scalecols(spm32 *A, const double *factors) {
  for (int32_t j = 0; j < A->ncol; j++) rvector_scale(A->nzs[j], A->val + A->start[j], factors[j]);
}

// factors is indexed by row and needs nrow entries, whereas spm32_scalecols takes one factor per
// column.
void spm32_scalerows(spm32 *A, const double *factors) {
  for (int32_t j = 0; j < A->ncol; j++)
    for (int64_t p = A->start[j]; p < A->start[j] + A->nzs[j]; p++) A->val[p] *= factors[A->sub[p]];
}

double spm32_maxabs(const spm32 *A) {
  double best = 0.0;
  if (A->nrow <= 0) return best;
  for (int32_t j = 0; j < A->ncol; j++) {
    double m = A->T->damax(A->nzs[j], A->val + A->start[j], 1);
    // A NaN column maximum fails this comparison and leaves best unchanged.
    if (m > best) best = m;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Products.

void spm32_mult(const spm32 *A, const spm32 *At, const double *x, double *y, double alpha, double beta) {
  // At least one of the two matrices must be given, because each product hands a NULL first matrix
  // over to the other.
  if (!A) {
    spm32_multtrans(At, nullptr, x, y, alpha, beta);
    return;
  }
  if (A->nrow <= 0) return;
  // A zero beta overwrites y, NaN included.
  if (beta == 0.0)
    A->T->dzero(A->nrow, y, 1);
  else
    A->T->dscal(A->nrow, y, 1, beta);
  // y gathers contributions column by column and is complete only after the last one. It was
  // already overwritten or scaled above, so x must not overlap it.
  for (int32_t j = 0; j < A->ncol; j++) spm32_axpycol(A, j, y, alpha * x[j]);
}

void spm32_multtrans(const spm32 *A, const spm32 *At, const double *x, double *y, double alpha, double beta) {
  if (!A) {
    spm32_mult(At, nullptr, x, y, alpha, beta);
    return;
  }
  for (int32_t j = 0; j < A->ncol; j++) {
    // Without rows the dot product counts as zero, but y is still scaled by beta or cleared.
    double d = A->nrow > 0 ? spm32_dotcol(A, j, x) : 0.0;
    y[j] = beta != 0.0 ? beta * y[j] + alpha * d : alpha * d;  // NaN compares unequal to 0
  }
}

// ---------------------------------------------------------------------------
// Analyses.

void spm32_aatcount(const spm32 *A, int64_t *count, bigint *counter, int64_t worksize, int32_t *work) {
  // Both results are set before the early return, so a matrix without columns reports zero.
  bigint_zero(counter);
  *count = 0;
  const int32_t n = A->ncol, m = A->nrow;
  if (n <= 0) return;
  // The work holds head (m), next (n), pos (n), touched (m), mark (m).
  int64_t need = 3 * (int64_t)m + 2 * (int64_t)n, asked = 4 * (int64_t)m + n;
  // The arrays below fill 3m + 2n entries, but the larger of the two sizes is demanded: m = 5 and
  // n = 2 use 19 and require 22.
  sysenv_checkspace(A->sys, __FILE__, __LINE__, (uint64_t)(need > asked ? need : asked), (uint64_t)worksize);
  int32_t *head = work, *next = head + m, *pos = next + n, *touched = pos + n, *mark = touched + m;
  for (int32_t r = 0; r < m; r++) {
    // Column numbers end at n - 1, so n marks the end of a list.
    head[r] = n;
    mark[r] = 0;
  }
  for (int32_t j = 0; j < n; j++) {
    int32_t len = A->nzs[j];
    bigint_addmulint32(counter, len, len + 1);
    pos[j] = 0;
    if (len > 0) {
      // Each nonempty column is linked into the list of the row of its next unprocessed element,
      // at first its topmost one.
      int32_t r = A->sub[A->start[j]];
      next[j] = head[r];
      head[r] = j;
    }
  }
  for (int32_t i = 0; i < m; i++) {
    int32_t ntouched = 0;
    for (int32_t j = head[i], nj; j != n; j = nj) {
      // The successor is saved first, because relinking column j further down overwrites next[j].
      nj = next[j];
      const int32_t *sub = A->sub + A->start[j];
      int32_t len = A->nzs[j];
      if (sub[pos[j]] != i) {
        depri_printi32vec(A->sys, "sub", len, sub);
        sysenv_fatalerror(A->sys, __FILE__, __LINE__, "i: %d j: %d ptrj[j]: %d nzs[j]: %d\n", i, j, pos[j], len);
      }
      pos[j]++;
      // Each row below i is counted once however many columns share it. Columns {0, 2} and {0, 1,
      // 2} touch rows 1 and 2 at i = 0 and row 2 at i = 1, giving a count of 3.
      for (int32_t k = pos[j]; k < len; k++)
        if (!mark[sub[k]]) {
          mark[sub[k]] = 1;
          touched[ntouched++] = sub[k];
        }
      if (pos[j] < len) {
        // Ascending indices put the column on a list still to come. A smaller row would land on a
        // list already passed, and the column's remaining pairs would be missed.
        int32_t r = sub[pos[j]];
        next[j] = head[r];
        head[r] = j;
      }
    }
    *count += ntouched;
    // Clearing just the touched marks keeps the cost tied to the rows found instead of m for each
    // row.
    for (int32_t k = 0; k < ntouched; k++) mark[touched[k]] = 0;
  }
}

void spm32_dupsub(const spm32 *A, const int32_t *mask, int32_t *count, int32_t *list, int32_t *link,
                  int64_t worksize, int32_t *work, int64_t headsize, int32_t *headwork) {
  // The values are not passed, so columns that differ only in their values are not told apart.
  dupsub_classify(A->sys, A->ncol, A->nrow, A->start, A->nzs, A->sub, mask, count, list, link, worksize, work,
                  headsize, headwork);
}

// ---------------------------------------------------------------------------
// Output.

void spm32_print(const spm32 *A, const char *name) {
  // Elements are printed with 17 significant digits, enough to identify a double exactly;
  // spm32_printcol uses the shorter default precision.
  sysenv_printf(A->sys, "%s. nvec: %d vlen: %d\n", name, A->ncol, A->nrow);
  for (int32_t j = 0; j < A->ncol; j++) {
    sysenv_printf(A->sys, "%d:", j);
    for (int64_t p = A->start[j]; p < A->start[j] + A->nzs[j]; p++)
      sysenv_printf(A->sys, " %24.16e[%d]", A->val[p], A->sub[p]);
    sysenv_printf(A->sys, "\n");
  }
}

void spm32_printcol(const spm32 *A, const char *name, int32_t j) {
  sysenv_printf(A->sys, "%s[%d]:", name, j);
  for (int64_t p = A->start[j]; p < A->start[j] + A->nzs[j]; p++)
    sysenv_printf(A->sys, " %e[%d]", A->val[p], A->sub[p]);
  sysenv_printf(A->sys, "\n");
}

void spm32_printcollens(const spm32 *A, int64_t worksize, int32_t *work) {
  // Lengths run from 0 to nrow inclusive, hence the extra entry. Column lengths 2, 0, 2 print one
  // column of length 0 and two of length 2.
  SYSENV_ASSERT(A->sys, worksize >= (int64_t)A->nrow + 1);
  for (int32_t l = 0; l <= A->nrow; l++) work[l] = 0;
  for (int32_t j = 0; j < A->ncol; j++) work[A->nzs[j]]++;
  for (int32_t l = 0; l <= A->nrow; l++)
    if (work[l]) sysenv_printf(A->sys, "%-8d: %-8d\n", l, work[l]);
}

int32_t spm32_writetriplets(const spm32 *A, const char *filename) {
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(A->sys, filename, 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &status);
  // The first failure ends all further writing, since both loops also test status.
  if (status == 0) status = sysfile_printf(f, "%d %d %lld\n", A->nrow, A->ncol, (long long)spm32_getnumnz(A));
  for (int32_t j = 0; j < A->ncol && status == 0; j++)
    for (int64_t p = A->start[j]; p < A->start[j] + A->nzs[j] && status == 0; p++)
      status = sysfile_printf(f, "%d %d %24.15e\n", A->sub[p], j, A->val[p]);
  // The file is closed even after a failed write, and a close error is reported only if nothing
  // failed earlier.
  if (f) {
    int32_t closed = sysfile_close(&f);
    if (status == 0) status = closed;
  }
  return status;
}

int32_t spm32_writematlab(const spm32 *A, int32_t rows, sysfile *file, const char *name) {
  int64_t nnz = spm32_getnumnz(A);
  int32_t *I = SYSENV_ALLOC(A->sys, int32_t, nnz);
  int32_t *J = SYSENV_ALLOC(A->sys, int32_t, nnz);
  double *V = SYSENV_ALLOC(A->sys, double, nnz);
  // An empty matrix needs no work arrays, so it is written whatever the allocations returned.
  int32_t ok = nnz == 0 || (I && J && V);
  if (ok) {
    int64_t k = 0;
    for (int32_t j = 0; j < A->ncol; j++)
      for (int64_t p = A->start[j]; p < A->start[j] + A->nzs[j]; p++, k++) {
        // MATLAB indices start at 1. The element at row 2, column 0 becomes (3, 1), or (1, 3) with
        // rows set.
        I[k] = (rows ? j : A->sub[p]) + 1;
        J[k] = (rows ? A->sub[p] : j) + 1;
        V[k] = A->val[p];
      }
    SYSENV_ASSERT(A->sys, k == nnz);
    matrixio_writematlab(file, name, nnz, I, J, V, "%e", rows ? A->ncol : A->nrow, rows ? A->nrow : A->ncol);
  }
  SYSENV_FREE(A->sys, I);
  SYSENV_FREE(A->sys, J);
  SYSENV_FREE(A->sys, V);
  // The result reflects the allocations only, not whether the write succeeded.
  return ok;
}
