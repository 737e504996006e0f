// The second iteration loop of the dual simplex, which drives the reduced
// costs of the basic variables to zero by dual steps, with the
// classification of the dual infeasibilities and the split of the reduced
// costs into lower and upper duals.
#include <cfloat>
#include <cmath>

#include "cpub/bigint.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/luupd.h"
#include "lyrax.h"
#include "misc/iheap.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Timer slots: dsimplex_clockstart is read before a piece of work, and dsimplex_charge books that
// piece under its slot afterwards.
enum : int32_t { TIMER_STEP = 0, TIMER_QUEUE = 4, TIMER_LUUPDATE = 9, TIMER_BTRAN = 13, TIMER_ROWCOPY = 21,
                 TIMER_CLEAN = 24 };




// Variables share one numbering: 0 to m-1 are the logicals of the rows, and m to m+n-1 are the
// columns. With m = 3, v = 4 reads dx[1].
double dualof(const dsimplex_lp *lp, int32_t v) { return v < lp->m ? lp->dc[v] : lp->dx[v - lp->m]; }

}  // namespace

// Compares each reduced cost with its status and bounds. A mark of 1 means d is below -t, 2 means
// it is above t, and 0 means acceptable; a value of exactly t still passes. count and sum cover
// the marked items only, and solsta becomes 3 when there are none, else 0. With flips set this
// also changes statuses and nonbasic values, so basic values computed earlier no longer match.
int32_t dsimplex_initdualinf(int32_t *solsta, double *sumdbi, int32_t *numdbi,
                             const dsimplex_lp *lp, int32_t *markc, int32_t *markx, int32_t flips, double t) {
  int32_t count = 0;
  double sum = 0.0;
  auto one = [&](int32_t &st, int32_t bk, double lo, double up, double &x, double d, int32_t &g) {
    g = 0;
    auto below = [&]() {  // d < -t: belongs at the upper bound
      // A nonbasic item with a bound on the other side is moved there instead of being counted.
      // For a range of 0 to 5 at its lower bound with d = -0.3, the status becomes LRX_SK_UPR, x
      // becomes 5 and the mark stays 0.
      if (flips && usimplex_hasupper(bk)) {
        st = LRX_SK_UPR, x = up;
      } else {
        g = 1, count++, sum += std::fabs(d);
      }
    };
    auto above = [&]() {
      if (flips && usimplex_haslower(bk)) {
        st = LRX_SK_LOW, x = lo;
      } else {
        g = 2, count++, sum += std::fabs(d);
      }
    };
    if (st == LRX_SK_LOW) {
      if (d < -t) below();
    } else if (st == LRX_SK_UPR) {
      if (d > t) above();
    } else if (st == LRX_SK_SUPBAS) {
      if (d > t)
        above();
      else if (d < -t)
        below();
    } else if (st == LRX_SK_BAS) {
      // A basic item cannot be flipped, so it is marked when no bound on the matching side could
      // carry its sign: a positive d needs a lower bound, a negative one an upper bound. Ranged
      // and fixed bounds accept both signs. Items of status LRX_SK_FIX match none of the branches
      // and keep mark 0.
      if (d > t && (bk == LRX_BK_UP || bk == LRX_BK_FR))
        g = 2, count++, sum += std::fabs(d);
      else if (d < -t && (bk == LRX_BK_LO || bk == LRX_BK_FR))
        g = 1, count++, sum += std::fabs(d);
    }
  };
  for (int32_t i = 0; i < lp->m; i++) one(lp->skc[i], lp->bkc[i], lp->blc[i], lp->buc[i], lp->xc[i], lp->dc[i], markc[i]);
  for (int32_t j = 0; j < lp->n; j++) one(lp->skx[j], lp->bkx[j], lp->blx[j], lp->bux[j], lp->xx[j], lp->dx[j], markx[j]);
  *numdbi = count;
  *sumdbi = sum;
  *solsta = count == 0 ? 3 : 0;
  return count;
}

// Turns the signed reduced costs into two sets of duals in place: dc and dx keep the lower part,
// suc and sux receive the upper part, and d is lower minus upper. Since the input is overwritten,
// a second call would not see the signed values again.
void dsimplex_splitduals(sysenv *sys, int32_t solsta, const dsimplex_lp *lp, double *suc, double *sux) {
  const bool bounded = solsta == 1 || solsta == 3 || solsta == 5;
  auto split = [&](int32_t st, int32_t bk, double &d, double &u) {
    if (st == LRX_SK_LOW) {
      // With a bounded result, rounding of the wrong sign is cut off: -1e-9 at a lower bound
      // becomes 0. Otherwise the negative value is kept, so that the remaining infeasibility stays
      // visible.
      d = bounded ? std::fmax(d, 0.0) : d, u = 0.0;
    } else if (st == LRX_SK_UPR) {
      u = bounded ? std::fmax(-d, 0.0) : -d, d = 0.0;
    } else if (st == LRX_SK_FIX) {
      // The upper part has to be taken first, because the second assignment overwrites d. For d =
      // -2 this gives u = 2 and d = 0.
      u = std::fmax(-d, 0.0), d = std::fmax(d, 0.0);
    } else if (d > 0.0) {
      // A positive d without a lower bound to hold it goes to the upper side as a negative dual: d
      // = 0.5 gives u = -0.5 and d = 0, so lower minus upper is still 0.5. The branch below
      // mirrors this for negative values.
      if (usimplex_haslower(bk))
        u = 0.0;
      else
        u = -d, d = 0.0;
    } else {
      if (usimplex_hasupper(bk))
        u = -d, d = 0.0;
      else
        u = 0.0;
    }
  };
  for (int32_t i = 0; i < lp->m; i++) split(lp->skc[i], lp->bkc[i], lp->dc[i], suc[i]);
  for (int32_t j = 0; j < lp->n; j++) {
    // Columns with fixed bounds get their reduced cost afresh from y before the split, whatever dx
    // held. For solsta 5, y is a ray and not a set of duals, so the costs have no part in it.
    if (lp->bkx[j] == LRX_BK_FX) {
      const double aty = spmat_dotvec(lp->a, j, lp->y);
      lp->dx[j] = solsta == 5 ? -aty : lp->c[j] - aty;
    }
    split(lp->skx[j], lp->bkx[j], lp->dx[j], sux[j]);
  }
  usimplex_scatterbasic(sys, lp->m, lp->head, lp->xc, lp->xx, lp->xb);
}

