// Block matrix of packed symmetric entries.
#include "math/mosm.h"

#include <cmath>

#include "cpub/bitvec.h"
#include "cpub/sysfile.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "misc/depri.h"

namespace {

// Number of elements in the packed lower triangle of an order-d block, so 6 for d = 3. The
// parameter is 64-bit because d * (d + 1) leaves the int32 range at d around 46000.
inline int64_t packedsize(int64_t d) { return d * (d + 1) / 2; }

// Doubles (halve = 0) or halves (halve = 1) the off-diagonal elements of a packed block.
void scaleoffdiag(double *x, int32_t d, int32_t halve) {
  // s is the packed position of column c's diagonal element. For d = 3 the columns start at 0, 3
  // and 5, so starting the inner loop at s + 1 touches positions 1, 2 and 4 and leaves the three
  // diagonals alone.
  int64_t s = 0;
  for (int32_t c = 0; c < d; c++) {
    for (int64_t t = s + 1; t < s + (d - c); t++) x[t] = halve ? 0.5 * x[t] : 2.0 * x[t];
    s += d - c;
  }
}

// Sparse dot product and axpy over 64-bit positions, through the math
// environment's kernels where the table has them.
double spdot(const mathenv *T, int64_t nz, const double *val, const int64_t *pos, const double *x) {
  // A null math table and a table without this kernel both end in the plain loop below, so callers
  // may pass either.
  if (T && T->ddoti64) return T->ddoti64(nz, val, pos, x);
  double s = 0.0;
  for (int64_t t = 0; t < nz; t++) s += val[t] * x[pos[t]];
  return s;
}
void spaxpy(const mathenv *T, int64_t nz, const double *val, const int64_t *pos, double *x, double a) {
  if (T && T->daxpyi64) {
    T->daxpyi64(nz, val, pos, x, a);
    return;
  }
  // Positions that repeat within an entry add up here, just as they do in spdot, so duplicate
  // triplets behave as their sum in both directions.
  for (int64_t t = 0; t < nz; t++) x[pos[t]] += a * val[t];
}

// Shared guard of the routines that take (j, k). The bound on j is numcols, so the column still
// being built is refused until mosm_endcol has closed it.
void checkentry(const mosm *mat, int32_t j, int32_t k) {
  SYSENV_ASSERT(mat->sys, j >= 0 && j < mat->numcols);
  SYSENV_ASSERT(mat->sys, k >= 0 && k < mat->colnument[j]);
}

}  // namespace

mosm *mosm_create(sysenv *sys, const mathenv *math, int32_t rowcap, int32_t colcap, int64_t entrycap, int64_t elemcap,
                  int64_t aux1, int64_t aux2) {
  mosm *m = SYSENV_CALLOC(sys, mosm, 1);
  if (!m) return nullptr;
  // sys has to be stored before the arrays are allocated, because mosm_free takes it from the
  // struct when a failed creation is undone.
  m->sys = sys;
  m->math = math;
  m->rowcap = rowcap;
  m->colcap = colcap;
  m->entrycap = entrycap;
  m->elemcap = elemcap;
  m->auxcap1 = aux1;
  m->auxcap2 = aux2;
  int32_t ok = 1;
  // A capacity of zero leaves its array pointers null and does not count as a failure; the other
  // groups below follow the same rule.
  if (elemcap > 0) {
    m->elempos = SYSENV_CALLOC(sys, int64_t, elemcap);
    m->elemval = SYSENV_CALLOC(sys, double, elemcap);
    ok = ok && m->elempos && m->elemval;
  }
  if (colcap > 0) {
    m->colbeg = SYSENV_CALLOC(sys, int64_t, colcap);
    m->colnument = SYSENV_CALLOC(sys, int32_t, colcap);
    m->coldim = SYSENV_CALLOC(sys, int32_t, colcap);
    ok = ok && m->colbeg && m->colnument && m->coldim;
  }
  if (entrycap > 0) {
    m->entrysub = SYSENV_CALLOC(sys, int32_t, entrycap);
    m->entrybeg = SYSENV_CALLOC(sys, int64_t, entrycap);
    m->entrynelem = SYSENV_CALLOC(sys, int64_t, entrycap);
    ok = ok && m->entrysub && m->entrybeg && m->entrynelem;
  }
  // mosm_free also sets m to null, so running out of memory part way returns null and keeps
  // nothing allocated.
  if (!ok) mosm_free(&m);
  return m;
}

void mosm_free(mosm **mat) {
  if (!mat || !*mat) return;
  mosm *m = *mat;
  // sys is copied out first because the last release below frees the struct that holds it.
  sysenv *sys = m->sys;
  SYSENV_FREE(sys, m->elempos);
  SYSENV_FREE(sys, m->elemval);
  SYSENV_FREE(sys, m->colbeg);
  SYSENV_FREE(sys, m->colnument);
  SYSENV_FREE(sys, m->coldim);
  SYSENV_FREE(sys, m->entrysub);
  SYSENV_FREE(sys, m->entrybeg);
  SYSENV_FREE(sys, m->entrynelem);
  SYSENV_FREE(sys, m);
  *mat = nullptr;
}

