// Primal pricing: the entering-variable choice of every select method, the
// filling of the candidate list, the recomputation of the maintained column
// set, and the update of the pricing weights after a pivot.
#include <algorithm>
#include <cmath>

#include "cpub/bigint.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

double timestart(sysenv *sys, const simparam *par) {
  double t = 0.0;
  if (par->timing) sysenv_walltime(sys, &t);
  return t;
}

bool attractive(int32_t sk, double d, double t) {
  if (sk == LRX_SK_BAS || sk == LRX_SK_FIX) return false;
  if (sk == LRX_SK_LOW) return d < -t;
  if (sk == LRX_SK_UPR) return d > t;
  return std::fabs(d) > t;
}

bool weighted(int32_t method) { return method != 2 && method != 6; }

// What re-pricing reads: the reduced costs of the phase, keys and weights.
struct Pricing {
  int32_t m, method, phase;
  double t;
  const double *cc, *y1, *d1, *y, *d, *rw, *cw;
  const int32_t *skc, *skx;
  double reduced(int32_t k) const {
    if (k < m) return phase ? cc[k] + y[k] : y1[k];
    return phase ? d[k - m] : d1[k - m];
  }
  int32_t status(int32_t k) const { return k < m ? skc[k] : skx[k - m]; }
  double weight(int32_t k) const { return k < m ? rw[k] : cw[k - m]; }
  double value(int32_t k, double dk) const { return weighted(method) ? dk * dk / weight(k) : std::fabs(dk); }
  // Sets the list value of k, or 0 (k stays listed) when it is not attractive.
  void reprice(usimplex_candlist *cl, int32_t k) const {
    const double dk = reduced(k);
    if (attractive(status(k), dk, t))
      usimplex_candlistset(cl, k, value(k, dk));
    else
      cl->values[k] = 0.0;
  }
};

}  // namespace

