// Simplex statistics, basis factorization and artificial repair.
#include "simplex/usimplex.h"

#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "simplex/simplex.h"

// Times and counts simplex work per kind, factorizes the matrix selected by a basis head, and
// replaces head entries that leave the basis short of full rank. checklufactor reacts to an LU
// code and hands unstable or store-starved factors to repairbasis, which loops over factorbasis.
// That routine lets the LU code pull the columns through the two basiscol callbacks. The repair
// then swaps logicals into head and keeps the status keys, xc, xx, xb and optionally y in step
// with it. Results travel as small integer codes that end up in stat->status, and callers lend the
// work arrays.
void usimplex_resetstats(sysenv *sys, simstat *stat, int32_t kind, int32_t numcon, int32_t numvar) {
  sysenv_walltime(sys, &stat->kindstart[kind]);
  for (int32_t k = 0; k < SIMPLEX_NUMCOUNTERS; k++) stat->counters[kind][k] = 0;
  // Set after the clearing loop, which would otherwise wipe both sizes.
  stat->counters[kind][5] = numcon;
  stat->counters[kind][6] = numvar;
  for (int32_t t = 0; t < SIMPLEX_NUMTIMERS; t++) sysenv_timezero(&stat->timers[kind][t]);
  for (int32_t k = 0; k < 3; k++) stat->kindextra[kind][k] = 0;
  stat->kindtimeA[kind] = 0.0;
  stat->kindtimeB[kind] = 0.0;
}

void usimplex_timerstart(sysenv *sys, simstat *stat, int32_t kind) { sysenv_walltime(sys, &stat->kindmark[kind]); }

// Measures from the caller's own start value, not from the mark stored by timerstart. start is
// passed by value, so nothing written through its address reaches the caller.
double usimplex_timerstop(sysenv *sys, const simparam *par, simstat *stat, int32_t kind, int32_t item,
                          double start) {
  if (!par->timing) return 0.0;
  return sysenv_timeaccum(sys, &stat->timers[kind][item], nullptr, &start);
}

// First half of the column source: column p of the basis is whatever head[p] names. These lengths
// must match exactly what usimplex_basiscoldata writes. With m = 3, n = 2 and head {1, 3, 9} the
// lengths are 1, the length of column 0 of A, and 0.
void usimplex_basiscollen(void *source, int32_t *lengths) {
  const usimplex_basissource *s = static_cast<const usimplex_basissource *>(source);
  for (int32_t p = 0; p < s->m; p++) {
    const int32_t k = s->head[p];
    if (k >= 0 && k < s->m) {
      lengths[p] = 1;
    } else if (k >= s->m && k < s->m + s->n) {
      int32_t len;
      spmat_getveclen(s->a, k - s->m, &len);
      lengths[p] = len;
    } else {
      // An index outside 0..m+n-1 gives an empty column, which cannot carry a pivot, so the rank
      // falls below m and the repair can replace it.
      lengths[p] = 0;
    }
  }
}

// Second half of the source: writes column p from start[p] on. The starts must leave the room
// counted by usimplex_basiscollen, since nothing here checks against the size argument. Empty
// columns write nothing.
void usimplex_basiscoldata(void *source, const int32_t *start, int32_t *rows, double *values, int64_t) {
  const usimplex_basissource *s = static_cast<const usimplex_basissource *>(source);
  for (int32_t p = 0; p < s->m; p++) {
    const int32_t k = s->head[p];
    int64_t at = start[p];
    if (k >= 0 && k < s->m) {
      rows[at] = k;
      values[at] = -1.0;
    } else if (k >= s->m && k < s->m + s->n) {
      const int32_t j = k - s->m;
      for (int64_t e = s->a->beg[j]; e < s->a->end[j]; e++, at++) {
        rows[at] = s->a->sub[e];
        values[at] = s->a->val[e];
      }
    }
  }
}

// The needed sizes are written whether or not the space is short, so factorbasis calls it for the
// sizes alone and ignores the result.
int32_t usimplex_luspaceshort(sysenv *, int32_t m, int64_t isize, int64_t dsize, int64_t *ineed, int64_t *dneed) {
  int64_t a, d;
  lufac_worksizes64(m, m, &a, &d);
  if (ineed) *ineed = a;
  if (dneed) *dneed = d;
  return isize < a || dsize < d ? 1 : 0;
}