void mosm_addrows(mosm *mat, int32_t n) {
  // The sum is formed in 64 bits so that a large n cannot wrap around and slip past the capacity
  // check.
  SYSENV_ASSERT(mat->sys, (int64_t)mat->rowcap >= (int64_t)mat->numrows + n);
  mat->numrows += n;
}

// Prepares the slot at index numcols without counting it. mosm_addentry then fills that slot, and
// mosm_endcol makes it visible to the routines that loop over the columns.
void mosm_begincol(mosm *mat, int32_t dim) {
  SYSENV_ASSERT(mat->sys, mat->numcols < mat->colcap);
  int32_t j = mat->numcols;
  // A column's entries lie contiguously from this point on, which is what lets the rest of the
  // code find entry k of column j at colbeg[j] + k.
  mat->colbeg[j] = mat->numentry;
  mat->colnument[j] = 0;
  mat->coldim[j] = dim;
}

// The triplets are copied into the element arrays at numelem and turned into packed positions. The
// row must already have been added, and the capacities are fixed at creation, so running over one
// is an assertion failure and not a reallocation.
void mosm_addentry(mosm *mat, int32_t i, int64_t nz, const int32_t *subi, const int32_t *subj, const double *val,
                   int32_t flag) {
  sysenv *sys = mat->sys;
  const int32_t j = mat->numcols;
  SYSENV_ASSERT(sys, mat->numentry < mat->entrycap);
  SYSENV_ASSERT(sys, i < mat->numrows);
  SYSENV_ASSERT(sys, mat->numentry + 1 <= mat->entrycap);
  SYSENV_ASSERT(sys, mat->numelem + nz <= mat->elemcap);
  // Holds when the new entry directly follows the open column's earlier ones: with colbeg 5 and
  // two entries so far, numentry has to be 7. It catches entries added without a matching
  // mosm_begincol.
  SYSENV_ASSERT(sys, mat->colbeg[j] + mat->colnument[j] == mat->numentry);
  mat->colnument[j] += 1;
  const int64_t e = mat->numentry++;
  mat->entrybeg[e] = mat->numelem;
  mat->entrynelem[e] = nz;
  mat->entrysub[e] = i;
  const int64_t d = mat->coldim[j];
  for (int64_t t = 0; t < nz; t++) {
    const int64_t a = subi[t], b = subj[t];
    // Element (2, 1) of an order-3 block goes to 1*3 + 2 - 1 = 4. The operands are 64-bit since b
    // * d can pass the int32 range for large blocks. A triplet with a < b would land on another
    // element's position, and nothing here checks for it.
    mat->elempos[mat->numelem + t] = b * d + a - b * (b + 1) / 2;
    // An off-diagonal element stands for both (a, b) and (b, a). Doubling it once here lets the
    // products run over the lower triangle alone; routines that report true values have to halve
    // it again.
    mat->elemval[mat->numelem + t] = (a == b) ? val[t] : 2.0 * val[t];
  }
  mat->numelem += nz;
  SYSENV_ASSERT(sys, flag == 0);
}

// Until this runs the column's entries are already in numentry, but loops bounded by numcols skip
// them.
void mosm_endcol(mosm *mat) { mat->numcols += 1; }

int32_t mosm_getnumrows(const mosm *mat) { return mat->numrows; }
int32_t mosm_getnumcols(const mosm *mat) { return mat->numcols; }
int64_t mosm_getnumentry(const mosm *mat) { return mat->numentry; }
int64_t mosm_getnumelem(const mosm *mat) { return mat->numelem; }
// The array getters hand out the matrix's own storage, not copies. The pointers end with mosm_free
// and are null when the matching capacity was zero.
const int64_t *mosm_getcolbeg(const mosm *mat) { return mat->colbeg; }
const int32_t *mosm_getcolnument(const mosm *mat) { return mat->colnument; }
const int32_t *mosm_getentrysub(const mosm *mat) { return mat->entrysub; }
const int64_t *mosm_getentrybeg(const mosm *mat) { return mat->entrybeg; }
const int64_t *mosm_getentrynelem(const mosm *mat) { return mat->entrynelem; }
int32_t mosm_getcoldim(const mosm *mat, int32_t j) { return mat->coldim[j]; }
int32_t mosm_getcolnent(const mosm *mat, int32_t j) { return mat->colnument[j]; }

// Gives the order to size per-column work arrays for, which then fit any closed column. A matrix
// without columns gives 0.
int32_t mosm_maxcoldim(const mosm *mat) {
  int32_t d = 0;
  for (int32_t j = 0; j < mat->numcols; j++)
    if (mat->coldim[j] > d) d = mat->coldim[j];
  return d;
}

// k counts the entries within column j in storage order; it is not a row index. The row comes back
// through the output.
void mosm_getentry(const mosm *mat, int32_t j, int32_t k, int32_t *row, int64_t *nelem) {
  checkentry(mat, j, k);
  const int64_t e = mat->colbeg[j] + k;
  *row = mat->entrysub[e];
  *nelem = mat->entrynelem[e];
}

