// "Check for linear dependencies": the detection covers the equality rows that may be reduced with
// columns of A and reports the rows whose slack stays basic, each with the right-hand side the other
// rows imply for it. A row that agrees with that value is redundant; one that does not, confirmed
// through a fresh factorization of the detection's basis, gives a Farkas certificate.
#include "prslv/linblk.h"

#include <cmath>
#include <initializer_list>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "math/lindep.h"
#include "optimize/optdat.h"
#include "prslv/prlog.h"
#include "prslv/reduce.h"

namespace {

// y' a_j over the live rows of column j.
double coldot(const prslv *obj, int32_t j, const double *y) {
  const spmat *a = obj->acol;
  double s = 0.0;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++) s += a->val[p] * y[a->sub[p]];
  return s;
}

// The certificate y = z in both solutions of the record.
void certificate(prslv *obj, prslvsol *sol, const int32_t *varislinear, const double *z) {
  const int32_t m = obj->numcon, n = obj->numvar;
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    const int32_t itr = b == &sol->itr;
    b->prosta = LRX_PRO_STA_PRIM_INFEAS;
    b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
    for (int32_t k = 0; k < m; k++) {
      const double y = z[k];
      b->y[k] = y;
      b->xc[k] = 0.0;
      const int32_t bk = obj->bkc[k];
      b->skc[k] = !itr ? LRX_SK_BAS
                  : bk == LRX_BK_FX ? LRX_SK_FIX
                  : bk == LRX_BK_UP ? LRX_SK_UPR
                  : bk == LRX_BK_FR ? LRX_SK_SUPBAS
                                    : LRX_SK_LOW;
      b->slc[k] = b->suc[k] = 0.0;
      if (!itr || bk == LRX_BK_FX) y >= 0 ? (void)(b->slc[k] = y) : (void)(b->suc[k] = -y);
    }
    for (int32_t j = 0; j < n; j++) {
      const double s = -coldot(obj, j, z);
      b->xx[j] = itr ? prlog_certvarvalue(obj, j, varislinear) : 0.0;
      b->slx[j] = b->sux[j] = 0.0;
      if (itr && b->snx) b->snx[j] = 0.0;
      switch (obj->bkx[j]) {
        case LRX_BK_FX:
          // Emptied before the detection: s is 0 unless entries were left.
          b->skx[j] = LRX_SK_FIX;
          if (itr) b->slx[j] = std::fmax(s, 0.0), b->sux[j] = std::fmax(-s, 0.0);
          break;
        case LRX_BK_RA:
          if (s > 0 || (itr && s == 0)) b->skx[j] = LRX_SK_LOW, b->slx[j] = s;
          else b->skx[j] = LRX_SK_UPR, b->sux[j] = -s;
          break;
        case LRX_BK_LO: b->skx[j] = LRX_SK_LOW, b->slx[j] = s; break;
        case LRX_BK_UP: b->skx[j] = LRX_SK_UPR, b->sux[j] = -s; break;
        default: b->skx[j] = LRX_SK_SUPBAS; break;
      }
    }
  }
}

}  // namespace

void linblk_worksize(const prslv *obj, int64_t *bytes) {
  int64_t s = 0;
  lindep_worksize(obj->numcon, obj->numvar, &s);
  *bytes = 44 * (int64_t)obj->numcon + s + 1024;
}

