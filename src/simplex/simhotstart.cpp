// The check of a starting solution and the work sizes of the simplex.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {


// Measures how far a given point, its duals and its status keys are from feasible and optimal, and
// repairs the keys on request; work sizes and a ratio test for the leaving variable stand beside
// it. The check takes the rows first, because the y formed there is needed for the reduced costs
// of the columns, and the columns then complete the residuals. Rows and columns pass through the
// same two helpers, which add to one record. The ratio test shares no state with the check.
void addinf(double v, double *sum, int32_t *count, double *max) {
  *sum += v;
  ++*count;
  *max = std::max(*max, v);
}

// Steps shared by rows and columns: counts, repair, the primal
// infeasibility, the dual infeasibility of reduced cost d and the keyed
// figures. Inline, with the figures in the caller's local record: kept
// behind the caller's pointer, each sum would go through memory at every
// item (the arrays written here could alias it).
[[gnu::always_inline]] inline void checkitem(double K, double L, int32_t repair, int32_t bk, double lo, double up, int32_t *sk, double *x,
               simplex_hotstats *o, double d) {
  // These figures are taken from the key and value as given, before any repair. The basic count
  // still holds afterwards, since the repair neither makes an item basic nor takes one out of the
  // basis.
  if (*sk == LRX_SK_BAS) o->basics++;
  if (bk == LRX_BK_FX || bk == LRX_BK_RA) o->fixedorranged++;
  if (*sk == LRX_SK_LOW && usimplex_haslower(bk)) o->bounddist += std::fabs(*x - lo);
  if (*sk == LRX_SK_UPR && usimplex_hasupper(bk)) o->bounddist += std::fabs(*x - up);
  if (repair) {
    bool reclassify = false;
    if (bk == LRX_BK_FX && *sk != LRX_SK_BAS) {
      *x = up;
      reclassify = *sk == LRX_SK_UNK;
    } else if ((*sk == LRX_SK_LOW && (bk == LRX_BK_UP || bk == LRX_BK_FR)) ||
               (*sk == LRX_SK_UPR && (bk == LRX_BK_LO || bk == LRX_BK_FR)) || *sk == LRX_SK_UNK ||
               *sk == LRX_SK_FIX || *sk == LRX_SK_INF) {
      reclassify = true;
    } else if (*sk == LRX_SK_LOW && usimplex_haslower(bk)) {
      *x = lo;
    } else if (*sk == LRX_SK_UPR && usimplex_hasupper(bk)) {
      *x = up;
    }
    // Superbasic is the fallback when no bound is near or passed. With bounds [0, 10], x = 12
    // becomes upper at 10, x = -3 becomes lower at 0, and x = 4 stays superbasic at 4.
    if (reclassify) {
      *sk = LRX_SK_SUPBAS;
      o->repaired++;
      if (bk == LRX_BK_FX) {
        *sk = LRX_SK_FIX;
        *x = lo;
      } else if (usimplex_haslower(bk) && *x <= lo + K) {
        *sk = LRX_SK_LOW;
        *x = lo;
      } else if ((bk == LRX_BK_UP || bk == LRX_BK_RA) && *x >= up - K) {
        *sk = LRX_SK_UPR;
        *x = up;
      }
    }
  } else if (*sk == LRX_SK_UNK) {
    // Without repair the item is left as it is and only an unknown key counts.
    o->repaired++;
  }
  // Judged on the value after the repair. K only decides whether a violation counts; the whole
  // distance to the bound is summed, not the part beyond K.
  if (usimplex_haslower(bk) && *x < lo - K) addinf(lo - *x, &o->primalinfsum, &o->primalinfcount, &o->primalinfmax);
  if (usimplex_hasupper(bk) && *x > up + K) addinf(*x - up, &o->primalinfsum, &o->primalinfcount, &o->primalinfmax);
  const bool lofree = bk == LRX_BK_LO || bk == LRX_BK_FR, upfree = bk == LRX_BK_UP || bk == LRX_BK_FR;
  if (lofree && d < -L) addinf(-d, &o->dualinfsum, &o->dualinfcount, &o->dualinfmax);
  if (*sk == LRX_SK_BAS) {
    if (upfree && d > L) addinf(d, &o->dualinfsum, &o->dualinfcount, &o->dualinfmax);
    if (lofree && d < -L) addinf(-d, &o->dualinfsum, &o->dualinfcount, &o->dualinfmax);
    if (std::fabs(d) > L) o->basicdualviolations++;
  }
  if (upfree && d > L) addinf(d, &o->dualinfsum, &o->dualinfcount, &o->dualinfmax);
  // The keyed figures go by the key left after the repair: d may not be positive at an upper bound
  // or negative at a lower one, and must be near 0 when superbasic.
  if (*sk == LRX_SK_UPR && d > L) o->keyeddualinf += d;
  if (*sk == LRX_SK_SUPBAS && std::fabs(d) > L) o->keyeddualinf += std::fabs(d);
  if (*sk == LRX_SK_LOW && d < -L) o->keyeddualinf += -d;
  if (*sk == LRX_SK_SUPBAS && !(bk == LRX_BK_FR && std::fabs(*x) <= K)) o->superbasics++;
}

