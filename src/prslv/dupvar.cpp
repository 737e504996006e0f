// "Checking for duplicate variables": columns that are multiples of one
// another over the live constraints are grouped, then merged when their costs
// agree after scaling, or one of each pair is fixed at the bound every optimum
// takes, or the pair shows the problem dual infeasible.
#include "prslv/dupvar.h"

#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "misc/sort.h"
#include "optimize/optdat.h"
#include "prslv/prlog.h"

namespace {

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }

struct dupvars {
  prslvpassargs a;
  prslv *obj;
  int32_t *members = nullptr;
  double *colscale = nullptr;
  int32_t ok(int32_t r) const { return r == 0 && a.stat->prosta == 0; }
  int32_t same(int32_t j, int32_t k) const {
    return dupvar_sameratio(obj, a.par, obj->cx[j], colscale[j], obj->cx[k], colscale[k]);
  }
  int32_t merge(int32_t c);
  int32_t dominance(int32_t c);
  int32_t compare(int32_t j, int32_t k);
  int32_t resolve(int32_t c);
  int32_t groups(int32_t count, int32_t *collist, int32_t *link, const int32_t *rowmark, int32_t *head);
};

// Merge runs of equal normalized cost into their first member (never into a free column).
int32_t dupvars::merge(int32_t c) {
  int32_t r = 0, k = 0;
  while (ok(r)) {
    const int32_t head = members[k];
    k++;
    if (k >= c) break;
    int32_t e = k;
    while (e < c && same(head, members[e])) e++;
    if (e == k || obj->bkx[head] == LRX_BK_FR) continue;
    for (; k < e && obj->bkx[head] != LRX_BK_FR && ok(r); k++) {
      const int32_t item = members[k];
      if (obj->bkx[item] == LRX_BK_FR) break;
      if (obj->bkx[item] == LRX_BK_FX || !same(head, item)) continue;
      r = prlog_dupvarmerge(colscale[item] / colscale[head], a.par, obj, a.sol, a.stat, a.conislinear,
                            a.varislinear, a.connz, a.varnz, a.ncilax, a.nciuax, a.lax, a.uax, head, item, a.lists);
    }
  }
  return r;
}

// Pivot j absorbs x_k's moves without limit in the open directions: x_k goes to the bound its
// cost change d prefers, or the problem is dual infeasible.
int32_t dupvars::compare(int32_t j, int32_t k) {
  const double q = colscale[k] / colscale[j], d = obj->cx[k] - q * obj->cx[j], tol = a.par->tols;
  const int32_t bj = obj->bkx[j], bk = obj->bkx[k];
  auto open = [&](int32_t sigma) {
    return bj == LRX_BK_FR || (bj == LRX_BK_LO && q * sigma < 0) || (bj == LRX_BK_UP && q * sigma > 0);
  };
  int32_t fix = -1;  // 1 at lower, 0 at upper
  int32_t ray = 0;
  if (d > tol && open(-1)) {
    if (haslo(bk)) fix = 1;
    else ray = -1;
  } else if (d < -tol && open(1)) {
    if (hasup(bk)) fix = 0;
    else ray = 1;
  } else if (std::fabs(d) <= tol && bj == LRX_BK_FR) {
    fix = bk == LRX_BK_UP ? 0 : 1;  // LO, RA and a free column at the lower (at zero)
  } else if (std::fabs(d) <= tol && (bj == LRX_BK_LO || bj == LRX_BK_UP)) {
    if (open(-1) && haslo(bk)) fix = 1;
    else if (open(1) && hasup(bk)) fix = 0;
  }
  if (ray) {
    const spmat *ac = obj->acol;
    return prlog_dupvardualinfeas(__FILE__, __LINE__, a.par, obj, a.sol, a.stat, q, ray, a.varislinear, a.varnz, k,
                                  j, ac->end[k] - ac->beg[k], ac->sub + ac->beg[k]);
  }
  if (fix < 0) return 0;
  return prlog_dupvardominated(colscale[j] / colscale[k], a.par, obj, a.sol, a.stat, a.conislinear, a.varislinear,
                               a.connz, a.varnz, a.ncilax, a.nciuax, a.lax, a.uax, j, k, fix, a.lists);
}

