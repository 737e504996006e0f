// The knapsack cover separator's driver: scores of variables and row sides,
// the row order, the four rounds over single rows and aggregations, the
// objective row, and the covers with their exact lifting.
#include "cmio/separator_knapsack.h"

#include <cmath>
#include <cstring>

#include "cmio/babjob.h"
#include "cmio/buffer.h"
#include "cmio/cut.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/mioutil.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/vb.h"

// The separator's private data is one word, the state of the random generator; exec hands its
// address to the scoring, so it outlives a single call.
int32_t sepknapsack_init(separator *sep, mem *m) {
  uint32_t *state = nullptr;
  if (MEM_ALLOCARRAY(m, state, 1)) return 1;
  *state = 0;
  sep->data = state;
  return 0;
}

void sepknapsack_free(separator *sep, mem *m) {
  uint32_t *state = static_cast<uint32_t *>(sep->data);
  MEM_FREE(m, state);
  sep->data = nullptr;
}

void sepknapsack_setseed(separator *sep, uint32_t seed) { *static_cast<uint32_t *>(sep->data) = seed; }

namespace {

// One scratch block of the work record: where its pointer lives, its size and kind.
struct block {
  // The address of the record's pointer field, not the block itself: workinit fills the field
  // through it and workfree returns the block through it.
  void **ptr;
  uint64_t bytes;
  int32_t kind;
};

template <typename T>
block blk(T **p, uint64_t count, int32_t kind) {
  return block{reinterpret_cast<void **>(p), count * sizeof(T), kind};
}

// The blocks of a work record, in the order they are taken.
int32_t blocks(sepknapsack_work *w, uint64_t nx, uint64_t ny, block *out) {
  // Arrays of 2 * m entries have two halves, mostly for the row sides: slot i is the upper side of
  // row i, slot m + i its lower side. Arrays of 3 * n entries have three sections per column,
  // where n + j looks towards the lower bound and 2 * n + j towards the upper one.
  const uint64_t n = (uint64_t)w->n, m = (uint64_t)w->rows;
  const block all[] = {
      blk(&w->x, nx, 0),           blk(&w->y, ny, 0),          blk(&w->binary, n, 0),
      blk(&w->bounddist, 3 * n, 0), blk(&w->pointdist, 3 * n, 0), blk(&w->randkey, n, 0),
      blk(&w->elimcount, n, 0),    blk(&w->dualscore, 2 * m, 0), blk(&w->slackscore, 2 * m, 0),
      blk(&w->fracshare, m, 0),    blk(&w->rowlen, m, 0),      blk(&w->open, 2 * m, 0),
      blk(&w->usage, 2 * m, 0),    blk(&w->success, 2 * m, 0), blk(&w->nonbin, m, 0),
      blk(&w->order, m, 0),        blk(&w->aggr, n, 1),        blk(&w->aggrlist, n, 0),
      blk(&w->aggrmark, n, 1),     blk(&w->usedmark, 2 * m, 1), blk(&w->usedlist, 2 * m, 0),
      blk(&w->elimmark, n, 1),     blk(&w->elimlist, n, 0),    blk(&w->triedmark, n, 1),
      blk(&w->triedlist, n, 0),    blk(&w->kcoef, n, 1),       blk(&w->kmark, n, 1),
      blk(&w->kcomp, n, 1),        blk(&w->klist, n, 0),       blk(&w->weight, n, 0),
      blk(&w->point, n, 0),        blk(&w->scratch, n, 0),     blk(&w->cutpos, n, 0),
      blk(&w->setk, n, 0),         blk(&w->setr, n, 0),        blk(&w->setu1, n, 0),
      blk(&w->setu0, n, 0),        blk(&w->sets, n, 0),        blk(&w->setd, n, 0),
      blk(&w->liftorder, n, 0),    blk(&w->down, n, 0),        blk(&w->liftcoef, n, 0),
  };
  const int32_t count = (int32_t)(sizeof all / sizeof all[0]);
  if (out)
    for (int32_t k = 0; k < count; k++) out[k] = all[k];
  return count;
}

// Must stay at least the number of entries in the table of blocks, now 42, because blocks() writes
// them all into the caller's array without a check.
constexpr int32_t maxblocks = 64;

bool fractional(const sepknapsack_work *w, double v) {
  const double s = std::fmax(std::fabs(v), 1.0);
  return v / s > w->tol && (v - 1) / s < -w->tol;
}

}  // namespace

