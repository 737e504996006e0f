// "Checking for duplicate constraints": rows whose compared entries (every live column except the
// singletons that may serve as a row's slack) are multiples of one another are grouped. Divided by
// its first compared entry each row of a group states an interval for one linear form L; the
// intervals either prove the problem infeasible or collapse into the tightest one, kept in one row.
#include "prslv/dupcon.h"

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "optimize/optdat.h"
#include "prslv/prlog.h"

namespace {

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }

struct dupcons {
  prslvpassargs a;
  prslv *obj;
  int32_t *link = nullptr;      // group chains, m ends a chain
  int32_t *cnumsin = nullptr;   // slack singletons per row
  double *rowscale = nullptr;   // first compared entry per row
  int32_t m = 0;
  int32_t ok(int32_t r) const { return r == 0 && a.stat->prosta == 0; }
  int32_t slack(int32_t i) const { return cnumsin[i] + (obj->bkc[i] != LRX_BK_FX ? 1 : 0); }
  // The first entry of row i whose column is a live singleton (and may be reduced, when asked).
  int32_t singleton(int32_t i, int32_t needok, double *coef) const {
    const spmat *at = a.acolt;
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      const int32_t k = at->sub[p];
      if (obj->bkx[k] == LRX_BK_FX || a.varnz[k] != 1 || (needok && !a.varislinear[k])) continue;
      *coef = at->val[p];
      return k;
    }
    return -1;
  }
  int32_t interval(int32_t head);
  int32_t implied(int32_t head);
  int32_t singletonrow(int32_t i, int32_t pl, int32_t pu, double BL, double BU);
  // After k left row i through an elimination: the counts of the row's other columns.
  void eliminated(int32_t i, int32_t k) {
    const spmat *at = a.acolt;
    if (obj->bkx[k] == LRX_BK_FX) a.varnz[k] = 0;
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      const int32_t j = at->sub[p];
      if (obj->bkx[j] == LRX_BK_FX) continue;
      if (--a.varnz[j] == 1 && a.varislinear[j] && a.lists) prslvlist_addvar(a.lists, j);
    }
  }
  int32_t eliminate(int32_t i, int32_t k, int32_t *refused) {
    const spmat *at = a.acolt, *ac = obj->acol;
    const int32_t r = prlog_eliminatevar(a.par, obj, a.sol, a.stat, a.conislinear, a.varislinear, a.connz, a.varnz, i,
                                         k, at->end[i] - at->beg[i], at->sub + at->beg[i], at->val + at->beg[i],
                                         ac->end[k] - ac->beg[k], ac->sub + ac->beg[k], ac->val + ac->beg[k],
                                         refused, a.lists);
    if (ok(r) && !*refused) eliminated(i, k);
    return r;
  }
};

// Sums over the live singletons of row i: the finite maxima and minima of a x_k, and how many of
// them are infinite.
struct singletonsums {
  double maxsum = 0.0, minsum = 0.0;
  int32_t maxinf = 0, mininf = 0;
};

