// The dual phase one: a dual feasible basis from an auxiliary problem with
// the real costs and bounds moved to zero (boxed on their infinite sides,
// or solved by the primal simplex), or with the ranged and fixed items
// fixed at zero, mapped back onto the real bounds.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Frees every non-null pointer of the list.
template <typename... T>
void freeall(sysenv *sys, T *&...p) {
  auto one = [sys](auto *&q) {
    if (q) SYSENV_FREE(sys, q);
  };
  (one(p), ...);
}

// The status key of a nonbasic item put onto its real bounds after the
// box road (bases and superbasics stay).
void boxrepair(int32_t &sk, int32_t bk, double lo, double up, double &x) {
  if (sk == LRX_SK_FIX) {
    if (bk == LRX_BK_FX) x = lo;
    else if (bk == LRX_BK_LO || bk == LRX_BK_RA) sk = LRX_SK_LOW, x = lo;
    else if (bk == LRX_BK_UP) sk = LRX_SK_UPR, x = up;
    else sk = LRX_SK_SUPBAS, x = 0.0;
  } else if (sk == LRX_SK_LOW) {
    if (bk == LRX_BK_UP) sk = LRX_SK_UPR, x = up;
    else if (bk == LRX_BK_FR) sk = LRX_SK_SUPBAS, x = 0.0;
    else x = lo;
  } else if (sk == LRX_SK_UPR) {
    if (bk == LRX_BK_LO) sk = LRX_SK_LOW, x = lo;
    else if (bk == LRX_BK_FR) sk = LRX_SK_SUPBAS, x = 0.0;
    else x = up;
  }
}

// 1 when the reduced cost d has a sign the item's real bounds allow.
bool dualok(int32_t bk, double d, double tols) {
  if ((bk == LRX_BK_UP || bk == LRX_BK_FR) && d > tols) return false;
  if ((bk == LRX_BK_LO || bk == LRX_BK_FR) && d < -tols) return false;
  return true;
}

}  // namespace

void dsimplex_auxbounds(int32_t primal, int32_t *bk, double *lo, double *up, double grow, int32_t *seed) {
  if (*bk == LRX_BK_RA || *bk == LRX_BK_FX) {
    *bk = LRX_BK_FX, *lo = *up = 0.0;
  } else if (*bk == LRX_BK_LO) {
    *lo = 0.0;
    if (!primal) *bk = LRX_BK_RA, *up = usimplex_rand(seed) * grow + 1.0;
  } else if (*bk == LRX_BK_UP) {
    *up = 0.0;
    if (!primal) *bk = LRX_BK_RA, *lo = -(usimplex_rand(seed) * grow + 1.0);
  } else if (*bk == LRX_BK_FR && !primal) {
    // The lower side's draw first.
    *bk = LRX_BK_RA;
    *lo = -10000.0 * (usimplex_rand(seed) + 1.0);
    *up = 10000.0 * (usimplex_rand(seed) + 1.0);
  }
}

