/*
 * Shrinks an optimization problem row by row before it is solved, using bounds on each row's
 * activity and on its dual value. checkcon_conpass drains the work lists and sends each row
 * through a fixed chain of tests; the column-singleton step inside that chain narrows an interval
 * for the row's dual y_i and fixes variables or row sides from it. The relaxing passes work the
 * other way and drop row sides or variable bounds that other rows already imply. All passes share
 * the counts of active entries (connz, varnz) and the activity bounds (lax, uax, with ncilax and
 * nciuax counting the infinite terms left out of the sums), which must be current on entry. A
 * nonzero return code or a nonzero stat->prosta ends a pass, so both are tested after a step
 * before the row is touched again.
 */
#include "prslv/checkcon.h"
#include "prslv/dupvar.h"

#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "optimize/optdat.h"
#include "prslv/checkpro.h"
#include "prslv/prlog.h"

namespace {

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of the failing
// check.
#define FATAL(obj, ...) sysenv_fatalerror((obj)->sys, __FILE__, __LINE__, __VA_ARGS__)
#define CHECK(obj, cond) SYSENV_ASSERT((obj)->sys, cond)

}  // namespace

// Finds the one column of row i that is not fixed. Fixed columns stay in the row's storage
// although the counts leave them out, so the scan must skip them. The caller has to know that
// connz[i] is 1: with more active columns the first is returned without notice, and with none the
// run ends in the fatal error.
void checkcon_singletonentry(prslv *obj, const spmat *acolt, int32_t i, int32_t *j, double *a) {
  SYSENV_ASSERT(obj->sys, acolt != nullptr);
  SYSENV_ASSERT(obj->sys, i >= 0 && i < obj->numcon);
  for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++)
    if (obj->bkx[acolt->sub[p]] != LRX_BK_FX) {
      *j = acolt->sub[p];
      *a = acolt->val[p];
      return;
    }
  // Reached only when each column of the row is fixed, which means that connz and the bound keys
  // disagree; the row is printed before the run is stopped.
  spmat_printvec("acolt", acolt, i);
  sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Constraint singleton not found i=%d\n", i);
}

// Splits a row with two active columns into f, a linear column that stands in this row alone and
// has a finite bound, and e, the other one. Returns 0 when no column qualifies as f. If both do,
// the first in storage order becomes f. The caller must have checked connz[i] == 2, since e is
// simply the last other active column found.
int32_t checkcon_doubletonpair(prslv *obj, const spmat *acolt, const int32_t *varislinear, const int32_t *varnz,
                               int32_t i, int32_t *e, int32_t *f, double *aie, double *aif) {
  int64_t L = -1, Y = -1;
  for (int64_t p = acolt->beg[i]; p < acolt->end[i] && L < 0; p++) {
    const int32_t k = acolt->sub[p];
    // A free column is passed over here although it may be a singleton: f must carry at least one
    // bound that can be moved onto e.
    if (varislinear[k] && varnz[k] == 1 && obj->bkx[k] != LRX_BK_FR && obj->bkx[k] != LRX_BK_FX) L = p;
  }
  if (L < 0) return 0;
  for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++)
    if (p != L && obj->bkx[acolt->sub[p]] != LRX_BK_FX) Y = p;
  // Fails when f is the only active column, so a row with a wrong count stops here instead of
  // reading at place -1.
  SYSENV_ASSERT(obj->sys, Y >= 0);
  *f = acolt->sub[L], *aif = acolt->val[L];
  *e = acolt->sub[Y], *aie = acolt->val[Y];
  return 1;
}

// Has the parameters of a pass but changes nothing and answers 0, the code for going on.
int32_t checkcon_nullstep(const prslvpar *, prslv *, prslvsol *, prslvstat *, const spmat *, int32_t *, int32_t *,
                          int32_t *, int32_t *, int32_t *, int32_t *, double *, double *, prslvlist *, stkbuf *) {
  return 0;
}

namespace {

using passargs = prslvpassargs;

// The largest of 0 and the coefficients of column j in constraints that are not free.
double largestcoef(const prslv *obj, int32_t j) {
  const spmat *a = obj->acol;
  double q = 0.0;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++)
    if (obj->bkc[a->sub[p]] != LRX_BK_FR && a->val[p] > q) q = a->val[p];
  return q;
}

// Forcing test of constraint i: 1 at its lower bound, 0 at its upper bound, -1 when it is not forcing.
int32_t forcingdirection(const passargs &g, int32_t i) {
  const prslvpar *par = g.par;
  prslv *obj = g.obj;
  const int32_t K = obj->bkc[i];
  // The lower side can force only if the largest activity is finite and just reaches it. For x + y
  // >= 2 with x and y in [0,1], uax is 2, so the row can hold only with both variables at 1. The
  // next line is the mirror image with the smallest activity and the upper side.
  int32_t w = optdat_bkhaslower(K) && g.nciuax[i] == 0 && g.uax[i] <= obj->blc[i] + par->tolx;
  int32_t u = optdat_bkhasupper(K) && g.ncilax[i] == 0 && g.lax[i] >= obj->buc[i] - par->tolx;
  if (!w && !u) return -1;
  const spmat *at = g.acolt;
  for (int64_t p = at->beg[i]; p < at->end[i] && (w || u); p++) {
    const int32_t j = at->sub[p];
    const int32_t bk = obj->bkx[j];
    if (bk == LRX_BK_FX) continue;
    const double a = at->val[p];
    int32_t key = 0;
    double lo = 0, up = 0;
    // The sums alone are not enough: each active variable must also get a bound from this row that
    // meets its opposite own bound. In x + y >= 2 on [0,1] the row gives x >= 1, which meets the
    // upper bound 1.
    prlog_impliedbound(par, obj, g.ncilax, g.nciuax, g.lax, g.uax, a, i, j, &key, &lo, &up);
    if (w) {
      // At the lower side the activity is at its maximum, so a positive coefficient puts the
      // variable at its upper bound and a negative one at its lower bound. The block for u swaps
      // the two.
      if (a > 0) {
        SYSENV_ASSERT(obj->sys, optdat_bkhasupper(bk));
        w = optdat_bkhaslower(key) && lo >= obj->bux[j] - par->tolx;
      } else if (a < 0) {
        if (!optdat_bkhaslower(bk)) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "i: %d j: %d aij: %d", i, j, (int)a);
        w = optdat_bkhasupper(key) && up <= obj->blx[j] + par->tolx;
      }
    }
    if (u) {
      if (a < 0) {
        SYSENV_ASSERT(obj->sys, optdat_bkhasupper(bk));
        u = optdat_bkhaslower(key) && lo >= obj->bux[j] - par->tolx;
      } else if (a > 0) {
        SYSENV_ASSERT(obj->sys, optdat_bkhaslower(bk));
        u = optdat_bkhasupper(key) && up <= obj->blx[j] + par->tolx;
      }
    }
    if (!w && !u) break;
    const int32_t kl = optdat_bkhaslower(key), vl = optdat_bkhaslower(bk);
    const int32_t ku = optdat_bkhasupper(key), vu = optdat_bkhasupper(bk);
    // lop and upp are the tighter of the implied and the own bounds, that is, the interval the
    // variable still has.
    const double lop = kl && vl ? std::fmax(lo, obj->blx[j]) : kl ? lo : obj->blx[j];
    const double upp = ku && vu ? std::fmin(up, obj->bux[j]) : ku ? up : obj->bux[j];
    // Fixing the variable may move it by up to upp - lop. The row is not treated as forcing if
    // that move, times the column's largest coefficient, could shift some row by more than tolx.
    // With a width of 1e-7 and a coefficient of 1000 the shift is 1e-4.
    if (largestcoef(obj, j) * (upp - lop) > par->tolx) w = u = 0;
  }
  // If both sides pass, the lower one is answered.
  if (w) return 1;
  if (u) return 0;
  return -1;
}

