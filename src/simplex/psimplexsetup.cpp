// The set-up of a primal simplex run: the basis the caller holds (none, a
// kept factorization, or status keys) made consistent with the bounds and
// factorized, and the simple crash that swaps violated or fixed basic
// logicals for columns that absorb the violation.
#include <algorithm>
#include <cmath>

#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "optimize/optdat.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

int32_t veclen(const spmat *a, int32_t j) {
  int32_t len = 0;
  spmat_getveclen(a, j, &len);
  return len;
}

// The status of a nonbasic item by its bounds: at lower or upper within
// dist, else superbasic.
int32_t bystatus(int32_t bk, double lo, double up, double &x, double dist) {
  // The lower side is tested first and wins when both bounds lie within dist. x is snapped exactly
  // onto the bound, so the value and the key agree afterwards.
  if (usimplex_haslower(bk) && std::fabs(x - lo) < dist) {
    x = lo;
    return bk == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_LOW;
  }
  if (usimplex_hasupper(bk) && std::fabs(x - up) < dist) {
    x = up;
    return bk == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_UPR;
  }
  return LRX_SK_SUPBAS;
}

// Sum and count of the bound violations above tolx of the basic items.
double basicinfeas(int32_t m, const int32_t *head, const double *xb, const int32_t *bkc, const double *blc,
                   const double *buc, const int32_t *bkx, const double *blx, const double *bux, double tolx,
                   int32_t *count) {
  double s = 0.0;
  int32_t k = 0;
  for (int32_t p = 0; p < m; p++) {
    // Items below m are logicals and the others are column v - m. The head must hold real items
    // here, because the filler index m + n would read past the column arrays.
    const int32_t v = head[p];
    const double w = v < m ? optdat_boundviolation(bkc[v], xb[p], blc[v], buc[v])
                           : optdat_boundviolation(bkx[v - m], xb[p], blx[v - m], bux[v - m]);
    if (w > tolx) s += w, k++;
  }
  *count = k;
  return s;
}

}  // namespace