// Returns the blocks in the reverse of the order they were taken. Null pointers are skipped, so a
// record that was only partly filled can be passed too. The sizes are given as 0 because only the
// addresses and kinds are used here.
void sepknapsack_workfree(sepknapsack_work *w) {
  block all[maxblocks];
  const int32_t count = blocks(w, 0, 0, all);
  for (int32_t k = count - 1; k >= 0; k--)
    if (*all[k].ptr) buffer_release(w->m->scratch, all[k].ptr, all[k].kind, __FILE__, __LINE__);
}

int32_t sepknapsack_workinit(sepknapsack_work *w, const set *s, mem *m, prob *p, int32_t nx, int32_t ny) {
  // Has to come before the first block is taken: workfree tells taken blocks from others by their
  // null pointers.
  std::memset(w, 0, sizeof *w);
  w->s = s;
  w->m = m;
  w->p = p;
  w->cutprob = p;
  w->n = p->numvar;
  w->rows = p->numcon;
  w->tol = s->feastol;
  w->eps = 1e-9;
  w->inf = s->infinity;
  w->multmin = w->multmax = 1;
  block all[maxblocks];
  // The relaxation may have more columns or rows than the problem, and its whole solution is
  // written into x and y, so these two take the larger size.
  const int32_t count = blocks(w, (uint64_t)(nx > w->n ? nx : w->n), (uint64_t)(ny > w->rows ? ny : w->rows), all);
  for (int32_t k = 0; k < count; k++) {
    const int32_t st = buffer_get(m->scratch, all[k].ptr, all[k].bytes, all[k].kind, __FILE__, __LINE__);
    if (st) {
      // Whatever was taken before the failure goes back here, so the caller returns without
      // freeing the record.
      sepknapsack_workfree(w);
      return st;
    }
  }
  return 0;
}

void sepknapsack_workscores(sepknapsack_work *w, uint32_t *state) {
  const prob *p = w->p;
  const int32_t n = w->n, m = w->rows;
  const double inf = w->inf, tol = w->tol;
  double *bd = w->bounddist, *pd = w->pointdist;
  for (int32_t j = 0; j < n; j++) {
    const var *v = p->vars[j];
    const double xj = w->x[j];
    w->binary[j] = (v->type == 1 || v->type == 2) && v->lb >= 0 && v->ub <= 1;
    bd[j] = 0;
    pd[j] = 0;
    if (w->binary[j]) {
      // For a binary the point distances carry the information: 0.3 gives 0.3 to the lower side
      // and 0.7 to the upper, while a value at 0 or 1 gives infinity on both. Other columns get
      // -infinity there and use the bound distances instead.
      bd[n + j] = bd[2 * n + j] = inf;
      const bool f = fractional(w, xj);
      pd[n + j] = f ? xj : inf;
      pd[2 * n + j] = f ? 1 - xj : inf;
    } else {
      pd[n + j] = pd[2 * n + j] = -inf;
      double value = 0;
      vb_tightestlb(v, w->x, &value, 1, 1e5);
      const double L = std::fmax(v->lb, value);
      // Infinity stands for a side with neither a finite simple bound nor a variable bound.
      // Otherwise the distance is stored only when the point is off the bound by more than the
      // relative tolerance, and -infinity marks a bound that is tight.
      if (v->lb <= -inf && vb_countlb(v) == 0)
        bd[n + j] = inf;
      else
        bd[n + j] = (xj - L) / std::fmax(std::fmax(std::fabs(L), std::fabs(xj)), 1.0) > tol ? xj - L : -inf;
      vb_tightestub(v, w->x, &value, 1, 1e5);
      const double U = std::fmin(v->ub, value);
      if (v->ub >= inf && vb_countub(v) == 0)
        bd[2 * n + j] = inf;
      else
        bd[2 * n + j] = (xj - U) / std::fmax(std::fmax(std::fabs(U), std::fabs(xj)), 1.0) < -tol ? U - xj : -inf;
    }
    w->randkey[j] = mioutil_uniform(state);
    w->elimcount[j] = 0;
  }
  for (int32_t i = 0; i < m; i++) {
    const lrxicon *r = p->cons[i];
    double a = 0, f = 0;
    int32_t nb = 0, fr = 0, open = 0;
    for (int32_t e = 0; e < r->len; e++) {
      const int32_t j = r->var[e];
      a += r->val[e] * w->x[j];
      f += r->val[e] * r->val[e];
      if (w->binary[j]) {
        nb++;
        fr += fractional(w, w->x[j]);
      } else {
        // Counts a non-binary column when at least one of its two sides is not tight, which is
        // what a distance above -infinity says.
        open += bd[n + j] > -inf || bd[2 * n + j] > -inf;
      }
    }
    f = std::sqrt(f);
    // The floor keeps rows with tiny coefficients from getting huge scaled slacks, and the negated
    // test also catches a NaN norm.
    if (!(f >= 0.1)) f = 0.1;
    // Slack scores are at most 0, with 0 for a tight side: an upper side of 10 at activity 7 and
    // norm 2 scores -1.5. The dual score takes the multiplier's sign that belongs to the side. A
    // side that does not exist has -infinity in both.
    if (r->ub < inf) {
      w->dualscore[i] = std::fmax(0.0, -w->y[i]);
      w->slackscore[i] = -std::fmax(0.0, (r->ub - a) / f);
    } else {
      w->dualscore[i] = w->slackscore[i] = -inf;
    }
    if (r->lb > -inf) {
      w->dualscore[m + i] = std::fmax(0.0, w->y[i]);
      w->slackscore[m + i] = -std::fmax(0.0, (a - r->lb) / f);
    } else {
      w->dualscore[m + i] = w->slackscore[m + i] = -inf;
    }
    // Here the two halves are not row sides: the first holds the number of fractional binaries,
    // the second the number of open non-binary columns. The row comparison adds them up.
    w->open[i] = fr;
    w->open[m + i] = open;
    w->fracshare[i] = (double)fr / (nb > 1 ? nb : 1);
    w->nonbin[i] = r->len - nb;
    w->rowlen[i] = r->len;
    w->usage[i] = w->usage[m + i] = 0;
    w->success[i] = w->success[m + i] = 0;
  }
}