// Works out the value of the basic variable at position p from its row alone, without a solve for
// all of x_B. rho and alpha must belong to the same row and carry the sign implied by lea_on_low.
// In the feasible stage the result is the primal value; otherwise it is a slope built from the
// infeasibility marks, and xr1 receives the value from the nonbasic x. q1 receives the squared
// norm of rho.
double dsimplex_pushleaving(const dsimplex_lp *lp, int32_t solsta, int32_t p, int32_t lea_on_low,
                            const dsimplex_svec *rho, const dsimplex_svec *alpha, const int32_t *markc,
                            const int32_t *markx, int32_t F, const double *f, double *q1, double *w1, double *xr1,
                            dsimplex_ratio *rt) {
  const int32_t m = lp->m, n = lp->n, v = lp->head[p];
  double xr = 0.0, s1 = 0.0, ww = 0.0, x1 = 0.0;
  auto rows = [&](auto &&g) {
    // A full count means that every position is visited and the index list is not read; the column
    // walk below makes the same choice through usimplex_sparsepass.
    if (rho->count == m) {
      for (int32_t i = 0; i < m; i++) g(i);
    } else {
      for (int32_t k = 0; k < rho->count; k++) g(rho->idx[k]);
    }
  };
  auto cols = [&](auto &&g) {
    if (!usimplex_sparsepass(alpha->count, n)) {
      for (int32_t j = 0; j < n; j++) g(j);
    } else {
      for (int32_t k = 0; k < alpha->count; k++) g(alpha->idx[k]);
    }
  };
  rows([&](int32_t i) { s1 += rho->val[i] * rho->val[i]; });
  if (solsta == 3) {
    rows([&](int32_t i) {
      if (lp->skc[i] != LRX_SK_BAS) xr += rho->val[i] * lp->xc[i];
    });
    cols([&](int32_t j) {
      if (lp->skx[j] != LRX_SK_BAS && lp->skx[j] != LRX_SK_FIX) xr -= alpha->val[j] * lp->xx[j];
    });
    // The column loop above skips items of status LRX_SK_FIX. Their share comes in here through f,
    // the sum of the fixed columns times their values.
    if (F) xr -= usimplex_sparsedot(rho->idx, rho->marks, rho->val, rho->count, m, f);
  } else {
    const int32_t bk = v < m ? lp->bkc[v] : lp->bkx[v - m];
    // The leaving variable's own bound type gives the starting value, then each marked nonbasic
    // item adds its row entry for mark 2 or subtracts it for mark 1. ww sums the absolute entries
    // of the marked items, so ww = 0 tells the caller that none of them touches this row.
    xr = bk == LRX_BK_FX ? 1.0 : bk == LRX_BK_UP ? -1.0 : 0.0;
    rows([&](int32_t i) {
      if (lp->skc[i] == LRX_SK_BAS) return;
      // The column of a logical is minus a unit vector, so its pivot row entry is minus the entry
      // of rho.
      const double a = -rho->val[i];
      if (markc[i] == 2) xr += a, ww += std::fabs(a);
      if (markc[i] == 1) xr -= a, ww += std::fabs(a);
      x1 += rho->val[i] * lp->xc[i];
    });
    cols([&](int32_t j) {
      if (lp->skx[j] == LRX_SK_BAS) return;
      const double a = alpha->val[j];
      if (markx[j] == 2) xr += a, ww += std::fabs(a);
      if (markx[j] == 1) xr -= a, ww += std::fabs(a);
      x1 -= a * lp->xx[j];
    });
  }
  // For a variable leaving on its low side the row was solved with -1 on the right, so both sums
  // come out negated. Turning them back makes the returned value independent of the side, which is
  // why the caller may flip rho and alpha later without touching it.
  if (lea_on_low) xr = -xr, x1 = -x1;
  lp->xb[p] = xr;
  *q1 = s1;
  if (w1) *w1 = ww;
  if (xr1) *xr1 = x1;
  // The ratio test adds the nonbasic terms itself: it starts from 0, as in
  // the main loop, and step 9's value serves x_B[p] only.
  rt->xr = 0.0;
  return xr;
}

