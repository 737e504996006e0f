// LU factorization: loading, the factorization driver, completion and
// statistics. The triangular set-up is in lufacsetup.cpp.
#include "lu/lufac.h"

#include <cfloat>
#include <cmath>

#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "lu/lupiv.h"
#include "lu/lusto.h"
#include "lu/luupd.h"
#include "misc/prque.h"

namespace {

// Turns the loaded triplets of a basis into pivots and then into the arrays that the solves read.
// A run goes from lufac_reset through the loaders or a column source to lufac_factor, which lets
// the set-up take its pivots, eliminates the rest with a row and a column queue and ends in
// finish. If the pivots run out, the object stays in state 2 and lufac_finalize can add unit
// columns before it runs the same finish. Throughout, q[i] == ncol and invq[j] == nrow mean "no
// pivot yet", while stpf and stpb count the pivots at the front and back of rowperm.
bool inrange(int32_t v, int32_t n) { return v >= 0 && v < n; }

// Appends one triplet at uendc and counts it in its row and its column. Callers must already have
// checked that i and j are in range and that uendc is below wsze.
void store(ludat *lu, int32_t i, int32_t j, double v) {
  const int32_t p = lu->uendc++;
  lu->subi[p] = i;
  lu->subj[p] = j;
  lu->uvalc[p] = v;
  lu->uuser[i]++;
  lu->uusec[j]++;
}

// The completion shared by lufac_factor and lufac_finalize: every pivot taken.
int32_t finish(ludat *lu) {
  double t0 = ludat_clock(lu);
  sysenv *sys = lu->env;
  SYSENV_ASSERT(sys, lu->factormode == 2);
  SYSENV_ASSERT(sys, lu->rank == lu->nrow);
  const int32_t m = lu->nrow;
  const bool keepl = !lu->droplwhilefactor;
  // State 3 needs both factors, so a run that gave up L or U stays in state 2 although every pivot
  // was taken.
  if (!lu->droplwhilefactor && !lu->dropuwhilefactor) lu->factormode = 3;
  lu->lnz = 0;
  if (m > 0) {
    if (keepl) {
      double tl = ludat_clock(lu);
      for (int32_t k = 0; k < m; k++) {
        lu->lorder[k] = lu->rowperm[k];
        lu->lpos[lu->rowperm[k]] = k;
      }
      // Elimination left the L columns on the row side, each at its own lcolbeg. They are packed
      // here in pivot order on the column side, from lbeg upward, and lcolbeg follows each move.
      // With lbeg = 94 and lengths 2, 0, 4 the columns start at 94, 96 and 96, and t ends at 100.
      int32_t t = lu->lbeg;
      for (int32_t k = 0; k < m; k++) {
        int32_t i = lu->lorder[k], b = lu->lcolbeg[i], n = lu->lcollen[i];
        for (int32_t e = 0; e < n; e++) {
          lu->subi[t + e] = lu->subj[b + e];
          lu->uvalc[t + e] = lu->uvalr[b + e];
        }
        lu->lcolbeg[i] = t;
        t += n;
      }
      const int32_t moved = t - lu->lbeg;
      // The lengths in lcollen must add up to the running count nzl; going on after a mismatch
      // would hand the solves a wrong L.
      if (moved != lu->nzl)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "lnz: %d lu->nzl: %d droplwhilefactor: %d\n", moved, lu->nzl,
                          lu->droplwhilefactor);
      lu->lnz = moved;
      // Row-wise copy of L.
      double tt = ludat_clock(lu);
      // Counting sort by row: count, turn the counts into starts in pivot order, then clear the
      // lengths so that they serve as fill cursors. With lbeg = 97, lorder = 2, 0, 1 and counts 0,
      // 1, 2 in that order, the starts are 97, 97 and 98. The result overwrites the row-side L
      // columns, so the packing above has to come first.
      for (int32_t k = 0; k < m; k++) lu->lrowlen[k] = 0;
      for (int32_t p = lu->lbeg; p < t; p++) lu->lrowlen[lu->subi[p]]++;
      lu->lrowbeg[lu->lorder[0]] = lu->lbeg;
      for (int32_t k = 0; k + 1 < m; k++)
        lu->lrowbeg[lu->lorder[k + 1]] = lu->lrowbeg[lu->lorder[k]] + lu->lrowlen[lu->lorder[k]];
      for (int32_t k = 0; k < m; k++) lu->lrowlen[k] = 0;
      for (int32_t i = 0; i < m; i++) {
        for (int32_t p = lu->lcolbeg[i], e = p + lu->lcollen[i]; p < e; p++) {
          int32_t k = lu->subi[p];
          int32_t at = lu->lrowbeg[k] + lu->lrowlen[k]++;
          lu->subj[at] = i;
          lu->uvalr[at] = lu->uvalc[p];
        }
      }
      ludat_charge(lu, LUW_TRANSPOSE, 0, tt);
      lu->lupds = 0;
      ludat_charge(lu, LUW_FINALL, 0, tl);
    }
    // Links the rows into a list in pivot order, forward in upermf and backward in upermb. The
    // value m is no valid row and ends both directions: rowperm = 2, 0, 1 gives upermf[2] = 0,
    // upermf[0] = 1 and upermf[1] = 3.
    for (int32_t k = 0; k + 1 < m; k++) {
      lu->upermf[lu->rowperm[k]] = lu->rowperm[k + 1];
      lu->upermb[lu->rowperm[k + 1]] = lu->rowperm[k];
    }
    lu->upermfirst = lu->rowperm[0];
    lu->upermlast = lu->rowperm[m - 1];
    lu->upermb[lu->upermfirst] = m;
    lu->upermf[lu->upermlast] = m;
  }
  lu->upermstale = 1;
  lu->keeporder = 1;
  // No update eta exists yet, so their region is empty and starts at the lower end of L; later
  // etas are placed below it.
  lu->lfbeg = lu->lbeg;
  lu->etabeg[0] = lu->lbeg;
  luupd_resetcount(lu);
  double tb = ludat_clock(lu);
  int64_t bw = 0;
  int32_t st = lusto_buildcols(__FILE__, __LINE__, lu, &bw);
  ludat_charge(lu, LUW_FINALBUILD, (uint64_t)bw, tb);
  // Without its columns the factor is unusable, so a failure takes back the state set above. The
  // charge and the size statistics are still recorded before the status is returned.
  if (st) {
    lu->outofspace = 1;
    lu->factormode = 0;
  }
  ludat_charge(lu, LUW_FINALIZE, (uint64_t)((keepl ? 2 * (int64_t)lu->lnz : (int64_t)m) + bw), t0);
  lu->sizestat[0] = lu->nzbas;
  lu->sizestat[1] = lu->nzl;
  lu->sizestat[2] = lu->nzu;
  lu->lastpivotrule = lu->pivotrule;
  lu->lasttolrpiv = lu->tolrpiv;
  lu->lasttolapiv = lu->tolapiv;
  return st;
}

