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

// Returns 0 without reading the clock when timing is off. The value is handed to
// usimplex_timerstop with the same par, so the two calls have to be kept as a pair.
double timestart(sysenv *sys, const simparam *par) {
  double t = 0.0;
  if (par->timing) sysenv_walltime(sys, &t);
  return t;
}

// Tests whether moving the variable can improve the objective of the phase. At a lower bound it
// can only rise, which needs d < -t; at an upper bound it can only fall, which needs d > t; the
// remaining statuses may move either way. Basic and fixed variables never pass. With t = 1e-6, d =
// -0.5 passes at a lower bound and fails at an upper one.
bool attractive(int32_t sk, double d, double t) {
  if (sk == LRX_SK_BAS || sk == LRX_SK_FIX) return false;
  if (sk == LRX_SK_LOW) return d < -t;
  if (sk == LRX_SK_UPR) return d > t;
  return std::fabs(d) > t;
}

// Methods 2 and 6 rank candidates by |d| alone; the other methods priced through the list value
// divide d squared by a weight.
bool weighted(int32_t method) { return method != 2 && method != 6; }

// What re-pricing reads: the reduced costs of the phase, keys and weights.
struct Pricing {
  // Rows and columns share one index: k below m is row k, and k from m on is column k - m. A
  // nonzero phase selects the true-cost data (cc, y, d), phase 0 the phase-one data (y1, d1).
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
  // A reduced cost of -3 with weight 4 gives 9 / 4 = 2.25, and 3 in an unweighted method. Weights
  // have to stay positive for this order to mean anything.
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

// Brings the weights and the candidate list in step with a finished iteration. Rows are found
// through the pattern of rho, columns through that of prow, and flist names further variables to
// price again. r == m means that no basis position was exchanged. On return rho, prow and their
// marks are zero again, and the exact and devex methods have also used up alpha.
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
    // Clearing rho zeroes rhomarks too, so the flist loop below tests prmarks alone and may price
    // a row twice, which gives the same value. The prow marks must last until that loop is done,
    // hence clearprow comes after it.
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
  // No weight changes unless the basis did (result 3 or 4). The exact and devex methods still
  // empty alpha here, because they take it over; the other methods leave it as it was passed in.
  if (result != 3 && result != 4) {
    if (exact || devex) clearalpha();
  } else {
    // t_i = rho_i / alpha_r for rows, alpha_rj / alpha_r for columns.
    for (int32_t k = 0; k < *rhocount; k++) rho[rholist[k]] /= ar;
    for (int32_t k = 0; k < prcount; k++) prow[prlist[k]] /= ar;
    auto clamp = [](double w) { return std::min(w, 1e20); };
    // The solve borrows rhomarks as its mark array. The callers therefore zero the marks of rho
    // first, and the marks on the pattern of tau are zeroed afterwards. tn stays 0 when alpha is
    // empty, and tau then counts as zero.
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
    // The weight the leaving variable p gets as a nonbasic. It is stored after the update loops,
    // so it replaces anything they wrote for p. With gamma = 3 and ar = 2 it is 4 / 4 = 1. Devex
    // puts its own value in its place.
    double leavingw = (gamma + 1.0) / (ar * ar);
    if (method == 3 || method == 7) {
      // An update that needs no tau. ti is already divided by ar, so A is the square of the
      // undivided pivot row entry. With w = 1, ar = 2, ti = 0.5 and gamma = 3, A is 1 and the
      // result is max(1, 2) - 2 + 0.25 * 4 = 1.
      auto ase = [&](double w, double ti) {
        const double A = ar * ar * ti * ti;
        return clamp(std::max(w, 1.0 + A) - 2.0 * A + ti * ti * (gamma + 1.0));
      };
      for (int32_t k = 0; k < *rhocount; k++) {
        const int32_t i = rholist[k];
        // Such a row cannot enter. Its value becomes 0 but the list is not touched, since removing
        // entries is left to the selection.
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
      // With fewer than two pivot row entries the solve is skipped; tau stays zero and the tau
      // term drops out of the formula for rows and columns alike.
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
      // Marked variables count 0 and unmarked ones 1, so a variable adds to the weights just when
      // its mark is not set. u stands for the entering variable, v for the leaving one.
      const double u = devexmarks[q] ? 0.0 : 1.0, v = devexmarks[p] ? 0.0 : 1.0;
      double S = 0.0;
      int32_t kept = 0;
      // Keeps the entries of alpha whose basic variable is unmarked, leaving out position r, and
      // sums their squares in S. The list is packed in place and dropped entries are zeroed, so
      // the solve sees exactly the part that S measures.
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
      // The floor 1 + u * ti^2 keeps a weight from sinking below 1 when the subtracted terms
      // cancel it. With w = 2, ti = 0.5, S = 3, si = 0, u = 1 and v = 0 the value is 2 - 0.75 +
      // 0.25 = 1.5, above the floor of 1.25.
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
        // For |tj| under 1e-4 the tau term is taken as 0, which saves the dot product for a column
        // whose weight hardly moves.
        const double sj = (tj * tj < 1e-8 || tn == 0) ? 0.0 : spmat_dotvec(a, j, tau);
        cw[j] = dv(cw[j], tj, sj);
        pr.reprice(cl, m + j);
      }
      // With u = 1, S = 3 and ar = 2 the leaving variable gets 4 / 4 + 1 = 2.
      leavingw = (u + S) / (ar * ar) + 1.0;
    }
    // tau is handed back all zero by walking its pattern; an entry left behind would enter the dot
    // products of a later update.
    for (int32_t k = 0; k < tn; k++) tau[taulist[k]] = 0.0;
    (void)taucount;
    (p < m ? rw[p] : cw[p - m]) = std::min(leavingw, 1e20);
  }
  usimplex_timerstop(sys, par, stat, stat->kind, 5, start);
  start = timestart(sys, par);
  for (int32_t k = 0; k < fcount; k++) {
    const int32_t v = flist[k];
    // Skips what the loops above have priced already. After a devex or exact update rhomarks is
    // zero, so listed rows are priced once more there, with the same outcome.
    if (v < m ? !rhomarks[v] : !prmarks[v - m]) pr.reprice(cl, v);
  }
  // In methods 7 to 9 a leaving column outside the maintained set must stay off the list, because
  // its reduced cost is not kept up to date there.
  if (r < m && (p < m || method < 7 || maintmarks[p - m])) pr.reprice(cl, p);
  usimplex_timerstop(sys, par, stat, stat->kind, 4, start);
  // The marks are tested just above, so the clearing has to come last.
  clearrho();
  clearprow();
}

