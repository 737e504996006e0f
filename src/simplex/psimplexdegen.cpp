// The parts of the primal iteration loop that choose the pricing
// configuration at set-up, and that fight degeneracy: the perturbation mode,
// the degeneracy watch with its three levels, the undoing of temporary
// fixings and the stepwise removal of the bound shifts.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Picks pricing settings from the problem's shape, shifts bounds outwards when iterations stall
// and later pulls them back, and solves for an entering column. The routines are tied together
// through simstat: choosemethod sets primalwide to 2 for wide problems, which perturbmode and
// removeshifts read later, so it has to run first. The watch sets primalperturbed after moving a
// bound, and removeshifts does nothing unless that flag is set. Items are numbered with the m
// constraints first and column j as m + j, and working bounds (blc, blx) are kept beside reference
// bounds (oblc, oblx).
void psimplex_choosemethod(const simparam *par, simstat *stat, int32_t m, int32_t n, int32_t nfixed, int32_t longest,
                           int32_t dupmembers, psimplex_pricing *out) {
  const int32_t k = stat->kind, s = par->selection[k], r = par->primalrestrict;
  out->ifmethod = par->selectifmethod[k] == 0 ? 1 : par->selectifmethod[k];
  out->method = out->mode = s;
  if (stat->status == 0) {
    // With m = 100, n = 300 and 50 fixed columns, rho is (250 + 150) / 100 = 4.0, which fails the
    // strict test below 4 and lands in the next band, giving mode 10.
    const double rho = ((double)(n - nfixed) + 1.5 * m) / std::max(m, 1);
    auto set = [&](int32_t method, int32_t mode) { out->method = method, out->mode = mode; };
    if (s < 0 || s > 9) {
      set(r < 30 ? 3 : 7, r < 30 ? 3 : 7);
    } else if (s >= 2 && s <= 5) {
      // Adding 4 maps choices 2 to 5 onto 6 to 9, so an explicit selection still gives way to a
      // high primalrestrict.
      if (r > 50) set(s + 4, s + 4);
    } else if (s == 0 && par->hotstart == 0) {
      if (longest < 3 && rho > 3)
        set(1, 1);
      else if (rho < 4)
        set(5, 10);
      else if (rho < 6)
        set(r < 50 ? 3 : 7, 10);
      else if (rho < 8)
        set(r < 30 ? 3 : 7, 10);
      else
        set(1, rho < 30 ? 10 : 1);
    } else if (s == 0) {
      if (dupmembers >= 0 && dupmembers > 0.3 * n) {
        set(1, 1);
      } else if (rho < 10) {
        if (par->maxiter[k] < 2000 && r < 50)
          set(3, 3);
        else
          set(7, 10);
      } else {
        set(1, rho < 60 ? 10 : 1);
        if (rho >= 60) stat->primalwide = 2;
      }
    }
    if (rho > 50) stat->primalwide = 2;
  }
  const int32_t p0 = out->mode == 10 ? std::max(2000, m / 10) : std::max(1000, m / 10);
  // The period stays at 10000 until m / 10 exceeds that; m = 200000 gives 20000.
  out->devexperiod = std::max(10000, std::min(m, p0));
}

// Returns the mode whose thresholds the watch uses, or 0 when perturbation is off, already
// disallowed, or fewer than about 40 iterations remain before the limit. The 0 path also clears
// primalperturbok, which silences the watch as well.
int32_t psimplex_perturbmode(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const double *cc,
                             double objscale, const double *c, double *blc, double *buc, double *blx, double *bux,
                             const int32_t *bkc, const int32_t *bkx, const double *oblc, const double *obuc,
                             const double *oblx, const double *obux, const double *rowscale, const double *colscale) {
  const int32_t k = stat->kind;
  if (par->degen != 0 && stat->primalperturbok && stat->counters[k][PSIMPLEX_CNT_ITER] < par->maxiter[k] - 40) {
    int32_t mode;
    bool perturb;
    if (par->hotstart == 0 && par->degen != 4) {
      mode = 3, perturb = true;
    } else {
      mode = stat->primalwide == 2 ? 1 : 2;
      // A hot start gets a mode but no perturbation here, so its bounds stay put until the watch
      // finds enough degeneracy.
      perturb = par->hotstart == 0;
    }
    if (perturb)
      psimplex_perturbbounds(sys, par, stat, m, n, cc, objscale, c, blc, buc, blx, bux, bkc, bkx, oblc, obuc, oblx,
                             obux, rowscale, colscale);
    return mode;
  }
  stat->primalperturbok = 0;
  return 0;
}