// Works in four steps: make sure of work space, size the LU store, factorize with growth on
// shortage, translate the LU code. A failure in an early step sets result, which skips the later
// ones but still reaches the frees at the end.
int32_t usimplex_factorbasis(sysenv *sys, int32_t m, int32_t n, const spmat *a, const int32_t *head, ludat *lu,
                             int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  SYSENV_ASSERT(sys, ludat_setnumcol(lu, m) == 0);
  SYSENV_ASSERT(sys, ludat_setnumrow(lu, m) == 0);
  int64_t ineed, dneed;
  usimplex_luspaceshort(sys, m, isize, dsize, &ineed, &dneed);
  int32_t *ownint = nullptr;
  double *owndbl = nullptr;
  int32_t result = 0;
  // Only the local copies of the pointer and size are redirected, so the caller's array stays as
  // it was and the replacement lives just for this call.
  if (isize < ineed) {
    ownint = SYSENV_CALLOC(sys, int32_t, ineed);
    if (!ownint) result = 1;
    iwork = ownint;
    isize = ineed;
  }
  if (!result && dsize < dneed) {
    owndbl = SYSENV_CALLOC(sys, double, dneed > 0 ? dneed : 1);
    if (!owndbl) result = 1;
    dwork = owndbl;
    dsize = dneed;
  }
  if (!result) {
    // Size the store: more after a shortage or many compressions, else three
    // times the basis nonzeros.
    const int64_t cap = ludat_getcapacity(lu);
    int64_t want = cap;
    if (ludat_isoutofspace(lu)) {
      // Grows by the larger of 5m and the present capacity. With m = 100, a capacity of 300
      // becomes 800 and one of 1000 becomes 2000.
      want = cap + (5 * (int64_t)m > cap ? 5 * (int64_t)m : cap);
    } else if (lu->ngarbage > 2) {
      // Grows by the larger of 2m and a tenth of the capacity: m = 100 and capacity 5000 give
      // 5500.
      want = cap + (2 * (int64_t)m > cap / 10 ? 2 * (int64_t)m : cap / 10);
    } else {
      int64_t f = 0;
      for (int32_t p = 0; p < m; p++) {
        const int32_t k = head[p];
        if (k >= 0 && k < m) {
          f++;
        } else if (k >= m && k < m + n) {
          int32_t len;
          spmat_getveclen(a, k - m, &len);
          f += len;
        }
      }
      // The floor of 3m + 1 covers very sparse bases. With m = 100 and f = 250 the need is 750: a
      // capacity of 400 is doubled to 800, while 300 goes straight to 750 because doubling would
      // not reach it.
      const int64_t need = 3 * f > 3 * (int64_t)m + 1 ? 3 * f : 3 * (int64_t)m + 1;
      if (cap < need) want = 2 * cap >= need ? 2 * cap : need;
    }
    // The sums are formed in 64 bits, but ludat_resize takes a 32-bit capacity, so the cast below
    // needs this limit.
    if (want > INT32_MAX) want = INT32_MAX;
    if (want != cap && ludat_resize(__FILE__, __LINE__, lu, (int32_t)want) != 0) result = 1;
  }
  if (!result) {
    usimplex_basissource src{m, n, head, a};
    // src lives on this stack frame, so the source has to be detached again before returning;
    // otherwise lu would keep a pointer to a dead object.
    lufac_setcolumnsource(lu, &src, usimplex_basiscollen, usimplex_basiscoldata);
    int32_t lresp;
    // Each retry after a shortage starts again from lufac_reset with the enlarged store. A failing
    // reset ends the loop with its own code.
    for (;;) {
      lresp = lufac_reset(lu);
      if (lresp) break;
      lresp = lufac_factor(lu, isize, iwork, dsize, dwork);
      if (lresp == LU_OK || lresp == LU_UNSTABLE || lresp == LU_STOP) break;
      if (lresp == LU_NOSTORE || lresp == LU_SOURCEFULL) {
        int32_t sug;
        SYSENV_ASSERT(sys, ludat_getsuggestedcapacity(lu, &sug) == 0);
        if (ludat_resize(__FILE__, __LINE__, lu, sug) != 0) {
          lresp = LU_NOMEMORY;
          break;
        }
        continue;
      }
      if (lresp == LU_NOMEMORY || lresp == LU_WORKLIMIT) break;
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown return code: lresp: %d", lresp);
    }
    lufac_setcolumnsource(lu, nullptr, nullptr, nullptr);
    if (lresp == LU_OK) {
      int32_t rank;
      lufac_getrank(lu, &rank);
      // A factorization that succeeds but finds fewer than m pivots is reported as 26, which
      // repairbasis treats as repairable rather than as a failure.
      result = rank < m ? 26 : 0;
    } else if (lresp == LU_NOMEMORY) {
      result = 1;
    } else if (lresp == LU_NOSTORE || lresp == LU_SOURCEFULL) {
      result = 30;
    } else if (lresp == LU_STOP) {
      result = 6;
    } else {
      // Takes in LU_UNSTABLE and LU_WORKLIMIT, both of which leave the loop above without a retry.
      result = 23;
    }
  }
  if (ownint) SYSENV_FREE(sys, ownint);
  if (owndbl) SYSENV_FREE(sys, owndbl);
  return result;
}