int32_t dupvars::dominance(int32_t c) {
  int32_t r = 0;
  for (int32_t pass = 0; pass < 2 && ok(r); pass++) {
    // Pass 1: the first member whose scaled activity can grow without limit; pass 2: the last one
    // whose scaled activity can fall without limit.
    int32_t j = -1;
    for (int32_t t = 0; t < c; t++) {
      const int32_t v = members[pass == 0 ? t : c - 1 - t], bv = obj->bkx[v];
      if (bv == LRX_BK_FX) continue;
      const double s = colscale[v];
      const int32_t grow = pass == 0 ? (s >= 0 && !hasup(bv)) || (s <= 0 && !haslo(bv))
                                     : (s >= 0 && !haslo(bv)) || (s <= 0 && !hasup(bv));
      if (bv == LRX_BK_FR || grow) {
        j = v;
        break;
      }
    }
    if (j < 0) continue;
    for (int32_t t = 0; t < c && ok(r); t++) {
      const int32_t k = members[t];
      if (k == j || obj->bkx[k] == LRX_BK_FX || a.varnz[k] < 1 || obj->bkx[j] == LRX_BK_FX) continue;
      r = compare(j, k);
    }
  }
  return r;
}

int32_t dupvars::resolve(int32_t c) {
  // Most groups are pairs: their keys and the sort's pool sit on the stack.
  double pairkey[2];
  int32_t pairpool[2];
  const bool pair = c <= 2;
  double *key = pair ? pairkey : prslv_take<double>(a.buf, c);
  int32_t *pool = pair ? pairpool : prslv_take<int32_t>(a.buf, c);
  for (int32_t t = 0; t < c; t++) key[t] = obj->cx[members[t]] / colscale[members[t]];
  sort_realkey(obj->sys, c, key, members, 0, c, pool);
  if (!pair) {
    prslv_giveback(a.buf, &pool);
    prslv_giveback(a.buf, &key);
  }
  int32_t r = merge(c);
  if (ok(r)) r = dominance(c);
  return r;
}

// Groups the listed columns by their entries in the rows rowmark flags (every entry when it is
// NULL) and resolves each group of two or more, every column scaled by its first compared entry.
int32_t dupvars::groups(int32_t count, int32_t *collist, int32_t *link, const int32_t *rowmark, int32_t *head) {
  const int32_t m = obj->numcon, n = obj->numvar;
  stkbuf *buf = a.buf;
  const spmat *acol = obj->acol;
  int32_t *iwork = prslv_take<int32_t>(buf, 3 * (int64_t)n);
  double *rwork = prslv_take<double>(buf, 2 * (int64_t)n);
  spmat_findparallel(acol, rowmark, &count, collist, link, 3 * (int64_t)n, a.par->toldup, iwork, m, head,
                     2 * (int64_t)n, rwork);
  prslv_giveback(buf, &rwork);
  prslv_giveback(buf, &iwork);
  colscale = prslv_take<double>(buf, n);
  members = prslv_take<int32_t>(buf, n);
  int32_t r = 0;
  for (int32_t g = 0; g < count && ok(r); g++) {
    const int32_t h = collist[g];
    if (link[h] == n) continue;
    int32_t c = 0;
    for (int32_t j = h; j != n; j = link[j]) {
      members[c++] = j;
      colscale[j] = 1.0;
      for (int64_t p = acol->beg[j]; p < acol->end[j]; p++)
        if (!rowmark || rowmark[acol->sub[p]]) {
          colscale[j] = acol->val[p];
          break;
        }
    }
    if (c >= 2) r = resolve(c);
  }
  prslv_giveback(buf, &members);
  prslv_giveback(buf, &colscale);
  return r;
}

// The candidates of the search, every linear column with two or more live entries (rowmark
// flags the live rows), into collist; link[j] flags those whose live entries are out of row order,
// and they are sorted in place. Returns the number of candidates.
int32_t ordercandidates(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *varislinear,
                        const int32_t *varnz, const int32_t *rowmark, int32_t *collist, int32_t *link) {
  const int32_t n = obj->numvar;
  spmat *acol = obj->acol;
  int32_t count = 0;
  for (int32_t j = 0; j < n; j++) {
    link[j] = 0;
    if (varnz[j] <= 1 || !varislinear[j] || obj->bkx[j] == LRX_BK_FX) continue;
    collist[count++] = j;
    // The first live entry out of row order settles it.
    int32_t prev = -1;
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
      const int32_t i = acol->sub[p];
      if (!rowmark[i]) continue;
      if (i <= prev) {
        link[j] = 1;
        break;
      }
      prev = i;
    }
  }
  double t2 = 0.0;
  prslv_stepbegin(obj, par, stat, 24, &t2);
  prslv_sortvecs(acol, count, collist, link);
  prslv_stepend(obj, par, stat, 24, &t2);
  return count;
}

}  // namespace

int32_t dupvar_sameratio(const prslv *, const prslvpar *par, double a, double b, double c, double d) {
  const double x = a / b, y = c / d;
  return std::fabs(x - y) <= std::sqrt(par->tols) * par->tols * std::fmax(std::fmax(std::fabs(y), std::fabs(x)), 1.0);
}