// Runs only at iterations that are multiples of the window, and returns the level applied. A
// nonzero level can come back even when no bound qualified for a move.
int32_t psimplex_degenwatch(const simparam *par, simstat *stat, psimplex_degen *dg, int32_t solsta, double t2,
                            double sumpbi, int32_t m, const int32_t *head, const double *xb, const double *cc,
                            const double *c, double objscale, const double *rowscale, const double *colscale,
                            const int32_t *bkc, const int32_t *bkx, double *blc, double *buc, double *blx,
                            double *bux, const double *oblc, const double *obuc, const double *oblx,
                            const double *obux) {
  const int32_t k = stat->kind, iter = stat->counters[k][PSIMPLEX_CNT_ITER], deg = stat->counters[k][PSIMPLEX_CNT_DEGITER];
  if (!stat->primalperturbok || dg->mode == 0 || dg->unperturb != 0 || dg->window <= 0 || iter % dg->window != 0)
    return 0;
  // Degenerate iterations since the last mark, relative to the window. A mark of 40, a count of
  // 110 and a window of 200 give 0.35: level 2 in mode 3, level 1 in mode 2 and nothing in mode 1.
  const double g = (double)(deg - dg->mark) / dg->window;
  const bool pert = stat->primalperturbed != 0;
  int32_t level = 0;
  if (g > 0.05 && !(solsta == 0 && 100.0 * t2 > sumpbi)) {
    if (dg->mode == 3)
      level = g > 0.5 ? 3 : g > 0.3 ? 2 : g > 0.2 ? 1 : 0;
    else if (dg->mode == 2)
      level = g > 0.7 && pert ? 3 : g > 0.4 ? 2 : g > 0.3 ? 1 : 0;
    else if (dg->mode == 1)
      level = g > 0.9 && pert ? 3 : g > 0.7 && pert ? 2 : g > 0.4 ? 1 : 0;
  }
  // The mark moves even when no level is chosen, so the next check counts only new degenerate
  // iterations.
  dg->mark = deg;
  if (level == 0) return 0;
  // Each strongest response lengthens the window, which makes later checks rarer.
  if (level == 3) dg->window += 300;
  const double tolx = par->tolx[k];
  double s, delta;
  // With tolx = 1e-6, level 3 has s = 5e-8 and delta = 1e-6, level 2 has 1e-9 and 1e-7, and level
  // 1 has 5e-10 and 1e-8.
  if (level == 3)
    s = 0.05 * std::min(1e-6, tolx), delta = tolx;
  else if (level == 2)
    s = 0.01 * std::min(1e-7, tolx), delta = std::min(0.1 * tolx, 1e-7);
  else
    s = 0.005 * std::min(1e-7, tolx), delta = std::min(0.01 * tolx, 1e-7);
  if (par->degen == 2) s *= 5.0;
  int32_t moved = 0;
  if (s != 0.0) {
    for (int32_t p = 0; p < m; p++) {
      // Only basic items are visited, since head lists the item at each basis position. Fixed
      // items and those with very large costs keep their bounds.
      const int32_t it = head[p], key = it < m ? bkc[it] : bkx[it - m];
      const double cost = it < m ? cc[it] : c[it - m];
      if (key == LRX_BK_FX || std::fabs(cost) >= 1e6) continue;
      double uc = std::fabs(cost);
      if (it < m && rowscale) uc = std::fabs(cost * rowscale[it] * objscale);
      if (it >= m && colscale) uc = std::fabs(cost / (colscale[it - m] * objscale));
      const double shift = uc < 100 ? 50.0 * s : s, x = xb[p];
      double &lo = it < m ? blc[it] : blx[it - m], &up = it < m ? buc[it] : bux[it - m];
      const double lo0 = it < m ? oblc[it] : oblx[it - m], up0 = it < m ? obuc[it] : obux[it - m];
      // A bound moves only if the basic value sits within delta of it and the bound is itself
      // still within delta of its reference. The second test stops repeated calls from pushing one
      // bound ever further out.
      if ((key == LRX_BK_LO || key == LRX_BK_RA) && std::fabs(lo0 - lo) < delta && std::fabs(x - lo) < delta)
        lo -= usimplex_rand(&stat->seed) * shift, moved++;
      if ((key == LRX_BK_UP || key == LRX_BK_RA) && std::fabs(x - up) < delta && std::fabs(up0 - up) < delta)
        up += usimplex_rand(&stat->seed) * shift, moved++;
    }
  }
  if (moved) stat->primalperturbed = 1;
  return level;
}