// Splits d so that sl - su = d with at most one part nonzero. A part without its bound is stored
// but adds nothing to the objective; d = -2 with upper bound 5 gives su = 2 and takes 10 off.
[[gnu::always_inline]] inline void dualsplit(int32_t bk, double lo, double up, double d, double *sl, double *su,
                                              double *dualobj) {
  *sl = std::max(d, 0.0);
  *su = std::max(-d, 0.0);
  if (usimplex_haslower(bk)) *dualobj += lo * *sl;
  if (usimplex_hasupper(bk)) *dualobj -= up * *su;
}

}  // namespace

void simplex_hotstartcheck(const simparam *par, int32_t m, int32_t n, const double *cr, const double *c,
                           const spmat *a, double c0, const int32_t *bkc, const double *blc, const double *buc,
                           const int32_t *bkx, const double *blx, const double *bux, int32_t *skc, int32_t *skx,
                           double *xc, double *xx, double *y, double *slc, double *suc, double *slx, double *sux,
                           double *r, int32_t repair, simplex_hotstats *out) {
  simplex_hotstats o{};
  o.primalobj = c0;
  o.dualobj = c0;
  const double K = par->tolx[0], L = par->tols[0];
  for (int32_t i = 0; i < m; i++) {
    // Must come before dualsplit, which overwrites slc[i] and suc[i]. The reduced cost of a row is
    // cr + y, hence the subtraction of cr.
    y[i] = slc[i] - suc[i] - cr[i];
    const double d = slc[i] - suc[i];
    checkitem(K, L, repair, bkc[i], blc[i], buc[i], &skc[i], &xc[i], &o, d);
    dualsplit(bkc[i], blc[i], buc[i], d, &slc[i], &suc[i], &o.dualobj);
    // Reads xc after a possible repair; the column loop adds the columns times xx, leaving a xx -
    // xc.
    r[i] = -xc[i];
    o.primalobj += cr[i] * xc[i];
  }
  for (int32_t j = 0; j < n; j++) {
    const double d = c[j] - spmat_dotvec(a, j, y);
    checkitem(K, L, repair, bkx[j], blx[j], bux[j], &skx[j], &xx[j], &o, d);
    dualsplit(bkx[j], blx[j], bux[j], d, &slx[j], &sux[j], &o.dualobj);
    o.primalobj += c[j] * xx[j];
    // A column at zero adds only signed zeros to the residuals, whose
    // magnitudes are all that is read.
    if (xx[j] != 0.0) spmat_axpyvec(a, j, r, xx[j]);
  }
  // The sum takes only residuals above K, the maximum takes them all.
  for (int32_t i = 0; i < m; i++) {
    const double v = std::fabs(r[i]);
    if (v > K) o.residsum += v;
    o.residmax = std::max(o.residmax, v);
  }
  *out = o;
}

// The linear dependency check: 2m + 3n plus the integer work of an m x m
// factorization, and 3m + 3n + max(n, its double work + 2m).
static void linblkworksizes(int32_t m, int32_t n, int64_t *ints, int64_t *doubles) {
  int64_t f1, f2;
  lufac_worksizes64(m, m, &f1, &f2);
  *ints = 2 * (int64_t)m + 3 * (int64_t)n + f1;
  *doubles = 3 * (int64_t)m + 3 * (int64_t)n + std::max((int64_t)n, f2 + 2 * (int64_t)m);
}

// Each size is a maximum and not a sum, so one set of arrays is large enough for any one of the
// users at a time.
void simplex_worksizes(int32_t m, int32_t n, int64_t *size1, int64_t *size2, int64_t *size3, int64_t *size4) {
  int64_t p1, p2, p3, p4, d1, d2, d3, d4, l1, l2;
  psimplex_worksizes(m, n, &p1, &p2, &p3, &p4);
  dsimplex_worksizes(m, n, &d1, &d2, &d3, &d4);
  linblkworksizes(m, n, &l1, &l2);
  const int64_t M = m, N = n;
  *size1 = std::max({p1, d1, 2 * M + N, l1});
  *size2 = std::max({p2, d2, M + N});
  *size3 = std::max({p3, d3, M + N, l2});
  *size4 = std::max(p4, d4);
}

