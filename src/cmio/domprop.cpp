#include "cmio/domprop.h"

#include <cmath>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/var.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52: the margin of the redundancy test

struct act {
  double minact;
  int32_t mininf;
  double maxact;
  int32_t maxinf;
};

// The residuals without a term of coefficient a whose variable has bounds
// [l, u]: the only infinite contribution may be the term's own.
double resmin(const act &c, double a, double l, double u, double eps, double inf) {
  if (a > eps) return c.mininf == 0 ? c.minact - a * l : (c.mininf == 1 && l == -inf ? c.minact : -inf);
  if (a < -eps) return c.mininf == 0 ? c.minact - a * u : (c.mininf == 1 && u == inf ? c.minact : -inf);
  return 0;
}

double resmax(const act &c, double a, double l, double u, double eps, double inf) {
  if (a > eps) return c.maxinf == 0 ? c.maxact - a * u : (c.maxinf == 1 && u == inf ? c.maxact : inf);
  if (a < -eps) return c.maxinf == 0 ? c.maxact - a * l : (c.maxinf == 1 && l == -inf ? c.maxact : inf);
  return 0;
}

// Whether x is a whole number (the infinities count as whole, NaN does not).
bool integralvalue(double x) {
  if (x == 0 || x == 1) return true;  // the bounds of binaries, the common case
  if (!(std::fabs(x) < 4503599627370496.0)) return x == x;  // from 2^52 on every double is whole
  return (double)(int64_t)x == x;
}

// The bounds a row [rlb, rub] with activities c implies for a term a x, x in
// [l, u]: from the residuals, moved to the 1e-5 grid on the loose side in
// rows of more than one entry, rounded for integers, snapped when closer
// than the bound tolerance.
void implied(const set *s, double a, double l, double u, int32_t integer, double rlb, double rub, const act &c,
             int32_t single, double *plo, double *phi) {
  const double inf = s->infinity, eps = s->boundtol;
  double lo = l, hi = u;
  if (std::fabs(a) > eps) {
    if (rub < inf) {
      const double r = resmin(c, a, l, u, eps, inf);
      if (r > -inf && r < inf) {
        const double t = (rub - r) / a;
        if (a > 0)
          hi = std::fmin(u, t);
        else
          lo = std::fmax(l, t);
      }
    }
    if (rlb > -inf) {
      const double r = resmax(c, a, l, u, eps, inf);
      if (r > -inf && r < inf) {
        const double t = (rlb - r) / a;
        if (a > 0)
          lo = std::fmax(l, t);
        else
          hi = std::fmin(u, t);
      }
    }
  }
  if (!single) {
    if (lo > l) lo = std::fmax(l, 1e-5 * std::floor(lo * 1e5 + 1e-5));
    if (hi < u) hi = std::fmin(u, 1e-5 * std::ceil(hi * 1e5 - 1e-5));
  }
  // Rounding leaves integral bounds that nothing tightened as they are
  // (floor(u + slack) >= u and ceil(l - slack) <= l): it is skipped for them.
  if (integer && !(lo == l && hi == u && integralvalue(l) && integralvalue(u))) {
    const double slack = std::fmax(1e-6, std::fabs(1e-6 / a));
    hi = std::fmin(u, std::floor(hi + slack));
    lo = std::fmax(l, std::ceil(lo - slack));
  }
  if (std::fabs(lo - hi) < eps) lo = hi;
  *plo = lo;
  *phi = hi;
}

// Which implied bounds are worth taking against the old [l, u]: no new bound
// far out beside an infinite one (when limits), and a finite improvement must
// be 5% of the scale or halve the domain (when tests apply: lo < hi).
void accept(double *plo, double *phi, double l, double u, int32_t limits, int32_t tests, double inf) {
  double lo = *plo, hi = *phi;
  if (limits && l == -inf && lo < -1e6) lo = l;
  if (tests && lo < hi && (lo == -inf || l > -inf)) {
    const double sc = std::fmax(1.0, std::fmin(std::fabs(l), u - l));
    const bool take = lo > l + 0.05 * sc || (l > -inf && u < inf && 0.5 * std::fabs(u - l) > std::fabs(lo - hi));
    if (!take) lo = l;
  }
  if (limits && u == inf && hi > 1e6) hi = u;
  if (tests && lo < hi && (hi == inf || u < inf)) {
    const double sc = std::fmax(1.0, std::fmin(std::fabs(u), u - l));
    const bool take = hi < u - 0.05 * sc || (l > -inf && u < inf && 0.5 * std::fabs(u - l) > std::fabs(lo - hi));
    if (!take) hi = u;
  }
  *plo = lo;
  *phi = hi;
}

// Whether the row can tighten nothing at all: its activity range lies within its sides.
int32_t redundant(const lrxicon *r, const act &c, double inf) {
  const double emin = c.mininf > 0 ? -inf : c.minact, emax = c.maxinf > 0 ? inf : c.maxact;
  return emin + kEps >= r->lb && r->ub >= emax - kEps;
}

// Entry k cannot be tightened from either side when every domain of the row
// is at most w wide.
int32_t entryidle(const lrxicon *r, const act &c, double w, int32_t k, double inf) {
  const double ak = std::fabs(r->val[k]);
  const bool up = r->ub >= inf || (c.mininf == 0 && w <= (r->ub - c.minact) / ak);
  const bool lo = r->lb <= -inf || (c.maxinf == 0 && w <= (c.maxact - r->lb) / ak);
  return up && lo;
}

