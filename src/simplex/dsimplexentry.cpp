// The entry of the dual simplex: the set-up of a pass (cold start, kept
// factorization, status keys), the dispatch between the second loop and the
// iteration loop, and the pass loop with its reports.
#include <algorithm>
#include <cmath>

#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

bool hotmode89(const simparam *par) { return par->hotstart == 8 || par->hotstart == 9; }

// Brings a status key in line with its bound key (the key and value of a
// nonbasic item; a basic one is left alone).
void normalize(int32_t &sk, int32_t bk, double lo, double up, double &x, double tols) {
  auto settle = [&]() {
    sk = LRX_SK_SUPBAS;
    if (usimplex_haslower(bk) && x < lo) x = lo;
    if (usimplex_hasupper(bk) && x > up) x = up;
    if (usimplex_haslower(bk) && std::fabs(x - lo) < tols) x = lo, sk = LRX_SK_LOW;
    if (usimplex_hasupper(bk) && std::fabs(x - up) < tols) x = up, sk = LRX_SK_UPR;
    if (bk == LRX_BK_FX) x = up, sk = LRX_SK_FIX;
  };
  if (sk == LRX_SK_BAS) return;
  if (bk == LRX_BK_FX && (sk == LRX_SK_LOW || sk == LRX_SK_UPR || sk == LRX_SK_FIX)) {
    sk = LRX_SK_FIX, x = lo;
  } else if (sk == LRX_SK_LOW && (bk == LRX_BK_LO || bk == LRX_BK_RA)) {
    x = lo;
  } else if (sk == LRX_SK_UPR && (bk == LRX_BK_UP || bk == LRX_BK_RA)) {
    x = up;
  } else if (sk == LRX_SK_LOW || sk == LRX_SK_UPR || sk == LRX_SK_FIX || sk == LRX_SK_UNK ||
             sk == LRX_SK_SUPBAS) {
    settle();
  }
}

}  // namespace