void mosm_postosub(int32_t d, int64_t p, int32_t *r, int32_t *c) {
  // Column c starts at s(c) = c*d - c*(c-1)/2: the root of s(c) = p, made
  // exact by integer steps. A position outside the triangle takes the walk.
  const int64_t dd = d;
  // Inside the triangle the radicand below is at least 9 in exact arithmetic, so the square root
  // is defined. Other positions, including every position when d is 0, take the walk at the end.
  if (p >= 0 && p < dd * (dd + 1) / 2) {
    const double b = 2.0 * (double)dd + 1.0;
    // For d = 3 and p = 4 this is (7 - sqrt(17)) / 2 = 1.43, so column 1, which starts at 3, and
    // the row is 1 + 4 - 3 = 2. For large d the double arithmetic can miss by a column near a
    // boundary, which the two loops after it correct.
    int64_t cc = (int64_t)((b - std::sqrt(b * b - 8.0 * (double)p)) / 2.0);
    if (cc < 0) cc = 0;
    // Rounding could push the estimate outside the columns, so it is clamped before start() is
    // compared.
    if (cc > dd - 1) cc = dd - 1;
    auto start = [&](int64_t x) { return x * dd - x * (x - 1) / 2; };
    while (cc > 0 && start(cc) > p) cc--;
    while (cc < dd - 1 && start(cc + 1) <= p) cc++;
    *c = (int32_t)cc;
    *r = (int32_t)(cc + p - start(cc));
    return;
  }
  // For a position outside the triangle the walk runs through all columns and stops at c = d, a
  // column that does not exist: d = 3 and p = 6 give (3, 3).
  int32_t cc = 0;
  int64_t s = 0;
  while (!(p >= s && p < s + (d - cc)) && cc < d) {
    s += d - cc;
    cc += 1;
  }
  *c = cc;
  *r = (int32_t)(cc + p - s);
}

namespace {

// Packed positions to subscripts along the elements of an entry: the column
// of one position starts the search for the next, so a position in the same
// column or a few columns on (an entry's positions mostly increase) costs a
// comparison or two instead of a square root; any other position goes
// through mosm_postosub, with the same subscripts.
struct poswalk {
  int32_t d;
  int32_t c = -1;  // column of the last position, -1 before the first
  int64_t s = 0;   // start of column c
  void sub(int64_t p, int32_t *r, int32_t *cc) {
    // Continues from the remembered column only when p is not before its start, since the walk
    // goes forward only. With d = 3, c = 0, s = 0 and p = 4, one step moves to c = 1, s = 3, and 4
    // < 5 ends it with row 2.
    if (c >= 0 && p >= s)
      for (int32_t step = 0; step < 4; step++) {
        if (p < s + (d - c)) {
          *cc = c;
          *r = (int32_t)(c + p - s);
          return;
        }
        // There is no column after the last one, so a larger position is left to mosm_postosub.
        if (c == d - 1) break;
        s += d - c;
        c++;
      }
    mosm_postosub(d, p, r, cc);
    // The remembered column is dropped first and set again only for a position inside the
    // triangle. Otherwise the next call would start from a column such as d.
    c = -1;
    if (p >= 0 && p < (int64_t)d * (d + 1) / 2) {
      c = *cc;
      // The row exceeds the column by p - s, so the start of the column follows from the result
      // without evaluating the formula again.
      s = p - (*r - c);
    }
  }
};

}  // namespace

// Collects the distinct positions of one or more entries of a column. counter has one cell per
// packed position of the block, and a cell that is already nonzero is not listed again, so calling
// this for several entries in turn builds the union of their patterns.
void mosm_entrypattern(const mosm *mat, int32_t j, int32_t k, int32_t *counter, int64_t *count, int32_t *subi,
                       int32_t *subj) {
  checkentry(mat, j, k);
  // Subscripts are written only when both arrays are given; without them the call just counts.
  const int32_t both = subi && subj;
  SYSENV_ASSERT(mat->sys, both || count);
  const int64_t e = mat->colbeg[j] + k;
  poswalk walk{mat->coldim[j]};
  for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) {
    const int64_t p = mat->elempos[t];
    if (counter[p] == 0) {
      if (both) {
        int32_t r, c;
        walk.sub(p, &r, &c);
        // count doubles as the write index and is not reset here, so the caller sets it to zero
        // before the first entry of a union.
        subi[*count] = r;
        subj[*count] = c;
      }
      if (count) *count += 1;
    }
    // Counts repeats too, so afterwards the cell tells how many elements hit the position.
    counter[p] += 1;
  }
}

void mosm_entryunmark(const mosm *mat, int32_t j, int32_t k, int32_t *counter) {
  checkentry(mat, j, k);
  const int64_t e = mat->colbeg[j] + k;
  // Undoes the marks of mosm_entrypattern at the cost of the entry's elements rather than the
  // d(d+1)/2 cells of the block. Each entry that was marked has to be unmarked to get an all-zero
  // counter back.
  for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) counter[mat->elempos[t]] = 0;
}