namespace {

// The problem data pricing reads, gathered once per call.
struct Select {
  sysenv *sys;
  const simparam *par;
  simstat *stat;
  int32_t method, m, n, phase;
  double t;
  usimplex_candlist *cl;
  const double *cc, *c;
  const spmat *a;
  const int32_t *bkx, *skc, *skx;
  const double *y1, *d1, *xc, *xx, *y, *d, *rw, *cw;
  int32_t iter() const { return stat->counters[stat->kind][PSIMPLEX_CNT_ITER]; }
  int32_t status(int32_t k) const { return k < m ? skc[k] : skx[k - m]; }
  // The reduced cost of the phase from the duals (columns by a dot product).
  double fresh(int32_t k, uint64_t *work) const {
    if (k < m) {
      if (work) ++*work;
      return phase ? cc[k] + y[k] : y1[k];
    }
    // In phase 0 the column has no cost term of its own and its reduced cost is -a_j^T y1. The
    // work count grows by the nonzeros read, and a null work pointer turns counting off.
    const int32_t j = k - m;
    if (work) *work += (uint64_t)(a->end[j] - a->beg[j]);
    const double v = spmat_dotvec(a, j, phase ? y : y1);
    return phase ? c[j] - v : -v;
  }
  // The maintained reduced cost of the phase.
  double kept(int32_t k) const {
    if (k < m) return phase ? cc[k] + y[k] : y1[k];
    return phase ? d[k - m] : d1[k - m];
  }
  double listvalue(int32_t k, double dk) const {
    if (!weighted(method)) return std::fabs(dk);
    return dk * dk / (k < m ? rw[k] : cw[k - m]);
  }
};

// Sample sizes of the list selection by the density of the LU factors:
// min(max(L / div, low), frac * domain, high) per density band, else
// min(L, 40000); at most cap * domain.
struct SampleBand {
  double rho, div;
  int64_t low;
  double frac;
  int64_t high;
};
const SampleBand restrictedsample[4] = {
    {1.5, 10, 500, 0.4, 1000}, {2, 7, 1000, 0.5, 2000}, {3, 5, 2500, 0.6, 8000}, {5, 3, 5000, 0.7, 15000}};
const SampleBand fullsample[4] = {
    {1.5, 60, 1000, 0.1, 3000}, {2, 10, 2000, 0.2, 5000}, {3, 6, 3000, 0.4, 10000}, {5, 3, 5000, 0.5, 20000}};
// With L = 30000, rho = 1.8 and a restricted domain of 50000 the second band applies: 30000 / 7 =
// 4285, cut to the band's upper limit of 2000. The lower limit may be undercut by the domain
// share. The caller then limits the size to the list length and raises it to at least 10.
int64_t samplesize(const SampleBand (&bands)[4], double rho, int32_t L, int64_t domain, double cap) {
  int64_t size = std::min<int64_t>(L, 40000);
  for (const SampleBand &b : bands)
    if (rho < b.rho) {
      size = std::min<int64_t>({std::max<int64_t>((int64_t)(L / b.div), b.low), (int64_t)(b.frac * domain), b.high});
      break;
    }
  return std::min<int64_t>(size, (int64_t)(cap * domain));
}

}  // namespace