// Works in stages on the same head and values. The singleton pass and the triangular pass swap
// basic logicals for columns, one refactorization then covers all swaps, and a trial afterwards
// shifts nonbasic items onto implied bounds. xb is kept current by hand during the swaps, since no
// factorization matches the head in between. The final scan for superbasic items runs even when
// the crash itself is switched off.
void psimplex_simplecrash(sysenv *sys, const simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                          const double *cc, const double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc,
                          double *buc, int32_t *bkx, double *blx, double *bux, int32_t *skc, int32_t *skx,
                          double *xc, double *xx, int32_t *bashead, double *xb, double *y, ludat *lu,
                          int32_t *crashcount, int32_t *hassuperbasic, int64_t iworksize, int32_t *iwork,
                          int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork, int64_t rworksize2,
                          double *rwork2) {
  const int32_t m = numcon, n = numvar, kind = stat->kind, level = par->crash[kind];
  const double tolx = par->tolx[kind];
  sysenv_debugbegin(sys, "Simple crash", 1, par->debuglevel);
  if (crashcount) *crashcount = 0;
  int32_t swapped = 0;
  const spmat *rows = at ? *at : nullptr;
  if (level != 0 && rows) {
    sysenv_checkspace(sys, __FILE__, __LINE__, 5 * (uint64_t)m + 2 * (uint64_t)n + 1, (uint64_t)std::max<int64_t>(iworksize, 0));
    usimplex_scatterbasic(sys, m, bashead, xc, xx, xb);
    int32_t nbs = 0, nfix = 0, nviol = 0;
    for (int32_t p = 0; p < m; p++) {
      const int32_t i = bashead[p];
      if (i >= m) continue;
      nbs++;
      nfix += bkc[i] == LRX_BK_FX;
      // A fixed row that is also violated counts in both nfix and nviol, which is why the later
      // test takes their maximum and not their sum.
      nviol += optdat_boundviolation(bkc[i], xb[p], blc[i], buc[i]) > tolx;
    }
    // The amount by which a basic logical violates its row's bounds, and
    // whether the row is one to crash.
    auto rowviol = [&](int32_t i, double v, bool *qualifies) {
      double z = 0.0;
      if (usimplex_hasupper(bkc[i]) && v > buc[i] + tolx) z = v - buc[i];
      else if (usimplex_haslower(bkc[i]) && v < blc[i] - tolx) z = blc[i] - v;
      *qualifies = z > 0.0 || bkc[i] == LRX_BK_FX;
      return z;
    };

    // Singleton pass.
    bool singletons = false;
    // The search stops at the first nonbasic singleton, as one is enough to make the pass
    // worthwhile.
    for (int32_t j = 0; j < n && !singletons; j++) singletons = skx[j] != LRX_SK_BAS && veclen(a, j) == 1;
    if (singletons) {
      if (par->debuglevel) sysenv_printf(sys, "Try crashing\n");
      // A singleton column has its one entry in row i, so putting it in place of that row's
      // logical leaves the other basic values unchanged. That is why updating xb[p] alone is
      // enough in this pass.
      for (int32_t p = 0; p < m; p++) {
        const int32_t i = bashead[p];
        if (i >= m) continue;
        const double v = xb[p], L = blc[i], U = buc[i];
        bool q = false;
        double bestviol = rowviol(i, v, &q);
        if (!q) continue;
        // Until a candidate is taken, the incumbent is the row's own logical with its key, cost
        // and range, so the first candidate has to compete with staying put.
        int32_t best = -1, bestkey = bkc[i];
        double bestmerit = 0.0, bestcost = cc[i], bestrange = U - L, bestt = 0.0, bestb = 0.0;
        // Settles near-equal candidates by bound type first. A fixed incumbent gives way to any
        // candidate, and a free candidate wins any tie because it cannot become infeasible.
        auto tieok = [&](int32_t j) {
          const int32_t cb = bkx[j], bb = bestkey;
          if (bb == LRX_BK_FX) return true;
          if (cb == LRX_BK_FR) return true;
          if (bb == LRX_BK_RA) return cb == LRX_BK_RA && bux[j] - blx[j] > bestrange;
          if (cb == LRX_BK_RA) return false;
          return bestcost > c[j];
        };
        for (int64_t k = rows->beg[i]; k < rows->end[i]; k++) {
          const int32_t j = rows->sub[k];
          const double aij = rows->val[k];
          // The entry is the pivot of the swap, so tiny values are refused; a cost of 1e10 or more
          // also keeps a column out of the basis.
          if (skx[j] == LRX_SK_BAS || bkx[j] == LRX_BK_FX || veclen(a, j) != 1 || !(std::fabs(aij) > 0.01) ||
              !(c[j] < 1e10))
            continue;
          for (int32_t side = 0; side < 2; side++) {
            if (side == 0 && !usimplex_haslower(bkc[i])) continue;
            if (side == 1 && !usimplex_hasupper(bkc[i])) continue;
            const double b = side == 0 ? L : U, d = side == 0 ? L - v : v - U;
            // The logical moves from v to the bound b and the column makes up the difference. With
            // v = 7, b = 5, aij = 2 and xx[j] = 3 the column goes to 3 + (5 - 7) / 2 = 2.
            const double t = xx[j] + (b - v) / aij;
            double w = optdat_boundviolation(bkx[j], t, blx[j], bux[j]);
            if (w < tolx) w = 0.0;
            const double merit = c[j] * d / aij - cc[i] * d;
            // A candidate may not leave the row's position more infeasible than the best choice so
            // far, beyond the tolerance.
            if (w > bestviol + tolx) continue;
            bool take = false, newviol = false;
            // Once the best violation is within tolx the merit decides, and the smaller one wins.
            // Before that, a clear drop in violation is taken whatever its merit.
            if (tolx >= bestviol) {
              if (bestmerit > merit + tolx) take = true;
              else if (std::fabs(merit - bestmerit) < tolx) take = tieok(j);
            } else {
              take = std::fabs(w - bestviol) < tolx ? tieok(j) : true;
              newviol = true;
            }
            if (!take) continue;
            best = j;
            // The violation is replaced just when it drove the choice; in the merit branch it is
            // already within tolerance.
            if (newviol) bestviol = w;
            bestmerit = merit, bestt = t, bestb = b, bestcost = c[j], bestkey = bkx[j];
            bestrange = bux[j] - blx[j];
          }
        }
        if (best < 0) continue;
        xc[i] = bestb;
        // The exact comparison is fine because bestb was copied from one of the two bounds and not
        // computed.
        skc[i] = bkc[i] == LRX_BK_FX ? LRX_SK_FIX : bestb == blc[i] ? LRX_SK_LOW : LRX_SK_UPR;
        // Marking the column basic at once keeps it from being considered again for another row.
        skx[best] = LRX_SK_BAS;
        bashead[p] = m + best;
        xx[best] = xb[p] = bestt;
        swapped++;
      }
    }

    // Triangular pass over the rows by their number of usable entries.
    if ((par->hotstart == 0 || nbs == m) && m > 0 &&
        (double)std::max(nviol, nfix) >= (100 - level) * 0.01 * m) {
      // This pass needs a cold start or an all-logical basis, and enough rows to repair. With
      // level 70 and m = 200, at least 60 rows must be violated or at least 60 fixed. These
      // tallies date from before the singleton pass.
      if (par->debuglevel) sysenv_printf(sys, "Try crashing\n");
      // The five arrays lie back to back in iwork with lengths m, n, n + 1, m and m. For m = 3 and
      // n = 2 they start at 0, 3, 5, 8 and 11 and end before 14, within the space checked at the
      // top.
      int32_t *count = iwork, *excluded = iwork + m, *heads = iwork + m + n, *next = iwork + m + 2 * n + 1;
      int32_t *lpos = iwork + 2 * m + 2 * n + 1;
      // lpos[i] is one more than the head position of row i's basic logical, and 0 means that
      // logical is not basic. The shift by one lets position 0 be told from absence.
      for (int32_t i = 0; i < m; i++) lpos[i] = 0, count[i] = 0;
      for (int32_t p = 0; p < m; p++)
        if (bashead[p] < m) lpos[bashead[p]] = p + 1;
      for (int32_t i = 0; i < m; i++)
        for (int64_t k = rows->beg[i]; k < rows->end[i]; k++) {
          const int32_t j = rows->sub[k];
          count[i] += bkx[j] != LRX_BK_FX && skx[j] != LRX_SK_FIX;
        }
      int32_t minlen = m, maxlen = 1;
      for (int32_t j = 0; j < n; j++) {
        const int32_t len = veclen(a, j);
        minlen = std::min(minlen, len), maxlen = std::max(maxlen, len);
      }
      // Columns at or above this length are admitted just when free. With lengths from 1 to 21 the
      // limit is 1 + 6 + 3 = 10.
      const int32_t limit = minlen + (int32_t)((maxlen - minlen) * 0.3) + 3;
      for (int32_t j = 0; j < n; j++) {
        const int32_t len = veclen(a, j);
        if (len < limit)
          excluded[j] = bkx[j] == LRX_BK_FX || (c[j] > 1e10 && bkx[j] != LRX_BK_FR);
        else
          excluded[j] = bkx[j] != LRX_BK_FR;
        // A usable column may touch only rows whose logical is still basic. The value update after
        // a swap relies on this, since it indexes xb by lpos[r] - 1 for each row of the column.
        for (int64_t k = a->beg[j]; k < a->end[j] && !excluded[j]; k++)
          if (lpos[a->sub[k]] == 0) excluded[j] = 1;
      }
      ivector_bucketlinkint(m, n, count, heads, next);
      // Rows with the fewest usable entries come first, as they have the least choice left once
      // other rows have claimed columns. Each chain ends with the index m.
      for (int32_t cnt = 0; cnt < n; cnt++) {
        for (int32_t i = heads[cnt]; i != m; i = next[i]) {
          // The logical of this row is not in the basis, so there is nothing to swap out.
          if (lpos[i] == 0) continue;
          SYSENV_ASSERT(sys, i >= 0 && i < m);
          if (bashead[lpos[i] - 1] != i) sysenv_fatalerror(sys, __FILE__, __LINE__, "i: %d iinb[i]: %d", i, lpos[i]);
          const double v = xb[lpos[i] - 1];
          bool q = false;
          // z starts as the logical's own violation, so the minimum taken below is never worse
          // than leaving the row as it is.
          double z = rowviol(i, v, &q);
          if (!q) continue;
          // The sides of the usable entries, lower before upper.
          auto sides = [&](auto &&visit) {
            for (int64_t k = rows->beg[i]; k < rows->end[i]; k++) {
              const int32_t j = rows->sub[k];
              const double aij = rows->val[k];
              if (bkx[j] == LRX_BK_FX || excluded[j] || !(std::fabs(aij) > 0.01)) continue;
              for (int32_t side = 0; side < 2; side++) {
                if (side == 0 && !usimplex_haslower(bkc[i])) continue;
                if (side == 1 && !usimplex_hasupper(bkc[i])) continue;
                const double b = side == 0 ? blc[i] : buc[i];
                const double t = xx[j] + (b - v) / aij;
                visit(j, aij, side, t, optdat_boundviolation(bkx[j], t, blx[j], bux[j]));
              }
            }
          };
          sides([&](int32_t, double, int32_t, double, double w) { z = std::min(z, w); });
          // The tolerance widens the threshold so that near-equal candidates compete on pivot size
          // and cost. If every candidate is clearly worse than the logical, none passes, amax
          // stays negative and the row is skipped.
          z += tolx;
          double amax = -1.0;
          sides([&](int32_t, double aij, int32_t, double, double w) {
            if (w <= z) amax = std::max(amax, std::fabs(aij));
          });
          if (amax < 0.0) continue;
          // Cost per unit of the column's largest entry. The sign flips for a column whose upper
          // bound is about zero or negative. The division is defined, because a visited column has
          // an entry above 0.01 in magnitude.
          auto ratio = [&](int32_t j) {
            const double mj = spmat_vecmaxabs(a, j);
            return usimplex_hasupper(bkx[j]) && bux[j] < tolx ? -c[j] / mj : c[j] / mj;
          };
          int32_t cj = -1, cside = 0;
          double ct = 0.0, crho = 0.0;
          sides([&](int32_t j, double aij, int32_t side, double t, double w) {
            if (w > z) return;
            // The first acceptable entry opens the comparison; a later one takes over with a
            // strictly lower ratio, so ties keep the earlier entry.
            if (cj < 0) {
              cj = j, cside = side, ct = t, crho = ratio(j);
            } else if (100.0 * std::fabs(aij) >= amax) {
              const double r = ratio(j);
              if (r < crho) cj = j, cside = side, ct = t, crho = r;
            }
          });
          int32_t len = veclen(a, cj);
          // The lowest ratio is frozen here, so the next sweep measures against the same reference
          // while the candidate changes.
          const double rho0 = crho;
          sides([&](int32_t j, double aij, int32_t side, double t, double w) {
            // A shorter column may replace the cheapest one if its ratio is at most twice as high
            // and its pivot at least one hundredth of the largest. With rho0 = 1.5, ratios up to 3
            // are admitted. Fewer entries mean fewer other rows disturbed.
            if (w > z || !(100.0 * std::fabs(aij) >= amax) || !(ratio(j) <= 2.0 * rho0)) return;
            const int32_t lj = veclen(a, j);
            if (lj < len) cj = j, cside = side, ct = t, len = lj;
          });
          const int32_t j = cj;
          swapped++;
          for (int64_t k = a->beg[j]; k < a->end[j]; k++) {
            const int32_t r = a->sub[k];
            // The logicals of the other rows follow the change of the column, entry by entry. This
            // has to run while xx[j] still holds the old value and lpos[i] is still set; the value
            // it writes for row i itself is replaced by ct below.
            xb[lpos[r] - 1] += (ct - xx[j]) * a->val[k];
          }
          const int32_t p = lpos[i] - 1;
          if (bkc[i] == LRX_BK_FX) skc[i] = LRX_SK_FIX, xc[i] = blc[i];
          else if (cside == 0) skc[i] = LRX_SK_LOW, xc[i] = blc[i];
          else skc[i] = LRX_SK_UPR, xc[i] = buc[i];
          skx[j] = LRX_SK_BAS;
          xb[p] = ct;
          bashead[p] = m + j;
          // The logical has left the basis, and position p now belongs to the column.
          lpos[i] = 0;
          // No later pivot may have an entry in this row. That keeps the new columns triangular in
          // the order of choice, leaves this logical on its bound, and preserves the rule that
          // usable columns touch only rows with a basic logical.
          for (int64_t k = rows->beg[i]; k < rows->end[i]; k++) excluded[rows->sub[k]] = 1;
        }
      }
    }

    // One refactorization after all swaps; a dependent column goes back out.
    if (swapped > 0) {
      SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, iworksize, rworksize, nullptr, nullptr) == 0);
      usimplex_checklufactor(sys, par, kind, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx, xc,
                             xx, y, bashead, xb, 0, 0, lu, LU_UPDNOSTORE, nullptr, 1, nullptr, nullptr, nullptr,
                             nullptr, iworksize, iwork, rworksize, rwork);
      double resid = 0.0, corr = 0.0;
      // The head can change during the factorization, so the basic values are gathered again in
      // its order before they are refined.
      usimplex_gatherbasic(sys, m, bashead, xc, xx, xb);
      // Without a valid factorization the refinement is skipped, and the two figures printed below
      // stay at 0.
      if (ludat_isfactored(lu))
        usimplex_refineprimal(sys, par, kind, stat, m, n, 0.0, a, nullptr, xc, xx, bashead, xb, lu, &resid, &corr,
                              rworksize, rwork);
      if (par->debuglevel) {
        sysenv_printf(sys, "%-20s: %e\n", "||b-A x|| aft. crh.", resid);
        sysenv_printf(sys, "%-20s: %e\n", "||dxb|| aft. crh.", corr);
      }
    }
    if (par->debuglevel) {
      sysenv_printf(sys, "%-20s: %-.2f\n", "Bas. slack pct", m > 0 ? 100.0 * nbs / m : 0.0);
      sysenv_printf(sys, "%-20s: %-d\n", "Num. viol", nviol);
      sysenv_printf(sys, "%-20s: %-d\n", "Num. fixed", nfix);
      sysenv_printf(sys, "%-20s: %-d\n", "Num. crashed", swapped);
      // A second tally, taken after the swaps, to set against the counts from before them. Filler
      // entries of the head with index m + n are passed over.
      int32_t v2 = 0, f2 = 0, nzb = 0, sgb = 0, frb = 0, sgo = 0, fro = 0;
      for (int32_t p = 0; p < m; p++) {
        const int32_t v = bashead[p];
        if (v < m) {
          f2 += bkc[v] == LRX_BK_FX;
          v2 += optdat_boundviolation(bkc[v], xb[p], blc[v], buc[v]) > tolx;
        } else if (v < m + n) {
          const int32_t len = veclen(a, v - m);
          nzb += len, sgb += len == 1, frb += bkx[v - m] == LRX_BK_FR;
        }
      }
      for (int32_t j = 0; j < n; j++)
        if (skx[j] != LRX_SK_BAS) sgo += veclen(a, j) == 1, fro += bkx[j] == LRX_BK_FR;
      sysenv_printf(sys, "%-20s: %-d\n", "Num. viol", v2);
      sysenv_printf(sys, "%-20s: %-d\n", "Num. fixed", f2);
      sysenv_printf(sys, "%-20s: %-d\n", "Nz.  bas   ex. slacks", nzb);
      sysenv_printf(sys, "%-20s: %-d\n", "Singletons ex. slacks", sgb);
      sysenv_printf(sys, "%-20s: %-d\n", "Free       ex. slacks", frb);
      sysenv_printf(sys, "%-20s: %-d\n", "outside : Singletons ex. slacks", sgo);
      sysenv_printf(sys, "%-20s: %-d\n", "outside : Free       ex. slacks", fro);
    }

    // Bound-tightening trial: nonbasic items moved onto bounds the rows
    // imply, kept only when the basic items do not get more infeasible.
    if (par->hotstart == 0 && m > 0 && n > 0 && stat->status == 0) {
      int32_t *tbkc = SYSENV_CALLOC(sys, int32_t, m), *tbkx = SYSENV_CALLOC(sys, int32_t, n);
      double *tblc = SYSENV_CALLOC(sys, double, m), *tbuc = SYSENV_CALLOC(sys, double, m);
      double *tblx = SYSENV_CALLOC(sys, double, n), *tbux = SYSENV_CALLOC(sys, double, n);
      double *sxc = SYSENV_CALLOC(sys, double, m), *sxx = SYSENV_CALLOC(sys, double, n);
      // One block serves four mark arrays in turn: row lower, row upper, column lower and column
      // upper, with lengths m, m, n and n.
      int32_t *marks = SYSENV_CALLOC(sys, int32_t, 2 * (int64_t)m + 2 * (int64_t)n);
      if (!tbkc || !tbkx || !tblc || !tbuc || !tblx || !tbux || !sxc || !sxx || !marks) {
        stat->status = 1;
      } else {
        usimplex_scatterbasic(sys, m, bashead, xc, xx, xb);
        std::copy(bkc, bkc + m, tbkc), std::copy(blc, blc + m, tblc), std::copy(buc, buc + m, tbuc);
        std::copy(bkx, bkx + n, tbkx), std::copy(blx, blx + n, tblx), std::copy(bux, bux + n, tbux);
        // These copies are the way back if the trial fails. The status keys are not saved, because
        // they can be derived again from the values and the bounds.
        std::copy(xc, xc + m, sxc), std::copy(xx, xx + n, sxx);
        int32_t nold = 0;
        const double sold = basicinfeas(m, bashead, xb, bkc, blc, buc, bkx, blx, bux, tolx, &nold);
        int32_t done = 0;
        // With no violated basic item there is nothing to gain, so the trial ends here and changes
        // nothing.
        if (nold > 0) {
          usimplex_boundblock b{};
          b.m = m, b.n = n, b.head = bashead, b.a = a, b.at = at;
          b.bkc = bkc, b.blc = blc, b.buc = buc, b.bkx = bkx, b.blx = blx, b.bux = bux;
          // The copies go in as the working bounds, separate from the real ones, which are still
          // needed afterwards to set the keys and to measure infeasibility.
          b.wbkc = tbkc, b.wblc = tblc, b.wbuc = tbuc, b.wbkx = tbkx, b.wblx = tblx, b.wbux = tbux;
          b.skc = skc, b.skx = skx, b.xc = xc, b.xx = xx;
          b.rowlomark = marks, b.rowupmark = marks + m, b.collomark = marks + 2 * m, b.colupmark = marks + 2 * m + n;
          usimplex_shiftbounds(sys, par, stat, 1, 0, &done, &b);
          // The row matrix is passed through its pointer's address, so the local pointer is read
          // again.
          rows = *at;
        }
        if (nold > 0 && done && stat->status == 0) {
          int32_t changed = 0;
          auto move = [&](int32_t &s, int32_t tk, double tl, double tu, int32_t bk, double lo, double up, double &x) {
            // Basic items are determined by the others, and fixed ones have no room to move.
            if (s == LRX_SK_BAS || s == LRX_SK_FIX) return;
            const double x0 = x;
            if (usimplex_haslower(tk)) x = std::max(x, tl);
            if (usimplex_hasupper(tk)) x = std::min(x, tu);
            // With both sides present the item goes to the bound of smaller magnitude: -2 for the
            // range -2 to 5. Equal magnitudes choose the upper one.
            if (tk == LRX_BK_FX || tk == LRX_BK_RA) x = std::fabs(tu) > std::fabs(tl) ? tl : tu;
            // The key is set against the real bounds, not the tightened ones. An item placed on an
            // implied bound strictly between them therefore becomes superbasic, while one within
            // 100 tolx of a real bound is snapped onto it.
            s = bystatus(bk, lo, up, x, 100.0 * tolx);
            // Keeping the key at lower instead of fixed matters for the way back, which skips
            // fixed items and would leave this one out.
            if (s == LRX_SK_FIX) s = LRX_SK_LOW;
            changed += x != x0;
          };
          for (int32_t i = 0; i < m; i++) move(skc[i], tbkc[i], tblc[i], tbuc[i], bkc[i], blc[i], buc[i], xc[i]);
          for (int32_t j = 0; j < n; j++) move(skx[j], tbkx[j], tblx[j], tbux[j], bkx[j], blx[j], bux[j], xx[j]);
          if (changed > 0) {
            // Moving nonbasic items changes what the basic ones must be, so these are solved for
            // again before the comparison.
            usimplex_gatherbasic(sys, m, bashead, xc, xx, xb);
            usimplex_refineprimal(sys, par, kind, stat, m, n, 0.0, a, nullptr, xc, xx, bashead, xb, lu, nullptr,
                                  nullptr, rworksize, rwork);
            int32_t nnew = 0;
            const double snew = basicinfeas(m, bashead, xb, bkc, blc, buc, bkx, blx, bux, tolx, &nnew);
            // The trial is undone when the sum of violations grew by more than tolx: from 2.0 to
            // 2.5 it is, at an unchanged sum it is not.
            if (sold - snew < -tolx) {
              std::copy(sxc, sxc + m, xc), std::copy(sxx, sxx + n, xx);
              auto back = [&](int32_t &s, int32_t bk, double lo, double up, double &x) {
                if (s == LRX_SK_BAS || s == LRX_SK_FIX) return;
                // The normal tolerance applies here, not the hundredfold one, so that restored
                // values are hardly moved by the snapping.
                s = bystatus(bk, lo, up, x, tolx);
                if (s == LRX_SK_FIX) s = LRX_SK_LOW;
              };
              for (int32_t i = 0; i < m; i++) back(skc[i], bkc[i], blc[i], buc[i], xc[i]);
              for (int32_t j = 0; j < n; j++) back(skx[j], bkx[j], blx[j], bux[j], xx[j]);
              usimplex_gatherbasic(sys, m, bashead, xc, xx, xb);
            } else if (hassuperbasic) {
              *hassuperbasic = 1;
            }
          }
        }
      }
      for (void *p : {(void *)tbkc, (void *)tbkx, (void *)tblc, (void *)tbuc, (void *)tblx, (void *)tbux, (void *)sxc,
                      (void *)sxx, (void *)marks})
        if (p) SYSENV_FREE(sys, p);
    }
  }
  if (crashcount) *crashcount = swapped;
  // A nonzero flag passed in stays as it is, since the scans can set it but not clear it. Free
  // items are left out because they have no bound to rest on, so being superbasic is their
  // ordinary nonbasic state.
  if (hassuperbasic) {
    for (int32_t i = 0; i < m && !*hassuperbasic; i++)
      if (bkc[i] != LRX_BK_FR && skc[i] == LRX_SK_SUPBAS) *hassuperbasic = 1;
    for (int32_t j = 0; j < n && !*hassuperbasic; j++)
      if (bkx[j] != LRX_BK_FR && skx[j] == LRX_SK_SUPBAS) *hassuperbasic = 1;
  }
  (void)iworksize2, (void)iwork2, (void)rworksize2, (void)rwork2;
  sysenv_debugend(sys, "Simple crash", 1, par->debuglevel, nullptr);
}

