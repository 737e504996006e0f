// The primal ratio test (phase one through breakpoint clusters, Harris
// two-pass otherwise), the application of its step, and the dual
// feasibility test that confirms optimality.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

bool pivotfails(double a, double big) {
  const double q = big / a;
  return (a < 0.001 && q > 3) || (a < 0.01 && q > 5) || (a < 1 && q > 50) || (a < 10 && q > 1000) ||
         (a < 100 && q > 5);
}

// Visits positions 0..n-1 from a random start, forwards or backwards.
template <typename F>
void randomsweep(simstat *stat, int32_t n, F f) {
  if (n <= 0) return;
  const double r1 = usimplex_rand(&stat->seed), r2 = usimplex_rand(&stat->seed);
  const int32_t start = std::max(std::min((int32_t)(r1 * n), n - 1), 0);
  const int32_t step = r2 < 0.5 ? 1 : n - 1;
  for (int32_t q = 0, k = start; q < n; q++, k = (k + step) % n) f(k);
}

}  // namespace

void psimplex_ratiotest(sysenv *sys, const simparam *, const spmat *a, simstat *stat, int32_t, int32_t m,
                        double epsx, double tau, double epsp, double h, double cq, double xq, double lq, double uq,
                        const void *, const double *cc, const double *c, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux, int32_t dir,
                        int32_t nnz, const double *alpha, const int32_t *list, int32_t bkq, int32_t mode,
                        const int32_t *head, const double *xb, int32_t *result, int32_t *leave, double *theta,
                        double *dq, double *sumsq, int32_t isize, int32_t *iwork, int32_t dsize, double *dwork) {
  sysenv_checkspace(sys, __FILE__, __LINE__, 6 * (uint64_t)m, (uint64_t)std::max(isize, 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, 6 * (uint64_t)m, (uint64_t)std::max(dsize, 0));
  *theta = 0.0, *sumsq = 0.0, *leave = m;
  auto key = [&](int32_t k) { return k < m ? bkc[k] : bkx[k - m]; };
  auto lower = [&](int32_t k) { return k < m ? blc[k] : blx[k - m]; };
  auto upper = [&](int32_t k) { return k < m ? buc[k] : bux[k - m]; };
  auto oriented = [&](int32_t k) { return dir > 0 ? alpha[k] : -alpha[k]; };
  const bool qlower = usimplex_haslower(bkq), qupper = usimplex_hasupper(bkq);
  double cbsum = 0.0, th = 0.0;
  int32_t res = 2, pos = m;
  // The entering variable's own bound in its direction wins unless a
  // blocker comes more than 1e-12 earlier; with no blocker and no such
  // bound a free variable moves to zero, anything else is unbounded.
  // Returns false when the blocker decides.
  auto ownbound = [&](bool blocked, double step) {
    if (dir < 0 && qlower && !(blocked && step + 1e-12 < xq - lq)) {
      res = 0, th = std::max(xq - lq, 0.0), pos = m;
    } else if (dir > 0 && qupper && !(blocked && step + 1e-12 < uq - xq)) {
      res = 1, th = std::max(uq - xq, 0.0), pos = m;
    } else if (!blocked) {
      pos = m;
      if (bkq == LRX_BK_FR && xq > 0 && dir < 0)
        res = 0, th = xq;
      else if (bkq == LRX_BK_FR && xq < 0 && dir > 0)
        res = 1, th = std::fabs(xq);
      else
        res = 2;
    } else {
      return false;
    }
    return true;
  };
  if (mode != 0) {
    // Harris: candidates (position, exact ratio) below or at the smallest
    // Harris ratio R seen so far.
    int32_t *cand = iwork, ncand = 0;
    double *exact = dwork, R = DBL_MAX;
    for (int32_t t = 0; t < nnz; t++) {
      const int32_t k = list[t], b = head[k];
      const double ak = oriented(k);
      *sumsq += ak * ak;
      cbsum += (b < m ? cc[b] : c[b - m]) * alpha[k];
      double s;
      if (ak > epsp && usimplex_haslower(key(b)))
        s = xb[k] - lower(b);
      else if (ak < -epsp && usimplex_hasupper(key(b)))
        s = upper(b) - xb[k];
      else
        continue;
      if (mode == 1 && s < -epsx) continue;
      const double r = std::max(s + h, 0.0) / std::fabs(ak), e = s < 0 ? 0.0 : s / std::fabs(ak);
      if (ncand == 0 || r < R) {
        R = r;
        cand[ncand] = k, exact[ncand++] = e;
      } else if (e <= R) {
        cand[ncand] = k, exact[ncand++] = e;
      }
    }
    if (!ownbound(ncand > 0, R)) {
      // Among the near-ties prefer large pivots and dense leaving columns.
      const double lim = std::max(R, 1e-18);
      int32_t choice = -1, largest = -1;
      double Z = m, A = 0.0, L = 0.0;
      randomsweep(stat, ncand, [&](int32_t t) {
        if (exact[t] > lim) return;
        const int32_t k = cand[t], b = head[k];
        const double ak = std::fabs(alpha[k]);
        double z = 1.0;
        if (b >= m) z = std::max<double>(1.0, (double)(a->end[b - m] - a->beg[b - m]));
        const double score = 0.2 * Z / z + 0.8 * A / ak;
        if (choice < 0 || score * (1.0 + usimplex_rand(&stat->seed) / 0.1) < 5.0) choice = t, Z = z, A = ak;
        if (ak > L) L = ak, largest = t;
      });
      if ((A < 0.001 && L > 1.1 * A) || L > 2.0 * A) choice = largest;
      pos = cand[choice], th = std::max(exact[choice], 0.0);
      res = oriented(pos) > 0 ? 3 : 4;
    }
  } else {
    // Phase one: breakpoints (Harris ratio, exact ratio, slope decrement,
    // position) passed in clusters while the phase-one slope improves.
    double *hr = dwork, *ex = dwork + 2 * (size_t)m, *dec = dwork + 4 * (size_t)m;
    int32_t *bp = iwork, *starts = iwork + 2 * (size_t)m, *ends = iwork + 4 * (size_t)m, nb = 0;
    double hmin = DBL_MAX, hmax = -DBL_MAX;
    auto add = [&](int32_t k, double hv, double ev, double dv) {
      hr[nb] = hv, ex[nb] = ev, dec[nb] = dv, bp[nb++] = k;
      hmin = std::min(hmin, hv), hmax = std::max(hmax, hv);
    };
    for (int32_t t = 0; t < nnz; t++) {
      const int32_t k = list[t], b = head[k];
      const double ak = oriented(k);
      *sumsq += ak * ak;
      cbsum += (b < m ? cc[b] : c[b - m]) * alpha[k];
      const bool hl = usimplex_haslower(key(b)), hu = usimplex_hasupper(key(b));
      if (ak > epsp) {
        const double s = xb[k] - lower(b), s2 = upper(b) - xb[k];
        if (hl && s >= -epsx) add(k, std::max(s + h, 0.0) / ak, std::max(s / ak, 0.0), ak);
        if (hu && s2 < -epsx) add(k, (h - s2) / ak, std::max(-s2 / ak, 0.0), ak);
      } else if (ak < -epsp) {
        const double s = xb[k] - lower(b), s2 = upper(b) - xb[k];
        if (hl && s < -epsx) add(k, (h - s) / -ak, std::max(-s / -ak, 0.0), -ak);
        if (hu && s2 >= -epsx) add(k, std::max(s2 + h, 0.0) / -ak, std::max(s2 / -ak, 0.0), -ak);
      }
    }
    int32_t chosen = -1;  // breakpoint slot of the leaving candidate
    if (nb > 0) {
      double slope = std::max(std::fabs(*dq), tau), big = 0.0, step = std::min(1.0, hmax);
      int32_t passed = 0, ncl = 0;
      usimplex_primalratioclusters(sys, stat, nb, hr, ex, alpha, tau, 0.001, hmin, 0.0, hmax, bp, dec, &slope, &big,
                                   &step, &passed, &ncl, starts, ends);
      if (ncl > 0 && step != DBL_MAX) chosen = starts[ncl - 1];
      if ((chosen < 0 || pivotfails(std::fabs(alpha[bp[chosen]]), big)) && passed > 0)
        for (int32_t g = ncl - 1; g >= 0; g--)
          if (!pivotfails(std::fabs(alpha[bp[starts[g]]]), big)) {
            chosen = starts[g];
            break;
          }
    }
    if (chosen >= 0) {
      pos = bp[chosen], th = ex[chosen];
      const int32_t b = head[pos], kb = key(b);
      if (kb == LRX_BK_FX || kb == LRX_BK_RA) {
        const double x = xb[pos] - oriented(pos) * th;
        res = std::fabs(x - lower(b)) < std::fabs(x - upper(b)) ? 3 : 4;
      } else {
        res = kb == LRX_BK_UP ? 4 : 3;
      }
    }
    ownbound(chosen >= 0, th);
  }
  *result = res, *leave = pos;
  *theta = dir < 0 ? -th : th;
  *dq = cq - cbsum;
}

int32_t psimplex_freeexchange(int32_t m, const int32_t *bkc, const int32_t *bkx, const int32_t *head, int32_t sdir,
                              double ptol, int32_t acount, const double *alpha, const int32_t *alist,
                              int32_t *blockedout) {
  double amax = 1.0;
  for (int32_t k = 0; k < acount; k++) amax = std::max(amax, std::fabs(alpha[alist[k]]));
  const double noise = 1e3 * DBL_EPSILON * amax;
  bool blocked = false;
  int32_t r = m;
  for (int32_t k = 0; k < acount; k++) {
    const int32_t p = alist[k], v = head[p], bk = v < m ? bkc[v] : bkx[v - m];
    const double move = -sdir * alpha[p];
    if (std::fabs(move) > noise && (move < 0 ? usimplex_haslower(bk) : usimplex_hasupper(bk))) blocked = true;
    if (bk == LRX_BK_FR && (r == m || std::fabs(alpha[p]) > std::fabs(alpha[r]))) r = p;
  }
  if (blockedout) *blockedout = blocked;
  return blocked && r < m && std::fabs(alpha[r]) >= std::max(2.0, ptol) ? r : m;
}

void psimplex_applystep(sysenv *sys, const simparam *par, simstat *stat, int32_t method, usimplex_candlist *cl,
                        int32_t m, double b, double theta, int32_t n, const int32_t *bkc, const double *blc,
                        const double *buc, const int32_t *bkx, const double *blx, const double *bux, int32_t *skc,
                        int32_t *skx, double *xx, double *xc, int32_t *head, double *xb, const spmat *a, spmat *rc,
                        int64_t nz, int32_t q, int32_t nnz, const double *alpha, const int32_t *list, int32_t result,
                        int32_t r, int32_t *pendcount, int32_t *pendlist, int32_t *pendmarks, int32_t *eqcount,
                        const void *, int32_t maintsize, const int32_t *maintmarks) {
  const int32_t kind = stat->kind;
  const bool eqlogical = r < m && head[r] < m && bkc[head[r]] == LRX_BK_FX;
  if (eqlogical && *eqcount > 0) --*eqcount;
  if (result == 0 || result == 1) {
    stat->counters[kind][PSIMPLEX_CNT_FLIPS]++;
    if (!eqlogical) stat->counters[kind][PSIMPLEX_CNT_DEGITER]++;
  } else if (r < m && 10000.0 * std::fabs(alpha[r] * theta) <= b && !eqlogical) {
    stat->counters[kind][PSIMPLEX_CNT_DEGITER]++;
  }
  double &xq = q < m ? xc[q] : xx[q - m];
  xq += theta;
  for (int32_t t = 0; t < nnz; t++) xb[list[t]] -= theta * alpha[list[t]];
  if (cl) cl->values[q] = 0.0;
  if (result == 2) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unbound model");
  if (result < 0 || result > 4) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  const int32_t qkey = q < m ? bkc[q] : bkx[q - m];
  int32_t &qsk = q < m ? skc[q] : skx[q - m];
  if (result <= 1) {
    qsk = qkey == LRX_BK_FR ? LRX_SK_SUPBAS : result == 1 ? LRX_SK_UPR : LRX_SK_LOW;
    return;
  }
  const int32_t p = head[r];
  const int32_t pkey = p < m ? bkc[p] : bkx[p - m];
  double v = xb[r];
  if (usimplex_haslower(pkey)) v = std::max(v, (p < m ? blc[p] : blx[p - m]) - b);
  if (usimplex_hasupper(pkey)) v = std::min(v, (p < m ? buc[p] : bux[p - m]) + b);
  (p < m ? xc[p] : xx[p - m]) = v;
  // A free item leaves only in a zero step, at its value.
  (p < m ? skc[p] : skx[p - m]) = pkey == LRX_BK_FX   ? LRX_SK_FIX
                                  : pkey == LRX_BK_FR ? LRX_SK_SUPBAS
                                  : result == 3       ? LRX_SK_LOW
                                                      : LRX_SK_UPR;
  head[r] = q;
  qsk = LRX_SK_BAS;
  xb[r] = xq;
  if (method == 1 || method == 11) return;
  int32_t enter = q, leaving = p;
  if (method >= 6 && method <= 9) {
    if (maintsize == 0)
      enter = leaving = m + n;
    else if (p >= m && !maintmarks[p - m])
      leaving = m + n;
  }
  usimplex_rowcopyremovecol(sys, par, stat, m, n, skx, a, rc, nz, nullptr, pendcount, pendlist, pendmarks, enter,
                            leaving);
}

int32_t psimplex_checkdualfeasible(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n,
                                   const double *cc, double scale, double cfix, const double *c, const spmat *a,
                                   const int32_t *bkc, const int32_t *bkx, int32_t phase, const int32_t *skc,
                                   const int32_t *skx, double *xc, double *xx, const double *y, double *slc,
                                   double *suc, double *slx, double *sux, const int32_t *head, const double *xb,
                                   const double *y1, double *tolout) {
  const bool one = phase == 0 || phase == 5;
  const double w = one ? 0.0 : 1.0;
  const double *yy = one ? y1 : y;
  const double tolx = par->tolx[stat->kind];
  double v = 0.0;
  bool superbasic = false;
  auto slacks = [&](double d, int32_t sk, int32_t bk, double *sl, double *su) {
    switch (sk) {
      case LRX_SK_LOW: *sl = d, *su = 0.0; break;
      case LRX_SK_UPR: *sl = 0.0, *su = -d; break;
      case LRX_SK_FIX: *sl = std::max(0.0, d), *su = std::max(0.0, -d); break;
      default:
        *sl = usimplex_haslower(bk) ? std::max(0.0, d) : 0.0;
        *su = usimplex_hasupper(bk) ? std::max(0.0, -d) : 0.0;
    }
    if (sk == LRX_SK_LOW) v = std::min(v, d);
    if (sk == LRX_SK_UPR) v = std::min(v, -d);
    if (sk == LRX_SK_SUPBAS || sk == LRX_SK_UNK) v = std::min(v, std::min(d, -d));
  };
  auto superbasicmark = [&](int32_t sk, int32_t bk, double x) {
    if (sk == LRX_SK_SUPBAS && !(bk == LRX_BK_FR && std::fabs(x) < tolx)) superbasic = true;
  };
  usimplex_scatterbasic(sys, m, head, xc, xx, xb);
  for (int32_t i = 0; i < m; i++) {
    slacks(w * cc[i] + yy[i], skc[i], bkc[i], &slc[i], &suc[i]);
    superbasicmark(skc[i], bkc[i], xc[i]);
  }
  for (int32_t j = 0; j < n; j++) {
    slacks(w * c[j] - spmat_dotvec(a, j, yy), skx[j], bkx[j], &slx[j], &sux[j]);
    superbasicmark(skx[j], bkx[j], xx[j]);
  }
  double obj = cfix;
  for (int32_t i = 0; i < m; i++) obj += cc[i] * xc[i];
  for (int32_t j = 0; j < n; j++) obj += c[j] * xx[j];
  obj /= scale;
  if (par->maximize) obj = -obj;
  stat->primalobj = stat->dualobj = obj;
  const double tols = par->tols[stat->kind];
  *tolout = tols;
  double ymax = 0.0;
  for (int32_t i = 0; i < m; i++) ymax = std::max(ymax, std::fabs(yy[i]));
  const double lim = -std::max(tols, 1e-16 * ymax);
  const int32_t ok = !superbasic && v >= lim ? 1 : 0;
  if (par->debuglevel) {
    sysenv_printf(sys, "%-20s: %-e ok %d\n", "mins", v, ok);
    sysenv_printf(sys, "%-20s: %-e\n", "tols", lim);
  }
  return ok;
}

void psimplex_splitduals(sysenv *sys, const simparam *par, int32_t m, int32_t n, const double *cc, const double *c,
                         const spmat *a, const double *y, double *slc, double *suc, double *slx, double *sux) {
  usimplex_computereducedcosts(sys, par, m, n, cc, c, a, nullptr, y, slc, slx);
  auto split = [](int32_t count, double *lo, double *up) {
    for (int32_t k = 0; k < count; k++) {
      const double d = lo[k];
      lo[k] = d > 0 ? d : 0.0;
      up[k] = d > 0 ? 0.0 : -d;
    }
  };
  split(m, slc, suc);
  split(n, slx, sux);
}
