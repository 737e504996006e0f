// Condition estimate of the LU factor.
#include "lu/lucond.h"

#include <cmath>

#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"

int32_t lucond(ludat *lu, double *est, double *x, int64_t worklen, double *work) {
  *est = -1.0;
  if (lu->nrow != lu->ncol) return LU_NOTSQUARE;
  if (!ludat_isfactored(lu) || lu->nrow == 0) return LU_NOFACTOR;
  const int32_t n = lu->nrow;
  SYSENV_ASSERT(lu->env, n > 0 && worklen >= 2 * (int64_t)n);
  double *v = work, *s = work + n;
  for (int32_t i = 0; i < n; i++) {
    s[i] = 0.0;
    v[i] = 1.0 / n;
  }
  double prev = 0.0, e = 0.0;
  for (int32_t it = 0;; it++) {
    if (lufslv_ftrandensebound(lu, v, x, 1e24) == LU_BOUND) return LU_CONDSTOP;
    e = 0.0;
    bool changed = false;
    for (int32_t i = 0; i < n; i++) {
      e += fabs(x[i]);
      const double sg = x[i] < 0.0 ? -1.0 : (x[i] > 0.0 ? 1.0 : 0.0);
      if (fabs(sg - s[i]) > 1e-14) changed = true;
      s[i] = sg;
    }
    if (prev >= e || !changed) break;
    prev = e;
    // The transposed solve consumes its input: it works on a copy of the
    // signs, kept in x (the solution is no longer needed).
    for (int32_t i = 0; i < n; i++) x[i] = s[i];
    lubslv_btrandense(lu, x, v);
    int32_t h = 0;
    for (int32_t i = 1; i < n; i++)
      if (fabs(v[i]) > fabs(v[h])) h = i;
    if (e >= fabs(v[h]) && it != 0) break;
    for (int32_t i = 0; i < n; i++) v[i] = 0.0;
    v[h] = 1.0;
    if (it + 1 >= 5) break;
  }
  *est = e;
  return LU_OK;
}