// Runs the tests on one row, from those that need the fewest active entries to those that need
// more. The steps change bound keys and counts, so bkc[i] and connz[i] are read again between them
// and not kept from the start.
int32_t processcon(const passargs &g, int32_t i) {
  const prslvpar *par = g.par;
  prslv *obj = g.obj;
  prslvstat *stat = g.stat;
  if (obj->bkc[i] == LRX_BK_FR || !g.conislinear[i]) return 0;
  // Comes first because it can remove columns of this row; the tests for an empty and a singleton
  // row below then see the reduced count.
  int32_t r = checkcon_consingletoncols(par, obj, g.sol, stat, g.acolt, g.conislinear, g.varislinear, g.connz, g.varnz,
                                        g.ncilax, g.nciuax, g.lax, g.uax, i, g.lists, g.buf);
  if (r || stat->prosta || obj->bkc[i] == LRX_BK_FR) return r;
  const spmat *at = g.acolt;
  const int64_t nz = at->end[i] - at->beg[i];
  const int32_t *cols = at->sub + at->beg[i];
  const double *vals = at->val + at->beg[i];
  if (g.connz[i] == 0)
    return prlog_emptycon(par, obj, g.sol, stat, g.conislinear, g.varislinear, g.connz, g.varnz, g.ncilax, g.nciuax,
                          g.lax, g.uax, i);
  if (g.connz[i] == 1) {
    int32_t j = 0;
    double a = 0;
    checkcon_singletonentry(obj, at, i, &j, &a);
    const spmat *ac = obj->acol;
    return prlog_consingleton(par, obj, g.sol, stat, g.conislinear, g.varislinear, g.connz, g.varnz, i, j,
                              ac->end[j] - ac->beg[j], ac->sub + ac->beg[j], ac->val + ac->beg[j], g.ncilax, g.nciuax,
                              g.lax, g.uax, g.lists);
  }
  int32_t side = 0;
  // A zero answer is the one that leads to the infeasibility report; side tells the report which
  // bound is missed.
  if (!prlog_coninfeasible(par, obj, stat, g.ncilax, g.nciuax, g.lax, g.uax, i, &side))
    return prlog_coninfeasreport(par, obj, g.sol, stat, g.lax, g.uax, side, nz, cols, vals, i);
  const int32_t K = obj->bkc[i];
  // Equalities are left out, as this test drops a side only of one-sided and ranged rows. A side
  // is redundant when the activity cannot get past it: with blc = 1 and lax = 1.5 and no infinite
  // term, the lower side never binds.
  if (K != LRX_BK_FX) {
    const int32_t lr = (K == LRX_BK_LO || K == LRX_BK_RA) && g.ncilax[i] == 0 && g.lax[i] >= obj->blc[i] - par->tolx;
    const int32_t ur = (K == LRX_BK_UP || K == LRX_BK_RA) && g.nciuax[i] == 0 && g.uax[i] <= obj->buc[i] + par->tolx;
    if (lr || ur) {
      int32_t refused = 0;
      r = prlog_removecon(par, obj, g.sol, stat, g.conislinear, g.varislinear, g.connz, g.varnz, i, nz, cols, vals, lr,
                          ur, &refused, g.lists);
      if (r || stat->prosta) return r;
    }
  }
  // The removal above may have freed the row or left only one side of a range, so the key is
  // tested afresh before the forcing test.
  if (obj->bkc[i] != LRX_BK_FR && g.connz[i] > 0) {
    const int32_t w = forcingdirection(g, i);
    if (w >= 0) {
      r = prlog_forcingcon(par, obj, g.sol, stat, at, g.conislinear, g.connz, g.varnz, g.ncilax, g.nciuax, g.lax,
                           g.uax, i, w, nullptr, g.lists);
      if (r || stat->prosta) return r;
    }
  }
  // Only an equality lets one variable be expressed by the other: from aie x_e + aif x_f = b the
  // bounds of f turn into bounds of e.
  if (g.connz[i] == 2 && g.conislinear[i] && obj->bkc[i] == LRX_BK_FX) {
    int32_t e = 0, f = 0;
    double aie = 0, aif = 0;
    if (checkcon_doubletonpair(obj, at, g.varislinear, g.varnz, i, &e, &f, &aie, &aif)) {
      const spmat *ac = obj->acol;
      int32_t refused = 0;
      r = prlog_doubletonsingleton(aie, aif, par, obj, g.sol, stat, g.conislinear, g.varislinear, g.connz, g.varnz,
                                   g.ncilax, g.nciuax, g.lax, g.uax, i, e, f, ac->end[e] - ac->beg[e],
                                   ac->sub + ac->beg[e], ac->val + ac->beg[e], &refused, g.lists);
    }
  }
  return r;
}

}  // namespace

