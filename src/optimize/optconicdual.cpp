// The dual formulation of a conic problem without matrix variables and zero
// cones, written in the driver's own array form, and the mapping of the
// dual's solution and statuses back to the problem it was built from.
//
// The problem is: minimize c'x + cfix with bounds on Ax and on x and x in the
// cones. Its dual minimizes s'z - cfix subject to (row j of D) z = c_j for
// every variable j, where the columns of D and the bound key of each dual
// variable are, in this order: one per constraint (row i of A, negated for
// an upper bound only), one more per ranged constraint (the negated row), one
// per variable bound (+e_j for a lower side, -e_j for an upper side; a fixed
// variable gives one free variable), and one free variable per cone member
// (+e_j) restricted to the dual cone. The dual's optimum is minus the
// primal's.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "optimize/optconic.h"

namespace {

int32_t dualconetype(sysenv *env, int32_t t) {
  switch (t) {
    case LRX_CT_QUAD: return LRX_CT_QUAD;
    case LRX_CT_RQUAD: return LRX_CT_RQUAD;
    case LRX_CT_PEXP: return LRX_CT_DEXP;
    case LRX_CT_DEXP: return LRX_CT_PEXP;
    case LRX_CT_PPOW: return LRX_CT_DPOW;
    case LRX_CT_DPOW: return LRX_CT_PPOW;
    default: break;
  }
  sysenv_printf(env, "cone type: %d\n", t);
  sysenv_fatalerror(env, __FILE__, __LINE__, "cone type: %d\n", t);
}

}  // namespace

void optconic_freedual(sysenv *env, mathenv *math, optconic_dual *d) {
  for (double **p : {&d->c, &d->val, &d->blc, &d->buc, &d->blx, &d->bux, &d->conepar, &d->xc, &d->y, &d->slc,
                     &d->suc, &d->xx, &d->slx, &d->sux, &d->snx})
    if (*p) math->freedbl(math, __FILE__, __LINE__, p);
  for (void *p : {(void *)d->colbeg, (void *)d->colend, (void *)d->sub, (void *)d->bkc, (void *)d->bkx,
                  (void *)d->conebeg, (void *)d->coneend, (void *)d->conetype, (void *)d->conemember, (void *)d->skc,
                  (void *)d->skx, (void *)d->skn})
    if (p) sysenv_free(env, __FILE__, __LINE__, p);
  *d = optconic_dual{};
}

