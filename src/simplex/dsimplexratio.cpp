// The two-pass dual ratio test: the logical pass, the structural pass with
// the decision (Harris bounds, preferred slots, bound flips in clusters,
// randomized tie-breaking), the certificate check of a dual ray, the leaving
// step and the solve of the entering column.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "cpub/bigint.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/util.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

enum : int32_t { TIMER_SLACKPASS = 0, TIMER_COLPASS = 1, TIMER_FTRAN = 31 };



bool boxed(int32_t bk) { return bk == LRX_BK_FX || bk == LRX_BK_RA; }

// The pivot magnitude of item v in the pivot row (logical: rho, structural: alpha).
double pivmag(int32_t m, int32_t v, const dsimplex_svec *rho, const dsimplex_svec *alpha) {
  return std::fabs(v < m ? rho->val[v] : alpha->val[v - m]);
}

struct itemdata {
  int32_t bk, st, mark;
  double lo, up, x, d;
};

itemdata item(const dsimplex_lp *lp, const int32_t *markc, const int32_t *markx, int32_t v) {
  const int32_t m = lp->m;
  if (v < m) return {lp->bkc[v], lp->skc[v], markc ? markc[v] : 0, lp->blc[v], lp->buc[v], lp->xc[v], lp->dc[v]};
  const int32_t j = v - m;
  return {lp->bkx[j], lp->skx[j], markx ? markx[j] : 0, lp->blx[j], lp->bux[j], lp->xx[j], lp->dx[j]};
}

struct classifier {
  sysenv *sys;
  simstat *stat;
  const dsimplex_ratioopts *o;
  dsimplex_ratio *rt;
  dsimplex_ratiolist *cl;
  int32_t n;
  double M;  // pivot preference threshold

  // The Harris bound tb and the extremes vmin/vmax of the flip candidates
  // only bound comparisons and steps clamped to a positive floor, so the sign
  // of a zero among them changes nothing: they take the inline fmin/fmax.
  void slotupdate(int32_t v, double w, double a) {
    const double T = util_fmin(rt->tb, rt->vmin);
    const double k = (10.0 * usimplex_rand(&stat->seed) + 0.5) * a;
    auto displaced = [&](int32_t s, double key, double mag) {
      return rt->slotkey[s] > key || (rt->slotmag[s] < M && rt->slotmag[s] < mag) || rt->slotw[s] > T;
    };
    if (displaced(0, k, a)) {
      if (displaced(1, rt->slotkey[0], rt->slotmag[0])) {
        rt->slot[1] = rt->slot[0];
        rt->slotw[1] = rt->slotw[0];
        rt->slotkey[1] = rt->slotkey[0];
        rt->slotmag[1] = rt->slotmag[0];
      }
      rt->slot[0] = v, rt->slotw[0] = w, rt->slotkey[0] = k, rt->slotmag[0] = a;
      return;
    }
    const double k2 = (10.0 * usimplex_rand(&stat->seed) + 0.5) * a;
    if (displaced(1, k2, a)) rt->slot[1] = v, rt->slotw[1] = w, rt->slotkey[1] = k2, rt->slotmag[1] = a;
  }

  // The recomputed leaving value (all nonbasic entries) and the squared
  // norm of the row.
  struct sums {
    double xr, q;
  };
  static constexpr int32_t block = 256;

  // One part of the pivot row, phase 2: entries a = val[i] (negated for the
  // logicals) for the items i (dense over dim, or the count listed) at
  // offset base among the items, arrays indexed by i. Every nonbasic nonzero
  // enters the recomputed leaving value; only an item that can enter within
  // the Harris bound goes on to the candidate lists. The sums stay in
  // registers. The walk and the sign are chosen once, outside the loop over
  // the entries.
  void pass2(int32_t base, int32_t dim, bool dense, const int32_t *list, int32_t count, const double *val,
             bool negate, double &q, const int32_t *bk, const double *lo, const double *up, const int32_t *sk,
             const double *x, const double *d) {
    sums s{rt->xr, q};
    if (dense && negate)
      walk<true>(base, dim, val, s, bk, lo, up, sk, x, d);
    else if (dense)
      walk<false>(base, dim, val, s, bk, lo, up, sk, x, d);
    else if (negate)
      walklist<true>(base, count, list, val, s, bk, lo, up, sk, x, d);
    else
      walklist<false>(base, count, list, val, s, bk, lo, up, sk, x, d);
    rt->xr = s.xr, q = s.q;
  }

