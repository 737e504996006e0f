// Objective values of the simplex optimizers.
#include <algorithm>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Computes the primal and dual objective of a simplex solution, the dual one by pricing each row's
// and column's dual at one of its bounds. simplex_dualobjective uses the duals it is handed as
// they are. simplex_computedualobj recomputes the reduced costs of fixed items from y and takes
// the others from dr and dc. Both take a start time first and pass it to the timer at the end,
// when a state record and a kind in range are given.
enum : int32_t { TIMER_DUALOBJ = 28 };

namespace {


double starttime(sysenv *sys, const simparam *par) {
  // Without settings or with timing off the clock is not read and the start stays 0.0.
  double t = 0.0;
  if (par && par->timing) sysenv_walltime(sys, &t);
  return t;
}

// A dual priced at one bound, by the status key.
double priced(int32_t mode, int32_t bk, int32_t sk, double lo, double up, double z) {
  switch (sk) {
    case LRX_SK_LOW:
      // In mode 3 a wrong-signed dual is clamped before pricing: z = -2 at lo = 5 adds 0, in other
      // modes -10.
      return (mode == 3 ? std::max(z, 0.0) : z) * lo;
    case LRX_SK_UPR:
      return (mode == 3 ? std::min(z, 0.0) : z) * up;
    case LRX_SK_FIX:
      return z * lo;
    default:
      // The remaining keys, basic included, are priced by sign, and a bound that does not exist
      // gives 0 instead of an infinite term.
      if (z > 0.0 && usimplex_haslower(bk)) return z * lo;
      if (z < 0.0 && usimplex_hasupper(bk)) return z * up;
      return 0.0;
  }
}

// The reduced-cost term of computedualobj for a nonfixed item.
double keyed(int32_t s, int32_t bk, int32_t sk, double lo, double up, double d, double tol) {
  switch (sk) {
    case LRX_SK_LOW:
      return (s == 3 ? std::max(d, 0.0) : d) * lo;
    case LRX_SK_UPR:
      return (s == 3 ? std::min(d, 0.0) : d) * up;
    case LRX_SK_BAS:
    case LRX_SK_SUPBAS:
      // Reduced costs within tol count as zero. Beyond it, an item with a single bound is priced
      // there whatever the sign: d = -0.5 with only lo = 2 adds -1.
      if (d < -tol) {
        if (bk == LRX_BK_UP || bk == LRX_BK_RA) return d * up;
        if (bk == LRX_BK_LO) return d * lo;
      } else if (d > tol) {
        if (bk == LRX_BK_LO || bk == LRX_BK_RA) return d * lo;
        if (bk == LRX_BK_UP) return d * up;
      }
      return 0.0;
    // Unlike priced, this gives 0 for a FIX key too.
    default:
      return 0.0;
  }
}

}  // namespace

void simplex_dualobjective(sysenv *sys, int32_t kind, const simparam *par, simstat *stat, int32_t mode, int32_t m,
                           double pstart, double dstart, int32_t n, double *pobj, double *dobj, const int32_t *bkc,
                           const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                           const double *bux, const int32_t *skc, const double *rowdual, const int32_t *skx,
                           const double *coldual, const void *, const void *, const double *cr, const double *c,
                           const double *xc, const double *xx) {
  const double start = starttime(sys, par);
  if (pobj) {
    double p = pstart;
    for (int32_t i = 0; i < m; i++) p += cr[i] * xc[i];
    for (int32_t j = 0; j < n; j++) p += c[j] * xx[j];
    *pobj = p;
  }
  if (dobj) {
    double d = dstart;
    for (int32_t i = 0; i < m; i++) d += priced(mode, bkc[i], skc[i], blc[i], buc[i], rowdual[i]);
    for (int32_t j = 0; j < n; j++) d += priced(mode, bkx[j], skx[j], blx[j], bux[j], coldual[j]);
    *dobj = d;
  }
  // kind indexes per-kind arrays of the state, hence the range test.
  if (stat && kind >= 0 && kind < SIMPLEX_NUMKINDS) usimplex_timerstop(sys, par, stat, kind, TIMER_DUALOBJ, start);
}

double simplex_computedualobj(sysenv *sys, int32_t kind, const simparam *par, simstat *stat, int32_t s, int32_t m,
                              double tol, double c0, int32_t n, const double *cr, const double *c, const spmat *a,
                              const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                              const double *blx, const double *bux, const double *y, const int32_t *skc,
                              const double *dr, const int32_t *skx, const double *dc, const double *xc,
                              const double *xx) {
  const double start = starttime(sys, par);
  double acc = c0;
  for (int32_t i = 0; i < m; i++) {
    // The bound key decides here, not the status key, so a fixed item never reaches keyed.
    if (bkc[i] == LRX_BK_FX) {
      const double d = y[i] + (cr ? cr[i] : 0.0);
      // A nonbasic fixed row is priced at its current activity when xc is given, a basic one at
      // its bound.
      acc += xc && skc[i] != LRX_SK_BAS ? d * xc[i] : d * blc[i];
    } else {
      acc += keyed(s, bkc[i], skc[i], blc[i], buc[i], dr[i], tol);
    }
  }
  for (int32_t j = 0; j < n; j++) {
    if (bkx[j] == LRX_BK_FX) {
      // Reduced cost c_j - a_j'y, with a null c read as zero costs.
      const double d = (c ? c[j] : 0.0) - spmat_dotvec(a, j, y);
      acc += xx && skx[j] != LRX_SK_BAS ? d * xx[j] : d * blx[j];
    } else {
      acc += keyed(s, bkx[j], skx[j], blx[j], bux[j], dc[j], tol);
    }
  }
  if (stat && kind >= 0 && kind < SIMPLEX_NUMKINDS) usimplex_timerstop(sys, par, stat, kind, TIMER_DUALOBJ, start);
  return acc;
}