int32_t optconic_builddual(sysenv *env, bufenv *pool, mathenv *math, int32_t m, int32_t n, int32_t p, double cfix,
                           int32_t K, const double *c, const int64_t *colbeg, const int64_t *colend,
                           const int32_t *sub, const double *val, const int32_t *bkc, const double *blc,
                           const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                           const int32_t *conebeg, const int32_t *coneend, const int32_t *conetype,
                           const double *conepar, const int32_t *conemember, int32_t, optconic_dual *d) {
  if (p != 0) sysenv_fatalerror(env, __FILE__, __LINE__, "numbarvar: %d\n", p);
  *d = optconic_dual{};
  int32_t *rowcnt = static_cast<int32_t *>(bufenv_alloc(__FILE__, __LINE__, pool, sizeof(int32_t) * (m > 0 ? m : 1)));
  if (!rowcnt) return 1;
  for (int32_t i = 0; i < m; i++) rowcnt[i] = 0;
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = colbeg[j]; q < colend[j]; q++) rowcnt[sub[q]]++;
  // Counting the dual variables and the entries of D.
  int64_t N = 0, nz = 0;
  for (int32_t i = 0; i < m; i++) {
    const int32_t t = bkc[i] == LRX_BK_RA ? 2 : 1;
    N += t;
    nz += (int64_t)t * rowcnt[i];
  }
  for (int32_t j = 0; j < n; j++) {
    const int32_t t = bkx[j] == LRX_BK_RA ? 2 : (bkx[j] == LRX_BK_FR ? 0 : 1);
    N += t;
    nz += t;
  }
  int64_t nmem = 0;
  for (int32_t k = 0; k < K; k++) nmem += coneend[k] - conebeg[k];
  N += nmem;
  nz += nmem;
  const int64_t cap = N + n;
  if (cap > INT32_MAX) {
    bufenv_free(__FILE__, __LINE__, pool, &rowcnt);
    return 1;
  }
  d->numcon = n;
  d->numvar = (int32_t)N;
  d->numcone = K;
  d->capacity = (int32_t)cap;
  d->numanz = nz;
  d->cfix = -cfix;
  auto dbl = [&](int64_t len) { return math->callocdbl(math, __FILE__, __LINE__, len > 0 ? len : 1); };
  auto i32 = [&](int64_t len) { return SYSENV_CALLOC(env, int32_t, len > 0 ? len : 1); };
  d->c = dbl(cap);
  d->colbeg = SYSENV_CALLOC(env, int64_t, cap + 1);
  d->colend = SYSENV_CALLOC(env, int64_t, cap + 1);
  d->sub = i32(nz);
  d->val = dbl(nz);
  d->bkc = i32(n);
  d->blc = dbl(n);
  d->buc = dbl(n);
  d->bkx = i32(cap);
  d->blx = dbl(cap);
  d->bux = dbl(cap);
  d->conebeg = i32(K);
  d->coneend = i32(K);
  d->conetype = i32(K);
  d->conepar = dbl(K);
  if (K > 0) d->conemember = i32(nmem);
  d->skc = i32(n);
  d->skx = i32(cap);
  d->skn = i32(K);
  d->xc = dbl(n);
  d->y = dbl(n);
  d->slc = dbl(n);
  d->suc = dbl(n);
  d->xx = dbl(cap);
  d->slx = dbl(cap);
  d->sux = dbl(cap);
  d->snx = dbl(cap);
  bool ok = d->c && d->colbeg && d->colend && d->sub && d->val && d->bkc && d->blc && d->buc && d->bkx && d->blx &&
            d->bux && d->conebeg && d->coneend && d->conetype && d->conepar && (K == 0 || d->conemember) && d->skc &&
            d->skx && d->skn && d->xc && d->y && d->slc && d->suc && d->xx && d->slx && d->sux && d->snx;
  if (!ok) {
    bufenv_free(__FILE__, __LINE__, pool, &rowcnt);
    return 1;
  }
  // Dual column i is row i of A, its rows in increasing order.
  int64_t *cb = d->colbeg, *ce = d->colend;
  int64_t at = 0;
  for (int32_t i = 0; i < m; i++) {
    cb[i] = ce[i] = at;
    at += rowcnt[i];
  }
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = colbeg[j]; q < colend[j]; q++) {
      const int64_t e = ce[sub[q]]++;
      d->sub[e] = j;
      d->val[e] = val[q];
    }
  int32_t v = 0;
  auto unit = [&](int32_t j, double a, int32_t bk, double s) {
    cb[v] = at;
    d->sub[at] = j;
    d->val[at++] = a;
    ce[v] = at;
    d->bkx[v] = bk;
    d->c[v++] = s;
  };
  for (int32_t i = 0; i < m; i++, v++) {
    switch (bkc[i]) {
      case LRX_BK_FX: d->bkx[v] = LRX_BK_FR, d->c[v] = -(blc[i] + buc[i]) / 2; break;
      case LRX_BK_FR: d->bkx[v] = LRX_BK_FX, d->c[v] = 0.0; break;
      case LRX_BK_UP:
        d->bkx[v] = LRX_BK_LO, d->c[v] = buc[i];
        for (int64_t q = cb[v]; q < ce[v]; q++) d->val[q] = -d->val[q];
        break;
      default: d->bkx[v] = LRX_BK_LO, d->c[v] = -blc[i]; break;
    }
  }
  for (int32_t i = 0; i < m; i++) {
    if (bkc[i] != LRX_BK_RA) continue;
    cb[v] = at;
    for (int64_t q = cb[i]; q < ce[i]; q++, at++) {
      d->sub[at] = d->sub[q];
      d->val[at] = -d->val[q];
    }
    ce[v] = at;
    d->bkx[v] = LRX_BK_LO;
    d->c[v++] = buc[i];
  }
  for (int32_t j = 0; j < n; j++) {
    switch (bkx[j]) {
      case LRX_BK_FX: unit(j, 1.0, LRX_BK_FR, -(blx[j] + bux[j]) / 2); break;
      case LRX_BK_LO: unit(j, 1.0, LRX_BK_LO, -blx[j]); break;
      case LRX_BK_UP: unit(j, -1.0, LRX_BK_LO, bux[j]); break;
      case LRX_BK_RA:
        unit(j, 1.0, LRX_BK_LO, -blx[j]);
        unit(j, -1.0, LRX_BK_LO, bux[j]);
        break;
      default: break;
    }
  }
  int32_t mem = 0;
  for (int32_t k = 0; k < K; k++) {
    d->conebeg[k] = mem;
    for (int32_t s = conebeg[k]; s < coneend[k]; s++) {
      d->conemember[mem++] = v;
      unit(conemember[s], 1.0, LRX_BK_FR, 0.0);
    }
    d->coneend[k] = mem;
    d->conetype[k] = dualconetype(env, conetype[k]);
    if (conetype[k] == LRX_CT_PPOW || conetype[k] == LRX_CT_DPOW) d->conepar[k] = conepar ? conepar[k] : 0.0;
  }
  for (int32_t j = 0; j < n; j++) {
    d->bkc[j] = LRX_BK_FX;
    d->blc[j] = d->buc[j] = c[j];
  }
  SYSENV_ASSERT(env, v == N && at == nz);
  bufenv_free(__FILE__, __LINE__, pool, &rowcnt);
  return 0;
}