  // The entries are taken in blocks of at most `block` places, in two loops
  // with few branches on the data. The first adds every entry to the sums in
  // the order of the places (a zero entry or a basic item adds +0, which
  // leaves a sum as it is; the squares never make a sum -0) and keeps the
  // places of the entries that can enter with their sign; the second takes
  // only those, in their order, through the Harris bound. A row's zeros,
  // basic items and entries of the wrong sign would otherwise be
  // mispredicted branches. Nonzero: the places hold nonzero entries only
  // (a dense part's), so that no entry needs the zero test.
  template <bool Negate, bool Nonzero>
  void entries(int32_t base, const int32_t *place, int32_t count, const double *val, sums &s, const int32_t *bk,
               const double *lo, const double *up, const int32_t *sk, const double *x, const double *d) {
    int32_t kept[block];
    const double tp = o->tolpiv, h = o->harris;
    double xr = s.xr, qq = s.q;
    int32_t nk = 0;
    for (int32_t k = 0; k < count; k++) {
      const int32_t i = place[k];
      const double a = Negate ? -val[i] : val[i];
      qq += a * a;
      const int32_t st = sk[i];
      const double xa = x[i] * a;
      const bool nb = (Nonzero || a != 0.0) & (st != LRX_SK_BAS);
      xr -= nb ? xa : 0.0;
      const bool lowside = (st == LRX_SK_SUPBAS) | (st == LRX_SK_LOW),
                 upside = (st == LRX_SK_SUPBAS) | (st == LRX_SK_UPR);
      kept[nk] = i;
      // |a| > tp with a sign of the item's side: a > tp or a < -tp (the
      // tolerance is not negative), which says the magnitude test as well.
      nk += (lowside & (a > tp)) | (upside & (a < -tp));
    }
    s.xr = xr, s.q = qq;
    for (int32_t k = 0; k < nk; k++) {
      const int32_t i = kept[k];
      const double a = Negate ? -val[i] : val[i];
      double V = a >= tp ? (d[i] + h) / a : (d[i] - h) / a;
      double W = 0.0;
      if (V < 0.0) {
        V = 0.0;
      } else {
        const double r = d[i] / a;
        W = r > 0.0 ? r : 0.0;
      }
      const double tb = rt->tb;
      if (!(W <= (tb > 1e-18 ? tb : 1e-18))) continue;
      candidate(base + i, a, sk[i], V, W, bk[i], lo[i], up[i]);
    }
  }

  // A dense part of the row: the places of the nonzero entries of each block
  // are found first, without a branch on the data.
  template <bool Negate>
  void walk(int32_t base, int32_t total, const double *val, sums &s, const int32_t *bk, const double *lo,
            const double *up, const int32_t *sk, const double *x, const double *d) {
    int32_t nz[block];
    for (int32_t e0 = 0; e0 < total; e0 += block) {
      const int32_t e1 = total - e0 < block ? total : e0 + block;
      int32_t nn = 0;
      for (int32_t i = e0; i < e1; i++) {
        nz[nn] = i;
        nn += val[i] != 0.0;
      }
      entries<Negate, true>(base, nz, nn, val, s, bk, lo, up, sk, x, d);
    }
  }

  // A listed part of the row: the list itself in blocks.
  template <bool Negate>
  void walklist(int32_t base, int32_t total, const int32_t *list, const double *val, sums &s, const int32_t *bk,
                const double *lo, const double *up, const int32_t *sk, const double *x, const double *d) {
    for (int32_t e0 = 0; e0 < total; e0 += block) {
      const int32_t len = total - e0 < block ? total - e0 : block;
      entries<Negate, false>(base, list + e0, len, val, s, bk, lo, up, sk, x, d);
    }
  }

  // An item of phase 2 within the Harris bound: a flip candidate or an
  // ordinary one, and the preferred slots.
  void candidate(int32_t v, double a, int32_t st, double V, double W, int32_t bkv, double lov, double upv) {
    if (o->flips && !rt->flipstop && usimplex_hasupper(bkv) && st != LRX_SK_SUPBAS &&
        (rt->slope <= o->infeas || V <= rt->window)) {
      const int32_t h = n - ++rt->back;
      const double D = (upv - lov) * std::fabs(a);
      cl->index[h] = v, cl->v[h] = V, cl->w[h] = W, cl->d[h] = D;
      if (V <= rt->window) rt->slope += D;
      if (W < 1e-7 && D > o->infeas - o->tols) {
        rt->flipstop = 1;
        rt->tb = util_fmin(rt->tb, rt->vmin);
      }
      rt->vmin = util_fmin(rt->vmin, V);
      rt->vmax = util_fmax(rt->vmax, V);
    } else {
      const int32_t i = rt->front++;
      cl->index[i] = v, cl->v[i] = V, cl->w[i] = W, cl->d[i] = 0.0;
      if (V < rt->tb) rt->argmin = v;
      rt->tb = util_fmin(rt->tb, V);
    }
    if (W <= util_fmin(rt->tb, rt->vmin)) slotupdate(v, W, std::fabs(a));
  }

