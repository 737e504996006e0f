// Row aggregation and the relaxation of a row to a 0/1 knapsack for the
// knapsack cover separator.
#include <cmath>

#include "cmio/lrxiconnum.h"
#include "cmio/mioutil.h"
#include "cmio/separator_knapsack.h"
#include "cmio/var.h"
#include "cmio/vb.h"

namespace {

bool finite(const sepknapsack_work *w, double v) { return std::fabs(v) < w->inf; }

// Multiplies a score by f when it is finite.
void decay(const sepknapsack_work *w, double *v, double f) {
  // An infinite score has to stay infinite: 0.9 times w->inf would drop below the limit and pass
  // as finite from then on.
  if (finite(w, *v)) *v *= f;
}

// The mark keeps the list free of duplicates, so the list needs room for at most one entry per
// index and names exactly the marks a later reset has to touch.
void mark(int32_t *marks, int32_t *list, int32_t *count, int32_t k) {
  if (marks[k]) return;
  marks[k] = 1;
  list[(*count)++] = k;
}

// The bound of a row side as the right-hand side of a less-or-equal row.
double siderhs(const lrxicon *r, int32_t side) { return side == 0 ? r->ub : -r->lb; }

bool sidemissing(const sepknapsack_work *w, const lrxicon *r, int32_t side) {
  return side == 0 ? r->ub >= w->inf : r->lb <= -w->inf;
}

// Tie-break of two candidate variables with equal distance: 1 when a wins.
bool varwins(const sepknapsack_work *w, int32_t a, int32_t b) {
  // With usagetie the variable eliminated less often wins. Equal counts, or usagetie off, leave
  // the choice to the random key.
  if (w->usagetie && w->elimcount[a] != w->elimcount[b]) return w->elimcount[a] < w->elimcount[b];
  return w->randkey[a] > w->randkey[b];
}

}  // namespace

// Callers rely on the grouping alone: non-binaries in front, binaries behind, so a scan from
// either end can stop at the first member of the other group. The order inside a group is not to
// be relied on.
void lrxicon_sortbinarieslast(const sepknapsack_work *w, int32_t *list, int32_t len) {
  mioutil_heapsort(
      len, [&](int32_t i, int32_t j) { return w->binary[list[j]] - w->binary[list[i]]; },
      [&](int32_t i, int32_t j) {
        const int32_t t = list[i];
        list[i] = list[j];
        list[j] = t;
      },
      nullptr);
}

// Prefers the binary with the smallest point distance and falls back to the non-binary with the
// largest bound distance, or goes straight to the latter under nonbinonly. Each scan weighs at
// most 100 candidates. Returns -1 when no untried variable with a nonzero coefficient turns up.
int32_t lrxicon_pickaggrvar(sepknapsack_work *w) {
  if (!w->ordered) {
    lrxicon_sortbinarieslast(w, w->aggrlist, w->aggrlen);
    w->ordered = 1;
  }
  const double *bd = w->bounddist, *pd = w->pointdist;
  auto candidate = [&](int32_t j) { return w->aggr[j] != 0 && !w->triedmark[j]; };
  int32_t best = -1;
  if (!w->nonbinonly) {
    int32_t seen = 0;
    for (int32_t k = w->aggrlen - 1; k >= 0 && seen < 100; k--) {
      const int32_t j = w->aggrlist[k];
      // The list is grouped, so the first non-binary seen from the back ends the binaries.
      if (!w->binary[j]) break;
      if (!candidate(j)) continue;
      seen++;
      if (best < 0 || pd[j] < pd[best] || (pd[j] == pd[best] && varwins(w, j, best))) best = j;
    }
    if (best >= 0) return best;
  }
  int32_t seen = 0;
  for (int32_t k = 0; k < w->aggrlen && seen < 100; k++) {
    const int32_t j = w->aggrlist[k];
    if (w->binary[j]) break;
    if (!candidate(j)) continue;
    seen++;
    if (best < 0 || bd[j] > bd[best] || (bd[j] == bd[best] && varwins(w, j, best))) best = j;
  }
  return best;
}