// Positive when row r is to be tried before row s, negative for the reverse, 0 when all keys tie.
// The keys are used lexicographically, and a row counts with the better of its two sides.
int32_t sepknapsack_comparerows(const sepknapsack_work *w, int32_t r, int32_t s) {
  const int32_t m = w->rows;
  auto cmp = [](double a, double b) { return a > b ? 1 : (a < b ? -1 : 0); };
  // Rows with more than 5 entries precede all shorter ones, whatever their duals. Within either
  // group a later key prefers the shorter row, so of lengths 5, 6 and 40 with equal duals and
  // tight sides the order is 6, 40, 5.
  const bool lr = w->rowlen[r] > 5, ls = w->rowlen[s] > 5;
  if (lr != ls) return lr ? 1 : -1;
  int32_t c = cmp(std::fmax(w->dualscore[r], w->dualscore[m + r]), std::fmax(w->dualscore[s], w->dualscore[m + s]));
  if (c) return c;
  const double sr = std::fmax(w->slackscore[r], w->slackscore[m + r]);
  const double ss = std::fmax(w->slackscore[s], w->slackscore[m + s]);
  // The scores are at most 0, so a value within eps of 0 means that the row has a tight side.
  const bool tr = std::fabs(sr) <= w->eps, ts = std::fabs(ss) <= w->eps;
  if (tr != ts) return tr ? 1 : -1;
  if ((c = cmp(w->rowlen[s], w->rowlen[r]))) return c;
  if ((c = cmp(sr, ss))) return c;
  if ((c = cmp(w->open[r] + w->open[m + r], w->open[s] + w->open[m + s]))) return c;
  return cmp(w->fracshare[r], w->fracshare[s]);
}

void sepknapsack_sortrows(sepknapsack_work *w, int32_t *rows, int32_t count) {
  mioutil_heapsort(
      count, [&](int32_t i, int32_t j) { return sepknapsack_comparerows(w, rows[i], rows[j]); },
      [&](int32_t i, int32_t j) {
        const int32_t t = rows[i];
        rows[i] = rows[j];
        rows[j] = t;
      },
      nullptr);
}

namespace {

// A sign of 1 puts the heaviest item first, -1 the lightest. The weights are compared rather than
// subtracted, since a 64-bit difference would not fit the comparator's int result.
void sortbyweight(const int64_t *weights, int32_t *list, int32_t len, int32_t sign) {
  mioutil_heapsort(
      len,
      [&](int32_t i, int32_t j) {
        const int64_t a = weights[list[i]], b = weights[list[j]];
        return sign * ((a > b) - (a < b));
      },
      [&](int32_t i, int32_t j) {
        const int32_t t = list[i];
        list[i] = list[j];
        list[j] = t;
      },
      nullptr);
}

}  // namespace