// The number of leading entries of a row sorted by non-increasing |a| that
// can still be tightened; idleness carries to every later entry.
int32_t prefix(const lrxicon *r, const act &c, double w, double inf) {
  const int32_t n = r->len;
  if (n <= 3 || w >= 1e30 || r->order != 1) return n;
  if (entryidle(r, c, w, 0, inf)) return 0;
  if (!entryidle(r, c, w, n / 2, inf)) return n;
  int32_t lo = 0, hi = n / 2;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (entryidle(r, c, w, mid, inf))
      hi = mid;
    else
      lo = mid + 1;
  }
  return entryidle(r, c, w, lo, inf) ? lo : n;
}

act rowact(const lrxicon *r) { return act{r->minact, r->mininf, r->maxact, r->maxinf}; }

void addwork(uint64_t *work, uint64_t n) {
  if (work) *work += n;
}

}  // namespace

double lrxicon_minresidual(const lrxicon *r, const set *s, const var *v, double a) {
  return resmin(rowact(r), a, v->lb, v->ub, s->boundtol, s->infinity);
}

double lrxicon_maxresidual(const lrxicon *r, const set *s, const var *v, double a) {
  return resmax(rowact(r), a, v->lb, v->ub, s->boundtol, s->infinity);
}

namespace {

// Whether entry k, with its variable's own domain [l, u], lies inside the
// row's slack on both sides, so that the implied bounds cannot move it: the
// entry test with the variable's width instead of the row's widest. At the
// edge (a binary in a partition row) the computed implied bound may miss the
// variable's own by the rounding of the residuals, far below the bound
// tolerance while the row's magnitudes stay within 1e5 of the coefficient;
// beyond that a margin above the rounding is asked for. An integer with a
// fractional bound is left to the full step, which rounds that bound.
[[gnu::always_inline]] inline bool entryslack(const lrxicon *r, const act &c, int32_t k, double l, double u,
                                              int32_t integer, double inf) {
  const double a = std::fabs(r->val[k]), w = (u - l) * a;
  const bool hasub = r->ub < inf, haslb = r->lb > -inf;
  if (hasub && (c.mininf != 0 || !(w <= r->ub - c.minact))) return false;
  if (haslb && (c.maxinf != 0 || !(w <= c.maxact - r->lb))) return false;
  const double own = a * (std::fabs(l) + std::fabs(u));
  if (hasub) {
    const double mag = own + std::fabs(c.minact) + std::fabs(r->ub);
    if (mag > 1e5 * a && !(w + 1e-9 * (mag + 1.0) <= r->ub - c.minact)) return false;
  }
  if (haslb) {
    const double mag = own + std::fabs(c.maxact) + std::fabs(r->lb);
    if (mag > 1e5 * a && !(w + 1e-9 * (mag + 1.0) <= c.maxact - r->lb)) return false;
  }
  return !integer || (integralvalue(l) && integralvalue(u));
}

// The bounds row r implies for its entry; inline in the row loop below.
inline void rowbounds(const set *s, lrxicon *r, int32_t entry, double *lo, double *hi, uint64_t *work) {
  const var *v = r->prob->vars[r->var[entry]];
  if (r->len == 1) {
    lrxicon_computeactivities(r);
  }
  implied(s, r->val[entry], v->lb, v->ub, v->type == 1 || v->type == 2, r->lb, r->ub, rowact(r), r->len == 1, lo, hi);
  addwork(work, 7);
}

}  // namespace

void domprop_probrowbounds(const set *s, lrxicon *r, int32_t entry, double *lo, double *hi, uint64_t *work) {
  rowbounds(s, r, entry, lo, hi, work);
}

int32_t domprop_probrowprefix(const lrxicon *r) { return prefix(r, rowact(r), r->maxrange, r->prob->set->infinity); }

int32_t domprop_probentryidle(const lrxicon *r, int32_t entry) {
  return entryidle(r, rowact(r), r->maxrange, entry, r->prob->set->infinity);
}