// Reverses mosm_addentry: the packed positions become subscripts and the doubled off-diagonal
// values become the original ones. The output starts at index 0, and val may be null when only the
// pattern is needed.
void mosm_entrytriplets(const mosm *mat, int32_t j, int32_t k, int32_t *subi, int32_t *subj, double *val) {
  checkentry(mat, j, k);
  const int64_t e = mat->colbeg[j] + k;
  const int32_t d = mat->coldim[j];
  for (int64_t t = 0; t < mat->entrynelem[e]; t++) {
    const int64_t x = mat->entrybeg[e] + t;
    int32_t r, c;
    mosm_postosub(d, mat->elempos[x], &r, &c);
    subi[t] = r;
    subj[t] = c;
    if (val) val[t] = (r != c) ? 0.5 * mat->elemval[x] : mat->elemval[x];
  }
}

// Returns how many of the subscripts 0 .. d - 1 no element of column j touches, so 0 means the
// whole block is used. With d = 5 and the single element (3, 1) the result is 3. The touched
// subscripts are left in work from offset on.
int32_t mosm_colindices(const mosm *mat, int32_t j, int64_t offset, int64_t space, int32_t *work) {
  if (!mat) return 0;
  const int32_t d = mat->coldim[j];
  SYSENV_ASSERT(mat->sys, offset + 2 * (int64_t)d <= space);
  // The work area is split into d cells for the list and d cells for the flags, hence the 2 * d in
  // the check above. The flags are cleared here, so the caller need not prepare them.
  int32_t *list = work + offset;
  int32_t *flags = work + offset + d;
  if (d > 0)
    for (int64_t w = 0; w < bitvec_words(d); w++) flags[w] = 0;
  int32_t n = 0;
  for (int32_t k = 0; k < mat->colnument[j]; k++) {
    const int64_t e = mat->colbeg[j] + k;
    for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) {
      int32_t r, c;
      mosm_postosub(d, mat->elempos[t], &r, &c);
      SYSENV_ASSERT(mat->sys, r >= c);
      if (!bitvec_test(flags, r)) {
        // Four flags share a word: subscript 6 is bit 2 of word 1. The mark keeps list free of
        // repeats, which bounds n by d.
        flags[r >> 2] |= 1 << (r & 3);
        list[n++] = r;
      }
      if (!bitvec_test(flags, c)) {
        flags[c >> 2] |= 1 << (c & 3);
        list[n++] = c;
      }
    }
  }
  SYSENV_ASSERT(mat->sys, n <= d);
  return d - n;
}

// Builds the row-wise view of the column-wise entries by a counting sort. rowcnt must be zero on
// entry. The view stores element ranges, not elements, so it still refers to this matrix's elempos
// and elemval.
int32_t mosm_rowindex(const mosm *mat, int64_t *rowbeg, int32_t *rowcnt, int32_t *entcol, int64_t *entbeg,
                      int64_t *entnelem) {
  // Without columns the output arrays are left as they were.
  if (mat->numcols == 0) return 1;
  for (int64_t e = 0; e < mat->numentry; e++) rowcnt[mat->entrysub[e]] += 1;
  int64_t s = 0;
  for (int32_t i = 0; i < mat->numrows; i++) {
    // Counts of 2, 0 and 1 give starts 0, 2 and 2. rowcnt is set back to zero to serve as the fill
    // cursor of each row and ends up holding the counts again.
    rowbeg[i] = s;
    s += rowcnt[i];
    rowcnt[i] = 0;
  }
  // Going through the columns in increasing order leaves each row's entries sorted by column.
  for (int32_t j = 0; j < mat->numcols; j++) {
    for (int32_t k = 0; k < mat->colnument[j]; k++) {
      const int64_t e = mat->colbeg[j] + k;
      const int32_t i = mat->entrysub[e];
      const int64_t slot = rowbeg[i] + rowcnt[i]++;
      entcol[slot] = j;
      entbeg[slot] = mat->entrybeg[e];
      entnelem[slot] = mat->entrynelem[e];
    }
  }
  return 1;
}

// Inverse of mosm_rowindex with the rows visited in the given order, so each column's entries end
// up sorted by that order. Elements do not move; only their ranges are rearranged. The inputs must
// be separate from the matrix's own arrays, which are overwritten on the way.
void mosm_fromrows(mosm *mat, const int64_t *rowbeg, const int32_t *rowcnt, const int32_t *entcol,
                   const int64_t *entbeg, const int64_t *entnelem, int32_t renumber, const int32_t *order) {
  for (int32_t j = 0; j < mat->numcols; j++) mat->colnument[j] = 0;
  for (int32_t t = 0; t < mat->numrows; t++) {
    // The column starts are kept, so a column has room for its old entries and no more. Listing a
    // row twice in order would push entries into the next column's slots.
    const int32_t r = order[t];
    for (int64_t s = rowbeg[r]; s < rowbeg[r] + rowcnt[r]; s++) {
      const int32_t c = entcol[s];
      const int64_t slot = mat->colbeg[c] + mat->colnument[c]++;
      // renumber stores the new place t as the row index; otherwise the entry keeps its old row r.
      mat->entrysub[slot] = renumber ? t : r;
      mat->entrybeg[slot] = entbeg[s];
      mat->entrynelem[slot] = entnelem[s];
    }
  }
}