void sepknapsack_sortdesc(const int64_t *weights, int32_t *list, int32_t len) { sortbyweight(weights, list, len, 1); }
void sepknapsack_sortasc(const int64_t *weights, int32_t *list, int32_t len) { sortbyweight(weights, list, len, -1); }

// Splits the knapsack's items by their point values into setu1 (at 1), setu0 (at 0) and setk (the
// others), then moves items from the front of setk to setr as long as the rest still exceeds the
// capacity. On success setk and setu1 together form a cover.
void sepknapsack_findcover(sepknapsack_work *w, int32_t *nk, int32_t *nr, int32_t *nu1, int64_t *w1, int32_t *nu0,
                           int32_t *found) {
  *nk = *nr = *nu1 = *nu0 = 0;
  *w1 = 0;
  *found = 0;
  int64_t wk = 0;
  const int64_t b = w->capacity;
  for (int32_t k = 0; k < w->klen; k++) {
    const int32_t j = w->klist[k];
    const double v = w->point[j], s = std::fmax(std::fabs(v), 1.0);
    const int64_t g = w->weight[j];
    // An item at 1 joins setu1 only while it fits; one that does not fit falls through to setk. So
    // w1 never exceeds the capacity, which the lifting relies on when it holds these items at 1.
    if ((v - 1) / s >= -w->tol && *w1 + g <= b) {
      w->setu1[(*nu1)++] = j;
      *w1 += g;
    } else if (v / s <= w->tol) {
      w->setu0[(*nu0)++] = j;
    } else {
      w->setk[(*nk)++] = j;
      wk += g;
    }
  }
  // Without items in setk, or when everything fits together, there is no cover and found stays 0.
  if (*nk == 0 || *w1 + wk <= b) return;
  if (*nk > 1) {
    int32_t *list = w->setk;
    auto key = [&](int32_t j) { return (1 - w->point[j]) * (double)w->weight[j] / (double)w->weight[j]; };
    mioutil_heapsort(
        *nk,
        [&](int32_t i, int32_t j) {
          const double a = key(list[i]), c = key(list[j]);
          return (a > c) - (a < c);
        },
        [&](int32_t i, int32_t j) {
          const int32_t t = list[i];
          list[i] = list[j];
          list[j] = t;
        },
        nullptr);
  }
  // The weight that can go while at least capacity + 1 remains. With capacity 10, w1 = 4 and wk =
  // 9 it is 2: an item of weight 2 may leave, since 11 is still too much. As w1 is within the
  // capacity, setk cannot run empty. The loop ends at the first item over the budget, without
  // looking at later ones.
  const int64_t budget = *w1 + wk - b - 1;
  int64_t removed = 0;
  int32_t first = 0;
  while (first < *nk && removed + w->weight[w->setk[first]] <= budget) {
    removed += w->weight[w->setk[first]];
    w->setr[(*nr)++] = w->setk[first++];
  }
  std::memmove(w->setk, w->setk + first, sizeof(int32_t) * (uint64_t)(*nk - first));
  *nk -= first;
  *found = 1;
}