void printcount(ludat *lu, const char *format, uint64_t v) {
  char b[32];
  strenv_fmtcount(0, sizeof b, b, v);
  sysenv_printf(lu->env, format, b);
}

void trace(ludat *lu, const bigint *work) {
  char b[256];
  // Rows still without a pivot: 100 rows with 30 front and 20 back pivots print 50.
  sysenv_printf(lu->env, "left: %-8d", lu->nrow - lu->stpf - lu->stpb);
  bigint_print(2, sizeof b, b, work);
  sysenv_printf(lu->env, "  work: %-16s", b);
  bigint_print(2, sizeof b, b, &lu->maxwork);
  sysenv_printf(lu->env, "  maxwork: %-16s ", b);
  printcount(lu, "  Num. gar. cols.: %-6s ", (uint64_t)lu->ngarbage);
  printcount(lu, "  Num. bld. cols.: %-6s ", (uint64_t)lu->nbuildcols);
  printcount(lu, "  #row resizes   : %-6s ", (uint64_t)lu->nrowresizes);
  printcount(lu, "  #col resizes   : %-6s ", (uint64_t)lu->ncolresizes);
  sysenv_printf(lu->env, "\n");
}

}  // namespace

// Goes back to the loading state but keeps the settings, the store size and the column source. The
// entry arrays are not cleared: with uendr and uendc at 0 and lbeg at wsze the whole store counts
// as free.
int32_t lufac_reset(ludat *lu) {
  lu->factormode = 1;
  lu->stpf = lu->stpb = lu->nzbas = lu->nzl = lu->nzu = 0;
  lu->lbeg = lu->wsze;
  lu->uendr = lu->uendc = 0;
  lu->lupds = 0;
  lu->auxcount = 0;
  bigint_zero(&lu->updwork);
  lu->sizestat[1] = lu->sizestat[2] = 0;
  for (int32_t i = 0; i < lu->nrow; i++) {
    lu->lcollen[i] = 0;
    // The marks ncol and nrow lie one past the valid indices, so they depend on the current
    // dimensions and must be written again whenever those change.
    lu->q[i] = lu->ncol;
    lu->uuser[i] = 0;
    lu->udiag[i] = 0.0;
  }
  for (int32_t j = 0; j < lu->ncol; j++) {
    lu->invq[j] = lu->nrow;
    lu->uusec[j] = 0;
  }
  lu->ngarbage = lu->nrowresizes = lu->ncolresizes = 0;
  ludat_resetworkstat(lu);
  // These are working copies that can change during a run. The allow flags keep what the caller
  // permitted, and lufac_factor compares the two afterwards.
  lu->droplwhilefactor = lu->allowdropl;
  lu->dropuwhilefactor = lu->allowdropu;
  lu->upermstale = 1;
  return LU_OK;
}