namespace {

// Adds N times a row side to the aggregated row.
void addside(sepknapsack_work *w, const lrxicon *r, int32_t side, double mult) {
  // Side 1 turns row >= lb into -row <= -lb. With mult 3 and lb 2, a coefficient 5 adds -15 and
  // the right side changes by -6. A negative mult would flip the inequality, so callers pass 1 or
  // an absolute ratio.
  const double sign = side == 0 ? 1 : -1;
  for (int32_t e = 0; e < r->len; e++) {
    const int32_t j = r->var[e];
    // The first touch zeroes the coefficient, so a stale value from an earlier row does no harm.
    if (!w->aggrmark[j]) {
      w->aggrmark[j] = 1;
      w->aggr[j] = 0;
      w->aggrlist[w->aggrlen++] = j;
      // A binary appended at the end keeps the grouping; a non-binary breaks it and makes the next
      // pick sort again.
      if (!w->binary[j]) w->ordered = 0;
    }
    w->aggr[j] += mult * sign * r->val[e];
  }
  w->aggrrhs += mult * siderhs(r, side);
}

// The row side of j's column to add, or -1; its slot in *slot and the
// multiplier in *mult.
int32_t pickrow(sepknapsack_work *w, int32_t j, int32_t *slot, double *mult) {
  const var *v = w->p->vars[j];
  const double c = w->aggr[j];
  const int32_t m = w->rows;
  int32_t best = -1, compared = 0;
  for (int32_t k = 0; k < v->collen && k < 1000 && compared < 500; k++) {
    const int32_t r = v->colcon[k];
    const double a = v->colval[k];
    if (a == 0) continue;
    const bool same = (c > 0) == (a > 0);
    // Without addtight the side is chosen so that the coefficient cancels: c = 6 and a = 2 take
    // side 1 with multiplier 3, and 6 - 3 * 2 = 0. With addtight the multiplier stays 1 and
    // nothing is cancelled.
    const int32_t side = w->addtight ? (same ? 0 : 1) : (same ? 1 : 0);
    const lrxicon *row = w->p->cons[r];
    // Slots 0 to m - 1 are the upper sides and m to 2m - 1 the lower sides. Use of either side
    // rules out the whole row.
    if (sidemissing(w, row, side) || w->usedmark[r] || w->usedmark[m + r]) continue;
    const int32_t sl = side == 0 ? r : m + r;
    const double n = std::fabs(c / a);
    if (w->addtight) {
      const double s = w->slackscore[sl];
      // The slack is taken relative to its size once that exceeds 1. The negated test also turns
      // away NaN.
      if (!(s / std::fmax(std::fabs(s), 1.0) >= -w->tol)) continue;
    } else if (n < w->multmax / 10000 || n > w->multmin * 10000) {
      continue;
    }
    compared++;
    bool better = best < 0;
    if (!better) {
      const int32_t b = best, rb = b % m, rs = r;
      const double d1 = w->dualscore[sl], d0 = w->dualscore[b];
      const int32_t u1 = w->usage[sl], u0 = w->usage[b];
      const double f1 = w->fracshare[rs], f0 = w->fracshare[rb];
      // Both orders prefer low usage, a high dual score and a high fracshare, but usagetie puts
      // usage first and the dual score last. A full tie keeps the earlier row.
      if (w->usagetie)
        better = u1 < u0 || (u1 == u0 && (f1 > f0 || (f1 == f0 && d1 > d0)));
      else
        better = d1 > d0 || (d1 == d0 && (u1 < u0 || (u1 == u0 && f1 > f0)));
    }
    if (better) {
      best = sl;
      *mult = w->addtight ? 1 : n;
    }
  }
  *slot = best;
  return best < 0 ? -1 : best % m;
}

}  // namespace

