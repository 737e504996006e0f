// The dual crash: structural columns with (nearly) zero reduced cost replace
// row slacks of the slack basis, so that the dual simplex starts with fewer
// dual infeasibilities.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"

void dsimplex_crash(double tols, double tolx, double tolpiv, sysenv *sys, simparam *par, simstat *stat, int32_t numcon,
                    int32_t numvar, const double *cc, const double *c, const spmat *a, const spmat *at,
                    const dsimplex_bounds *origbounds, const int32_t *bkc, const double *blc, const double *buc,
                    const int32_t *bkx, const double *blx, const double *bux, int32_t *skc, int32_t *skx, double *y,
                    double *slc, double *suc, double *slx, double *sux, double *xc, double *xx, int32_t *bashead,
                    double *xb, ludat *lu, int32_t unused, int32_t *changed, int64_t iworksize, int32_t *iwork,
                    int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2) {
  (void)tolx, (void)tolpiv, (void)cc, (void)c, (void)y, (void)suc, (void)sux, (void)unused, (void)rworksize2,
      (void)rwork2;
  const int32_t m = numcon, n = numvar, kind = dsimplex_kind(stat);
  auto count = [&]() {
    int32_t k = 0;
    for (int32_t p = 0; p < m; p++) k += bashead[p] >= m;
    return k;
  };
  *changed = 0;
  if (par->crash[kind] == 0) return;
  if (par->hotstart != 0) {
    *changed = count();
    return;
  }
  int32_t *rkind = SYSENV_CALLOC(sys, int32_t, m > 0 ? m : 1), *rlevel = SYSENV_CALLOC(sys, int32_t, m > 0 ? m : 1);
  int32_t *ckind = SYSENV_CALLOC(sys, int32_t, n > 0 ? n : 1), *clevel = SYSENV_CALLOC(sys, int32_t, n > 0 ? n : 1);
  if (!rkind || !rlevel || !ckind || !clevel) {
    stat->status = 1;
  } else if (stat->status == 0) {
    bool slackbasis = true;
    for (int32_t p = 0; p < m; p++) slackbasis = slackbasis && bashead[p] < m;
    if (slackbasis) {
      const int32_t limit = std::max(100, 2 * m / 5), half = std::max(m, n) / 2;
      const int32_t L1 = std::min(1, half), L2 = std::min(2, half), L4 = std::min(4, half);
      auto len = [&](int32_t j) { return (int32_t)(a->end[j] - a->beg[j]); };
      auto touches = [&](int32_t j) {
        for (int64_t k = a->beg[j]; k < a->end[j]; k++)
          if (rkind[a->sub[k]] != LRX_SK_SUPBAS) return true;
        return false;
      };
      // Rows by key: status and value, and (when grade) kind and level.
      auto rows = [&](bool grade, bool second) {
        int32_t counted = 0;
        for (int32_t i = 0; i < m; i++) {
          const bool small = std::fabs(slc[i]) <= tols;
          int32_t st = LRX_SK_LOW;
          switch (bkc[i]) {
            case LRX_BK_FR: st = LRX_SK_SUPBAS, xc[i] = 0.0; break;
            case LRX_BK_FX: st = LRX_SK_FIX, xc[i] = blc[i]; break;
            case LRX_BK_LO: st = LRX_SK_LOW, xc[i] = blc[i]; break;
            case LRX_BK_UP: st = LRX_SK_UPR, xc[i] = buc[i]; break;
            default:
              if (std::fabs(buc[i]) < std::fabs(blc[i]))
                st = LRX_SK_UPR, xc[i] = buc[i];
              else
                st = LRX_SK_LOW, xc[i] = blc[i];
          }
          skc[i] = st;
          if (!grade) continue;
          rkind[i] = st;
          if (bkc[i] == LRX_BK_FR) {
            rlevel[i] = small ? 0 : L2;
            counted += small ? 0 : 1;
          } else if (bkc[i] == LRX_BK_FX) {
            rlevel[i] = small ? L4 : L1;
            counted++;
          } else if (second && small) {
            rkind[i] = LRX_SK_SUPBAS, rlevel[i] = 0;
          } else {
            rlevel[i] = small ? L1 : L2;
            counted++;
          }
        }
        return counted;
      };
      bool crashed = false, firstcand = false;
      // First pass: singletons of zero reduced cost and free columns.
      if (rows(true, false) > 0) {
        int32_t cands = 0;
        for (int32_t j = 0; j < n; j++) {
          ckind[j] = skx[j], clevel[j] = 0;
          const int32_t l = len(j);
          const int32_t ok = origbounds ? origbounds->bkx[j] : bkx[j];
          if (std::fabs(slx[j]) < tols && l == 1)
            clevel[j] = L1;
          else if (ok == LRX_BK_FR && l >= 1)
            clevel[j] = std::min(l, half);
          if (clevel[j] == 0) continue;
          cands++;
          if (touches(j))
            ckind[j] = LRX_SK_SUPBAS;
          else
            clevel[j] = L1;
        }
        if (cands > 0) {
          firstcand = true, crashed = true;
          if (simplex_crash(sys, par, stat, m, n, a, at, bkc, blc, buc, bkx, blx, bux, bashead, xb, skc, skx, xc,
                            xx, rkind, ckind, rlevel, clevel, lu, iworksize, iwork, rworksize, rwork, 2) != 0)
            stat->status = 1;
        }
      }
      // Second pass: columns of zero reduced cost by length and key.
      if (stat->status == 0) {
        const int32_t counted = rows(!firstcand, true);
        int32_t cands = 0;
        if (counted > 0 || firstcand) {
          for (int32_t j = 0; j < n; j++) {
            ckind[j] = skx[j], clevel[j] = 0;
            const int32_t l = len(j), k = bkx[j];
            if (skx[j] == LRX_SK_BAS || l >= limit || std::fabs(slx[j]) >= tols || k == LRX_BK_FX) continue;
            int32_t lev;
            if (l == 1)
              lev = 1;
            else if (k == LRX_BK_RA && l <= 4)
              lev = l + 15;
            else if (k == LRX_BK_RA)
              lev = l < 0.1 * m ? 37 : l < 0.2 * m ? 38 : l < 0.3 * m ? 39 : 40;
            else if (l <= 4)
              lev = l;
            else
              lev = l < 0.1 * m ? 12 : l < 0.2 * m ? 13 : l < 0.3 * m ? 14 : 15;
            if (lev == 0) continue;
            lev = std::min(lev, half);
            if (touches(j) && !(k == LRX_BK_RA && l == 0))
              ckind[j] = LRX_SK_SUPBAS;
            else
              lev = L1;
            clevel[j] = lev;
            cands += lev > 0;
          }
        }
        if (cands > 0) {
          if (simplex_crash(sys, par, stat, m, n, a, at, bkc, blc, buc, bkx, blx, bux, bashead, xb, skc, skx, xc,
                            xx, rkind, ckind, rlevel, clevel, lu, iworksize, iwork, rworksize, rwork, 2) != 0)
            stat->status = 1;
        } else {
          for (int32_t p = 0; p < m; p++) (bashead[p] < m ? skc[bashead[p]] : skx[bashead[p] - m]) = LRX_SK_BAS;
          if (!crashed)
            for (int32_t i = 0; i < m; i++) skc[i] = LRX_SK_BAS;
        }
      }
    }
  }
  if (rkind) SYSENV_FREE(sys, rkind);
  if (rlevel) SYSENV_FREE(sys, rlevel);
  if (ckind) SYSENV_FREE(sys, ckind);
  if (clevel) SYSENV_FREE(sys, clevel);
  *changed = count();
}