void dsimplex_setup(sysenv *sys, simparam *par, simstat *stat, int32_t firstcall, int32_t numcon, int32_t numvar,
                    double *cc, double *c, const spmat *a, spmat *at, int32_t *bkc, int32_t *bkx, double *blc,
                    double *buc, double *blx, double *bux, const dsimplex_bounds *origbounds, int32_t *prosta,
                    int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc,
                    double *suc, double *slx, double *sux, int32_t *bashead, double *xb, ludat *lu,
                    int32_t *runsecond, void *progressdata,
                    int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                    int32_t *iwork, int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2) {
  const int32_t m = numcon, n = numvar, kind = dsimplex_kind(stat), mode = par->hotstart;
  const double tols = par->tols[kind];
  if (progressfunc && firstcall) {
    int32_t code = 57;
    usimplex_mapdualstatus(stat, &code);
    (void)progressfunc(sys, progressdata, code, stat);
  }
  stat->status = 0;
  stat->primalobj = stat->dualobj = stat->primalinf = stat->dualinf = 0.0;
  stat->hotflag[kind] = mode != 0 ? 1 : 0;
  if (par->resetcounters[kind] || mode == 0)
    for (int32_t k = 0; k < 4; k++) stat->counters[kind][k] = 0;
  if (mode == 0) ludat_invalidate(lu);
  if (mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 6 || mode == 8 || mode == 9) {
    *prosta = *solsta = 0;
  } else {
    *solsta = *solsta == 3 || *solsta == 1 ? 3 : 0;
  }
  const int32_t none = m + n;
  if (ludat_isfactored(lu) || mode == 1) {
    int32_t basics = 0;
    for (int32_t i = 0; i < m; i++) normalize(skc[i], bkc[i], blc[i], buc[i], xc[i], tols), basics += skc[i] == LRX_SK_BAS;
    for (int32_t j = 0; j < n; j++) normalize(skx[j], bkx[j], blx[j], bux[j], xx[j], tols), basics += skx[j] == LRX_SK_BAS;
    stat->hotbasics[kind] = basics;
    if (basics != m) sysenv_fatalerror(sys, __FILE__, __LINE__, "Incorrect number of basic variables: %d numcon: %d", basics, m);
  } else if (mode == 0) {
    for (int32_t i = 0; i < m; i++) bashead[i] = i, skc[i] = LRX_SK_BAS, xc[i] = 0.0, slc[i] = suc[i] = 0.0, y[i] = cc[i];
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = bkx[j];
      if (k == LRX_BK_FX) {
        skx[j] = LRX_SK_FIX, xx[j] = blx[j];
        continue;
      }
      slx[j] = sux[j] = 0.0;
      if (k == LRX_BK_FR) {
        skx[j] = LRX_SK_SUPBAS, xx[j] = 0.0;
      } else if (k == LRX_BK_UP) {
        skx[j] = LRX_SK_UPR, xx[j] = bux[j];
      } else if (k == LRX_BK_LO) {
        skx[j] = LRX_SK_LOW, xx[j] = blx[j];
      } else {
        // A ranged column starts at the bound of smaller magnitude of its
        // own (unshifted) bounds.
        const int32_t ok = origbounds ? origbounds->bkx[j] : k;
        const double ol = origbounds ? origbounds->blx[j] : blx[j], ou = origbounds ? origbounds->bux[j] : bux[j];
        if (usimplex_hasupper(ok) && std::fabs(ol) > std::fabs(ou))
          skx[j] = LRX_SK_UPR, xx[j] = bux[j];
        else
          skx[j] = LRX_SK_LOW, xx[j] = blx[j];
      }
    }
  } else if (hotmode89(par)) {
    // the second loop works on the basis as it is
  } else if (mode == 4 || mode == 5 || mode == 6) {
    ludat_invalidate(lu);
    int32_t filled = 0;
    auto one = [&](int32_t v, int32_t &sk, int32_t bk, double lo, double up, double &x) {
      normalize(sk, bk, lo, up, x, tols);
      if (sk != LRX_SK_BAS) return;
      if (filled < m) {
        bashead[filled++] = v;
      } else {
        sk = LRX_SK_UNK;
        normalize(sk, bk, lo, up, x, tols);
      }
    };
    for (int32_t i = 0; i < m; i++) one(i, skc[i], bkc[i], blc[i], buc[i], xc[i]);
    for (int32_t j = 0; j < n; j++) one(m + j, skx[j], bkx[j], blx[j], bux[j], xx[j]);
    stat->hotbasics[kind] = filled;
    for (int32_t p = filled; p < m; p++) bashead[p] = none;
  } else {
    sysenv_fatalerror(sys, __FILE__, __LINE__, "Implement hotstart: %d", mode);
  }
  if (!hotmode89(par)) {
    int32_t count = 0;
    for (int32_t p = 0; p < m; p++) count += bashead[p] == none;
    for (int32_t i = 0; i < m; i++) {
      if (skc[i] < 1 || skc[i] > 5)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Status key error i : %d skc : %d bkc : %d\n", i, skc[i], bkc[i]);
      count += skc[i] == LRX_SK_BAS;
    }
    for (int32_t j = 0; j < n; j++) {
      if (skx[j] < 1 || skx[j] > 5) sysenv_fatalerror(sys, __FILE__, __LINE__, "Status key error");
      count += skx[j] == LRX_SK_BAS;
    }
    if (count != m) sysenv_fatalerror(sys, __FILE__, __LINE__, "Not enough basic variabels");
    if (!ludat_isfactored(lu) && stat->status == 0) {
      SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, iworksize, rworksize, nullptr, nullptr) == 0);
      int32_t nart = 0, singular = 0;
      usimplex_checklufactor(sys, par, kind, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx,
                             xc, xx, mode != 0 ? y : nullptr, bashead, nullptr, 0, 1, lu, LU_UPDNOSTORE, &singular, 1,
                             &nart, nullptr, nullptr, nullptr, iworksize, iwork, rworksize, rwork);
      stat->hotrank[kind] = m - nart;
    }
    stat->hotlu[kind] = ludat_isfactored(lu) ? 1 : 0;
    if (stat->status == 0) {
      // The given duals serve when they fit the keys (hot starts that carry
      // them); otherwise y = B^-T c_B. A start from status keys only (the
      // front end's flag) carries none: what the solution holds beside keys
      // written one at a time is zeros, which fit every key but not the basis.
      bool given = !par->hotstartkeys && (mode == 1 || mode == 3 || mode == 5 || mode == 6);
      auto d = [&](int32_t v) { return v < m ? slc[v] - suc[v] : slx[v - m] - sux[v - m]; };
      for (int32_t i = 0; i < m && given; i++) y[i] = d(i) - cc[i];
      for (int32_t v = 0; v < m + n && given; v++) {
        const int32_t sk = v < m ? skc[v] : skx[v - m], bk = v < m ? bkc[v] : bkx[v - m];
        const double dv = d(v);
        if (((sk == LRX_SK_SUPBAS || sk == LRX_SK_LOW || bk == LRX_BK_LO || bk == LRX_BK_FR) && dv < -tols) ||
            (sk == LRX_SK_UPR && dv > tols) || (sk == LRX_SK_SUPBAS && dv > tols) ||
            ((bk == LRX_BK_UP || bk == LRX_BK_FR) && dv > tols))
          given = false;
      }
      if (!given) {
        for (int32_t i = 0; i < m; i++) y[i] = 0.0;
        for (int32_t p = 0; p < m; p++) (bashead[p] < m ? slc[bashead[p]] : slx[bashead[p] - m]) = 0.0;
        // A cold start keeps y = 0 when it is dual feasible on the rows:
        // every row cost's sign fits its row's bounds.
        const bool zerorows = mode == 0 && [&]() {
          for (int32_t i = 0; i < m; i++)
            if (!dsimplex_dualok(bkc[i], cc[i], tols)) return false;
          return true;
        }();
        if (!zerorows) {
          usimplex_refinedual(sys, par, 2, stat, m, n, tols, cc, c, a, nullptr, y, slc, slx, bashead, lu, nullptr,
                              nullptr, rworksize < 2 * (int64_t)m ? rworksize : 2 * (int64_t)m, rwork);
        }
      }
      usimplex_computereducedcosts(sys, par, m, n, cc, c, a, nullptr, y, slc, slx);
      int32_t changed = 0;
      dsimplex_crash(tols, par->tolx[kind], par->tolpiv[2], sys, par, stat, m, n, cc, c, a, at, origbounds, bkc, blc,
                     buc, bkx, blx, bux, skc, skx, y, slc, suc, slx, sux, xc, xx, bashead, xb, lu, 0, &changed,
                     iworksize, iwork, rworksize, rwork, rworksize2, rwork2);
      // The crash of a hot start (or no crash) leaves the duals as they
      // are; so does a refactorization that inserts no artificial. The
      // reduced costs just computed from them then stand.
      bool dualskept = par->hotstart != 0 || par->crash[kind] == 0;
      if (changed > 0 && stat->status == 0) {
        // The crash leaves a candidate that did not enter the basis
        // superbasic: a fixed one would then count in the pivot row beside
        // the fixed columns' activity. Keys back in line with the bounds.
        for (int32_t i = 0; i < m; i++) normalize(skc[i], bkc[i], blc[i], buc[i], xc[i], tols);
        for (int32_t j = 0; j < n; j++) normalize(skx[j], bkx[j], blx[j], bux[j], xx[j], tols);
        SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, iworksize, rworksize, nullptr, nullptr) == 0);
        // The head the crash leaves is factored afresh, a singular one
        // repaired with artificials, whatever factor was held before.
        int32_t nart = 0, singular = 0;
        ludat_invalidate(lu);
        usimplex_checklufactor(sys, par, 2, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx, xc,
                               xx, y, bashead, nullptr, 0, 1, lu, LU_UPDNOSTORE, &singular, 1, &nart, nullptr, nullptr,
                               nullptr, iworksize, iwork, rworksize, rwork);
        dualskept = dualskept && nart == 0;
      }
      if (!dualskept) usimplex_computereducedcosts(sys, par, m, n, cc, c, a, nullptr, y, slc, slx);
      for (int32_t p = 0; p < m && stat->status == 0; p++) {
        const int32_t v = bashead[p];
        if (std::fabs(v < m ? slc[v] : slx[v - m]) > std::fmax(1e-6, tols)) {
          *runsecond = 1;
          break;
        }
      }
      for (int32_t p = 0; p < m; p++) xb[p] = 0.0;
      for (int64_t k = 0; k < (rworksize2 < 2 * (int64_t)m ? rworksize2 : 2 * (int64_t)m); k++) rwork2[k] = 0.0;
    }
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = bashead[p];
      xb[p] = v < m ? xc[v] : v < m + n ? xx[v - m] : 0.0;
    }
  }
  if (progressfunc && firstcall) {
    int32_t code = 58;
    usimplex_mapdualstatus(stat, &code);
    const int32_t answer = progressfunc(sys, progressdata, code, stat);
    if (stat->status == 0) stat->status = answer;
  }
}

