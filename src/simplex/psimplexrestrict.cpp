// The restricted selection of the primal simplex: on problems with many
// more columns than rows, cycles of restricted problems over a working set
// of columns before the main solve.
#include <algorithm>
#include <cmath>

#include "cpub/rvecsort.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// R is the most columns admitted to the working set in one cycle, K the iterations granted to one
// solve, and coldN and warmN the cycle limits for a cold and a hot start. With m = 1000, n = nf =
// 100000 and pct = 50, R = max(3000, 250) = 3000, under the cap of 15000, K = 1500, coldN = 70 *
// 200 / 51 = 274 and warmN = 50 * 100 / 51 = 98. A larger pct allows more cycles, and the divisors
// stay positive up to pct = 100.
void psimplex_restrictsizes(int32_t m, int32_t n, int32_t nf, int32_t pct, int32_t *R, int32_t *K, int32_t *coldN,
                            int32_t *warmN) {
  const int32_t r = std::min(nf, std::min(std::max(std::max(1000, std::min(nf, 3 * m)), (int32_t)(0.0025 * nf)),
                                          std::max(15000, (int32_t)(0.05 * n))));
  *R = r;
  *K = std::max(1000, std::min(10000, (int32_t)(0.5 * r)));
  // An empty row set counts as one row here, which keeps the two quotients finite.
  const int32_t mm = std::max(m, 1);
  const int32_t qc = std::clamp((int32_t)(3.0 * n / mm), 10, 200), qw = std::clamp((int32_t)(2.0 * nf / mm), 10, 100);
  *coldN = std::max(5, (int32_t)(70.0 * qc / (101 - pct)));
  *warmN = std::max(5, (int32_t)(50.0 * qw / (101 - pct)));
}