// Restores the bound key saved for each listed column and gives it a matching nonbasic status.
// Constraints in the list are skipped yet still counted in the return value, and the list is
// emptied so a second call changes nothing.
int32_t psimplex_undofixings(int32_t m, int32_t *count, const int32_t *items, const int32_t *keys, int32_t *bkx,
                             double *blx, double *bux, double *oblx, double *obux, int32_t *skx, double *xx) {
  const int32_t listed = *count;
  for (int32_t e = 0; e < listed; e++) {
    if (items[e] < m) continue;
    const int32_t j = items[e] - m, K = keys[e];
    bkx[j] = K;
    switch (K) {
      case LRX_BK_FX: blx[j] = oblx[j], bux[j] = obux[j], skx[j] = LRX_SK_FIX; break;
      case LRX_BK_RA: blx[j] = oblx[j], bux[j] = obux[j]; break;
      // The side that the key leaves unbounded is zeroed in both the working and the reference
      // bounds, so the two agree and show no shift there.
      case LRX_BK_LO: blx[j] = oblx[j], bux[j] = 0.0, obux[j] = 0.0; break;
      case LRX_BK_UP: blx[j] = 0.0, bux[j] = obux[j], oblx[j] = 0.0; break;
      default: blx[j] = bux[j] = 0.0, oblx[j] = obux[j] = 0.0; break;
    }
    if (K == LRX_BK_FX) continue;
    // A value at or beyond a bound, within 1e-10, snaps onto it. For a range of 0 to 4, a value of
    // 4 becomes nonbasic at upper, while 2.5 lies on neither bound and becomes superbasic.
    if ((K == LRX_BK_LO || K == LRX_BK_RA) && xx[j] <= blx[j] + 1e-10)
      xx[j] = blx[j], skx[j] = LRX_SK_LOW;
    else if ((K == LRX_BK_UP || K == LRX_BK_RA) && xx[j] >= bux[j] - 1e-10)
      xx[j] = bux[j], skx[j] = LRX_SK_UPR;
    else
      skx[j] = LRX_SK_SUPBAS;
  }
  *count = 0;
  return listed;
}