// x points at the block of column j itself, not at the start of all blocks. An element 3 at (1,
// 0), stored as 6, against X = 2 there gives 12, the sum of the two symmetric products.
double mosm_entrydot(const mathenv *math, const mosm *mat, int32_t j, int32_t k, const double *x) {
  checkentry(mat, j, k);
  const int64_t e = mat->colbeg[j] + k;
  return spdot(math, mat->entrynelem[e], mat->elemval + mat->entrybeg[e], mat->elempos + mat->entrybeg[e], x);
}

void mosm_mult(const mosm *mat, double *y, const double *x, double alpha, double beta) {
  const mathenv *T = mat->math;
  // Zeroing instead of scaling by 0 means y need not hold valid numbers on entry; a NaN in it
  // would survive a multiplication.
  if (alpha == 0.0) {
    T->dzero(mat->numrows, y, 1);
  } else {
    T->dscal(mat->numrows, y, 1, alpha);
  }
  const double *blk = x;
  for (int32_t j = 0; j < mat->numcols; j++) {
    for (int32_t k = 0; k < mat->colnument[j]; k++) {
      const int64_t e = mat->colbeg[j] + k;
      y[mat->entrysub[e]] +=
          beta * spdot(T, mat->entrynelem[e], mat->elemval + mat->entrybeg[e], mat->elempos + mat->entrybeg[e], blk);
    }
    // The blocks in x follow one another without gaps, so this advances even for a column that has
    // no entries.
    blk += packedsize(mat->coldim[j]);
  }
}

void mosm_multtrans(const mosm *mat, double *x, const double *y, double alpha, double beta) {
  const mathenv *T = mat->math;
  double *blk = x;
  for (int32_t j = 0; j < mat->numcols; j++) {
    const int32_t d = mat->coldim[j];
    const int64_t m = packedsize(d);
    if (alpha == 0.0) {
      T->dzero(m, blk, 1);
    } else {
      T->dscal64(m, blk, 1, alpha);
      // The block is brought into the same doubled form as the stored entries before they are
      // added. A freshly zeroed block needs no such step.
      scaleoffdiag(blk, d, 0);
    }
    for (int32_t k = 0; k < mat->colnument[j]; k++) {
      const int64_t e = mat->colbeg[j] + k;
      spaxpy(T, mat->entrynelem[e], mat->elemval + mat->entrybeg[e], mat->elempos + mat->entrybeg[e], blk,
             y[mat->entrysub[e]] * beta);
    }
    // Halving after all additions restores plain values: an old 3 plus an entry value 2 runs as 6
    // + 4 = 10 and ends as 5.
    scaleoffdiag(blk, d, 1);
    blk += m;
  }
}

void mosm_scale(mosm *mat, double a) {
  if (!mat) return;
  // Goes entry by entry through the ranges, so elements that no entry refers to stay unscaled.
  for (int64_t e = 0; e < mat->numentry; e++) mat->math->dscal64(mat->entrynelem[e], mat->elemval + mat->entrybeg[e], 1, a);
}

void mosm_scalerows(mosm *mat, const double *d) {
  if (!mat) return;
  for (int64_t e = 0; e < mat->numentry; e++) {
    // d is indexed by the row stored in the entry and must cover all rows in use.
    const double f = d[mat->entrysub[e]];
    for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) mat->elemval[t] *= f;
  }
}

// Replaces each matrix A of column j by D*A*D with D the diagonal matrix of dsc. The doubling of
// off-diagonal values is a plain factor and carries through unchanged.
void mosm_colsymscale(mosm *mat, int32_t j, const double *dsc) {
  if (!mat) return;
  const int32_t d = mat->coldim[j];
  for (int32_t k = 0; k < mat->colnument[j]; k++) {
    const int64_t e = mat->colbeg[j] + k;
    for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) {
      int32_t r, c;
      mosm_postosub(d, mat->elempos[t], &r, &c);
      mat->elemval[t] *= dsc[r] * dsc[c];
    }
  }
}

// Entries are stored by column, so one call scans the entries of the whole matrix. To get all
// rows, mosm_rowminmaxabs does it in a single pass.
double mosm_rowmaxabs(const mosm *mat, int32_t i) {
  SYSENV_ASSERT(mat->sys, i >= 0 && i < mat->numrows);
  double mx = 0.0;
  for (int32_t j = 0; j < mat->numcols; j++) {
    const int32_t d = mat->coldim[j];
    for (int32_t k = 0; k < mat->colnument[j]; k++) {
      const int64_t e = mat->colbeg[j] + k;
      if (mat->entrysub[e] != i) continue;
      for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) {
        int32_t r, c;
        mosm_postosub(d, mat->elempos[t], &r, &c);
        double v = std::fabs(mat->elemval[t]);
        // Undoes the doubling so that the true matrix elements are compared: a stored 6 off the
        // diagonal counts as 3.
        if (r != c) v *= 0.5;
        if (v > mx) mx = v;
      }
    }
  }
  return mx;
}