// Performs at most one aggregation. A nonnegative startrow first loads that row side; a negative
// one continues with the row built so far. *added tells whether a row was added, since running out
// of candidates is not an error.
int32_t lrxicon_aggregatestep(sepknapsack_work *w, int32_t startrow, int32_t startside, int32_t *added) {
  *added = 0;
  const int32_t n = w->n, m = w->rows;
  if (startrow >= 0) {
    addside(w, w->p->cons[startrow], startside, 1);
    w->ordered = 0;
  }
  double *bd = w->bounddist, *pd = w->pointdist;
  // The first n entries of both arrays are working values rebuilt on each call, because
  // coefficients change between steps. The second block of n serves positive coefficients and the
  // third negative ones.
  for (int32_t k = 0; k < w->aggrlen; k++) {
    const int32_t j = w->aggrlist[k];
    const double c = w->aggr[j];
    if (c > 0) {
      bd[j] = finite(w, bd[n + j]) ? c * bd[n + j] : bd[n + j];
      pd[j] = pd[n + j];
    } else if (c < 0) {
      bd[j] = finite(w, bd[2 * n + j]) ? -c * bd[2 * n + j] : bd[2 * n + j];
      pd[j] = pd[2 * n + j];
    } else {
      bd[j] = -w->inf;
      pd[j] = w->inf;
    }
  }
  for (int32_t t = 0; t < 10; t++) {
    const int32_t j = lrxicon_pickaggrvar(w);
    if (j < 0) return 0;
    int32_t slot = -1;
    double mult = 1;
    const int32_t r = pickrow(w, j, &slot, &mult);
    if (r < 0) {
      // Without a usable row the variable is marked tried, so the next round picks another one.
      mark(w->triedmark, w->triedlist, &w->numtried, j);
      continue;
    }
    const int32_t side = slot < m ? 0 : 1;
    addside(w, w->p->cons[r], side, mult);
    // The product of multiplier and coefficient can miss c by a rounding error; an exact zero
    // keeps the eliminated variable from being picked again.
    if (!w->addtight) w->aggr[j] = 0;
    mark(w->usedmark, w->usedlist, &w->numused, slot);
    mark(w->elimmark, w->elimlist, &w->numelim, j);
    w->usage[slot]++;
    w->elimcount[j]++;
    // Makes a repeat of this choice less attractive later: positive scores where large wins shrink
    // by 0.9, while point distances, where small wins, grow by 1.1.
    decay(w, &w->dualscore[slot], 0.9);
    decay(w, &w->slackscore[slot], 0.9);
    decay(w, &w->fracshare[r], 0.9);
    decay(w, &bd[n + j], 0.9);
    decay(w, &bd[2 * n + j], 0.9);
    decay(w, &pd[n + j], 1.1);
    decay(w, &pd[2 * n + j], 1.1);
    w->randkey[j] *= 0.9;
    w->multmin = std::fmin(w->multmin, mult);
    w->multmax = std::fmax(w->multmax, mult);
    *added = 1;
    return 0;
  }
  return 0;
}

// Touches listed entries alone, which suffices because anything outside klist already holds zero
// in kcoef, kmark and kcomp; kremove keeps that rule too.
void sepknapsack_clearknapsack(sepknapsack_work *w) {
  for (int32_t k = 0; k < w->klen; k++) {
    const int32_t j = w->klist[k];
    w->kcoef[j] = 0;
    w->kmark[j] = 0;
    w->kcomp[j] = 0;
  }
  w->klen = 0;
}