namespace {

// The row step; counted false compiles it with no work pointer, so that its
// per-entry counting folds away (the library's callers count nothing).
template <bool counted>
int32_t propagaterow(lrxicon *r, const set *s, int32_t *infeasible, int32_t *changes, int32_t stop,
                     uint64_t *work) {
  if constexpr (!counted) work = nullptr;
  *infeasible = 0;
  const double inf = s->infinity, eps = s->boundtol;
  if (redundant(r, rowact(r), inf)) return 0;
  addwork(work, 2);
  const int32_t n = domprop_probrowprefix(r), single = r->len == 1;
  // As in the array engine: a row without slack on a side at the start
  // keeps none, and an entry whose own domain fits in the slack cannot move.
  const bool slackrow = !single && (r->ub >= inf || (r->mininf == 0 && r->ub - r->minact > 0)) &&
                        (r->lb <= -inf || (r->maxinf == 0 && r->maxact - r->lb > 0));
  for (int32_t k = 0; k < n; k++) {
    addwork(work, 4);
    var *v = r->prob->vars[r->var[k]];
    if (v->ub <= v->lb) continue;
    if (slackrow && entryslack(r, rowact(r), k, v->lb, v->ub, v->type == 1 || v->type == 2, inf)) {
      addwork(work, 7);
      continue;
    }
    double lo = 0, hi = 0;
    rowbounds(s, r, k, &lo, &hi, work);
    if (lo > hi) {
      // Accumulated rounding may cross the bounds: recompute, then judge.
      lrxicon_computeactivities(r);
      addwork(work, 4);
      rowbounds(s, r, k, &lo, &hi, work);
      if (lo > hi) {
        *infeasible = 1;
        if (stop) return 0;
      }
    }
    const double l = v->lb, u = v->ub;
    // Nothing implied: the acceptance rules would keep [l, u] as it is.
    if (lo == l && hi == u) continue;
    if (!single) accept(&lo, &hi, l, u, 1, lo < hi, inf);
    if (!(lo - l > eps || hi - u < -eps)) continue;
    if (lo != l) {
      if (changes) (*changes)++;
      if (lo != v->lb) {
        const int32_t st = var_setlb(v, lo);
        if (st) return st;
      }
    }
    if (hi != u) {
      if (changes) (*changes)++;
      if (hi != v->ub) {
        const int32_t st = var_setub(v, hi);
        if (st) return st;
      }
    }
  }
  if (r->maxinf == 0 && r->lb - r->maxact > s->feastol) {
    lrxicon_computemaxact(r);
    if (r->maxinf == 0 && r->lb - r->maxact > s->feastol) {
      *infeasible = 1;
      if (stop) return 0;
    }
  }
  if (r->mininf == 0 && r->minact - r->ub > s->feastol) {
    lrxicon_computeminact(r);
    if (r->mininf == 0 && r->minact - r->ub > s->feastol) *infeasible = 1;
  }
  return 0;
}

}  // namespace

int32_t domprop_propagateprobrow(lrxicon *r, const set *s, int32_t *infeasible, int32_t *changes, int32_t stop,
                                 uint64_t *work) {
  return work ? propagaterow<true>(r, s, infeasible, changes, stop, work)
              : propagaterow<false>(r, s, infeasible, changes, stop, nullptr);
}

int32_t domprop_create(mem *m, domprop **out) {
  auto *d = static_cast<domprop *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(domprop)));
  *out = d;
  if (!d) return 1;
  d->m = m;
  d->cutoff = 1e30;
  d->enqueue = 1;
  return 0;
}

void domprop_free(mem *m, domprop **pd) {
  if (!pd || !*pd) return;
  domprop *d = *pd;
  void *arrays[] = {d->queue, d->idle, d->mininf, d->maxinf, d->minact, d->maxact, d->width};
  for (void *a : arrays) sysenv_free(m->sys, __FILE__, __LINE__, a);
  sysenv_free(m->sys, __FILE__, __LINE__, d);
  *pd = nullptr;
}

namespace {
template <typename T>
int32_t resizearray(mem *m, T **a, int32_t n) {
  if (n <= 0) {
    sysenv_free(m->sys, __FILE__, __LINE__, *a);
    *a = nullptr;
    return 0;
  }
  auto *b = static_cast<T *>(sysenv_reallocn(m->sys, __FILE__, __LINE__, *a, (uint64_t)n, sizeof(T)));
  if (!b) return 1;
  *a = b;
  return 0;
}
}  // namespace

int32_t domprop_resize(domprop *d, prob *p, set *s, mem *m, int32_t from, int32_t n) {
  if (from == 0) {
    d->prob = p;
    d->set = s;
    d->count = d->head = d->tail = 0;
  }
  if (resizearray(m, &d->queue, n) || resizearray(m, &d->idle, n) || resizearray(m, &d->mininf, n) ||
      resizearray(m, &d->maxinf, n) || resizearray(m, &d->minact, n) || resizearray(m, &d->maxact, n) ||
      resizearray(m, &d->width, n))
    return 1;
  d->cap = n;
  for (int32_t i = from; i < n; i++) {
    d->idle[i] = 1;
    d->mininf[i] = d->maxinf[i] = 0;
    d->minact[i] = d->maxact[i] = 0;
    d->width[i] = s->infinity;
    d->queue[i] = nullptr;
  }
  return 0;
}

int32_t domprop_init(domprop *d, prob *p, mem *m, set *s, const double *lbs, const double *ubs, int32_t enqueueall) {
  int32_t st = domprop_resize(d, p, s, m, 0, p->nextconid);
  if (st) return st;
  for (int32_t i = 0; i < p->numcon; i++) {
    lrxicon *r = p->cons[i];
    domprop_computeactivity(d, r, lbs, ubs);
    d->width[r->id] = r->maxrange;
    if (enqueueall) {
      addwork(d->work, 1);
      domprop_queuerow(d, r);
    }
  }
  return 0;
}

void domprop_queuerow(domprop *d, lrxicon *r) {
  if (d->idle[r->id] != 1) return;
  d->queue[d->tail] = r;
  d->tail = (d->tail + 1) % d->prob->numcon;
  d->idle[r->id] = 0;
  d->count++;
  addwork(d->work, 2);
}

void domprop_setqueueing(domprop *d, int32_t value) { d->enqueue = value; }

void domprop_queuecolumn(domprop *d, const var *v) {
  for (int32_t p = 0; p < v->collen; p++) {
    addwork(d->work, 1);
    domprop_queuerow(d, v->prob->cons[v->colcon[p]]);
  }
}

