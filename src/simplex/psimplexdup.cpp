// The duplicate-column start of the primal simplex: groups merged, a
// feasible point of the merged problem, and the split back among members.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Looks for a starting point on a smaller problem, where one representative stands for each group
// of duplicates, and shares its value out afterwards. The second function saves bounds and costs,
// merges groups in place, runs set-up and iterations on zero costs, calls the split and restores
// what it saved. The split must be given the bounds from before the merge, because the working
// arrays then hold sums and zero fixings.
void psimplex_dupsplit(sysenv *sys, int32_t m, const usimplex_dupgroups *duprec, double tolx, const int32_t *sbkc,
                       const double *sblc, const double *sbuc, const int32_t *sbkx, const double *sblx,
                       const double *sbux, int32_t *skc, int32_t *skx, double *xc, double *xx) {
  // Split each merged value among the members, by the bounds before the
  // merge.
  for (int32_t g = 0; g < duprec->count; g++) {
    double R = 0.0, losum = 0.0, upsum = 0.0;
    int32_t nL = 0, nU = 0, r = -1;
    for (int32_t p = duprec->start[g]; p < duprec->end[g]; p++) {
      // Members are numbered with rows first: v below m is row v, any other is column v - m. With
      // m = 3, member 5 is column 2.
      const int32_t v = duprec->members[p];
      const int32_t bk = v < m ? sbkc[v] : sbkx[v - m];
      R += v < m ? xc[v] : xx[v - m];
      if (usimplex_haslower(bk)) losum += v < m ? sblc[v] : sblx[v - m];
      else nL++;
      if (usimplex_hasupper(bk)) upsum += v < m ? sbuc[v] : sbux[v - m];
      else nU++;
      if (v < m) r = v;
      else if (p == duprec->start[g] && r < 0) r = v;
    }
    SYSENV_ASSERT(sys, r >= 0);
    // A basic representative holds one place in the basis, so the flag is dropped as soon as one
    // member has taken that status.
    bool basic = (r < m ? skc[r] : skx[r - m]) == LRX_SK_BAS;
    for (int32_t p = duprec->start[g]; p < duprec->end[g]; p++) {
      const int32_t v = duprec->members[p];
      const int32_t bk = v < m ? sbkc[v] : sbkx[v - m];
      const double lo = v < m ? sblc[v] : sblx[v - m], up = v < m ? sbuc[v] : sbux[v - m];
      const bool haslo = usimplex_haslower(bk), hasup = usimplex_hasupper(bk);
      if (haslo) losum -= lo;
      else nL--;
      if (hasup) upsum -= up;
      else nU--;
      const bool last = p == duprec->end[g] - 1;
      int32_t st;
      double x;
      // The sums now cover only the later members. This one may rest at its lower bound if they
      // can hold the remainder: with bounds [0, 4] and [0, 10] and R = 7, the first stays at 0
      // since 7 - 0 - 10 <= tolx. The last member skips this while the basic status is still
      // unplaced.
      if (haslo && (!last || !basic) && (nU > 0 || R - lo - upsum <= tolx)) {
        st = LRX_SK_LOW, x = lo;
      } else if (!basic && hasup && (nL > 0 || R - up - losum >= -tolx)) {
        st = LRX_SK_UPR, x = up;
      } else {
        if (!basic) {
          st = LRX_SK_SUPBAS;
        } else {
          st = LRX_SK_BAS;
          basic = false;
        }
        // Takes what the later members cannot hold at their upper bounds. In the same group with R
        // = 12 and a basic representative, the first gets 12 - 10 = 2 and the second goes to its
        // upper bound 10.
        x = nU == 0 ? R - upsum : R;
        if (haslo) x = std::max(x, lo);
        if (hasup) x = std::min(x, up);
      }
      if (v < m) skc[v] = st, xc[v] = x;
      else skx[v - m] = st, xx[v - m] = x;
      R -= x;
    }
  }
}

