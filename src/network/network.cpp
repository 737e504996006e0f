// Network detection and basic-value helpers.
#include "network/network.h"

#include <cfloat>

#include "cpub/rvector.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "optimize/optdat.h"

namespace {

// The matrix in both orientations plus two scratch arrays. rel must be all zero between scans,
// since a nonzero entry is what tells neighbours that a row is already listed; each call therefore
// needs a matching clear.
struct scan {
  int32_t m;
  const int64_t *colstart;
  const int32_t *colcount, *rowidx;
  const int16_t *colcoef;
  const int64_t *rowstart;
  const int32_t *rowcount, *colidx;
  const int16_t *rowcoef;
  int32_t *rel, *nbr;
  // Marks every row linked to row i by a column: val(cij, crj, r) gives the
  // mark for one link (1 or -1), 2 when two links disagree. Returns the
  // number of neighbours, listed in nbr; the caller clears rel.
  template <class F>
  int32_t neighbours(int32_t i, F val) {
    int32_t cnt = 0;
    for (int64_t p = rowstart[i], e = p + rowcount[i]; p < e; p++) {
      const int32_t j = colidx[p];
      if (colcount[j] <= 1) continue;
      for (int64_t q = colstart[j], f = q + colcount[j]; q < f; q++) {
        const int32_t r = rowidx[q];
        if (r == i) continue;
        const int32_t v = val(rowcoef[p], colcoef[q], r);
        if (rel[r] == 0) {
          rel[r] = v;
          nbr[cnt++] = r;
        } else if (rel[r] != v) {
          // Marks from val are 1 or -1, so an entry that has become 2 differs from each later mark
          // and stays 2.
          rel[r] = 2;
        }
      }
    }
    return cnt;
  }
  // Resets just the listed rows, so the cost follows the number of neighbours and not m.
  void clear(int32_t cnt) {
    for (int32_t t = 0; t < cnt; t++) rel[nbr[t]] = 0;
  }
};

}  // namespace

void network_detect(sysenv *sys, int32_t m, int32_t, const int64_t *colstart, const int32_t *colcount,
                    const int32_t *rowidx, const int16_t *colcoef, const int64_t *rowstart, const int32_t *rowcount,
                    const int32_t *colidx, const int16_t *rowcoef, int32_t *ncomp, int32_t *compstart,
                    int32_t *comprows, int32_t *sign, int64_t offset, int64_t wsize, int32_t *iwork) {
  *ncomp = 0;
  if (m <= 0) return;
  // Seven arrays of m words are carved from the pool; three of them get a second use in a later
  // phase.
  SYSENV_ASSERT(sys, wsize - offset >= 7 * (int64_t)m);
  int32_t *w = iwork + offset;
  int32_t *rel = w, *kept = w + m, *visit = w + 2 * (size_t)m, *stack = w + 3 * (size_t)m,
          *nbr = w + 4 * (size_t)m, *bhead = w + 5 * (size_t)m, *blink = w + 6 * (size_t)m;
  for (int64_t t = 0; t < 7 * (int64_t)m; t++) w[t] = 0;
  scan s{m, colstart, colcount, rowidx, colcoef, rowstart, rowcount, colidx, rowcoef, rel, nbr};

  // Signs by depth-first search over the links.
  sysenv_printf(sys, "Sign\n");
  for (int32_t k = 0; k < m; k++) {
    if (visit[k]) continue;
    // The mark is one more than a row index, so that row 0 also gives a nonzero value. Rows are
    // marked when pushed, so each enters the stack once and m entries suffice.
    visit[k] = k + 1;
    sign[k] = 1;
    int32_t top = 0;
    stack[top++] = k;
    while (top > 0) {
      const int32_t i = stack[--top];
      // Coefficients 1 and -1 in a shared column have product -1 and give mark 1: both rows can
      // keep the same sign. Coefficients 1 and 1 give -1: one row must be flipped. A conflicting
      // pair, marked 2, is handled like -1 below.
      const int32_t cnt = s.neighbours(i, [](int32_t a, int32_t b, int32_t) { return a * b < 0 ? 1 : -1; });
      for (int32_t t = 0; t < cnt; t++) {
        const int32_t r = nbr[t];
        if (visit[r]) continue;
        visit[r] = i + 1;
        sign[r] = rel[r] == 1 ? sign[i] : -sign[i];
        stack[top++] = r;
      }
      s.clear(cnt);
    }
  }

  // Bad counts: the links that the signs leave with equal signs.
  int32_t *bad = stack;
  // Mark 1 now means that the signed coefficients are opposite. The row index is captured by value
  // because the outer parameter is gone when the returned lambda runs.
  auto signedmark = [&](int32_t i) {
    return [&, i](int32_t a, int32_t b, int32_t r) { return -(a * sign[i] * b * sign[r]) > 0 ? 1 : -1; };
  };
  for (int32_t i = 0; i < m; i++) {
    const int32_t cnt = s.neighbours(i, signedmark(i));
    int32_t b = 0;
    for (int32_t t = 0; t < cnt; t++) b += rel[nbr[t]] != 1;
    s.clear(cnt);
    SYSENV_ASSERT(sys, b < m);
    bad[i] = b;
  }

  // Remove the rows with the most bad links first.
  sysenv_printf(sys, "iterate 1\n");
  // Bucket lists by bad count. Since 0 is a valid row, m ends a list, and later also serves as the
  // bad count of a removed row.
  for (int32_t t = 0; t < m; t++) bhead[t] = m;
  for (int32_t i = 0; i < m; i++) {
    blink[i] = bhead[bad[i]];
    bhead[bad[i]] = i;
  }
  for (int32_t t = m - 1; t >= 1; t--) {
    while (bhead[t] != m) {
      const int32_t i = bhead[t];
      bhead[t] = blink[i];
      const int32_t v = bad[i];
      if (v == m) continue;
      SYSENV_ASSERT(sys, v <= t);
      // Counts fall without the row changing bucket, so a row may be met in too high a bucket. It
      // is then moved: a row listed under 3 whose count has dropped to 1 goes to bucket 1 and
      // waits.
      if (v < t) {
        blink[i] = bhead[v];
        bhead[v] = i;
        continue;
      }
      const int32_t cnt = s.neighbours(i, signedmark(i));
      for (int32_t q = 0; q < cnt; q++) {
        const int32_t r = nbr[q];
        // A bad link counts for both of its rows, so removing row i takes one from each remaining
        // row it is badly linked to.
        if (rel[r] != 1 && bad[r] != m) {
          SYSENV_ASSERT(sys, bad[r] > 0);
          bad[r]--;
        }
      }
      s.clear(cnt);
      bad[i] = m;
    }
  }
  sysenv_printf(sys, "iterate 2\n");
  // Bucket 0 was never emptied by the loop above and now holds the rows with no bad link to
  // another remaining row.
  for (int32_t i = bhead[0]; i != m; i = blink[i]) {
    SYSENV_ASSERT(sys, bad[i] != m);
    kept[i] = 1;
  }

  // Components of the kept rows through shared columns; singletons dropped.
  sysenv_printf(sys, "move on\n");
  int32_t *assigned = visit;
  for (int32_t i = 0; i < m; i++) assigned[i] = 0;
  int32_t nc = 0, fill = 0;
  compstart[0] = 0;
  int32_t *st = nbr;
  for (int32_t u = bhead[0]; u != m; u = blink[u]) {
    if (!kept[u] || assigned[u]) continue;
    const int32_t begin = fill;
    int32_t top = 0;
    assigned[u] = 1;
    st[top++] = u;
    while (top > 0) {
      const int32_t f = st[--top];
      comprows[fill++] = f;
      for (int64_t p = rowstart[f], e = p + rowcount[f]; p < e; p++) {
        const int32_t j = colidx[p];
        for (int64_t q = colstart[j], g = q + colcount[j]; q < g; q++) {
          const int32_t r = rowidx[q];
          if (kept[r] && !assigned[r]) {
            assigned[r] = 1;
            st[top++] = r;
            // One row per column is enough: kept rows have opposite signed coefficients in a
            // shared column, and three entries cannot be pairwise opposite, so besides f there is
            // at most one.
            break;
          }
        }
      }
    }
    // Rewinding fill lets the next component overwrite the single row, which stays assigned.
    if (fill - begin == 1) {
      fill = begin;
      continue;
    }
    compstart[++nc] = fill;
  }
  *ncomp = nc;
}