  void phase1(int32_t v, double a, const itemdata &it) {
    if (it.st != LRX_SK_BAS) rt->xr1 -= it.x * a;
    if (it.st == LRX_SK_BAS || it.st == LRX_SK_FIX) return;
    const bool big = std::fabs(a) >= o->tolpiv;
    if (it.mark == 1) {
      rt->xr -= a;
      rt->w1 += std::fabs(a);
    } else if (it.mark == 2) {
      rt->xr += a;
      rt->w1 += std::fabs(a);
    }
    if (!o->allcand && boxed(it.bk)) return;
    const double h = o->harris, d = it.d;
    double V = 0.0, W = 0.0, D = std::fabs(a);
    bool ok = false;
    if (it.st == LRX_SK_LOW) {
      if (it.mark == 0 && a >= o->tolpiv) {
        V = (h + d) / a;
        if (d > 0.0)
          W = d / a;
        else
          V = std::fmax(V, 0.0), W = 0.0;
        ok = true;
      } else if (it.mark != 0 && a <= -o->tolpiv) {
        V = (d - h) / a, W = d / a, ok = true;
      }
    } else if (it.st == LRX_SK_UPR) {
      if (it.mark == 0 && a <= -o->tolpiv) {
        V = (d - h) / a;
        if (d < 0.0)
          W = d / a;
        else
          V = std::fmax(V, 0.0), W = 0.0;
        ok = true;
      } else if (it.mark != 0 && a >= o->tolpiv) {
        V = (h + d) / a, W = d / a, ok = true;
      }
    } else if (it.st == LRX_SK_SUPBAS && big) {
      if ((it.mark == 1 && a < 0.0) || (it.mark == 2 && a > 0.0)) {
        V = W = std::fmax(0.0, d / a), D = 2.0 * std::fabs(a), ok = true;
      } else if (it.mark == 0) {
        V = W = 0.0, D = std::fabs(a), ok = true;
      }
    }
    if (!ok) return;
    rt->vmin = util_fmin(rt->vmin, V);
    rt->vmax = util_fmax(rt->vmax, V);
    if (o->allcand && !(W <= rt->vmin)) return;
    const int32_t k = n - ++rt->back;
    cl->index[k] = v, cl->v[k] = V, cl->w[k] = W, cl->d[k] = o->allcand ? 0.0 : D;
  }
};

// The randomized scan over c entries at offset base with bound T. Returns
// the chosen entry's place or -1.
int32_t randomscan(simstat *stat, const dsimplex_lp *lp, const dsimplex_ratiolist *cl, int32_t base, int32_t c,
                   double T, const dsimplex_svec *rho, const dsimplex_svec *alpha) {
  if (c <= 0) return -1;
  const int32_t m = lp->m;
  int32_t p0 = (int32_t)std::floor(c * usimplex_rand(&stat->seed));
  if (p0 > c - 1) p0 = c - 1;
  if (p0 < 0) p0 = 0;
  const bool fwd = usimplex_rand(&stat->seed) < 0.5;
  int32_t best = -1, largest = -1;
  double nzbest = m, abest = 0.0, amax = -1.0;
  for (int32_t s = 0; s < c; s++) {
    int32_t k = fwd ? p0 + s : p0 - s;
    if (k >= c) k -= c;
    if (k < 0) k += c;
    const int32_t e = base + k;
    if (cl->w[e] > T) continue;
    const int32_t v = cl->index[e];
    int32_t nz = 1;
    if (v >= m) spmat_getveclen(lp->a, v - m, &nz);
    const double a = pivmag(m, v, rho, alpha);
    const double sc = 0.2 * nz / nzbest + 0.8 * abest / a;
    if (best < 0 || sc * (1.0 + usimplex_rand(&stat->seed) / 0.1) < 5.0) {
      best = e;
      nzbest = nz > 0 ? nz : 1;
      abest = a;
    }
    if (a > amax) amax = a, largest = e;
  }
  if (best < 0) return -1;
  const double q = abest > 0.0 ? amax / abest : 1.0;
  if (q > 2.0 || (abest < 0.001 && q > 1.1)) return largest;
  return best;
}