namespace {

// nearest is an intermediate choice: leave() turns it into lower or upper before any key or value
// is set.
enum class bound { none, lower, upper, nearest };

// Status key and value of a variable that leaves the basis at value xbp.
// sk and x may be absent; d is the reduced cost when hasd.
void leave(int32_t bk, double bl, double bu, int32_t *sk, double *x, bool hasxb, double xbp, bool hasd, double d) {
  // The reduced cost decides first, if there is one and a key is wanted. If that picks no bound,
  // the basic value decides, and strictly between the bounds the variable stays superbasic. With
  // neither available, x is left untouched.
  const bool haslo = bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA;
  const bool hasup = bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA;
  int32_t s = LRX_SK_SUPBAS;
  bound choice = bound::none;
  if (hasd && sk) {
    const double tol = 1e-6;
    // A positive reduced cost favours the lower bound and a negative one the upper, but only if
    // that bound exists. An upper-bounded variable with d = 0.5 gets no choice here and falls
    // through to the test on its value.
    if (d > tol) {
      if (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA) choice = bound::lower;
    } else if (d < -tol) {
      if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA) choice = bound::upper;
    } else {
      if (bk == LRX_BK_LO && d > -tol) choice = bound::lower;
      if (bk == LRX_BK_UP && d < tol) choice = bound::upper;
      if (bk == LRX_BK_FX || bk == LRX_BK_RA) choice = bound::nearest;
    }
  }
  const bool values = hasxb && x;
  if (choice == bound::nearest)
    choice = values && fabs(xbp - bl) > fabs(bu - xbp) ? bound::upper : bound::lower;
  // Snaps x to the bound even when no basic value was given. For nearest with bounds 0 and 10, a
  // value of 7 goes to the upper bound, and a tie goes to the lower.
  if (choice == bound::lower) {
    s = LRX_SK_LOW;
    if (x) *x = bl;
  } else if (choice == bound::upper) {
    s = LRX_SK_UPR;
    if (x) *x = bu;
  }
  if (s == LRX_SK_SUPBAS && values) {
    double v = xbp;
    if (haslo && xbp <= bl) {
      v = bl;
      s = LRX_SK_LOW;
    }
    // Tests v, not xbp, so a value already moved to the lower bound is still checked against the
    // upper.
    if (hasup && v >= bu) {
      v = bu;
      s = LRX_SK_UPR;
    }
    *x = v;
  }
  // Comes last so that a fixed variable gets the fixed key whichever bound was picked above.
  if (bk == LRX_BK_FX) s = LRX_SK_FIX;
  if (sk) *sk = s;
}

}  // namespace

