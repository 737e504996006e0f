// Basic values and their refinement, reduced costs, and the row-wise copy of
// the nonbasic columns with the pivot row formed from it.
#include <cmath>

#include "cpub/rvecsparse.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Keeps the numbers of a basis consistent with the matrix: it corrects basic values and duals
// through the LU factors, forms reduced costs, and maintains a row-wise copy of the nonbasic
// columns from which pivot rows are built. Variables share one numbering, with rows at 0..m-1 and
// column j at m + j. The row-wise copy is filled first and then updated at basis changes. Columns
// whose update is postponed go on a pending list, which usimplex_pivotrow evaluates directly from
// A, so copy and list must be passed on together.
enum : int32_t { TIMER_FORMDUAL = 6, TIMER_FORMXB = 19, TIMER_ROWCOPY = 21 };

// Spreads the basic values over xc and xx and leaves nonbasic places alone. With m = 3 and head =
// {1, 5, 3}, xb[0] goes to xc[1], xb[1] to xx[2] and xb[2] to xx[0].
void usimplex_scatterbasic(sysenv *, int32_t m, const int32_t *head, double *xc, double *xx, const double *xb) {
  for (int32_t p = 0; p < m; p++) {
    if (head[p] < m)
      xc[head[p]] = xb[p];
    else
      xx[head[p] - m] = xb[p];
  }
}

// r = xc - A xx into work[0..m).
static void primalres(const spmat *a, const spmat *at, int32_t m, const double *xc, const double *xx, double *r) {
  rvector_copy(m, xc, r);
  spmat_mulvec(0, a, at, xx, r, -1.0, 1.0);
}

static double timestart(sysenv *sys, const simparam *par) {
  double t = 0.0;
  if (par && par->timing) sysenv_walltime(sys, &t);
  return t;
}

// One step of iterative refinement: the residual of xc = A xx is solved through the factors and
// the result is added to xb. The reported resid is the one before the correction, and corr stays 0
// when none was needed. The nonbasic places of xc and xx must be current on entry, as they enter
// the residual.
void usimplex_refineprimal(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t,
                           double tol, const spmat *a, const spmat *at, double *xc, double *xx, const int32_t *head,
                           double *xb, ludat *lu, double *resid, double *corr, int64_t worksize, double *work) {
  const double start = timestart(sys, par);
  // A negative worksize counts as 0; cast directly to unsigned it would pass as a huge one. The
  // two halves of work hold the residual and the correction.
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * (uint64_t)(m > 0 ? m : 0), worksize < 0 ? 0 : (uint64_t)worksize);
  SYSENV_ASSERT(sys, m <= 0 || xc);
  if (resid) *resid = 0.0;
  if (corr) *corr = 0.0;
  if (m > 0) {
    usimplex_scatterbasic(sys, m, head, xc, xx, xb);
    double *r = work, *d = work + m;
    primalres(a, at, m, xc, xx, r);
    const double rho = rvector_maxabs(m, r);
    if (resid) *resid = rho;
    if (rho >= tol) {
      const int32_t rc = lufslv_ftrandense(lu, r, d);
      if (rc != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "lresp: %d", rc);
      if (corr) *corr = rvector_maxabs(m, d);
      rvector_axpy(m, d, xb, 1.0);
      // Scattered a second time because xb has changed; without it xc and xx would keep the
      // uncorrected values.
      usimplex_scatterbasic(sys, m, head, xc, xx, xb);
    }
  }
  // Kinds from 4 on are not timed.
  if (kind < 4 && stat) usimplex_timerstop(sys, par, stat, kind, TIMER_FORMXB, start);
}

void usimplex_refinedual(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t,
                         double tol, const double *cr, const double *c, const spmat *a, const spmat *, double *y,
                         const double *dr, const double *dx, const int32_t *head, ludat *lu, double *resid,
                         double *corr, int64_t worksize, double *work) {
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * (uint64_t)(m > 0 ? m : 0), worksize < 0 ? 0 : (uint64_t)worksize);
  const double start = timestart(sys, par);
  if (resid) *resid = 0.0;
  if (corr) *corr = 0.0;
  if (m > 0) {
    double *r = work, *d = work + m;
    for (int32_t p = 0; p < m; p++) {
      const int32_t j = head[p];
      // The gap between the reduced cost stored for the basic variable and the one y yields, with
      // the signs of usimplex_computereducedcosts: cr + y for a row, c - A'y for a column. Solving
      // with the transposed basis turns these gaps into the change of y. dr and dx are only read,
      // so nonbasic reduced costs still belong to the old y afterwards.
      r[p] = j < m ? cr[j] - dr[j] + y[j] : c[j - m] - dx[j - m] - spmat_dotvec(a, j - m, y);
    }
    const double rho = rvector_maxabs(m, r);
    if (resid) *resid = rho;
    if (rho >= tol) {
      const int32_t rc = lubslv_btrandense(lu, r, d);
      if (rc != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "lresp: %d", rc);
      if (corr) *corr = rvector_maxabs(m, d);
      rvector_axpy(m, d, y, 1.0);
    }
  }
  if (kind < 4 && stat) usimplex_timerstop(sys, par, stat, kind, TIMER_FORMDUAL, start);
}