namespace {

// A working-bound change from o to n of the lower (lower set) or upper bound.
void boundchanged(domprop *d, const set *s, const var *v, double o, double n, int32_t lower) {
  const double inf = lower ? -s->infinity : s->infinity;
  const bool oi = o == inf, ni = n == inf;
  const double delta = (!oi && !ni) ? n - o : (oi && !ni ? n : (!oi && ni ? -o : 0));
  const int32_t e = (!oi && !ni) ? 0 : (oi && !ni ? -1 : (!oi && ni ? 1 : 0));
  for (int32_t p = 0; p < v->collen; p++) {
    const double a = v->colval[p];
    lrxicon *r = v->prob->cons[v->colcon[p]];
    if (d->enqueue) {
      addwork(d->work, 1);
      domprop_queuerow(d, r);
    }
    if (a == 0) continue;
    const int32_t id = r->id;
    if ((a > 0) == (lower != 0)) {
      d->mininf[id] += e;
      d->minact[id] += a * delta;
    } else {
      d->maxinf[id] += e;
      d->maxact[id] += a * delta;
    }
  }
  addwork(d->work, 5);
}

// One side of a row's activity from the arrays: the minimum (lower set) or maximum.
void computeside(domprop *d, const lrxicon *r, const double *lbs, const double *ubs, int32_t lower) {
  const double inf = d->set->infinity;
  double f = 0;
  int32_t cnt = 0;
  for (int32_t e = 0; e < r->len; e++) {
    const double a = r->val[e];
    if (a == 0) continue;
    const int32_t id = r->prob->vars[r->var[e]]->id;
    const double b = ((a > 0) == (lower != 0)) ? lbs[id] : ubs[id];
    if (b == inf || b == -inf)
      cnt++;
    else
      f += a * b;
  }
  if (lower) {
    d->minact[r->id] = f;
    d->mininf[r->id] = cnt;
  } else {
    d->maxact[r->id] = f;
    d->maxinf[r->id] = cnt;
  }
}

// A term's contribution with the variable's own bounds, added (sign 1) or removed (-1).
void term(domprop *d, const lrxicon *r, const var *v, double a, int32_t sign) {
  const double inf = v->prob->set->infinity;
  const int32_t id = r->id;
  const double up = v->ub, lo = v->lb;
  // a > 0: the maximum takes the upper bound, the minimum the lower; a <= 0 the reverse.
  const double tomax = a > 0 ? up : lo, tomin = a > 0 ? lo : up;
  if (tomax == inf || tomax == -inf)
    d->maxinf[id] += sign;
  else
    d->maxact[id] += sign * a * tomax;
  if (tomin == inf || tomin == -inf)
    d->mininf[id] += sign;
  else
    d->minact[id] += sign * a * tomin;
}

act slots(const domprop *d, int32_t id) { return act{d->minact[id], d->mininf[id], d->maxact[id], d->maxinf[id]}; }

}  // namespace

void domprop_lowerchanged(domprop *d, const set *s, const var *v, double o, double n) { boundchanged(d, s, v, o, n, 1); }
void domprop_upperchanged(domprop *d, const set *s, const var *v, double o, double n) { boundchanged(d, s, v, o, n, 0); }

void domprop_computeactivity(domprop *d, const lrxicon *r, const double *lbs, const double *ubs) {
  computeside(d, r, lbs, ubs, 1);
  computeside(d, r, lbs, ubs, 0);
  addwork(d->work, 10 * (uint64_t)r->len + 4);
}

void domprop_addterm(domprop *d, const lrxicon *r, const var *v, double a) { term(d, r, v, a, 1); }
void domprop_removeterm(domprop *d, const lrxicon *r, const var *v, double a) { term(d, r, v, a, -1); }
void domprop_changecoef(domprop *d, const lrxicon *r, const var *v, double olda, double newa) {
  if (olda != 0) domprop_removeterm(d, r, v, olda);
  if (newa != 0) domprop_addterm(d, r, v, newa);
}

double domprop_maxresidual(domprop *d, const lrxicon *r, int32_t j) {
  const var *v = r->prob->vars[r->var[j]];
  addwork(d->work, 5);
  return resmax(slots(d, r->id), r->val[j], v->lb, v->ub, d->set->boundtol, d->set->infinity);
}

double domprop_minresidual(domprop *d, const lrxicon *r, int32_t j) {
  const var *v = r->prob->vars[r->var[j]];
  addwork(d->work, 5);
  return resmin(slots(d, r->id), r->val[j], v->lb, v->ub, d->set->boundtol, d->set->infinity);
}

double domprop_maxactivity(const double *inf, const domprop *d, const lrxicon *r) {
  return d->maxinf[r->id] > 0 ? *inf : d->maxact[r->id];
}
double domprop_minactivity(const double *inf, const domprop *d, const lrxicon *r) {
  return d->mininf[r->id] > 0 ? -*inf : d->minact[r->id];
}

void domprop_getactivity(domprop *d, int32_t id, double *minact, double *maxact, int32_t *mininf, int32_t *maxinf) {
  *minact = d->minact[id];
  *maxact = d->maxact[id];
  *mininf = d->mininf[id];
  *maxinf = d->maxinf[id];
  addwork(d->work, 4);
}

void domprop_setactivities(domprop *d, const int32_t *mininf, const int32_t *maxinf, const double *minact,
                           const double *maxact, const int32_t *ids, int32_t n) {
  for (int32_t k = 0; k < n; k++) {
    const int32_t id = ids[k];
    d->mininf[id] = mininf[id];
    d->maxinf[id] = maxinf[id];
    d->minact[id] = minact[id];
    d->maxact[id] = maxact[id];
  }
}