// One group: the tightest ends of L, then the rows they imply go and the two rows that give the
// ends are merged.
int32_t dupcons::interval(int32_t head) {
  const spmat *at = a.acolt;
  const prslvpar *par = a.par;
  int32_t v = -1, w = -1, rl = -1, ru = -1, E = -1;
  double BL = 0.0, BU = 0.0;
  for (int32_t i = head; i != m; i = link[i]) {
    if (obj->bkc[i] == LRX_BK_FR) continue;
    if (obj->bkc[i] == LRX_BK_FX && cnumsin[i] == 0) E = i;
    if (slack(i) > 1) continue;
    double b = 0.0, c = -1.0, lo = obj->blc[i], up = obj->buc[i];
    int32_t key = obj->bkc[i], item = i;
    if (obj->bkc[i] == LRX_BK_FX && cnumsin[i] == 1) {
      double coef = 0.0;
      const int32_t k = singleton(i, 0, &coef);
      if (k < 0) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "conz[%d]: %d cnumsin: %d", i, a.connz[i], cnumsin[i]);
      b = 0.5 * (obj->blc[i] + obj->buc[i]), c = coef, lo = obj->blx[k], up = obj->bux[k], key = obj->bkx[k];
      item = m + k;
    }
    const double s = rowscale[i];
    const int32_t rising = c / s > 0;
    const int32_t haslower = rising ? hasup(key) : haslo(key), hasupper = rising ? haslo(key) : hasup(key);
    if (haslower) {
      const double l = (b - c * (rising ? up : lo)) / s;
      if (v < 0 || l > BL) BL = l, v = item, rl = i;
    }
    if (hasupper) {
      const double u = (b - c * (rising ? lo : up)) / s;
      if (w < 0 || u < BU) BU = u, w = item, ru = i;
    }
  }
  if (v >= 0 && w >= 0 && BL > BU + par->tolx)
    return prlog_dupconinfeas(par, obj, a.sol, a.stat, rowscale[rl], rowscale[ru], a.varislinear, a.connz, a.varnz, rl,
                              ru, v, w);
  if (E >= 0) rl = ru = v = w = E;
  int32_t r = 0;
  for (int32_t i = head; i != m && ok(r); i = link[i]) {
    if (obj->bkc[i] == LRX_BK_FR || slack(i) != 1 || i == rl || i == ru) continue;
    const int64_t nz = at->end[i] - at->beg[i];
    const int32_t *cols = at->sub + at->beg[i];
    const double *vals = at->val + at->beg[i];
    int32_t refused = 0;
    if (obj->bkc[i] != LRX_BK_FX) {
      r = prlog_removecon(par, obj, a.sol, a.stat, a.conislinear, a.varislinear, a.connz, a.varnz, i, nz, cols, vals, 1,
                          1, &refused, a.lists);
      if (obj->bkc[i] == LRX_BK_FR) a.stat->numdupcondrop++;
      continue;
    }
    double coef = 0.0;
    const int32_t k = singleton(i, 1, &coef);
    if (k < 0 || obj->bkx[k] == LRX_BK_FR) continue;
    r = eliminate(i, k, &refused);
    if (ok(r) && !refused) a.stat->numdupconelim++;
  }
  if (ok(r) && v >= 0 && w >= 0 && rl != ru)
    r = prlog_dupcon(par, obj, a.sol, a.stat, at, a.conislinear, rowscale[rl], rowscale[ru], a.varislinear, a.connz,
                     a.varnz, a.ncilax, a.nciuax, a.lax, a.uax, rl, ru, v, w, a.lists);
  return r;
}

// One group: the tightest interval of L that the rows give, each row without its singletons.
// Every row then loses the sides the other rows imply, and its singletons the bounds they imply.
int32_t dupcons::implied(int32_t head) {
  const spmat *at = a.acolt;
  int32_t pl = 0, pu = 0;  // row + 1 of the best lower and upper bound, 0 for none
  double BL = 0.0, BU = 0.0;
  for (int32_t i = head; i != m; i = link[i]) {
    if (obj->bkc[i] == LRX_BK_FR) continue;
    int32_t hasL = haslo(obj->bkc[i]), hasU = hasup(obj->bkc[i]);
    double lo = obj->blc[i], up = obj->buc[i];
    if (cnumsin[i] > 0)
      for (int64_t p = at->beg[i]; p < at->end[i] && (hasL || hasU); p++) {
        const int32_t k = at->sub[p];
        const double v = at->val[p];
        if (a.varnz[k] != 1 || obj->bkx[k] == LRX_BK_FX) continue;
        const int32_t bk = obj->bkx[k];
        if (v > 0) {
          if (hasL) hasup(bk) ? (void)(lo -= v * obj->bux[k]) : (void)(hasL = 0);
          if (hasU) haslo(bk) ? (void)(up -= v * obj->blx[k]) : (void)(hasU = 0);
        } else {
          if (hasL) haslo(bk) ? (void)(lo -= v * obj->blx[k]) : (void)(hasL = 0);
          if (hasU) hasup(bk) ? (void)(up -= v * obj->bux[k]) : (void)(hasU = 0);
        }
      }
    const double s = rowscale[i];
    SYSENV_ASSERT(obj->sys, s != 0.0);
    const int32_t lowhas = s > 0 ? hasL : hasU, uphas = s > 0 ? hasU : hasL;
    const double l = (s > 0 ? lo : up) / s, u = (s > 0 ? up : lo) / s;
    if (lowhas && (pl == 0 || l > BL)) BL = l, pl = i + 1;
    if (uphas && (pu == 0 || u < BU)) BU = u, pu = i + 1;
  }
  if ((pl == 0 && pu == 0) || (pl && pu && BL > BU + a.par->tolx)) return 0;
  int32_t r = 0;
  for (int32_t i = head; i != m && ok(r); i = link[i])
    if (obj->bkc[i] != LRX_BK_FR) r = singletonrow(i, pl, pu, BL, BU);
  return r;
}