void take(dsimplex_ratio *rt, const dsimplex_ratiolist *cl, int32_t e) {
  rt->entering = cl->index[e];
  rt->theta = std::fmax(cl->w[e], 0.0);
}

void swapentry(dsimplex_ratiolist *cl, int32_t p, int32_t q) {
  std::swap(cl->index[p], cl->index[q]);
  std::swap(cl->v[p], cl->v[q]);
  std::swap(cl->w[p], cl->w[q]);
  std::swap(cl->d[p], cl->d[q]);
}

// Turns the entries [first, last) so that the one at mid comes first.
void rotateentries(dsimplex_ratiolist *cl, int32_t first, int32_t mid, int32_t last) {
  std::rotate(cl->index + first, cl->index + mid, cl->index + last);
  std::rotate(cl->v + first, cl->v + mid, cl->v + last);
  std::rotate(cl->w + first, cl->w + mid, cl->w + last);
  std::rotate(cl->d + first, cl->d + mid, cl->d + last);
}

bool unstable2(double a, double g) {
  return (a < 1e-4 && g / a > 5) || (a < 0.001 && g / a > 10) || (a < 1 && g / a > 50) || (a < 10 && g / a > 1000);
}

bool unstable1(double a, double g) {
  return (a < 0.001 && g / a > 3) || (a < 0.01 && g / a > 5) || (a < 1 && g / a > 50) ||
         (a < 10 && g / a > 1000) || (a < 100 && g / a > 5);
}

double prefthreshold(const dsimplex_ratioopts *o) { return o->badevents > 0 ? 10.0 * o->badevents : 0.1; }

}  // namespace

void dsimplex_minratioslack(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp,
                            const int32_t *markc, int32_t solsta, const dsimplex_svec *rho, dsimplex_ratio *rt,
                            const dsimplex_ratioopts *o, dsimplex_ratiolist *cl) {
  const double start = dsimplex_clockstart(sys, par);
  const int32_t m = lp->m;
  if (solsta != 0 && solsta != 3) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown solsta in minratio\n");
  rt->q1 = rt->q2 = rt->xr1 = rt->w1 = 0.0;
  if (solsta == 3 && o->shift) rt->xr -= usimplex_sparsedot(rho->idx, rho->marks, rho->val, rho->count, m, o->f);
  rt->tb = rt->vmin = DBL_MAX;
  rt->slotw[0] = rt->slotw[1] = DBL_MAX;
  rt->slotkey[0] = rt->slotkey[1] = 0.0;
  rt->slotmag[0] = rt->slotmag[1] = 0.0;
  rt->vmax = 0.0;
  rt->slope = o->tolx;
  rt->entering = rt->argmin = rt->slot[0] = rt->slot[1] = m + lp->n;
  rt->window = util_fmax(10.0 * rt->theta, 1e-5);
  rt->front = rt->back = 0;
  rt->flipstop = 0;
  rt->nflip = 0;
  rt->flipbase = lp->n;
  classifier c{sys, stat, o, rt, cl, lp->n, prefthreshold(o)};
  const bool dense = rho->count == m || 10 * (int64_t)rho->count >= 3 * (int64_t)m;
  if (solsta == 3) {
    c.pass2(0, m, dense, rho->idx, rho->count, rho->val, true, rt->q1, lp->bkc, lp->blc, lp->buc, lp->skc, lp->xc,
            lp->dc);
  } else {
    auto one = [&](int32_t i) {
      const double a = -rho->val[i];
      if (a == 0.0) return;
      rt->q1 += a * a;
      c.phase1(i, a, item(lp, markc, nullptr, i));
    };
    if (dense) {
      for (int32_t i = 0; i < m; i++) one(i);
    } else {
      for (int32_t k = 0; k < rho->count; k++) one(rho->idx[k]);
    }
  }
  if (solsta == 0) rt->tb = DBL_MAX, rt->front = 0, rt->argmin = m + lp->n;
  dsimplex_charge(sys, par, stat, TIMER_SLACKPASS, start);
}