int32_t psimplex_dupvecfeasible(sysenv *sys, simparam *par, simstat *stat, int32_t report, int32_t numcon,
                                int32_t numvar, double objscale, double cfix, const double *rowscale,
                                const double *colscale, double *cc, double *c, spmat *a, spmat **at, int32_t *bkc,
                                double *blc, double *buc, int32_t *bkx, double *blx, double *bux, int32_t *prosta,
                                int32_t *solsta, int32_t *skc, int32_t *skx, double *xc, double *xx, double *y,
                                double *slc, double *suc, double *slx, double *sux, int32_t *bashead, double *xb,
                                double *rowweight, double *colweight, ludat *lu, void *progressdata,
                                int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *),
                                const usimplex_dupgroups *duprec, int64_t iworksize, int32_t *iwork,
                                int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                                int64_t rworksize2, double *rwork2) {
  const int32_t m = numcon, n = numvar, kind = stat->kind;
  sysenv_debugbegin(sys, "psimplex_dupvecfeasible", 1, par->debuglevel);
  const int32_t debuglevel = par->debuglevel;
  const double tolx = par->tolx[kind];
  int32_t target = m + n, tpos = m + n, result = 0;
  *prosta = *solsta = 0;
  if (!duprec || duprec->total <= 0 || stat->status != 0 || par->hotstart != 0) {
    sysenv_debugend(sys, "psimplex_dupvecfeasible", 1, par->debuglevel, nullptr);
    return 0;
  }
  const int64_t N = std::max(n, 1);
  usimplex_saved sv{};
  double *rep = usimplex_savedalloc(sys, m, n, 1, &sv) ? nullptr : SYSENV_CALLOC(sys, double, N);
  if (!rep) {
    stat->status = 1;
  } else {
    usimplex_save(m, n, bkc, blc, buc, bkx, blx, bux, cc, c, &sv);
    // Gives a column's resting value: its finite bound, the one nearer zero if there are two, or 0
    // for a free column.
    auto natural = [&](int32_t j) {
      const int32_t k = bkx[j];
      if (k == LRX_BK_LO) return blx[j];
      if (k == LRX_BK_UP) return bux[j];
      if (k == LRX_BK_FX || k == LRX_BK_RA) return std::fabs(bux[j]) > std::fabs(blx[j]) ? blx[j] : bux[j];
      return 0.0;
    };
    // Merge: the representative carries the sums of the members' bounds.
    for (int32_t g = 0; g < duprec->count; g++) {
      // A merged side is finite only if every member has that bound. Members with bounds [0, 4]
      // and [1, infinity) merge to a lower bound of 1 and no upper bound.
      bool alllo = true, allup = true;
      double losum = 0.0, upsum = 0.0, valsum = 0.0;
      int32_t r = -1;
      for (int32_t p = duprec->start[g]; p < duprec->end[g]; p++) {
        const int32_t v = duprec->members[p];
        const int32_t bk = v < m ? bkc[v] : bkx[v - m];
        const double lo = v < m ? blc[v] : blx[v - m], up = v < m ? buc[v] : bux[v - m];
        if (usimplex_haslower(bk)) losum += lo;
        else alllo = false;
        if (usimplex_hasupper(bk)) upsum += up;
        else allup = false;
        if (v < m) {
          r = v;
        } else {
          const int32_t j = v - m;
          valsum += natural(j);
          if (p == duprec->start[g]) {
            if (r < 0) r = v;
          } else {
            bkx[j] = LRX_BK_FX, blx[j] = bux[j] = 0.0;
          }
        }
      }
      SYSENV_ASSERT(sys, r >= 0);
      const int32_t key = alllo && allup ? LRX_BK_RA : allup ? LRX_BK_UP : alllo ? LRX_BK_LO : LRX_BK_FR;
      if (r < m) {
        bkc[r] = key, blc[r] = alllo ? losum : -1e30, buc[r] = allup ? upsum : 1e30;
      } else {
        const int32_t j = r - m;
        bkx[j] = key, blx[j] = alllo ? losum : -1e30, bux[j] = allup ? upsum : 1e30;
        rep[j] = 1.0, xx[j] = valsum;
      }
    }
    // With zero costs each feasible point is optimal, so the run below only has to reach
    // feasibility.
    std::fill(cc, cc + m, 0.0), std::fill(c, c + n, 0.0);
    *prosta = *solsta = 0;
    par->hotstart = 4;
    stat->primaldupvec = 1;
    for (int32_t i = 0; i < m; i++) skc[i] = LRX_SK_BAS;
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = bkx[j];
      // Representatives come first because their value, the sum of the members' resting values, is
      // already set and need not lie on a bound.
      if (rep[j] != 0.0) skx[j] = LRX_SK_SUPBAS;
      else if (k == LRX_BK_FX) skx[j] = LRX_SK_FIX, xx[j] = blx[j];
      else if (k == LRX_BK_RA && std::fabs(bux[j]) > std::fabs(blx[j])) skx[j] = LRX_SK_LOW, xx[j] = blx[j];
      else if (k == LRX_BK_RA || k == LRX_BK_UP) skx[j] = LRX_SK_UPR, xx[j] = bux[j];
      else if (k == LRX_BK_LO) skx[j] = LRX_SK_LOW, xx[j] = blx[j];
      else skx[j] = LRX_SK_SUPBAS, xx[j] = 0.0;
    }
    if (stat->status == 0) {
      int32_t scratch = 0;
      stat->dupsetup = 1;
      psimplex_setup(sys, par, stat, report, m, n, cc, c, a, at, bkc, blc, buc, bkx, blx, bux, prosta, solsta, skc,
                     skx, xc, xx, y, slc, suc, slx, sux, bashead, xb, &target, &tpos, &scratch, lu, progressdata,
                     progressfunc, iworksize, iwork, iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
      stat->dupsetup = 0;
      // Set whatever status the set-up leaves: 1 tells the caller that this start was run, not
      // that it succeeded.
      result = 1;
    }
    if (stat->status == 0)
      psimplex_iterate(sys, par, stat, m, n, rowscale, objscale, cfix, colscale, cc, c, a, *at, bkc, blc, buc, bkx,
                       blx, bux, prosta, solsta, skc, skx, xc, xx, y, nullptr, slc, suc, slx, sux, bashead, xb, target,
                       tpos, rowweight, colweight, lu, nullptr, progressdata, progressfunc, iworksize, iwork,
                       iworksize2, iwork2, rworksize, rwork, rworksize2, rwork2);
    par->debuglevel = debuglevel;
    stat->primaldupvec = 0;
    if (!spmat_transpose(a, nullptr, 0, 1, at) && stat->status == 0) stat->status = 1;
    psimplex_dupsplit(sys, m, duprec, tolx, sv.bkc, sv.blc, sv.buc, sv.bkx, sv.blx, sv.bux, skc, skx, xc, xx);
    // The keys in bkc are still the merged ones, so this must precede the restore. A row left free
    // by the merge gets its value from the columns as the split left them.
    for (int32_t i = 0; i < m; i++)
      if (bkc[i] == LRX_BK_FR) xc[i] = spmat_dotvec(*at, i, xx);
    usimplex_gatherbasic(sys, m, bashead, xc, xx, xb);
    usimplex_restore(m, n, &sv, bkc, blc, buc, bkx, blx, bux, cc, c);
    // The split can move the basic status from the representative to another member, so a
    // factorization of the merged basis must not be reused.
    ludat_invalidate(lu);
    *prosta = *solsta = 0;
    // A nonzero value makes psimplex_optimize pass over its phase one, which would discard this
    // start. The verdicts were cleared because they concern the zero-cost merged problem.
    par->hotstart = 4;
  }
  usimplex_savedfree(sys, &sv);
  if (rep) SYSENV_FREE(sys, rep);
  sysenv_debugend(sys, "psimplex_dupvecfeasible", 1, par->debuglevel, nullptr);
  return result;
}
