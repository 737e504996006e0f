// The check of a starting solution and the work sizes of the simplex.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {


void addinf(double v, double *sum, int32_t *count, double *max) {
  *sum += v;
  ++*count;
  *max = std::max(*max, v);
}

// Steps shared by rows and columns: counts, repair, the primal
// infeasibility, the dual infeasibility of reduced cost d and the keyed
// figures.
void checkitem(double K, double L, int32_t repair, int32_t bk, double lo, double up, int32_t *sk, double *x,
               simplex_hotstats *o, double d) {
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
    o->repaired++;
  }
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
  if (*sk == LRX_SK_UPR && d > L) o->keyeddualinf += d;
  if (*sk == LRX_SK_SUPBAS && std::fabs(d) > L) o->keyeddualinf += std::fabs(d);
  if (*sk == LRX_SK_LOW && d < -L) o->keyeddualinf += -d;
  if (*sk == LRX_SK_SUPBAS && !(bk == LRX_BK_FR && std::fabs(*x) <= K)) o->superbasics++;
}

void dualsplit(int32_t bk, double lo, double up, double d, double *sl, double *su, double *dualobj) {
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
  *out = simplex_hotstats{};
  out->primalobj = c0;
  out->dualobj = c0;
  const double K = par->tolx[0], L = par->tols[0];
  for (int32_t i = 0; i < m; i++) {
    y[i] = slc[i] - suc[i] - cr[i];
    const double d = slc[i] - suc[i];
    checkitem(K, L, repair, bkc[i], blc[i], buc[i], &skc[i], &xc[i], out, d);
    dualsplit(bkc[i], blc[i], buc[i], d, &slc[i], &suc[i], &out->dualobj);
    r[i] = -xc[i];
    out->primalobj += cr[i] * xc[i];
  }
  for (int32_t j = 0; j < n; j++) {
    const double d = c[j] - spmat_dotvec(a, j, y);
    checkitem(K, L, repair, bkx[j], blx[j], bux[j], &skx[j], &xx[j], out, d);
    dualsplit(bkx[j], blx[j], bux[j], d, &slx[j], &sux[j], &out->dualobj);
    out->primalobj += c[j] * xx[j];
    spmat_axpyvec(a, j, r, xx[j]);
  }
  for (int32_t i = 0; i < m; i++) {
    const double v = std::fabs(r[i]);
    if (v > K) out->residsum += v;
    out->residmax = std::max(out->residmax, v);
  }
}

// The linear dependency check: 2m + 3n plus the integer work of an m x m
// factorization, and 3m + 3n + max(n, its double work + 2m).
static void linblkworksizes(int32_t m, int32_t n, int64_t *ints, int64_t *doubles) {
  int64_t f1, f2;
  lufac_worksizes64(m, m, &f1, &f2);
  *ints = 2 * (int64_t)m + 3 * (int64_t)n + f1;
  *doubles = 3 * (int64_t)m + 3 * (int64_t)n + std::max((int64_t)n, f2 + 2 * (int64_t)m);
}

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
