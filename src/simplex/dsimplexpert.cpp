// The cost perturbation at the start of a dual simplex run: small random
// shifts of the costs of the nonbasic variables, toward dual feasibility,
// sized from the costs' magnitudes, the column lengths and the boxes, that
// break dual degeneracy. The iteration loop removes them again.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "misc/sort.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Column density factors by entry count above the smallest one.
constexpr double kDensity[11] = {1e-4, 0.01, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 40.0, 100.0};
constexpr double kCostZero = 1e-10;

// The base magnitude from the number of costed columns K, the distinct
// steps E between their sorted keys, the cost range and the tolerance.
double basemagnitude(int32_t n, int32_t K, int32_t E, double cmin, double cmax, double t) {
  const double c8 = std::max(1e-8, cmax);
  if (K > 0.4 * n)
    return 0.1 * K > E ? std::min({0.05 * cmin, 0.1 * cmin, c8}) : std::min({0.05 * cmin, 1e-5 * cmin, c8});
  return 0.1 * K > E ? std::min(100.0 * t, c8) : std::min(10.0 * t, c8);
}

}  // namespace

void dsimplex_perturbcosts(sysenv *sys, simparam *par, simstat *stat, int32_t m, int32_t n, const int32_t *bkc,
                           double objscale, const double *blc, const double *buc, const int32_t *bkx,
                           const double *blx, const double *bux, const int32_t *altbkx, const double *altblx,
                           const double *altbux, const int32_t *skc, const int32_t *skx, double *cc, double *c,
                           const double *colscale, const spmat *a) {
  (void)altblx;
  const double start = dsimplex_clockstart(sys, par);
  const int32_t kind = dsimplex_kind(stat);
  int32_t *pool = SYSENV_CALLOC(sys, int32_t, n > 0 ? n : 1), *idx = SYSENV_CALLOC(sys, int32_t, n > 0 ? n : 1);
  double *keys = SYSENV_CALLOC(sys, double, n > 0 ? n : 1);
  if (!pool || !idx || !keys) {
    // Out of memory also without columns (the blocks are of one entry
    // then): the caller must learn of it.
    stat->status = 1;
  } else {
    const double t = par->tols[kind];
    double cmin = DBL_MAX, cmax = 0.0;
    bool nonbasicrow = false;
    for (int32_t i = 0; i < m; i++) {
      const double v = std::fabs(cc[i]);
      if (!(v > kCostZero)) continue;
      cmin = std::min(cmin, v), cmax = std::max(cmax, v);
      nonbasicrow = nonbasicrow || skc[i] != LRX_SK_BAS;
    }
    auto len = [&](int32_t j) { return (int32_t)(a->end[j] - a->beg[j]); };
    int32_t nmin = m, K = 0, NB = 0;
    double B = 0.0;
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = bkx[j];
      if (k == LRX_BK_FX || k == LRX_BK_FR) continue;
      nmin = std::min(nmin, len(j));
      if (usimplex_haslower(k)) B += std::fabs(blx[j]), NB++;
      if (usimplex_hasupper(k)) B += std::fabs(bux[j]), NB++;
      if (altbkx && usimplex_hasupper(altbkx[j])) B += std::fabs(altbux[j]);
      const double v = std::fabs(c[j]);
      if (v > kCostZero) {
        idx[K] = j;
        keys[K++] = colscale ? v / (colscale[j] * objscale) : v;
        cmin = std::min(cmin, v), cmax = std::max(cmax, v);
      }
    }
    const double AB = NB > 0 ? B / NB : B;
    if (K > 1) sort_realkey(sys, K, keys, idx, 0, n, pool);
    int32_t E = 0;
    for (int32_t k = 1; k < K; k++) E += keys[k] - keys[k - 1] > t;
    double J = basemagnitude(n, K, E, cmin, cmax, t);
    switch (par->degen) {
      case LRX_SIM_DEGEN_FREE:
        if (cmin == cmax) {
          J = std::max(10.0 * t, 10.0 * J);
          // With few costed columns the base is absolute, not a share of
          // the costs: the raise stops at a hundredth of the one cost. A
          // shift as large as that cost (a single tiny one) changes the
          // problem, and undoing it costs more iterations than it saved.
          if (K <= 0.4 * n) J = std::min(J, 0.01 * cmin);
          // Equal costs throughout: perturb hard for the rest of the solve.
          if (cmin > 0.01) par->degen = LRX_SIM_DEGEN_AGGRESSIVE;
        }
        break;
      case LRX_SIM_DEGEN_AGGRESSIVE: J = std::max(10.0 * t, 10.0 * J); break;
      case LRX_SIM_DEGEN_MINIMUM: J = std::min(1e-7, 0.01 * J); break;
      default: break;
    }
    // Toward dual feasibility: up at a lower bound, down at an upper one; a
    // boxed item toward its bound of larger magnitude.
    auto apply = [&](int32_t k, double lo, double up, double N, double &cost) {
      if (k == LRX_BK_LO || (k == LRX_BK_RA && std::fabs(up) > std::fabs(lo)))
        cost += N;
      else
        cost -= N;
    };
    auto clamp = [&](double N, double low) {
      if (N < low * J) return (1.0 - 0.5 * usimplex_rand(&stat->seed)) * low * J;
      if (N > J) return (1.0 - 0.5 * usimplex_rand(&stat->seed)) * J;
      return N;
    };
    if (nonbasicrow) {
      for (int32_t i = 0; i < m; i++) {
        if (skc[i] == LRX_SK_BAS || bkc[i] == LRX_BK_FX || bkc[i] == LRX_BK_FR) continue;
        const double N = (0.5 * usimplex_rand(&stat->seed) + 0.5) * 0.1 * J;
        apply(bkc[i], blc[i], buc[i], N, cc[i]);
      }
    }
    for (int32_t g0 = 0; g0 < K;) {
      int32_t g1 = g0 + 1;
      while (g1 < K && keys[g1] - keys[g1 - 1] <= t) g1++;
      const int32_t G = g1 - g0;
      double lensum = 0.0, box = 0.0;
      for (int32_t k = g0; k < g1; k++) {
        const int32_t j = idx[k];
        lensum += len(j);
        if (bkx[j] == LRX_BK_RA) box += std::fabs(bux[j] - blx[j]);
      }
      const double w = lensum > 0.0 ? lensum / G : 1.0, v = box / G;
      for (int32_t k = g0; k < g1; k++) {
        const int32_t j = idx[k], bk = bkx[j];
        SYSENV_ASSERT(sys, std::fabs(c[j]) > kCostZero);
        if (skx[j] == LRX_SK_BAS || bk == LRX_BK_FX || bk == LRX_BK_FR) continue;
        const int32_t cnt = std::max(1, len(j));
        double N = (1.0 - 0.5 * usimplex_rand(&stat->seed)) * 0.05 * J * (cnt / w) *
                   kDensity[std::min(cnt - nmin, 10)];
        if (bk == LRX_BK_RA) N *= std::min(20.0, std::max(3.0, (v + 1.0) / (std::fabs(bux[j] - blx[j]) + 1.0)));
        apply(bk, blx[j], bux[j], clamp(N, 0.01), c[j]);
      }
      g0 = g1;
    }
    for (int32_t j = 0; j < n; j++) {
      const int32_t bk = bkx[j];
      if (std::fabs(c[j]) > kCostZero || skx[j] == LRX_SK_BAS || bk == LRX_BK_FX || bk == LRX_BK_FR) continue;
      const int32_t cnt = std::max(1, len(j));
      double N = (1.0 - 0.5 * usimplex_rand(&stat->seed)) * 0.05 * J * kDensity[std::min(cnt - nmin, 10)];
      if (bk == LRX_BK_RA) N *= std::min(10.0, std::max(3.0, (AB + 1.0) / (std::fabs(bux[j] - blx[j]) + 1.0)));
      apply(bk, blx[j], bux[j], clamp(N, 0.001), c[j]);
    }
    stat->dualperturbed = 1;
  }
  if (pool) SYSENV_FREE(sys, pool);
  if (idx) SYSENV_FREE(sys, idx);
  if (keys) SYSENV_FREE(sys, keys);
  dsimplex_charge(sys, par, stat, 20, start);
}