int32_t linblk_check(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                     int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, prslvlist *lists,
                     stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check for linear dependencies", &t0);
  prslv_stepbegin(obj, par, stat, 4, &t1);
  stat->numlindeprun++;
  const int32_t m = obj->numcon, n = obj->numvar;
  sysenv *sys = obj->sys;
  int32_t r = 0;
  if (m > 0) {
    spmat *at = const_cast<spmat *>(acolt);
    int32_t *basis = prslv_take<int32_t>(buf, m);
    int32_t *conmark = prslv_take<int32_t>(buf, m);
    int32_t *deplist = prslv_take<int32_t>(buf, m);
    int32_t *consistent = prslv_take<int32_t>(buf, m);
    double *rhs = prslv_take<double>(buf, m);
    double *bv = prslv_take<double>(buf, m);
    int64_t total = 0;
    reduce_cleancols(obj, 0, varnz, &total, buf);
    reduce_cleanrows(obj, 0, at, connz, &total, buf);
    for (int32_t i = 0; i < m; i++) {
      const int32_t eq = conislinear[i] && obj->bkc[i] == LRX_BK_FX;
      conmark[i] = eq ? 0 : 1;
      rhs[i] = eq ? obj->blc[i] : 0.0;
      consistent[i] = 0;
    }
    lindepparam lp;
    lindep_setdefaults(&lp);
    lp.log = par->loglevel > 3 ? 10 : 0;
    lp.tolaij = par->tolaij;
    lp.tolcrash = 1e-7;
    lp.tolreldep = par->tolrellindep;
    lp.wrkabs = par->lindepabswork;
    lp.wrkrel = par->lindeprelwork;
    lindepstat ls{};
    int32_t ndep = 0;
    int32_t st = lindep(sys, &lp, &ls, m, n, at, obj->acol, rhs, conmark, basis, &ndep, deplist, bv, nullptr, nullptr,
                        buf);
    int32_t test = 0;
    if (st == 1 || st == 10 || st == 26 || st == 32)
      prlog_printf(par, obj, 1, "The linear dependency checker was terminated prematurely. resp: %d \n", st);
    if (st == 0 || st == 26 || st == 32) test = 1, st = 0;
    else if (st == 9 || st == 10) st = 0;
    r = st;
    if (test) {
      prlog_printf(par, obj, 1, "Number of linearly dependent constraints: %d\n", ndep);
      ludat *lu = nullptr;
      int32_t factored = 0, premature = 0;
      // The detection's basis, factored once for the inconsistency tests and the dual update.
      auto factor = [&]() {
        factored = 1;
        const int32_t c = ludat_create(sys, m, m, &lu);
        if (c) {
          lu = nullptr;
          return c == LU_NOMEMORY ? 1 : 12;
        }
        int32_t nart = 0;
        const int32_t f = lindep_refactor(sys, par->loglevel, 1, 0, m, n, obj->acol, conmark, basis, lu, &nart, buf);
        if (f == 26) prlog_printf(par, obj, 1, "Singular basis on infeasible problem.\n");
        if (f) ludat_destroy(&lu);
        return f;
      };
      for (int32_t q = 0; q < ndep && r == 0 && stat->prosta == 0; q++) {
        const int32_t i = deplist[q];
        double amax = 0.0;
        for (int64_t p = at->beg[i]; p < at->end[i]; p++) amax = std::fmax(amax, std::fabs(at->val[p]));
        const double thr = std::fmax(std::fmax(amax, std::fabs(rhs[i])) * par->tolrellindep, par->tolabslindep);
        if (std::fabs(bv[i] - rhs[i]) <= thr) {
          consistent[i] = 1;
          continue;
        }
        // The other rows contradict row i: confirm with the basis of the detection. When that is
        // not possible the row stays, and so do the rows not yet tested.
        if (!factored) {
          const int32_t f = factor();
          if (f) {
            r = f == 26 ? 0 : f;
            premature = 1;
            break;
          }
        }
        if (!lu || basis[i] != i) {
          premature = 1;
          break;
        }
        double *y = prslv_take<double>(buf, m);
        double *z = prslv_take<double>(buf, m);
        for (int32_t k = 0; k < m; k++) y[k] = 0.0;
        y[i] = (obj->blc[i] + obj->buc[i]) / 2 >= bv[i] ? -1.0 : 1.0;
        r = lubslv_btrandense(lu, y, z);
        double t = 0.0;
        for (int32_t k = 0; k < m; k++)
          if (obj->bkc[k] != LRX_BK_FR && z[k] != 0.0) t += 0.5 * z[k] * (obj->blc[k] + obj->buc[k]);
        if (r == 0 && std::fabs(t) > thr) {
          if (sol) certificate(obj, sol, varislinear, z);
          stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
        } else if (r == 0) {
          consistent[i] = 1;
        }
        prslv_giveback(buf, &z);
        prslv_giveback(buf, &y);
      }
      prslvsolblock *b = sol && sol->itr.wanted ? &sol->itr : nullptr;
      if (r == 0 && stat->prosta == 0 && !premature && par->updatedual && b && (factored || factor() == 0) && lu) {
        // Row i = -sum of z_k row k over the others, with B'z = -e_i: y - y_i z keeps A'y and
        // leaves y_i at 0; the bound duals of the equalities follow slc - suc = y + cc.
        double *x = prslv_take<double>(buf, m);
        double *z = prslv_take<double>(buf, m);
        for (int32_t q = 0; q < ndep && r == 0; q++) {
          const int32_t i = deplist[q];
          if (!consistent[i] || basis[i] != i || b->y[i] == 0.0) continue;
          for (int32_t k = 0; k < m; k++) x[k] = 0.0;
          x[i] = -1.0;
          r = lubslv_btrandense(lu, x, z);
          if (r) break;
          const double yi = b->y[i];
          for (int32_t k = 0; k < m; k++) {
            if (z[k] == 0.0 || obj->bkc[k] == LRX_BK_FR) continue;
            b->y[k] -= yi * z[k];
            if (obj->bkc[k] == LRX_BK_FX) {
              const double v = b->y[k] + obj->cc[k];
              b->slc[k] = std::fmax(v, 0.0);
              b->suc[k] = std::fmax(-v, 0.0);
            }
          }
          b->y[i] = 0.0;
        }
        prslv_giveback(buf, &z);
        prslv_giveback(buf, &x);
      }
      if (lu) ludat_destroy(&lu);
      for (int32_t q = 0; q < ndep && r == 0 && stat->prosta == 0; q++) {
        const int32_t i = deplist[q];
        if (!consistent[i]) continue;
        int32_t refused = 0;
        r = prlog_removecon(par, obj, sol, stat, conislinear, varislinear, connz, varnz, i, at->end[i] - at->beg[i],
                            at->sub + at->beg[i], at->val + at->beg[i], 1, 1, &refused, lists);
        if (r == 0 && stat->prosta == 0 && obj->bkc[i] == LRX_BK_FR) stat->numlindep++;
      }
    }
    prslv_giveback(buf, &bv);
    prslv_giveback(buf, &rhs);
    prslv_giveback(buf, &consistent);
    prslv_giveback(buf, &deplist);
    prslv_giveback(buf, &conmark);
    prslv_giveback(buf, &basis);
  }
  prslv_stepend(obj, par, stat, 4, &t1);
  prlog_end(par, obj, stat, "Check for linear dependencies", r, &t0);
  return r;
}