// Overwrites y, dc and dx with the infeasibility ray: y and the row part come from rho, the column
// part is minus alpha. The reduced costs held there are lost, and rho and alpha must still be
// intact, so the call has to come before the work space is cleared.
void dsimplex_farkasray(const dsimplex_lp *lp, const dsimplex_svec *rho, const dsimplex_svec *alpha, int32_t v,
                        int32_t dir) {
  const int32_t m = lp->m, n = lp->n;
  for (int32_t i = 0; i < m; i++) lp->y[i] = 0.0, lp->dc[i] = 0.0;
  for (int32_t j = 0; j < n; j++) lp->dx[j] = 0.0;
  usimplex_axpy2(rho->idx, rho->marks, rho->val, rho->count, m, lp->y, 1.0, lp->dc);
  if (alpha->count == n) {
    for (int32_t j = 0; j < n; j++) lp->dx[j] = -alpha->val[j];
  } else {
    for (int32_t k = 0; k < alpha->count; k++) lp->dx[alpha->idx[k]] = -alpha->val[alpha->idx[k]];
  }
  for (int32_t j = 0; j < n; j++)
    if (lp->skx[j] == LRX_SK_FIX) lp->dx[j] = -spmat_dotvec(lp->a, j, lp->y);
  // A structural entry of the wrong sign for its status within the rounding
  // of its dot product with rho is zero in exact arithmetic: it is made 0,
  // so that the certificate's dual bound values are not negative.
  for (int32_t j = 0; j < n; j++) {
    const int32_t st = lp->skx[j];
    const double d = lp->dx[j];
    // Entries that are zero, basic or fixed, or that have the right sign for their bound, are left
    // alone. The rest, superbasics included, go through the rounding test.
    if (d == 0.0 || st == LRX_SK_BAS || st == LRX_SK_FIX || (st == LRX_SK_LOW && d > 0.0) ||
        (st == LRX_SK_UPR && d < 0.0))
      continue;
    double mag = 0.0;
    // mag is the same dot product with absolute values, which measures how much cancellation could
    // have occurred. For mag = 100 the limit is about 1.4e-12: an entry of -1e-13 at a lower bound
    // is zeroed, while one of -1e-3 stays.
    for (int64_t p = lp->a->beg[j]; p < lp->a->end[j]; p++) mag += std::fabs(lp->a->val[p] * lp->y[lp->a->sub[p]]);
    if (std::fabs(d) <= 64.0 * DBL_EPSILON * mag) lp->dx[j] = 0.0;
  }
  // The leaving variable is still in the head and is zeroed here with the other basics, so its
  // coefficient has to be set after this loop.
  for (int32_t k = 0; k < m; k++) (lp->head[k] < m ? lp->dc[lp->head[k]] : lp->dx[lp->head[k] - m]) = 0.0;
  // The leaving variable's coefficient in the ray is the direction itself
  // (+1 below its lower bound), as in the ray check.
  (v < m ? lp->dc[v] : lp->dx[v - m]) = dir == 1 ? 1.0 : -1.0;
}