void dsimplex_minratioflip(sysenv *sys, simstat *stat, const dsimplex_lp *lp, dsimplex_ratio *rt, double J,
                           const dsimplex_ratioopts *o, const dsimplex_svec *rho, const dsimplex_svec *alpha,
                           dsimplex_ratiolist *cl) {
  const int32_t m = lp->m, n = lp->n, H = n - rt->back;
  const double prev = rt->theta;
  rt->entering = m + n;
  rt->nflip = 0;
  rt->flipbase = H;
  rt->theta = DBL_MAX;
  int32_t choice = -1;  // entry of the grouping choice
  double finalbound = DBL_MAX;
  if (rt->back > 0 && (rt->front == 0 || rt->tb >= rt->vmin)) {
    double slope = J, g = 0.0, step = prev;
    int32_t passed = 0, nc = 0;
    const double cutoff = rt->front == 0 ? DBL_MAX : rt->tb;
    usimplex_dualratioclusters(sys, stat, m, 0, rt->back, cl->v + H, o->tolx, 0.001, rt->vmin, 0.0, cutoff,
                               cl->w + H, rho->val, alpha->val, cl->index + H, cl->d + H, &slope, &g, &step, &passed,
                               &nc, cl->groups, cl->groups + n);
    if (nc > 0) rt->nflip = passed;
    if (nc > 0 && step < DBL_MAX) {
      finalbound = step;
      const int32_t *starts = cl->groups, *ends = cl->groups + n;
      int32_t lead = H + starts[nc - 1];
      double a = pivmag(m, cl->index[lead], rho, alpha);
      if (unstable2(a, g)) {
        for (int32_t grp = nc - 2; grp >= 0; grp--) {
          const int32_t l2 = H + starts[grp];
          const double a2 = pivmag(m, cl->index[l2], rho, alpha);
          if (unstable2(a2, g)) continue;
          // Groups from grp on no longer flip; members of grp with a smaller
          // ratio than its leader's do.
          int32_t at = H + starts[grp];
          int32_t leadpos = l2;
          const double wacc = cl->w[l2];
          for (int32_t e = H + starts[grp]; e < H + ends[grp]; e++) {
            if (e == leadpos || !(cl->w[e] < wacc)) continue;
            if (at == leadpos) leadpos = e;
            swapentry(cl, e, at);
            at++;
          }
          rt->nflip = at - H;
          lead = leadpos;
          a = a2;
          break;
        }
        choice = lead;
      } else {
        choice = lead;
        double rem = slope;
        if (cl->d[lead] < rem - o->tolx) {
          const int32_t gs = H + starts[nc - 1], ge = H + ends[nc - 1], sz = ge - gs;
          const int32_t r0 = gs + (int32_t)util_fmin(std::floor(sz * usimplex_rand(&stat->seed)), sz - 1);
          // The walk starts at r0 and wraps round: turn the group so that it
          // runs from gs to ge. A member moved to the flip list then trades
          // places with one the walk has already seen, never with one still
          // ahead of it.
          rotateentries(cl, gs, r0, ge);
          lead = lead >= r0 ? lead - (r0 - gs) : lead + (ge - r0);
          choice = lead;
          int32_t at = H + rt->nflip;
          for (int32_t e = gs; e < ge; e++) {
            const double ae = pivmag(m, cl->index[e], rho, alpha);
            if (!unstable2(ae, g) && cl->d[e] >= rem - o->tolx) {
              choice = e;
              break;
            }
            if (e != lead && rem - cl->d[e] > -o->tolx) {
              rem -= cl->d[e];
              if (choice == at) choice = e;
              if (lead == at) lead = e;
              swapentry(cl, e, at);
              at++;
              rt->nflip++;
            }
          }
        }
      }
      if (choice >= 0) take(rt, cl, choice);
    }
  }
  if (rt->front > 0) {
    if (!(choice >= 0 && rt->theta > rt->tb)) {
      const double T = choice >= 0 ? util_fmax(util_fmin(finalbound, rt->tb), 1e-18) : util_fmax(rt->tb, 1e-18);
      const int32_t f = randomscan(stat, lp, cl, 0, rt->front, T, rho, alpha);
      if (f >= 0 && choice >= 0) {
        const int32_t q = cl->index[choice];
        const double r1 = usimplex_rand(&stat->seed), r2 = usimplex_rand(&stat->seed);
        if (!(pivmag(m, q, rho, alpha) * (1.0 + r1) > pivmag(m, cl->index[f], rho, alpha) * (1.0 + r2)))
          take(rt, cl, f);
        else
          take(rt, cl, choice);
      } else if (f >= 0) {
        take(rt, cl, f);
      }
    }
  }
  // Only variables that the step carries past zero are flipped: a listed
  // flip whose ratio lies beyond the chosen step would end on the wrong side.
  if (rt->entering < m + n) {
    int32_t kept = 0;
    for (int32_t k = 0; k < rt->nflip; k++) {
      const int32_t e = H + k;
      if (cl->index[e] == rt->entering || cl->w[e] > rt->theta) continue;
      swapentry(cl, e, H + kept);
      kept++;
    }
    rt->nflip = kept;
  }
}