// Works until the lists are empty, an error code comes back or the problem status is decided. The
// lists are both input and output: steps called for one row get them too and may queue further
// rows and variables, which is why the outer loop tests them again after the rows run out.
int32_t checkcon_conpass(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                         int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                         int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Constraints", &t0);
  prslv_stepbegin(obj, par, stat, 27, &t1);
  const passargs g{par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists,
                   buf};
  int32_t r = 0;
  while (r == 0 && stat->prosta == 0 && !prslvlist_isempty(lists)) {
    int32_t j = 0;
    // Variables are handled by way of their rows: a linear column singleton queues its only active
    // row, other variables are just taken off the list. This goes before the rows so that a row is
    // examined with its new singletons known.
    while (prslvlist_popvar(lists, &j)) {
      if (varnz[j] == 1 && varislinear[j]) {
        int32_t row = 0;
        double a = 0;
        prslv_firstactiveentry(obj, j, &row, &a);
        prslvlist_addcon(lists, row);
      }
    }
    int32_t i = 0;
    while (r == 0 && stat->prosta == 0 && prslvlist_popcon(lists, &i)) r = processcon(g, i);
  }
  prslv_stepend(obj, par, stat, 27, &t1);
  prlog_end(par, obj, stat, "Constraints", r, &t0);
  return r;
}

// ---------------------------------------------------------------- column-singleton dual step

