// Conic terms of solutions and objectives.
//
// The semidefinite coefficient matrices of the objective and the constraints
// have no store of their own yet; until they do, they read as zero, so the
// semidefinite terms of the residuals and the objective vanish.
#include "lyrax/lyraxco.h"

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxsol.h"
#include "math/eig.h"
#include "math/mathenv.h"

namespace {
bool haslower(int32_t k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
bool hasupper(int32_t k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }
}  // namespace

int32_t lyraxco_computeresiduals(lyraxtask *task, int32_t w, double *rc, double *ycopy, double *sx, double *sbar,
                                 double sigma) {
  SYSENV_ASSERT(task->sys, lyraxsol_isdefined(task, w));
  const int32_t m = task->numcon, n = task->numvar;
  const mathenv *T = task->math;
  const double *xx = lyraxsol_getxx(task, w), *y = lyraxsol_gety(task, w);
  if (rc) T->dzero(m, rc, 1);
  if (ycopy && y) T->dcopy(m, y, 1, ycopy, 1);
  if (n > 0) {
    int64_t *ptrb = nullptr, *ptre = nullptr;
    int32_t *sub = nullptr;
    double *val = nullptr;
    int32_t r = lyraxa_copya(task, n, 0, nullptr, nullptr, &ptrb, &ptre, &sub, &val);
    if (r) return r;
    const double *c = lyraxdat_getc(task);
    if (sx) {
      for (int32_t j = 0; j < n; j++) sx[j] = c ? sigma * c[j] : 0.0;
    }
    if (ptrb) {
      for (int32_t j = 0; j < n; j++) {
        for (int64_t p = ptrb[j]; p < ptre[j]; p++) {
          if (rc) rc[sub[p]] += xx[j] * val[p];
          if (sx && y) sx[j] -= val[p] * y[sub[p]];
        }
      }
    }
    lyraxa_freeacopy(task, __FILE__, __LINE__, &ptrb, &ptre, &sub, &val);
  }
  // Semidefinite terms: with barC and barA zero, S_bar = 0 and rc gets nothing.
  if (sbar && task->numbarvar > 0) T->dzero(lyraxsol_numbarentries(task), sbar, 1);
  return 0;
}

int32_t lyraxco_getprimalobj(lyraxtask *task, int32_t w, double *value) {
  const int32_t n = task->numvar;
  const double *c = lyraxdat_getc(task), *xx = lyraxsol_getxx(task, w);
  double v = lyraxsol_boundweight(task, w) * lyraxdat_getcfix(task);
  if (c && n > 0) v += task->math->ddot(n, c, 1, xx, 1);
  *value = v;
  return 0;
}

int32_t lyraxco_getdualobj(lyraxtask *task, int32_t w, double *value) {
  double v = lyraxsol_boundweight(task, w) * lyraxdat_getcfix(task);
  const int32_t *bkc = lyraxdat_getbkc(task), *bkx = lyraxdat_getbkx(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  const double *blx = lyraxdat_getblx(task), *bux = lyraxdat_getbux(task);
  const double *slc = lyraxsol_getslc(task, w), *suc = lyraxsol_getsuc(task, w);
  const double *slx = lyraxsol_getslx(task, w), *sux = lyraxsol_getsux(task, w);
  for (int32_t i = 0; i < task->numcon; i++) {
    if (haslower(bkc[i])) v += blc[i] * slc[i];
    if (hasupper(bkc[i])) v -= buc[i] * suc[i];
  }
  for (int32_t j = 0; j < task->numvar; j++) {
    if (haslower(bkx[j])) v += blx[j] * slx[j];
    if (hasupper(bkx[j])) v -= bux[j] * sux[j];
  }
  *value = v;
  return 0;
}

int32_t lyraxco_barvarviolation(lyraxtask *task, int32_t numbarvar, const int32_t *dims, const double *packed,
                                int32_t num, double scale, const int32_t *sub, double *viol) {
  sysenv *sys = task->sys;
  int64_t big = 0;
  for (int32_t k = 0; k < num; k++) {
    const int64_t d = dims[sub ? sub[k] : k];
    if (d * d > big) big = d * d;
    viol[k] = 0.0;
  }
  double *A = big > 0 ? SYSENV_ALLOC(sys, double, big) : nullptr;
  int64_t *off = SYSENV_ALLOC(sys, int64_t, (int64_t)numbarvar + 1);
  if ((big > 0 && !A) || !off) {
    SYSENV_FREE(sys, A);
    SYSENV_FREE(sys, off);
    return 1;
  }
  off[0] = 0;
  for (int32_t j = 0; j < numbarvar; j++) off[j + 1] = off[j] + (int64_t)dims[j] * (dims[j] + 1) / 2;
  int32_t status = 0;
  for (int32_t k = 0; k < num && status == 0; k++) {
    const int32_t j = sub ? sub[k] : k, d = dims[j];
    if (d <= 0) continue;
    const double *x = packed + off[j];
    int64_t p = 0;
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, p++) A[(int64_t)c * d + r] = A[(int64_t)r * d + c] = scale * x[p];
    double lmin = 0.0;
    int32_t st = 0;
    mathenvcpu_dsyevr(task->math, MATHENV_LOWER, &lmin, d, A, d, &st);
    if (st != 0) {
      status = st == 1 ? 1 : 12;
      break;
    }
    viol[k] = -lmin > 0.0 ? -lmin : 0.0;
  }
  SYSENV_FREE(sys, A);
  SYSENV_FREE(sys, off);
  return status;
}

namespace {
int32_t barviol(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, double *viol, int32_t dual) {
  if (w != LRX_SOL_ITR) return 0;
  if (!lyraxsol_resizebarx(task, lyraxsol_numbarentries(task))) return lrxres_report_err_space(__FILE__, __LINE__, task);
  const int32_t p = task->numbarvar;
  if (num <= 0) return 0;
  int32_t *dims = SYSENV_ALLOC(task->sys, int32_t, p > 0 ? p : 1);
  if (!dims) return lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t j = 0; j < p; j++) dims[j] = lyraxsol_barvardim(task, j);
  const double scale = dual && lyraxdat_getobjsense(task) == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
  const double *packed = dual ? lyraxsol_getbars(task, w) : lyraxsol_getbarx(task, w);
  int32_t st = lyraxco_barvarviolation(task, p, dims, packed, num, scale, sub, viol);
  SYSENV_FREE(task->sys, dims);
  if (st == 1) return lrxres_report_err_space(__FILE__, __LINE__, task);
  if (st != 0) return lyraxdef_internaltores(__FILE__, __LINE__, task, st);
  return 0;
}
}  // namespace

int32_t lyraxco_getpviolbarvar(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, double *viol) {
  return barviol(task, w, num, sub, viol, 0);
}

int32_t lyraxco_getdviolbarvar(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, double *viol) {
  return barviol(task, w, num, sub, viol, 1);
}

int32_t lyraxco_addbarx(lyraxtask *task, int32_t w, double *v, double a) {
  const int64_t n = lyraxsol_numbarentries(task);
  const double *barx = lyraxsol_getbarx(task, w);
  if (n > 0 && barx) task->math->daxpy64(n, barx, 1, v, 1, a);
  return 0;
}