// Row i of a group whose other rows bound L within [BL, BU] (from rows pl - 1 and pu - 1).
int32_t dupcons::singletonrow(int32_t i, int32_t pl, int32_t pu, double BL, double BU) {
  const spmat *at = a.acolt;
  const prslvpar *par = a.par;
  const double tolx = par->tolx, s = rowscale[i];
  singletonsums S;
  if (cnumsin[i] > 0)
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      const int32_t k = at->sub[p];
      const double v = at->val[p];
      if (a.varnz[k] != 1 || obj->bkx[k] == LRX_BK_FX) continue;
      const int32_t bk = obj->bkx[k];
      const int32_t maxb = v > 0 ? hasup(bk) : haslo(bk), minb = v > 0 ? haslo(bk) : hasup(bk);
      maxb ? (void)(S.maxsum += v * (v > 0 ? obj->bux[k] : obj->blx[k])) : (void)S.maxinf++;
      minb ? (void)(S.minsum += v * (v > 0 ? obj->blx[k] : obj->bux[k])) : (void)S.mininf++;
    }
  const int32_t other_l = pl != 0 && pl != i + 1, other_u = pu != 0 && pu != i + 1;
  // The bounds of s L that rows other than i give, from below and above.
  const int32_t hasLo = s > 0 ? other_l : other_u, hasUp = s > 0 ? other_u : other_l;
  const double sLo = s * (s > 0 ? BL : BU), sUp = s * (s > 0 ? BU : BL);
  int32_t bk = obj->bkc[i];
  const int32_t lowimplied = haslo(bk) && S.mininf == 0 && hasLo && sLo + S.minsum >= obj->blc[i] - tolx;
  const int32_t upimplied = hasup(bk) && S.maxinf == 0 && hasUp && sUp + S.maxsum <= obj->buc[i] + tolx;
  int32_t droplo = 0, dropup = 0;
  if ((bk == LRX_BK_LO && lowimplied) || (bk == LRX_BK_UP && upimplied) ||
      ((bk == LRX_BK_RA || bk == LRX_BK_FX) && lowimplied && upimplied))
    droplo = dropup = 1;
  else if (bk == LRX_BK_RA)
    droplo = lowimplied, dropup = upimplied;
  int32_t r = 0;
  if (droplo || dropup) {
    int32_t refused = 0;
    r = prlog_removecon(par, obj, a.sol, a.stat, a.conislinear, a.varislinear, a.connz, a.varnz, i,
                        at->end[i] - at->beg[i], at->sub + at->beg[i], at->val + at->beg[i], droplo, dropup, &refused,
                        a.lists);
    if (!ok(r) || obj->bkc[i] == LRX_BK_FR) return r;
    bk = obj->bkc[i];
  }
  if (cnumsin[i] == 0) return 0;
  // The singleton part of row i lies in [RL, RU] given what the other rows say of L.
  const int32_t useL = haslo(bk) && hasUp, useU = hasup(bk) && hasLo;
  const double RL = obj->blc[i] - sUp, RU = obj->buc[i] - sLo;
  if (!useL && !useU) return 0;
  for (int64_t p = at->beg[i]; p < at->end[i] && obj->bkc[i] != LRX_BK_FR && ok(r); p++) {
    const int32_t k = at->sub[p];
    const double v = at->val[p];
    if (!a.varislinear[k] || a.varnz[k] != 1) continue;
    const int32_t kb = obj->bkx[k];
    SYSENV_ASSERT(obj->sys, kb != LRX_BK_FX);
    // Implied bounds of x_k: what the other singletons leave of [RL, RU].
    int32_t hasl = 0, hasu = 0;
    double l = 0.0, u = 0.0;
    auto from = [&](double R, double sum, int32_t inf, int32_t own, double ownbound, double *out, int32_t *has) {
      if (own && inf == 0) *out = (R - sum) / v + ownbound, *has = 1;
      else if (!own && inf == 1) *out = (R - sum) / v, *has = 1;
    };
    if (v > 0) {
      if (useL) from(RL, S.maxsum, S.maxinf, hasup(kb), obj->bux[k], &l, &hasl);
      if (useU) from(RU, S.minsum, S.mininf, haslo(kb), obj->blx[k], &u, &hasu);
    } else {
      if (useL) from(RL, S.maxsum, S.maxinf, haslo(kb), obj->blx[k], &u, &hasu);
      if (useU) from(RU, S.minsum, S.mininf, hasup(kb), obj->bux[k], &l, &hasl);
    }
    const int32_t redlo = haslo(kb) && hasl && l >= obj->blx[k] - tolx;
    const int32_t redup = hasup(kb) && hasu && u <= obj->bux[k] + tolx;
    if (!redlo && !redup) continue;
    if ((kb == LRX_BK_LO && redlo) || (kb == LRX_BK_UP && redup) || (kb == LRX_BK_RA && redlo && redup)) {
      // An implied free singleton: the row's dual is fixed by its cost, so an inequality row
      // holds at the side that dual takes, and then goes with the column.
      if (obj->bkc[i] != LRX_BK_FX) {
        const double yv = obj->cx[k] / v + obj->cc[i];
        const int32_t ci = obj->bkc[i];
        if (yv >= -par->tols && (ci == LRX_BK_LO || ci == LRX_BK_RA))
          r = prlog_fixconatbound(__FILE__, __LINE__, par, obj, a.sol, a.stat, i, 1, a.lists);
        else if (yv <= par->tols && (ci == LRX_BK_UP || ci == LRX_BK_RA))
          r = prlog_fixconatbound(__FILE__, __LINE__, par, obj, a.sol, a.stat, i, 0, a.lists);
        else
          continue;
        if (r) return r;
      }
      if (ok(r) && obj->bkc[i] == LRX_BK_FX && a.varislinear[k]) {
        int32_t refused = 0;
        r = eliminate(i, k, &refused);
      }
      continue;
    }
    if (kb == LRX_BK_RA) {
      // One bound of a boxed singleton is implied: it goes, and later entries see the sums grow.
      const double oldlo = obj->blx[k], oldup = obj->bux[k];
      int32_t refused = 0;
      const int32_t row = i;
      r = prlog_relaxvar(par, obj, a.sol, a.stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax, a.nciuax,
                         a.lax, a.uax, k, 1, &row, &v, redlo, redup, &refused, a.lists);
      if (!ok(r) || refused) continue;
      SYSENV_ASSERT(obj->sys, obj->bkx[k] != LRX_BK_FR);
      if (v > 0) {
        if (redup) S.maxinf++, S.maxsum -= v * oldup;
        if (redlo) S.mininf++, S.minsum -= v * oldlo;
      } else {
        if (redlo) S.maxinf++, S.maxsum -= v * oldlo;
        if (redup) S.mininf++, S.minsum -= v * oldup;
      }
    }
  }
  return r;
}