// The set-up of the objective-level heuristic on item t with cost ct; the
// saved keys and bounds (sbk*, sbl*, sbu*) are those of the restricted
// selection, start the columns' start statuses.
void psimplex_levelsetup(sysenv *sys, simparam *par, simstat *stat, psimplex_level &h, int32_t t, double ct, int32_t m,
                       int32_t n, const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                       double *blx, double *bux, int32_t *sbkc, double *sblc, double *sbuc, int32_t *sbkx,
                       double *sblx, double *sbux, int32_t *skc, int32_t *skx, double *xc, double *xx, double *xb,
                       int32_t *start) {
  if (stat->status != 0) return;
  // Sizes of at least one keep a problem without rows or columns from asking for empty arrays,
  // whose null result would read as a failed allocation.
  const int32_t M = std::max(m, 1), N = std::max(n, 1);
  int32_t *wbkc = SYSENV_CALLOC(sys, int32_t, M), *wbkx = SYSENV_CALLOC(sys, int32_t, N);
  double *wblc = SYSENV_CALLOC(sys, double, M), *wbuc = SYSENV_CALLOC(sys, double, M);
  double *wblx = SYSENV_CALLOC(sys, double, N), *wbux = SYSENV_CALLOC(sys, double, N);
  int32_t *marks = SYSENV_CALLOC(sys, int32_t, 2 * (int64_t)M + 2 * (int64_t)N);
  const bool ok = wbkc && wbkx && wblc && wbuc && wblx && wbux && marks;
  if (!ok) {
    stat->status = 1;
  } else {
    // The working copies start from the live bounds, so that items usimplex_shiftbounds leaves
    // alone still have valid entries.
    std::copy(bkc, bkc + m, wbkc), std::copy(blc, blc + m, wblc), std::copy(buc, buc + m, wbuc);
    std::copy(bkx, bkx + n, wbkx), std::copy(blx, blx + n, wblx), std::copy(bux, bux + n, wbux);
    usimplex_boundblock b{};
    b.m = m, b.n = n, b.a = a, b.at = at;
    b.bkc = bkc, b.blc = blc, b.buc = buc, b.bkx = bkx, b.blx = blx, b.bux = bux;
    b.wbkc = wbkc, b.wblc = wblc, b.wbuc = wbuc, b.wbkx = wbkx, b.wblx = wblx, b.wbux = wbux;
    b.skc = skc, b.skx = skx, b.xc = xc, b.xx = xx;
    b.rowlomark = marks, b.rowupmark = marks + M, b.collomark = marks + 2 * M, b.colupmark = marks + 2 * M + N;
    int32_t done = 0;
    usimplex_shiftbounds(sys, par, stat, 1, 0, &done, &b);
    // Only t's bounds come back from the working copies. Whatever happened to the other items is
    // dropped with the arrays.
    if (t < m) bkc[t] = wbkc[t], blc[t] = wblc[t], buc[t] = wbuc[t];
    else bkx[t - m] = wbkx[t - m], blx[t - m] = wblx[t - m], bux[t - m] = wbux[t - m];
  }
  // The arrays are released before the status is tested, so that a failure of one allocation or of
  // the shift leaks none of the others.
  for (void *p : {(void *)wbkc, (void *)wbkx, (void *)wblc, (void *)wbuc, (void *)wblx, (void *)wbux, (void *)marks})
    if (p) SYSENV_FREE(sys, p);
  if (!ok || stat->status != 0) return;
  // These are references: assigning bk, l or u below changes the live bounds of t, and assigning
  // sbk, sl or su changes its saved ones.
  int32_t &bk = t < m ? bkc[t] : bkx[t - m];
  double &l = t < m ? blc[t] : blx[t - m], &u = t < m ? buc[t] : bux[t - m];
  int32_t &sbk = t < m ? sbkc[t] : sbkx[t - m];
  double &sl = t < m ? sblc[t] : sblx[t - m], &su = t < m ? sbuc[t] : sbux[t - m];
  // The saved key and bounds go into h before they are overwritten further down. psimplex_levelend
  // puts them back from here.
  h.item = t, h.key = sbk, h.lo0 = sl, h.up0 = su, h.up = ct > 0.0;
  // The objective at the two ends of t's range: L at the end where the
  // objective is largest (the lower end for a negative cost), U at the
  // other; a positive cost is the mirror image.
  const bool hl = usimplex_haslower(bk), hu = usimplex_hasupper(bk);
  // kl and ku tell whether L and U hold a finite value, since a missing bound leaves its end open.
  // With ct = -2 and the range [1, 5], L = -2 and U = -10.
  bool kl = false, ku = false;
  double L = 0.0, U = 0.0;
  if (!h.up) {
    if (hl) L = l * ct, kl = true;
    if (hu) U = u * ct, ku = true;
  } else {
    if (hu) L = u * ct, kl = true;
    if (hl) U = l * ct, ku = true;
  }
  // Feasibility of the start point.
  const double tols = par->tols[stat->kind];
  // xb is scratch space here for the row activities at xx. Only the rows are tested, each against
  // its live bounds with the slack tols.
  std::fill(xb, xb + m, 0.0);
  spmat_mulvec(0, a, nullptr, xx, xb, 1.0, 0.0);
  bool feasible = true;
  for (int32_t i = 0; i < m && feasible; i++) {
    if (usimplex_haslower(bkc[i]) && blc[i] > xb[i] + tols) feasible = false;
    if (usimplex_hasupper(bkc[i]) && xb[i] - tols > buc[i]) feasible = false;
  }
  // Puts t's live bounds back to those of entry, undoing both the shift above and any perturbation
  // made before the call.
  auto entry = [&]() { bk = h.key, l = h.lo0, u = h.up0; };
  if (feasible) {
    // A feasible start point has an objective that is already reached, so it replaces the
    // bound-based L. An open end U is then placed 100000 below it.
    L = ct * (t < m ? xb[t] : xx[t - m]), kl = true;
    if (ku) entry();
    else U = L - 100000.0, ku = true;
  } else if (kl && ku) {
    entry();
  } else if (ku) {
    L = U + 100000.0, kl = true;
  } else if (kl) {
    U = L - 100000.0, ku = true;
  } else {
    // Without a feasible point or a finite end there is nothing to place a level between, so t
    // keeps its bounds of entry.
    entry();
    return;
  }
  const bool hl2 = usimplex_haslower(bk), hu2 = usimplex_hasupper(bk);
  // L / ct and U / ct turn objective values back into values of t, which are then held within its
  // bounds. With ct = -2, l = 0, no upper bound, L = 0 and U = -100000, lo is 0, hi is 50000 and
  // the level 12500. The saved range becomes [12500, 50000], so that t, once admitted to the
  // working set, can only move to better objectives.
  if (!h.up) {
    h.lo = hl2 ? std::max(l, L / ct) : hu2 ? std::min(u, L / ct) : L / ct;
    h.hi = hu2 ? std::min(u, U / ct) : hl2 ? std::max(h.lo, U / ct) : U / ct;
    h.level = h.lo + 0.25 * (h.hi - h.lo);
    sbk = LRX_BK_RA, sl = h.level, su = h.hi;
    if (t >= m) start[t - m] = LRX_SK_LOW;
  } else {
    // In the mirror image hi is found first because lo may be limited by it. With ct = 2, the
    // range [0, 10], L = 20 and U = 0, the level is 10 - 0.25 * 10 = 7.5 and the saved range [0,
    // 7.5].
    h.hi = hu2 ? std::min(u, L / ct) : hl2 ? std::max(l, L / ct) : L / ct;
    h.lo = hl2 ? std::max(l, U / ct) : hu2 ? std::min(h.hi, U / ct) : U / ct;
    h.level = h.hi - 0.25 * (h.hi - h.lo);
    sbk = LRX_BK_RA, sl = h.lo, su = h.level;
    if (t >= m) start[t - m] = LRX_SK_UPR;
  }
  // The live bounds pin t at the level while the saved ones keep a range. For a column, that
  // difference is what makes the restricted selection treat it as outside and able to enter.
  bk = LRX_BK_FX, l = u = h.level;
  (t < m ? xc[t] : xx[t - m]) = h.level;
  (t < m ? skc[t] : skx[t - m]) = LRX_SK_FIX;
  h.count = 1, h.active = 1;
}