void mosm_rowminmaxabs(const mosm *mat, double *rowmin, double *rowmax) {
  if (!mat) return;
  // -1.0 marks a row that has no element yet, which no absolute value can equal. A row without
  // elements returns with minimum -1 and maximum 0.
  mat->math->dfill64(mat->numrows, rowmin, 1, -1.0);
  mat->math->dzero(mat->numrows, rowmax, 1);
  for (int32_t j = 0; j < mat->numcols; j++) {
    const int32_t d = mat->coldim[j];
    for (int32_t k = 0; k < mat->colnument[j]; k++) {
      const int64_t e = mat->colbeg[j] + k;
      const int32_t i = mat->entrysub[e];
      for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) {
        int32_t r, c;
        mosm_postosub(d, mat->elempos[t], &r, &c);
        double v = std::fabs(mat->elemval[t]);
        if (r != c) v *= 0.5;
        // Explicitly stored zeros take part, so the minimum can be 0.
        if (rowmin[i] == -1.0 || v < rowmin[i]) rowmin[i] = v;
        if (v > rowmax[i]) rowmax[i] = v;
      }
    }
  }
}

// A null matrix gives a count of 0 and leaves the other outputs alone.
void mosm_colpattern(const mosm *mat, int32_t j, int32_t *count, int32_t *list, double *diagmax, int32_t *flags) {
  *count = 0;
  if (!mat) return;
  const int32_t d = mat->coldim[j];
  if (d > 0) {
    if (mat->math && mat->math->dfill64)
      mat->math->dfill64(d, diagmax, 1, 1.0);
    else
      for (int32_t t = 0; t < d; t++) diagmax[t] = 1.0;
  }
  int32_t n = 0;
  for (int32_t k = 0; k < mat->colnument[j]; k++) {
    const int64_t e = mat->colbeg[j] + k;
    for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) {
      int32_t r, c;
      mosm_postosub(d, mat->elempos[t], &r, &c);
      if (!bitvec_test(flags, r)) {
        flags[r >> 2] |= 1 << (r & 3);
        list[n++] = r;
      }
      if (!bitvec_test(flags, c)) {
        flags[c >> 2] |= 1 << (c & 3);
        list[n++] = c;
      }
      // Diagonal values are stored undoubled, so they are compared as they are.
      if (r == c) diagmax[c] = std::fmax(diagmax[c], std::fabs(mat->elemval[t]));
    }
  }
  // Clears the flags through the list of subscripts that were set, which is why list has to hold
  // each of them.
  bitvec_clearlist(n, flags, list);
  *count = n;
}

namespace {

// Second half of the bucketing of an entry's elements [b, end) by column:
// with colcnt[s] counting the elements of each of the nc slots, colstart
// becomes the running sums, and each element, whose slot and row slotrow
// gives, goes to its slot's next position in rowsub and values.
template <typename SlotRow>
void fillcolumns(const mosm *mat, int64_t b, int64_t end, int32_t nc, int64_t *colstart, int32_t *colcnt,
                 int32_t *rowsub, double *values, SlotRow slotrow) {
  int64_t start = 0;
  for (int32_t s = 0; s < nc; s++) {
    colstart[s] = start;
    start += colcnt[s];
    // As a cursor the count starts again at zero and is back at its old value after the loop
    // below. This relies on slotrow giving each element the same slot as in the counting pass.
    colcnt[s] = 0;
  }
  for (int64_t t = b; t < end; t++) {
    int32_t slot, rr;
    slotrow(t, &slot, &rr);
    const int64_t at = colstart[slot] + colcnt[slot];
    rowsub[at] = rr;
    if (values) values[at] = mat->elemval[t];
    colcnt[slot] += 1;
  }
}

}  // namespace