void usimplex_computereducedcosts(sysenv *, const simparam *, int32_t m, int32_t n, const double *cr,
                                  const double *c, const spmat *a, const spmat *at, const double *y, double *dr,
                                  double *dx) {
  // A row's reduced cost is cr + y, as its activity enters the constraints with the opposite sign
  // to the columns.
  rvector_copy(m, cr, dr);
  rvector_axpy(m, y, dr, 1.0);
  rvector_copy(n, c, dx);
  // Both branches give dx = c - A'y. With the row-wise matrix, y[i] times row i is subtracted from
  // the copy of c; without it, each column takes its own dot product.
  if (at) {
    for (int32_t i = 0; i < m; i++) {
      const int64_t b = at->beg[i];
      rvector_scatteraxpy((int32_t)(at->end[i] - b), at->val + b, at->sub + b, dx, -y[i]);
    }
  } else {
    // The columns' dot products straight from the storage (as spmat_dotvec
    // forms them): this runs over every column at every pass set-up.
    const int64_t *beg = a->beg, *end = a->end;
    for (int32_t j = 0; j < n; j++)
      dx[j] = c[j] - rvector_sparsedot((int32_t)(end[j] - beg[j]), a->val + beg[j], a->sub + beg[j], y);
  }
}

void usimplex_primalresidual(sysenv *sys, const void *, int32_t m, int32_t, const spmat *a, const spmat *at,
                             double *xc, double *xx, const int32_t *head, const double *xb, double *resid,
                             int64_t worksize, double *work) {
  SYSENV_ASSERT(sys, worksize >= 0);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(m > 0 ? m : 0), (uint64_t)worksize);
  *resid = 0.0;
  if (m <= 0) return;
  // Not a pure measurement: the basic places of xc and xx are overwritten from xb.
  usimplex_scatterbasic(sys, m, head, xc, xx, xb);
  primalres(a, at, m, xc, xx, work);
  *resid = rvector_maxabs(m, work);
  // The first m places of work are handed back as zeros, so this must follow the taking of the
  // maximum.
  rvector_zero(m, work);
}

int64_t usimplex_rowcopyfill(sysenv *sys, int32_t m, int32_t n, const spmat *a, spmat *rc, int32_t *len,
                             const int32_t *skx, uint32_t skipkeys, const int32_t *order) {
  return usimplex_rowcopyfillfrom(sys, m, n, a, rc, len, skx, skipkeys, order, n, 0, 1);
}

namespace {

// Appends the entries of columns order[from..to) (or from..to) to their rows,
// backwards when to < from; lenform: the row-length form, else the end form.
template <bool lenform>
int64_t fillcolumns(const spmat *a, spmat *rc, int32_t *len, const int32_t *skx, uint32_t skipkeys,
                    const int32_t *order, int32_t from, int32_t to) {
  const int64_t *abeg = a->beg, *aend = a->end;
  const int32_t *asub = a->sub;
  const double *aval = a->val;
  const int64_t *rbeg = rc->beg;
  int64_t *rend = rc->end;
  int32_t *rsub = rc->sub;
  double *rval = rc->val;
  const int32_t step = to >= from ? 1 : -1;
  int64_t stored = 0;
  for (int32_t k = from; k != to; k += step) {
    const int32_t j = order ? order[k] : k;
    // The range test keeps the shift within the 32 bits of the mask; a key outside 0..31 is never
    // skipped.
    if (skx && skx[j] >= 0 && skx[j] < 32 && (skipkeys >> skx[j]) & 1u) continue;
    const int64_t b = abeg[j], e = aend[j];
    for (int64_t p = b; p < e; p++) {
      const int32_t i = asub[p];
      // The row's counter is both the write position and the fill level. Nothing checks the room,
      // so each row must have space for the entries of all columns that are not skipped.
      const int64_t at = lenform ? rbeg[i] + len[i]++ : rend[i]++;
      rsub[at] = j;
      rval[at] = aval[p];
    }
    stored += e - b;
  }
  return stored;
}

}  // namespace