void domprop_rowbounds(domprop *d, const set *s, const lrxicon *r, int32_t entry, const double *lbs,
                       const double *ubs, double *lo, double *hi) {
  const var *v = r->prob->vars[r->var[entry]];
  if (r->len == 1) domprop_computeactivity(d, r, lbs, ubs);
  implied(s, r->val[entry], lbs[v->id], ubs[v->id], v->type == 1 || v->type == 2, r->lb, r->ub, slots(d, r->id),
          r->len == 1, lo, hi);
  addwork(d->work, 17);
}

int32_t domprop_rowprefix(const domprop *d, const lrxicon *r) {
  return prefix(r, slots(d, r->id), d->width[r->id], d->set->infinity);
}

int32_t domprop_entryidle(const domprop *d, const lrxicon *r, int32_t entry) {
  return entryidle(r, slots(d, r->id), d->width[r->id], entry, d->set->infinity);
}


int32_t domprop_propagaterow(domprop *d, const set *s, lrxicon *r, double *lbs, double *ubs, double *minact,
                             int32_t *mininf, double *maxact, int32_t *maxinf, int32_t *infeasible, int32_t *changes) {
  *infeasible = 0;
  const double inf = s->infinity, eps = s->boundtol;
  if (redundant(r, act{*minact, *mininf, *maxact, *maxinf}, inf)) return 0;
  addwork(d->work, 2);
  const int32_t n = domprop_rowprefix(d, r);
  // Tightenings only shrink the row's slack, so a row without slack on a
  // side at the start (a partition row with a member at one) offers the
  // entry test nothing for the rest of the pass.
  const act c0 = slots(d, r->id);
  const bool slackrow = r->len > 1 && (r->ub >= inf || (c0.mininf == 0 && r->ub - c0.minact > 0)) &&
                        (r->lb <= -inf || (c0.maxinf == 0 && c0.maxact - r->lb > 0));
  for (int32_t k = 0; k < n; k++) {
    addwork(d->work, 4);
    const var *v = r->prob->vars[r->var[k]];
    const int32_t id = v->id;
    if (lbs[id] == ubs[id]) continue;
    // An entry the row cannot tighten costs what the full step would have
    // charged, so that work-limited callers stop where they did before.
    if (slackrow && entryslack(r, slots(d, r->id), k, lbs[id], ubs[id], v->type == 1 || v->type == 2, inf)) {
      addwork(d->work, 17);
      continue;
    }
    double lo = 0, hi = 0;
    domprop_rowbounds(d, s, r, k, lbs, ubs, &lo, &hi);
    if (lo > hi) {
      domprop_computeactivity(d, r, lbs, ubs);
      addwork(d->work, 4);
      domprop_rowbounds(d, s, r, k, lbs, ubs, &lo, &hi);
      if (lo > hi) {
        *infeasible = 1;
        return 0;
      }
    }
    const double l = lbs[id], u = ubs[id];
    accept(&lo, &hi, l, u, 1, lo < hi, inf);
    if (!(lo - l > eps || hi - u < -eps)) continue;
    if (lo != l) {
      if (changes) (*changes)++;
      addwork(d->work, 2);
      if (d->hook) d->hook(d->hookdata, DOMPROP_LOWER, v, lo);
      lbs[id] = lo;
    }
    if (hi != u) {
      if (changes) (*changes)++;
      addwork(d->work, 2);
      if (d->hook) d->hook(d->hookdata, DOMPROP_UPPER, v, hi);
      ubs[id] = hi;
    }
  }
  if (*maxinf == 0 && r->lb - *maxact > s->feastol) {
    computeside(d, r, lbs, ubs, 0);
    addwork(d->work, 5 * (uint64_t)r->len + 2);
    if (*maxinf == 0 && r->lb - *maxact > s->feastol) {
      *infeasible = 1;
      return 0;
    }
  }
  if (*mininf == 0 && *minact - r->ub > s->feastol) {
    computeside(d, r, lbs, ubs, 1);
    addwork(d->work, 5 * (uint64_t)r->len + 2);
    if (*mininf == 0 && *minact - r->ub > s->feastol) *infeasible = 1;
  }
  return 0;
}

int32_t domprop_tightenrow(domprop *d, const set *s, lrxicon *r, double *lbs, double *ubs, double *minact,
                           int32_t *mininf, double *maxact, int32_t *maxinf, int32_t *infeasible, int32_t *changes) {
  return domprop_propagaterow(d, s, r, lbs, ubs, minact, mininf, maxact, maxinf, infeasible, changes);
}

int32_t domprop_propagatestaterow(domprop *d, const set *s, double *lbs, double *ubs, lrxicon *r, int32_t *infeasible,
                                  int32_t *changes) {
  const int32_t id = r->id;
  return domprop_tightenrow(d, s, r, lbs, ubs, &d->minact[id], &d->mininf[id], &d->maxact[id], &d->maxinf[id],
                              infeasible, changes);
}

