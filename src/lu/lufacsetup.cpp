// Triangular set-up of the LU factorization: the loaded basis becomes a
// column file and a row file, and every pivot that the triangular structure
// offers (column singletons, row singletons, backward singletons) is taken
// without arithmetic, so that only the nucleus is left to eliminate.
#include <cmath>

#include "cpub/sysenv.h"
#include "lu/lufac.h"
#include "lu/lupiv.h"
#include "lu/lusto.h"

namespace {

// Loads the basis by columns, scatters it into row slots, then takes pivots while a row or column
// has one active entry left. lufac_setup runs the stages in order; they share the ludat arrays and
// the active counts kept in the caller's integer work space. Front pivots advance stpf and back
// pivots advance stpb, and active tells whether a row still lies between them. Rows are then
// trimmed to their U and nucleus entries, and the multipliers of row singletons are stored as L
// columns. Once a stage fails, the later ones are skipped and the status is returned.
struct setupctx {
  ludat *lu;
  int32_t *stack;
  int32_t *ccnt;  // active count of every column
  int32_t *rcnt;  // active count of every row
  int32_t *perm;  // rowperm as it was after loading
  int64_t lcount = 0;
  int64_t ucount = 0;
};

// With nrow = 6, stpf = 2 and stpb = 1, the rows at positions 2 to 4 are active.
bool active(const ludat *lu, int32_t i) {
  int32_t p = lu->upermb[i];
  return p >= lu->stpf && p < lu->nrow - lu->stpb;
}

// Removes entry p from row i (the row's last entry takes its place); with U
// given up the row is emptied.
void takeout(ludat *lu, int32_t i, int32_t p) {
  if (lu->dropuwhilefactor) {
    lu->uuser[i] = 0;
    return;
  }
  int32_t last = lu->ufirr[i] + lu->uuser[i] - 1;
  lu->subj[p] = lu->subj[last];
  lu->uvalr[p] = lu->uvalr[last];
  lu->uuser[i]--;
}

// Columns come either from callbacks or from unsorted triples in subi, subj and uvalc whose column
// lengths are in uusec. Either way column j ends up at ufirc[j] with uusec[j] entries, and upermb
// becomes the inverse of rowperm.
int32_t load(ludat *lu, uint64_t *work) {
  const int32_t m = lu->nrow, n = lu->ncol;
  int32_t st = LU_OK;
  if (n > 0 && lu->colfillfunc) {
    lu->colcountfunc(lu->colsrchandle, lu->uszec);
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
      lu->ufirc[j] = (int32_t)(total < INT32_MAX ? total : INT32_MAX);
      lu->uusec[j] = lu->uszec[j];
      total += lu->uszec[j];
    }
    if (total >= lu->wsze) {
      lu->uendc = 0;
      for (int32_t j = 0; j < n; j++) lu->uusec[j] = 0;
      st = LU_SOURCEFULL;
    } else {
      lu->uendc = (int32_t)total;
      lu->colfillfunc(lu->colsrchandle, lu->ufirc, lu->subi, lu->uvalc, (int64_t)m + n + total);
      for (int32_t j = 0; j < n; j++) {
        int32_t f = lu->ufirc[j], k = f;
        for (int32_t p = f, e = f + lu->uszec[j]; p < e; p++) {
          // Tiny entries, and NaN values, which fail the comparison, are squeezed out in place. k
          // never passes p, so no unread entry is overwritten.
          if (fabs(lu->uvalc[p]) > lu->tolzero) {
            lu->subi[k] = lu->subi[p];
            lu->uvalc[k] = lu->uvalc[p];
            k++;
          }
        }
        lu->uusec[j] = k - f;
      }
    }
    *work = (uint64_t)(m + n + total);
  } else if (n > 0) {
    int64_t s = 0;
    for (int32_t j = 0; j < n; j++) {
      lu->ufirc[j] = (int32_t)s;
      lu->uszec[j] = 0;
      s += lu->uusec[j];
    }
    // In-place counting sort: every misplaced entry is swapped into the next
    // free place of its own column.
    for (int32_t j = 0; j < n; j++) {
      // The first uszec[j] places of column j are settled, so p is its first open place.
      for (int32_t p = lu->ufirc[j] + lu->uszec[j]; p < lu->ufirc[j] + lu->uusec[j]; p = lu->ufirc[j] + lu->uszec[j]) {
        int32_t jj = lu->subj[p];
        // Each swap settles one entry. With subj = {1, 0} and one entry per column, the entry at 0
        // moves to place 1, and the one of column 0 comes back to place 0.
        while (jj != j) {
          int32_t to = lu->ufirc[jj] + lu->uszec[jj]++;
          int32_t ti = lu->subi[to], tj = lu->subj[to];
          double tv = lu->uvalc[to];
          lu->subi[to] = lu->subi[p];
          lu->subj[to] = jj;
          lu->uvalc[to] = lu->uvalc[p];
          lu->subi[p] = ti;
          lu->subj[p] = tj;
          lu->uvalc[p] = tv;
          jj = tj;
        }
        lu->uszec[j]++;
      }
    }
    *work = (uint64_t)lu->uendc + 3 * (uint64_t)(m + n);
  }
  lu->nzbas = lu->uendc;
  if (lu->keeporder) {
    for (int32_t k = 0; k < m; k++) lu->upermb[lu->rowperm[k]] = k;
  } else {
    for (int32_t k = 0; k < m; k++) lu->rowperm[k] = lu->upermb[k] = k;
  }
  return st;
}

}  // namespace

