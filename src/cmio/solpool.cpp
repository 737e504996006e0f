// Solution pools, the acceptance of candidates and the cutoff.
#include "cmio/solpool.h"

#include <cmath>

#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/var.h"

int32_t solpool_create(mem *m, solpool **out, int32_t capacity, solpool *parent) {
  *out = nullptr;
  auto *pl = static_cast<solpool *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(solpool)));
  if (!pl) return 1;
  pl->capacity = capacity > 0 ? capacity : 1;
  pl->slots = static_cast<sol **>(sysenv_calloc(m->sys, __FILE__, __LINE__, (uint64_t)pl->capacity, sizeof(sol *)));
  if (!pl->slots) {
    sysenv_free(m->sys, __FILE__, __LINE__, pl);
    return 1;
  }
  pl->parent = parent;
  *out = pl;
  return 0;
}

void solpool_free(mem *m, solpool **pp) {
  if (!pp || !*pp) return;
  for (int32_t i = 0; i < (*pp)->capacity; i++) sol_free(m, &(*pp)->slots[i]);
  sysenv_free(m->sys, __FILE__, __LINE__, (*pp)->slots);
  sysenv_free(m->sys, __FILE__, __LINE__, *pp);
  *pp = nullptr;
}

static const solpool *holder(const solpool *pool) {
  for (; pool; pool = pool->parent)
    if (pool->count > 0) return pool;
  return nullptr;
}

static const sol *newest(const solpool *pool) { return pool->slots[(pool->count - 1) % pool->capacity]; }

int32_t solpool_getbest(const solpool *pool, double *obj) {
  const solpool *h = holder(pool);
  if (!h) return 0;
  if (obj) *obj = sol_getobjective(newest(h));
  return h->count + (h->parent ? h->parent->count : 0);
}

int32_t solpool_getbestsol(const solpool *pool, const sol **out) {
  const solpool *h = holder(pool);
  if (!h) return 0;
  if (out) *out = newest(h);
  return h->count + (h->parent ? h->parent->count : 0);
}

int32_t solpool_isimproving(const solpool *pool, double value) {
  double best = 0;
  return !solpool_getbest(pool, &best) || value < best;
}

int32_t solpool_add(mem *m, solpool *pool, const prob *p, const sol *s) {
  int32_t slot = pool->count % pool->capacity;
  if (!pool->slots[slot] && sol_create(m, p, &pool->slots[slot], SOL_ZERO)) return 1;
  sol *d = pool->slots[slot];
  // A record made before the problem gained variables (a presolve of the
  // root after the first solutions) grows to the problem's ids, so that no
  // value of the candidate is cut off.
  if (d->count < p->nextvarid && sol_resize(d, m->sys, p->nextvarid)) return 1;
  int32_t n = s->count < d->count ? s->count : d->count;
  for (int32_t i = 0; i < n; i++) d->values[i] = s->values[i];
  d->objsum = 0;
  for (int32_t j = 0; j < p->numvar; j++) d->objsum += p->vars[j]->cost * sol_getvalue(d, p->vars[j]);
  d->objconst = p->objconst;
  pool->count++;
  return 0;
}

int32_t solpool_offer(solpool *pool, mem *m, const prob *p, const sol *cand) {
  double z = sol_objectiveof(cand, p), best = 0;
  if (solpool_getbest(pool, &best) && !(best > z)) return 0;
  // Whoever found it, a candidate enters only when it passes the feasibility
  // test at the problem's settings: rows and bounds within the feasibility
  // tolerance (LRX_DPAR_MIO_TOL_FEAS, absolute), integers within the
  // integrality tolerance (LRX_DPAR_MIO_TOL_ABS_RELAX_INT) and every cone within
  // the feasibility tolerance as a distance.
  if (!sol_isfeasible(cand, p->set, p)) return 0;
  if (solpool_add(m, pool, p, cand)) return 1;
  sol *c = nullptr;
  if (sol_copy(cand, m, p, &c)) return 1;
  for (int32_t j = 0; j < p->numint; j++) {
    const var *v = p->vars[j];
    double x = sol_getvalue(c, v), r = std::floor(x + 0.5);
    if (x * v->cost > v->cost * r) sol_setvalue(c, v, r);
  }
  int32_t st = 0;
  if (sol_isfeasible(c, p->set, p)) {
    double f = sol_objectiveof(c, p);
    if (solpool_getbest(pool, &best) && best > f) st = solpool_add(m, pool, p, c);
  }
  sol_free(m, &c);
  return st;
}

int32_t solpool_fitproblem(solpool *pool, mem *m, const prob *p) {
  for (solpool *q = pool; q; q = q->parent) {
    for (int32_t i = 0; i < q->capacity; i++) {
      sol *d = q->slots[i];
      if (!d || d->count >= p->nextvarid) continue;
      const int32_t known = d->count;
      if (sol_resize(d, m->sys, p->nextvarid)) return 1;
      if (q->count == 0 || d != newest(q)) continue;
      // The variables presolve made since hold the values it derived from
      // this solution; the objective stays the solution's own.
      for (int32_t j = 0; j < p->numvar; j++)
        if (p->vars[j]->id >= known) d->values[p->vars[j]->id] = p->vars[j]->solval;
    }
  }
  return 0;
}

int32_t solpool_flush(solpool *local, mem *m, const prob *p, solpool *target) {
  int32_t st = 0;
  if (local->count > 0) st = solpool_offer(target, m, p, newest(local));
  local->count = 0;
  return st;
}