// Brings any supported start to one state: keys that fit the bounds, a head, a factorization and
// basic values. The keys and the head come first, since the factorization depends on them; the
// values are refined with that factorization, and the crash then works on the result. Failures are
// reported through stat->status, which later steps test before they run.
void psimplex_setup(sysenv *sys, const simparam *par, simstat *stat, int32_t report, int32_t numcon, int32_t numvar,
                    const double *cc, const double *c, const spmat *a, spmat **at, int32_t *bkc, double *blc,
                    double *buc, int32_t *bkx, double *blx, double *bux, int32_t *prosta, int32_t *solsta,
                    int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc,
                    double *slx, double *sux, int32_t *bashead, double *xb, int32_t *targetitem, int32_t *targetpos,
                    int32_t *hassuperbasic, ludat *lu, void *progressdata,
                    int32_t (*progressfunc)(sysenv *, void *, int32_t, simstat *), int64_t iworksize,
                    int32_t *iwork, int64_t iworksize2, int32_t *iwork2, int64_t rworksize, double *rwork,
                    int64_t rworksize2, double *rwork2) {
  const int32_t m = numcon, n = numvar, kind = stat->kind, mode = par->hotstart;
  double start = 0.0;
  if (par->timing) start = sysenv_walltime(sys, nullptr);
  sysenv_debugbegin(sys, "Setup", 1, par->debuglevel);
  if (report && progressfunc) {
    int32_t code = 45;
    usimplex_mapdualstatus(stat, &code);
    (void)progressfunc(sys, progressdata, code, stat);
  }
  stat->primalobj = stat->dualobj = stat->primalinf = stat->dualinf = 0.0;
  *targetpos = m;
  stat->status = 0;
  *targetitem = m + n;
  const double tolx = par->tolx[kind];
  // A repeated set-up reports no hot start information; otherwise the figures are taken over from
  // slot 0.
  if (stat->dupsetup) {
    stat->hotflag[kind] = stat->hotbasics[kind] = stat->hotrank[kind] = stat->hotlu[kind] = 0;
  } else {
    stat->hotflag[kind] = mode != 0;
    stat->hotbasics[kind] = stat->hotbasics[0];
    stat->hotrank[kind] = stat->hotrank[0];
    stat->hotlu[kind] = stat->hotlu[0];
  }
  if (par->resetcounters[kind])
    for (int32_t k = 0; k < 4; k++) stat->counters[kind][k] = 0;
  // This has to precede the choice of eff below, where a valid factorization would turn a cold
  // start into mode 1.
  if (mode == 0) ludat_invalidate(lu);

  // The phase-one target: the basic item with the largest dual slack above
  // 0.1 on a side it has, when the start carries an infeasibility proof.
  if (mode == 1) {
    if (par->debuglevel >= 6) {
      sysenv_printf(sys, "%-20s: %d\n", "prosta", *prosta);
      sysenv_printf(sys, "%-20s: %d\n", "solsta", *solsta);
    }
    if (par->selectifmethod[kind] == 2 && *solsta == 5) {
      double best = 0.1;
      for (int32_t p = 0; p < m; p++) {
        const int32_t i = bashead[p];
        // Head positions without a real item are skipped, as they would index past the bounds.
        if (i < 0 || i >= m + n) continue;
        const int32_t bk = i < m ? bkc[i] : bkx[i - m];
        const double sl = i < m ? slc[i] : slx[i - m], su = i < m ? suc[i] : sux[i - m];
        // Both outputs receive the item index i and not the head position p. With slacks 0.05, 0.4
        // and 0.3 the item with 0.4 is chosen; the comparison is strict, so the first of equal
        // slacks stays.
        if (usimplex_haslower(bk) && sl > best) *targetitem = *targetpos = i, best = sl;
        if (usimplex_hasupper(bk) && su > best) *targetitem = *targetpos = i, best = su;
      }
    }
    if (par->debuglevel >= 6) {
      if (*targetpos == m) {
        sysenv_printf(sys, "Located no targetinfj.\n");
      } else {
        sysenv_printf(sys, "Located targetinfj.\n");
        const int32_t i = *targetpos;
        if (i < m) {
          optdat_printbound(sys, "xc", i, bkc[i], xc[i], blc[i], buc[i]);
          optdat_printstatus(sys, "sc", i, skc[i], slc[i], suc[i]);
        } else {
          optdat_printbound(sys, "xx", i - m, bkx[i - m], xx[i - m], blx[i - m], bux[i - m]);
          optdat_printstatus(sys, "sx", i - m, skx[i - m], slx[i - m], sux[i - m]);
        }
      }
    }
  }
  // The statuses are reset after the target search because that search reads *solsta. Mode 6 keeps
  // *prosta and reduces *solsta to 2 or 0.
  if (mode == 6) {
    *solsta = *solsta == 1 || *solsta == 2 ? 2 : 0;
  } else {
    *prosta = *solsta = 0;
  }
  // A valid factorization overrides the requested mode, so its head is kept. Mode 3, for example,
  // is refused below without one but runs as mode 1 with one.
  int32_t eff = ludat_isfactored(lu) ? 1 : mode;
  if (eff > 9 || eff < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Hot start implement: %d", mode);
  if (eff == 2 || eff == 3 || eff == 8) sysenv_fatalerror(sys, __FILE__, __LINE__, "Hot start implement: %d", mode);
  // This looks at the requested mode and not at eff, so modes 7 and 9 keep their superbasic items
  // even when a factorization is present.
  const bool keepsb = mode == 7 || mode == 9;
  int32_t b = 0;
  // The repair of one item's status key and value; basic items are
  // written to the head when it is being built.
  auto repair = [&](int32_t v, int32_t &sk, int32_t bk, double lo, double up, double &x, bool build) {
    // A key that names a bound the item does not have is made unknown and falls through to the
    // superbasic case. An item keyed at lower with just an upper bound is thus clamped to that
    // bound and, if close to it, keyed at upper.
    if ((sk == LRX_SK_LOW && !usimplex_haslower(bk)) || (sk == LRX_SK_UPR && !usimplex_hasupper(bk)) ||
        (sk == LRX_SK_FIX && bk != LRX_BK_FX))
      sk = LRX_SK_UNK;
    if (sk == LRX_SK_LOW || sk == LRX_SK_FIX) {
      x = lo;
      return;
    }
    if (sk == LRX_SK_UPR) {
      x = up;
      return;
    }
    // At most m items can be basic. Surplus ones, in the order of rows before columns, fall
    // through and become nonbasic.
    if (sk == LRX_SK_BAS && b < m) {
      if (build) bashead[b] = v;
      b++;
      return;
    }
    sk = LRX_SK_SUPBAS;
    // A value outside its bounds is pulled onto the nearest one before the key is decided, so a
    // nonbasic item does not start infeasible.
    if (usimplex_haslower(bk)) x = std::max(x, lo);
    if (usimplex_hasupper(bk)) x = std::min(x, up);
    if (bk == LRX_BK_FX) {
      sk = LRX_SK_FIX, x = lo;
    } else if (!keepsb) {
      // Unless superbasic items are to be kept, one within tolx of a bound is put exactly on it.
      if ((bk == LRX_BK_LO || bk == LRX_BK_RA) && x < lo + tolx) sk = LRX_SK_LOW, x = lo;
      else if ((bk == LRX_BK_UP || bk == LRX_BK_RA) && x > up - tolx) sk = LRX_SK_UPR, x = up;
    }
  };
  if (eff == 0) {
    // The cold start makes every logical basic, so the first basis is the trivial one.
    for (int32_t i = 0; i < m; i++) bashead[i] = i, skc[i] = LRX_SK_BAS, xc[i] = y[i] = slc[i] = suc[i] = 0.0;
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = bkx[j];
      if (k == LRX_BK_FX) {
        skx[j] = LRX_SK_FIX, xx[j] = blx[j];
        continue;
      }
      if (k == LRX_BK_FR) skx[j] = LRX_SK_SUPBAS, xx[j] = 0.0;
      else if (k == LRX_BK_RA) {
        // A ranged column starts at the bound of smaller magnitude: -1 for the range -1 to 4. On a
        // tie the upper bound is used.
        if (std::fabs(bux[j]) <= std::fabs(blx[j])) skx[j] = LRX_SK_UPR, xx[j] = bux[j];
        else skx[j] = LRX_SK_LOW, xx[j] = blx[j];
      } else if (k == LRX_BK_UP) skx[j] = LRX_SK_UPR, xx[j] = bux[j];
      else skx[j] = LRX_SK_LOW, xx[j] = blx[j];
      slx[j] = sux[j] = 0.0;
    }
  } else {
    // Modes 1, 7 and 9 keep the caller's head, and the repair then just counts the basic keys. For
    // the remaining modes 4, 5 and 6 the head is rebuilt from the keys, so any old factorization
    // has to go.
    const bool build = eff != 1 && eff != 7 && eff != 9;
    if (build) ludat_invalidate(lu);
    for (int32_t i = 0; i < m; i++) repair(i, skc[i], bkc[i], blc[i], buc[i], xc[i], build);
    for (int32_t j = 0; j < n; j++) repair(m + j, skx[j], bkx[j], blx[j], bux[j], xx[j], build);
    stat->hotbasics[kind] = b;
    // Positions without a basic item get the index m + n, one past the last item, which marks them
    // as unfilled. With m = 4 and three basic keys the last position is such a filler.
    if (build)
      for (int32_t p = b; p < m; p++) bashead[p] = m + n;
  }
  int32_t count = 0;
  // Fillers and basic keys together make m after a cold start or a rebuild, so the message below
  // concerns a kept head with too few basic keys.
  for (int32_t p = 0; p < m; p++) count += bashead[p] == m + n;
  for (int32_t i = 0; i < m; i++) {
    if (skc[i] < 1 || skc[i] > 5) sysenv_fatalerror(sys, __FILE__, __LINE__, "Status key error");
    count += skc[i] == LRX_SK_BAS;
  }
  for (int32_t j = 0; j < n; j++) {
    if (skx[j] < 1 || skx[j] > 5) sysenv_fatalerror(sys, __FILE__, __LINE__, "Status key error skx[%d]: %d", j, skx[j]);
    count += skx[j] == LRX_SK_BAS;
  }
  if (count < m && par->debuglevel)
    sysenv_printf(sys, "Missing basic variables. Number: %d (numcon %d)\n", m - count, m);
  if (!stat->restrictrestart && ludat_isfactored(lu) && par->debuglevel)
    sysenv_printf(sys, "The basis is factorized.(psimplex 2)\n");
  if (!ludat_isfactored(lu)) {
    if (par->debuglevel) sysenv_printf(sys, "Refactorizing the initial basis. LU is not valid.\n");
    SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, iworksize, rworksize, nullptr, nullptr) == 0);
    int32_t nart = 0;
    if (stat->status == 0)
      usimplex_checklufactor(sys, par, kind, stat, m, n, a, nullptr, bkc, cc, blc, buc, bkx, c, blx, bux, skc, skx, xc,
                             xx, y, bashead, nullptr, 0, 0, lu, LU_UPDNOSTORE, nullptr, 1, &nart, nullptr, nullptr,
                             nullptr, iworksize, iwork, rworksize, rwork);
    ludat_setpivotrule(lu, 1);
    // Each artificial variable stands for a position the given basis could not cover, so the rest
    // is its rank.
    stat->hotrank[kind] = m - nart;
    if (par->debuglevel) sysenv_printf(sys, "Number of artificial variables insert: %d.\n", nart);
    // Clears up to 2m entries of the second work array, limited by its size.
    const int64_t z = std::min<int64_t>(2 * (int64_t)m, rworksize2);
    if (z > 0) rvector_zero(z, rwork2);
  }
  stat->hotlu[kind] = ludat_isfactored(lu) ? 1 : 0;
  if (stat->status == 0) {
    usimplex_gatherbasic(sys, m, bashead, xc, xx, xb);
    if (m > 0)
      usimplex_refineprimal(sys, par, kind, stat, m, n, 0.0, a, nullptr, xc, xx, bashead, xb, lu, nullptr, nullptr,
                            rworksize, rwork);
    // The status is tested again because the refinement also receives stat, and the crash should
    // not start from values that failed.
    if (stat->status == 0) {
      int32_t crashed = 0;
      psimplex_simplecrash(sys, par, stat, m, n, cc, c, a, at, bkc, blc, buc, bkx, blx, bux, skc, skx, xc, xx,
                           bashead, xb, y, lu, &crashed, hassuperbasic, iworksize, iwork, iworksize2, iwork2,
                           rworksize, rwork, rworksize2, rwork2);
    }
  }
  if (report && progressfunc) {
    int32_t code = 46;
    usimplex_mapdualstatus(stat, &code);
    const int32_t answer = progressfunc(sys, progressdata, code, stat);
    // The callback's answer is adopted just when no error is recorded, so an earlier failure is
    // not overwritten. The answer to the first report is ignored.
    if (stat->status == 0) stat->status = answer;
  }
  sysenv_debugend(sys, "Setup", 1, par->debuglevel, nullptr);
  usimplex_timerstop(sys, par, stat, kind, 32, start);
}