// Factorizes head and, if the rank is short, puts logicals of uncovered rows in the positions
// without a pivot. Method 1 has the LU code finalize the factors and picks bounds for the leaving
// variables; method 0 pairs rows and positions itself and leaves those variables superbasic. Codes
// such as 1, 6 and 23 pass straight to the status with head unchanged.
void usimplex_repairbasis(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t n,
                          const spmat *a, const int32_t *bkc, const double *cslack, const double *blc,
                          const double *buc, const int32_t *bkx, const double *c, const double *blx,
                          const double *bux, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y,
                          int32_t *head, double *xb, int32_t resety, int32_t bydual, ludat *lu, int32_t method,
                          int32_t *nart, int32_t *leaving, int32_t *fixchanged, double *fixact, int64_t isize,
                          int32_t *iwork, int64_t dsize, double *dwork) {
  const double start = par->timing ? sysenv_walltime(sys, nullptr) : 0.0;
  SYSENV_ASSERT(sys, kind >= 0 && isize >= 0 && dsize >= 0);
  if (nart) *nart = 0;
  int32_t x;
  for (;;) {
    x = usimplex_factorbasis(sys, m, n, a, head, lu, isize, iwork, dsize, dwork);
    int32_t count = 0;
    if (x == 0 || x == 26) {
      int32_t rank;
      lufac_getrank(lu, &rank);
      if (rank >= m) {
        x = 0;
      } else if (method == 1) {
        // factorbasis may have used arrays of its own, but the replacement map is written to the
        // caller's iwork, so that one must be long enough.
        if (isize < 2 * (int64_t)m)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space(integer) %lld %lld %lld", (long long)isize,
                            2 * (long long)m, (long long)isize - 2 * (long long)m);
        x = 0;
        // Fills iwork per basis position: m means the position keeps its variable, any other value
        // is the row whose logical moves in. The -1.0 equals the entry that usimplex_basiscoldata
        // gives a logical.
        const int32_t fr = lufac_finalize(lu, iwork, -1.0);
        if (fr == LU_NOSTORE) {
          x = 30;
        } else if (fr != 0) {
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Unhandled LU return code");
        } else {
          for (int32_t p = 0; p < m; p++) {
            if (iwork[p] == m) continue;
            const int32_t r = iwork[p], v = head[p];
            if (leaving) leaving[count] = v;
            count++;
            const bool hasxb = xb != nullptr;
            const double xbp = xb ? xb[p] : 0.0;
            if (v >= 0 && v < m) {
              const bool hasd = bydual && y && cslack;
              // The logical's column is -e_v, so cost minus column times y becomes a sum: cslack 2
              // and y -5 give -3, which favours the upper bound.
              const double d = hasd ? cslack[v] + y[v] : 0.0;
              leave(bkc[v], blc[v], buc[v], skc ? &skc[v] : nullptr, xc ? &xc[v] : nullptr, hasxb, xbp, hasd, d);
            } else if (v >= m && v < m + n) {
              const int32_t j = v - m;
              // A fixed column that turns nonbasic adds its entries times its fixed value to
              // fixact. Passing fixact requires passing fixchanged as well, since that is written
              // without a null test.
              if (fixact && bkx[j] == LRX_BK_FX) {
                spmat_axpyvec(a, j, fixact, blx[j]);
                *fixchanged = 1;
              }
              const bool hasd = bydual && y && c;
              const double d = hasd ? c[j] - spmat_dotvec(a, j, y) : 0.0;
              leave(bkx[j], blx[j], bux[j], skx ? &skx[j] : nullptr, xx ? &xx[j] : nullptr, hasxb, xbp, hasd, d);
            }
            // Done only after leave() has handled the old variable. Should v and r be the same
            // logical, its key is then no longer basic when the assertion looks at it, and xc[r]
            // already holds its new value.
            head[p] = r;
            if (skc) {
              SYSENV_ASSERT(sys, skc[r] != LRX_SK_BAS);
              skc[r] = LRX_SK_BAS;
            }
            if (xb && xc) xb[p] = xc[r];
            if (resety && y && cslack) {
              // Makes the entering logical's reduced cost cslack[r] + y[r] zero, as fits a basic
              // variable. Positions later in this loop compute their reduced costs with the
              // changed y.
              const double nv = -cslack[r];
              if (par->debuglevel) sysenv_printf(sys, "Reseting y[%d]=%e to %e.\n", r, y[r], nv);
              y[r] = nv;
            }
          }
        }
        // Hands the used part of iwork back as zeros, also when finalize ran out of store.
        for (int32_t p = 0; p < m; p++) iwork[p] = 0;
      } else if (method == 0) {
        if (isize < 2 * (int64_t)m)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space(integer) %d %d\n", (int32_t)isize, 2 * m);
        // The first m ints hold the replacement map in the same form as for method 1, the next m
        // mark positions that own a pivot.
        int32_t *marks = iwork + m;
        for (int32_t p = 0; p < m; p++) {
          iwork[p] = m;
          marks[p] = 0;
        }
        for (int32_t i = 0; i < m; i++) {
          int32_t col;
          double v;
          lufac_getpivot(lu, i, &col, &v);
          // A column equal to m says that row i has no pivot. Two rows claiming one position would
          // break the pairing below, hence the fatal error.
          if (col != m) {
            if (marks[col]) sysenv_fatalerror(sys, __FILE__, __LINE__, "Double keep");
            marks[col] = 1;
          }
        }
        // Pairs rows without a pivot and unmarked positions, both in increasing order; q never
        // moves back. With m = 4 and pivot columns 3, 4, 0, 4, rows 1 and 3 go to positions 1 and
        // 2, so the map is {4, 1, 3, 4}.
        int32_t q = 0;
        for (int32_t i = 0; i < m; i++) {
          int32_t col;
          double v;
          lufac_getpivot(lu, i, &col, &v);
          if (col != m) continue;
          while (q < m && marks[q]) q++;
          if (q >= m) sysenv_fatalerror(sys, __FILE__, __LINE__, "t==numcon");
          iwork[q++] = i;
        }
        for (int32_t p = 0; p < m; p++) {
          if (iwork[p] == m) continue;
          const int32_t r = iwork[p], v = head[p];
          if (leaving) leaving[count] = v;
          count++;
          const double xbp = xb ? xb[p] : 0.0;
          // Keeps the leaving value inside its bounds without choosing a status from it: with
          // bounds 0 and 10 a value of 12 becomes 10, yet the key is superbasic. The callers pass
          // a null xv when xb is absent, so the placeholder 0.0 is never stored.
          auto clamp = [&](int32_t bk, double bl, double bu, int32_t *sk, double *xv) {
            if (sk) *sk = LRX_SK_SUPBAS;
            if (!xv) return;
            double t = xbp;
            if (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA) t = fmax(t, bl);
            if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA) t = fmin(t, bu);
            *xv = t;
          };
          if (v >= 0 && v < m)
            clamp(bkc[v], blc[v], buc[v], skc ? &skc[v] : nullptr, xc && xb ? &xc[v] : nullptr);
          else if (v >= m && v < m + n)
            clamp(bkx[v - m], blx[v - m], bux[v - m], skx ? &skx[v - m] : nullptr, xx && xb ? &xx[v - m] : nullptr);
          head[p] = r;
          if (skc) {
            SYSENV_ASSERT(sys, skc[r] != LRX_SK_BAS);
            skc[r] = LRX_SK_BAS;
          }
          if (xb && xc) xb[p] = xc[r];
          if (resety && y && cslack) y[r] = -cslack[r];
        }
        for (int32_t p = 0; p < 2 * m; p++) iwork[p] = 0;
        x = 0;
      } else {
        sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
      }
    }
    if (nart) *nart += count;
    if (count > 0 && par->logswitch) sysenv_printf(sys, "Inserted %d artificials into the basis.\n", count);
    // Only a store shortage repeats the loop. A pass that ends in 30 has inserted nothing, so the
    // next one starts from the same head with 3m more room.
    if (x != 30) break;
    const int32_t r = ludat_resize(__FILE__, __LINE__, lu, ludat_getcapacity(lu) + 3 * m);
    if (r == LU_NOMEMORY)
      x = 1;
    else if (r != 0)
      sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  }
  // start was taken before the loop, so the time covers all passes and the repair, not just the
  // last factorization.
  if (par->timing && kind < 4) usimplex_timerstop(sys, par, stat, kind, SIMPLEX_TIMER_LUFACTOR, start);
  stat->status = x;
}