int32_t checkcon_singletondual(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                               prslvstat *stat, double a, const spmat *, int32_t *conislinear, int32_t *varislinear,
                               int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax,
                               double *uax, int32_t *gly, int32_t *guy, double *bly, double *buy, double *aly,
                               double *auy, int32_t *changed, int32_t i, int32_t j, prslvlist *lists) {
  // gly and guy name the item that gives the present lower and upper bound of y_i: below m a
  // constraint's slack, m + k for variable k, nil for no bound. bly and buy hold the values, aly
  // and auy the item's coefficient in the row. The six values are shared by all singletons of the
  // row, so each call sees what earlier calls left.
  const int32_t m = obj->numcon, nil = m + obj->numvar, self = m + j;
  const double tolA = par->tolaij, tolS = par->tols;
  *changed = 0;
  // Infeasibility is reported only against a bound whose giver still counts: a constraint, or a
  // variable that is still a singleton. Without this test a bound left by a variable removed
  // meanwhile could condemn a feasible problem.
  auto certain = [&](int32_t item) { return item < m || (item < nil && varnz[item - m] == 1); };
  auto report = [&](double d) {
    return prlog_singletondualinfeas(file, line, par, obj, sol, stat, a, d, *bly, *buy, *aly, *auy, varislinear,
                                     varnz, i, j, *gly, *guy);
  };
  auto removevar = [&](int32_t v, int64_t nz, const int32_t *rows, const double *vals, int32_t atlower) {
    return prlog_removevar(par, obj, sol, stat, 12, v, nz, rows, vals, atlower, 0, conislinear, varislinear, connz,
                           varnz, ncilax, nciuax, lax, uax, lists);
  };
  // Needed for a variable other than j, whose entries have to be fetched from the column matrix;
  // for j itself the single entry (i, a) is at hand.
  auto removecol = [&](int32_t k, int32_t atlower) {
    const spmat *ac = obj->acol;
    return removevar(k, ac->end[k] - ac->beg[k], ac->sub + ac->beg[k], ac->val + ac->beg[k], atlower);
  };
  const int32_t bk = obj->bkx[j];
  int32_t r = 0;
  // An entry at most tolaij in magnitude gives no dual bound, like a fixed or ranged variable.
  if (std::fabs(a) > tolA) {
    // The value of y_i at which the reduced cost cx_j - a y_i is zero. A variable with only a
    // lower bound needs a reduced cost of at least 0: with cx = 6 and a = 2 that gives y_i <= 3,
    // with a = -2 it gives y_i >= -3. With only an upper bound the directions swap.
    const double o = obj->cx[j] / a;
    const double cxj = obj->cx[j];
    auto updatelower = [&]() { *bly = o, *gly = self, *aly = a, *changed = 1; };
    auto updateupper = [&]() { *buy = o, *guy = self, *auy = a, *changed = 1; };
    if (bk == LRX_BK_FR) {
      // y_i must equal o.
      if (*guy != nil && *guy != self && o > *buy + tolS) {
        if (certain(*guy)) r = report(a < 0 ? 1.0 : -1.0);
      } else if (*gly != nil && *gly != self && *bly - tolS > o && certain(*gly)) {
        r = report(a < 0 ? -1.0 : 1.0);
      }
      if (r) return r;
      // If one item already gives both bounds, y_i is pinned by an equality and that item is kept;
      // otherwise j takes over both sides.
      if (stat->prosta == 0 && !(*gly == *guy && *gly != nil)) {
        if (*gly != self && *guy != self) *changed = 1;
        *bly = *buy = o;
        *gly = *guy = self;
        *aly = *auy = a;
      }
    } else if ((bk == LRX_BK_LO && a < 0) || (bk == LRX_BK_UP && a > 0)) {
      // y_i >= o.
      const int32_t lo = bk == LRX_BK_LO;
      // With an upper bound present, o is first compared with it: beyond the tolerance above it
      // the interval is empty, else a better lower bound is taken over at once.
      if (*guy != nil) {
        if (o > *buy + tolS) {
          if (certain(*guy)) r = report(lo ? 1.0 : -1.0);
          if (r) return r;
        } else if (*gly == nil || o > *bly + tolS) {
          updatelower();
        }
      }
      if (stat->prosta == 0 && *gly != self) {
        if (*gly == nil) {
          // The present bound already forces the sign of the reduced cost. With only a lower bound
          // on j, cx = 2 and a = -1, o is -2; if y_i >= 0 holds, the reduced cost 2 + y_i is at
          // least 2, so j goes to its lower bound.
          updatelower();
        } else if (*bly >= o) {
          // j is dominated by the present bound.
          if (prlog_varatbound(par, obj, sol, j, lo)) r = removevar(j, 1, &i, &a, lo);
          if (r) return r;
        } else {
          // Here j gives the stronger bound, so the variable k that gave the old one is the
          // dominated one and can go to its bound.
          if (*gly >= m && varnz[*gly - m] == 1) {
            const int32_t k = *gly - m, bkk = obj->bkx[k];
            // Bounds are stored only by the branches for free and one-sided variables, so any
            // other key here means that the shared state is broken.
            if (bkk == LRX_BK_RA || bkk == LRX_BK_FX) FATAL(obj, "Unexpected ranged");
            const int32_t kl = haslo(bkk);
            if (bkk != LRX_BK_FR && prlog_varatbound(par, obj, sol, k, kl)) {
              r = removecol(k, kl);
              if (r) return r;
              // Once k is removed, its bound must not stay as the reference; clearing the source
              // lets j take its place below.
              if (stat->prosta == 0) *gly = nil;
            }
          }
          if (stat->prosta == 0 && (*gly == nil || o > *bly + tolS)) updatelower();
        }
      }
    } else if ((bk == LRX_BK_LO && a > 0) || (bk == LRX_BK_UP && a < 0)) {
      // y_i <= o.
      const int32_t lo = bk == LRX_BK_LO;
      // Compares on the scale of the reduced cost, a * bly against cx_j, and not on that of y_i.
      // With cx = 2, a = 1 and y_i >= 5 the reduced cost is at most -3, while a variable with only
      // a lower bound needs at least 0.
      if (*gly != nil && certain(*gly) &&
          ((a >= 0 && a * *bly > cxj + tolS) || (a <= 0 && cxj - tolS > a * *bly))) {
        r = report(lo ? 1.0 : -1.0);
        if (r) return r;
      }
      int32_t done = 0;
      if (stat->prosta == 0 && *guy != self) {
        if (*guy == nil) {
          updateupper();
        } else {
          // The reduced cost of j at the upper bound of y_i, which is its extreme value on the
          // side that matters. With cx = 6, a = 2 and buy = 1 it is 4, and any smaller y_i makes
          // it larger, so j sits at its lower bound.
          const double t = cxj - a * *buy;
          const int32_t dom = (lo && a >= 0 && t >= 0) || (!lo && a <= 0 && t <= 0);
          if (dom && prlog_varatbound(par, obj, sol, j, lo)) {
            r = removevar(j, 1, &i, &a, lo);
            if (r) return r;
            done = 1;
          }
          // The upper bound still comes from the row's own slack. The slack's reduced cost is cc_i
          // + y_i; with y_i <= o it is at most s. With cc = 0 and o = -3 it is at most -3, so a
          // row with an upper side is held there and can become an equality.
          if (!done && *guy == i) {
            const double s = obj->cc[i] + o;
            const int32_t K = obj->bkc[i];
            int32_t fix = -1;
            if (s >= 0 && (K == LRX_BK_LO || K == LRX_BK_RA || K == LRX_BK_FX)) *gly = nil, fix = 1;
            else if (s <= 0 && (K == LRX_BK_UP || K == LRX_BK_RA || K == LRX_BK_FX)) *guy = nil, fix = 0;
            if (fix >= 0 && K != LRX_BK_FX && prlog_conatbound(par, obj, sol, i, fix)) {
              r = prlog_fixconatbound(file, line, par, obj, sol, stat, i, fix, lists);
              *changed = r == 0 && stat->prosta == 0;
              if (r) return r;
            }
          } else if (!done && *guy >= m && *guy < nil && varnz[*guy - m] == 1 && *buy >= o &&
                     obj->bkx[*guy - m] != LRX_BK_FR) {
            // The new bound is at least as tight as the one from k, so k is dominated and is tried
            // for removal, as in the lower-bound branch.
            const int32_t k = *guy - m, bkk = obj->bkx[k];
            CHECK(obj, bkk != LRX_BK_RA && bkk != LRX_BK_FX);
            const int32_t kl = haslo(bkk);
            if (prlog_varatbound(par, obj, sol, k, kl)) {
              r = removecol(k, kl);
              if (r) return r;
              if (stat->prosta == 0) *guy = nil;
            }
          }
        }
      }
      // Taken when no upper bound is left or o improves on it by more than tols. done keeps a
      // variable that was just removed from being stored as a source.
      if (!done && stat->prosta == 0 && (*guy == nil || *buy - tolS > o)) {
        CHECK(obj, obj->bkx[j] != LRX_BK_FX);
        updateupper();
      }
    } else if (bk == LRX_BK_RA) {
      // A ranged singleton bounds no dual, but the dual bounds of i can give
      // its reduced cost cx_j - a y_i a sign: beyond the tolerance above 0 it
      // sits at its lower bound at every optimum, below 0 at its upper bound.
      const int32_t glo = a > 0 ? *guy : *gly, ghi = a > 0 ? *gly : *guy;
      // ylo is the end of the y_i interval where the reduced cost is smallest, yhi the one where
      // it is largest; the sign of a decides which is which. With cx = 5, a = 1 and y_i <= 2 the
      // smallest value is 3, so j goes to its lower bound.
      const double ylo = a > 0 ? *buy : *bly, yhi = a > 0 ? *bly : *buy;
      int32_t side = -1;
      if (glo != nil && cxj - a * ylo > tolS) side = 1;
      else if (ghi != nil && cxj - a * yhi < -tolS) side = 0;
      if (side >= 0 && prlog_varatbound(par, obj, sol, j, side)) {
        r = removevar(j, 1, &i, &a, side);
        if (r) return r;
      }
    }
  }
  // A decided problem is signalled through the status, so the code returned here is 0 and callers
  // must test both.
  if (stat->prosta) return 0;
  // The slack's reduced cost has a sign: the constraint becomes an equality at that side.
  if (obj->bkc[i] != LRX_BK_FX) {
    const int32_t K = obj->bkc[i];
    // The bound must come from a variable: the row's own bound only restates the sign condition of
    // its slack and proves nothing new. With cc = 0 and y_i >= 1.5 from a variable, the slack
    // costs at least 1.5 and the row rests on its lower side.
    if (*gly != i && *gly != nil && (K == LRX_BK_LO || K == LRX_BK_RA) && obj->cc[i] + *bly >= -tolS &&
        conislinear[i] && prlog_conatbound(par, obj, sol, i, 1)) {
      r = prlog_fixconatbound(file, line, par, obj, sol, stat, i, 1, lists);
      if (r == 0 && stat->prosta == 0) *changed = 1;
    }
    // Read again because the step above may have made the row an equality, in which case the upper
    // side must not be fixed as well.
    const int32_t K2 = obj->bkc[i];
    if (r == 0 && stat->prosta == 0 && *guy != i && *guy != nil && (K2 == LRX_BK_UP || K2 == LRX_BK_RA) &&
        obj->cc[i] + *buy <= tolS && conislinear[i] && prlog_conatbound(par, obj, sol, i, 0)) {
      r = prlog_fixconatbound(file, line, par, obj, sol, stat, i, 0, lists);
      if (r == 0 && stat->prosta == 0) *changed = 1;
    }
  }
  return r;
}

// ---------------------------------------------------------------- column singletons of one constraint

