// The iteration loop of the primal simplex: from a factored basis it prices,
// solves the entering column, runs the ratio test with its pivot checks,
// updates the factor, the values, the duals and the pricing state, fights
// degeneracy by shifting bounds, and ends optimal, with a certificate or at
// a limit.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "cpub/bigint.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lu/luupd.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Each turn of psimplex_iterate first serves the request flags that earlier turns raised, for a
// new factor, basic values, duals or reduced costs, then prices and, when an item enters, tries
// one step. Those flags are how a late stage makes an earlier one run again. psimplex_dupratiotest
// replaces the plain ratio test in phase two when duplicate groups exist; it proposes a step that
// the loop then applies. When nothing enters, psimplex_phaseend turns a dual test and the
// certificate of psimplex_farkas into a status or another round. While the loop runs, *solsta is 0
// in phase one and 2 in phase two.
int32_t psimplex_farkas(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                        const double *y1, double tol) {
  return psimplex_farkaszero(m, n, a, bkc, blc, buc, bkx, blx, bux, y1, tol, 1e-12);
}

// Returns 1 when y1 proves that no point lies within the bounds, else 0. Example: xc = x with xc
// >= 5, 0 <= x <= 3 and y1 = 1 gives g = (-1, 1); the terms are -5 from the lower bound of xc and
// 3 from the upper bound of x, so top = -2 and scale = 5, and with tol = 1e-6 the test -2 < -5e-6
// holds.
int32_t psimplex_farkaszero(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const double *blc,
                            const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                            const double *y1, double tol, double zero) {
  // Every z with A xx - xc = 0 has sum_k g_k z_k = 0 for g = (-y1, A^T y1);
  // no z within the bounds exists when the largest such sum is negative.
  double top = 0.0, scale = 0.0;
  // Adds the largest value g times the item can take: the upper bound for positive g, the lower
  // for negative. If that bound is infinite the sum has no maximum, so y1 proves nothing and the
  // caller returns 0 at once. A |g| up to zero is skipped before the bound is looked at, so
  // rounding noise on a free item does not spoil a proof.
  auto add = [&](double g, int32_t bk, double l, double u) {
    if (std::fabs(g) <= zero) return true;
    if (g > 0 && !usimplex_hasupper(bk)) return false;
    if (g < 0 && !usimplex_haslower(bk)) return false;
    const double b = g > 0 ? u : l;
    top += g * b;
    scale = std::max(scale, std::fabs(g * b));
    return true;
  };
  for (int32_t i = 0; i < m; i++)
    if (!add(-y1[i], bkc[i], blc[i], buc[i])) return 0;
  for (int32_t j = 0; j < n; j++)
    if (!add(spmat_dotvec(a, j, y1), bkx[j], blx[j], bux[j])) return 0;
  // The margin grows with the largest single term, because cancellation between large terms leaves
  // an error of that order in top.
  return top < -tol * std::max(1.0, scale) ? 1 : 0;
}

// Proposes a step for entering item q and changes neither basis nor values. One pass over the
// nonzeros of alpha collects ordinary blocking rows and possible exchanges inside duplicate
// groups; the exchanges are then walked in ratio order, and the own bound of q, a blocking
// exchange or a blocking row ends the step. out->result is 0 or 1 when q stops without entering
// the basis, 2 when nothing blocks, 3 or 4 when head[leave] leaves at its lower or upper bound.
void psimplex_dupratiotest(int32_t m, const usimplex_dupgroups *dup, double epsp, double h, double t2, int32_t q,
                           double cq, double xq, double lq, double uq, int32_t bkq, int32_t dir, const double *cc,
                           const double *c, const int32_t *bkc, const double *blc, const double *buc,
                           const int32_t *bkx, const double *blx, const double *bux, const int32_t *skc,
                           const int32_t *skx, int32_t nnz, const double *alpha, const int32_t *list,
                           const int32_t *head, const double *xb, psimplex_dupstep *out, int32_t *cpos,
                           double *cratio, int32_t *eorder, double *eratio) {
  auto key = [&](int32_t v) { return v < m ? bkc[v] : bkx[v - m]; };
  auto lo = [&](int32_t v) { return v < m ? blc[v] : blx[v - m]; };
  auto up = [&](int32_t v) { return v < m ? buc[v] : bux[v - m]; };
  auto cost = [&](int32_t v) { return v < m ? cc[v] : c[v - m]; };
  auto status = [&](int32_t v) { return v < m ? skc[v] : skx[v - m]; };
  // With the sign folded into ai, a positive ai means that the basic item falls as q moves,
  // whichever way q goes.
  const double sg = dir > 0 ? 1.0 : -1.0;
  double S = 0.0, H = 0.0;
  bool haveH = false;
  int32_t ne = 0, nc = 0;
  out->sumsq = 0.0, out->swaps = 0, out->count = 0;
  // Harris test: H is the smallest ratio with bounds relaxed by h, and rows whose exact ratio is
  // within H stay candidates. With h = 0.5, a row at distance 1 and |alpha| 1 gives 1.5 relaxed
  // and 1 exact; a row at distance 5 and |alpha| 4 gives 1.375 and 1.25. H becomes 1.375, both
  // qualify, and the later choice takes the pivot 4, overshooting the first row by 0.25, inside h.
  auto harris = [&](int32_t i, double relaxed, double exact, int32_t side) {
    if (!haveH || relaxed < H) {
      H = relaxed, haveH = true;
      // The sign of the stored position tells the side, negative for the upper bound. One is added
      // because position 0 could not carry a sign.
      cpos[nc] = side == 4 ? -(i + 1) : i + 1, cratio[nc++] = exact;
    } else if (H >= exact) {
      cpos[nc] = side == 4 ? -(i + 1) : i + 1, cratio[nc++] = exact;
    }
  };
  for (int32_t t = 0; t < nnz; t++) {
    const int32_t i = list[t], k = head[i];
    const double ai = sg * alpha[i];
    out->sumsq += ai * ai;
    S += ai * cost(k);
    const bool fall = ai > epsp && usimplex_haslower(key(k)), rise = ai < -epsp && usimplex_hasupper(key(k));
    if (!fall && !rise) continue;
    const double aa = std::fabs(ai);
    // Group numbers start at 1, and 0 means that the item has no duplicates, hence g - 1 below.
    const int32_t g = dup->groupof[k];
    if (g > 0) {
      // Members on the far bound absorb the step before k reaches its own.
      double rho = std::max(fall ? xb[i] - lo(k) : up(k) - xb[i], 0.0) / aa;
      bool met = false, through = true;
      int32_t last = -1;
      for (int32_t e = dup->start[g - 1]; e < dup->end[g - 1]; e++) {
        const int32_t v = dup->members[e];
        if (v == k || v == q) continue;
        last = v;
        // A member at the opposite bound can take over from k once k reaches its bound, and the
        // step goes on. An exchange later than the current H is not recorded, but still sets met,
        // so the row does not also enter as an ordinary candidate.
        if (status(v) == (fall ? LRX_SK_UPR : LRX_SK_LOW) && (!haveH || rho <= H)) {
          out->member[ne] = v, out->pos[ne] = i, out->newstatus[ne] = fall ? LRX_SK_LOW : LRX_SK_UPR;
          eratio[ne++] = rho;
          met = true;
        } else if (status(v) == (fall ? LRX_SK_UPR : LRX_SK_LOW)) {
          met = true;
        }
        // A member without a bound in the direction of travel can absorb the rest of the step, so
        // this group never blocks and the walk stops.
        if (!(fall ? usimplex_haslower(key(v)) : usimplex_hasupper(key(v)))) {
          through = false;
          break;
        }
        // After the takeover, the member can travel its whole range before it blocks in turn,
        // which is range / |alpha| more step.
        rho += std::max(up(v) - lo(v), 0.0) / aa;
      }
      // All members have been used up, so the row blocks at the accumulated ratio. It enters with
      // equal relaxed and exact values, without the slack h.
      if (last >= 0 && through) harris(i, rho, rho, fall ? 3 : 4);
      if (met) continue;
    }
    const double d = fall ? xb[i] - lo(k) : up(k) - xb[i];
    harris(i, std::max(d + h, 0.0) / aa, d < 0 ? 0.0 : d / aa, fall ? 3 : 4);
  }
  // S was summed with the signed ai, so the sign is taken out again. Sp is then the basic cost
  // along alpha, and cq - Sp is the reduced cost of q.
  const double Sp = dir >= 0 ? S : -S, g0 = std::fabs(cq - Sp);
  // The exchanges by ratio; the slope left after each decides whether the
  // next one is worth making.
  for (int32_t e = 0; e < ne; e++) eorder[e] = e;
  std::stable_sort(eorder, eorder + ne, [&](int32_t x, int32_t y) { return eratio[x] < eratio[y]; });
  int32_t block = -1;
  double gnow = g0;
  // Each exchange changes a basic cost and flattens the slope. From a slope of 5, with cost
  // differences of 2 and alpha of 1, two exchanges leave 3 and then 1; a third would leave -1,
  // below t2, so it becomes the blocking one and swaps stays 2. The last exchange on the list
  // blocks without this test, as nothing follows it.
  for (int32_t t = 0; t < ne; t++) {
    const int32_t e = eorder[t];
    if (haveH && H < eratio[e]) break;
    if (t + 1 < ne) {
      const double gn = gnow - std::fabs(cost(head[out->pos[e]]) - cost(out->member[e])) * std::fabs(alpha[out->pos[e]]);
      if (gn >= t2) {
        out->swaps++, gnow = gn;
        continue;
      }
    }
    block = e;
    H = std::max(eratio[e], 0.0), haveH = true;
    break;
  }
  double th = 0.0;
  int32_t res = 2, r = m;
  // A tie goes to the bound of q itself: moving q from one bound to the other needs no pivot and
  // no factor update.
  const bool ownup = dir >= 0 && usimplex_hasupper(bkq) && (!haveH || H >= uq - xq);
  const bool ownlo = dir < 0 && usimplex_haslower(bkq) && (!haveH || H >= xq - lq);
  // A free item resting at a nonzero value, with nothing blocking, is stopped at zero when the
  // step leads towards it, instead of being reported as unblocked.
  if (ownup || ownlo || (!haveH && bkq == LRX_BK_FR && (dir >= 0 ? xq < 0 : xq > 0))) {
    res = dir >= 0 ? 1 : 0;
    th = ownup ? std::max(uq - xq, 0.0) : ownlo ? std::max(xq - lq, 0.0) : std::fabs(xq);
    // The own bound may come before some accepted exchanges; those with a ratio beyond the shorter
    // step are dropped from the count.
    int32_t k = 0;
    while (k < out->swaps && eratio[eorder[k]] <= th) k++;
    out->swaps = k;
  } else if (block >= 0) {
    r = out->pos[block], res = out->newstatus[block] == LRX_SK_UPR ? 4 : 3, th = std::max(eratio[block], 0.0);
  } else if (nc > 0) {
    int32_t best = -1;
    double big = -1.0;
    // H may have shrunk after a candidate was stored, so ratios are compared with the final H
    // here. Among those left, the largest |alpha| wins, which gives the most stable pivot.
    for (int32_t t = 0; t < nc; t++) {
      const int32_t i = cpos[t] > 0 ? cpos[t] - 1 : -cpos[t] - 1;
      if (cratio[t] <= H && std::fabs(alpha[i]) > big) big = std::fabs(alpha[i]), best = t;
    }
    r = cpos[best] > 0 ? cpos[best] - 1 : -cpos[best] - 1;
    res = cpos[best] > 0 ? 3 : 4, th = std::max(cratio[best], 0.0);
  }
  // The exchanges to make, in ratio order.
  out->count = ne;
  out->result = res, out->leave = r;
  // theta carries the direction, so basic values change by -theta * alpha with the unsigned alpha.
  out->theta = dir < 0 ? -th : th;
  out->dq = cq - Sp;
}