void optconic_mapdual(int32_t m, int32_t n, int32_t K, const int32_t *bkc, const int32_t *bkx,
                      const int32_t *conebeg, const int32_t *coneend, const int32_t *conemember,
                      const optconic_dual *d, int32_t dprosta, int32_t dsolsta, int32_t *prosta, int32_t *solsta,
                      int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                      double *slx, double *sux, double *snx) {
  *prosta = dprosta == 4 ? 5 : (dprosta == 5 ? 4 : dprosta);
  static const int32_t swap[][2] = {{2, 3}, {5, 6}, {12, 13}, {14, 15}};
  *solsta = dsolsta;
  for (const auto &s : swap) {
    if (dsolsta == s[0]) *solsta = s[1];
    if (dsolsta == s[1]) *solsta = s[0];
  }
  const bool cert = dsolsta == 5 || dsolsta == 6 || (dsolsta >= 12 && dsolsta <= 15);
  const double w = cert ? 0.0 : 1.0;
  const double *z = d->xx, *yd = d->y, *s = d->c, *sl = d->slx, *su = d->sux;
  const int32_t *sk = d->skx;
  auto lowkey = [&](int32_t v, int32_t other) { return sk[v] == LRX_SK_LOW ? LRX_SK_SUPBAS : other; };
  // A ranged item takes the upper side's key only when that side is active:
  // an inactive upper side keeps the key of the lower side.
  auto upkey = [&](int32_t v, int32_t lower) { return sk[v] == LRX_SK_LOW ? lower : LRX_SK_UPR; };
  int32_t v = 0;
  for (int32_t i = 0; i < m; i++) {
    switch (bkc[i]) {
      case LRX_BK_FX:
        skc[i] = LRX_SK_FIX;
        xc[i] = -(w * s[v] - sl[v] + su[v]);
        slc[i] = z[v] > 0.0 ? z[v] : 0.0;
        suc[i] = z[v] < 0.0 ? -z[v] : 0.0;
        v++;
        break;
      case LRX_BK_FR:
        skc[i] = LRX_SK_SUPBAS;
        xc[i] = -(w * s[v] - sl[v] + su[v]);
        slc[i] = suc[i] = 0.0;
        v++;
        break;
      case LRX_BK_LO:
      case LRX_BK_RA: {
        suc[i] = 0.0;
        skc[i] = lowkey(v, LRX_SK_LOW);
        double a = 0.0;
        for (int64_t q = d->colbeg[v]; q < d->colend[v]; q++) a += d->val[q] * yd[d->sub[q]];
        xc[i] = -a;
        slc[i] = z[v];
        v++;
        break;
      }
      case LRX_BK_UP:
        slc[i] = 0.0;
        skc[i] = lowkey(v, LRX_SK_UPR);
        xc[i] = w * s[v] - sl[v];
        suc[i] = z[v];
        v++;
        break;
      default: slc[i] = suc[i] = 0.0, skc[i] = LRX_SK_UNK; break;
    }
    y[i] = slc[i] - suc[i];
  }
  for (int32_t i = 0; i < m; i++) {
    if (bkc[i] != LRX_BK_RA) continue;
    skc[i] = upkey(v, skc[i]);
    suc[i] = z[v++];
    y[i] = slc[i] - suc[i];
  }
  for (int32_t j = 0; j < n; j++) {
    xx[j] = -yd[j];
    if (snx) snx[j] = 0.0;
    switch (bkx[j]) {
      case LRX_BK_FR:
        skx[j] = LRX_SK_SUPBAS;
        slx[j] = sux[j] = 0.0;
        break;
      case LRX_BK_FX:
        skx[j] = LRX_SK_FIX;
        slx[j] = z[v] > 0.0 ? z[v] : 0.0;
        sux[j] = z[v] < 0.0 ? -z[v] : 0.0;
        v++;
        break;
      default:
        if (bkx[j] == LRX_BK_LO || bkx[j] == LRX_BK_RA) {
          slx[j] = z[v];
          skx[j] = lowkey(v, LRX_SK_LOW);
          v++;
        } else {
          slx[j] = 0.0;
        }
        if (bkx[j] == LRX_BK_RA || bkx[j] == LRX_BK_UP) {
          skx[j] = bkx[j] == LRX_BK_RA ? upkey(v, skx[j]) : lowkey(v, LRX_SK_UPR);
          sux[j] = z[v++];
        } else {
          sux[j] = 0.0;
        }
        break;
    }
  }
  for (int32_t k = 0; k < K; k++)
    for (int32_t q = conebeg[k]; q < coneend[k]; q++) snx[conemember[q]] = z[v++];
}