// Each call either halves the largest shift or restores the reference bounds outright, then pulls
// nonbasic values back to the tighter bounds. Returns 0 if there was nothing to do, and 1
// otherwise.
int32_t psimplex_removeshifts(sysenv *sys, const simparam *par, simstat *stat, psimplex_degen *dg, int32_t m,
                              int32_t n, const spmat *a, const int32_t *skc, const int32_t *skx, double *xc,
                              double *xx, double *blc, double *buc, double *blx, double *bux, const double *oblc,
                              const double *obuc, const double *oblx, const double *obux, double feastol,
                              double *ratiotol) {
  dg->resets = 0;
  if (!stat->primalperturbed || !(dg->unperturb != 0 || stat->primalwide == 2)) return 0;
  // S is the largest shift and G the largest distance of a nonbasic value from its bound. W and H
  // are the same measures weighted by the column's largest entry, to reflect the effect on the
  // rows; W applies that weight only to columns that are basic or off their bound.
  double S = 0.0, W = 0.0, G = 0.0, H = 0.0;
  for (int32_t k = 0; k < m + n; k++) {
    const bool col = k >= m;
    const int32_t j = k - m;
    const double lo = col ? blx[j] : blc[k], up = col ? bux[j] : buc[k];
    // The shift of the item: how far its working bounds lie outside the
    // unperturbed ones (perturbation only ever moves them outwards).
    const double e = std::max((col ? oblx[j] : oblc[k]) - lo, up - (col ? obux[j] : obuc[k]));
    const double M = col ? spmat_vecmaxabs(a, j) : 1.0;
    const int32_t sk = col ? skx[j] : skc[k];
    const double x = col ? xx[j] : xc[k];
    if (e != 0.0) {
      S = std::max(S, std::fabs(e)), W = std::max(W, std::fabs(e));
      if (col && (sk == LRX_SK_BAS || ((sk == LRX_SK_LOW || sk == LRX_SK_FIX) && x != lo) ||
                  (sk == LRX_SK_UPR && x != up)))
        W = std::max(W, M * e);
    }
    double dist = 0.0;
    if ((sk == LRX_SK_LOW || sk == LRX_SK_FIX) && x != lo) dist = std::fabs(x - lo);
    if (sk == LRX_SK_UPR && x != up) dist = std::fabs(x - up);
    G = std::max(G, dist), H = std::max(H, col ? M * dist : dist);
  }
  double h = 0.0;
  if (S == 0.0) {
    stat->primalperturbed = 0;
  } else if (W < feastol || dg->rounds >= 3) {
    std::copy(oblc, oblc + m, blc), std::copy(obuc, obuc + m, buc);
    std::copy(oblx, oblx + n, blx), std::copy(obux, obux + n, bux);
    stat->primalperturbed = 0;
    G = 0.0;
  } else {
    // Shifts are capped at half the largest: with shifts of 8e-6 and 3e-6 the cap is 4e-6, so the
    // first is halved and the second is untouched.
    h = 0.5 * S;
    for (int32_t k = 0; k < m + n; k++) {
      const bool col = k >= m;
      double &lo = col ? blx[k - m] : blc[k], &up = col ? bux[k - m] : buc[k];
      const double lo0 = col ? oblx[k - m] : oblc[k], up0 = col ? obux[k - m] : obuc[k];
      if (up - up0 > h) up = up0 + h;
      if (lo0 - lo > h) lo = lo0 - h;
    }
  }
  // eps is how far outside its bound a nonbasic value may remain this round. It must be computed
  // before rounds is increased, because it tests the same count as the restore above.
  const double eps = (G == 0.0 || feastol > H || dg->rounds >= 3) ? 0.0 : 0.5 * G;
  if (eps != 0.0 || h != 0.0 || G != 0.0) dg->rounds++;
  for (int32_t k = 0; k < m + n; k++) {
    const bool col = k >= m;
    const int32_t sk = col ? skx[k - m] : skc[k];
    double &x = col ? xx[k - m] : xc[k];
    const double lo = col ? blx[k - m] : blc[k], up = col ? bux[k - m] : buc[k];
    // A value resting on a shifted lower bound is outside once that bound tightens, so it moves
    // along and counts as a reset. Basic values are not recomputed here, although they depend on
    // these.
    if ((sk == LRX_SK_LOW || sk == LRX_SK_FIX) && x < lo - eps)
      x = lo - eps, dg->resets++;
    else if ((sk == LRX_SK_UPR || sk == LRX_SK_FIX) && x > up + eps)
      x = up + eps, dg->resets++;
  }
  if (par->boundresetlog >= 2)
    sysenv_printf(sys, "%-20s: %-d (%d)\n", "Num. bounds reset", dg->resets,
                  stat->counters[stat->kind][PSIMPLEX_CNT_ITER]);
  *ratiotol = std::max(0.1 * *ratiotol, 0.001 * feastol);
  return 1;
}