void psimplex_updatepricing(sysenv *sys, const simparam *par, int32_t result, int32_t method, simstat *stat,
                            const int32_t *head, double t, double ar, double gamma, ludat *lu, usimplex_candlist *cl,
                            int32_t m, int32_t n, const double *cc, const void *, const spmat *a, int32_t phase,
                            const int32_t *skc, const int32_t *skx, const double *y1, const double *d1,
                            const double *y, const double *d, int32_t *updates, int32_t *taunz, int32_t *tausolves,
                            double *rw, double *cw, int32_t r, int32_t q, int32_t p, int32_t acount, double *alpha,
                            int32_t *alist, int32_t *rhocount, double *rho, int32_t *rholist, int32_t *rhomarks,
                            int32_t prcount, double *prow, int32_t *prlist, int32_t *prmarks, int32_t taucount,
                            double *tau, int32_t *taulist, int32_t fcount, const int32_t *flist,
                            const int32_t *devexmarks, const int32_t *maintmarks, int64_t isize, int32_t *iwork,
                            int64_t dsize, double *dwork) {
  SYSENV_ASSERT(sys, isize >= 0 && dsize >= 0);
  (void)head;
  const Pricing pr{m, method, phase, t, cc, y1, d1, y, d, rw, cw, skc, skx};
  auto clearrho = [&]() {
    for (int32_t k = 0; k < *rhocount; k++) rho[rholist[k]] = 0.0, rhomarks[rholist[k]] = 0;
    *rhocount = 0;
  };
  auto clearprow = [&]() {
    for (int32_t k = 0; k < prcount; k++) prow[prlist[k]] = 0.0, prmarks[prlist[k]] = 0;
  };
  auto clearalpha = [&]() {
    for (int32_t k = 0; k < acount; k++) alpha[alist[k]] = 0.0;
    acount = 0;
  };
  if (!weighted(method)) {
    for (int32_t k = 0; k < *rhocount; k++) pr.reprice(cl, rholist[k]);
    clearrho();
    for (int32_t k = 0; k < prcount; k++) pr.reprice(cl, m + prlist[k]);
    if (r < m) pr.reprice(cl, p);
    for (int32_t k = 0; k < fcount; k++)
      if (flist[k] < m || !prmarks[flist[k] - m]) pr.reprice(cl, flist[k]);
    clearprow();
    return;
  }
  double start = timestart(sys, par);
  if (r != m) ++*updates;
  const bool exact = method == 4 || method == 8, devex = method == 5 || method == 9;
  int32_t tn = 0;  // nonzeros of tau
  if (result != 3 && result != 4) {
    if (exact || devex) clearalpha();
  } else {
    // t_i = rho_i / alpha_r for rows, alpha_rj / alpha_r for columns.
    for (int32_t k = 0; k < *rhocount; k++) rho[rholist[k]] /= ar;
    for (int32_t k = 0; k < prcount; k++) prow[prlist[k]] /= ar;
    auto clamp = [](double w) { return std::min(w, 1e20); };
    auto solvetau = [&]() {
      SYSENV_ASSERT(sys, ludat_isfactored(lu));
      if (acount > 0) {
        const int32_t rc = lubslv_btransparsetol(lu, acount, alpha, alist, &tn, tau, 1e-15, 1e-15, taulist, rhomarks,
                                                 isize, iwork, dsize, dwork);
        SYSENV_ASSERT(sys, rc == 0);
        for (int32_t k = 0; k < tn; k++) rhomarks[taulist[k]] = 0;
      }
      acount = 0;
    };
    double leavingw = (gamma + 1.0) / (ar * ar);
    if (method == 3 || method == 7) {
      auto ase = [&](double w, double ti) {
        const double A = ar * ar * ti * ti;
        return clamp(std::max(w, 1.0 + A) - 2.0 * A + ti * ti * (gamma + 1.0));
      };
      for (int32_t k = 0; k < *rhocount; k++) {
        const int32_t i = rholist[k];
        if (skc[i] == LRX_SK_BAS || skc[i] == LRX_SK_FIX) {
          cl->values[i] = 0.0;
          continue;
        }
        rw[i] = ase(rw[i], rho[i]);
        pr.reprice(cl, i);
      }
      for (int32_t k = 0; k < prcount; k++) {
        const int32_t j = prlist[k];
        cw[j] = ase(cw[j], prow[j]);
        pr.reprice(cl, m + j);
      }
    } else if (exact) {
      // The exact update with tau = B^-T alpha solved with the updated
      // factor: w_j + (gamma + 1) t_j^2 - 2 t_j^2 (gamma - alpha_r) - 2 t_j
      // a_j^T tau, never below 1 + t_j^2.
      SYSENV_ASSERT(sys, isize >= 4 * (int64_t)m && dsize >= 2 * (int64_t)m);
      for (int32_t k = 0; k < *rhocount; k++) rhomarks[rholist[k]] = 0;
      if (prcount < 2)
        clearalpha();
      else
        solvetau();
      auto se = [&](double w, double ti, double si) {
        return clamp(std::max(1.0 + ti * ti, w + (gamma + 1.0) * ti * ti - 2.0 * ti * ti * (gamma - ar) - 2.0 * ti * si));
      };
      for (int32_t k = 0; k < *rhocount; k++) {
        const int32_t i = rholist[k];
        if (rho[i] == 0.0 || skc[i] == LRX_SK_BAS || skc[i] == LRX_SK_FIX) continue;
        rw[i] = se(rw[i], rho[i], tau[i]);
        pr.reprice(cl, i);
      }
      for (int32_t k = 0; k < prcount; k++) {
        const int32_t j = prlist[k];
        if (prow[j] == 0.0 || skx[j] == LRX_SK_BAS || skx[j] == LRX_SK_FIX) continue;
        cw[j] = se(cw[j], prow[j], tn > 0 ? spmat_dotvec(a, j, tau) : 0.0);
        pr.reprice(cl, m + j);
      }
    } else {
      // Devex over the reference framework.
      SYSENV_ASSERT(sys, isize >= (int64_t)m);
      for (int32_t k = 0; k < *rhocount; k++) rhomarks[rholist[k]] = 0;
      const double u = devexmarks[q] ? 0.0 : 1.0, v = devexmarks[p] ? 0.0 : 1.0;
      double S = 0.0;
      int32_t kept = 0;
      for (int32_t k = 0; k < acount; k++) {
        const int32_t pos = alist[k];
        if (pos != r && !devexmarks[head[pos]]) {
          alist[kept++] = pos, S += alpha[pos] * alpha[pos];
        } else {
          alpha[pos] = 0.0;
        }
      }
      acount = kept;
      if (kept > 0) solvetau();
      ++*tausolves;
      *taunz += tn;
      auto dv = [&](double w, double ti, double si) {
        return clamp(std::max(1.0 + u * ti * ti, w - ti * ti * S - 2.0 * ti * si + u * ti * ti - v * ar * ar * ti * ti));
      };
      for (int32_t k = 0; k < *rhocount; k++) {
        const int32_t i = rholist[k];
        if (skc[i] == LRX_SK_BAS || skc[i] == LRX_SK_FIX) continue;
        rw[i] = dv(rw[i], rho[i], tau[i]);
        pr.reprice(cl, i);
      }
      for (int32_t k = 0; k < prcount; k++) {
        const int32_t j = prlist[k];
        const double tj = prow[j];
        const double sj = (tj * tj < 1e-8 || tn == 0) ? 0.0 : spmat_dotvec(a, j, tau);
        cw[j] = dv(cw[j], tj, sj);
        pr.reprice(cl, m + j);
      }
      leavingw = (u + S) / (ar * ar) + 1.0;
    }
    for (int32_t k = 0; k < tn; k++) tau[taulist[k]] = 0.0;
    (void)taucount;
    (p < m ? rw[p] : cw[p - m]) = std::min(leavingw, 1e20);
  }
  usimplex_timerstop(sys, par, stat, stat->kind, 5, start);
  start = timestart(sys, par);
  for (int32_t k = 0; k < fcount; k++) {
    const int32_t v = flist[k];
    if (v < m ? !rhomarks[v] : !prmarks[v - m]) pr.reprice(cl, v);
  }
  if (r < m && (p < m || method < 7 || maintmarks[p - m])) pr.reprice(cl, p);
  usimplex_timerstop(sys, par, stat, stat->kind, 4, start);
  clearrho();
  clearprow();
}