// Expects head to describe the wanted basis already, because the repair factorizes from head and
// not from the factors in lu.
void usimplex_checklufactor(sysenv *sys, const simparam *par, int32_t kind, simstat *stat, int32_t m, int32_t n,
                            const spmat *a, const void *, const int32_t *bkc, const double *cslack,
                            const double *blc, const double *buc, const int32_t *bkx, const double *c,
                            const double *blx, const double *bux, int32_t *skc, int32_t *skx, double *xc,
                            double *xx, double *y, int32_t *head, double *xb, int32_t resety, int32_t bydual,
                            ludat *lu, int32_t lresp, int32_t *singular, int32_t method, int32_t *nart,
                            int32_t *leaving, int32_t *fixchanged, double *fixact, int64_t isize, int32_t *iwork,
                            int64_t dsize, double *dwork) {
  SYSENV_ASSERT(sys, isize >= 0 && dsize >= 0);
  if (nart) *nart = 0;
  if (singular) *singular = 0;
  // Leaves stat->status as it was, so the caller sees an earlier status unchanged; only nart and
  // singular have been cleared.
  if (lresp == 0) return;
  if (lresp == LU_STOP) {
    stat->status = 6;
    return;
  }
  if (lresp == LU_UNSTABLE || lresp == LU_UPDNOSTORE) {
    // Set before the repair runs, so it reports that the factors had to be redone. It stays 1 even
    // if the new factorization has full rank and nart remains 0.
    if (singular) *singular = 1;
    usimplex_repairbasis(sys, par, kind, stat, m, n, a, bkc, cslack, blc, buc, bkx, c, blx, bux, skc, skx, xc, xx, y,
                         head, xb, resety, bydual, lu, method, nart, leaving, fixchanged, fixact, isize, iwork, dsize,
                         dwork);
    return;
  }
  sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown lresp: %d", lresp);
}