namespace {

// The dual bounds that constraint i gives by itself.
void owndualbounds(const prslv *obj, int32_t i, int32_t *gly, int32_t *guy, double *bly, double *buy, double *aly,
                   double *auy) {
  // The slack's reduced cost cc_i + y_i must be at least 0 with only a lower side and at most 0
  // with only an upper side; with cc = 2 a lower side gives y_i >= -2. A free row needs exactly 0,
  // so both bounds coincide. Ranged rows and equalities give no bound, as either sign is possible.
  const int32_t nil = obj->numcon + obj->numvar;
  *gly = *guy = nil;
  *bly = -PRSLV_INF, *buy = PRSLV_INF;
  *aly = *auy = -1.0;
  switch (obj->bkc[i]) {
    case LRX_BK_LO: *gly = i, *bly = -obj->cc[i]; break;
    case LRX_BK_UP: *guy = i, *buy = -obj->cc[i]; break;
    case LRX_BK_FR: *gly = *guy = i, *bly = *buy = -obj->cc[i]; break;
    default: break;
  }
}

}  // namespace

// Collects the active linear singletons of row i once and then sweeps over that list: primal
// checks, dual bounds, comparison with the slack, and last a comparison with each other. The list
// js/as is compacted after the steps, so later ones do not meet removed columns.
int32_t checkcon_consingletoncols(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                                  int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                                  int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                                  prslvlist *lists, stkbuf *buf) {
  double t0 = 0.0;
  prslv_stepbegin(obj, par, stat, 26, &t0);
  const int32_t n = obj->numvar;
  auto single = [&](int32_t j) { return varnz[j] == 1 && varislinear[j] && obj->bkx[j] != LRX_BK_FX; };
  // Most rows the constraint pass sees have no singleton column: those end
  // here, without taking the pass's arrays.
  bool any = false;
  for (int64_t p = acolt->beg[i]; p < acolt->end[i] && !any; p++) any = single(acolt->sub[p]);
  if (!any || stat->prosta != 0) {
    prslv_stepend(obj, par, stat, 26, &t0);
    return 0;
  }
  // Room for numvar entries, since in the extreme each variable is a singleton of this row.
  int32_t *js = prslv_take<int32_t>(buf, n);
  double *as = prslv_take<double>(buf, n);
  int32_t cnt = 0, r = 0;
  for (int64_t p = acolt->beg[i]; p < acolt->end[i] && stat->prosta == 0; p++) {
    const int32_t j = acolt->sub[p];
    if (single(j)) js[cnt] = j, as[cnt++] = acolt->val[p];
  }
  int32_t sweep = 0, limit = 1;
  while (cnt > 0 && obj->bkc[i] != LRX_BK_FR && r == 0 && stat->prosta == 0) {
    const int32_t p = cnt;
    int32_t keep = 0;
    // Packs the list in place: keep is never ahead of k, so entries not yet read are not
    // overwritten. An early end of this loop loses the tail of the list, which does no harm
    // because the same conditions leave the sweep right after it.
    for (int32_t k = 0; k < cnt && r == 0 && stat->prosta == 0 && obj->bkc[i] != LRX_BK_FR; k++) {
      const int32_t j = js[k];
      if (varnz[j] != 1) continue;
      r = checkpro_colsingleton(as[k], par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax,
                                nciuax, lax, uax, i, j, lists);
      if (obj->bkx[j] != LRX_BK_FX && varnz[j] == 1) js[keep] = j, as[keep++] = as[k];
    }
    cnt = keep;
    if (r || stat->prosta || obj->bkc[i] == LRX_BK_FR) break;
    int32_t gly = 0, guy = 0;
    double bly = 0, buy = 0, aly = 0, auy = 0;
    // The dual bounds are rebuilt in each sweep from the row alone; kept from the last sweep, they
    // could name variables that have since been fixed or merged.
    owndualbounds(obj, i, &gly, &guy, &bly, &buy, &aly, &auy);
    keep = 0;
    for (int32_t k = 0; k < cnt; k++) {
      const int32_t j = js[k];
      if (r == 0 && stat->prosta == 0 && obj->bkc[i] != LRX_BK_FR && varnz[j] == 1) {
        int32_t changed = 0;
        r = checkcon_singletondual(__FILE__, __LINE__, par, obj, sol, stat, as[k], acolt, conislinear, varislinear,
                                   connz, varnz, ncilax, nciuax, lax, uax, &gly, &guy, &bly, &buy, &aly, &auy,
                                   &changed, i, j, lists);
      }
      if (obj->bkx[j] != LRX_BK_FX && varnz[j] == 1) js[keep] = j, as[keep++] = as[k];
    }
    cnt = keep;
    if (r || stat->prosta || obj->bkc[i] == LRX_BK_FR) break;
    // A variable that gives a dual bound and costs what the slack costs duplicates the slack.
    for (int32_t side = 0; side < 2 && r == 0 && stat->prosta == 0; side++) {
      const int32_t item = side == 0 ? gly : guy;
      const double coef = side == 0 ? aly : auy;
      const int32_t m = obj->numcon, K = obj->bkc[i];
      // Read inside the loop, as the first side may have changed the row. An item below m is the
      // slack itself and one from m + n on is no bound at all; neither has a column to compare.
      if (K == LRX_BK_FR || K == LRX_BK_FX || !conislinear[i] || item < m || item >= m + n) continue;
      const int32_t k = item - m;
      // The bound from k is cx_k / coef and the slack's own is -cc_i, so a sum near 0 means that
      // both price the row alike. With cx = 4, coef = 2 and cc = -2 it is exactly 0.
      if (obj->bkx[k] == LRX_BK_FX || varnz[k] != 1 || std::fabs(obj->cx[k] / coef + obj->cc[i]) > par->tols) continue;
      const spmat *ac = obj->acol;
      r = prlog_dupslack(__FILE__, __LINE__, par, obj, sol, stat, coef, conislinear, varislinear, connz, varnz, ncilax,
                         nciuax, lax, uax, i, k, acolt->end[i] - acolt->beg[i], acolt->sub + acolt->beg[i],
                         acolt->val + acolt->beg[i], ac->end[k] - ac->beg[k], ac->sub + ac->beg[k],
                         ac->val + ac->beg[k], lists);
    }
    if (r || stat->prosta || obj->bkc[i] == LRX_BK_FR) break;
    // The remaining singletons are parallel columns of one row: the duplicate-variable check
    // merges or fixes them. Another sweep runs while the list shrinks faster than it merges.
    keep = 0;
    for (int32_t k = 0; k < cnt; k++)
      if (varnz[js[k]] == 1 && obj->bkx[js[k]] != LRX_BK_FX) js[keep] = js[k], as[keep++] = as[k];
    cnt = keep;
    int32_t q = 0;
    if (cnt > 1) {
      double *dense = prslv_take<double>(buf, n);
      // Only the places named in js are set here, so dense is to be read through js.
      for (int32_t k = 0; k < cnt; k++) dense[js[k]] = as[k];
      r = dupvar_rowsingletons(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                               lax, uax, cnt, js, dense, &q, lists, buf);
      prslv_giveback(buf, &dense);
      if (r || stat->prosta) break;
    }
    // p is the list length at the start of the sweep and q the count answered by the duplicate
    // check. With p = 5, cnt = 4 and q = 1, 3 < 5 raises the limit to 2 and another sweep runs;
    // with p = cnt = 5 and q = 0 the limit stays and the loop ends.
    if (cnt - q < p && q < cnt) limit++;
    if (++sweep >= limit || cnt == 0) break;
  }
  // Given back in the reverse order of taking; dense was already returned before the loop could be
  // left.
  prslv_giveback(buf, &as);
  prslv_giveback(buf, &js);
  prslv_stepend(obj, par, stat, 26, &t0);
  return r;
}

