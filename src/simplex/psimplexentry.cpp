// The entry of the primal simplex: the main solve (set-up, the road for
// problems whose finite bounds are all zero, the iteration loop), the
// phase-one roads and the optimizer with its duplicate-column and
// relaxation stages and the final duals.
#include <algorithm>
#include <cmath>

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

// Tells whether solsta ends the solve. Masking out 16 lets 17 count like 1. The value 2, a
// feasible point without proof of optimality, is not final, so the solve goes on from it.
bool finalsol(int32_t solsta) { return (solsta & ~16) == 1 || solsta == 5 || solsta == 6; }

// The result indexes the per-kind tolerances, frequencies and counters, so stat->kind has to be
// recomputed whenever dualized changes.
int32_t kindof(const simstat *stat) { return stat->dualized ? 2 : 1; }

// Calls the progress function with code (mapped for the caller's view of
// the problem); returns its answer.
int32_t report(sysenv *sys, simstat *stat, int32_t code, void *data,
               int32_t (*fn)(sysenv *, void *, int32_t, simstat *)) {
  // The code is rewritten in place before the callback sees it. Callers store the answer as the
  // status, so a nonzero answer stops the later stages.
  usimplex_mapdualstatus(stat, &code);
  return fn(sys, data, code, stat);
}

// 1 when every finite bound of the problem is exactly zero.
bool allzerobounds(int32_t m, int32_t n, const int32_t *bkc, const double *blc, const double *buc,
                   const int32_t *bkx, const double *blx, const double *bux) {
  // Only sides that the key marks as finite are read, so filler such as 1e30 on an open side does
  // not matter. The comparison is exact: a bound of 1e-12 rules the problem out. Free variables
  // pass, and so does an empty problem.
  for (int32_t i = 0; i < m; i++) {
    if (usimplex_haslower(bkc[i]) && blc[i] != 0.0) return false;
    if (usimplex_hasupper(bkc[i]) && buc[i] != 0.0) return false;
  }
  for (int32_t j = 0; j < n; j++) {
    if (usimplex_haslower(bkx[j]) && blx[j] != 0.0) return false;
    if (usimplex_hasupper(bkx[j]) && bux[j] != 0.0) return false;
  }
  return true;
}

// Frees every non-null pointer of the list.
template <typename... T>
void freeall(sysenv *sys, T *&...p) {
  // The generic lambda lets one call mix pointer types, and the null test lets the same cleanup
  // serve after only some of the allocations succeeded.
  auto one = [sys](auto *&q) {
    if (q) SYSENV_FREE(sys, q);
  };
  (one(p), ...);
}

}  // namespace

