// Evaluations on a linear problem record.
#include "optimize/optext.h"

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "optimize/optdat.h"
#include "optimize/opttask.h"

void optext_axpby(const opttask *task, const double *x, double *y, double alpha, double beta) {
  // The leading 0 selects the product with A itself; optext_residuals passes 1 to get the
  // transposed product. Unless beta is 0, y must hold valid values on entry.
  spmat_mulvec(0, task->a, task->at, x, y, alpha, beta);
}

int32_t optext_ax(const opttask *task, const double *x, double *xc) {
  optext_axpby(task, x, xc, 1.0, 0.0);
  return 0;
}

int32_t optext_primalobj(const opttask *task, int32_t solsta, const double *xc, const double *xx, double *value) {
  double v = 0.0;
  for (int32_t i = 0; i < task->numcon; i++) v += task->cc[i] * xc[i];
  for (int32_t j = 0; j < task->numvar; j++) v += task->c[j] * xx[j];
  // A certificate is a direction that may be scaled by any positive factor, and a constant would
  // not scale with it.
  if (solsta != LRX_SOL_STA_PRIM_INFEAS_CER) v += task->cfix;
  *value = v;
  return 0;
}

namespace {
// The bound terms of one item: l*sl where the key has a lower bound, minus u*su where it has an
// upper one.
double boundterms(int32_t count, const int32_t *bk, const double *bl, const double *bu, const double *sl,
                  const double *su) {
  double v = 0.0;
  for (int32_t k = 0; k < count; k++) {
    // The key decides, not the bound's value, so whatever an absent side holds stays out of the
    // sum. A fixed item passes both tests: l = u = 4, sl = 3, su = 1 gives 12 - 4 = 8.
    if (optdat_bkhaslower(bk[k])) v += bl[k] * sl[k];
    if (optdat_bkhasupper(bk[k])) v -= bu[k] * su[k];
  }
  return v;
}
}  // namespace

int32_t optext_dualobj(const opttask *task, int32_t solsta, const void *, const void *, const void *,
                       const double *slc, const double *suc, const double *slx, const double *sux, double *value) {
  double v = boundterms(task->numcon, task->bkc, task->blc, task->buc, slc, suc) +
             boundterms(task->numvar, task->bkx, task->blx, task->bux, slx, sux);
  if (solsta != LRX_SOL_STA_DUAL_INFEAS_CER) v += task->cfix;
  *value = v;
  return 0;
}

int32_t optext_residuals(const opttask *task, const double *x, const double *y, double *r, double *s, double *d,
                         double alpha, int64_t ylen) {
  // A negative length is raised to 0 first, since the unsigned cast would turn -1 into a huge
  // length that passes the check.
  sysenv_checkspace(task->sys, __FILE__, __LINE__, (uint64_t)task->numcon, (uint64_t)(ylen < 0 ? 0 : ylen));
  if (r) optext_ax(task, x, r);
  if (s)
    for (int32_t i = 0; i < task->numcon; i++) s[i] = y[i];
  if (d) {
    // This must precede the product, which adds -A'y to what d already holds: alpha = 1, c = 3 and
    // an A'y entry of 2 leave 1.
    for (int32_t j = 0; j < task->numvar; j++) d[j] = alpha * task->c[j];
    spmat_mulvec(1, task->a, task->at, y, d, -1.0, 1.0);
  }
  return 0;
}