// ---------------------------------------------------------------- implied bounds and relaxation

void checkcon_impliedbounds(const prslvpar *, const prslv *obj, const spmat *acolt, const int32_t *conislinear,
                            const int32_t *, const int32_t *, const int32_t *, const int32_t *ncilax,
                            const int32_t *nciuax, const double *lax, const double *uax, int32_t *lowsrc,
                            int32_t *upsrc, double *impllo, double *implup) {
  // Finds for each variable the tightest bounds that single rows imply, and the row side behind
  // each: source i is the lower side of row i, m + i its upper side. The marker lies above both
  // ranges and means that there is no bound; impllo and implup hold nothing meaningful for such a
  // variable. Among equal values the later row wins.
  const int32_t m = obj->numcon, n = obj->numvar, marker = 2 * (m + n);
  for (int32_t j = 0; j < n; j++) lowsrc[j] = upsrc[j] = marker;
  auto lower = [&](int32_t j, double v, int32_t src) {
    if (lowsrc[j] == marker || v >= impllo[j]) impllo[j] = v, lowsrc[j] = src;
  };
  auto upper = [&](int32_t j, double v, int32_t src) {
    if (upsrc[j] == marker || v <= implup[j]) implup[j] = v, upsrc[j] = src;
  };
  for (int32_t i = 0; i < m; i++) {
    const int32_t K = obj->bkc[i];
    if (!conislinear[i] || K == LRX_BK_FR) continue;
    const int64_t b = acolt->beg[i], e = acolt->end[i];
    // From the upper side each variable is limited by what the others use at least. For 2x + y <=
    // 10 with x >= 1 and y >= 4, lax is 6 and d is 4, so x <= 4/2 + 1 = 3; adding blx takes the
    // variable's own share back out of lax.
    if (hasup(K) && ncilax[i] < 2) {
      const double d = obj->buc[i] - lax[i];
      for (int64_t p = b; p < e; p++) {
        const int32_t j = acolt->sub[p];
        const int32_t bk = obj->bkx[j];
        const double a = acolt->val[p];
        if (bk == LRX_BK_FX || a == 0.0) continue;
        // With one infinite term only the variable that causes it can be bounded, and since lax
        // leaves that term out there is no own share to add back. For x + y <= 10 with x free and
        // y >= 4, x <= 6. Two or more infinite terms bound nothing.
        if (ncilax[i] == 1) {
          if (a < 0 && !hasup(bk)) {
            lower(j, d / a, m + i);
            break;
          }
          if (a > 0 && !haslo(bk)) {
            upper(j, d / a, m + i);
            break;
          }
        } else if (a < 0) {
          lower(j, d / a + obj->bux[j], m + i);
        } else {
          upper(j, d / a + obj->blx[j], m + i);
        }
      }
    }
    // The mirror image with the lower side and the largest activity. For 2x + y >= 8 with x <= 3
    // and y <= 4, uax is 10 and d is -2, so x >= -1 + 3 = 2.
    if (haslo(K) && nciuax[i] < 2) {
      const double d = obj->blc[i] - uax[i];
      for (int64_t p = b; p < e; p++) {
        const int32_t j = acolt->sub[p];
        const int32_t bk = obj->bkx[j];
        const double a = acolt->val[p];
        if (bk == LRX_BK_FX || a == 0.0) continue;
        if (nciuax[i] == 1) {
          if (a < 0 && !haslo(bk)) {
            upper(j, d / a, i);
            break;
          }
          if (a > 0 && !hasup(bk)) {
            lower(j, d / a, i);
            break;
          }
        } else if (a < 0) {
          upper(j, d / a + obj->blx[j], i);
        } else {
          lower(j, d / a + obj->bux[j], i);
        }
      }
    }
  }
}