// Prices all rows and columns afresh, then rebuilds the maintained set: it picks a target size,
// forces in the columns that must be present, drops or adds others at need, and refills the list
// from the rows and the new set. On entry maintmarks has to agree with the first *maintsize
// entries of maintlist; on return maintlist is a permutation of all n columns with the members
// first.
void psimplex_selectrecompute(sysenv *sys, const simparam *par, int32_t method, simstat *stat, usimplex_candlist *cl,
                              int32_t m, double t, int32_t n, const double *cc, const double *c, const spmat *a,
                              spmat *rc, int64_t *nz, const int32_t *bkx, int32_t *pendcount, int32_t *pendlist,
                              int32_t *pendmarks, int32_t phase, const int32_t *skc, const int32_t *skx,
                              const double *y1, double *d1, const double *y, double *d, ludat *lu, double *rw,
                              double *cw, int32_t *restrictsel, int32_t *maintsize, int32_t *maintlist,
                              int32_t *maintmarks, int32_t *stamps, int32_t startiter) {
  if (method < 6 || method > 9) sysenv_fatalerror(sys, __FILE__, __LINE__, "select_method: %d", method);
  usimplex_candlistclear(cl);
  const Select s{sys, par, stat, method, m, n, phase, t, cl, cc, c, a, bkx, skc, skx, y1, d1, nullptr, nullptr,
                 y, d, rw, cw};
  const int32_t iter = s.iter(), T = m + n;
  auto clearpending = [&]() {
    for (int32_t k = 0; k < *pendcount; k++) pendmarks[pendlist[k]] = 0;
    *pendcount = 0;
  };
  // Full pricing, the column reduced costs of the phase recomputed.
  for (int32_t i = 0; i < m; i++) {
    const double di = s.kept(i);
    if (attractive(skc[i], di, t)) usimplex_candlistset(cl, i, s.listvalue(i, di));
  }
  double *dd = phase ? d : d1;
  for (int32_t j = 0; j < n; j++) {
    // Written for members and non-members alike, so the column reduced costs of the phase are
    // current for the whole model when the set is chosen.
    dd[j] = s.fresh(m + j, nullptr);
    if (attractive(skx[j], dd[j], t)) {
      // The stamp records when a column was last attractive or sampled. The drop and add passes
      // below read it as an age.
      stamps[j] = iter;
      usimplex_candlistset(cl, m + j, s.listvalue(m + j, dd[j]));
    }
  }
  int32_t &size = *maintsize;
  if (cl->count == 0) {
    // Nothing is attractive, so the set is emptied. The caller sees a list count of 0 and can take
    // that as no candidate, since this was a full pricing.
    for (int32_t k = 0; k < size; k++) maintmarks[maintlist[k]] = 0;
    size = 0;
    psimplex_buildrowcopy(sys, stat, par, m, n, a, rc, nz, skx, 1, 0, maintlist);
    clearpending();
  } else {
    const int32_t L = cl->count;
    int32_t nzl = 0, nzu = 0;
    ludat_getnzstat(lu, &nzl, &nzu);
    // Factor nonzeros per row: 30000 nonzeros with m = 10000 give 3. The denser the factors, the
    // larger the set chosen below.
    const double rho = m > 0 ? (double)(nzl + nzu) / m : 0.0;
    const int64_t N = std::max(L, 100);
    // The number of members wanted besides newly forced ones. With L = 1200, T = 100000 and rho =
    // 1.2 it is min(max(20, 2000), 6000, 10000) = 2000, and *restrictsel = 30 then doubles it to
    // 4000.
    int64_t target;
    if (rho < 1.5)
      target = std::min<int64_t>({std::max<int64_t>(L / 60, 2000), 5 * N, (int64_t)(0.1 * T)});
    else if (rho < 2)
      target = std::min<int64_t>({std::max<int64_t>(L / 10, 3000), 10 * N, (int64_t)(0.2 * T)});
    else if (rho < 3)
      target = std::min<int64_t>({std::max<int64_t>(L / 6, 4000), 30 * N, (int64_t)(0.4 * T)});
    else if (rho < 5)
      target = std::min<int64_t>({std::max<int64_t>(L / 3, 8000), 50 * N, (int64_t)(0.5 * T)});
    else
      target = std::max(L, 500);
    // Values from 40 to 50 leave the target as it is.
    const int32_t P = *restrictsel;
    if (P < 40)
      target *= 2;
    else if (P > 50 && P <= 80)
      target = (int64_t)(0.4 * (double)target);
    else if (P > 80)
      target = (int64_t)(0.8 * (double)target);
    target = std::max<int64_t>(target, 20);
    // The size of the set at the last rebuild. When pivot row work outweighs the rho work at least
    // tenfold, the target becomes a fraction of that size: with last = 8000 and W = 25 X it is
    // 8000 / 5 = 1600.
    const int32_t last = stat->primalmemo[1];
    if (iter - startiter > 10 && last > 0) {
      const double X = std::max(bigint_todouble(&stat->work[PSIMPLEX_WORK_RHO]), (double)(m / 10));
      const double W = bigint_todouble(&stat->work[PSIMPLEX_WORK_PIVOTROW]);
      if (W >= 50 * X)
        target = std::max(last / 10, 500);
      else if (W >= 20 * X)
        target = std::max(last / 5, 500);
      else if (W >= 15 * X)
        target = std::max(last / 3, 500);
      else if (W >= 10 * X)
        target = std::max(last / 2, 500);
    }
    // A rebuild within 500 iterations of the last one asks for at least twice the old size,
    // limited to half the columns. This overrides the cut above: with last = 8000 the 1600 becomes
    // 16000 when n is large enough.
    if (last > 0 && iter - stat->primalmemo[0] < 500)
      target = (int64_t)std::min((double)std::max<int64_t>(target, 2 * (int64_t)last), 0.5 * n);
    // Applied again because half of a small n can fall below 20.
    target = std::max<int64_t>(target, 20);
    // Forced members: the listed columns; free nonbasic columns with the
    // true costs; in phase one the nonbasic singletons and superbasics.
    int32_t forced = 0;
    // A column that is already a member keeps its weight; a new one starts again at 1 plus a
    // random part, which also breaks ties among the newcomers.
    auto force = [&](int32_t j) {
      if (maintmarks[j]) return;
      maintmarks[j] = 1, maintlist[size++] = j, forced++;
      cw[j] = 1.0 + usimplex_rand(&stat->seed);
    };
    for (int32_t k = 0; k < cl->count; k++)
      if (cl->list[k] >= m) force(cl->list[k] - m);
    for (int32_t j = 0; j < n; j++) {
      if (skx[j] == LRX_SK_BAS) continue;
      if (phase ? bkx[j] == LRX_BK_FR : (a->end[j] - a->beg[j] == 1 || skx[j] == LRX_SK_SUPBAS)) force(j);
    }
    // forced counts just the new members, so size exceeds K exactly when the old set was larger
    // than the target. An old set of 2500 with target 2000 and 300 forced gives 2800 against 2300,
    // and 500 should go.
    const int64_t K = target + forced;
    // These exceptions hold in all three drop passes, so the set may stay above K.
    auto droppable = [&](int32_t j) {
      return skx[j] != LRX_SK_SUPBAS && (phase || a->end[j] - a->beg[j] != 1);
    };
    auto compact = [&]() {
      int32_t w = 0;
      for (int32_t k = 0; k < size; k++)
        if (maintmarks[maintlist[k]]) maintlist[w++] = maintlist[k];
      size = w;
      for (int32_t k = 0; k < size; k++) SYSENV_ASSERT(sys, maintmarks[maintlist[k]]);
    };
    if (size > K) {
      int32_t live = size;
      for (int32_t k = 0; k < size && live > K; k++) {
        // The first pass drops members neither attractive nor sampled for more than 10 iterations.
        // Columns found attractive above carry the current stamp and survive it.
        const int32_t j = maintlist[k];
        if (droppable(j) && stamps[j] < iter - 10) maintmarks[j] = 0, live--;
      }
      if (live > K) {
        double sum = 0.0;
        int32_t cnt = 0;
        for (int32_t k = 0; k < cl->count; k++)
          if (cl->values[cl->list[k]] != 0.0) sum += cl->values[cl->list[k]], cnt++;
        // The second pass drops listed members worth less than the mean of the nonzero list
        // values, or less than t if there are none.
        const double Y = cnt ? sum / cnt : t;
        for (int32_t k = 0; k < size; k++) {
          const int32_t j = maintlist[k];
          if (maintmarks[j] && droppable(j) && cl->marks[m + j] && cl->values[m + j] < Y) maintmarks[j] = 0, live--;
        }
      }
      if (live > K) {
        // The third pass keeps a member with chance p. With K = 2300 and live = 2800, p is 2301 /
        // 2801, about 0.82. It is a single sweep, so it may end before K is reached.
        const double p = (double)(K + 1) / (double)(live + 1);
        for (int32_t k = 0; k < size && live > K; k++) {
          const int32_t j = maintlist[k];
          if (maintmarks[j] && droppable(j) && usimplex_rand(&stat->seed) > p) maintmarks[j] = 0, live--;
        }
      }
      // The passes only cleared marks; maintlist agrees with maintmarks again after this.
      compact();
    }
    if (size < K && n > 0) {
      auto add = [&](int32_t j) { maintmarks[j] = 1, maintlist[size++] = j; };
      // Both add passes go round the columns from a random start, so low indices are not favoured.
      // The min guards against a product that rounds up to n. The first takes columns whose stamp
      // is older than 500 iterations, and superbasics.
      int32_t s0 = std::min((int32_t)(usimplex_rand(&stat->seed) * n), n - 1);
      for (int32_t q = 0; q < n && size < K; q++) {
        const int32_t j = (s0 + q) % n;
        if (bkx[j] != LRX_BK_FX && !maintmarks[j] && (skx[j] == LRX_SK_SUPBAS || stamps[j] < iter - 500)) add(j);
      }
      s0 = std::min((int32_t)(usimplex_rand(&stat->seed) * n), n - 1);
      for (int32_t q = 0; q < n && size < K; q++) {
        const int32_t j = (s0 + q) % n;
        if (bkx[j] == LRX_BK_FX || maintmarks[j]) continue;
        // The chance of being taken falls as the set fills: with size = 1000 and K = 2300 it is
        // about 1 - 0.435 = 0.565.
        if (skx[j] == LRX_SK_SUPBAS || usimplex_rand(&stat->seed) > (double)(size + 1) / (double)(K + 1)) add(j);
      }
    }
    // Refill from the reduced costs of the phase.
    usimplex_candlistclear(cl);
    for (int32_t i = 0; i < m; i++) {
      const double di = s.kept(i);
      if (attractive(skc[i], di, t)) usimplex_candlistset(cl, i, s.listvalue(i, di));
    }
    // Columns just dropped must not remain on the list. dd still holds the values of the full
    // pricing, so no dot product is repeated.
    for (int32_t k = 0; k < size; k++) {
      const int32_t j = maintlist[k];
      if (attractive(skx[j], dd[j], t)) usimplex_candlistset(cl, m + j, s.listvalue(m + j, dd[j]));
    }
    psimplex_buildrowcopy(sys, stat, par, m, n, a, rc, nz, skx, 1, size, maintlist);
    clearpending();
  }
  // Members first, then every other column in increasing order.
  int32_t w = size;
  // Relies on the marks matching the first size entries exactly; otherwise columns would be
  // doubled or lost.
  for (int32_t j = 0; j < n; j++)
    if (!maintmarks[j]) maintlist[w++] = j;
}