int64_t usimplex_rowcopyfillfrom(sysenv *sys, int32_t m, int32_t, const spmat *a, spmat *rc, int32_t *len,
                                 const int32_t *skx, uint32_t skipkeys, const int32_t *order, int32_t count,
                                 int32_t start, int32_t forward) {
  SYSENV_ASSERT(sys, a != nullptr);
  const int32_t n = count;
  if (start < 0 || start >= n) start = 0;
  // The rows are emptied before the return for a zero count, so that case still leaves a valid,
  // empty copy.
  for (int32_t i = 0; i < m; i++) {
    if (len)
      len[i] = 0;
    else
      rc->end[i] = rc->beg[i];
  }
  if (n <= 0) return 0;
  // The cyclic visit from start as two straight runs: forwards start..n-1
  // then 0..start-1, backwards start..0 then n-1..start+1.
  const int32_t from0 = start, to0 = forward ? n : -1, from1 = forward ? 0 : n - 1, to1 = start;
  if (len)
    return fillcolumns<true>(a, rc, len, skx, skipkeys, order, from0, to0) +
           fillcolumns<true>(a, rc, len, skx, skipkeys, order, from1, to1);
  return fillcolumns<false>(a, rc, len, skx, skipkeys, order, from0, to0) +
         fillcolumns<false>(a, rc, len, skx, skipkeys, order, from1, to1);
}

// Adds y[i] times row i into alpha and appends newly met columns to pattern from *count on. A
// return of 1 means the dense mode was reached, after which new columns are no longer listed.
// Marks must agree with the pattern on entry, and they remain set for the caller to clear.
int32_t usimplex_rowaccumulate(const spmat *rc, const int32_t *len, int32_t nrows, const int32_t *rows,
                               int32_t start, const double *y, double ytol, int32_t denselimit, int32_t *marks,
                               double *alpha, int32_t *pattern, int32_t *count) {
  if (nrows <= 0) return 0;
  if (start < 0 || start >= nrows) start = 0;
  int32_t t = *count;
  int32_t dense = 0;
  // The rows in circular order from start as two straight runs, start..nrows-1
  // then 0..start-1, with no wrap test per row.
  for (int32_t run = 0; run < 2; run++) {
    const int32_t from = run == 0 ? start : 0, to = run == 0 ? nrows : start;
    for (int32_t k = from; k < to; k++) {
      const int32_t i = rows ? rows[k] : k;
      const double v = y[i];
      // Written as a negated comparison so that a NaN is skipped along with the small values.
      if (!(std::fabs(v) > ytol)) continue;
      const int64_t b = rc->beg[i];
      const int64_t e = len ? b + len[i] : rc->end[i];
      if (dense) {
        // Here entries are added without looking at marks, so alpha must be zero at unmarked
        // columns whenever denselimit can be reached.
        for (int64_t p = b; p < e; p++) alpha[rc->sub[p]] += rc->val[p] * v;
        continue;
      }
      for (int64_t p = b; p < e; p++) {
        const int32_t j = rc->sub[p];
        if (marks[j]) {
          alpha[j] += rc->val[p] * v;
        } else {
          marks[j] = 1;
          pattern[t++] = j;
          // The first touch assigns instead of adding, so in the sparse mode old contents of alpha
          // do no harm.
          alpha[j] = rc->val[p] * v;
        }
      }
      // Tested after a whole row, so pattern can pass the limit by up to that row's entries: with
      // a limit of 10, a count of 7 and 6 new columns, it ends at 13.
      if (t >= denselimit) dense = 1;
    }
  }
  *count = t;
  return dense;
}

int32_t usimplex_rowcopybuild(sysenv *sys, int32_t m, int32_t n, const spmat *a, spmat *rc, int32_t *len,
                              const int32_t *skx) {
  usimplex_rowcopyfill(sys, m, n, a, rc, len, skx, (1u << LRX_SK_BAS) | (1u << LRX_SK_FIX), nullptr);
  return 0;
}

// Only mode 1 builds the copy, and it returns 0. Any other mode comes back unchanged with nothing
// touched.
int32_t usimplex_rowcopysetup(sysenv *sys, int32_t mode, int32_t m, int32_t n, const spmat *a, spmat *rc,
                              int32_t *len, const int32_t *skx) {
  SYSENV_ASSERT(sys, a != nullptr);
  if (mode == 1) return usimplex_rowcopybuild(sys, m, n, a, rc, len, skx);
  return mode;
}

// pos holds list places counted from 1, with 0 for absent. The last item fills the gap: dropping 4
// from {4, 7, 9} leaves {9, 7} with pos[9] = 1. pos[j] is cleared last because j may itself be the
// last item.
static void pendingdrop(int32_t *pendcount, int32_t *pendlist, int32_t *pos, int32_t j) {
  const int32_t at = pos[j] - 1;
  const int32_t last = pendlist[--*pendcount];
  pendlist[at] = last;
  pos[last] = at + 1;
  pos[j] = 0;
}