int32_t lufac_setup(ludat *lu, int64_t a, int32_t *pw, int64_t d) {
  sysenv *sys = lu->env;
  const double tsetup = ludat_clock(lu);
  SYSENV_ASSERT(sys, lu->factormode == 1);
  const int32_t m = lu->nrow, n = lu->ncol, mx = m > n ? m : n;
  // The space holds a stack of max(m, n), n column counts, m row counts and m permutation entries:
  // m = 3 and n = 2 need 3 + 2 + 3 + 3 = 11. Both tests precede the change of factormode.
  if (a < 2 * (int64_t)m + n + mx) return LU_IWORKSHORT;
  if (d < n) return LU_DWORKSHORT;
  lu->factormode = 2;
  lu->lbeg = lu->wsze;
  setupctx cx;
  cx.lu = lu;
  cx.stack = pw;
  cx.ccnt = pw + mx;
  cx.rcnt = cx.ccnt + n;
  cx.perm = cx.rcnt + m;
  const double A = lu->tolapiv, u = lu->tolrpiv;
  const int32_t rule = lu->pivotrule;
  int32_t st;
  double t0 = ludat_clock(lu);
  uint64_t w = 0;
  st = load(lu, &w);
  ludat_charge(lu, LUW_SETUPINPUT, w, t0);
  // Row slots.
  if (!st) {
    t0 = ludat_clock(lu);
    for (int32_t i = 0; i < m; i++) lu->uuser[i] = 0;
    for (int32_t p = 0; p < n; p++)
      for (int32_t q = lu->ufirc[p], e = q + lu->uusec[p]; q < e; q++) lu->uuser[lu->subi[q]]++;
    int64_t total = 0;
    for (int32_t k = 0; k < m; k++) {
      int32_t i = lu->rowperm[k];
      lu->ufirr[i] = (int32_t)(total < INT32_MAX ? total : INT32_MAX);
      lu->uszer[i] = lusto_slack(lu->uuser[i], n);
      total += lu->uszer[i];
    }
    if (total > lu->wsze) {
      lu->uendr = 0;
      st = LU_NOSTORE;
    } else {
      lu->uendr = (int32_t)total;
    }
    ludat_charge(lu, LUW_SETUPINIT, (uint64_t)(n + 4 * (int64_t)m) / 16, t0);
  }
  // Row file: rows in increasing column order.
  if (!st) {
    t0 = ludat_clock(lu);
    // uuser is cleared again because it now serves as the fill position of each row.
    for (int32_t i = 0; i < m; i++) lu->uuser[i] = 0;
    for (int32_t j = 0; j < n; j++) {
      for (int32_t q = lu->ufirc[j], e = q + lu->uusec[j]; q < e; q++) {
        int32_t i = lu->subi[q], p = lu->ufirr[i] + lu->uuser[i]++;
        lu->subj[p] = j;
        lu->uvalr[p] = lu->uvalc[q];
      }
    }
    ludat_charge(lu, LUW_SETUPTRANS, (uint64_t)m + (uint64_t)lu->nzbas, t0);
    for (int32_t j = 0; j < n; j++) cx.ccnt[j] = lu->uusec[j];
    for (int32_t i = 0; i < m; i++) cx.rcnt[i] = lu->uuser[i];
  }
  uint64_t w6 = 0;
  // First column pass (rule 1): the first entry of each row in a column of count 1.
  if (!st && rule == 1) {
    t0 = ludat_clock(lu);
    w6 = (uint64_t)m / 16 + (uint64_t)lu->nzbas / 8;
    // Setting pivots reorders rowperm, so the pass walks a snapshot.
    for (int32_t k = 0; k < m; k++) cx.perm[k] = lu->rowperm[k];
    for (int32_t k = 0; k < m; k++) {
      int32_t i = cx.perm[k];
      if (!active(lu, i)) continue;
      const int32_t f = lu->ufirr[i], cnt = lu->uuser[i];
      int32_t pp = -1;
      for (int32_t p = f; p < f + cnt; p++) {
        // A count of 1 makes row i the column's only active row, so the pivot needs no L entries.
        if (cx.ccnt[lu->subj[p]] == 1 && fabs(lu->uvalr[p]) > A) {
          pp = p;
          break;
        }
      }
      if (pp < 0) {
        w6 += (uint64_t)cnt / 16 + 4;
        continue;
      }
      int32_t c = lu->subj[pp];
      lupiv_setpivot(lu, i, c, 1, lu->uvalr[pp]);
      cx.ucount += cnt - 1;
      // Counts must fall before takeout, which may empty the row. With rows {0, 1} and {1},
      // pivoting the first on column 0 lowers column 1 from 2 to 1, so the second row can pivot in
      // this same pass.
      for (int32_t p = f; p < f + cnt; p++) cx.ccnt[lu->subj[p]]--;
      SYSENV_ASSERT(sys, cx.ccnt[c] == 0);
      takeout(lu, i, pp);
      w6 += (uint64_t)cnt / 8 + 4;
    }
    ludat_charge(lu, LUW_SETUPFIRST, w6, t0);
  }
  // Column singletons.
  if (!st) {
    t0 = ludat_clock(lu);
    uint64_t w7 = w6 + (uint64_t)n / 8;
    int32_t top = 0;
    for (int32_t j = 0; j < n; j++)
      if (cx.ccnt[j] == 1) cx.stack[top++] = j;
    while (top > 0) {
      int32_t c = cx.stack[--top];
      // Two stacked columns can share their last active row: pivoting one brings the other to 0.
      if (cx.ccnt[c] != 1) continue;
      int32_t i = -1;
      double v = 0.0;
      for (int32_t q = lu->ufirc[c], e = q + lu->uusec[c]; q < e; q++) {
        if (lu->upermb[lu->subi[q]] >= lu->stpf) {
          i = lu->subi[q];
          v = lu->uvalc[q];
          break;
        }
      }
      SYSENV_ASSERT(sys, i >= 0);
      w7 += (uint64_t)lu->uusec[c] + 4;
      bool ok = fabs(v) >= A;
      if (ok && rule == 2) {
        double rm = 0.0;
        // Rule 2 also measures v against its row: with u = 0.1 and a row maximum of 8, a value of
        // 0.5 is refused because it is below 0.8.
        for (int32_t p = lu->ufirr[i], e = p + lu->uuser[i]; p < e; p++) rm = fmax(rm, fabs(lu->uvalr[p]));
        w7 += (uint64_t)lu->uuser[i] / 2;
        ok = fabs(v) >= u * rm;
      }
      if (!ok) continue;
      lupiv_setpivot(lu, i, c, 1, v);
      const int32_t f = lu->ufirr[i], cnt = lu->uuser[i];
      cx.ucount += cnt - 1;
      int32_t pp = -1;
      for (int32_t p = f; p < f + cnt; p++) {
        int32_t j = lu->subj[p];
        if (j == c) pp = p;
        // Counts only fall, so a column is stacked at most once and n places suffice.
        if (--cx.ccnt[j] == 1) cx.stack[top++] = j;
      }
      SYSENV_ASSERT(sys, pp >= 0);
      takeout(lu, i, pp);
      w7 += (uint64_t)cnt;
    }
    ludat_charge(lu, LUW_SETUPCOLTRI, w7, t0);
  }
  // Pivots before s0 have no L column; those from s0 up to stpf are row singletons.
  const int32_t s0 = lu->stpf;
  // Row singletons, at the front.
  if (!st) {
    t0 = ludat_clock(lu);
    uint64_t w8 = (uint64_t)(m - lu->stpf) / 2;
    int32_t top = 0;
    // The row counts from loading still hold, since a column pivoted so far has no entry in an
    // active row.
    for (int32_t k = lu->stpf; k < m; k++)
      if (cx.rcnt[lu->rowperm[k]] == 1) cx.stack[top++] = lu->rowperm[k];
    while (top > 0) {
      int32_t r = cx.stack[--top];
      if (cx.rcnt[r] != 1 || !active(lu, r)) continue;
      int32_t c = -1;
      double v = 0.0;
      for (int32_t p = lu->ufirr[r], e = p + lu->uuser[r]; p < e; p++) {
        if (lu->invq[lu->subj[p]] == m) {
          c = lu->subj[p];
          v = lu->uvalr[p];
          break;
        }
      }
      w8 += (uint64_t)lu->uuser[r];
      if (c < 0 || !(fabs(v) >= A)) continue;
      int32_t kk = 0;
      double t = 0.0;
      // kk counts the active entries of column c, r included, and t is the largest magnitude. The
      // test below bounds the multipliers: with u = 0.1 and v = 2, an entry of 16 passes and gives
      // a multiplier of size 8.
      for (int32_t q = lu->ufirc[c], e = q + lu->uusec[c]; q < e; q++) {
        if (lu->upermb[lu->subi[q]] >= s0) {
          kk++;
          t = fmax(t, fabs(lu->uvalc[q]));
        }
      }
      w8 += 2 * (uint64_t)lu->uusec[c];
      if (!(fabs(v) >= u * t)) continue;
      lupiv_setpivot(lu, r, c, 1, v);
      if (kk >= 2) {
        for (int32_t q = lu->ufirc[c], e = q + lu->uusec[c]; q < e; q++) {
          int32_t i = lu->subi[q];
          // Row r has no other active column, so the elimination creates no fill and the other
          // rows merely lose column c.
          if (i == r || lu->upermb[i] < s0) continue;
          if (--cx.rcnt[i] == 1) cx.stack[top++] = i;
        }
        cx.lcount += kk - 1;
        w8 += 2 * (uint64_t)lu->uusec[c];
      }
    }
    ludat_charge(lu, LUW_SETUPROWTRI, w8, t0);
  }
  // Backward singletons (rule 1), at the back.
  if (!st && rule == 1) {
    t0 = ludat_clock(lu);
    // Rows with one active entry left here failed a size test at the front. At the back, the rest
    // of column c becomes U entries of earlier rows, so no multipliers arise and the absolute test
    // is enough.
    uint64_t w9 = (uint64_t)(m - lu->stpf);
    int32_t top = 0;
    for (int32_t k = lu->stpf; k < m; k++)
      if (cx.rcnt[lu->rowperm[k]] == 1) cx.stack[top++] = lu->rowperm[k];
    while (top > 0) {
      int32_t r = cx.stack[--top];
      if (cx.rcnt[r] != 1 || !active(lu, r)) continue;
      int32_t c = -1;
      double v = 0.0;
      for (int32_t p = lu->ufirr[r], e = p + lu->uuser[r]; p < e; p++) {
        if (lu->invq[lu->subj[p]] == m) {
          c = lu->subj[p];
          v = lu->uvalr[p];
          break;
        }
      }
      if (c < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "No pivot element found. pivi: %d\n", r);
      w9 += (uint64_t)lu->uuser[r];
      if (!(fabs(v) >= A)) continue;
      lupiv_setpivot(lu, r, c, 0, v);
      const int32_t pos = lu->upermb[r];
      for (int32_t p = lu->ufirr[r], e = p + lu->uuser[r]; p < e; p++) {
        int32_t piv = lu->invq[lu->subj[p]];
        SYSENV_ASSERT(sys, piv < m);
        // Columns pivoted at later positions give U entries; the earlier ones are row-singleton
        // columns, whose entries lcount already covers.
        if (lu->upermb[piv] > pos) cx.ucount++;
      }
      for (int32_t q = lu->ufirc[c], e = q + lu->uusec[c]; q < e; q++) {
        int32_t i = lu->subi[q];
        if (!active(lu, i)) continue;
        if (--cx.rcnt[i] == 1) cx.stack[top++] = i;
      }
      w9 += (uint64_t)lu->uusec[c];
    }
    ludat_charge(lu, LUW_SETUPCOLEND, w9, t0);
  }
  // U rows: each row keeps what belongs to U (or to the nucleus).
  if (!st && m > 0) {
    t0 = ludat_clock(lu);
    uint64_t w10 = (uint64_t)m / 2;
    const int32_t back = m - lu->stpb;
    // When U is kept, takeout has already finished the rows before s0. Row-singleton rows have no
    // U entries beside the diagonal and are emptied.
    for (int32_t k = lu->dropuwhilefactor ? 0 : s0; k < m; k++) {
      int32_t i = lu->rowperm[k];
      const int32_t f = lu->ufirr[i];
      int32_t keep = f;
      if (k >= lu->stpf) w10 += (uint64_t)lu->uuser[i];
      if (k < lu->stpf || (lu->dropuwhilefactor && k >= back)) {
        lu->uuser[i] = 0;
        continue;
      }
      for (int32_t p = f, e = f + lu->uuser[i]; p < e; p++) {
        int32_t piv = lu->invq[lu->subj[p]];
        bool keepit;
        if (k < back) {
          // With back = 5, a column pivoted at position 1 is dropped as part of L, while one at
          // position 5 stays. The comparison with m comes first because m is not a row and must
          // not index upermb.
          keepit = piv == m || (!lu->dropuwhilefactor && lu->upermb[piv] >= back);
        } else {
          keepit = lu->upermb[piv] > k;
        }
        if (keepit) {
          lu->subj[keep] = lu->subj[p];
          lu->uvalr[keep] = lu->uvalr[p];
          keep++;
        }
      }
      lu->uuser[i] = keep - f;
    }
    ludat_charge(lu, LUW_SETUPU, w10, t0);
  }
  // L columns of the row-singleton pivots.
  if (!st && !lu->droplwhilefactor) {
    t0 = ludat_clock(lu);
    uint64_t w11 = 0;
    for (int32_t k = s0; k < lu->stpf && !st; k++) {
      int32_t r = lu->rowperm[k], c = lu->q[r];
      double piv = lu->udiag[r];
      int32_t e = 0;
      const int32_t f = lu->ufirc[c], len = lu->uusec[c];
      for (int32_t q = f; q < f + len; q++)
        if (lu->upermb[lu->subi[q]] > k) e++;
      w11 += (uint64_t)len;
      if (e == 0) continue;
      // Rows fill these arrays from the bottom and L columns from the top, so e places must be
      // free between them, with one to spare.
      if (lusto_storeend(lu) >= (int64_t)lu->lbeg - e) {
        st = LU_NOSTORE;
        break;
      }
      lu->lbeg -= e;
      lu->lcolbeg[r] = lu->lbeg;
      lu->lcollen[r] = e;
      lu->lupds++;
      int32_t t = lu->lbeg;
      for (int32_t q = f; q < f + len; q++) {
        if (lu->upermb[lu->subi[q]] > k) {
          lu->subj[t] = lu->subi[q];
          // Multipliers are stored negated, so a solve only adds: an entry 2 under a pivot 4
          // becomes -0.5.
          lu->uvalr[t] = -lu->uvalc[q] / piv;
          t++;
        }
      }
      w11 += (uint64_t)len;
    }
    ludat_charge(lu, LUW_SETUPL, w11, t0);
  }
  lusto_resetfree(lu, LUSTO_ROWS);
  lusto_resetfree(lu, LUSTO_COLS);
  SYSENV_ASSERT(sys, cx.lcount >= 0 && cx.ucount >= 0);
  // Entries of nucleus rows in back columns are not part of ucount.
  lu->nzl = (int32_t)cx.lcount;
  lu->nzu = (int32_t)cx.ucount;
  ludat_countcall(lu, LUW_SETUP);
  if (lu->timing) ludat_addtime(lu, LUW_SETUP, &tsetup, nullptr);
  return st;
}