int32_t domprop_propagate(domprop *d, const set *s, prob *p, double *lbs, double *ubs, int32_t *infeasible,
                          int32_t *changes) {
  *infeasible = 0;
  if (changes) *changes = 0;
  domprop_propagatecones(d, s, p, lbs, ubs, infeasible);
  while (!*infeasible) {
    while (d->count > 0 && !*infeasible) {
      lrxicon *r = d->queue[d->head];
      d->idle[r->id] = 1;
      d->head = (d->head + 1) % p->numcon;
      d->count--;
      addwork(d->work, 4);
      domprop_propagatestaterow(d, s, lbs, ubs, r, infeasible, changes);
    }
    if (*infeasible) break;
    // The cones once more; rows they queued (through the hook) go round again.
    domprop_propagatecones(d, s, p, lbs, ubs, infeasible);
    if (d->count == 0) break;
  }
  return 0;
}

// Cone propagation. Both engines move bounds through one accessor: the
// records' setters, or the arrays with the hook and the work units.
namespace {

struct recordbounds {
  double lb(const var *v) const { return v->lb; }
  double ub(const var *v) const { return v->ub; }
  int32_t setlb(var *v, double c) { return var_setlb(v, c); }
  int32_t setub(var *v, double c) { return var_setub(v, c); }
};

struct arraybounds {
  domprop *d;
  double *lbs, *ubs;
  double lb(const var *v) const { return lbs[v->id]; }
  double ub(const var *v) const { return ubs[v->id]; }
  int32_t setlb(var *v, double c) {
    addwork(d->work, 2);
    if (d->hook) d->hook(d->hookdata, DOMPROP_LOWER, v, c);
    lbs[v->id] = c;
    return 0;
  }
  int32_t setub(var *v, double c) {
    addwork(d->work, 2);
    if (d->hook) d->hook(d->hookdata, DOMPROP_UPPER, v, c);
    ubs[v->id] = c;
    return 0;
  }
};

int32_t isinteger(const var *v) { return v->type == 1 || v->type == 2; }

// Raises a lower bound to c rounded down to the 1e-5 grid (up to an integer):
// infeasible beyond the upper bound, written when it improves by more than the
// tolerance (and is not far out below an infinite bound).
template <typename B>
int32_t raise(const set *s, B &b, var *v, double c, int32_t *infeasible) {
  c = 1e-5 * std::floor(c * 1e5 + 1e-5);
  if (isinteger(v)) c = std::ceil(c - 1e-6);
  if (c - b.ub(v) > s->feastol) {
    *infeasible = 1;
    return 0;
  }
  const double l = b.lb(v);
  if ((l != -s->infinity || c >= -1e6) && c - l > s->feastol) return b.setlb(v, c);
  return 0;
}

template <typename B>
int32_t lower(const set *s, B &b, var *v, double c, int32_t *infeasible) {
  c = 1e-5 * std::ceil(c * 1e5 - 1e-5);
  if (isinteger(v)) c = std::floor(c + 1e-6);
  if (c - b.lb(v) < -s->feastol) {
    *infeasible = 1;
    return 0;
  }
  const double u = b.ub(v);
  if ((u != s->infinity || c <= 1e6) && c - u < -s->feastol) return b.setub(v, c);
  return 0;
}

template <typename B>
double smallsq(const B &b, const var *v) {
  const double l = b.lb(v), u = b.ub(v);
  return (l < 0 && 0 < u) ? 0 : std::fmin(l * l, u * u);
}

var *member(const cone *c, int32_t j) { return static_cast<var *>(ptrarray_get(c->members, j)); }

// The sum of the smallest squares of the norm members from first on.
template <typename B>
double normfloor(const B &b, const cone *c, int32_t first) {
  double s = 0;
  for (int32_t j = first; j < cone_nummembers(c); j++) s += smallsq(b, member(c, j));
  return s;
}

// Bounds every norm member from first on by +-sqrt(f + its smallest square),
// f the room the leading members leave: f(U...) from the current bounds.
template <typename B, typename Room>
int32_t boundmembers(const set *s, B &b, const cone *c, int32_t first, Room room, int32_t *infeasible) {
  for (int32_t j = first; j < cone_nummembers(c); j++) {
    var *x = member(c, j);
    const double f = room();
    if (f < -s->feastol) {
      *infeasible = 1;
      return 0;
    }
    if (f < 0) continue;
    const double v = std::sqrt(f + smallsq(b, x));
    int32_t st = raise(s, b, x, -v, infeasible);
    if (st || *infeasible) return st;
    st = lower(s, b, x, v, infeasible);
    if (st || *infeasible) return st;
  }
  return 0;
}

#define CONE_TRY(call)                   \
  do {                                   \
    const int32_t st_ = (call);          \
    if (st_ || *infeasible) return st_;  \
  } while (0)

template <typename B>
int32_t quadcone(const set *s, B &b, const cone *c, int32_t *infeasible) {
  *infeasible = 0;
  if (cone_nummembers(c) < 1) return 0;
  var *x0 = member(c, 0);
  const double sq = normfloor(b, c, 1);
  CONE_TRY(raise(s, b, x0, 0, infeasible));
  CONE_TRY(raise(s, b, x0, std::sqrt(sq), infeasible));
  return boundmembers(s, b, c, 1, [&] { return b.ub(x0) * b.ub(x0) - sq; }, infeasible);
}

template <typename B>
int32_t rquadcone(const set *s, B &b, const cone *c, int32_t *infeasible) {
  *infeasible = 0;
  if (cone_nummembers(c) < 2) return 0;
  var *x0 = member(c, 0), *x1 = member(c, 1);
  const double sq = normfloor(b, c, 2), tol = s->feastol, inf = s->infinity;
  CONE_TRY(raise(s, b, x0, 0, infeasible));
  CONE_TRY(raise(s, b, x1, 0, infeasible));
  if ((b.lb(x1) > tol || sq > tol) && b.ub(x1) < inf && b.ub(x1) > tol)
    CONE_TRY(raise(s, b, x0, sq / (2 * b.ub(x1)), infeasible));
  if ((b.lb(x0) > tol || sq > tol) && b.ub(x0) < inf && b.ub(x0) > tol)
    CONE_TRY(raise(s, b, x1, sq / (2 * b.ub(x0)), infeasible));
  return boundmembers(s, b, c, 2, [&] { return 2 * b.ub(x0) * b.ub(x1) - sq; }, infeasible);
}

template <typename B>
int32_t powcone(const set *s, B &b, const cone *c, int32_t *infeasible) {
  *infeasible = 0;
  if (cone_nummembers(c) < 2) return 0;
  var *x0 = member(c, 0), *x1 = member(c, 1);
  const double al = c->param, sq = normfloor(b, c, 2), m = std::sqrt(sq), tol = s->feastol, inf = s->infinity;
  CONE_TRY(raise(s, b, x0, 0, infeasible));
  CONE_TRY(raise(s, b, x1, 0, infeasible));
  if (b.ub(x1) < inf && b.ub(x1) > tol)
    CONE_TRY(raise(s, b, x0, std::pow(m / std::pow(b.ub(x1), 1 - al), 1 / al), infeasible));
  if (b.ub(x0) < inf && b.ub(x0) > tol)
    CONE_TRY(raise(s, b, x1, std::pow(m / std::pow(b.ub(x0), al), 1 / (1 - al)), infeasible));
  for (int32_t j = 2; j < cone_nummembers(c); j++) {
    var *x = member(c, j);
    const double u0 = b.ub(x0), u1 = b.ub(x1);
    const double g = std::pow(u0, al) * std::pow(u1, 1 - al) - m;
    if (g < -tol) {
      *infeasible = 1;
      return 0;
    }
    if (g < 0) continue;
    const double v = std::sqrt(std::pow(u0, 2 * al) * std::pow(u1, 2 * (1 - al)) - sq + smallsq(b, x));
    CONE_TRY(raise(s, b, x, -v, infeasible));
    CONE_TRY(lower(s, b, x, v, infeasible));
  }
  return 0;
}

// Halley's iteration for W e^W = g from a start: at most 10 steps, else 0.
double lambertiterate(double w, double g) {
  for (int32_t it = 0; it < 10; it++) {
    const double ew = std::exp(w), f = w * ew - g;
    const double step = f / (ew * (w + 1) - (w + 2) * f / (2 * (w + 1)));
    w -= step;
    if ((std::fabs(w) + 1) * 4e-16 > std::fabs(step)) return w;
  }
  return 0;
}

constexpr double kE = 2.718281828459045;
constexpr double kInvE = 0.36787944117144233;

// The principal branch of the Lambert W function, g >= -1/e.
double lambertw0(double g) {
  if (g < -0.36777944117144235) {
    // Within 1e-4 of the branch point: the series in sqrt(g + 1/e).
    const double t = g + kInvE, r = std::sqrt(t);
    return -1 + 2.331643981597124 * r - 1.8121878856393634 * t + 1.9366311144923598 * r * t -
           2.3535512018816145 * t * t + 3.0668589010506317 * r * t * t - 4.175335600258177 * t * t * t +
           5.858023729874774 * r * t * t * t - 8.401032217523978 * t * t * t * t;
  }
  double w;
  if (g < 1) {
    const double p = std::sqrt(2 * (kE * g + 1));
    w = p * ((0.1527777777777778 * p - 0.3333333333333333) * p + 1) - 1;
  } else {
    w = std::log(g);
    if (g > 3) w -= std::log(w);
  }
  return lambertiterate(w, g);
}

// The lower branch (W <= -1) for -1/e <= g < 0.
double lambertwm(double g) {
  if (g < -1e-6) {
    const double p = -std::sqrt(2 * (kE * g + 1));
    const double w = ((0.1527777777777778 * p - 0.3333333333333333) * p + 1) * p - 1;
    return std::fabs(p) < 1e-4 ? w : lambertiterate(w, g);
  }
  const double l1 = std::log(-g), l2 = std::log(-l1);
  return lambertiterate(l1 - l2 + l2 / l1, g);
}

// x0 >= x1 exp(x2 / x1), x0, x1 >= 0, from the bounds read on entry.
template <typename B>
int32_t expcone(const set *s, B &b, const cone *c, int32_t *infeasible) {
  *infeasible = 0;
  if (cone_nummembers(c) < 3) return 0;
  var *x0 = member(c, 0), *x1 = member(c, 1), *x2 = member(c, 2);
  const double inf = s->infinity;
  const double u = b.ub(x0), v = b.lb(x1), w = b.ub(x1), lb2 = b.lb(x2);
  // A negative upper bound of x1 is infeasible here, as for x0 below.
  CONE_TRY(raise(s, b, x1, 0, infeasible));
  CONE_TRY(raise(s, b, x0, 0, infeasible));
  // The least x1 exp(b / x1) over [v, w].
  if (lb2 > w) {
    if (w > 0) CONE_TRY(raise(s, b, x0, w * std::exp(lb2 / w), infeasible));
  } else if (v > lb2) {
    if (v > 0) CONE_TRY(raise(s, b, x0, v * std::exp(lb2 / v), infeasible));
  } else {
    CONE_TRY(raise(s, b, x0, kE * lb2, infeasible));
  }
  // The largest x1 log(u / x1) over [v, w] bounds x2 (0 at x1 = 0).
  if (u == 0) {
    CONE_TRY(lower(s, b, x2, 0, infeasible));
  } else if (u < inf) {
    double m = u / kE;
    if (v > u / kE)
      m = v * (std::log(u) - std::log(v));
    else if (w < u / kE)
      m = w > 0 ? w * (std::log(u) - std::log(w)) : 0;
    CONE_TRY(lower(s, b, x2, m, infeasible));
  }
  if (u >= inf) return 0;
  if (u == 0) {
    CONE_TRY(lower(s, b, x1, 0, infeasible));
    return raise(s, b, x1, 0, infeasible);
  }
  if (lb2 > u * kInvE) {
    *infeasible = 1;
    return 0;
  }
  const double g = -lb2 / u;
  if (std::fabs(lb2) <= kEps)
    CONE_TRY(lower(s, b, x1, u, infeasible));
  else if (lb2 > -inf)
    CONE_TRY(lower(s, b, x1, -lb2 / lambertw0(g), infeasible));
  if (lb2 > 0) return raise(s, b, x1, -lb2 / lambertwm(g), infeasible);
  return 0;
}

}  // namespace