int32_t lufac_addentry(ludat *lu, int32_t i, int32_t j, double value) {
  if (!inrange(i, lu->nrow) || !inrange(j, lu->ncol)) return LU_BADINDEX;
  // The negated comparison also drops a NaN and a value equal to tolzero, and reports success even
  // when the store is full. Repeated positions are not merged; each becomes its own triplet.
  if (!(fabs(value) > lu->tolzero)) return LU_OK;
  if (lu->uendc >= lu->wsze) return LU_NOSTORE;
  store(lu, i, j, value);
  return LU_OK;
}

// Checks every row index and the space before the first store, so a failure leaves the loaded
// entries as they were. The space test also counts entries that tolzero will drop: with 3 places
// left, a column of 4 gives LU_NOSTORE even if 2 of them are tiny.
int32_t lufac_addcolumn(ludat *lu, int32_t j, int32_t count, const double *values, const int32_t *rows) {
  double t0 = ludat_clock(lu);
  int32_t st = LU_OK;
  if (!inrange(j, lu->ncol) || count < 0) st = LU_BADINDEX;
  for (int32_t k = 0; !st && k < count; k++)
    if (!inrange(rows[k], lu->nrow)) st = LU_BADINDEX;
  if (!st && (int64_t)lu->uendc + count > lu->wsze) st = LU_NOSTORE;
  for (int32_t k = 0; !st && k < count; k++)
    if (fabs(values[k]) > lu->tolzero) store(lu, rows[k], j, values[k]);
  // Charged on failure too; a negative count must become 0 first, or the unsigned conversion would
  // make it huge.
  ludat_charge(lu, LUW_INPUT, 3 * (uint64_t)(count > 0 ? count : 0), t0);
  return st;
}

// Checks and stores in a single pass, so entries ahead of a bad row or a full store stay loaded
// when an error is returned. Each value in rows must be a valid index into rowmap.
int32_t lufac_addcolumnmapped(ludat *lu, int32_t j, int32_t count, const double *values, const int32_t *rows,
                              int32_t limit, const int32_t *rowmap) {
  if (!inrange(j, lu->ncol)) return LU_BADINDEX;
  for (int32_t k = 0; k < count; k++) {
    int32_t r = rowmap[rows[k]];
    // This test comes first, so a row at or beyond limit is skipped even if it also exceeds nrow.
    // A negative row passes it and ends in LU_BADINDEX.
    if (r >= limit) continue;
    if (!inrange(r, lu->nrow)) return LU_BADINDEX;
    if (!(fabs(values[k]) > lu->tolzero)) continue;
    if (lu->uendc >= lu->wsze) return LU_NOSTORE;
    store(lu, r, j, values[k]);
  }
  return LU_OK;
}