// Exact sequential lifting by dynamic programming. Entry s[k] is the least weight with which the
// cover and the items lifted so far bring the left side to at least k, and h is the current right
// side. Each item in turn gets its coefficient from a search in the table and is then entered into
// it. Only the coefficients of the items in order are written, so the caller presets those of the
// cover to 1. wd must be the total weight of the items marked down.
int32_t sepknapsack_lift(mem *m, const int64_t *weights, int64_t capacity, const int32_t *cover, int32_t ncover,
                         const int32_t *order, int32_t norder, const int32_t *down, int64_t wd, int64_t *coefs,
                         int64_t *tablesize, int64_t *rhs) {
  const int64_t big = INT64_MAX;
  int64_t *s = nullptr;
  int64_t t = ncover;  // last index of the table
  if (BUFFER_GET(m->scratch, s, (uint64_t)(t + 1) * sizeof(int64_t), 0)) return 1;
  // The cover's weights lightest first, then their prefix sums.
  for (int32_t k = 0; k < ncover; k++) s[k + 1] = weights[cover[k]];
  mioutil_heapsort(
      ncover, [&](int32_t i, int32_t j) { return (s[j + 1] > s[i + 1]) - (s[j + 1] < s[i + 1]); },
      [&](int32_t i, int32_t j) {
        const int64_t x = s[i + 1];
        s[i + 1] = s[j + 1];
        s[j + 1] = x;
      },
      nullptr);
  s[0] = 0;
  for (int32_t k = 1; k <= ncover; k++) s[k] += s[k - 1];
  int64_t h = ncover - 1;
  int32_t st = 0;
  for (int32_t q = 0; q < norder && !st; q++) {
    const int32_t j = order[q];
    const int64_t g = weights[j];
    // Capacity left for the table's items once item j is switched to its other value. Lifting up,
    // cover weights 4, 5, 6 and capacity 12 give s = 0, 4, 9, 15 and h = 2; an item of weight 8
    // leaves 4, which reaches 1, so its coefficient is 2 - 1 = 1.
    const int64_t r = down[q] ? capacity - wd + g : capacity - wd - g;
    int64_t a = 0;
    // The item can never be 1 together with the items still held at 1, so any coefficient is valid
    // at this point.
    if (r < 0) {
      a = h > 1 ? h : 1;
    } else {
      // The largest k with s[k] <= r, over s[0..h] lifting up, the whole table down.
      int64_t lo = 0, hi = down[q] ? t : (h < t ? h : t);
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (s[mid] <= r)
          lo = mid;
        else
          hi = mid - 1;
      }
      // Lifting down raises the right side as well. With weights 3, 3, 4, capacity 12 and an item
      // of weight 5 held at 1, h is 2; setting that item to 0 frees all 12, which reaches 3, so
      // its coefficient is 1 and h becomes 3.
      if (down[q]) {
        a = lo - h;
        h = lo;
      } else {
        a = h - lo;
      }
    }
    // Done before the skip for a zero coefficient: the item is no longer held at 1, so its weight
    // is free for the items after it in any case.
    if (down[q]) wd -= g;
    coefs[j] = a;
    if (a <= 0) continue;
    int64_t top = h < t ? h : t;
    // While items are still held at 1, a later down step can raise h, so the table must also cover
    // values beyond the present h. The new entries start as unreachable.
    if (wd > 0) {
      st = buffer_resize(m->scratch, reinterpret_cast<void **>(&s), (uint64_t)(t + a + 1) * sizeof(int64_t), 0);
      if (st) break;
      for (int64_t k = t + 1; k <= t + a; k++) s[k] = big;
      t += a;
      top = t;
    }
    // Runs downwards so that s[k - a] does not yet contain this item, which would otherwise be
    // counted twice. The test for big avoids an overflow of INT64_MAX + g.
    for (int64_t k = top; k >= 1; k--) {
      const int64_t via = k > a ? (s[k - a] == big ? big : s[k - a] + g) : g;
      if (via < s[k]) s[k] = via;
    }
  }
  *tablesize = t + 1;
  *rhs = h;
  if (s) BUFFER_RELEASE(m->scratch, s, 0);
  return st;
}

// Writes the lifted inequality back in the original variables and adds it when its efficacy
// suffices. A row that is too weak is no error: the status is 0 and w->cuts stays unchanged, which
// is how the callers tell the difference.
int32_t sepknapsack_addcut(sepknapsack_work *w, const int64_t *coefs, int64_t rhs) {
  double ub = (double)rhs;
  int32_t count = 0;
  for (int32_t k = 0; k < w->klen; k++) {
    const int32_t j = w->klist[k];
    const double a = (double)coefs[j];
    if (a == 0) continue;
    // A complemented item stands for 1 - x, so its constant moves to the right side: 2(1 - x) + y
    // <= 3 becomes -2x + y <= 1.
    if (w->kcomp[j]) {
      w->scratch[count] = -a;
      ub -= a;
    } else {
      w->scratch[count] = a;
    }
    w->cutpos[count++] = j;
  }
  lrxicon *row = nullptr;
  int32_t st = lrxicon_fromarrays(w->m, w->cutprob, w->scratch, w->cutpos, count, &row, -w->inf, ub);
  if (st) return st;
  if (cut_rowefficacy(row, w->x) >= w->sep->minefficacy) {
    st = separator_addcut(w->sep, w->m, row);
    if (!st) w->cuts++;
  }
  lrxicon_release(w->m, &row);
  return st;
}