// Ends the heuristic: t's saved key and bounds of entry, superbasic unless basic.
void psimplex_levelend(psimplex_level &h, int32_t m, int32_t *sbkc, double *sblc, double *sbuc, int32_t *sbkx, double *sblx,
                     double *sbux, int32_t *skc, int32_t *skx) {
  const int32_t t = h.item;
  if (t < m) sbkc[t] = h.key, sblc[t] = h.lo0, sbuc[t] = h.up0;
  else sbkx[t - m] = h.key, sblx[t - m] = h.lo0, sbux[t - m] = h.up0;
  // The level need not lie on a bound of entry, so a nonbasic t cannot be given a bound status.
  int32_t &s = t < m ? skc[t] : skx[t - m];
  if (s != LRX_SK_BAS) s = LRX_SK_SUPBAS;
  h.active = 0;
}

// One relaxation of the level (1), or the end of the heuristic (0).
int32_t psimplex_levelrelax(psimplex_level &h, int32_t m, int32_t solsta, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                          double *blx, double *bux, int32_t *sbkc, double *sblc, double *sbuc, int32_t *sbkx,
                          double *sblx, double *sbux, int32_t *skc, int32_t *skx, double *xc, double *xx) {
  const int32_t t = h.item;
  // The count starts at 1 in psimplex_levelsetup, so at most 99 relaxations take place before the
  // heuristic ends.
  if ((solsta == 0 || solsta == 5) && h.count < 100) {
    // The level goes a quarter of the remaining way towards the worse objective end. From 12500
    // with lo = 0 it becomes 9375, then 7031.25; the steps shrink, and the clamp stops rounding
    // from carrying it past the end.
    if (!h.up) h.level = std::max(h.level - 0.25 * (h.level - h.lo), h.lo);
    else h.level = std::min(h.level + 0.25 * (h.hi - h.level), h.hi);
    // The pinned bounds, the value and the saved bound on the level's side must move together.
    // Otherwise t would be released into a range that excludes its own value.
    if (t < m) {
      blc[t] = buc[t] = xc[t] = h.level;
      (h.up ? sbuc[t] : sblc[t]) = h.level;
    } else {
      blx[t - m] = bux[t - m] = xx[t - m] = h.level;
      (h.up ? sbux[t - m] : sblx[t - m]) = h.level;
    }
    (void)bkc, (void)bkx;
    h.count++;
    return 1;
  }
  psimplex_levelend(h, m, sbkc, sblc, sbuc, sbkx, sblx, sbux, skc, skx);
  h.count = 100;
  return 0;
}