// Fills an empty list from the maintained reduced costs, over all columns in methods 2 to 5 and
// over the maintained set in methods 6 to 9. The latter turn to the full recomputation when it is
// requested or when this cheap fill finds nothing.
void psimplex_selectfill(sysenv *sys, const simparam *par, int32_t ifmethod, int32_t method, int32_t mode,
                         int32_t recompute, double t, simstat *stat, usimplex_candlist *cl, int32_t m, int32_t n,
                         const double *cc, const double *c, const spmat *a, spmat *rc, int64_t *nz,
                         const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                         const double *blx, const double *bux, int32_t *pendcount, int32_t *pendlist,
                         int32_t *pendmarks, int32_t phase, const int32_t *skc, const int32_t *skx, const double *y1,
                         double *d1, const double *xc, const double *xx, const double *y, double *d, ludat *lu,
                         double *rw, double *cw, int32_t *q, double *dq, const void *, int32_t *restrictsel,
                         int32_t *maintsize, int32_t *maintlist, int32_t *maintmarks, int32_t *stamps,
                         int32_t startiter) {
  (void)ifmethod, (void)mode, (void)bkc, (void)blc, (void)buc, (void)blx, (void)bux, (void)q, (void)dq;
  const Select s{sys, par, stat, method, m, n, phase, t, cl, cc, c, a, bkx, skc, skx, y1, d1, xc, xx, y, d, rw, cw};
  const int32_t iter = s.iter();
  if (cl->count == 0 && method >= 2 && method <= 9) {
    for (int32_t i = 0; i < m; i++) {
      const double di = s.kept(i);
      if (attractive(skc[i], di, t)) usimplex_candlistset(cl, i, s.listvalue(i, di));
    }
    const bool restricted = method >= 6;
    const int32_t count = restricted ? *maintsize : n;
    for (int32_t k = 0; k < count; k++) {
      const int32_t j = restricted ? maintlist[k] : k;
      const double dj = s.kept(m + j);
      if (attractive(skx[j], dj, t)) {
        stamps[j] = iter;
        usimplex_candlistset(cl, m + j, s.listvalue(m + j, dj));
      }
    }
  }
  if (method >= 6 && method <= 9 && (recompute || cl->count == 0)) {
    psimplex_selectrecompute(sys, par, method, stat, cl, m, t, n, cc, c, a, rc, nz, bkx, pendcount, pendlist,
                             pendmarks, phase, skc, skx, y1, d1, y, d, lu, rw, cw, restrictsel, maintsize, maintlist,
                             maintmarks, stamps, startiter);
    // The iteration, set size and list length of the rebuild. psimplex_select uses the first and
    // third to decide when to rebuild; the recomputation uses the first two to size the next set.
    stat->primalmemo[0] = iter;
    stat->primalmemo[1] = *maintsize;
    stat->primalmemo[2] = cl->count;
  }
}