// Makes the cover found minimal, divides it into the part with coefficient 1 (sets) and the part
// held at 1 for lifting down (setu1), lifts the remaining items and adds the cut.
int32_t sepknapsack_separatecover(sepknapsack_work *w) {
  int32_t nk = 0, nr = 0, nu1 = 0, nu0 = 0, found = 0;
  int64_t w1 = 0;
  sepknapsack_findcover(w, &nk, &nr, &nu1, &w1, &nu0, &found);
  if (!found) return 0;
  const int64_t b = w->capacity;
  int64_t total = w1;
  for (int32_t k = 0; k < nk; k++) total += w->weight[w->setk[k]];
  int32_t ns = 0;
  for (int32_t k = 0; k < nk; k++) {
    const int32_t j = w->setk[k];
    // Drops an item whose loss still leaves a cover. The total only falls from here on, so an item
    // kept now stays necessary.
    if (total - w->weight[j] > b) {
      total -= w->weight[j];
      w->setr[nr++] = j;
    } else {
      w->sets[ns++] = j;
    }
  }
  sepknapsack_sortdesc(w->weight, w->setu1, nu1);
  // The lightest item is last after the sort; once it cannot be dropped, no heavier one can.
  while (nu1 > 0 && total - w->weight[w->setu1[nu1 - 1]] > b) {
    total -= w->weight[w->setu1[nu1 - 1]];
    w->setr[nr++] = w->setu1[--nu1];
  }
  while (nu1 > 50) w->sets[ns++] = w->setu1[--nu1];
  // The items left in setu1 are held at 1 and use up wd of the capacity; those in sets alone
  // exceed what remains, capacity - wd.
  int64_t wd = 0;
  for (int32_t k = 0; k < nu1; k++) wd += w->weight[w->setu1[k]];
  // Lifting order: R, then D, then the items at 0, each heaviest first.
  sepknapsack_sortdesc(w->weight, w->setr, nr);
  sepknapsack_sortdesc(w->weight, w->setu0, nu0);
  // Keeps the heaviest 1000. The others are not lifted and keep the coefficient 0, which leaves
  // the cut valid.
  if (nu0 > 1000) nu0 = 1000;
  int32_t no = 0;
  for (int32_t k = 0; k < nr; k++) w->down[no] = 0, w->liftorder[no++] = w->setr[k];
  for (int32_t k = 0; k < nu1; k++) w->down[no] = 1, w->liftorder[no++] = w->setu1[k];
  for (int32_t k = 0; k < nu0; k++) w->down[no] = 0, w->liftorder[no++] = w->setu0[k];
  // The array still holds values of the previous knapsack, and the cut is built from the
  // coefficients of all listed items, including those that are not lifted.
  for (int32_t k = 0; k < w->klen; k++) w->liftcoef[w->klist[k]] = 0;
  for (int32_t k = 0; k < ns; k++) w->liftcoef[w->sets[k]] = 1;
  int64_t size = 0, h = 0;
  int32_t st = sepknapsack_lift(w->m, w->weight, b, w->sets, ns, w->liftorder, no, w->down, wd, w->liftcoef, &size, &h);
  if (!st) st = sepknapsack_addcut(w, w->liftcoef, h);
  return st;
}