// The compared columns (every live one but the singletons that may serve as a row's slack) into
// colmark and the candidate rows (live linear rows with entries) into rowlist; link[i] flags the
// rows whose compared entries are out of column order, and they are sorted in place. The rows
// are only reordered within themselves: the same entries in column order. Returns the number
// of candidates.
int32_t ordercandidates(const prslvpar *par, prslv *obj, prslvstat *stat, spmat *at, const int32_t *conislinear,
                        const int32_t *varislinear, const int32_t *connz, const int32_t *varnz, int32_t *colmark,
                        int32_t *rowlist, int32_t *link) {
  const int32_t m = obj->numcon, n = obj->numvar;
  for (int32_t j = 0; j < n; j++) colmark[j] = !(obj->bkx[j] == LRX_BK_FX || (varnz[j] <= 1 && varislinear[j]));
  int32_t count = 0, flagged = 0;
  for (int32_t i = 0; i < m; i++) {
    link[i] = 0;
    if (!conislinear[i] || obj->bkc[i] == LRX_BK_FR || connz[i] == 0) continue;
    rowlist[count++] = i;
    int32_t prev = -1;
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      const int32_t j = at->sub[p];
      if (!colmark[j]) continue;
      if (j <= prev) link[i] = 1;
      prev = j;
    }
    flagged += link[i];
  }
  if (flagged) {
    double t2 = 0.0;
    prslv_stepbegin(obj, par, stat, 22, &t2);
    prslv_sortvecs(at, count, rowlist, link);
    prslv_stepend(obj, par, stat, 22, &t2);
  }
  return count;
}

}  // namespace

void dupcon_orderrows(const prslvpar *par, prslv *obj, prslvstat *stat, const spmat *acolt, const int32_t *conislinear,
                      const int32_t *varislinear, const int32_t *connz, const int32_t *varnz, stkbuf *buf) {
  const int32_t m = obj->numcon, n = obj->numvar;
  int32_t *colmark = prslv_take<int32_t>(buf, n);
  int32_t *rowlist = prslv_take<int32_t>(buf, m);
  int32_t *link = prslv_take<int32_t>(buf, m);
  ordercandidates(par, obj, stat, const_cast<spmat *>(acolt), conislinear, varislinear, connz, varnz, colmark, rowlist,
                  link);
  prslv_giveback(buf, &link);
  prslv_giveback(buf, &rowlist);
  prslv_giveback(buf, &colmark);
}