// Runs in passes. Each pass lists the basic positions with a large reduced cost, then takes them
// one by one: row solve, pivot row, ratio test, dual step and, if needed, a basis change. solsta
// steers the work: 0 is the infeasible stage, 3 the feasible one, and 5 means that a ray was found
// and ends the loop. At the end the basic values are recomputed, or the duals are split if the run
// stopped with a ray or an error status.
void dsimplex_dualpush(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp, double objscale,
                       double cfix, spmat **at, int32_t *prosta, int32_t *solsta, double *suc, double *sux,
                       int32_t *weightkind, double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), const double *toldual,
                       int32_t flips, int64_t iworksize, int32_t *iwork, int64_t iworksize2, int32_t *iwork2,
                       int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2) {
  // The push fills the row copy with the nonbasic columns alone and leaves
  // it so: its caller refills it (the iteration loop fills its own).
  stat->atasrefill = 0;
  const int32_t m = lp->m, n = lp->n, kind = dsimplex_kind(stat), none = m + n;
  const uint64_t M = m > 0 ? (uint64_t)m : 0, N = n > 0 ? (uint64_t)n : 0;
  const double tolx = par->tolx[kind], tols = par->tols[kind];
  double ptol = par->tolpiv[kind];
  const double tolD = toldual ? *toldual : tols;
  // The ratio test gets one hundredth of the dual tolerance as its slack: with tolD = 1e-6 that is
  // 1e-8.
  const double harris = 0.01 * tolD;
  // Setbacks are counted in this local copy and written back to stat at the very end.
  int32_t setbacks = stat->badevents[kind];
  // A negative size counts as zero here, since a cast to unsigned would turn it into a huge one
  // that passes the check.
  sysenv_checkspace(sys, __FILE__, __LINE__, 23 * M + 10 * N, iworksize < 0 ? 0 : (uint64_t)iworksize);
  sysenv_checkspace(sys, __FILE__, __LINE__, 7 * M + 2 * N, iworksize2 < 0 ? 0 : (uint64_t)iworksize2);
  sysenv_checkspace(sys, __FILE__, __LINE__, 3 * M + 3 * N, rworksize < 0 ? 0 : (uint64_t)rworksize);
  sysenv_checkspace(sys, __FILE__, __LINE__, 8 * M + N, rworksize2 < 0 ? 0 : (uint64_t)rworksize2);
  // Own vectors; W1, W2, R2 start zero where marks and values need it.
  usimplex_carver<int32_t> w1{iwork, 0, iworksize}, w2{iwork2, 0, iworksize2};
  usimplex_carver<double> r1{rwork, 0, rworksize}, r2{rwork2, 0, rworksize2};
  auto svec = [&](int32_t dim) {
    dsimplex_svec v{w1.take(dim), w1.take(dim), r2.take(dim), 0, dim};
    for (int32_t k = 0; k < dim; k++) v.marks[k] = 0, v.val[k] = 0.0;
    return v;
  };
  // The order of these vectors matters: the val arrays of rhs and spike lie next to each other in
  // rwork2, as do those of scratch and col. The final solve for x_B uses each pair as one array of
  // length 2m.
  dsimplex_svec rho = svec(m), alpha = svec(n), rhs = svec(m), spike = svec(m), scratch = svec(m), col = svec(m);
  double *f = r2.take(m);
  int32_t *key = w1.take(m), *heap = w1.take(m), *L = w1.take(m), *cmark = w1.take(m);
  int32_t *markc = w1.take(m), *markx = w1.take(n), *len = w1.take(m);
  int32_t *pending = w1.take(n), *pendpos = w1.take(n), *order = w1.take(n);
  dsimplex_ratiolist cl{w1.take(n), r1.take(n), r1.take(n), r1.take(n), w1.take(2 * (int64_t)n)};
  for (int32_t i = 0; i < m; i++) cmark[i] = 0, f[i] = 0.0, markc[i] = 0;
  for (int32_t j = 0; j < n; j++) markx[j] = 0, pendpos[j] = 0;
  int64_t u1, u2, u3;
  luupd_worksizes64(m, m, &u1, &u2, &u3);
  int32_t *luiw = w2.take(u1), *luiw2 = w2.take(u2);
  for (int64_t k = 0; k < u2; k++) luiw2[k] = 0;
  double *ludw = r2.take(u3);
  for (int64_t k = 0; k < u3; k++) ludw[k] = 0.0;
  SYSENV_ASSERT(sys, w1.left() >= 0 && w2.left() >= 0 && r1.left() >= 0 && r2.left() >= 0);
  // What the carver has left serves as scratch for the solves. Ints [0, 2m) belong to the solves,
  // [2m, 3m) hold the row list for the LU update, [3m, 4m) are cleared for the final solve, and
  // [4m, 6m) are the marks of the weight update.
  int32_t *iw = w1.base + w1.used;
  const int64_t iwlen = w1.left();
  int32_t *reach = iw + 2 * (int64_t)m, reachcount = 0;
  double *dw = r1.base + r1.used;
  const int64_t dwlen = r1.left();
  for (int64_t k = 0; k < dwlen; k++) dw[k] = 0.0;
  // Follows from the size checks. With m = 10 and n = 20, iwork has at least 430 ints, of which
  // 340 are taken and 90 are left for the 60 needed; rwork has 90 doubles, of which 60 are taken
  // and exactly the 30 needed are left.
  SYSENV_ASSERT(sys, iwlen >= 6 * (int64_t)m && dwlen >= 3 * (int64_t)m);
  // The weight update finds its mark arrays in [4m, 6m) clear.
  for (int64_t k = 4 * (int64_t)m; k < 6 * (int64_t)m; k++) iw[k] = 0;

  if (weightkind && *weightkind == 2) {
    // The state becomes that of exact steepest-edge weights, which the main
    // loop then keeps instead of computing them: 2.0 is exact for a head of
    // logicals only. A cold start's head with structurals (from the crash)
    // gets its exact weights here, as the main loop would give it.
    bool structural = false;
    for (int32_t p = 0; p < m && !structural; p++) structural = lp->head[p] >= m;
    if (structural && par->hotstart == 0 && ludat_isfactored(lu)) {
      for (int64_t k = 0; k < 2 * (int64_t)m; k++) iw[k] = 0;
      dsimplex_exactweights(sys, par, stat, m, lp->head, lu, rowweight, colweight, iw, dw, iwlen - 2 * (int64_t)m,
                            iw + 2 * m, dwlen - 2 * (int64_t)m, dw + 2 * m);
      // The solves' scratch goes back to the clear state the loop expects.
      for (int64_t k = 0; k < 6 * (int64_t)m; k++) iw[k] = 0;
      for (int64_t k = 0; k < dwlen; k++) dw[k] = 0.0;
    } else {
      for (int32_t p = 0; p < m; p++) (lp->head[p] < m ? rowweight[lp->head[p]] : colweight[lp->head[p] - m]) = 2.0;
    }
    *weightkind = 4;
  }
  // f collects the nonbasic fixed columns times their values, and F tells whether any of them has
  // entries. A column (1, 0, 3) fixed at 2 adds (2, 0, 6). With F = 0 the users of f can skip it.
  int32_t F = 0;
  for (int32_t j = 0; j < n; j++) {
    if (lp->skx[j] == LRX_SK_BAS || lp->bkx[j] != LRX_BK_FX) continue;
    if (lp->a->end[j] > lp->a->beg[j]) F = 1;
    spmat_axpyvec(lp->a, j, f, lp->xx[j]);
  }
  int32_t npending = 0, rebuild = 1, recompute = 0, recomputeobj = 1, refactor = 0, ludone = 0;
  int32_t numdbi = 0;
  double sumdbi = 0.0, obj = 0.0;
  int64_t atnz = 0;
  int32_t lastcall = -1;
  const int32_t maxset = par->maxsetbacks[kind];
  dsimplex_ratio rt{};
  rt.theta = 0.0;
  dsimplex_ratioopts ro{};
  // Wipes both second pools whole, including f and the val arrays of all vectors. It fits only
  // where the loop is about to end; where sparse counts may be nonzero, they must be reset with
  // it.
  auto clearwork = [&]() {
    for (int64_t k = 0; k < iworksize2; k++) iwork2[k] = 0;
    for (int64_t k = 0; k < rworksize2; k++) rwork2[k] = 0.0;
  };
  if (stat->status == 0 && *solsta != 5) {
    int32_t extension = 1;
    for (int32_t pass = 0;; pass++) {
      // Candidates: |d| at the pass's threshold, very large ones and dense
      // columns first.
      int32_t count = 0;
      // The first pass looks for clearly large values and falls back to the plain tolerance only
      // if it finds none: with tolD = 1e-6 it tries 1e-4 first. Smaller ones are left to later
      // passes, which start at the plain tolerance and make one attempt.
      for (int32_t attempt = 0; attempt < 2 && count == 0; attempt++) {
        const double thr = pass == 0 && attempt == 0 ? 100.0 * tolD : tolD;
        int32_t hsize = 0;
        for (int32_t p = 0; p < m; p++) {
          const int32_t v = lp->head[p];
          const double d = std::fabs(dualof(lp, v));
          // Written as a negated comparison so that a NaN is skipped too.
          if (!(d >= thr)) continue;
          int32_t l = 0;
          if (v >= m) spmat_getveclen(lp->a, v - m, &l);
          // The key decides the order of leaving. With m = 50, a column of 12 entries gets 12, a
          // logical gets 0, and a reduced cost of 3e8 gets 50, which no column length exceeds.
          key[p] = d > 1e8 ? m : v < m ? 0 : l;
          heap[hsize++] = p;
        }
        iheap_build(hsize, heap, key);
        int32_t e;
        while (iheap_pop(&hsize, heap, key, &e)) L[count++] = e, cmark[e] = 1;
        if (pass > 0) break;
      }
      if (count == 0) break;
      // The duals are refreshed after the list is built, so a listed position may no longer
      // qualify. This does no harm, because the leaving choice tests each reduced cost again.
      if (pass == 0) {
        usimplex_computereducedcosts(sys, par, m, n, lp->cc, lp->c, lp->a, nullptr, lp->y, lp->dc, lp->dx);
        dsimplex_initdualinf(solsta, &sumdbi, &numdbi, lp, markc, markx, flips, tols);
        if (stat->status != 0) break;
      }
      int32_t cursor = 0, exhausted = 0;
      for (;;) {
        if (*solsta != 0 && *solsta != 3) break;
        // With no infeasible item left the loop goes over to the feasible stage, and the sum is
        // set to exact zero to drop the rounding left by its updates.
        if (*solsta == 0 && numdbi == 0) sumdbi = 0.0, *solsta = 3;
        if (rebuild || npending >= 500) {
          const double t0 = dsimplex_clockstart(sys, par);
          bigint_zero(&stat->work[DSIMPLEX_WORK_ROWCOPY]);
          // Columns from a random start in a random direction, once around.
          int32_t start = (int32_t)std::floor(usimplex_rand(&stat->seed) * n);
          // Guards the index in case the product rounds up to n. From start = 3 with n = 5, the
          // backward order is 3, 2, 1, 0, 4.
          if (start > n - 1) start = n - 1;
          if (start < 0) start = 0;
          const bool fwd = usimplex_rand(&stat->seed) < 0.5;
          for (int32_t k = 0; k < n; k++) {
            int32_t j = fwd ? start + k : start - k;
            if (j >= n) j -= n;
            if (j < 0) j += n;
            order[k] = j;
          }
          atnz = usimplex_rowcopyfill(sys, m, n, lp->a, *at, len, lp->skx,
                                      (1u << LRX_SK_BAS) | (1u << LRX_SK_FIX), order);
          // A new copy reflects the current statuses, so the list of columns changed since the
          // last fill starts empty again, and each position mark has to go with it.
          for (int32_t k = 0; k < npending; k++) pendpos[pending[k]] = 0;
          npending = 0;
          rebuild = 0;
          dsimplex_charge(sys, par, stat, TIMER_ROWCOPY, t0);
        }
        if (recompute) {
          usimplex_computereducedcosts(sys, par, m, n, lp->cc, lp->c, lp->a, nullptr, lp->y, lp->dc, lp->dx);
          dsimplex_initdualinf(solsta, &sumdbi, &numdbi, lp, markc, markx, flips, tols);
          recompute = 0;
        }
        // The objective is computed in full at the start and once more when the list runs out. In
        // between, each step only adds its gain, so this also removes the drift.
        if (recomputeobj) {
          obj = simplex_computedualobj(sys, kind, par, stat, 0, m, 0.0, cfix, n, lp->cc, lp->c, lp->a, lp->bkc,
                                       lp->blc, lp->buc, lp->bkx, lp->blx, lp->bux, lp->y, lp->skc, lp->dc, lp->skx,
                                       lp->dx, nullptr, nullptr);
          recomputeobj = 0;
        }
        stat->dualobj = objscale != 0.0 ? obj / objscale : obj;
        stat->dualinf = sumdbi;
        if (progressfunc) {
          const int32_t it = stat->counters[kind][0];
          // Code 59 goes out once per logging interval: with a frequency of 10, iteration 20 gets
          // it on the first call, while iteration 21 gets 60.
          int32_t code = it != lastcall && par->logfreq[kind] > 0 && it % par->logfreq[kind] == 0 ? 59 : 60;
          lastcall = it;
          if (code == 59) usimplex_mapdualstatus(stat, &code);
          const int32_t answer = progressfunc(sys, progressdata, code, stat);
          if (answer != 0) {
            stat->status = answer;
            clearwork();
            break;
          }
        }
        // Leaving choice.
        int32_t p = m;
        while (cursor < count) {
          const int32_t c = L[cursor++];
          if (!cmark[c]) continue;
          cmark[c] = 0;
          if (std::fabs(dualof(lp, lp->head[c])) >= tols) {
            p = c;
            break;
          }
        }
        SYSENV_ASSERT(sys, p >= 0 && p <= m);
        int32_t updated = 0;
        if (p == m) {
          // The first time the list is empty, the loop goes round once more so that the exact
          // objective is computed and reported. The second time it ends, and clears the vectors
          // itself because the break skips the clearing at the bottom.
          if (!exhausted) {
            recomputeobj = 1;
            exhausted = 1;
          } else {
            dsimplex_svecclear(&rhs);
            dsimplex_svecclear(&rho);
            dsimplex_svecclear(&alpha);
            dsimplex_svecclear(&col);
            break;
          }
        } else {
          exhausted = 0;
          const int32_t v = lp->head[p];
          const double dv = dualof(lp, v);
          int32_t lea_on_low = dv > 0.0 ? 0 : 1;
          int32_t dir = dv <= 0.0 ? 1 : -1;
          // Row solve and pivot row. The U' stage's rows are the row list of
          // the LU update at p; they wait in [2m, 3m) of the solves' scratch,
          // which the entering column's solves (ints [0, 2m)) leave alone.
          SYSENV_ASSERT(sys, ludat_isfactored(lu));
          double t0 = dsimplex_clockstart(sys, par);
          // A single entry of 1 or -1 makes rho the signed row p of the basis inverse. It is reset
          // by hand after the solve, because rhs.count does not record it.
          rhs.val[p] = lea_on_low ? -1.0 : 1.0;
          int32_t in = p;
          if (lubslv_btransparsetolreach(lu, 1, rhs.val, &in, &rho.count, rho.val, 1e-18, rho.idx, rho.marks, iwlen,
                                         iw, m, dw, &reachcount, m, reach) != 0)
            sysenv_fatalerror(sys, __FILE__, __LINE__, "LU");
          rhs.val[p] = 0.0;
          dsimplex_charge(sys, par, stat, TIMER_BTRAN, t0);
          dsimplex_pivotrow(sys, par, stat, m, n, lp->a, *at, lp->skx, atnz, len, rho.idx, rho.val, &rho.count,
                            alpha.idx, alpha.marks, alpha.val, &alpha.count, npending, pending);
          // The push reads every entry of its rows (the leaving value, the ray).
          dsimplex_pivotrowbasic(n, lp->a, lp->skx, rho.val, alpha.idx, alpha.marks, alpha.val, &alpha.count,
                                 npending, pending);
          t0 = dsimplex_clockstart(sys, par);
          double q1 = 0.0, w1v = 0.0, xr1v = 0.0;
          const double xr = dsimplex_pushleaving(lp, *solsta, p, lea_on_low, &rho, &alpha, markc, markx, F, f, &q1,
                                                 &w1v, &xr1v, &rt);
          dsimplex_charge(sys, par, stat, TIMER_STEP, t0);
          const double lv = v < m ? lp->blc[v] : lp->blx[v - m], uv = v < m ? lp->buc[v] : lp->bux[v - m];
          int32_t mode = 3;
          // Changes the side by negating rho and alpha, which saves a second row solve. The signs
          // of the two vectors, lea_on_low and dir must always change together.
          auto flipside = [&]() {
            lea_on_low = !lea_on_low;
            dir = -dir;
            for (int32_t k = 0; k < rho.count; k++) rho.val[rho.idx[k]] = -rho.val[rho.idx[k]];
            if (alpha.count == n) {
              for (int32_t j = 0; j < n; j++) alpha.val[j] = -alpha.val[j];
            } else {
              for (int32_t k = 0; k < alpha.count; k++) alpha.val[alpha.idx[k]] = -alpha.val[alpha.idx[k]];
            }
          };
          if (*solsta == 0 && xr != 0.0 && w1v != 0.0) {
            mode = 0;
            if ((!lea_on_low && xr < -tolx) || (lea_on_low && xr > tolx)) flipside();
          } else {
            // The step normally drives the reduced cost to zero, but if the variable lies beyond
            // its other bound, going the opposite way gains more. With lv = 0, x = -2 and dv = 0.5
            // the product is 1, well above the tolerance, so the variable leaves on the low side
            // instead.
            const double x = *solsta == 3 ? xr : xr1v;
            if (!lea_on_low && x <= lv - tolx && std::fabs((x - lv) * dv) >= tolD)
              flipside();
            else if (lea_on_low && x >= uv + tolx && std::fabs((x - uv) * dv) >= tolD)
              flipside();
          }
          ro.tolx = tolx;
          ro.tols = tolD;
          ro.tolpiv = ptol;
          ro.harris = harris;
          ro.infeas = lea_on_low ? std::fabs(lv - xr) : std::fabs(xr - uv);
          ro.flips = 0;
          ro.allcand = flips ? 0 : 1;
          ro.shift = F;
          ro.f = f;
          ro.badevents = stat->badevents[kind];
          // Rows come before columns: both calls share rt and the candidate list, and the entering
          // variable is read only after the second.
          dsimplex_minratioslack(sys, par, stat, lp, markc, mode, &rho, &rt, &ro, &cl);
          dsimplex_minratio(sys, par, stat, lp, markx, mode, &rho, &alpha, v, lea_on_low, &rt, &ro, &cl);
          int32_t q = rt.entering;
          bool step = true;
          if (q == none) {
            const double dnow = dualof(lp, v);
            // Without an entering variable a step is still possible while the leaving reduced cost
            // has the sign that this side drives to zero. Otherwise nothing limits the step, and
            // in the feasible stage the row is tested as a proof of primal infeasibility; a failed
            // test only counts as a setback.
            if (!((!lea_on_low && dnow > 0.0) || (lea_on_low && dnow < 0.0))) {
              step = false;
              if (*solsta == 3) {
                if (dsimplex_checkinfeascert(m, n, lp->a, lp->bkc, lp->blc, lp->buc, tolD, lp->bkx, lp->blx,
                                             lp->bux, lp->skc, lp->skx, lp->head, &rho, &alpha, dir, p, F) != 0) {
                  setbacks++;
                } else {
                  *prosta = 4;
                  *solsta = 5;
                  dsimplex_farkasray(lp, &rho, &alpha, v, dir);
                  clearwork();
                  // The pool was zeroed: no vector holds anything now.
                  rho.count = alpha.count = rhs.count = spike.count = scratch.count = col.count = 0;
                }
              }
            }
          }
          if (step) {
            double theta = rt.theta, newd = 0.0;
            int32_t pivot = 0;
            // May shorten the step or replace the entering variable. With pivot = 0 only the duals
            // move, and the basis and its factors stay as they are.
            dsimplex_leavingstep(m, n, *solsta, lp->dc, lp->dx, lp->head, tols, lea_on_low, p, &theta, &q, &newd,
                                 &pivot, 1);
            rt.theta = theta;
            int32_t lresp = 0;
            double alpharq = 0.0;
            if (pivot) {
              alpharq = q < m ? -rho.val[q] : alpha.val[q - m];
              // This solve needs the factors of the old basis, and its spike is the input of the
              // LU update, so it has to come first.
              dsimplex_ftranentering(sys, par, stat, m, n, lp->a, &spike, &scratch, &col, q, lu, 0, iwlen, iw, m,
                                     dw);
              t0 = dsimplex_clockstart(sys, par);
              const double tol1 = ludat_gettol(lu, 1);
              ludat_settol(lu, 1, std::fmin(0.1 * ptol, tol1), nullptr);
              lresp = luupd_replacewithreach(lu, p, p, reachcount, reach, &spike.count, spike.val, spike.idx, u1,
                                             luiw, u2, luiw2, u3, ludw);
              ludat_settol(lu, 1, tol1, nullptr);
              for (int32_t k = 0; k < spike.count; k++) spike.val[spike.idx[k]] = 0.0, spike.marks[spike.idx[k]] = 0;
              for (int32_t k = 0; k < m; k++) spike.val[k] = 0.0, spike.marks[k] = 0;
              spike.count = 0;
              dsimplex_charge(sys, par, stat, TIMER_LUUPDATE, t0);
              if (lresp == LU_REFACTOR) {
                refactor = 1;
              } else if (lresp == LU_NOMEMORY) {
                stat->status = 1;
              } else if (lresp == LU_UNSTABLE) {
                // The exchange is dropped: the step below is skipped and the old basis is
                // factorized again with stricter settings, for example ptol from 1e-7 to 5e-7.
                // After LU_REFACTOR, by contrast, the step is still carried out first. The
                // position has already been taken off the list, so it gets another chance only in
                // a later pass.
                refactor = 1;
                ludat_settol(lu, 2, std::fmin(1.5 * ludat_gettol(lu, 2), 0.1), nullptr);
                ptol = std::fmin(1e-5, 5.0 * ptol);
              } else if (lresp != 0) {
                refactor = 1;
              }
            }
            if (lresp == 0 || lresp == LU_REFACTOR) {
              dsimplex_step s{};
              s.rule = 12;
              s.tolx = tolx;
              s.tols = tolD;
              s.alpharq = pivot ? col.val[p] : alpharq;
              s.newd = newd;
              s.wr = q1;
              s.rowweight = rowweight;
              s.colweight = colweight;
              s.r = p;
              s.q = q;
              s.lea_on_low = lea_on_low;
              s.pivot = pivot;
              s.theta = theta;
              s.secondloop = 1;
              s.costtest = 1;
              // A dual infeasible item can enter at a zero step: its cost is
              // shifted so that y stays the duals of the basis.
              s.shiftcost = 1;
              double objacc = 0.0;
              s.obj = &objacc;
              s.list = nullptr;
              s.at = *at;
              s.atnz = atnz;
              s.len = len;
              s.npending = &npending;
              s.pending = pending;
              s.pendpos = pendpos;
              // The value and the stage are saved before the update, which may switch solsta to 3;
              // the gain below must be computed for the stage in which the step was made.
              const double xtest = *solsta == 3 ? rt.xr : rt.xr1;
              const int32_t phase = *solsta;
              if (*solsta == 3) {
                dsimplex_update_feasible(sys, par, stat, lp, &s, &rho, &alpha, &col, lu, iwlen, iw, dwlen, dw);
              } else {
                dsimplex_phase1 p1{&numdbi, &sumdbi, markc, markx, nullptr, 0, nullptr, flips ? 0 : 1, 1};
                dsimplex_update_infeasible(sys, par, stat, lp, &s, &p1, &rho, &alpha, &col, lu, iwlen, iw, dwlen,
                                           dw);
                if (p1.becamefeasible) *solsta = 3;
              }
              updated = pivot;
              // A fixed column that leaves the basis is nonbasic from now on, so its share must
              // join f for the later rows.
              if (pivot && v >= m && lp->bkx[v - m] == LRX_BK_FX) {
                spmat_axpyvec(lp->a, v - m, f, lp->xx[v - m]);
                F = 1;
              }
              const bool haslo = usimplex_haslower(v < m ? lp->bkc[v] : lp->bkx[v - m]);
              const bool hasup = usimplex_hasupper(v < m ? lp->bkc[v] : lp->bkx[v - m]);
              double dist = 0.0;
              if (pivot && phase == 3) {
                if (lea_on_low)
                  dist = haslo ? lv - xtest : hasup ? xtest - uv : 0.0;
                else
                  dist = hasup ? xtest - uv : 0.0;
              } else if (pivot) {
                const int32_t st = v < m ? lp->skc[v] : lp->skx[v - m];
                dist = st == LRX_SK_LOW ? lv - xtest : st == LRX_SK_UPR ? xtest - uv : 0.0;
              } else {
                dist = lea_on_low && haslo ? lv - xtest : !lea_on_low && hasup ? xtest - uv : 0.0;
              }
              // The objective grows by the step length times the distance to the violated bound:
              // lv = 2, xtest = -1 and theta = 0.5 add 1.5.
              obj += theta * dist;
              if (!pivot) {
                dsimplex_svecclear(&rho);
              }
            }
          }
        }
        // Refactorization control.
        if (stat->status == 9) {
          // Status 9 is forgiven if the factors carry updates, since a fresh factorization may
          // cure it. With fresh factors there is nothing left to try, and the status ends the
          // loop.
          if (ludat_getnumupdates(lu) > 0) {
            stat->status = 0;
            refactor = 1;
          } else {
            *prosta = *solsta = 0;
          }
        }
        (void)updated;
        if (refactor && stat->status == 0) {
          // A singular basis gets artificials in the factorization itself
          // (as in the iteration loop), so that the next row solve has a
          // factored basis.
          int32_t singular = 0, nart = 0;
          usimplex_checklufactor(sys, par, kind, stat, m, n, lp->a, nullptr, lp->bkc, lp->cc, lp->blc, lp->buc,
                                 lp->bkx, lp->c, lp->blx, lp->bux, lp->skc, lp->skx, lp->xc, lp->xx, lp->y, lp->head,
                                 lp->xb, 0, 1, lu, LU_UPDNOSTORE, &singular, 1, &nart, nullptr, nullptr, nullptr,
                                 iwlen, iw, dwlen, dw);
          // The factorization used the same scratch, so the parts that later steps expect to be
          // zero are cleared again.
          for (int64_t k = 0; k < dwlen; k++) dw[k] = 0.0;
          for (int64_t k = 4 * (int64_t)m; k < 6 * (int64_t)m; k++) iw[k] = 0;
          refactor = 0;
          ludone = 1;
          // Artificials change the basis behind the current duals and the row copy, so both are
          // rebuilt at the top of the next iteration.
          if (nart > 0) {
            if (pass <= 3) extension = 1;
            recompute = 1;
            rebuild = 1;
          }
        }
        stat->counters[kind][0]++;
        if (*solsta == 0) stat->counters[kind][1]++;
        if (stat->counters[kind][0] > par->maxiter[kind]) stat->status = 4;
        {
          const double t0 = dsimplex_clockstart(sys, par);
          dsimplex_svecclear(&alpha);
          dsimplex_svecclear(&rho);
          dsimplex_svecclear(&rhs);
          dsimplex_svecclear(&col);
          dsimplex_charge(sys, par, stat, TIMER_CLEAN, t0);
        }
        if (setbacks > maxset) {
          stat->status = 27;
          *prosta = *solsta = 0;
          clearwork();
          rho.count = alpha.count = rhs.count = spike.count = scratch.count = col.count = 0;
        }
        if (stat->status != 0) break;
      }
      if (*solsta == 5 || stat->status != 0) break;
      const int32_t done = pass + 1;
      // Bounds the number of passes: after pass 3, done is 4 and extension is cleared, so pass 4
      // is the last even if candidates remain.
      if (done >= 2 && !extension) break;
      if (done > 3) extension = 0;
    }
  }
  (void)ludone;
  // End of the loop.
  for (int32_t k = 0; k < npending; k++) pendpos[pending[k]] = 0;
  npending = 0;
  // The reduced costs of nonbasic fixed items are taken afresh from the final y, as the steps
  // handle these columns through f and not through the pivot row.
  if (F) {
    for (int32_t i = 0; i < m; i++) f[i] = 0.0;
    if (*solsta != 6) {
      for (int32_t i = 0; i < m; i++)
        if (lp->skc[i] != LRX_SK_BAS && lp->bkc[i] == LRX_BK_FX) lp->dc[i] = lp->cc[i] + lp->y[i];
      for (int32_t j = 0; j < n; j++)
        if (lp->skx[j] != LRX_SK_BAS && lp->bkx[j] == LRX_BK_FX)
          lp->dx[j] = lp->c[j] - spmat_dotvec(lp->a, j, lp->y);
    }
  }
  for (int32_t j = 0; j < n; j++) alpha.val[j] = 0.0, alpha.marks[j] = 0;
  // The loop set basic values only for the rows it handled, so x_B is solved for as a whole from
  // the nonbasic values and then spread over xc and xx.
  if (stat->status == 0 && (*solsta == 0 || *solsta == 1 || *solsta == 3)) {
    for (int32_t p = 0; p < m; p++) lp->xb[p] = 0.0;
    for (int32_t k = 0; k < m; k++) iw[3 * (int64_t)m + k] = 0;
    dsimplex_computexb(sys, par, stat, m, n, lp->a, lp->xc, lp->xx, lp->head, lp->xb, lu, 3 * (int64_t)m, iw,
                       m, iw + 3 * (int64_t)m, 2 * (int64_t)m, rhs.val, 2 * (int64_t)m, scratch.val);
    usimplex_scatterbasic(sys, m, lp->head, lp->xc, lp->xx, lp->xb);
  }
  for (int32_t p = 0; p < m; p++) cmark[p] = 0;
  // In the other cases dc and dx stay signed and suc and sux are not written, so the caller still
  // has reduced costs to go on with.
  if (*solsta == 5 || stat->status != 0) dsimplex_splitduals(sys, *solsta, lp, suc, sux);
  if (*solsta == 3) *prosta = 3;
  if (*solsta == 6) *prosta = 5;
  stat->badevents[kind] = setbacks;
}