namespace {

// Repeated variables merge: 2 and then 3 for the same j give one entry with 5.
void kappend(sepknapsack_work *w, int32_t j, double c) {
  if (!w->kmark[j]) {
    w->kmark[j] = 1;
    w->kcoef[j] = 0;
    w->klist[w->klen++] = j;
  }
  w->kcoef[j] += c;
}

// Takes entry k out of the knapsack list: the last entry moves into the gap.
void kremove(sepknapsack_work *w, int32_t k) {
  const int32_t j = w->klist[k];
  w->kcoef[j] = 0;
  w->kmark[j] = 0;
  w->kcomp[j] = 0;
  // This disturbs the order of the list, so loops that remove entries run from the back, where the
  // moved entry has already been visited.
  w->klist[k] = w->klist[--w->klen];
}

// Bounds of an item in knapsack orientation.
double klb(const sepknapsack_work *w, int32_t j) {
  const var *v = w->p->vars[j];
  // Complementing replaces x by 1 - x, which swaps the bounds: a variable fixed at 1 becomes an
  // item fixed at 0.
  return w->kcomp[j] ? 1 - v->ub : v->lb;
}
double kub(const sepknapsack_work *w, int32_t j) {
  const var *v = w->p->vars[j];
  return w->kcomp[j] ? 1 - v->lb : v->ub;
}

}  // namespace

// Replaces non-binaries by bounds that relax the row, a lower one for c > 0 and an upper one for c
// < 0. Returns 0 if a needed bound is infinite; the knapsack is then half converted and has to be
// cleared before reuse.
int32_t lrxicon_substitutebounds(sepknapsack_work *w) {
  const double inf = w->inf;
  const int32_t len = w->klen;  // variables appended here are binary
  for (int32_t k = 0; k < len; k++) {
    const int32_t j = w->klist[k];
    if (w->binary[j]) {
      if (w->kordered) break;
      continue;
    }
    const double c = w->kcoef[j];
    if (c == 0) continue;
    const var *v = w->p->vars[j];
    double value = 0;
    if (c > 0) {
      const vb *e = vb_tightestlb(v, w->x, &value, 1, 1e5);
      if (e && (value >= v->lb || v->lb <= -inf)) {
        // With c = 2, e->d = 1 and e->c = 3, krhs falls by 2 and y gains a coefficient of 6.
        w->krhs -= c * e->d;
        kappend(w, e->y->index, c * e->c);
      } else if (v->lb > -inf) {
        w->krhs -= c * v->lb;
      } else {
        return 0;
      }
    } else {
      const vb *e = vb_tightestub(v, w->x, &value, 1, 1e5);
      if (e && (value <= v->ub || v->ub >= inf)) {
        w->krhs -= c * e->d;
        kappend(w, e->y->index, c * e->c);
      } else if (v->ub < inf) {
        w->krhs -= c * v->ub;
      } else {
        return 0;
      }
    }
    // The entry stays in the list with coefficient zero until lrxicon_toknapsack removes it.
    w->kcoef[j] = 0;
  }
  return 1;
}

void lrxicon_scaleintegral(sepknapsack_work *w) {
  int32_t n = 0;
  for (int32_t k = 0; k < w->klen; k++) {
    const double c = w->kcoef[w->klist[k]];
    if (c != 0) w->scratch[n++] = c;
  }
  double f = 1;
  if (!lrxicon_integralscale(w->scratch, n, &f, 10000, 1e-14)) f = 1;
  for (int32_t k = 0; k < w->klen; k++) {
    double &c = w->kcoef[w->klist[k]];
    // Rounding down only weakens the row, since the variables left are nonnegative. Coefficients
    // 0.5 and 1.5 with right side 2.7 scale by 2 to 1, 3 and 5. The small shift keeps 2.9999999999
    // from becoming 2.
    if (c != 0) c = std::floor(f * c + w->eps);
  }
  w->krhs = std::floor(f * w->krhs + w->tol);
}

// An item heavier than the capacity cannot be chosen, so its variable is fixed in the problem
// itself, not just dropped here: at 0, or at 1 when complemented.
int32_t lrxicon_fixoversized(sepknapsack_work *w) {
  const double b = std::floor(w->krhs + w->tol);
  for (int32_t k = w->klen - 1; k >= 0; k--) {
    const int32_t j = w->klist[k];
    if (!(std::floor(w->kcoef[j] + w->eps) > b)) continue;
    var *v = w->p->vars[j];
    int32_t st = 0;
    if (w->kcomp[j]) {
      if (v->lb != 1) st = var_setlb(v, 1);
    } else if (v->ub != 0) {
      st = var_setub(v, 0);
    }
    kremove(w, k);
    if (st) return st;
  }
  return 0;
}