void mosm_entryexpand(const mosm *mat, int32_t j, int32_t k, const int32_t *map, int32_t *row, int32_t *dim,
                      int32_t *ncols, int32_t *collist, int64_t *colstart, int32_t *colcnt, int32_t *rowsub,
                      double *values, int64_t offset, int64_t size, int32_t *work) {
  checkentry(mat, j, k);
  const int64_t e = mat->colbeg[j] + k;
  const int32_t d = mat->coldim[j];
  *row = mat->entrysub[e];
  *dim = d;
  *ncols = 0;
  // Checked before work is touched, since the keys index up to d cells from offset on.
  sysenv_checkspace(mat->sys, __FILE__, __LINE__, (uint64_t)(d > 0 ? d : 0), (uint64_t)(size - offset));
  if (d < 1) return;
  int32_t *W = work + offset;
  const int64_t b = mat->entrybeg[e], end = b + mat->entrynelem[e];
  // Both passes share this walk. The second one begins with the column left by the first, which
  // affects the speed but not the subscripts.
  poswalk walk{d};
  auto keyrow = [&](int64_t t, int32_t *key, int32_t *rr) {
    int32_t r, c;
    walk.sub(mat->elempos[t], &r, &c);
    // With a map of 2, 0, 1 the element (2, 0) has images 1 and 2, so its key is 1 and its row 2:
    // still a lower-triangle element after renumbering. The map's values must lie in 0 .. d - 1
    // because the key indexes W.
    if (map) {
      *key = map[r] < map[c] ? map[r] : map[c];
      *rr = map[r] < map[c] ? map[c] : map[r];
    } else {
      *key = c;
      *rr = r;
    }
  };
  int32_t nc = 0;
  for (int64_t t = b; t < end; t++) {
    int32_t key, rr;
    keyrow(t, &key, &rr);
    // W holds the slot number plus one, so that zero can mean a column not met yet.
    if (W[key] == 0) {
      collist[nc] = key;
      colcnt[nc] = 1;
      W[key] = ++nc;
    } else {
      colcnt[W[key] - 1] += 1;
    }
  }
  fillcolumns(mat, b, end, nc, colstart, colcnt, rowsub, values, [&](int64_t t, int32_t *slot, int32_t *rr) {
    int32_t key;
    keyrow(t, &key, rr);
    *slot = W[key] - 1;
    SYSENV_ASSERT(mat->sys, *slot >= 0 && *slot < nc);
  });
  // Resets just the cells that were set, which leaves W ready for the next entry without clearing
  // all d of them.
  for (int32_t s = 0; s < nc; s++) W[collist[s]] = 0;
  *ncols = nc;
}

void mosm_entryexpanddense(const mosm *mat, int32_t j, int32_t k, int32_t *row, int32_t *dim, int64_t *colstart,
                           int32_t *colcnt, int32_t *rowsub, double *values) {
  checkentry(mat, j, k);
  const int64_t e = mat->colbeg[j] + k;
  const int32_t d = mat->coldim[j];
  *row = mat->entrysub[e];
  *dim = d;
  const int64_t b = mat->entrybeg[e], end = b + mat->entrynelem[e];
  // Here the slot is the column itself, so no map is needed and the counts are cleared by the
  // routine. An untouched column gets count 0 and the same start as the column after it.
  for (int32_t c = 0; c < d; c++) colcnt[c] = 0;
  for (int64_t t = b; t < end; t++) {
    int32_t r, c;
    mosm_postosub(d, mat->elempos[t], &r, &c);
    colcnt[c] += 1;
  }
  fillcolumns(mat, b, end, d, colstart, colcnt, rowsub, values,
              [&](int64_t t, int32_t *slot, int32_t *rr) { mosm_postosub(d, mat->elempos[t], rr, slot); });
}

void mosm_entrycols(const mosm *mat, int32_t j, int32_t k, int32_t *row, int32_t *count, int32_t *collist,
                    int64_t offset, int64_t size, int32_t *work) {
  checkentry(mat, j, k);
  const int64_t e = mat->colbeg[j] + k;
  const int32_t d = mat->coldim[j];
  *row = mat->entrysub[e];
  *count = 0;
  sysenv_checkspace(mat->sys, __FILE__, __LINE__, (uint64_t)(d > 0 ? d : 0), (uint64_t)(size - offset));
  int32_t *W = work + offset;
  int32_t n = 0;
  for (int64_t t = mat->entrybeg[e]; t < mat->entrybeg[e] + mat->entrynelem[e]; t++) {
    int32_t r, c;
    mosm_postosub(d, mat->elempos[t], &r, &c);
    // W is a plain seen-mark here, not a slot number as in mosm_entryexpand.
    if (W[c] == 0) {
      W[c] = 1;
      collist[n++] = c;
    }
  }
  for (int32_t s = 0; s < n; s++) W[collist[s]] = 0;
  *count = n;
}

void mosm_print(const mosm *mat, const char *name) {
  sysenv *sys = mat->sys;
  sysenv_printf(sys, "%s numrow: %d numcol: %d\n", name ? name : "", mat->numrows, mat->numcols);
  for (int32_t j = 0; j < mat->numcols; j++)
    for (int32_t k = 0; k < mat->colnument[j]; k++) {
      const int64_t e = mat->colbeg[j] + k;
      // Indices are printed from 0, followed by the packed positions and the stored values, in
      // which off-diagonal elements are still doubled.
      sysenv_printf(sys, "[row=%d,col=%d]\n", mat->entrysub[e], j);
      depri_printi64vec(sys, nullptr, mat->entrynelem[e], mat->elempos + mat->entrybeg[e]);
      depri_printf64vec(sys, nullptr, mat->entrynelem[e], mat->elemval + mat->entrybeg[e]);
    }
}