void dsimplex_minratio(sysenv *sys, const simparam *par, simstat *stat, const dsimplex_lp *lp, const int32_t *markx,
                       int32_t solsta, const dsimplex_svec *rho, const dsimplex_svec *alpha, int32_t leaving,
                       int32_t lea_on_low, dsimplex_ratio *rt, const dsimplex_ratioopts *o, dsimplex_ratiolist *cl) {
  const double start = dsimplex_clockstart(sys, par);
  const int32_t m = lp->m, n = lp->n;
  if (solsta != 0 && solsta != 3) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown solsta in minratio\n");
  classifier c{sys, stat, o, rt, cl, n, prefthreshold(o)};
  if (solsta == 3)
    for (int32_t s = 0; s < 2; s++)
      if (rt->slot[s] < m + n) rt->slotkey[s] = (10.0 * usimplex_rand(&stat->seed) + 0.5) * rt->slotmag[s];
  const bool dense = !usimplex_sparsepass(alpha->count, n);
  if (solsta == 3) {
    c.pass2(m, n, dense, alpha->idx, alpha->count, alpha->val, false, rt->q2, lp->bkx, lp->blx, lp->bux, lp->skx,
            lp->xx, lp->dx);
  } else {
    auto one = [&](int32_t j) {
      const double a = alpha->val[j];
      if (a == 0.0) return;
      rt->q2 += a * a;
      c.phase1(m + j, a, item(lp, nullptr, markx, m + j));
    };
    if (dense) {
      for (int32_t j = 0; j < n; j++) one(j);
    } else {
      for (int32_t k = 0; k < alpha->count; k++) one(alpha->idx[k]);
    }
  }
  const int32_t none = m + n;
  rt->entering = none;
  if (solsta == 3) {
    rt->nflip = 0;
    rt->flipbase = n - rt->back;
    if (lea_on_low) rt->xr = -rt->xr;
    const itemdata lv = item(lp, nullptr, nullptr, leaving);
    const double rec = lea_on_low ? lv.lo - rt->xr : rt->xr - lv.up;
    const double J = util_fmax(o->tolx, std::fabs(rec));
    const double M = prefthreshold(o);
    bool accepted = false;
    if (rt->slot[0] < none && rt->slotw[0] <= util_fmin(rt->tb, rt->vmin) &&
        (rt->slotmag[0] >= M || rt->slot[1] == none || rt->tb < rt->slotw[1])) {
      const itemdata s1 = item(lp, nullptr, nullptr, rt->slot[0]);
      accepted = !boxed(s1.bk) || s1.up - s1.lo > J - o->tolx;
    }
    if (accepted) {
      if (rt->back > 0 && !rt->flipstop) {
        dsimplex_minratioflip(sys, stat, lp, rt, J, o, rho, alpha, cl);
      } else {
        rt->entering = rt->slot[0];
        rt->theta = rt->slotw[0];
      }
    } else if (rt->back == 0) {
      const int32_t f = randomscan(stat, lp, cl, 0, rt->front, util_fmax(rt->tb, 1e-18), rho, alpha);
      if (f >= 0) take(rt, cl, f);
    } else if (rt->flipstop) {
      const int32_t H = n - rt->back;
      if (rt->tb < rt->vmin) {
        const int32_t f = randomscan(stat, lp, cl, 0, rt->front, util_fmax(rt->tb, 1e-18), rho, alpha);
        if (f >= 0) take(rt, cl, f);
      } else {
        const double T = util_fmax(rt->vmin, 1e-18);
        const int32_t b = randomscan(stat, lp, cl, H, rt->back, T, rho, alpha);
        const int32_t f = rt->front > 0 ? randomscan(stat, lp, cl, 0, rt->front, T, rho, alpha) : -1;
        if (b >= 0 && f >= 0) {
          const double r1 = usimplex_rand(&stat->seed), r2 = usimplex_rand(&stat->seed);
          const double ab = pivmag(m, cl->index[b], rho, alpha), af = pivmag(m, cl->index[f], rho, alpha);
          take(rt, cl, ab * (1.0 + r1 / 0.05) > af * (1.0 + r2 / 0.05) ? b : f);
        } else if (b >= 0) {
          take(rt, cl, b);
        } else if (f >= 0) {
          take(rt, cl, f);
        }
      }
    } else {
      dsimplex_minratioflip(sys, stat, lp, rt, J, o, rho, alpha, cl);
    }
  } else {
    if (lea_on_low) rt->xr = -rt->xr, rt->xr1 = -rt->xr1;
    const int32_t H = n - rt->back;
    rt->nflip = 0;
    rt->flipbase = H;
    if (rt->back > 0) {
      if (o->allcand) {
        SYSENV_ASSERT(sys, rt->front == 0);
        const int32_t b = randomscan(stat, lp, cl, H, rt->back, util_fmax(rt->vmin, 1e-18), rho, alpha);
        if (b >= 0) take(rt, cl, b);
      } else {
        double slope = std::fabs(rt->xr), g = 0.0, step = rt->theta;
        int32_t passed = 0, nc = 0;
        rt->theta = DBL_MAX;
        usimplex_dualratioclusters(sys, stat, m, 0, rt->back, cl->v + H, o->tolx, 0.001, rt->vmin, 0.0, rt->vmax,
                                   cl->w + H, rho->val, alpha->val, cl->index + H, cl->d + H, &slope, &g, &step,
                                   &passed, &nc, cl->groups, cl->groups + n);
        if (nc > 0) {
          rt->nflip = passed;
          const int32_t *starts = cl->groups;
          const int32_t lead = H + starts[nc - 1];
          if (step < DBL_MAX && !unstable1(pivmag(m, cl->index[lead], rho, alpha), g)) {
            take(rt, cl, lead);
          } else if (rt->nflip != 0) {
            for (int32_t grp = nc - 1; grp >= 0; grp--) {
              const int32_t l2 = H + starts[grp];
              if (!unstable1(pivmag(m, cl->index[l2], rho, alpha), g)) {
                take(rt, cl, l2);
                break;
              }
            }
          }
        }
        if (rt->entering == none) rt->theta = step;
      }
    }
  }
  dsimplex_charge(sys, par, stat, TIMER_COLPASS, start);
}

