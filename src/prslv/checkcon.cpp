#include "prslv/checkcon.h"

#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "optimize/optdat.h"
#include "prslv/prlog.h"

void checkcon_singletonentry(prslv *obj, const spmat *acolt, int32_t i, int32_t *j, double *a) {
  SYSENV_ASSERT(obj->sys, acolt != nullptr);
  SYSENV_ASSERT(obj->sys, i >= 0 && i < obj->numcon);
  for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++)
    if (obj->bkx[acolt->sub[p]] != LRX_BK_FX) {
      *j = acolt->sub[p];
      *a = acolt->val[p];
      return;
    }
  spmat_printvec("acolt", acolt, i);
  sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Constraint singleton not found i=%d\n", i);
}

int32_t checkcon_nullstep(const prslvpar *, prslv *, prslvsol *, prslvstat *, const spmat *, int32_t *, int32_t *,
                          int32_t *, int32_t *, int32_t *, int32_t *, double *, double *, prslvlist *, stkbuf *) {
  return 0;
}

namespace {

struct passargs {
  const prslvpar *par;
  prslv *obj;
  prslvsol *sol;
  prslvstat *stat;
  const spmat *acolt;
  int32_t *conislinear, *varislinear, *connz, *varnz, *ncilax, *nciuax;
  double *lax, *uax;
  prslvlist *lists;
};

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
    prlog_impliedbound(par, obj, g.ncilax, g.nciuax, g.lax, g.uax, a, i, j, &key, &lo, &up);
    if (w) {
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
    const double lop = kl && vl ? std::fmax(lo, obj->blx[j]) : kl ? lo : obj->blx[j];
    const double upp = ku && vu ? std::fmin(up, obj->bux[j]) : ku ? up : obj->bux[j];
    if (largestcoef(obj, j) * (upp - lop) > par->tolx) w = u = 0;
  }
  if (w) return 1;
  if (u) return 0;
  return -1;
}

int32_t processcon(const passargs &g, int32_t i) {
  const prslvpar *par = g.par;
  prslv *obj = g.obj;
  prslvstat *stat = g.stat;
  if (obj->bkc[i] == LRX_BK_FR || !g.conislinear[i]) return 0;
  // The column singletons of the constraint join here with the column-singleton step.
  int32_t r = 0;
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
  if (!prlog_coninfeasible(par, obj, stat, g.ncilax, g.nciuax, g.lax, g.uax, i, &side))
    return prlog_coninfeasreport(par, obj, g.sol, stat, g.lax, g.uax, side, nz, cols, vals, i);
  const int32_t K = obj->bkc[i];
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
  if (obj->bkc[i] != LRX_BK_FR && g.connz[i] > 0) {
    const int32_t w = forcingdirection(g, i);
    if (w >= 0) {
      r = prlog_forcingcon(par, obj, g.sol, stat, at, g.conislinear, g.connz, g.varnz, g.ncilax, g.nciuax, g.lax,
                           g.uax, i, w, nullptr, g.lists);
      if (r || stat->prosta) return r;
    }
  }
  // Equalities with two entries, one of them a column singleton, join here with the doubleton step.
  return r;
}

}  // namespace

int32_t checkcon_conpass(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                         int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                         int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Constraints", &t0);
  prslv_stepbegin(obj, par, stat, 27, &t1);
  const passargs g{par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists};
  int32_t r = 0;
  while (r == 0 && stat->prosta == 0 && !prslvlist_isempty(lists)) {
    int32_t j = 0;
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