// Positions without a basic entry are left alone, so xc and xx must already hold the nonbasic
// values before an objective is taken from them.
void network_scatterbasic(int32_t m, const purifhead *head, double *xc, double *xx, const double *xb) {
  for (int32_t i = 0; i < m; i++) {
    if (head[i].kind == PURIF_CON)
      xc[head[i].index] = xb[i];
    else if (head[i].kind == PURIF_VAR)
      xx[head[i].index] = xb[i];
  }
}

double network_primalobj(int32_t m, int32_t n, const double *rowcost, const double *c, const purifhead *head,
                         double *xc, double cfix, double *xx, const double *xb) {
  network_scatterbasic(m, head, xc, xx, xb);
  return cfix + (rowcost ? rvector_dot(m, rowcost, xc) : 0.0) + rvector_dot(n, c, xx);
}

double network_dualobj(int32_t m, int32_t n, const int32_t *bkc, const double *blc, const double *buc,
                       const int32_t *bkx, double cfix, const double *blx, const double *bux, const int32_t *oskc,
                       const int32_t *oskx, const double *y, const double *g) {
  double s = cfix;
  for (int32_t i = 0; i < m; i++) {
    const double l = blc ? blc[i] : 0.0, u = buc ? buc[i] : 0.0;
    // An FX row uses its lower bound whatever its status key says. Rows matching neither branch
    // add nothing.
    if (!bkc || bkc[i] == LRX_BK_FX || (oskc && oskc[i] == LRX_SK_LOW))
      s += l * y[i];
    else if (oskc && oskc[i] == LRX_SK_UPR)
      s += u * y[i];
  }
  for (int32_t j = 0; j < n; j++) {
    const double l = blx ? blx[j] : 0.0, u = bux ? bux[j] : DBL_MAX;
    const int32_t bk = bkx[j];
    switch (oskx[j]) {
      case LRX_SK_LOW: s += l * g[j]; break;
      case LRX_SK_UPR: s += u * g[j]; break;
      case LRX_SK_UNK:
        // With an unknown status the sign of the reduced cost picks the bound, and a bound that
        // the key bk lacks adds nothing. For example g = -2 with upper bound 5 adds -10.
        if (g[j] >= 0 && optdat_bkhaslower(bk))
          s += l * g[j];
        else if (g[j] < 0 && optdat_bkhasupper(bk))
          s += u * g[j];
        break;
      default: break;
    }
  }
  return s;
}