namespace {

// Resets just the entries named in the lists, so the cost follows the size of the aggregation, not
// n. Whoever sets a mark or a coefficient must therefore list it too.
void clearaggregation(sepknapsack_work *w) {
  for (int32_t k = 0; k < w->aggrlen; k++) {
    w->aggr[w->aggrlist[k]] = 0;
    w->aggrmark[w->aggrlist[k]] = 0;
  }
  w->aggrlen = 0;
  w->aggrrhs = 0;
  w->ordered = 0;
  for (int32_t k = 0; k < w->numused; k++) w->usedmark[w->usedlist[k]] = 0;
  for (int32_t k = 0; k < w->numelim; k++) w->elimmark[w->elimlist[k]] = 0;
  for (int32_t k = 0; k < w->numtried; k++) w->triedmark[w->triedlist[k]] = 0;
  w->numused = w->numelim = w->numtried = 0;
  w->multmin = w->multmax = 1;
}

// A knapsack of a row side or of the aggregated row (row -1), and its cut.
int32_t tryknapsack(sepknapsack_work *w, int32_t row, int32_t side, int32_t *cutoff) {
  // The knapsack is cleared on every path, also after an error or when none was found, so the next
  // attempt starts from empty arrays.
  int32_t found = 0;
  int32_t st = sepknapsack_findknapsack(w, row, side, cutoff, &found);
  if (!st && found) st = sepknapsack_separatecover(w);
  sepknapsack_clearknapsack(w);
  return st;
}

// Success credit after an aggregation step that added cuts: every used side
// when the start row had none before, else the side added last.
void credit(sepknapsack_work *w, int32_t hadcuts) {
  if (hadcuts) {
    if (w->numused > 0) w->success[w->usedlist[w->numused - 1]]++;
  } else {
    for (int32_t k = 0; k < w->numused; k++) w->success[w->usedlist[k]]++;
  }
}

// Aggregation steps after the aggregated row is loaded (or with a start
// row), each followed by a knapsack attempt. *cuts counts the cuts of the
// start row before the steps and grows with them.
int32_t aggregate(sepknapsack_work *w, int32_t startrow, int32_t side, int32_t *rowcuts, int32_t *cutoff) {
  int32_t added = 0, steps = 0;
  int32_t st = lrxicon_aggregatestep(w, startrow, side, &added);
  while (!st && added) {
    steps++;
    const int32_t before = w->cuts;
    st = tryknapsack(w, -1, 0, cutoff);
    if (st || *cutoff) break;
    if (w->cuts > before) {
      credit(w, *rowcuts > 0);
      *rowcuts += w->cuts - before;
    }
    // At most five attempts follow a start row, fewer once the aggregated row has more than 500
    // entries. Later steps pass row -1 to go on from the row already held.
    if (steps >= 5 || w->aggrlen > 500) break;
    st = lrxicon_aggregatestep(w, -1, 0, &added);
  }
  return st;
}

void decayside(sepknapsack_work *w, int32_t slot, int32_t row) {
  // Infinite scores are left alone, because they mark a side that does not exist.
  auto decay = [w](double *v) {
    if (std::fabs(*v) < w->inf) *v *= 0.9;
  };
  decay(&w->dualscore[slot]);
  decay(&w->slackscore[slot]);
  decay(&w->fracshare[row]);
}

// The objective bounded by the dual bound as a less-or-equal row.
int32_t objectiverow(sepknapsack_work *w, int32_t round, double dualobj, int32_t *cutoff) {
  clearaggregation(w);
  for (int32_t j = 0; j < w->n; j++) {
    const double c = w->p->vars[j]->cost;
    if (c == 0) continue;
    // For the objective c x + objconst >= dualobj, moving the terms over gives -c x <= objconst -
    // dualobj.
    w->aggr[j] = -c;
    w->aggrmark[j] = 1;
    w->aggrlist[w->aggrlen++] = j;
  }
  w->aggrrhs = w->p->objconst - dualobj;
  int32_t st = 0, rowcuts = 0;
  // Only the first round tries the row as it stands; later rounds go straight to aggregating it
  // with other rows.
  if (round == 1) {
    const int32_t before = w->cuts;
    st = tryknapsack(w, -1, 0, cutoff);
    rowcuts = w->cuts - before;
  }
  if (!st && !*cutoff) {
    int32_t added = 1;
    for (int32_t step = 0; step < 5 && added && !st && !*cutoff; step++) {
      st = lrxicon_aggregatestep(w, -1, 0, &added);
      if (st || !added) break;
      const int32_t before = w->cuts;
      st = tryknapsack(w, -1, 0, cutoff);
      if (w->cuts > before) {
        credit(w, rowcuts > 0);
        rowcuts += w->cuts - before;
      }
    }
  }
  clearaggregation(w);
  return st;
}

int32_t rounds(sepknapsack_work *w, double dualobj, int32_t *result) {
  const int32_t m = w->rows;
  for (int32_t i = 0; i < m; i++) w->order[i] = i;
  // Sorted once for all four rounds. The decay of the scores during the rounds does not reorder
  // the rows.
  sepknapsack_sortrows(w, w->order, m);
  // The number of rows in succession without a cut that is tolerated: 100 rows give 300, 3000 give
  // 600, 10000 give 1000.
  double lim = 0.2 * m;
  if (lim < 300) lim = 300;
  if (lim > 1000) lim = 1000;
  int32_t cutoff = 0, st = 0;
  for (int32_t round = 1; round <= 4; round++) {
    w->addtight = round == 2;
    w->nonbinonly = round == 3;
    w->usagetie = round == 4;
    const int32_t roundstart = w->cuts;
    int32_t fails = 0;
    bool stop = false;
    // The limit of 700 cuts is tested between rows, so the last row taken may pass it.
    for (int32_t idx = 0; idx < m && !stop && w->cuts < 700; idx++) {
      const int32_t r = w->order[idx];
      if (round == 3 && w->nonbin[r] == 0) continue;
      const lrxicon *row = w->p->cons[r];
      int32_t rowcuts = 0;
      for (int32_t pass = 0; pass < 2; pass++) {
        // Side 0 is the upper side, side 1 the lower. A second pass takes the other side and
        // happens only for an equality row whose first pass gave no cut. At most one of an
        // equality's two dual scores is positive, so the decay after the first pass does not
        // change this comparison.
        int32_t side = w->dualscore[r] >= w->dualscore[m + r] ? 0 : 1;
        if (pass == 1) side = 1 - side;
        const int32_t slot = side == 0 ? r : m + r;
        // A side credited earlier is not started from again. The credit may also come from the
        // aggregation of another row that used this side.
        if (round >= 2 && w->success[slot] > 0) break;
        const int32_t passstart = w->cuts;
        if (round == 1) {
          st = tryknapsack(w, r, side, &cutoff);
          if (st || cutoff) break;
          // The credit goes to the slot of the side that was used, the
          // slot the skip test of the later rounds reads.
          if (w->cuts > passstart) w->success[slot]++;
        }
        w->usage[slot]++;
        decayside(w, slot, r);
        // Tested after the direct attempt of round 1, so the row at which the search stops has
        // still had that attempt.
        if (fails > lim) {
          stop = true;
          break;
        }
        clearaggregation(w);
        // Lists the start side first, so that it shares in the credit when the aggregation yields
        // the row's first cuts.
        w->usedmark[slot] = 1;
        w->usedlist[w->numused++] = slot;
        // Includes cuts of the direct attempt, so that credit() then rewards only the side added
        // last.
        int32_t startcuts = rowcuts + (w->cuts - passstart);
        st = aggregate(w, r, side, &startcuts, &cutoff);
        clearaggregation(w);
        if (st || cutoff) break;
        const int32_t passcuts = w->cuts - passstart;
        rowcuts += passcuts;
        const bool equality = row->lb > -w->inf && row->ub < w->inf && row->lb - row->ub >= -w->eps;
        if (passcuts == 0 && pass == 0 && equality) continue;
        break;
      }
      if (st || cutoff) break;
      if (!stop) fails = rowcuts > 0 ? 0 : fails + 1;
    }
    if (st || cutoff) break;
    // The objective row is a fallback for a round that added nothing.
    if (w->cuts == roundstart && w->cuts < 700) {
      st = objectiverow(w, round, dualobj, &cutoff);
      if (st || cutoff) break;
    }
  }
  if (!st && cutoff) *result = LRXI_SEPARATOR_RES_CUTOFF;
  return st;
}

}  // namespace

