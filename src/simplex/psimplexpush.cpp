// The superbasic push loop of the primal simplex.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "cpub/rvecsort.h"
#include "lu/lufslv.h"
#include "lu/luupd.h"

// Takes the superbasic variables one at a time and moves each until it reaches a bound, or zero
// when free, or until a basic variable blocks and it takes over that place in the basis. While
// basics are out of bounds (*solsta 0) the step is guided by the infeasibilities, otherwise by the
// true costs. An unblocked feasible move ends the loop with *solsta = 6 and a ray in the solution
// arrays.
void psimplex_pushsuperbasic(double objscale, double cfix, sysenv *sys, simparam *par, simstat *stat, int32_t numcon,
                             int32_t numvar, const double *cc, const double *c, const spmat *a, spmat *at,
                             int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                             int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                             double *y, double *slc, double *slx, int32_t *bashead, double *xb, ludat *lu,
                             void *progressdata, int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                             int64_t iworksize, int32_t *iwork, int64_t iworksize2, int32_t *iwork2,
                             int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2) {
  const int32_t m = numcon, n = numvar, kind = stat->kind;
  const int64_t M = m, N = n;
  const double X = par->tolx[kind], T = par->tols[kind];
  // The smallest pivot accepted. It is not constant: an unblocked phase-one move lowers it for the
  // rest of the call.
  double P = par->lutolrelpiv > 0.0 ? par->lutolrelpiv : 0.01;
  sysenv_checkspace(sys, __FILE__, __LINE__, 8 * M + 4 * N, (uint64_t)std::max<int64_t>(iworksize, 0));
  // The ratio test's 6m and the refinement's 2m come out of rwork.
  sysenv_checkspace(sys, __FILE__, __LINE__, std::max(3 * (M + N), 8 * M), (uint64_t)std::max<int64_t>(rworksize, 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, 3 * (M + N), (uint64_t)std::max<int64_t>(iworksize2, 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, 5 * M + N, (uint64_t)std::max<int64_t>(rworksize2, 0));
  usimplex_carver<int32_t> w1{iwork, 0, iworksize}, w2{iwork2, 0, iworksize2};
  usimplex_carver<double> r1{rwork, 0, rworksize}, r2{rwork2, 0, rworksize2};
  int32_t *cand = w1.take(M + N), *ckey = w1.take(M + N), *perm = w1.take(M + N), *iws = w1.take(6 * M);
  int32_t *ftlist = w2.take(M), *ulist = w2.take(M), *alist = w2.take(M), *smarks = w2.take(M);
  double *ftin = r2.take(M), *uin = r2.take(M), *alpha = r2.take(M), *wgt = r2.take(M), *luw = r2.take(M);
  double *dws = r1.take(6 * M);
  int64_t u1, u2, u3;
  luupd_worksizes64(m, m, &u1, &u2, &u3);
  SYSENV_ASSERT(sys, w1.left() >= u1 && w2.left() >= u2 && r2.left() >= u3);
  // What the carver has not given out serves as factor work space. luiw here and lufw below are
  // the same memory, used in turn by the factor update and the factor check, so nothing may be
  // kept there between calls.
  int32_t *luiw = w1.base + w1.used, *luiw2 = w2.base + w2.used;
  double *ludw = r2.base + r2.used;
  SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, w1.left(), r1.left(), nullptr, nullptr) == 0);
  int32_t *lufw = w1.base + w1.used;
  double *lufd = r1.base + r1.used;
  // The sparse vectors have to be all zero between candidates; clearcolumn restores this through
  // their index lists.
  for (int32_t i = 0; i < m; i++) smarks[i] = 0, ftin[i] = uin[i] = alpha[i] = 0.0;
  for (int64_t k = 0; k < u2; k++) luiw2[k] = 0;
  for (int64_t k = 0; k < u3; k++) ludw[k] = 0.0;
  for (int64_t k = 0; k < 6 * M; k++) dws[k] = 0.0;

  auto key = [&](int32_t v) { return v < m ? bkc[v] : bkx[v - m]; };
  auto lo = [&](int32_t v) { return v < m ? blc[v] : blx[v - m]; };
  auto up = [&](int32_t v) { return v < m ? buc[v] : bux[v - m]; };
  // sk and val return references, so the loop assigns statuses and values through them.
  auto sk = [&](int32_t v) -> int32_t & { return v < m ? skc[v] : skx[v - m]; };
  auto val = [&](int32_t v) -> double & { return v < m ? xc[v] : xx[v - m]; };
  auto cost = [&](int32_t v) { return v < m ? cc[v] : c[v - m]; };
  int32_t &iters = stat->counters[kind][PSIMPLEX_CNT_ITER];
  usimplex_scatterbasic(sys, m, bashead, xc, xx, xb);
  double obj = 0.0;
  auto objective = [&]() {
    obj = cfix;
    for (int32_t i = 0; i < m; i++) obj += cc[i] * xc[i];
    for (int32_t j = 0; j < n; j++) obj += c[j] * xx[j];
  };
  int32_t ninf = 0;
  double suminf = 0.0;
  // A basic more than X outside its bounds gets -1 below or +1 above, the slope of its
  // infeasibility. The full distance goes into suminf: with lower bound 0 and a value of -0.5, 0.5
  // is added. It only adds, so the totals must be reset before a sweep.
  auto classify = [&](int32_t p) {
    const int32_t v = bashead[p], bk = key(v);
    wgt[p] = 0.0;
    if (usimplex_haslower(bk) && xb[p] < lo(v) - X) wgt[p] = -1.0, ninf++, suminf += lo(v) - xb[p];
    else if (usimplex_hasupper(bk) && xb[p] > up(v) + X) wgt[p] = 1.0, ninf++, suminf += xb[p] - up(v);
  };
  auto classifyall = [&]() {
    ninf = 0, suminf = 0.0;
    for (int32_t p = 0; p < m; p++) classify(p);
    *solsta = ninf == 0 ? 2 : 0;
  };
  auto rebuild = [&](double tol) {
    usimplex_gatherbasic(sys, m, bashead, xc, xx, xb);
    usimplex_refineprimal(sys, par, kind, stat, m, n, tol, a, nullptr, xc, xx, bashead, xb, lu, nullptr, nullptr,
                          r1.left(), lufd);
    usimplex_scatterbasic(sys, m, bashead, xc, xx, xb);
    objective();
  };
  // On an earlier error or an existing ray the pushing is skipped, but the work arrays below are
  // still zeroed.
  const bool go = stat->status == 0 && *solsta != 6;
  int32_t repaired = 0, lastrepair = 0, retries = 0, eqcount = 0;
  // The second pass takes up superbasics the first one had to leave, and ends at once if there are
  // none.
  for (int32_t pass = 0; go && pass < 2 && stat->status == 0 && *solsta != 6; pass++) {
    int32_t count = 0;
    for (int32_t v = 0; v < m + n; v++) {
      if (sk(v) != LRX_SK_SUPBAS || (key(v) == LRX_BK_FR && std::fabs(val(v)) < X)) continue;
      cand[count] = v;
      ckey[count++] = v < m ? 1 : (int32_t)(a->end[v - m] - a->beg[v - m]);
    }
    if (count == 0) break;
    // Rows and short columns first.
    rvector_sortintkeys(count, ckey, perm, iws);
    if (pass == 0) rebuild(0.0);
    classifyall();
    for (int32_t t = 0; t < count && stat->status == 0 && *solsta != 6; t++) {
      const int32_t k = cand[perm[t]];
      // Checked again because the arrays may have changed since the candidates were collected, and
      // because a repeated candidate comes through here too.
      if (sk(k) != LRX_SK_SUPBAS || (key(k) == LRX_BK_FR && std::fabs(val(k)) < X)) continue;
      if (*solsta == 0 && ninf == 0) *solsta = 2, suminf = 0.0;
      // After a factor check the basic values are refined with the new factor, and the objective
      // and infeasibilities, which were carried along by updates, are computed anew.
      if (lastrepair) {
        rebuild(1e-4 * X);
        classifyall();
      }
      repaired = lastrepair, lastrepair = 0;
      // The reported objective goes back to the user's sense and scale; obj itself stays in the
      // internal form.
      stat->primalobj = stat->dualobj = (par->maximize ? -obj : obj) / objscale;
      stat->primalinf = suminf;
      if (progressfunc && par->logfreq[kind] > 0 && iters > 0 && iters % par->logfreq[kind] == 0) {
        int32_t code = 47;
        usimplex_mapdualstatus(stat, &code);
        stat->status = progressfunc(sys, progressdata, code, stat);
        if (stat->status) break;
      }
      // alpha = B^-1 a_k, with L^-1 a_k kept for the factor update.
      int32_t ftcount = 0, acount = 0;
      psimplex_transformcolumn(sys, stat, lu, m, a, k, ftin, ftlist, &ftcount, smarks, uin, ulist, alpha, alist,
                               &acount, iws, luw);
      auto clearcolumn = [&]() {
        for (int32_t q = 0; q < acount; q++) alpha[alist[q]] = 0.0;
        for (int32_t q = 0; q < ftcount; q++) ftin[ftlist[q]] = 0.0;
        acount = ftcount = 0;
      };
      // The reduced cost of the phase in use.
      double d1 = 0.0, meas = 0.0, d2 = cost(k);
      for (int32_t q = 0; q < acount; q++) {
        const int32_t p = alist[q];
        d1 -= wgt[p] * alpha[p];
        if (std::fabs(alpha[p]) > P) meas += std::fabs(wgt[p] * alpha[p]);
        d2 -= cost(bashead[p]) * alpha[p];
      }
      // Phase one applies only if a violated basic has an entry above P; otherwise the true costs
      // decide. With alpha = (2, -1) and wgt = (-1, 0), d1 is 2, so x_k goes down and the first
      // basic, which is below its bound, goes up.
      const bool one = *solsta == 0 && meas != 0.0;
      const double d = one ? d1 : d2;
      // The direction: toward the nearer bound unless the reduced cost asks
      // for more than a negligible gain the other way.
      const double v = val(k), l = lo(k), u = up(k);
      const int32_t bk = key(k);
      int32_t s;
      double dist;
      const bool lowernear = std::fabs(l - v) < std::fabs(u - v);
      if (bk == LRX_BK_RA || bk == LRX_BK_FX) s = lowernear ? -1 : 1, dist = lowernear ? std::fabs(l - v) : std::fabs(u - v);
      else if (bk == LRX_BK_FR) s = v > 0 ? -1 : 1, dist = std::fabs(v);
      else if (bk == LRX_BK_LO) s = -1, dist = std::fabs(v - l);
      else s = 1, dist = std::fabs(v - u);
      const bool ranged = bk == LRX_BK_RA || bk == LRX_BK_FX;
      // The improving direction is taken unless the possible gain is negligible. A free variable
      // at 0.001 with d = -2e-6 and T = 1e-6 would gain 2e-9, less than 0.01 * T, so it returns to
      // zero in phase two.
      if (d < -T) {
        const int32_t near = s;
        s = 1;
        if ((bk == LRX_BK_UP || ranged) && std::fabs((u - v) * d) < 0.01 * T && ranged && near < 0 &&
            std::fabs(dist * d) < 0.01 * T)
          s = -1;
        if (bk == LRX_BK_LO && std::fabs((v - l) * d) < 0.01 * T) s = -1;
        if (bk == LRX_BK_FR && v > 0 && std::fabs(v * d) < (one ? 0.01 * X : 0.01 * T)) s = -1;
      } else if (d > T) {
        const int32_t near = s;
        s = -1;
        if ((bk == LRX_BK_LO || ranged) && std::fabs((l - v) * d) < 0.01 * T && ranged && near > 0 &&
            std::fabs(dist * d) < (one ? 0.01 * T : X))
          s = 1;
        if ((bk == LRX_BK_UP || bk == LRX_BK_RA) && std::fabs((v - u) * d) < 0.01 * T) s = 1;
        if (bk == LRX_BK_FR && v < 0 && std::fabs(v * d) < 0.01 * T) s = 1;
      }
      int32_t result = 2, r = m;
      double theta = 0.0, dq = d, sumsq = 0.0;
      psimplex_ratiotest(sys, par, a, stat, 0, m, X, T, P, 0.01 * X, cost(k), v, l, u, nullptr, cc, c, bkc, blc, buc,
                         bkx, blx, bux, s, acount, alpha, alist, bk, one ? 0 : 2, bashead, xb, &result, &r, &theta,
                         &dq, &sumsq, (int32_t)(6 * M), iws, (int32_t)(6 * M), dws);
      std::fill(dws, dws + 6 * M, 0.0);
      // Before phase two takes an unblocked move for a ray: bounded basics with entries under P
      // in the way make it none. The column then enters in place of a large free basic with a
      // zero step, or stays superbasic for the main iteration.
      if (result == 2 && !one && *solsta == 2 && !(ludat_getnumupdates(lu) > 10 && retries < 10)) {
        int32_t blocked = 0;
        const int32_t rf = psimplex_freeexchange(m, bkc, bkx, bashead, s, P, acount, alpha, alist, &blocked);
        if (rf < m) {
          result = 3, r = rf, theta = 0.0;
        } else if (blocked) {
          // The candidate stays superbasic, and its column must be cleared before the next one is
          // loaded.
          clearcolumn();
          retries = 0;
          continue;
        }
      }
      if (result == 2) {
        clearcolumn();
        // A missing block may come from an inaccurate factor. After more than 10 updates the
        // factor is checked and the same candidate tried again, which is what t-- does; the limit
        // of 10 retries keeps this from going on forever.
        if (ludat_getnumupdates(lu) > 10 && retries < 10) {
          retries++;
          usimplex_checklufactor(sys, par, kind, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx,
                                 xc, xx, y, bashead, xb, 0, 0, lu, LU_UPDNOSTORE, nullptr, 1, nullptr, nullptr,
                                 nullptr, nullptr, w1.left(), lufw, r1.left(), lufd);
          lastrepair = 1;
          t--;
          continue;
        }
        retries = 0;
        if (!one && *solsta == 2) {
          if (k >= m + n) sysenv_fatalerror(sys, __FILE__, __LINE__, "ji is too big: %d", k);
          *prosta = 5, *solsta = 6;
          std::fill(xc, xc + m, 0.0), std::fill(xx, xx + n, 0.0);
          // The point is being replaced by a ray, so superbasics with a bound go to that bound's
          // status and the free ones stay superbasic.
          for (int32_t q = 0; q < m + n; q++) {
            if (sk(q) != LRX_SK_SUPBAS) continue;
            if (usimplex_haslower(key(q))) sk(q) = LRX_SK_LOW;
            else if (key(q) == LRX_BK_UP) sk(q) = LRX_SK_UPR;
          }
          // The ray has 1 or -1 in the entering variable, the matching change in the basics and
          // zero elsewhere.
          sk(k) = LRX_SK_SUPBAS, val(k) = s > 0 ? 1.0 : -1.0;
          psimplex_loadcolumn(stat, m, a, k, ftin, smarks, ftlist, &ftcount);
          for (int32_t q = 0; q < ftcount; q++) smarks[ftlist[q]] = 0, ftin[ftlist[q]] = 0.0;
          ftcount = 0;
          // x_B = -s alpha, from a fresh solve.
          int32_t fc = 0;
          psimplex_loadcolumn(stat, m, a, k, ftin, smarks, ftlist, &fc);
          for (int32_t q = 0; q < fc; q++) smarks[ftlist[q]] = 0;
          for (int32_t p = 0; p < m; p++) uin[p] = ftin[p];
          SYSENV_ASSERT(sys, lufslv_ftrandense(lu, uin, alpha) == 0);
          for (int32_t p = 0; p < m; p++) xb[p] = -s * alpha[p], alpha[p] = uin[p] = ftin[p] = 0.0;
        } else if (one || *solsta == 0) {
          // A move that reduces infeasibility must be blocked at some point, so the blocking
          // entries were below P. P drops tenfold and the loop goes on to the next candidate; at
          // 1e-12 it gives up with status 31.
          P = std::max(1e-12, 0.1 * P);
          if (P <= 1e-12) stat->status = 31, *prosta = 0;
        }
        continue;
      }
      retries = 0;
      int32_t lresp = 0;
      // The factor replaces column r using the kept spike L^-1 a_k. If it refuses for a reason
      // other than memory, the step is still made and the factor check follows it, so that it
      // works on the new basis.
      if (result == 3 || result == 4) {
        ludat_settol(lu, 1, P, nullptr);
        const int32_t rc = luupd_replacewithspike(lu, r, r, &ftcount, ftin, ftlist, u1, luiw, u2, luiw2, u3, ludw);
        std::fill(ftin, ftin + m, 0.0);
        ftcount = 0;
        if (rc == LU_NOMEMORY) stat->status = 1;
        else if (rc != 0) lresp = LU_UPDNOSTORE;
      } else {
        SYSENV_ASSERT(sys, r == m);
      }
      psimplex_applystep(sys, par, stat, 11, nullptr, m, X, theta, n, bkc, blc, buc, bkx, blx, bux, skc, skx, xx, xc,
                         bashead, xb, a, nullptr, 0, k, acount, alpha, alist, result, r, nullptr, nullptr, nullptr,
                         &eqcount, nullptr, 0, nullptr);
      // The true objective moves with d2 in phase one as well, whichever reduced cost chose the
      // step.
      obj += theta * d2;
      if (*solsta == 0) {
        ninf = 0, suminf = 0.0;
        for (int32_t p = 0; p < m; p++) classify(p);
      }
      clearcolumn();
      // lastrepair makes the next candidate refine the basic values first.
      if (lresp != 0 && stat->status == 0) {
        usimplex_checklufactor(sys, par, kind, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx, xc,
                               xx, y, bashead, xb, 0, 0, lu, lresp, nullptr, 1, nullptr, nullptr, nullptr, nullptr,
                               w1.left(), lufw, r1.left(), lufd);
        lastrepair = 1;
        if (repaired && par->debuglevel) sysenv_printf(sys, "Singular basis in two succesive iterations.\n");
      }
      ludat_setpivotrule(lu, 1);
      // iters refers to the counter in stat, so the limit below also counts iterations made before
      // this call.
      iters++;
      if (*solsta == 0) stat->counters[kind][PSIMPLEX_CNT_INFITER]++;
      if (iters >= par->maxiter[kind]) {
        stat->status = 4;
        break;
      }
    }
    // Nonbasics are set exactly on their bounds, which removes the rounding left by the steps.
    for (int32_t q = 0; q < m + n; q++) {
      if (sk(q) == LRX_SK_LOW) val(q) = lo(q);
      if (sk(q) == LRX_SK_UPR) val(q) = up(q);
    }
    usimplex_computereducedcosts(sys, par, m, n, cc, c, a, nullptr, y, slc, slx);
  }
  // Both second work arrays are handed back zeroed in full, on the early exits too.
  for (int64_t q = 0; q < iworksize2; q++) iwork2[q] = 0;
  for (int64_t q = 0; q < rworksize2; q++) rwork2[q] = 0.0;
  // Left out for a ray or an error: resetting nonbasics to their bounds would destroy the
  // direction stored in xc and xx.
  if (go && stat->status == 0 && (*solsta == 0 || *solsta == 1 || *solsta == 2)) {
    for (int32_t q = 0; q < m + n; q++) {
      if (sk(q) == LRX_SK_LOW || sk(q) == LRX_SK_FIX) val(q) = lo(q);
      if (sk(q) == LRX_SK_UPR) val(q) = up(q);
    }
    usimplex_scatterbasic(sys, m, bashead, xc, xx, xb);
    std::fill(slc, slc + m, 0.0), std::fill(slx, slx + n, 0.0);
    if (m > 0 && ludat_isfactored(lu)) {
      usimplex_refinedual(sys, par, kind, stat, m, n, 0.0, cc, c, a, at, y, slc, slx, bashead, lu, nullptr, nullptr,
                          std::min<int64_t>(2 * M, rworksize), rwork);
    }
    usimplex_computereducedcosts(sys, par, m, n, cc, c, a, nullptr, y, slc, slx);
  }
  usimplex_scatterbasic(sys, m, bashead, xc, xx, xb);
}