int32_t checkcon_relaxing(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t phasetwo,
                          int32_t *count, prslvlist *lists, stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Relaxing", &t0);
  prslv_stepbegin(obj, par, stat, 14, &t1);
  *count = 0;
  const int32_t m = obj->numcon, n = obj->numvar, marker = 2 * (m + n);
  const double tolx = par->tolx;
  int32_t r = 0;
  int32_t *lowsrc = prslv_take<int32_t>(buf, n), *upsrc = prslv_take<int32_t>(buf, n);
  double *impllo = prslv_take<double>(buf, n), *implup = prslv_take<double>(buf, n);
  auto implied = [&]() {
    checkcon_impliedbounds(par, obj, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lowsrc,
                           upsrc, impllo, implup);
  };
  implied();
  int32_t k = 0;
  // Counts the implied bounds that beat a variable's own by at least tolx or supply a missing one.
  // If there are none, the tightened activities would equal the given ones, and all the work
  // below, phase two included, is skipped.
  for (int32_t j = 0; j < n; j++) {
    const int32_t bk = obj->bkx[j];
    if (bk == LRX_BK_FX) continue;
    if (lowsrc[j] != marker && (!haslo(bk) || impllo[j] >= obj->blx[j] + tolx)) k++;
    if (upsrc[j] != marker && (!hasup(bk) || implup[j] <= obj->bux[j] - tolx)) k++;
  }
  if (k > 0 && n > 0) {
    int32_t *cl = prslv_take<int32_t>(buf, m), *cu = prslv_take<int32_t>(buf, m);
    double *sl = prslv_take<double>(buf, m), *su = prslv_take<double>(buf, m);
    int32_t *stack = prslv_take<int32_t>(buf, n);
    // Works on copies: the tightened sums rest on implied bounds and must not mix with the
    // activities of the variables' own bounds, which the other steps go on using.
    for (int32_t i = 0; i < m; i++) cl[i] = ncilax[i], cu[i] = nciuax[i], sl[i] = lax[i], su[i] = uax[i];
    // Bars the row side that supplied an implied bound from being judged redundant by that same
    // bound. The marker is at least 2 when n > 0, so the tests for 0 and for at most 1 infinite
    // term below both fail. As each side in use is barred, the sides dropped later do not justify
    // one another in a circle.
    auto mark = [&](int32_t src) {
      if (src < m) cl[src] = marker;
      else cu[src - m] = marker;
    };
    // Tightened activities: the implied bounds replace the variables' own bounds.
    for (int32_t j = 0; j < n; j++) {
      const int32_t bk = obj->bkx[j];
      if (bk == LRX_BK_FX) continue;
      const spmat *ac = obj->acol;
      if (lowsrc[j] != marker) {
        mark(lowsrc[j]);
        if (!haslo(bk) || impllo[j] >= obj->blx[j] + tolx)
          for (int64_t p = ac->beg[j]; p < ac->end[j]; p++) {
            const int32_t rr = ac->sub[p];
            const double a = ac->val[p];
            if (obj->bkc[rr] == LRX_BK_FR || a == 0.0) continue;
            // A lower bound feeds the smallest activity through a positive coefficient and the
            // largest through a negative one; for upper bounds it is the other way round.
            int32_t *cnt = a > 0 ? cl : cu;
            double *sum = a > 0 ? sl : su;
            // A missing bound was counted as an infinite term, so that count drops by one and the
            // whole product is added. An existing bound is already in the sum, so only the
            // difference counts: with a = 2, own bound 1 and implied bound 3 the sum rises by 4.
            if (!haslo(bk)) {
              if (cnt[rr] != marker) cnt[rr]--, sum[rr] += impllo[j] * a;
            } else {
              sum[rr] += a * (impllo[j] - obj->blx[j]);
            }
          }
      }
      if (upsrc[j] != marker) {
        mark(upsrc[j]);
        if (!hasup(bk) || implup[j] <= obj->bux[j] - tolx)
          for (int64_t p = ac->beg[j]; p < ac->end[j]; p++) {
            const int32_t rr = ac->sub[p];
            const double a = ac->val[p];
            if (obj->bkc[rr] == LRX_BK_FR || a == 0.0) continue;
            int32_t *cnt = a > 0 ? cu : cl;
            double *sum = a > 0 ? su : sl;
            if (!hasup(bk)) {
              if (cnt[rr] != marker) cnt[rr]--, sum[rr] += implup[j] * a;
            } else {
              sum[rr] += a * (implup[j] - obj->bux[j]);
            }
          }
      }
    }
    // Redundant constraint sides under the tightened activities.
    for (int32_t u = 0; u < m && r == 0 && stat->prosta == 0; u++) {
      const int32_t K = obj->bkc[u];
      if (K == LRX_BK_FR || K == LRX_BK_FX || !conislinear[u]) continue;
      const int32_t lr = (K == LRX_BK_LO || K == LRX_BK_RA) && cl[u] == 0 && sl[u] >= obj->blc[u] - tolx;
      const int32_t ur = (K == LRX_BK_UP || K == LRX_BK_RA) && cu[u] == 0 && su[u] <= obj->buc[u] + tolx;
      if (!lr && !ur) continue;
      int32_t refused = 0;
      r = prlog_removecon(par, obj, sol, stat, conislinear, varislinear, connz, varnz, u,
                          acolt->end[u] - acolt->beg[u], acolt->sub + acolt->beg[u], acolt->val + acolt->beg[u], lr,
                          ur, &refused, lists);
      if (r == 0 && stat->prosta == 0) ++*count;
    }
    // Column singletons whose bounds the constraint implies: eliminated through it.
    int32_t top = 0;
    // A column enters the stack here when its count is 1, or later when it falls from 2 to 1, so n
    // places suffice as long as counts only fall.
    for (int32_t j = 0; j < n; j++)
      if (varnz[j] == 1 && varislinear[j]) {
        CHECK(obj, obj->bkx[j] != LRX_BK_FX);
        stack[top++] = j;
      }
    while (top > 0 && r == 0 && stat->prosta == 0) {
      const int32_t v = stack[--top];
      if (varnz[v] != 1) continue;
      int32_t i = 0;
      double a = 0;
      prslv_firstactiveentry(obj, v, &i, &a);
      // At least one side must have no more than one infinite term, or the row could not imply any
      // bound of v; a barred side does not pass this test.
      if (!conislinear[i] || !(cl[i] <= 1 || cu[i] <= 1) ||
          !prlog_impliedfree(par, obj, cl, cu, sl, su, a, i, v))
        continue;
      if (obj->bkc[i] != LRX_BK_FX) {
        // With its bounds implied, v acts as a free column, which pins y_i to cx_v / a, and y is
        // then the slack's reduced cost. With cx = 3, a = 1 and cc = 0 it is 3, so the row must
        // rest on its lower side. Only as an equality can the row define v; if the side needed is
        // infinite, v is left alone.
        const double y = obj->cx[v] / a + obj->cc[i];
        int32_t fix = -1;
        if (y >= -par->tols && haslo(obj->bkc[i])) fix = 1;
        else if (y <= par->tols && hasup(obj->bkc[i])) fix = 0;
        if (fix < 0 || !prlog_conatbound(par, obj, sol, i, fix)) continue;
        r = prlog_fixconatbound(__FILE__, __LINE__, par, obj, sol, stat, i, fix, lists);
        if (r || stat->prosta) break;
      }
      int32_t refused = 0;
      r = prlog_eliminatevar(par, obj, sol, stat, conislinear, varislinear, connz, varnz, i, v,
                             acolt->end[i] - acolt->beg[i], acolt->sub + acolt->beg[i], acolt->val + acolt->beg[i], 1,
                             &i, &a, &refused, lists);
      if (r || stat->prosta || refused) continue;
      CHECK(obj, obj->bkc[i] == LRX_BK_FR && obj->bkx[v] == LRX_BK_FX);
      // The row has become free, so each active column in it loses one entry. The counts are
      // lowered here, and a column that falls to one entry goes on the stack for this loop and on
      // the list for later passes.
      varnz[v] = 0;
      for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++) {
        const int32_t o = acolt->sub[p];
        if (o == v || obj->bkx[o] == LRX_BK_FX) continue;
        if (--varnz[o] == 1 && varislinear[o]) {
          stack[top++] = o;
          prslvlist_addvar(lists, o);
        }
      }
    }
    prslv_giveback(buf, &stack);
    prslv_giveback(buf, &su);
    prslv_giveback(buf, &sl);
    prslv_giveback(buf, &cu);
    prslv_giveback(buf, &cl);
    // Phase two: bounds of variables that some constraint implies.
    if (phasetwo && r == 0 && stat->prosta == 0) {
      // Computed again because rows and variables may have gone since the first call, and a bound
      // may not rest on a row that is now free.
      implied();
      for (int32_t u = 0; u < n && r == 0 && stat->prosta == 0; u++) {
        const int32_t bk = obj->bkx[u];
        if (bk == LRX_BK_FX || !varislinear[u] || varnz[u] <= 1) continue;
        // A quick filter by the best implied bounds, so that the walk through the column is made
        // only where a bound can be dropped.
        const int32_t cand = ((bk == LRX_BK_LO || bk == LRX_BK_RA) && lowsrc[u] != marker &&
                              impllo[u] >= obj->blx[u] - tolx) ||
                             ((bk == LRX_BK_UP || bk == LRX_BK_RA) && upsrc[u] != marker &&
                              implup[u] <= obj->bux[u] + tolx);
        if (!cand) continue;
        const spmat *ac = obj->acol;
        int32_t rellow = 0, relupr = 0;
        for (int64_t p = ac->beg[u]; p < ac->end[u]; p++) {
          const int32_t rr = ac->sub[p];
          if (obj->bkc[rr] == LRX_BK_FR || !conislinear[rr]) continue;
          int32_t key = 0;
          double lo = 0, up = 0;
          prlog_impliedbound(par, obj, ncilax, nciuax, lax, uax, ac->val[p], rr, u, &key, &lo, &up);
          if (haslo(bk) && haslo(key) && lo >= obj->blx[u] - tolx) rellow = 1;
          if (hasup(bk) && hasup(key) && up <= obj->bux[u] + tolx) relupr = 1;
          // One row may imply the lower bound and another the upper; the walk ends as soon as each
          // finite bound of the variable is covered.
          if ((rellow || !haslo(bk)) && (relupr || !hasup(bk))) break;
        }
        const double bl = std::fabs(obj->blx[u]), bu = std::fabs(obj->bux[u]);
        // A single bound is dropped only if its magnitude is at least 1e6; smaller ones stay
        // although they are implied.
        if (bk == LRX_BK_LO) rellow = rellow && bl >= 1e6;
        else if (bk == LRX_BK_UP) relupr = relupr && bu >= 1e6;
        else {
          // A range loses a side only if the bound that stays is at most 5 times the dropped one
          // in magnitude, or at most 1. For [0,10] the upper side can go, since 0 stays, but the
          // lower cannot. If both could go, the bound nearer zero stays: [-2,3] keeps -2.
          rellow = rellow && (bu <= 5 * bl || bu <= 1);
          relupr = relupr && (bl <= 5 * bu || bl <= 1);
          if (rellow && relupr) {
            if (bu <= bl) relupr = 0;
            else rellow = 0;
          }
        }
        if (!rellow && !relupr) continue;
        r = prlog_relaxvar(par, obj, sol, stat, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, u,
                           ac->end[u] - ac->beg[u], ac->sub + ac->beg[u], ac->val + ac->beg[u], rellow, relupr,
                           nullptr, lists);
        if (r == 0 && stat->prosta == 0) ++*count;
      }
    }
  }
  prslv_giveback(buf, &implup);
  prslv_giveback(buf, &impllo);
  prslv_giveback(buf, &upsrc);
  prslv_giveback(buf, &lowsrc);
  prslv_stepend(obj, par, stat, 14, &t1);
  prlog_end(par, obj, stat, "Relaxing", r, &t0);
  return r;
}