// Only remembers the callbacks and their handle, so the handle must stay valid until the
// factorization has used them. A non-null fill also makes lufac_estimatefill leave the store
// alone.
int32_t lufac_setcolumnsource(ludat *lu, void *handle, ludat_colcountfn count, ludat_colfillfn fill) {
  lu->colsrchandle = handle;
  lu->colcountfunc = count;
  lu->colfillfunc = fill;
  return LU_OK;
}

// The integers cover n marks, a row queue of 3m + n + 1, a column queue of 3n + m + 1 and a list
// of m + n. For m = n = 100 that is 100 + 401 + 401 + 200 = 1102. The doubles, 300 here, are what
// pivot rule 2 needs; rule 1 uses 2n of them.
void lufac_worksizes64(int32_t nrow, int32_t ncol, int64_t *ints, int64_t *doubles) {
  *ints = 5 * (int64_t)nrow + 6 * (int64_t)ncol + 2;
  *doubles = (int64_t)nrow + 2 * (int64_t)ncol;
}

void lufac_worksizes32(int32_t nrow, int32_t ncol, int32_t *ints, int32_t *doubles) {
  int64_t a, d;
  lufac_worksizes64(nrow, ncol, &a, &d);
  *ints = (int32_t)a;
  *doubles = (int32_t)d;
}