// Chooses the entering variable, its reduced cost and its direction. Method 1 scans part of the
// variables round robin with fresh reduced costs; methods 2 to 9 sample the candidate list. *q = m
// + n says that no variable was found, in which case a superbasic may still be taken.
void psimplex_select(sysenv *sys, const simparam *par, int32_t ifmethod, int32_t method, int32_t mode, simstat *stat,
                     double t, const void *unused1, usimplex_candlist *cl, int32_t m, int32_t n, const double *cc,
                     const double *c, const spmat *a, spmat *rc, int64_t *nz, const int32_t *bkc, const double *blc,
                     const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                     int32_t *pendcount, int32_t *pendlist, int32_t *pendmarks, int32_t phase, const int32_t *skc,
                     const int32_t *skx, const double *y1, double *d1, const double *xc, const double *xx,
                     const double *y, double *d, ludat *lu, double *rw, double *cw, int32_t *q, double *dq,
                     int32_t *dir, int32_t *sbpos, const void *unused2, int32_t *restrictsel, int32_t *maintsize,
                     int32_t *maintlist, int32_t *maintmarks, int32_t *stamps, int32_t startiter) {
  const double start = timestart(sys, par);
  const int32_t T = m + n;
  *q = T;
  const Select s{sys, par, stat, method, m, n, phase, t, cl, cc, c, a, bkx, skc, skx, y1, d1, xc, xx, y, d, rw, cw};
  const int32_t iter = s.iter(), kind = stat->kind;
  int32_t cand = T;
  double dcand = 0.0;
  if (method == 1) {
    int32_t cap, h1, h3;
    // The scan may stop after h1 variables with a full list, after h2 = 10 * h1 with a tenth of
    // cap, and after h3 with half of it. For T = 9000 that means 15 entries after 90, 2 after 900
    // or 8 after 3000.
    if (T < 10000)
      cap = 15, h1 = T / 100, h3 = T / 3;
    else if (T < 30000)
      cap = 20, h1 = T / 250, h3 = T / 5;
    else if (T < 50000)
      cap = 25, h1 = T / 450, h3 = T / 7;
    else
      cap = 35, h1 = T / 700, h3 = T / 9;
    const int32_t h2 = 10 * h1;
    const int32_t s0 = T > 0 ? cl->scanpos % T : 0;
    uint64_t work = 0;
    // In phase 0 with any other ifmethod the list is neither refreshed nor extended here; the best
    // entry is popped from it as it stands.
    if (phase || ifmethod == 1 || ifmethod == 2) {
      auto scaled = [&](int32_t k, double v) { return k >= m && skx[k - m] == LRX_SK_SUPBAS ? 100.0 * v : v; };
      for (int32_t e = 0; e < cl->count; e++) {
        const int32_t k = cl->list[e];
        const double dk = s.fresh(k, &work);
        // Old entries are priced again since the duals may have moved. The random part, in the
        // scale of t, breaks ties, and superbasics count a hundredfold.
        cl->values[k] = attractive(s.status(k), dk, t)
                            ? scaled(k, std::fabs(dk) + usimplex_rand(&stat->seed) * t)
                            : 0.0;
      }
      usimplex_candlisttrim(cl, t);
      // In mode 10 each thousandth iteration scans all variables, whatever the list holds.
      const bool full = mode == 10 && iter > 0 && iter % 1000 == 0;
      int32_t k = 0;
      for (; k < T; k++) {
        const int32_t v = (s0 + k) % T;
        if (!cl->marks[v]) {
          const double dv = s.fresh(v, &work);
          if (attractive(s.status(v), dv, t)) usimplex_candlistinsert(cl, v, cap, scaled(v, std::fabs(dv)), t);
        }
        if (!full && ((k > h1 && cl->count >= cap) || (k > h2 && cl->count >= 0.1 * cap) ||
                      (k > h3 && cl->count >= 0.5 * cap)))
          break;
      }
      // May reach T or more; the next call reduces it modulo T, so the round goes on where this
      // scan stopped.
      cl->scanpos = s0 + (k < T ? k : T);
    } else {
      cl->scanpos = s0;
    }
    if (cl->count > 0) {
      double v;
      usimplex_candlistpop(cl, &cand, &v);
      dcand = s.fresh(cand, nullptr);
    }
    // Now and then, in about one call of 200, the list is thrown away so that the next scan starts
    // from an empty one.
    if (usimplex_rand(&stat->seed) > 0.995) usimplex_candlistclear(cl);
    bigint w;
    bigint_setuint64(&w, work);
    bigint_add(&stat->work[PSIMPLEX_WORK_PRICING], &w);
  } else if (method >= 2 && method <= 9) {
    const bool restricted = method >= 6;
    bool rebuild = false;
    if (restricted) {
      // Besides the rebuild every 5000 iterations, one is due after 500 when the list has shrunk
      // more than tenfold: 2000 entries at the last rebuild and 150 now give 2000 / 151, about 13.
      const int32_t qq = iter - stat->primalmemo[0] + 1;
      rebuild = qq % 5000 == 0 || ((double)stat->primalmemo[2] / (cl->count + 1.0) > 10 && qq > 500);
    }
    auto fill = [&](int32_t flag) {
      psimplex_selectfill(sys, par, ifmethod, method, mode, flag, t, stat, cl, m, n, cc, c, a, rc, nz, bkc, blc, buc,
                          bkx, blx, bux, pendcount, pendlist, pendmarks, phase, skc, skx, y1, d1, xc, xx, y, d, lu,
                          rw, cw, q, dq, unused2, restrictsel, maintsize, maintlist, maintmarks, stamps, startiter);
    };
    // Each pass that ends without a candidate adds one, so after two such passes the search gives
    // up and leaves *q at T.
    int32_t rejections = 0;
    for (;;) {
      if (rebuild || cl->count == 0) {
        fill(rebuild ? 1 : 0);
        *q = T;
      }
      rebuild = false;
      while (cl->count > 0) {
        const int32_t L = cl->count;
        stat->quesearches[kind] += 2;
        stat->quesearched[kind] += 2 * (int64_t)L;
        int32_t nzl = 0, nzu = 0;
        ludat_getnzstat(lu, &nzl, &nzu);
        const double rho = m > 0 ? (double)(nzl + nzu) / m : 0.0;
        const int64_t M = (int64_t)m + *maintsize;
        int64_t size = restricted ? samplesize(restrictedsample, rho, L, M, 0.8)
                                  : samplesize(fullsample, rho, L, T, 0.3);
        // Long runs sample more. With m = 1000 and n = 5000 the size doubles past 2000 iterations,
        // grows fivefold past 3000 and tenfold past 5000. The largest limit has to be tested
        // first.
        if (iter > 3 * m + 0.4 * n)
          size *= 10;
        else if (iter > 2 * m + 0.2 * n)
          size *= 5;
        else if (iter > m + 0.2 * n)
          size *= 2;
        size = std::max<int64_t>(std::min<int64_t>(size, L), 10);
        SYSENV_ASSERT(sys, T >= L);
        // The scan domain: all positions, or the list itself.
        int32_t N, domain;  // 0 the list, 1 all variables, 2 logicals and maintained columns
        // A long list is scanned through the variable positions, skipping unlisted ones, so that
        // the order of the list has no influence on the sample.
        if (restricted && (double)std::max<int64_t>(size, L) > 0.5 * M)
          domain = 2, N = (int32_t)M;
        else if (!restricted && (double)std::max<int64_t>(size, L) > 0.3 * T)
          domain = 1, N = T;
        else
          domain = 0, N = L;
        const int32_t st0 = std::min((int32_t)(usimplex_rand(&stat->seed) * N), N - 1);
        const bool backward = usimplex_rand(&stat->seed) > 0.5;
        int32_t best = -1, second = -1, examined = 0, seen = 0;
        double bestv = 0.0, secondv = 0.0;
        bool zeros = false;
        for (int32_t e = 0; e < N && examined < size; e++) {
          // The second remainder is needed because C++ keeps the sign: with N = 5, st0 = 2 and e =
          // 3, (2 - 1 - 3) % 5 is -2, which becomes 3.
          const int32_t p = backward ? ((st0 - 1 - e) % N + N) % N : (st0 + e) % N;
          int32_t v;
          if (domain == 0)
            v = cl->list[p];
          else if (domain == 1)
            v = p;
          else
            v = p < m ? p : m + maintlist[p - m];
          if (domain != 0) {
            if (!cl->marks[v]) continue;
            seen++;
          }
          const double value = cl->values[v];
          // These entries lost their attraction in a re-pricing. They do not count towards the
          // sample size.
          if (value == 0.0) {
            zeros = true;
            continue;
          }
          // A random gain of up to about 5 percent varies the choice among near equals, and free
          // columns are strongly preferred.
          double score = (1.0 + 0.05 * usimplex_rand(&stat->seed)) * value;
          if (v >= m && bkx[v - m] == LRX_BK_FR) score *= 100.0;
          examined++;
          if (v >= m) stamps[v - m] = iter;
          if (best < 0 || score > bestv) {
            second = best, secondv = bestv;
            best = v, bestv = score;
          } else if (second < 0 || score > secondv) {
            second = v, secondv = score;
          }
        }
        // Zero-valued entries leave the list (after a list scan, and after
        // a domain scan that saw many more entries than it examined).
        if (zeros && (domain == 0 || seen > 2 * examined)) {
          // The mark is cleared along with the entry, since a variable whose mark stayed set would
          // be taken for listed.
          int32_t kept = 0;
          for (int32_t e = 0; e < cl->count; e++) {
            const int32_t v = cl->list[e];
            if (cl->values[v] != 0.0)
              cl->list[kept++] = v;
            else
              cl->marks[v] = 0;
          }
          cl->count = kept;
        }
        // In about 30 percent of the choices the runner-up is taken instead of the best.
        if (second >= 0 && usimplex_rand(&stat->seed) < 0.3) best = second;
        // examined is then still 0, so the scan went through its whole domain and met no nonzero
        // value.
        if (best < 0) {
          usimplex_candlistclear(cl);
          *q = T, *dq = 0.0;
          break;
        }
        SYSENV_ASSERT(sys, best >= 0 && best < T);
        const double dv = s.kept(best);
        *q = best, *dq = dv;
        const int32_t sk = s.status(best);
        if (sk != LRX_SK_BAS && sk != LRX_SK_FIX &&
            ((dv <= -t / 2 && sk != LRX_SK_UPR) || (dv >= t / 2 && sk != LRX_SK_LOW)))
          break;
        usimplex_candlistclear(cl);
        rejections--;
      }
      cand = *q;
      if (cand != T) {
        SYSENV_ASSERT(sys, cand >= 0 && cand < T);
        dcand = s.kept(cand);
      }
      rejections++;
      if (rejections >= 2 || cand != T) break;
    }
  } else {
    sysenv_fatalerror(sys, __FILE__, __LINE__, "select_method: %d", method);
  }
  if (cand != T) {
    *q = cand, *dq = dcand;
    const int32_t sk = s.status(cand);
    // A positive reduced cost asks for a decrease, a negative one for an increase; the magnitude 2
    // tells the caller that the variable is superbasic. Half the tolerance is enough here.
    if (dcand >= t / 2)
      *dir = sk == LRX_SK_SUPBAS ? -2 : -1;
    else if (dcand <= -t / 2)
      *dir = sk == LRX_SK_SUPBAS ? 2 : 1;
  } else if (T > 0 && !stat->primaldupvec) {
    // Superbasic search from the stored position.
    const double tolx = par->tolx[kind];
    // The double remainder brings any stored position, negative ones included, into 0 to T - 1.
    // *sbpos then follows the scan, so the next search starts at the variable chosen here.
    const int32_t from = ((*sbpos % T) + T) % T;
    for (int32_t e = 0; e < T; e++) {
      const int32_t k = (from + e) % T;
      *sbpos = k;
      if (s.status(k) != LRX_SK_SUPBAS) continue;
      const int32_t key = k < m ? bkc[k] : bkx[k - m];
      const double x = k < m ? xc[k] : xx[k - m];
      // A free superbasic at zero already rests where a free nonbasic belongs.
      if (key == LRX_BK_FR && std::fabs(x) < tolx) continue;
      const double dk = s.fresh(k, nullptr);
      *q = k, *dq = dk;
      // A clear reduced cost decides the direction; the branches below serve the case where the
      // cost hardly matters, and aim at a bound or, for a free variable, at zero.
      if (dk >= t) {
        *dir = -2;
      } else if (dk < -t) {
        *dir = 2;
      } else if (key == LRX_BK_RA || key == LRX_BK_FX) {
        // With bounds 0 and 10 and x = 3 the distances are 3 and 7, so it moves down; a tie also
        // goes down.
        const double lo = k < m ? blc[k] : blx[k - m], up = k < m ? buc[k] : bux[k - m];
        *dir = std::fabs(x - lo) <= std::fabs(x - up) ? -2 : 2;
      } else if (key == LRX_BK_LO) {
        *dir = -2;
      } else if (key == LRX_BK_UP) {
        *dir = 2;
      } else {
        *dir = x > 0 ? -2 : 2;
      }
      break;
    }
  }
  usimplex_timerstop(sys, par, stat, kind, 2, start);
}
