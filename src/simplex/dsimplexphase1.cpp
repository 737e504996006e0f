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
  // head is renumbered with the problem and back. The auxiliary problem
  // gets compressed copies of the matrices: the caller's stay as given,
  // entry order included (an expanded matrix comes back sorted, which
  // breaks what a caller keeps by position, such as the values it puts
  // back after unscaling).
  auto compressedsolve = [&](bool useprimal) {
    int32_t m = m0, n = n0;
    bsimplex bas{};
    bas.env = sys, bas.maxdim = m0, bas.nbasis = m0, bas.basis = bashead;
    simplex_compressmap *map = nullptr;
    spmat *ca = nullptr, *cat = nullptr;
    if (!*at && !spmat_transpose(a, nullptr, 0, 0, at)) {
      stat->status = 1;
      return false;
    }
    stat->status = simplex_compress(sys, par, &m, &n, &bas, 0, 1, cc, c, &auxcfix, a, *at, &ca, &cat, bkc, blc,
                                    buc, bkx, blx, bux, skc, skx, xc, xx, y, slc, suc, slx, sux, &map);
    if (stat->status != 0) return false;
    // The scale factors are by the full problem's indices: not handed on.
    if (!useprimal) {
      const int32_t clean = stat->primalclean, perturbok = stat->dualperturbok;
      stat->primalclean = 2;
      // The auxiliary problem is degenerate throughout (its finite bounds
      // are zero): a cold run perturbs the costs, else the dual loop may
      // stall on it.
      stat->dualperturbok = 1;
      const dsimplex_bounds own{bkc, blc, buc, bkx, blx, bux};
      dsimplex_solve(sys, par, stat, report, m, n, objscale, auxcfix, nullptr, nullptr, cc, c, ca, &cat, bkc, blc, buc,
                     bkx, blx, bux, &own, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb,
                     weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork, iworksize2,
                     iwork2, rworksize, rwork, rworksize2, rwork2);
      stat->primalclean = 2;
      stat->dualperturbok = perturbok;
      (void)clean;
    } else {
      const int32_t k = stat->dualized ? 2 : 1;
      const int32_t sel = par->selection[k], crash = par->crash[k], dualized = stat->dualized;
      par->selection[k] = 1, par->crash[k] = 0;
      stat->dualized = !dualized;
      const int32_t clean = stat->dualclean;
      stat->dualclean = 2;
      psimplex_optimize(sys, callerdata, par, stat, 0, report, objscale, auxcfix, 0, m, n, nullptr, nullptr, cc, c, ca,
                        &cat, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux,
                        bashead, xb, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork,
                        iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
      stat->dualclean = clean;
      par->selection[k] = sel, par->crash[k] = crash;
      stat->dualized = dualized;
      stat->kind = kind;
    }
    const int32_t mc = m;
    simplex_uncompress(sys, stat, 1, 1, cc, c, &auxcfix, a, *at, &ca, &cat, bkc, blc, buc, bkx, blx, bux,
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
    // Keys, bounds and costs come back from copies (the status keys and
    // values are the solve's).
    usimplex_saved sv{};
    if (usimplex_savedalloc(sys, m, n, 1, &sv)) {
      stat->status = 1;
    } else if (stat->status == 0) {
      usimplex_save(m, n, bkc, blc, buc, bkx, blx, bux, cc, c, &sv);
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
          usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, cc, c);
          bool ok = true;
          for (int32_t i = 0; i < m; i++) {
            boxrepair(skc[i], bkc[i], blc[i], buc[i], xc[i]);
            ok = ok && dsimplex_dualok(bkc[i], slc[i] - suc[i], tols);
          }
          for (int32_t j = 0; j < n; j++) {
            boxrepair(skx[j], bkx[j], blx[j], bux[j], xx[j]);
            ok = ok && dsimplex_dualok(bkx[j], slx[j] - sux[j], tols);
          }
          *solsta = ok ? 3 : 0;
          fallback = !ok;
        } else {
          // The compression failed: nothing was changed but the bounds.
          usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, nullptr, nullptr);
        }
      }
    }
    usimplex_savedfree(sys, &sv);
    stat->objinfswap = swap, stat->primalclean = clean, stat->boxroad = 0;
    if (fallback && stat->status != 0) fallback = false;
  } else {
    auxcfix = cfix;
  }
  if (fallback) {
    usimplex_saved sv{};
    if (usimplex_savedalloc(sys, m, n, 0, &sv)) {
      stat->status = 1;
    } else if (stat->status == 0) {
      usimplex_save(m, n, bkc, blc, buc, bkx, blx, bux, nullptr, nullptr, &sv);
      stat->fixroad = 1;
      auto fix = [](int32_t &bk, double &lo, double &up) {
        if (bk == LRX_BK_RA || bk == LRX_BK_FX) bk = LRX_BK_FX, lo = up = 0.0;
      };
      for (int32_t i = 0; i < m; i++) fix(bkc[i], blc[i], buc[i]);
      for (int32_t j = 0; j < n; j++) fix(bkx[j], blx[j], bux[j]);
      const bool solved = compressedsolve(false);
      usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, nullptr, nullptr);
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
    usimplex_savedfree(sys, &sv);
  }
  (void)rowscale, (void)colscale;
  stat->phaseoneactive = stat->phaseoneactive2 = 0;
  stat->counters[kind][1] += stat->counters[kind][0];
}
