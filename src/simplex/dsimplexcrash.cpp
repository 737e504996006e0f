// The dual crash: structural columns with (nearly) zero reduced cost replace
// row slacks of the slack basis, so that the dual simplex starts with fewer
// dual infeasibilities.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"

// Builds a starting basis for the dual simplex in two stages that share y, slc and slx. The first
// runs on a cold start with a crash setting above 40 and a row copy at hand, and moves row duals
// to cut the number and amount of infeasible reduced costs. The second grades rows and columns by
// how near their reduced costs are to zero and hands the grades to simplex_crash, in up to two
// passes. The order matters, because the second stage picks columns by the slx the first one
// leaves. A failed allocation or crash call shows as stat->status 1.
void dsimplex_crashduals(double tols, sysenv *sys, simparam *par, simstat *stat, int32_t numcon, int32_t numvar,
                         const double *cc, const double *c, const spmat *a, const spmat *at, const int32_t *bkc,
                         const int32_t *bkx, const double *blx, const double *bux, double *y, double *slc,
                         double *suc, double *slx, double *sux, double *rwork) {
  const int32_t m = numcon, n = numvar, kind = dsimplex_kind(stat);
  if (par->crash[kind] <= 40 || par->hotstart != 0 || at == nullptr) return;
  // Adding one keeps the ratio defined without rows. With m = 9, n = 159 gives 160 / 10 = 16 and
  // is wide, while n = 149 gives exactly 15 and is not.
  const bool wide = ((double)n + 1.0) / ((double)m + 1.0) > 15.0;
  const int32_t mn = std::max(m, n);
  int32_t *mark = SYSENV_CALLOC(sys, int32_t, mn > 0 ? mn : 1);
  int32_t *cstage = SYSENV_CALLOC(sys, int32_t, n > 0 ? n : 1);
  int32_t *rstage = SYSENV_CALLOC(sys, int32_t, m > 0 ? m : 1);
  int32_t *wkey = SYSENV_CALLOC(sys, int32_t, n > 0 ? n : 1);
  if (!mark || !cstage || !rstage || !wkey) {
    stat->status = 1;
  } else if (stat->status == 0) {
    ivector_zeroi32(m, rstage);
    ivector_zeroi32(n, cstage);
    ivector_zeroi32(n, mark);
    // Dual infeasibility of a reduced cost under a key: its amount, 0 when
    // feasible.
    auto infeas = [&](int32_t key, double d) {
      if (key == LRX_BK_LO) return d < -tols ? -d : 0.0;
      if (key == LRX_BK_UP) return d > tols ? d : 0.0;
      if (key == LRX_BK_FR) return std::fabs(d) > tols ? std::fabs(d) : 0.0;
      // Ranged and fixed columns accept either sign of d, so under these keys a column is never
      // marked.
      return 0.0;
    };
    const int32_t *key = bkx;
    double *ty = y, *td = slx;
    // Whether td holds c - A^T ty for the present ty, as the loops below
    // compute it: then computing it again gives the same values and is skipped.
    bool fresh = false;
    // Reduced costs from the trial duals; with count, marks and their sum.
    auto recount = [&](double *sum) {
      int32_t cnt = 0;
      *sum = 0.0;
      for (int32_t j = 0; j < n; j++) {
        if (!fresh) td[j] = c[j] - spmat_dotvec(a, j, ty);
        const double f = infeas(key[j], td[j]);
        mark[j] = f > 0.0 ? 1 : 0;
        cnt += mark[j];
        *sum += f;
      }
      fresh = true;
      return cnt;
    };
    double sum = 0.0;
    int32_t count = recount(&sum);
    bool run = true;
    if (!wide) {
      run = count > 0;
    } else {
      // Boxed and fixed columns count as one-sided toward their bound of
      // larger magnitude; the trial duals start from zero.
      for (int32_t j = 0; j < n; j++) {
        const int32_t k = bkx[j];
        // Bounds -5 and 2 give LO; equal magnitudes, as on a fixed column, give UP.
        wkey[j] = (k == LRX_BK_RA || k == LRX_BK_FX) ? (std::fabs(bux[j]) <= std::fabs(blx[j]) ? LRX_BK_UP : LRX_BK_LO)
                                                     : k;
      }
      key = wkey, td = sux;
      fresh = false;
      count = 0;
      for (int32_t j = 0; j < n; j++) {
        // These marks come from the y passed in, not from the trial duals. That is why fresh stays
        // false: sux must be computed again from suc before a dual step reads it.
        sux[j] = c[j] - spmat_dotvec(a, j, y);
        mark[j] = infeas(key[j], sux[j]) > 0.0 ? 1 : 0;
        count += mark[j];
      }
      if (count == 0) {
        rvector_zero(n, sux);
        run = false;
      }
      // suc and sux hold the trial, so y and slx keep their values until it ends. suc is not
      // cleared here; the caller must pass it as zeros.
      ty = suc;
    }
    if (run) {
      // Grading: a row whose entries all move their (ungraded or later
      // graded) columns toward feasibility when its dual moves in sigma.
      int32_t remaining = count, level = 0;
      // A step s changes the reduced cost of column k by sigma * value * s, so LO needs a positive
      // product and UP a negative one. Columns graded at an earlier level are ignored, since their
      // own rows move later and can repair them. A free column rejects every row it appears in; a
      // row without entries passes.
      auto passes = [&](int32_t i, int32_t sigma, int32_t L) {
        for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
          const int32_t k = at->sub[p];
          if (cstage[k] != 0 && cstage[k] < L) continue;
          const double sv = sigma * at->val[p];
          const int32_t kk = key[k];
          if ((kk == LRX_BK_LO && !(sv > 0.0)) || (kk == LRX_BK_UP && !(sv < 0.0)) ||
              ((kk == LRX_BK_RA || kk == LRX_BK_FX) && sv == 0.0) || kk == LRX_BK_FR)
            return false;
        }
        return true;
      };
      // Each level sweeps the rows still ungraded. It ends once all infeasible columns are graded,
      // when a sweep grades no infeasible column, or after five levels.
      for (int32_t L = 1;; L++) {
        level = L;
        const int32_t start = remaining;
        bool done = false;
        for (int32_t i = 0; i < m && !done; i++) {
          if (rstage[i] == 0 && bkc[i] != LRX_BK_FR) {
            // In the grading sigma = 1 lowers the row's dual and -1 raises it. As slc is cc + y,
            // an UP row may only go down and a LO row only up; ranged and fixed rows try up first,
            // then down.
            int32_t sigma = bkc[i] == LRX_BK_UP ? 1 : -1;
            bool ok = passes(i, sigma, L);
            if (!ok && (bkc[i] == LRX_BK_RA || bkc[i] == LRX_BK_FX)) sigma = 1, ok = passes(i, sigma, L);
            if (ok) {
              rstage[i] = sigma * L;
              for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
                const int32_t k = at->sub[p];
                if (cstage[k] != 0) continue;
                cstage[k] = L;
                // Only infeasible columns count in remaining; grading a feasible one subtracts 0.
                remaining -= mark[k];
              }
            }
          }
          done = remaining == 0;
        }
        if (done || L == 5 || remaining == 0 || remaining == start) break;
      }
      // Dual steps from the highest level down, each followed by the
      // reduced costs from the trial duals.
      for (int32_t l = level + 1; l >= 1; l--) {
        for (int32_t i = 0; i < m; i++) {
          if (rstage[i] != l && rstage[i] != -l) continue;
          fresh = false;
          const int32_t sigma = rstage[i] > 0 ? 1 : -1;
          double s = 0.0;
          for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
            const int32_t k = at->sub[p];
            const double v = at->val[p], d = td[k];
            const int32_t kk = key[k];
            if (v == 0.0) continue;
            const bool cand = ((kk == LRX_BK_LO || kk == LRX_BK_FR) && d < -tols) ||
                              (cstage[k] >= l && (kk == LRX_BK_UP || kk == LRX_BK_FR) && d > tols);
            // The largest ratio wins, so the column needing the longest step reaches zero. A LO
            // column with d = -3 and value 2 gives s = 1.5; with sigma = 1 the dual falls by 1.5
            // and d rises by 3 to 0.
            if (cand) s = std::max(s, std::fabs(d / v));
          }
          // Keeps a step from carrying the dual beyond 1e15 in magnitude.
          const double room = sigma < 0 ? std::max(1e15 - ty[i], 0.0) : std::max(ty[i] + 1e15, 0.0);
          const double t = sigma * std::min(s, room);
          ty[i] -= t;
          for (int64_t p = at->beg[i]; p < at->end[i]; p++) td[at->sub[p]] += t * at->val[p];
        }
        // The updates above accumulate rounding, so a level that moved a dual ends with a full
        // computation.
        if (!fresh)
          for (int32_t j = 0; j < n; j++) td[j] = c[j] - spmat_dotvec(a, j, ty);
        fresh = true;
      }
      double sum0 = 0.0;
      const int32_t count0 = recount(&sum0);
      // Line search over rows whose own reduced cost is (nearly) zero; kept
      // only when it leaves no more and no larger infeasibilities.
      if (count0 != 0) {
        // rwork must hold m values; it keeps the duals from before the search for a possible
        // return to them.
        rvector_copy(m, ty, rwork);
        int32_t cnt = count0, prevstart = 0;
        double fsum = sum0;
        // Stops after five sweeps, or once a sweep ends with the count it began with.
        for (int32_t sweep = 0; sweep < 5 && cnt != prevstart; sweep++) {
          prevstart = cnt;
          for (int32_t i = 0; i < m && cnt != 0; i++) {
            if (!(std::fabs(cc[i] + ty[i]) < tols)) continue;
            // Here sigma is the direction in which the dual itself moves, the reverse of its
            // meaning in the grading. The first direction with a usable step is taken, and the
            // other is then not tried.
            for (int32_t sigma = -1; sigma <= 1; sigma += 2) {
              const bool forbid = (sigma < 0 && (bkc[i] == LRX_BK_LO || bkc[i] == LRX_BK_FR)) ||
                                  (sigma > 0 && (bkc[i] == LRX_BK_UP || bkc[i] == LRX_BK_FR));
              // A direction that makes the row's own reduced cost infeasible is not ruled out; it
              // is weighed as one more worsening entry of size 1.
              double slope = forbid ? 1.0 : 0.0, square = slope, lin = 0.0, ratio = DBL_MAX;
              for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
                const int32_t k = at->sub[p], kk = key[k];
                const double v = at->val[p], d = td[k];
                if (kk == LRX_BK_RA || kk == LRX_BK_FX || !(std::fabs(v) > 1e-15)) continue;
                const bool worse = (kk == LRX_BK_LO && sigma * v > 0.0) || (kk == LRX_BK_UP && sigma * v < 0.0);
                if (worse) {
                  // A column that is infeasible or at zero worsens from the start of the step, so
                  // it enters the sums. One with slack left only bounds the ratio step, at the
                  // point where it would reach zero.
                  if (mark[k] || std::fabs(d) < tols) {
                    slope += std::fabs(v), square += v * v, lin += std::fabs(d * v);
                  } else {
                    ratio = std::min(ratio, std::fabs(d / v));
                  }
                } else if (mark[k]) {
                  ratio = std::min(ratio, std::fabs(d / v));
                  slope -= std::fabs(v), square += v * v, lin -= std::fabs(d * v);
                }
              }
              double t = 0.0;
              // -lin / square minimizes the sum of squared infeasibilities over the entries
              // summed. One marked LO column with d = -4, v = -2 and sigma = 1 gives lin = -8,
              // square = 4 and t = 2, which brings d to 0; a forbidden direction makes square 5
              // and t = 1.6. When either sum is tiny, the ratio step serves if the slope still
              // falls.
              if (std::fabs(square) >= tols && std::fabs(lin) >= tols)
                t = -lin / square;
              else if (slope < -tols)
                t = ratio;
              // Also drops a negative step, where worsening outweighs gain, and a ratio still at
              // DBL_MAX.
              if (!(t > tols && t < 1e15)) continue;
              fresh = false;
              ty[i] += sigma * t;
              for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
                const int32_t k = at->sub[p], kk = key[k];
                td[k] -= sigma * t * at->val[p];
                if (kk == LRX_BK_RA || kk == LRX_BK_FX) continue;
                // Marks and cnt follow each step at once, because the rows after this one in the
                // sweep weigh their columns by them.
                const bool bad = infeas(kk, td[k]) > 0.0;
                if (mark[k] && !bad) mark[k] = 0, cnt--;
                else if (!mark[k] && bad) mark[k] = 1, cnt++;
              }
              break;
            }
          }
          cnt = recount(&fsum);
        }
        // Both the count and the sum must be no larger than before the search. After going back,
        // td belongs to the dropped duals, hence fresh = false.
        if (!(cnt <= count0 && fsum <= sum0)) rvector_copy(m, rwork, ty), fresh = false;
      }
      if (wide) {
        // The copies must come before the clearing, as suc and sux are the only place the trial
        // result is held.
        rvector_copy(m, suc, y);
        rvector_copy(n, sux, slx);
        rvector_zero(m, suc);
        rvector_zero(n, sux);
      }
    }
    // Without the wide start slx and y are td and ty; with it and a run
    // they are copies of them.
    if (!(fresh && (!wide || run)))
      for (int32_t j = 0; j < n; j++) slx[j] = c[j] - spmat_dotvec(a, j, y);
    for (int32_t i = 0; i < m; i++) slc[i] = cc[i] + y[i];
  }
  if (mark) SYSENV_FREE(sys, mark);
  if (cstage) SYSENV_FREE(sys, cstage);
  if (rstage) SYSENV_FREE(sys, rstage);
  if (wkey) SYSENV_FREE(sys, wkey);
}