int32_t dsimplex_checkinfeascert(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const double *blc,
                                 const double *buc, double tols, const int32_t *bkx, const double *blx,
                                 const double *bux, const int32_t *skc, const int32_t *skx, const int32_t *head,
                                 const dsimplex_svec *rho, const dsimplex_svec *alpha, int32_t dir, int32_t r,
                                 int32_t shift) {
  const double t = 10.0 * tols, h = dir == 1 ? 1.0 : -1.0;
  const int32_t lv = head[r];
  double o = 0.0;
  bool fail = false;
  // An entry of the wrong sign within the tolerance counts at the bound on
  // its other side when the item has one: the ray's bound-weighted sum is
  // then the least the item can give (a box the bound tightening made
  // counts whole, not at the bound the item happens to sit on).
  auto judge = [&](int32_t st, int32_t bk, double l, double u, double v) {
    if (st == LRX_SK_LOW) {
      if (v < -t) fail = true;
      o += v < 0.0 && usimplex_hasupper(bk) ? v * u : v * l;
    } else if (st == LRX_SK_UPR) {
      if (v > t) fail = true;
      o += v > 0.0 && usimplex_haslower(bk) ? v * l : v * u;
    } else if (st == LRX_SK_SUPBAS) {
      if (std::fabs(v) > t) fail = true;
      if (v > 0.0 && usimplex_haslower(bk)) o += v * l;
      if (v < 0.0 && usimplex_hasupper(bk)) o += v * u;
    } else if (st == LRX_SK_BAS || st == LRX_SK_FIX) {
      if (bk == LRX_BK_LO) {
        if (v < -t) fail = true;
        if (v > 0.0) o += v * l;
      } else if (bk == LRX_BK_UP) {
        if (v > t) fail = true;
        if (v < 0.0) o += v * u;
      } else if (bk == LRX_BK_FR) {
        if (std::fabs(v) > t) fail = true;
      } else {
        if (v > 0.0) o += v * l;
        if (v < 0.0) o += v * u;
      }
    }
  };
  auto logical = [&](int32_t i) {
    const double v = rho->val[i];
    if (bkc[i] == LRX_BK_FX)
      o += v * blc[i];
    else
      judge(skc[i], bkc[i], blc[i], buc[i], v);
  };
  if (rho->count == m) {
    for (int32_t i = 0; i < m && !fail; i++) logical(i);
  } else {
    for (int32_t k = 0; k < rho->count && !fail; k++) logical(rho->idx[k]);
  }
  auto structural = [&](int32_t j) {
    if (m + j == lv) return;
    judge(skx[j], bkx[j], blx[j], bux[j], -alpha->val[j]);
  };
  if (!usimplex_sparsepass(alpha->count, n)) {
    for (int32_t j = 0; j < n && !fail; j++) structural(j);
  } else {
    for (int32_t k = 0; k < alpha->count && !fail; k++) structural(alpha->idx[k]);
  }
  // The leaving structural is basic and outside the pivot row: its own
  // coefficient is h.
  if (!fail && lv >= m) judge(LRX_SK_BAS, bkx[lv - m], blx[lv - m], bux[lv - m], h);
  if (!fail && shift) {
    for (int32_t j = 0; j < n; j++)
      if (bkx[j] == LRX_BK_FX && skx[j] == LRX_SK_FIX) o += -spmat_dotvec(a, j, rho->val) * blx[j];
  }
  return fail || !(o > 0.0) ? 2 : 0;
}