// Returns 0 to go on iterating, 1 when *prosta and *solsta (or stat->status) are final, and 2 when
// the run should stop with stat->needdual set.
int32_t psimplex_phaseend(simstat *stat, int32_t dualok, int32_t certok, int32_t count, int32_t limit,
                          int32_t *prosta, int32_t *solsta) {
  // A final status only on a passed dual test (and, in phase one, a y1 that
  // certifies infeasibility); past the limit phase two is left to the dual
  // simplex and phase one ends as unsettled.
  const bool past = count > limit;
  if (*solsta == 2) {
    if (dualok) {
      *prosta = 1, *solsta = 1;
      return 1;
    }
    if (!past) return 0;
    stat->needdual = 1, *prosta = 2;
    return 2;
  }
  if (dualok && certok) {
    *prosta = 4, *solsta = 5;
    return 1;
  }
  if (!past) return 0;
  *prosta = 0, *solsta = 0, stat->status = 9;
  return 1;
}

// Runs until a final *solsta, a nonzero stat->status or endrun, and returns the number of
// duplicate exchanges made. The caller supplies head, xb and a factor; blc to bux may be shifted
// during the run and get their entry values back at the end. Both second work arrays, iwork2 and
// rwork2, are handed back filled with zeros.
int32_t psimplex_iterate(sysenv *sys, simparam *par, simstat *stat, int32_t m, int32_t n, const double *rowscale,
                         double objscale, double cfix, const double *colscale, const double *cc, const double *c,
                         const spmat *a, spmat *at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                         double *blx, double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx,
                         double *xc, double *xx, double *y, double *y1out, double *slc, double *suc, double *slx,
                         double *sux, int32_t *head, double *xb, int32_t targetitem, int32_t targetpos, double *rowweight,
                         double *colweight, ludat *lu, const void *duprec, void *progressdata,
                         int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                         int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                         int64_t rworksize2, double *rwork2) {
  // Items share one numbering: v below m is the logical of row v, otherwise column v - m. T
  // therefore serves as "no item" and m as "no basis position".
  const int32_t kind = stat->kind, T = m + n;
  const int64_t M = m, N = n;
  int32_t *iters = &stat->counters[kind][PSIMPLEX_CNT_ITER];
  const double tolx = par->tolx[kind], tols = par->tols[kind];
  auto haslo = [&](int32_t v) { return usimplex_haslower(v < m ? bkc[v] : bkx[v - m]); };
  auto hasup = [&](int32_t v) { return usimplex_hasupper(v < m ? bkc[v] : bkx[v - m]); };
  auto lo = [&](int32_t v) { return v < m ? blc[v] : blx[v - m]; };
  auto up = [&](int32_t v) { return v < m ? buc[v] : bux[v - m]; };
  auto sk = [&](int32_t v) -> int32_t & { return v < m ? skc[v] : skx[v - m]; };
  auto val = [&](int32_t v) -> double & { return v < m ? xc[v] : xx[v - m]; };
  auto cost = [&](int32_t v) { return v < m ? cc[v] : c[v - m]; };
  auto weight = [&](int32_t v) -> double & { return v < m ? rowweight[v] : colweight[v - m]; };

  // Tolerances; a hot start whose violations all lie within tolx counts as
  // feasible.
  double feastol = std::min(1e-8, tolx);
  // Example: with tolx = 1e-6 and one violation of 1e-7, s1 is 1e-7 and s2 is 0, so feastol rises
  // from 1e-8 to 1e-6 and the start is not sent through phase one.
  if (par->hotstart) {
    double s1 = 0.0, s2 = 0.0;
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = head[p];
      const double x = xb[p];
      if (haslo(v) && lo(v) > x + feastol) s1 += lo(v) - x;
      if (hasup(v) && x > up(v) + feastol) s1 += x - up(v);
      if (haslo(v) && lo(v) > x + tolx) s2 += lo(v) - x;
      if (hasup(v) && x > up(v) + tolx) s2 += x - up(v);
    }
    if (s1 != 0.0 && s2 == 0.0) feastol = tolx;
  }
  double ratiotol = feastol * (par->degen ? 0.1 : 0.001);
  // Pricing begins with loose tolerances, a hundred times tols and at most 10, and they are
  // tightened to tols when no candidate is left. With tols = 1e-6 both start at 1e-4.
  double t1 = std::min(10.0, 100.0 * tols), t2 = t1;
  double ptol = par->tolpiv[kind];
  usimplex_progress prog{};
  // A reference into prog, so the loop and the progress record count bad events in one place.
  int32_t &setbacks = prog.setbacks;
  int32_t numpbi = 0, firstpass = 1;
  double sumpbi = 0.0;
  sysenv_checkspace(sys, __FILE__, __LINE__, 14 * M + 15 * N, (uint64_t)std::max<int64_t>(iworksize, 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, 6 * M + 4 * N, (uint64_t)std::max<int64_t>(rworksize, 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, 5 * M + 6 * N, (uint64_t)std::max<int64_t>(iworksize2, 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, 11 * M + 2 * N, (uint64_t)std::max<int64_t>(rworksize2, 0));
  if (*iters >= par->maxiter[kind]) stat->status = 4;

  // Work vectors.
  usimplex_carver<int32_t> w1{iwork, 0, iworksize}, w2{iwork2, 0, iworksize2};
  usimplex_carver<double> r1{rwork, 0, rworksize}, r2{rwork2, 0, rworksize2};
  int32_t *clist = w1.take(T), *pend = w1.take(n), *fixitems = w1.take(n), *fixkeys = w1.take(n);
  int32_t *maint = w1.take(n), *stamps = w1.take(n);
  int32_t *ftlist = w1.take(m), *ulist = w1.take(m), *alist = w1.take(m), *rholist = w1.take(m);
  int32_t *dylist = w1.take(m), *prlist = w1.take(n), *iws = w1.take(6 * M);
  int32_t *cmarks = w2.take(T), *maintmarks = w2.take(n), *devexmarks = w2.take(T), *pendmarks = w2.take(n);
  int32_t *smarks = w2.take(m), *rhomarks = w2.take(m), *prmarks = w2.take(n);
  double *y1 = r1.take(m), *d = r1.take(n), *d1 = r1.take(n);
  double *oblc = r1.take(m), *obuc = r1.take(m), *oblx = r1.take(n), *obux = r1.take(n);
  double *cvals = r2.take(T), *cb = r2.take(m), *ftin = r2.take(m), *alpha = r2.take(m), *prow = r2.take(n);
  // The ratio test's work overlays vectors that are empty while it runs.
  double *dws = r2.take(6 * M);
  // These vectors are slices of dws, which the plain ratio test receives whole. uin, rho, luw and
  // dy must hold nothing of value when it is called, and dws is zeroed again right after it.
  double *uin = dws, *rho = dws + M, *luw = dws + 2 * M, *dy = dws + 3 * M, *updw = dws + 4 * M;
  int64_t u1, u2, u3;
  luupd_worksizes64(m, m, &u1, &u2, &u3);
  // What the named vectors leave of each array serves the factor update, whose needs are u1, u2
  // and u3, and the refinement of the basic values in refw.
  SYSENV_ASSERT(sys, w1.left() >= u1 && w2.left() >= u2 && r2.left() >= u3 && r1.left() >= 2 * M);
  int32_t *luiw = w1.base + w1.used, *luiw2 = w2.base + w2.used;
  double *ludw = r2.base + r2.used;
  double *refw = r1.base + r1.used;
  const int64_t refwlen = r1.left();
  for (int64_t k = 0; k < u2; k++) luiw2[k] = 0;
  for (int64_t k = 0; k < u3; k++) ludw[k] = 0.0;
  // The sparse solves rely on marks and values that are zero on entry. From here on, each user
  // clears exactly the entries it listed, which keeps the cost of a turn tied to the nonzeros and
  // not to m and n.
  for (int64_t k = 0; k < w2.used; k++) iwork2[k] = 0;
  for (int64_t k = 0; k < r2.used; k++) rwork2[k] = 0.0;
  for (int32_t i = 0; i < m; i++) y1[i] = 0.0;
  for (int32_t j = 0; j < n; j++) d[j] = d1[j] = 0.0;

  // Unperturbed bounds, stamps, column statistics and the pricing set-up.
  std::copy(blc, blc + m, oblc), std::copy(buc, buc + m, obuc);
  // The o-copies hold the bounds without shifts. Shifts are measured against them, and they are
  // copied back at the end.
  std::copy(blx, blx + n, oblx), std::copy(bux, bux + n, obux);
  std::fill(stamps, stamps + n, *iters);
  int32_t nfixed = 0, longest = 0;
  double nzfree = 0.0;
  for (int32_t j = 0; j < n; j++) {
    if (bkx[j] == LRX_BK_FX) {
      nfixed++;
    } else {
      longest = std::max<int32_t>(longest, (int32_t)(a->end[j] - a->beg[j]));
      nzfree += (double)(a->end[j] - a->beg[j]);
    }
  }
  // Work of the ratio test over duplicate groups.
  const usimplex_dupgroups *dup = static_cast<const usimplex_dupgroups *>(duprec);
  if (dup && dup->total <= 0) dup = nullptr;
  int32_t *dupiw = nullptr, exchanges = 0;
  double *dupdw = nullptr;
  if (dup && stat->status == 0) {
    const uint64_t e = (uint64_t)dup->total + 1;
    // Layout of dupiw, with e = dup->total + 1: member, pos, newstatus and the sort order take e
    // entries each, then M + 1 candidate positions. dupdw holds e exchange ratios, then M + 1 row
    // ratios.
    dupiw = static_cast<int32_t *>(sysenv_alloc(sys, __FILE__, __LINE__, 4 * e + M + 1, sizeof(int32_t)));
    dupdw = static_cast<double *>(sysenv_alloc(sys, __FILE__, __LINE__, e + M + 1, sizeof(double)));
    if (!dupiw || !dupdw) stat->status = 1;
  }
  psimplex_pricing pr{};
  psimplex_choosemethod(par, stat, m, n, nfixed, longest, -1, &pr);
  if (pr.ifmethod != 1 && pr.ifmethod != 2) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  // Phase-one method 2 prices one violated basic item, the target.
  int32_t target = targetitem, tpos = targetpos;
  // Distance of position p outside its violated bound. It reads the side from cb, so cb must
  // already match xb.
  auto violation = [&](int32_t p) {
    const int32_t v = head[p];
    return cb[p] < 0 ? lo(v) - xb[p] : cb[p] > 0 ? xb[p] - up(v) : 0.0;
  };
  // Keeps the present target as long as it is violated, wherever it now stands in head; otherwise
  // takes the largest violation, the first on ties. With no violation left, tpos becomes m and
  // target T.
  auto choosetarget = [&]() {
    int32_t best = m;
    double bv = 0.0;
    for (int32_t p = 0; p < m; p++) {
      if (cb[p] != 0.0 && head[p] == target) {
        tpos = p;
        return;
      }
      if (violation(p) > bv) bv = violation(p), best = p;
    }
    tpos = best, target = best < m ? head[best] : T;
  };
  int32_t method = pr.method;
  int32_t selmode = pr.mode;
  usimplex_candlist cl{};
  usimplex_candlistinit(m, n, T, 0, clist, cmarks, cvals, &cl);
  const int32_t startiter = *iters;
  int32_t pendcount = 0, maintsize = 0, restrictsel = par->primalrestrict, sbpos = 0, fixcount = 0, fixrounds = 0;
  int32_t eqcount = 0, wupdates = 0, taunz = 0, tausolves = 0, devexcount = 0, switched = 0;
  int64_t atnz = 0;
  for (int32_t j = 0; j < n; j++) maint[j] = j;

  usimplex_scatterbasic(sys, m, head, xc, xx, xb);
  auto objective = [&]() {
    double o = cfix;
    for (int32_t i = 0; i < m; i++) o += cc[i] * xc[i];
    for (int32_t j = 0; j < n; j++) o += c[j] * xx[j];
    return o;
  };
  // objective reads xc and xx, so the basic values in xb have to be scattered into them first,
  // here and at each later call.
  double obj = objective();
  psimplex_degen dg{};
  dg.window = 500;
  dg.mark = stat->counters[kind][PSIMPLEX_CNT_DEGITER];
  dg.mode = psimplex_perturbmode(sys, par, stat, m, n, cc, objscale, c, blc, buc, blx, bux, bkc, bkx, oblc, obuc,
                                 oblx, obux, rowscale, colscale);
  std::fill(rowweight, rowweight + m, 0.98);
  std::fill(colweight, colweight + n, 0.98);
  if (stat->status == 0) ludat_getnzstat(lu, &stat->lunzl, &stat->lunzu);
  // Iterations between forced recomputations of the duals: 500 for small models, and with m =
  // 20000 every 2000.
  const int32_t period = std::max(500, m / 10);
  const int32_t resetlimit = std::max(2000, m / 10);
  const int32_t devexperiod = std::max(10000, std::min(m, std::max(selmode == 10 ? 2000 : 1000, m / 10)));

  // Loop state.
  int32_t recduals = 1, recvalues = 0, recreduced = 0, rebuild = 1, finalcheck = 0, cutpert = 0;
  // lastend starts at -2 so that the test lastend + 1 >= *iters fails at iteration 0, and a first
  // pass without candidates is never taken as confirmed.
  int32_t lastdual = 0, lastrefactor = 0, lastend = -2, finalcount = 0, retry = 0, retried = T, prevq = T;
  int32_t lastreported = -1, prevnumpbi = 0, endrun = 0, switches = 0, lastswitch = *iters, lastrefreq = 0;
  int32_t q = T, dir = 0;
  double dsel = 0.0;
  // For columns alone, since it indexes by v - m; callers check q >= m. The old bound key goes to
  // fixkeys, as the key itself is overwritten with the fixed one.
  auto fixwhere = [&](int32_t v) {
    // Fixes column v at its value (clamped into its bounds) until the
    // fixings are undone.
    const int32_t j = v - m;
    fixitems[fixcount] = v, fixkeys[fixcount++] = bkx[j];
    double x = xx[j];
    if (usimplex_haslower(bkx[j])) x = std::max(x, blx[j]);
    if (usimplex_hasupper(bkx[j])) x = std::min(x, bux[j]);
    if (!usimplex_haslower(bkx[j])) oblx[j] = -DBL_MAX;
    if (!usimplex_hasupper(bkx[j])) obux[j] = DBL_MAX;
    bkx[j] = LRX_BK_FX, blx[j] = bux[j] = xx[j] = x, skx[j] = LRX_SK_FIX;
  };
  // Solves with the transposed basis for a sparse right-hand side. The result comes as values,
  // index list and marks, which the caller must clear; the input is left for the caller too. With
  // cnt zero nothing is solved and the count is 0.
  auto btran = [&](int32_t cnt, double *in, const int32_t *inlist, int32_t *outcnt, double *out, int32_t *outlist,
                   int32_t *marks) {
    SYSENV_ASSERT(sys, ludat_isfactored(lu));
    *outcnt = 0;
    if (cnt > 0)
      SYSENV_ASSERT(sys, lubslv_btransparsetol(lu, cnt, in, inlist, outcnt, out, 1e-15, 1e-15, outlist, marks, 6 * M,
                                               iws, M, luw) == 0);
  };
  auto clearsparse = [&](double *v, int32_t *list, int32_t *marks, int32_t *cnt) {
    for (int32_t k = 0; k < *cnt; k++) {
      v[list[k]] = 0.0;
      if (marks) marks[list[k]] = 0;
    }
    *cnt = 0;
  };
  // The marks are cleared through the old list before maint is rewritten as the identity; in the
  // other order the marks of dropped columns would stay set.
  auto emptymaint = [&]() {
    for (int32_t k = 0; k < maintsize; k++) maintmarks[maint[k]] = 0;
    maintsize = 0;
    for (int32_t j = 0; j < n; j++) maint[j] = j;
  };

  // Refactorization with the repair of a singular basis by logicals.
  // Repair method 1 completes the factor of the repaired head, so that
  // the solves that follow find a complete factor.
  auto refactor = [&](int32_t code) {
    // These two work counts restart with each new factor, so the method choice compares costs
    // gathered since the last refactorization.
    bigint_zero(&stat->work[PSIMPLEX_WORK_RHO]);
    bigint_zero(&stat->work[PSIMPLEX_WORK_PRICING]);
    int32_t singular = 0, nart = 0;
    usimplex_checklufactor(sys, par, kind, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx, xc,
                           xx, y, head, xb, 0, 0, lu, code, &singular, 1, &nart, nullptr, nullptr, nullptr, 6 * M, iws,
                           M, luw);
    std::fill(luw, luw + M, 0.0);
    lastrefactor = *iters;
    if (stat->status == 0) ludat_getnzstat(lu, &stat->lunzl, &stat->lunzu);
    // The repair may have changed the basis, so values, duals, row copy and stored candidates are
    // all treated as stale.
    recvalues = recduals = 1;
    rebuild = 1;
    usimplex_candlistclear(&cl);
  };
  // The mask lets the loop run for *solsta 0 and 2 alone: 1, 5 and 6 leave the bits 1, 5 and 4 and
  // end it.
  while (stat->status == 0 && (*solsta & ~2) == 0 && !endrun) {
    // A factor an update gave up on is rebuilt before anything solves.
    if (m > 0 && !ludat_isfactored(lu)) {
      refactor(LU_UPDNOSTORE);
      if (stat->status != 0) break;
    }
    // Method 7 once phase two is reached under the automatic choice.
    if (*solsta == 2 && selmode == 10 && method != 1 && !switched) {
      switched = 1;
      dg.mark = stat->counters[kind][PSIMPLEX_CNT_DEGITER];
      emptymaint();
      rebuild = recreduced = 1;
      usimplex_candlistclear(&cl);
      method = 7;
    }
    // Degeneracy watch.
    if (stat->primalperturbok && dg.mode != 0 && dg.unperturb == 0 && *iters % dg.window == 0) {
      psimplex_degenwatch(par, stat, &dg, *solsta, t2, sumpbi, m, head, xb, cc, c, objscale, rowscale, colscale, bkc,
                          bkx, blc, buc, blx, bux, oblc, obuc, oblx, obux);
      if (*solsta == 0) recduals = 1;
    }
    // Row copy, devex reference framework, weight reset.
    const double pendwork = bigint_todouble(&stat->work[PSIMPLEX_WORK_PENDING]);
    const double pendlimit = method >= 6 ? maintsize + 2.0 * (double)atnz + 2.0 * m : 2.0 * (double)atnz + 2.0 * m + n;
    // A pending list is tolerated until it has more than 300 entries and its extra work exceeds
    // the estimated cost of a rebuild. Below method 6, with atnz = 10000, m = 1000 and n = 5000,
    // that limit is 20000 + 2000 + 5000 = 27000.
    if (method != 1 && (rebuild || (pendcount > 300 && pendwork > pendlimit))) {
      rebuild = 0;
      psimplex_buildrowcopy(sys, stat, par, m, n, a, at, &atnz, skx, method >= 7 && method <= 9, maintsize, maint);
      for (int32_t k = 0; k < pendcount; k++) pendmarks[pend[k]] = 0;
      pendcount = 0;
    }
    // A new reference framework is the current basis with all weights at 1. Setting devexcount to
    // 0 elsewhere forces it at the next turn.
    if ((method == 5 || method == 9) && (devexcount == 0 || *iters % devexperiod == 0)) {
      std::fill(devexmarks, devexmarks + T, 0);
      std::fill(rowweight, rowweight + m, 1.0), std::fill(colweight, colweight + n, 1.0);
      for (int32_t p = 0; p < m; p++) devexmarks[head[p]] = 1;
      // Must not stay 0 for an empty basis, or the framework would be reset on every turn.
      devexcount = m > 0 ? m : 1;
      taunz = tausolves = 0;
      usimplex_candlistclear(&cl);
    }
    if ((method == 3 || method == 7 || method == 8) && wupdates > resetlimit) {
      wupdates = 0;
      // The small random part keeps the fresh weights from being exactly equal, so ties in pricing
      // are broken.
      for (int32_t i = 0; i < m; i++) rowweight[i] = 1.0 + 1e-7 * usimplex_rand(&stat->seed);
      for (int32_t j = 0; j < n; j++) colweight[j] = 1.0 + 1e-7 * usimplex_rand(&stat->seed);
      usimplex_candlistclear(&cl);
    }
    // Undo the temporary fixings before a phase is judged.
    if (finalcheck || cutpert) {
      if (fixcount > 0) {
        psimplex_undofixings(m, &fixcount, fixitems, fixkeys, bkx, blx, bux, oblx, obux, skx, xx);
        fixrounds++;
        cutpert = 0;
        recreduced = rebuild = 1;
        usimplex_candlistclear(&cl);
      }
      // Going back to 0 makes the code below count violations again on fresh values, so phase two
      // is re-entered only when the unshifted model really has none.
      if (*solsta != 0) recvalues = 1, dg.unperturb = *iters + 1;
      *solsta = 0;
      recduals = 1;
      cutpert = 0;
    }
    // Removal of the bound shifts.
    dg.resets = 0;
    if (psimplex_removeshifts(sys, par, stat, &dg, m, n, a, skc, skx, xc, xx, blc, buc, blx, bux, oblc, obuc, oblx,
                              obux, feastol, &ratiotol)) {
      if (dg.resets > 0) recvalues = 1, prog.infeasibility = 1e30;
      // After six rounds shifting is given up for this run and the select method changes with the
      // shape of the model: m = 99 and n = 499 give 5 and method 4, n = 1999 gives 20 and method
      // 7.
      if (dg.rounds >= 6) {
        dg.mode = 0, dg.unperturb = *iters + 1;
        const int32_t target = (n + 1.0) / (m + 1.0) < 10 ? 4 : 7;
        if (method != target) {
          emptymaint();
          rebuild = 1;
          usimplex_candlistclear(&cl);
          method = target;
        }
        recvalues = 1;
      }
    }
    // Basic values.
    if (recvalues) {
      double res = 0.0, corr = 0.0;
      usimplex_refineprimal(sys, par, kind, stat, m, n, finalcheck ? 1e-4 * feastol : 0.0, a, nullptr, xc, xx, head,
                            xb, lu, &res, &corr, refwlen, refw);
      usimplex_scatterbasic(sys, m, head, xc, xx, xb);
      obj = objective();
      // A large correction on values that no shift removal moved points to a weak factor, so the
      // stability tolerance is raised by half, up to 0.1.
      if (!firstpass && dg.resets == 0 && corr > 10.0 * feastol)
        ludat_settol(lu, 2, std::min(1.5 * ludat_gettol(lu, 2), 0.1), nullptr);
      *solsta = 0;
      recduals = 1, recvalues = 0;
    }
    if (*iters % period == 0) recduals = 1;
    // Phase-one costs and duals, refinement of y.
    if (recduals || finalcheck) {
      prevnumpbi = numpbi;
      lastdual = *iters;
      sumpbi = 0.0, numpbi = 0;
      if (*solsta == 0) {
        int32_t cnt = 0;
        // Phase-one costs: -1 below the lower bound, 1 above the upper, else 0. A basic value of
        // 1.5 with lower bound 2 gets -1 and adds 0.5 to sumpbi.
        for (int32_t p = 0; p < m; p++) {
          const int32_t v = head[p];
          cb[p] = 0.0;
          if (haslo(v) && lo(v) - xb[p] > feastol)
            cb[p] = -1.0, sumpbi += lo(v) - xb[p];
          else if (hasup(v) && xb[p] - up(v) > feastol)
            cb[p] = 1.0, sumpbi += xb[p] - up(v);
          if (cb[p] != 0.0) uin[p] = cb[p], ulist[cnt++] = p;
        }
        numpbi = cnt;
        for (int32_t i = 0; i < m; i++) y1[i] = 0.0;
        // The right-hand side is replaced by the target alone, after numpbi has counted all
        // violations.
        if (cnt > 0 && pr.ifmethod == 2) {
          for (int32_t k = 0; k < cnt; k++) uin[ulist[k]] = 0.0;
          choosetarget();
          cnt = 1, ulist[0] = tpos, uin[tpos] = cb[tpos];
        }
        // With no violation the run enters phase two, and the next block computes y in the same
        // turn.
        if (cnt == 0) {
          *prosta = 2, *solsta = 2;
        } else {
          int32_t oc = 0;
          btran(cnt, uin, ulist, &oc, y1, dylist, smarks);
          // y1 is kept as the result, so only the marks are reset here, not the values.
          for (int32_t k = 0; k < oc; k++) smarks[dylist[k]] = 0;
          for (int32_t k = 0; k < cnt; k++) uin[ulist[k]] = 0.0;
        }
      }
      if (*solsta == 2) {
        // y from its reduced costs on the basis: B^T dy = c_B - B^T y.
        int32_t cnt = 0;
        // The right-hand side is the reduced cost each basic item still shows, which should be 0.
        // Correcting y by the solution reuses the old y and removes drift, instead of solving from
        // nothing.
        for (int32_t p = 0; p < m; p++) {
          const int32_t v = head[p];
          cb[p] = 0.0;
          const double dv = v < m ? cc[v] + y[v] : c[v - m] - spmat_dotvec(a, v - m, y);
          if (std::fabs(dv) > 1e-15) uin[p] = dv, ulist[cnt++] = p;
        }
        int32_t oc = 0;
        btran(cnt, uin, ulist, &oc, dy, dylist, smarks);
        for (int32_t k = 0; k < cnt; k++) uin[ulist[k]] = 0.0;
        for (int32_t k = 0; k < oc; k++) y[dylist[k]] += dy[dylist[k]];
        clearsparse(dy, dylist, smarks, &oc);
      }
      // Violations have come back after a state without any, and not because shifts were just
      // removed: this counts as a bad event, and smaller pivots are admitted down to 1e-10.
      if (!firstpass && *iters > dg.unperturb + 1 && prevnumpbi == 0 && numpbi != 0) {
        prog.iteration = *iters, prog.infeasibility = sumpbi, prog.objective = -obj;
        setbacks++;
        ptol = std::max(1e-10, 0.1 * ptol);
      }
      recduals = 0;
      recreduced = 1;
    }
    // Maintained reduced costs.
    if (recreduced) {
      // Method 1 works without maintained reduced costs. For the others, d belongs to phase two
      // and d1 to phase one, where nonbasic costs are 0 and the entry is -A^T y1. Basic columns
      // are set to exactly 0.
      if (method != 1) {
        const bool two = *solsta == 2;
        for (int32_t j = 0; j < n; j++) {
          if (skx[j] == LRX_SK_BAS) {
            (two ? d : d1)[j] = 0.0;
            continue;
          }
          (two ? d : d1)[j] = (two ? c[j] : 0.0) - spmat_dotvec(a, j, two ? y : y1);
        }
      }
      recreduced = 0;
      usimplex_candlistclear(&cl);
    }
    stat->primalobj = stat->dualobj = (par->maximize ? -obj : obj) / objscale;
    stat->primalinf = sumpbi;
    stat->badevents[kind] = setbacks;
    // Final check: phase one optimal while violations remain.
    if (finalcheck) {
      (*solsta == 0 ? t1 : t2) = tols;
      recduals = 1;
      usimplex_candlistclear(&cl);
      double tolout = 0.0;
      // Infeasibility needs both tests: y1 must pass the dual test, and psimplex_farkas must
      // confirm it against the bounds in force.
      if (*solsta == 0 &&
          psimplex_checkdualfeasible(sys, par, stat, m, n, cc, objscale, cfix, c, a, bkc, bkx, *solsta, skc, skx, xc,
                                     xx, y, slc, suc, slx, sux, head, xb, y1, &tolout) &&
          psimplex_farkas(m, n, a, bkc, blc, buc, bkx, blx, bux, y1, tolx)) {
        *prosta = 4, *solsta = 5;
        std::copy(y1, y1 + m, y);
      }
    }
    // Progress report.
    const int32_t f = par->logfreq[kind];
    // Turns that only recompute do not advance *iters, so without this check the same iteration
    // could be reported twice.
    const bool changed = *iters != lastreported && *iters != 0;
    lastreported = *iters;
    if (progressfunc && f > 0 && changed && *iters % f == 0) {
      int32_t code = 47;
      usimplex_mapdualstatus(stat, &code);
      // The callback's return value becomes the run status, and any nonzero value stops the loop.
      stat->status = progressfunc(sys, progressdata, code, stat);
      if (stat->status) break;
    }
    // Objective cuts, on true bounds only.
    if (*solsta == 2) {
      const double v = obj / objscale;
      const int32_t D = par->maximize, S = par->maximize;
      bool hit = false;
      if (par->lowercutactive && !D && !S && v < par->lowercut) hit = true;
      if (par->uppercutactive && (D || S) && ((D ^ S) ? -v : v) > par->uppercut) hit = true;
      if (hit) {
        // With shifted bounds the objective is not that of the model, so the cut is not trusted
        // yet: the shifts are removed and the values recomputed before a later turn tests it
        // again.
        if (!stat->primalperturbed) {
          stat->status = 15;
          break;
        }
        dg.unperturb = *iters + 1, recvalues = 1, cutpert = 1;
      }
    }
    if ((*solsta & ~2) != 0) break;

    // Pricing.
    const double tprice = *solsta == 0 ? t1 : t2;
    int32_t qn = T;
    double dqn = 0.0;
    int32_t dirn = 0;
    psimplex_select(sys, par, pr.ifmethod, method, selmode, stat, tprice, nullptr, &cl, m, n, cc, c, a, at, &atnz, bkc,
                    blc, buc, bkx, blx, bux, &pendcount, pend, pendmarks, *solsta, skc, skx, y1, d1, xc, xx, y, d, lu,
                    rowweight, colweight, &qn, &dqn, &dirn, &sbpos, nullptr, &restrictsel, &maintsize, maint,
                    maintmarks, stamps, startiter);
    if (qn >= T) {
      // No entering item: the end of a phase, or another round with tight
      // tolerances.
      (*solsta == 0 ? t1 : t2) = tols;
      recduals = recvalues = 1;
      usimplex_candlistclear(&cl);
      bool decided = false;
      // A phase is judged only when the previous dry pricing was at most one iteration ago, thus
      // after a full recomputation with tight tolerances. If pricing runs dry at iteration 120,
      // lastend becomes 120; running dry again at 120 or 121 leads to the verdict.
      if (fixcount == 0 && lastend + 1 >= *iters) {
        double tolout = 0.0;
        const int32_t ok = psimplex_checkdualfeasible(sys, par, stat, m, n, cc, objscale, cfix, c, a, bkc, bkx,
                                                      *solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, head, xb, y1,
                                                      &tolout);
        const int32_t cert = *solsta == 0 && ok && psimplex_farkas(m, n, a, bkc, blc, buc, bkx, blx, bux, y1, tolx);
        const int32_t how = psimplex_phaseend(stat, ok, cert, finalcount, par->finalchecks[kind], prosta, solsta);
        decided = how != 0;
        if (how == 2) endrun = 1;
        if (*solsta == 5) std::copy(y1, y1 + m, y);
        if (decided && progressfunc && stat->status == 0) {
          int32_t code = 48;
          usimplex_mapdualstatus(stat, &code);
          stat->status = progressfunc(sys, progressdata, code, stat);
        }
      }
      if (!decided) {
        // Not settled yet, so this branch tightens what is left, requests the removal of fixings
        // and shifts, and goes round again without counting an iteration. finalcount grows each
        // time and in the end makes psimplex_phaseend stop the run.
        if (*solsta == 2) t2 = tols; else t1 = std::min(1e-8, tols);
        feastol = tolx;
        if (dg.unperturb == 0 && fixcount == 0 && finalcount < par->finalchecks[kind]) finalcheck = 1;
        if (fixcount > 0) cutpert = 1;
        if (dg.unperturb == 0 && stat->primalperturbed) dg.unperturb = *iters + 1;
        finalcount++;
        lastend = *iters;
      }
    } else {
      // retry counts rejections in a row of the same entering item and restarts when pricing picks
      // another one.
      retry = qn == prevq ? retry : 0;
      prevq = q = qn, dsel = dqn, dir = dirn;
      finalcheck = 0;
      const double cq = cost(q), xq = val(q), lq = lo(q), uq = up(q);
      const int32_t bkq = q < m ? bkc[q] : bkx[q - m];
      // alpha = B^-1 a_q; ftin keeps L^-1 a_q for the factor update.
      int32_t ftcount = 0, acount = 0;
      psimplex_transformcolumn(sys, stat, lu, m, a, q, ftin, ftlist, &ftcount, smarks, uin, ulist, alpha, alist,
                               &acount, iws, luw);
      auto clearcolumn = [&]() {
        for (int32_t k = 0; k < acount; k++) alpha[alist[k]] = 0.0;
        acount = 0;
        for (int32_t k = 0; k < ftcount; k++) ftin[ftlist[k]] = 0.0;
        ftcount = 0;
      };
      // Ratio test.
      int32_t result = 2, r = m;
      double theta = 0.0, dstep = dsel, sumsq = 0.0;
      const int32_t sdir = dir > 0 ? 1 : -1;
      psimplex_dupstep ds{};
      // Exchanges compare true costs, which steer phase two alone; phase one uses the ordinary
      // test.
      if (*solsta == 2 && dupiw) {
        const uint64_t e = (uint64_t)dup->total + 1;
        ds.member = dupiw, ds.pos = dupiw + e, ds.newstatus = dupiw + 2 * e;
        psimplex_dupratiotest(m, dup, ptol, 0.1 * ratiotol, t2, q, cq, xq, lq, uq, bkq, sdir, cc, c, bkc, blc, buc,
                              bkx, blx, bux, skc, skx, acount, alpha, alist, head, xb, &ds, dupiw + 4 * e, dupdw + e,
                              dupiw + 3 * e, dupdw);
        result = ds.result, r = ds.leave, theta = ds.theta, dstep = ds.dq, sumsq = ds.sumsq;
      } else {
        psimplex_ratiotest(sys, par, a, stat, 0, m, feastol, t1, ptol, 0.1 * ratiotol, cq, xq, lq, uq, nullptr, cc,
                           c, bkc, blc, buc, bkx, blx, bux, sdir, acount, alpha, alist, bkq, *solsta == 0 ? 0 : 2,
                           head, xb, &result, &r, &theta, &dstep, &sumsq, (int32_t)(6 * M), iws, (int32_t)(6 * M),
                           dws);
      }
      // Restores the zeros that uin, rho, luw and dy depend on.
      std::fill(dws, dws + 6 * M, 0.0);
      // Before a ray is accepted on unshifted bounds, a basis position is sought for an exchange
      // with step 0, so that the values stay as they are while the basis changes.
      if (result == 2 && *solsta == 2 && !stat->primalperturbed && *iters <= lastend + 5 &&
          !(par->tolpiv[kind] < ptol)) {
        const int32_t rf = psimplex_freeexchange(m, bkc, bkx, head, sdir, ptol, acount, alpha, alist, nullptr);
        if (rf < m) result = 3, r = rf, theta = 0.0;
      }
      const double pivot = r < m ? alpha[r] : 0.0;
      // Reference reduced costs and the pivot checks.
      double dcomp, dref;
      if (*solsta == 2) {
        // Three values of the same reduced cost are compared from here on: dsel from pricing,
        // dcomp from the duals, and dref from the basic costs along alpha. dsel against dcomp
        // tests the maintained reduced costs, dcomp against dref tests the factor.
        dcomp = q < m ? cc[q] + y[q] : c[q - m] - spmat_dotvec(a, q - m, y);
        dref = dstep;
      } else {
        dcomp = q < m ? y1[q] : -spmat_dotvec(a, q - m, y1);
        dref = 0.0;
        if (pr.ifmethod == 1)
          for (int32_t k = 0; k < acount; k++) dref -= cb[alist[k]] * alpha[alist[k]];
        else if (tpos < m)
          dref = -cb[tpos] * alpha[tpos];
      }
      const double tph = *solsta == 0 ? t1 : t2;
      // A recomputed value of the same sign and clear size is preferred to the one pricing used.
      if (dcomp * dsel > 0 && std::fabs(dcomp) > t2) dsel = dcomp;
      int32_t late = 0, reject = psimplex_digittest(dref, dsel, *iters - lastdual, ludat_getnumupdates(lu), &recduals,
                                                    &late);
      // Once an item has used up its retries, these checks are skipped for it, since rejecting it
      // again would make the loop cycle.
      if (!(retry >= 9 && q == retried)) {
        bool suspicious = false;
        // An item moving up needs a clearly negative reduced cost. With dsel = -0.5 and tph = 1e-4
        // the limit is -min(1e-4, 0.005) = -1e-4, so dref = -5e-5 is suspicious.
        if (dir == 1) suspicious = dref >= -std::min(tph, dsel < 0 ? -dsel / 100 : tph);
        if (dir == -1) suspicious = dref <= std::min(tph, dsel > 0 ? dsel / 100 : tph);
        if (suspicious) {
          const double big = std::max(std::fabs(dcomp), std::fabs(dsel));
          if (dcomp + dsel != 0.0 && big != 0.0 && std::fabs(dcomp - dsel) / big > 0.1) {
            recduals = 1;
            reject = std::max(reject, lastdual != 0 && lastdual == *iters ? 2 : 1);
            // The duals were already computed in this very turn, so another recomputation cannot
            // help; the pricing tolerance goes up tenfold instead, to at most 10.
            if (lastdual == *iters) {
              (*solsta == 0 ? t1 : t2) = std::min(10.0 * tph, 10.0);
              if ((*solsta == 0 ? t1 : t2) == 10.0) setbacks++;
            }
          }
          const double Mx = std::max(std::fabs(dcomp), std::fabs(dref));
          if ((*solsta == 2 ? Mx >= t2 : Mx > t2) && std::fabs(dcomp - dref) / Mx > 0.1) {
            recduals = 1;
            // A refactorization happens at the end of a turn, before *iters is raised, so a factor
            // made just before this turn carries *iters - 1. If it is that fresh, the tolerance is
            // raised; if not, reject = 2 asks for a new factor.
            if (lastrefactor != 0 && lastrefactor == *iters - 1) {
              (*solsta == 0 ? t1 : t2) = std::min(10.0 * tph, 10.0);
              if (*solsta == 2 && method != 1) weight(q) = std::min(100.0 * weight(q), 1e20);
              if ((*solsta == 0 ? t1 : t2) == 10.0) {
                setbacks++;
                if (*solsta == 2) {
                  // Still wrong on a fresh factor: hold the column where it
                  // stands until the fixings are undone.
                  if (fixrounds < 5 && q >= m) {
                    fixwhere(q);
                    weight(q) = std::min(100.0 * weight(q), 1e20);
                    usimplex_candlistclear(&cl);
                  }
                  reject = 2;
                }
              }
            } else {
              reject = 2;
            }
          }
        }
      }
      int32_t lresp = 0;
      // The item's tenth rejection in a row counts as one bad event and is remembered in retried,
      // which switches off the checks above for it.
      if (retry == 10) setbacks++, retried = q;
      // From 11 rejections on, a step that has a blocking item or bound is taken in spite of a
      // failed check, which breaks the cycle. A rejected turn still counts as an iteration, so the
      // iteration limit covers it.
      if (reject > 0 && !(retry >= 11 && result != 2)) {
        retry++;
        if (reject == 2 || retry == 10) lresp = LU_UPDNOSTORE;
        clearcolumn();
      } else if (result == 2) {
        // Nothing blocks the step.
        if (stat->primalperturbed || *iters > lastend + 5) {
          *solsta = 0;
          dg.unperturb = *iters + 1;
          recduals = cutpert = recvalues = 1;
          lastend = *iters;
        } else if (*solsta == 0) {
          // The sum of violations cannot fall below 0, so a phase-one step must be blocked.
          // Blocking rows may have been passed over as too small, so the pivot tolerance is cut
          // tenfold, and at 1e-12 the run ends with status 31.
          ptol = std::max(1e-12, 0.1 * ptol);
          if (!(ptol > 1e-12)) stat->status = 31, *prosta = 0;
        } else if (par->tolpiv[kind] < ptol) {
          ptol = par->tolpiv[kind];
        } else {
          *prosta = 5, *solsta = 6;
          std::fill(xc, xc + m, 0.0), std::fill(xx, xx + n, 0.0);
          // The solution becomes a ray: q moves by v, each basic item by -v * alpha, and
          // everything else is 0. With dsel = -2, v is 1 and an alpha of 0.5 gives -0.5.
          const double v = dsel < 0 ? 1.0 : -1.0;
          val(q) = v, sk(q) = LRX_SK_SUPBAS;
          std::fill(xb, xb + m, 0.0);
          for (int32_t k = 0; k < acount; k++) xb[alist[k]] = -v * alpha[alist[k]];
        }
        clearcolumn();
      } else {
        retry = 0;
        // The factor update, with row r of the old inverse kept in rho.
        int32_t rhocount = 0, prcount = 0, upd = 1;
        if (r < m) {
          ludat_settol(lu, 1, ptol, nullptr);
          // Solving for the unit vector of position r yields row r of the inverse. It must come
          // before the update, which replaces that column of the basis in the factor.
          uin[r] = 1.0;
          btran(1, uin, &r, &rhocount, rho, rholist, rhomarks);
          uin[r] = 0.0;
          const int32_t rc = luupd_replacewithspike(lu, r, r, &ftcount, ftin, ftlist, u1, luiw, u2, luiw2, u3, ludw);
          std::fill(ftin, ftin + m, 0.0);
          ftcount = 0;
          // The step is still carried out; the new factor is made at the end of this turn.
          if (rc == LU_REFACTOR) {
            late = 1;
          } else if (rc == LU_NOMEMORY) {
            stat->status = 1, upd = 0;
          } else if (rc == LU_UNSTABLE) {
            // Too small a pivot: fix an entering column, or exchange an
            // entering logical for a basic column of its row.
            upd = 0, lresp = LU_UPDNOSTORE;
            if (fixrounds < 5 && q >= m) {
              fixwhere(q);
              // Fixing may have moved the column into its bounds, so the basic values have to be
              // computed again.
              if (*solsta == 0) recvalues = 1;
              usimplex_candlistclear(&cl);
            } else if (fixrounds < 5) {
              ludat_settol(lu, 2, std::min(1.5 * ludat_gettol(lu, 2), 0.1), nullptr);
              const int32_t s = psimplex_singularexchange(m, r, q, head, a);
              if (s < m) {
                sk(head[s]) = LRX_SK_SUPBAS;
                // The basis changes outside the factor here, which is acceptable because lresp
                // already asks for a new factor at the end of the turn.
                head[s] = q, sk(q) = LRX_SK_BAS;
                recduals = recvalues = 1;
              }
            } else {
              recduals = 1;
              usimplex_candlistclear(&cl);
              if (setbacks > 0) ptol = std::min(1e-4, 10.0 * ptol);
              weight(q) = 1e15;
            }
          } else if (rc != 0) {
            upd = 0, lresp = LU_UPDNOSTORE;
          }
          // The step is abandoned, so rho must be emptied here; the clearing after a normal step
          // is not reached.
          if (!upd) clearsparse(rho, rholist, rhomarks, &rhocount);
        } else {
          for (int32_t k = 0; k < ftcount; k++) ftin[ftlist[k]] = 0.0;
          ftcount = 0;
        }
        if (!upd) {
          for (int32_t k = 0; k < acount; k++) alpha[alist[k]] = 0.0;
          acount = 0;
        } else {
          cvals[q] = 0.0;
          // Read before the step is applied, because afterwards position r belongs to q.
          const int32_t L = result >= 3 ? head[r] : T;
          const bool one = *solsta == 0;
          double W = 0.0;
          // Takes the old violations of the positions about to move out of sumpbi; their new ones
          // are added after the step. A violation of 0.5 that shrinks to 0.1 is thus first
          // subtracted as 0.5 and then added as 0.1. W is the phase-one cost along alpha under the
          // old costs.
          if (one)
            for (int32_t k = 0; k < acount; k++) {
              const int32_t p = alist[k], v = head[p];
              W += cb[p] * alpha[p];
              if (cb[p] < 0) sumpbi -= lo(v) - xb[p];
              if (cb[p] > 0) sumpbi -= xb[p] - up(v);
            }
          int32_t exchcount = 0;
          double dstepold = dstep;
          if (ds.swaps > 0) {
            // Exchanges inside duplicate groups: the basis matrix stays,
            // the basic costs change, so y follows through one solve.
            const uint64_t e = (uint64_t)dup->total + 1;
            int32_t cnt = 0;
            for (int32_t t = 0; t < ds.swaps; t++) {
              const int32_t x = dupiw[3 * e + t], p = ds.pos[x], b = head[p], v = ds.member[x];
              SYSENV_ASSERT(sys, sk(v) != LRX_SK_BAS && sk(b) == LRX_SK_BAS);
              const double bound = ds.newstatus[x] == LRX_SK_LOW ? lo(b) : up(b);
              obj += (cost(v) - cost(b)) * (xb[p] - bound);
              // The two columns are duplicates, so the sum of their values must not change: with
              // xb = 3, bound 0 and the member at 4, b goes to 0 and the member becomes basic at
              // 7.
              xb[p] += val(v) - bound;
              val(b) = bound, sk(b) = ds.newstatus[x];
              head[p] = v, sk(v) = LRX_SK_BAS;
              if (uin[p] == 0.0) ulist[cnt++] = p;
              // Several exchanges can hit one position, so the cost changes add up. They stay in
              // uin until the solve for y further down.
              uin[p] += cost(v) - cost(b);
            }
            exchcount = cnt;
            dstepold = dstep;
            // The exchanges changed basic costs, so the slope for the objective is summed again.
            // dstepold keeps the slope that fits the old costs, and the update of y and d needs
            // that one.
            dstep = cq;
            for (int32_t k = 0; k < acount; k++) dstep -= cost(head[alist[k]]) * alpha[alist[k]];
            exchanges += ds.swaps;
            recreduced = rebuild = 1;
            usimplex_candlistclear(&cl);
          }
          psimplex_applystep(sys, par, stat, method, &cl, m, feastol, theta, n, bkc, blc, buc, bkx, blx, bux, skc,
                             skx, xx, xc, head, xb, a, at, atnz, q, acount, alpha, alist, result, r, &pendcount, pend,
                             pendmarks, &eqcount, nullptr, maintsize, maintmarks);
          obj += theta * dstep;
          if (one) {
            // New phase-one costs on the positions that moved; the duals
            // follow through a solve with the updated factor.
            int32_t cnt = 0;
            for (int32_t k = 0; k < acount; k++) {
              const int32_t p = alist[k], v = head[p];
              double nc = 0.0;
              if (haslo(v) && xb[p] < lo(v) - feastol)
                nc = -1.0, sumpbi += lo(v) - xb[p];
              else if (hasup(v) && xb[p] > up(v) + feastol)
                nc = 1.0, sumpbi += xb[p] - up(v);
              // The right-hand side is what the new basis still lacks under the old y1. For an
              // unmoved column that is its cost change; for q at position r it is nc - W, since
              // a_q^T y1 equals the old costs along alpha. With costs (-1, 0), alpha (2, 1), r the
              // second position and nc = 0, W is -2 and delta is 2.
              const double delta = p == r ? nc - W : nc - cb[p];
              if (cb[p] != 0.0 && nc == 0.0) numpbi--;
              if (cb[p] == 0.0 && nc != 0.0) numpbi++;
              cb[p] = nc;
              if (delta != 0.0) uin[p] = delta, ulist[cnt++] = p;
            }
            sumpbi = std::max(sumpbi, 0.0);
            int32_t oc = 0;
            if (pr.ifmethod == 2) {
              // The target's duals afresh, as a change of y1.
              for (int32_t k = 0; k < cnt; k++) uin[ulist[k]] = 0.0;
              cnt = 0;
              if (numpbi > 0) {
                choosetarget();
                uin[tpos] = cb[tpos], ulist[0] = tpos;
                btran(1, uin, ulist, &oc, dy, dylist, smarks);
                uin[tpos] = 0.0;
              } else {
                target = T, tpos = m;
              }
              // dy := y1(new) - y1(old), the old values leaving.
              for (int32_t k = 0; k < oc; k++) dy[dylist[k]] -= y1[dylist[k]];
              // Entries absent from the new duals must fall to zero, so they join the change with
              // the opposite of their old value; smarks tells which ones the solve already
              // covered.
              for (int32_t i = 0; i < m; i++)
                if (!smarks[i] && y1[i] != 0.0) dy[i] = -y1[i], smarks[i] = 1, dylist[oc++] = i;
              cnt = oc;
            } else {
              btran(cnt, uin, ulist, &oc, dy, dylist, smarks);
              for (int32_t k = 0; k < cnt; k++) uin[ulist[k]] = 0.0;
            }
            if (oc > 0 && method != 1) {
              psimplex_pivotrow(sys, par, stat, m, a, at, oc, dy, dylist, &prcount, prow, prlist, prmarks, pendcount,
                                pend, method >= 7 && method <= 9, maintsize, maint, maintmarks);
              // Keeps d1 equal to -A^T y1 by subtracting A^T dy, which costs far less than a full
              // recomputation when dy is sparse.
              for (int32_t k = 0; k < prcount; k++) d1[prlist[k]] -= prow[prlist[k]];
              clearsparse(prow, prlist, prmarks, &prcount);
            }
            for (int32_t k = 0; k < oc; k++) y1[dylist[k]] += dy[dylist[k]];
            clearsparse(dy, dylist, smarks, &oc);
            if (cnt > 0) usimplex_candlistclear(&cl);
            // While basic, the leaving column had its entry held at 0, so its reduced cost is
            // computed directly instead of updated.
            if (method != 1 && L < T && L >= m) d1[L - m] = -spmat_dotvec(a, L - m, y1);
          }
          if (r < m) bigint_adduint64(&stat->work[PSIMPLEX_WORK_RHO], (uint64_t)rhocount);
          if (r < m && method != 1) {
            psimplex_pivotrow(sys, par, stat, m, a, at, rhocount, rho, rholist, &prcount, prow, prlist, prmarks,
                              pendcount, pend, method >= 7 && method <= 9, maintsize, maint, maintmarks);
            bigint_adduint64(&stat->work[PSIMPLEX_WORK_PIVOTROW], (uint64_t)prcount);
          }
          if (!one && r < m) {
            // This multiple of the pivot row brings the reduced cost of q to 0. With a reduced
            // cost of -4 and pivot 2, w is -2, and for q itself -4 - (-2 * 2) = 0.
            const double w = dstepold / pivot;
            if (w != 0.0) {
              if (method != 1)
                for (int32_t k = 0; k < prcount; k++) d[prlist[k]] -= w * prow[prlist[k]];
              for (int32_t k = 0; k < rhocount; k++) y[rholist[k]] += w * rho[rholist[k]];
            }
          }
          if (exchcount > 0) {
            // The cost changes of the exchanges, on the new basis.
            if (r < m) uin[r] = 0.0;
            int32_t oc = 0;
            btran(exchcount, uin, ulist, &oc, dy, dylist, smarks);
            for (int32_t k = 0; k < exchcount; k++) uin[ulist[k]] = 0.0;
            for (int32_t k = 0; k < oc; k++) y[dylist[k]] += dy[dylist[k]];
            clearsparse(dy, dylist, smarks, &oc);
          }
          if (!one && L < T && L >= m) d[L - m] = c[L - m] - spmat_dotvec(a, L - m, y);
          // Has to run while alpha, rho and the pivot row are still filled; they are cleared
          // directly after it.
          psimplex_updatepricing(sys, par, result, method, stat, head, tph, pivot, sumsq, lu, &cl, m, n, cc, nullptr,
                                 a, *solsta, skc, skx, y1, d1, y, d, &wupdates, &taunz, &tausolves, rowweight,
                                 colweight, r, q, L, acount, alpha, alist, &rhocount, rho, rholist, rhomarks, prcount,
                                 prow, prlist, prmarks, 0, dy, dylist, 0, nullptr, devexmarks, maintmarks, 4 * M, iws,
                                 4 * M, updw);
          clearsparse(rho, rholist, rhomarks, &rhocount);
          for (int32_t k = 0; k < prcount; k++) prow[prlist[k]] = 0.0, prmarks[prlist[k]] = 0;
          for (int32_t k = 0; k < acount; k++) alpha[alist[k]] = 0.0;
          std::fill(dy, dy + M, 0.0);
          acount = 0;
          // The sum of violations is within tolerance, so the next turn recounts them. With sumpbi
          // = 5e-7, tolx = 1e-6 and feastol = 1e-8, raising feastol to tolx lets that recount
          // enter phase two.
          if (one && sumpbi <= tolx) {
            recduals = recreduced = 1;
            if (sumpbi >= feastol) feastol = tolx;
          }
        }
      }
      // Automatic choice of the select method by the work spent in the
      // factor, in pricing and in the pivot rows.
      const bool due = lresp == LU_UPDNOSTORE || late;
      // After 100 counted switches the current method is kept, because selmode no longer equals
      // 10.
      if (switches >= 100) selmode = method;
      if (*iters - lastswitch >= 250 && due && switches < 100 && selmode == 10 && *iters - lastrefreq > 10) {
        lastswitch = *iters;
        auto work = [&](std::initializer_list<int32_t> slots) {
          double w = 0.0;
          for (int32_t sl : slots) {
            bigint b{};
            ludat_getworkcount(lu, sl, 0, &b);
            w += bigint_todouble(&b);
          }
          return w;
        };
        const double WLU = work({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
        const double Wbw = work({18, 19, 22, 23});
        // Nonzeros of the columns that are neither fixed nor basic, used to estimate the work of a
        // pivot row.
        double nzN = nzfree;
        for (int32_t p = 0; p < m; p++)
          if (head[p] >= m && bkx[head[p] - m] != LRX_BK_FX) nzN -= (double)(a->end[head[p] - m] - a->beg[head[p] - m]);
        const double P = bigint_todouble(&stat->work[PSIMPLEX_WORK_PRICING]);
        const double R = bigint_todouble(&stat->work[PSIMPLEX_WORK_RHO]);
        const double Q = bigint_todouble(&stat->work[PSIMPLEX_WORK_PIVOTROW]);
        const double ratio = (double)n / std::max(m, 1), per = std::floor(nzN / std::max(m, 1));
        const int32_t rs = par->primalrestrict;
        int32_t next = method;
        if (method == 1) {
          // Compares the work of staying with an estimate for the alternatives. With P = 900, WLU
          // = 100, R = 10 and per = 20 under a small rs, A is 6000 and B is 5 * (600 + 100) =
          // 3500, so method 3 takes over.
          const double A = 6.0 * (P + WLU);
          const double B = rs >= 50 && ratio >= 3 ? R * std::floor(per * 0.3) + WLU : 5.0 * (R * 3.0 * per + WLU);
          const double degshare =
              *iters > 0 ? (double)stat->counters[kind][PSIMPLEX_CNT_DEGITER] / (double)*iters : 0.0;
          if (A >= B) {
            next = rs < 50 || ratio < 3 ? 3 : 7;
          } else if (5.0 * (P + WLU) >= R * 3.0 * per + WLU && *solsta == 2 && *iters > 1000 && degshare > 0.7) {
            next = rs >= 50 && ratio >= 3 ? 7 : 3;
          } else if (setbacks > 10) {
            next = rs < 50 ? 3 : 7;
          }
        } else if (setbacks < 10 && (method == 3 || method == 7)) {
          // The threshold here is 20, while the way back needs WLU at most 8 times Wbw. For Wbw =
          // 10 the switch comes at 200 and the return at 80, and the gap prevents flipping back
          // and forth.
          if (WLU >= 20.0 * Wbw)
            next = rs >= 50 && Q > 50.0 * R ? 9 : 5;
          else if (method == 3 && rs > 40 && Q >= 150.0 * R)
            next = 7;
        } else if (setbacks < 10 && (method == 5 || method == 9)) {
          if (8.0 * Wbw >= WLU)
            next = rs >= 50 && Q > 50.0 * R ? 7 : 3;
          else if (method == 5 && rs > 40 && Q >= 150.0 * R)
            next = 9;
          if (method == 5) emptymaint(), rebuild = 1;
        }
        if (next != method) {
          // Method 1 left d and d1 without upkeep, so they must be computed before the new method
          // reads them.
          if (method == 1) recduals = recreduced = 1;
          if ((method == 1 && next != 7) || (method != 1 && !((method == 3 && next == 7) || (method == 5 && next == 9))))
            switches++;
          emptymaint();
          rebuild = 1;
          usimplex_candlistclear(&cl);
          if (next == 5 || next == 9) devexcount = 0;
          std::fill(devexmarks, devexmarks + T, 0);
          method = next;
        }
      }
      if (due) lastrefreq = *iters;
      // Progress: a loss of feasibility or a large loss of objective asks
      // for fresh duals and a fresh factor.
      if (*solsta == 2 || pr.ifmethod == 1) {
        if (firstpass) {
          // setbacks lives inside prog, so its count is carried across the initialization by hand.
          const int32_t kept = setbacks;
          usimplex_progressinit(nullptr, &prog, *iters, sumpbi, -obj);
          setbacks = kept;
          firstpass = 0;
        } else if (usimplex_progresscheck(nullptr, &prog, *iters, sumpbi, -obj) < 0 && dg.unperturb + 1 < *iters) {
          recduals = recreduced = 1, lresp = LU_UPDNOSTORE;
          ludat_settol(lu, 2, std::min(1.5 * ludat_gettol(lu, 2), 0.1), nullptr);
        }
      }
      // Refactorization.
      if (late && stat->status == 0) lresp = LU_UPDNOSTORE;
      if (lresp != 0 && stat->status == 0) refactor(lresp);
      ++*iters;
      if (*solsta == 0) stat->counters[kind][PSIMPLEX_CNT_INFITER]++;
      if (*iters >= par->maxiter[kind] && stat->status == 0) stat->status = 4;
    }
    // Near the iteration limit, from 800 on when it is 1000, shifts are given up so that a run cut
    // short ends on true bounds if it can.
    if (*solsta == 2 && *iters >= std::max(0.8 * par->maxiter[kind], 20.0)) dg.unperturb = *iters + 1;
    if (!firstpass && setbacks > par->maxsetbacks[kind]) {
      stat->status = 27, *solsta = 0, *prosta = 0;
      if (par->debuglevel) sysenv_printf(sys, "Too many (%d) bad events\n", setbacks);
    }
  }

  // End of the run.
  stat->badevents[kind] = setbacks;
  // The loop may have kept a row copy of part of the columns, so the full transpose is restored
  // for the caller.
  if (at) spmat_transpose(a, nullptr, 0, 1, &at);
  usimplex_scatterbasic(sys, m, head, xc, xx, xb);
  auto tobounds = [&]() {
    for (int32_t v = 0; v < T; v++) {
      if (sk(v) == LRX_SK_LOW || sk(v) == LRX_SK_FIX) val(v) = lo(v);
      if (sk(v) == LRX_SK_UPR) val(v) = up(v);
    }
  };
  // A ray (status 6) is not a point, so its entries must not be replaced by bounds.
  if (*solsta != 6) tobounds();
  // The fixings go first, because the undoing takes the bounds for these columns from the
  // unshifted copies; the plain restore of all bounds follows.
  if (fixcount > 0) psimplex_undofixings(m, &fixcount, fixitems, fixkeys, bkx, blx, bux, oblx, obux, skx, xx);
  std::copy(oblc, oblc + m, blc), std::copy(obuc, obuc + m, buc);
  std::copy(oblx, oblx + n, blx), std::copy(obux, obux + n, bux);
  if (stat->primalperturbed && *solsta != 6) {
    // With the true bounds back, nonbasic items move to them, and the basic values must then be
    // solved again to match. Without a usable factor that is impossible and the status falls to 0.
    tobounds();
    if (ludat_isfactored(lu)) {
      double res = 0.0, corr = 0.0;
      usimplex_refineprimal(sys, par, kind, stat, m, n, 0.01 * feastol, a, nullptr, xc, xx, head, xb, lu, &res,
                            &corr, refwlen, refw);
      usimplex_scatterbasic(sys, m, head, xc, xx, xb);
    } else {
      *solsta = 0;
    }
    const int32_t sw = stat->status;
    if ((sw == 0 || sw == 4 || sw == 15) && (*solsta == 1 || *solsta == 2)) {
      double V = 0.0;
      for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        if (haslo(v) && xb[p] + feastol < lo(v)) V = std::max(V, lo(v) - xb[p]);
        if (hasup(v) && xb[p] - feastol > up(v)) V = std::max(V, xb[p] - up(v));
      }
      // The result survives the removal of shifts if no basic item violates a true bound by
      // feastol or more. Otherwise status 1 becomes 3 and status 2 becomes 0, and primalperturbed
      // stays set when a run that ended normally had reached status 1.
      if (V < feastol) {
        stat->primalperturbed = 0;
      } else {
        if (sw != 0 || *solsta == 2) stat->primalperturbed = 0;
        if (*solsta == 1)
          *solsta = 3, *prosta = 3;
        else
          *solsta = 0, *prosta = 0;
      }
    }
  }
  const int32_t sw = stat->status;
  if ((sw == 4 || sw == 6 || sw == 33) && *solsta != 1 && *solsta != 5 && *solsta != 6) {
    obj = objective();
    stat->primalobj = stat->dualobj = (par->maximize ? -obj : obj) / objscale;
    stat->primalinf = sumpbi;
    // The dual slacks of y as the final ones are split.
    psimplex_splitduals(sys, par, m, n, cc, c, a, y, slc, suc, slx, sux);
    tobounds();
    if (*solsta == 2) {
      double rmax = 0.0;
      // Residual of xc - A xx on the final values: a phase-two point is not reported as such when
      // a row is off by more than 100 * feastol.
      for (int32_t i = 0; i < m; i++) refw[i] = xc[i];
      for (int32_t j = 0; j < n; j++)
        for (int64_t e = a->beg[j]; e < a->end[j]; e++) refw[a->sub[e]] -= a->val[e] * xx[j];
      for (int32_t i = 0; i < m; i++) rmax = std::max(rmax, std::fabs(refw[i])), refw[i] = 0.0;
      if (rmax > 100.0 * feastol) *solsta = 0, *prosta = 0;
    }
  } else if (*solsta == 1 || *solsta == 5) {
    tobounds();
  }
  if (y1out) {
    // y1 has a meaning for the caller only when the run ended in phase one or with a certificate;
    // in the other cases zeros are returned.
    if (*solsta == 0 || *solsta == 5)
      std::copy(y1, y1 + m, y1out);
    else
      std::fill(y1out, y1out + m, 0.0);
  }
  for (int64_t k = 0; k < iworksize2; k++) iwork2[k] = 0;
  for (int64_t k = 0; k < rworksize2; k++) rwork2[k] = 0.0;
  if (dupiw) sysenv_free(sys, __FILE__, __LINE__, dupiw);
  if (dupdw) sysenv_free(sys, __FILE__, __LINE__, dupdw);
  return exchanges;
}