// Exchanges slacks only when the head consists of slacks alone. *changed receives the number of
// head positions with an index of m or more; it is 0 when the crash setting is 0, and a hot start
// merely counts them.
void dsimplex_crash(double tols, double tolx, double tolpiv, sysenv *sys, simparam *par, simstat *stat, int32_t numcon,
                    int32_t numvar, const double *cc, const double *c, const spmat *a, const spmat *at,
                    const dsimplex_bounds *origbounds, const int32_t *bkc, const double *blc, const double *buc,
                    const int32_t *bkx, const double *blx, const double *bux, int32_t *skc, int32_t *skx, double *y,
                    double *slc, double *suc, double *slx, double *sux, double *xc, double *xx, int32_t *bashead,
                    double *xb, ludat *lu, int32_t unused, int32_t *changed, int64_t iworksize, int32_t *iwork,
                    int64_t rworksize, double *rwork, int64_t rworksize2, double *rwork2) {
  (void)tolx, (void)tolpiv, (void)unused, (void)rworksize2, (void)rwork2;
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
    dsimplex_crashduals(tols, sys, par, stat, m, n, cc, c, a, at, bkc, bkx, blx, bux, y, slc, suc, slx, sux, rwork);
  }
  if (stat->status == 0 && rkind && rlevel && ckind && clevel) {
    bool slackbasis = true;
    for (int32_t p = 0; p < m; p++) slackbasis = slackbasis && bashead[p] < m;
    if (slackbasis) {
      // Columns with limit or more entries are left out of the second pass: m = 1000 gives 400, m
      // = 200 gives 100. No level may exceed half, so with max(m, n) = 1 every level is 0 and no
      // column qualifies.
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
              // Bounds -5 and 2 put the row at its upper bound 2; equal magnitudes choose the
              // lower.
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
          // The given bounds decide which column is free, since the working bounds passed as bkx
          // may differ from them.
          const int32_t ok = origbounds ? origbounds->bkx[j] : bkx[j];
          if (std::fabs(slx[j]) < tols && l == 1)
            clevel[j] = L1;
          else if (ok == LRX_BK_FR && l >= 1)
            clevel[j] = std::min(l, half);
          if (clevel[j] == 0) continue;
          cands++;
          // A column that meets only SUPBAS rows keeps its present key as its kind and gets the
          // lowest level.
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
        // After a first crash the rows are not graded again, so counted is 0 and firstcand has to
        // let the pass go on.
        const int32_t counted = rows(!firstcand, true);
        int32_t cands = 0;
        if (counted > 0 || firstcand) {
          for (int32_t j = 0; j < n; j++) {
            ckind[j] = skx[j], clevel[j] = 0;
            const int32_t l = len(j), k = bkx[j];
            // Columns that the first pass made basic are skipped here, as are long and fixed ones
            // and those with a reduced cost away from zero.
            if (skx[j] == LRX_SK_BAS || l >= limit || std::fabs(slx[j]) >= tols || k == LRX_BK_FX) continue;
            // Short columns get their length as level, longer ones a level by their share of m,
            // and ranged columns of two or more entries come 15 or 25 higher. Length 3 gives 3, or
            // 18 if ranged; length 150 with m = 1000 gives 13, or 38 if ranged. An empty column
            // that is not ranged gets 0 and drops out.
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
          // No second crash runs, so the basic keys that rows() overwrote are restored from the
          // head.
          for (int32_t p = 0; p < m; p++) (bashead[p] < m ? skc[bashead[p]] : skx[bashead[p] - m]) = LRX_SK_BAS;
          if (!crashed)
            for (int32_t i = 0; i < m; i++) skc[i] = LRX_SK_BAS;
        }
      }
    }
  }
  // Reached after a failed allocation too, so each array is tested before it is freed.
  if (rkind) SYSENV_FREE(sys, rkind);
  if (rlevel) SYSENV_FREE(sys, rlevel);
  if (ckind) SYSENV_FREE(sys, ckind);
  if (clevel) SYSENV_FREE(sys, clevel);
  *changed = count();
}