int32_t domprop_raisevarlb(const set *s, var *v, int32_t *infeasible, double c) {
  recordbounds b;
  return raise(s, b, v, c, infeasible);
}

int32_t domprop_lowervarub(const set *s, var *v, int32_t *infeasible, double c) {
  recordbounds b;
  return lower(s, b, v, c, infeasible);
}

int32_t domprop_propagateprobquad(const set *s, const cone *c, int32_t *infeasible) {
  recordbounds b;
  return quadcone(s, b, c, infeasible);
}

int32_t domprop_propagateprobrquad(const set *s, const cone *c, int32_t *infeasible) {
  recordbounds b;
  return rquadcone(s, b, c, infeasible);
}

int32_t domprop_propagateprobpow(const set *s, const cone *c, int32_t *infeasible) {
  recordbounds b;
  return powcone(s, b, c, infeasible);
}

int32_t domprop_propagateprobexp(const set *s, const cone *c, int32_t *infeasible) {
  recordbounds b;
  return expcone(s, b, c, infeasible);
}

double domprop_lambertw0(double g) { return lambertw0(g); }
double domprop_lambertwm(double g) { return lambertwm(g); }

int32_t domprop_propagatecone(const cone *c, const set *s, int32_t *infeasible) {
  *infeasible = 0;
  switch (c->type) {
    case CONE_TYPE_QUAD: return domprop_propagateprobquad(s, c, infeasible);
    case CONE_TYPE_RQUAD: return domprop_propagateprobrquad(s, c, infeasible);
    case CONE_TYPE_PRIMAL_EXP: return domprop_propagateprobexp(s, c, infeasible);
    case CONE_TYPE_PRIMAL_POW: return domprop_propagateprobpow(s, c, infeasible);
    default: return 0;  // the dual cones are not propagated
  }
}