void dsimplex_solve(sysenv *sys, simparam *par, simstat *stat, int32_t firstcall, int32_t numcon, int32_t numvar,
                    double objscale, double cfix, const double *rowscale, const double *colscale, double *cc,
                    double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                    double *blx, double *bux, const dsimplex_bounds *origbounds, int32_t *prosta, int32_t *solsta,
                    int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                    double *slx, double *sux, int32_t *bashead, double *xb, int32_t *weightkind, double *rowweight,
                    double *colweight, ludat *lu, void *progressdata,
                    int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                    int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                    int64_t rworksize2, double *rwork2) {
  *solsta = *prosta = 0;
  if (stat->status != 0) return;
  int32_t runsecond = 0;
  dsimplex_setup(sys, par, stat, firstcall, numcon, numvar, cc, c, a, *at, bkc, bkx, blc, buc, blx, bux, origbounds,
                 prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb, lu, &runsecond, progressdata,
                 progressfunc, iworksize, iwork, rworksize, rwork, rworksize2, rwork2);
  auto final = [&]() { return *solsta == 1 || *solsta == 5 || *solsta == 6; };
  if (final() || stat->status != 0) return;
  const dsimplex_lp lp{numcon, numvar, a,  bkc, blc, buc, bkx, blx, bux, cc,
                       c,      skc,    skx, xc, xx, y,   slc, slx, bashead, xb};
  if (hotmode89(par) || runsecond) {
    // The second loop may shift costs; before the iteration loop they are
    // put back (it recomputes the duals of the basis it is given).
    double *savedcc = nullptr, *savedc = nullptr;
    if (!hotmode89(par)) {
      savedcc = SYSENV_CALLOC(sys, double, numcon > 0 ? numcon : 1);
      savedc = SYSENV_CALLOC(sys, double, numvar > 0 ? numvar : 1);
      if (!savedcc || !savedc) {
        stat->status = 1;
      } else {
        rvector_copy(numcon, cc, savedcc);
        rvector_copy(numvar, c, savedc);
      }
    }
    if (stat->status == 0)
      dsimplex_dualpush(sys, par, stat, &lp, objscale, cfix, at, prosta, solsta, suc, sux, weightkind, rowweight,
                        colweight, lu, progressdata, progressfunc, nullptr, hotmode89(par) ? 0 : 1, iworksize, iwork,
                        iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
    if (savedcc && savedc) {
      rvector_copy(numcon, savedcc, cc);
      rvector_copy(numvar, savedc, c);
      stat->dualperturbed = 0;
      // A certificate found on shifted costs is judged again by the loop.
      if (*solsta != 5 && *solsta != 6) *solsta = *prosta = 0;
    }
    if (savedcc) SYSENV_FREE(sys, savedcc);
    if (savedc) SYSENV_FREE(sys, savedc);
    // The push left the row copy holding its own fill. The iteration loop
    // fills it anew before it reads it and refills it at its end; any other
    // continuation gets it back whole now.
    if (stat->status != 0 || final() || hotmode89(par)) {
      stat->atasrefill = spmat_transpose(a, nullptr, 0, 1, at) != 0;
    } else if (*at) {
      // What the refill would leave besides the entries: the push kept
      // every row's end, and the free position becomes the largest end.
      spmat *t = *at;
      t->ffree = t->nvec > 0 ? ivector_maxlong(t->nvec, t->end) : 0;
    }
    if (stat->status != 0) return;
  }
  if (!final() && !hotmode89(par)) {
    dsimplex_iterate(sys, par, stat, numcon, numvar, rowscale, objscale, cfix, colscale, cc, c, a, at, bkc, blc, buc,
                     bkx, blx, bux, origbounds, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb,
                     weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork, iworksize2,
                     iwork2, rworksize, rwork, rworksize2, rwork2);
  }
}

void dsimplex_optimize(sysenv *sys, void *callerdata, simparam *par, simstat *stat, int32_t resetstats,
                       int32_t report, double objscale, double cfix, int32_t summary, int32_t numcon, int32_t numvar,
                       const double *rowscale, const double *colscale, double *cc, double *c, const spmat *a,
                       spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                       int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                       double *y, double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                       int32_t *weightkind, double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                       int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                       int64_t rworksize2, double *rwork2) {
  *solsta = *prosta = 0;
  stat->atasrefill = 0;
  stat->kind = stat->dualized ? 1 : 2;
  const int32_t kind = stat->kind;
  if (resetstats) usimplex_resetstats(sys, stat, kind, numcon, numvar);
  const int32_t debuglevel = par->debuglevel;
  const int32_t reported = report;
  if (report) {
    if (progressfunc) {
      int32_t code = 56;
      usimplex_mapdualstatus(stat, &code);
      // The first nonzero status stands: the start answer only fills an
      // empty status word.
      const int32_t answer = progressfunc(sys, progressdata, code, stat);
      if (stat->status == 0) stat->status = answer;
    }
    usimplex_printparams(sys, par, kind, 1);
  }
  const int32_t hotstart = par->hotstart;
  int32_t threshold = 0;
  ludat_getthreshold(lu, 1, &threshold);
  if (par->refactorfreq[kind] > 0) ludat_setthreshold(lu, 1, par->refactorfreq[kind]);
  // Working bounds on a cold start (or a hot start the driver asks to shift)
  // without an objective cut (not inside
  // another optimizer's run; the dual phase one runs on them too): implied
  // by the rows and relaxed outward at random. The passes keep nonbasic items on them and judge basic values
  // by the given bounds; the way back maps the solution onto the given
  // bounds.
  const int32_t m = numcon, n = numvar;
  const int64_t M = m, N = n;
  const bool shiftwanted = (hotstart == 0 || (stat->shifthotstart && !stat->needdual)) && !par->lowercutactive &&
                           !par->uppercutactive && !stat->innerrun &&
                           !stat->phaseoneactive && stat->status == 0;
  int32_t shifted = 0, changecount = 0;
  int32_t *ishift = nullptr;
  double *dshift = nullptr;
  usimplex_boundblock blk{};
  int32_t *pbkc = bkc, *pbkx = bkx;
  double *pblc = blc, *pbuc = buc, *pblx = blx, *pbux = bux;
  if (shiftwanted) {
    ishift = SYSENV_CALLOC(sys, int32_t, 5 * (M + N) + 1);
    dshift = SYSENV_CALLOC(sys, double, 2 * (M + N) + 1);
    if (!ishift || !dshift) {
      stat->status = 1;
    } else {
      int32_t *wbkc = ishift, *wbkx = ishift + M, *marks = wbkx + N, *list = marks + 2 * (M + N);
      double *wblc = dshift, *wbuc = dshift + M, *wblx = wbuc + M, *wbux = wblx + N;
      std::copy(bkc, bkc + m, wbkc), std::copy(blc, blc + m, wblc), std::copy(buc, buc + m, wbuc);
      std::copy(bkx, bkx + n, wbkx), std::copy(blx, blx + n, wblx), std::copy(bux, bux + n, wbux);
      blk.m = m, blk.n = n, blk.head = bashead, blk.a = a, blk.at = at;
      blk.bkc = bkc, blk.blc = blc, blk.buc = buc, blk.bkx = bkx, blk.blx = blx, blk.bux = bux;
      blk.wbkc = wbkc, blk.wblc = wblc, blk.wbuc = wbuc, blk.wbkx = wbkx, blk.wblx = wblx, blk.wbux = wbux;
      blk.solsta = solsta, blk.skc = skc, blk.skx = skx, blk.xc = xc, blk.xx = xx, blk.y = y;
      blk.slc = slc, blk.suc = suc, blk.slx = slx, blk.sux = sux;
      blk.rowlomark = marks, blk.rowupmark = marks + M, blk.collomark = marks + 2 * M, blk.colupmark = marks + 2 * M + N;
      blk.changecount = &changecount, blk.changelist = list;
      usimplex_shiftbounds(sys, par, stat, 1, 1, &shifted, &blk);
      if (shifted) pbkc = wbkc, pblc = wblc, pbuc = wbuc, pbkx = wbkx, pblx = wblx, pbux = wbux;
    }
  }
  // The given bounds: those the basic values are judged by in phase 2.
  const dsimplex_bounds own{bkc, blc, buc, bkx, blx, bux};
  int32_t first = report;
  // The dual phase one of a cold start hands over a basis (hot-start mode
  // 1) and, when it is dual feasible, solution status 3. Not inside a
  // phase one or a run made for the primal simplex: its primal road solves
  // an auxiliary problem whose finite bounds are all zero, which the primal
  // simplex hands back to the dual simplex.
  if (par->hotstart == 0 && par->dualphaseone > 0 && stat->status == 0 && !stat->phaseoneactive &&
      !stat->innerrun) {
    const int32_t method = par->dualphaseone;
    dsimplex_phaseone(objscale, cfix, sys, callerdata, par, stat, resetstats, report, 0, method > 1 ? 1 : 0,
                      method >= 3 ? 1 : 0, numcon, numvar, rowscale, colscale, cc, c, const_cast<spmat *>(a), at, pbkc,
                      pblc, pbuc, pbkx, pblx, pbux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb,
                      weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork, iworksize2,
                      iwork2, rworksize, rwork, rworksize2, rwork2);
    first = 0;
    stat->kind = kind;
    stat->atasrefill = 0;
  }
  while (stat->status == 0 && *solsta != 1 && *solsta != 5 && *solsta != 6) {
    dsimplex_solve(sys, par, stat, first, numcon, numvar, objscale, cfix, rowscale, colscale, cc, c, a, at, pbkc, pblc,
                   pbuc, pbkx, pblx, pbux, &own, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb,
                   weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork, iworksize2,
                   iwork2, rworksize, rwork, rworksize2, rwork2);
    first = 0;
    if (stat->needprimal || hotmode89(par) || stat->status != 0) break;
    // A further pass continues from the basis this one left.
    if (par->hotstart == 0) par->hotstart = 1;
  }
  // The way back onto the given bounds. A certificate must hold on them:
  // one that does not is left to the dual simplex on the given bounds, from
  // the basis reached.
  int32_t unshift = 0;
  if (shifted) {
    // When the loop's last step (the iteration loop or the dual push) ended
    // by refilling the row copy from a, the way back needs no rebuild of it.
    blk.atasrefill = stat->atasrefill;
    usimplex_unshiftbounds(sys, par, stat, 1, &unshift, &blk);
    blk.atasrefill = 0;
    if (stat->status == 0 && *solsta == LRX_SOL_STA_PRIM_INFEAS_CER && unshift >= 0 &&
        !psimplex_farkaszero(m, n, a, bkc, blc, buc, bkx, blx, bux, y, par->tols[kind],
                             1e-9 * std::max(1.0, m > 0 ? rvector_maxabs(m, y) : 0.0))) {
      const dsimplex_bounds given{bkc, blc, buc, bkx, blx, bux};
      *prosta = *solsta = 0;
      unshift = 0;
      par->hotstart = ludat_isfactored(lu) ? 1 : 6;
      while (stat->status == 0 && *solsta != 1 && *solsta != 5 && *solsta != 6) {
        dsimplex_solve(sys, par, stat, 0, numcon, numvar, objscale, cfix, rowscale, colscale, cc, c, a, at, bkc, blc,
                       buc, bkx, blx, bux, &given, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead,
                       xb, weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork,
                       iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
        if (stat->needprimal || stat->status != 0) break;
      }
    }
  }
  bool headok = true;
  for (int32_t p = 0; p < numcon; p++) headok = headok && bashead[p] >= 0 && bashead[p] < numcon + numvar;
  if (!hotmode89(par) && *solsta == 0 && ludat_isfactored(lu) && headok) {
    usimplex_refineprimal(sys, par, kind, stat, numcon, numvar, 0.0, a, nullptr, xc, xx, bashead, xb, lu, nullptr,
                          nullptr, rworksize, rwork);
    usimplex_scatterbasic(sys, numcon, bashead, xc, xx, xb);
  }
  if (unshift < 0 && stat->status == 0)
    dsimplex_verifyprimalinfeas(sys, par, stat, numcon, numvar, objscale, cfix, rowscale, colscale, a, at, bkc, blc,
                                buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb,
                                weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork,
                                iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
  // Dual infeasibilities the way back left (items on bounds the given
  // problem lacks): the primal simplex removes them.
  if (unshift != 0 && stat->status == 0 && *solsta != LRX_SOL_STA_PRIM_INFEAS_CER) stat->needprimal = 1;
  if (ishift) SYSENV_FREE(sys, ishift);
  if (dshift) SYSENV_FREE(sys, dshift);
  ludat_setthreshold(lu, 1, threshold);
  if (summary) {
    usimplex_printsummary(sys, par, stat, numcon, numvar, *prosta, *solsta, kind, 1);
    if (reported && progressfunc) {
      int32_t code = 61;
      usimplex_mapdualstatus(stat, &code);
      const int32_t answer = progressfunc(sys, progressdata, code, stat);
      if (stat->status == 0) stat->status = answer;
    }
  }
  par->debuglevel = debuglevel;
  par->hotstart = hotstart;
}

void dsimplex_verifyprimalinfeas(sysenv *sys, simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                                 double objscale, double cfix, const double *rowscale, const double *colscale,
                                 const spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc, int32_t *bkx,
                                 double *blx, double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc,
                                 int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                                 double *slx, double *sux, int32_t *bashead, double *xb, int32_t *weightkind,
                                 double *rowweight, double *colweight, ludat *lu, void *progressdata,
                                 int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                                 int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize,
                                 double *rwork, int64_t rworksize2, double *rwork2) {
  const int32_t m = numcon, n = numvar;
  stat->kind = stat->dualized ? 1 : 2;
  const int32_t debuglevel = par->debuglevel;
  if (*solsta == 5) {
    double *zc = SYSENV_CALLOC(sys, double, m > 0 ? m : 1), *zx = SYSENV_CALLOC(sys, double, n > 0 ? n : 1);
    if (!zc || !zx) {
      stat->status = 1;
    } else {
      const dsimplex_bounds own{bkc, blc, buc, bkx, blx, bux};
      auto run = [&](int32_t mode) {
        par->hotstart = mode;
        dsimplex_solve(sys, par, stat, 0, m, n, objscale, cfix, rowscale, colscale, zc, zx, a, at, bkc, blc, buc, bkx,
                       blx, bux, &own, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb,
                       weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork, iworksize2,
                       iwork2, rworksize, rwork, rworksize2, rwork2);
      };
      // The second loop works on the reduced costs of zero costs: d = -A'y.
      usimplex_computereducedcosts(sys, par, m, n, zc, zx, a, nullptr, y, slc, slx);
      run(8);
      if (*solsta == 5) {
        *prosta = 4;
      } else {
        auto split = [&](int32_t sk, int32_t bk, double &l, double &u) {
          const double d = l;
          if (sk == LRX_SK_LOW) {
            u = 0.0;
          } else if (sk == LRX_SK_UPR) {
            u = -d, l = 0.0;
          } else if (sk == LRX_SK_FIX) {
            l = std::fmax(d, 0.0), u = std::fmax(-d, 0.0);
          } else {
            u = usimplex_hasupper(bk) ? std::fmax(-d, 0.0) : 0.0;
            l = usimplex_haslower(bk) ? std::fmax(d, 0.0) : 0.0;
          }
        };
        for (int32_t i = 0; i < m; i++) split(skc[i], bkc[i], slc[i], suc[i]);
        for (int32_t j = 0; j < n; j++) split(skx[j], bkx[j], slx[j], sux[j]);
        if (ludat_isfactored(lu) || m == 0) {
          run(1);
        } else {
          run(4);
        }
        if (stat->status == 15) *solsta = 5, *prosta = 4;
        if (*solsta != 5) {
          *prosta = *solsta = 0;
          if (stat->status == 0) stat->status = 9;
        }
      }
    }
    if (zc) SYSENV_FREE(sys, zc);
    if (zx) SYSENV_FREE(sys, zx);
  }
  par->debuglevel = debuglevel;
}