int32_t sepknapsack_run(sepknapsack_work *w, separator *sep, double dualobj, int32_t *result) {
  w->sep = sep;
  *result = LRXI_SEPARATOR_RES_EXEC;
  return rounds(w, dualobj, result);
}

int32_t sepknapsack_exec(separator *sep, babjob *job, int32_t *result) {
  *result = LRXI_SEPARATOR_RES_NOEXEC;
  prob *p = job->prob;
  // Runs only while the call counter is at most 10, and not for a problem without variables or
  // rows.
  if (sep->calls > 10 || p->numvar == 0 || p->numcon == 0) return 0;
  opti_relax *r = job->relax;
  sepknapsack_work w;
  int32_t st = sepknapsack_workinit(&w, job->owner->settings, job->mem, p, opti_getnumvar(r), opti_getnumcon(r));
  if (st) return st;
  // Cut rows belong to the MIO problem as every separator's do: the job
  // holds them in its working problem through copies it can drop again.
  w.cutprob = job->owner->problem;
  double dualobj = 0;
  st = opti_getprimalsol(r, w.x);
  if (!st) st = opti_getdualsol(r, w.y);
  if (!st) st = opti_getdualobj(r, &dualobj);
  if (!st) {
    // Needs x and y filled, since the scores and the row activities are computed from them.
    sepknapsack_workscores(&w, static_cast<uint32_t *>(sep->data));
    st = sepknapsack_run(&w, sep, dualobj, result);
  }
  // Reached after failed queries too, so the scratch blocks go back on every path once workinit
  // has succeeded.
  sepknapsack_workfree(&w);
  return st;
}