// Status 0 does not promise a full factor: if the search finds no further pivot, the run ends
// normally in state 2. The caller has to compare the rank with nrow and may then call
// lufac_finalize.
int32_t lufac_factor(ludat *lu, int64_t a, int32_t *p, int64_t d, double *x) {
  sysenv *sys = lu->env;
  const double t0 = ludat_clock(lu);
  SYSENV_ASSERT(sys, lu->factormode == 1);
  const int32_t m = lu->nrow, n = lu->ncol;
  int32_t st = LU_OK;
  if (lu->cbfunc && lu->cbfunc(lu->cbhandle, 0, 0, nullptr)) {
    st = LU_STOP;
  } else {
    st = lufac_setup(lu, a, p, d);
    if (!st && lu->stpf + lu->stpb < m) {
      double tb = ludat_clock(lu);
      int64_t bw = 0;
      st = lusto_buildcols(__FILE__, __LINE__, lu, &bw);
      ludat_charge(lu, LUW_BUILDCOL, (uint64_t)bw, tb);
      if (!st) {
        if ((uint64_t)a < 5 * (uint64_t)m + 6 * (uint64_t)n + 2) return LU_IWORKSHORT;
        // Carves p into the areas counted by lufac_worksizes64. The lengths rwords and cwords must
        // match what the attached queues occupy, or neighbouring areas would overlap.
        int32_t *marks = p;
        int32_t *rws = p + n;
        const int64_t rwsize = a - n;
        if (!prque_attach(lu->rowqueue, m, n, rwsize, rws)) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
        const int64_t rwords = 3 * (int64_t)m + n + 1;
        int32_t *cws = rws + rwords;
        const int64_t cwsize = rwsize - rwords;
        SYSENV_ASSERT(sys, cwsize >= 3 * (int64_t)n + m + 1);
        if (!prque_attach(lu->colqueue, n, m, cwsize, cws)) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
        const int64_t cwords = 3 * (int64_t)n + m + 1;
        int32_t *list = cws + cwords;
        const int64_t listsize = cwsize - cwords;
        double *rowmax = nullptr, *colmax, *dense;
        if (lu->pivotrule == 1) {
          sysenv_checkspace(sys, __FILE__, __LINE__, 2 * (uint64_t)n, (uint64_t)d);
          colmax = x;
          dense = x + n;
        } else if (lu->pivotrule == 2) {
          sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)m + 2 * (uint64_t)n, (uint64_t)d);
          rowmax = x;
          colmax = x + m;
          dense = x + m + n;
        } else {
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
        }
        // The set-up fills rowperm from both ends, so only its middle still lacks pivots. Empty
        // rows stay out of the queue because they have nothing to pivot on.
        for (int32_t k = lu->stpf; k < m - lu->stpb; k++) {
          int32_t i = lu->rowperm[k];
          if (rowmax) rowmax[i] = -1.0;
          if (lu->uuser[i] > 0) prque_insert(lu->rowqueue, i, lu->uuser[i]);
        }
        for (int32_t j = 0; j < n; j++) {
          marks[j] = 0;
          if (lu->invq[j] != m) continue;
          colmax[j] = -1.0;
          if (lu->uusec[j] > 0) prque_insert(lu->colqueue, j, lu->uusec[j]);
        }
        if (lu->printlevel)
          sysenv_printf(sys, "%-8s: %-10d %-8s: %-10d %-8s: %-10d\n", "nrow", m, "stpf", lu->stpf, "stpb", lu->stpb);
        bigint threshold;
        bigint_zero(&threshold);
        // The work sum feeds only the work limit, the trace and the stop
        // callback: without them a step does not form it.
        const bool watch = lu->maxworkset || lu->printlevel || lu->cbfunc;
        while (!st && lu->stpf + lu->stpb < m) {
          if (watch) {
            bigint work;
            bigint_sum(&work, &lu->workstat[0].work[LUW_PIVOT], &lu->workstat[0].work[LUW_SEARCH]);
            if (lu->maxworkset && bigint_compare(&work, &lu->maxwork) > 0) {
              st = LU_WORKLIMIT;
              break;
            }
            // Tracing and the stop callback run only after another 100000 units of work: if they
            // run at 250, the next time is above 100250. The work limit above is tested at every
            // step.
            if (bigint_compare(&work, &threshold) > 0) {
              bigint_copy(&threshold, &work);
              bigint_adduint64(&threshold, 100000);
              if (lu->printlevel) trace(lu, &work);
              if (lu->cbfunc && lu->cbfunc(lu->cbhandle, 2, lu->stpf + lu->stpb, nullptr)) {
                st = LU_STOP;
                break;
              }
            }
          }
          int32_t r, c, fw;
          lupiv_search(lu, rowmax, colmax, &r, &c, &fw);
          // The row index m means that no acceptable pivot was found; the loop ends with status 0
          // and a rank below m.
          if (r == m) break;
          st = lupiv_eliminate(lu, rowmax, colmax, r, c, fw, marks, dense, listsize, list);
        }
      }
    }
    // Set after a failed elimination too, so the rank then tells how many pivots had been taken.
    lu->rank = lu->stpf + lu->stpb;
    // A drop flag that is on without the caller's permission means L or U was given up for lack of
    // store. This status replaces any earlier one.
    if ((lu->droplwhilefactor == 1 && lu->allowdropl == 0) || (lu->dropuwhilefactor == 1 && lu->allowdropu == 0)) {
      st = LU_NOSTORE;
    } else if (!st && lu->rank == m) {
      st = finish(lu);
    }
  }
  ludat_countcall(lu, LUW_FACTOR);
  if (lu->timing) ludat_addtime(lu, LUW_FACTOR, &t0, nullptr);
  // The closing event is sent after failures as well, but its stop request replaces only a
  // success, so an earlier error still reaches the caller.
  if (lu->cbfunc && lu->cbfunc(lu->cbhandle, 3, 0, nullptr)) return st ? st : LU_STOP;
  return st;
}