// Does not look for duplicates; the caller must have seen pos[j] == 0.
static void pendingadd(int32_t *pendcount, int32_t *pendlist, int32_t *pos, int32_t j) {
  pendlist[*pendcount] = j;
  ++*pendcount;
  pos[j] = *pendcount;
}

// Updates the copy for one basis change. A column is pending when the active parts of the rows
// disagree with its status: it became basic but its entries were left in, or became nonbasic while
// they were out. A second change of status therefore cancels the first, and the column is simply
// dropped from the list. Row variables, numbered below m, have no entries here.
void usimplex_rowcopyremovecol(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n,
                               const int32_t *skx, const spmat *a, spmat *rc, int64_t nz, int32_t *len,
                               int32_t *pendcount, int32_t *pendlist, int32_t *pos, int32_t enter, int32_t leave) {
  const double start = timestart(sys, par);
  if (enter >= m && enter < m + n) {
    const int32_t j = enter - m;
    if (pos[j] != 0) {
      pendingdrop(pendcount, pendlist, pos, j);
    } else {
      double w = 0.0;
      for (int64_t e = a->beg[j]; e < a->end[j]; e++) {
        const int32_t i = a->sub[e];
        w += len ? len[i] : (double)(rc->end[i] - rc->beg[i]);
      }
      // w bounds the cost of searching the column's rows. With nz = 10000, m = 500 and n = 1000
      // the limit is 22000 / 50 = 440; a column above it is postponed. The floor of 100 keeps
      // small problems removing entries at once.
      const double limit = std::fmax((2.0 * (double)nz + 2.0 * m + n) / 50.0, 100.0);
      if (w > limit) {
        pendingadd(pendcount, pendlist, pos, j);
      } else {
        // Swap the column's entry behind the active part of each row. Only the
        // active part is searched: entries removed earlier sit behind it.
        for (int64_t e = a->beg[j]; e < a->end[j]; e++) {
          const int32_t i = a->sub[e];
          const int64_t b = rc->beg[i];
          const int64_t act = len ? len[i] : rc->end[i] - b;
          for (int64_t k = 0; k < act; k++) {
            if (rc->sub[b + k] != j) continue;
            // Taken from the length before it shrinks. Removing 7 from a row {4, 9, 7, 2} gives
            // {4, 9, 2, 7} with active length 3.
            const int64_t last = act - 1;
            if (len)
              len[i]--;
            else
              rc->end[i]--;
            const int32_t s = rc->sub[b + k];
            const double v = rc->val[b + k];
            rc->sub[b + k] = rc->sub[b + last];
            rc->val[b + k] = rc->val[b + last];
            rc->sub[b + last] = s;
            rc->val[b + last] = v;
            break;
          }
        }
      }
    }
  }
  // A column now keyed LRX_SK_FIX is not added, in line with usimplex_rowcopybuild, which omits
  // such columns.
  if (leave >= m && leave < m + n && skx[leave - m] != LRX_SK_FIX) {
    const int32_t j = leave - m;
    if (pos[j] != 0)
      pendingdrop(pendcount, pendlist, pos, j);
    else
      pendingadd(pendcount, pendlist, pos, j);
  }
  if (stat && stat->kind >= 0 && stat->kind < SIMPLEX_NUMKINDS)
    usimplex_timerstop(sys, par, stat, stat->kind, TIMER_ROWCOPY, start);
}

void usimplex_pivotrow(const void *, const void *, const void *, const spmat *a, const spmat *rc,
                       const int32_t *len, int32_t ycount, const double *y, const int32_t *ylist, int32_t *count,
                       double *alpha, int32_t *pattern, int32_t *marks, int32_t pendcount, const int32_t *pendlist) {
  *count = 0;
  // The limit INT32_MAX keeps the accumulation sparse, so pattern is complete. Marks must be clear
  // on entry, or a stale mark would keep its column out of the pattern.
  usimplex_rowaccumulate(rc, len, ycount, ylist, 0, y, 1e-12, INT32_MAX, marks, alpha, pattern, count);
  for (int32_t k = 0; k < pendcount; k++) {
    const int32_t j = pendlist[k];
    const double b = spmat_dotvec(a, j, y);
    if (!(std::fabs(b) > 1e-12)) continue;
    // Assigned, not added: a pending column may still have entries in the row copy, and the dot
    // product is already its full value.
    alpha[j] = b;
    if (!marks[j]) {
      marks[j] = 1;
      pattern[(*count)++] = j;
    }
  }
}