// Runs set-up, then the zero-bound road if it applies, then the iterations. The outcome is left in
// solsta and stat->status. The early returns skip the undoing of the column scaling at the bottom
// and leave rescaledcount nonzero, which is how psimplex_optimize knows that it still has to undo
// it.
void psimplex_solve(double objscale, double cfix, sysenv *sys, void *callerdata, simparam *par, simstat *stat,
                    int32_t report_, int32_t numcon, int32_t numvar, const double *rowscale, const double *colscale,
                    double *cc, double *c, spmat *a, spmat **at, int32_t *bkc, double *blc, double *buc,
                    int32_t *bkx, double *blx, double *bux, int32_t *prosta, int32_t *solsta, int32_t *skc,
                    int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                    double *sux, int32_t *bashead, double *xb, double *rowweight, double *colweight, ludat *lu,
                    void *progressdata, int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                    int32_t dupfeasible, const void *duprec, int32_t *rescaledcount, int32_t nrescaled,
                    const int32_t *rescaled, const double *factors, int64_t iworksize, int32_t *iwork,
                    int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork, int64_t rworksize2,
                    double *rwork2) {
  const int32_t m = numcon, n = numvar;
  int32_t target = m + n, tpos = m, hassuperbasic = 0;
  if (finalsol(*solsta) || stat->status != 0) return;
  // After a duplicate-column start the progress function is withheld here, since that start has
  // already gone through a set-up with it.
  psimplex_setup(sys, par, stat, report_, m, n, cc, c, a, at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx,
                 xc, xx, y, slc, suc, slx, sux, bashead, xb, &target, &tpos, &hassuperbasic, lu, progressdata,
                 dupfeasible ? nullptr : progressfunc, iworksize, iwork, iworksize2, iwork2, rworksize, rwork,
                 rworksize2, rwork2);
  // Only a final solsta returns here. With a nonzero status, control falls past the road and the
  // loop to the scaling step at the end.
  if (finalsol(*solsta)) return;

  // A problem whose finite bounds are all zero: the zero point is feasible
  // and the dual simplex decides between it and unboundedness.
  if (stat->basisorigin == 0 && par->hotstart == 0 && stat->status == 0 &&
      allzerobounds(m, n, bkc, blc, buc, bkx, blx, bux)) {
    const int32_t dualmode = stat->dualmode;
    stat->dualmode = 2;
    // The objective at the zero point in the terms of the loop's cuts.
    const double zero = cfix / objscale;
    // Minimizing, the zero point already beats the lower cut when its objective is below it: cfix
    // = 10 and objscale = 2 give zero = 5, so a cut of 6 stops with status 15. The next test
    // mirrors this for maximizing. Neither case needs the dual simplex.
    if (par->lowercutactive && par->maximize == 0 && par->lowercut > zero) {
      stat->lowercutmark = 1, stat->status = 15;
    } else if (par->uppercutactive && par->maximize != 0 && par->uppercut < zero) {
      stat->uppercutmark = 1, stat->status = 15;
    } else {
      const int32_t keys = par->hotstartkeys;
      par->hotstartkeys = 1;
      // The dual run is marked as an inner one, and its reset, report and summary arguments are
      // zero, so it does not restart the statistics or announce itself as a separate solve.
      stat->innerrun = 1, stat->dualized = 1;
      int32_t weightkind = 2;
      dsimplex_optimize(sys, callerdata, par, stat, 0, 0, objscale, cfix, 0, m, n, rowscale, colscale, cc, c, a, at,
                        bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead,
                        xb, &weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize, iwork,
                        iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
      par->hotstart = 1;
      par->hotstartkeys = keys;
      stat->innerrun = 0;
    }
    stat->dualized = 0;
    stat->kind = kindof(stat);
    // Without a verdict from the dual, or after a cut stop, the zero point becomes the answer. It
    // is feasible because A times zero is zero and every finite bound is zero.
    if (*solsta != 1 && *solsta != 4 && *solsta != 6 && (*solsta == 0 || stat->status == 15)) {
      *solsta = 2;
      for (int32_t i = 0; i < m; i++) {
        xc[i] = 0.0;
        // Nonbasic keys are moved to a side that exists, so that key and value agree: the bound
        // named is zero, just like the value. Free nonbasic variables keep their key.
        if (skc[i] != LRX_SK_BAS && skc[i] != LRX_SK_FIX) {
          if (usimplex_haslower(bkc[i])) skc[i] = LRX_SK_LOW;
          else if (usimplex_hasupper(bkc[i])) skc[i] = LRX_SK_UPR;
        }
      }
      for (int32_t j = 0; j < n; j++) {
        xx[j] = 0.0;
        if (skx[j] != LRX_SK_BAS && skx[j] != LRX_SK_FIX) {
          if (usimplex_haslower(bkx[j])) skx[j] = LRX_SK_LOW;
          else if (usimplex_hasupper(bkx[j])) skx[j] = LRX_SK_UPR;
        }
      }
      // xb repeats the values of the basic variables, so it has to be zeroed together with xc and
      // xx.
      for (int32_t p = 0; p < m; p++) xb[p] = 0.0;
    }
    // The caller's mode goes back before the return test, so both ways out leave it as it was
    // found.
    stat->dualmode = dualmode;
    if (finalsol(*solsta) || stat->status != 0) return;
  }

  // Runs at most twice. The first pass may push superbasic variables and clear the flag; continue
  // then tests the status again before the iterations, which end the loop through break.
  while (stat->status == 0) {
    if (!stat->primaldupvec && hassuperbasic) {
      psimplex_pushsuperbasic(objscale, cfix, sys, par, stat, m, n, cc, c, a, *at, bkc, blc, buc, bkx, blx, bux, prosta,
                              solsta, skc, skx, xc, xx, y, slc, slx, bashead, xb, lu, progressdata, progressfunc,
                              iworksize, iwork, iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
      hassuperbasic = 0;
      continue;
    }
    psimplex_iterate(sys, par, stat, m, n, rowscale, objscale, cfix, colscale, cc, c, a, *at, bkc, blc, buc, bkx, blx,
                     bux, prosta, solsta, skc, skx, xc, xx, y, nullptr, slc, suc, slx, sux, bashead, xb, target, tpos,
                     rowweight, colweight, lu, duprec, progressdata, progressfunc, iworksize, iwork, iworksize2, iwork2,
                     rworksize, rwork, rworksize2, rwork2);
    break;
  }
  // The count is cleared after the undoing so that psimplex_optimize does not undo the scaling a
  // second time.
  if (*rescaledcount != 0) {
    usimplex_unnormalizecolumns(sys, stat, m, n, a, *at, c, bkx, skx, blx, bux, xx, slx, sux, lu, nrescaled, rescaled,
                                factors);
    *rescaledcount = 0;
  }
}

// Looks for a start for the main solve by one of two roads: the dual simplex on zero costs, or
// psimplex_solve on shifted bounds. Both work in the caller's arrays, so bounds and costs are
// saved first and restored at the end. What passes on to the next solve is the basis, the values
// and a nonzero hotstart.
void psimplex_phaseone(double objscale, double cfix, sysenv *sys, void *callerdata, simparam *par, simstat *stat,
                       int32_t resetstats, int32_t report_, int32_t dualroad, int32_t numcon, int32_t numvar,
                       const double *rowscale, const double *colscale, double *cc, double *c, spmat *a, spmat **at,
                       int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                       int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                       double *y, double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                       double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                       int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                       int64_t rworksize2, double *rwork2) {
  const int32_t m = numcon, n = numvar;
  const int64_t M = std::max(m, 1), N = std::max(n, 1);
  usimplex_saved sv{};
  if (usimplex_savedalloc(sys, m, n, 1, &sv)) {
    stat->status = 1;
  } else if (stat->status == 0) {
    stat->innerrun = 1;
    stat->kind = kindof(stat);
    const int32_t kind = stat->kind;
    // The local flag is cleared so that the dual run below, which receives it too, does not wipe
    // the statistics again.
    if (resetstats) usimplex_resetstats(sys, stat, kind, m, n), resetstats = 0;
    if (report_ && progressfunc) stat->status = report(sys, stat, 44, progressdata, progressfunc);
    usimplex_save(m, n, bkc, blc, buc, bkx, blx, bux, cc, c, &sv);
    if (dualroad) {
      // The dual simplex on zero costs finds a primal feasible basis.
      const int32_t dualmode = stat->dualmode, degen = par->degen;
      // The flag is flipped for the dual run and flipped back after it, with kind put back as
      // well, so that later counts go to the entry chosen at the start.
      stat->dualized = !stat->dualized;
      stat->dualmode = 2, par->degen = 2;
      // With zero costs all reduced costs are zero and every basis is dual feasible, so the dual
      // simplex can work on primal feasibility alone.
      std::fill(cc, cc + m, 0.0), std::fill(c, c + n, 0.0);
      int32_t weightkind = 2;
      dsimplex_optimize(sys, callerdata, par, stat, resetstats, report_, objscale, 0.0, 0, m, n, rowscale, colscale, cc,
                        c, a, at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux,
                        bashead, xb, &weightkind, rowweight, colweight, lu, progressdata, progressfunc, iworksize,
                        iwork, iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
      stat->needprimal = stat->needdual = 0;
      stat->dualmode = dualmode, par->degen = degen;
      stat->dualized = !stat->dualized;
      // Optimal for zero costs means no more than feasible for the real ones, so 1 becomes 2
      // below. The values 5 and 6 stay and make the following psimplex_solve return at once;
      // anything else is cleared.
      stat->kind = kind;
      *solsta = *solsta == 1 ? 2 : (*solsta == 5 || *solsta == 6) ? *solsta : 0;
    } else {
      // Bounds implied by the rows, the main solve on them, and the way back.
      int32_t *marks = SYSENV_CALLOC(sys, int32_t, 2 * M + 2 * N);
      // The marks array holds four blocks: row lower, row upper, column lower and column upper.
      // For m = 3 and n = 5 they start at 0, 3, 6 and 11 out of 16 entries. M and N are at least
      // 1, so an empty dimension still gives a nonzero size.
      int32_t *changes = SYSENV_CALLOC(sys, int32_t, 2 * (M + N));
      if (!marks || !changes) {
        stat->status = 1;
      } else {
        int32_t changecount = 0, done = 0, cleanup = 0;
        usimplex_boundblock b{};
        b.m = m, b.n = n, b.head = bashead, b.a = a, b.at = at;
        // The block carries two sets of bounds: the saved ones under the plain names, and under
        // the w names the working arrays that the solve reads.
        b.bkc = sv.bkc, b.blc = sv.blc, b.buc = sv.buc, b.bkx = sv.bkx, b.blx = sv.blx, b.bux = sv.bux;
        b.wbkc = bkc, b.wblc = blc, b.wbuc = buc, b.wbkx = bkx, b.wblx = blx, b.wbux = bux;
        b.solsta = solsta, b.skc = skc, b.skx = skx, b.xc = xc, b.xx = xx, b.y = y;
        b.slc = slc, b.suc = suc, b.slx = slx, b.sux = sux;
        b.rowlomark = marks, b.rowupmark = marks + M, b.collomark = marks + 2 * M, b.colupmark = marks + 2 * M + N;
        b.changecount = &changecount, b.changelist = changes;
        if (stat->status == 0) usimplex_shiftbounds(sys, par, stat, 1, 0, &done, &b);
        if (stat->status == 0) {
          // A zero count tells the inner solve that there is no scaling to undo, so columns scaled
          // by psimplex_optimize stay scaled for the main solve.
          int32_t count = 0;
          psimplex_solve(objscale, cfix, sys, callerdata, par, stat, report_, m, n, rowscale, colscale, cc, c, a, at,
                         bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead,
                         xb, rowweight, colweight, lu, progressdata, progressfunc, 0, nullptr, &count, 0, nullptr,
                         nullptr, iworksize, iwork, iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
        }
        // Runs even if the solve stopped with a nonzero status, so the shifted bounds are always
        // taken back.
        usimplex_unshiftbounds(sys, par, stat, 1, &cleanup, &b);
        // The caller's bounds again, and the nonbasic values on them.
        usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, nullptr, nullptr);
        // The push works with the basis factorization, hence the test for one. It must follow the
        // restore, because values have to be moved onto the caller's bounds and not the shifted
        // ones.
        if (cleanup && stat->status == 0 && ludat_isfactored(lu))
          psimplex_pushsuperbasic(objscale, cfix, sys, par, stat, m, n, cc, c, a, *at, bkc, blc, buc, bkx, blx, bux,
                                  prosta, solsta, skc, skx, xc, xx, y, slc, slx, bashead, xb, lu, progressdata,
                                  progressfunc, iworksize, iwork, iworksize2, iwork2, rworksize, rwork, rworksize2,
                                  rwork2);
      }
      freeall(sys, marks, changes);
    }
    // The main solve is to continue from this basis. coldstart stays 1 all the same, since the
    // optimization as a whole began without a start.
    par->hotstart = 1;
    stat->coldstart = 1;
    // The iterations counted up to here are booked as phase-one work, so this has to run before
    // the main solve adds its own.
    stat->counters[kind][PSIMPLEX_CNT_INFITER] += stat->counters[kind][PSIMPLEX_CNT_ITER];
    // Needed on both roads: the dual road has zeroed the costs, which the earlier restore on the
    // other road leaves alone.
    usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, cc, c);
    stat->innerrun = 0;
  }
  usimplex_savedfree(sys, &sv);
}

// Runs the stages in a fixed order: duplicate search and column scaling, restricted selection,
// relaxation with the duplicate start, phase one, main solve, final refinement, and the undoing of
// every temporary change. Stages signal each other through stat->status, solsta and par->hotstart:
// a nonzero status or a final solsta makes later stages do little or nothing, and a nonzero
// hotstart skips the relaxation and phase one. Cleanup at the end runs in each case.
void psimplex_optimize(sysenv *sys, void *callerdata, simparam *par, simstat *stat, int32_t resetstats,
                       int32_t report_, double objscale, double cfix, int32_t summary, int32_t numcon, int32_t numvar,
                       const double *rowscale, const double *colscale, double *cc, double *c, spmat *a, spmat **at,
                       int32_t *bkc, double *blc, double *buc, int32_t *bkx, double *blx, double *bux,
                       int32_t *prosta, int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx,
                       double *y, double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                       double *rowweight, double *colweight, ludat *lu, void *progressdata,
                       int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                       int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                       int64_t rworksize2, double *rwork2) {
  const int32_t m = numcon, n = numvar;
  const int64_t M = std::max(m, 1), N = std::max(n, 1);
  *solsta = *prosta = 0;
  usimplex_dupgroups dup;
  usimplex_dupgroupsinit(&dup);
  const int32_t debuglevel = par->debuglevel;
  sysenv_debugbegin(sys, "Primal simplex optimizer", 1, par->debuglevel);
  stat->coldstart = par->hotstart == 0 ? 1 : 0;
  stat->kind = kindof(stat);
  const int32_t kind = stat->kind;
  if (resetstats) usimplex_resetstats(sys, stat, kind, m, n);
  if (report_) {
    // The first nonzero status stands: the start answer only fills an
    // empty status word.
    if (progressfunc) {
      const int32_t answer = report(sys, stat, 44, progressdata, progressfunc);
      if (stat->status == 0) stat->status = answer;
    }
    usimplex_printparams(sys, par, kind, 1);
  }
  int32_t threshold = 0;
  ludat_getthreshold(lu, 1, &threshold);
  // The factorization object belongs to the caller, so its old threshold is kept and put back near
  // the end.
  if (par->refactorfreq[kind] > 0) ludat_setthreshold(lu, 1, par->refactorfreq[kind]);
  // A missing row-wise copy is built here and stays with the caller through at.
  if (*at == nullptr && stat->status == 0 && !spmat_transpose(a, nullptr, 0, 0, at)) stat->status = 1;

  // Duplicate columns: singletons scaled to -1, parallel groups onto their
  // first member.
  int32_t *dcols = nullptr, *dlink = nullptr, *dscaled = nullptr, *w1 = nullptr, *w2 = nullptr;
  double *dfactors = nullptr, *dw = nullptr;
  int32_t ndup = 0, nscaled = 0, rescaled = 0;
  // Stays null unless the duplicate search runs, and the copying back at the end depends on that.
  struct {
    double *c = nullptr, *blx = nullptr, *bux = nullptr, *val = nullptr;
  } kept;
  const int64_t nnz = spmat_getnumnz(a);
  const int32_t dupmode = par->exploitdupvec;
  // A given start normally rules this stage out, because it rescales columns; mode 2 allows it
  // with a start as well.
  if (dupmode != 0 && n > 0 && m > 0 && (par->hotstart == 0 || dupmode == 2) && stat->status == 0) {
    dcols = SYSENV_CALLOC(sys, int32_t, N), dlink = SYSENV_CALLOC(sys, int32_t, N);
    dscaled = SYSENV_CALLOC(sys, int32_t, N), dfactors = SYSENV_CALLOC(sys, double, N);
    // These sizes are repeated as arguments of the search call below, so the two places have to
    // change together.
    w1 = SYSENV_CALLOC(sys, int32_t, M + 3 * N), w2 = SYSENV_CALLOC(sys, int32_t, M);
    dw = SYSENV_CALLOC(sys, double, 2 * N);
    if (!dcols || !dlink || !dscaled || !dfactors || !w1 || !w2 || !dw) {
      stat->status = 1;
    } else {
      // The search refills columns whose subscripts are not ascending (with
      // absolute values): it works on a copy of the matrix.
      spmat *acopy = spmat_dup(a, 0);
      if (acopy) {
        usimplex_findparallelvecs(sys, m, n, acopy, *at, bkc, 1e-10, &ndup, dcols, dlink, M + 3 * N, w1, M, w2, 2 * N,
                                  dw);
        spmat_free(&acopy);
      } else {
        stat->status = 1;
      }
      // The scaling and its undoing round: the caller's costs, bounds and
      // entries come back from copies.
      if (stat->status == 0) {
        kept.c = SYSENV_ALLOC(sys, double, N), kept.blx = SYSENV_ALLOC(sys, double, N);
        kept.bux = SYSENV_ALLOC(sys, double, N), kept.val = SYSENV_ALLOC(sys, double, nnz + 1);
      }
      if (!kept.c || !kept.blx || !kept.bux || !kept.val) {
        stat->status = 1;
      } else {
        std::copy(c, c + n, kept.c), std::copy(blx, blx + n, kept.blx), std::copy(bux, bux + n, kept.bux);
        // Entries are packed in column order, with gaps between columns left out: ranges [0, 2)
        // and [4, 5) fill positions 0 to 2. The copying back walks the same ranges, so the column
        // pattern must not change in between.
        int64_t q = 0;
        for (int32_t j = 0; j < n; j++)
          for (int64_t e = a->beg[j]; e < a->end[j]; e++) kept.val[q++] = a->val[e];
      }
    }
    if (stat->status == 0) {
      const usimplex_colarrays arrays{*at, cc,  c,   bkc, blc, buc, bkx, blx, bux, skc,
                                      skx, xc,  xx,  y,   slc, suc, slx, sux};
      // Scaling comes before the grouping because members can trade value one for one only when
      // their columns are equal. nscaled, dscaled and dfactors record what was done, for the
      // undoing.
      rescaled = usimplex_normalizecolumns(sys, par, n, a, &arrays, lu, &nscaled, dscaled, dfactors, ndup, dcols, dlink);
      usimplex_builddupgroups(sys, stat, &dup, m, n, a, *at, bkc, bkx, ndup, dcols, dlink);
    }
    freeall(sys, w1, w2, dw);
  }

  // The restricted selection on problems much wider than tall.
  int32_t restricteddone = 0;
  if (!finalsol(*solsta) && stat->status == 0) {
    int32_t target = m + n, tpos = m + n;
    psimplex_restrictedsolve(sys, callerdata, par, stat, report_, &restricteddone, objscale, cfix, m, n, rowscale,
                             colscale, cc, c, a, at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y,
                             slc, suc, slx, sux, bashead, xb, target, tpos, rowweight, colweight, lu, progressdata,
                             progressfunc, iworksize, iwork, iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
    // This run has already been announced, so the later stages are told not to report a start
    // again.
    if (restricteddone) report_ = 0;
  }
  // Taken now because the stages below overwrite par->hotstart; the test for the final duals needs
  // the value from before them.
  const int32_t hotafter = par->hotstart;

  // Relaxation of the columns that can repair their rows alone, with the
  // duplicate-column start on the relaxed problem.
  int32_t dupresult = 0;
  if (dupmode != 0 && n > 0 && m > 0 && par->hotstart == 0) {
    int32_t *rlist = SYSENV_CALLOC(sys, int32_t, N), *rbkc = SYSENV_CALLOC(sys, int32_t, M);
    int32_t *rbkx = SYSENV_CALLOC(sys, int32_t, N);
    double *rlo = SYSENV_CALLOC(sys, double, N), *rup = SYSENV_CALLOC(sys, double, N);
    double *rcc = SYSENV_CALLOC(sys, double, M), *rc = SYSENV_CALLOC(sys, double, N);
    int32_t relaxed = 0;
    if (!rlist || !rbkc || !rbkx || !rlo || !rup || !rcc || !rc) {
      stat->status = 1;
    } else if (stat->status == 0) {
      relaxed = usimplex_relaxcolumns(sys, m, n, a, *at, bkc, blc, buc, bkx, blx, bux, cc, c, rlist, rlo, rup, rcc, rc,
                                      rbkc, rbkx);
    }
    // The start is run on the relaxed problem, before the columns are restored. It gives back its
    // own merged bounds and costs, which here are the relaxed ones.
    if (stat->status == 0 && dup.count > 0) {
      dupresult = psimplex_dupvecfeasible(sys, par, stat, report_, m, n, objscale, cfix, rowscale, colscale, cc, c, a,
                                          at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc,
                                          suc, slx, sux, bashead, xb, rowweight, colweight, lu, progressdata,
                                          progressfunc, &dup, iworksize, iwork, iworksize2, iwork2, rworksize, rwork,
                                          rworksize2, rwork2);
      report_ = 0;
    }
    if (relaxed > 0) {
      // Only when the duplicate start did not run is the relaxed problem solved here, directly by
      // set-up and iterations.
      if (!dupresult && par->hotstart == 0 && !finalsol(*solsta) && stat->status == 0) {
        int32_t target = m + n, tpos = m;
        psimplex_setup(sys, par, stat, report_, m, n, cc, c, a, at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc,
                       skx, xc, xx, y, slc, suc, slx, sux, bashead, xb, &target, &tpos, nullptr, lu, progressdata,
                       restricteddone ? nullptr : progressfunc, iworksize, iwork, iworksize2, iwork2, rworksize, rwork,
                       rworksize2, rwork2);
        if (!finalsol(*solsta) && stat->status == 0)
          psimplex_iterate(sys, par, stat, m, n, rowscale, objscale, cfix, colscale, cc, c, a, *at, bkc, blc, buc, bkx,
                           blx, bux, prosta, solsta, skc, skx, xc, xx, y, nullptr, slc, suc, slx, sux, bashead, xb,
                           target, tpos, rowweight, colweight, lu, nullptr, progressdata, progressfunc, iworksize,
                           iwork, iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
      }
      if (!spmat_transpose(a, nullptr, 0, 1, at) && stat->status == 0) stat->status = 1;
      // Runs whenever columns were relaxed, even after a failure, since the caller's bounds and
      // costs were changed for it.
      usimplex_restorecolumns(sys, par, m, n, a, bkc, blc, buc, bkx, blx, bux, cc, c, skc, skx, bashead, xb, xc, xx,
                              relaxed, rlist, rlo, rup, rcc, rc, rbkc, rbkx);
      // An optimum of the relaxed problem need not be one of the full problem, so the verdict is
      // dropped and the main solve decides. Only 5 is kept, and it ends that solve at once.
      if (*solsta != 5) *solsta = 0;
    }
    freeall(sys, rlist, rbkc, rbkx, rlo, rup, rcc, rc);
  }

  // Phase one, then the main solve.
  if (par->hotstart == 0 && par->primalphaseone >= 1) {
    stat->phaseonemark = par->primalphaseone <= 2 ? 3 : 5;
    psimplex_phaseone(objscale, cfix, sys, callerdata, par, stat, resetstats, report_, par->primalphaseone > 2 ? 1 : 0,
                      m, n, rowscale, colscale, cc, c, a, at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc, skx,
                      xc, xx, y, slc, suc, slx, sux, bashead, xb, rowweight, colweight, lu, progressdata, progressfunc,
                      iworksize, iwork, iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
    report_ = 0;
  } else {
    stat->phaseonemark = 0;
  }
  psimplex_solve(objscale, cfix, sys, callerdata, par, stat, report_, m, n, rowscale, colscale, cc, c, a, at, bkc, blc,
                 buc, bkx, blx, bux, prosta, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, bashead, xb, rowweight,
                 colweight, lu, progressdata, progressfunc, dupresult, dup.count > 0 ? &dup : nullptr, &rescaled,
                 nscaled, dscaled, dfactors, iworksize, iwork, iworksize2, iwork2, rworksize, rwork, rworksize2,
                 rwork2);

  // An optimal or feasible end: the basic values solved once more from the
  // nonbasic ones, so that A xx = xc holds to rounding and not only to the
  // drift of the updates.
  if ((*solsta == 1 || *solsta == 2) && m > 0 && ludat_isfactored(lu)) {
    bool headok = true;
    // Each entry must be a variable number from 0 to m + n - 1, because it is used as an index
    // into xc and xx; one entry outside that range skips the refinement.
    for (int32_t p = 0; p < m; p++) headok = headok && bashead[p] >= 0 && bashead[p] < m + n;
    if (headok) {
      usimplex_gatherbasic(sys, m, bashead, xc, xx, xb);
      usimplex_refineprimal(sys, par, kind, stat, m, n, 0.0, a, nullptr, xc, xx, bashead, xb, lu, nullptr, nullptr,
                            rworksize, rwork);
    }
  }
  // Duals of an unfinished solve from the basis it left.
  const int32_t h = hotafter;
  if (h != 7 && h != 9 && *solsta == 0 && ludat_isfactored(lu) && m > 0) {
    usimplex_refinedual(sys, par, kind, stat, m, n, 0.0, cc, c, a, nullptr, y, slc, slx, bashead, lu, nullptr, nullptr,
                        rworksize, rwork);
    for (int32_t i = 0; i < m; i++) {
      // Row i enters A xx - xc = 0 with coefficient -1, which is why y is added here but
      // subtracted for columns. The reduced cost is split by sign, so that slc - suc = d with at
      // most one part nonzero: d = -2 gives slc = 0 and suc = 2.
      const double d = cc[i] + y[i];
      if (d > 0) slc[i] = d, suc[i] = 0.0;
      else slc[i] = 0.0, suc[i] = -d;
    }
    for (int32_t j = 0; j < n; j++) {
      const double d = c[j] - spmat_dotvec(a, j, y);
      if (d > 0) slx[j] = d, sux[j] = 0.0;
      else slx[j] = 0.0, sux[j] = -d;
    }
  }
  ludat_setthreshold(lu, 1, threshold);
  // Still nonzero only if psimplex_solve returned before its own undoing. It waits until after the
  // refinements, which need the matrix, costs and factorization in one scaling.
  if (rescaled != 0) {
    usimplex_unnormalizecolumns(sys, stat, m, n, a, *at, c, bkx, skx, blx, bux, xx, slx, sux, lu, nscaled, dscaled,
                                dfactors);
    rescaled = 0;
  }
  // Scaling and unscaling can change the last bits, so the exact originals are written back. All
  // four copies are non-null only if they were also filled. The row-wise copy is then rebuilt to
  // match the matrix.
  if (kept.c && kept.blx && kept.bux && kept.val) {
    std::copy(kept.c, kept.c + n, c), std::copy(kept.blx, kept.blx + n, blx), std::copy(kept.bux, kept.bux + n, bux);
    int64_t q = 0;
    for (int32_t j = 0; j < n; j++)
      for (int64_t e = a->beg[j]; e < a->end[j]; e++) a->val[e] = kept.val[q++];
    if (!spmat_transpose(a, nullptr, 0, 1, at) && stat->status == 0) stat->status = 1;
  }
  freeall(sys, dcols, dlink, dscaled, dfactors, kept.c, kept.blx, kept.bux, kept.val);
  // The main solve was handed a pointer to these groups, so they can be released only after it.
  usimplex_freedupgroups(sys, &dup);
  usimplex_timerstart(sys, stat, kind);
  if (summary) {
    usimplex_printsummary(sys, par, stat, m, n, *prosta, *solsta, kind, 1);
    if (progressfunc) {
      const int32_t answer = report(sys, stat, 49, progressdata, progressfunc);
      // As at the start, an earlier nonzero status is not replaced by the callback's answer.
      if (stat->status == 0) stat->status = answer;
    }
  }
  // Put back before the closing debug call, so that it sees the same level as the opening one.
  par->debuglevel = debuglevel;
  ludat_setpivotrule(lu, 1);
  sysenv_debugend(sys, "Primal simplex optimizer", 1, par->debuglevel, nullptr);
}
