// The main iteration loop of the dual simplex: the periodic recompute with
// the choice of the phase, the leaving row, the pivot row and the ratio
// test, the bound flips, the LU update, the dual and primal updates, the
// refactorization and the classification of the end state.
#include <cfloat>
#include <cmath>

#include "cpub/bigint.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lu/luupd.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

enum : int32_t { TIMER_LUUPDATE = 9, TIMER_BTRAN = 13, TIMER_RECOMPUTE = 19, TIMER_ROWCOPY = 21, TIMER_BOOK = 23,
                 TIMER_CLEAN = 24, TIMER_FLIPS = 30 };


}  // namespace

int32_t dsimplex_secosttest(int32_t m, double W, double F, double U, double L) {
  if (m <= 0 || W <= 0.0) return 0;
  const double A = F / W / m * 100.0, B = std::fmax(U - W, 0.0) / (F + 1.0) * 100.0,
               C = std::fmax(L - W, 0.0) / (F + 1.0) * 100.0;
  const double a1 = m < 10000 ? 40.0 : m < 50000 ? 30.0 : m < 200000 ? 20.0 : 15.0;
  const double a2 = m < 10000 ? 20.0 : m < 50000 ? 20.0 : m < 200000 ? 10.0 : 8.0;
  return (A > a1 && (B < 30.0 || C < 1.0)) || (A > a2 && B < 5.0) ? 1 : 0;
}

int32_t dsimplex_degenlevel(int32_t requested, double f, int32_t perturbed, int32_t pending) {
  if (f <= 0.05) return 0;
  const bool p = perturbed != 0;
  switch (requested) {
    case 3:
      return f > 0.5 ? 3 : f > 0.3 ? 2 : f > 0.2 ? 1 : pending;
    case 2:
      return f > 0.7 && p ? 3 : f > 0.4 ? 2 : f > 0.3 ? 1 : pending;
    case 1:
      return f > 0.9 && p ? 3 : f > 0.7 && p ? 2 : f > 0.4 ? 1 : pending;
    default:
      return pending;
  }
}

double dsimplex_phase1tol(double told, double tols, int32_t solsta, int32_t recomputed, double sumdbi) {
  return recomputed && solsta == 0 && told != tols && told > sumdbi ? tols : told;
}

int32_t dsimplex_autolevel(int32_t requested, int32_t restartiter, int32_t iter, int32_t restarts, int32_t *nocut) {
  if (requested != 0 || restartiter <= 0 || iter - restartiter <= 1000) return requested;
  if (restarts >= 4) {
    *nocut = 1;
    return 2;
  }
  return restarts == 2 || restarts == 3 ? 3 : 2;
}