void dsimplex_phaseone(double objscale, double cfix, sysenv *sys, void *callerdata, simparam *par, simstat *stat,
                       int32_t resetstats, int32_t report, int32_t, int32_t boxed, int32_t primal, int32_t numcon,
                       int32_t numvar, const double *rowscale, const double *colscale, double *cc, double *c,
                       spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx,
                       double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc,
                       double *xx, double *y, double *slc, double *suc, double *slx, double *sux, int32_t *bashead,
                       double *xb, int32_t *weightkind, double *rowweight, double *colweight, ludat *lu,
                       void *progressdata, int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                       int64_t iworksize, int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize,
                       double *rwork, int64_t rworksize2, double *rwork2) {
  const int32_t m0 = numcon, n0 = numvar;
  if (m0 == 0 || n0 == 0) return;
  stat->phaseoneactive = 1;
  stat->kind = stat->dualized ? 1 : 2;
  const int32_t kind = stat->kind;
  if (resetstats) usimplex_resetstats(sys, stat, kind, m0, n0);
  if (report && progressfunc) {
    // The first nonzero status stands, as at the optimizers' entries.
    int32_t code = 56;
    usimplex_mapdualstatus(stat, &code);
    const int32_t answer = progressfunc(sys, progressdata, code, stat);
    if (stat->status == 0) stat->status = answer;
  }
  const double tols = par->tols[kind];
  double auxcfix = cfix;
  // Compress (free rows and fixed columns out), solve, expand: the basis
  // head is renumbered with the problem and back.
  auto compressedsolve = [&](bool useprimal) {
    int32_t m = m0, n = n0;
    bsimplex bas{};
    bas.env = sys, bas.maxdim = m0, bas.nbasis = m0, bas.basis = bashead;
    simplex_compressmap *map = nullptr;
    stat->status = simplex_compress(sys, par, &m, &n, &bas, 0, 1, cc, c, &auxcfix, a, *at, nullptr, nullptr, bkc, blc,
                                    buc, bkx, blx, bux, skc, skx, xc, xx, y, slc, suc, slx, sux, &map);
    if (stat->status != 0) return false;
    // The scale factors are by the full problem's indices: not handed on.
    if (!useprimal) {
      const int32_t clean = stat->primalclean;
      stat->primalclean = 2;
      const dsimplex_bounds own{bkc, blc, buc, bkx, blx, bux};
      dsimplex_solve(sys, par, stat, report, m, n, objscale, auxcfix, nullptr, nullptr, cc, c, a, at, bkc, blc, buc,
                     bkx, blx, bux, &own, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb,
                     weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork, iworksize2,
                     iwork2, rworksize, rwork, rworksize2, rwork2);
      stat->primalclean = 2;
      (void)clean;
    } else {
      const int32_t k = stat->dualized ? 2 : 1;
      const int32_t sel = par->selection[k], crash = par->crash[k], dualized = stat->dualized;
      par->selection[k] = 1, par->crash[k] = 0;
      stat->dualized = !dualized;
      const int32_t clean = stat->dualclean;
      stat->dualclean = 2;
      psimplex_optimize(sys, callerdata, par, stat, 0, report, objscale, auxcfix, 0, m, n, nullptr, nullptr, cc, c, a,
                        at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux,
                        bashead, xb, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork,
                        iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
      stat->dualclean = clean;
      par->selection[k] = sel, par->crash[k] = crash;
      stat->dualized = dualized;
      stat->kind = kind;
    }
    const int32_t mc = m;
    simplex_uncompress(sys, stat, 1, 1, cc, c, &auxcfix, a, *at, nullptr, nullptr, bkc, blc, buc, bkx, blx, bux,
                       *solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, &bas, &m, &n, &map);
    // Dropped (free) rows: the head of the compressed problem is not
    // renumbered with them. The expanded head comes from the status keys
    // (the logicals of the dropped rows are basic again) and the next pass
    // factorizes it.
    if (mc != m0) {
      int32_t b = 0;
      for (int32_t i = 0; i < m0 && b < m0; i++)
        if (skc[i] == LRX_SK_BAS) bashead[b++] = i;
      for (int32_t j = 0; j < n0 && b < m0; j++)
        if (skx[j] == LRX_SK_BAS) bashead[b++] = m0 + j;
      for (int32_t p = b; p < m0; p++) bashead[p] = m0 + n0;
      ludat_invalidate(lu);
    }
    return true;
  };
  const int32_t m = m0, n = n0;
  bool fallback = !boxed;
  if (boxed) {
    auxcfix = stat->auxsign ? -1.0 : 1.0;
    const int32_t swap = stat->objinfswap, clean = stat->primalclean;
    stat->objinfswap = 1, stat->boxroad = 1;
    int32_t *sbkc = SYSENV_CALLOC(sys, int32_t, m), *sskc = SYSENV_CALLOC(sys, int32_t, m);
    int32_t *sbkx = SYSENV_CALLOC(sys, int32_t, n), *sskx = SYSENV_CALLOC(sys, int32_t, n);
    double *sblc = SYSENV_CALLOC(sys, double, m), *sbuc = SYSENV_CALLOC(sys, double, m);
    double *scc = SYSENV_CALLOC(sys, double, m), *sxc = SYSENV_CALLOC(sys, double, m);
    double *sblx = SYSENV_CALLOC(sys, double, n), *sbux = SYSENV_CALLOC(sys, double, n);
    double *sc = SYSENV_CALLOC(sys, double, n), *sxx = SYSENV_CALLOC(sys, double, n);
    if (!sbkc || !sskc || !sbkx || !sskx || !sblc || !sbuc || !scc || !sxc || !sblx || !sbux || !sc || !sxx) {
      stat->status = 1;
    } else if (stat->status == 0) {
      std::copy(bkc, bkc + m, sbkc), std::copy(skc, skc + m, sskc), std::copy(bkx, bkx + n, sbkx);
      std::copy(skx, skx + n, sskx), std::copy(blc, blc + m, sblc), std::copy(buc, buc + m, sbuc);
      std::copy(cc, cc + m, scc), std::copy(xc, xc + m, sxc), std::copy(blx, blx + n, sblx);
      std::copy(bux, bux + n, sbux), std::copy(c, c + n, sc), std::copy(xx, xx + n, sxx);
      // The average length of the columns that can move.
      int64_t total = 0;
      int32_t counted = 0;
      for (int32_t j = 0; j < n; j++) {
        if (bkx[j] == LRX_BK_RA || bkx[j] == LRX_BK_FX) continue;
        int32_t len = 0;
        spmat_getveclen(a, j, &len);
        if (len > 0) counted++, total += len;
      }
      if (counted == 0) {
        fallback = true;
      } else {
        const double average = (double)total / counted;
        for (int32_t i = 0; i < m; i++) dsimplex_auxbounds(primal, &bkc[i], &blc[i], &buc[i], 1.0, &stat->seed);
        for (int32_t j = 0; j < n; j++) {
          int32_t len = 0;
          spmat_getveclen(a, j, &len);
          dsimplex_auxbounds(primal, &bkx[j], &blx[j], &bux[j], len / average, &stat->seed);
        }
        if (compressedsolve(primal != 0)) {
          par->hotstart = 1;
          std::copy(sbkc, sbkc + m, bkc), std::copy(sbkx, sbkx + n, bkx), std::copy(sblc, sblc + m, blc);
          std::copy(sbuc, sbuc + m, buc), std::copy(sblx, sblx + n, blx), std::copy(sbux, sbux + n, bux);
          std::copy(scc, scc + m, cc), std::copy(sc, sc + n, c);
          bool ok = true;
          for (int32_t i = 0; i < m; i++) {
            boxrepair(skc[i], bkc[i], blc[i], buc[i], xc[i]);
            ok = ok && dualok(bkc[i], slc[i] - suc[i], tols);
          }
          for (int32_t j = 0; j < n; j++) {
            boxrepair(skx[j], bkx[j], blx[j], bux[j], xx[j]);
            ok = ok && dualok(bkx[j], slx[j] - sux[j], tols);
          }
          *solsta = ok ? 3 : 0;
          fallback = !ok;
        } else {
          // The compression failed: nothing was changed but the bounds.
          std::copy(sbkc, sbkc + m, bkc), std::copy(sbkx, sbkx + n, bkx), std::copy(sblc, sblc + m, blc);
          std::copy(sbuc, sbuc + m, buc), std::copy(sblx, sblx + n, blx), std::copy(sbux, sbux + n, bux);
        }
      }
    }
    freeall(sys, sbkc, sskc, sbkx, sskx, sblc, sbuc, scc, sxc, sblx, sbux, sc, sxx);
    stat->objinfswap = swap, stat->primalclean = clean, stat->boxroad = 0;
    if (fallback && stat->status != 0) fallback = false;
  } else {
    auxcfix = cfix;
  }
  if (fallback) {
    int32_t *sbkc = SYSENV_CALLOC(sys, int32_t, m), *sbkx = SYSENV_CALLOC(sys, int32_t, n);
    double *sblc = SYSENV_CALLOC(sys, double, m), *sbuc = SYSENV_CALLOC(sys, double, m);
    double *sblx = SYSENV_CALLOC(sys, double, n), *sbux = SYSENV_CALLOC(sys, double, n);
    if (!sbkc || !sbkx || !sblc || !sbuc || !sblx || !sbux) {
      stat->status = 1;
    } else if (stat->status == 0) {
      std::copy(bkc, bkc + m, sbkc), std::copy(bkx, bkx + n, sbkx), std::copy(blc, blc + m, sblc);
      std::copy(buc, buc + m, sbuc), std::copy(blx, blx + n, sblx), std::copy(bux, bux + n, sbux);
      stat->fixroad = 1;
      auto fix = [](int32_t &bk, double &lo, double &up) {
        if (bk == LRX_BK_RA || bk == LRX_BK_FX) bk = LRX_BK_FX, lo = up = 0.0;
      };
      for (int32_t i = 0; i < m; i++) fix(bkc[i], blc[i], buc[i]);
      for (int32_t j = 0; j < n; j++) fix(bkx[j], blx[j], bux[j]);
      const bool solved = compressedsolve(false);
      std::copy(sbkc, sbkc + m, bkc), std::copy(sbkx, sbkx + n, bkx), std::copy(sblc, sblc + m, blc);
      std::copy(sbuc, sbuc + m, buc), std::copy(sblx, sblx + n, blx), std::copy(sbux, sbux + n, bux);
      if (solved) {
        auto repair = [&](int32_t &sk, int32_t bk, double lo, double up, double &x, double d) {
          if (sk == LRX_SK_FIX) {
            if (bk == LRX_BK_FX) x = lo;
            else if (d <= -tols) sk = LRX_SK_UPR, x = up;
            else sk = LRX_SK_LOW, x = lo;
          } else if (sk == LRX_SK_LOW) {
            x = lo;
          } else if (sk == LRX_SK_UPR) {
            x = up;
          }
        };
        for (int32_t i = 0; i < m; i++) repair(skc[i], bkc[i], blc[i], buc[i], xc[i], slc[i] - suc[i]);
        for (int32_t j = 0; j < n; j++) repair(skx[j], bkx[j], blx[j], bux[j], xx[j], slx[j] - sux[j]);
        *solsta = *solsta == 1 ? 3 : (*solsta == 3 || *solsta == 6) ? *solsta : 0;
        par->hotstart = 1;
      }
      stat->fixroad = 0;
    }
    freeall(sys, sbkc, sbkx, sblc, sbuc, sblx, sbux);
  }
  (void)rowscale, (void)colscale;
  stat->phaseoneactive = stat->phaseoneactive2 = 0;
  stat->counters[kind][1] += stat->counters[kind][0];
}