void simplex_worksizes32(sysenv *sys, int32_t m, int32_t n, int32_t *size1, int32_t *size2, int32_t *size3,
                         int32_t *size4) {
  int64_t s1, s2, s3, s4;
  simplex_worksizes(m, n, &s1, &s2, &s3, &s4);
  *size1 = sysenv_int64toint32at(__FILE__, __LINE__, sys, s1);
  *size2 = sysenv_int64toint32at(__FILE__, __LINE__, sys, s2);
  *size3 = sysenv_int64toint32at(__FILE__, __LINE__, sys, s3);
  *size4 = sysenv_int64toint32at(__FILE__, __LINE__, sys, s4);
}

// On return code 0 or 1 means that the entering variable reaches its own lower or upper bound, 3
// or 4 that the basic item at position leave stops at its lower or upper bound. Code 2 means no
// limit was found: leave is m and step is not written.
void simplex_ratiotest(sysenv *sys, int32_t m, const int32_t *bkc, const double *blc, const double *buc,
                       const int32_t *bkx, double delta, double ptol, const double *blx, const double *bux,
                       const double *xc, const double *xx, const int32_t *head, const double *xb, int32_t enter,
                       int32_t ncand, const int32_t *cand, const double *alpha, int32_t dir, int32_t *leave,
                       double *step, int32_t *code, int64_t listlen, int32_t *list, int64_t vallen, double *vals) {
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(m > 0 ? m : 0), listlen < 0 ? 0 : (uint64_t)listlen);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(m > 0 ? m : 0), vallen < 0 ? 0 : (uint64_t)vallen);
  *leave = m;
  const double sign = dir < 1 ? -1.0 : 1.0;
  auto key = [&](int32_t h) { return h < m ? bkc[h] : bkx[h - m]; };
  auto lower = [&](int32_t h) { return h < m ? blc[h] : blx[h - m]; };
  auto upper = [&](int32_t h) { return h < m ? buc[h] : bux[h - m]; };
  double theta = 0.0;
  int32_t count = 0;
  for (int32_t q = 0; q < ncand; q++) {
    const int32_t k = cand[q], h = head[k];
    const double a = sign * alpha[k];
    double ratio, relaxed;
    int32_t entry;
    if (a > ptol && usimplex_haslower(key(h))) {
      // With a > 0 the basic value falls as the step grows. From 4 down to 0 with a = 2 and delta
      // = 0.1, ratio is 2 and relaxed is 2.05, where the bound is passed by delta.
      ratio = (xb[k] - lower(h)) / a;
      relaxed = ratio + delta / a;
      entry = k + 1;
    } else if (a < -ptol && usimplex_hasupper(key(h))) {
      ratio = (upper(h) - xb[k]) / -a;
      relaxed = ratio - delta / a;
      entry = -(k + 1);
    } else {
      continue;
    }
    // theta is the smallest relaxed ratio so far. With theta at 2.05 an item of ratio 2.03 is
    // listed, but if a later one lowers theta to 1.1, the second pass drops it.
    if (count == 0 || relaxed < theta) {
      theta = relaxed;
    } else if (!(ratio < theta)) {
      continue;
    }
    list[count] = entry;
    vals[count++] = ratio;
  }
  *code = 2;
  const int32_t ek = key(enter);
  const double xe = enter < m ? xc[enter] : xx[enter - m];
  if (dir >= 0) {
    if (usimplex_hasupper(ek) && (count == 0 || upper(enter) - xe <= theta)) {
      *step = std::max(upper(enter) - xe, 0.0);
      *code = 1;
      return;
    }
  } else if (usimplex_haslower(ek) && (count == 0 || xe - lower(enter) <= theta)) {
    *step = -std::max(xe - lower(enter), 0.0);
    *code = 0;
    return;
  }
  if (count == 0) return;
  // Among the ratios within theta the largest |alpha| wins, which avoids small pivots. A basic
  // value already past its bound gives a negative ratio, which is raised to a step of 0.
  double best = -1.0;
  for (int32_t q = 0; q < count; q++) {
    if (!(vals[q] <= theta)) continue;
    const int32_t k = (list[q] > 0 ? list[q] : -list[q]) - 1;
    if (std::fabs(alpha[k]) > best) {
      best = std::fabs(alpha[k]);
      *leave = k;
      *code = list[q] > 0 ? 3 : 4;
      *step = std::max(vals[q], 0.0);
    }
  }
  if (dir < 0) *step = -*step;
}