void dsimplex_iterate(sysenv *sys, simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                      const double *rowscale, double objscale, double cfix, const double *colscale, double *cc,
                      double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                      double *blx, double *bux, const dsimplex_bounds *origbounds, int32_t *prosta, int32_t *solsta,
                      int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                      double *slx, double *sux, int32_t *bashead, double *xb, int32_t *weightkind, double *rowweight,
                      double *colweight, ludat *lu, void *progressdata,
                      int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                      int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                      int64_t rworksize2, double *rwork2) {
  (void)rowscale, (void)colscale;
  SYSENV_ASSERT(sys, numcon >= 0 && numvar >= 0);
  // The loop takes entries out of the row copy; its end refills it.
  stat->atasrefill = 0;
  const int32_t m = numcon, n = numvar, kind = dsimplex_kind(stat), none = m + n;
  const int64_t M = m, N = n;
  const double tolx = par->tolx[kind], tols = par->tols[kind];
  const int32_t maxit = par->maxiter[kind];
  double abspiv = par->tolpiv[kind];
  double tolp1 = std::fmin(10.0, 100.0 * tolx), tolp2 = tolp1;
  const bool early = stat->counters[kind][0] < maxit - 100;
  double told = early ? std::fmin(1e-6, tols) : tols;
  const double tolr = early ? 0.3 * told : 0.01 * tols;

  // ---- Work vectors ----
  int64_t u1, u2, u3;
  luupd_worksizes64(m, m, &u1, &u2, &u3);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(17 * M + 6 * N + u1),
                    iworksize < 0 ? 0 : (uint64_t)iworksize);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(8 * M + 2 * N + u2),
                    iworksize2 < 0 ? 0 : (uint64_t)iworksize2);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(5 * M + 4 * N), rworksize < 0 ? 0 : (uint64_t)rworksize);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(8 * M + N + u3),
                    rworksize2 < 0 ? 0 : (uint64_t)rworksize2);
  usimplex_carver<int32_t> w1{iwork, 0, iworksize}, w2{iwork2, 0, iworksize2};
  usimplex_carver<double> r1{rwork, 0, rworksize}, r2{rwork2, 0, rworksize2};
  auto svec = [&](usimplex_carver<int32_t> &w, int32_t dim) {
    dsimplex_svec v{w.take(dim), w.take(dim), r2.take(dim), 0, dim};
    for (int32_t k = 0; k < dim; k++) v.marks[k] = 0, v.val[k] = 0.0;
    return v;
  };
  int32_t *markc = w1.take(m), *markx = w1.take(n), *stamps = w1.take(m);
  int32_t *clist = w1.take(m), *cmarks = w1.take(m), *len = w1.take(m);
  int32_t *pending = w1.take(n), *pendpos = w1.take(n);
  dsimplex_ratiolist cl{w1.take(n), nullptr, nullptr, nullptr, w1.take(2 * N)};
  dsimplex_svec rho = svec(w1, m), rhs = svec(w1, m), spike = svec(w1, m), scratch = svec(w1, m),
                col = svec(w1, m), flipsum = svec(w1, m);
  int32_t *luiw = w1.take(u1);
  dsimplex_svec alpha = svec(w2, n), flipcorr = svec(w2, m);
  int32_t *luiw2 = w2.take(u2);
  double *f = r2.take(m), *ludw = r2.take(u3);
  double *savedcc = r1.take(m), *savedc = r1.take(n);
  cl.v = r1.take(n), cl.w = r1.take(n), cl.d = r1.take(n);
  double *cvalues = r1.take(m);
  SYSENV_ASSERT(sys, w1.left() >= 0 && w2.left() >= 0 && r1.left() >= 0 && r2.left() >= 0);
  int32_t *iw = w2.base + w2.used;
  const int64_t iwlen = w2.left();
  int32_t *reach = iw + 2 * M, reachcount = 0;
  double *dw = r1.base + r1.used;
  const int64_t dwlen = r1.left();
  SYSENV_ASSERT(sys, iwlen >= 6 * M && dwlen >= 3 * M);
  // Scratch of the solves in [0, 4m); [4m, 6m) holds the weight update's
  // mark arrays, which stay clear from one iteration to the next.
  for (int64_t k = 0; k < iwlen; k++) iw[k] = 0;
  for (int64_t k = 0; k < dwlen; k++) dw[k] = 0.0;
  // A refactorization in the loop (with the basis repair it may do) is
  // handed only the part of the scratch a factorization needs, so that only
  // this part is cleared after it; the rest keeps its zeros.
  int64_t factoriw = 0, factordw = 0;
  usimplex_luspaceshort(sys, m, 0, 0, &factoriw, &factordw);
  if (factoriw < 2 * M) factoriw = 2 * M;
  if (factoriw > iwlen) factoriw = iwlen;
  if (factordw > dwlen) factordw = dwlen;
  for (int64_t k = 0; k < u2; k++) luiw2[k] = 0;
  for (int64_t k = 0; k < u3; k++) ludw[k] = 0.0;
  for (int32_t i = 0; i < m; i++) markc[i] = 0, stamps[i] = -1, f[i] = 0.0, len[i] = 0;
  for (int32_t j = 0; j < n; j++) markx[j] = 0, pendpos[j] = 0;
  usimplex_candlist cand{};
  usimplex_candlistinit(0, 0, m, 0, clist, cmarks, cvalues, &cand);
  for (int32_t i = 0; i < m; i++) cmarks[i] = 0, cvalues[i] = 0.0;
  rvector_copy(m, cc, savedcc);
  rvector_copy(n, c, savedc);
  stat->dualperturbed = 0;
  // A cold run far from its iteration limit starts on perturbed costs; the
  // loop puts the saved ones back before it ends.
  if (stat->dualperturbok && par->degen != LRX_SIM_DEGEN_NONE && par->hotstart == 0 &&
      stat->counters[kind][0] < par->maxiter[kind] - 40) {
    dsimplex_perturbcosts(sys, par, stat, m, n, bkc, objscale, blc, buc, bkx, blx, bux,
                          origbounds ? origbounds->bkx : bkx, origbounds ? origbounds->blx : blx,
                          origbounds ? origbounds->bux : bux, skc, skx, cc, c, colscale, a);
    if (stat->status != 0) {
      rvector_copy(m, savedcc, cc);
      rvector_copy(n, savedc, c);
      stat->dualperturbed = 0;
    }
  }

  const dsimplex_lp lp{m, n, a, bkc, blc, buc, bkx, blx, bux, cc, c, skc, skx, xc, xx, y, slc, slx, bashead, xb};
  auto lower = [&](int32_t v) { return v < m ? blc[v] : blx[v - m]; };
  auto upper = [&](int32_t v) { return v < m ? buc[v] : bux[v - m]; };
  auto keyof = [&](int32_t v) { return v < m ? bkc[v] : bkx[v - m]; };
  auto status = [&](int32_t v) -> int32_t & { return v < m ? skc[v] : skx[v - m]; };
  auto value = [&](int32_t v) -> double & { return v < m ? xc[v] : xx[v - m]; };
  auto dual = [&](int32_t v) -> double & { return v < m ? slc[v] : slx[v - m]; };
  auto mark = [&](int32_t v) -> int32_t & { return v < m ? markc[v] : markx[v - m]; };
  auto clearwork = [&]() {
    for (int64_t k = 0; k < iworksize2; k++) iwork2[k] = 0;
    for (int64_t k = 0; k < rworksize2; k++) rwork2[k] = 0.0;
    rho.count = alpha.count = rhs.count = spike.count = scratch.count = col.count = flipsum.count = flipcorr.count = 0;
  };

  // The selection rule and its weights.
  int32_t wkown = 2;
  int32_t *wk = weightkind ? weightkind : &wkown;
  int32_t rule = dsimplex_selectrule(par->selection[kind], par->hotstart, wk);
  dsimplex_initweights(sys, par, stat, rule, par->hotstart, m, n, bashead, skc, skx, lu, wk, rowweight, colweight, iw,
                       dw, iwlen - 2 * M, iw + 2 * M, dwlen - 2 * M, dw + 2 * M);

  // The nonbasic fixed columns' row activity.
  int32_t F = 0;
  auto addfixed = [&](int32_t j) {
    if (a->end[j] > a->beg[j]) F = 1;
    spmat_axpyvec(a, j, f, xx[j]);
  };
  for (int32_t j = 0; j < n; j++)
    if (skx[j] != LRX_SK_BAS && bkx[j] == LRX_BK_FX) addfixed(j);

  // ---- Work state ----
  int32_t recompute = 1, restart = 1, sincerecompute = 0, rcrequest = 1, rebuild = 1, npending = 0;
  int32_t latch = 0, rechecks = 0, refactor = 0, lucode = 0, retries = 0, trouble = -1, rayrejects = 0;
  int32_t lastcall = -1, numdbi = 0, prevsolsta = *solsta, statuschanges = 0, tolstamp = 0;
  int32_t badevents = 0, pivots = 0, restarts = 0, firstcut = 1;
  // The iteration count at the last restart without perturbation, and
  // whether the objective cut-offs are no longer tested.
  int32_t restartiter = -1, nocut = 0, recomputes = 0;
  int64_t atnz = 0;
  double sumdbi = 0.0, obj = 0.0;
  const int32_t recomputefreq = (int32_t)std::fmin(std::fmax(300.0, 0.3 * m), 20000.0);
  const int32_t maxbad = par->maxsetbacks[kind];
  // Perturbation control: the requested level, the level the degeneracy
  // monitor chose for the next loop head, the monitor's period and the
  // degenerate count at its window start, and the 80%-mark.
  int32_t reqlevel = 0, pendlevel = 0, period = 500, mark80 = 0;
  if (stat->dualperturbok && par->degen != LRX_SIM_DEGEN_NONE && stat->counters[kind][0] < par->maxiter[kind] - 40)
    reqlevel = par->hotstart == 0 && par->degen != LRX_SIM_DEGEN_MINIMUM ? 3 : 2;
  int32_t window = stat->counters[kind][2];
  // The window of the steepest-edge cost test.
  int32_t sewindow = 0;
  if (rule == 4)
    for (int64_t &u : stat->dualweightupdates) u = 0;
  // The progress record of the setback check.
  usimplex_progress prog{};
  int32_t proginit = 0;
  // Puts the saved costs back and drops every perturbation request.
  auto restorecosts = [&]() {
    rvector_copy(m, savedcc, cc);
    rvector_copy(n, savedc, c);
    stat->dualperturbed = 0;
    reqlevel = pendlevel = 0;
  };
  dsimplex_ratio rt{};
  rt.theta = 0.0;
  auto iterations = [&]() { return stat->counters[kind][0]; };

  // Puts a nonbasic item on a bound: 3 lower, 4 upper.
  auto tobound = [&](int32_t v, int32_t st) {
    status(v) = st;
    value(v) = st == LRX_SK_UPR ? upper(v) : lower(v);
  };
  // The auxiliary basic values of phase 1: B x_B = r with r_i = +-1 for
  // marked logicals and -+a_j for marked structurals.
  // Solved sparsely when r is sparse.
  auto auxvalues = [&]() {
    double *r = dw;
    for (int32_t i = 0; i < m; i++) r[i] = markc[i] == 1 ? 1.0 : markc[i] == 2 ? -1.0 : 0.0;
    for (int32_t j = 0; j < n; j++)
      if (skx[j] != LRX_SK_BAS && markx[j] != 0) spmat_axpyvec(a, j, r, markx[j] == 1 ? -1.0 : 1.0);
    for (int32_t p = 0; p < m; p++) xb[p] = 0.0;
    if (m > 0) dsimplex_solveadd(sys, par, stat, m, xb, lu, iw, iw + 3 * M, dw, flipsum.val);
  };
  // y = B^-T c_B and the reduced costs from the current costs.
  auto duals = [&]() {
    double *r = dw, *z = dw + M;
    for (int32_t p = 0; p < m; p++) r[p] = bashead[p] < m ? cc[bashead[p]] : c[bashead[p] - m];
    if (m > 0 && lubslv_btrandense(lu, r, z) != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "LU");
    for (int32_t i = 0; i < m; i++) y[i] = z[i], z[i] = 0.0, r[i] = 0.0;
    usimplex_computereducedcosts(sys, par, m, n, cc, c, a, nullptr, y, slc, slx);
    for (int32_t p = 0; p < m; p++) dual(bashead[p]) = 0.0;
  };
  auto primalobjective = [&]() {
    double s = cfix;
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = bashead[p];
      s += (v < m ? cc[v] : c[v - m]) * xb[p];
    }
    for (int32_t i = 0; i < m; i++)
      if (skc[i] != LRX_SK_BAS) s += cc[i] * xc[i];
    for (int32_t j = 0; j < n; j++)
      if (skx[j] != LRX_SK_BAS) s += c[j] * xx[j];
    return s;
  };

  // The largest bound violation of a basic variable (own bounds).
  auto worstbasic = [&]() {
    double w = 0.0;
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = bashead[p];
      const int32_t k = origbounds ? (v < m ? origbounds->bkc[v] : origbounds->bkx[v - m]) : keyof(v);
      const double lo = origbounds ? (v < m ? origbounds->blc[v] : origbounds->blx[v - m]) : lower(v);
      const double up = origbounds ? (v < m ? origbounds->buc[v] : origbounds->bux[v - m]) : upper(v);
      if (usimplex_haslower(k)) w = std::fmax(w, lo - xb[p]);
      if (usimplex_hasupper(k)) w = std::fmax(w, xb[p] - up);
    }
    return w;
  };
  while (stat->status == 0 && (*solsta == 0 || *solsta == 3)) {
    int32_t outcome = 0;
    // A run that has gone on unperturbed for long since its last restart
    // asks the degeneracy monitor for a perturbation again.
    reqlevel = dsimplex_autolevel(reqlevel, restartiter, iterations(), restarts, &nocut);
    // ---- Row copy of the nonbasic columns ----
    // Rebuilt once the dot products with the pending columns since the last
    // rebuild have cost more than a rebuild would.
    if (rebuild || (n > 1 && npending >= n - 1) ||
        (npending > 300 &&
         bigint_todouble(&stat->work[DSIMPLEX_WORK_PIVOTROW]) > (double)n + 2.0 * m + 2.0 * (double)atnz)) {
      const double t0 = dsimplex_clockstart(sys, par);
      bigint_zero(&stat->work[DSIMPLEX_WORK_PIVOTROW]);
      int32_t start = (int32_t)std::floor(usimplex_rand(&stat->seed) * n);
      if (start > n - 1) start = n - 1;
      if (start < 0) start = 0;
      const int32_t fwd = usimplex_rand(&stat->seed) < 0.5 ? 1 : 0;
      atnz = usimplex_rowcopyfillfrom(sys, m, n, a, *at, len, skx, (1u << LRX_SK_BAS) | (1u << LRX_SK_FIX), nullptr,
                                      n, start, fwd);
      for (int32_t k = 0; k < npending; k++) pendpos[pending[k]] = 0;
      npending = 0, rebuild = 0;
      dsimplex_charge(sys, par, stat, TIMER_ROWCOPY, t0);
    }
    // ---- Perturbation the degeneracy monitor asked for ----
    if (pendlevel > 0) {
      dsimplex_perturbcosts(sys, par, stat, pendlevel, *solsta, &lp, savedcc, savedc);
      pendlevel = 0;
    }
    // ---- Recompute ----
    if (*solsta != prevsolsta) {
      statuschanges++;
      recompute = 1;
      if (statuschanges > 5) abspiv = std::fmax(1e-10, 0.1 * abspiv), statuschanges = 0;
    }
    if (recompute || sincerecompute >= recomputefreq) {
      const double t0 = dsimplex_clockstart(sys, par);
      told = dsimplex_phase1tol(told, tols, *solsta, recomputes > 0, sumdbi);
      recomputes++;
      // The sparse solves of the basic values take their marks from
      // [3m, 4m), where the iterations' solves leave postorders behind: the
      // scratch is cleared before they run.
      for (int32_t k = 0; k < 4 * m; k++) iw[k] = 0;
      if (rcrequest || restart) duals();
      rcrequest = 0;
      const int32_t before = *solsta;
      if (restart) *solsta = 0;
      restart = 0;
      if (*solsta == 0) {
        // Superbasic items within the tolerance go to a bound they have.
        for (int32_t v = 0; v < m + n; v++) {
          if (status(v) != LRX_SK_SUPBAS || std::fabs(dual(v)) > told) continue;
          const int32_t k = keyof(v);
          if (k == LRX_BK_FX) tobound(v, LRX_SK_FIX);
          else if (usimplex_haslower(k)) tobound(v, LRX_SK_LOW);
          else if (k == LRX_BK_UP) tobound(v, LRX_SK_UPR);
        }
        dsimplex_initdualinf(solsta, &sumdbi, &numdbi, &lp, markc, markx, 1, told);
        if (*solsta == 0) {
          auxvalues();
        } else {
          sumdbi = 0.0;
          if (before == 0 || before == 3) for (int32_t p = 0; p < m; p++) xb[p] = 0.0;
        }
      }
      if (*solsta == 3)
        dsimplex_computexb(sys, par, stat, m, n, a, xc, xx, bashead, xb, lu, 3 * M, iw, M, iw + 3 * M, 2 * M, dw,
                           2 * M, flipsum.val);
      obj = primalobjective();
      usimplex_candlistclear(&cand);
      sincerecompute = 0;
      recompute = 0;
      tolstamp = iterations();
      prevsolsta = *solsta;
      dsimplex_charge(sys, par, stat, TIMER_RECOMPUTE, t0);
    }
    if (*solsta == 3)
      *prosta = 3;
    else if (*prosta == 3)
      *prosta = 0;
    // ---- Progress ----
    stat->badevents[kind] = badevents;
    stat->primalobj = stat->dualobj = (objscale != 0.0 ? obj / objscale : obj);
    stat->dualinf = sumdbi;
    if (progressfunc) {
      const int32_t it = iterations();
      int32_t code = par->logfreq[kind] > 0 && it % par->logfreq[kind] == 0 && it != lastcall ? 59 : 60;
      if (code == 59) usimplex_mapdualstatus(stat, &code);
      lastcall = it;
      const int32_t answer = progressfunc(sys, progressdata, code, stat);
      if (answer != 0) {
        stat->status = answer;
        break;
      }
    }
    // ---- Objective cut-off (a dual feasible basis bounds the optimum) ----
    if (*solsta == 3 && !nocut && (par->maximize ? par->lowercutactive : par->uppercutactive)) {
      const double v = (objscale != 0.0 ? obj / objscale : obj) * (par->maximize ? -1.0 : 1.0);
      if (par->maximize ? v < par->lowercut : v > par->uppercut) {
        bool infeasible = false;
        for (int32_t v2 = 0; v2 < m + n && !infeasible; v2++) {
          const int32_t st = status(v2);
          const double d = dual(v2);
          infeasible = (st == LRX_SK_LOW && d < -told) || (st == LRX_SK_UPR && d > told) ||
                       (st == LRX_SK_BAS && std::fabs(d) > told);
        }
        if (infeasible) {
          restart = rcrequest = recompute = 1;
        } else if (firstcut || stat->dualperturbed) {
          // Confirmed once more on recomputed values and the true costs.
          firstcut = 0;
          restarts++, restartiter = iterations();
          if (stat->dualperturbed) {
            restorecosts();
          }
          restart = rcrequest = recompute = 1;
          continue;
        } else {
          stat->status = 15;
          break;
        }
      }
    }
    // ---- Leaving row ----
    int32_t r = m, side = 0, cnt = 0;
    double sum = 0.0;
    {
      const bool own = *solsta == 3 && origbounds;
      dsimplex_select(sys, par, stat, rule, m, *solsta == 0 ? tolp1 : tolp2, own ? origbounds->bkc : bkc,
                      own ? origbounds->blc : blc, own ? origbounds->buc : buc, own ? origbounds->bkx : bkx,
                      own ? origbounds->blx : blx, own ? origbounds->bux : bux, *solsta, bashead, xb, rowweight,
                      colweight, stamps, &cand, &r, &side, &cnt, &sum);
    }
    SYSENV_ASSERT(sys, r >= 0 && r <= m);
    if (*solsta == 3) stat->primalinf = sum;
    if (r == m) {
      if (*solsta == 0) tolp1 = 1e-10;
      else tolp2 = tolx;
      // A recheck also whenever the values were not recomputed since the
      // last iteration: an end is never declared on updated values alone.
      if (!latch && (rechecks <= 10 || tolstamp != iterations())) {
        // Recheck on recomputed values before believing the end.
        rechecks++;
        restarts++, restartiter = iterations();
        recompute = 1, rcrequest = 1;
        // ... on a fresh factor, which the updates may have drifted from.
        if (m > 0 && ludat_getnumupdates(lu) > 0) refactor = 1;
        // Only the first rechecks restart the phase: a restart that finds
        // the recomputed duals off by rounding, repairs them in a pivot or
        // two and ends again would otherwise recheck and restart forever at
        // the same objective. Later rechecks judge the end on the recomputed
        // values alone.
        if (*solsta == 3 && rechecks <= 11) restart = 1;
        // A first run goes on with the costs it has, but asks for no
        // further perturbation.
        if (*solsta == 3 && par->hotstart == 0) reqlevel = pendlevel = 0;
        latch = 1;
      } else if (*solsta == 3 && stat->dualperturbed && par->hotstart != 0 && restarts - rechecks < 5) {
        // A run on a given basis (a later pass, a clean-up) ends on the true
        // costs: they come back and the run goes on from this basis. A first
        // run ends at the optimum of its perturbed costs instead, and the
        // end of the run judges the true ones. At most five such returns
        // (and other restarts that are not rechecks) per call.
        restarts++, restartiter = iterations();
        restorecosts();
        recompute = restart = rcrequest = 1;
        latch = 0;
      } else if (*solsta == 3 && worstbasic() > tolx) {
        // The selection's view disagrees with the values: look again.
        latch = 0, recompute = 1, tolp2 = tolx;
        usimplex_candlistclear(&cand);
        badevents++;
      } else if (*solsta == 3) {
        *prosta = *solsta = 1;
      } else {
        int32_t moved = 0;
        for (int32_t v = 0; v < m + n; v++) {
          const int32_t st = status(v), g = mark(v), k = keyof(v);
          if (st != LRX_SK_LOW && st != LRX_SK_UPR && st != LRX_SK_SUPBAS) continue;
          if (g == 2 && usimplex_haslower(k)) tobound(v, LRX_SK_LOW), mark(v) = 0, moved = 1;
          else if (g == 1 && usimplex_hasupper(k)) tobound(v, LRX_SK_UPR), mark(v) = 0, moved = 1;
        }
        if (moved) {
          recompute = restart = rcrequest = 1;
        } else {
          // Dual infeasible: the primal ray is x_B of the auxiliary
          // problem and +-1 on the marked nonbasic items.
          for (int32_t v = 0; v < m + n; v++)
            if (status(v) != LRX_SK_BAS) value(v) = mark(v) == 1 ? 1.0 : mark(v) == 2 ? -1.0 : 0.0;
          *prosta = 5, *solsta = 6;
        }
      }
      outcome = 1;
    } else {
      latch = 0;
    }
    const int32_t lea_on_low = side == 1 ? 1 : 0;
    const int32_t v = r < m ? bashead[r] : none;
    int32_t q = none, pivot = 0, lresp = 0;
    double theta = 0.0, newd = 0.0;
    if (outcome == 0) {
      // rho = B^-T (-+e_r) and the pivot row. The rows the U' stage reaches
      // from e_r are the row list the LU update at r needs: they wait in
      // the solves' scratch [2m, 3m), which the solves up to the update
      // (ints [0, 2m)) leave alone.
      SYSENV_ASSERT(sys, ludat_isfactored(lu));
      double t0 = dsimplex_clockstart(sys, par);
      rhs.val[r] = lea_on_low ? -1.0 : 1.0;
      int32_t in = r;
      if (lubslv_btransparsetolreach(lu, 1, rhs.val, &in, &rho.count, rho.val, 1e-18, rho.idx, rho.marks, iwlen, iw,
                                     m, dw, &reachcount, M, reach) != 0)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "LU");
      rhs.val[r] = 0.0;
      dsimplex_charge(sys, par, stat, TIMER_BTRAN, t0);
      dsimplex_pivotrow(sys, par, stat, m, n, a, *at, skx, atnz, len, rho.idx, rho.val, &rho.count, alpha.idx,
                        alpha.marks, alpha.val, &alpha.count, npending, pending);
      // Ratio test.
      dsimplex_ratioopts ro{};
      ro.tolx = *solsta == 0 ? tolp1 : tolp2;
      ro.tols = told;
      ro.tolpiv = abspiv;
      ro.harris = tolr;
      ro.infeas = *solsta == 0 ? 0.0 : lea_on_low ? std::fabs(lower(v) - xb[r]) : std::fabs(xb[r] - upper(v));
      ro.flips = *solsta == 3 ? 1 : 0;
      ro.allcand = 0;
      ro.shift = F;
      ro.f = f;
      ro.badevents = badevents;
      rt.xr = 0.0;
      dsimplex_minratioslack(sys, par, stat, &lp, markc, *solsta, &rho, &rt, &ro, &cl);
      dsimplex_minratio(sys, par, stat, &lp, markx, *solsta, &rho, &alpha, v, lea_on_low, &rt, &ro, &cl);
      const double xr = rt.xr;
      // Accuracy of the leaving value recomputed from the row.
      if (!refactor && std::fabs(xr) > 0.01) {
        const double dig = -std::floor(std::log10(std::fmax(std::fabs(xr - xb[r]) / (std::fabs(xr) + 1.0), 1e-15)));
        const int32_t u = ludat_getnumupdates(lu);
        if (dig <= 1) {
          if (sincerecompute > 10) recompute = 1;
          else if (u > 10) refactor = 1, outcome = 2;
        } else if (dig <= 3) {
          if (sincerecompute > 15 * (dig - 1)) recompute = 1;
          else if (u > 15 * (dig - 1)) refactor = 1;
        } else if (dig <= 5) {
          if (sincerecompute > 70) recompute = 1;
          else if (u > 30) refactor = 1;
        } else if (dig <= 7 && sincerecompute > 100) {
          recompute = 1;
        }
      }
      if (outcome == 0) {
        bool confirms;
        if (*solsta == 3) {
          if (lea_on_low) {
            const double bl = lower(v), al = std::fmin(xb[r] < bl ? (bl - xb[r]) / 100.0 : tolp2, tolp2);
            confirms = xr <= bl - al;
          } else {
            const double bu = upper(v), au = std::fmin(xb[r] > bu ? (xb[r] - bu) / 100.0 : tolp2, tolp2);
            confirms = xr >= bu + au;
          }
        } else {
          confirms = lea_on_low ? xr <= -tolp1 : xr >= tolp1;
        }
        if (!confirms) {
          const double big = std::fmax(std::fabs(xr), std::fabs(xb[r]));
          if ((retries >= 9 && v == trouble) || big == 0.0 || std::fabs(xr - xb[r]) / big <= 0.1) {
            // close enough: go on
          } else if (tolstamp != 0 && tolstamp == iterations()) {
            outcome = 2;
            recompute = restart = rcrequest = 1;
            ludat_settol(lu, 2, std::fmin(1.5 * ludat_gettol(lu, 2), 0.1), nullptr);
            double &t = *solsta == 3 ? tolp2 : tolp1;
            t = std::fmin(10.0 * t, 10.0);
            if (*solsta == 0 && npending > 0) rebuild = 1;
            if (t == 10.0) badevents++;
          } else {
            outcome = 1;
            recompute = 1;
          }
        }
        xb[r] = xr;
        // Position r of the candidate list by its new value.
        {
          const int32_t k = keyof(v);
          bool infeasible;
          double score = 1.0;
          if (*solsta == 3) {
            const bool own = origbounds != nullptr;
            const int32_t ko = own ? (v < m ? origbounds->bkc[v] : origbounds->bkx[v - m]) : k;
            const double lo = own ? (v < m ? origbounds->blc[v] : origbounds->blx[v - m]) : lower(v);
            const double up = own ? (v < m ? origbounds->buc[v] : origbounds->bux[v - m]) : upper(v);
            infeasible = (usimplex_haslower(ko) && lo - xr > tolp2) || (usimplex_hasupper(ko) && xr - up > tolp2);
          } else {
            infeasible = (usimplex_haslower(k) && xr < -tolp2) || (usimplex_hasupper(k) && xr > tolp2);
            score = std::fabs(xr);
          }
          if (infeasible)
            usimplex_candlistset(&cand, r, score);
          else
            cand.values[r] = 0.0;
        }
      }
      if (outcome == 0) {
        q = rt.entering;
        pivots++;
        sewindow++;
        if (par->selection[kind] == 0 && rule == 4 &&
            sewindow >= std::fmin(std::fmax(5000.0, 0.05 * m), 50000.0)) {
          // Exact weights that cost more than they give make way for the
          // approximate ones, started afresh.
          int64_t *wu = stat->dualweightupdates;
          if (dsimplex_secosttest(m, sewindow, (double)wu[1], (double)wu[2], (double)wu[3])) {
            rule = 3;
            for (int32_t p = 0; p < m; p++) {
              const int32_t b = bashead[p];
              (b < m ? rowweight[b] : colweight[b - m]) = 2.0;
            }
          }
          sewindow = 0;
          for (int64_t &u : stat->dualweightupdates) u = 0;
        }
        if (*solsta == 0 && q != none && mark(v) != 0) {
          // The leaving item's own dual infeasibility ends the step first.
          const double dv = dual(v), t = rt.theta;
          const bool logical = v < m;
          if (!lea_on_low && dv > told && t > dv) q = none, rt.theta = logical ? -dv : dv;
          else if (lea_on_low && dv < -told && t > -dv) q = none, rt.theta = logical ? dv : -dv;
        }
        if (q != none) {
          stamps[r] = iterations();
        } else if (*solsta == 3) {
          if (abspiv > par->tolpiv[kind]) {
            abspiv = par->tolpiv[kind];
            rt.nflip = 0;
            outcome = 2;
          } else {
            auto flipall = [&]() {
              for (int32_t k = 0; k < rt.nflip; k++) {
                const int32_t w = cl.index[rt.flipbase + k];
                status(w) = status(w) == LRX_SK_LOW ? LRX_SK_UPR : LRX_SK_LOW;
              }
            };
            flipall();
            // The ray check reads the basic entries of the row as well.
            dsimplex_pivotrowbasic(n, a, skx, rho.val, alpha.idx, alpha.marks, alpha.val, &alpha.count, npending,
                                   pending);
            const int32_t check = dsimplex_checkinfeascert(m, n, a, bkc, blc, buc, told, bkx, blx, bux, skc, skx,
                                                           bashead, &rho, &alpha, lea_on_low ? 1 : -1, r, F);
            if (check != 0) {
              flipall();
              rt.nflip = 0;
              if (stat->dualperturbed) {
                // Judged again on the true costs.
                restorecosts();
                restarts++, restartiter = iterations();
              } else {
                badevents++, rayrejects++;
              }
              if (rayrejects >= 5) {
                // A ray the check keeps rejecting is never reported: the run
                // ends undecided and the primal simplex is to finish.
                stat->needprimal = 1;
                *prosta = *solsta = 0;
                clearwork();
                break;
              }
              outcome = 2;
              recompute = rcrequest = restart = rebuild = 1;
            } else {
              const double t0 = dsimplex_clockstart(sys, par);
              *prosta = 4, *solsta = 5;
              dsimplex_farkasray(&lp, &rho, &alpha, v, lea_on_low ? 1 : -1);
              clearwork();
              dsimplex_charge(sys, par, stat, TIMER_BOOK, t0);
            }
          }
        } else {
          const double dv = dual(v);
          if (!(tolp1 == 1e-10 && ((lea_on_low && dv < told) || (!lea_on_low && dv > -told)))) {
            tolp1 = 1e-10;
            ludat_settol(lu, 2, std::fmin(1.5 * ludat_gettol(lu, 2), 0.1), nullptr);
            badevents++;
            outcome = 2;
            recompute = rcrequest = restart = 1;
          }
        }
      }
      if (outcome != 0 && outcome != 3) {
        retries++;
        if (retries > 10) trouble = v, retries = 0, badevents++, refactor = 1;
      }
    }
    // ---- Leaving step, flips, LU update, dual and primal updates ----
    if (outcome == 0 && stat->status == 0 && (*solsta == 0 || *solsta == 3)) {
      retries = 0;
      theta = rt.theta;
      dsimplex_leavingstep(m, n, *solsta, slc, slx, bashead, told, lea_on_low, r, &theta, &q, &newd, &pivot, 0);
      double alpharq = 0.0;
      if (pivot) {
        const double p = std::fabs(q < m ? rho.val[q] : alpha.val[q - m]);
        dsimplex_ftranentering(sys, par, stat, m, n, a, &spike, &scratch, &col, q, lu, 0, iwlen, iw, M, dw);
        alpharq = col.val[r];
        if (alpharq == 0.0) {
          outcome = 2;
        } else if (!refactor && std::fabs(alpharq) > 0.01) {
          const double dig = -std::floor(std::log10(std::fmax(std::fabs(std::fabs(alpharq) - p) /
                                                                  (std::fabs(alpharq) + 1.0),
                                                              1e-15)));
          const int32_t u = ludat_getnumupdates(lu);
          if ((dig < 7 && u > 60) || (dig < 6 && u > 40) || (dig < 5 && u > 20) || (dig < 3 && u > 10)) refactor = 1;
        }
      }
      if (outcome == 0 && *solsta == 3 && rt.nflip > 0) {
        // Bound flips: statuses and values, then x_B -= B^-1 sum a_w move_w.
        const double t0 = dsimplex_clockstart(sys, par);
        for (int32_t k = 0; k < rt.nflip; k++) {
          const int32_t w = cl.index[rt.flipbase + k];
          if (w == q) continue;
          const double old = value(w);
          tobound(w, status(w) == LRX_SK_LOW ? LRX_SK_UPR : LRX_SK_LOW);
          dsimplex_addauxcolumn(m, a, w, &flipsum, value(w) - old);
          obj += (w < m ? cc[w] : c[w - m]) * (value(w) - old);
        }
        if (flipsum.count > 0) {
          if (lufslv_ftransparsel(lu, &flipsum.count, flipsum.val, flipsum.idx, flipsum.marks, iwlen, iw, m, dw) != 0)
            sysenv_fatalerror(sys, __FILE__, __LINE__, "LU");
          for (int32_t k = 0; k < flipsum.count; k++) flipsum.marks[flipsum.idx[k]] = 0;
          if (lufslv_ftransparseu(lu, flipsum.count, flipsum.val, flipsum.idx, &flipcorr.count, flipcorr.val, 1e-18,
                                  flipcorr.idx, iwlen, iw, m, flipsum.marks) != 0)
            sysenv_fatalerror(sys, __FILE__, __LINE__, "LU");
          // The U solve consumed the values and hands its marks back clear.
          flipsum.count = 0;
          for (int32_t k = 0; k < flipcorr.count; k++) flipcorr.marks[flipcorr.idx[k]] = 1;
          // The basic values move with the flips, and the objective with them.
          const dsimplex_bounds w{bkc, blc, buc, bkx, blx, bux};
          const dsimplex_bounds &g = *solsta == 3 && origbounds ? *origbounds : w;
          dsimplex_update_xbsparse(sys, 3, rule, m, g.bkc, g.blc, tolp2, -1.0, g.buc, g.bkx, g.blx, g.bux, cc, c,
                                   rowweight, colweight, xb, &obj, bashead, flipcorr.idx, flipcorr.marks,
                                   flipcorr.val, &flipcorr.count, nullptr, &cand, 4 * m, nullptr, 2 * m, 2 * m);
          // The update zeroed the value and the mark of every listed position
          // (partial pricing leaves them): only the count is left to reset,
          // not all m positions again once the list is long.
          if (rule == 1) dsimplex_svecclear(&flipcorr);
          flipcorr.count = 0;
        }
        dsimplex_charge(sys, par, stat, TIMER_FLIPS, t0);
      }
      if (outcome == 0 && pivot) {
        const double t0 = dsimplex_clockstart(sys, par);
        lresp = luupd_replacewithreach(lu, r, r, reachcount, reach, &spike.count, spike.val, spike.idx, u1, luiw, u2,
                                       luiw2, u3, ludw);
        // The update consumed the spike: its values are zero; the list goes.
        spike.count = 0;
        dsimplex_charge(sys, par, stat, TIMER_LUUPDATE, t0);
        if (lresp == LU_NOMEMORY) {
          stat->status = 1;
          outcome = 1;
        } else if (lresp == LU_UPDNOSTORE) {
          // The update store is full: refactorize the old head and retry.
          lucode = LU_UPDNOSTORE;
          outcome = 2;
        } else if (lresp == LU_UNSTABLE) {
          lucode = LU_UPDNOSTORE;
          ludat_settol(lu, 2, std::fmin(1.5 * ludat_gettol(lu, 2), 0.1), nullptr);
          badevents++;
          outcome = 2;
        } else if (lresp != 0 && lresp != LU_REFACTOR) {
          lucode = LU_UPDNOSTORE;
          outcome = 2;
        }
      }
      if (outcome == 0) {
        dsimplex_step s{};
        s.rule = rule;
        s.tolx = *solsta == 0 ? tolp1 : tolp2;
        s.tols = told;
        s.alpharq = alpharq;
        s.newd = newd;
        s.wr = rule == 4 ? rt.q1 : (v < m ? rowweight[v] : colweight[v - m]);
        s.rowweight = rowweight, s.colweight = colweight;
        s.r = r, s.q = q, s.lea_on_low = lea_on_low, s.pivot = pivot, s.theta = theta;
        s.secondloop = 0, s.costtest = 0, s.shiftcost = 1;
        s.obj = &obj;
        s.list = &cand;
        s.judge = *solsta == 3 ? origbounds : nullptr;
        s.at = *at, s.atnz = atnz, s.len = len, s.npending = &npending, s.pending = pending, s.pendpos = pendpos;
        if (*solsta == 3) {
          dsimplex_update_feasible(sys, par, stat, &lp, &s, &rho, &alpha, &col, lu, iwlen, iw, dwlen, dw);
        } else {
          int32_t request = 0;
          dsimplex_phase1 p1{&numdbi, &sumdbi, markc, markx, &flipsum, 0, &request, 0, 0};
          dsimplex_update_infeasible(sys, par, stat, &lp, &s, &p1, &rho, &alpha, &col, lu, iwlen, iw, dwlen, dw);
          if (p1.becamefeasible) recompute = restart = 1;
        }
        if (pivot && v >= m && skx[v - m] == LRX_SK_FIX) addfixed(v - m);
        if (lresp == LU_REFACTOR) refactor = 1;
      }
    }
    // ---- Degeneracy monitor ----
    if (outcome == 0 && (*solsta == 0 || *solsta == 3)) {
      const int32_t it = iterations();
      int32_t removal = 0;
      if (*solsta == 3 && !stat->phaseoneactive && it - mark80 > 5 &&
          it >= std::fmax(100.0, 0.8 * par->maxiter[kind])) {
        // Near the iteration limit the run goes on without perturbation.
        mark80 = it + 1;
        reqlevel = pendlevel = 0;
        restart = 1;
        if (stat->dualperturbed) restorecosts(), recompute = rcrequest = removal = 1;
      }
      if (!removal && !latch && reqlevel > 0 && it % period == 0) {
        const double fr = (double)(stat->counters[kind][2] - window) / period;
        pendlevel = dsimplex_degenlevel(reqlevel, fr, stat->dualperturbed, pendlevel);
        if (pendlevel == 3) period += 300;
        window = stat->counters[kind][2];
      }
    }
    // ---- End of the iteration ----
    if (outcome == 2) {
      refactor = 1;
    } else if (outcome == 0) {
      // Setback check: a lost dual feasibility or a large loss of objective
      // asks for fresh values on a fresh factor.
      const double z = objscale != 0.0 ? obj / objscale : obj;
      if (!proginit) {
        usimplex_progressinit(nullptr, &prog, iterations(), sumdbi, z);
        proginit = 1;
      } else if (usimplex_progresscheck(nullptr, &prog, iterations(), sumdbi, z) < 0) {
        recompute = restart = rcrequest = 1;
        refactor = 1;
      }
    }
    // An update that ran out of store space leaves no factor: the new head
    // is factorized at once.
    if (m > 0 && !ludat_isfactored(lu) && !refactor) refactor = 1, recompute = 1;
    if (refactor || lucode == LU_UPDNOSTORE) {
      if (stat->status == 0 && *solsta != 5 && *solsta != 6) {
        const double t0 = dsimplex_clockstart(sys, par);
        int32_t singular = 0, nart = 0;
        usimplex_checklufactor(sys, par, kind, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx,
                               xc, xx, y, bashead, xb, 0, 1, lu, LU_UPDNOSTORE, &singular, 1, &nart, nullptr,
                               nullptr, nullptr, factoriw, iw, factordw, dw);
        for (int64_t k = 0; k < factoriw; k++) iw[k] = 0;
        for (int64_t k = 0; k < factordw; k++) dw[k] = 0.0;
        stat->counters[kind][3]++;
        if (nart > 0) {
          F = 0;
          for (int32_t i = 0; i < m; i++) f[i] = 0.0;
          for (int32_t j = 0; j < n; j++)
            if (skx[j] != LRX_SK_BAS && bkx[j] == LRX_BK_FX) addfixed(j);
          recompute = restart = rcrequest = rebuild = 1;
        }
        ludat_getnzstat(lu, &stat->lunzl, &stat->lunzu);
        dsimplex_charge(sys, par, stat, TIMER_BOOK, t0);
      }
      // The refactorization the code asked for is done: the code is spent.
      refactor = 0;
      lucode = 0;
    }
    if (badevents > maxbad) {
      stat->status = 27;
      *prosta = *solsta = 0;
      clearwork();
      if (par->logswitch) sysenv_printf(sys, "Too many (%d) bad events\n", badevents);
    }
    if ((outcome == 0 || outcome == 2) && *solsta != 1 && *solsta != 5 && *solsta != 6) {
      stat->counters[kind][0]++;
      if (*solsta == 0) stat->counters[kind][1]++;
      sincerecompute++;
      if (stat->counters[kind][0] >= maxit && stat->status == 0) stat->status = 4;
    }
    {
      const double t0 = dsimplex_clockstart(sys, par);
      dsimplex_svecclear(&rho);
      dsimplex_svecclear(&alpha);
      dsimplex_svecclear(&rhs);
      dsimplex_svecclear(&col);
      dsimplex_svecclear(&spike);
      dsimplex_svecclear(&flipsum);
      dsimplex_svecclear(&flipcorr);
      dsimplex_charge(sys, par, stat, TIMER_CLEAN, t0);
    }
  }
  (void)pivots;

  // ---- End of the run ----
  for (int32_t k = 0; k < npending; k++) pendpos[pending[k]] = 0;
  stat->atasrefill = spmat_transpose(a, nullptr, 0, 1, at) != 0;
  usimplex_candlistclear(&cand);
  if ((stat->status == 4 || stat->status == 6 || stat->status == 33) && *solsta != 0 && *solsta != 5 &&
      *solsta != 6) {
    // Classified with the primal tolerance itself, not the relaxed one of
    // the selection.
    *solsta = *prosta = 1;
    usimplex_scatterbasic(sys, m, bashead, xc, xx, xb);
    for (int32_t v2 = 0; v2 < m + n && (*solsta == 1 || *solsta == 3); v2++) {
      const int32_t st = status(v2), k = keyof(v2);
      const double x = value(v2), d = dual(v2);
      if (st == LRX_SK_BAS) {
        if ((usimplex_haslower(k) && lower(v2) > x + tolx) || (usimplex_hasupper(k) && x - tolx > upper(v2)))
          *solsta = *prosta = 3;
      } else if ((d < -told && (st == LRX_SK_SUPBAS || st == LRX_SK_LOW)) ||
                 (d > told && (st == LRX_SK_UPR || st == LRX_SK_SUPBAS))) {
        *solsta = *prosta = 0;
      }
    }
  }
  if (F) {
    for (int32_t i = 0; i < m; i++) f[i] = 0.0;
  }
  if (*solsta != 6) {
    for (int32_t i = 0; i < m; i++)
      if (skc[i] == LRX_SK_FIX) slc[i] = (*solsta == 5 ? 0.0 : cc[i]) + y[i];
    for (int32_t j = 0; j < n; j++)
      if (skx[j] == LRX_SK_FIX) slx[j] = (*solsta == 5 ? 0.0 : c[j]) - spmat_dotvec(a, j, y);
  }
  const bool perturbed = stat->dualperturbed != 0;
  rvector_copy(m, savedcc, cc);
  rvector_copy(n, savedc, c);
  if (perturbed) {
    if ((stat->status == 0 || stat->status == 4 || stat->status == 15) && (*solsta == 1 || *solsta == 3)) {
      duals();
      double worst = 0.0;
      for (int32_t v2 = 0; v2 < m + n; v2++) {
        const int32_t st = status(v2);
        const double d = dual(v2);
        if (st == LRX_SK_BAS || st == LRX_SK_SUPBAS) worst = std::fmax(worst, std::fabs(d));
        if (st == LRX_SK_LOW && d < -told) worst = std::fmax(worst, -d);
        if (st == LRX_SK_UPR && d > told) worst = std::fmax(worst, d);
      }
      if (worst >= told) {
        if (*solsta == 1) *solsta = *prosta = 2;
        else *solsta = *prosta = 0;
      }
      stat->dualperturbed = 0;
    } else if (*solsta == 1) {
      *solsta = *prosta = 2;
    } else if (*solsta == 5) {
      stat->dualperturbed = 0;
    } else if (*solsta != 6) {
      *solsta = *prosta = 0;
    }
  }
  // An end with a primal point: its basic values once more from the
  // nonbasic ones, so that the equations hold to the accuracy of the factor
  // and not of the updates since the last recompute.
  if ((*solsta == 1 || *solsta == 2 || *solsta == 3) && m > 0 && ludat_isfactored(lu)) {
    for (int32_t k = 0; k < 4 * m; k++) iw[k] = 0;
    dsimplex_computexb(sys, par, stat, m, n, a, xc, xx, bashead, xb, lu, 3 * M, iw, M, iw + 3 * M, 2 * M, dw, 2 * M,
                       flipsum.val);
  }
  dsimplex_splitduals(sys, *solsta, &lp, suc, sux);
  obj = primalobjective();
  stat->primalobj = stat->dualobj = (objscale != 0.0 ? obj / objscale : obj);
  stat->dualinf = sumdbi;
  stat->badevents[kind] = badevents;
  par->tolpiv[kind] = abspiv;
}