// Decides whether the problem is wide enough, then runs cycles that pin the nonbasic columns,
// price them with the duals of the last solve, release the best R of them and solve the compressed
// rest. Bounds and costs are restored at the end, and the basis, statuses and par->hotstart carry
// the result to the main solve. The early returns before the cycles leave *restricteddone
// untouched, which tells the caller that no cycles ran.
void psimplex_restrictedsolve(sysenv *sys, void *callerdata, simparam *par, simstat *stat, int32_t report,
                              int32_t *restricteddone, double objscale, double cfix, int32_t numcon, int32_t numvar,
                              const double *rowscale, const double *colscale, double *cc, double *c, spmat *a,
                              spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx,
                              double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc,
                              double *xx, double *y, double *slc, double *suc, double *slx, double *sux,
                              int32_t *bashead, double *xb, int32_t targetitem, int32_t targetpos, double *rowweight,
                              double *colweight, ludat *lu, void *progressdata,
                              int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                              int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                              int64_t rworksize2, double *rwork2) {
  const int32_t pct = par->primalrestrict;
  const int32_t m = numcon, n = numvar, k = stat->kind;
  if (pct == 0 || stat->status != 0 || m == 0 || n == 0) return;
  stat->restrictphase = 1;
  // Every return from here on must go through leave, or the phase flag would stay set during the
  // main solve.
  auto leave = [&]() { stat->restrictphase = 0; };
  const double tolx = par->tolx[k], tols = par->tols[k];
  auto len = [&](int32_t j) {
    int32_t l = 0;
    spmat_getveclen(a, j, &l);
    return l;
  };
  // Fixed columns can never enter, so neither the column count nf nor the longest column takes
  // them in.
  int32_t nfix = 0, longest = 0;
  for (int32_t j = 0; j < n; j++) {
    if (bkx[j] == LRX_BK_FX) nfix++;
    else longest = std::max(longest, len(j));
  }
  const int32_t nf = n - nfix;
  int32_t R = 0, K = 0, N = 0, warmN = 0;
  psimplex_restrictsizes(m, n, nf, pct, &R, &K, &N, &warmN);
  const int32_t M = par->maxiter[k];
  const int32_t h0 = par->hotstart;
  int32_t single = -1;  // the item of a single nonzero cost
  if (h0 == 0) {
    // The scan stops at the second nonzero cost, since only a single one is of use to the level
    // heuristic. A row's cost counts as a column of length one.
    int32_t nz = 0, slen = 0;
    for (int32_t i = 0; i < m && nz < 2; i++)
      if (cc[i] != 0.0) nz++, single = i, slen = 1;
    for (int32_t j = 0; j < n && nz < 2; j++)
      if (c[j] != 0.0) nz++, single = m + j, slen = len(j);
    if (nz != 1) single = -1;
    // A cold start needs many free-to-move columns per row. With pct = 50, g is 50: more than 40
    // per row suffice, or more than 30 if the matrix averages over 25 nonzeros per row. A single
    // cost whose column covers more than a tenth of the rows qualifies at any ratio.
    const double d = (double)nf / m, g = 100 - pct;
    if (!(d > 0.8 * g || (single >= 0 && slen > 0.1 * m) || (d > 0.6 * g && spmat_getnumnz(a) > 25 * (int64_t)m)))
      return leave();
    if (longest < 4 && pct > 10) return leave();
    // The cold start uses the basis of all rows, with row i in position i.
    for (int32_t i = 0; i < m; i++) skc[i] = LRX_SK_BAS, bashead[i] = i;
  } else if (h0 == 1 || h0 == 4 || h0 == 5 || h0 == 6) {
    // A hot start already has a useful basis, so the demand is higher: with pct = 50, more than
    // 120 columns per row.
    if (!((double)nf / m > (100 - pct) * 2.4)) return leave();
    N = warmN;
    std::fill(slc, slc + m, 0.0), std::fill(slx, slx + n, 0.0);
    if (h0 == 1) {
      stat->hotbasics[0] = m;
    } else {
      // The basis list is rebuilt from the statuses, so the old factors may not match it and are
      // dropped.
      ludat_invalidate(lu);
      int32_t b = 0;
      for (int32_t v = 0; v < m + n; v++) {
        int32_t &s = v < m ? skc[v] : skx[v - m];
        if (s != LRX_SK_BAS) continue;
        // Basic items beyond the first m become superbasic. If there are fewer than m, the open
        // positions get m + n, which is no item; later loops over bashead skip it.
        if (b < m) bashead[b++] = v;
        else s = LRX_SK_SUPBAS;
      }
      stat->hotbasics[0] = b;
      for (int32_t p = b; p < m; p++) bashead[p] = m + n;
    }
    // The factorization may have to replace dependent or absent basic items, and hotrank records
    // how many positions needed no such replacement.
    if (!ludat_isfactored(lu)) {
      int32_t nart = 0;
      usimplex_checklufactor(sys, par, k, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx, xc,
                             xx, y, bashead, nullptr, 0, 0, lu, LU_UPDNOSTORE, nullptr, 1, &nart, nullptr, nullptr,
                             nullptr, iworksize, iwork, rworksize, rwork);
      stat->hotrank[0] = m - nart;
    }
    if (stat->status != 0) return leave();
    usimplex_refinedual(sys, par, k, stat, m, n, 0.0, cc, c, a, *at, y, slc, slx, bashead, lu, nullptr, nullptr,
                        rworksize, rwork);
    // Counts the items whose reduced cost has the wrong sign for their status, and splits the
    // reduced costs into their positive and negative parts. If no more than R are wrong, they
    // would all fit in one working set and cycles gain nothing.
    int32_t wrong = 0;
    for (int32_t v = 0; v < m + n; v++) {
      const double d = v < m ? cc[v] + y[v] : c[v - m] - spmat_dotvec(a, v - m, y);
      const int32_t s = v < m ? skc[v] : skx[v - m];
      wrong += (s == LRX_SK_UPR && d > tols) || (s == LRX_SK_LOW && d < -tols) ||
               (s == LRX_SK_SUPBAS && std::fabs(d) > tols);
      (v < m ? slc[v] : slx[v - m]) = std::max(d, 0.0);
      (v < m ? suc[v] : sux[v - m]) = std::max(-d, 0.0);
    }
    if (wrong <= R) return leave();
  } else {
    return leave();
  }
  if (stat->status != 0) return leave();
  // A selection outside 1 to 9 leaves the choice to this code, which changes it between cycles. s0
  // is put back on the failed allocation and at the end.
  const int32_t s0 = par->selection[k];
  const bool autosel = !(s0 >= 1 && s0 <= 9);
  if (autosel) par->selection[k] = 5;
  const int64_t Mm = m, Nn = n;
  usimplex_saved sv{};
  const int32_t savedfailed = usimplex_savedalloc(sys, m, n, 1, &sv);
  int32_t *sbkc = sv.bkc, *sbkx = sv.bkx;
  double *sblc = sv.blc, *sbuc = sv.buc, *sblx = sv.blx, *sbux = sv.bux;
  int32_t *start = SYSENV_CALLOC(sys, int32_t, Nn), *cand = SYSENV_CALLOC(sys, int32_t, Nn);
  double *score = SYSENV_CALLOC(sys, double, Nn), *ckey = SYSENV_CALLOC(sys, double, Nn);
  double *w = SYSENV_CALLOC(sys, double, Mm);
  auto release = [&]() {
    usimplex_savedfree(sys, &sv);
    for (void *p : {(void *)start, (void *)cand, (void *)score, (void *)ckey, (void *)w})
      if (p) SYSENV_FREE(sys, p);
  };
  if (savedfailed || !start || !cand || !score || !ckey || !w) {
    stat->status = 1;
    release();
    par->selection[k] = s0;
    return leave();
  }
  // bas shares the caller's bashead, so compressing and uncompressing the basis works on that
  // array itself.
  bsimplex bas{};
  bas.env = sys, bas.maxdim = m, bas.nbasis = m, bas.basis = bashead;
  // With a free row the later cycles and the main solve start with hotstart 4 instead of 1.
  bool freerow = false;
  for (int32_t i = 0; i < m; i++) freerow = freerow || bkc[i] == LRX_BK_FR;
  // The saving must come before the perturbation and the level set-up, so that the saved bounds
  // are the ones the caller passed.
  usimplex_save(m, n, bkc, blc, buc, bkx, blx, bux, cc, c, &sv);
  // A column is outside the working set when its status is fixed though its saved key is not.
  // Columns that are fixed in the problem itself do not count.
  auto outside = [&](int32_t j) { return skx[j] == LRX_SK_FIX && sbkx[j] != LRX_BK_FX; };
  if (h0 == 0) {
    // With y = 0 the reduced costs are the costs themselves. A column starts at its bound nearest
    // zero, or at zero if that lies within its range: [2, 9] starts at 2, [-9, -2] at -2 and [-3,
    // 4] at 0. All are pinned for now, and start keeps the status to return to.
    std::fill(y, y + m, 0.0);
    *prosta = *solsta = 0;
    for (int32_t j = 0; j < n; j++) {
      slx[j] = std::max(c[j], 0.0), sux[j] = std::max(-c[j], 0.0);
      skx[j] = LRX_SK_FIX;
      if (bkx[j] == LRX_BK_FX) start[j] = LRX_SK_FIX, xx[j] = blx[j];
      else if (usimplex_haslower(bkx[j]) && blx[j] > -tolx) start[j] = LRX_SK_LOW, xx[j] = blx[j];
      else if (usimplex_hasupper(bkx[j]) && bux[j] < tolx) start[j] = LRX_SK_UPR, xx[j] = bux[j];
      else start[j] = LRX_SK_SUPBAS, xx[j] = 0.0;
    }
  } else {
    *prosta = *solsta = 0;
    for (int32_t i = 0; i < m; i++) {
      int32_t &s = skc[i];
      const int32_t bk = bkc[i];
      // A row status that its bounds cannot support becomes unknown; the others are put exactly on
      // their bound.
      if (bk != LRX_BK_FX && ((s == LRX_SK_FIX) || (s == LRX_SK_LOW && !usimplex_haslower(bk)) ||
                              (s == LRX_SK_UPR && !usimplex_hasupper(bk))))
        s = LRX_SK_UNK;
      if (s == LRX_SK_LOW || s == LRX_SK_FIX) xc[i] = blc[i];
      if (s == LRX_SK_UPR) xc[i] = buc[i];
    }
    // Basic columns stay in the working set. The nonbasic ones note their status in start and go
    // outside.
    for (int32_t j = 0; j < n; j++) {
      if (skx[j] == LRX_SK_BAS) continue;
      const int32_t s = skx[j], bk = bkx[j];
      if (s == LRX_SK_LOW && (usimplex_haslower(bk) || bk == LRX_BK_FX)) start[j] = LRX_SK_LOW, xx[j] = blx[j];
      else if (s == LRX_SK_UPR && (usimplex_hasupper(bk) || bk == LRX_BK_FX)) start[j] = LRX_SK_UPR, xx[j] = bux[j];
      else start[j] = bk == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_SUPBAS;
      skx[j] = LRX_SK_FIX;
    }
  }
  // Small random widenings of the bounds of the basic items.
  const int32_t perturbok = stat->primalperturbok;
  if (perturbok && par->degen != 0 && stat->primalperturbok) {
    const double e = par->degen == 4 ? 1e-12 : par->degen == 3 ? 1e-9 : 1e-8;
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = bashead[p];
      if (v < 0 || v >= m + n) continue;
      const int32_t bk = v < m ? bkc[v] : bkx[v - m];
      if (bk == LRX_BK_FX) continue;
      // All four numbers are drawn before the bounds are looked at, so the random sequence does
      // not depend on which bounds an item has.
      const double u1 = usimplex_rand(&stat->seed), u2 = usimplex_rand(&stat->seed);
      const double u3 = usimplex_rand(&stat->seed), u4 = usimplex_rand(&stat->seed);
      if (usimplex_haslower(bk)) (v < m ? blc[v] : blx[v - m]) -= u1 * 1e-5 + u2 * e;
      if (usimplex_hasupper(bk)) (v < m ? buc[v] : bux[v - m]) += u3 * 1e-5 + u4 * e;
    }
  }
  psimplex_level lev;
  // The set-up follows the choice of start values, because it tests their feasibility and may
  // overwrite the start status of the item.
  if (h0 == 0 && single >= 0)
    psimplex_levelsetup(sys, par, stat, lev, single, single < m ? cc[single] : c[single - m], m, n, a, at, bkc, blc, buc, bkx,
               blx, bux, sbkc, sblc, sbuc, sbkx, sblx, sbux, skc, skx, xc, xx, xb, start);

  // Outside columns take their start status (on a bound they have).
  auto settlestart = [&]() {
    for (int32_t j = 0; j < n; j++) {
      if (!outside(j)) continue;
      const int32_t st = start[j], bk = sbkx[j];
      skx[j] = st == LRX_SK_LOW && usimplex_haslower(bk)   ? LRX_SK_LOW
               : st == LRX_SK_UPR && usimplex_hasupper(bk) ? LRX_SK_UPR
                                                           : LRX_SK_SUPBAS;
    }
  };
  auto restorebounds = [&]() { usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, nullptr, nullptr); };
  int32_t itprev = 0, noprogress = 0, stall = 0, zeroiter = 0;
  double objprev = 0.0, infprev = 0.0;
  // A reference to the running counter: it grows during psimplex_iterate, and the limits below are
  // set relative to it.
  int32_t &iters = stat->counters[k][PSIMPLEX_CNT_ITER];
  if (stat->status == 0) {
    stat->restrictsolve = 1;
    for (int32_t r = 0; r < N && stat->status == 0; r++) {
      if (r >= 1) par->hotstart = freerow ? 4 : 1;
      // The last cycle only stops, so at most N - 1 restricted solves take place and it needs no
      // fresh bounds. In cycle 0 the scores stay zero and no column enters; that solve supplies
      // the first duals for pricing.
      if (r < N - 1) {
        std::copy(sbkx, sbkx + n, bkx), std::copy(sblx, sblx + n, blx), std::copy(sbux, sbux + n, bux);
        // The inverse of the row formula d = cc + y, with d = slc - suc.
        for (int32_t i = 0; i < m; i++) y[i] = slc[i] - suc[i] - cc[i];
        std::fill(score, score + n, 0.0);
      }
      bool attractive = false;
      if (r >= 1) {
        // For these solution statuses the reduced costs are used as they stand. Otherwise the
        // prices come from w of the last solve, without the cost c.
        const bool two = *solsta == 1 || *solsta == 2 || *solsta == 6;
        for (int32_t j = 0; j < n; j++) {
          if (sbkx[j] == LRX_BK_FX) continue;
          const double d = two ? slx[j] - sux[j] : -spmat_dotvec(a, j, w);
          const bool out = outside(j);
          // An outside column carries the fixed status, so its direction of improvement is judged
          // by start instead.
          const int32_t s = out ? start[j] : skx[j];
          const bool yes = (s == LRX_SK_LOW && d < -tols && (!out || usimplex_haslower(sbkx[j]))) ||
                           (s == LRX_SK_UPR && d > tols && (!out || usimplex_hasupper(sbkx[j]))) ||
                           (s == LRX_SK_SUPBAS && std::fabs(d) > tols);
          if (yes) score[j] = std::fabs(d), attractive = true;
        }
      }
      int32_t entered = 0;
      bool update = true;
      if (r >= 1 && !attractive) {
        if (lev.active &&
            psimplex_levelrelax(lev, m, *solsta, bkc, blc, buc, bkx, blx, bux, sbkc, sblc, sbuc, sbkx, sblx, sbux, skc, skx, xc,
                       xx)) {
          update = true;
        } else {
          // With nothing attractive and no level left to relax, all outside columns are released
          // at their start statuses. Their bounds were restored above, so if the loop goes on, the
          // next solve covers every column.
          settlestart();
          update = false;
        }
      }
      if (update) {
        int32_t count = 0;
        for (int32_t j = 0; j < n; j++) {
          // The working set is rebuilt from the basic columns alone. Nonbasic members of the last
          // cycle are pinned like the outside ones and return only if their score earns it.
          if (sbkx[j] == LRX_BK_FX || skx[j] == LRX_SK_BAS) continue;
          if (outside(j)) {
            const double v = start[j] == LRX_SK_LOW ? sblx[j] : start[j] == LRX_SK_UPR ? sbux[j] : xx[j];
            bkx[j] = LRX_BK_FX, blx[j] = bux[j] = xx[j] = v;
          } else {
            start[j] = skx[j];
            if (skx[j] == LRX_SK_LOW) xx[j] = blx[j] = bux[j] = sblx[j];
            else if (skx[j] == LRX_SK_UPR) xx[j] = blx[j] = bux[j] = sbux[j];
            else blx[j] = bux[j] = xx[j];
            bkx[j] = LRX_BK_FX, skx[j] = LRX_SK_FIX;
          }
          // The random factor varies the order among columns of similar score from cycle to cycle.
          if (score[j] > tols) cand[count] = j, ckey[count++] = -score[j] * (1.0 + usimplex_rand(&stat->seed));
        }
        if (count > 0) {
          // Ascending keys: the largest scores first.
          SYSENV_ASSERT(sys, iworksize >= 3 * (int64_t)count + 2);
          int32_t *order = iwork;
          rvector_sortrealkeys(count, ckey, order, iwork + count);
          entered = std::min(count, R);
          for (int32_t q = 0; q < entered; q++) {
            const int32_t j = cand[order[q]];
            // An entering column gets its saved bounds and start status back, which ends its being
            // outside.
            bkx[j] = sbkx[j], blx[j] = sblx[j], bux[j] = sbux[j];
            const int32_t bk = sbkx[j];
            if (start[j] == LRX_SK_LOW && (usimplex_haslower(bk) || bk == LRX_BK_FX)) skx[j] = LRX_SK_LOW;
            else if (start[j] == LRX_SK_UPR && (usimplex_hasupper(bk) || bk == LRX_BK_FX)) skx[j] = LRX_SK_UPR;
            else if (start[j] == LRX_SK_SUPBAS) skx[j] = LRX_SK_SUPBAS;
          }
        }
      }
      // A stalled cycle is a feasible one in which less than half of the allowed columns entered.
      if (r >= 1 && std::fabs(stat->primalinf) < tolx && 2 * entered < R) stall++;
      // Cycles also end when nothing entered after a conclusive solve, when the limit N is
      // reached, or after a cycle without iterations. The last two tests on progress apply only
      // for pct below 65, and an active level keeps the loop alive where the absence of entering
      // columns or iterations would end it.
      const bool stop = *solsta == 6 || (stall > 20 && pct < 65) ||
                        (entered == 0 && r >= 1 && *solsta != 0 && !lev.active) || r == N - 1 ||
                        stat->status != 0 || (noprogress > 20 && pct < 65) || (!lev.active && r >= 1 && zeroiter > 0);
      if (stop) {
        restorebounds();
        settlestart();
        *prosta = *solsta = 0;
        break;
      }
      // The restricted solve.
      const int32_t savedpct = par->primalrestrict, savedok = stat->primalperturbok;
      // Perturbation is switched off for the restricted solve only, and the old setting returns
      // after the uncompression.
      stat->primalperturbok = 0;
      if (r >= 1) par->crash[k] = 0;
      if (autosel) par->selection[k] = r == 0 || std::fabs(infprev) > tolx ? 1 : 5;
      if (r == 0 && !spmat_transpose(a, nullptr, 0, 1, at)) stat->status = 1;
      int32_t mc = m, nc = n;
      spmat *ca = nullptr, *cat = nullptr;
      simplex_compressmap *map = nullptr;
      // A copy per cycle, because compression may change the constant and the caller's value must
      // serve again next time.
      double lcfix = cfix;
      if (stat->status == 0)
        stat->status = simplex_compress(sys, par, &mc, &nc, &bas, 0, 0, cc, c, &lcfix, a, *at, &ca, &cat, bkc, blc,
                                        buc, bkx, blx, bux, skc, skx, xc, xx, y, slc, suc, slx, sux, &map);
      // Once compression has succeeded, the uncompression must run even if the set-up or the solve
      // fails, since both work on the same arrays in place.
      const bool compressed = stat->status == 0;
      int32_t titem = targetitem, tpos = targetpos;
      if (compressed) {
        titem = mc + nc, tpos = mc;
        psimplex_setup(sys, par, stat, r == 0 ? report : 0, mc, nc, cc, c, ca, &cat, bkc, blc, buc, bkx, blx, bux,
                       prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb, &titem, &tpos, nullptr, lu,
                       r == 0 ? progressdata : nullptr, r == 0 ? progressfunc : nullptr, iworksize, iwork, iworksize2,
                       iwork2, rworksize, rwork, rworksize2, rwork2);
      }
      if (s0 == 0) par->selection[k] = (double)R / m <= 20.0 ? 5 : 0;
      if (compressed && stat->status == 0) {
        stat->basisorigin = 2;
        // The iteration limit is absolute, so a budget of K means the count so far plus K. With
        // 4000 iterations done and K = 1500 it is 5500, cut to M if that is smaller.
        par->maxiter[k] = iters + K;
        // A feasible previous cycle is judged by its objective, an infeasible one by its
        // infeasibility.
        const bool phase2 = r >= 1 && std::fabs(infprev) <= tolx;
        double P = phase2 ? objprev : (r == 0 ? 0.0 : infprev);
        for (int32_t pass = 0; pass < 500; pass++) {
          if (!phase2 && stat->status != 0) break;
          if (!phase2) usimplex_gatherbasic(sys, mc, bashead, xc, xx, xb);
          const int32_t limit = std::min(par->maxiter[k], M);
          par->maxiter[k] = limit;
          psimplex_iterate(sys, par, stat, mc, nc, nullptr, objscale, lcfix, nullptr, cc, c, ca, cat, bkc, blc, buc,
                           bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, w, slc, suc, slx, sux, bashead, xb,
                           titem, tpos, rowweight, colweight, lu, nullptr, progressdata, progressfunc, iworksize, iwork,
                           iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
          usimplex_gatherbasic(sys, mc, bashead, xc, xx, xb);
          if (stat->status == 4) {
            // Status 4 is cleared if the cycle's own limit was below M, and another pass may
            // follow. At M it stands and ends the cycles.
            if (limit < M) stat->status = 0;
            par->maxiter[k] = iters + K;
          }
          const double O = phase2 ? stat->primalobj : stat->primalinf;
          // Passes end once one changes the measure by less than half a percent: from 1000 to 996
          // gives 0.004 and stops, to 990 gives 0.01 and goes on.
          if (std::fabs(P - O) / std::max(1.0, std::max(P, O)) < 0.005) break;
          P = O;
          if (phase2 && (*solsta == 1 || *solsta == 4 || *solsta == 5 || *solsta == 6)) break;
          if (!phase2 && (*solsta == 1 || *solsta == 2 || *solsta == 4 || *solsta == 5 || *solsta == 6)) break;
          if (stat->status != 0) break;
        }
        par->hotstart = 1;
      }
      if (compressed)
        simplex_uncompress(sys, stat, 1, 1, cc, c, &lcfix, a, *at, &ca, &cat, bkc, blc, buc, bkx, blx, bux, *solsta,
                           skc, skx, xc, xx, y, slc, suc, slx, sux, &bas, &mc, &nc, &map);
      // Here the nonbasic items return to their saved bounds, which the perturbation of the rows
      // did not touch.
      if (*solsta == 6) {
        for (int32_t i = 0; i < m; i++) {
          if (skc[i] == LRX_SK_LOW || skc[i] == LRX_SK_FIX) xc[i] = sblc[i];
          if (skc[i] == LRX_SK_UPR) xc[i] = sbuc[i];
        }
        for (int32_t j = 0; j < n; j++) {
          if (skx[j] == LRX_SK_LOW || skx[j] == LRX_SK_FIX) xx[j] = sblx[j];
          if (skx[j] == LRX_SK_UPR) xx[j] = sbux[j];
        }
      }
      par->primalrestrict = savedpct, stat->primalperturbok = savedok;
      if (stat->status == 9) stat->status = 0;
      if (r >= 1 && iters == itprev) zeroiter++;
      // Progress from cycle to cycle.
      const int32_t I = iters;
      const double O = stat->primalobj, F = stat->primalinf;
      // A cycle counts against progress if the measure got worse by more than 3 percent, if it
      // made no iterations, or if it made few for the columns entered. With 3000 entered the mark
      // is 90: when feasible, 40 iterations add 1 and 4 add 2.
      if (r >= 1) {
        if (std::fabs(infprev) <= tolx) {
          if ((objprev - O) / std::max(std::fabs(objprev), 1.0) < -0.03 || I == itprev) noprogress++;
          else if (I - itprev < 0.03 * entered) noprogress += I - itprev >= 5 ? 1 : 2;
        } else {
          if ((infprev - F) / std::max(std::fabs(infprev), 1.0) < -0.03 || I == itprev) noprogress++;
          else if (I - itprev < 0.03 * entered) noprogress += I - itprev >= 10 ? 1 : 3;
        }
        // The early cycles are forgiven, so counting begins with cycle 6.
        if (r < 6) noprogress = 0;
        // When a feasible cycle used few of a nearly full set, a wider choice may help: R = 3000
        // becomes 3600, with 0.3 * n as the limit. K keeps its value.
        if (std::fabs(infprev) < tolx && 3 * (I - itprev) < entered && entered + m >= R)
          R = std::min((int32_t)(1.2 * R), (int32_t)(0.3 * n));
      }
      itprev = I, objprev = O, infprev = F;
    }
  }
  stat->restrictsolve = 0;
  // Noted first because psimplex_levelend clears the flag, and hotstart below depends on it.
  const bool levelactive = lev.active != 0;
  // This must precede the restore, which copies the saved bounds back. In the other order the item
  // would keep the range of the level in the main solve.
  if (lev.active) psimplex_levelend(lev, m, sbkc, sblc, sbuc, sbkx, sblx, sbux, skc, skx);
  usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, cc, c);
  std::fill(y, y + m, 0.0);
  // This matters when the loop ended through a failure and columns are still outside. After a
  // regular stop there are none left and it changes nothing.
  settlestart();
  par->hotstart = freerow || levelactive ? 4 : 1;
  par->maxiter[k] = M;
  *prosta = *solsta = 0;
  // The basic values are measured against the restored bounds. The pair of statuses is set to 2
  // only if the largest violation stays below tolx; an infeasible point leaves both at 0.
  if (stat->status == 6) {
    double worst = 0.0;
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = bashead[p];
      if (v < 0 || v >= m + n) continue;
      const int32_t bk = v < m ? bkc[v] : bkx[v - m];
      const double x = xb[p];
      if (usimplex_haslower(bk)) worst = std::max(worst, (v < m ? blc[v] : blx[v - m]) - x);
      if (usimplex_hasupper(bk)) worst = std::max(worst, x - (v < m ? buc[v] : bux[v - m]));
    }
    if (worst < tolx) *prosta = *solsta = 2;
  }
  *restricteddone = 1;
  release();
  par->selection[k] = s0;
  (void)callerdata, (void)rowscale, (void)colscale;
  leave();
}