void dupvar_worksize(const prslv *obj, int64_t *bytes) {
  const int64_t m = obj->numcon, n = obj->numvar;
  // rowmark and the position array (m each), collist, grouplink, the grouping's 3 n, members and
  // the sort pool (n each) in ints; the grouping's 2 n, colscale and the keys in doubles; padding.
  *bytes = 4 * (2 * m + 8 * n) + 8 * (4 * n) + 1024;
}

void dupvar_ordercolumns(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *varislinear,
                         const int32_t *varnz, stkbuf *buf) {
  const int32_t m = obj->numcon, n = obj->numvar;
  int32_t *rowmark = prslv_take<int32_t>(buf, m);
  int32_t *collist = prslv_take<int32_t>(buf, n);
  int32_t *link = prslv_take<int32_t>(buf, n);
  for (int32_t i = 0; i < m; i++) rowmark[i] = obj->bkc[i] != LRX_BK_FR;
  ordercandidates(par, obj, stat, varislinear, varnz, rowmark, collist, link);
  prslv_giveback(buf, &link);
  prslv_giveback(buf, &collist);
  prslv_giveback(buf, &rowmark);
}

int32_t dupvar_duplicatevars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                             stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Checking for duplicate variables", &t0);
  prslv_stepbegin(obj, par, stat, 23, &t1);
  const int32_t m = obj->numcon, n = obj->numvar;
  int32_t *rowmark = prslv_take<int32_t>(buf, m);
  int32_t *collist = prslv_take<int32_t>(buf, n);
  int32_t *link = prslv_take<int32_t>(buf, n);
  int32_t *head = prslv_take<int32_t>(buf, m);
  for (int32_t i = 0; i < m; i++) rowmark[i] = obj->bkc[i] != LRX_BK_FR, head[i] = 0;
  // Columns with their live entries out of row order are sorted in place.
  const int32_t count = ordercandidates(par, obj, stat, varislinear, varnz, rowmark, collist, link);
  dupvars D;
  D.a = {par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists, buf};
  D.obj = obj;
  const int32_t r = D.groups(count, collist, link, rowmark, head);
  prslv_giveback(buf, &head);
  prslv_giveback(buf, &link);
  prslv_giveback(buf, &collist);
  prslv_giveback(buf, &rowmark);
  prslv_stepend(obj, par, stat, 23, &t1);
  prlog_end(par, obj, stat, "Checking for duplicate variables", r, &t0);
  return r;
}

int32_t dupvar_partialduplicates(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                                 int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                                 int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t count,
                                 const int32_t *cols, prslvlist *lists, stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Checking patial duplicate variables ", &t0);
  prslv_stepbegin(obj, par, stat, 23, &t1);
  const int32_t m = obj->numcon, n = obj->numvar;
  int32_t *collist = prslv_take<int32_t>(buf, n);
  int32_t *link = prslv_take<int32_t>(buf, n);
  int32_t *head = prslv_take<int32_t>(buf, m);
  for (int32_t i = 0; i < m; i++) head[i] = 0;
  for (int32_t t = 0; t < count; t++) collist[t] = cols[t], link[cols[t]] = 0;
  // The caller left only entries of live rows, in row order: every entry is compared.
  dupvars D;
  D.a = {par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists, buf};
  D.obj = obj;
  const int32_t r = D.groups(count, collist, link, nullptr, head);
  prslv_giveback(buf, &head);
  prslv_giveback(buf, &link);
  prslv_giveback(buf, &collist);
  prslv_stepend(obj, par, stat, 23, &t1);
  prlog_end(par, obj, stat, "Checking patial duplicate variables ", r, &t0);
  return r;
}

int32_t dupvar_rowsingletons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t count,
                             const int32_t *cols, const double *coef, int32_t *removed, prslvlist *lists,
                             stkbuf *buf) {
  *removed = 0;
  if (count < 2) return 0;
  dupvars D;
  D.a = {par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists, buf};
  D.obj = obj;
  D.colscale = prslv_take<double>(buf, obj->numvar);
  D.members = prslv_take<int32_t>(buf, count);
  // Column singletons of one row are parallel by construction: one group, scaled by their entries.
  for (int32_t t = 0; t < count; t++) D.members[t] = cols[t], D.colscale[cols[t]] = coef[cols[t]];
  const int32_t r = D.resolve(count);
  for (int32_t t = 0; t < count; t++) *removed += obj->bkx[cols[t]] == LRX_BK_FX;
  prslv_giveback(buf, &D.members);
  prslv_giveback(buf, &D.colscale);
  return r;
}