// Compares two values of one quantity and reacts sooner the fewer digits agree. The flags are only
// ever raised here, so the caller must clear them beforehand.
int32_t psimplex_digittest(double dref, double dsel, int32_t sincedual, int32_t updates, int32_t *recomputeduals,
                           int32_t *late) {
  if (!(std::fabs(dsel) > 0.01)) return 0;
  const double rel = std::max(std::fabs(dref - dsel) / (std::fabs(dref) + 1.0), 1e-15);
  // The floor of 1e-15 on rel keeps the logarithm finite. For dref = 1.0 and dsel = 1.1, rel is
  // 0.1 / 2 = 0.05 and D is 2.
  const int32_t D = (int32_t)-std::floor(std::log10(rel));
  auto either = [&](int32_t nlim, int32_t ulim) {
    if (sincedual > nlim)
      *recomputeduals = 1;
    else if (ulim >= 0 && updates > ulim)
      *late = 1;
  };
  if (D <= 1) {
    either(10, 10);
    if (*late && updates > 20) return 2;
  } else if (D == 2) {
    either(15, 20);
  } else if (D == 3) {
    either(30, 50);
  } else if (D <= 5) {
    // A limit of -1 switches off the update test, leaving only the age of the duals to matter.
    either(100, -1);
  } else if (D <= 7) {
    either(150, -1);
  }
  return 0;
}

// Finds another basis position holding a column whose first stored entry lies in the given row.
// The result m means none was found, so it must be checked before being used as a position.
int32_t psimplex_singularexchange(int32_t m, int32_t r, int32_t row, const int32_t *head, const spmat *a) {
  for (int32_t s = 0; s < m; s++) {
    if (s == r || head[s] < m) continue;
    const int32_t j = head[s] - m;
    if (a->end[j] > a->beg[j] && a->sub[a->beg[j]] == row) return s;
  }
  return m;
}

// Scatters item q into values, marks and list. Positions outside the column are not cleared, so
// the work arrays must arrive zeroed.
void psimplex_loadcolumn(simstat *stat, int32_t m, const spmat *a, int32_t q, double *values, int32_t *marks,
                         int32_t *list, int32_t *count) {
  *count = 0;
  auto put = [&](int32_t i, double v) { values[i] = v, marks[i] = 1, list[(*count)++] = i; };
  if (q < m) {
    put(q, -1.0);
    return;
  }
  const int32_t j = q - m;
  const int32_t e = (int32_t)(a->end[j] - a->beg[j]);
  if (e <= 0) return;
  const double r1 = usimplex_rand(&stat->seed), r2 = usimplex_rand(&stat->seed);
  // A step of e - 1 modulo e walks backwards: with e = 5 and a start of 3 the order is 3, 2, 1, 0,
  // 4. Either direction visits each entry exactly once.
  const int32_t p0 = std::max(std::min((int32_t)(r1 * e), e - 1), 0), step = r2 < 0.5 ? 1 : e - 1;
  for (int32_t t = 0, p = p0; t < e; t++, p = (p + step) % e) put(a->sub[a->beg[j] + p], a->val[a->beg[j] + p]);
}

// Solves with the L part and then the U part of the factors. If nothing survives the first solve,
// acount stays 0 and the second is skipped.
void psimplex_transformcolumn(sysenv *sys, simstat *stat, ludat *lu, int32_t m, const spmat *a, int32_t q,
                              double *ftin, int32_t *ftlist, int32_t *ftcount, int32_t *marks, double *uin,
                              int32_t *ulist, double *alpha, int32_t *alist, int32_t *acount, int32_t *iws,
                              double *luw) {
  const int64_t M = m;
  int32_t ucount = 0;
  *acount = 0;
  psimplex_loadcolumn(stat, m, a, q, ftin, marks, ftlist, ftcount);
  SYSENV_ASSERT(sys, lufslv_ftransparsel(lu, ftcount, ftin, ftlist, marks, 2 * M, iws, M, luw) == 0);
  for (int32_t k = 0; k < *ftcount; k++) {
    const int32_t i = ftlist[k];
    // The marks must be zero again here because the second solve takes the same array as
    // workspace.
    marks[i] = 0;
    if (std::fabs(ftin[i]) > 1e-16) uin[i] = ftin[i], ulist[ucount++] = i;
  }
  if (ucount > 0) {
    SYSENV_ASSERT(sys, lufslv_ftransparseu(lu, ucount, uin, ulist, acount, alpha, 1e-16, alist, 6 * M, iws, M,
                                           marks) == 0);
    // Only the listed positions are cleared, which costs far less than wiping all m entries and
    // leaves uin ready for the next column.
    for (int32_t k = 0; k < ucount; k++) uin[ulist[k]] = 0.0;
  }
}