double lrxicon_objgranularity(lrxicon *r) {
  if (r->coefgcd != 0) return r->coefgcd;
  // A row with a continuous variable has no granularity; the entry that
  // showed it last time is looked at first (types may change in between).
  const int32_t h = r->fracentry;
  if (h >= 0 && h < r->len && !var_isintegral(r->prob->vars[r->var[h]])) return 0;
  for (int32_t e = 0; e < r->len; e++) {
    if (!var_isintegral(r->prob->vars[r->var[e]])) {
      r->fracentry = e;
      return 0;
    }
  }
  if (r->len == 1) return r->coefgcd = r->val[0];
  double amin = INFINITY;
  for (int32_t e = 0; e < r->len; e++) amin = std::fmin(amin, std::fabs(r->val[e]));
  if (!(amin > 1e-10)) return r->coefgcd = -1;
  // The integral scale under the same rule (denominators and the combined
  // numerator at most 10^7, error 1e-10) is the inverse of the granularity.
  double scale = 0;
  if (!lrxicon_integralscale(r->val, r->len, &scale, 1e7, 1e-10)) return r->coefgcd = -1;
  return r->coefgcd = 1 / scale;
}

int32_t prob_refreshobjrow(mem *m, prob *p) {
  if (p->objrow && !p->objchanged) return 0;
  lrxicon_release(m, &p->objrow);
  lrxicon *r = nullptr;
  if (lrxicon_create(m, &r, p)) return 1;
  p->objrow = r;
  if (lrxicon_reserve(r, m, p->numvar)) return 1;
  for (int32_t j = 0; j < p->numvar; j++) {
    var *v = p->vars[j];
    if (v->cost == 0) continue;
    lrxicon_updaterange(v, r);
    if (lrxicon_addentry(m, r, v)) return 1;
    int32_t st = lrxicon_setcoef(r, r->len - 1, v->cost);
    if (st) return st;
  }
  p->objchanged = 0;
  return 0;
}

int32_t prob_getobjrow(prob *p, mem *m, lrxicon **out) {
  int32_t st = prob_refreshobjrow(m, p);
  *out = p->objrow;
  return st;
}

int32_t sol_cutoff(mem *m, const set *st, prob *p, double *cutoff, double z) {
  *cutoff = z;
  int32_t s = prob_refreshobjrow(m, p);
  if (s) return s;
  double g = lrxicon_objgranularity(p->objrow);
  if (g != 0 && g != -1) *cutoff = std::fmin(z, z - g + st->rctol);
  return 0;
}

int32_t solpool_hasbest(const solpool *local, double *obj) { return solpool_getbest(local, obj) > 0; }

void solpool_storeincumbent(prob *p, const solpool *pool) {
  const sol *best = nullptr;
  if (!solpool_getbestsol(pool, &best) || !best) return;
  for (int32_t j = 0; j < p->numvar; j++) p->vars[j]->solval = sol_getvalue(best, p->vars[j]);
}

int32_t sol_roundintbylocks(sol *s, const set *st, const prob *p) {
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    if (v->type != 1 && v->type != 2) continue;
    const double x = sol_getvalue(s, v);
    if (!(value_intdist(x) > st->inttol)) continue;
    if (v->uplocks == 0)
      sol_setvalue(s, v, std::ceil(x));
    else if (v->downlocks == 0)
      sol_setvalue(s, v, std::floor(x));
    else
      return 0;
  }
  return 1;
}

int32_t sol_roundbylocks(sol *s, mem *m, const set *st, solpool *pool, const prob *p, int32_t *accepted) {
  *accepted = 0;
  if (!sol_roundintbylocks(s, st, p)) return 0;
  double best = 0;
  if (solpool_getbest(pool, &best) && !(sol_objectiveof(s, p) < best)) return 0;
  if (!sol_isfeasible(s, st, p)) return 0;
  int32_t r = solpool_offer(pool, m, p, s);
  if (r) return r;
  *accepted = 1;
  return 0;
}

namespace {
// A solution from zeros holding the dense values of the active variables.
int32_t fromvalues(mem *m, const prob *p, const double *values, sol **out) {
  if (sol_create(m, p, out, SOL_ZERO)) return 1;
  for (int32_t j = 0; j < p->numvar; j++) sol_setvalue(*out, p->vars[j], values[j]);
  return 0;
}
}  // namespace

int32_t sol_tryrounded(mem *m, const set *st, solpool *pool, const prob *p, double *values, int32_t *accepted) {
  *accepted = 0;
  sol *s = nullptr;
  if (fromvalues(m, p, values, &s)) return 1;
  int32_t r = sol_roundbylocks(s, m, st, pool, p, accepted);
  if (r == 0) sol_getallvalues(s, p, values);
  sol_free(m, &s);
  return r;
}

int32_t sol_offervalues(mem *m, solpool *pool, const double *values, const prob *p) {
  sol *s = nullptr;
  if (fromvalues(m, p, values, &s)) return 1;
  int32_t r = solpool_offer(pool, m, p, s);
  sol_free(m, &s);
  return r;
}

int32_t lrxi_checkincumbent(const solpool *pool, const prob *p) {
  const sol *best = nullptr;
  if (!solpool_getbestsol(pool, &best) || !best) return 0;
  if (sol_isfeasible(best, p->set, p)) return 1;
  sol_printmaxviol(best, p);
  return 0;
}

int32_t prob_ensureobjrow(mem *m, prob *p) { return p->objchanged ? 0 : prob_refreshobjrow(m, p); }