int32_t lrxicon_toknapsack(sepknapsack_work *w, int32_t row, int32_t side, int32_t *success) {
  *success = 0;
  sepknapsack_clearknapsack(w);
  int32_t ordered = 0;
  if (row >= 0) {
    const lrxicon *r = w->p->cons[row];
    const double sign = side == 0 ? 1 : -1;
    for (int32_t e = 0; e < r->len; e++) kappend(w, r->var[e], sign * r->val[e]);
    w->krhs = siderhs(r, side);
  } else {
    for (int32_t k = 0; k < w->aggrlen; k++) kappend(w, w->aggrlist[k], w->aggr[w->aggrlist[k]]);
    w->krhs = w->aggrrhs;
    ordered = w->ordered;
  }
  // A longer unsorted list is left as it is; the substitution then skips binaries one by one
  // instead of stopping at the first.
  if (!ordered && w->klen <= 500) {
    lrxicon_sortbinarieslast(w, w->klist, w->klen);
    ordered = 1;
  }
  w->kordered = ordered;
  if (!lrxicon_substitutebounds(w)) return 0;
  lrxicon_scaleintegral(w);
  for (int32_t k = 0; k < w->klen; k++) {
    const int32_t j = w->klist[k];
    if (w->kcoef[j] < 0) {
      w->kcomp[j] = 1;
      // For c = -3, -3x equals -3 + 3(1 - x), so the weight becomes 3 and the right side rises by
      // 3.
      w->krhs -= w->kcoef[j];
      w->kcoef[j] = -w->kcoef[j];
    }
  }
  for (int32_t k = w->klen - 1; k >= 0; k--) {
    const int32_t j = w->klist[k];
    const double lo = klb(w, j), up = kub(w, j);
    if (w->kcoef[j] == 0) {
      kremove(w, k);
    } else if (lo == up) {
      // An item fixed at 1 uses up capacity before it leaves. The bounds are those after
      // complementing, so this has to follow the loop above.
      if (lo == 1) w->krhs -= w->kcoef[j];
      kremove(w, k);
    }
  }
  const int32_t st = lrxicon_fixoversized(w);
  if (!st) *success = 1;
  return st;
}

int32_t sepknapsack_findknapsack(sepknapsack_work *w, int32_t row, int32_t side, int32_t *cutoff, int32_t *found) {
  *cutoff = 0;
  *found = 0;
  int32_t ok = 0;
  const int32_t st = lrxicon_toknapsack(w, row, side, &ok);
  if (st || !ok) return st;
  const double limit = 2147483647.0;
  const double cap = std::floor(w->krhs + w->tol);
  // With capacity and weights held to this limit, the 64-bit sums below cannot overflow.
  if (!(std::fabs(cap) <= limit)) return 0;
  w->capacity = (int64_t)cap;
  int64_t fixed = 0, total = 0;
  for (int32_t k = 0; k < w->klen; k++) {
    const int32_t j = w->klist[k];
    const double wt = std::floor(w->kcoef[j] + w->eps);
    if (!(std::fabs(wt) <= limit)) return 0;
    w->weight[j] = (int64_t)wt;
    w->point[j] = w->kcomp[j] ? 1 - w->x[j] : w->x[j];
    if (klb(w, j) > 0.5) fixed += w->weight[j];
    if (kub(w, j) > 0.5) total += w->weight[j];
  }
  // If all items fit together, no cover exists.
  if (total <= w->capacity) return 0;
  // Also catches a negative capacity with no items left, where 0 > -1 proves infeasibility.
  if (fixed > w->capacity) {
    *cutoff = 1;
    return 0;
  }
  *found = 1;
  return 0;
}