void dupcon_worksize(const prslv *obj, int64_t *bytes) {
  const int64_t m = obj->numcon, n = obj->numvar;
  // colmark and the position array (n each), rowlist, grouplink, cnumsin and the grouping's 3 m in
  // ints; the grouping's 2 m and rowscale in doubles; padding.
  *bytes = 4 * (2 * n + 6 * m) + 8 * (3 * m) + 1024;
}

int32_t dupcon_duplicatecons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                             stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Checking for duplicate constraints", &t0);
  prslv_stepbegin(obj, par, stat, 25, &t1);
  const int32_t m = obj->numcon, n = obj->numvar;
  spmat *at = const_cast<spmat *>(acolt);
  int32_t *colmark = prslv_take<int32_t>(buf, n);
  int32_t *rowlist = prslv_take<int32_t>(buf, m);
  int32_t *link = prslv_take<int32_t>(buf, m);
  int32_t *head = prslv_take<int32_t>(buf, n);
  for (int32_t j = 0; j < n; j++) head[j] = 0;
  int32_t count = ordercandidates(par, obj, stat, at, conislinear, varislinear, connz, varnz, colmark, rowlist, link);
  int32_t *iwork = prslv_take<int32_t>(buf, 3 * (int64_t)m);
  double *rwork = prslv_take<double>(buf, 2 * (int64_t)m);
  spmat_findparallel(at, colmark, &count, rowlist, link, 3 * (int64_t)m, par->toldup, iwork, n, head,
                     2 * (int64_t)m, rwork);
  prslv_giveback(buf, &rwork);
  prslv_giveback(buf, &iwork);
  dupcons D;
  D.a = {par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists, buf};
  D.obj = obj;
  D.m = m;
  D.link = link;
  D.rowscale = prslv_take<double>(buf, m);
  D.cnumsin = prslv_take<int32_t>(buf, m);
  for (int32_t i = 0; i < m; i++) D.cnumsin[i] = 0;
  const spmat *ac = obj->acol;
  for (int32_t j = 0; j < n; j++) {
    if (obj->bkx[j] == LRX_BK_FX || colmark[j] || varnz[j] != 1) continue;
    int32_t row = -1;
    for (int64_t p = ac->beg[j]; p < ac->end[j] && row < 0; p++)
      if (connz[ac->sub[p]] != 0 && obj->bkc[ac->sub[p]] != LRX_BK_FR) row = ac->sub[p];
    SYSENV_ASSERT(obj->sys, row >= 0);
    D.cnumsin[row]++;
  }
  int32_t r = 0;
  if (stat->prosta == 0) {
    // The groups of two or more rows; those with two or more rows that may go come first.
    int32_t kept = 0, q = 0;
    for (int32_t g = 0; g < count; g++) {
      const int32_t h = rowlist[g];
      if (link[h] == m) continue;
      rowlist[kept] = h;
      int32_t reducible = 0;
      for (int32_t i = h; i != m; i = link[i]) {
        D.rowscale[i] = 1.0;
        for (int64_t p = at->beg[i]; p < at->end[i]; p++)
          if (colmark[at->sub[p]]) {
            D.rowscale[i] = at->val[p];
            break;
          }
        reducible += D.cnumsin[i] == (obj->bkc[i] == LRX_BK_FX ? 1 : 0);
      }
      if (reducible >= 2) {
        const int32_t t = rowlist[q];
        rowlist[q++] = rowlist[kept], rowlist[kept] = t;
      }
      kept++;
    }
    if (q > 0)
      for (int32_t g = 0; g < kept && D.ok(r); g++) r = D.interval(rowlist[g]);
    if (!par->updatedual)
      for (int32_t g = 0; g < kept && D.ok(r); g++) r = D.implied(rowlist[g]);
  }
  prslv_giveback(buf, &D.cnumsin);
  prslv_giveback(buf, &D.rowscale);
  prslv_giveback(buf, &head);
  prslv_giveback(buf, &link);
  prslv_giveback(buf, &rowlist);
  prslv_giveback(buf, &colmark);
  prslv_stepend(obj, par, stat, 25, &t1);
  prlog_end(par, obj, stat, "Checking for duplicate constraints", r, &t0);
  return r;
}