void dsimplex_leavingstep(int32_t m, int32_t n, int32_t solsta, const double *dc, const double *dx,
                          const int32_t *head, double tols, int32_t lea_on_low, int32_t r, double *theta,
                          int32_t *entering, double *newd, int32_t *pivot, int32_t costtest) {
  const int32_t v = head[r];
  const double d = v < m ? dc[v] : dx[v - m];
  const bool has = *entering >= 0 && *entering < m + n;
  const bool test = solsta == 3 ? costtest != 0 : (costtest != 0 || !has);
  if (test) {
    const bool right = lea_on_low ? d <= tols : d >= -tols;
    if (!has || (std::fabs(d) <= *theta && right)) {
      *theta = std::fabs(d);
      *entering = m + n;
      *newd = 0.0;
      *pivot = 0;
      return;
    }
  }
  *pivot = has ? 1 : 0;
  *newd = lea_on_low ? d + *theta : d - *theta;
}

void dsimplex_ftranentering(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                            dsimplex_svec *spike, dsimplex_svec *scratch, dsimplex_svec *result, int32_t q, ludat *lu,
                            int32_t lonly, int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  const double start = dsimplex_clockstart(sys, par);
  SYSENV_ASSERT(sys, q >= 0 && q < m + n);
  SYSENV_ASSERT(sys, spike->marks != nullptr);
  spike->count = 0;
  if (q < m) {
    spike->val[q] = -1.0;
    spike->idx[spike->count++] = q;
    spike->marks[q] = 1;
  } else {
    const int32_t j = q - m;
    for (int64_t e = a->beg[j]; e < a->end[j]; e++) {
      const int32_t i = a->sub[e];
      if (!spike->marks[i]) {
        spike->marks[i] = 1;
        spike->idx[spike->count++] = i;
        spike->val[i] = a->val[e];
      } else {
        spike->val[i] += a->val[e];
      }
    }
  }
  const int64_t il = isize < 2 * (int64_t)m ? isize : 2 * (int64_t)m;
  const int64_t dl = dsize < m ? dsize : m;
  SYSENV_ASSERT(sys, lufslv_ftransparsel(lu, &spike->count, spike->val, spike->idx, spike->marks, il, iwork, dl,
                                         dwork) == 0);
  if (lonly) {
    for (int32_t k = 0; k < spike->count; k++) spike->marks[spike->idx[k]] = 0;
    bigint_adduint64(&stat->work[DSIMPLEX_WORK_SOLVES], (uint64_t)spike->count);
    dsimplex_charge(sys, par, stat, TIMER_FTRAN, start);
    return;
  }
  scratch->count = spike->count;
  for (int32_t k = 0; k < spike->count; k++) {
    const int32_t i = spike->idx[k];
    scratch->idx[k] = i;
    scratch->val[i] = spike->val[i];
    spike->marks[i] = 0;
  }
  int32_t onz = 0;
  SYSENV_ASSERT(sys, lufslv_ftransparseu(lu, scratch->count, scratch->val, scratch->idx, &onz, result->val, 1e-18,
                                         result->idx, isize, iwork, m, scratch->marks) == 0);
  // The U solve consumed the copy: its values are zero again.
  scratch->count = 0;
  result->count = onz;
  for (int32_t k = 0; k < onz; k++) result->marks[result->idx[k]] = 1;
  bigint_adduint64(&stat->work[DSIMPLEX_WORK_SOLVES], (uint64_t)onz);
  dsimplex_charge(sys, par, stat, TIMER_FTRAN, start);
}