int32_t lufac_finalize(ludat *lu, int32_t *colmap, double x) {
  sysenv *sys = lu->env;
  SYSENV_ASSERT(sys, lu->factormode == 2);
  const int32_t m = lu->nrow, n = lu->ncol;
  int64_t nzu = 0;
  // Drops the U entries in columns without a pivot, since unit columns replace those columns. Each
  // row is compacted in place, which works because k never passes p. This must precede the loop
  // below, which gives these columns pivots and would make their old entries look valid.
  for (int32_t i = 0; i < m; i++) {
    int32_t f = lu->ufirr[i], k = f;
    for (int32_t p = f, e = f + lu->uuser[i]; p < e; p++) {
      if (lu->invq[lu->subj[p]] < m) {
        lu->subj[k] = lu->subj[p];
        lu->uvalr[k] = lu->uvalr[p];
        k++;
      }
    }
    lu->uuser[i] = k - f;
    nzu += k - f;
  }
  lu->nzu = (int32_t)nzu;
  for (int32_t j = 0; j < n; j++) colmap[j] = n;
  int32_t units = 0, j = 0;
  // Pairs each row without a pivot with the next free column, both in rising order. If row 1 and
  // column 2 are left over, colmap[2] = 1, q[1] = 2, invq[2] = 1 and udiag[1] = x.
  for (int32_t i = 0; i < m; i++) {
    if (lu->q[i] != n) continue;
    while (j < n && lu->invq[j] != m) j++;
    SYSENV_ASSERT(sys, j < n);
    colmap[j] = i;
    lu->udiag[i] = x;
    lu->q[i] = j;
    lu->invq[j] = i;
    units++;
    j++;
  }
  SYSENV_ASSERT(sys, m == units + lu->stpf + lu->stpb);
  // The unit pivots fill the gap in the middle of rowperm and are counted with the front ones,
  // which brings the rank to m as finish requires.
  lu->stpf += units;
  lu->rank += units;
  SYSENV_ASSERT(sys, lu->rank == m);
  return finish(lu);
}

int32_t lufac_getrank(const ludat *lu, int32_t *rank) {
  *rank = lu->rank;
  return LU_OK;
}

// In a rank-deficient factor a row without a pivot reports ncol as its column, so callers should
// test for that before using it.
int32_t lufac_getpivot(const ludat *lu, int32_t i, int32_t *col, double *value) {
  SYSENV_ASSERT(lu->env, lu->factormode == 2 || lu->factormode == 3);
  SYSENV_ASSERT(lu->env, i >= 0 && i < lu->nrow);
  *col = lu->q[i];
  *value = lu->udiag[i];
  return LU_OK;
}

namespace {
// Scans the pivots and, where maxl or maxu is non-null, the entries of L and U. With factor set, U
// entries are taken relative to their row's pivot, so an entry 6 beside a pivot 3 counts as 2, and
// the update etas join L. With no rows, mindiag stays DBL_MAX.
void diagstat(const ludat *lu, bool factor, double *mindiag, double *maxdiag, double *maxl, double *maxu) {
  const int32_t m = lu->nrow;
  double mn = DBL_MAX, mx = 0.0;
  for (int32_t i = 0; i < m; i++) {
    double a = fabs(lu->udiag[i]);
    if (a < mn) mn = a;
    if (a > mx) mx = a;
  }
  *mindiag = mn;
  *maxdiag = mx;
  if (maxl) {
    double v = 0.0;
    if (m > 0 && lu->lnz > 0) {
      for (int32_t k = 0; k < m; k++)
        for (int32_t p = lu->lrowbeg[k], e = p + lu->lrowlen[k]; p < e; p++) v = fmax(v, fabs(lu->uvalr[p]));
    }
    // Etas grow downward, so the newest one starts lowest and all of them lie between
    // etabeg[lupds] and etabeg[0].
    if (factor && lu->lupds > 0)
      for (int32_t p = lu->etabeg[lu->lupds]; p < lu->etabeg[0]; p++) v = fmax(v, fabs(lu->uvalr[p]));
    *maxl = v;
  }
  if (maxu) {
    double v = 0.0;
    for (int32_t i = 0; i < m; i++)
      for (int32_t p = lu->ufirr[i], e = p + lu->uuser[i]; p < e; p++)
        v = fmax(v, fabs(lu->uvalr[p]) / (factor ? fabs(lu->udiag[i]) : 1.0));
    *maxu = v;
  }
}
}  // namespace

int32_t lufac_getdiagstat(const ludat *lu, double *mindiag, double *maxdiag, double *maxl, double *maxu) {
  diagstat(lu, false, mindiag, maxdiag, maxl, maxu);
  return LU_OK;
}

int32_t lufac_getfactorstat(const ludat *lu, double *mindiag, double *maxdiag, double *maxl, double *maxu) {
  // Every row needs a pivot here, because diagstat divides by it.
  if (lu->rank != lu->nrow) return LU_RANKDEF;
  diagstat(lu, true, mindiag, maxdiag, maxl, maxu);
  return LU_OK;
}