namespace {
// One list of the MATLAB script: the first subscripts (first = 1) or the
// second ones, each off-diagonal element twice as (r, c) and (c, r); or the
// values (vals), each off-diagonal one twice.
void matlablist(sysfile *f, int64_t n, const int32_t *a, const int32_t *b, const double *v) {
  // The three lists have to agree item by item. Element (2, 0) with value v gives rows 3,1, then
  // columns 1,3 by swapping a and b, then v,v. With values, the subscripts only decide whether v
  // is written twice.
  for (int64_t t = 0; t < n; t++) {
    const bool last = t == n - 1, off = a[t] != b[t];
    if (v) {
      if (!off)
        sysfile_printf(f, last ? "%e" : "%e,", v[t]);
      else {
        sysfile_printf(f, "%e,", v[t]);
        sysfile_printf(f, last ? "%e" : "%e,", v[t]);
      }
    } else {
      if (!off)
        sysfile_printf(f, last ? "%d" : "%d,", a[t] + 1);
      else {
        sysfile_printf(f, "%d,", a[t] + 1);
        sysfile_printf(f, last ? "%d" : "%d,", b[t] + 1);
      }
    }
    // Each element's items end with a line continuation so the lists stay one statement, except
    // after the last, where the caller closes the bracket. An empty entry prints nothing and gives
    // empty brackets.
    if (!last) sysfile_printf(f, "... \n");
  }
}
}  // namespace

int32_t mosm_writematlab(const mosm *mat, sysfile *file, const char *name) {
  sysfile_printf(file, "clear %s\n", name);
  sysfile_printf(file, "%s.e = cell(%d,%d);\n", name, mat->numrows, mat->numcols);
  for (int32_t j = 0; j < mat->numcols; j++) {
    const int32_t d = mat->coldim[j];
    for (int32_t k = 0; k < mat->colnument[j]; k++) {
      int32_t r;
      int64_t n;
      mosm_getentry(mat, j, k, &r, &n);
      // At least one cell is requested, so an empty entry does not ask for a block of size zero.
      const int64_t cap = n > 0 ? n : 1;
      int32_t *si = SYSENV_ALLOC(mat->sys, int32_t, cap);
      int32_t *sj = SYSENV_ALLOC(mat->sys, int32_t, cap);
      double *sv = SYSENV_ALLOC(mat->sys, double, cap);
      if (!si || !sj || !sv) {
        if (si) SYSENV_FREE(mat->sys, si);
        if (sj) SYSENV_FREE(mat->sys, sj);
        if (sv) SYSENV_FREE(mat->sys, sv);
        // What was written up to this point stays in the file.
        return 0;
      }
      // Supplies values with the doubling removed, since matlablist writes both triangles and
      // sparse() gets each off-diagonal element twice.
      mosm_entrytriplets(mat, j, k, si, sj, sv);
      sysfile_printf(file, "%s.e(%d,%d) = {sparse(...\n", name, r + 1, j + 1);
      sysfile_printf(file, "[");
      matlablist(file, n, si, sj, nullptr);
      sysfile_printf(file, "], ... \n[");
      matlablist(file, n, sj, si, nullptr);
      sysfile_printf(file, "], ...\n[");
      matlablist(file, n, si, sj, sv);
      sysfile_printf(file, "], ...\n");
      // The order is passed explicitly because sparse() would otherwise take the size from the
      // largest subscripts present.
      sysfile_printf(file, "%d,%d)}", d, d);
      sysfile_printf(file, ";\n");
      SYSENV_FREE(mat->sys, si);
      SYSENV_FREE(mat->sys, sj);
      SYSENV_FREE(mat->sys, sv);
    }
  }
  return 1;
}

int32_t mosm_write(const mosm *mat, sysfile *file) {
  int32_t st = 0;
  const int64_t nc = mat->numcols, ne = mat->numentry, nel = mat->numelem;
  sysfile_write(file, &mat->numrows, sizeof(int32_t), 1, &st);
  sysfile_write(file, &mat->numcols, sizeof(int32_t), 1, &st);
  sysfile_write(file, &mat->numentry, sizeof(int64_t), 1, &st);
  // Empty arrays are skipped, as their pointers may be null. The counts come before the arrays
  // they measure, so a reader knows each length in advance.
  if (nc > 0) {
    sysfile_write(file, mat->colbeg, sizeof(int64_t), (uint64_t)nc, &st);
    sysfile_write(file, mat->colnument, sizeof(int32_t), (uint64_t)nc, &st);
  }
  if (ne > 0) {
    sysfile_write(file, mat->entrysub, sizeof(int32_t), (uint64_t)ne, &st);
    sysfile_write(file, mat->entrybeg, sizeof(int64_t), (uint64_t)ne, &st);
    sysfile_write(file, mat->entrynelem, sizeof(int64_t), (uint64_t)ne, &st);
  }
  sysfile_write(file, &mat->numelem, sizeof(int64_t), 1, &st);
  if (nel > 0) {
    sysfile_write(file, mat->elempos, sizeof(int64_t), (uint64_t)nel, &st);
    sysfile_write(file, mat->elemval, sizeof(double), (uint64_t)nel, &st);
  }
  // The column orders come last, after the elements, and use the column count from the start of
  // the image.
  if (nc > 0) sysfile_write(file, mat->coldim, sizeof(int32_t), (uint64_t)nc, &st);
  return 1;
}