int32_t checkcon_simplerelax(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *,
                             int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                             int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Simple relax", &t0);
  prslv_stepbegin(obj, par, stat, 13, &t1);
  int32_t r = 0;
  const spmat *ac = obj->acol;
  for (int32_t v = 0; v < obj->numvar && r == 0 && stat->prosta == 0; v++) {
    if (obj->bkx[v] == LRX_BK_FX || obj->bkx[v] == LRX_BK_FR || ac->end[v] == ac->beg[v]) continue;
    for (int64_t p = ac->beg[v]; p < ac->end[v] && r == 0 && stat->prosta == 0; p++) {
      // Read at each entry: once one side is relaxed the variable is no longer ranged and the walk
      // down the column ends. One-sided variables leave at their first entry, so in effect this
      // pass treats ranges only.
      const int32_t bk = obj->bkx[v];
      if (!(bk == LRX_BK_RA || bk == LRX_BK_FX)) break;
      const int32_t rr = ac->sub[p];
      if (!conislinear[rr] || obj->bkc[rr] == LRX_BK_FR) continue;
      int32_t key = 0;
      double lo = 0, up = 0;
      prlog_impliedbound(par, obj, ncilax, nciuax, lax, uax, ac->val[p], rr, v, &key, &lo, &up);
      const int32_t lowred = haslo(key) && lo >= obj->blx[v] - par->tolx;
      const int32_t upred = hasup(key) && up <= obj->bux[v] + par->tolx;
      const double bl = std::fabs(obj->blx[v]), bu = std::fabs(obj->bux[v]);
      // At most one side is chosen per row. If the row implies both, the bound of larger magnitude
      // is dropped: [0,5] becomes x >= 0.
      int32_t rellow = lowred, relupr = 0;
      if (upred) {
        rellow = lowred && bu <= bl;
        relupr = !rellow;
      }
      // Keeps a range if the bound left over would be more than 10 times the dropped one and above
      // 100. For [1,5000] with only the lower bound implied, 10 < 5000 and 5000 > 100, so nothing
      // is relaxed by this row and the next one is tried.
      rellow = rellow && (10 * bl >= bu || bu <= 100);
      relupr = relupr && (10 * bu >= bl || bl <= 100);
      if (!rellow && !relupr) continue;
      if (bk == LRX_BK_FX) break;
      int32_t refused = 0;
      r = prlog_relaxvar(par, obj, sol, stat, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, v,
                         ac->end[v] - ac->beg[v], ac->sub + ac->beg[v], ac->val + ac->beg[v], rellow, relupr,
                         &refused, lists);
    }
  }
  prslv_stepend(obj, par, stat, 13, &t1);
  prlog_end(par, obj, stat, "Simple relax", r, &t0);
  return r;
}