int32_t domprop_raiselb(const set *s, domprop *d, double *lbs, double *ubs, var *v, double c) {
  arraybounds b{d, lbs, ubs};
  int32_t infeasible = 0;
  raise(s, b, v, c, &infeasible);
  return infeasible;
}

int32_t domprop_propagatequad(domprop *d, const set *s, double *lbs, double *ubs, const cone *c, int32_t *infeasible) {
  arraybounds b{d, lbs, ubs};
  return quadcone(s, b, c, infeasible);
}

int32_t domprop_propagaterquad(domprop *d, const set *s, double *lbs, double *ubs, const cone *c,
                               int32_t *infeasible) {
  arraybounds b{d, lbs, ubs};
  return rquadcone(s, b, c, infeasible);
}

int32_t domprop_propagatecones(domprop *d, const set *s, prob *p, double *lbs, double *ubs, int32_t *infeasible) {
  for (int32_t k = 0; k < p->numcone && !*infeasible; k++) {
    const cone *c = p->cones[k];
    if (c->type == CONE_TYPE_QUAD)
      domprop_propagatequad(d, s, lbs, ubs, c, infeasible);
    else if (c->type == CONE_TYPE_RQUAD)
      domprop_propagaterquad(d, s, lbs, ubs, c, infeasible);
  }
  return 0;
}

int32_t domprop_propagateprob(const set *s, prob *p, ptrqueue *q, int32_t *infeasible) {
  *infeasible = 0;
  for (;;) {
    while (ptrqueue_size(q) > 0 && !*infeasible) {
      void *e = nullptr;
      if (ptrqueue_pop(q, &e)) return 1;
      auto *r = static_cast<lrxicon *>(e);
      r->queued = 0;
      // Nothing reads the work of this loop: it is not counted.
      const int32_t st = domprop_propagateprobrow(r, s, infeasible, nullptr, 1, nullptr);
      if (st) return st;
    }
    if (*infeasible) return 0;
    // The cones once the rows are done; the count is read again after each.
    for (int32_t k = 0; k < p->numcone && !*infeasible; k++) {
      const int32_t st = domprop_propagatecone(p->cones[k], s, infeasible);
      if (st) return st;
    }
    if (*infeasible || ptrqueue_size(q) == 0) return 0;
  }
}
